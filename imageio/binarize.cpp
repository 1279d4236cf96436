/*
 * Turns 8-bit gray images into 1-bit ones, where 1 is black, by one level for the whole page or by
 * Sauvola's threshold from each pixel's surroundings. ParseThreshold makes a Threshold from option
 * text; Binarize takes it, sizes the output first, then either runs the Sauvola pass or compares
 * every pixel with one level, given or found by Otsu's method. Both ways share one rule, strictly
 * below the threshold is black, and one bit packer. Failures come back as false or an empty
 * optional, and allocation failures of the Sauvola work arrays are caught here.
 */
#include "imageio/binarize.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace Tavrix::ImageIo {
namespace {

// The end check makes the whole text count: "12x" is refused although from_chars reads 12 from it.
// Leading blanks and a plus sign are refused too.
bool ParseInt(std::string_view sv, int& n) {
    const auto [pEnd, error] = std::from_chars(sv.data(), sv.data() + sv.size(), n);
    return error == std::errc() && pEnd == sv.data() + sv.size() && !sv.empty();
}

// A decimal fraction such as 0.34, whatever the locale.
bool ParseFraction(std::string_view sv, double& d) {
    const auto [pEnd, error] = std::from_chars(sv.data(), sv.data() + sv.size(), d);
    // from_chars also reads "inf" and "nan". A NaN would slip through the caller's range test,
    // since both of its comparisons are false, so it has to stop here.
    return error == std::errc() && pEnd == sv.data() + sv.size() && !sv.empty() && std::isfinite(d);
}

// Packs the pixels for which bBlack(x, value) holds of one row.
template <class IsBlackFn>
void PackRow(const uint8_t* pGray, int32_t nWidth, uint8_t* pBits, IsBlackFn&& bBlack) {
    int32_t nX = 0;
    for (; nX + 8 <= nWidth; nX += 8) {
        unsigned uByte = 0;
        for (int n = 0; n < 8; ++n) uByte = (uByte << 1) | (bBlack(nX + n, pGray[nX + n]) ? 1u : 0u);
        *pBits++ = static_cast<uint8_t>(uByte);
    }
    // The leftover pixels go to the high bits and the padding is 0: with 13 pixels the second byte
    // holds 5, shifted left by 3.
    if (nX < nWidth) {
        unsigned uByte = 0;
        const int nRest = nWidth - nX;
        for (int n = 0; n < nRest; ++n) uByte = (uByte << 1) | (bBlack(nX + n, pGray[nX + n]) ? 1u : 0u);
        *pBits = static_cast<uint8_t>(uByte << (8 - nRest));
    }
}

// The palette has to agree with PackRow, which sets a bit for black. No pixels are written yet, so
// a caller that fails later leaves an image with its size but no result.
bool PrepareOutput(const GrayImage& gray, BilevelImage& image) {
    if (!image.Allocate(gray.nWidth, gray.nHeight)) return false;
    image.palette[0] = RGB_WHITE;
    image.palette[1] = RGB_BLACK;
    image.resolution = gray.resolution;
    return true;
}

// Slides the window down the page by adding one row and dropping one, so the cost per pixel
// doesn't grow with the window. The window must be odd to be centered on its pixel. Returns false
// when the work arrays can't be allocated.
bool SauvolaBinarize(const GrayImage& gray, int nWindow, double dK, BilevelImage& image) {
    const int32_t nWidth = gray.nWidth, nHeight = gray.nHeight;
    const int32_t nRadius = nWindow / 2;
    // Sums down each column over the window's rows, and prefix sums of them along the row.
    std::vector<uint32_t> colSum, colSquares;
    std::vector<uint64_t> prefixSum, prefixSquares;
    try {
        colSum.assign(static_cast<size_t>(nWidth), 0);
        colSquares.assign(static_cast<size_t>(nWidth), 0);
        prefixSum.assign(static_cast<size_t>(nWidth) + 1, 0);
        prefixSquares.assign(static_cast<size_t>(nWidth) + 1, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Subtraction is exact because a row is only taken out after it was put in. A column of
    // squares fits 32 bits for up to 66051 rows of value 255 (65025 each).
    const auto addRow = [&](int32_t nY, bool bAdd) {
        const uint8_t* pRow = gray.Row(nY);
        for (int32_t nX = 0; nX < nWidth; ++nX) {
            const uint32_t u = pRow[nX];
            if (bAdd) {
                colSum[static_cast<size_t>(nX)] += u;
                colSquares[static_cast<size_t>(nX)] += u * u;
            } else {
                colSum[static_cast<size_t>(nX)] -= u;
                colSquares[static_cast<size_t>(nX)] -= u * u;
            }
        }
    };
    // 1 / the columns of the window at each x (fewer at the edges).
    std::vector<double> inverseColumns;
    try {
        inverseColumns.resize(static_cast<size_t>(nWidth));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t nX = 0; nX < nWidth; ++nX)
        inverseColumns[static_cast<size_t>(nX)] =
            1.0 / (std::min(nWidth - 1, nX + nRadius) - std::max(0, nX - nRadius) + 1);

    // Loads all but the last row of the first window; the main loop adds that one. With window 5
    // (radius 2), rows 0 and 1 go in here and row 2 at nY = 0.
    for (int32_t nY = 0; nY < nRadius && nY < nHeight; ++nY) addRow(nY, true);
    // T = m (1 + k (s / R - 1)) = m (1 - k) + (m k / R) s. With d = v - m (1 - k), a pixel is
    // black when d < 0, or else when d^2 < (m k / R)^2 s^2: no square root, no division.
    const double dOneMinusK = 1.0 - dK, dKOverR = dK / 128.0;
    for (int32_t nY = 0; nY < nHeight; ++nY) {
        if (nY + nRadius < nHeight) addRow(nY + nRadius, true);
        // The row that just left the window: with radius 2, nY = 3 adds row 5 and drops row 0,
        // leaving rows 1 to 5.
        if (nY - nRadius - 1 >= 0) addRow(nY - nRadius - 1, false);
        // Near the top and bottom the window is cut off at the page, so the mean is over the rows
        // really summed.
        const int32_t nRows = std::min(nHeight - 1, nY + nRadius) - std::max(0, nY - nRadius) + 1;
        const double dInverseRows = 1.0 / nRows;
        for (int32_t nX = 0; nX < nWidth; ++nX) {
            prefixSum[static_cast<size_t>(nX) + 1] =
                prefixSum[static_cast<size_t>(nX)] + colSum[static_cast<size_t>(nX)];
            prefixSquares[static_cast<size_t>(nX) + 1] =
                prefixSquares[static_cast<size_t>(nX)] + colSquares[static_cast<size_t>(nX)];
        }
        PackRow(gray.Row(nY), nWidth, image.Row(nY), [&](int32_t nX, uint8_t ucValue) {
            const auto uFrom = static_cast<size_t>(std::max(0, nX - nRadius));
            // One past the last column, as prefixSum[i] holds the sum of the columns before i.
            const auto uTo = static_cast<size_t>(std::min(nWidth - 1, nX + nRadius)) + 1;
            const double dInverseCount = inverseColumns[static_cast<size_t>(nX)] * dInverseRows;
            const double dMean = static_cast<double>(prefixSum[uTo] - prefixSum[uFrom]) * dInverseCount;
            const double dVariance =
                static_cast<double>(prefixSquares[uTo] - prefixSquares[uFrom]) * dInverseCount - dMean * dMean;
            const double dDiff = ucValue - dMean * dOneMinusK;
            const double dSlope = dMean * dKOverR;
            // With mean 200, deviation 64 and k 0.25 the threshold is 175: value 170 gives d = 20
            // and 400 < 625, black; 180 gives 900, white. A variance rounded below 0 merely fails
            // the second test, where a square root would give NaN. For k above 0 a flat window
            // comes out white, whatever its gray.
            return dDiff < 0 || dDiff * dDiff < dSlope * dSlope * dVariance;
        });
    }
    return true;
}

}  // namespace

// Returns nullopt with the reason in strError, which is left alone on success. Text that is
// neither "otsu" nor a "sauvola" form is taken as a level.
std::optional<Threshold> ParseThreshold(std::string_view svText, std::string& strError) {
    Threshold threshold;
    // Relies on a default-constructed Threshold meaning Otsu.
    if (svText == "otsu") return threshold;
    if (svText == "sauvola" || svText.starts_with("sauvola=")) {
        threshold.method = ThresholdMethod::Sauvola;
        if (svText == "sauvola") return threshold;
        const std::string_view svArgs = svText.substr(8);
        const size_t uComma = svArgs.find(',');
        // Without a comma uComma is npos and this takes all the arguments. "sauvola=7,0.3" gives
        // "7" and "0.3"; an empty window or an empty k after the comma is refused.
        const std::string_view svWindow = svArgs.substr(0, uComma);
        if (!ParseInt(svWindow, threshold.nWindow) || threshold.nWindow < 3 || threshold.nWindow % 2 == 0 ||
            threshold.nWindow > SAUVOLA_MAX_WINDOW) {
            strError = "the Sauvola window must be an odd number of pixels from 3 to " +
                       std::to_string(SAUVOLA_MAX_WINDOW) + ", not '" + std::string(svWindow) + "'";
            return std::nullopt;
        }
        if (uComma != std::string_view::npos) {
            const std::string_view svK = svArgs.substr(uComma + 1);
            if (!ParseFraction(svK, threshold.dK) || threshold.dK < 0 || threshold.dK > 1) {
                strError = "the Sauvola k must be a number from 0 to 1, not '" + std::string(svK) + "'";
                return std::nullopt;
            }
        }
        return threshold;
    }
    threshold.method = ThresholdMethod::Level;
    if (!ParseInt(svText, threshold.nLevel) || threshold.nLevel < 0 || threshold.nLevel > 255) {
        strError =
            "--threshold takes a level from 0 to 255, otsu, or sauvola[=WINDOW[,K]], not '" + std::string(svText) + "'";
        return std::nullopt;
    }
    return threshold;
}

std::string DescribeThreshold(const Threshold& threshold) {
    switch (threshold.method) {
        case ThresholdMethod::Level: return std::to_string(threshold.nLevel);
        case ThresholdMethod::Otsu: return "otsu";
        case ThresholdMethod::Sauvola: break;
    }
    char sz[64];
    std::snprintf(sz, sizeof sz, "sauvola=%d,%.2f", threshold.nWindow, threshold.dK);
    // Trailing zeros go, then a bare point: 0.30 becomes 0.3 and 1.00 becomes 1. The point stops
    // the loop, so zeros before it survive.
    std::string str(sz);
    while (str.back() == '0') str.pop_back();
    if (str.back() == '.') str.pop_back();
    return str;
}

// Returns the first gray value that counts as white, to suit the "below the level" test in
// Binarize.
int OtsuLevel(const GrayImage& gray) {
    std::array<uint64_t, 256> histogram{};
    for (const uint8_t uc : gray.data) ++histogram[uc];
    const auto uTotal = static_cast<double>(gray.data.size());
    double dTotalSum = 0;
    for (size_t u = 0; u < 256; ++u) dTotalSum += static_cast<double>(u) * static_cast<double>(histogram[u]);

    // Between-class variance of the split {0..t} | {t+1..255}, up to the factor 1/N^2:
    // (mean_total * w0 - sum0)^2 / (w0 * w1).
    double dBest = -1, dWeight0 = 0, dSum0 = 0;
    int nBest = -1;
    for (int t = 0; t < 255; ++t) {
        dWeight0 += static_cast<double>(histogram[static_cast<size_t>(t)]);
        dSum0 += static_cast<double>(t) * static_cast<double>(histogram[static_cast<size_t>(t)]);
        const double dWeight1 = uTotal - dWeight0;
        // A split with an empty side is no split, and would divide by 0. This also skips every t
        // for an image without pixels, before the division by uTotal.
        if (dWeight0 == 0 || dWeight1 == 0) continue;
        const double dDiff = dTotalSum / uTotal * dWeight0 - dSum0;
        const double dVariance = dDiff * dDiff / (dWeight0 * dWeight1);
        // Strict, so the lowest of equal splits wins: with only 50 and 200 present, t = 50 to 199
        // tie and the level is 51.
        if (dVariance > dBest) dBest = dVariance, nBest = t;
    }
    if (nBest >= 0) return nBest + 1;
    // One gray value (or none): dark pages stay dark, light ones light.
    const auto it = std::find_if(histogram.begin(), histogram.end(), [](uint64_t u) { return u != 0; });
    const int nValue = it == histogram.end() ? 255 : static_cast<int>(it - histogram.begin());
    // A page all of 100 gets level 101 and turns black; one all of 200 gets 200 and stays white.
    return nValue < 128 ? nValue + 1 : nValue;
}

// A positive window in the threshold wins; otherwise it follows the vertical resolution, or the
// default where that is unknown or not positive.
int SauvolaWindow(const Threshold& threshold, const Resolution& resolution) {
    if (threshold.nWindow > 0) return threshold.nWindow;
    if (!resolution.bKnown || !(resolution.dYDpi > 0)) return SAUVOLA_DEFAULT_WINDOW;
    // Capped while still a double, so that a huge resolution can't overflow the conversion to int.
    const double dPixels = std::min(resolution.dYDpi * SAUVOLA_WINDOW_INCHES, double{SAUVOLA_MAX_WINDOW});
    // Setting the low bit makes an even size odd, 24 becoming 25; the minimum of 15 is odd as
    // well.
    const int nWindow = static_cast<int>(RoundHalfAway(dPixels)) | 1;
    return std::max(nWindow, 15);
}

// pnLevelUsed may be null, and is written only for a fixed or Otsu level, since Sauvola has no
// single one.
bool Binarize(const GrayImage& gray, const Threshold& threshold, BilevelImage& image, int* pnLevelUsed) {
    if (!PrepareOutput(gray, image)) return false;
    if (threshold.method == ThresholdMethod::Sauvola)
        return SauvolaBinarize(gray, SauvolaWindow(threshold, gray.resolution), threshold.dK, image);
    const int nLevel = threshold.method == ThresholdMethod::Otsu ? OtsuLevel(gray) : threshold.nLevel;
    if (pnLevelUsed != nullptr) *pnLevelUsed = nLevel;
    for (int32_t nY = 0; nY < gray.nHeight; ++nY)
        PackRow(gray.Row(nY), gray.nWidth, image.Row(nY), [nLevel](int32_t, uint8_t uc) { return uc < nLevel; });
    return true;
}

}  // namespace Tavrix::ImageIo
