// Helpers of the reliability tests: a load through the host's pieces that counts the rows
// the codec delivers, a save of a seed file's pixels, and an independent slow decoder of
// whole files (T.88 Annex E and the pixel-by-pixel context former of test_support), the
// oracle for files that a fault changed but the codec still accepted.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/seed_files.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"
#include "test_support.hpp"

namespace reliability {

struct LoadOutcome {
    int32_t nResult = 0;
    int32_t nWidth = 0, nHeight = 0;  // as described
    uint32_t uRows = 0;               // rows the codec delivered
    bool bRowsInOrder = true;         // each row once, top to bottom, first and last flagged
    testsupport::Image image;         // the bitmap's pixels, 1 = black
};

// Describes, allocates and loads as the host's LoadFile does, with a row counter between
// the codec and the host's row sink.
LoadOutcome LoadCounted(Tavrix::Kernel::MemoryRedirects& redirects, uint64_t uMaxPixels = uint64_t{1} << 22);

// Saves the seed's pixels with its options into the stream; the save's result.
int32_t SaveSeed(Tavrix::Kernel::MemoryRedirects& out, const Tavrix::Seeds::SeedFile& seed);

// The image a file holds, decoded slowly and independently of the codec from the fixed
// offsets of the six-part layout; false when the file is too short to hold the headers.
bool ReferenceDecode(const std::vector<uint8_t>& file, testsupport::Image& image);

testsupport::Image SeedImage(const Tavrix::Seeds::SeedFile& seed);

}  // namespace reliability
