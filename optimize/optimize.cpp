/*
 * Codes one bitmap with a fixed set of template, AT and TPGDON choices and keeps the smallest
 * outcome. OptimizeSave supplies a save function per worker and a symbol coding try, and
 * OptimizeSaveWith runs them. The workers draw candidate indexes from one atomic counter and write
 * to the slots of the indexes they drew, so no lock is needed. Sizes are compared after the
 * workers have been joined, and symbol coding is tried last against the winner.
 */
#include "optimize/optimize.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <span>
#include <thread>

#include "entry/result.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"
#include "optimize/symbols_encode.hpp"

namespace Tavrix::Optimize {
namespace {

using Kernel::Codecs::FILEJBIG2OPTIONS;
namespace Codecs = Kernel::Codecs;

// Index i of aX and aY together gives one AT pixel. The tables for templates 1 to 3 name a single
// pair, and aggregate initialization leaves the other three at 0.
struct AtChoice {
    int8_t aX[4];
    int8_t aY[4];
};

// T.88's nominal placement first, then the alternatives that won on some of a set of
// rendered text pages and a dithered image (each a fraction of a percent to a few percent).
constexpr AtChoice TEMPLATE0_AT[] = {
    {{3, -3, 2, -2}, {-1, -1, -2, -2}},
    {{4, -3, 2, -2}, {-1, -1, -2, -2}},
    {{3, -3, 4, -4}, {-1, -1, -2, -2}},
    {{3, -3, 2, -2}, {-1, -1, -2, -3}},
};
constexpr AtChoice TEMPLATE1_AT[] = {
    {{3}, {-1}},
    {{4}, {-1}},
    {{-2}, {-2}},
    {{0}, {-3}},
};
constexpr AtChoice TEMPLATE2_AT[] = {
    {{2}, {-1}},
    {{3}, {-1}},
    {{4}, {-1}},
    {{-2}, {-2}},
};
constexpr AtChoice TEMPLATE3_AT[] = {
    {{2}, {-1}},
    {{4}, {-1}},
    {{1}, {-2}},
    {{-5}, {0}},
};

// Writes all four pairs, so no AT value of the base options survives, even for templates that name
// one pair.
void SetAt(FILEJBIG2OPTIONS& options, const AtChoice& at) {
    options.GBATX1 = at.aX[0];
    options.GBATY1 = at.aY[0];
    options.GBATX2 = at.aX[1];
    options.GBATY2 = at.aY[1];
    options.GBATX3 = at.aX[2];
    options.GBATY3 = at.aY[2];
    options.GBATX4 = at.aX[3];
    options.GBATY4 = at.aY[3];
}

}  // namespace

int32_t SaveToMemory(Kernel::Bitmap& bitmap, const FILEJBIG2OPTIONS& options, std::vector<uint8_t>& bytes) {
    Kernel::MemoryRedirects memory;
    const int32_t nResult = Kernel::SaveFile(memory, "memory", bitmap, options);
    // A failed save empties bytes, so the caller does not mistake its earlier content for a file.
    bytes = nResult == Codecs::RESULT_SUCCESS ? std::move(memory.Data()) : std::vector<uint8_t>{};
    return nResult;
}

std::vector<FILEJBIG2OPTIONS> OptimizeCandidates(const FILEJBIG2OPTIONS& base) {
    std::vector<FILEJBIG2OPTIONS> candidates;
    // Off comes first and template 0 leads, which puts the defaults at index 0, where
    // OptimizeSaveWith reads the default size. Four templates with four placements give 16
    // candidates per pass and 32 in total; index 5, for instance, is template 1 with AT (4,-1) and
    // TPGDON off.
    for (const bool bTpgdon : {false, true}) {
        for (uint8_t ucTemplate = 0; ucTemplate < 4; ++ucTemplate) {
            const auto choices = ucTemplate == 0   ? std::span<const AtChoice>(TEMPLATE0_AT)
                                 : ucTemplate == 1 ? std::span<const AtChoice>(TEMPLATE1_AT)
                                 : ucTemplate == 2 ? std::span<const AtChoice>(TEMPLATE2_AT)
                                                   : std::span<const AtChoice>(TEMPLATE3_AT);
            for (const AtChoice& at : choices) {
                FILEJBIG2OPTIONS options = base;
                options.ucTemplateType = ucTemplate;
                SetAt(options, at);
                // The flag is set or cleared explicitly, so a TPGDON setting in base has no
                // influence on the candidates.
                options.uSaveFlags =
                    bTpgdon ? (base.uSaveFlags | Codecs::SAVE_TPGDON) : (base.uSaveFlags & ~Codecs::SAVE_TPGDON);
                candidates.push_back(options);
            }
        }
    }
    return candidates;
}

bool SymbolCodingJoins(const FILEJBIG2OPTIONS& base) {
    return (base.uSaveFlags & (Codecs::SAVE_EMBEDDED | Codecs::SAVE_NO_END_MARKER)) == 0;
}

int32_t OptimizeSaveWith(const FILEJBIG2OPTIONS& base, unsigned uThreads,
                         const std::function<CandidateSave()>& makeSave, OptimizeResult& result,
                         const SymbolSave& symbols) {
    const std::vector<FILEJBIG2OPTIONS> candidates = OptimizeCandidates(base);
    std::vector<std::vector<uint8_t>> files(candidates.size());
    std::vector<int32_t> results(candidates.size(), Codecs::RESULT_SUCCESS);
    std::atomic<size_t> uNext{0};
    auto worker = [&](const CandidateSave& save) {
        // fetch_add returns the value before the addition, so no two workers get the same index. A
        // worker stops at its first index past the end.
        for (size_t i = uNext.fetch_add(1); i < candidates.size(); i = uNext.fetch_add(1))
            results[i] = save(candidates[i], files[i]);
    };
    Kernel::InstallKernel();  // before any thread starts
    // Zero threads still gives one worker, and more than 32 would find no candidate to draw.
    const size_t uWorkers = std::clamp<size_t>(uThreads, 1, candidates.size());
    std::vector<CandidateSave> saves;
    // The vector is filled before any thread starts, because the threads hold references to its
    // elements and a later push_back could move them.
    for (size_t t = 0; t < uWorkers; ++t) saves.push_back(makeSave());
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread is worker 0: with uThreads 4, three threads are
    // created.
    for (size_t t = 1; t < uWorkers; ++t) threads.emplace_back(worker, std::cref(saves[t]));
    worker(saves[0]);
    for (std::thread& thread : threads) thread.join();

    size_t uBest = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        // Failures are looked up in candidate order, whichever thread finished first, and result
        // is still untouched at this point.
        if (results[i] != Codecs::RESULT_SUCCESS) return results[i];
        if (files[i].size() < files[uBest].size()) uBest = i;
    }
    result.chosen = candidates[uBest];
    // Read before the move below, which empties files[0] when the defaults themselves win.
    result.uDefaultSize = files[0].size();
    result.uTried = candidates.size();
    result.bytes = std::move(files[uBest]);
    // Callers may reuse one result object for several pages, so the symbol fields of an earlier
    // run are reset.
    result.bSymbolsTried = result.bSymbolsKept = false;
    result.sSymbolSummary.clear();
    if (symbols && SymbolCodingJoins(base)) {
        result.bSymbolsTried = true;
        // Counted even if the symbol coder then fails or loses, so uTried becomes 33 with the
        // present tables.
        ++result.uTried;
        std::vector<uint8_t> symbolFile;
        std::string sSummary;
        if (symbols(symbolFile, sSummary) && symbolFile.size() < result.bytes.size()) {
            result.bytes = std::move(symbolFile);
            result.bSymbolsKept = true;
            result.sSymbolSummary = std::move(sSummary);
        }
    }
    return Codecs::RESULT_SUCCESS;
}

int32_t OptimizeSave(const Kernel::Bitmap& bitmap, const FILEJBIG2OPTIONS& base, unsigned uThreads,
                     OptimizeResult& result) {
    // Each worker saves from its own copy: requests share nothing.
    return OptimizeSaveWith(
        base, uThreads,
        [&bitmap]() -> CandidateSave {
            auto pCopy = std::make_shared<Kernel::Bitmap>();
            // makeSave has no way to report an error, so a failed copy becomes a save that returns
            // the error for whatever candidate it draws.
            if (!CopyBitmap(bitmap, *pCopy))
                return [](const FILEJBIG2OPTIONS&, std::vector<uint8_t>&) { return Codecs::RESULT_NO_MEMORY; };
            // std::function needs a copyable callable, hence the shared pointer, which also keeps
            // the copy alive as long as the save.
            return [pCopy](const FILEJBIG2OPTIONS& options, std::vector<uint8_t>& bytes) {
                return SaveToMemory(*pCopy, options, bytes);
            };
        },
        result,
        [&bitmap](std::vector<uint8_t>& bytes, std::string& sSummary) {
            // The error text is dropped, since a failed symbol try just leaves the generic file in
            // place.
            std::string sError;
            return SymbolEncodeFile({&bitmap}, bytes, sSummary, sError);
        });
}

std::string DescribeChoice(const FILEJBIG2OPTIONS& options) {
    const int8_t aAt[8] = {options.GBATX1, options.GBATY1, options.GBATX2, options.GBATY2,
                           options.GBATX3, options.GBATY3, options.GBATX4, options.GBATY4};
    // Template 0 has four AT pixels and the others one, so the zero pairs are not printed.
    const int nPairs = options.ucTemplateType == 0 ? 4 : 1;
    std::string str = "template " + std::to_string(options.ucTemplateType) + ", AT";
    for (int i = 0; i < nPairs; ++i)
        str += " (" + std::to_string(aAt[2 * i]) + "," + std::to_string(aAt[2 * i + 1]) + ")";
    str += (options.uSaveFlags & Codecs::SAVE_TPGDON) ? ", TPGDON on" : ", TPGDON off";
    return str;
}

bool CopyBitmap(const Kernel::Bitmap& source, Kernel::Bitmap& copy) {
    const Kernel::BitmapHandle* pHandle = source.Handle();
    if (!copy.Allocate(pHandle->Width, pHandle->Height, pHandle->BitsPerPixel)) return false;
    // Rounds up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2. The product is taken in
    // 64 bits so that wide, deep rows do not overflow.
    const size_t uRowBytes = static_cast<size_t>(
        (static_cast<uint64_t>(pHandle->Width) * static_cast<uint64_t>(pHandle->BitsPerPixel) + 7) / 8);
    // Going through Row for both bitmaps keeps the copy independent of how either one lays out its
    // rows.
    for (int32_t nY = 0; nY < pHandle->Height && uRowBytes > 0; ++nY)
        std::memcpy(copy.Row(nY), source.Row(nY), uRowBytes);
    if (pHandle->pPalette != nullptr && pHandle->nColors > 0) copy.SetPalette(pHandle->pPalette, pHandle->nColors);
    copy.Handle()->XResolution = pHandle->XResolution;
    copy.Handle()->YResolution = pHandle->YResolution;
    return true;
}

}  // namespace Tavrix::Optimize
