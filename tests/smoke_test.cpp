#include <gtest/gtest.h>

#include "entry/codec.hpp"

using namespace Tavrix::Kernel::Codecs;

TEST(Entry, GetDimensionReportsRequestUnchanged) {
    uint32_t uWidth = 7, uHeight = 7;
    GETDIMENSIONDISPATCH dispatch;
    dispatch.pWidth = &uWidth;
    dispatch.pHeight = &uHeight;
    EXPECT_EQ(fltGetDimension(&dispatch), RESULT_SUCCESS);
    EXPECT_EQ(uWidth, 0u);
    EXPECT_EQ(uHeight, 0u);
    EXPECT_EQ(fltGetDimension(nullptr), RESULT_INV_PARAMETER);
}
