// Our host's bitmaps and the kernel operations on them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "entry/result.hpp"
#include "host/kernel_methods.hpp"
#include "kernel/bitmap.hpp"

using namespace Tavrix::Kernel;
using Tavrix::Kernel::Codecs::RESULT_INV_PARAMETER;
using Tavrix::Kernel::Codecs::RESULT_SUCCESS;

namespace {

// Every pixel a function of its place, so any row or bit out of order shows.
bool Pattern(int32_t nX, int32_t nY) { return ((nX * 3 + nY * 5) % 7) < 3; }

// Goes through SetPixel and stays within Width and Height, so the padding bits at the end of a row
// keep the value Allocate gave them. Pattern is true at x 0 and false at x 1 in row 0, since 0 % 7
// is below 3 and 3 % 7 is not.
void Paint(Bitmap& bitmap) {
    for (int32_t nY = 0; nY < bitmap.Handle()->Height; ++nY)
        for (int32_t nX = 0; nX < bitmap.Handle()->Width; ++nX) bitmap.SetPixel(nX, nY, Pattern(nX, nY));
}

// Reads through Pixel, so it judges the image and not the order of the rows in memory. A bitmap
// without rows passes, as there is nothing to compare.
bool HoldsPattern(const Bitmap& bitmap) {
    for (int32_t nY = 0; nY < bitmap.Handle()->Height; ++nY)
        for (int32_t nX = 0; nX < bitmap.Handle()->Width; ++nX)
            if (bitmap.Pixel(nX, nY) != Pattern(nX, nY)) return false;
    return true;
}

// The raw bytes in storage order, padding included: this shows a change of row order that
// HoldsPattern cannot see. With height 0 the range is empty, even when pData is null.
std::vector<uint8_t> Memory(const Bitmap& bitmap) {
    const BitmapHandle& handle = *bitmap.Handle();
    const size_t uSize = size_t{handle.BytesPerLine} * static_cast<size_t>(handle.Height);
    return {handle.pData, handle.pData + uSize};
}

}  // namespace

TEST(Bitmap, BytesPerLinePadsToFourBytes) {
    struct Case {
        uint64_t uWidth, uBits, uExpected;
    };
    // Rows are rounded up to whole 32-bit words: 33 bits take two words, 8 bytes, and 5 pixels of
    // 24 bits are 120 bits, four words, 16 bytes. The last two cases fail if the sum is done in 32
    // bits: adding 31 to 0xFFFFFFFF wraps, and 0xFFFFFFFF times 32 does not fit.
    for (const Case& test : {Case{0, 1, 0}, Case{1, 1, 4}, Case{32, 1, 4}, Case{33, 1, 8}, Case{100, 1, 16},
                             Case{100000, 1, 12500}, Case{3, 8, 4}, Case{5, 24, 16},
                             Case{0xFFFFFFFFull, 1, 0x20000000ull}, Case{0xFFFFFFFFull, 32, 0x3FFFFFFFCull}}) {
        EXPECT_EQ(BitmapBytesPerLine(test.uWidth, test.uBits), test.uExpected) << test.uWidth << " x " << test.uBits;
    }
}

TEST(Bitmap, AllocateAndPixels) {
    Bitmap bitmap;
    // One pixel more than a 32-bit word holds, so a row needs a second word and the offsets below
    // count in steps of 8 bytes.
    ASSERT_TRUE(bitmap.Allocate(33, 3));
    const BitmapHandle& handle = *bitmap.Handle();
    EXPECT_EQ(handle.uStructSize, sizeof(BitmapHandle));
    EXPECT_EQ(handle.Width, 33);
    EXPECT_EQ(handle.Height, 3);
    EXPECT_EQ(handle.BitsPerPixel, 1);
    EXPECT_EQ(handle.BytesPerLine, 8u);
    EXPECT_EQ(handle.ViewPerspective, TOP_LEFT);
    // Three rows of 8 bytes, and a new image is white, padding included.
    EXPECT_EQ(Memory(bitmap), std::vector<uint8_t>(24, 0));

    // Most significant bit first; a set bit is black.
    bitmap.SetPixel(0, 0, true);
    // Pixel 9 is bit 1 of byte 1, so the mask is 0x80 >> 1 = 0x40, found at 8 + 1 in row 1. Pixel
    // 32 opens byte 4 of row 2, at 16 + 4.
    bitmap.SetPixel(9, 1, true);
    bitmap.SetPixel(32, 2, true);
    EXPECT_EQ(handle.pData[0], 0x80);
    EXPECT_EQ(handle.pData[8 + 1], 0x40);
    EXPECT_EQ(handle.pData[16 + 4], 0x80);
    bitmap.SetPixel(9, 1, false);
    EXPECT_EQ(handle.pData[8 + 1], 0x00);
    EXPECT_TRUE(bitmap.Pixel(32, 2));
    EXPECT_FALSE(bitmap.Pixel(33, 2));  // outside reads as white
    // Row 3 is the first one past a height of 3; a row out of range gives a null pointer, on
    // either side.
    EXPECT_EQ(bitmap.Row(3), nullptr);
    EXPECT_EQ(bitmap.Row(-1), nullptr);
}

TEST(Bitmap, AllocateRefusesBadSizesAndKeepsTheOldImage) {
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.Allocate(8, 8));
    // The pointer is kept to show that a refused Allocate leaves the old memory in place, not
    // merely an image of the same size.
    const uint8_t* pData = bitmap.Handle()->pData;
    EXPECT_FALSE(bitmap.Allocate(-1, 8));
    EXPECT_FALSE(bitmap.Allocate(8, -1));
    EXPECT_FALSE(bitmap.Allocate(8, 8, 0));
    EXPECT_EQ(bitmap.Handle()->pData, pData);
    EXPECT_EQ(bitmap.Handle()->Width, 8);

    // An empty image is a success, unlike the negative sizes above: it replaces the 8 x 8 image
    // and holds no memory, so even row 0 is null.
    ASSERT_TRUE(bitmap.Allocate(0, 0));
    EXPECT_EQ(bitmap.Handle()->pData, nullptr);
    EXPECT_EQ(bitmap.Row(0), nullptr);
}

TEST(Bitmap, MoveHandsOverOwnership) {
    Bitmap first;
    ASSERT_TRUE(first.Allocate(16, 4));
    Paint(first);
    Bitmap second(std::move(first));
    // The state a move leaves is what is tested.
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(first.Handle()->pData, nullptr);
    EXPECT_TRUE(HoldsPattern(second));
    Bitmap third;
    // The target already owns an image of another size, so the move assignment has to replace it;
    // width 16 shows that the 2 x 2 image is gone.
    ASSERT_TRUE(third.Allocate(2, 2));
    third = std::move(second);
    EXPECT_EQ(third.Handle()->Width, 16);
    EXPECT_TRUE(HoldsPattern(third));
}

TEST(KernelOperations, Palette) {
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.Allocate(1, 1));
    RgbQuad palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(KernelSetDefaultAlphaValues(palette, 2), RESULT_SUCCESS);
    EXPECT_EQ(palette[0].rgbReserved, 0xFF);
    EXPECT_EQ(palette[1].rgbReserved, 0xFF);
    EXPECT_EQ(KernelSetDefaultAlphaValues(nullptr, 2), RESULT_INV_PARAMETER);

    EXPECT_EQ(KernelSetBitmapNewPalette(bitmap.Handle(), palette, 2), RESULT_SUCCESS);
    ASSERT_NE(bitmap.Handle()->pPalette, palette);  // a copy, owned by the bitmap
    EXPECT_EQ(bitmap.Handle()->nColors, 2u);
    EXPECT_EQ(std::memcmp(bitmap.Handle()->pPalette, palette, sizeof palette), 0);
    // Setting the bitmap's own palette again is safe.
    EXPECT_EQ(KernelSetBitmapNewPalette(bitmap.Handle(), bitmap.Handle()->pPalette, 1), RESULT_SUCCESS);
    // Here the source is the palette being replaced, so its entries must be read before the old
    // memory is given up. The count drops from 2 to 1 and entry 0 keeps its colour.
    EXPECT_EQ(bitmap.Handle()->nColors, 1u);
    EXPECT_EQ(bitmap.Handle()->pPalette[0].rgbRed, 255);
    // Null with a count of 0 removes the palette, whereas null with a count of 2, below, is
    // refused.
    EXPECT_EQ(KernelSetBitmapNewPalette(bitmap.Handle(), nullptr, 0), RESULT_SUCCESS);
    EXPECT_EQ(bitmap.Handle()->pPalette, nullptr);
    EXPECT_EQ(KernelSetBitmapNewPalette(nullptr, palette, 2), RESULT_INV_PARAMETER);
    EXPECT_EQ(KernelSetBitmapNewPalette(bitmap.Handle(), nullptr, 2), RESULT_INV_PARAMETER);
}

TEST(KernelOperations, ViewPerspectiveTurnsInPlace) {
    // No row, a lone row, one pair, an odd count whose middle row stays where it is, and an even
    // count.
    for (int32_t nHeight : {0, 1, 2, 5, 8}) {
        SCOPED_TRACE(nHeight);
        Bitmap bitmap;
        ASSERT_TRUE(bitmap.Allocate(37, nHeight));
        Paint(bitmap);
        const std::vector<uint8_t> topDown = Memory(bitmap);
        const uint8_t* pData = bitmap.Handle()->pData;
        const uint32_t uStride = bitmap.Handle()->BytesPerLine;

        ASSERT_EQ(KernelChangeBitmapViewPerspective(nullptr, bitmap.Handle(), sizeof(BitmapHandle), BOTTOM_LEFT),
                  RESULT_SUCCESS);
        EXPECT_EQ(bitmap.Handle()->ViewPerspective, BOTTOM_LEFT);
        EXPECT_EQ(bitmap.Handle()->pData, pData);  // in place
        const std::vector<uint8_t> bottomUp = Memory(bitmap);
        // Stored row n must now be the former row nHeight - 1 - n: with 5 rows, 0 comes from 4 and
        // 2 from itself. Whole strides are compared, so the padding has to move along.
        for (int32_t nRow = 0; nRow < nHeight; ++nRow)
            EXPECT_EQ(std::memcmp(&bottomUp[nRow * uStride], &topDown[(nHeight - 1 - nRow) * uStride], uStride), 0);
        EXPECT_TRUE(HoldsPattern(bitmap));  // the image is the same, only its rows' order changed

        // Turning to the perspective it has changes nothing.
        ASSERT_EQ(KernelChangeBitmapViewPerspective(nullptr, bitmap.Handle(), sizeof(BitmapHandle), BOTTOM_LEFT),
                  RESULT_SUCCESS);
        EXPECT_EQ(Memory(bitmap), bottomUp);

        ASSERT_EQ(KernelChangeBitmapViewPerspective(nullptr, bitmap.Handle(), sizeof(BitmapHandle), TOP_LEFT),
                  RESULT_SUCCESS);
        // Turning twice gives back the first bytes exactly.
        EXPECT_EQ(Memory(bitmap), topDown);
    }
}

TEST(KernelOperations, ViewPerspectiveRefusals) {
    Bitmap bitmap, other;
    ASSERT_TRUE(bitmap.Allocate(8, 3));
    ASSERT_TRUE(other.Allocate(8, 3));
    Paint(bitmap);
    const std::vector<uint8_t> before = Memory(bitmap);
    // From here each call spoils one argument: the perspective, the struct size, the first handle
    // (another bitmap instead of null), then the bitmap itself.
    EXPECT_EQ(KernelChangeBitmapViewPerspective(nullptr, bitmap.Handle(), sizeof(BitmapHandle), 2),
              RESULT_INV_PARAMETER);
    EXPECT_EQ(KernelChangeBitmapViewPerspective(nullptr, bitmap.Handle(), sizeof(BitmapHandle) - 4, BOTTOM_LEFT),
              RESULT_INV_PARAMETER);
    EXPECT_EQ(KernelChangeBitmapViewPerspective(other.Handle(), bitmap.Handle(), sizeof(BitmapHandle), BOTTOM_LEFT),
              RESULT_INV_PARAMETER);
    EXPECT_EQ(KernelChangeBitmapViewPerspective(nullptr, nullptr, sizeof(BitmapHandle), BOTTOM_LEFT),
              RESULT_INV_PARAMETER);
    // Checked after the refusals together: none may have turned the rows or changed the
    // perspective field.
    EXPECT_EQ(Memory(bitmap), before);
    EXPECT_EQ(bitmap.Handle()->ViewPerspective, TOP_LEFT);
}

TEST(KernelOperations, InstalledForThePlugIn) {
    InstallKernel();
    InstallKernel();  // idempotent
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.Allocate(9, 4));
    Paint(bitmap);
    const std::vector<uint8_t> topDown = Memory(bitmap);
    // The plug-in's wrappers reach our operations.
    (void)Q_ChangeBitmapViewPerspective(nullptr, bitmap.Handle(), bitmap.Handle()->uStructSize, BOTTOM_LEFT);
    EXPECT_EQ(bitmap.Handle()->ViewPerspective, BOTTOM_LEFT);
    EXPECT_NE(Memory(bitmap), topDown);
    // Both entries start with rgbReserved 0 and get 0xFF before the palette is copied into the
    // bitmap, so the last check holds only if both wrappers did their work, in this order.
    RgbQuad palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    (void)Q_SetDefaultAlphaValues(palette, 2);
    (void)Q_SetBitmapNewPalette(bitmap.Handle(), palette, 2);
    ASSERT_EQ(bitmap.Handle()->nColors, 2u);
    EXPECT_EQ(bitmap.Handle()->pPalette[1].rgbReserved, 0xFF);
}
