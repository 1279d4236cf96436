// Save then load through the host layer: every pixel of every test image comes back,
// for every template, typical prediction on and off, both SLTP numberings, several AT
// placements and with or without the end marker.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/netpbm_bitmap.hpp"
#include "entry/result.hpp"
#include "kernel/bitmap.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"

namespace {

using namespace Tavrix::Kernel;
using namespace Tavrix::Kernel::Codecs;

// One test picture, with the name that SCOPED_TRACE prints when a round trip of it fails.
struct TestImage {
    std::string sName;
    Bitmap bitmap;
};

// Kinds of content that exercise different coder paths.
enum class Fill { White, Black, Noise, Sparse, Stripes };

// Draws one picture pixel by pixel through SetPixel. A zero width or height is a legal request
// here: Allocate must still succeed, and the loops below then draw nothing.
TestImage MakeImage(const char* szName, int32_t nWidth, int32_t nHeight, Fill fill, uint32_t uSeed = 1) {
    TestImage image{szName, {}};
    EXPECT_TRUE(image.bitmap.Allocate(nWidth, nHeight));
    // Index 0 is white and index 1 is black, so a set bit means a black pixel. The inverted
    // palette test further down swaps the two.
    const RgbQuad palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    image.bitmap.SetPalette(palette, 2);
    // The standard fixes the sequence of mt19937 for a given seed, so a failing picture can be
    // drawn again exactly. Only Noise and Sparse draw from it.
    std::mt19937 random(uSeed);
    for (int32_t y = 0; y < nHeight; ++y) {
        for (int32_t x = 0; x < nWidth; ++x) {
            bool bBlack = false;
            switch (fill) {
                case Fill::White: break;
                case Fill::Black: bBlack = true; break;
                case Fill::Noise: bBlack = (random() & 1) != 0; break;
                // About one pixel in 23 turns black, which leaves long white stretches between
                // single dots.
                case Fill::Sparse: bBlack = random() % 23 == 0; break;
                // Runs of repeated rows, so typical prediction has work to do.
                case Fill::Stripes: bBlack = ((y / 5) % 2 == 0) && ((x / 3) % 2 == 0); break;
            }
            image.bitmap.SetPixel(x, y, bBlack);
        }
    }
    return image;
}

// The list is built at the first call and kept for later ones, so the pictures are drawn and the
// sample page is read just once. Callers get a reference to the shared list, and a change to a
// picture would be seen by later users.
std::vector<TestImage>& Images() {
    static std::vector<TestImage> images = [] {
        std::vector<TestImage> list;
        list.push_back(MakeImage("1x1 black", 1, 1, Fill::Black));
        list.push_back(MakeImage("height 0", 17, 0, Fill::White));
        list.push_back(MakeImage("width 0", 0, 5, Fill::White));
        list.push_back(MakeImage("all white 61x9", 61, 9, Fill::White));
        list.push_back(MakeImage("all black 64x7", 64, 7, Fill::Black));
        list.push_back(MakeImage("noise 77x31", 77, 31, Fill::Noise, 3));
        list.push_back(MakeImage("sparse 203x40", 203, 40, Fill::Sparse, 5));
        list.push_back(MakeImage("stripes 13x50", 13, 50, Fill::Stripes));
        TestImage page{"bundled page", {}};
        std::ifstream in(TAVRIX_SOURCE_DIR "/samples/page.pbm", std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::string sError;
        // EXPECT rather than ASSERT, because the lambda returns a list and ASSERT needs a void
        // function. A page that cannot be read fails the test but is still added.
        EXPECT_TRUE(testsupport::ReadNetpbmBitmap(bytes, page.bitmap, sError)) << sError;
        list.push_back(std::move(page));
        return list;
    }();
    return images;
}

struct Options {
    const char* szName;
    uint8_t ucTemplate;
    // Four x, y pairs. A set that gives only the first pair, such as {3, -1} for template 1,
    // leaves the other six values zero.
    int8_t at[8];
    uint32_t uFlags;
};

// Nominal, current-row, far-above and beyond-the-right-edge AT placements per template.
constexpr Options OPTION_SETS[] = {
    {"t0 nominal", 0, {3, -1, -3, -1, 2, -2, -2, -2}, 0},
    {"t0 nominal tpgdon", 0, {3, -1, -3, -1, 2, -2, -2, -2}, SAVE_TPGDON},
    {"t0 nominal tpgdon t88", 0, {3, -1, -3, -1, 2, -2, -2, -2}, SAVE_TPGDON | SAVE_T88_SLTP},
    {"t0 current row", 0, {-1, 0, -2, 0, -3, 0, -4, 0}, SAVE_NO_END_MARKER},
    {"t0 far above", 0, {0, -128, -128, -1, 127, -5, 5, -2}, SAVE_TPGDON},
    {"t1 nominal", 1, {3, -1}, 0},
    {"t1 right edge tpgdon", 1, {127, -1}, SAVE_TPGDON | SAVE_NO_END_MARKER},
    {"t2 nominal tpgdon t88", 2, {2, -1}, SAVE_TPGDON | SAVE_T88_SLTP},
    {"t2 current row", 2, {-1, 0}, 0},
    {"t3 nominal", 3, {2, -1}, SAVE_NO_END_MARKER},
    {"t3 far above tpgdon", 3, {-7, -128}, SAVE_TPGDON},
};

// Runs 9 images through 11 option sets, which makes 99 round trips.
TEST(RoundTrip, EveryPixelComesBackForEveryImageAndOption) {
    int nChecked = 0;
    for (TestImage& image : Images()) {
        for (const Options& option : OPTION_SETS) {
            SCOPED_TRACE(image.sName + ", " + option.szName);
            FILEJBIG2OPTIONS save;
            save.uSaveFlags = option.uFlags;
            save.ucTemplateType = option.ucTemplate;
            // The options hold the AT values as separate fields. This table lists their addresses
            // in the order of Options::at, so that one loop can copy them.
            int8_t* pAt[8] = {&save.GBATX1, &save.GBATY1, &save.GBATX2, &save.GBATY2,
                              &save.GBATX3, &save.GBATY3, &save.GBATX4, &save.GBATY4};
            for (int i = 0; i < 8; ++i) *pAt[i] = option.at[i];

            MemoryRedirects file;
            ASSERT_EQ(SaveFile(file, "page.jb2", image.bitmap, save), RESULT_SUCCESS);

            // The second stream starts from the bytes that the first one collected, so the loader
            // works from the file contents alone.
            MemoryRedirects input(file.Data());
            Bitmap loaded;
            FILEINFO info{};
            LoadOptions load;
            // The loader is told which SLTP numbering the save used. It must match, since both
            // sides have to adapt the same context for the typical prediction bit.
            load.bT88Sltp = (option.uFlags & SAVE_T88_SLTP) != 0;
            ASSERT_EQ(LoadFile(input, "page.jb2", loaded, info, load), RESULT_SUCCESS);
            EXPECT_EQ(input.OpenCount(), input.CloseCount());

            const BitmapHandle& source = *image.bitmap.Handle();
            ASSERT_EQ(loaded.Handle()->Width, source.Width);
            ASSERT_EQ(loaded.Handle()->Height, source.Height);
            // The loops stop at the first wrong pixel, so a broken image gives one failure instead
            // of thousands.
            bool bSame = true;
            for (int32_t y = 0; y < source.Height && bSame; ++y)
                for (int32_t x = 0; x < source.Width && bSame; ++x)
                    bSame = loaded.Pixel(x, y) == image.bitmap.Pixel(x, y);
            EXPECT_TRUE(bSame);
            ++nChecked;
        }
    }
    // A failed ASSERT leaves the test at once, so this line is reached only after the loops have
    // gone through every pair.
    EXPECT_EQ(nChecked, static_cast<int>(Images().size() * std::size(OPTION_SETS)));
}

// A bitmap whose palette index 0 is black is coded with its rows inverted: the loaded
// image (index 1 black) shows the same picture with the bits flipped.
TEST(RoundTrip, BlackIndexZeroPaletteKeepsThePicture) {
    // A width of 45 leaves 5 pixels in the last, partly used byte of a row, so the inversion is
    // also checked there.
    TestImage image = MakeImage("noise", 45, 12, Fill::Noise, 9);
    const RgbQuad inverted[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    image.bitmap.SetPalette(inverted, 2);

    MemoryRedirects file;
    ASSERT_EQ(SaveFile(file, "page.jb2", image.bitmap, FILEJBIG2OPTIONS{0, 0, 3, -1, -3, -1, 2, -2, -2, -2}),
              RESULT_SUCCESS);
    MemoryRedirects input(file.Data());
    Bitmap loaded;
    FILEINFO info{};
    ASSERT_EQ(LoadFile(input, "page.jb2", loaded, info), RESULT_SUCCESS);
    // A pixel has only two values, so unequal means flipped. A loader that returned the same bits
    // would show the negative of the picture.
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 45; ++x) ASSERT_NE(loaded.Pixel(x, y), image.bitmap.Pixel(x, y)) << x << "," << y;
}

}  // namespace
