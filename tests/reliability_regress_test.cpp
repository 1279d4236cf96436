// Replays tests/regress/: one input per fixed bug, each with the outcome it must have now.
// Every file in the folder must have its row here, so none is forgotten. Inputs found by
// the fuzzers are named fuzz-<target>-<what> and are replayed through their target by
// .ci/fuzz; they must load here without a crash, a leak or an unclosed stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "entry/result.hpp"
#include "heap_hook.hpp"
#include "reliability_support.hpp"
#include "test_env.hpp"

namespace {

using namespace Tavrix::Kernel;
using namespace Tavrix::Kernel::Codecs;

struct Expectation {
    int32_t nResult;
    int64_t nFailReadFromEnd;  // > 0: the read this many calls before the last fails
    const char* pszBug;
};

const std::map<std::string, Expectation> EXPECTED = {
    {"zero-width-2g-rows.jb2",
     {HOST_RESULT_TOO_LARGE, 0,
      "a page 0 pixels wide and 2^31 - 1 rows high passed the pixel limit and made the codec deliver every row"}},
    {"read-fails-in-pass-over.jb2",
     {RESULT_FILE_READ, 3,
      "a failed read of the row count after the end marker was ignored and reported as a format error"}},
};

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) { return testenv::ReadFile(path.string()); }

TEST(ReliabilityRegress, EveryFixedBugStaysFixed) {
    const std::filesystem::path dir = std::filesystem::path(TAVRIX_SOURCE_DIR) / "tests" / "regress";
    size_t uSeen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string sName = entry.path().filename().string();
        SCOPED_TRACE(sName);
        const std::vector<uint8_t> bytes = ReadAll(entry.path());
        const auto it = EXPECTED.find(sName);
        if (sName.rfind("fuzz-", 0) == 0) {
            MemoryRedirects stream(bytes);
            testheap::HeapHook hook;
            const auto out = reliability::LoadCounted(stream, uint64_t{1} << 20);
            EXPECT_NE(out.nResult, 0);
            EXPECT_EQ(testheap::HeapHook::LiveBlocks(), 0);
            EXPECT_EQ(stream.OpenCount(), stream.CloseCount());
            ++uSeen;
            continue;
        }
        ASSERT_NE(it, EXPECTED.end()) << "no expectation for this input";
        const Expectation& e = it->second;
        SCOPED_TRACE(e.pszBug);
        int64_t nFailAt = -1;
        if (e.nFailReadFromEnd > 0) {
            MemoryRedirects clean(bytes);
            ASSERT_EQ(reliability::LoadCounted(clean).nResult, RESULT_SUCCESS);
            nFailAt = clean.ReadCount() - e.nFailReadFromEnd;
        }
        MemoryRedirects stream(bytes);
        stream.FailReadAt(nFailAt);
        testheap::HeapHook hook;
        const auto out = reliability::LoadCounted(stream, uint64_t{1} << 22);
        EXPECT_EQ(out.nResult, e.nResult);
        EXPECT_EQ(testheap::HeapHook::LiveBlocks(), 0);
        EXPECT_EQ(stream.OpenCount(), stream.CloseCount());
        ++uSeen;
    }
    EXPECT_GE(uSeen, EXPECTED.size());
}

}  // namespace
