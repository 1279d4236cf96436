/*
 * Converts host bitmaps to T.88 bitmaps and passes them to the symbol encoder, for one file or for
 * separate embedded streams. Both entry points get their page records from Inputs, which point
 * into a store that the entry point owns, so the store has to outlive the encoder call. Standard
 * exceptions are caught there and turned into false with their text in sError.
 */
#include "optimize/symbols_encode.hpp"

#include <cstring>
#include <exception>
#include <sstream>

namespace Tavrix::Optimize {
namespace {

// Without a palette the answer is false, and ToT88Bitmap then takes the rows as they are.
bool PaletteZeroIsBlack(const Kernel::BitmapHandle* pHandle) {
    if (pHandle->pPalette == nullptr || pHandle->nColors == 0) return false;
    const Kernel::RgbQuad& entry = pHandle->pPalette[0];
    return entry.rgbBlue == 0 && entry.rgbGreen == 0 && entry.rgbRed == 0;
}

std::vector<T88::Symbols::PageInput> Inputs(const std::vector<const Kernel::Bitmap*>& pages,
                                            std::vector<T88::Bitmap>& store) {
    store.clear();
    store.reserve(pages.size());
    for (const Kernel::Bitmap* p : pages) store.push_back(ToT88Bitmap(*p));
    std::vector<T88::Symbols::PageInput> inputs;
    // Addresses into store are taken in a second loop, once it is full, because growing it could
    // move the bitmaps.
    for (size_t i = 0; i < pages.size(); ++i) {
        const Kernel::BitmapHandle* pHandle = pages[i]->Handle();
        inputs.push_back({&store[i], PixelsPerMetre(pHandle->XResolution), PixelsPerMetre(pHandle->YResolution)});
    }
    return inputs;
}

}  // namespace

uint32_t PixelsPerMetre(int32_t nDpi) {
    // An inch is 0.0254 m, so the factor is 10000 / 254, and adding 127, half the divisor, rounds
    // to nearest: 72 dpi gives 720127 / 254 = 2835, where truncation would give 2834. The 64-bit
    // product cannot overflow for any int32_t.
    return nDpi > 0 ? static_cast<uint32_t>((uint64_t(nDpi) * 10000 + 127) / 254) : 0;
}

T88::Bitmap ToT88Bitmap(const Kernel::Bitmap& bitmap) {
    const Kernel::BitmapHandle* pHandle = bitmap.Handle();
    T88::Bitmap out(static_cast<uint32_t>(pHandle->Width), static_cast<uint32_t>(pHandle->Height));
    const bool bInvert = PaletteZeroIsBlack(pHandle);
    for (uint32_t y = 0; y < out.uHeight; ++y) {
        uint8_t* pOut = out.Row(y);
        // Copies out.uStride bytes unconverted, so the source rows must be packed one bit per
        // pixel and be at least that long.
        std::memcpy(pOut, bitmap.Row(static_cast<int32_t>(y)), out.uStride);
        if (bInvert)
            for (size_t i = 0; i < out.uStride; ++i) pOut[i] = static_cast<uint8_t>(~pOut[i]);
    }
    // Has to follow the inversion, which also flips the unused bits after the last pixel: a 10
    // pixel row has 6 of them in its second byte.
    out.ClearPadding();
    return out;
}

bool SymbolEncodeFile(const std::vector<const Kernel::Bitmap*>& pages, std::vector<uint8_t>& bytes,
                      std::string& sSummary, std::string& sError, uint32_t uLossy) {
    try {
        std::vector<T88::Bitmap> store;
        const auto inputs = Inputs(pages, store);
        T88::Symbols::SymbolStats stats;
        T88::Symbols::SymbolOptions options;
        options.uLossy = uLossy;
        // If the encoder throws, the assignment does not happen and bytes keeps what the caller
        // passed in.
        bytes = T88::Symbols::EncodeSymbolFile(inputs, options, &stats);
        std::ostringstream text;
        text << stats.uSymbols << " symbols (" << stats.uGlobalSymbols << " shared), " << stats.uInstances
             << " instances (" << stats.uRefined << " refined), " << stats.uGenericPixels
             << " pixels in generic regions; dictionaries " << stats.uDictionaryBytes << " bytes, text regions "
             << stats.uTextBytes << ", generic regions " << stats.uGenericBytes;
        if (uLossy > 0)
            text << "; --lossy=" << uLossy << ": " << stats.uSubstituted << " instances shown as their class's symbol, "
                 << stats.uChangedPixels << " pixels changed";
        // Trailing separators are trimmed so the summary does not end in one: "a; b; " becomes "a;
        // b".
        std::string sChoices = stats.sChoices;
        while (!sChoices.empty() && (sChoices.back() == ' ' || sChoices.back() == ';')) sChoices.pop_back();
        if (!sChoices.empty()) text << "; " << sChoices;
        sSummary = text.str();
        return true;
    } catch (const std::exception& e) {
        sError = e.what();
        return false;
    }
}

bool SymbolEncodeStreams(const std::vector<const Kernel::Bitmap*>& pages, T88::Symbols::EmbeddedStreams& streams,
                         std::string& sError, uint32_t uLossy) {
    try {
        std::vector<T88::Bitmap> store;
        const auto inputs = Inputs(pages, store);
        T88::Symbols::SymbolOptions options;
        options.uLossy = uLossy;
        // No statistics are requested here, as this form returns no summary.
        streams = T88::Symbols::EncodeSymbolStreams(inputs, options);
        return true;
    } catch (const std::exception& e) {
        sError = e.what();
        return false;
    }
}

}  // namespace Tavrix::Optimize
