// Binarisation of a 600 dpi scan-like gray page (bench/scan-pages.sh): each --threshold
// method on the whole page, counter Mpx (megapixels per second).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imageio/binarize.hpp"
#include "imageio/netpbm.hpp"

namespace {

using namespace Tavrix::ImageIo;

// The page, rendered once into TAVRIX_BENCH_PAGES (or ./bench-pages) when missing.
const GrayImage* ScanPage(std::string& strWhy) {
    // The three statics hold one attempt and its outcome for the whole process, so later
    // benchmarks reuse the decoded page or report the same reason.
    static GrayImage s_page;
    static std::string s_strWhy;
    static bool s_bDone = false;
    if (!s_bDone) {
        // Set before the work starts, so a failed rendering is not tried again by the next
        // benchmark.
        s_bDone = true;
        const char* pszDir = std::getenv("TAVRIX_BENCH_PAGES");
        const std::string strDir = pszDir != nullptr && *pszDir != 0 ? pszDir : "bench-pages";
        const std::string strFile = strDir + "/scan-600.pgm";
        const std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "scan-pages.sh";
        // The script runs only when the page is missing, and its standard output is dropped so
        // that it does not mix with the benchmark report.
        if (!std::filesystem::exists(strFile) &&
            std::system(("bash '" + script.string() + "' '" + strDir + "' > /dev/null").c_str()) != 0) {
            s_strWhy = "could not render " + strFile + " with " + script.string() + " (needs ghostscript and netpbm)";
        } else {
            std::ifstream in(strFile, std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            NetpbmReader reader(bytes);
            SourceImage image;
            // An empty reason is what marks success below, so the file name in front keeps the
            // text non-empty even when the page was read but is not gray.
            if (!reader.Next(image, s_strWhy) || !image.bGray) s_strWhy = strFile + ": " + s_strWhy;
            else s_page = std::move(image.gray);
        }
    }
    strWhy = s_strWhy;
    return strWhy.empty() ? &s_page : nullptr;
}

void BM_Binarize(benchmark::State& state, const char* pszThreshold) {
    std::string strWhy;
    const GrayImage* pPage = ScanPage(strWhy);
    if (pPage == nullptr) {
        state.SkipWithError(strWhy.c_str());
        return;
    }
    Threshold threshold = *ParseThreshold(pszThreshold, strWhy);
    // A copy, because the resolution is set on it and the cached page must stay as it was read for
    // the other benchmarks.
    GrayImage page = *pPage;
    page.resolution = Resolution{600, 600, true};
    // Declared outside the loop, so the same object receives the result of each iteration.
    BilevelImage image;
    for (auto _ : state) {
        if (!Binarize(page, threshold, image)) state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(image.data.data());
    }
    // A page of 5000 by 6600 pixels counts as 33 Mpx per iteration; the counter multiplies that by
    // the iterations and divides by the elapsed time.
    const double dPixels = static_cast<double>(page.nWidth) * page.nHeight;
    state.counters["Mpx"] = benchmark::Counter(dPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_Binarize, level, "128")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Binarize, otsu, "otsu")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Binarize, sauvola, "sauvola")->Unit(benchmark::kMillisecond);
// Together with the 301 below, this shows whether the time of the method depends on the number
// after the equals sign.
BENCHMARK_CAPTURE(BM_Binarize, sauvola_window_15, "sauvola=15")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Binarize, sauvola_window_301, "sauvola=301")->Unit(benchmark::kMillisecond);

}  // namespace
