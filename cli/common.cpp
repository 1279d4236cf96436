#include "cli/common.hpp"

#include <cstdio>
#include <mutex>

#include "kernel/requests.hpp"

namespace Jb2Cli {
namespace {

std::mutex g_stderrMutex;
std::string g_strProgress;  // the progress line on screen, guarded by g_stderrMutex

constexpr std::string_view CLEAR_LINE = "\r\033[K";

void WriteStderr(std::string_view sv) { std::fwrite(sv.data(), 1, sv.size(), stderr); }

}  // namespace

void ErrorLine(std::string_view strLine) {
    std::string strOut;
    const std::lock_guard<std::mutex> lock(g_stderrMutex);
    if (!g_strProgress.empty()) strOut += CLEAR_LINE;
    strOut += strLine;
    strOut += '\n';
    strOut += g_strProgress;
    WriteStderr(strOut);
    std::fflush(stderr);
}

void SetProgressLine(std::string_view strLine) {
    const std::lock_guard<std::mutex> lock(g_stderrMutex);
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
    ErrorLine("jb2 " + std::string(strCommand) + ": " + std::string(strWords));
    return EXIT_USAGE;
}

std::string DisplayName(std::string_view strPath, bool bOutput) {
    if (strPath == "-") return bOutput ? "standard output" : "standard input";
    return std::string(strPath);
}

std::string JsonString(std::string_view strText) {
    std::string strOut = "\"";
    for (const char c : strText) {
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

}  // namespace Jb2Cli
