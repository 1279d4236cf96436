"""The Pillow plugin that importing tavrix_jb2 registers: Image.open reads JBIG2 files and
im.save writes them, with encode's options as keyword arguments."""

import io

import numpy as np
import pytest
from PIL import Image

import tavrix_jb2
from conftest import page, read_pbm, write_pbm


def test_open_reads_the_codecs_files_and_other_encoders(jb2, tmp_path, shared):
    image = page(70, 203)
    data = tavrix_jb2.encode(image, tpgdon=True, resolution=(300, 150))
    (tmp_path / "p.jb2").write_bytes(data)
    with Image.open(tmp_path / "p.jb2") as opened:
        assert (opened.format, opened.mode, opened.size) == ("JBIG2", "1", (203, 70))
        assert opened.info["dpi"] == (300, 150)
        assert np.array_equal(~np.asarray(opened), image)  # Pillow's "1": True is white
    for path in [shared / "ubc" / "042_9.jb2", shared / "t89" / "200-lossless.jb2"]:
        jb2("decode", path, tmp_path / "ref.pbm")
        with Image.open(path) as opened:
            assert np.array_equal(~np.asarray(opened), read_pbm((tmp_path / "ref.pbm").read_bytes()))
    with Image.open(io.BytesIO(data)) as opened:  # a stream as well as a name
        assert opened.getpixel((0, 0)) in (0, 255)
        assert (opened.n_frames, opened.is_animated) == (1, False)


def test_save_writes_what_the_tool_writes(jb2, tmp_path):
    image = page(50, 91)
    write_pbm(tmp_path / "in.pbm", image)
    picture = Image.fromarray(~image).convert("1")  # black where image is True
    for options, args in [({}, []), ({"template": 2, "tpgdon": True}, ["--template", "2", "--tpgdon"]),
                          ({"optimize": True, "resolution": 200}, ["--optimize", "--resolution", "200"])]:
        jb2("encode", *args, tmp_path / "in.pbm", tmp_path / "tool.jb2")
        picture.save(tmp_path / "saved.jb2", **options)
        assert (tmp_path / "saved.jb2").read_bytes() == (tmp_path / "tool.jb2").read_bytes(), options
    buffer = io.BytesIO()
    picture.save(buffer, format="JBIG2")
    assert buffer.getvalue() == tavrix_jb2.encode(image)
    picture.save(tmp_path / "saved.jbig2")
    with Image.open(tmp_path / "saved.jbig2") as opened:
        assert np.array_equal(np.asarray(opened), np.asarray(picture))


def test_other_formats_still_open_and_damaged_files_fail(tmp_path):
    Image.new("L", (4, 4), 9).save(tmp_path / "x.png")
    with Image.open(tmp_path / "x.png") as opened:
        assert opened.format == "PNG"
    data = tavrix_jb2.encode(page(30, 40))
    (tmp_path / "cut.jb2").write_bytes(data[:-20])
    with Image.open(tmp_path / "cut.jb2") as opened:  # the headers are whole
        with pytest.raises(tavrix_jb2.Error) as caught:
            opened.load()
    assert caught.value.code < 0
    (tmp_path / "bad.jb2").write_bytes(data[:12])
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(tmp_path / "bad.jb2")


def test_every_page_is_a_frame(jb2, tmp_path):
    first, second = page(150, 200, seed=21, noise=0), page(90, 120, seed=22, noise=0)
    write_pbm(tmp_path / "a.pbm", first)
    write_pbm(tmp_path / "b.pbm", second)
    jb2("encode", "--symbols", tmp_path / "a.pbm", tmp_path / "b.pbm", tmp_path / "two.jb2")
    with Image.open(tmp_path / "two.jb2") as opened:
        assert (opened.n_frames, opened.is_animated, opened.size) == (2, True, (200, 150))
        assert np.array_equal(~np.asarray(opened), first)
        opened.seek(1)
        assert (opened.tell(), opened.size) == (1, (120, 90))
        assert np.array_equal(~np.asarray(opened), second)
        opened.seek(0)
        assert np.array_equal(~np.asarray(opened), first)
        with pytest.raises(EOFError):
            opened.seek(2)
        opened.save(tmp_path / "again.jb2", save_all=True, symbols=True)  # every frame, one file
    assert (tmp_path / "again.jb2").read_bytes() == (tmp_path / "two.jb2").read_bytes()
    one, two = (Image.fromarray(~image).convert("1") for image in (first, second))
    one.save(tmp_path / "appended.jb2", save_all=True, append_images=[two], symbols=True)
    assert (tmp_path / "appended.jb2").read_bytes() == (tmp_path / "two.jb2").read_bytes()
    with pytest.raises(tavrix_jb2.Error):
        one.save(tmp_path / "generic.jb2", save_all=True, append_images=[two])
