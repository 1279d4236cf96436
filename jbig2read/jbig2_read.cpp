#include "jbig2read/jbig2_read.hpp"

#include <cstring>
#include <utility>
#include <vector>

#include "entry/result.hpp"
#include "kernel/streams.hpp"

namespace Tavrix::Jbig2Read {
namespace {

using namespace Kernel;
namespace Codecs = Kernel::Codecs;

constexpr RgbQuad PALETTE_WHITE_BLACK[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};

// The failure's words go to strError and its code to the read's information.
bool Failed(Bitmap& bitmap, std::string& strError, std::string strWhy, int32_t nResult, Jbig2ReadInfo* pInfo) {
    bitmap = Bitmap();
    if (pInfo) pInfo->nResult = nResult;
    strError = std::move(strWhy);
    return false;
}

// A file in the codec's layout (or any file, with --strict): the codec reads it as it is.
bool LoadAsItStands(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, Bitmap& bitmap,
                    std::string& strError, Jbig2ReadInfo* pInfo) {
    MemoryRedirects memory(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    FILEINFO info{};
    LoadOptions load;
    load.uMaxPixels = options.uMaxPixels;
    load.bT88Sltp = options.bT88Sltp.value_or(false);
    const int32_t nResult = LoadFile(memory, "-", bitmap, info, load);
    if (nResult != Codecs::RESULT_SUCCESS) return Failed(bitmap, strError, ResultMessage(nResult), nResult, pInfo);
    return true;
}

// Sets every pixel of rows [uFrom, uTo) to the page's default pixel; padding bits stay 0.
void FillRows(Bitmap& bitmap, uint32_t uWidth, uint32_t uFrom, uint32_t uTo, bool bBlack) {
    if (!bBlack || uWidth == 0) return;  // Allocate cleared every row already
    const size_t uFull = uWidth / 8;
    const uint8_t ucTail = static_cast<uint8_t>(0xFF00u >> (uWidth % 8));
    for (uint32_t y = uFrom; y < uTo; ++y) {
        uint8_t* pRow = bitmap.Row(static_cast<int32_t>(y));
        std::memset(pRow, 0xFF, uFull);
        if (uWidth % 8 != 0) pRow[uFull] = ucTail;
    }
}

// A standard file: each re-laid region decoded by the codec and its rows put in place.
bool LoadRelaid(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, Bitmap& bitmap,
                std::string& strError, Jbig2ReadInfo* pInfo) {
    RelaidPage page;
    std::string strWhy;
    if (!RelayoutJbig2(bytes, options.bEmbedded, page, strWhy)) return Failed(bitmap, strError, strWhy, Codecs::RESULT_UNSUPPORTED, pInfo);
    if (page.uWidth > INT32_MAX || page.uHeight > INT32_MAX)
        return Failed(bitmap, strError, ResultMessage(HOST_RESULT_BAD_SIZE), HOST_RESULT_BAD_SIZE, pInfo);
    // The page is checked whole before anything is allocated, whatever its regions say.
    if (uint64_t{page.uWidth} * page.uHeight > options.uMaxPixels)
        return Failed(bitmap, strError, ResultMessage(HOST_RESULT_TOO_LARGE), HOST_RESULT_TOO_LARGE, pInfo);

    LoadOptions load;
    load.uMaxPixels = options.uMaxPixels;
    // Re-laid files come from other encoders, which number the SLTP context as T.88 does.
    load.bT88Sltp = options.bT88Sltp.value_or(true);
    const size_t uRowBytes = (static_cast<size_t>(page.uWidth) + 7) / 8;
    const auto nWidth = static_cast<int32_t>(page.uWidth);
    const auto nHeight = static_cast<int32_t>(page.uHeight);

    // One region covering the whole page (the usual case) needs no second bitmap.
    const bool bWhole = page.regions.size() == 1 && page.regions[0].uY == 0 && page.regions[0].uHeight == page.uHeight;
    if (!bWhole) {
        if (!bitmap.Allocate(nWidth, nHeight, 1))
            return Failed(bitmap, strError, ResultMessage(Codecs::RESULT_NO_MEMORY), Codecs::RESULT_NO_MEMORY, pInfo);
        bitmap.SetPalette(PALETTE_WHITE_BLACK, 2);
    }
    uint32_t uCovered = 0;  // rows above this are done
    for (const RelaidRegion& region : page.regions) {
        const std::string strWhere = "region at row " + std::to_string(region.uY) + ": ";
        if (region.uY < uCovered || region.uHeight > page.uHeight - region.uY)
            return Failed(bitmap, strError, strWhere + "lies outside the page or over the region above",
                          Codecs::RESULT_FILE_FORMAT, pInfo);
        MemoryRedirects memory(region.file);
        Bitmap decoded;
        FILEINFO info{};
        const int32_t nResult = LoadFile(memory, "-", decoded, info, load);
        if (nResult != Codecs::RESULT_SUCCESS)
            return Failed(bitmap, strError, strWhere + ResultMessage(nResult), nResult, pInfo);
        if (decoded.Handle()->Width != nWidth || static_cast<uint32_t>(decoded.Handle()->Height) != region.uHeight)
            return Failed(bitmap, strError, strWhere + "decoded to another size than the re-laid region's",
                          Codecs::RESULT_FILE_FORMAT, pInfo);
        if (bWhole) {
            bitmap = std::move(decoded);
        } else {
            FillRows(bitmap, page.uWidth, uCovered, region.uY, page.bDefaultPixel);
            for (uint32_t y = 0; y < region.uHeight && uRowBytes > 0; ++y)
                std::memcpy(bitmap.Row(static_cast<int32_t>(region.uY + y)), decoded.Row(static_cast<int32_t>(y)),
                            uRowBytes);
        }
        uCovered = region.uY + region.uHeight;
    }
    if (!bWhole) FillRows(bitmap, page.uWidth, uCovered, page.uHeight, page.bDefaultPixel);
    bitmap.Handle()->XResolution = static_cast<int32_t>(page.uXDpi);
    bitmap.Handle()->YResolution = static_cast<int32_t>(page.uYDpi);
    if (pInfo) {
        pInfo->bRelaid = true;
        pInfo->uRegions = page.regions.size();
    }
    return true;
}

void Put32(std::vector<uint8_t>& bytes, uint32_t u) {
    for (int nShift = 24; nShift >= 0; nShift -= 8) bytes.push_back(static_cast<uint8_t>(u >> nShift));
}

// The codec's description of a re-laid page: the file header and page information it would
// read for a page of that size and resolution (dots per inch, as the host counts them).
int32_t DescribeRelaidPage(const RelaidPage& page, FILEINFO& info) {
    std::vector<uint8_t> head = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
    Put32(head, 1);                               // pages
    Put32(head, 0);                               // segment number
    head.insert(head.end(), {0x30, 0x00, 0x01});  // page information, no references, page 1
    Put32(head, 19);
    Put32(head, page.uWidth);
    Put32(head, page.uHeight);
    Put32(head, page.uXDpi);
    Put32(head, page.uYDpi);
    head.insert(head.end(), {0x00, 0x00, 0x00});  // page flags, striping
    MemoryRedirects memory(std::move(head));
    return DescribeStream(memory, memory.Handle(), info);
}

}  // namespace

std::string ResultMessage(int32_t nResult) {
    return std::string(HostResultText(nResult)) + " (" + std::to_string(nResult) + ")";
}

bool DecodeJbig2(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, Bitmap& bitmap,
                 std::string& strError, Jbig2ReadInfo* pInfo) {
    if (pInfo) *pInfo = {};
    if (options.bStrict || (!options.bEmbedded && IsStrictLayout(bytes))) {
        if (!LoadAsItStands(bytes, options, bitmap, strError, pInfo)) return false;
        if (pInfo) pInfo->uRegions = 1;
        return true;
    }
    return LoadRelaid(bytes, options, bitmap, strError, pInfo);
}

int32_t DescribeJbig2(std::span<const uint8_t> bytes, bool bEmbedded, FILEINFO& info, std::string& strWhy) {
    strWhy.clear();
    MemoryRedirects memory(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const int32_t nCodec = bEmbedded ? Codecs::RESULT_INV_PARAMETER : DescribeStream(memory, memory.Handle(), info);
    if (!bEmbedded && IsStrictLayout(bytes)) return nCodec;
    RelaidPage page;
    if (RelayoutJbig2(bytes, bEmbedded, page, strWhy)) {
        if (page.uWidth > INT32_MAX || page.uHeight > INT32_MAX) return HOST_RESULT_BAD_SIZE;
        info = {};
        return DescribeRelaidPage(page, info);
    }
    if (nCodec == Codecs::RESULT_SUCCESS) strWhy.clear();
    return nCodec;
}

}  // namespace Tavrix::Jbig2Read
