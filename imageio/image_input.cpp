/*
 * Turns an input's bytes into numbered pages, each a 1-bit host bitmap with notes on how it was
 * made. Open settles the format and passes the bytes to the reader; each Next then pulls one
 * image, thresholds it if it is gray, and copies it into the page's bitmap. Open must have
 * succeeded before Next can deliver pages.
 */
#include "imageio/image_input.hpp"

#include "imageio/image_bitmap.hpp"

namespace Tavrix::ImageIo {

bool ImageInput::Open(std::vector<uint8_t> bytes, const std::string& strPath, const ImageInputOptions& options,
                      std::string& strError) {
    m_options = options;
    // Size and format are taken now because the bytes are moved into the reader at the end.
    m_uBytes = bytes.size();
    m_format = ChooseInputFormat(bytes, strPath, options.forced);
    ImageFileKind kind;
    switch (m_format) {
        case ImageFormat::Pbm: kind = ImageFileKind::Netpbm; break;
        case ImageFormat::Png: kind = ImageFileKind::Png; break;
        case ImageFormat::Tiff: kind = ImageFileKind::Tiff; break;
        default: strError = UnreadableInputText(m_format, bytes, "a PBM, PGM, PPM, PNG or TIFF image"); return false;
    }
    return m_reader.Open(std::move(bytes), kind, options.uMaxPixels, strError);
}

bool ImageInput::Next(InputPage& page, std::string& strError) {
    page = InputPage{};
    // A netpbm stream has no count, and an empty optional never equals 1, so it is not a known
    // single.
    const bool bKnownSingle = m_reader.ImageCount() == std::optional<size_t>(1);
    SourceImage source;
    if (!m_reader.Next(source, strError)) return false;
    // The count already includes this image, so pages are numbered from 1.
    page.uNumber = m_reader.ImagesRead();
    // A stream not known to hold one image is named by page unless it ends here.
    page.bSeveral = !bKnownSingle && (page.uNumber > 1 || !m_reader.AtEnd());
    page.strKind = source.strKind;
    BilevelImage image;
    BilevelConversion conversion;
    if (!ToBilevel(source, m_options.threshold, image, conversion) || !ImageToBitmap(image, page.bitmap)) {
        strError = "out of memory for a " + std::to_string(source.Width()) + " x " + std::to_string(source.Height()) +
                   " image";
        return false;
    }
    page.bHasResolution = image.resolution.bKnown;
    if (conversion.bThresholded) {
        page.strConversion = conversion.Describe(page.strKind, m_options.threshold);
        // Describe gives a fixed level in its text but leaves Otsu's out, so that level travels
        // separately.
        if (m_options.threshold.method == ThresholdMethod::Otsu)
            page.strConversionDetail = std::to_string(conversion.nLevel);
    }
    return true;
}

}  // namespace Tavrix::ImageIo
