/*
 * Converts a list of files into one output folder on several threads, with a progress line and a
 * closing summary. RunBatch first settles each output path and refuses inputs whose output would
 * clash, then lets workers draw indices from a shared atomic counter and call the caller's convert
 * function. Each worker writes its result to its own slot, while the running totals for the
 * progress line are guarded by a mutex. The slots are added up for the summary only after all
 * threads have been joined.
 */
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

namespace Tavrix::Cli {
namespace {

namespace fs = std::filesystem;

constexpr int PROGRESS_WIDTH = 24;

// Declared ahead because Bytes uses it before its definition.
std::string Fixed(double d, int nDigits);

// "1.2 MB", "950 kB", "312 B".
std::string Bytes(uint64_t u) {
    // Units are decimal, so 1,234,567 bytes become "1.2 MB" and 950,400 become "950 kB".
    if (u >= 1000000000) return Fixed(static_cast<double>(u) / 1e9, 1) + " GB";
    if (u >= 1000000) return Fixed(static_cast<double>(u) / 1e6, 1) + " MB";
    if (u >= 1000) return Fixed(static_cast<double>(u) / 1e3, 0) + " kB";
    return std::to_string(u) + " B";
}

// What the progress bar shows.
struct Progress {
    // uDone counts failed and refused files too, so it reaches uTotal at the end of a run. Workers
    // change these fields only under the progress mutex.
    size_t uDone = 0, uTotal = 0, uFailed = 0;
    uint64_t uPages = 0, uBytesDone = 0, uBytesTotal = 0, uPixels = 0;
};

// "[#########...............] 12/40 files, 57 pages, 12.3 MB of 40.1 MB, 25.1 Mpx/s, 3 s left"
std::string ProgressText(const Progress& p, double dSeconds) {
    // Integer division rounds down, so the bar is full only when all files are done: 10 of 40
    // gives 10 * 24 / 40 = 6 marks. An empty batch shows a full bar and avoids dividing by zero.
    const size_t uFilled = p.uTotal == 0 ? PROGRESS_WIDTH : p.uDone * PROGRESS_WIDTH / p.uTotal;
    std::string str = "[";
    str.append(uFilled, '#');
    // Cannot wrap below zero, because uDone never exceeds uTotal.
    str.append(PROGRESS_WIDTH - uFilled, '.');
    str += "] " + std::to_string(p.uDone) + "/" + std::to_string(p.uTotal) + " files, " + std::to_string(p.uPages) +
           (p.uPages == 1 ? " page, " : " pages, ") + Bytes(p.uBytesDone) + " of " + Bytes(p.uBytesTotal);
    if (dSeconds > 0.2 && p.uPixels > 0)
        str += ", " + Fixed(static_cast<double>(p.uPixels) / 1e6 / dSeconds, 1) + " Mpx/s";
    // Time left from the share of input bytes done, once there is something to go by.
    if (dSeconds > 0.5 && p.uBytesDone > 0 && p.uBytesDone < p.uBytesTotal) {
        // With 10 MB of 40 MB done after 10 s, this gives 10 * 30 / 10 = 30 s. From 90 s upwards
        // the figure is shown in minutes, so 300 s reads "5 min".
        const double dLeft =
            dSeconds * static_cast<double>(p.uBytesTotal - p.uBytesDone) / static_cast<double>(p.uBytesDone);
        str += ", " + (dLeft < 90 ? Fixed(dLeft, 0) + " s" : Fixed(dLeft / 60, 0) + " min") + " left";
    }
    if (p.uFailed > 0) str += " (" + std::to_string(p.uFailed) + " failed)";
    return str;
}

std::string Fixed(double d, int nDigits) {
    char sz[64];
    // snprintf cuts the text at the buffer size, so a huge value is shortened rather than written
    // past the end.
    std::snprintf(sz, sizeof sz, "%.*f", nDigits, d);
    return sz;
}

// The same file under two names is one output; a comparison of the spelled paths would
// miss "out/a.pbm" against "out//a.pbm".
std::string Identity(const std::string& strPath) {
    std::error_code error;
    // weakly_canonical also accepts a path whose last parts do not exist yet, as is usual for an
    // output. If resolving fails, the path as spelled has to do.
    const fs::path path = fs::weakly_canonical(fs::absolute(strPath, error), error);
    return error ? strPath : path.string();
}

}  // namespace

// Keeps only the file name without its last extension: "in/a.pbm" with "out" and ".jb2" gives
// "out/a.jb2". The extension is appended as it stands, so it must bring its own dot. Inputs of the
// same name from different folders get the same output, which RunBatch checks for.
std::string BatchOutputPath(const std::string& strIn, const std::string& strOutDir, const std::string& strExtension) {
    return (fs::path(strOutDir) / fs::path(strIn).stem()).string() + strExtension;
}

// hardware_concurrency may return 0 when the number is unknown, so at least one job is assured.
unsigned DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

// Returns EXIT_FAILED when at least one file was refused or failed, but still converts the others;
// only an unusable output folder stops the batch before it starts.
int RunBatch(const BatchRequest& request, const ConvertOneFn& convert) {
    const size_t uTotal = request.inputs.size();
    std::error_code error;
    // A folder that already exists is not an error here; the check below catches a path that is
    // something else.
    fs::create_directories(request.strOutDir, error);
    if (error || !fs::is_directory(request.strOutDir))
        return ReportFailure(request.strOutDir, "cannot use as output folder: " + error.message());

    // Outputs are settled before anything runs: a name that two inputs would share, or an
    // output that is the input itself, fails that file instead of overwriting another.
    std::vector<std::string> outputs(uTotal);
    // Filled before the threads start and only read afterwards, so the workers need no lock for
    // it.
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
            // emplace leaves an existing entry alone, so the first input keeps the name and the
            // later one is refused. For x/a.pbm and y/a.pbm the second fails, and the message
            // names the first.
            ReportFailure(strIn, "the output " + outputs[i] + " is already the output of " +
                                     request.inputs[it->second]);
            refused[i] = true;
        }
    }

    // The codec's kernel-operation table is process-wide: install it before any thread.
    Tavrix::Kernel::InstallKernel();

    const bool bQuiet = GetVerbosity() == Verbosity::Quiet;
    // The progress line is drawn only on a terminal, so redirected error output does not fill up
    // with it.
    const bool bProgress = !bQuiet && ::isatty(STDERR_FILENO) == 1;
    // Sized in advance, so each worker can write its own element without a lock and no element
    // moves.
    std::vector<FileOutcome> outcomes(uTotal);
    std::vector<uint64_t> sizes(uTotal, 0);
    std::atomic<size_t> uNext{0};
    std::mutex progressMutex;
    Progress progress;
    progress.uTotal = uTotal;
    for (size_t i = 0; i < uTotal; ++i) {
        std::error_code sizeError;
        const uintmax_t uSize = refused[i] ? 0 : fs::file_size(request.inputs[i], sizeError);
        // A size that cannot be read counts as 0; the file still goes to convert, which decides
        // its outcome.
        sizes[i] = sizeError ? 0 : uSize;
        progress.uBytesTotal += sizes[i];
        if (!refused[i]) continue;
        // Refused files are counted here once, because the workers pass over them without touching
        // the progress.
        ++progress.uDone;
        ++progress.uFailed;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Per-file notices would scroll the bar away: they are summarised at the end.
    if (bProgress) {
        HoldNotices(true);
        SetProgressLine(ProgressText(progress, 0));
    }

    auto worker = [&] {
        for (;;) {
            // fetch_add hands out each index exactly once, so no two workers convert the same
            // file, and a thread that finishes early simply takes the next.
            const size_t i = uNext.fetch_add(1);
            if (i >= uTotal) return;
            if (refused[i]) continue;
            outcomes[i] = convert(request.inputs[i], outputs[i]);
            // Taken only after the conversion, so files convert in parallel while the totals and
            // the drawing of the line stay in step.
            const std::lock_guard<std::mutex> lock(progressMutex);
            ++progress.uDone;
            // Uses the size measured at the start rather than the outcome's, so the sum ends
            // exactly at uBytesTotal.
            progress.uBytesDone += sizes[i];
            progress.uPages += outcomes[i].uPages;
            progress.uPixels += outcomes[i].uPixels;
            if (!outcomes[i].bOk) ++progress.uFailed;
            if (bProgress) SetProgressLine(ProgressText(progress, seconds()));
        }
    };
    const unsigned uJobs = request.uJobs == 0 ? DefaultJobs() : request.uJobs;
    // No more threads than files. For an empty batch this is 0, and the worker called below
    // returns at once.
    const size_t uThreads = std::min<size_t>(uJobs, uTotal);
    std::vector<std::thread> threads;
    for (size_t t = 1; t < uThreads; ++t) threads.emplace_back(worker);
    worker();  // this thread is one of the workers
    // After the joins no worker is left, so the progress and outcomes are read below without the
    // mutex.
    for (std::thread& thread : threads) thread.join();
    const double dSeconds = seconds();
    if (bProgress) {
        // The line is cleared before the held notices are released, so that they do not run into
        // it.
        SetProgressLine("");
        HoldNotices(false);
    }

    uint64_t uIn = 0, uOut = 0, uPixels = 0, uPages = 0, uBitmap = 0;
    size_t uConverted = 0;
    for (const FileOutcome& outcome : outcomes) {
        // The summary describes successful files only, whereas the progress totals also took in
        // what failed files reported.
        if (!outcome.bOk) continue;
        ++uConverted;
        uIn += outcome.uBytesIn;
        uOut += outcome.uBytesOut;
        uPixels += outcome.uPixels;
        uPages += outcome.uPages;
        uBitmap += outcome.uBitmapBytes;
    }
    const int nExit = progress.uFailed > 0 ? EXIT_FAILED : EXIT_OK;
    if (bQuiet) return nExit;
    std::string strSummary = "jb2 " + request.strCommand + ": " + std::to_string(uConverted) + " of " +
                             std::to_string(uTotal) + " files converted";
    if (progress.uFailed > 0) strSummary += ", " + std::to_string(progress.uFailed) + " failed";
    if (uConverted > 0) {
        // The ratio sets the pages' bitmaps against the JBIG2 bytes, whichever way they went.
        const uint64_t uCoded = request.bBitmapsIn ? uOut : uIn;
        strSummary += "; " + std::to_string(uPages) + (uPages == 1 ? " page, " : " pages, ");
        strSummary += request.bBitmapsIn
                          ? std::to_string(uBitmap) + " bytes of bitmap to " + std::to_string(uOut) + " bytes"
                          : std::to_string(uIn) + " bytes to " + std::to_string(uBitmap) + " bytes of bitmap";
        // Guards the division. A bitmap total of 1,000,000 bytes against 50,000 coded bytes prints
        // as "ratio 20.00:1".
        if (uCoded > 0)
            strSummary += ", ratio " + Fixed(static_cast<double>(uBitmap) / static_cast<double>(uCoded), 2) + ":1";
        const double dMpx = static_cast<double>(uPixels) / 1e6;
        strSummary += "; " + Fixed(dMpx, 1) + " Mpx in " + Fixed(dSeconds, 2) + " s";
        if (dSeconds > 0) strSummary += " (" + Fixed(dMpx / dSeconds, 1) + " Mpx/s)";
    }
    ErrorLine(strSummary);
    return nExit;
}

}  // namespace Tavrix::Cli
