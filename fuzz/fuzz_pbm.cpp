// The tool's PBM reader on arbitrary bytes: no crash, no leak, a reason for every refusal;
// an image that reads writes as a PBM that reads back to the same pixels; and counting the
// images of a stream never runs past its bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "cli/pbm.hpp"
#include "fuzz/fuzz_common.hpp"
#include "kernel/bitmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
    using namespace Tavrix::Cli;
    const std::span<const uint8_t> bytes(pData, uSize);
    if (CountPbmImages(bytes) > uSize / 2) std::abort();  // each image has at least "P4"

    std::istringstream in(std::string(reinterpret_cast<const char*>(pData), uSize));
    Tavrix::Kernel::Bitmap bitmap;
    std::string strError;
    constexpr uint64_t LIMIT = uint64_t{1} << 20;  // keeps each run short
    if (!ReadPbm(in, bitmap, strError, LIMIT)) {
        if (strError.empty()) std::abort();
        return 0;
    }
    std::ostringstream out;
    if (!WritePbm(out, bitmap, strError)) std::abort();
    std::istringstream again(out.str());
    Tavrix::Kernel::Bitmap reread;
    if (!ReadPbm(again, reread, strError, LIMIT)) std::abort();
    const Tavrix::Kernel::BitmapHandle* pA = bitmap.Handle();
    const Tavrix::Kernel::BitmapHandle* pB = reread.Handle();
    if (pA->Width != pB->Width || pA->Height != pB->Height) std::abort();
    const size_t uRowBytes = (static_cast<size_t>(pA->Width) + 7) / 8;
    for (int32_t y = 0; y < pA->Height && uRowBytes > 0; ++y)
        if (std::memcmp(bitmap.Row(y), reread.Row(y), uRowBytes) != 0) std::abort();
    return 0;
}
