// The writer of segments (T.88 7.2) and of the file organisations the encoder needs: the
// sequential file with its header (T.88 D.1) and the embedded stream of a PDF with its
// globals stream (T.88 D.3). The counterpart of segment.hpp's parser.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "t88/segments/segment.hpp"

namespace Tavrix::T88 {

// Big-endian appends that the segment data writers share, a byte at a time: GCC 12 at -O3
// takes a range insert into an empty vector for an overflow (-Wstringop-overflow).
inline void AppendBe32(std::vector<uint8_t>& out, uint32_t u) {
    for (int nShift = 24; nShift >= 0; nShift -= 8) out.push_back(static_cast<uint8_t>(u >> nShift));
}
inline void AppendBe16(std::vector<uint8_t>& out, uint16_t w) {
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w));
}

struct SegmentOut {
    uint32_t uNumber = 0;
    uint8_t ucType = 0;
    uint32_t uPage = 0;                // 0: global
    std::vector<uint32_t> referred;    // segment numbers below uNumber
    bool bRetainThis = false;          // kept after the segments that refer to it (dictionaries)
    std::vector<uint8_t> data;
};

// The header of a segment (T.88 7.2.2 to 7.2.7): the short form of the referred-to segment
// count up to 4, the long form above; referred-to numbers in 1, 2 or 4 bytes as this
// segment's number needs; a 4-byte page association above page 255. Every referred-to
// segment is marked retained, so that a dictionary stays for the pages that follow.
void AppendSegmentHeader(std::vector<uint8_t>& out, const SegmentOut& segment);
void AppendSegment(std::vector<uint8_t>& out, const SegmentOut& segment);

// The 13-byte file header of a sequential file (T.88 D.4), with its page count.
void AppendFileHeader(std::vector<uint8_t>& out, uint32_t uPages);

// The data of a page information segment (T.88 7.4.8), not striped. ucFlags as 7.4.8.5
// (PAGE_EVENTUALLY_LOSSLESS, ...); the resolutions in pixels per metre, 0 when unknown.
inline constexpr uint8_t PAGE_EVENTUALLY_LOSSLESS = 0x01;
[[nodiscard]] std::vector<uint8_t> PageInformationData(uint32_t uWidth, uint32_t uHeight, uint32_t uXResolution,
                                                       uint32_t uYResolution, uint8_t ucFlags);

// The region segment information field (T.88 7.4.1), external combination operator OR
// unless given.
void AppendRegionInfo(std::vector<uint8_t>& out, uint32_t uWidth, uint32_t uHeight, uint32_t uX, uint32_t uY,
                      uint8_t ucCombination = 0);

// Segments in the order they are written, numbered as they come.
class SegmentList {
public:
    // uFirstNumber: the number of the first segment (a PDF page's stream numbers its
    // segments after those of the globals stream).
    explicit SegmentList(uint32_t uFirstNumber = 0) : uFirst_(uFirstNumber) {}
    // Adds a segment and returns its number (uFirstNumber, then one more each time).
    uint32_t Add(uint8_t ucType, uint32_t uPage, std::vector<uint32_t> referred, std::vector<uint8_t> data,
                 bool bRetainThis = false);
    [[nodiscard]] const std::vector<SegmentOut>& Segments() const { return segments_; }

    // A sequential file: the file header with uPages, every segment, end of file.
    [[nodiscard]] std::vector<uint8_t> SequentialFile(uint32_t uPages) const;
    // The segments of page uPage (0: the globals), as an embedded stream holds them.
    [[nodiscard]] std::vector<uint8_t> EmbeddedStream(uint32_t uPage) const;

private:
    uint32_t uFirst_;
    std::vector<SegmentOut> segments_;
};

}  // namespace Tavrix::T88
