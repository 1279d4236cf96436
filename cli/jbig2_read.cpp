#include "cli/jbig2_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "cli/file_io.hpp"
#include "entry/result.hpp"
#include "format/records.hpp"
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

int32_t LoadWithNumbering(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, bool bT88Sltp,
                          Bitmap& bitmap) {
    MemoryRedirects memory(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    FILEINFO info{};
    LoadOptions load;
    load.uMaxPixels = options.uMaxPixels;
    load.bT88Sltp = bT88Sltp;
    return LoadFile(memory, "-", bitmap, info, load);
}

// Where the coded data of the region of a file in the codec's layout lies.
struct CodedData {
    size_t uLengthField = 0;  // offset of the region's segment data length
    uint32_t uDataHeader = 0; // data bytes before the coded ones
    size_t uStart = 0;        // the first coded byte
    size_t uEnd = 0;          // where the coded data ends: its end-of-data marker, else the data length's end
    size_t uRegionEnd = 0;    // the end of the region segment
    bool bTpgdon = false;
};

// Only for bytes that IsStrictLayout accepted: every record below is known to be whole.
CodedData LocateCodedData(std::span<const uint8_t> bytes) {
    constexpr size_t GB = sizeof(Codecs::tag_JBIG2_FILE_HEADER) + sizeof(Codecs::tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER);
    Codecs::tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER record{};
    std::memcpy(&record, bytes.data() + GB, Codecs::GB_RECORD_SIZE_ONE_AT);
    (void)Codecs::Enc_RestoreJbg2DataSgmHeaderFromBigIndian(&record);
    const bool bFourAt = ((record.ucGBFlags >> 1) & 3) == 0;
    const uint32_t uRecord = bFourAt ? Codecs::GB_RECORD_SIZE_FOUR_AT : Codecs::GB_RECORD_SIZE_ONE_AT;
    CodedData coded;
    coded.uLengthField = GB + offsetof(Codecs::tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER, uSgmDataLength);
    coded.uDataHeader = uRecord - static_cast<uint32_t>(sizeof(Codecs::tag_JBIG2_SEGMENT_HEADER));
    coded.uStart = GB + uRecord;
    coded.bTpgdon = (record.ucGBFlags & 0x08) != 0;
    const bool bLengthGiven = record.uSgmDataLength != Codecs::SGM_DATA_LENGTH_UNKNOWN;
    const size_t uLimit = bLengthGiven ? GB + sizeof(Codecs::tag_JBIG2_SEGMENT_HEADER) + record.uSgmDataLength
                                       : bytes.size();
    // The MQ coder never writes 0xFF followed by a byte above 0x8F: the first such pair is
    // the marker (the codec's reader looks for FF AC).
    size_t u = coded.uStart;
    while (u + 1 < uLimit && !(bytes[u] == 0xFF && bytes[u + 1] == 0xAC)) ++u;
    coded.uEnd = u + 1 < uLimit ? u : uLimit;
    coded.uRegionEnd = bLengthGiven ? uLimit : coded.uEnd + 6;  // marker and row count
    return coded;
}

// How far, in bytes, the decoding may end from the end of the coded data and still count
// as ending there: a decoder reads a byte or two ahead of what its last decisions need,
// and the encoder's flush writes a byte or two that they need not read.
constexpr int64_t SLTP_FIT_BEFORE = 4;
constexpr int64_t SLTP_FIT_AFTER = 4;
constexpr size_t ONES_BYTES = 64;

// The file with the coded data's end made countable. Past its coded data a decoder takes
// 1-bits: those of the marker, or of the 0xFF bytes fed past the data length, both of
// which it never reads. 0xFF 0x7F pairs hold 1-bits too (after 0xFF a byte carries 7
// bits), but each is read, so the bytes read when the last row is delivered show how far
// the decoding went past the end.
std::vector<uint8_t> WithReadableOnes(std::span<const uint8_t> bytes, const CodedData& coded) {
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(coded.uEnd));
    bool bAfterFF = coded.uEnd > coded.uStart && bytes[coded.uEnd - 1] == 0xFF;
    for (size_t i = 0; i < ONES_BYTES; ++i, bAfterFF = !bAfterFF) out.push_back(bAfterFF ? 0x7F : 0xFF);
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(coded.uRegionEnd), bytes.end());
    const uint64_t uLength = coded.uDataHeader + (coded.uEnd - coded.uStart) + ONES_BYTES;
    for (size_t i = 0; i < 4; ++i) out[coded.uLengthField + i] = static_cast<uint8_t>(uLength >> (24 - 8 * i));
    return out;
}

// One decoding of the TPGDON region with one numbering, and where it ended.
struct SltpTrial {
    Bitmap bitmap;
    int32_t nResult = 0;
    bool bFits = false;      // complete, and ended where the coded data ends
    int64_t nEndOffset = 0;  // bytes read past the coded data's end when the last row came (negative: short of it)
};

struct TrialWatch {
    const MemoryRedirects* pMemory;
    int64_t nStop;     // a position past which the decoding cannot fit any more
    int64_t nLastPos;  // the position when the last row was delivered
};

SltpTrial TryNumbering(const std::vector<uint8_t>& variant, const CodedData& coded, const Jbig2ReadOptions& options,
                       bool bT88Sltp) {
    SltpTrial trial;
    MemoryRedirects memory(variant);
    const auto nEnd = static_cast<int64_t>(coded.uEnd);
    TrialWatch watch{&memory, nEnd + SLTP_FIT_AFTER, 0};
    LoadOptions load;
    load.uMaxPixels = options.uMaxPixels;
    load.bT88Sltp = bT88Sltp;
    load.pRowUser = &watch;
    load.pfnRowDone = [](int32_t, void* pUser) {
        auto& w = *static_cast<TrialWatch*>(pUser);
        w.nLastPos = w.pMemory->Position();
        return w.nLastPos > w.nStop ? HOST_RESULT_STOPPED : Codecs::RESULT_SUCCESS;
    };
    FILEINFO info{};
    trial.nResult = LoadFile(memory, "-", trial.bitmap, info, load);
    trial.nEndOffset = watch.nLastPos - nEnd;
    trial.bFits = trial.nResult == Codecs::RESULT_SUCCESS && trial.nEndOffset >= -SLTP_FIT_BEFORE &&
                  trial.nEndOffset <= SLTP_FIT_AFTER;
    return trial;
}

bool SamePixels(const Bitmap& a, const Bitmap& b) {
    const BitmapHandle* pA = a.Handle();
    const BitmapHandle* pB = b.Handle();
    if (pA->Width != pB->Width || pA->Height != pB->Height) return false;
    const size_t uRowBytes = (static_cast<size_t>(pA->Width) + 7) / 8;
    for (int32_t y = 0; y < pA->Height && uRowBytes > 0; ++y)
        if (std::memcmp(a.Row(y), b.Row(y), uRowBytes) != 0) return false;
    return true;
}

std::string TrialText(const char* pszName, const SltpTrial& trial) {
    std::string str = std::string(pszName) + "'s numbering ";
    if (trial.nResult == HOST_RESULT_STOPPED) return str + "decodes past the end of the coded data";
    if (trial.nResult != Codecs::RESULT_SUCCESS) return str + "fails: " + ResultMessage(trial.nResult);
    return str + "ends " + std::to_string(trial.nEndOffset < 0 ? -trial.nEndOffset : trial.nEndOffset) + " bytes " +
           (trial.nEndOffset < 0 ? "before" : "after") + " the end of the coded data";
}

// A TPGDON file in the codec's layout whose numbering nobody gave: nothing in the file
// says which one its encoder used, and the wrong one loses step with the coder, so the
// decoding ends elsewhere than the coded data does.
bool LoadFindingNumbering(std::span<const uint8_t> bytes, const CodedData& coded, const Jbig2ReadOptions& options,
                          Bitmap& bitmap, std::string& strError, Jbig2ReadInfo* pInfo) {
    const std::vector<uint8_t> variant = WithReadableOnes(bytes, coded);
    SltpTrial t88 = TryNumbering(variant, coded, options, true);
    // A wrong numbering still completes the image (past its data the decoder takes 1-bits)
    // or is stopped; any other failure (a limit, memory) is the file's whatever the numbering.
    if (t88.nResult != Codecs::RESULT_SUCCESS && t88.nResult != HOST_RESULT_STOPPED)
        return Failed(bitmap, strError, ResultMessage(t88.nResult));
    if (!t88.bFits) t88.bitmap = Bitmap();  // not needed any more: give the memory back first
    SltpTrial native = TryNumbering(variant, coded, options, false);
    const std::string strBoth = TrialText("T.88", t88) + ", " + TrialText("the native", native);
    std::string strChoice;
    if (t88.bFits && native.bFits) {
        if (!SamePixels(t88.bitmap, native.bitmap))
            return Failed(bitmap, strError,
                          "the typical-prediction (TPGDON) region decodes to the end of its coded data with either SLTP "
                          "numbering, to different images (" + strBoth + "): choose one with --sltp t88 or --sltp native");
        strChoice = "either SLTP numbering gives the same image";
    } else if (t88.bFits || native.bFits) {
        strChoice = std::string(t88.bFits ? "T.88's" : "the native") + " SLTP numbering (" + strBoth + ")";
    } else {
        return Failed(bitmap, strError,
                      "the typical-prediction (TPGDON) region decodes to the end of its coded data with neither SLTP "
                      "numbering (" + strBoth + "): force one with --sltp t88 or --sltp native");
    }
    bitmap = std::move(t88.bFits ? t88.bitmap : native.bitmap);
    if (pInfo) {
        pInfo->strSltp = strChoice;
        pInfo->bNativeSltp = !t88.bFits;
    }
    return true;
}

// A file in the codec's layout (or any file, with --strict): the codec reads it as it is.
bool LoadAsItStands(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, Bitmap& bitmap,
                    std::string& strError, Jbig2ReadInfo* pInfo) {
    if (!options.bT88Sltp && IsStrictLayout(bytes)) {
        const CodedData coded = LocateCodedData(bytes);
        if (coded.bTpgdon) return LoadFindingNumbering(bytes, coded, options, bitmap, strError, pInfo);
    }
    const int32_t nResult = LoadWithNumbering(bytes, options, options.bT88Sltp.value_or(false), bitmap);
    if (nResult != Codecs::RESULT_SUCCESS) return Failed(bitmap, strError, ResultMessage(nResult));
    if (pInfo) pInfo->bNativeSltp = !options.bT88Sltp.value_or(false);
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
    if (PagePixelCost(page.uWidth, page.uHeight) > options.uMaxPixels)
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
        if (!LoadAsItStands(bytes, options, bitmap, strError, pInfo)) return false;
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
