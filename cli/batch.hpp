// Many files through one conversion: jb2 encode -o DIR FILE... and jb2 decode -o DIR FILE...
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tavrix::Cli {

// What converting one file came to. A failed file has already been reported on standard
// error (ReportFailure) and has left nothing under its output's name.
struct FileOutcome {
    bool bOk = false;
    uint64_t uBytesIn = 0;
    uint64_t uBytesOut = 0;
    uint64_t uPixels = 0;
    uint64_t uPages = 0;
    uint64_t uBitmapBytes = 0;  // the pages as 1-bit bitmaps, rows whole bytes
};

// Converts one file to another; called from several threads at once, so it must share
// nothing with other calls.
using ConvertOneFn = std::function<FileOutcome(const std::string& strIn, const std::string& strOut)>;

struct BatchRequest {
    std::string strCommand;          // "encode" or "decode", for the summary line
    bool bBitmapsIn = true;          // encoding: the ratio is bitmap bytes in to bytes out
    std::vector<std::string> inputs;
    std::string strOutDir;           // created when missing
    std::string strExtension;        // of every output, e.g. ".jb2"
    unsigned uJobs = 0;              // 0: the number of processors
};

// The output path of one input: DIR / (input's name without its extension + extension).
[[nodiscard]] std::string BatchOutputPath(const std::string& strIn, const std::string& strOutDir,
                                          const std::string& strExtension);
// The default of --jobs.
[[nodiscard]] unsigned DefaultJobs();

// Converts every input on up to uJobs threads, with a progress bar when standard error is
// a terminal (files, pages, bytes, rate and time left; the notices of the files held for a
// summary at the end), and prints a summary line on standard error (not under -q). EXIT_OK when every file
// converted, EXIT_FAILED when any failed (the others are still converted).
int RunBatch(const BatchRequest& request, const ConvertOneFn& convert);

}  // namespace Tavrix::Cli
