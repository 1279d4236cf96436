// Test PNGs made straight from raw rows by libspng, and read back by libspng alone.
#pragma once

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

// A PNG made straight from raw rows by libspng, so that the reader is tested against
// files it did not write itself.
struct PngFixture {
    uint32_t uWidth = 0, uHeight = 0;
    uint8_t ucBitDepth = 8, ucColorType = 0, ucInterlace = 0;
    std::vector<uint8_t> rows;  // packed PNG rows, (width * channels * depth + 7) / 8 bytes each
    std::vector<spng_plte_entry> palette;
    std::vector<uint8_t> paletteAlpha;  // tRNS for palette images
    std::optional<uint16_t> trnsGray;
    std::optional<spng_phys> phys;

    std::vector<uint8_t> Encode() const {
        spng_ctx* pCtx = spng_ctx_new(SPNG_CTX_ENCODER);
        EXPECT_NE(pCtx, nullptr);
        spng_set_option(pCtx, SPNG_ENCODE_TO_BUFFER, 1);
        spng_ihdr ihdr{uWidth, uHeight, ucBitDepth, ucColorType, 0, 0, ucInterlace};
        EXPECT_EQ(spng_set_ihdr(pCtx, &ihdr), 0);
        if (!palette.empty()) {
            spng_plte plte{};
            plte.n_entries = static_cast<uint32_t>(palette.size());
            std::copy(palette.begin(), palette.end(), plte.entries);
            EXPECT_EQ(spng_set_plte(pCtx, &plte), 0);
        }
        if (!paletteAlpha.empty() || trnsGray) {
            spng_trns trns{};
            trns.gray = trnsGray.value_or(0);
            trns.n_type3_entries = static_cast<uint32_t>(paletteAlpha.size());
            std::copy(paletteAlpha.begin(), paletteAlpha.end(), trns.type3_alpha);
            EXPECT_EQ(spng_set_trns(pCtx, &trns), 0);
        }
        if (phys) {
            spng_phys p = *phys;
            EXPECT_EQ(spng_set_phys(pCtx, &p), 0);
        }
        std::vector<uint8_t> image = rows;
        EXPECT_EQ(spng_encode_image(pCtx, image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
        size_t uLength = 0;
        int nError = 0;
        auto* pPng = static_cast<uint8_t*>(spng_get_png_buffer(pCtx, &uLength, &nError));
        EXPECT_NE(pPng, nullptr) << spng_strerror(nError);
        std::vector<uint8_t> png(pPng, pPng + uLength);
        std::free(pPng);
        spng_ctx_free(pCtx);
        return png;
    }
};

// Decodes a PNG with libspng alone: its 8-bit gray levels, its pHYs when present.
inline std::vector<uint8_t> GrayLevels(const std::vector<uint8_t>& png, spng_ihdr& ihdr,
                                       std::optional<spng_phys>& phys) {
    spng_ctx* pCtx = spng_ctx_new(0);
    spng_set_png_buffer(pCtx, png.data(), png.size());
    EXPECT_EQ(spng_get_ihdr(pCtx, &ihdr), 0);
    spng_phys found{};
    phys = spng_get_phys(pCtx, &found) == 0 ? std::optional<spng_phys>(found) : std::nullopt;
    size_t uSize = 0;
    EXPECT_EQ(spng_decoded_image_size(pCtx, SPNG_FMT_G8, &uSize), 0);
    std::vector<uint8_t> gray(uSize);
    EXPECT_EQ(spng_decode_image(pCtx, gray.data(), gray.size(), SPNG_FMT_G8, 0), 0);
    spng_ctx_free(pCtx);
    return gray;
}
