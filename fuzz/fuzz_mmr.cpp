// MMR decoding from bytes, the bitmap's width and height taken from the last three bytes
// (at most 2^20 pixels). A refusal must be an Error; a bitmap that decodes must decode the
// same from exactly the bytes the decoder says it consumed, and its padding bits be 0.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_common.hpp"
#include "t88/error.hpp"
#include "t88/regions/mmr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
    using namespace Tavrix::T88;
    Tavrix::Fuzz::OptionTail tail({pData, uSize});
    const uint32_t uWidth = 1 + ((uint32_t{tail.Take()} << 4 | (tail.Take() & 0x0F)) % 4096);   // 1..4096
    const uint32_t uHeight = 1 + tail.Take() % 256;                                           // 1..256
    const std::span<const uint8_t> data = tail.Rest();
    size_t uConsumed = 0;
    Bitmap bitmap;
    try {
        bitmap = DecodeMmr(data, uWidth, uHeight, &uConsumed);
    } catch (const Error&) {
        return 0;
    }
    if (uConsumed > data.size() || bitmap.uWidth != uWidth || bitmap.uHeight != uHeight) std::abort();
    Bitmap padded = bitmap;
    padded.ClearPadding();
    if (!(padded == bitmap)) std::abort();
    size_t uAgain = 0;
    try {
        if (!(DecodeMmr(data.first(uConsumed), uWidth, uHeight, &uAgain) == bitmap) || uAgain != uConsumed) std::abort();
    } catch (const Error&) {
        std::abort();
    }
    return 0;
}
