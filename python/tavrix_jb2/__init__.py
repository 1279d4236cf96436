"""JBIG2 (T.88) bilevel images from Python: the Tavrix Jb2 codec in-process.

    import tavrix_jb2
    data = tavrix_jb2.encode(image, tpgdon=True)    # numpy array or Pillow image -> bytes
    pixels = tavrix_jb2.decode(data)                # -> numpy bool array, True = black
    tavrix_jb2.info(data)                           # -> the keys of `jb2 info --json`

Importing the package also registers a Pillow plugin: Image.open("x.jb2") reads JBIG2
files and im.save("x.jb2", tpgdon=True) writes them. Every call releases the GIL while it
codes, so threads run in parallel. Failures raise tavrix_jb2.Error, a ValueError whose
.code is the codec's or the host's result code and whose text is the jb2 tool's.
"""

import os

from . import _native
from ._native import Error

__all__ = ["Error", "encode", "decode", "info", "pages", "pdf"]

DEFAULT_MAX_PIXELS = 1 << 31


def _fail(code, text):
    error = Error(text)
    error.code = code
    raise error


def _unavailable(what):
    _fail(_native.RESULT_UNSUPPORTED, what + " is not available in this build")


def _bytes_of(data):
    """Bytes-like objects as they are; a str or path-like names a file to read."""
    if isinstance(data, (str, os.PathLike)):
        with open(data, "rb") as file:
            return file.read()
    return data


def _at_list(template, at):
    if at is None:
        return _native.nominal_at(template) if 0 <= template <= 3 else []
    flat = []
    for item in at:
        if isinstance(item, (tuple, list)):
            flat.extend(item)
        else:
            flat.append(item)
    try:
        return [int(value) for value in flat]
    except (TypeError, ValueError):
        _fail(_native.RESULT_INV_PARAMETER, "at takes X,Y pairs of whole numbers, got %r" % (at,))


def _resolution(resolution, image):
    if resolution is None:
        dpi = image.info.get("dpi") if _is_pillow(image) else None
        if not dpi:
            return 0, 0
        resolution = dpi
    if isinstance(resolution, (int, float)):
        resolution = (resolution, resolution)
    try:
        x, y = resolution
    except (TypeError, ValueError):
        _fail(_native.RESULT_INV_PARAMETER, "resolution takes X or (X, Y), got %r" % (resolution,))
    # Dots per inch, rounded half away from zero as the tool rounds a PNG's pHYs.
    x, y = (int(v + 0.5) if v >= 0 else int(v - 0.5) for v in (float(x), float(y)))
    if not (0 <= x <= 0x7FFFFFFF and 0 <= y <= 0x7FFFFFFF):
        _fail(_native.RESULT_INV_PARAMETER,
              "resolution takes X or X,Y, whole numbers from 0 to 2147483647, got %r" % (resolution,))
    return x, y


def _is_pillow(image):
    # Not hasattr(image, "__array_interface__"): on a Pillow image that property copies the pixels.
    try:
        from PIL import Image
    except ImportError:
        return False
    return isinstance(image, Image.Image)


def _row_table(image):
    """The address of a Pillow image's table of row pointers, where this Pillow shows it
    (Image.im.unsafe_ptrs) and the mode is one whose layout the codec's supply reads; else 0."""
    if image.mode not in ("1", "L", "LA", "RGB", "RGBA"):
        return 0
    image.load()
    pointers = dict(getattr(image.im, "unsafe_ptrs", ()) or ())
    return pointers.get("image32" if image.mode in ("LA", "RGB", "RGBA") else "image8", 0)


def _flags(tpgdon, embedded, sltp, end_marker):
    flags = 0
    if tpgdon:
        flags |= _native.SAVE_TPGDON
    if embedded:
        flags |= _native.SAVE_EMBEDDED
    if not end_marker:
        flags |= _native.SAVE_NO_END_MARKER
    if _sltp_t88(sltp):
        flags |= _native.SAVE_T88_SLTP
    return flags


def _sltp_t88(sltp):
    if sltp not in ("t88", "native"):
        _fail(_native.RESULT_INV_PARAMETER, "sltp must be 't88' or 'native', not %r" % (sltp,))
    return sltp == "t88"


def encode(image, *, template=0, at=None, tpgdon=False, optimize=False, symbols=False, lossy=0, embedded=False,
           resolution=None, threshold=128, sltp="t88", end_marker=True):
    """Codes one page as a JBIG2 file (or, with embedded=True, the stream a PDF embeds).

    image: a 2-D numpy array, bool (True = black) or uint8 (gray levels: a pixel darker than
    threshold is black), a uint8 array of shape (height, width, 2 to 4) (gray and alpha,
    RGB, RGBA: luminance, alpha composed over white), or a Pillow image ("1" as it is; "L",
    "LA", "RGB", "RGBA", "P" and 16-bit "I" thresholded). Arrays are read in place through
    their strides, Pillow images through their row table where Pillow shows it.

    template 0-3 and at (X,Y pairs, T.88's nominal ones by default) choose the context;
    tpgdon turns typical prediction on, its context numbered as T.88 does (sltp="native":
    the host toolkit's numbering); optimize=True tries the choices of `jb2 encode --optimize`
    and keeps the smallest file. symbols=True codes the page as `jb2 encode --symbols` does
    (each distinct glyph once, lossless; lossy=1 to 3, or True for 2, as --lossy), and a list
    of images into one file of all the pages, the symbols they share in a global dictionary.
    resolution: dots per inch, X or (X, Y); by default a Pillow image's dpi.
    """
    if symbols and (template != 0 or at is not None or tpgdon or optimize or embedded or not end_marker
                    or sltp != "t88"):
        _fail(_native.RESULT_INV_PARAMETER,
              "symbols=True codes the page its own way: template, at, tpgdon, optimize, embedded, end_marker and "
              "sltp stay at their defaults")
    lossy = _lossy_level(lossy, symbols)
    if isinstance(image, (list, tuple)):
        if not symbols:
            _fail(_native.RESULT_INV_PARAMETER, "several pages make one file only with symbols=True")
        return _native.encode_symbol_pages([_packed_page(page, resolution, threshold) for page in image], lossy=lossy)
    if optimize and (template != 0 or at is not None or tpgdon):
        _fail(_native.RESULT_INV_PARAMETER,
              "optimize=True chooses the template, the AT pixels and TPGDON itself: leave them at their defaults")
    if isinstance(template, bool) or not isinstance(template, int):
        _fail(_native.RESULT_INV_PARAMETER, "template must be 0, 1, 2 or 3, not %r" % (template,))
    at_list = _at_list(template, at)
    flags = _flags(tpgdon, embedded, sltp, end_marker)
    x_res, y_res = _resolution(resolution, image)
    common = dict(template=template, at=at_list, flags=flags, optimize=bool(optimize), symbols=bool(symbols),
                  lossy=lossy, x_resolution=x_res, y_resolution=y_res)
    if _is_pillow(image):
        mode = image.mode
        table = _row_table(image)
        if table:
            width, height = image.size
            return _native.encode_pillow_rows(table, mode, width, height, threshold=int(threshold), **common)
        if mode == "1":
            # Pillow's "1;I" raw mode packs eight pixels a byte with 1 = black: the codec's rows.
            width, height = image.size
            return _native.encode_packed(image.tobytes("raw", "1;I"), width, height, **common)
        if mode in ("P", "PA"):
            image = image.convert("RGBA")
        elif mode == "I" or mode.startswith("I;16"):
            # 16-bit gray (a 16-bit PNG opens as "I"): the high byte, as the tool takes it.
            import numpy
            levels = numpy.asarray(image)
            if levels.size and (levels.min() < 0 or levels.max() > 0xFFFF):
                _fail(_native.RESULT_INV_PARAMETER, "Pillow mode %r with levels outside 0 to 65535" % (mode,))
            image = (levels >> 8).astype(numpy.uint8)
        elif mode not in ("L", "LA", "RGB", "RGBA"):
            _fail(_native.RESULT_INV_PARAMETER,
                  "Pillow mode %r is not taken: convert the image to '1', 'L' or 'RGB' first" % (mode,))
    import numpy
    return _native.encode_array(numpy.asarray(image), threshold=int(threshold), **common)


def _lossy_level(lossy, symbols):
    """jb2 encode --lossy's level: True is its default, 2."""
    level = 2 if lossy is True else (0 if lossy is False else lossy)
    if isinstance(level, bool) or not isinstance(level, int) or not 0 <= level <= 3:
        _fail(_native.RESULT_INV_PARAMETER, "lossy takes a level from 1 to 3, or True for 2, not %r" % (lossy,))
    if level and not symbols:
        _fail(_native.RESULT_INV_PARAMETER, "lossy needs symbols=True")
    return level


def _packed_page(image, resolution, threshold):
    """One page of a several-page file: packed rows (1 = black), its size and dots per inch.
    The page is coded alone first (it is small next to the symbol coder's work) and decoded
    back, so that every kind of image takes the one path that encode takes."""
    x_res, y_res = _resolution(resolution, image)
    data = encode(image, resolution=(x_res, y_res), threshold=threshold)
    packed, (width, height), _ = _native.decode(data, embedded=False, max_pixels=DEFAULT_MAX_PIXELS, sltp=None,
                                                packed=True, page=1, globals=None)
    return packed, width, height, x_res, y_res


def decode(data, *, page=1, embedded=False, globals=None, max_pixels=DEFAULT_MAX_PIXELS, sltp=None):
    """Decodes page `page` of a JBIG2 file (bytes, or a path) into a numpy bool array of
    shape (height, width), True = black, as `jb2 decode` reads it: a file in the codec's
    layout by the codec, any other T.88 file (symbol, text, refinement, halftone and MMR
    coding, several pages) by the T.88 library. embedded=True reads the headerless stream a
    PDF embeds, with its JBIG2Globals stream in globals. Pages whose bitmap would take more
    than max_pixels bits are refused before anything is allocated. sltp ("t88" or "native")
    forces the numbering of the typical-prediction context, which by default is found as
    `jb2 decode` finds it."""
    if isinstance(page, bool) or not isinstance(page, int) or page < 1:
        _fail(_native.RESULT_INV_PARAMETER, "page must be a page number from 1, not %r" % (page,))
    t88 = None if sltp is None else _sltp_t88(sltp)
    pixels, _, _ = _native.decode(_bytes_of(data), embedded=bool(embedded), max_pixels=int(max_pixels), sltp=t88,
                                  packed=False, page=page, globals=None if globals is None else _bytes_of(globals))
    return pixels


def pages(data, *, embedded=False):
    """The page numbers of a JBIG2 file (or embedded stream), as its page information
    segments give them."""
    return _native.pages(_bytes_of(data), embedded=bool(embedded))


def info(data, *, embedded=False):
    """What a JBIG2 file's headers announce, as `jb2 info --json` prints it: width, height,
    x_resolution, y_resolution, bits_per_pixel, format, compression."""
    return _native.info(_bytes_of(data), embedded=bool(embedded))


def pdf(images, *, template=0, tpgdon=False, symbols=False, lossy=0, resolution=None, threshold=128):
    """A PDF with one page per image, each page one JBIG2Decode image, as `jb2 pdf` writes it.

    images: an iterable of what encode takes, or of JBIG2 files (bytes) and paths of image
    files (PBM, PNG, JBIG2), each decoded and coded again. template 0-3 (T.88's nominal AT
    pixels) and tpgdon (with T.88's SLTP numbering, which PDF readers use) choose the
    coding, or symbols=True codes every page with the symbol coder, the symbols of several
    pages in one JBIG2Globals stream (lossy as for encode); a page's size comes from its resolution (the image's,
    or resolution=, in dots per inch), 300 dpi when it has none."""
    if symbols and (template != 0 or tpgdon):
        _fail(_native.RESULT_INV_PARAMETER, "symbols=True codes the pages its own way: template and tpgdon stay off")
    lossy = _lossy_level(lossy, symbols)
    pages = []
    for image in images:
        dpi = resolution
        if isinstance(image, (str, os.PathLike)):
            from PIL import Image
            with Image.open(image) as opened:
                opened.load()
                image = opened.copy()  # with its info, the dpi included
        elif isinstance(image, (bytes, bytearray, memoryview)):
            meta = info(image)
            if dpi is None and meta["x_resolution"] > 0 and meta["y_resolution"] > 0:
                dpi = (meta["x_resolution"], meta["y_resolution"])
            image = decode(image)
        x_dpi, y_dpi = _resolution(dpi, image)
        if symbols:
            packed = _packed_page(image, (x_dpi, y_dpi), threshold)
            if packed[1] == 0 or packed[2] == 0:
                _fail(_native.RESULT_INV_PARAMETER,
                      "the image is empty (%d x %d pixels): a PDF page needs pixels" % (packed[1], packed[2]))
            pages.append(packed)
            continue
        data = encode(image, template=template, tpgdon=tpgdon, embedded=True, sltp="t88", resolution=(x_dpi, y_dpi),
                      threshold=threshold)
        meta = info(data, embedded=True)
        width, height = meta["width"], meta["height"]
        if width == 0 or height == 0:
            _fail(_native.RESULT_INV_PARAMETER,
                  "the image is empty (%d x %d pixels): a PDF page needs pixels" % (width, height))
        # A resolution only counts when both directions give one; else the writer's 300 dpi.
        if x_dpi <= 0 or y_dpi <= 0:
            x_dpi = y_dpi = 0
        pages.append((width, height, float(x_dpi), float(y_dpi), data))
    return _native.pdf_symbols(pages, lossy=lossy) if symbols else _native.pdf(pages)


from . import _pillow  # noqa: E402  registers the Pillow plugin when Pillow is installed
