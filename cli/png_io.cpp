/*
 * Reads PNG files into 1-bit images and writes such images as 1-bit gray PNGs, calling libspng
 * through pointers resolved at run time. Reading takes the header first, then one of two paths:
 * black-and-white 1-bit files keep their bits and put their polarity in the palette, while the
 * rest is cut at a threshold. Both decoders pull rows until libspng reports the end of the image,
 * which is their success value. The library's error text must be found empty before any of its
 * functions is called. Resolution is converted between dots per inch and PNG's pixels per metre.
 */
#include "cli/png_io.hpp"

#include <dlfcn.h>
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/file_io.hpp"

namespace Tavrix::Cli {
namespace {

constexpr double METRES_PER_INCH = 0.0254;
// These are the IHDR colour type values, and also what PngSourceInfo::nColorType holds.
constexpr int PNG_COLOR_GRAY = 0;
constexpr int PNG_COLOR_RGB = 2;
constexpr int PNG_COLOR_PALETTE = 3;
constexpr int PNG_COLOR_GRAY_ALPHA = 4;
constexpr int PNG_COLOR_RGBA = 6;
constexpr int PHYS_UNIT_METRE = 1;
// Ancillary chunks (text, ICC profiles) beyond this are refused rather than buffered.
constexpr size_t CHUNK_LIMIT = size_t{64} << 20;

// Adam7: the first column and the column step of each pass.
constexpr int ADAM7_X_START[7] = {0, 4, 0, 2, 0, 1, 0};
// Indexed by libspng's zero-based pass number, together with the starts above. Pass index 3 starts
// at column 2 with step 4, so it holds columns 2, 6, 10 and so on.
constexpr int ADAM7_X_STEP[7] = {8, 8, 4, 4, 2, 2, 1};

// libspng is opened on the first PNG read or write, not when the tool starts: most runs
// read and write PBM and JBIG2 alone, and mapping and relocating libspng with libz and libm
// was about a fifth of the CPU time of a small conversion. The library stays open until the
// process ends (its functions are in use until then).
struct SpngLibrary {
    // decltype only takes the signature from spng.h and makes no link-time reference to the
    // function. A pointer is null until bound, and stays so when the library lacks the symbol.
    decltype(&spng_ctx_new) ctx_new = nullptr;
    decltype(&spng_ctx_free) ctx_free = nullptr;
    decltype(&spng_strerror) strerror = nullptr;
    decltype(&spng_set_option) set_option = nullptr;
    decltype(&spng_set_image_limits) set_image_limits = nullptr;
    decltype(&spng_set_chunk_limits) set_chunk_limits = nullptr;
    decltype(&spng_set_png_buffer) set_png_buffer = nullptr;
    decltype(&spng_get_png_buffer) get_png_buffer = nullptr;
    decltype(&spng_get_ihdr) get_ihdr = nullptr;
    decltype(&spng_set_ihdr) set_ihdr = nullptr;
    decltype(&spng_get_plte) get_plte = nullptr;
    decltype(&spng_get_trns) get_trns = nullptr;
    decltype(&spng_get_phys) get_phys = nullptr;
    decltype(&spng_set_phys) set_phys = nullptr;
    decltype(&spng_get_row_info) get_row_info = nullptr;
    decltype(&spng_decode_image) decode_image = nullptr;
    decltype(&spng_decode_row) decode_row = nullptr;
    decltype(&spng_encode_image) encode_image = nullptr;
    decltype(&spng_encode_row) encode_row = nullptr;
    std::string strError;  // why PNG cannot be read or written; empty when every function is there
};

// Looks up one function and copies the address bytewise, since dlsym returns an object pointer and
// C++ does not promise a conversion from that to a function pointer. A missing symbol leaves
// pFunction null and returns false.
template <class FunctionT>
bool Bind(void* pLibrary, const char* pszName, FunctionT& pFunction) {
    void* pSymbol = ::dlsym(pLibrary, pszName);
    static_assert(sizeof pFunction == sizeof pSymbol);
    std::memcpy(&pFunction, &pSymbol, sizeof pFunction);
    return pSymbol != nullptr;
}

SpngLibrary OpenSpng() {
    SpngLibrary library;
    // RTLD_NOW resolves the library's own references here, so an unusable library fails at opening
    // and not in the middle of an image. RTLD_LOCAL keeps its symbols out of later global lookups.
    void* pLibrary = ::dlopen(TAVRIX_SPNG_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (pLibrary == nullptr) {
        const char* pszWhy = ::dlerror();
        library.strError = std::string("PNG support is unavailable: ") + (pszWhy ? pszWhy : TAVRIX_SPNG_SONAME);
        return library;
    }
    const char* pszMissing = nullptr;
    const auto bind = [&](const char* pszName, auto& pFunction) {
        // Keeps the first missing name for the message. Binding goes on, but one gap is enough to
        // set strError and so rule out both reading and writing.
        if (!Bind(pLibrary, pszName, pFunction) && pszMissing == nullptr) pszMissing = pszName;
    };
    bind("spng_ctx_new", library.ctx_new);
    bind("spng_ctx_free", library.ctx_free);
    bind("spng_strerror", library.strerror);
    bind("spng_set_option", library.set_option);
    bind("spng_set_image_limits", library.set_image_limits);
    bind("spng_set_chunk_limits", library.set_chunk_limits);
    bind("spng_set_png_buffer", library.set_png_buffer);
    bind("spng_get_png_buffer", library.get_png_buffer);
    bind("spng_get_ihdr", library.get_ihdr);
    bind("spng_set_ihdr", library.set_ihdr);
    bind("spng_get_plte", library.get_plte);
    bind("spng_get_trns", library.get_trns);
    bind("spng_get_phys", library.get_phys);
    bind("spng_set_phys", library.set_phys);
    bind("spng_get_row_info", library.get_row_info);
    bind("spng_decode_image", library.decode_image);
    bind("spng_decode_row", library.decode_row);
    bind("spng_encode_image", library.encode_image);
    bind("spng_encode_row", library.encode_row);
    if (pszMissing != nullptr)
        library.strError = std::string("PNG support is unavailable: " TAVRIX_SPNG_SONAME " has no ") + pszMissing;
    return library;
}

// Opened once, on first use, whichever thread comes first.
const SpngLibrary& Spng() {
    // Initialisation of a static local runs once even when threads race to it. A failed opening is
    // kept as well and not tried again in this process.
    static const SpngLibrary library = OpenSpng();
    return library;
}

// unique_ptr calls its deleter only for a non-null context, and a context can exist only after the
// library was bound, so ctx_free is there by then.
struct SpngFree {
    void operator()(spng_ctx* pCtx) const { Spng().ctx_free(pCtx); }
};
using SpngPtr = std::unique_ptr<spng_ctx, SpngFree>;

std::string SpngText(int nError) { return Spng().strerror(nError); }

bool IsPureBlack(const RgbQuad& rgb) { return rgb.rgbRed == 0 && rgb.rgbGreen == 0 && rgb.rgbBlue == 0; }
bool IsPureWhite(const RgbQuad& rgb) { return rgb.rgbRed == 255 && rgb.rgbGreen == 255 && rgb.rgbBlue == 255; }

// A channel value with coverage ucAlpha composed over white.
uint8_t OverWhite(uint32_t uValue, uint32_t uAlpha) {
    // The 127 rounds to the nearest level. Value 100 at alpha 128 gives (12800 + 32385 + 127) /
    // 255 = 177; alpha 0 gives 255 and alpha 255 gives the value itself.
    return static_cast<uint8_t>((uValue * uAlpha + 255u * (255u - uAlpha) + 127u) / 255u);
}

RgbQuad Composed(uint8_t ucRed, uint8_t ucGreen, uint8_t ucBlue, uint8_t ucAlpha) {
    // RgbQuad is filled blue first, so the order of the channels turns round here.
    return RgbQuad{OverWhite(ucBlue, ucAlpha), OverWhite(ucGreen, ucAlpha), OverWhite(ucRed, ucAlpha), 0};
}

// Clears the bits past the last pixel of every row, which PNG leaves unspecified.
void ClearRowPadding(BilevelImage& image) {
    const int nTail = image.nWidth & 7;
    if (nTail == 0) return;
    // At width 13 the tail is 5 pixels and the mask 0xF8. The last byte of the stride is the one
    // holding them only because Allocate sets the stride to the exact row size.
    const uint8_t ucKeep = static_cast<uint8_t>(0xFFu << (8 - nTail));
    for (int32_t nY = 0; nY < image.nHeight; ++nY) image.Row(nY)[image.uStride - 1] &= ucKeep;
}

// The two colours that a 1-bit gray or 1-bit palette PNG's bit values stand for, after
// transparency; false when the file does not name two colours (a short palette).
bool OneBitColours(spng_ctx* pCtx, const spng_ihdr& ihdr, bool bTrns, const spng_trns& trns, RgbQuad aColours[2]) {
    if (ihdr.color_type == PNG_COLOR_GRAY) {
        for (int nBit = 0; nBit < 2; ++nBit) {
            const uint8_t ucLevel = nBit ? 255 : 0;
            // The transparent gray value shows as white. If that value is 0, both bits come out
            // white, and the caller then takes the threshold path.
            const bool bClear = bTrns && trns.gray == nBit;
            aColours[nBit] = bClear ? RGB_WHITE : RgbQuad{ucLevel, ucLevel, ucLevel, 0};
        }
        return true;
    }
    spng_plte plte{};
    if (Spng().get_plte(pCtx, &plte) != 0 || plte.n_entries < 2) return false;
    for (uint32_t uIndex = 0; uIndex < 2; ++uIndex) {
        const spng_plte_entry& entry = plte.entries[uIndex];
        // A tRNS chunk may list fewer alphas than the palette has entries; those beyond its end
        // are opaque.
        const uint8_t ucAlpha = bTrns && uIndex < trns.n_type3_entries ? trns.type3_alpha[uIndex] : 255;
        aColours[uIndex] = Composed(entry.red, entry.green, entry.blue, ucAlpha);
    }
    return true;
}

// Decodes the PNG's own 1-bit rows straight into the image.
int DecodeAsIs(spng_ctx* pCtx, const spng_ihdr& ihdr, BilevelImage& image) {
    // Given no buffer and the progressive flag, this call only sets up decoding. The pixels come
    // from the decode_row calls that follow.
    int nError = Spng().decode_image(pCtx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
    if (nError != 0) return nError;
    if (ihdr.interlace_method == 0) {
        for (;;) {
            spng_row_info info{};
            if ((nError = Spng().get_row_info(pCtx, &info)) != 0) break;
            // decode_row returns SPNG_EOI along with the last row, so the loop ends through the
            // same break as an error, and the caller tells the two apart by the code.
            if ((nError = Spng().decode_row(pCtx, image.Row(static_cast<int32_t>(info.row_num)), image.uStride)) != 0)
                break;
        }
        return nError;
    }
    // Each Adam7 pass fills only some columns of a row, so the pass's bits are picked out
    // of a scratch row and the others kept. libspng ORs sub-byte pixels into the row it is
    // given, so the scratch row starts clear every time.
    std::vector<uint8_t> scratch(image.uStride);
    for (;;) {
        spng_row_info info{};
        if ((nError = Spng().get_row_info(pCtx, &info)) != 0) break;
        const int nPass = info.pass;
        const int32_t nY = static_cast<int32_t>(info.row_num);
        std::fill(scratch.begin(), scratch.end(), uint8_t{0});
        nError = Spng().decode_row(pCtx, scratch.data(), scratch.size());
        // SPNG_EOI comes with a valid last row, which must still be copied, so the loop leaves for
        // it only after the copy.
        if (nError != 0 && nError != SPNG_EOI) break;
        // The pass's pixels already stand at their final columns in the scratch row, so nX serves
        // both source and target. Column 10 is read from byte 1, shifted down by 5.
        for (int32_t nX = ADAM7_X_START[nPass]; nX < image.nWidth; nX += ADAM7_X_STEP[nPass])
            image.SetBit(nX, nY, (scratch[static_cast<size_t>(nX) >> 3] >> (7 - (nX & 7))) & 1);
        if (nError == SPNG_EOI) break;
    }
    return nError;
}

// Decodes a PNG as 8-bit gray (plain gray files) or 8-bit RGBA (all others, transparency
// composed over white) and sets the pixels darker than the threshold.
int DecodeThresholded(spng_ctx* pCtx, const spng_ihdr& ihdr, bool bTrns, int nThreshold, BilevelImage& image) {
    // Plain gray needs no colour weighting, because Luminance gives equal channels back unchanged:
    // (1000 * v + 500) / 1000 is v. Gray with 16 bits or with a transparent value goes through
    // RGBA.
    const bool bGray = ihdr.color_type == PNG_COLOR_GRAY && ihdr.bit_depth <= 8 && !bTrns;
    const int nFormat = bGray ? SPNG_FMT_G8 : SPNG_FMT_RGBA8;
    int nError = Spng().decode_image(pCtx, nullptr, 0, nFormat, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (nError != 0) return nError;
    // Not cleared between rows: only the columns of the current pass are read, so older values in
    // the others do not matter.
    std::vector<uint8_t> scratch(static_cast<size_t>(image.nWidth) * (bGray ? 1 : 4));
    const bool bInterlaced = ihdr.interlace_method != 0;
    for (;;) {
        spng_row_info info{};
        if ((nError = Spng().get_row_info(pCtx, &info)) != 0) break;
        const int nPass = bInterlaced ? info.pass : 6;  // pass 7 of Adam7 is every column
        const int32_t nY = static_cast<int32_t>(info.row_num);
        nError = Spng().decode_row(pCtx, scratch.data(), scratch.size());
        if (nError != 0 && nError != SPNG_EOI) break;
        for (int32_t nX = ADAM7_X_START[nPass]; nX < image.nWidth; nX += ADAM7_X_STEP[nPass]) {
            int nLevel;
            if (bGray) {
                nLevel = scratch[static_cast<size_t>(nX)];
            } else {
                const uint8_t* pPixel = scratch.data() + static_cast<size_t>(nX) * 4;
                // An opaque pixel skips the composition, which would return the same channels.
                const RgbQuad rgb = pPixel[3] == 255 ? RgbQuad{pPixel[2], pPixel[1], pPixel[0], 0}
                                                     : Composed(pPixel[0], pPixel[1], pPixel[2], pPixel[3]);
                nLevel = Luminance(rgb);
            }
            // Dark means strictly below the threshold: at 128, level 127 sets the bit and level
            // 128 does not. Threshold 0 turns everything white, and 255 leaves only full white
            // unset.
            image.SetBit(nX, nY, nLevel < nThreshold);
        }
        if (nError == SPNG_EOI) break;
    }
    return nError;
}

const char* ColourTypeName(int nColorType) {
    switch (nColorType) {
        case PNG_COLOR_GRAY: return "grayscale";
        case PNG_COLOR_RGB: return "RGB";
        case PNG_COLOR_PALETTE: return "palette";
        case PNG_COLOR_GRAY_ALPHA: return "grayscale with alpha";
        case PNG_COLOR_RGBA: return "RGB with alpha";
        default: return "unknown colour type";
    }
}

}  // namespace

// Sizes the store to packed rows and zeroes it: 13 x 3 pixels take a stride of 2 and 6 bytes. A
// refused size returns before any member changes. Palette and resolution are not touched, so the
// caller sets them.
bool BilevelImage::Allocate(int32_t nNewWidth, int32_t nNewHeight, uint64_t uMaxBytes) {
    if (nNewWidth < 0 || nNewHeight < 0) return false;
    const uint64_t uNewStride = (static_cast<uint64_t>(nNewWidth) + 7) / 8;
    const uint64_t uBytes = uNewStride * static_cast<uint64_t>(nNewHeight);  // < 2^60, no overflow
    if (uBytes > uMaxBytes || uBytes > SIZE_MAX) return false;
    data.assign(static_cast<size_t>(uBytes), 0);
    nWidth = nNewWidth;
    nHeight = nNewHeight;
    uStride = static_cast<uint32_t>(uNewStride);
    return true;
}

// Judges the colour behind the bit, so the answer is right for either polarity of the palette.
bool BilevelImage::IsBlack(int32_t nX, int32_t nY) const { return Luminance(palette[Bit(nX, nY) ? 1 : 0]) < 128; }

int Luminance(const RgbQuad& rgb) {
    // The weights add up to 1000 and the 500 rounds to nearest, so white gives exactly 255. Pure
    // red gives (76245 + 500) / 1000 = 76.
    return static_cast<int>((299u * rgb.rgbRed + 587u * rgb.rgbGreen + 114u * rgb.rgbBlue + 500u) / 1000u);
}

bool ReadPng(std::span<const uint8_t> bytes, const PngReadOptions& options, BilevelImage& image,
             PngSourceInfo& source, std::string& strError) {
    // Both outputs are reset before the first check, so a caller who reuses them does not see an
    // earlier picture after a failure.
    image = BilevelImage{};
    source = PngSourceInfo{};
    if (!Spng().strError.empty()) {
        strError = Spng().strError;
        return false;
    }
    SpngPtr ctx(Spng().ctx_new(0));
    if (!ctx) {
        strError = "out of memory";
        return false;
    }
    spng_ctx* pCtx = ctx.get();
    // The sides are cast to int32_t further down, hence this limit. Each later call runs only
    // while nError is 0, so the first failure is the one reported.
    int nError = Spng().set_image_limits(pCtx, INT32_MAX, INT32_MAX);
    if (nError == 0) nError = Spng().set_chunk_limits(pCtx, CHUNK_LIMIT, CHUNK_LIMIT);
    // libspng reads from the caller's bytes and makes no copy of them, so they must stay in place
    // until decoding ends.
    if (nError == 0) nError = Spng().set_png_buffer(pCtx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    if (nError == 0) nError = Spng().get_ihdr(pCtx, &ihdr);
    if (nError != 0) {
        strError = "not a readable PNG file: " + SpngText(nError);
        return false;
    }
    source.nBitDepth = ihdr.bit_depth;
    source.nColorType = ihdr.color_type;
    source.bInterlaced = ihdr.interlace_method != 0;

    // Multiplied in 64 bits, as 100000 x 100000 would already wrap in 32. The limit is tested
    // before the image store is allocated.
    const uint64_t uPixels = uint64_t{ihdr.width} * ihdr.height;
    if (uPixels > options.uMaxPixels) {
        strError = "image of " + std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height) +
                   " pixels is over the limit of " + std::to_string(options.uMaxPixels) + " pixels";
        return false;
    }
    if (options.nThreshold < 0 || options.nThreshold > 255) {
        strError = "threshold " + std::to_string(options.nThreshold) + " is outside 0 to 255";
        return false;
    }

    spng_trns trns{};
    // A file without a tRNS chunk also gives a nonzero result, so this is an answer and not a
    // failure.
    const bool bTrns = Spng().get_trns(pCtx, &trns) == 0;
    source.bTransparency =
        bTrns || ihdr.color_type == PNG_COLOR_GRAY_ALPHA || ihdr.color_type == PNG_COLOR_RGBA;

    spng_phys phys{};
    // Without the metre unit, pHYs gives only the shape of a pixel and says nothing about dots per
    // inch. A density of 11811 per metre becomes 299.9994 dpi, kept unrounded.
    if (Spng().get_phys(pCtx, &phys) == 0 && phys.unit_specifier == PHYS_UNIT_METRE && phys.ppu_x > 0 &&
        phys.ppu_y > 0) {
        image.dXDpi = phys.ppu_x * METRES_PER_INCH;
        image.dYDpi = phys.ppu_y * METRES_PER_INCH;
        image.bHasResolution = true;
    }

    // A 1-bit file whose two values are plain black and white keeps its bits; its
    // polarity goes to the palette. Anything else (tinted palettes, a transparent value,
    // more bits) is thresholded, so that dark always comes out black.
    RgbQuad aColours[2] = {RGB_WHITE, RGB_BLACK};
    const bool bOneBit = ihdr.bit_depth == 1 &&
                         (ihdr.color_type == PNG_COLOR_GRAY || ihdr.color_type == PNG_COLOR_PALETTE);
    // OneBitColours must run before the comparisons, since it fills the colours they look at.
    // Black and white qualify in either order; two equal entries do not.
    const bool bAsIs = bOneBit && OneBitColours(pCtx, ihdr, bTrns, trns, aColours) &&
                       ((IsPureBlack(aColours[0]) && IsPureWhite(aColours[1])) ||
                        (IsPureWhite(aColours[0]) && IsPureBlack(aColours[1])));

    const double dXDpi = image.dXDpi, dYDpi = image.dYDpi;
    const bool bHasResolution = image.bHasResolution;
    if (!image.Allocate(static_cast<int32_t>(ihdr.width), static_cast<int32_t>(ihdr.height))) {
        strError = "out of memory";
        return false;
    }
    image.dXDpi = dXDpi;
    image.dYDpi = dYDpi;
    image.bHasResolution = bHasResolution;

    if (bAsIs) {
        image.palette[0] = aColours[0];
        image.palette[1] = aColours[1];
        nError = DecodeAsIs(pCtx, ihdr, image);
    } else {
        image.palette[0] = RGB_WHITE;
        image.palette[1] = RGB_BLACK;
        // ConversionNotice depends on this flag to tell the user that the pixels were changed.
        source.bThresholded = true;
        nError = DecodeThresholded(pCtx, ihdr, bTrns, options.nThreshold, image);
    }
    // Any code other than SPNG_EOI means that not every row was decoded. The partial image is
    // dropped, while source keeps what the header said.
    if (nError != SPNG_EOI) {
        strError = "corrupt PNG data: " + SpngText(nError);
        image = BilevelImage{};
        return false;
    }
    ClearRowPadding(image);
    return true;
}

bool ReadPngFile(const std::string& strPath, const PngReadOptions& options, BilevelImage& image,
                 PngSourceInfo& source, std::string& strError) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(strPath, bytes, strError)) {
        // ReadPng is not reached in this case, so the outputs are reset here to the same state.
        image = BilevelImage{};
        source = PngSourceInfo{};
        return false;
    }
    return ReadPng(bytes, options, image, source, strError);
}

std::string DescribePngSource(const PngSourceInfo& source) {
    std::string str = std::to_string(source.nBitDepth) + "-bit " + ColourTypeName(source.nColorType);
    // Types with an alpha channel already say so in their name; the suffix is for tRNS. An 8-bit
    // palette file gives "8-bit palette with transparency", an RGBA one just "8-bit RGB with
    // alpha".
    if (source.bTransparency && source.nColorType != PNG_COLOR_GRAY_ALPHA && source.nColorType != PNG_COLOR_RGBA)
        str += " with transparency";
    return str;
}

std::optional<std::string> ConversionNotice(std::string_view svFile, const PngSourceInfo& source, int nThreshold) {
    if (!source.bThresholded) return std::nullopt;
    return "jb2: " + std::string(svFile) + ": converted " + DescribePngSource(source) + " to 1 bit at threshold " +
           std::to_string(nThreshold);
}

bool WritePng(const BilevelImage& image, std::vector<uint8_t>& out, std::string& strError) {
    out.clear();
    if (image.nWidth <= 0 || image.nHeight <= 0) {
        strError = "a PNG needs at least one pixel, the image is " + std::to_string(image.nWidth) + " x " +
                   std::to_string(image.nHeight);
        return false;
    }
    // The row loop below reads the packed width from every row, so both the stride and the total
    // size must cover it.
    if (image.data.size() < static_cast<size_t>(image.uStride) * static_cast<size_t>(image.nHeight) ||
        image.uStride < (static_cast<uint32_t>(image.nWidth) + 7) / 8) {
        strError = "image store is smaller than its size";
        return false;
    }
    if (!Spng().strError.empty()) {
        strError = Spng().strError;
        return false;
    }
    SpngPtr ctx(Spng().ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        strError = "out of memory";
        return false;
    }
    spng_ctx* pCtx = ctx.get();
    // The encoder collects its output in memory, from where get_png_buffer fetches it at the end.
    int nError = Spng().set_option(pCtx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(image.nWidth);
    ihdr.height = static_cast<uint32_t>(image.nHeight);
    ihdr.bit_depth = 1;
    ihdr.color_type = PNG_COLOR_GRAY;
    if (nError == 0) nError = Spng().set_ihdr(pCtx, &ihdr);
    if (nError == 0 && image.bHasResolution && image.dXDpi > 0 && image.dYDpi > 0) {
        spng_phys phys{};
        // PNG stores whole pixels per metre: 300 dpi is 11811.02, written as 11811, and reads back
        // as 299.9994.
        phys.ppu_x = static_cast<uint32_t>(RoundHalfAway(image.dXDpi / METRES_PER_INCH));
        phys.ppu_y = static_cast<uint32_t>(RoundHalfAway(image.dYDpi / METRES_PER_INCH));
        phys.unit_specifier = PHYS_UNIT_METRE;
        nError = Spng().set_phys(pCtx, &phys);
    }
    // Header and resolution have to be set before this call, which starts the file without pixels.
    // The finalize flag makes libspng complete the file once the last row is in.
    if (nError == 0)
        nError = Spng().encode_image(pCtx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);

    // PNG gray 1 is white. A bit value is written as what its palette entry looks like.
    const bool bWhite0 = Luminance(image.palette[0]) >= 128;
    const bool bWhite1 = Luminance(image.palette[1]) >= 128;
    const size_t uRowBytes = (static_cast<size_t>(image.nWidth) + 7) / 8;
    std::vector<uint8_t> row(uRowBytes);
    for (int32_t nY = 0; nError == 0 && nY < image.nHeight; ++nY) {
        const uint8_t* pSrc = image.Row(nY);
        for (size_t u = 0; u < uRowBytes; ++u) {
            // Two entries on the same side of the cut make a solid image whatever the bits are.
            // Otherwise a palette of white then black needs its bits inverted: 0xA0 goes out as
            // 0x5F. Padding may come out as ones, which PNG allows.
            if (bWhite0 == bWhite1) row[u] = bWhite0 ? 0xFF : 0x00;
            else row[u] = bWhite1 ? pSrc[u] : static_cast<uint8_t>(~pSrc[u]);
        }
        nError = Spng().encode_row(pCtx, row.data(), row.size());
        // SPNG_EOI is the normal answer to the last row. On an earlier row it stays an error and
        // stops the loop.
        if (nError == SPNG_EOI && nY == image.nHeight - 1) nError = 0;
    }
    if (nError != 0) {
        strError = "PNG encoding failed: " + SpngText(nError);
        return false;
    }
    size_t uLength = 0;
    // Ownership of the buffer passes to this function, so it is freed here after the copy and not
    // along with the context.
    void* pPng = Spng().get_png_buffer(pCtx, &uLength, &nError);
    if (pPng == nullptr) {
        strError = "PNG encoding failed: " + SpngText(nError);
        return false;
    }
    const uint8_t* pBytes = static_cast<const uint8_t*>(pPng);
    out.assign(pBytes, pBytes + uLength);
    std::free(pPng);
    return true;
}

bool WritePngFile(const std::string& strPath, const BilevelImage& image, std::string& strError) {
    std::vector<uint8_t> bytes;
    // The whole PNG is built in memory first, so a failed encoding never touches the file at
    // strPath.
    if (!WritePng(image, bytes, strError)) return false;
    return WriteFileAtomically(strPath, bytes, strError);
}

}  // namespace Tavrix::Cli
