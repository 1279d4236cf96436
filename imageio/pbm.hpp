// PBM output (raw P4, 1 = black) straight from a host bitmap's rows; netpbm.hpp reads.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <iosfwd>
#include <string>

#include "kernel/bitmap.hpp"

namespace Tavrix::ImageIo {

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

}  // namespace Tavrix::ImageIo
