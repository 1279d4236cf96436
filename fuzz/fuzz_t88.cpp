// The T.88 library from arbitrary bytes: a file, or an embedded stream with its globals.
// The last byte chooses: bit 0 embedded, bit 1 the first bytes are a globals stream, their
// count in the byte before it (times 16). Sizes are capped so that a run stays small.
#include <cstdint>
#include <new>
#include <span>

#include "t88/decoder.hpp"
#include "t88/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
    using namespace Tavrix::T88;
    if (uSize < 2) return 0;
    const uint8_t ucOptions = pData[uSize - 1];
    std::span<const uint8_t> file(pData, uSize - 1);
    std::span<const uint8_t> globals;
    const bool bEmbedded = ucOptions & 1;
    if (bEmbedded && (ucOptions & 2)) {
        const size_t uGlobals = std::min<size_t>(size_t{pData[uSize - 2]} * 16, file.size() - 1);
        globals = file.first(uGlobals);
        file = file.subspan(uGlobals, file.size() - 1 - uGlobals);
    }
    DecodeLimits limits;
    limits.uMaxPixels = uint64_t{1} << 22;
    limits.uMaxSymbols = uint64_t{1} << 14;
    limits.uMaxTotalSymbols = uint64_t{1} << 15;
    limits.uMaxPatterns = uint64_t{1} << 12;
    limits.uMaxInstances = uint64_t{1} << 16;
    limits.segments.uMaxSegments = uint64_t{1} << 12;
    limits.segments.uMaxReferred = uint64_t{1} << 10;
    try {
        (void)DecodeAllPages(file, bEmbedded, globals, limits);
    } catch (const Error&) {}
    return 0;
}
