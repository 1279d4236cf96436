// Test helper: T.88 files put together segment by segment, for the variants of the T.88
// library that the shared test files do not hold. Generic regions are coded by the test
// suite's reference encoder (test_support.hpp).
#pragma once

#include <cstdint>
#include <vector>

#include "t88/page/bitmap.hpp"
#include "test_support.hpp"

namespace T88Build {

inline void Put32(std::vector<uint8_t>& v, uint32_t u) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(u >> (24 - 8 * i)));
}
inline void Put16(std::vector<uint8_t>& v, uint16_t w) {
    v.push_back(static_cast<uint8_t>(w >> 8));
    v.push_back(static_cast<uint8_t>(w));
}

struct Seg {
    uint32_t uNumber = 0;
    uint8_t ucType = 0;
    uint32_t uPage = 1;
    std::vector<uint32_t> refs;
    std::vector<uint8_t> data;
    bool bPage4 = false;       // four-byte page association
    bool bLongRefs = false;    // the long form of the referred-to segment count
    bool bOpenLength = false;  // data length 0xFFFFFFFF (immediate generic regions)
};

inline std::vector<uint8_t> HeaderBytes(const Seg& s) {
    std::vector<uint8_t> v;
    Put32(v, s.uNumber);
    v.push_back(static_cast<uint8_t>(s.ucType | (s.bPage4 ? 0x40 : 0)));
    if (s.bLongRefs || s.refs.size() > 4) {
        Put32(v, 0xE0000000u | static_cast<uint32_t>(s.refs.size()));
        for (size_t i = 0; i < (s.refs.size() + 8) / 8; ++i) v.push_back(0);
    } else {
        v.push_back(static_cast<uint8_t>(s.refs.size() << 5));
    }
    for (const uint32_t r : s.refs) {
        if (s.uNumber <= 256) v.push_back(static_cast<uint8_t>(r));
        else if (s.uNumber <= 65536) Put16(v, static_cast<uint16_t>(r));
        else Put32(v, r);
    }
    if (s.bPage4) Put32(v, s.uPage);
    else v.push_back(static_cast<uint8_t>(s.uPage));
    Put32(v, s.bOpenLength ? 0xFFFFFFFFu : static_cast<uint32_t>(s.data.size()));
    return v;
}

// A file: with bHeader the file header (sequential or random-access, page count given),
// else the headerless stream an embedding holds.
inline std::vector<uint8_t> File(const std::vector<Seg>& segs, bool bHeader = true, bool bRandomAccess = false,
                                 uint32_t uPages = 1) {
    std::vector<uint8_t> v;
    if (bHeader) {
        v = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, static_cast<uint8_t>(bRandomAccess ? 0 : 1)};
        Put32(v, uPages);
    }
    for (const Seg& s : segs) {
        const std::vector<uint8_t> h = HeaderBytes(s);
        v.insert(v.end(), h.begin(), h.end());
        if (!bRandomAccess) v.insert(v.end(), s.data.begin(), s.data.end());
    }
    if (bRandomAccess)
        for (const Seg& s : segs) v.insert(v.end(), s.data.begin(), s.data.end());
    return v;
}

inline std::vector<uint8_t> PageInfo(uint32_t w, uint32_t h, uint8_t ucFlags = 0, uint16_t wStriping = 0,
                                     uint32_t uXRes = 11811, uint32_t uYRes = 11811) {
    std::vector<uint8_t> v;
    Put32(v, w);
    Put32(v, h);
    Put32(v, uXRes);
    Put32(v, uYRes);
    v.push_back(ucFlags);
    Put16(v, wStriping);
    return v;
}

inline std::vector<uint8_t> RegionInfo(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t ucOp) {
    std::vector<uint8_t> v;
    Put32(v, w);
    Put32(v, h);
    Put32(v, x);
    Put32(v, y);
    v.push_back(ucOp);
    return v;
}

// Generic region data (T.88 7.4.6): region information, flags, AT pixels and the coded image.
// With uRowCount set, the data of an open length: the coded rows, FF AC and the row count.
inline std::vector<uint8_t> GenericRegion(const testsupport::Image& img, uint32_t x, uint32_t y, uint8_t ucOp,
                                          testsupport::RegionParams p, int64_t nRowCount = -1) {
    p.bT88Sltp = true;
    std::vector<uint8_t> v = RegionInfo(img.uWidth, img.uHeight, x, y, ucOp);
    v.push_back(static_cast<uint8_t>((p.nTemplate << 1) | (p.bTPGDON ? 8 : 0)));
    for (int i = 0; i < (p.nTemplate == 0 ? 8 : 2); ++i) v.push_back(static_cast<uint8_t>(p.at[i]));
    testsupport::Image coded = img;
    if (nRowCount >= 0) {
        coded = testsupport::Image(img.uWidth, static_cast<uint32_t>(nRowCount));
        std::copy(img.data.begin(), img.data.begin() + static_cast<ptrdiff_t>(coded.data.size()), coded.data.begin());
    }
    const std::vector<uint8_t> bytes = testsupport::EncodeRegion(coded, p);
    v.insert(v.end(), bytes.begin(), bytes.end());
    v.push_back(0xFF);
    v.push_back(0xAC);
    if (nRowCount >= 0) Put32(v, static_cast<uint32_t>(nRowCount));
    return v;
}

inline Tavrix::T88::Bitmap ToBitmap(const testsupport::Image& img) {
    Tavrix::T88::Bitmap b(img.uWidth, img.uHeight);
    b.data = img.data;
    return b;
}

}  // namespace T88Build
