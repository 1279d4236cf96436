// Saving in memory, and the smallest file among a set of template, typical prediction and
// AT choices (jb2 encode --optimize, and the Python module's optimize=True).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "kernel/bitmap.hpp"

namespace Tavrix::Optimize {

// Saves the bitmap through the codec into memory; the codec's result code.
[[nodiscard]] int32_t SaveToMemory(Kernel::Bitmap& bitmap, const Kernel::Codecs::FILEJBIG2OPTIONS& options,
                                   std::vector<uint8_t>& bytes);

// The template, AT and TPGDON choices --optimize tries, the defaults (template 0, T.88's
// nominal AT pixels, TPGDON off) first. Every other field (the segment flags, the SLTP
// numbering) is taken from base.
[[nodiscard]] std::vector<Kernel::Codecs::FILEJBIG2OPTIONS> OptimizeCandidates(
    const Kernel::Codecs::FILEJBIG2OPTIONS& base);

struct OptimizeResult {
    Kernel::Codecs::FILEJBIG2OPTIONS chosen;
    std::vector<uint8_t> bytes;  // the smallest file
    uint64_t uDefaultSize = 0;   // the size with the defaults
    size_t uTried = 0;
};

// One save of the page with the given options into bytes: the codec's result code.
using CandidateSave = std::function<int32_t(const Kernel::Codecs::FILEJBIG2OPTIONS&, std::vector<uint8_t>&)>;

// Saves every candidate on up to uThreads threads, each worker through the save that
// makeSave gives it (called once per worker, on the calling thread), and keeps the
// smallest; among equal sizes the earlier candidate, so the result is never larger than
// the defaults. The first failing save's code, or 1.
[[nodiscard]] int32_t OptimizeSaveWith(const Kernel::Codecs::FILEJBIG2OPTIONS& base, unsigned uThreads,
                                       const std::function<CandidateSave()>& makeSave, OptimizeResult& result);

// The same from a bitmap, each worker saving from its own copy of it.
[[nodiscard]] int32_t OptimizeSave(const Kernel::Bitmap& bitmap, const Kernel::Codecs::FILEJBIG2OPTIONS& base,
                                   unsigned uThreads, OptimizeResult& result);

// "template 1, AT (4,-1), TPGDON on".
[[nodiscard]] std::string DescribeChoice(const Kernel::Codecs::FILEJBIG2OPTIONS& options);

// A copy of a bitmap: pixels, palette, resolution.
[[nodiscard]] bool CopyBitmap(const Kernel::Bitmap& source, Kernel::Bitmap& copy);

}  // namespace Tavrix::Optimize
