/*
 * Checks the three calls that feed a bitmap's rows to the save path: init, row fetch and clean.
 * The first test follows one state record from allocation to release, counting live heap blocks,
 * then makes init fail. The second fetches rows through a hand-built state, so it needs neither
 * init nor clean.
 */
#include <gtest/gtest.h>

#include "kernel/requests.hpp"
#include "save_test_support.hpp"

namespace {

using namespace SaveTest;

TEST(SaveSupply, InitGivesTheBitmapItselfAndCleanReleasesTheState) {
    HeapWatch heap;
    TestBitmap bitmap(9, 3);
    BitmapHandle* pSave = nullptr;
    // Starts as a non-null junk pointer, so the null check after init proves that init overwrote
    // it.
    uint8_t* pRowBuffer = reinterpret_cast<uint8_t*>(&bitmap);
    SAVEFILESTRUCT* pState = nullptr;
    uint32_t uFlags = 0x12;
    ASSERT_EQ(SaveFileInit(&bitmap.handle, &pSave, 1, &uFlags, &pRowBuffer, 1, nullptr, nullptr, &pState),
              RESULT_SUCCESS);
    EXPECT_EQ(pSave, &bitmap.handle);
    EXPECT_EQ(pRowBuffer, nullptr);
    ASSERT_NE(pState, nullptr);
    EXPECT_EQ(uFlags, 0x12u);
    EXPECT_EQ(heap.Live(), 1);
    SaveFileClean(&bitmap.handle, pSave, uFlags, pRowBuffer, pState);
    EXPECT_EQ(pState, nullptr);
    EXPECT_EQ(pSave, nullptr);
    EXPECT_EQ(heap.Live(), 0);
    SaveFileClean(&bitmap.handle, pSave, uFlags, pRowBuffer, pState);  // safe twice

    EXPECT_EQ(SaveFileInit(&bitmap.handle, &pSave, 8, &uFlags, &pRowBuffer, 1, nullptr, nullptr, &pState),
              RESULT_BITS_PER_PIXEL);
    // Makes the very next allocation fail, whatever number were made before.
    heap.FailAt(heap.Allocations() + 1);
    EXPECT_EQ(SaveFileInit(&bitmap.handle, &pSave, 1, &uFlags, &pRowBuffer, 1, nullptr, nullptr, &pState),
              RESULT_NO_MEMORY);
    EXPECT_EQ(heap.Live(), 0);
}

TEST(SaveSupply, CopiesExactlyTheRowBytesOfAnyRowAsOftenAsAsked) {
    for (int32_t nPerspective : {TOP_LEFT, BOTTOM_LEFT}) {
        TestBitmap bitmap(13, 4);  // 2 bytes of pixels in rows of 4
        bitmap.FillRandom(8, 0.5);
        bitmap.handle.ViewPerspective = nPerspective;
        SAVEFILESTRUCT state{&bitmap.handle};
        // Going backwards and repeating rows shows that a fetch doesn't depend on the one before.
        for (int32_t nRow : {3, 0, 3, 2, 2}) {
            uint8_t dest[4] = {0xA5, 0xA5, 0xA5, 0xA5};
            ASSERT_EQ(SaveFileGetRows(&bitmap.handle, &bitmap.handle, dest, nRow, 1, 0, nullptr, nullptr, &state),
                      RESULT_SUCCESS);
            // Bottom-up storage mirrors the index: row 0 is stored row 3, at bytes 12 and 13.
            const int32_t nStored = nPerspective == TOP_LEFT ? nRow : 3 - nRow;
            EXPECT_EQ(dest[0], bitmap.pixels[size_t(nStored) * 4]);
            // Width 13 leaves three spare bits here, randomly filled, which must arrive unmasked.
            EXPECT_EQ(dest[1], bitmap.pixels[size_t(nStored) * 4 + 1]);
            EXPECT_EQ(dest[2], 0xA5);  // never more than the row's pixel bytes
            EXPECT_EQ(dest[3], 0xA5);
        }
        uint8_t dest[4] = {};
        EXPECT_EQ(SaveFileGetRows(&bitmap.handle, &bitmap.handle, dest, 4, 1, 0, nullptr, nullptr, &state),
                  HOST_RESULT_ROW_OUTSIDE);
        EXPECT_EQ(SaveFileGetRows(&bitmap.handle, &bitmap.handle, dest, -1, 1, 0, nullptr, nullptr, &state),
                  HOST_RESULT_ROW_OUTSIDE);
    }
}

}  // namespace
