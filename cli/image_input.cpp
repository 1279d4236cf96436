#include "cli/image_input.hpp"

#include <istream>
#include <streambuf>
#include <vector>

#include "cli/file_io.hpp"
#include "cli/image_bitmap.hpp"
#include "cli/pbm.hpp"

namespace Tavrix::Cli {
namespace {

// An input stream over bytes already in memory, without copying them.
class MemoryBuf final : public std::streambuf {
public:
    explicit MemoryBuf(std::vector<uint8_t>& bytes) {
        char* pBegin = reinterpret_cast<char*>(bytes.data());
        setg(pBegin, pBegin, pBegin + bytes.size());
    }
};

}  // namespace

bool ReadBilevelImage(const std::string& strPath, const ImageInputOptions& options, Kernel::Bitmap& bitmap,
                      ImageInputInfo& info, std::string& strError) {
    info = ImageInputInfo{};
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(strPath, bytes, strError)) return false;
    return ReadBilevelBytes(bytes, strPath, options, bitmap, info, strError);
}

bool ReadBilevelBytes(std::vector<uint8_t>& bytes, const std::string& strPath, const ImageInputOptions& options,
                      Kernel::Bitmap& bitmap, ImageInputInfo& info, std::string& strError) {
    info = ImageInputInfo{};
    info.uBytes = bytes.size();
    info.format = ChooseInputFormat(bytes, strPath, options.forced);
    if (info.format == ImageFormat::Png) {
        ImageIo::PngReadOptions pngOptions;
        pngOptions.nThreshold = options.nThreshold;
        pngOptions.uMaxPixels = options.uMaxPixels;
        ImageIo::BilevelImage image;
        ImageIo::PngSourceInfo source;
        if (!ImageIo::ReadPng(bytes, pngOptions, image, source, strError)) return false;
        bytes = {};  // the coded PNG is no longer needed
        if (!ImageToBitmap(image, bitmap)) {
            strError = "out of memory";
            return false;
        }
        info.bHasResolution = image.resolution.bKnown;
        info.notice = ImageIo::ConversionNotice(strPath == "-" ? "standard input" : strPath, source, options.nThreshold);
        return true;
    }
    if (info.format == ImageFormat::Pbm) {
        MemoryBuf buffer(bytes);
        std::istream in(&buffer);
        return ReadPbm(in, bitmap, strError, options.uMaxPixels);
    }
    strError = info.format == ImageFormat::Unknown
                   ? std::string("not a PBM or PNG image")
                   : std::string("a ") + FormatName(info.format) + " file, not a PBM or PNG image";
    return false;
}

}  // namespace Tavrix::Cli
