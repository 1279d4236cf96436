/*
 * Turns JBIG2 bytes into one flat list of segments, each holding its header fields and a view of
 * its data. ParseFile checks the file header and picks the walk: sequential and embedded streams
 * alternate header and data, while random-access files give all headers first and all data after
 * them. Both walks use ParseSegmentHeader, which moves the shared position past a header, and then
 * PlaceData, which needs uDataOffset set and fixes where the data ends. The data views point into
 * the caller's buffers, so those must outlive the result. Malformed input ends in an Error.
 */
#include "t88/segments/segment.hpp"

#include <algorithm>
#include <array>

#include "t88/error.hpp"

namespace Tavrix::T88 {
namespace {

constexpr std::array<uint8_t, 8> ID_STRING = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
// Also the offset of the generic region flags byte, which comes directly after these fields.
constexpr uint64_t REGION_INFO_SIZE = 17;  // width, height, x, y, region flags

std::string At(uint64_t uPos) { return "at byte " + std::to_string(uPos); }

// T.88 7.2.7: a generic region whose data length is left open ends with FF AC (arithmetic
// coding) or 00 00 (MMR) and a four-byte row count; the sequences occur nowhere else in the
// coded data.
void FindOpenLengthEnd(std::span<const uint8_t> in, SegmentHeader& seg) {
    if (seg.ucType != SEG_IMMEDIATE_GENERIC && seg.ucType != SEG_IMMEDIATE_LOSSLESS_GENERIC)
        throw Error("segment " + std::to_string(seg.uNumber) + " (" + SegmentTypeName(seg.ucType) +
                    ") gives no data length");
    const uint64_t uSize = in.size();
    // The extra byte is the region flags byte read next.
    if (seg.uDataOffset + REGION_INFO_SIZE + 1 > uSize)
        throw Error("generic region segment " + std::to_string(seg.uNumber) + " is truncated");
    const uint8_t ucFlags = in[seg.uDataOffset + REGION_INFO_SIZE];
    const bool bMmr = (ucFlags & 1) != 0;
    // The search starts behind the region information, the flags byte and the AT bytes, so that
    // none of these can be taken for the marker. MMR has no AT bytes and starts at 17 + 1 = 18;
    // arithmetic coding starts at 26 with template 0 (8 AT bytes) and at 20 with templates 1 to 3
    // (2 AT bytes).
    const uint64_t uHeader = REGION_INFO_SIZE + 1 + (bMmr ? 0 : (((ucFlags >> 1) & 3) == 0 ? 8 : 2));
    const uint8_t ucFirst = bMmr ? 0x00 : 0xFF;
    const uint8_t ucSecond = bMmr ? 0x00 : 0xAC;
    for (uint64_t u = seg.uDataOffset + uHeader; u + 1 < uSize; ++u) {
        if (in[u] != ucFirst || in[u + 1] != ucSecond) continue;
        // The two marker bytes and the four-byte row count must both fit; a marker too near the
        // end counts as not found and leads to the error below.
        if (u + 6 > uSize) break;
        seg.uRowCount = ReadBe32(in, u + 2);
        // The view keeps the marker and row count, so its size is the whole distance to whatever
        // follows this data part.
        seg.data = in.subspan(seg.uDataOffset, u + 6 - seg.uDataOffset);
        return;
    }
    throw Error("generic region segment " + std::to_string(seg.uNumber) +
                " of open length has no end marker and row count");
}

void PlaceData(std::span<const uint8_t> in, SegmentHeader& seg) {
    // The all-ones length is a mark and not a size, so it has to be handled before the bounds
    // check below, which would refuse it.
    if (seg.uDeclaredLength == DATA_LENGTH_UNKNOWN) {
        FindOpenLengthEnd(in, seg);
        return;
    }
    // The sum is taken in 64 bits, so a declared length near 4 GiB cannot wrap round and pass the
    // check.
    if (seg.uDataOffset + seg.uDeclaredLength > in.size())
        throw Error("data of segment " + std::to_string(seg.uNumber) + " (" + SegmentTypeName(seg.ucType) + ", " +
                    std::to_string(seg.uDeclaredLength) + " bytes) runs past the end of the file");
    seg.data = in.subspan(seg.uDataOffset, seg.uDeclaredLength);
}

void CheckCount(const std::vector<SegmentHeader>& segments, const SegmentLimits& limits) {
    // Called before a segment is added, so the list never grows past uMaxSegments. Globals and
    // file segments share one list and therefore one limit.
    if (segments.size() >= limits.uMaxSegments)
        throw Error("more than " + std::to_string(limits.uMaxSegments) + " segments, the limit");
}

void ParseSequential(std::span<const uint8_t> in, uint64_t uPos, bool bFromGlobals, const SegmentLimits& limits,
                     std::vector<SegmentHeader>& segments) {
    // Stops at the end of the bytes or after an end-of-file segment, whichever comes first; bytes
    // behind that segment are not read. Empty input adds nothing.
    while (uPos < in.size()) {
        CheckCount(segments, limits);
        SegmentHeader seg = ParseSegmentHeader(in, uPos, limits);
        seg.uDataOffset = uPos;
        seg.bFromGlobals = bFromGlobals;
        PlaceData(in, seg);
        // Advances by the size found and not by the declared length, which is 0xFFFFFFFF for a
        // data part of open length.
        uPos = seg.uDataOffset + seg.data.size();
        const bool bEnd = seg.ucType == SEG_END_OF_FILE;
        segments.push_back(std::move(seg));
        if (bEnd) break;
    }
}

}  // namespace

std::string SegmentTypeName(uint8_t ucType) {
    switch (ucType) {
        case SEG_SYMBOL_DICTIONARY: return "symbol dictionary";
        case SEG_INTERMEDIATE_TEXT: return "intermediate text region";
        case SEG_IMMEDIATE_TEXT: return "immediate text region";
        case SEG_IMMEDIATE_LOSSLESS_TEXT: return "immediate lossless text region";
        case SEG_PATTERN_DICTIONARY: return "pattern dictionary";
        case SEG_INTERMEDIATE_HALFTONE: return "intermediate halftone region";
        case SEG_IMMEDIATE_HALFTONE: return "immediate halftone region";
        case SEG_IMMEDIATE_LOSSLESS_HALFTONE: return "immediate lossless halftone region";
        case SEG_INTERMEDIATE_GENERIC: return "intermediate generic region";
        case SEG_IMMEDIATE_GENERIC: return "immediate generic region";
        case SEG_IMMEDIATE_LOSSLESS_GENERIC: return "immediate lossless generic region";
        case SEG_INTERMEDIATE_REFINEMENT: return "intermediate generic refinement region";
        case SEG_IMMEDIATE_REFINEMENT: return "immediate generic refinement region";
        case SEG_IMMEDIATE_LOSSLESS_REFINEMENT: return "immediate lossless generic refinement region";
        case SEG_PAGE_INFORMATION: return "page information";
        case SEG_END_OF_PAGE: return "end of page";
        case SEG_END_OF_STRIPE: return "end of stripe";
        case SEG_END_OF_FILE: return "end of file";
        case SEG_PROFILES: return "profiles";
        case SEG_TABLES: return "tables";
        case SEG_COLOUR_PALETTE: return "colour palette";
        case SEG_EXTENSION: return "extension";
        default: return "reserved type " + std::to_string(ucType);
    }
}

bool HasFileHeader(std::span<const uint8_t> in) {
    // The size test comes first because std::equal reads eight bytes from the input without
    // checking for its end.
    return in.size() >= ID_STRING.size() && std::equal(ID_STRING.begin(), ID_STRING.end(), in.begin());
}

SegmentHeader ParseSegmentHeader(std::span<const uint8_t> in, uint64_t& uPos, const SegmentLimits& limits) {
    const uint64_t uSize = in.size();
    const uint64_t uStart = uPos;
    // Compares by subtraction, so that a large position plus a large count cannot overflow. Each
    // read below relies on an earlier call, as ReadBe32 and ReadBe16 check nothing.
    auto need = [&](uint64_t uBytes) {
        if (uBytes > uSize || uPos > uSize - uBytes)
            throw Error("segment header " + At(uStart) + " runs past the end of the data");
    };
    SegmentHeader seg;
    seg.uHeaderOffset = uStart;
    // Six bytes cover the number (4), the flags (1) and the first byte of the referred-to count,
    // whose top three bits choose its form.
    need(6);
    seg.uNumber = ReadBe32(in, uPos);
    const uint8_t ucFlags = in[uPos + 4];
    seg.ucType = ucFlags & 0x3F;
    seg.bPageAssociation4 = (ucFlags & 0x40) != 0;
    uPos += 5;

    // T.88 7.2.4: a short form of one byte for up to 4 segments, or the long form: a 29-bit
    // count in 4 bytes and one retain bit per referred-to segment plus one for this one.
    uint64_t uRefCount = in[uPos] >> 5;
    // The single byte holds both the count and the retain bits, so nothing more is read for them.
    // Of the three-bit values, 0 to 4 are counts, 7 announces the long form, and 5 and 6 are
    // refused.
    if (uRefCount <= 4) {
        seg.bRetainThis = (in[uPos] & 1) != 0;
        uPos += 1;
    } else if (uRefCount == 7) {
        need(4);
        uRefCount = ReadBe32(in, uPos) & 0x1FFFFFFFu;
        uPos += 4;
        // Checked before the count is used for any size or allocation.
        if (uRefCount > limits.uMaxReferred)
            throw Error("segment " + std::to_string(seg.uNumber) + " refers to " + std::to_string(uRefCount) +
                        " segments, more than the limit of " + std::to_string(limits.uMaxReferred));
        // This is (count + 1) bits rounded up to whole bytes: 7 references need 8 bits, (7 + 8) /
        // 8 = 1 byte; 8 references need 9 bits, (8 + 8) / 8 = 2 bytes.
        const uint64_t uRetentionBytes = (uRefCount + 8) / 8;
        need(uRetentionBytes);
        seg.bRetainThis = (in[uPos] & 1) != 0;
        uPos += uRetentionBytes;
    } else {
        throw Error("segment " + std::to_string(seg.uNumber) + " " + At(uStart) +
                    " has an invalid referred-to segment count " + std::to_string(uRefCount));
    }
    // T.88 7.2.5: the size of the referred-to numbers follows this segment's number.
    const uint64_t uRefSize = seg.uNumber <= 256 ? 1 : seg.uNumber <= 65536 ? 2 : 4;
    // Makes sure the numbers are really present before memory is reserved for them.
    need(uRefCount * uRefSize);
    seg.referred.reserve(uRefCount);
    for (uint64_t i = 0; i < uRefCount; ++i) {
        const uint32_t uRef = uRefSize == 1 ? in[uPos] : uRefSize == 2 ? ReadBe16(in, uPos) : ReadBe32(in, uPos);
        // References may only point to lower numbers, so they can form no cycle, and segment 0 can
        // refer to nothing.
        if (uRef >= seg.uNumber)
            throw Error("segment " + std::to_string(seg.uNumber) + " refers to segment " + std::to_string(uRef) +
                        ", which does not come before it");
        seg.referred.push_back(uRef);
        uPos += uRefSize;
    }

    if (seg.bPageAssociation4) {
        need(4);
        seg.uPage = ReadBe32(in, uPos);
        uPos += 4;
    } else {
        need(1);
        seg.uPage = in[uPos];
        uPos += 1;
    }
    need(4);
    seg.uDeclaredLength = ReadBe32(in, uPos);
    uPos += 4;
    seg.uHeaderLength = uPos - uStart;
    return seg;
}

ParsedFile ParseFile(std::span<const uint8_t> file, bool bEmbedded, std::span<const uint8_t> globals,
                     const SegmentLimits& limits) {
    ParsedFile out;
    // Globals go in first, so that they precede the page segments that may refer to them.
    if (!globals.empty()) ParseSequential(globals, 0, true, limits, out.segments);
    if (bEmbedded) {
        out.organisation = Organisation::Embedded;
        ParseSequential(file, 0, false, limits, out.segments);
        return out;
    }
    if (!HasFileHeader(file))
        throw Error("no JBIG2 file header (a headerless stream, as PDF embeds it, needs the embedded mode)");
    if (file.size() < 9) throw Error("file header is truncated");
    const uint8_t ucFlags = file[8];
    if (ucFlags & 0xFC) throw Error("file header flags 0x" + std::to_string(ucFlags) + ": reserved bits set");
    uint64_t uPos = 9;
    // Bit 1 set means that the page count is left out: the segments then start at byte 9,
    // otherwise at byte 13 after the four-byte count.
    if (!(ucFlags & 2)) {
        if (file.size() < 13) throw Error("file header is truncated");
        out.bPageCountKnown = true;
        out.uPageCount = ReadBe32(file, 9);
        uPos = 13;
    }
    if (ucFlags & 1) {
        out.organisation = Organisation::Sequential;
        ParseSequential(file, uPos, false, limits, out.segments);
        return out;
    }
    // Random-access: every header first, the last one the end of file, then the data parts
    // in the same order.
    out.organisation = Organisation::RandomAccess;
    // Globals already in the list have their data placed; the second loop must start behind them,
    // as their offsets belong to another stream.
    const size_t uFirst = out.segments.size();
    for (;;) {
        // Only the end-of-file header shows where the headers stop and the data starts, so running
        // out of bytes before it is an error.
        if (uPos >= file.size()) throw Error("random-access file has no end-of-file segment header");
        CheckCount(out.segments, limits);
        SegmentHeader seg;
        try {
            seg = ParseSegmentHeader(file, uPos, limits);
        } catch (const Error& e) {
            // Headers run into the data when the end of file is missing: say that first.
            throw Error(std::string("random-access file has no end-of-file segment header (") + e.what() + ")");
        }
        const bool bEnd = seg.ucType == SEG_END_OF_FILE;
        out.segments.push_back(std::move(seg));
        if (bEnd) break;
    }
    for (size_t i = uFirst; i < out.segments.size(); ++i) {
        SegmentHeader& seg = out.segments[i];
        // uPos stands just behind the last header here. Each data part starts where the one before
        // it ended, so one of open length must be measured before the next can be located.
        seg.uDataOffset = uPos;
        PlaceData(file, seg);
        uPos += seg.data.size();
    }
    return out;
}

}  // namespace Tavrix::T88
