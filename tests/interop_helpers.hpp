// Helpers for the tests that run independent decoders (jbig2dec, poppler, mupdf) as black
// boxes: files, commands, PBM images and their SHA-1.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_env.hpp"

namespace InteropTest {

using testenv::HaveTool;
using testenv::ReadFile;
using testenv::SharedPath;
using testenv::WriteFile;
using TempDir = testenv::ScratchDir;

// Runs a shell command; true when it exits with 0.
inline bool RunQuiet(const std::string& command) { return testenv::Run(command).nExit == 0; }

// A bilevel image, rows packed MSB first, a set bit black (PBM's convention).
struct Pbm {
    uint32_t uWidth = 0, uHeight = 0;
    std::vector<uint8_t> bits;
    uint32_t Stride() const { return (uWidth + 7) / 8; }
};

// Reads a P4 (raw bitmap) or P5 (raw 8-bit grey, dark below 128 taken as black) image.
inline bool ReadPnm(const std::string& path, Pbm& image) {
    std::vector<uint8_t> b = ReadFile(path);
    size_t pos = 0;
    auto token = [&]() {
        std::string t;
        while (pos < b.size()) {
            if (b[pos] == '#') {
                while (pos < b.size() && b[pos] != '\n') ++pos;
            } else if (isspace(b[pos])) {
                ++pos;
            } else {
                break;
            }
        }
        while (pos < b.size() && !isspace(b[pos])) t += static_cast<char>(b[pos++]);
        return t;
    };
    const std::string magic = token();
    if (magic != "P4" && magic != "P5") return false;
    image.uWidth = static_cast<uint32_t>(std::stoul(token()));
    image.uHeight = static_cast<uint32_t>(std::stoul(token()));
    if (magic == "P5" && token() != "255") return false;
    ++pos;  // the one white-space byte before the raster
    const uint64_t uStride = image.Stride();
    image.bits.assign(uStride * image.uHeight, 0);
    if (magic == "P4") {
        if (b.size() - pos < image.bits.size()) return false;
        std::copy(b.begin() + static_cast<std::ptrdiff_t>(pos),
                  b.begin() + static_cast<std::ptrdiff_t>(pos + image.bits.size()), image.bits.begin());
        return true;
    }
    if (b.size() - pos < uint64_t{image.uWidth} * image.uHeight) return false;
    for (uint32_t y = 0; y < image.uHeight; ++y)
        for (uint32_t x = 0; x < image.uWidth; ++x)
            if (b[pos + uint64_t{y} * image.uWidth + x] < 128) image.bits[y * uStride + x / 8] |= 0x80 >> (x % 8);
    return true;
}

// The SHA-1 of the image as a raw PBM with the header "P4\n<w> <h>\n", via sha1sum.
inline std::string PbmSha1(const Pbm& image, const std::string& scratch) {
    std::vector<uint8_t> bytes;
    const std::string header = "P4\n" + std::to_string(image.uWidth) + " " + std::to_string(image.uHeight) + "\n";
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), image.bits.begin(), image.bits.end());
    WriteFile(scratch, bytes);
    FILE* p = popen(("sha1sum '" + scratch + "'").c_str(), "r");
    if (!p) return {};
    char sz[41] = {};
    const size_t n = fread(sz, 1, 40, p);
    pclose(p);
    return std::string(sz, n);
}

}  // namespace InteropTest
