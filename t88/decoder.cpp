/*
 * Turns the parsed segments of a T.88 file into page bitmaps, or with SummarisePages into a list
 * of what the pages announce. Run walks the segments in file order and Segment picks the decoder
 * by type. Dictionaries, tables and intermediate regions leave a SegmentResult in m_results, where
 * later segments find it through Referred; immediate regions are combined into the one open page,
 * m_page. So a segment must follow those it refers to, and an immediate region its page
 * information. EndPage hands the page out and drops the results tied to it, while those of page 0
 * stay for later pages.
 */
#include "t88/decoder.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "t88/dicts/pattern_dict.hpp"
#include "t88/dicts/symbol_dict.hpp"
#include "t88/error.hpp"
#include "t88/huffman/bit_reader.hpp"
#include "t88/huffman/huffman_table.hpp"
#include "t88/page/compose.hpp"
#include "t88/regions/generic.hpp"
#include "t88/regions/halftone.hpp"
#include "t88/regions/refinement.hpp"
#include "t88/regions/text.hpp"

namespace Tavrix::T88 {
namespace {

// Stands in the height field of a page whose height is learned from its regions and stripes;
// StartPage accepts it for striped pages only.
constexpr uint32_t UNKNOWN_HEIGHT = 0xFFFFFFFFu;
// Four 32-bit fields (width, height, X, Y) and one byte with the operator: 4 * 4 + 1 = 17. The
// fields of the region's own type start at this offset.
constexpr uint64_t REGION_INFO_SIZE = 17;
constexpr uint32_t EXTENSION_NECESSARY = 0x80000000u;  // T.88 7.4.14: the decoder must understand it

// Run looks for the leading "segment " to tell whether a message already carries a name, so the
// two must change together.
std::string Name(const SegmentHeader& seg) {
    return "segment " + std::to_string(seg.uNumber) + " (" + SegmentTypeName(seg.ucType) + ")";
}

struct RegionInfo {
    uint32_t uWidth, uHeight, uX, uY;
    uint8_t ucOp;
};

// What a segment leaves for the segments that refer to it.
struct SegmentResult {
    uint8_t ucType = 0;
    // Page 0 marks a result that belongs to no single page: EndPage keeps it.
    uint32_t uPage = 0;
    // A segment fills one of these four pointers, and the users test which one is set instead of
    // looking at ucType.
    std::shared_ptr<const SymbolDictionary> pSymbols;
    std::shared_ptr<const PatternDictionary> pPatterns;
    std::shared_ptr<const HuffmanTable> pTable;
    std::shared_ptr<const Bitmap> pRegion;  // an intermediate region
    // Describes pRegion; RefinementRegion compares its size with that of the refining region.
    RegionInfo region{};
};

struct Page {
    uint32_t uNumber = 0;
    // Its size from the start, its pixels (Document::Pixels) only once something needs them:
    // a region over the whole page usually becomes the page, and the page's own buffer
    // would have been cleared for nothing.
    Bitmap bitmap;
    // While false, bitmap holds a width, a height and a stride but no pixels, so its pixels are to
    // be reached through Pixels.
    bool bAllocated = false;
    uint32_t uXRes = 0, uYRes = 0;
    bool bDefaultPixel = false;
    bool bUnknownHeight = false;
    uint32_t uStripedHeight = 0;  // rows that end-of-stripe segments have closed
    bool bUntouched = true;       // nothing composed yet: every pixel is the default pixel
};

// Keeps references to the parsed file and the limits and a pointer to the callback, so all three
// must outlive it. An instance serves one Run, which moves the gathered pages out.
class Document {
public:
    Document(const ParsedFile& file, const DecodeLimits& limits, std::optional<uint32_t> onlyPage,
             const std::function<void(DecodedPage&&)>* pOnPage = nullptr)
        : m_file(file), m_limits(limits), m_onlyPage(onlyPage), m_pOnPage(pOnPage) {}

    std::vector<DecodedPage> Run();

private:
    // Does not return, so the code after a check may count on it: Referred dereferences its
    // iterator right after one.
    [[noreturn]] static void Refuse(const SegmentHeader& seg, const std::string& sWhat) {
        throw Error(Name(seg) + ": " + sWhat);
    }
    void Segment(const SegmentHeader& seg);
    void StartPage(const SegmentHeader& seg);
    void EndPage();
    Page& PageOf(const SegmentHeader& seg);
    void EnsureRows(const SegmentHeader& seg, Page& page, uint64_t uRows);
    // The page's pixels, set up at its default pixel when first asked for.
    static Bitmap& Pixels(Page& page);
    RegionInfo ReadRegionInfo(const SegmentHeader& seg) const;
    void Place(const SegmentHeader& seg, const RegionInfo& info, Bitmap&& bitmap);
    const SegmentResult& Referred(const SegmentHeader& seg, uint32_t uNumber) const;

    void GenericRegion(const SegmentHeader& seg);
    void RefinementRegion(const SegmentHeader& seg);
    void TextRegion(const SegmentHeader& seg);
    void HalftoneRegion(const SegmentHeader& seg);
    void SymbolDictionarySegment(const SegmentHeader& seg);

    const ParsedFile& m_file;
    const DecodeLimits& m_limits;
    std::optional<uint32_t> m_onlyPage;
    // Keyed by segment number. Adding an entry to a std::map leaves references to the others
    // valid; EndPage is what removes entries.
    std::map<uint32_t, SegmentResult> m_results;
    // The one open page: empty before the first page information and again after EndPage.
    std::optional<Page> m_page;
    const std::function<void(DecodedPage&&)>* m_pOnPage;
    std::vector<DecodedPage> m_pages;  // without m_pOnPage
    // Counted apart from m_pages, which stays empty when a callback takes the pages.
    size_t m_uPagesDone = 0;
    // Running count of the symbols exported by the kept dictionaries: SymbolDictionarySegment adds
    // to it and EndPage subtracts. A symbol that two dictionaries export counts twice.
    uint64_t m_uSymbolsHeld = 0;
};

// Finds segments already decoded, so a forward reference, or one to a result dropped with its
// page, is refused. The entry may be of any kind: the caller checks for the pointer it needs.
const SegmentResult& Document::Referred(const SegmentHeader& seg, uint32_t uNumber) const {
    const auto it = m_results.find(uNumber);
    if (it == m_results.end())
        Refuse(seg, "refers to segment " + std::to_string(uNumber) + ", which does not exist or holds nothing to use");
    return it->second;
}

RegionInfo Document::ReadRegionInfo(const SegmentHeader& seg) const {
    if (seg.data.size() < REGION_INFO_SIZE) Refuse(seg, "segment data is truncated");
    RegionInfo info{ReadBe32(seg.data, 0), ReadBe32(seg.data, 4), ReadBe32(seg.data, 8), ReadBe32(seg.data, 12),
                    static_cast<uint8_t>(seg.data[16] & 7)};
    // Three bits reach up to 7, and the values above OP_REPLACE name no operator.
    if (info.ucOp > OP_REPLACE) Refuse(seg, "invalid combination operator " + std::to_string(info.ucOp));
    // A row costs work even when it holds no pixel: a width of 0 counts as 1.
    if (uint64_t{std::max<uint32_t>(info.uWidth, 1)} * info.uHeight > m_limits.uMaxPixels)
        Refuse(seg, "region of " + std::to_string(info.uWidth) + " x " + std::to_string(info.uHeight) +
                        " pixels, more than the limit of " + std::to_string(m_limits.uMaxPixels));
    return info;
}

// One page is open at a time, so a segment for a page already closed is refused like one for a
// page never started. The reference holds until EndPage or the next StartPage.
Page& Document::PageOf(const SegmentHeader& seg) {
    if (!m_page || m_page->uNumber != seg.uPage)
        Refuse(seg, "belongs to page " + std::to_string(seg.uPage) + ", which has no page information before it");
    return *m_page;
}

Bitmap& Document::Pixels(Page& page) {
    if (!page.bAllocated) {
        page.bitmap = Bitmap(page.bitmap.uWidth, page.bitmap.uHeight, page.bDefaultPixel);
        page.bAllocated = true;
    }
    return page.bitmap;
}

// Grows a page of unknown height to at least uRows rows and never shrinks it. A page of known
// height is left as it is.
void Document::EnsureRows(const SegmentHeader& seg, Page& page, uint64_t uRows) {
    if (!page.bUnknownHeight || uRows <= page.bitmap.uHeight) return;
    // The first test also protects the second: with both factors below 2^32 the product fits in 64
    // bits. It keeps the height below UNKNOWN_HEIGHT as well.
    if (uRows > 0xFFFFFFFEu || uRows * page.bitmap.uWidth > m_limits.uMaxPixels)
        Refuse(seg, "page grows to " + std::to_string(uRows) + " rows, more than the pixel limit of " +
                        std::to_string(m_limits.uMaxPixels));
    // Without pixels only the height is noted; Pixels later builds the buffer at the height
    // reached by then.
    if (!page.bAllocated) {
        page.bitmap.uHeight = static_cast<uint32_t>(uRows);
        return;
    }
    // Rows lie one after the other at a fixed stride, so the old ones keep their place and the new
    // ones follow. One fill byte is eight default pixels.
    page.bitmap.data.resize(page.bitmap.uStride * uRows, page.bDefaultPixel ? 0xFF : 0x00);
    page.bitmap.uHeight = static_cast<uint32_t>(uRows);
    // The 0xFF fill also sets the bits past the width: at 10 pixels a row takes 2 bytes, and 6
    // bits of the second are padding.
    page.bitmap.ClearPadding();
}

// An intermediate region is kept for the segments that refer to it and needs no open page; any
// other goes onto the page. The extent comes from the bitmap, which GenericRegion may have made
// smaller than info says.
void Document::Place(const SegmentHeader& seg, const RegionInfo& info, Bitmap&& bitmap) {
    const bool bIntermediate = seg.ucType == SEG_INTERMEDIATE_GENERIC || seg.ucType == SEG_INTERMEDIATE_TEXT ||
                               seg.ucType == SEG_INTERMEDIATE_HALFTONE || seg.ucType == SEG_INTERMEDIATE_REFINEMENT;
    if (bIntermediate) {
        SegmentResult& r = m_results[seg.uNumber];
        r.ucType = seg.ucType;
        r.uPage = seg.uPage;
        r.region = info;
        r.pRegion = std::make_shared<const Bitmap>(std::move(bitmap));
        return;
    }
    Page& page = PageOf(seg);
    // Must come before the comparison of sizes: a striped page 100 wide with no rows yet grows to
    // 50 under a region of 100 x 50 at the origin, and the region can then become the page.
    EnsureRows(seg, page, uint64_t{info.uY} + bitmap.uHeight);
    // The usual page, one region over all of it onto the white page: the region is the page.
    const bool bWhole =
        info.uX == 0 && info.uY == 0 && bitmap.uWidth == page.bitmap.uWidth && bitmap.uHeight == page.bitmap.uHeight;
    // Over pixels of 0, OR and XOR give the region itself. Over a default pixel of 1, OR would
    // give all ones and XOR the inverse, so there only a replacing region qualifies.
    const bool bShowsItself =
        info.ucOp == OP_REPLACE || (!page.bDefaultPixel && (info.ucOp == OP_OR || info.ucOp == OP_XOR));
    // An earlier region would be lost if the bitmap were simply swapped, hence the test of
    // bUntouched.
    if (page.bUntouched && bWhole && bShowsItself) {
        page.bitmap = std::move(bitmap);
        // Without this, Pixels would take the page for empty and overwrite the region with default
        // pixels.
        page.bAllocated = true;
    } else {
        Compose(Pixels(page), bitmap, info.uX, info.uY, info.ucOp);
    }
    page.bUntouched = false;
}

void Document::StartPage(const SegmentHeader& seg) {
    // A page left without its end-of-page segment is closed by the next page information.
    if (m_page) EndPage();
    // Width, height and two resolutions of 4 bytes each, one flag byte and two bytes of striping:
    // 16 + 1 + 2 = 19.
    if (seg.data.size() < 19) Refuse(seg, "segment data is truncated");
    Page page;
    page.uNumber = seg.uPage;
    const uint32_t uWidth = ReadBe32(seg.data, 0), uHeight = ReadBe32(seg.data, 4);
    page.uXRes = ReadBe32(seg.data, 8);
    page.uYRes = ReadBe32(seg.data, 12);
    const uint8_t ucFlags = seg.data[16];
    page.bDefaultPixel = (ucFlags >> 2) & 1;
    page.bUnknownHeight = uHeight == UNKNOWN_HEIGHT;
    // The top bit of the striping field says that the page is striped.
    if (page.bUnknownHeight && !(ReadBe16(seg.data, 17) & 0x8000))
        Refuse(seg, "page of unknown height that is not striped");
    // A page of unknown height starts with no rows, and EnsureRows repeats the pixel check each
    // time it grows.
    const uint64_t uRows = page.bUnknownHeight ? 0 : uHeight;
    if (uint64_t{uWidth} * uRows > m_limits.uMaxPixels)
        Refuse(seg, "page of " + std::to_string(uWidth) + " x " + std::to_string(uHeight) +
                        " pixels, more than the limit of " + std::to_string(m_limits.uMaxPixels));
    page.bitmap.uWidth = uWidth;
    page.bitmap.uHeight = static_cast<uint32_t>(uRows);
    // Whole bytes per row: 10 pixels give (10 + 7) / 8 = 2. The sum is taken in size_t so that a
    // width near 2^32 does not wrap where size_t has 64 bits.
    page.bitmap.uStride = (size_t{uWidth} + 7) / 8;
    m_page = std::move(page);
}

// Needs an open page. The local reference points into m_page, so the reset has to come last.
void Document::EndPage() {
    Page& page = *m_page;
    DecodedPage out;
    out.uNumber = page.uNumber;
    out.uXResolution = page.uXRes;
    out.uYResolution = page.uYRes;
    // Going through Pixels gives a page on which nothing was composed its default pixels too.
    out.bitmap = std::move(Pixels(page));
    ++m_uPagesDone;
    if (m_pOnPage != nullptr) (*m_pOnPage)(std::move(out));
    else m_pages.push_back(std::move(out));
    // What belongs to the page is needed no more.
    for (auto it = m_results.begin(); it != m_results.end();) {
        if (it->second.uPage == page.uNumber && it->second.uPage != 0) {
            // Taken off before the erase, while the dictionary can still be asked for its size.
            if (it->second.pSymbols) m_uSymbolsHeld -= it->second.pSymbols->exported.size();
            it = m_results.erase(it);
        } else {
            ++it;
        }
    }
    m_page.reset();
}

void Document::GenericRegion(const SegmentHeader& seg) {
    RegionInfo info = ReadRegionInfo(seg);
    const std::span<const uint8_t> data = seg.data;
    if (data.size() < REGION_INFO_SIZE + 1) Refuse(seg, "segment data is truncated");
    // Bit 0 is MMR, bits 1 and 2 the template, bit 3 typical prediction. 0x0A, for example, is
    // arithmetic coding with template 1 and prediction on.
    const uint8_t ucFlags = data[REGION_INFO_SIZE];
    const bool bMmr = ucFlags & 1;
    if (ucFlags & 0x10) Refuse(seg, "extended templates are not defined by T.88 as this decoder reads it");
    GenericParams params;
    params.ucTemplate = (ucFlags >> 1) & 3;
    params.bTpgdon = (ucFlags >> 3) & 1;
    params.bNativeSltp = m_limits.bNativeSltp;
    uint64_t uPos = REGION_INFO_SIZE + 1;
    if (!bMmr) {
        // Template 0 has four adaptive pixels and the others one, each an X and a Y byte: 8 bytes
        // or 2. MMR data has none.
        const int nAt = params.ucTemplate == 0 ? 4 : 1;
        if (data.size() < uPos + 2 * nAt) Refuse(seg, "segment data is truncated");
        // The offsets are signed: 0xFD is -3.
        for (int i = 0; i < 2 * nAt; ++i) params.at[i] = static_cast<int8_t>(data[uPos++]);
        CheckAtPixels(params, Name(seg).c_str());
    }
    std::span<const uint8_t> coded = data.subspan(uPos);
    if (seg.uDeclaredLength == DATA_LENGTH_UNKNOWN) {
        // T.88 7.2.7: the row count after the end marker gives the true height.
        if (seg.uRowCount > info.uHeight)
            Refuse(seg, "row count " + std::to_string(seg.uRowCount) + " exceeds the region height " +
                            std::to_string(info.uHeight));
        info.uHeight = seg.uRowCount;
        // The row count fills the last four bytes, which the coder must not read as coded data.
        coded = coded.first(coded.size() - 4);
    }
    // An immediate region's rows below a page of known height show nowhere, and no later
    // row of the region depends on them: its decoding stops at the page's last row (a
    // region announcing a million rows over a page of a thousand costs what the page does).
    // Its columns right of the page show nowhere either, but each row codes them before the
    // next: decoded, and not kept. The fill past the coded data is sized by what shows.
    uint32_t uKeptWidth = info.uWidth;
    // PageOf also refuses an immediate region without its page here, before any decoding is spent
    // on it.
    if (seg.ucType != SEG_INTERMEDIATE_GENERIC) {
        const Page& page = PageOf(seg);
        // A page of unknown height is not a bound, since Place grows it to fit the region.
        if (!page.bUnknownHeight) {
            // On a page of 1000 rows, a region at row 900 shows at most 100. The comparison comes
            // first because the unsigned difference would wrap for a region starting below the
            // page.
            const uint32_t uVisible = info.uY >= page.bitmap.uHeight ? 0 : page.bitmap.uHeight - info.uY;
            if (info.uHeight > uVisible) info.uHeight = uVisible;
        }
        const uint32_t uVisibleW = info.uX >= page.bitmap.uWidth ? 0 : page.bitmap.uWidth - info.uX;
        // MMR is left out: its decoder is given a single width, the coded one, and the bitmap
        // keeps it.
        if (!bMmr && uKeptWidth > uVisibleW) uKeptWidth = uVisibleW;
    }
    Bitmap bitmap;
    if (bMmr) {
        bitmap = info.uWidth == 0 || info.uHeight == 0 ? Bitmap(info.uWidth, info.uHeight)
                                                       : DecodeGenericMmr(coded, info.uWidth, info.uHeight);
    } else if (uKeptWidth == 0 || info.uHeight == 0) {
        bitmap = Bitmap(uKeptWidth, info.uHeight);  // nothing to decode or to place
    } else {
        bitmap = Bitmap(uKeptWidth, info.uHeight);
        // The bitmap may be narrower than the coded rows, so the decoder is told the full width it
        // has to read through.
        params.uCodedWidth = info.uWidth;
        ArithDecoder dec(coded, uint64_t{uKeptWidth} * info.uHeight);
        // One adaptive state for each value of a 16-bit context, the size template 0 needs; the
        // other templates use fewer.
        std::vector<uint8_t> contexts(65536, 0);
        DecodeGenericArith(dec, contexts, params, bitmap);
    }
    // An intermediate region was not cut to any page, so info and bitmap still agree in size, as a
    // later refinement expects.
    Place(seg, info, std::move(bitmap));
}

void Document::RefinementRegion(const SegmentHeader& seg) {
    const RegionInfo info = ReadRegionInfo(seg);
    const std::span<const uint8_t> data = seg.data;
    if (data.size() < REGION_INFO_SIZE + 1) Refuse(seg, "segment data is truncated");
    const uint8_t ucFlags = data[REGION_INFO_SIZE];
    RefinementParams params;
    params.ucTemplate = ucFlags & 1;
    params.bTpgron = (ucFlags >> 1) & 1;
    uint64_t uPos = REGION_INFO_SIZE + 1;
    // Only template 0 has adaptive pixels: two, of two signed bytes each.
    if (params.ucTemplate == 0) {
        if (data.size() < uPos + 4) Refuse(seg, "segment data is truncated");
        for (int i = 0; i < 4; ++i) params.at[i] = static_cast<int8_t>(data[uPos++]);
    }
    if (info.uWidth == 0 || info.uHeight == 0) {
        // An empty region refines nothing; its rows, however many, are no work.
        if (seg.ucType == SEG_INTERMEDIATE_REFINEMENT) Place(seg, info, Bitmap(info.uWidth, info.uHeight));
        return;
    }
    // The reference: the intermediate region referred to, or the page under the region.
    Bitmap pageArea;
    const Bitmap* pReference = nullptr;
    const SegmentResult* pRef = nullptr;
    // Referred segments that hold no region are passed over here. If none holds one, the check
    // below refuses the list, so the page serves as reference only when nothing is referred to.
    for (const uint32_t uRef : seg.referred) {
        const SegmentResult& r = Referred(seg, uRef);
        if (r.pRegion) {
            if (pRef != nullptr) Refuse(seg, "refers to more than one region");
            pRef = &r;
        }
    }
    if (pRef != nullptr) {
        // Reference and result are matched pixel by pixel, so their sizes must agree; their
        // positions may differ.
        if (pRef->region.uWidth != info.uWidth || pRef->region.uHeight != info.uHeight)
            Refuse(seg, "refines a region of another size");
        pReference = pRef->pRegion.get();
    } else {
        if (!seg.referred.empty()) Refuse(seg, "refers to no intermediate region");
        Page& page = PageOf(seg);
        // The rows under the region must exist before they are copied; on a growing page the new
        // ones hold the default pixel.
        EnsureRows(seg, page, uint64_t{info.uY} + info.uHeight);
        pageArea = Bitmap(info.uWidth, info.uHeight);
        // The negative offset moves the page so that its pixel (uX, uY) lands on (0, 0): for a
        // region at (100, 40) the page is drawn at (-100, -40). 64 bits are needed because an
        // unsigned 32-bit position may not fit a signed one.
        Compose(pageArea, Pixels(page), -int64_t{info.uX}, -int64_t{info.uY}, OP_REPLACE);
        pReference = &pageArea;
    }
    Bitmap bitmap(info.uWidth, info.uHeight);
    ArithDecoder dec(data.subspan(uPos), uint64_t{info.uWidth} * info.uHeight);
    std::vector<uint8_t> contexts(REFINEMENT_CONTEXTS, 0);
    DecodeRefinement(dec, contexts, *pReference, params, bitmap);
    if (pRef == nullptr && seg.ucType != SEG_INTERMEDIATE_REFINEMENT) {
        // In-place refinement of the page: the result replaces what it refined (T.88 7.4.7.5).
        Page& page = PageOf(seg);
        Compose(Pixels(page), bitmap, info.uX, info.uY, info.ucOp);
        page.bUntouched = false;
        return;
    }
    Place(seg, info, std::move(bitmap));
}

void Document::SymbolDictionarySegment(const SegmentHeader& seg) {
    SymbolDictInputs inputs;
    std::vector<std::shared_ptr<const HuffmanTable>> tables;
    // Imported symbols are appended in the order of the references, which fixes their positions in
    // the list.
    for (const uint32_t uRef : seg.referred) {
        const SegmentResult& r = Referred(seg, uRef);
        if (r.pSymbols) {
            inputs.inputSymbols.insert(inputs.inputSymbols.end(), r.pSymbols->exported.begin(),
                                       r.pSymbols->exported.end());
            inputs.inputStores.insert(inputs.inputStores.end(), r.pSymbols->stores.begin(), r.pSymbols->stores.end());
            // With several dictionaries referred to, the last one is the source of the contexts.
            inputs.pContextSource = r.pSymbols.get();
        } else if (r.pTable) {
            inputs.customTables.push_back(r.pTable.get());
        }
    }
    // The count before this dictionary; its own exports are added once it is decoded.
    inputs.uSymbolsHeld = m_uSymbolsHeld;
    auto dict =
        std::make_shared<const SymbolDictionary>(DecodeSymbolDictionary(seg.data, inputs, m_limits, seg.uNumber));
    m_uSymbolsHeld += dict->exported.size();
    SegmentResult& r = m_results[seg.uNumber];
    r.ucType = seg.ucType;
    r.uPage = seg.uPage;
    r.pSymbols = std::move(dict);
}

void Document::TextRegion(const SegmentHeader& seg) {
    const RegionInfo info = ReadRegionInfo(seg);
    const std::span<const uint8_t> data = seg.data;
    uint64_t uPos = REGION_INFO_SIZE;
    // Counts from the current uPos, which it sees by reference, so it must be called before each
    // read that moves on. Optional fields shift whatever follows them.
    auto need = [&](uint64_t uBytes) {
        if (data.size() < uPos + uBytes) Refuse(seg, "segment data is truncated");
    };
    need(2);
    const uint16_t wFlags = ReadBe16(data, uPos);
    uPos += 2;
    TextParams p;
    p.bHuffman = wFlags & 1;
    p.bRefine = (wFlags >> 1) & 1;
    p.uLogStrips = (wFlags >> 2) & 3;
    p.ucRefCorner = (wFlags >> 4) & 3;
    p.bTransposed = (wFlags >> 6) & 1;
    p.ucCombOp = (wFlags >> 7) & 3;
    p.bDefaultPixel = (wFlags >> 9) & 1;
    p.nDsOffset = (wFlags >> 10) & 0x1F;
    // Five bits in two's complement, -16 to 15: 0x1F is 31 - 32 = -1, while 0x0F stays 15.
    if (p.nDsOffset & 0x10) p.nDsOffset -= 0x20;
    p.ucRTemplate = (wFlags >> 15) & 1;
    uint16_t wHuffFlags = 0;
    if (p.bHuffman) {
        need(2);
        wHuffFlags = ReadBe16(data, uPos);
        uPos += 2;
    }
    // These bytes are present only when symbols are refined and with template 0; reading them
    // otherwise would eat into the instance count.
    if (p.bRefine && p.ucRTemplate == 0) {
        need(4);
        for (int i = 0; i < 4; ++i) p.rat[i] = static_cast<int8_t>(data[uPos++]);
    }
    need(4);
    p.uNumInstances = ReadBe32(data, uPos);
    uPos += 4;
    if (p.uNumInstances > m_limits.uMaxInstances)
        Refuse(seg, std::to_string(p.uNumInstances) + " symbol instances, more than the limit of " +
                        std::to_string(m_limits.uMaxInstances));

    // A symbol's ID is its position in this list, so the order of the references matters. The
    // pointers stay good because m_results holds the dictionaries.
    std::vector<const PackedSymbol*> symbols;
    std::vector<const HuffmanTable*> custom;
    for (const uint32_t uRef : seg.referred) {
        const SegmentResult& r = Referred(seg, uRef);
        if (r.pSymbols) symbols.insert(symbols.end(), r.pSymbols->exported.begin(), r.pSymbols->exported.end());
        else if (r.pTable) custom.push_back(r.pTable.get());
    }
    size_t uNextCustom = 0;
    // Turns a selection field into a table. 3 takes the next custom table, other values index the
    // standard list, and a 0 in the list marks a value not allowed: with {6, 7, 0}, 1 gives
    // standard table 7 and 2 is refused.
    auto select = [&](int nSelection, std::initializer_list<int> standard, const char* pszWhat) -> const HuffmanTable* {
        // The data size field has a single bit, so there 1 already means a custom table; the list
        // {1} marks that case.
        if (nSelection == 3 || (standard.size() == 1 && nSelection == 1 && std::data(standard)[0] == 1)) {
            if (uNextCustom >= custom.size())
                Refuse(seg, std::string("no custom Huffman table for ") + pszWhat + " among the referred segments");
            // Custom tables are used up in the order they are referred to, so the calls below must
            // keep the order of the fields.
            return custom[uNextCustom++];
        }
        if (static_cast<size_t>(nSelection) >= standard.size() || std::data(standard)[nSelection] == 0)
            Refuse(seg, std::string("invalid Huffman table selection for ") + pszWhat);
        return &StandardTable(std::data(standard)[nSelection]);
    };
    TextSources sources;
    sources.uMaxPixels = m_limits.uMaxPixels;
    std::vector<uint8_t> grContexts(REFINEMENT_CONTEXTS, 0);
    sources.pRefinementContexts = &grContexts;
    // Declared outside the branches because sources and p keep pointers to them that
    // DecodeTextRegion follows after the branches have ended.
    std::optional<BitReader> bits;
    std::optional<ArithDecoder> arith;
    std::unique_ptr<TextArithCoders> coders;
    std::unique_ptr<HuffmanTable> symbolIds;
    if (p.bHuffman) {
        p.pFs = select(wHuffFlags & 3, {6, 7, 0}, "first symbol S");
        p.pDs = select((wHuffFlags >> 2) & 3, {8, 9, 10}, "symbol S difference");
        p.pDt = select((wHuffFlags >> 4) & 3, {11, 12, 13}, "strip delta T");
        p.pRdw = select((wHuffFlags >> 6) & 3, {14, 15, 0}, "refinement delta width");
        p.pRdh = select((wHuffFlags >> 8) & 3, {14, 15, 0}, "refinement delta height");
        p.pRdx = select((wHuffFlags >> 10) & 3, {14, 15, 0}, "refinement X offset");
        p.pRdy = select((wHuffFlags >> 12) & 3, {14, 15, 0}, "refinement Y offset");
        p.pRsize = select((wHuffFlags >> 14) & 1, {1}, "refinement data size");
        bits.emplace(data.subspan(uPos));
        // The symbol ID codes stand ahead of the instances in the same bit stream, so they are
        // read first and from the same reader.
        symbolIds = ReadSymbolIdTable(*bits, static_cast<uint32_t>(symbols.size()));
        p.pSymbolIds = symbolIds.get();
        sources.pBits = &*bits;
    } else {
        // Arithmetic coding uses IDs of a fixed length: 5 symbols need 3 bits.
        p.uSymCodeLength = CeilLog2(symbols.size());
        arith.emplace(data.subspan(uPos));
        coders = std::make_unique<TextArithCoders>(p.uSymCodeLength);
        sources.pArith = &*arith;
        sources.pCoders = coders.get();
    }
    Bitmap bitmap;
    try {
        bitmap = DecodeTextRegion(p, info.uWidth, info.uHeight, symbols, sources);
    } catch (const Error& e) {
        Refuse(seg, e.what());
    }
    Place(seg, info, std::move(bitmap));
}

void Document::HalftoneRegion(const SegmentHeader& seg) {
    const RegionInfo info = ReadRegionInfo(seg);
    const PatternDictionary* pPatterns = nullptr;
    for (const uint32_t uRef : seg.referred) {
        const SegmentResult& r = Referred(seg, uRef);
        // If several pattern dictionaries are referred to, the last one is used.
        if (r.pPatterns) pPatterns = r.pPatterns.get();
    }
    if (pPatterns == nullptr) Refuse(seg, "refers to no pattern dictionary");
    if (info.uWidth == 0 || info.uHeight == 0) {
        Place(seg, info, Bitmap(info.uWidth, info.uHeight));  // nothing to draw the grid on
        return;
    }
    Bitmap bitmap = DecodeHalftoneRegion(seg.data.subspan(REGION_INFO_SIZE), info.uWidth, info.uHeight, *pPatterns,
                                         m_limits, Name(seg));
    Place(seg, info, std::move(bitmap));
}

// Intermediate and immediate kinds share a decoder, and Place tells them apart afterwards.
void Document::Segment(const SegmentHeader& seg) {
    switch (seg.ucType) {
        case SEG_SYMBOL_DICTIONARY: SymbolDictionarySegment(seg); break;
        case SEG_INTERMEDIATE_TEXT:
        case SEG_IMMEDIATE_TEXT:
        case SEG_IMMEDIATE_LOSSLESS_TEXT: TextRegion(seg); break;
        case SEG_PATTERN_DICTIONARY: {
            SegmentResult& r = m_results[seg.uNumber];
            r.ucType = seg.ucType;
            r.uPage = seg.uPage;
            r.pPatterns =
                std::make_shared<const PatternDictionary>(DecodePatternDictionary(seg.data, m_limits, seg.uNumber));
            break;
        }
        case SEG_INTERMEDIATE_HALFTONE:
        case SEG_IMMEDIATE_HALFTONE:
        case SEG_IMMEDIATE_LOSSLESS_HALFTONE: HalftoneRegion(seg); break;
        case SEG_INTERMEDIATE_GENERIC:
        case SEG_IMMEDIATE_GENERIC:
        case SEG_IMMEDIATE_LOSSLESS_GENERIC: GenericRegion(seg); break;
        case SEG_INTERMEDIATE_REFINEMENT:
        case SEG_IMMEDIATE_REFINEMENT:
        case SEG_IMMEDIATE_LOSSLESS_REFINEMENT: RefinementRegion(seg); break;
        case SEG_PAGE_INFORMATION: StartPage(seg); break;
        case SEG_END_OF_PAGE:
            // Called for its check alone: the end of a page that is not open is refused, so
            // EndPage has a page to close.
            PageOf(seg);
            EndPage();
            break;
        case SEG_END_OF_STRIPE: {
            Page& page = PageOf(seg);
            if (seg.data.size() < 4) Refuse(seg, "segment data is truncated");
            // The segment gives the last row of the stripe, counted from 0: 799 means 800 rows. In
            // 64 bits the highest value does not wrap to 0.
            const uint64_t uRows = uint64_t{ReadBe32(seg.data, 0)} + 1;
            if (page.bUnknownHeight) {
                // Grows the page even where no region reached the end of the stripe; those rows
                // keep the default pixel.
                EnsureRows(seg, page, uRows);
                if (uRows > page.uStripedHeight) page.uStripedHeight = static_cast<uint32_t>(uRows);
            }
            break;
        }
        case SEG_TABLES: {
            SegmentResult& r = m_results[seg.uNumber];
            r.ucType = seg.ucType;
            r.uPage = seg.uPage;
            r.pTable = std::make_shared<const HuffmanTable>(
                ParseCustomTable(seg.data, static_cast<size_t>(m_limits.uMaxTableLines)));
            break;
        }
        case SEG_EXTENSION: {
            if (seg.data.size() >= 4 && (ReadBe32(seg.data, 0) & EXTENSION_NECESSARY))
                Refuse(seg, "an extension of type 0x" + std::to_string(ReadBe32(seg.data, 0)) +
                                " that must be understood and is not");
            break;
        }
        // Known types that add nothing to a page; a type not listed is refused.
        case SEG_END_OF_FILE:
        case SEG_PROFILES:
        case SEG_COLOUR_PALETTE: break;
        default: Refuse(seg, "reserved segment type");
    }
}

std::vector<DecodedPage> Document::Run() {
    std::set<uint32_t> pagesStarted;  // with one page picked: the others, passed over
    for (const SegmentHeader& seg : m_file.segments) {
        if (seg.ucType == SEG_END_OF_FILE) break;
        if (seg.ucType == SEG_PAGE_INFORMATION) pagesStarted.insert(seg.uPage);
        // Segments of page 0 are decoded whichever page is picked, since that page may refer to
        // them.
        if (m_onlyPage && seg.uPage != 0 && seg.uPage != *m_onlyPage) {
            // Passed over, but not a segment of no page at all: the whole file's decoding
            // refuses it, so picking one page must too.
            if (!pagesStarted.contains(seg.uPage))
                Refuse(seg,
                       "belongs to page " + std::to_string(seg.uPage) + ", which has no page information before it");
            continue;
        }
        try {
            Segment(seg);
        } catch (const Error& e) {
            // Messages from the coders below the segment's own code gain its name.
            if (std::string_view(e.what()).starts_with("segment ")) throw;
            Refuse(seg, e.what());
        }
        // The picked page is finished, so the rest of the file is not looked at.
        if (m_onlyPage && m_uPagesDone > 0) break;
    }
    // An embedded stream may end without an end of page.
    if (m_page) EndPage();
    // m_pages is a member, so it would be copied without the move. With a callback it is empty.
    return std::move(m_pages);
}

}  // namespace

std::vector<DecodedPage> DecodeAllPages(std::span<const uint8_t> file, bool bEmbedded, std::span<const uint8_t> globals,
                                        const DecodeLimits& limits) {
    // The document keeps a reference to this, so it has to stay alive until Run returns.
    const ParsedFile parsed = ParseFile(file, bEmbedded, globals, limits.segments);
    Document doc(parsed, limits, std::nullopt);
    return doc.Run();
}

void DecodePages(std::span<const uint8_t> file, bool bEmbedded, std::span<const uint8_t> globals,
                 const DecodeLimits& limits, const std::function<void(DecodedPage&&)>& onPage) {
    const ParsedFile parsed = ParseFile(file, bEmbedded, globals, limits.segments);
    Document doc(parsed, limits, std::nullopt, &onPage);
    (void)doc.Run();
}

DecodedPage DecodePage(std::span<const uint8_t> file, bool bEmbedded, std::span<const uint8_t> globals, uint32_t uPage,
                       const DecodeLimits& limits) {
    const ParsedFile parsed = ParseFile(file, bEmbedded, globals, limits.segments);
    Document doc(parsed, limits, uPage);
    std::vector<DecodedPage> pages = doc.Run();
    // Run does not fail when the picked page never turns up; it returns no pages, which is turned
    // into an error here.
    if (pages.empty()) throw Error("the file has no page " + std::to_string(uPage));
    // Two page informations in a row with the picked number give two pages; the first is the one
    // returned.
    return std::move(pages.front());
}

// Reads page information and end-of-stripe segments alone and refuses nothing: a page information
// too short for its fields is left out.
std::vector<PageSummary> SummarisePages(const ParsedFile& file) {
    std::vector<PageSummary> out;
    for (const SegmentHeader& seg : file.segments) {
        // A page of unknown height is as high as its last stripe reaches.
        if (seg.ucType == SEG_END_OF_STRIPE && !out.empty() && out.back().uNumber == seg.uPage &&
            seg.data.size() >= 4 && out.back().bUnknownHeight) {
            const uint32_t uRows = ReadBe32(seg.data, 0) + 1;
            // The first stripe replaces the unknown height and later ones can only raise it: last
            // rows 799 and 1599 give 800, then 1600. Without stripes it stays 0xFFFFFFFF.
            if (out.back().uHeight == UNKNOWN_HEIGHT || uRows > out.back().uHeight) out.back().uHeight = uRows;
            continue;
        }
        if (seg.ucType != SEG_PAGE_INFORMATION || seg.data.size() < 19) continue;
        PageSummary s;
        s.uNumber = seg.uPage;
        s.uWidth = ReadBe32(seg.data, 0);
        s.uHeight = ReadBe32(seg.data, 4);
        s.bUnknownHeight = s.uHeight == UNKNOWN_HEIGHT;
        s.uXResolution = ReadBe32(seg.data, 8);
        s.uYResolution = ReadBe32(seg.data, 12);
        s.ucFlags = seg.data[16];
        // The top bit says striped and the other 15 give the largest stripe: 0x8320 is a striped
        // page with stripes of up to 800 rows.
        const uint16_t wStriping = ReadBe16(seg.data, 17);
        s.bStriped = (wStriping & 0x8000) != 0;
        s.wMaxStripe = wStriping & 0x7FFF;
        out.push_back(s);
    }
    return out;
}

}  // namespace Tavrix::T88
