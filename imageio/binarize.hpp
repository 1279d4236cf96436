// Gray to 1 bit: a fixed level, Otsu's global level, or Sauvola's local level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imageio/image.hpp"

namespace Tavrix::ImageIo {

enum class ThresholdMethod { Level, Otsu, Sauvola };

// Sauvola's defaults: a window of a tenth of an inch (31 pixels where the resolution is
// unknown), k = 0.34, and R = 128, half the dynamic range of 8-bit samples.
inline constexpr int SAUVOLA_DEFAULT_WINDOW = 31;
inline constexpr double SAUVOLA_WINDOW_INCHES = 0.1;
inline constexpr double SAUVOLA_DEFAULT_K = 0.34;
inline constexpr int SAUVOLA_MAX_WINDOW = 4095;

struct Threshold {
    ThresholdMethod method = ThresholdMethod::Otsu;
    int nLevel = 128;  // Level: a pixel darker than this (0 to 256) is black
    int nWindow = 0;   // Sauvola: odd side of the square window in pixels; 0 from the resolution
    double dK = SAUVOLA_DEFAULT_K;
};

// "N" (0 to 255), "otsu", "sauvola", "sauvola=WINDOW" or "sauvola=WINDOW,K"; nullopt with
// the reason in strError for anything else.
[[nodiscard]] std::optional<Threshold> ParseThreshold(std::string_view svText, std::string& strError);
// The same words back: "128", "otsu", "sauvola=61,0.34".
[[nodiscard]] std::string DescribeThreshold(const Threshold& threshold);

// Otsu's level of an image: the level that splits its histogram into the two classes of
// largest between-class variance; pixels darker than it are black. An image of one gray
// value gets the level above it when it is dark (below 128), and itself otherwise.
[[nodiscard]] int OtsuLevel(const GrayImage& gray);

// The Sauvola window used for an image: the threshold's, or a tenth of an inch at its
// vertical resolution (odd, at least 15), or SAUVOLA_DEFAULT_WINDOW.
[[nodiscard]] int SauvolaWindow(const Threshold& threshold, const Resolution& resolution);

// Binarises into image (palette 0 white, 1 black; resolution copied), false when memory
// runs out. Sauvola: T = m (1 + k (s / 128 - 1)), m and s the mean and standard deviation
// of the window centred on the pixel (cut at the image's edges), from running column sums
// and a prefix sum along each row: constant work per pixel, whatever the window.
// A pixel darker than T is black. pnLevelUsed gets the global level (Level and Otsu).
[[nodiscard]] bool Binarize(const GrayImage& gray, const Threshold& threshold, BilevelImage& image,
                            int* pnLevelUsed = nullptr);

}  // namespace Tavrix::ImageIo
