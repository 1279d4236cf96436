/*
 * Settles an output's format from a forced choice, the path's extension or a fallback, words the
 * refusal of an extension a command does not write, and detects an existing file's format from its
 * first bytes.
 */
#include "cli/formats.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace Tavrix::Cli {

ImageFormat ChooseOutputFormat(std::string_view svPath, std::optional<ImageFormat> forced, ImageFormat fallback) {
    if (forced) return *forced;
    const ImageFormat named = svPath == "-" ? ImageFormat::Unknown : FormatFromExtension(svPath);
    return named != ImageFormat::Unknown ? named : fallback;
}

std::string UnwrittenOutputText(std::string_view svPath, std::initializer_list<ImageFormat> writes,
                                const char* pszWrites) {
    const ImageFormat named = svPath == "-" ? ImageFormat::Unknown : FormatFromExtension(svPath);
    // Empty means no objection: a name without a known extension passes too, and
    // ChooseOutputFormat gives it the fallback.
    if (named == ImageFormat::Unknown || std::find(writes.begin(), writes.end(), named) != writes.end()) return {};
    std::string str = std::string(svPath) + ": writes " + pszWrites + " only, not " + FormatKind(named);
    if (named == ImageFormat::Pdf) str += " (jb2 pdf writes PDFs)";
    return str;
}

ImageFormat DetectFileFormat(const std::string& strPath) {
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr) return ImageFormat::Unknown;
    std::array<uint8_t, FORMAT_PROBE_BYTES> head{};
    const size_t uRead = std::fread(head.data(), 1, head.size(), pFile);
    std::fclose(pFile);
    // Only the uRead bytes count, so a short file is not judged by the zeros padding head.
    return DetectFormat(std::span<const uint8_t>(head.data(), uRead));
}

}  // namespace Tavrix::Cli
