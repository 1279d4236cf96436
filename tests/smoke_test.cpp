#include <gtest/gtest.h>

#include "entry/codec.hpp"

using namespace Tavrix::Kernel::Codecs;

// The requested resolution comes back as it was asked, width as width and height as
// height (a request of unequal sides tells a swap), 0 by 0 included; no record is
// RESULT_INV_PARAMETER.
TEST(Entry, GetDimensionReportsRequestUnchanged) {
    struct Case {
        uint32_t uWidth, uHeight;
    };
    for (const Case c : {Case{0, 0}, Case{1700, 2200}, Case{3, 0xFFFFFFFFu}}) {
        uint32_t uWidth = 7, uHeight = 7;
        GETDIMENSIONDISPATCH dispatch;
        dispatch.uLoadResolutionWidth = c.uWidth;
        dispatch.uLoadResolutionHeight = c.uHeight;
        dispatch.pWidth = &uWidth;
        dispatch.pHeight = &uHeight;
        EXPECT_EQ(fltGetDimension(&dispatch), RESULT_SUCCESS);
        EXPECT_EQ(uWidth, c.uWidth);
        EXPECT_EQ(uHeight, c.uHeight);
    }
    EXPECT_EQ(fltGetDimension(nullptr), RESULT_INV_PARAMETER);
}
