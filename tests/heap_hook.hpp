// The tests' one heap hook: installed through SetHeapFunctions for its lifetime, it counts
// allocations, live blocks and bytes (with the peak), fails a chosen allocation or any
// larger than a limit, and catches a release of a block it does not know (a double or a
// foreign release). Every block carries a small header with a tag and its size, so a
// release is checked without a table. The counters are atomic: a hook installed before
// threads start and removed after they are joined counts their blocks correctly.
#pragma once

#include <cstdint>

namespace testheap {

class HeapHook {
public:
    // Allocation number uFailAt (from 1) fails, 0 fails none; so does every allocation of
    // more than uMaxSize bytes.
    explicit HeapHook(uint64_t uFailAt = 0, uint64_t uMaxSize = UINT64_MAX);
    ~HeapHook();
    HeapHook(const HeapHook&) = delete;
    HeapHook& operator=(const HeapHook&) = delete;

    // Arms another allocation to fail, counted like the constructor's (0 disarms).
    static void FailAt(uint64_t uFailAt);
    // Forgets the peak: the next PeakBytes() reports the most held from now on.
    static void ResetPeak();

    [[nodiscard]] static uint64_t Allocations();  // attempts, failed ones included
    [[nodiscard]] static int64_t LiveBlocks();
    [[nodiscard]] static int64_t LiveBytes();
    [[nodiscard]] static int64_t PeakBytes();
    [[nodiscard]] static uint64_t BadFrees();     // releases of blocks not (or no longer) ours
    [[nodiscard]] static uint64_t LargestRequest();
};

}  // namespace testheap
