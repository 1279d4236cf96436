#include "jbig2read/jbig2_read.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "entry/result.hpp"
#include "format/records.hpp"
#include "kernel/streams.hpp"
#include "t88/decoder.hpp"
#include "t88/error.hpp"

namespace Tavrix::Jbig2Read {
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
    size_t uLengthField = 0;   // offset of the region's segment data length
    uint32_t uDataHeader = 0;  // data bytes before the coded ones
    size_t uStart = 0;         // the first coded byte
    size_t uEnd = 0;           // where the coded data ends: its end-of-data marker, else the data length's end
    size_t uRegionEnd = 0;     // the end of the region segment
    bool bTpgdon = false;
    bool bMarker = false;  // the coded data ends with the end-of-data marker
    // The region's header, byte order converted.
    Codecs::tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER record{};
};

// Only for bytes that IsStrictLayout accepted: every record below is known to be whole.
CodedData LocateCodedData(std::span<const uint8_t> bytes) {
    constexpr size_t GB =
        sizeof(Codecs::tag_JBIG2_FILE_HEADER) + sizeof(Codecs::tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER);
    CodedData coded;
    Codecs::tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER& record = coded.record;
    std::memcpy(&record, bytes.data() + GB, Codecs::GB_RECORD_SIZE_ONE_AT);
    (void)Codecs::Enc_RestoreJbg2DataSgmHeaderFromBigIndian(&record);
    const bool bFourAt = ((record.ucGBFlags >> 1) & 3) == 0;
    const uint32_t uRecord = bFourAt ? Codecs::GB_RECORD_SIZE_FOUR_AT : Codecs::GB_RECORD_SIZE_ONE_AT;
    if (bFourAt) std::memcpy(&record.A2X, bytes.data() + GB + Codecs::GB_RECORD_SIZE_ONE_AT, 6);
    coded.uLengthField = GB + offsetof(Codecs::tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER, uSgmDataLength);
    coded.uDataHeader = uRecord - static_cast<uint32_t>(sizeof(Codecs::tag_JBIG2_SEGMENT_HEADER));
    coded.uStart = GB + uRecord;
    coded.bTpgdon = (record.ucGBFlags & 0x08) != 0;
    const bool bLengthGiven = record.uSgmDataLength != Codecs::SGM_DATA_LENGTH_UNKNOWN;
    const size_t uLimit =
        bLengthGiven ? GB + sizeof(Codecs::tag_JBIG2_SEGMENT_HEADER) + record.uSgmDataLength : bytes.size();
    // The MQ coder never writes 0xFF followed by a byte above 0x8F: the first such pair is
    // the marker (the codec's reader looks for FF AC).
    size_t u = coded.uStart;
    while (u + 1 < uLimit && !(bytes[u] == 0xFF && bytes[u + 1] == 0xAC)) ++u;
    coded.bMarker = u + 1 < uLimit;
    coded.uEnd = coded.bMarker ? u : uLimit;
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

// Whether this codec's encoder, given the image, the file's own choices and that
// numbering, codes it to the file's coded data byte for byte. Where both numberings end
// where the data does (on small pages the wrong one can), a file of this codec's own save
// path is told apart this way.
bool CodesAgainTo(Bitmap& image, std::span<const uint8_t> bytes, const CodedData& coded, bool bT88Sltp) {
    Codecs::FILEJBIG2OPTIONS options{};
    const auto& r = coded.record;
    options.ucTemplateType = static_cast<uint8_t>((r.ucGBFlags >> 1) & 3);
    options.GBATX1 = r.A1X, options.GBATY1 = r.A1Y, options.GBATX2 = r.A2X, options.GBATY2 = r.A2Y;
    options.GBATX3 = r.A3X, options.GBATY3 = r.A3Y, options.GBATX4 = r.A4X, options.GBATY4 = r.A4Y;
    options.uSaveFlags = Codecs::SAVE_TPGDON | (bT88Sltp ? Codecs::SAVE_T88_SLTP : 0u) |
                         (coded.bMarker ? 0u : Codecs::SAVE_NO_END_MARKER);
    MemoryRedirects memory;
    if (SaveFile(memory, "-", image, options) != Codecs::RESULT_SUCCESS || !T88::IsStrictLayout(memory.Data())) return false;
    const CodedData again = LocateCodedData(memory.Data());
    return again.uStart == coded.uStart && again.uEnd == coded.uEnd &&
           std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(coded.uStart),
                      bytes.begin() + static_cast<std::ptrdiff_t>(coded.uEnd),
                      memory.Data().begin() + static_cast<std::ptrdiff_t>(again.uStart));
}

std::string TrialText(const char* pszName, const SltpTrial& trial) {
    std::string str = std::string(pszName) + " ";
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
    // The same for the second try (the memory for a second page may lack): no choice
    // is made without both.
    if (native.nResult != Codecs::RESULT_SUCCESS && native.nResult != HOST_RESULT_STOPPED)
        return Failed(bitmap, strError, ResultMessage(native.nResult));
    const std::string strBoth = TrialText("T.88's numbering", t88) + ", " + TrialText("the native numbering", native);
    std::string strChoice;
    if (t88.bFits && native.bFits && !SamePixels(t88.bitmap, native.bitmap)) {
        const bool bT88Again = CodesAgainTo(t88.bitmap, bytes, coded, true);
        if (bT88Again == CodesAgainTo(native.bitmap, bytes, coded, false))
            return Failed(
                bitmap, strError,
                "the typical-prediction (TPGDON) region decodes to the end of its coded data with either SLTP "
                "numbering, to different images (" +
                    strBoth + "): choose one with --sltp t88 or --sltp native");
        // Only the one whose image codes back to the file's data stays.
        (bT88Again ? native : t88).bFits = false;
        strChoice = std::string("read with ") + (bT88Again ? "T.88's" : "the native") +
                    " SLTP numbering, whose image codes back to the file's data (" + strBoth + ")";
    } else if (t88.bFits && native.bFits) {
        strChoice = "either SLTP numbering gives the same image";
    } else if (t88.bFits || native.bFits) {
        strChoice =
            std::string("read with ") + (t88.bFits ? "T.88's" : "the native") + " SLTP numbering (" + strBoth + ")";
    } else {
        return Failed(bitmap, strError,
                      "the typical-prediction (TPGDON) region decodes to the end of its coded data with neither SLTP "
                      "numbering (" +
                          strBoth + "): force one with --sltp t88 or --sltp native");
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
    if (!options.bT88Sltp && T88::IsStrictLayout(bytes)) {
        const CodedData coded = LocateCodedData(bytes);
        if (coded.bTpgdon) return LoadFindingNumbering(bytes, coded, options, bitmap, strError, pInfo);
    }
    const int32_t nResult = LoadWithNumbering(bytes, options, options.bT88Sltp.value_or(false), bitmap);
    if (nResult != Codecs::RESULT_SUCCESS) return Failed(bitmap, strError, ResultMessage(nResult));
    if (pInfo) pInfo->bNativeSltp = !options.bT88Sltp.value_or(false);
    return true;
}

T88::DecodeLimits LimitsOf(const Jbig2ReadOptions& options) {
    T88::DecodeLimits limits;
    limits.uMaxPixels = options.uMaxPixels;
    limits.bNativeSltp = !options.bT88Sltp.value_or(true);
    return limits;
}

// A page of the T.88 library as a host bitmap, its resolution in dots per inch.
// The page is checked against the host's limit as decoded: a page of unknown height grows
// with its stripes, and the library counts a page 0 pixels wide as no pixels at all.
// Widens the page's rows in place to uStride bytes (the new bytes 0) when its block has the
// room (T88::Bitmap reserves it for large bitmaps); false, nothing changed, otherwise.
bool WidenRowsInPlace(T88::Bitmap& page, size_t uStride) {
    std::vector<uint8_t>& data = page.data;
    const size_t uOld = page.uStride;
    if (uStride < uOld || data.size() != uOld * page.uHeight || data.capacity() / uStride < page.uHeight) return false;
    data.resize(uStride * page.uHeight);  // within the capacity: the block stays
    // From the last row up, so that no row is overwritten before it has moved.
    for (size_t y = page.uHeight; y-- > 0;) {
        std::memmove(data.data() + y * uStride, data.data() + y * uOld, uOld);
        std::memset(data.data() + y * uStride + uOld, 0, uStride - uOld);
    }
    page.uStride = uStride;
    return true;
}

// The page's block becomes the host bitmap's, its rows widened in place to the host's
// padding where they need it and the block has the room; else the page is copied (a copy
// costs the page's memory twice and a page fault every 4 KB).
bool ToHostBitmap(T88::DecodedPage&& page, uint64_t uMaxPixels, bool bHostResolution, Bitmap& bitmap,
                  std::string& strError) {
    T88::Bitmap& src = page.bitmap;
    if (src.uWidth > INT32_MAX || src.uHeight > INT32_MAX)
        return Failed(bitmap, strError, ResultMessage(HOST_RESULT_BAD_SIZE));
    if (PagePixelCost(src.uWidth, src.uHeight) > uMaxPixels)
        return Failed(bitmap, strError, ResultMessage(HOST_RESULT_TOO_LARGE));
    const auto nWidth = static_cast<int32_t>(src.uWidth), nHeight = static_cast<int32_t>(src.uHeight);
    const size_t uHostStride = BitmapBytesPerLine(src.uWidth, 1);
    if (src.uStride != uHostStride) (void)WidenRowsInPlace(src, uHostStride);
    if (src.uStride != uHostStride || !bitmap.AdoptRows(nWidth, nHeight, std::move(src.data))) {
        if (!bitmap.Allocate(nWidth, nHeight, 1))
            return Failed(bitmap, strError, ResultMessage(Codecs::RESULT_NO_MEMORY));
        for (uint32_t y = 0; y < src.uHeight && src.uStride > 0; ++y)
            std::memcpy(bitmap.Row(static_cast<int32_t>(y)), src.Row(y), src.uStride);
    }
    bitmap.SetPalette(PALETTE_WHITE_BLACK, 2);
    bitmap.Handle()->XResolution = PageDpi(page.uXResolution, bHostResolution);
    bitmap.Handle()->YResolution = PageDpi(page.uYResolution, bHostResolution);
    return true;
}

std::span<const uint8_t> GlobalsOf(const Jbig2ReadOptions& options) {
    return options.bEmbedded ? std::span<const uint8_t>(options.globals) : std::span<const uint8_t>();
}

bool UsesCodec(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options) {
    return options.bStrict || (!options.bEmbedded && T88::IsStrictLayout(bytes));
}

// The host bitmap each page would need, checked against the limit before decoding (the
// library checks its own buffers, the tool the padded rows it hands on).
bool PagesFit(const std::vector<T88::PageSummary>& pages, const Jbig2ReadOptions& options, uint32_t uOnly,
              Bitmap& bitmap, std::string& strError) {
    for (const T88::PageSummary& p : pages) {
        if (uOnly != 0 && p.uNumber != uOnly) continue;
        const uint64_t uRows = p.bUnknownHeight && p.uHeight == 0xFFFFFFFFu ? 1 : p.uHeight;
        if (PagePixelCost(p.uWidth, uRows) > options.uMaxPixels)
            return Failed(bitmap, strError, ResultMessage(HOST_RESULT_TOO_LARGE));
    }
    return true;
}

// Any other file: the T.88 library decodes the page asked for, or the only one.
bool LoadT88(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, Bitmap& bitmap, std::string& strError,
             Jbig2ReadInfo* pInfo) {
    try {
        const T88::ParsedFile parsed =
            T88::ParseFile(bytes, options.bEmbedded, GlobalsOf(options), LimitsOf(options).segments);
        const std::vector<T88::PageSummary> summaries = T88::SummarisePages(parsed);
        uint32_t uPage = options.uPage;
        if (uPage == 0) {
            if (summaries.size() > 1)
                return Failed(
                    bitmap, strError,
                    "the file has " + std::to_string(summaries.size()) +
                        " pages: pick one with --page N, or write them all with %d in the output name or -o DIR");
            uPage = summaries.empty() ? 1 : summaries.front().uNumber;
        }
        if (!PagesFit(summaries, options, uPage, bitmap, strError)) return false;
        T88::DecodedPage page = T88::DecodePage(bytes, options.bEmbedded, GlobalsOf(options), uPage, LimitsOf(options));
        if (!ToHostBitmap(std::move(page), options.uMaxPixels, HoldsHostResolution(bytes, options.bEmbedded), bitmap,
                          strError))
            return false;
        if (pInfo) {
            pInfo->bRelaid = true;
            pInfo->uPages = summaries.size();
        }
        return true;
    } catch (const T88::Error& e) {
        return Failed(bitmap, strError, e.what());
    } catch (const std::bad_alloc&) {
        return Failed(bitmap, strError, ResultMessage(Codecs::RESULT_NO_MEMORY));
    }
}

void Put32(std::vector<uint8_t>& bytes, uint32_t u) {
    for (int nShift = 24; nShift >= 0; nShift -= 8) bytes.push_back(static_cast<uint8_t>(u >> nShift));
}

}  // namespace

std::vector<RegionCoding> GenericRegions(const std::vector<T88::SegmentHeader>& segments) {
    std::vector<RegionCoding> regions;
    for (const T88::SegmentHeader& seg : segments) {
        if (seg.ucType != T88::SEG_IMMEDIATE_GENERIC && seg.ucType != T88::SEG_IMMEDIATE_LOSSLESS_GENERIC &&
            seg.ucType != T88::SEG_INTERMEDIATE_GENERIC)
            continue;
        if (seg.data.size() < 18) continue;
        RegionCoding region;
        region.uSegment = seg.uNumber;
        region.uWidth = T88::ReadBe32(seg.data, 0);
        region.uHeight = T88::ReadBe32(seg.data, 4);
        const uint8_t ucFlags = seg.data[17];
        region.bMmr = (ucFlags & 1) != 0;
        region.nTemplate = (ucFlags >> 1) & 3;
        region.bTpgdon = (ucFlags & 8) != 0;
        const size_t uPixels = region.bMmr ? 0 : region.nTemplate == 0 ? 4 : 1;
        if (seg.data.size() < 18 + 2 * uPixels) continue;
        for (size_t u = 0; u < uPixels; ++u)
            region.at.emplace_back(static_cast<int8_t>(seg.data[18 + 2 * u]),
                                   static_cast<int8_t>(seg.data[19 + 2 * u]));
        region.uDataLength = seg.data.size();
        regions.push_back(std::move(region));
    }
    return regions;
}

int32_t DotsPerInch(uint32_t uPixelsPerMetre) {
    return static_cast<int32_t>((uint64_t{uPixelsPerMetre} * 254 + 5000) / 10000);
}

bool HoldsHostResolution(std::span<const uint8_t> bytes, bool bEmbedded) {
    return bEmbedded ? T88::IsStrictEmbedded(bytes) : T88::IsStrictLayout(bytes);
}

int32_t PageDpi(uint32_t uStored, bool bHostResolution) {
    return bHostResolution ? static_cast<int32_t>(std::min<uint32_t>(uStored, INT32_MAX)) : DotsPerInch(uStored);
}

std::string ResultMessage(int32_t nResult) {
    return std::string(HostResultText(nResult)) + " (" + std::to_string(nResult) + ")";
}

int32_t ResultCodeOf(const std::string& strError) {
    // ResultMessage's form: the words, a space, the code in parentheses, at the end.
    const size_t uOpen = strError.rfind(" (-");
    if (uOpen == std::string::npos || strError.empty() || strError.back() != ')') return Codecs::RESULT_UNSUPPORTED;
    const std::string strCode = strError.substr(uOpen + 2, strError.size() - uOpen - 3);
    if (strCode.size() < 2 || strCode.size() > 4 || strCode.find_first_not_of("0123456789", 1) != std::string::npos)
        return Codecs::RESULT_UNSUPPORTED;
    return std::stoi(strCode);
}

bool DecodeJbig2(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, Bitmap& bitmap, std::string& strError,
                 Jbig2ReadInfo* pInfo) {
    if (pInfo) *pInfo = {};
    if (UsesCodec(bytes, options)) {
        if (options.uPage > 1) return Failed(bitmap, strError, "the file has no page " + std::to_string(options.uPage));
        if (!LoadAsItStands(bytes, options, bitmap, strError, pInfo)) return false;
        if (pInfo) pInfo->uRegions = 1;
        return true;
    }
    return LoadT88(bytes, options, bitmap, strError, pInfo);
}

bool DecodeJbig2EachPage(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options,
                         const std::function<bool(Jbig2Page&&, std::string&)>& onPage, std::string& strError) {
    if (UsesCodec(bytes, options)) {
        Jbig2Page page;
        page.uNumber = 1;
        if (!DecodeJbig2(bytes, options, page.bitmap, strError)) return false;
        return onPage(std::move(page), strError);
    }
    // onPage's refusal leaves the library's loop as this exception.
    struct Stopped {};
    size_t uPages = 0;
    try {
        Bitmap unused;
        const T88::ParsedFile parsed =
            T88::ParseFile(bytes, options.bEmbedded, GlobalsOf(options), LimitsOf(options).segments);
        if (!PagesFit(T88::SummarisePages(parsed), options, 0, unused, strError)) return false;
        const bool bHostResolution = HoldsHostResolution(bytes, options.bEmbedded);
        T88::DecodePages(bytes, options.bEmbedded, GlobalsOf(options), LimitsOf(options), [&](T88::DecodedPage&& d) {
            Jbig2Page page;
            page.uNumber = d.uNumber;
            if (!ToHostBitmap(std::move(d), options.uMaxPixels, bHostResolution, page.bitmap, strError) ||
                !onPage(std::move(page), strError))
                throw Stopped{};
            ++uPages;
        });
    } catch (const Stopped&) {
        return false;
    } catch (const T88::Error& e) {
        strError = e.what();
        return false;
    } catch (const std::bad_alloc&) {
        strError = ResultMessage(Codecs::RESULT_NO_MEMORY);
        return false;
    }
    if (uPages == 0) {
        strError = "the file holds no page";
        return false;
    }
    return true;
}

bool DecodeJbig2Pages(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, std::vector<Jbig2Page>& pages,
                      std::string& strError) {
    pages.clear();
    const bool bOk = DecodeJbig2EachPage(
        bytes, options,
        [&pages](Jbig2Page&& page, std::string&) {
            pages.push_back(std::move(page));
            return true;
        },
        strError);
    if (!bOk) pages.clear();
    return bOk;
}

bool ListJbig2Pages(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, std::vector<uint32_t>& numbers,
                    std::string& strError) {
    numbers.clear();
    if (UsesCodec(bytes, options)) {
        numbers.push_back(1);
        return true;
    }
    try {
        const T88::ParsedFile parsed =
            T88::ParseFile(bytes, options.bEmbedded, GlobalsOf(options), LimitsOf(options).segments);
        for (const T88::PageSummary& s : T88::SummarisePages(parsed)) numbers.push_back(s.uNumber);
    } catch (const T88::Error& e) {
        strError = e.what();
        return false;
    }
    return true;
}

int32_t DescribeJbig2(std::span<const uint8_t> bytes, bool bEmbedded, FILEINFO& info, std::string& strWhy,
                      Jbig2Description* pMore, std::span<const uint8_t> globals) {
    strWhy.clear();
    MemoryRedirects memory(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const int32_t nCodec = bEmbedded ? Codecs::RESULT_INV_PARAMETER : DescribeStream(memory, memory.Handle(), info);
    if (!bEmbedded && T88::IsStrictLayout(bytes)) return nCodec;
    Jbig2Description more;
    try {
        const T88::ParsedFile parsed =
            T88::ParseFile(bytes, bEmbedded, bEmbedded ? globals : std::span<const uint8_t>());
        more.pages = T88::SummarisePages(parsed);
        more.segments = parsed.segments;
        for (const T88::SegmentHeader& seg : more.segments) {
            const std::string strName = T88::SegmentTypeName(seg.ucType);
            auto it =
                std::find_if(more.holds.begin(), more.holds.end(), [&](const auto& p) { return p.first == strName; });
            if (it == more.holds.end()) more.holds.emplace_back(strName, 1);
            else ++it->second;
        }
        if (more.pages.empty()) strWhy = "the file has no page information segment";
        more.bHostResolution = bEmbedded && T88::IsStrictEmbedded(bytes);
    } catch (const T88::Error& e) {
        strWhy = e.what();
    }
    if (!strWhy.empty()) {
        // Headers the codec reads are described by it even when the rest is missing.
        if (nCodec == Codecs::RESULT_SUCCESS) strWhy.clear();
        return nCodec == Codecs::RESULT_SUCCESS ? nCodec : Codecs::RESULT_INV_PARAMETER;
    }
    // The codec's first headers and nothing after them (a file cut after its page
    // information): the codec's description, its resolution as the file stores it.
    const bool bOnlyHeaders = std::all_of(more.segments.begin(), more.segments.end(),
                                          [](const auto& seg) { return seg.ucType == T88::SEG_PAGE_INFORMATION; });
    if (nCodec == Codecs::RESULT_SUCCESS && bOnlyHeaders) return nCodec;
    const T88::PageSummary& first = more.pages.front();
    if (first.uWidth > INT32_MAX || first.uHeight > INT32_MAX) return HOST_RESULT_BAD_SIZE;
    info = {};
    const int32_t nResult = DescribePage(
        first.uWidth, first.uHeight, static_cast<uint32_t>(PageDpi(first.uXResolution, more.bHostResolution)),
        static_cast<uint32_t>(PageDpi(first.uYResolution, more.bHostResolution)), info);
    if (pMore) *pMore = std::move(more);
    return nResult;
}

int32_t DescribePage(uint32_t uWidth, uint32_t uHeight, uint32_t uXDpi, uint32_t uYDpi, FILEINFO& info) {
    std::vector<uint8_t> head = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
    Put32(head, 1);                               // pages
    Put32(head, 0);                               // segment number
    head.insert(head.end(), {0x30, 0x00, 0x01});  // page information, no references, page 1
    Put32(head, 19);
    Put32(head, uWidth);
    Put32(head, uHeight);
    Put32(head, uXDpi);
    Put32(head, uYDpi);
    head.insert(head.end(), {0x00, 0x00, 0x00});  // page flags, striping
    MemoryRedirects memory(std::move(head));
    return DescribeStream(memory, memory.Handle(), info);
}

}  // namespace Tavrix::Jbig2Read
