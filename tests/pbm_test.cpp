// The PBM reader and writer of the tool, compiled into the tests directly.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/pbm.hpp"

namespace {

using Tavrix::Cli::ReadPbm;
using Tavrix::Cli::WritePbm;

TEST(Pbm, ReadsRawAndPlainAlike) {
    std::string sRaw = "P4 #c\n10\n# more\n2\n";
    sRaw += std::string("\xC1\xFF\x00\x40", 4);  // padding bits set in the first row
    std::istringstream raw(sRaw), plain("P1\n10 2\n11000001 11\n0000000001");
    Tavrix::Kernel::Bitmap a, b;
    std::string sError;
    ASSERT_TRUE(ReadPbm(raw, a, sError)) << sError;
    ASSERT_TRUE(ReadPbm(plain, b, sError)) << sError;
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << x << "," << y;
    EXPECT_EQ(a.Row(0)[1], 0xC0);  // padding cleared
    EXPECT_EQ(a.Handle()->nColors, 2u);
    EXPECT_EQ(a.Handle()->pPalette[0].rgbRed, 0xFF);  // index 0 white: no inversion on save

    std::ostringstream out;
    ASSERT_TRUE(WritePbm(out, a, sError));
    EXPECT_EQ(out.str(), std::string("P4\n10 2\n\xC1\xC0\x00\x40", 12));
    const Tavrix::Kernel::RgbQuad inverted[2] = {{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0}};
    a.SetPalette(inverted, 2);
    std::ostringstream out2;
    ASSERT_TRUE(WritePbm(out2, a, sError));
    EXPECT_EQ(out2.str(), std::string("P4\n10 2\n\x3E\x00\xFF\x80", 12));
}

TEST(Pbm, RefusesWhatIsNotACompleteImage) {
    struct Case {
        std::string sData;
        const char* szWords;
    };
    const Case cases[] = {
        {"P5\n1 1\n\x00", "not a PBM"},  // NOLINT(bugprone-string-literal-with-embedded-nul): ends there
        {"P4\n10\n", "width and height"},
        {"P4\n10 2\n\xFF\xFF\xFF", "ends at row 1"},
        {"P1\n3 1\n1 0 2", "neither 0 nor 1"},
        {"P1\n3 2\n1 0 1\n1", "ends at row 1"},
        {"P4\n100000 100000\n", "larger than the limit"},
        {"P4\n99999999999 1\n", "width and height"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.sData);
        Tavrix::Kernel::Bitmap bitmap;
        std::string sError;
        EXPECT_FALSE(ReadPbm(in, bitmap, sError)) << c.sData;
        EXPECT_NE(sError.find(c.szWords), std::string::npos) << sError;
    }
}

}  // namespace
