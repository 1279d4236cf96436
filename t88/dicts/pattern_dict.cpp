/*
 * Decodes the patterns that halftone regions draw with. They are coded side by side as one wide
 * bitmap, by MMR or arithmetic coding, which is decoded whole and then cut into equal pieces.
 * Sizes are checked before the bitmap is allocated.
 */
#include "t88/dicts/pattern_dict.hpp"

#include <string>

#include "t88/error.hpp"
#include "t88/page/compose.hpp"
#include "t88/regions/generic.hpp"

namespace Tavrix::T88 {

PatternDictionary DecodePatternDictionary(std::span<const uint8_t> data, const DecodeLimits& limits, uint32_t uNumber) {
    const std::string sName = "segment " + std::to_string(uNumber) + " (pattern dictionary)";
    if (data.size() < 7) throw Error(sName + ": segment data is truncated");
    const uint8_t ucFlags = data[0];
    const bool bMmr = ucFlags & 1;
    PatternDictionary out;
    out.uWidth = data[1];
    out.uHeight = data[2];
    // The field holds the highest pattern index, so 0 means one pattern; 64 bits keep the largest
    // value from wrapping.
    const uint64_t uCount = uint64_t{ReadBe32(data, 3)} + 1;
    if (out.uWidth == 0 || out.uHeight == 0)
        throw Error(sName + ": patterns of " + std::to_string(out.uWidth) + " x " + std::to_string(out.uHeight) +
                    " pixels");
    if (uCount > limits.uMaxPatterns)
        throw Error(sName + ": " + std::to_string(uCount) + " patterns, more than the limit of " +
                    std::to_string(limits.uMaxPatterns));
    // 64 patterns 8 pixels wide make a bitmap 512 wide. It must fit 32 bits, as the casts below
    // rely on.
    const uint64_t uCollectiveWidth = uCount * out.uWidth;
    if (uCollectiveWidth > 0xFFFFFFFFu || uCollectiveWidth * out.uHeight > limits.uMaxPixels)
        throw Error(sName + ": collective bitmap of " + std::to_string(uCollectiveWidth) + " x " +
                    std::to_string(out.uHeight) + " pixels, more than the limit of " +
                    std::to_string(limits.uMaxPixels));
    const std::span<const uint8_t> coded = data.subspan(7);
    Bitmap collective;
    if (bMmr) {
        collective = DecodeGenericMmr(coded, static_cast<uint32_t>(uCollectiveWidth), out.uHeight);
    } else {
        // T.88 6.7.5: the first AT pixel one pattern to the left.
        GenericParams params;
        params.ucTemplate = (ucFlags >> 1) & 3;
        // With patterns 8 wide the first pair is (-8, 0), the same column of the pattern before.
        const int16_t at[8] = {static_cast<int16_t>(-static_cast<int32_t>(out.uWidth)), 0, -3, -1, 2, -2, -2, -2};
        for (int i = 0; i < 8; ++i) params.at[i] = at[i];
        collective = Bitmap(static_cast<uint32_t>(uCollectiveWidth), out.uHeight);
        ArithDecoder dec(coded, uCollectiveWidth * out.uHeight);
        std::vector<uint8_t> contexts(65536, 0);
        DecodeGenericArith(dec, contexts, params, collective);
    }
    out.patterns.reserve(uCount);
    // Pattern i starts at column i * uWidth: at width 8, pattern 3 covers columns 24 to 31.
    for (uint64_t i = 0; i < uCount; ++i)
        out.patterns.push_back(Crop(collective, static_cast<uint32_t>(i * out.uWidth), 0, out.uWidth, out.uHeight));
    return out;
}

}  // namespace Tavrix::T88
