// The T.88 library's decoder on the UBC files of the shared test folder that are
// symbol-coded (symbol dictionaries, text regions, refinement) or halftoned, in process:
// whole pages decoded from the file's bytes, in milliseconds and megapixels per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "t88/decoder.hpp"

namespace {

void T88DecodeBench(benchmark::State& state, const std::string& sFile) {
    static std::map<std::string, std::vector<uint8_t>> s_files;
    std::vector<uint8_t>& bytes = s_files[sFile];
    if (bytes.empty()) {
        std::ifstream in(std::string(TAVRIX_BENCH_SHARED_DIR) + "/testfiles/ubc-more/" + sFile + ".jb2",
                         std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            state.SkipWithError("the shared UBC test files are not there (-DTAVRIX_SHARED_DIR)");
            return;
        }
    }
    uint64_t uPixels = 0;
    for (auto _ : state) {
        std::vector<Tavrix::T88::DecodedPage> pages = Tavrix::T88::DecodeAllPages(bytes, false, {}, {});
        uPixels = uint64_t{pages.at(0).bitmap.uWidth} * pages.at(0).bitmap.uHeight;
        benchmark::DoNotOptimize(pages.data());
    }
    state.counters["Mpx"] =
        benchmark::Counter(static_cast<double>(uPixels) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Arithmetic symbol coding; Huffman with MMR collective bitmaps; refined text; refinement of
// a whole intermediate region; halftones coded arithmetically and with MMR.
BENCHMARK_CAPTURE(T88DecodeBench, symbols - arith, std::string("042_10"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(T88DecodeBench, symbols - huffman, std::string("042_11"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(T88DecodeBench, text - refined, std::string("042_12"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(T88DecodeBench, region - refined, std::string("042_21"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(T88DecodeBench, halftone - arith, std::string("amb_1"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(T88DecodeBench, halftone - mmr, std::string("amb_2"))->Unit(benchmark::kMillisecond);
