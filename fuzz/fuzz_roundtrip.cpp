// Saving a fuzzed bitmap with fuzzed options and loading it back: whenever the save
// succeeds, the load must succeed with the same pixels.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "entry/result.hpp"
#include "fuzz/fuzz_common.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"

using namespace Tavrix::Kernel;
using namespace Tavrix::Kernel::Codecs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
    Tavrix::Fuzz::OptionTail tail({pData, uSize});
    FILEJBIG2OPTIONS options;
    const uint8_t ucMode = tail.Take();
    options.ucTemplateType = ucMode & 3;
    // Only the flags that keep a file the strict reader accepts: end marker, TPGDON, SLTP numbering.
    options.uSaveFlags = ((ucMode & 4) ? SAVE_NO_END_MARKER : 0) | ((ucMode & 8) ? SAVE_TPGDON : 0) |
                         ((ucMode & 16) ? SAVE_T88_SLTP : 0);
    const bool bBlackIndex0 = (ucMode & 32) != 0;
    int8_t* pAt[8] = {&options.GBATX1, &options.GBATY1, &options.GBATX2, &options.GBATY2,
                      &options.GBATX3, &options.GBATY3, &options.GBATX4, &options.GBATY4};
    for (int8_t* p : pAt) *p = static_cast<int8_t>(tail.Take());
    const int32_t nWidthLow = tail.Take();  // two statements: the order of the takes is fixed
    const int32_t nWidth = (nWidthLow | (tail.Take() << 8)) % 300;
    const int32_t nHeight = tail.Take() % 48;

    Bitmap source;
    if (!source.Allocate(nWidth, nHeight)) return 0;
    const RgbQuad white{255, 255, 255, 0}, black{0, 0, 0, 0};
    const RgbQuad palette[2] = {bBlackIndex0 ? black : white, bBlackIndex0 ? white : black};
    source.SetPalette(palette, 2);
    std::span<const uint8_t> pixels = tail.Rest();
    size_t uBit = 0;
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x, ++uBit)
            if (!pixels.empty()) source.SetPixel(x, y, (pixels[(uBit / 8) % pixels.size()] >> (uBit % 8)) & 1);

    MemoryRedirects saved;
    if (SaveFile(saved, "fuzz.jb2", source, options) != RESULT_SUCCESS) return 0;

    MemoryRedirects input(saved.Data());
    Bitmap loaded;
    FILEINFO info{};
    LoadOptions loadOptions;
    loadOptions.bT88Sltp = (options.uSaveFlags & SAVE_T88_SLTP) != 0;
    if (LoadFile(input, "fuzz.jb2", loaded, info, loadOptions) != RESULT_SUCCESS) std::abort();
    if (loaded.Handle()->Width != nWidth || loaded.Handle()->Height != nHeight) std::abort();
    // The loaded bitmap has index 1 black; the source's black index depends on its palette.
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x)
            if (loaded.Pixel(x, y) != (source.Pixel(x, y) != bBlackIndex0)) std::abort();
    return 0;
}
