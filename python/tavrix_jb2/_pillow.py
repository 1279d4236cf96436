"""The Pillow plugin: Image.open reads JBIG2 files, im.save(..., format="JBIG2") or a .jb2
or .jbig2 name writes them, the options of tavrix_jb2.encode as keyword arguments."""

try:
    from PIL import Image, ImageFile
except ImportError:  # Pillow is optional: the module's own calls work without it
    Image = None

from . import _native

# The identification string of the JBIG2 file header (T.88 D.4.1).
_MAGIC = b"\x97JB2\r\n\x1a\n"
_SAVE_OPTIONS = ("template", "at", "tpgdon", "optimize", "symbols", "lossy", "embedded", "resolution", "threshold", "sltp",
                 "end_marker", "jobs")


def _accept(prefix):
    return prefix[:8] == _MAGIC


if Image is not None:

    class Jb2ImageFile(ImageFile.ImageFile):
        """Every page of the file is a frame (seek(n) for page n + 1 in the file's order)."""

        format = "JBIG2"
        format_description = "JBIG2 (T.88) bilevel image"

        def _open(self):
            self._data = self.fp.read()
            from . import info
            try:
                meta = info(self._data)
            except _native.Error as error:
                raise SyntaxError(str(error)) from error
            try:
                self._pages = _native.pages(self._data, embedded=False) or [1]
            except _native.Error:
                self._pages = [1]  # the headers the codec reads are whole; the rest shows on load
            self._frame = 0
            # Pillow before 10 keeps the mode in .mode, later ones in ._mode.
            if hasattr(type(self), "mode") and isinstance(getattr(type(self), "mode"), property):
                self._mode = "1"
            else:
                self.mode = "1"
            self._set_page(meta["width"], meta["height"], meta["x_resolution"], meta["y_resolution"])

        def _set_page(self, width, height, x_dpi, y_dpi):
            self._size = (width, height)
            self.info.pop("dpi", None)
            if x_dpi > 0 and y_dpi > 0:
                self.info["dpi"] = (x_dpi, y_dpi)
            self.tile = [("JBIG2", (0, 0) + self.size, 0, None)]
            self._decoded = None

        @property
        def n_frames(self):
            return len(self._pages)

        @property
        def is_animated(self):
            return len(self._pages) > 1

        def seek(self, frame):
            if not self._seek_check(frame):
                return
            self._frame = frame
            self._decoded = self._decode()
            _, (width, height), (x_dpi, y_dpi) = self._decoded
            decoded = self._decoded
            self._set_page(width, height, x_dpi, y_dpi)
            self._decoded = decoded
            self.im = None

        def tell(self):
            return self._frame

        def _decode(self):
            return _native.decode(self._data, embedded=False, max_pixels=1 << 31, sltp=None, packed=True,
                                  page=self._pages[self._frame], globals=None)

        def load(self):
            if self.tile:
                packed, size, _ = self._decoded or self._decode()
                self.tile = []
                self._decoded = None
                self.im = Image.core.new("1", size)
                self.frombytes(packed, "raw", "1;I")
            return Image.Image.load(self)

    def _save(im, fp, filename):
        from . import encode
        options = {key: im.encoderinfo[key] for key in _SAVE_OPTIONS if key in im.encoderinfo}
        fp.write(encode(im, **options))

    def _save_all(im, fp, filename):
        """Every frame of im and of append_images: one page each, which takes symbols=True."""
        from PIL import ImageSequence
        from . import encode
        options = {key: im.encoderinfo[key] for key in _SAVE_OPTIONS if key in im.encoderinfo}
        frames = []
        for image in [im] + list(im.encoderinfo.get("append_images", [])):
            frames.extend(frame.copy() for frame in ImageSequence.Iterator(image))
        fp.write(encode(frames if len(frames) > 1 else frames[0], **options))

    Image.register_open(Jb2ImageFile.format, Jb2ImageFile, _accept)
    Image.register_save(Jb2ImageFile.format, _save)
    Image.register_save_all(Jb2ImageFile.format, _save_all)
    Image.register_extensions(Jb2ImageFile.format, [".jb2", ".jbig2"])
    Image.register_mime(Jb2ImageFile.format, "image/x-jbig2")
