#include "t88/segments/relayout.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "format/records.hpp"
#include "format/strict_layout.hpp"
#include "t88/error.hpp"
#include "t88/segments/segment.hpp"

namespace Tavrix::T88 {

namespace Codecs = Kernel::Codecs;

namespace {

using Codecs::IsValidATPixel;
using Codecs::JBIG2_ID_STRING;

// Segment types (T.88 7.3) that the parser tells apart.
constexpr uint8_t TYPE_IMMEDIATE_GENERIC = Codecs::SGM_TYPE_IMMEDIATE_GENERIC;
constexpr uint8_t TYPE_IMMEDIATE_LOSSLESS_GENERIC = Codecs::SGM_TYPE_IMMEDIATE_LOSSLESS_GENERIC;
constexpr uint8_t TYPE_PAGE_INFO = Codecs::SGM_TYPE_PAGE_INFO;
constexpr uint8_t TYPE_END_OF_PAGE = Codecs::SGM_TYPE_END_OF_PAGE;
constexpr uint8_t TYPE_END_OF_STRIPE = 50;
constexpr uint8_t TYPE_END_OF_FILE = Codecs::SGM_TYPE_END_OF_FILE;
constexpr uint8_t TYPE_PROFILES = 52;
constexpr uint8_t TYPE_EXTENSION = 62;

constexpr uint32_t UNKNOWN = 0xFFFFFFFFu;
constexpr uint32_t PAGE_INFO_DATA_SIZE = 19;
constexpr uint32_t REGION_INFO_SIZE = 17;     // width, height, x, y, region flags
constexpr uint32_t EXTENSION_NECESSARY = 0x80000000u;  // T.88 7.4.14: must be understood

[[nodiscard]] uint32_t Be32(std::span<const uint8_t> in, uint64_t uOffset) {
    return (uint32_t{in[uOffset]} << 24) | (uint32_t{in[uOffset + 1]} << 16) | (uint32_t{in[uOffset + 2]} << 8) |
           uint32_t{in[uOffset + 3]};
}
[[nodiscard]] uint16_t Be16(std::span<const uint8_t> in, uint64_t uOffset) {
    return static_cast<uint16_t>((in[uOffset] << 8) | in[uOffset + 1]);
}

void Put32(std::vector<uint8_t>& out, uint32_t uValue) {
    out.push_back(static_cast<uint8_t>(uValue >> 24));
    out.push_back(static_cast<uint8_t>(uValue >> 16));
    out.push_back(static_cast<uint8_t>(uValue >> 8));
    out.push_back(static_cast<uint8_t>(uValue));
}

// A short-form segment header of the codec's layout.
void PutSegmentHeader(std::vector<uint8_t>& out, uint32_t uNumber, uint8_t ucType, uint32_t uDataLength) {
    Put32(out, uNumber);
    out.push_back(ucType);
    out.push_back(0);  // no referred-to segments
    out.push_back(1);  // page association
    Put32(out, uDataLength);
}

std::string Format(const char* pszFormat, auto... args) {
    char sz[256];
    std::snprintf(sz, sizeof sz, pszFormat, args...);
    return sz;
}

// One segment as the organisation places it: where its data stands and how long it truly is.
struct Segment {
    uint64_t uHeaderOffset = 0;
    uint64_t uHeaderLength = 0;
    size_t uReferred = 0;  // referred-to segments
    uint32_t uNumber = 0;
    uint8_t ucType = 0;
    uint32_t uPage = 0;
    uint32_t uDeclaredLength = 0;  // UNKNOWN when the header left it open
    uint64_t uDataOffset = 0;
    uint64_t uDataLength = 0;      // bytes of the data part, end sequence and row count included
    uint32_t uRowCount = 0;        // the row count that ends a data part of unknown length
};

// The bytes of generic region data that precede the coded data: region information, flags
// and the AT bytes (none with MMR).
uint32_t GenericDataHeaderSize(uint8_t ucGBFlags) {
    if (ucGBFlags & 1) return REGION_INFO_SIZE + 1;
    return REGION_INFO_SIZE + 1 + (((ucGBFlags >> 1) & 3) == 0 ? 8 : 2);
}

// Walks the segments of either organisation with the T.88 library's parser (the one segment
// parser of the project) into this file's list.
bool ParseSegments(std::span<const uint8_t> in, bool bEmbedded, std::vector<Segment>& segments,
                   std::vector<std::string>& reasons, std::string& error) {
    T88::ParsedFile parsed;
    try {
        parsed = T88::ParseFile(in, bEmbedded);
    } catch (const T88::Error& e) {
        error = e.what();
        return false;
    }
    if (parsed.bPageCountKnown && parsed.uPageCount > 1) reasons.push_back(Format("%u pages", parsed.uPageCount));
    for (const T88::SegmentHeader& h : parsed.segments) {
        Segment seg;
        seg.uNumber = h.uNumber;
        seg.ucType = h.ucType;
        seg.uPage = h.uPage;
        seg.uDeclaredLength = h.uDeclaredLength;
        seg.uDataOffset = static_cast<uint64_t>(h.data.data() - in.data());
        seg.uDataLength = h.data.size();
        seg.uRowCount = h.uRowCount;
        seg.uHeaderOffset = h.uHeaderOffset;
        seg.uHeaderLength = h.uHeaderLength;
        seg.uReferred = h.referred.size();
        segments.push_back(seg);
    }
    return true;
}

struct SourceRegion {
    uint32_t uNumber;
    uint32_t uWidth, uHeight, uX, uY;
    uint8_t ucRegionFlags, ucGBFlags;
    int8_t at[8];
    uint64_t uCodedOffset, uCodedLength;
};

std::vector<uint8_t> BuildStrictFile(const RelaidPage& page, const SourceRegion& region, uint32_t uHeight,
                                     std::span<const uint8_t> coded) {
    const bool bFourAT = ((region.ucGBFlags >> 1) & 3) == 0;
    const uint32_t uDataHeader = bFourAT ? Codecs::GB_DATA_HEADER_SIZE_FOUR_AT : Codecs::GB_DATA_HEADER_SIZE_ONE_AT;
    std::vector<uint8_t> out(JBIG2_ID_STRING, JBIG2_ID_STRING + 8);
    out.reserve(13 + 30 + 37 + coded.size() + 22);
    out.push_back(1);  // sequential, page count given
    Put32(out, 1);

    PutSegmentHeader(out, 1, TYPE_PAGE_INFO, PAGE_INFO_DATA_SIZE);
    Put32(out, page.uWidth);
    Put32(out, uHeight);
    Put32(out, page.uXDpi);  // the codec hands the value to the host unconverted: give it dots per inch
    Put32(out, page.uYDpi);
    out.push_back(0x41);     // lossless, operator overridden, default pixel 0
    out.push_back(0);
    out.push_back(0);        // not striped

    PutSegmentHeader(out, 2, TYPE_IMMEDIATE_LOSSLESS_GENERIC, static_cast<uint32_t>(uDataHeader + coded.size()));
    Put32(out, page.uWidth);
    Put32(out, uHeight);
    Put32(out, 0);
    Put32(out, 0);
    out.push_back(0);  // OR onto the white page: the region's own pixels
    out.push_back(region.ucGBFlags);
    for (int i = 0; i < (bFourAT ? 8 : 2); ++i) out.push_back(static_cast<uint8_t>(region.at[i]));
    out.insert(out.end(), coded.begin(), coded.end());

    PutSegmentHeader(out, 3, TYPE_END_OF_PAGE, 0);
    PutSegmentHeader(out, 4, TYPE_END_OF_FILE, 0);
    return out;
}

std::string JoinReasons(const std::vector<std::string>& reasons) {
    std::string s;
    for (size_t i = 0; i < reasons.size(); ++i) {
        if (i) s += "; ";
        s += reasons[i];
    }
    return s;
}

// Whether a region combined with operator ucOp onto a fresh page area of default pixel
// bDefault shows its own pixels (T.88 6.2.5.10 / 7.4.8.5).
bool ShowsOwnPixels(uint8_t ucOp, bool bDefault) {
    if (ucOp == 4) return true;                   // REPLACE
    return bDefault ? (ucOp == 1 || ucOp == 3)    // AND, XNOR with 1
                    : (ucOp == 0 || ucOp == 2);   // OR, XOR with 0
}

constexpr const char* OPERATOR_NAMES[] = {"OR", "AND", "XOR", "XNOR", "REPLACE"};

}  // namespace

bool RelayoutJbig2(std::span<const uint8_t> in, bool bEmbedded, RelaidPage& out, std::string& error) {
    out = RelaidPage{};
    error.clear();
    std::vector<Segment> segments;
    std::vector<std::string> reasons;
    if (!ParseSegments(in, bEmbedded, segments, reasons, error)) return false;

    std::map<uint8_t, unsigned> unsupported;
    unsigned nPageInfos = 0;
    std::set<uint32_t> pages;  // distinct page associations of page-bound segments
    bool bHavePage = false;
    bool bRegionBeforePage = false;
    bool bEndOfPage = false;
    uint32_t uPageNumber = 0;  // page association of the page information
    bool bNeedEndOfStripeHeight = false;
    uint64_t uLastStripeEnd = 0;   // one past the last row that an end-of-stripe segment names
    std::vector<SourceRegion> regions;

    for (const Segment& seg : segments) {
        const uint8_t t = seg.ucType;
        if (seg.uPage != 0 && t != TYPE_END_OF_FILE) pages.insert(seg.uPage);
        switch (t) {
            case TYPE_PAGE_INFO: {
                ++nPageInfos;
                if (bHavePage) break;
                if (seg.uDataLength < PAGE_INFO_DATA_SIZE) {
                    error = Format("page information segment %u is %llu bytes, not %u", seg.uNumber,
                                   static_cast<unsigned long long>(seg.uDataLength), PAGE_INFO_DATA_SIZE);
                    return false;
                }
                const uint64_t d = seg.uDataOffset;
                bHavePage = true;
                uPageNumber = seg.uPage;
                out.uWidth = Be32(in, d);
                out.uHeight = Be32(in, d + 4);
                out.uXRes = Be32(in, d + 8);
                out.uYRes = Be32(in, d + 12);
                out.ucPageFlags = in[d + 16];
                const uint16_t wStriping = Be16(in, d + 17);
                out.bStriped = (wStriping & 0x8000) != 0;
                out.bDefaultPixel = (out.ucPageFlags & 0x04) != 0;
                if (out.uHeight == UNKNOWN) {
                    if (!out.bStriped)
                        reasons.push_back("a page of unknown height that is not striped");
                    bNeedEndOfStripeHeight = true;
                }
                break;
            }
            case TYPE_IMMEDIATE_GENERIC:
            case TYPE_IMMEDIATE_LOSSLESS_GENERIC: {
                if (!bHavePage) {
                    bRegionBeforePage = true;
                    break;
                }
                if (seg.uPage != uPageNumber) {
                    reasons.push_back(Format("a generic region (segment %u) associated with page %u, not with page %u",
                                             seg.uNumber, seg.uPage, uPageNumber));
                    break;
                }
                if (bEndOfPage) {
                    reasons.push_back(Format("a generic region (segment %u) after the end of its page", seg.uNumber));
                    break;
                }
                if (seg.uDataLength < REGION_INFO_SIZE + 1) {
                    error = Format("generic region segment %u is truncated", seg.uNumber);
                    return false;
                }
                const uint64_t d = seg.uDataOffset;
                SourceRegion r{};
                r.uNumber = seg.uNumber;
                r.uWidth = Be32(in, d);
                r.uHeight = Be32(in, d + 4);
                r.uX = Be32(in, d + 8);
                r.uY = Be32(in, d + 12);
                r.ucRegionFlags = in[d + 16];
                r.ucGBFlags = in[d + 17];
                const uint32_t uHeader = GenericDataHeaderSize(r.ucGBFlags);
                const uint64_t uTail = seg.uDeclaredLength == UNKNOWN ? 4 : 0;  // the row count
                if (seg.uDataLength < uHeader + uTail) {
                    error = Format("generic region segment %u is truncated", seg.uNumber);
                    return false;
                }
                for (uint32_t i = REGION_INFO_SIZE + 1; i < uHeader; ++i)
                    r.at[i - REGION_INFO_SIZE - 1] = static_cast<int8_t>(in[d + i]);
                r.uCodedOffset = d + uHeader;
                r.uCodedLength = seg.uDataLength - uHeader - uTail;
                if (seg.uDeclaredLength == UNKNOWN) {
                    if (seg.uRowCount > r.uHeight) {
                        error = Format("generic region segment %u ends with a row count of %u, above its height %u",
                                       seg.uNumber, seg.uRowCount, r.uHeight);
                        return false;
                    }
                    r.uHeight = seg.uRowCount;
                }
                regions.push_back(r);
                break;
            }
            case TYPE_END_OF_STRIPE:
                if (seg.uDataLength < 4) {
                    error = Format("end-of-stripe segment %u is truncated", seg.uNumber);
                    return false;
                }
                uLastStripeEnd = std::max(uLastStripeEnd, uint64_t{Be32(in, seg.uDataOffset)} + 1);
                break;
            case TYPE_END_OF_PAGE:
                bEndOfPage = true;
                break;
            case TYPE_END_OF_FILE:
            case TYPE_PROFILES:
                break;
            case TYPE_EXTENSION:
                if (seg.uDataLength >= 4 && (Be32(in, seg.uDataOffset) & EXTENSION_NECESSARY))
                    reasons.push_back(Format("a necessary extension of type 0x%08X", Be32(in, seg.uDataOffset)));
                break;
            default:
                ++unsupported[t];
                break;
        }
    }

    for (const auto& [ucType, nCount] : unsupported) {
        const std::string strName = SegmentTypeName(ucType);
        if (nCount == 1)
            reasons.push_back(Format(std::strchr("aeiou", strName[0]) ? "an %s (segment type %u)" : "a %s (segment type %u)",
                                     strName.c_str(), ucType));
        else
            reasons.push_back(Format("%u %s segments (type %u)", nCount, strName.c_str(), ucType));
    }
    if (nPageInfos > 1 || pages.size() > 1)
        reasons.push_back(Format("%u pages", static_cast<unsigned>(std::max<size_t>(nPageInfos, pages.size()))));
    if (bRegionBeforePage) reasons.push_back("a generic region before the page information");
    if (!bHavePage && reasons.empty()) reasons.push_back("no page information segment");

    for (const SourceRegion& r : regions) {
        if (r.ucGBFlags & 1) reasons.push_back(Format("an MMR-coded generic region (segment %u)", r.uNumber));
        else if (r.ucGBFlags & 0xF0)
            reasons.push_back(Format("generic region flags 0x%02X (extended template) in segment %u", r.ucGBFlags,
                                     r.uNumber));
    }
    if (!reasons.empty()) {
        error = "the file holds " + JoinReasons(reasons) +
                "; only one page of immediate generic regions with arithmetic coding can be read";
        return false;
    }

    // The regions must stack as full-width stripes without overlap.
    std::stable_sort(regions.begin(), regions.end(),
                     [](const SourceRegion& a, const SourceRegion& b) { return a.uY < b.uY; });
    uint64_t uBottom = 0;
    uint64_t uCovered = 0;  // rows that regions cover
    for (const SourceRegion& r : regions) {
        if (r.uX != 0 || r.uWidth != out.uWidth) {
            error = Format("region segment %u is %u pixels wide at x = %u on a page %u wide: only full-width "
                           "regions at x = 0 can be read",
                           r.uNumber, r.uWidth, r.uX, out.uWidth);
            return false;
        }
        if (r.uHeight == UNKNOWN) {
            error = Format("region segment %u gives no height", r.uNumber);
            return false;
        }
        if (r.uY < uBottom) {
            error = Format("region segment %u overlaps the region above it", r.uNumber);
            return false;
        }
        uBottom = uint64_t{r.uY} + r.uHeight;
        uCovered += r.uHeight;
        if (!bNeedEndOfStripeHeight && uBottom > out.uHeight) {
            error = Format("region segment %u reaches below the page", r.uNumber);
            return false;
        }
        const uint8_t ucOp = r.ucRegionFlags & 7;
        if ((r.ucRegionFlags & 0xF8) || ucOp > 4) {
            error = Format("region segment %u has region flags 0x%02X (colour or reserved bits)", r.uNumber,
                           r.ucRegionFlags);
            return false;
        }
        if (!ShowsOwnPixels(ucOp, out.bDefaultPixel)) {
            error = Format("region segment %u is combined with %s onto a page of default pixel %d, so the page "
                           "does not show its coded pixels",
                           r.uNumber, OPERATOR_NAMES[ucOp], out.bDefaultPixel ? 1 : 0);
            return false;
        }
        const int nAT = ((r.ucGBFlags >> 1) & 3) == 0 ? 4 : 1;
        for (int i = 0; i < nAT; ++i) {
            if (!IsValidATPixel(r.at[2 * i], r.at[2 * i + 1])) {
                error = Format("region segment %u has AT pixel A%d = (%d, %d), not before the current pixel",
                               r.uNumber, i + 1, r.at[2 * i], r.at[2 * i + 1]);
                return false;
            }
        }
        if (r.uCodedLength > UNKNOWN - 1 - Codecs::GB_DATA_HEADER_SIZE_FOUR_AT) {
            error = Format("region segment %u is too long", r.uNumber);
            return false;
        }
    }
    // Without an end of page, a file cut short at a segment boundary would look whole: then
    // the regions must cover the page. The embedded form carries no end of page.
    if (!bEndOfPage && !bEmbedded && (bNeedEndOfStripeHeight || uCovered < out.uHeight)) {
        error = "the file ends before its page is complete (no end-of-page segment, and regions cover " +
                std::to_string(uCovered) + " rows of the page)";
        return false;
    }
    if (bNeedEndOfStripeHeight) {
        const uint64_t uHeight = std::max(uLastStripeEnd, uBottom);
        if (uHeight >= UNKNOWN) {
            error = "the striped page's height is out of range";
            return false;
        }
        out.uHeight = static_cast<uint32_t>(uHeight);
    }

    // T.88 gives the resolution in pixels per metre; the codec passes its number to the host.
    auto dpi = [](uint32_t uPpm) { return static_cast<uint32_t>((uint64_t{uPpm} * 254 + 5000) / 10000); };
    out.uXDpi = dpi(out.uXRes);
    out.uYDpi = dpi(out.uYRes);

    for (const SourceRegion& r : regions) {
        if (r.uHeight == 0) continue;  // paints nothing
        RelaidRegion region;
        region.uY = r.uY;
        region.uHeight = r.uHeight;
        region.ucTemplate = (r.ucGBFlags >> 1) & 3;
        region.bTPGDON = (r.ucGBFlags & 8) != 0;
        std::copy(r.at, r.at + 8, region.at);
        region.file = BuildStrictFile(out, r, r.uHeight, in.subspan(r.uCodedOffset, r.uCodedLength));
        out.regions.push_back(std::move(region));
    }
    return true;
}

namespace {

// A short-form header: no referred-to segments, one-byte page association.
bool IsShortForm(std::span<const uint8_t> in, uint64_t uOffset) {
    return (in[uOffset + 4] & 0x40) == 0 && (in[uOffset + 5] >> 5) == 0;
}

// The codec's own answer (its load path's header reading and tests), and one rule more: its
// reader reads every segment header as the short form and never looks at the page
// association size bit or the referred-to count, so a long-form header that happens to pass
// its tests is read there at other offsets than T.88 reads it. Such bytes go to the T.88
// decoder, which reads them as T.88 does; the codec's own files are all short-form.
bool LocateStrict(std::span<const uint8_t> in, Codecs::STRICT_LAYOUT_PIECES& pieces) {
    constexpr uint64_t PAGE_INFO = 13, REGION = 43, HEADER = 11;  // where the layout puts them
    if (!Codecs::Dec_LocateStrictLayout(in.data(), in.size(), &pieces)) return false;
    return IsShortForm(in, PAGE_INFO) && IsShortForm(in, REGION) && IsShortForm(in, pieces.uRegionEnd) &&
           IsShortForm(in, pieces.uRegionEnd + HEADER);
}

}  // namespace

bool IsStrictLayout(std::span<const uint8_t> in) {
    Codecs::STRICT_LAYOUT_PIECES pieces{};
    return LocateStrict(in, pieces);
}

std::vector<uint8_t> EmbeddedFromStrict(std::span<const uint8_t> in) {
    Codecs::STRICT_LAYOUT_PIECES pieces{};
    if (!LocateStrict(in, pieces)) return {};
    return std::vector<uint8_t>(in.begin() + 13, in.begin() + static_cast<std::ptrdiff_t>(pieces.uRegionEnd));
}

bool IsStrictEmbedded(std::span<const uint8_t> in) {
    constexpr size_t REGION = 30;  // page information: 11 header bytes and 19 of data
    if (in.size() < REGION + 4) return false;
    // The file the stream was cut from: the codec's file header before it, and an end of page
    // and end of file after it, numbered after the region, for a stream that has none.
    std::vector<uint8_t> file(JBIG2_ID_STRING, JBIG2_ID_STRING + 8);
    file.push_back(1);  // sequential, page count given
    Put32(file, 1);
    const size_t uHead = file.size();
    file.insert(file.end(), in.begin(), in.end());
    const uint32_t uRegion = Be32(in, REGION);
    PutSegmentHeader(file, uRegion + 1, TYPE_END_OF_PAGE, 0);
    file[file.size() - 5] = in[6];  // the page information's page association
    PutSegmentHeader(file, uRegion + 2, TYPE_END_OF_FILE, 0);
    Codecs::STRICT_LAYOUT_PIECES pieces{};
    if (!LocateStrict(file, pieces)) return false;
    return pieces.uRegionEnd == uHead + in.size() || pieces.uFileEnd == uHead + in.size();
}

bool PeekPageSize(std::span<const uint8_t> in, bool bEmbedded, uint32_t& uWidth, uint32_t& uHeight) {
    std::vector<Segment> segments;
    std::vector<std::string> reasons;
    std::string error;
    if (!ParseSegments(in, bEmbedded, segments, reasons, error)) return false;
    for (const Segment& seg : segments) {
        if (seg.ucType != TYPE_PAGE_INFO) continue;
        if (seg.uDataLength < PAGE_INFO_DATA_SIZE) return false;
        uWidth = Be32(in, seg.uDataOffset);
        uHeight = Be32(in, seg.uDataOffset + 4);
        return true;
    }
    return false;
}

bool SplitForPdf(std::span<const uint8_t> in, bool bEmbedded, PdfJbig2Parts& out, std::string& error) {
    out = PdfJbig2Parts{};
    std::vector<Segment> segments;
    std::vector<std::string> reasons;
    if (!ParseSegments(in, bEmbedded, segments, reasons, error)) return false;
    const auto append = [&in](std::vector<uint8_t>& to, const Segment& seg) {
        const auto header = in.subspan(seg.uHeaderOffset, seg.uHeaderLength);
        const auto data = in.subspan(seg.uDataOffset, seg.uDataLength);
        to.insert(to.end(), header.begin(), header.end());
        to.insert(to.end(), data.begin(), data.end());
    };
    std::map<uint32_t, size_t> pageIndex;  // page association to its place in out.pages
    for (const Segment& seg : segments) {
        if (seg.ucType == TYPE_END_OF_FILE || seg.ucType == TYPE_END_OF_PAGE) continue;
        if (seg.uPage == 0) {
            append(out.globals, seg);
            continue;
        }
        auto it = pageIndex.find(seg.uPage);
        if (it == pageIndex.end()) {
            if (seg.ucType != TYPE_PAGE_INFO) {
                error = Format("segment %u (type %u) comes before the page information of page %u", seg.uNumber,
                               seg.ucType, seg.uPage);
                return false;
            }
            if (seg.uDataLength < PAGE_INFO_DATA_SIZE) {
                error = Format("page information segment %u is %llu bytes, not %u", seg.uNumber,
                               static_cast<unsigned long long>(seg.uDataLength), PAGE_INFO_DATA_SIZE);
                return false;
            }
            PdfJbig2Page page;
            page.uPage = seg.uPage;
            page.uWidth = Be32(in, seg.uDataOffset);
            page.uHeight = Be32(in, seg.uDataOffset + 4);
            page.uXRes = Be32(in, seg.uDataOffset + 8);
            page.uYRes = Be32(in, seg.uDataOffset + 12);
            // Pixels per metre to dots per inch.
            page.uXDpi = static_cast<uint32_t>((uint64_t{page.uXRes} * 254 + 5000) / 10000);
            page.uYDpi = static_cast<uint32_t>((uint64_t{page.uYRes} * 254 + 5000) / 10000);
            if (page.uHeight == UNKNOWN) {
                error = Format("page %u is striped with its height left open", seg.uPage);
                return false;
            }
            it = pageIndex.emplace(seg.uPage, out.pages.size()).first;
            out.pages.push_back(std::move(page));
        }
        PdfJbig2Page& page = out.pages[it->second];
        if ((seg.ucType == TYPE_IMMEDIATE_GENERIC || seg.ucType == TYPE_IMMEDIATE_LOSSLESS_GENERIC ||
             seg.ucType == 36) &&
            seg.uDataLength > REGION_INFO_SIZE && (in[seg.uDataOffset + REGION_INFO_SIZE] & 0x09) == 0x08)
            page.bGenericTpgdon = true;  // arithmetic coding with typical prediction
        append(page.stream, seg);
    }
    if (out.pages.empty()) {
        error = "the file holds no page";
        return false;
    }
    return true;
}

namespace {

// A segment header of its own numbering: no referred-to segments, the page association in
// one byte up to 255 and in four above.
void PutHeader(std::vector<uint8_t>& out, uint32_t uNumber, uint8_t ucType, uint32_t uPage, uint32_t uLength) {
    Put32(out, uNumber);
    out.push_back(static_cast<uint8_t>(ucType | (uPage > 255 ? 0x40 : 0)));
    out.push_back(0);  // no referred-to segments, no retention bits
    if (uPage > 255) Put32(out, uPage);
    else out.push_back(static_cast<uint8_t>(uPage));
    Put32(out, uLength);
}

}  // namespace

bool JoinPages(const std::vector<std::vector<uint8_t>>& pages, std::vector<uint8_t>& out, std::string& error) {
    out.assign(JBIG2_ID_STRING, JBIG2_ID_STRING + 8);
    out.push_back(0x01);  // sequential organisation, the number of pages known
    Put32(out, static_cast<uint32_t>(pages.size()));
    uint32_t uNumber = 0;
    for (size_t uPage = 0; uPage < pages.size(); ++uPage) {
        std::vector<Segment> segments;
        std::vector<std::string> reasons;
        if (!ParseSegments(pages[uPage], true, segments, reasons, error)) {
            error = "page " + std::to_string(uPage + 1) + ": " + error;
            return false;
        }
        const auto uPageNumber = static_cast<uint32_t>(uPage + 1);
        for (const Segment& seg : segments) {
            if (seg.ucType == TYPE_END_OF_PAGE || seg.ucType == TYPE_END_OF_FILE) continue;
            // The codec's segments refer to none, so numbering them anew changes nothing else.
            if (seg.uReferred != 0) {
                error = "page " + std::to_string(uPage + 1) + ": segment " + std::to_string(seg.uNumber) +
                        " refers to other segments";
                return false;
            }
            PutHeader(out, uNumber++, seg.ucType, uPageNumber, seg.uDeclaredLength);
            const auto data = std::span<const uint8_t>(pages[uPage]).subspan(seg.uDataOffset, seg.uDataLength);
            out.insert(out.end(), data.begin(), data.end());
        }
        PutHeader(out, uNumber++, TYPE_END_OF_PAGE, uPageNumber, 0);
    }
    PutHeader(out, uNumber, TYPE_END_OF_FILE, 0, 0);
    return true;
}

}  // namespace Tavrix::T88
