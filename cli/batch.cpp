#include "cli/batch.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/common.hpp"
#include "cli/file_io.hpp"
#include "kernel/bitmap.hpp"

namespace Jb2Cli {
namespace {

namespace fs = std::filesystem;

constexpr int PROGRESS_WIDTH = 30;

std::string ProgressText(size_t uDone, size_t uTotal, size_t uFailed) {
    const size_t uFilled = uTotal == 0 ? PROGRESS_WIDTH : uDone * PROGRESS_WIDTH / uTotal;
    std::string str = "[";
    str.append(uFilled, '#');
    str.append(PROGRESS_WIDTH - uFilled, '.');
    str += "] " + std::to_string(uDone) + "/" + std::to_string(uTotal);
    if (uFailed > 0) str += " (" + std::to_string(uFailed) + " failed)";
    return str;
}

std::string Fixed(double d, int nDigits) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "%.*f", nDigits, d);
    return sz;
}

// The same file under two names is one output; a comparison of the spelled paths would
// miss "out/a.pbm" against "out//a.pbm".
std::string Identity(const std::string& strPath) {
    std::error_code error;
    const fs::path path = fs::weakly_canonical(fs::absolute(strPath, error), error);
    return error ? strPath : path.string();
}

}  // namespace

std::string BatchOutputPath(const std::string& strIn, const std::string& strOutDir, const std::string& strExtension) {
    return (fs::path(strOutDir) / fs::path(strIn).stem()).string() + strExtension;
}

unsigned DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

int RunBatch(const BatchRequest& request, const ConvertOneFn& convert) {
    const size_t uTotal = request.inputs.size();
    std::error_code error;
    fs::create_directories(request.strOutDir, error);
    if (error || !fs::is_directory(request.strOutDir))
        return ReportFailure(request.strOutDir, "cannot use as output folder: " + error.message());

    // Outputs are settled before anything runs: a name that two inputs would share, or an
    // output that is the input itself, fails that file instead of overwriting another.
    std::vector<std::string> outputs(uTotal);
    std::vector<bool> refused(uTotal, false);
    std::map<std::string, size_t> owners;
    for (size_t i = 0; i < uTotal; ++i) {
        const std::string& strIn = request.inputs[i];
        outputs[i] = BatchOutputPath(strIn, request.strOutDir, request.strExtension);
        const std::string strId = Identity(outputs[i]);
        if (strIn == "-") {
            ReportFailure(strIn, "standard input cannot be part of a batch");
            refused[i] = true;
        } else if (Identity(strIn) == strId || Tavrix::Cli::SameFile(strIn, outputs[i])) {
            ReportFailure(strIn, "the output " + outputs[i] + " would replace the input");
            refused[i] = true;
        } else if (const auto [it, bNew] = owners.emplace(strId, i); !bNew) {
            ReportFailure(strIn, "the output " + outputs[i] + " is already the output of " +
                                     request.inputs[it->second]);
            refused[i] = true;
        }
    }

    // The codec's kernel-operation table is process-wide: install it before any thread.
    Tavrix::Kernel::InstallKernel();

    const bool bProgress = ::isatty(STDERR_FILENO) == 1;
    std::vector<FileOutcome> outcomes(uTotal);
    std::atomic<size_t> uNext{0};
    std::mutex progressMutex;
    size_t uDone = 0, uFailed = 0;
    for (size_t i = 0; i < uTotal; ++i) {
        if (!refused[i]) continue;
        ++uDone;
        ++uFailed;
    }
    if (bProgress) SetProgressLine(ProgressText(uDone, uTotal, uFailed));

    const auto start = std::chrono::steady_clock::now();
    auto worker = [&] {
        for (;;) {
            const size_t i = uNext.fetch_add(1);
            if (i >= uTotal) return;
            if (refused[i]) continue;
            outcomes[i] = convert(request.inputs[i], outputs[i]);
            const std::lock_guard<std::mutex> lock(progressMutex);
            ++uDone;
            if (!outcomes[i].bOk) ++uFailed;
            if (bProgress) SetProgressLine(ProgressText(uDone, uTotal, uFailed));
        }
    };
    const unsigned uJobs = request.uJobs == 0 ? DefaultJobs() : request.uJobs;
    const size_t uThreads = std::min<size_t>(uJobs, uTotal);
    std::vector<std::thread> threads;
    for (size_t t = 1; t < uThreads; ++t) threads.emplace_back(worker);
    worker();  // this thread is one of the workers
    for (std::thread& thread : threads) thread.join();
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (bProgress) SetProgressLine("");

    uint64_t uIn = 0, uOut = 0, uPixels = 0;
    size_t uConverted = 0;
    for (const FileOutcome& outcome : outcomes) {
        if (!outcome.bOk) continue;
        ++uConverted;
        uIn += outcome.uBytesIn;
        uOut += outcome.uBytesOut;
        uPixels += outcome.uPixels;
    }
    std::string strSummary = "jb2 " + request.strCommand + ": " + std::to_string(uConverted) + " of " +
                             std::to_string(uTotal) + " files converted";
    if (uFailed > 0) strSummary += ", " + std::to_string(uFailed) + " failed";
    strSummary += "; " + std::to_string(uIn) + " bytes in, " + std::to_string(uOut) + " bytes out";
    strSummary += ", ratio " + (uOut > 0 ? Fixed(static_cast<double>(uIn) / static_cast<double>(uOut), 2) : "-") + ":1";
    const double dMpx = static_cast<double>(uPixels) / 1e6;
    strSummary += "; " + Fixed(dMpx, 1) + " Mpx in " + Fixed(dSeconds, 2) + " s (" +
                  (dSeconds > 0 ? Fixed(dMpx / dSeconds, 1) : std::string("-")) + " Mpx/s)";
    ErrorLine(strSummary);
    return uFailed > 0 ? EXIT_FAILED : EXIT_OK;
}

}  // namespace Jb2Cli
