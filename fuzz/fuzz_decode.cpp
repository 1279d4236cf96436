// The tool's tolerant reader on arbitrary bytes: files in the codec's layout (with the SLTP
// numbering found when not given), standard T.88 files re-laid out region by region, and
// headerless streams. No crash, no leak, a reason for every refusal, and a page that reads
// is whole: its size within the limit and every row there.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/jbig2_read.hpp"
#include "fuzz/fuzz_common.hpp"
#include "kernel/bitmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
    using namespace Tavrix::Cli;
    Tavrix::Fuzz::OptionTail tail({pData, uSize});
    // Option byte: bit 0 headerless stream, bit 1 the codec's reader alone (not with bit 0),
    // bits 2-3 the SLTP numbering (0 found, 1 native, 2 T.88).
    const uint8_t ucOptions = tail.Take();
    Jbig2ReadOptions options;
    options.uMaxPixels = uint64_t{1} << 20;  // keeps each run short; larger pages are refused
    options.bEmbedded = (ucOptions & 1) != 0;
    options.bStrict = !options.bEmbedded && (ucOptions & 2) != 0;
    if (((ucOptions >> 2) & 3) == 1) options.bT88Sltp = false;
    if (((ucOptions >> 2) & 3) == 2) options.bT88Sltp = true;

    Tavrix::Kernel::Bitmap bitmap;
    std::string strError;
    if (!Tavrix::Cli::DecodeJbig2(tail.Rest(), options, bitmap, strError)) {
        if (strError.empty() || bitmap.Handle()->pData != nullptr) std::abort();
        return 0;
    }
    const Tavrix::Kernel::BitmapHandle* pHandle = bitmap.Handle();
    if (pHandle->Width < 0 || pHandle->Height < 0 || pHandle->BitsPerPixel != 1) std::abort();
    if (Tavrix::Kernel::PagePixelCost(static_cast<uint64_t>(pHandle->Width), static_cast<uint64_t>(pHandle->Height)) >
        options.uMaxPixels)
        std::abort();
    // Every row is there to be read (AddressSanitizer sees a short one).
    const size_t uRowBytes = (static_cast<size_t>(pHandle->Width) + 7) / 8;
    volatile uint8_t ucSink = 0;
    for (int32_t y = 0; y < pHandle->Height && uRowBytes > 0; ++y) {
        const uint8_t* pRow = bitmap.Row(y);
        if (pRow == nullptr) std::abort();
        ucSink = static_cast<uint8_t>(ucSink ^ pRow[0] ^ pRow[uRowBytes - 1]);
    }
    return 0;
}
