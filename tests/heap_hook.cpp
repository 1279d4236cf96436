/*
 * Puts a 16-byte header in front of every block handed to the kernel, so that a release can be
 * checked and its size subtracted without a table. The constructor zeroes the counters and then
 * installs the two functions; the destructor passes null pointers in their place. All state sits
 * at namespace level, so two hooks alive at once would reset and share the same numbers.
 */
#include "heap_hook.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/kernel_methods.hpp"

namespace testheap {
namespace {

constexpr uint64_t LIVE_TAG = 0x4C49564542304C4BULL;
constexpr uint64_t FREED_TAG = 0x4652454544424C4BULL;

// Before every block: a tag and the size; 16 bytes keep the block aligned as malloc's.
struct alignas(16) BlockHeader {
    uint64_t uTag;
    uint64_t uSize;
};
static_assert(sizeof(BlockHeader) == 16);

std::atomic<uint64_t> g_uAllocs{0};
std::atomic<uint64_t> g_uFailAt{0};
std::atomic<uint64_t> g_uMaxSize{UINT64_MAX};
std::atomic<int64_t> g_nLive{0};
std::atomic<int64_t> g_nLiveBytes{0};
std::atomic<int64_t> g_nPeakBytes{0};
std::atomic<uint64_t> g_uBadFrees{0};
std::atomic<uint64_t> g_uLargest{0};

void* CountingAlloc(size_t uSize) {
    const uint64_t uNumber = ++g_uAllocs;
    uint64_t uLargest = g_uLargest.load();
    // A failed exchange reloads uLargest, so the loop ends once another thread has stored a size
    // at least as large. Requests refused below count here too.
    while (uSize > uLargest && !g_uLargest.compare_exchange_weak(uLargest, uSize)) {
    }
    // The last test keeps header plus size from wrapping round to a small malloc.
    if (uNumber == g_uFailAt.load() || uSize > g_uMaxSize.load() || uSize > SIZE_MAX - sizeof(BlockHeader))
        return nullptr;
    auto* pHeader = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + uSize));
    if (pHeader == nullptr) return nullptr;
    pHeader->uTag = LIVE_TAG;
    pHeader->uSize = uSize;
    ++g_nLive;
    const int64_t nBytes = g_nLiveBytes += static_cast<int64_t>(uSize);
    int64_t nPeak = g_nPeakBytes.load();
    while (nBytes > nPeak && !g_nPeakBytes.compare_exchange_weak(nPeak, nBytes)) {
    }
    return pHeader + 1;
}

void CountingFree(void* pBlock) {
    auto* pHeader = static_cast<BlockHeader*>(pBlock) - 1;
    if (pHeader->uTag != LIVE_TAG) {  // released twice, or never ours: keep it, count it
        ++g_uBadFrees;
        return;
    }
    pHeader->uTag = FREED_TAG;
    --g_nLive;
    g_nLiveBytes -= static_cast<int64_t>(pHeader->uSize);
    std::free(pHeader);
}

}  // namespace

HeapHook::HeapHook(uint64_t uFailAt, uint64_t uMaxSize) {
    g_uAllocs = 0;
    g_uFailAt = uFailAt;
    g_uMaxSize = uMaxSize;
    g_nLive = 0;
    g_nLiveBytes = 0;
    g_nPeakBytes = 0;
    g_uBadFrees = 0;
    g_uLargest = 0;
    Tavrix::Kernel::SetHeapFunctions(CountingAlloc, CountingFree);
}
HeapHook::~HeapHook() { Tavrix::Kernel::SetHeapFunctions(nullptr, nullptr); }

void HeapHook::FailAt(uint64_t uFailAt) { g_uFailAt = uFailAt; }
// The peak restarts from the bytes still held: with 500 live it reads 500 until more is held.
void HeapHook::ResetPeak() { g_nPeakBytes = g_nLiveBytes.load(); }
uint64_t HeapHook::Allocations() { return g_uAllocs; }
int64_t HeapHook::LiveBlocks() { return g_nLive; }
int64_t HeapHook::LiveBytes() { return g_nLiveBytes; }
int64_t HeapHook::PeakBytes() { return g_nPeakBytes; }
uint64_t HeapHook::BadFrees() { return g_uBadFrees; }
uint64_t HeapHook::LargestRequest() { return g_uLargest; }

}  // namespace testheap
