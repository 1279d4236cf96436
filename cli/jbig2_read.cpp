#include "cli/jbig2_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "cli/file_io.hpp"
#include "entry/result.hpp"
#include "kernel/streams.hpp"

namespace Tavrix::Cli {
namespace {

using namespace Kernel;
namespace Codecs = Kernel::Codecs;

constexpr RgbQuad PALETTE_WHITE_BLACK[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};

bool Failed(Bitmap& bitmap, std::string& strError, std::string strWhy) {
    bitmap = Bitmap();
    strError = std::move(strWhy);
    return false;
}

// A file in the codec's layout (or any file, with --strict): the codec reads it as it is.
bool LoadAsItStands(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, Bitmap& bitmap,
                    std::string& strError) {
    MemoryRedirects memory(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    FILEINFO info{};
    LoadOptions load;
    load.uMaxPixels = options.uMaxPixels;
    load.bT88Sltp = options.bT88Sltp.value_or(false);
    const int32_t nResult = LoadFile(memory, "-", bitmap, info, load);
    if (nResult != Codecs::RESULT_SUCCESS) return Failed(bitmap, strError, ResultMessage(nResult));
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
    if (!RelayoutJbig2(bytes, options.bEmbedded, page, strWhy)) return Failed(bitmap, strError, strWhy);
    if (page.uWidth > INT32_MAX || page.uHeight > INT32_MAX)
        return Failed(bitmap, strError, ResultMessage(HOST_RESULT_BAD_SIZE));
    // The page is checked whole before anything is allocated, whatever its regions say.
    if (uint64_t{page.uWidth} * page.uHeight > options.uMaxPixels)
        return Failed(bitmap, strError, ResultMessage(HOST_RESULT_TOO_LARGE));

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
        if (!bitmap.Allocate(nWidth, nHeight, 1)) return Failed(bitmap, strError, ResultMessage(Codecs::RESULT_NO_MEMORY));
        bitmap.SetPalette(PALETTE_WHITE_BLACK, 2);
    }
    uint32_t uCovered = 0;  // rows above this are done
    for (const RelaidRegion& region : page.regions) {
        const std::string strWhere = "region at row " + std::to_string(region.uY) + ": ";
        if (region.uY < uCovered || region.uHeight > page.uHeight - region.uY)
            return Failed(bitmap, strError, strWhere + "lies outside the page or over the region above");
        MemoryRedirects memory(region.file);
        Bitmap decoded;
        FILEINFO info{};
        const int32_t nResult = LoadFile(memory, "-", decoded, info, load);
        if (nResult != Codecs::RESULT_SUCCESS) return Failed(bitmap, strError, strWhere + ResultMessage(nResult));
        if (decoded.Handle()->Width != nWidth || static_cast<uint32_t>(decoded.Handle()->Height) != region.uHeight)
            return Failed(bitmap, strError, strWhere + "decoded to another size than the re-laid region's");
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

}  // namespace

std::string ResultMessage(int32_t nResult) {
    return std::string(HostResultText(nResult)) + " (" + std::to_string(nResult) + ")";
}

bool ReadJbig2Bytes(const std::string& strPath, std::vector<uint8_t>& bytes, int32_t& nResult) {
    bytes.clear();
    nResult = Codecs::RESULT_SUCCESS;
    if (strPath == "-") {
        // Standard input as the codec's file streams take it (read whole on Open).
        FileRedirects files;
        StreamHandle pStream = files.Open("-", Codecs::OPEN_EXISTING, Codecs::ACCESS_READ, Codecs::SHARE_READ);
        if (pStream == nullptr) {
            nResult = Codecs::RESULT_FILE_OPEN;
            return false;
        }
        std::vector<uint8_t> chunk(size_t{1} << 16);
        for (;;) {
            const uint32_t uGot = files.Read(pStream, chunk.data(), static_cast<uint32_t>(chunk.size()));
            if (uGot == Codecs::READ_FAILED) {
                nResult = Codecs::RESULT_FILE_READ;
                break;
            }
            if (uGot == 0) break;
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + uGot);
        }
        files.Close(pStream);
        return nResult == Codecs::RESULT_SUCCESS;
    }
    // A named file straight into memory: no stdio buffer, no copy.
    const int nFd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) {
        nResult = Codecs::RESULT_FILE_OPEN;
        return false;
    }
    int nErrno = 0;
    if (!ReadAll(nFd, bytes, nErrno)) nResult = Codecs::RESULT_FILE_READ;
    ::close(nFd);
    return nResult == Codecs::RESULT_SUCCESS;
}

bool DecodeJbig2(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, Bitmap& bitmap,
                 std::string& strError, Jbig2ReadInfo* pInfo) {
    if (pInfo) *pInfo = {};
    if (options.bStrict || (!options.bEmbedded && IsStrictLayout(bytes))) {
        if (!LoadAsItStands(bytes, options, bitmap, strError)) return false;
        if (pInfo) pInfo->uRegions = 1;
        return true;
    }
    return LoadRelaid(bytes, options, bitmap, strError, pInfo);
}

bool ReadJbig2(const std::string& strPath, const Jbig2ReadOptions& options, Bitmap& bitmap, std::string& strError,
               Jbig2ReadInfo* pInfo) {
    std::vector<uint8_t> bytes;
    int32_t nResult = 0;
    if (!ReadJbig2Bytes(strPath, bytes, nResult)) {
        bitmap = Bitmap();
        strError = ResultMessage(nResult);
        return false;
    }
    return DecodeJbig2(bytes, options, bitmap, strError, pInfo);
}

}  // namespace Tavrix::Cli
