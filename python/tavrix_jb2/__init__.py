"""JBIG2 (T.88) bilevel images from Python: the Tavrix Jb2 codec in-process.

    import tavrix_jb2
    data = tavrix_jb2.encode(image, tpgdon=True)    # numpy array or Pillow image -> bytes
    pixels = tavrix_jb2.decode(data)                # -> numpy bool array, True = black
    tavrix_jb2.info(data)                           # -> the keys of `jb2 info --json`
    data = tavrix_jb2.encode_file("scan.tif")       # every page, as `jb2 encode scan.tif OUT`
    pages = tavrix_jb2.read("scan.tif")             # -> [Page(pixels, resolution, kind, conversion)]

Importing the package also registers a Pillow plugin: Image.open("x.jb2") reads JBIG2
files and im.save("x.jb2", tpgdon=True) writes them. Every call releases the GIL while it
codes, so threads run in parallel. Failures raise tavrix_jb2.Error, a ValueError whose
.code is the codec's or the host's result code and whose text is the jb2 tool's.
"""

import collections
import os

from . import _native
from ._native import Error

__all__ = ["Error", "Page", "encode", "encode_file", "read", "decode", "info", "pages", "pdf"]

DEFAULT_MAX_PIXELS = 1 << 31

Page = collections.namedtuple("Page", "pixels resolution kind conversion")
Page.__doc__ = """A page of an image file as `jb2 encode` reads it: pixels a 2-D numpy bool array
(True = black), resolution (x, y) in dots per inch or None when the file gives none, kind
what the page was ("1-bit TIFF (CCITT G4)", "8-bit grayscale PNG"), conversion how it came
to 1 bit ("converted 8-bit gray PGM to 1 bit at Otsu's threshold"; "" for a 1-bit page)."""


def _fail(code, text):
    error = Error(text)
    error.code = code
    raise error


def _unavailable(what):
    _fail(_native.RESULT_UNSUPPORTED, what + " is not available in this build")


def _bytes_of(data):
    """Bytes-like objects as they are; a str or path-like names a file to read."""
    return _named_bytes(data)[0]


def _named_bytes(data):
    """The bytes, and the file's name (which decides the format by extension where the
    content does not; "" for bytes)."""
    if isinstance(data, (str, os.PathLike)):
        with open(data, "rb") as file:
            return file.read(), os.fspath(data)
    return data, ""


def _threshold_words(threshold):
    """jb2's --threshold: N (0 to 255), "otsu", "sauvola[=WINDOW[,K]]"."""
    if isinstance(threshold, bool) or not isinstance(threshold, (int, str)):
        _fail(_native.RESULT_INV_PARAMETER,
              "threshold takes N (0 to 255), 'otsu' or 'sauvola[=WINDOW[,K]]', not %r" % (threshold,))
    return str(threshold)


def _jobs(jobs):
    if jobs is None:
        return 0
    if isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1:
        _fail(_native.RESULT_INV_PARAMETER, "jobs takes a number of threads from 1, or None, not %r" % (jobs,))
    return jobs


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
           resolution=None, threshold=128, sltp="t88", end_marker=True, jobs=None):
    """Codes one page as a JBIG2 file (or, with embedded=True, the stream a PDF embeds).

    image: a 2-D numpy array, bool (True = black) or uint8 (gray levels: a pixel darker than
    threshold is black), a uint8 array of shape (height, width, 2 to 4) (gray and alpha,
    RGB, RGBA: luminance, alpha composed over white), or a Pillow image ("1" as it is; "L",
    "LA", "RGB", "RGBA", "P" and 16-bit "I" thresholded). Arrays are read in place through
    their strides, Pillow images through their row table where Pillow shows it.

    template 0-3 and at (X,Y pairs, T.88's nominal ones by default) choose the context;
    tpgdon turns typical prediction on, its context numbered as T.88 does (sltp="native":
    the host toolkit's numbering); optimize=True tries the choices of `jb2 encode --optimize`
    and keeps the smallest file, its tries spread over jobs threads (default: one per
    processor, as jb2 encode --optimize). symbols=True codes the page as `jb2 encode --symbols` does
    (each distinct glyph once, lossless; lossy=1 to 3, or True for 2, as --lossy), and a list
    of images into one file of all the pages, the symbols they share in a global dictionary.
    resolution: dots per inch, X or (X, Y); by default a Pillow image's dpi.
    """
    _check_symbols(symbols, template, at, tpgdon, optimize, embedded, end_marker, sltp)
    lossy = _lossy_level(lossy, symbols)
    if isinstance(image, (list, tuple)):
        if not symbols:
            _fail(_native.RESULT_INV_PARAMETER, "several pages make one file only with symbols=True")
        return _native.encode_symbol_pages([_packed_page(page, resolution, threshold) for page in image], lossy=lossy)
    x_res, y_res = _resolution(resolution, image)
    common = dict(_coding(template, at, tpgdon, optimize, embedded, sltp, end_marker), symbols=bool(symbols),
                  lossy=lossy, x_resolution=x_res, y_resolution=y_res, jobs=_jobs(jobs))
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


def _coding(template, at, tpgdon, optimize, embedded, sltp, end_marker):
    """The generic coding options, checked, as the native calls take them."""
    if optimize and (template != 0 or at is not None or tpgdon):
        _fail(_native.RESULT_INV_PARAMETER,
              "optimize=True chooses the template, the AT pixels and TPGDON itself: leave them at their defaults")
    if isinstance(template, bool) or not isinstance(template, int):
        _fail(_native.RESULT_INV_PARAMETER, "template must be 0, 1, 2 or 3, not %r" % (template,))
    return dict(template=template, at=_at_list(template, at), flags=_flags(tpgdon, embedded, sltp, end_marker),
                optimize=bool(optimize))


def _check_symbols(symbols, template, at, tpgdon, optimize, embedded, end_marker, sltp):
    if symbols and (template != 0 or at is not None or tpgdon or optimize or embedded or not end_marker
                    or sltp != "t88"):
        _fail(_native.RESULT_INV_PARAMETER,
              "symbols=True codes the page its own way: template, at, tpgdon, optimize, embedded, end_marker and "
              "sltp stay at their defaults")


def read(source, *, threshold="otsu", max_pixels=DEFAULT_MAX_PIXELS, format=None):
    """Every page of an image file (a path, or its bytes) as `jb2 encode` reads it: PBM, PGM,
    PPM (every image of a netpbm stream), PNG, TIFF (every page), recognised by content, or
    as format ("pbm", "png", "tiff") says. Gray and colour pages go through threshold as
    --threshold takes it: N (0 to 255), "otsu" (the default) or "sauvola[=WINDOW[,K]]".
    Pages of more than max_pixels pixels are refused before anything is allocated.
    Returns a list of Page."""
    data, name = _named_bytes(source)
    return [Page(*page) for page in _native.read_image(data, name=name, threshold=_threshold_words(threshold),
                                                       max_pixels=int(max_pixels), format=format)]


def encode_file(source, *, template=0, at=None, tpgdon=False, optimize=False, symbols=False, lossy=0, embedded=False,
                resolution=None, threshold="otsu", sltp="t88", end_marker=True, max_pixels=DEFAULT_MAX_PIXELS,
                format=None, jobs=None):
    """An image file (a path, or its bytes) to the bytes of the JBIG2 file that `jb2 encode
    IN OUT` writes with the same options: the pages read as read() reads them, a file of
    several pages (a TIFF, a netpbm stream) one file of as many. The options are encode()'s
    and jb2 encode's; resolution (dots per inch, X or (X, Y)) replaces the file's, and
    optimize=True spreads each page's tries over jobs threads (default: one per processor)."""
    _check_symbols(symbols, template, at, tpgdon, optimize, embedded, end_marker, sltp)
    lossy = _lossy_level(lossy, symbols)
    data, name = _named_bytes(source)
    fixed = None if resolution is None else _resolution(resolution, None)
    return _native.encode_image(data, name=name, threshold=_threshold_words(threshold), max_pixels=int(max_pixels),
                                format=format, symbols=bool(symbols), lossy=lossy, resolution=fixed,
                                jobs=_jobs(jobs), **_coding(template, at, tpgdon, optimize, embedded, sltp,
                                                            end_marker))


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


_JBIG2_MAGIC = b"\x97JB2\r\n\x1a\n"


def pdf(images, *, template=0, tpgdon=False, optimize=False, symbols=False, lossy=0, resolution=None, threshold=None,
        page_size=None, fit=False, title="", author="", max_pixels=DEFAULT_MAX_PIXELS, sltp=None, jobs=None):
    """A PDF with one page per image or page, each page one JBIG2Decode image: the bytes that
    `jb2 pdf` writes for the same inputs and options.

    images: an iterable of what encode takes (arrays, Pillow images), and of image files,
    paths or bytes: PBM, PGM, PPM, PNG and TIFF read as read() reads them (every page a PDF
    page), and JBIG2 files, which pass through as they are where PDF takes them (their
    pages, their global segments in one shared JBIG2Globals stream) and are decoded and
    coded again where not (typical prediction with the native SLTP numbering; sltp="t88" or
    "native" says which a file uses, as --sltp). Images are coded with template 0-3 (T.88's
    nominal AT pixels) and tpgdon (with T.88's SLTP numbering, which PDF readers use), or
    optimize=True (the smallest of encode's choices, jobs threads), or symbols=True (the
    symbol coder, the symbols of several pages in one JBIG2Globals stream; lossy as for
    encode). threshold: for files as --threshold (default "otsu"), for arrays and Pillow
    images a level (default 128). Each page is its image's size at its resolution, or at
    resolution= (dots per inch, X or (X, Y)), 300 dpi when it has none; page_size ("A4",
    "letter", "210mmx297mm") makes every page that size, fit=True scales the image to it;
    title and author go into the document information."""
    if symbols and (template != 0 or tpgdon or optimize):
        _fail(_native.RESULT_INV_PARAMETER,
              "symbols=True codes the pages its own way: template, tpgdon and optimize stay off")
    lossy = _lossy_level(lossy, symbols)
    override = None
    if resolution is not None:
        override = _resolution(resolution, None)
        if min(override) <= 0:
            _fail(_native.RESULT_INV_PARAMETER, "resolution takes X or (X, Y) in dots per inch, above 0")
    t88 = None if sltp is None else _sltp_t88(sltp)
    file_threshold = _threshold_words("otsu" if threshold is None else threshold)
    entries, to_code = [], []  # entries: [width, height, x dpi, y dpi, stream, globals]

    def place(width, height, x_dpi, y_dpi, stream=None, shared=None):
        if width == 0 or height == 0:
            _fail(_native.RESULT_INV_PARAMETER,
                  "the image is empty (%d x %d pixels): a PDF page needs pixels" % (width, height))
        if override is not None:
            x_dpi, y_dpi = override
        elif x_dpi <= 0 or y_dpi <= 0:
            x_dpi = y_dpi = 0  # the writer's 300 dpi
        entries.append([width, height, float(x_dpi), float(y_dpi), stream, shared])

    def add_bitmap(image, own, level=128):
        height, width = (image.shape[:2] if hasattr(image, "shape") else (image.size[1], image.size[0]))
        place(width, height, *own)
        to_code.append((len(entries) - 1, image, own, level))

    for image in images:
        if isinstance(image, (str, os.PathLike, bytes, bytearray, memoryview)):
            data, name = _named_bytes(image)
            header = bytes(data[:8]) == _JBIG2_MAGIC
            if header or name.lower().endswith((".jb2", ".jbig2")):
                parts = _native.pdf_jbig2(data, embedded=False, max_pixels=int(max_pixels), sltp=t88)
                if parts is not None:
                    streams, shared = parts
                    for width, height, x_dpi, y_dpi, stream in streams:
                        place(width, height, x_dpi, y_dpi, stream, shared)
                    continue
                for number in pages(data):
                    pixels, _, own = _native.decode(data, embedded=False, max_pixels=int(max_pixels), sltp=t88,
                                                    packed=False, page=number, globals=None)
                    add_bitmap(pixels, own)
                continue
            for page in read(image if name else data, threshold=file_threshold, max_pixels=max_pixels):
                add_bitmap(page.pixels, page.resolution or (0, 0))
            continue
        add_bitmap(image, _resolution(None, image), _array_threshold(threshold))

    if symbols and to_code:
        packed = [_packed_page(image, own, level) for _, image, own, level in to_code]
        shared, streams = _native.symbol_streams(packed, lossy=lossy)
        for (index, _, _, _), stream in zip(to_code, streams):
            entries[index][4:] = [stream, shared or None]
    else:
        for index, image, own, level in to_code:
            entries[index][4] = encode(image, template=template, tpgdon=tpgdon, optimize=optimize, embedded=True,
                                       sltp="t88", resolution=own, threshold=level, jobs=jobs)
    return _native.pdf([tuple(entry) for entry in entries], page_size=page_size, fit=bool(fit), title=title or "",
                       author=author or "")


def _array_threshold(threshold):
    """The level for arrays and Pillow images: 128 by default, else a whole number."""
    if threshold is None:
        return 128
    if isinstance(threshold, int) and not isinstance(threshold, bool):
        return threshold
    if isinstance(threshold, str) and threshold.isdigit():
        return int(threshold)
    _fail(_native.RESULT_INV_PARAMETER,
          "an image array or Pillow image takes a threshold level N (0 to 255), not %r" % (threshold,))


from . import _pillow  # noqa: E402  registers the Pillow plugin when Pillow is installed
