// Loading a file from arbitrary bytes: no crash, no leak, the stream closed as often as opened.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_common.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
    using namespace Tavrix::Kernel;
    Tavrix::Fuzz::OptionTail tail({pData, uSize});
    LoadOptions options;
    options.bT88Sltp = (tail.Take() & 1) != 0;
    options.uMaxPixels = uint64_t{1} << 20;  // keeps each run short; larger pages are refused
    std::span<const uint8_t> file = tail.Rest();
    MemoryRedirects redirects(std::vector<uint8_t>(file.begin(), file.end()));
    Bitmap bitmap;
    FILEINFO info{};
    (void)LoadFile(redirects, "fuzz.jb2", bitmap, info, options);
    if (redirects.OpenCount() != redirects.CloseCount()) std::abort();
    return 0;
}
