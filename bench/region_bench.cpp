// Region decoding and encoding on real pages, per template, with and without TPGDON, in
// megapixels per second; and whole loads and saves through memory streams.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_pages.hpp"
#include "decode/decode_paths.hpp"
#include "encode/gb_encoder_paths.hpp"

namespace {

using namespace BenchPages;

// Times DecodeRegion on one page. pfnDecode selects the decoding procedure, so the normal and the
// reference one run on the same coded bytes and through the same driver.
void DecodeBench(benchmark::State& state, const std::string& sPage, int nTemplate, bool bTPGDON,
                 DecodeDataFn pfnDecode) {
    const Page* pPage = GetPage(state, sPage);
    // GetPage has already marked the benchmark as skipped with its reason, so a plain return is
    // enough.
    if (pPage == nullptr) return;
    const std::vector<uint8_t>& file = SavedFile(*pPage, nTemplate, bTPGDON);
    Bitmap bitmap;
    // An empty file means that saving the page failed. The bitmap gets the size of the page once,
    // before timing, and each iteration decodes over the previous rows.
    if (file.empty() || !bitmap.Allocate(pPage->bitmap.Handle()->Width, pPage->bitmap.Handle()->Height, 1)) {
        state.SkipWithError("could not prepare the coded page");
        return;
    }
    for (auto _ : state) {
        if (!DecodeRegion(file, nTemplate, bTPGDON, bitmap, pfnDecode)) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(bitmap.Handle()->pData);
    }
    SetPixelRate(state, *pPage);
    // A plain value without a rate: the size of the saved file, headers included.
    state.counters["bytes"] = static_cast<double>(file.size());
}

// Times EncodeRegion, with pfnEncode choosing the encoder. One memory stream serves all
// iterations, and a size of 0 is the sign of failure.
void EncodeBench(benchmark::State& state, const std::string& sPage, int nTemplate, bool bTPGDON,
                 EncodeFn pfnEncode) {
    const Page* pPage = GetPage(state, sPage);
    if (pPage == nullptr) return;
    MemoryRedirects memory;
    size_t uSize = 0;
    for (auto _ : state) {
        uSize = EncodeRegion(*pPage, nTemplate, bTPGDON, memory, pfnEncode);
        if (uSize == 0) {
            state.SkipWithError("encoding failed");
            return;
        }
    }
    SetPixelRate(state, *pPage);
    // The size from the last iteration; it also counts the placeholder header that EncodeRegion
    // writes ahead of the coded data.
    state.counters["bytes"] = static_cast<double>(uSize);
}

// The whole load of a file held in memory: headers, one Read per coded byte, rows into a bitmap.
void LoadBench(benchmark::State& state, const std::string& sPage, bool bTPGDON) {
    const Page* pPage = GetPage(state, sPage);
    if (pPage == nullptr) return;
    // The coded page always uses template 0 and is prepared before the loop, so saving it is not
    // timed.
    MemoryRedirects memory(SavedFile(*pPage, 0, bTPGDON));
    for (auto _ : state) {
        // Created inside the loop, so allocating and freeing the bitmap is part of the measured
        // load, unlike in DecodeBench.
        Bitmap bitmap;
        FILEINFO info{};
        if (LoadFile(memory, "page.jb2", bitmap, info) != RESULT_SUCCESS) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(bitmap.Handle()->pData);
    }
    SetPixelRate(state, *pPage);
}

// Times a complete save with template 0, headers included, into a memory stream that is reused
// between iterations.
void SaveBench(benchmark::State& state, const std::string& sPage, bool bTPGDON) {
    const Page* pPage = GetPage(state, sPage);
    if (pPage == nullptr) return;
    MemoryRedirects memory;
    for (auto _ : state) {
        // SaveFile takes a non-const Bitmap, while the cached page is const, hence the cast.
        if (SaveFile(memory, "page.jb2", const_cast<Bitmap&>(pPage->bitmap), NominalOptions(0, bTPGDON)) !=
            RESULT_SUCCESS) {
            state.SkipWithError("save failed");
            return;
        }
    }
    SetPixelRate(state, *pPage);
}

// The lambda runs while this constant is initialised, which registers the benchmarks before main
// looks for them. Four pages, with and without TPGDON, give 4 x 2 x (4 templates x 4 + 2) = 144
// benchmarks.
const bool BENCHMARKS_REGISTERED = [] {
    for (const char* pszPage : PAGE_NAMES) {
        const std::string sPage = pszPage;
        for (bool bTPGDON : {false, true}) {
            const std::string sTp = bTPGDON ? "/tpgdon" : "/plain";
            for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
                // Gives names such as BM_Decode/text-300/T0/plain, whose parts can be picked out
                // with the library's filter option.
                const std::string sName = sPage + "/T" + std::to_string(nTemplate) + sTp;
                benchmark::RegisterBenchmark(("BM_Decode/" + sName).c_str(), DecodeBench, sPage, nTemplate, bTPGDON,
                                             &Dec_DecodeData)
                    ->Unit(benchmark::kMillisecond);
                // The same driver and arguments as above with only the decoding function
                // exchanged, so the two times can be compared directly.
                benchmark::RegisterBenchmark(("BM_DecodeReference/" + sName).c_str(), DecodeBench, sPage, nTemplate,
                                             bTPGDON, &Dec_DecodeDataReference)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("BM_Encode/" + sName).c_str(), EncodeBench, sPage, nTemplate, bTPGDON,
                                             &Enc_EncodeGBSgmData)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("BM_EncodeReference/" + sName).c_str(), EncodeBench, sPage, nTemplate,
                                             bTPGDON, &Enc_EncodeGBSgmDataReference)
                    ->Unit(benchmark::kMillisecond);
            }
            // Outside the template loop, because LoadBench and SaveBench use template 0 only.
            benchmark::RegisterBenchmark(("BM_Load/" + sPage + sTp).c_str(), LoadBench, sPage, bTPGDON)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_Save/" + sPage + sTp).c_str(), SaveBench, sPage, bTPGDON)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
