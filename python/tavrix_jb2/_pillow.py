"""The Pillow plugin: Image.open reads JBIG2 files, im.save(..., format="JBIG2") or a .jb2
or .jbig2 name writes them, the options of tavrix_jb2.encode as keyword arguments."""

try:
    from PIL import Image, ImageFile
except ImportError:  # Pillow is optional: the module's own calls work without it
    Image = None

from . import _native

# The identification string of the JBIG2 file header (T.88 D.4.1).
_MAGIC = b"\x97JB2\r\n\x1a\n"
_SAVE_OPTIONS = ("template", "at", "tpgdon", "optimize", "symbols", "embedded", "resolution", "threshold", "sltp",
                 "end_marker")


def _accept(prefix):
    return prefix[:8] == _MAGIC


if Image is not None:

    class Jb2ImageFile(ImageFile.ImageFile):
        format = "JBIG2"
        format_description = "JBIG2 (T.88) bilevel image"
        n_frames = 1
        is_animated = False

        def _open(self):
            self._data = self.fp.read()
            from . import info
            try:
                meta = info(self._data)
            except _native.Error as error:
                raise SyntaxError(str(error)) from error
            self._size = (meta["width"], meta["height"])
            # Pillow before 10 keeps the mode in .mode, later ones in ._mode.
            if hasattr(type(self), "mode") and isinstance(getattr(type(self), "mode"), property):
                self._mode = "1"
            else:
                self.mode = "1"
            if meta["x_resolution"] > 0 and meta["y_resolution"] > 0:
                self.info["dpi"] = (meta["x_resolution"], meta["y_resolution"])
            self.tile = [("JBIG2", (0, 0) + self.size, 0, None)]

        def load(self):
            if self.tile:
                packed, _, _ = _native.decode(self._data, embedded=False, max_pixels=1 << 31, sltp=None,
                                              packed=True)
                self.tile = []
                self.im = Image.core.new("1", self.size)
                self.frombytes(packed, "raw", "1;I")
            return Image.Image.load(self)

    def _save(im, fp, filename):
        from . import encode
        options = {key: im.encoderinfo[key] for key in _SAVE_OPTIONS if key in im.encoderinfo}
        fp.write(encode(im, **options))

    Image.register_open(Jb2ImageFile.format, Jb2ImageFile, _accept)
    Image.register_save(Jb2ImageFile.format, _save)
    Image.register_extensions(Jb2ImageFile.format, [".jb2", ".jbig2"])
    Image.register_mime(Jb2ImageFile.format, "image/x-jbig2")
