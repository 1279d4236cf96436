// PBM images (netpbm): raw P4 and plain P1, 1 = black, rows most significant bit first.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <iosfwd>
#include <string>

#include "kernel/bitmap.hpp"

namespace Tavrix::Cli {

// Images with more pixels than this are refused before any allocation.
inline constexpr uint64_t PBM_MAX_PIXELS = uint64_t{1} << 31;

// Reads the first image of a PBM stream into a 1-bit bitmap whose palette makes index 0
// white and index 1 black, so that bit values equal PBM values. False with words in
// sError for anything that is not a complete PBM image.
[[nodiscard]] bool ReadPbm(std::istream& in, Kernel::Bitmap& bitmap, std::string& sError,
                           uint64_t uMaxPixels = PBM_MAX_PIXELS);

// The PBM images a stream holds one after another (as Ghostscript's pbmraw device writes
// pages), counted by their headers: raw images are passed over by their size, plain ones
// pixel by pixel. Counting stops at the first bytes that do not start an image (white
// space and comments between images are passed over); a last image cut short counts.
[[nodiscard]] size_t CountPbmImages(std::span<const uint8_t> bytes);

// Writes a 1-bit bitmap as raw P4. A bitmap whose palette index 0 is black is inverted on
// the way, so that black is 1 in the file; padding bits are written as 0.
[[nodiscard]] bool WritePbm(std::ostream& out, const Kernel::Bitmap& bitmap, std::string& sError);

// The same bytes handed to sink piece by piece (the header, then rows, straight from the
// bitmap where no row needs changing); false as soon as sink returns false.
[[nodiscard]] bool WritePbmTo(const Kernel::Bitmap& bitmap, const std::function<bool(std::span<const uint8_t>)>& sink,
                              std::string& sError);

}  // namespace Tavrix::Cli
