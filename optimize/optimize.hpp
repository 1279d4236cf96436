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
    size_t uTried = 0;           // the choices tried, symbol coding among them when it was
    bool bSymbolsTried = false;  // symbol coding was among them
    bool bSymbolsKept = false;   // and gave the smallest file (then chosen is no choice of its own)
    std::string sSymbolSummary;  // what the symbol coder chose, when kept
};

// One save of the page with the given options into bytes: the codec's result code.
using CandidateSave = std::function<int32_t(const Kernel::Codecs::FILEJBIG2OPTIONS&, std::vector<uint8_t>&)>;

// The page as one symbol-coded file, with what the coder chose; false when it cannot be
// coded so (the generic file then stands).
using SymbolSave = std::function<bool(std::vector<uint8_t>& bytes, std::string& sSummary)>;

// Whether symbol coding joins the choices for files of these options: only for the usual
// layout. The segment options (embedded, no end marker) shape generic files only, and the
// pages of a file of several are joined from embedded streams.
[[nodiscard]] bool SymbolCodingJoins(const Kernel::Codecs::FILEJBIG2OPTIONS& base);

// Saves every candidate on up to uThreads threads, each worker through the save that
// makeSave gives it (called once per worker, on the calling thread), and keeps the
// smallest; among equal sizes the earlier candidate, so the result is never larger than
// the defaults. Then, where SymbolCodingJoins and symbols is given, the symbol-coded file
// when it is smaller still. The first failing save's code, or 1.
[[nodiscard]] int32_t OptimizeSaveWith(const Kernel::Codecs::FILEJBIG2OPTIONS& base, unsigned uThreads,
                                       const std::function<CandidateSave()>& makeSave, OptimizeResult& result,
                                       const SymbolSave& symbols = {});

// The same from a bitmap, each worker saving from its own copy of it, the symbol try
// coding the bitmap itself (SymbolEncodeFile): what `jb2 encode --optimize` does.
[[nodiscard]] int32_t OptimizeSave(const Kernel::Bitmap& bitmap, const Kernel::Codecs::FILEJBIG2OPTIONS& base,
                                   unsigned uThreads, OptimizeResult& result);

// "template 1, AT (4,-1), TPGDON on".
[[nodiscard]] std::string DescribeChoice(const Kernel::Codecs::FILEJBIG2OPTIONS& options);

// A copy of a bitmap: pixels, palette, resolution.
[[nodiscard]] bool CopyBitmap(const Kernel::Bitmap& source, Kernel::Bitmap& copy);

}  // namespace Tavrix::Optimize
