/*
 * Hands out the images of a netpbm stream, a TIFF or a PNG one by one from bytes in memory, and
 * brings each to 1 bit. Open comes first: it builds the State whose kind then steers AtEnd and
 * Next. A netpbm stream is asked for its own end, while TIFF and PNG compare m_uRead with a count
 * fixed at opening. ToBilevel takes what Next filled in and records in a BilevelConversion what
 * Describe later puts into words.
 */
#include "imageio/image_file.hpp"

#include "imageio/netpbm.hpp"
#include "imageio/png_io.hpp"
#include "imageio/tiff_io.hpp"

namespace Tavrix::ImageIo {

std::optional<ImageFileKind> DetectImageFile(std::span<const uint8_t> head) {
    static constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (head.size() >= 8 && std::equal(PNG_SIGNATURE, PNG_SIGNATURE + 8, head.begin())) return ImageFileKind::Png;
    if (LooksLikeTiff(head)) return ImageFileKind::Tiff;
    if (LooksLikeNetpbm(head)) return ImageFileKind::Netpbm;
    return std::nullopt;
}

// The bytes are declared before the readers that are opened on them, so they are destroyed after
// them. The netpbm reader is optional because it can be constructed only once the bytes are in
// place.
struct ImageFileReader::State {
    std::vector<uint8_t> bytes;
    ImageFileKind kind = ImageFileKind::Netpbm;
    uint64_t uMaxPixels = DEFAULT_MAX_PIXELS;
    std::optional<NetpbmReader> netpbm;
    TiffReader tiff;
    size_t uCount = 0;  // TIFF and PNG
};

// Defined here, not in the header, because std::unique_ptr needs the complete State to delete it.
ImageFileReader::ImageFileReader() = default;
ImageFileReader::~ImageFileReader() = default;

bool ImageFileReader::Open(std::vector<uint8_t> bytes, ImageFileKind kind, uint64_t uMaxPixels, std::string& strError) {
    // A fresh State and a zero count let the same reader open another file with nothing carried
    // over.
    m_pState = std::make_unique<State>();
    m_uRead = 0;
    State& state = *m_pState;
    state.bytes = std::move(bytes);
    state.kind = kind;
    state.uMaxPixels = uMaxPixels;
    switch (kind) {
        case ImageFileKind::Netpbm:
            state.netpbm.emplace(state.bytes, uMaxPixels);
            if (state.netpbm->AtEnd()) {
                strError = "empty input";
                return false;
            }
            return true;
        case ImageFileKind::Tiff:
            if (!state.tiff.Open(state.bytes, uMaxPixels, strError)) return false;
            state.uCount = state.tiff.PageCount();
            return true;
        // The PNG is not looked at yet; a damaged one fails in Next.
        case ImageFileKind::Png: state.uCount = 1; return true;
    }
    return false;
}

bool ImageFileReader::AtEnd() {
    // A reader not yet opened counts as finished, so Next reports "no image left" instead of using
    // a null state. After a failed TIFF Open uCount is still 0, with the same result.
    if (m_pState == nullptr) return true;
    if (m_pState->kind == ImageFileKind::Netpbm) return m_pState->netpbm->AtEnd();
    return m_uRead >= m_pState->uCount;
}

std::optional<size_t> ImageFileReader::ImageCount() const {
    if (m_pState == nullptr || m_pState->kind == ImageFileKind::Netpbm) return std::nullopt;
    return m_pState->uCount;
}

bool ImageFileReader::Next(SourceImage& image, std::string& strError) {
    if (AtEnd()) {
        strError = "no image left";
        return false;
    }
    State& state = *m_pState;
    bool bOk = false;
    switch (state.kind) {
        case ImageFileKind::Netpbm: bOk = state.netpbm->Next(image, strError); break;
        // m_uRead, the number of images read so far, is also the zero-based index of the page to
        // read.
        case ImageFileKind::Tiff: bOk = state.tiff.ReadPage(m_uRead, image, strError); break;
        case ImageFileKind::Png:
            bOk = ReadPng(state.bytes, state.uMaxPixels, image, strError);
            state.bytes = {};  // the coded PNG is no longer needed
            break;
    }
    // A failure does not count as read. AtEnd therefore stays false after a bad TIFF page or PNG,
    // and a loop over the images must stop at the first false.
    if (bOk) ++m_uRead;
    return bOk;
}

std::string BilevelConversion::Describe(const std::string& strKind, const Threshold& threshold) const {
    std::string str = "converted " + strKind + " to 1 bit ";
    switch (threshold.method) {
        case ThresholdMethod::Level: return str + "at threshold " + std::to_string(nLevel);
        case ThresholdMethod::Otsu: return str + "at Otsu's threshold";
        case ThresholdMethod::Sauvola: break;
    }
    // The threshold's own window may be 0, meaning "from the resolution", so a copy carries the
    // window really used: with nWindow 61 the text ends in "by sauvola=61,0.34".
    Threshold used = threshold;
    used.nWindow = nWindow;
    return str + "by " + DescribeThreshold(used);
}

bool ToBilevel(SourceImage& source, const Threshold& threshold, BilevelImage& image, BilevelConversion& conversion) {
    conversion = BilevelConversion{};
    if (!source.bGray) {
        image = std::move(source.bilevel);
        return true;
    }
    conversion.bThresholded = true;
    // Worked out here only for the report; Binarize gets the threshold as it was given.
    if (threshold.method == ThresholdMethod::Sauvola)
        conversion.nWindow = SauvolaWindow(threshold, source.gray.resolution);
    const bool bOk = Binarize(source.gray, threshold, image, &conversion.nLevel);
    // Frees the gray pixels, one byte each, before the caller goes on to build anything from the
    // 1-bit image.
    source.gray = GrayImage{};
    return bOk;
}

}  // namespace Tavrix::ImageIo
