// The one segment parser of the project: segment headers (T.88 7.2) and the file
// organisations (T.88 Annex D: sequential, random-access, and the embedded stream of a PDF
// with its optional globals stream).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Tavrix::T88 {

// Segment types (T.88 7.3).
enum SegmentType : uint8_t {
    SEG_SYMBOL_DICTIONARY = 0,
    SEG_INTERMEDIATE_TEXT = 4,
    SEG_IMMEDIATE_TEXT = 6,
    SEG_IMMEDIATE_LOSSLESS_TEXT = 7,
    SEG_PATTERN_DICTIONARY = 16,
    SEG_INTERMEDIATE_HALFTONE = 20,
    SEG_IMMEDIATE_HALFTONE = 22,
    SEG_IMMEDIATE_LOSSLESS_HALFTONE = 23,
    SEG_INTERMEDIATE_GENERIC = 36,
    SEG_IMMEDIATE_GENERIC = 38,
    SEG_IMMEDIATE_LOSSLESS_GENERIC = 39,
    SEG_INTERMEDIATE_REFINEMENT = 40,
    SEG_IMMEDIATE_REFINEMENT = 42,
    SEG_IMMEDIATE_LOSSLESS_REFINEMENT = 43,
    SEG_PAGE_INFORMATION = 48,
    SEG_END_OF_PAGE = 49,
    SEG_END_OF_STRIPE = 50,
    SEG_END_OF_FILE = 51,
    SEG_PROFILES = 52,
    SEG_TABLES = 53,
    SEG_COLOUR_PALETTE = 54,
    SEG_EXTENSION = 62,
};

// The name of a segment type ("symbol dictionary", "reserved type 12").
[[nodiscard]] std::string SegmentTypeName(uint8_t ucType);

inline constexpr uint32_t DATA_LENGTH_UNKNOWN = 0xFFFFFFFFu;

struct SegmentHeader {
    uint32_t uNumber = 0;
    uint8_t ucType = 0;
    bool bPageAssociation4 = false;  // the page association took four bytes
    bool bRetainThis = false;        // this segment's own retain bit (bit 0 of the retention flags)
    std::vector<uint32_t> referred;  // referred-to segment numbers, in the header's order
    uint32_t uPage = 0;              // 0: global, not associated with a page
    uint32_t uDeclaredLength = 0;    // as the header gives it, DATA_LENGTH_UNKNOWN when left open
    uint64_t uHeaderOffset = 0;      // in the stream the segment came from
    uint64_t uHeaderLength = 0;
    uint64_t uDataOffset = 0;
    std::span<const uint8_t> data;  // the data part (end marker and row count included)
    uint32_t uRowCount = 0;         // the row count that ends a data part of open length
    bool bFromGlobals = false;      // read from the globals stream
};

enum class Organisation { Sequential, RandomAccess, Embedded };

struct SegmentLimits {
    uint64_t uMaxSegments = 1u << 20;  // segments in a file
    uint64_t uMaxReferred = 1u << 16;  // referred-to segments of one segment
};

struct ParsedFile {
    Organisation organisation = Organisation::Sequential;
    bool bPageCountKnown = false;
    uint32_t uPageCount = 0;              // as the file header gives it
    std::vector<SegmentHeader> segments;  // globals first, then the file's, in file order
};

// T.88 7.2: the header at uPos, advancing uPos past it. Throws Error when it runs past the
// end of the data or is malformed.
[[nodiscard]] SegmentHeader ParseSegmentHeader(std::span<const uint8_t> in, uint64_t& uPos,
                                               const SegmentLimits& limits = {});

// Every segment of a file (bEmbedded false: with its file header, either organisation) or of
// an embedded stream (bEmbedded true: headerless sequential) preceded by those of `globals`.
// Data parts of open length are found by their end marker and row count (T.88 7.2.7).
// Throws Error.
[[nodiscard]] ParsedFile ParseFile(std::span<const uint8_t> file, bool bEmbedded, std::span<const uint8_t> globals = {},
                                   const SegmentLimits& limits = {});

// Whether the bytes begin with the JBIG2 file header's ID string.
[[nodiscard]] bool HasFileHeader(std::span<const uint8_t> in);

// Big-endian reads that the segment data parsers share; the caller checks the size.
[[nodiscard]] inline uint32_t ReadBe32(std::span<const uint8_t> in, uint64_t uOffset) {
    return (uint32_t{in[uOffset]} << 24) | (uint32_t{in[uOffset + 1]} << 16) | (uint32_t{in[uOffset + 2]} << 8) |
           uint32_t{in[uOffset + 3]};
}
[[nodiscard]] inline uint16_t ReadBe16(std::span<const uint8_t> in, uint64_t uOffset) {
    return static_cast<uint16_t>((in[uOffset] << 8) | in[uOffset + 1]);
}

}  // namespace Tavrix::T88
