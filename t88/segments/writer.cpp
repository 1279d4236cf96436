/*
 * Builds segments and puts them into JBIG2 byte streams. SegmentList numbers segments as they are
 * added and keeps them; SequentialFile writes them all between a file header and an end-of-file
 * segment, and EmbeddedStream writes those of one page alone. Both go through AppendSegment, which
 * derives the count form, field widths and data length from the segment itself. The remaining
 * functions produce the fixed fields that callers place in a segment's data.
 */
#include "t88/segments/writer.hpp"

#include "t88/error.hpp"

namespace Tavrix::T88 {

void AppendSegmentHeader(std::vector<uint8_t>& out, const SegmentOut& segment) {
    AppendBe32(out, segment.uNumber);
    // One flag decides both the 0x40 bit here and the width of the page field further down; the
    // two must agree or a reader loses its place. Page 255 takes one byte, page 256 four.
    const bool bPage4 = segment.uPage > 255;
    out.push_back(static_cast<uint8_t>((bPage4 ? 0x40 : 0x00) | (segment.ucType & 0x3F)));
    const size_t uCount = segment.referred.size();
    const uint8_t ucRetainThis = segment.bRetainThis ? 1 : 0;
    if (uCount <= 4) {
        // 3 bits of count, then the retain bits: this segment's in bit 0, the referred ones above.
        const uint8_t ucRetain = static_cast<uint8_t>(((1u << uCount) - 1) << 1);
        // With two references the retain bits are ((1 << 2) - 1) << 1 = 6, so the byte is 0x40 |
        // 0x06 = 0x46, or 0x47 when this segment is retained too.
        out.push_back(static_cast<uint8_t>((uCount << 5) | ucRetain | ucRetainThis));
    } else {
        if (uCount > 0x1FFFFFFFu) throw Error("a segment refers to more segments than T.88 can record");
        // The top three bits set (7) mark the long form; the count takes the 29 bits below, hence
        // the check above.
        AppendBe32(out, 0xE0000000u | static_cast<uint32_t>(uCount));
        const size_t uBits = uCount + 1;
        for (size_t uByte = 0; uByte < (uBits + 7) / 8; ++uByte) {
            uint8_t uc = 0;
            for (size_t uBit = 0; uBit < 8; ++uBit) {
                const size_t i = uByte * 8 + uBit;
                // Bit 0 of the first byte is this segment's own, the next uCount bits are set, and
                // the padding stays 0. Five references give 0x3E, or 0x3F with the own bit.
                if (i < uBits && (i > 0 || ucRetainThis)) uc = static_cast<uint8_t>(uc | (1u << uBit));
            }
            out.push_back(uc);
        }
    }
    for (uint32_t uReferred : segment.referred) {
        if (uReferred >= segment.uNumber) throw Error("a segment refers to a later segment");
        // The width follows this segment's number and not the referred one: segment 256 can refer
        // to 255 at most, which still fits one byte.
        if (segment.uNumber <= 256) out.push_back(static_cast<uint8_t>(uReferred));
        else if (segment.uNumber <= 65536) AppendBe16(out, static_cast<uint16_t>(uReferred));
        else AppendBe32(out, uReferred);
    }
    if (bPage4) AppendBe32(out, segment.uPage);
    else out.push_back(static_cast<uint8_t>(segment.uPage));
    // 0xFFFFFFFF itself is refused as well, since it marks an open length.
    if (segment.data.size() >= DATA_LENGTH_UNKNOWN) throw Error("a segment's data is 4 GiB or longer");
    AppendBe32(out, static_cast<uint32_t>(segment.data.size()));
}

void AppendSegment(std::vector<uint8_t>& out, const SegmentOut& segment) {
    AppendSegmentHeader(out, segment);
    out.insert(out.end(), segment.data.begin(), segment.data.end());
}

void AppendFileHeader(std::vector<uint8_t>& out, uint32_t uPages) {
    out.insert(out.end(), {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A});
    out.push_back(0x01);  // sequential organisation, page count known
    AppendBe32(out, uPages);
}

std::vector<uint8_t> PageInformationData(uint32_t uWidth, uint32_t uHeight, uint32_t uXResolution,
                                         uint32_t uYResolution, uint8_t ucFlags) {
    std::vector<uint8_t> data;
    AppendBe32(data, uWidth);
    AppendBe32(data, uHeight);
    AppendBe32(data, uXResolution);
    AppendBe32(data, uYResolution);
    data.push_back(ucFlags);
    AppendBe16(data, 0);  // not striped
    return data;
}

void AppendRegionInfo(std::vector<uint8_t>& out, uint32_t uWidth, uint32_t uHeight, uint32_t uX, uint32_t uY,
                      uint8_t ucCombination) {
    AppendBe32(out, uWidth);
    AppendBe32(out, uHeight);
    AppendBe32(out, uX);
    AppendBe32(out, uY);
    // The operator has the low three bits; with this byte the field is 17 bytes long.
    out.push_back(static_cast<uint8_t>(ucCombination & 7));
}

uint32_t SegmentList::Add(uint8_t ucType, uint32_t uPage, std::vector<uint32_t> referred, std::vector<uint8_t> data,
                          bool bRetainThis) {
    SegmentOut segment;
    // Numbers follow from the position: starting at 5, the third segment gets 7. Callers pass the
    // returned number in the referred list of later segments.
    segment.uNumber = uFirst_ + static_cast<uint32_t>(segments_.size());
    segment.ucType = ucType;
    segment.uPage = uPage;
    segment.referred = std::move(referred);
    segment.bRetainThis = bRetainThis;
    segment.data = std::move(data);
    segments_.push_back(std::move(segment));
    return segments_.back().uNumber;
}

std::vector<uint8_t> SegmentList::SequentialFile(uint32_t uPages) const {
    std::vector<uint8_t> out;
    // 13 bytes of file header and 11 for the end-of-file segment. The sum only sizes the
    // reservation; the vector can still grow.
    size_t uBytes = 13 + 11;
    for (const SegmentOut& s : segments_) uBytes += s.data.size() + 16 + s.referred.size() * 4;
    out.reserve(uBytes);
    AppendFileHeader(out, uPages);
    for (const SegmentOut& s : segments_) AppendSegment(out, s);
    // The end segment is built apart from the list, with the next free number and page 0, so the
    // list stays unchanged.
    SegmentOut end;
    end.uNumber = uFirst_ + static_cast<uint32_t>(segments_.size());
    end.ucType = SEG_END_OF_FILE;
    AppendSegment(out, end);
    return out;
}

std::vector<uint8_t> SegmentList::EmbeddedStream(uint32_t uPage) const {
    std::vector<uint8_t> out;
    for (const SegmentOut& s : segments_)
        if (s.uPage == uPage && s.ucType != SEG_END_OF_PAGE && s.ucType != SEG_END_OF_FILE) AppendSegment(out, s);
    return out;
}

}  // namespace Tavrix::T88
