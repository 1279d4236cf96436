// The T.88 library's MMR decoder on the benchmark pages coded by libtiff's G4 coder (through
// pamtotiff), in megapixels per second: what MMR-coded regions of real files cost.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_pages.hpp"
#include "t88/regions/mmr.hpp"
#include "tests/g4_strip.hpp"

namespace {

using namespace BenchPages;

// Codes the page as G4 once, then times DecodeMmr on the result. The coding needs an outside tool,
// so its failure skips the benchmark.
void MmrDecodeBench(benchmark::State& state, const std::string& sPage) {
    const Page* pPage = GetPage(state, sPage);
    if (pPage == nullptr) return;
    const auto uWidth = static_cast<uint32_t>(pPage->bitmap.Handle()->Width);
    const auto uHeight = static_cast<uint32_t>(pPage->bitmap.Handle()->Height);
    // Keyed by page name and kept for the process, because the library may call this function
    // several times while it settles the iteration count. A failed coding leaves the entry empty
    // and is tried again on the next call.
    static std::map<std::string, std::vector<uint8_t>> s_coded;
    std::vector<uint8_t>& data = s_coded[sPage];
    if (data.empty()) {
        // Bytes per row, rounded up: 2550 pixels need (2550 + 7) / 8 = 319.
        const size_t uStride = (size_t{uWidth} + 7) / 8;
        std::vector<uint8_t> rows(uStride * uHeight);
        for (uint32_t y = 0; y < uHeight; ++y) {
            const auto* pRow = static_cast<const uint8_t*>(pPage->bitmap.Row(static_cast<int32_t>(y)));
            // Rows are copied one by one to lie back to back at uStride, whatever spacing the
            // bitmap itself uses.
            std::copy(pRow, pRow + uStride, rows.begin() + static_cast<std::ptrdiff_t>(y * uStride));
        }
        const std::string sScratch = (std::filesystem::temp_directory_path() / ("tavrix-mmr-bench-" + sPage)).string();
        data = G4Strip::Encode(uWidth, uHeight, rows, sScratch);
        // Removing a file that does not exist is no error, so this also works when the coding
        // stopped early.
        std::filesystem::remove(sScratch + ".pbm");
        std::filesystem::remove(sScratch + ".tif");
        if (data.empty()) {
            state.SkipWithError("could not code the page with pamtotiff -g4 (netpbm)");
            return;
        }
    }
    for (auto _ : state) {
        // A new bitmap in each iteration, so its allocation is timed as well.
        Tavrix::T88::Bitmap bitmap = Tavrix::T88::DecodeMmr(data, uWidth, uHeight);
        benchmark::DoNotOptimize(bitmap.data.data());
    }
    SetPixelRate(state, *pPage);
    state.counters["bytes"] = static_cast<double>(data.size());
}

}  // namespace

// The macro turns its second argument into text, so text-300 need not be an identifier; the name
// becomes MmrDecodeBench/text-300.
BENCHMARK_CAPTURE(MmrDecodeBench, text-300, std::string("text-300"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MmrDecodeBench, text-600, std::string("text-600"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MmrDecodeBench, dither, std::string("dither"))->Unit(benchmark::kMillisecond);
