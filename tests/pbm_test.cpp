// PBM through the tool's reader (imageio/netpbm) into a host bitmap, and out of one.
#include <gtest/gtest.h>

#include <sstream>

#include "imageio/pbm.hpp"
#include "tests/netpbm_bitmap.hpp"

namespace {

using Tavrix::ImageIo::WritePbm;

TEST(Pbm, ReadsRawAndPlainAlike) {
    std::string sRaw = "P4 #c\n10\n# more\n2\n";
    sRaw += std::string("\xC1\xFF\x00\x40", 4);  // padding bits set in the first row
    const std::string sPlain = "P1\n10 2\n11000001 11\n0000000001";
    Tavrix::Kernel::Bitmap a, b;
    std::string sError;
    ASSERT_TRUE(testsupport::ReadNetpbmBitmap({sRaw.begin(), sRaw.end()}, a, sError)) << sError;
    ASSERT_TRUE(testsupport::ReadNetpbmBitmap({sPlain.begin(), sPlain.end()}, b, sError)) << sError;
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << x << "," << y;
    EXPECT_EQ(a.Row(0)[1], 0xC0);  // padding cleared
    EXPECT_EQ(a.Handle()->nColors, 2u);
    EXPECT_EQ(a.Handle()->pPalette[0].rgbRed, 0xFF);  // index 0 white: no inversion on save

    std::ostringstream out;
    ASSERT_TRUE(WritePbm(out, a, sError));
    EXPECT_EQ(out.str(), std::string("P4\n10 2\n\xC1\xC0\x00\x40", 12));
    // Padding bits set in a row of the bitmap are cleared on the way out, rows around it go
    // as they stand: the same file.
    a.Row(0)[1] |= 0x3F;
    std::ostringstream outDirty;
    ASSERT_TRUE(WritePbm(outDirty, a, sError));
    EXPECT_EQ(outDirty.str(), out.str());
    const Tavrix::Kernel::RgbQuad inverted[2] = {{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0}};
    a.SetPalette(inverted, 2);
    std::ostringstream out2;
    ASSERT_TRUE(WritePbm(out2, a, sError));
    EXPECT_EQ(out2.str(), std::string("P4\n10 2\n\x3E\x00\xFF\x80", 12));
}

}  // namespace
