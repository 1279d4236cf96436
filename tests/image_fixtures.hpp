// Images for the tests of imageio/ and of the tool's image inputs: seeded bilevel pages,
// their PBM bytes, and a comparison of what two 1-bit images show.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imageio/image.hpp"

namespace imagefixtures {

using Tavrix::ImageIo::BilevelImage;

// A seeded image with structure (runs) and noise, so that coders and thresholds have work.
inline BilevelImage RandomBilevel(int32_t nWidth, int32_t nHeight, uint32_t uSeed) {
    BilevelImage image;
    EXPECT_TRUE(image.Allocate(nWidth, nHeight));
    std::mt19937 random(uSeed);
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x) image.SetBit(x, y, ((x / 5 + y / 3) % 4 == 0) != (random() % 9 == 0));
    return image;
}

// The image as a raw PBM (its bits as they stand: 1 black).
inline std::string PbmText(const BilevelImage& image) {
    const std::string strHeader = "P4\n" + std::to_string(image.nWidth) + " " + std::to_string(image.nHeight) + "\n";
    return strHeader + std::string(image.data.begin(), image.data.end());
}
inline std::vector<uint8_t> PbmBytes(const BilevelImage& image) {
    const std::string str = PbmText(image);
    return {str.begin(), str.end()};
}

// Whether two 1-bit images show the same black pixels, whatever their palettes.
inline ::testing::AssertionResult SameLook(const BilevelImage& a, const BilevelImage& b) {
    if (a.nWidth != b.nWidth || a.nHeight != b.nHeight)
        return ::testing::AssertionFailure() << a.nWidth << "x" << a.nHeight << " vs " << b.nWidth << "x" << b.nHeight;
    for (int32_t y = 0; y < a.nHeight; ++y)
        for (int32_t x = 0; x < a.nWidth; ++x)
            if (a.IsBlack(x, y) != b.IsBlack(x, y)) return ::testing::AssertionFailure() << "pixel " << x << "," << y;
    return ::testing::AssertionSuccess();
}

}  // namespace imagefixtures
