/*
 * Turns an input file into 1-bit bitmaps: reads all its bytes, picks a format from content and
 * name, and hands them to the matching decoder. Both public entries share one routine, and whether
 * a page list was passed decides if it fills that list or the single bitmap.
 */
#include "cli/image_read.hpp"

#include <vector>

#include "cli/file_io.hpp"
#include "cli/formats.hpp"
#include "cli/common.hpp"
#include "cli/image_input.hpp"

namespace Tavrix::Cli {

namespace {

// One reading for both entries: with pPages, every page of a JBIG2 input goes there (and
// bitmap is left empty); without, the JBIG2 input's only page goes to bitmap.
bool ReadInput(const std::string& strPath, const InputImageOptions& options, Kernel::Bitmap& bitmap,
               std::vector<Jbig2Page>* pPages, std::string& strError) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(strPath, bytes, strError)) return false;
    const size_t uHead = bytes.size() < FORMAT_PROBE_BYTES ? bytes.size() : FORMAT_PROBE_BYTES;
    ImageFormat format = ChooseInputFormat(std::span<const uint8_t>(bytes.data(), uHead), strPath);
    // Only an unrecognised input becomes JBIG2 here, so a PNG read with the embedded flag set
    // still decodes as a PNG.
    if (format == ImageFormat::Unknown && options.jbig2.bEmbedded) format = ImageFormat::Jbig2;

    switch (format) {
        case ImageFormat::Pbm:
        case ImageFormat::Png: {
            ImageInputOptions bilevel;
            bilevel.forced = format;
            bilevel.uMaxPixels = options.jbig2.uMaxPixels;
            ImageInputInfo info;
            if (!ReadBilevelBytes(bytes, strPath, bilevel, bitmap, info, strError)) return false;
            if (info.notice) Jb2Cli::ErrorLine(*info.notice);
            // The move empties the caller's bitmap into page 1, so with a page list the result is
            // in the list alone.
            if (pPages != nullptr) pPages->push_back(Jbig2Page{1, std::move(bitmap)});
            return true;
        }
        case ImageFormat::Jbig2: {
            // With several inputs, --embedded names the headerless ones: a file header wins.
            Jbig2ReadOptions jbig2 = options.jbig2;
            // Asks the content alone, since format may rest on the name or the flag: a headerless
            // stream must keep bEmbedded.
            if (DetectFormat(std::span<const uint8_t>(bytes.data(), uHead)) == ImageFormat::Jbig2) jbig2.bEmbedded = false;
            if (pPages != nullptr) return DecodeJbig2Pages(bytes, jbig2, *pPages, strError);
            // The full qualification keeps argument-dependent lookup from also offering
            // Jbig2Read::DecodeJbig2.
            return Tavrix::Cli::DecodeJbig2(bytes, jbig2, bitmap, strError);
        }
        case ImageFormat::Pdf:
        case ImageFormat::Tiff:
        case ImageFormat::Jpeg:
        case ImageFormat::Unknown:
            break;
    }
    strError = UnreadableInputText(format, bytes, "a PBM, PNG or JBIG2 image");
    // Unknown here implies the flag was not set, or the format would have become Jbig2 above.
    if (format == ImageFormat::Unknown && !bytes.empty()) strError += " (a headerless JBIG2 stream needs --embedded)";
    return false;
}

}  // namespace

bool ReadInputImage(const std::string& strPath, const InputImageOptions& options, Kernel::Bitmap& bitmap,
                    std::string& strError) {
    return ReadInput(strPath, options, bitmap, nullptr, strError);
}

bool ReadInputPages(const std::string& strPath, const InputImageOptions& options, std::vector<Jbig2Page>& pages,
                    std::string& strError) {
    // ReadInput appends its page for PBM and PNG, so pages of an earlier call must go first.
    pages.clear();
    Kernel::Bitmap unused;
    return ReadInput(strPath, options, unused, &pages, strError);
}

}  // namespace Tavrix::Cli
