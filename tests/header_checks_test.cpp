/*
 * Feeds the decoder's header checks one record at a time and compares their 1 (accepted) or 0
 * (refused) with a table. Each case starts from a record that passes, and a small function changes
 * the fields under test, so a wrong result points at one rule. The checks also share state: a
 * region or end-of-page check that accepts its record stores the segment number in tag_DECGLOBALS,
 * and the next check requires a larger one. Tests that enter this chain in the middle fill those
 * globals themselves; the last test runs it in order from the region check on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "format/header_checks.hpp"

using namespace Tavrix::Kernel::Codecs;

namespace {

// Records in host order as this codec's writer produces them: segment numbers 1 to 4,
// page association 1, page flags 0x41, type 39, region flags 0.
tag_JBIG2_FILE_HEADER GoodFileHeader() {
    // Not zeroed, so every field has to be set below.
    tag_JBIG2_FILE_HEADER h;
    std::memcpy(h.ucIDString, JBIG2_ID_STRING, 8);
    h.ucFlags = 1;
    h.uNumberOfPages = 1;
    return h;
}
tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER GoodPageInfo() {
    tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER p{};
    p.uSgmNumber = 1;
    p.ucSgmFlags = SGM_TYPE_PAGE_INFO;
    p.ucPageAssociation = 1;
    // Bytes after the 11-byte segment header: four 4-byte fields for size and resolution, 1 flag
    // byte and 2 striping bytes.
    p.uSgmDataLength = 19;
    p.uPageWidth = 100;
    p.uPageHeight = 50;
    p.ucPageFlags = 0x41;
    return p;
}
tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER GoodRegion() {
    tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER g{};
    g.uSgmNumber = 2;
    g.ucSgmFlags = SGM_TYPE_IMMEDIATE_LOSSLESS_GENERIC;
    g.ucPageAssociation = 1;
    // 26 bytes of region header, as template 0 with its four AT pairs needs, plus 100 bytes
    // standing for coded data.
    g.uSgmDataLength = 26 + 100;
    g.uRegionWidth = 100;
    g.uRegionHeight = 50;
    g.ucGBFlags = 0;
    g.A1X = 3;
    g.A1Y = -1;
    return g;
}
// The data length stays 0 from the initializer, which both end segments need in order to pass.
tag_JBIG2_SEGMENT_HEADER GoodSegment(uint32_t uNumber, uint8_t ucType) {
    tag_JBIG2_SEGMENT_HEADER s{};
    s.uSgmNumber = uNumber;
    s.ucSgmFlags = ucType;
    s.ucPageAssociation = 1;
    return s;
}

}  // namespace

TEST(HeaderChecks, FileHeader) {
    struct Case {
        const char* szName;
        std::function<void(tag_JBIG2_FILE_HEADER&)> change;
        int32_t nExpected;
    };
    // The flags are compared as a whole here: 3 still has bit 0 set like the good value 1, yet it
    // is refused.
    const Case cases[] = {
        {"as written", [](auto&) {}, 1},
        {"first ID byte", [](auto& h) { h.ucIDString[0] = 0x96; }, 0},
        {"last ID byte", [](auto& h) { h.ucIDString[7] = 0x0B; }, 0},
        {"random-access flags 0", [](auto& h) { h.ucFlags = 0; }, 0},
        {"page count open, flags 3", [](auto& h) { h.ucFlags = 3; }, 0},
        {"two pages", [](auto& h) { h.uNumberOfPages = 2; }, 0},
        {"no pages", [](auto& h) { h.uNumberOfPages = 0; }, 0},
    };
    for (const Case& c : cases) {
        tag_JBIG2_FILE_HEADER h = GoodFileHeader();
        c.change(h);
        EXPECT_EQ(Dec_FileHeaderCheck(&h), c.nExpected) << c.szName;
    }
}

TEST(HeaderChecks, PageInfo) {
    struct Case {
        const char* szName;
        std::function<void(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER&)> change;
        int32_t nExpected;
    };
    // The type is the low six bits, so 48 | 0xC0 still counts as 48. Bits 3 and 4 of the page
    // flags hold the combination operator: over a page of zeros OR and XOR leave a region
    // unchanged, while AND would clear it and XNOR invert it. AND passes only with the override
    // bit 0x40, as in 0x48; a default pixel of 1 (0x04) is refused with or without it.
    const Case cases[] = {
        {"as written", [](auto&) {}, 1},
        {"type 49", [](auto& p) { p.ucSgmFlags = 49; }, 0},
        {"type 48 with bits 6 and 7", [](auto& p) { p.ucSgmFlags = 48 | 0xC0; }, 1},
        {"default pixel 1", [](auto& p) { p.ucPageFlags = 0x04; }, 0},
        {"default pixel 1 with override", [](auto& p) { p.ucPageFlags = 0x44; }, 0},
        {"override with AND", [](auto& p) { p.ucPageFlags = 0x48; }, 1},
        {"AND", [](auto& p) { p.ucPageFlags = 0x08; }, 0},
        {"XNOR", [](auto& p) { p.ucPageFlags = 0x18; }, 0},
        {"XOR", [](auto& p) { p.ucPageFlags = 0x10; }, 1},
        {"OR, unlooked bits 0 1 5 7", [](auto& p) { p.ucPageFlags = 0xA3; }, 1},
        {"striped", [](auto& p) { p.wPageStriping = 0x8000; }, 0},
        {"stripe size only", [](auto& p) { p.wPageStriping = 1; }, 0},
        {"data length 20", [](auto& p) { p.uSgmDataLength = 20; }, 0},
        {"any size and resolution",
         [](auto& p) {
             // The page check puts no limit on the size. The region check ties it down later by
             // requiring the region to match the page.
             p.uPageWidth = 0xFFFFFFFF;
             p.uPageHeight = 0;
             p.uXResolution = 12345;
         },
         1},
    };
    for (const Case& c : cases) {
        auto p = GoodPageInfo();
        c.change(p);
        EXPECT_EQ(Dec_PageInfoSgmCheck(&p), c.nExpected) << c.szName;
    }
}

TEST(HeaderChecks, GenericRegion) {
    struct Case {
        const char* szName;
        std::function<void(tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER&, tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER&)>
            change;
        int32_t nExpected;
    };
    // The region must cover the page exactly, from (0,0) and at the same width and height. In the
    // generic region flags bit 0 is MMR, bits 1 and 2 the template and bit 3 TPGDON: 0xF6 | 0x08
    // is 0xFE, which reads as template 3 with TPGDON and no MMR, the upper four bits being
    // ignored.
    const Case cases[] = {
        {"as written", [](auto&, auto&) {}, 1},
        {"type 38", [](auto& g, auto&) { g.ucSgmFlags = 38; }, 1},
        {"type 36", [](auto& g, auto&) { g.ucSgmFlags = 36; }, 0},
        {"type 38, unknown length",
         [](auto& g, auto&) {
             // Both fields change because the unknown length is refused for type 38 but accepted
             // for type 39, the pair that the encoder's region builder produces.
             g.ucSgmFlags = 38;
             g.uSgmDataLength = 0xFFFFFFFF;
         },
         0},
        {"type 39, unknown length", [](auto& g, auto&) { g.uSgmDataLength = 0xFFFFFFFF; }, 1},
        {"number equal to page info", [](auto& g, auto&) { g.uSgmNumber = 1; }, 0},
        {"number below page info", [](auto& g, auto&) { g.uSgmNumber = 0; }, 0},
        {"numbers 0 and 1",
         [](auto& g, auto& p) {
             // Zero is a valid segment number; only the order matters, and 1 comes after 0.
             p.uSgmNumber = 0;
             g.uSgmNumber = 1;
         },
         1},
        {"other page", [](auto& g, auto&) { g.ucPageAssociation = 2; }, 0},
        {"width one less", [](auto& g, auto&) { g.uRegionWidth = 99; }, 0},
        {"height one less", [](auto& g, auto&) { g.uRegionHeight = 49; }, 0},
        {"x location 1", [](auto& g, auto&) { g.uRegionXLocation = 1; }, 0},
        {"y location 1", [](auto& g, auto&) { g.uRegionYLocation = 1; }, 0},
        {"REPLACE", [](auto& g, auto&) { g.ucRegionFlags = 4; }, 0},
        {"XOR", [](auto& g, auto&) { g.ucRegionFlags = 2; }, 1},
        {"AND", [](auto& g, auto&) { g.ucRegionFlags = 1; }, 0},
        {"region flag bit 3", [](auto& g, auto&) { g.ucRegionFlags = 8; }, 0},
        {"MMR", [](auto& g, auto&) { g.ucGBFlags = 1; }, 0},
        {"template 3 TPGDON, bits 4-7", [](auto& g, auto&) { g.ucGBFlags = 0xF6 | 0x08; }, 1},
        {"A1 (0,0)",
         [](auto& g, auto&) {
             // The pixel being coded cannot be its own context.
             g.A1X = 0;
             g.A1Y = 0;
         },
         0},
        {"A1 (1,0)",
         [](auto& g, auto&) {
             g.A1X = 1;
             g.A1Y = 0;
         },
         0},
        {"A1 (-1,0)",
         [](auto& g, auto&) {
             // Left of the current pixel in the same row, so already decoded.
             g.A1X = -1;
             g.A1Y = 0;
         },
         1},
        {"A1 (127,-128)",
         [](auto& g, auto&) {
             // The far corner of the signed byte range: in a row above, even the largest x is
             // allowed.
             g.A1X = 127;
             g.A1Y = -128;
         },
         1},
        {"A1 (-2,1)",
         [](auto& g, auto&) {
             // A negative x does not help in a row below, which has not been decoded yet.
             g.A1X = -2;
             g.A1Y = 1;
         },
         0},
    };
    for (const Case& c : cases) {
        auto g = GoodRegion();
        auto p = GoodPageInfo();
        c.change(g, p);
        tag_DECGLOBALS gVar{};
        // Taken after the change, so that the globals agree with the page record. Left at 0, they
        // would make a region numbered 1 look later than a page info segment that is also numbered
        // 1.
        gVar.uPageInfoSgmNumber = p.uSgmNumber;
        EXPECT_EQ(Dec_GBSgmHeaderCheck(&g, &p, &gVar), c.nExpected) << c.szName;
    }
}

TEST(HeaderChecks, GenericRegionFillsGlobals) {
    struct Case {
        uint8_t ucGBFlags;
        uint8_t ucTemplate;
        int32_t bFour;
        int32_t bTPGDON;
    };
    // 0x0A is binary 1010: template 1 with TPGDON. Four AT pixels are reported for template 0
    // only.
    for (const Case& c : {Case{0x00, 0, 1, 0}, Case{0x0A, 1, 0, 1}, Case{0x04, 2, 0, 0}, Case{0x0E, 3, 0, 1}}) {
        auto g = GoodRegion();
        auto p = GoodPageInfo();
        g.ucGBFlags = c.ucGBFlags;
        // Differs from the usual 2, and the gap after page info number 1 is allowed.
        g.uSgmNumber = 7;
        tag_DECGLOBALS gVar{};
        gVar.uPageInfoSgmNumber = 1;
        ASSERT_EQ(Dec_GBSgmHeaderCheck(&g, &p, &gVar), 1);
        EXPECT_EQ(gVar.uGBSgmNumber, 7u);
        EXPECT_EQ(gVar.ucGBTemplate, c.ucTemplate);
        EXPECT_EQ(gVar.bFourATPixels, c.bFour);
        EXPECT_EQ(gVar.bTPGDON, c.bTPGDON);
    }
}

TEST(HeaderChecks, EndOfPageAndEndOfFile) {
    const auto p = GoodPageInfo();
    struct Case {
        const char* szName;
        bool bEndOfFile;
        std::function<void(tag_JBIG2_SEGMENT_HEADER&)> change;
        int32_t nExpected;
    };
    const Case cases[] = {
        {"end of page as written", false, [](auto&) {}, 1},
        {"end of page type 50", false, [](auto& s) { s.ucSgmFlags = 50; }, 0},
        {"end of page number equal to region", false, [](auto& s) { s.uSgmNumber = 2; }, 0},
        {"end of page with a gap", false, [](auto& s) { s.uSgmNumber = 1000; }, 1},
        {"end of page, page 0 on page 1", false, [](auto& s) { s.ucPageAssociation = 0; }, 0},
        {"end of page data length 1", false, [](auto& s) { s.uSgmDataLength = 1; }, 0},
        {"end of file as written", true, [](auto&) {}, 1},
        {"end of file type 49", true, [](auto& s) { s.ucSgmFlags = 49; }, 0},
        {"end of file number equal to end of page", true, [](auto& s) { s.uSgmNumber = 3; }, 0},
        {"end of file page association 0", true, [](auto& s) { s.ucPageAssociation = 0; }, 1},
        {"end of file data length 1", true, [](auto& s) { s.uSgmDataLength = 1; }, 0},
    };
    for (const Case& c : cases) {
        tag_DECGLOBALS gVar{};
        // Stands for the checks that would have run before: an end of page must be numbered above
        // region 2, an end of file above end of page 3.
        gVar.uGBSgmNumber = 2;
        gVar.uEndOfPageSgmNumber = 3;
        auto s = c.bEndOfFile ? GoodSegment(4, SGM_TYPE_END_OF_FILE) : GoodSegment(3, SGM_TYPE_END_OF_PAGE);
        c.change(s);
        const int32_t n = c.bEndOfFile ? Dec_EndOfFileSgmCheck(&s, &p, &gVar) : Dec_EndOfPageSgmCheck(&s, &p, &gVar);
        EXPECT_EQ(n, c.nExpected) << c.szName;
        // The stored number is compared only after an accepted record. The case with a gap shows
        // the store best, as the preset 3 has to become 1000.
        if (n == 1) {
            EXPECT_EQ(c.bEndOfFile ? gVar.uEndOfFileSgmNumber : gVar.uEndOfPageSgmNumber, s.uSgmNumber);
        }
    }
}

// Runs the chain with numbers 0, 1, 2 and 3, so a stored 0 must not be taken for a missing number.
// Each call reads what the one before it stored, which is why a failure stops the test early.
TEST(HeaderChecks, SegmentNumbersFromZero) {
    tag_DECGLOBALS gVar{};
    auto p = GoodPageInfo();
    p.uSgmNumber = 0;
    gVar.uPageInfoSgmNumber = 0;
    auto g = GoodRegion();
    g.uSgmNumber = 1;
    ASSERT_EQ(Dec_GBSgmHeaderCheck(&g, &p, &gVar), 1);
    auto eop = GoodSegment(2, SGM_TYPE_END_OF_PAGE);
    ASSERT_EQ(Dec_EndOfPageSgmCheck(&eop, &p, &gVar), 1);
    auto eof = GoodSegment(3, SGM_TYPE_END_OF_FILE);
    EXPECT_EQ(Dec_EndOfFileSgmCheck(&eof, &p, &gVar), 1);
}
