// tavrix_jb2._native: the codec for Python. The calls take and give numpy arrays and bytes;
// the Python package around it (tavrix_jb2/__init__.py) turns Pillow images and keyword
// options into what these take. Every call releases the GIL while it codes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "entry/result.hpp"
#include "format/records.hpp"
#include "imageio/formats.hpp"
#include "imageio/image_input.hpp"
#include "jbig2read/jbig2_read.hpp"
#include "jbig2read/pdf_pass.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"
#include "optimize/optimize.hpp"
#include "optimize/page_file.hpp"
#include "optimize/symbols_encode.hpp"
#include "pdf/pdf_writer.hpp"
#include "python/row_supply.hpp"
#include "t88/error.hpp"
#include "t88/symbols/symbol_coder.hpp"

namespace py = pybind11;

namespace {

using Tavrix::Kernel::Codecs::FILEJBIG2OPTIONS;
namespace Codecs = Tavrix::Kernel::Codecs;
namespace Kernel = Tavrix::Kernel;
using namespace Tavrix::Python;

// A refusal on its way to Python as tavrix_jb2.Error: the result code and the tool's words.
struct CodecError {
    int32_t nCode;
    std::string sWhat;
};

[[noreturn]] void Fail(int32_t nCode, std::string sWhat) { throw CodecError{nCode, std::move(sWhat)}; }
[[noreturn]] void FailCode(int32_t nCode) { Fail(nCode, Tavrix::Jbig2Read::ResultMessage(nCode)); }

struct SaveRequest {
    FILEJBIG2OPTIONS options;
    Kernel::PageShape page;
    bool bOptimize = false;
    bool bSymbols = false;  // symbol coding instead of one generic region
    uint32_t uLossy = 0;    // with it: the lossy level (0 lossless, 1 to 3), as jb2 encode --lossy
    unsigned uThreads = 1;  // with bOptimize: the threads its choices are spread over
};

// jobs: 0 for the number of processors, as jb2 encode --jobs.
unsigned ThreadsOf(unsigned uJobs) { return uJobs > 0 ? uJobs : std::max(1u, std::thread::hardware_concurrency()); }

// The coding options as the Python package hands them over, already checked for type.
SaveRequest MakeRequest(int32_t nWidth, int32_t nHeight, int nTemplate, const std::vector<int>& at, uint32_t uFlags,
                        bool bOptimize, bool bSymbols, uint32_t uLossy, int32_t nXRes, int32_t nYRes, unsigned uJobs) {
    SaveRequest request;
    if (nTemplate < 0 || nTemplate > 3)
        Fail(Codecs::RESULT_INV_PARAMETER, "template must be 0, 1, 2 or 3, not " + std::to_string(nTemplate));
    FILEJBIG2OPTIONS& options = request.options;
    options.ucTemplateType = static_cast<uint8_t>(nTemplate);
    const size_t uPairs = nTemplate == 0 ? 4 : 1;
    if (at.size() != 2 * uPairs)
        Fail(Codecs::RESULT_INV_PARAMETER, std::string("at takes ") +
                                               (uPairs == 4 ? "four X,Y pairs" : "one X,Y pair") + " for template " +
                                               std::to_string(nTemplate));
    int8_t* pFields[8] = {&options.GBATX1, &options.GBATY1, &options.GBATX2, &options.GBATY2,
                          &options.GBATX3, &options.GBATY3, &options.GBATX4, &options.GBATY4};
    for (size_t i = 0; i < uPairs; ++i) {
        const int nX = at[2 * i], nY = at[2 * i + 1];
        const std::string sPixel =
            "AT pixel A" + std::to_string(i + 1) + " (" + std::to_string(nX) + "," + std::to_string(nY) + ")";
        if (nX < -128 || nX > 127 || nY < -128 || nY > 127)
            Fail(Codecs::RESULT_INV_PARAMETER, sPixel + ": offsets must lie between -128 and 127");
        if (!Codecs::IsValidATPixel(static_cast<int8_t>(nX), static_cast<int8_t>(nY)))
            Fail(Codecs::RESULT_INV_PARAMETER,
                 sPixel + " does not lie before the pixel being coded: Y must be below 0, or 0 with X below 0");
        *pFields[2 * i] = static_cast<int8_t>(nX);
        *pFields[2 * i + 1] = static_cast<int8_t>(nY);
    }
    options.uSaveFlags = uFlags;
    if (nXRes < 0 || nYRes < 0) Fail(Codecs::RESULT_INV_PARAMETER, "resolution must not be negative");
    request.page = {nWidth, nHeight, nXRes, nYRes};
    request.bOptimize = bOptimize;
    request.bSymbols = bSymbols;
    if (uLossy > 3) Fail(Codecs::RESULT_INV_PARAMETER, "lossy takes a level from 1 to 3");
    request.uLossy = uLossy;
    request.uThreads = ThreadsOf(uJobs);
    return request;
}

// Codes the page with the GIL released; the bytes of the file.
py::bytes SaveSymbols(const Kernel::PageShape& page, Kernel::RowSource pfnRows, void* pContext, uint32_t uLossy);
std::vector<uint8_t> SymbolFile(const Kernel::PageShape& page, Kernel::RowSource pfnRows, void* pContext,
                                const Tavrix::T88::Symbols::SymbolOptions& options);

// Codes the page with the GIL released. Rows is the row supply's state, copied for each
// thread that reads the page (its packing buffers are its own).
template <class Rows>
py::bytes Save(const SaveRequest& request, Kernel::RowSource pfnRows, const Rows& rows) {
    if (request.bSymbols) {
        Rows copy = rows;
        return SaveSymbols(request.page, pfnRows, &copy, request.uLossy);
    }
    std::vector<uint8_t> bytes;
    int32_t nResult = Codecs::RESULT_SUCCESS;
    {
        py::gil_scoped_release release;
        if (request.bOptimize) {
            Tavrix::Optimize::OptimizeResult best;
            std::vector<std::unique_ptr<Rows>> supplies;  // one per worker, made on this thread
            nResult = Tavrix::Optimize::OptimizeSaveWith(
                request.options, request.uThreads,
                [&]() -> Tavrix::Optimize::CandidateSave {
                    Rows* pRows = supplies.emplace_back(std::make_unique<Rows>(rows)).get();
                    return [&request, pfnRows, pRows](const FILEJBIG2OPTIONS& options, std::vector<uint8_t>& out) {
                        Kernel::MemoryRedirects memory;
                        const int32_t n = Kernel::SaveRows(memory, "memory", request.page, pfnRows, pRows, options);
                        if (n == Codecs::RESULT_SUCCESS) out = std::move(memory.Data());
                        return n;
                    };
                },
                best,
                [&](std::vector<uint8_t>& out, std::string&) {
                    Rows copy = rows;
                    try {
                        out = SymbolFile(request.page, pfnRows, &copy, {});
                        return true;
                    } catch (const std::exception&) {
                        return false;  // the generic file stands
                    }
                });
            bytes = std::move(best.bytes);
        } else {
            Rows copy = rows;
            Kernel::MemoryRedirects memory;
            nResult = Kernel::SaveRows(memory, "memory", request.page, pfnRows, &copy, request.options);
            bytes = std::move(memory.Data());
        }
    }
    if (nResult != Codecs::RESULT_SUCCESS) FailCode(nResult);
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

int32_t CheckedDimension(py::ssize_t n, const char* szWhat) {
    if (n > INT32_MAX)
        Fail(Kernel::HOST_RESULT_BAD_SIZE, std::string("the image's ") + szWhat + " is over 2147483647 pixels");
    return static_cast<int32_t>(n);
}

using Tavrix::Jbig2Read::PageDpi;
using Tavrix::Optimize::PixelsPerMetre;

// The symbol coder's options: its defaults (as the tool's), with the lossy level.
Tavrix::T88::Symbols::SymbolOptions SymbolOptionsOf(uint32_t uLossy) {
    if (uLossy > 3) Fail(Codecs::RESULT_INV_PARAMETER, "lossy takes a level from 1 to 3");
    Tavrix::T88::Symbols::SymbolOptions options;
    options.uLossy = uLossy;
    return options;
}

// Runs work with the GIL released; what it throws becomes tavrix_jb2.Error with its words.
template <class Work>
auto WithoutGil(Work work) -> decltype(work()) {
    std::optional<decltype(work())> result;
    std::string sError;
    {
        py::gil_scoped_release release;
        try {
            result.emplace(work());
        } catch (const std::exception& e) {
            sError = e.what();
        }
    }
    if (!result) Fail(Codecs::RESULT_INV_PARAMETER, sError);
    return std::move(*result);
}

py::bytes Bytes(const std::vector<uint8_t>& bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Symbol coding through the T.88 library: the whole page packed once (the coder looks at
// all of it), then one file as `jb2 encode --symbols` writes it. Runs without the GIL;
// throws what the library throws.
std::vector<uint8_t> SymbolFile(const Kernel::PageShape& page, Kernel::RowSource pfnRows, void* pContext,
                                const Tavrix::T88::Symbols::SymbolOptions& options) {
    Tavrix::T88::Bitmap bitmap(static_cast<uint32_t>(page.nWidth), static_cast<uint32_t>(page.nHeight));
    for (uint32_t y = 0; y < bitmap.uHeight && bitmap.uStride > 0; ++y)
        (void)pfnRows(pContext, static_cast<int32_t>(y), bitmap.Row(y));
    bitmap.ClearPadding();
    const Tavrix::T88::Symbols::PageInput input{&bitmap, PixelsPerMetre(page.nXResolution),
                                                PixelsPerMetre(page.nYResolution)};
    return Tavrix::T88::Symbols::EncodeSymbolFile(std::span(&input, 1), options);
}

py::bytes SaveSymbols(const Kernel::PageShape& page, Kernel::RowSource pfnRows, void* pContext, uint32_t uLossy) {
    const auto options = SymbolOptionsOf(uLossy);
    return Bytes(WithoutGil([&] { return SymbolFile(page, pfnRows, pContext, options); }));
}

// Pages given as packed rows (1 = black), their size and dots per inch.
using PackedPages = std::vector<std::tuple<py::bytes, uint32_t, uint32_t, int32_t, int32_t>>;

std::vector<Tavrix::T88::Bitmap> T88Bitmaps(const PackedPages& pages) {
    std::vector<Tavrix::T88::Bitmap> bitmaps;
    bitmaps.reserve(pages.size());
    for (const auto& [data, uWidth, uHeight, nXDpi, nYDpi] : pages) {
        const std::string_view svData = data;
        Tavrix::T88::Bitmap& bitmap = bitmaps.emplace_back(uWidth, uHeight);
        if (svData.size() != bitmap.data.size())
            Fail(Codecs::RESULT_INV_PARAMETER, "the packed rows of a page do not match its size");
        std::memcpy(bitmap.data.data(), svData.data(), svData.size());
        bitmap.ClearPadding();
    }
    return bitmaps;
}

std::vector<Tavrix::T88::Symbols::PageInput> SymbolInputs(const PackedPages& pages,
                                                          const std::vector<Tavrix::T88::Bitmap>& bitmaps) {
    std::vector<Tavrix::T88::Symbols::PageInput> inputs;
    for (size_t i = 0; i < pages.size(); ++i)
        inputs.push_back({&bitmaps[i], PixelsPerMetre(std::get<3>(pages[i])), PixelsPerMetre(std::get<4>(pages[i]))});
    return inputs;
}

// Several pages in one symbol-coded file, their shared symbols in a global dictionary.
py::bytes EncodeSymbolPages(const PackedPages& pages, uint32_t uLossy) {
    const auto options = SymbolOptionsOf(uLossy);
    const std::vector<Tavrix::T88::Bitmap> bitmaps = T88Bitmaps(pages);
    const auto inputs = SymbolInputs(pages, bitmaps);
    return Bytes(WithoutGil([&] { return Tavrix::T88::Symbols::EncodeSymbolFile(inputs, options); }));
}

py::bytes EncodeArray(const py::array& image, int nThreshold, int nTemplate, const std::vector<int>& at,
                      uint32_t uFlags, bool bOptimize, bool bSymbols, uint32_t uLossy, int32_t nXRes, int32_t nYRes,
                      unsigned uJobs) {
    const py::dtype dtype = image.dtype();
    const bool bBool = dtype.is(py::dtype::of<bool>());
    if (!bBool && !dtype.is(py::dtype::of<uint8_t>()))
        Fail(Codecs::RESULT_INV_PARAMETER, "an image array must be of dtype bool or uint8, not " +
                                               std::string(py::str(static_cast<py::object>(dtype))));
    ArrayRows rows;
    if (image.ndim() == 2) {
        rows.kind = bBool ? PixelKind::Bool : PixelKind::Gray;
    } else if (image.ndim() == 3 && !bBool && image.shape(2) >= 2 && image.shape(2) <= 4) {
        constexpr PixelKind KINDS[] = {PixelKind::GrayAlpha, PixelKind::Rgb, PixelKind::Rgba};
        rows.kind = KINDS[image.shape(2) - 2];
        rows.nStrideC = image.strides(2);
    } else {
        Fail(Codecs::RESULT_INV_PARAMETER,
             "an image array must be 2-D (height, width), or uint8 (height, width, 2 to 4 channels), not of shape " +
                 std::string(py::str(static_cast<py::object>(
                     py::tuple(py::cast(std::vector<py::ssize_t>(image.shape(), image.shape() + image.ndim())))))));
    }
    if (nThreshold < 0 || nThreshold > 255)
        Fail(Codecs::RESULT_INV_PARAMETER, "threshold " + std::to_string(nThreshold) + " is outside 0 to 255");
    const int32_t nHeight = CheckedDimension(image.shape(0), "height");
    rows.nWidth = CheckedDimension(image.shape(1), "width");
    rows.pBase = static_cast<const uint8_t*>(image.data());
    rows.nStrideY = image.strides(0);
    rows.nStrideX = image.strides(1);
    rows.nThreshold = nThreshold;
    rows.Prepare();
    const SaveRequest request =
        MakeRequest(rows.nWidth, nHeight, nTemplate, at, uFlags, bOptimize, bSymbols, uLossy, nXRes, nYRes, uJobs);
    return Save(request, ArrayRowSource, rows);
}

// A Pillow image read in place through its row table (Image.im.unsafe_ptrs), one byte per
// pixel for modes "1" (0 black, 255 white) and "L", four for "LA", "RGB", "RGBA".
py::bytes EncodePillowRows(uintptr_t uRowTable, const std::string& sMode, int32_t nWidth, int32_t nHeight,
                           int nThreshold, int nTemplate, const std::vector<int>& at, uint32_t uFlags, bool bOptimize,
                           bool bSymbols, uint32_t uLossy, int32_t nXRes, int32_t nYRes, unsigned uJobs) {
    if (nWidth < 0 || nHeight < 0) Fail(Codecs::RESULT_INV_PARAMETER, "negative image size");
    if (nThreshold < 0 || nThreshold > 255)
        Fail(Codecs::RESULT_INV_PARAMETER, "threshold " + std::to_string(nThreshold) + " is outside 0 to 255");
    ArrayRows rows;
    rows.ppRows = reinterpret_cast<const uint8_t* const*>(uRowTable);
    rows.nWidth = nWidth;
    rows.nThreshold = nThreshold;
    rows.nStrideC = 1;
    if (sMode == "1") {
        rows.kind = PixelKind::Gray;  // black is 0: below any threshold from 1 to 255
        rows.nThreshold = 128;
        rows.nStrideX = 1;
    } else if (sMode == "L") {
        rows.kind = PixelKind::Gray;
        rows.nStrideX = 1;
    } else if (sMode == "LA") {
        rows.kind = PixelKind::GrayAlpha;  // L in byte 0, alpha in byte 3
        rows.nStrideX = 4;
        rows.nStrideC = 3;
    } else if (sMode == "RGB" || sMode == "RGBA") {
        rows.kind = sMode == "RGB" ? PixelKind::Rgb : PixelKind::Rgba;
        rows.nStrideX = 4;
    } else {
        Fail(Codecs::RESULT_INV_PARAMETER, "Pillow mode '" + sMode + "' has no row table of this kind");
    }
    if ((nWidth > 0 && nHeight > 0) && rows.ppRows == nullptr) Fail(Codecs::RESULT_INV_PARAMETER, "no row table");
    rows.Prepare();
    const SaveRequest request =
        MakeRequest(nWidth, nHeight, nTemplate, at, uFlags, bOptimize, bSymbols, uLossy, nXRes, nYRes, uJobs);
    return Save(request, ArrayRowSource, rows);
}

py::bytes EncodePacked(const py::buffer& data, int32_t nWidth, int32_t nHeight, int nTemplate,
                       const std::vector<int>& at, uint32_t uFlags, bool bOptimize, bool bSymbols, uint32_t uLossy,
                       int32_t nXRes, int32_t nYRes, unsigned uJobs) {
    const py::buffer_info buffer = data.request();
    if (nWidth < 0 || nHeight < 0) Fail(Codecs::RESULT_INV_PARAMETER, "negative image size");
    PackedRows rows{static_cast<const uint8_t*>(buffer.ptr), (static_cast<size_t>(nWidth) + 7) / 8};
    if (static_cast<uint64_t>(buffer.size) * static_cast<uint64_t>(buffer.itemsize) <
        static_cast<uint64_t>(rows.uStride) * static_cast<uint64_t>(nHeight))
        Fail(Codecs::RESULT_INV_PARAMETER, "the packed rows are shorter than the image size says");
    const SaveRequest request =
        MakeRequest(nWidth, nHeight, nTemplate, at, uFlags, bOptimize, bSymbols, uLossy, nXRes, nYRes, uJobs);
    return Save(request, PackedRowSource, rows);
}

// Bytes of a Python buffer as a span, valid while the buffer_info lives.
std::span<const uint8_t> BytesOf(const py::buffer_info& buffer) {
    return {static_cast<const uint8_t*>(buffer.ptr), static_cast<size_t>(buffer.size * buffer.itemsize)};
}

// Bytes given to a JBIG2 reader that are no JBIG2 file: what they are instead, as jb2 says it
// ("a PNG image, not a JBIG2 file ...").
void FailIfNotJbig2(std::span<const uint8_t> bytes, bool bEmbedded) {
    if (bEmbedded) return;
    if (std::string sWhy = Tavrix::ImageIo::NotJbig2Text(bytes); !sWhy.empty())
        Fail(Tavrix::Jbig2Read::ResultCodeOf(sWhy), std::move(sWhy));
}

// A bitmap's rows into a new bool array, one byte per pixel, True = black.
py::array_t<bool> ToArray(const Kernel::Bitmap& bitmap) {
    const Kernel::BitmapHandle* pHandle = bitmap.Handle();
    const auto uWidth = static_cast<size_t>(pHandle->Width);
    const auto uHeight = static_cast<size_t>(pHandle->Height);
    py::array_t<bool> result({uHeight, uWidth});
    auto* pOut = reinterpret_cast<uint8_t*>(result.mutable_data());
    {
        py::gil_scoped_release release;
        UnpackRows(
            uWidth, uHeight, [&](size_t y) { return bitmap.Row(static_cast<int32_t>(y)); }, pOut);
    }
    return result;
}

// A bitmap's rows packed, (width + 7) / 8 bytes each, 1 = black (Pillow's "1;I" raw mode).
py::bytes ToPacked(const Kernel::Bitmap& bitmap) {
    const Kernel::BitmapHandle* pHandle = bitmap.Handle();
    const size_t uRowBytes = (static_cast<size_t>(pHandle->Width) + 7) / 8;
    const auto uHeight = static_cast<size_t>(pHandle->Height);
    py::bytes result(nullptr, uRowBytes * uHeight);
    char* pOut = PyBytes_AsString(result.ptr());
    for (size_t y = 0; y < uHeight && uRowBytes > 0; ++y)
        std::memcpy(pOut + y * uRowBytes, bitmap.Row(static_cast<int32_t>(y)), uRowBytes);
    return result;
}

// Decodes page uPage as `jb2 decode --page` does: a file in the codec's layout by the codec,
// every other file (symbols, MMR, halftones, several pages, embedded with globals) by the
// T.88 library.
py::tuple Decode(const py::buffer& data, bool bEmbedded, uint64_t uMaxPixels, std::optional<bool> bT88Sltp,
                 bool bPacked, uint32_t uPage, const std::optional<py::buffer>& globals) {
    const py::buffer_info buffer = data.request();
    Tavrix::Jbig2Read::Jbig2ReadOptions options;
    options.bEmbedded = bEmbedded;
    options.uMaxPixels = uMaxPixels;
    options.bT88Sltp = bT88Sltp;
    options.uPage = uPage;
    if (globals) {
        if (!bEmbedded) Fail(Codecs::RESULT_INV_PARAMETER, "globals belong to an embedded stream (embedded=True)");
        const py::buffer_info globalsBuffer = globals->request();
        const std::span<const uint8_t> bytes = BytesOf(globalsBuffer);
        options.globals.assign(bytes.begin(), bytes.end());
    }
    FailIfNotJbig2(BytesOf(buffer), bEmbedded);
    Kernel::Bitmap bitmap;
    std::string sError;
    bool bOk = false;
    {
        py::gil_scoped_release release;
        bOk = Tavrix::Jbig2Read::DecodeJbig2(BytesOf(buffer), options, bitmap, sError);
    }
    if (!bOk) Fail(Tavrix::Jbig2Read::ResultCodeOf(sError), sError);
    const Kernel::BitmapHandle* pHandle = bitmap.Handle();
    py::object pixels = bPacked ? static_cast<py::object>(ToPacked(bitmap)) : static_cast<py::object>(ToArray(bitmap));
    return py::make_tuple(pixels, py::make_tuple(pHandle->Width, pHandle->Height),
                          py::make_tuple(pHandle->XResolution, pHandle->YResolution));
}

// The page numbers of a file, as its page information segments give them.
std::vector<uint32_t> Pages(const py::buffer& data, bool bEmbedded) {
    const py::buffer_info buffer = data.request();
    Tavrix::Jbig2Read::Jbig2ReadOptions options;
    options.bEmbedded = bEmbedded;
    FailIfNotJbig2(BytesOf(buffer), bEmbedded);
    std::vector<uint32_t> numbers;
    std::string sError;
    if (!Tavrix::Jbig2Read::ListJbig2Pages(BytesOf(buffer), options, numbers, sError))
        Fail(Tavrix::Jbig2Read::ResultCodeOf(sError), sError);
    return numbers;
}

py::dict Info(const py::buffer& data, bool bEmbedded) {
    const py::buffer_info buffer = data.request();
    Kernel::FILEINFO info;
    std::string sWhy;
    int32_t nResult = 0;
    Tavrix::Jbig2Read::Jbig2Description more;
    {
        py::gil_scoped_release release;
        nResult = Tavrix::Jbig2Read::DescribeJbig2(BytesOf(buffer), bEmbedded, info, sWhy, &more);
    }
    // Bytes that are no JBIG2 file at all: the codec's refusal, in the tool's words for what they are.
    if (std::string sNot = bEmbedded ? std::string() : Tavrix::ImageIo::NotJbig2Text(BytesOf(buffer)); !sNot.empty())
        sWhy = std::move(sNot);
    if (!sWhy.empty()) Fail(nResult == Codecs::RESULT_SUCCESS ? Codecs::RESULT_UNSUPPORTED : nResult, sWhy);
    if (nResult != Codecs::RESULT_SUCCESS) FailCode(nResult);
    // Sizes of 2^31 and above arrive as negative values; no page of ours has them.
    if (info.Width < 0 || info.Height < 0) FailCode(Kernel::HOST_RESULT_BAD_SIZE);
    py::dict result;
    result["width"] = info.Width;
    result["height"] = info.Height;
    result["x_resolution"] = info.XResolution;
    result["y_resolution"] = info.YResolution;
    result["bits_per_pixel"] = info.BitsPerPixel;
    result["format"] = info.Format;
    result["compression"] = std::string(info.Compression);
    // As `jb2 info --json` adds them: the pages, the generic regions' coding (none for a file
    // cut short), and for files the T.88 library walked each page and what the file holds.
    result["pages"] = more.pages.empty() ? size_t{1} : more.pages.size();
    std::vector<Tavrix::Jbig2Read::RegionCoding> regions;
    try {
        regions = Tavrix::Jbig2Read::GenericRegions(
            more.segments.empty() ? Tavrix::T88::ParseFile(BytesOf(buffer), bEmbedded).segments : more.segments);
    } catch (const Tavrix::T88::Error&) {
        // No segments to show.
    }
    if (!regions.empty()) {
        py::list list;
        for (const Tavrix::Jbig2Read::RegionCoding& region : regions) {
            py::dict entry;
            entry["segment"] = region.uSegment;
            entry["width"] = region.uWidth;
            entry["height"] = region.uHeight;
            entry["coding"] = region.bMmr ? "mmr" : "arithmetic";
            if (!region.bMmr) {
                entry["template"] = region.nTemplate;
                py::list at;
                for (const auto& [nX, nY] : region.at) at.append(py::list(py::make_tuple(nX, nY)));
                entry["at"] = at;
                entry["tpgdon"] = region.bTpgdon;
            }
            entry["data_length"] = region.uDataLength;
            list.append(entry);
        }
        result["regions"] = list;
    }
    if (!more.pages.empty()) {
        py::list pages;
        for (const Tavrix::T88::PageSummary& page : more.pages) {
            py::dict entry;
            entry["number"] = page.uNumber;
            entry["width"] = page.uWidth;
            entry["height"] = page.uHeight;
            entry["x_resolution"] = PageDpi(page.uXResolution, more.bHostResolution);
            entry["y_resolution"] = PageDpi(page.uYResolution, more.bHostResolution);
            entry["striped"] = page.bStriped;
            pages.append(entry);
        }
        result["page_list"] = pages;
        py::dict holds;
        for (const auto& [sName, uCount] : more.holds) holds[py::str(sName)] = uCount;
        result["holds"] = holds;
    }
    return result;
}

// The symbols of several pages coded together as `jb2 pdf --symbols` codes them: the
// JBIG2Globals stream (empty when nothing is shared) and each page's embedded stream.
py::tuple SymbolStreams(const PackedPages& pages, uint32_t uLossy) {
    const auto options = SymbolOptionsOf(uLossy);
    const std::vector<Tavrix::T88::Bitmap> bitmaps = T88Bitmaps(pages);
    const auto inputs = SymbolInputs(pages, bitmaps);
    Tavrix::T88::Symbols::EmbeddedStreams streams =
        WithoutGil([&] { return Tavrix::T88::Symbols::EncodeSymbolStreams(inputs, options); });
    py::list list;
    for (const std::vector<uint8_t>& stream : streams.pages) list.append(Bytes(stream));
    return py::make_tuple(Bytes(streams.globals), list);
}

// The pages of a JBIG2 file as `jb2 pdf` passes them through: a list of (width, height, x dpi,
// y dpi, embedded stream) and the globals, or None when the file must be decoded and coded
// again. The pixel limit holds for pages that pass through as for decoded ones.
py::object PdfJbig2(const py::buffer& data, bool bEmbedded, uint64_t uMaxPixels, std::optional<bool> bT88Sltp) {
    const py::buffer_info buffer = data.request();
    Tavrix::Jbig2Read::Jbig2ReadOptions options;
    options.bEmbedded = bEmbedded;
    options.uMaxPixels = uMaxPixels;
    options.bT88Sltp = bT88Sltp;
    Tavrix::T88::PdfJbig2Parts parts;
    bool bPass = false;
    {
        py::gil_scoped_release release;
        bPass = Tavrix::Jbig2Read::PassThroughForPdf(BytesOf(buffer), options, parts);
    }
    if (!bPass) return py::none();
    py::list pages;
    for (const Tavrix::T88::PdfJbig2Page& part : parts.pages) {
        if (!Tavrix::ImageIo::WithinPixelLimit(part.uWidth, part.uHeight, uMaxPixels))
            FailCode(Kernel::HOST_RESULT_TOO_LARGE);
        pages.append(py::make_tuple(part.uWidth, part.uHeight, part.uXDpi, part.uYDpi, Bytes(part.stream)));
    }
    return py::make_tuple(pages, Bytes(parts.globals));
}

// pages: (width, height, x dpi, y dpi, embedded JBIG2 stream, globals or None) each; pages
// given the same globals object share one JBIG2Globals stream. page_size: as --page-size.
py::bytes Pdf(const std::vector<std::tuple<uint32_t, uint32_t, double, double, py::bytes, py::object>>& pages,
              const std::optional<std::string>& pageSize, bool bFit, const std::string& sTitle,
              const std::string& sAuthor) {
    Tavrix::Pdf::PdfOptions pdfOptions;
    std::string sError;
    if (pageSize) {
        pdfOptions.pageSize = Tavrix::Pdf::ParsePageSize(*pageSize, sError);
        if (!pdfOptions.pageSize) Fail(Codecs::RESULT_INV_PARAMETER, sError);
    } else if (bFit) {
        Fail(Codecs::RESULT_INV_PARAMETER, "fit scales each image to the page that page_size sets");
    }
    pdfOptions.bFit = bFit;
    pdfOptions.strTitle = sTitle;
    pdfOptions.strAuthor = sAuthor;
    std::vector<Tavrix::Pdf::PdfImage> images;
    std::map<const PyObject*, std::shared_ptr<const std::vector<uint8_t>>> shared;
    for (const auto& [uWidth, uHeight, dXDpi, dYDpi, data, globals] : pages) {
        Tavrix::Pdf::PdfImage image;
        image.uWidth = uWidth;
        image.uHeight = uHeight;
        image.dXDpi = dXDpi;
        image.dYDpi = dYDpi;
        const std::string_view svData = data;
        image.jbig2Embedded.assign(svData.begin(), svData.end());
        if (!globals.is_none()) {
            auto& pGlobals = shared[globals.ptr()];
            if (!pGlobals) {
                const std::string_view svGlobals = globals.cast<py::bytes>();
                pGlobals = std::make_shared<const std::vector<uint8_t>>(svGlobals.begin(), svGlobals.end());
            }
            image.jbig2Globals = pGlobals;
        }
        images.push_back(std::move(image));
    }
    std::vector<uint8_t> pdf;
    bool bOk = false;
    {
        py::gil_scoped_release release;
        bOk = Tavrix::Pdf::BuildPdf(images, pdf, sError, pdfOptions);
    }
    if (!bOk) Fail(Codecs::RESULT_INV_PARAMETER, sError);
    return Bytes(pdf);
}

// jb2 encode's and jb2 pdf's reading options: the threshold in its words ("otsu", "128",
// "sauvola=61"), the pixel limit, and a forced format ("pbm", "png", "tiff") or none.
Tavrix::ImageIo::ImageInputOptions InputOptions(const std::string& sThreshold, uint64_t uMaxPixels,
                                                const std::optional<std::string>& format) {
    using Tavrix::ImageIo::ImageFormat;
    Tavrix::ImageIo::ImageInputOptions options;
    std::string sError;
    const auto threshold = Tavrix::ImageIo::ParseThreshold(sThreshold, sError);
    if (!threshold) Fail(Codecs::RESULT_INV_PARAMETER, "threshold: " + sError);
    options.threshold = *threshold;
    options.uMaxPixels = uMaxPixels;
    if (format) {
        const auto forced = Tavrix::ImageIo::ParseFormatName(*format);
        if (!forced || (*forced != ImageFormat::Pbm && *forced != ImageFormat::Png && *forced != ImageFormat::Tiff))
            Fail(Codecs::RESULT_INV_PARAMETER, "format must be pbm (pgm, ppm), png or tiff, not '" + *format + "'");
        options.forced = forced;
    }
    return options;
}

// Every page of an image file as jb2 encode reads it: onPage(page) for each, with the GIL
// released. sName decides the format by extension when the content does not.
template <class OnPage>
void ReadImagePages(const py::buffer& data, const std::string& sName, const Tavrix::ImageIo::ImageInputOptions& options,
                    OnPage onPage) {
    const py::buffer_info buffer = data.request();
    const std::span<const uint8_t> bytes = BytesOf(buffer);
    std::string sError;
    bool bOk = false;
    {
        py::gil_scoped_release release;
        Tavrix::ImageIo::ImageInput input;
        bOk = input.Open(std::vector<uint8_t>(bytes.begin(), bytes.end()), sName, options, sError);
        while (bOk && !input.AtEnd()) {
            Tavrix::ImageIo::InputPage page;
            bOk = input.Next(page, sError) && onPage(page, sError);
        }
    }
    if (!bOk) Fail(Tavrix::Jbig2Read::ResultCodeOf(sError), sError);
}

// The pages of an image file: (pixels, (x dpi, y dpi) or None, kind, conversion) each, the
// pixels a bool array (True = black) whatever the file's polarity.
py::list ReadImage(const py::buffer& data, const std::string& sName, const std::string& sThreshold, uint64_t uMaxPixels,
                   const std::optional<std::string>& format) {
    std::vector<Tavrix::ImageIo::InputPage> pages;
    ReadImagePages(data, sName, InputOptions(sThreshold, uMaxPixels, format),
                   [&](Tavrix::ImageIo::InputPage& page, std::string&) {
                       pages.push_back(std::move(page));
                       return true;
                   });
    py::list result;
    for (Tavrix::ImageIo::InputPage& page : pages) {
        // The codec's rule: a bitmap whose palette entry 0 is black holds black as 0.
        const Tavrix::T88::Bitmap black = Tavrix::Optimize::ToT88Bitmap(page.bitmap);
        py::array_t<bool> pixels({size_t{black.uHeight}, size_t{black.uWidth}});
        auto* pOut = reinterpret_cast<uint8_t*>(pixels.mutable_data());
        {
            py::gil_scoped_release release;
            UnpackRows(
                black.uWidth, black.uHeight, [&](size_t y) { return black.Row(static_cast<uint32_t>(y)); }, pOut);
        }
        const Kernel::BitmapHandle* pHandle = page.bitmap.Handle();
        py::object resolution =
            page.bHasResolution ? static_cast<py::object>(py::make_tuple(pHandle->XResolution, pHandle->YResolution))
                                : static_cast<py::object>(py::none());
        result.append(py::make_tuple(pixels, resolution, page.strKind, page.strConversion));
    }
    return result;
}

// An image file to one JBIG2 file as `jb2 encode IN OUT` writes it: every page, coded with
// the options (or --optimize's choices, or --symbols), a file of several pages as one file
// of as many.
py::bytes EncodeImage(const py::buffer& data, const std::string& sName, const std::string& sThreshold,
                      uint64_t uMaxPixels, const std::optional<std::string>& format, int nTemplate,
                      const std::vector<int>& at, uint32_t uFlags, bool bOptimize, bool bSymbols, uint32_t uLossy,
                      std::optional<std::pair<int32_t, int32_t>> resolution, unsigned uJobs) {
    const SaveRequest request =
        MakeRequest(0, 0, nTemplate, at, uFlags, bOptimize, bSymbols, uLossy, resolution ? resolution->first : 0,
                    resolution ? resolution->second : 0, uJobs);
    const auto options = InputOptions(sThreshold, uMaxPixels, format);
    const auto takePage = [&](Tavrix::ImageIo::InputPage& page) {
        if (resolution) {
            page.bitmap.Handle()->XResolution = resolution->first;
            page.bitmap.Handle()->YResolution = resolution->second;
        }
    };
    std::vector<uint8_t> bytes;
    if (bSymbols) {
        std::vector<Kernel::Bitmap> bitmaps;
        ReadImagePages(data, sName, options, [&](Tavrix::ImageIo::InputPage& page, std::string&) {
            takePage(page);
            bitmaps.push_back(std::move(page.bitmap));
            return true;
        });
        std::vector<const Kernel::Bitmap*> pages;
        for (const Kernel::Bitmap& bitmap : bitmaps) pages.push_back(&bitmap);
        std::string sSummary, sError;
        bool bOk = false;
        {
            py::gil_scoped_release release;
            bOk = Tavrix::Optimize::SymbolEncodeFile(pages, bytes, sSummary, sError, uLossy);
        }
        if (!bOk) Fail(Codecs::RESULT_INV_PARAMETER, sError);
        return Bytes(bytes);
    }
    Tavrix::Optimize::PagesToFile coder(request.options, bOptimize, request.uThreads);
    int32_t nResult = Codecs::RESULT_SUCCESS;
    ReadImagePages(data, sName, options, [&](Tavrix::ImageIo::InputPage& page, std::string& sError) {
        takePage(page);
        if (coder.Add(page.bitmap, page.bSeveral, nResult, sError)) return true;
        if (nResult != Codecs::RESULT_SUCCESS) sError = Tavrix::Jbig2Read::ResultMessage(nResult);
        return false;
    });
    std::string sError;
    if (!coder.Finish(bytes, sError)) Fail(Codecs::RESULT_INV_PARAMETER, sError);
    return Bytes(bytes);
}

}  // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The Tavrix Jb2 codec's calls; use the tavrix_jb2 package, which wraps them.";
    static py::exception<CodecError> error(m, "Error", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const CodecError& e) {
            py::object instance = py::reinterpret_borrow<py::object>(error.ptr())(e.sWhat);
            instance.attr("code") = e.nCode;
            PyErr_SetObject(error.ptr(), instance.ptr());
        }
    });
    Kernel::InstallKernel();  // once, before any thread codes

    m.def("encode_array", &EncodeArray, py::arg("image"), py::arg("threshold"), py::arg("template"), py::arg("at"),
          py::arg("flags"), py::arg("optimize"), py::arg("symbols"), py::arg("lossy"), py::arg("x_resolution"),
          py::arg("y_resolution"), py::arg("jobs"));
    m.def("encode_pillow_rows", &EncodePillowRows, py::arg("row_table"), py::arg("mode"), py::arg("width"),
          py::arg("height"), py::arg("threshold"), py::arg("template"), py::arg("at"), py::arg("flags"),
          py::arg("optimize"), py::arg("symbols"), py::arg("lossy"), py::arg("x_resolution"), py::arg("y_resolution"),
          py::arg("jobs"));
    m.def("encode_packed", &EncodePacked, py::arg("data"), py::arg("width"), py::arg("height"), py::arg("template"),
          py::arg("at"), py::arg("flags"), py::arg("optimize"), py::arg("symbols"), py::arg("lossy"),
          py::arg("x_resolution"), py::arg("y_resolution"), py::arg("jobs"));
    m.def("encode_symbol_pages", &EncodeSymbolPages, py::arg("pages"), py::arg("lossy"));
    m.def("decode", &Decode, py::arg("data"), py::arg("embedded"), py::arg("max_pixels"), py::arg("sltp"),
          py::arg("packed"), py::arg("page"), py::arg("globals"));
    m.def("pages", &Pages, py::arg("data"), py::arg("embedded"));
    m.def("info", &Info, py::arg("data"), py::arg("embedded"));
    m.def("pdf", &Pdf, py::arg("pages"), py::arg("page_size"), py::arg("fit"), py::arg("title"), py::arg("author"));
    m.def("symbol_streams", &SymbolStreams, py::arg("pages"), py::arg("lossy"));
    m.def("pdf_jbig2", &PdfJbig2, py::arg("data"), py::arg("embedded"), py::arg("max_pixels"), py::arg("sltp"));
    m.def("read_image", &ReadImage, py::arg("data"), py::arg("name"), py::arg("threshold"), py::arg("max_pixels"),
          py::arg("format"));
    m.def("encode_image", &EncodeImage, py::arg("data"), py::arg("name"), py::arg("threshold"), py::arg("max_pixels"),
          py::arg("format"), py::arg("template"), py::arg("at"), py::arg("flags"), py::arg("optimize"),
          py::arg("symbols"), py::arg("lossy"), py::arg("resolution"), py::arg("jobs"));
    m.def("result_text", [](int32_t nCode) { return std::string(Kernel::HostResultText(nCode)); });
    m.def("nominal_at", [](int nTemplate) {
        FILEJBIG2OPTIONS base;
        for (const FILEJBIG2OPTIONS& o : Tavrix::Optimize::OptimizeCandidates(base)) {
            if (o.ucTemplateType != nTemplate) continue;
            const std::vector<int> at = {o.GBATX1, o.GBATY1, o.GBATX2, o.GBATY2,
                                         o.GBATX3, o.GBATY3, o.GBATX4, o.GBATY4};
            return std::vector<int>(at.begin(), at.begin() + (nTemplate == 0 ? 8 : 2));
        }
        return std::vector<int>{};
    });
    m.attr("SAVE_NO_END_MARKER") = Codecs::SAVE_NO_END_MARKER;
    m.attr("SAVE_NO_FILE_HEADER") = Codecs::SAVE_NO_FILE_HEADER;
    m.attr("SAVE_NO_END_OF_PAGE") = Codecs::SAVE_NO_END_OF_PAGE;
    m.attr("SAVE_NO_END_OF_FILE") = Codecs::SAVE_NO_END_OF_FILE;
    m.attr("SAVE_EMBEDDED") = Codecs::SAVE_EMBEDDED;
    m.attr("SAVE_TPGDON") = Codecs::SAVE_TPGDON;
    m.attr("SAVE_T88_SLTP") = Codecs::SAVE_T88_SLTP;
    m.attr("RESULT_INV_PARAMETER") = Codecs::RESULT_INV_PARAMETER;
    m.attr("RESULT_UNSUPPORTED") = Codecs::RESULT_UNSUPPORTED;
}
