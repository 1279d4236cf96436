#include "cli/formats.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "imageio/netpbm.hpp"
#include "imageio/tiff_io.hpp"

namespace Tavrix::Cli {
namespace {

constexpr std::array<uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<uint8_t, 8> JBIG2_ID = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A};

template <size_t N>
bool StartsWith(std::span<const uint8_t> head, const std::array<uint8_t, N>& prefix) {
    return head.size() >= N && std::equal(prefix.begin(), prefix.end(), head.begin());
}

bool StartsWith(std::span<const uint8_t> head, std::string_view svPrefix) {
    return head.size() >= svPrefix.size() &&
           std::equal(svPrefix.begin(), svPrefix.end(), head.begin(),
                      [](char c, uint8_t uc) { return static_cast<uint8_t>(c) == uc; });
}

std::string Lower(std::string_view sv) {
    std::string str(sv);
    std::transform(str.begin(), str.end(), str.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return str;
}

}  // namespace

ImageFormat DetectFormat(std::span<const uint8_t> head) {
    if (StartsWith(head, PNG_SIGNATURE)) return ImageFormat::Png;
    if (StartsWith(head, JBIG2_ID)) return ImageFormat::Jbig2;
    if (StartsWith(head, std::string_view("%PDF-"))) return ImageFormat::Pdf;
    if (ImageIo::LooksLikeNetpbm(head)) return ImageFormat::Pbm;
    if (ImageIo::LooksLikeTiff(head)) return ImageFormat::Tiff;
    return ImageFormat::Unknown;
}

ImageFormat FormatFromExtension(std::string_view svPath) {
    const size_t uSlash = svPath.find_last_of('/');
    const std::string_view svName = uSlash == std::string_view::npos ? svPath : svPath.substr(uSlash + 1);
    const size_t uDot = svName.find_last_of('.');
    if (uDot == std::string_view::npos || uDot == 0) return ImageFormat::Unknown;
    const std::string strExt = Lower(svName.substr(uDot + 1));
    if (strExt == "pbm" || strExt == "pgm" || strExt == "ppm" || strExt == "pnm") return ImageFormat::Pbm;
    if (strExt == "png") return ImageFormat::Png;
    if (strExt == "tif" || strExt == "tiff") return ImageFormat::Tiff;
    if (strExt == "jb2" || strExt == "jbig2") return ImageFormat::Jbig2;
    if (strExt == "pdf") return ImageFormat::Pdf;
    return ImageFormat::Unknown;
}

std::optional<ImageFormat> ParseFormatName(std::string_view svName) {
    const std::string str = Lower(svName);
    if (str == "pbm" || str == "pgm" || str == "ppm" || str == "pnm") return ImageFormat::Pbm;
    if (str == "png") return ImageFormat::Png;
    if (str == "tiff" || str == "tif") return ImageFormat::Tiff;
    if (str == "jb2" || str == "jbig2") return ImageFormat::Jbig2;
    if (str == "pdf") return ImageFormat::Pdf;
    return std::nullopt;
}

const char* FormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Pbm: return "pbm";
        case ImageFormat::Png: return "png";
        case ImageFormat::Tiff: return "tiff";
        case ImageFormat::Jbig2: return "jb2";
        case ImageFormat::Pdf: return "pdf";
        case ImageFormat::Unknown: break;
    }
    return "unknown";
}

const char* FormatExtension(ImageFormat format) {
    switch (format) {
        case ImageFormat::Pbm: return ".pbm";
        case ImageFormat::Png: return ".png";
        case ImageFormat::Tiff: return ".tif";
        case ImageFormat::Jbig2: return ".jb2";
        case ImageFormat::Pdf: return ".pdf";
        case ImageFormat::Unknown: break;
    }
    return "";
}

ImageFormat ChooseInputFormat(std::span<const uint8_t> head, std::string_view svPath,
                              std::optional<ImageFormat> forced) {
    if (forced) return *forced;
    const ImageFormat detected = DetectFormat(head);
    return detected != ImageFormat::Unknown ? detected : FormatFromExtension(svPath);
}

ImageFormat ChooseOutputFormat(std::string_view svPath, std::optional<ImageFormat> forced, ImageFormat fallback) {
    if (forced) return *forced;
    const ImageFormat named = svPath == "-" ? ImageFormat::Unknown : FormatFromExtension(svPath);
    return named != ImageFormat::Unknown ? named : fallback;
}

ImageFormat DetectFileFormat(const std::string& strPath) {
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr) return ImageFormat::Unknown;
    std::array<uint8_t, FORMAT_PROBE_BYTES> head{};
    const size_t uRead = std::fread(head.data(), 1, head.size(), pFile);
    std::fclose(pFile);
    return DetectFormat(std::span<const uint8_t>(head.data(), uRead));
}

}  // namespace Tavrix::Cli
