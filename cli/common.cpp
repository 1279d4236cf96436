/*
 * Funnels what the commands say on standard error through one locked writer, and parses or formats
 * small texts for them. Failures, usage errors, notices and verbose lines all end in ErrorLine,
 * which redraws the progress line SetProgressLine stored. Notice prints at once or, after
 * HoldNotices(true) and until the next HoldNotices call, files its message under its kind for a
 * summary. Verbosity gates notices and verbose lines only, so failures appear under -q too. Held
 * notices and the progress line have a mutex each, and the two are never held together.
 */
#include "cli/common.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "kernel/requests.hpp"

namespace Tavrix::Cli {
namespace {

std::mutex g_stderrMutex;
std::string g_strProgress;  // the progress line on screen, guarded by g_stderrMutex
// Read without a lock, so it must not change once other threads may be reporting.
Verbosity g_verbosity = Verbosity::Normal;

// Notices held while a batch shows its progress: by kind, the files and their details.
struct HeldNotices {
    bool bHolding = false;
    // std::less<> lets find() take a string_view without building a string; the map's order also
    // fixes the order of the summary lines.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> byKind;
};
std::mutex g_noticeMutex;
HeldNotices g_notices;
constexpr size_t NAMES_IN_SUMMARY = 3;

// Carriage return, then the terminal sequence that erases to the end of the line.
constexpr std::string_view CLEAR_LINE = "\r\033[K";

void WriteStderr(std::string_view sv) { std::fwrite(sv.data(), 1, sv.size(), stderr); }

}  // namespace

void SetVerbosity(Verbosity verbosity) { g_verbosity = verbosity; }
Verbosity GetVerbosity() { return g_verbosity; }

void Notice(std::string_view svFile, std::string_view svWhat, std::string_view svDetail) {
    if (g_verbosity == Verbosity::Quiet) return;
    {
        const std::lock_guard<std::mutex> lock(g_noticeMutex);
        // Tested under the same lock that HoldNotices swaps under, so a notice lands in the batch
        // being summarised or in what follows, never in both.
        if (g_notices.bHolding) {
            auto it = g_notices.byKind.find(svWhat);
            if (it == g_notices.byKind.end()) it = g_notices.byKind.emplace(std::string(svWhat), 0).first;
            it->second.emplace_back(svFile, svDetail);
            return;
        }
    }
    std::string strLine = "jb2: " + std::string(svFile) + ": " + std::string(svWhat);
    if (!svDetail.empty()) strLine += " " + std::string(svDetail);
    ErrorLine(strLine);
}

void AddVerbosityOptions(CLI::App& command, const char* pszVerboseHelp) {
    CLI::Option* pQuiet = command.add_flag_callback(
        "-q,--quiet", [] { SetVerbosity(Verbosity::Quiet); }, "say nothing but errors on standard error");
    // excludes() makes the parser refuse -q and -v together, so their order can't decide the
    // outcome.
    command
        .add_flag_callback(
            "-v,--verbose", [] { SetVerbosity(Verbosity::Verbose); }, pszVerboseHelp)
        ->excludes(pQuiet);
}

void VerboseLine(std::string_view svLine) {
    if (g_verbosity == Verbosity::Verbose) ErrorLine(svLine);
}

void HoldNotices(bool bHold) {
    HeldNotices held;
    {
        const std::lock_guard<std::mutex> lock(g_noticeMutex);
        // Takes the held notices out and leaves an empty store, so printing below needs no notice
        // lock. HoldNotices(true) while already holding thus prints what was held and starts
        // afresh.
        std::swap(held, g_notices);
        g_notices.bHolding = bHold;
    }
    // "jb2: 12 files: converted 8-bit grayscale PNG to 1 bit at Otsu's threshold (97 to
    // 131): a.png, b.png, c.png and 9 more".
    for (auto& [strWhat, files] : held.byKind) {
        std::sort(files.begin(), files.end());  // the batch's threads finish in any order
        std::string strLine =
            "jb2: " + std::to_string(files.size()) + (files.size() == 1 ? " file: " : " files: ") + strWhat;
        // Shorter details sort first, so whole numbers compare by value: "97" comes before "131",
        // where plain text order would reverse them. An empty detail is always the lowest, so a
        // single one drops the range.
        const auto [itLow, itHigh] = std::minmax_element(files.begin(), files.end(), [](const auto& a, const auto& b) {
            return a.second.size() != b.second.size() ? a.second.size() < b.second.size() : a.second < b.second;
        });
        if (!itLow->second.empty())
            strLine += itLow->second == itHigh->second ? " " + itLow->second
                                                       : " (" + itLow->second + " to " + itHigh->second + ")";
        for (size_t u = 0; u < files.size() && u < NAMES_IN_SUMMARY; ++u) strLine += (u ? ", " : ": ") + files[u].first;
        if (files.size() > NAMES_IN_SUMMARY)
            strLine += " and " + std::to_string(files.size() - NAMES_IN_SUMMARY) + " more";
        ErrorLine(strLine);
    }
}

void ErrorLine(std::string_view strLine) {
    std::string strOut;
    const std::lock_guard<std::mutex> lock(g_stderrMutex);
    // The erased line, the message and the progress line go out in one write under the lock;
    // without a progress line no control sequence is written.
    if (!g_strProgress.empty()) strOut += CLEAR_LINE;
    strOut += strLine;
    strOut += '\n';
    strOut += g_strProgress;
    WriteStderr(strOut);
    std::fflush(stderr);
}

void SetProgressLine(std::string_view strLine) {
    const std::lock_guard<std::mutex> lock(g_stderrMutex);
    // With nothing shown and nothing to show, no escape sequence reaches standard error.
    if (g_strProgress.empty() && strLine.empty()) return;
    g_strProgress = strLine;
    std::string strOut(CLEAR_LINE);
    strOut += strLine;
    WriteStderr(strOut);
    std::fflush(stderr);
}

int ReportFailure(std::string_view strFile, int32_t nResult) {
    ErrorLine("jb2: " + std::string(strFile) + ": " + Tavrix::Kernel::HostResultText(nResult) + " (" +
              std::to_string(nResult) + ")");
    return EXIT_FAILED;
}

int ReportFailure(std::string_view strFile, std::string_view strWords) {
    ErrorLine("jb2: " + std::string(strFile) + ": " + std::string(strWords));
    return EXIT_FAILED;
}

int ReportUsage(std::string_view strCommand, std::string_view strWords) {
    ErrorLine("jb2: " + std::string(strWords));
    ErrorLine("see jb2 " + std::string(strCommand) + " --help");
    return EXIT_USAGE;
}

std::string DisplayName(std::string_view strPath, bool bOutput) {
    if (strPath == "-") return bOutput ? "standard output" : "standard input";
    return std::string(strPath);
}

std::optional<std::vector<long long>> ParseIntegerList(const std::string& strText) {
    std::vector<long long> values;
    std::stringstream ss(strText);
    std::string strField;
    while (std::getline(ss, strField, ',')) {
        try {
            size_t uUsed = 0;
            const long long n = std::stoll(strField, &uUsed);
            // stoll stops at the first character it can't use: "3x" gives 3 with one character
            // used of two, and is refused here. Empty fields and values out of range throw
            // instead.
            if (uUsed != strField.size()) return std::nullopt;
            values.push_back(n);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // getline yields no last field after a trailing comma, so "3," would otherwise pass as "3"; an
    // empty text yields no fields at all.
    if (strText.empty() || strText.back() == ',') return std::nullopt;
    return values;
}

std::optional<std::pair<long long, long long>> ParseResolution(const std::string& strText) {
    const auto values = ParseIntegerList(strText);
    if (!values || values->empty() || values->size() > 2) return std::nullopt;
    // With one value front and back are the same element: "300" gives (300, 300), "300,600" gives
    // (300, 600).
    return std::pair<long long, long long>(values->front(), values->back());
}

std::string JsonString(std::string_view strText) {
    std::string strOut = "\"";
    for (const char c : strText) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters; as unsigned they are copied unchanged, which keeps UTF-8 intact.
        const auto uc = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            strOut += '\\';
            strOut += c;
        } else if (uc < 0x20) {
            char szEscape[8];
            std::snprintf(szEscape, sizeof szEscape, "\\u%04x", uc);
            strOut += szEscape;
        } else {
            strOut += c;
        }
    }
    strOut += '"';
    return strOut;
}

}  // namespace Tavrix::Cli
