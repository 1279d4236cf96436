// Describing a file from arbitrary bytes.
#include <cstdint>
#include <vector>

#include "kernel/requests.hpp"
#include "kernel/streams.hpp"

// Hands DescribeStream a copy of the input through MemoryRedirects and ignores its result, so a
// refused file still counts as a normal run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize) {
    using namespace Tavrix::Kernel;
    MemoryRedirects redirects(std::vector<uint8_t>(pData, pData + uSize));
    FILEINFO info{};
    (void)DescribeStream(redirects, redirects.Handle(), info);
    return 0;
}
