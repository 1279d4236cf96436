#include "cli/common.hpp"

#include <cstdio>
#include <iostream>

#include "kernel/requests.hpp"

namespace Jb2Cli {

int ReportFailure(std::string_view strFile, int32_t nResult) {
    std::cerr << "jb2: " << strFile << ": " << Tavrix::Kernel::HostResultText(nResult) << " (" << nResult << ")\n";
    return EXIT_FAILED;
}

int ReportFailure(std::string_view strFile, std::string_view strWords) {
    std::cerr << "jb2: " << strFile << ": " << strWords << "\n";
    return EXIT_FAILED;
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
