"""Image files through the tool's readers: read() gives the pages jb2 encode reads,
encode_file() the bytes jb2 encode writes, and pdf() the bytes jb2 pdf writes, JBIG2 inputs
passed through as they are."""

import numpy as np
import pytest
from PIL import Image

import tavrix_jb2
from conftest import page, write_pbm


def gray(image, dark=30, light=220):
    return np.where(image, dark, light).astype(np.uint8)


@pytest.fixture
def inputs(tmp_path):
    """Files of several pages and gray ones, and the pixels (True = black) of each page."""
    made = {}
    g4 = [page(90, 70, seed=i) for i in range(3)]
    # Mode "1" with 1 = white: the TIFF's polarity must not reach the pixels.
    frames = [Image.fromarray(~image).convert("1") for image in g4]
    frames[0].save(tmp_path / "scan.tif", save_all=True, append_images=frames[1:], compression="group4",
                   dpi=(200, 100))
    made["scan.tif"] = g4
    stream = [page(40, 50, seed=10), page(30, 20, seed=11), page(25, 33, seed=12)]
    with open(tmp_path / "stream.pnm", "wb") as file:
        file.write(b"P4\n50 40\n" + np.packbits(stream[0], axis=1).tobytes())
        file.write(b"P5\n20 30\n255\n" + gray(stream[1]).tobytes())
        file.write(b"P6\n33 25\n255\n" + np.stack([gray(stream[2])] * 3, axis=2).tobytes())
    made["stream.pnm"] = stream
    sheet = page(70, 90, seed=13)
    Image.fromarray(gray(sheet, 90, 170)).save(tmp_path / "sheet.png", dpi=(150, 150))
    made["sheet.png"] = [sheet]
    return {tmp_path / name: pages for name, pages in made.items()}


# encode_file options and the jb2 encode arguments that mean the same.
FILE_OPTIONS = [
    ({}, []),
    ({"template": 2, "tpgdon": True}, ["--template", "2", "--tpgdon"]),
    ({"optimize": True}, ["--optimize"]),
    ({"optimize": True, "jobs": 1}, ["--optimize", "--jobs", "1"]),
    ({"symbols": True}, ["--symbols"]),
    ({"threshold": "sauvola=15,0.2"}, ["--threshold", "sauvola=15,0.2"]),
    ({"threshold": 200, "resolution": (300, 600)}, ["--threshold", "200", "--resolution", "300,600"]),
    ({"sltp": "native", "tpgdon": True, "end_marker": False}, ["--sltp", "native", "--tpgdon", "--no-end-marker"]),
]


@pytest.mark.parametrize("options,args", FILE_OPTIONS, ids=[" ".join(a) or "defaults" for _, a in FILE_OPTIONS])
def test_encode_file_gives_the_bytes_of_jb2_encode(jb2, tmp_path, inputs, options, args):
    for path in inputs:
        jb2("encode", *args, path, tmp_path / "tool.jb2")
        expected = (tmp_path / "tool.jb2").read_bytes()
        assert tavrix_jb2.encode_file(path, **options) == expected, path.name
        assert tavrix_jb2.encode_file(path.read_bytes(), **options) == expected, path.name


def test_read_gives_every_page_as_the_tool_reads_it(inputs):
    for path, expected in inputs.items():
        pages = tavrix_jb2.read(path)
        assert len(pages) == len(expected), path.name
        for got, image in zip(pages, expected):
            assert got.pixels.dtype == bool and np.array_equal(got.pixels, image), path.name
    scan, stream, sheet = (tavrix_jb2.read(path) for path in inputs)
    assert [p.resolution for p in scan] == [(200, 100)] * 3 and scan[0].kind == "1-bit TIFF (CCITT G4)"
    assert [p.resolution for p in stream] == [None] * 3
    assert stream[0].conversion == "" and stream[1].conversion.startswith("converted 8-bit gray PGM to 1 bit")
    assert sheet[0].resolution == (150, 150) and sheet[0].kind == "8-bit grayscale PNG"
    # The threshold as --threshold takes it: a level between the two grays gives the page.
    assert np.array_equal(tavrix_jb2.read(list(inputs)[2], threshold=100)[0].pixels, inputs[list(inputs)[2]][0])
    assert not tavrix_jb2.read(list(inputs)[2], threshold=80)[0].pixels.any()


def test_files_the_readers_refuse_in_the_tools_words(jb2, tmp_path):
    write_pbm(tmp_path / "one.pbm", page(8, 8))
    cases = {
        "doc.pdf": b"%PDF-1.4\n",
        "empty.png": b"",
        "tail.pbm": (tmp_path / "one.pbm").read_bytes() * 2 + b"junk",
        "cut.png": b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR",
    }
    for name, data in cases.items():
        (tmp_path / name).write_bytes(data)
        tool = jb2("encode", tmp_path / name, tmp_path / "out.jb2", check=False)
        for call in (tavrix_jb2.read, tavrix_jb2.encode_file):
            with pytest.raises(tavrix_jb2.Error) as caught:
                call(tmp_path / name)
            assert tool.stderr == "jb2: %s: %s\n" % (tmp_path / name, caught.value), (name, call.__name__)
    for call, words in [(lambda: tavrix_jb2.read(tmp_path / "one.pbm", threshold="median"), "threshold: "),
                        (lambda: tavrix_jb2.read(tmp_path / "one.pbm", format="jpeg"), "format must be pbm"),
                        (lambda: tavrix_jb2.read(tmp_path / "one.pbm", max_pixels=63), "over the limit of 63 pixels"),
                        (lambda: tavrix_jb2.encode_file(tmp_path / "tail.pbm", embedded=True), "a file of several")]:
        with pytest.raises(tavrix_jb2.Error) as caught:
            call()
        assert words in str(caught.value)
    # --format decides over the content: a PBM read as PNG is not one.
    with pytest.raises(tavrix_jb2.Error):
        tavrix_jb2.read(tmp_path / "one.pbm", format="png")


PDF_OPTIONS = [
    ({}, []),
    ({"template": 1, "tpgdon": True}, ["--template", "1", "--tpgdon"]),
    ({"optimize": True}, ["--optimize"]),
    ({"symbols": True}, ["--symbols"]),
    ({"sltp": "t88"}, ["--sltp", "t88"]),
    ({"resolution": 72, "page_size": "A4", "fit": True, "title": "Minutes", "author": "Ann"},
     ["--resolution", "72", "--page-size", "A4", "--fit", "--title", "Minutes", "--author", "Ann"]),
]


@pytest.mark.parametrize("options,args", PDF_OPTIONS, ids=[" ".join(a) or "defaults" for _, a in PDF_OPTIONS])
def test_pdf_passes_jbig2_inputs_through_as_jb2_pdf_does(jb2, tmp_path, inputs, options, args):
    write_pbm(tmp_path / "a.pbm", page(60, 80, seed=21, noise=0))
    write_pbm(tmp_path / "b.pbm", page(50, 80, seed=22, noise=0))
    # A symbol-coded file of two pages (their shared symbols in its global segments), a file
    # in the codec's layout, and one whose typical prediction uses the native SLTP numbering
    # (decoded and coded again), among image files of several pages.
    jb2("encode", "--symbols", tmp_path / "a.pbm", tmp_path / "b.pbm", tmp_path / "two.jb2")
    jb2("encode", "--optimize", "--resolution", "150", tmp_path / "a.pbm", tmp_path / "plain.jb2")
    jb2("encode", "--tpgdon", "--sltp", "native", tmp_path / "b.pbm", tmp_path / "native.jb2")
    files = [tmp_path / "two.jb2", tmp_path / "plain.jb2", tmp_path / "native.jb2", *inputs]
    jb2("pdf", *args, *files, "-o", tmp_path / "tool.pdf")
    expected = (tmp_path / "tool.pdf").read_bytes()
    assert tavrix_jb2.pdf(files, **options) == expected
    assert tavrix_jb2.pdf([f.read_bytes() if f.suffix == ".jb2" else f for f in files], **options) == expected
    # The two pages of the symbol-coded file share one JBIG2Globals stream, as the tool's do.
    assert expected.count(b"/JBIG2Globals") >= 2
