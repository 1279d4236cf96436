// Concurrent use: several threads describe, load and save at once, each on records of its
// own, and every result equals the single-threaded one. The heap hook and the kernel
// operations are process-wide, so both are installed before the threads start and left
// alone until they are joined. Run under ThreadSanitizer in CI (-DTAVRIX_TSAN=ON).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "entry/result.hpp"
#include "heap_hook.hpp"
#include "reliability_support.hpp"

namespace {

using namespace Tavrix::Kernel;
using namespace Tavrix::Kernel::Codecs;
using Tavrix::Seeds::SeedFile;

struct Results {
    std::vector<FILEINFO> infos;
    std::vector<int32_t> describeResults, loadResults, saveResults;
    std::vector<testsupport::Image> images;
    std::vector<std::vector<uint8_t>> saved;
    bool operator==(const Results& o) const {
        if (infos.size() != o.infos.size()) return false;
        for (size_t i = 0; i < infos.size(); ++i)
            if (infos[i].Width != o.infos[i].Width || infos[i].Height != o.infos[i].Height ||
                infos[i].SizeMem != o.infos[i].SizeMem || infos[i].XResolution != o.infos[i].XResolution)
                return false;
        return describeResults == o.describeResults && loadResults == o.loadResults &&
               saveResults == o.saveResults && images == o.images && saved == o.saved;
    }
};

// One pass over the files, starting at nFirst so that threads work on different files at
// the same moment; results are stored in file order.
Results Work(const std::vector<SeedFile>& files, size_t uFirst) {
    Results r;
    const size_t n = files.size();
    r.infos.resize(n);
    r.describeResults.resize(n);
    r.loadResults.resize(n);
    r.saveResults.resize(n);
    r.images.resize(n);
    r.saved.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (uFirst + k) % n;
        MemoryRedirects in(files[i].bytes);
        r.describeResults[i] = DescribeStream(in, in.Handle(), r.infos[i]);
        MemoryRedirects again(files[i].bytes);
        const auto loaded = reliability::LoadCounted(again);
        r.loadResults[i] = loaded.nResult;
        r.images[i] = loaded.image;
        MemoryRedirects out;
        r.saveResults[i] = reliability::SaveSeed(out, files[i]);
        r.saved[i] = out.Data();
    }
    return r;
}

TEST(ReliabilityThreads, EightThreadsDescribeLoadAndSaveAsOneDoes) {
    const std::vector<SeedFile> files = Tavrix::Seeds::MakeSeedFiles(61, 23);
    InstallKernel();
    const Results reference = Work(files, 0);
    for (size_t i = 0; i < files.size(); ++i) {
        ASSERT_EQ(reference.loadResults[i], RESULT_SUCCESS) << files[i].sName;
        if (!files[i].bLengthUnknown) {
            ASSERT_EQ(reference.saved[i], files[i].bytes) << files[i].sName;
        }
    }

    constexpr int THREADS = 8;
    constexpr int ROUNDS = 4;
    std::vector<Results> results(THREADS * ROUNDS);
    {
        testheap::HeapHook hook;  // counts the blocks of every thread; installed before they start
        std::atomic<int> nReady{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                ++nReady;
                while (nReady.load() < THREADS) std::this_thread::yield();  // start together
                for (int round = 0; round < ROUNDS; ++round)
                    results[static_cast<size_t>(t * ROUNDS + round)] =
                        Work(files, static_cast<size_t>(t * 5 + round * 3));
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(testheap::HeapHook::LiveBlocks(), 0);
        EXPECT_EQ(testheap::HeapHook::BadFrees(), 0u);
        EXPECT_GT(testheap::HeapHook::Allocations(), 0u);
    }
    for (size_t i = 0; i < results.size(); ++i) EXPECT_TRUE(results[i] == reference) << "thread run " << i;
}

}  // namespace
