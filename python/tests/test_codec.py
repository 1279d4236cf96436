"""encode, decode and info against the jb2 tool: the same image and options give the same
bytes, the same pixels and the same description; refusals carry the tool's code and words."""

import json
import re
import shutil
import subprocess

import numpy as np
import pytest
from PIL import Image

import tavrix_jb2
from conftest import page, read_pbm, write_pbm

# Options of encode and the jb2 encode arguments that mean the same.
OPTIONS = [
    ({}, []),
    ({"tpgdon": True}, ["--tpgdon"]),
    ({"template": 1, "at": [(-2, -2)]}, ["--template", "1", "--at", "-2,-2"]),
    ({"template": 2, "tpgdon": True, "sltp": "native"}, ["--template", "2", "--tpgdon", "--sltp", "native"]),
    ({"template": 3, "end_marker": False}, ["--template", "3", "--no-end-marker"]),
    ({"at": [4, -1, -3, -1, 2, -3, -5, 0]}, ["--at", "4,-1,-3,-1,2,-3,-5,0"]),
    ({"embedded": True, "tpgdon": True}, ["--embedded", "--tpgdon"]),
    ({"resolution": (300, 200)}, ["--resolution", "300,200"]),
    ({"optimize": True}, ["--optimize"]),
]


@pytest.mark.parametrize("options,args", OPTIONS, ids=[" ".join(a) or "defaults" for _, a in OPTIONS])
@pytest.mark.parametrize("width", [1, 13, 203])
def test_bool_array_gives_the_tools_bytes(jb2, tmp_path, options, args, width):
    image = page(61, width, seed=width)
    write_pbm(tmp_path / "in.pbm", image)
    jb2("encode", *args, tmp_path / "in.pbm", tmp_path / "out.jb2")
    expected = (tmp_path / "out.jb2").read_bytes()
    assert tavrix_jb2.encode(image, **options) == expected
    # Views are read through their strides: reversed, strided and column-major arrays.
    flipped = np.ascontiguousarray(image[::-1, ::-1])
    assert tavrix_jb2.encode(image[::-1, ::-1], **options) == tavrix_jb2.encode(flipped, **options)
    assert tavrix_jb2.encode(np.asfortranarray(image), **options) == expected
    if "resolution" not in options:
        pixels = tavrix_jb2.decode(expected, embedded=options.get("embedded", False))
        assert pixels.dtype == bool and pixels.shape == image.shape
        assert np.array_equal(pixels, image)


def rgba_page(height, width):
    rng = np.random.default_rng(7)
    rgba = rng.integers(0, 256, (height, width, 4), dtype=np.uint8)
    rgba[..., 3] = np.where(rng.random((height, width)) < 0.5, 255, rgba[..., 3])
    return rgba


# Images the tool reads as PNGs, thresholded: the array, the Pillow image and the tool agree.
@pytest.mark.parametrize("mode", ["L", "LA", "RGB", "RGBA", "P", "1", "I"])
@pytest.mark.parametrize("threshold", [128, 60])
def test_gray_and_colour_images_are_thresholded_as_the_tool_does(jb2, tmp_path, mode, threshold):
    rgba = rgba_page(45, 77)
    picture = Image.fromarray(rgba, "RGBA")
    if mode == "P":
        picture = picture.convert("RGB").quantize(16)
    elif mode == "I":  # a 16-bit gray PNG
        picture = Image.fromarray(rgba[..., 0].astype(np.uint16) * 257 - rgba[..., 1] // 2)
    else:
        picture = picture.convert(mode)
    picture.save(tmp_path / "in.png", dpi=(150, 150))
    jb2("encode", "--threshold", threshold, tmp_path / "in.png", tmp_path / "out.jb2")
    expected = (tmp_path / "out.jb2").read_bytes()
    picture = Image.open(tmp_path / "in.png")
    assert tavrix_jb2.encode(picture, threshold=threshold) == expected  # with the file's dpi
    with pytest.MonkeyPatch.context() as patch:  # a Pillow that shows no row table
        patch.setattr(tavrix_jb2, "_row_table", lambda image: 0)
        assert tavrix_jb2.encode(picture, threshold=threshold) == expected
    if mode in ("L", "LA", "RGB", "RGBA"):
        array = np.asarray(picture)
        assert tavrix_jb2.encode(array, threshold=threshold, resolution=150) == expected
        assert tavrix_jb2.encode(array[:, ::-1], threshold=threshold) == \
            tavrix_jb2.encode(np.ascontiguousarray(array[:, ::-1]), threshold=threshold)


def test_decode_and_info_match_the_tool_on_other_encoders_files(jb2, tmp_path, shared):
    files = sorted((shared / "ubc").glob("*.jb2")) + [shared / "t89" / "200-lossless.jb2"] + \
        sorted((shared / "crafted").glob("*.jb2"))
    for path in files:
        data = path.read_bytes()
        jb2("decode", path, tmp_path / "out.pbm")
        assert np.array_equal(tavrix_jb2.decode(data), read_pbm((tmp_path / "out.pbm").read_bytes())), path
        assert tavrix_jb2.info(data) == json.loads(jb2("info", "--json", path).stdout), path
        assert tavrix_jb2.decode(str(path)).shape == tuple(reversed(Image.open(path).size))


def test_embedded_streams_decode_and_describe(jb2, tmp_path):
    image = page(40, 100)
    data = tavrix_jb2.encode(image, embedded=True, resolution=200)
    assert data[4] == 0x30  # page information first: no file header
    assert np.array_equal(tavrix_jb2.decode(memoryview(data), embedded=True), image)
    (tmp_path / "e.jb2").write_bytes(data)
    expected = json.loads(jb2("info", "--json", "--embedded", tmp_path / "e.jb2").stdout)
    assert tavrix_jb2.info(bytearray(data), embedded=True) == expected
    assert expected["width"] == 100


def test_zero_sized_pages(jb2, tmp_path):
    for shape in [(0, 5), (3, 0), (0, 0)]:
        data = tavrix_jb2.encode(np.zeros(shape, bool))
        assert tavrix_jb2.decode(data).shape == shape
        assert (tavrix_jb2.info(data)["height"], tavrix_jb2.info(data)["width"]) == shape


def refusal(call):
    with pytest.raises(tavrix_jb2.Error) as caught:
        call()
    assert isinstance(caught.value, ValueError)
    return caught.value.code, str(caught.value)


IMAGE = np.zeros((4, 9), bool)
ARGUMENT_ERRORS = [
    (lambda: tavrix_jb2.encode(IMAGE, template=4), "template must be 0, 1, 2 or 3, not 4"),
    (lambda: tavrix_jb2.encode(IMAGE, template=1, at=[(1, -1), (2, -1)]), "at takes one X,Y pair for template 1"),
    (lambda: tavrix_jb2.encode(IMAGE, template=2, at=[(0, 0)]),
     "AT pixel A1 (0,0) does not lie before the pixel being coded: Y must be below 0, or 0 with X below 0"),
    (lambda: tavrix_jb2.encode(IMAGE, template=3, at=[(200, -1)]),
     "AT pixel A1 (200,-1): offsets must lie between -128 and 127"),
    (lambda: tavrix_jb2.encode(IMAGE, sltp="other"), "sltp must be 't88' or 'native', not 'other'"),
    (lambda: tavrix_jb2.decode(tavrix_jb2.encode(IMAGE), sltp="T88"), "sltp must be 't88' or 'native', not 'T88'"),
    (lambda: tavrix_jb2.encode(IMAGE, resolution=-1), "resolution takes X or X,Y"),
    (lambda: tavrix_jb2.encode(IMAGE, optimize=True, tpgdon=True), "optimize=True chooses the template"),
    (lambda: tavrix_jb2.encode(IMAGE, optimize=True, jobs=0), "jobs takes a number of threads from 1"),
    (lambda: tavrix_jb2.encode(IMAGE.astype(np.uint8), threshold=256), "threshold 256 is outside 0 to 255"),
    (lambda: tavrix_jb2.encode(IMAGE.astype(np.float32)), "dtype bool or uint8, not float32"),
    (lambda: tavrix_jb2.encode(np.zeros(5, bool)), "must be 2-D (height, width)"),
    (lambda: tavrix_jb2.encode(np.zeros((2, 2, 3), bool)), "must be 2-D (height, width)"),
    (lambda: tavrix_jb2.encode(Image.new("F", (3, 3))), "Pillow mode 'F' is not taken"),
    (lambda: tavrix_jb2.encode(Image.new("I", (3, 3), -1)), "Pillow mode 'I' with levels outside 0 to 65535"),
]


@pytest.mark.parametrize("call,words", ARGUMENT_ERRORS)
def test_argument_errors(call, words):
    code, text = refusal(call)
    assert code == -13 and words in text


@pytest.mark.parametrize("options", [{"template": 1}, {"tpgdon": True}, {"optimize": True}, {"embedded": True}])
def test_symbol_coding_takes_none_of_the_generic_options(options):
    code, text = refusal(lambda: tavrix_jb2.encode(IMAGE, symbols=True, **options))
    assert code == -13 and text.startswith("symbols=True codes the page its own way")
    code, text = refusal(lambda: tavrix_jb2.encode([IMAGE, IMAGE], **options))
    assert code == -13 and text == "several pages make one file only with symbols=True"


def test_symbol_coding_gives_the_tools_file_and_pages_decode_one_by_one(jb2, tmp_path):
    first, second = page(150, 200, seed=11, noise=0), page(120, 180, seed=12, noise=0)
    write_pbm(tmp_path / "a.pbm", first)
    write_pbm(tmp_path / "b.pbm", second)
    jb2("encode", "--symbols", "--resolution", "300", tmp_path / "a.pbm", tmp_path / "one.jb2")
    data = tavrix_jb2.encode(first, symbols=True, resolution=300)
    assert data == (tmp_path / "one.jb2").read_bytes()
    assert np.array_equal(tavrix_jb2.decode(data), first)
    assert tavrix_jb2.encode(Image.fromarray(~first).convert("1"), symbols=True, resolution=300) == data
    for level, arg in [(True, "--lossy"), (3, "--lossy=3")]:
        jb2("encode", "--symbols", arg, tmp_path / "a.pbm", tmp_path / "lossy.jb2")
        assert tavrix_jb2.encode(first, symbols=True, lossy=level) == (tmp_path / "lossy.jb2").read_bytes()
    for call, words in [(lambda: tavrix_jb2.encode(first, lossy=2), "lossy needs symbols=True"),
                        (lambda: tavrix_jb2.encode(first, symbols=True, lossy=4), "lossy takes a level from 1 to 3")]:
        code, text = refusal(call)
        assert code == -13 and text.startswith(words)
    # Two pages, their shared symbols in a global dictionary: each page by its number.
    jb2("encode", "--symbols", tmp_path / "a.pbm", tmp_path / "b.pbm", tmp_path / "two.jb2")
    both = (tmp_path / "two.jb2").read_bytes()
    assert tavrix_jb2.encode([first, Image.fromarray(~second).convert("1")], symbols=True) == both
    assert tavrix_jb2.pages(both) == [1, 2]
    assert np.array_equal(tavrix_jb2.decode(both, page=1), first)
    assert np.array_equal(tavrix_jb2.decode(both, page=2), second)
    code, text = refusal(lambda: tavrix_jb2.decode(both, page=3))
    assert code == -16 and "3" in text
    code, text = refusal(lambda: tavrix_jb2.decode(both, page=0))
    assert code == -13


def test_files_of_every_coding_decode_to_their_reference_images(shared):
    # Symbol, text, refinement, halftone and MMR coding, through the T.88 library.
    references = {name: read_pbm((shared / "ubc-more" / (name + ".pbm")).read_bytes()) for name in ("042", "amb")}
    for path in sorted((shared / "ubc-more").glob("*.jb2")):
        if path.name in ("042_13.jb2", "042_14.jb2"):  # damaged: see the refusals below
            continue
        expected = references["amb" if path.name.startswith("amb") else "042"]
        assert np.array_equal(tavrix_jb2.decode(path), expected), path.name
        assert tavrix_jb2.info(path)["width"] == expected.shape[1]


# Damaged files: the code and the words jb2 decode prints ("jb2: FILE: words").
def test_damaged_files_are_refused_in_the_tools_words(jb2, tmp_path, shared):
    good = tavrix_jb2.encode(page(30, 50))
    cases = {
        "truncated.jb2": good[:60],
        "flipped.jb2": good[:70] + bytes([good[70] ^ 0xFF]) + good[71:],
        "042_13.jb2": (shared / "ubc-more" / "042_13.jb2").read_bytes(),
        "042_14.jb2": (shared / "ubc-more" / "042_14.jb2").read_bytes(),
    }
    for name, data in cases.items():
        (tmp_path / name).write_bytes(data)
        tool = jb2("decode", tmp_path / name, tmp_path / "out.pbm", check=False)
        assert tool.returncode == 1
        code, text = refusal(lambda: tavrix_jb2.decode(data))
        assert tool.stderr == "jb2: %s: %s\n" % (tmp_path / name, text), name
        # The codec's or host's words carry their code; what the T.88 library refuses is -16.
        coded = re.search(r"\((-\d+)\)$", text)
        assert code == (int(coded.group(1)) if coded else -16), name
    # Bytes that are no JBIG2 file are named for what they are, in the tool's words, by every
    # reading call.
    jbig2 = tavrix_jb2.encode(page(3, 3))  # its file header cut, or its signature a PNG's
    for name, data in [("empty.jb2", b""), ("page.pbm", b"P4\n1 1\n\0"), ("doc.pdf", b"%PDF-1.4\n%%EOF\n"),
                       ("image.png", b"\x89PNG\r\n\x1a\n" + jbig2[8:]), ("stream.jb2", jbig2[13:])]:
        (tmp_path / name).write_bytes(data)
        # (jb2 decode takes a PDF for its images; jb2 info says what it is.)
        tool = jb2("info", tmp_path / name, check=False) if name.endswith(".pdf") else \
            jb2("decode", tmp_path / name, tmp_path / "out.pbm", check=False)
        for call in (tavrix_jb2.decode, tavrix_jb2.info, tavrix_jb2.pages):
            code, text = refusal(lambda: call(data))
            assert tool.stderr == "jb2: %s: %s\n" % (tmp_path / name, text), (name, call.__name__)
            assert code == (-13 if call is tavrix_jb2.info else -16)
    code, text = refusal(lambda: tavrix_jb2.info(b"\x97JB2\r\n\x1a\n\x01"))
    assert code < 0 and text == "file header is truncated"


def test_pages_over_the_limit_are_refused_before_decoding():
    # A page costs the bits of its bitmap, rows padded to 32 pixels: 100 x 128 for 100 x 100.
    data = tavrix_jb2.encode(np.zeros((100, 100), bool))
    code, text = refusal(lambda: tavrix_jb2.decode(data, max_pixels=12799))
    assert code == -100 and text == tavrix_jb2._native.result_text(-100) + " (-100)"  # the host's words
    assert tavrix_jb2.decode(data, max_pixels=12800).shape == (100, 100)


def test_sltp_numbering_is_found_or_forced(shared):
    # Files whose image holds a pixel coded in the SLTP context: only T.88's numbering gives it.
    for template in range(4):
        path = shared / "crafted" / ("sltp-context-t%d-tpgdon.jb2" % template)
        expected = read_pbm(path.with_suffix(".pbm").read_bytes())
        assert np.array_equal(tavrix_jb2.decode(path), expected)
        assert np.array_equal(tavrix_jb2.decode(path, sltp="t88"), expected)
        assert not np.array_equal(tavrix_jb2.decode(path, sltp="native"), expected)
    image = page(120, 333, seed=5)
    for sltp in ("t88", "native"):
        data = tavrix_jb2.encode(image, tpgdon=True, sltp=sltp)
        assert np.array_equal(tavrix_jb2.decode(data), image)
        assert np.array_equal(tavrix_jb2.decode(data, sltp=sltp), image)


def test_pdf_is_what_jb2_pdf_writes_and_renders_to_the_pages(jb2, tmp_path):
    first, second = page(300, 250, seed=3), page(200, 410, seed=4)
    write_pbm(tmp_path / "a.pbm", first)
    Image.fromarray(np.where(second, 0, 255).astype(np.uint8)).save(tmp_path / "b.png", dpi=(150, 150))
    inputs = [tmp_path / "a.pbm", tmp_path / "b.png"]
    for options, args in [({}, []), ({"template": 2, "tpgdon": True}, ["--template", "2", "--tpgdon"])]:
        jb2("pdf", *args, *inputs, "-o", tmp_path / "tool.pdf")
        expected = (tmp_path / "tool.pdf").read_bytes()
        assert tavrix_jb2.pdf(inputs, **options) == expected
        assert tavrix_jb2.pdf([first, Image.open(inputs[1])], **options) == expected
    code, text = refusal(lambda: tavrix_jb2.pdf([first, np.zeros((0, 4), bool)]))
    assert code == -13 and text == "the image is empty (4 x 0 pixels): a PDF page needs pixels"

    mutool = shutil.which("mutool")
    if mutool is None:
        pytest.skip("mutool (mupdf-tools) is not installed: the PDF was not rendered")
    # A JBIG2 input passes through as it is, at its own resolution.
    jbig2 = tavrix_jb2.encode(second, resolution=100)
    (tmp_path / "m.pdf").write_bytes(tavrix_jb2.pdf([first, second, jbig2], tpgdon=True))
    for number, image, dpi in [(1, first, 300), (2, second, 300), (3, second, 100)]:
        out = tmp_path / ("page-%d.pgm" % number)
        subprocess.run([mutool, "draw", "-q", "-r", str(dpi), "-c", "gray", "-o", str(out), str(tmp_path / "m.pdf"),
                        str(number)], check=True)
        data = out.read_bytes()
        header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+255\s", data)
        gray = np.frombuffer(data[header.end():], np.uint8).reshape(int(header.group(2)), int(header.group(1)))
        assert np.array_equal(gray < 128, image), number


def pdf_streams(pdf):
    """The streams of a PDF as our writer lays it out (uncompressed objects): number -> (dict, bytes)."""
    streams = {}
    for found in re.finditer(rb"(\d+) 0 obj\s*<<(.*?)>>\s*stream\r?\n", pdf, re.S):
        length = int(re.findall(rb"/Length (\d+)", found.group(2))[-1])
        streams[int(found.group(1))] = (found.group(2), pdf[found.end():found.end() + length])
    return streams


def test_symbol_pdf_is_jb2_pdf_symbols_and_its_streams_decode_with_their_globals(jb2, tmp_path):
    first, second = page(150, 200, seed=11, noise=0), page(120, 180, seed=12, noise=0)
    write_pbm(tmp_path / "a.pbm", first)
    write_pbm(tmp_path / "b.pbm", second)
    jb2("pdf", "--symbols", tmp_path / "a.pbm", tmp_path / "b.pbm", "-o", tmp_path / "tool.pdf")
    pdf = tavrix_jb2.pdf([first, second], symbols=True)
    assert pdf == (tmp_path / "tool.pdf").read_bytes()
    streams = pdf_streams(pdf)
    images = [(d, data) for d, data in streams.values() if b"/JBIG2Decode" in d]
    assert len(images) == 2
    for (dictionary, data), expected in zip(images, [first, second]):
        globals_number = int(re.search(rb"/JBIG2Globals (\d+) 0 R", dictionary).group(1))
        shared = streams[globals_number][1]
        assert np.array_equal(tavrix_jb2.decode(data, embedded=True, globals=shared), expected)
        refusal(lambda: tavrix_jb2.decode(data, embedded=True))  # its symbols are in the globals
    code, text = refusal(lambda: tavrix_jb2.decode(images[0][1], globals=shared))
    assert code == -13 and "embedded" in text


def test_optimize_keeps_symbol_coding_where_it_is_smaller_as_the_tool_does(jb2, tmp_path):
    glyphs = page(12, 40, seed=31, density=0.9, noise=0)[2:11, :]
    text = np.zeros((300, 400), bool)
    for y in range(10, 290, 14):
        for x in range(10, 360, 44):
            text[y:y + glyphs.shape[0], x:x + glyphs.shape[1]] = glyphs
    write_pbm(tmp_path / "text.pbm", text)
    for options, args in [({"optimize": True}, ["--optimize"]),
                          ({"optimize": True, "embedded": True}, ["--optimize", "--embedded"])]:
        jb2("encode", *args, tmp_path / "text.pbm", tmp_path / "tool.jb2")
        assert tavrix_jb2.encode(text, **options) == (tmp_path / "tool.jb2").read_bytes(), options
    assert tavrix_jb2.encode(text, optimize=True) == tavrix_jb2.encode(text, symbols=True)
