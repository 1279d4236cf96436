// Hostile files: pages far beyond any limit, data lengths that lie, markers inside the
// coded data, AT pixels at the edge of their range. The host refuses what is over its
// limit before anything is allocated; the codec allocates no more than its line buffers,
// history and context table, reads no more than the file holds, and delivers no more rows
// than the page announces.
#include <gtest/gtest.h>

#include <cstdio>

#include "entry/result.hpp"
#include "heap_hook.hpp"
#include "reliability_support.hpp"

namespace {

using namespace Tavrix::Kernel;
using namespace Tavrix::Kernel::Codecs;
using Tavrix::Seeds::SeedFile;
using testheap::HeapHook;
using testsupport::FileParams;

uint64_t g_uHostileFiles = 0;
struct PrintHostile : ::testing::Environment {
    void TearDown() override {
        if (g_uHostileFiles)
            std::printf("[ hostile      ] %llu hostile files tried\n", static_cast<unsigned long long>(g_uHostileFiles));
    }
};
const auto* const PRINT_HOSTILE = ::testing::AddGlobalTestEnvironment(new PrintHostile);

struct HostileRun {
    reliability::LoadOutcome out;
    int64_t nReads = 0;
    bool bClean = false;
};

HostileRun LoadHostile(const std::vector<uint8_t>& bytes, uint64_t uMaxPixels = uint64_t{1} << 22) {
    ++g_uHostileFiles;
    MemoryRedirects stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    HeapHook hook;
    HostileRun run;
    run.out = reliability::LoadCounted(stream, uMaxPixels);
    run.nReads = stream.ReadCount();
    run.bClean = HeapHook::LiveBlocks() == 0 && HeapHook::BadFrees() == 0 &&
                 stream.OpenCount() == stream.CloseCount() && stream.BadCloseCount() == 0;
    return run;
}

// The outcome a hostile file may have: a failure, or every row with the pixels that an
// independent decoder reads from the same bytes. Either way the load read no more than
// the file holds (each read but the last takes at least one byte) and left nothing behind.
void ExpectBounded(const std::vector<uint8_t>& bytes, const HostileRun& run, const std::string& sWhere) {
    EXPECT_TRUE(run.bClean) << sWhere;
    EXPECT_LE(run.nReads, static_cast<int64_t>(bytes.size()) + 2) << sWhere;
    if (run.out.nResult == RESULT_SUCCESS) {
        testsupport::Image expected;
        ASSERT_TRUE(reliability::ReferenceDecode(bytes, expected)) << sWhere;
        EXPECT_EQ(run.out.uRows, static_cast<uint32_t>(run.out.nHeight)) << sWhere;
        EXPECT_TRUE(run.out.bRowsInOrder) << sWhere;
        EXPECT_TRUE(run.out.image == expected) << sWhere;
    } else {
        EXPECT_LT(run.out.nResult, 0) << sWhere;
    }
}

// A file of the given page size whose region has no coded data at all (the decoder is fed
// 0xFF), with TPGDON, so a page 0 pixels wide still costs a decision per row.
std::vector<uint8_t> EmptyRegion(uint32_t uWidth, uint32_t uHeight, bool bLengthUnknown = false) {
    FileParams f;
    f.uWidth = uWidth;
    f.uHeight = uHeight;
    f.region = testsupport::Nominal(0, true);
    f.bMarker = false;
    f.bLengthUnknown = bLengthUnknown;
    return testsupport::BuildFile(f, {});
}

TEST(ReliabilityHostile, HugePagesAreRefusedBeforeAnyAllocation) {
    struct Case {
        uint32_t uWidth, uHeight;
        int32_t nExpected;
    };
    const Case cases[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, HOST_RESULT_BAD_SIZE},
        {0xFFFFFFFFu, 1, HOST_RESULT_BAD_SIZE},
        {1, 0xFFFFFFFFu, HOST_RESULT_BAD_SIZE},
        {0, 0xFFFFFFFFu, HOST_RESULT_BAD_SIZE},
        {0x7FFFFFFF, 0x7FFFFFFF, HOST_RESULT_TOO_LARGE},
        {0x7FFFFFFF, 1, HOST_RESULT_TOO_LARGE},
        {1, 0x7FFFFFFF, HOST_RESULT_TOO_LARGE},
        // Zero pixels, but 2^31 - 1 rows to deliver: the rows count against the limit.
        {0, 0x7FFFFFFF, HOST_RESULT_TOO_LARGE},
        {0, (uint32_t{1} << 22) + 1, HOST_RESULT_TOO_LARGE},
    };
    for (const Case& c : cases) {
        for (bool bUnknown : {false, true}) {
            const auto bytes = EmptyRegion(c.uWidth, c.uHeight, bUnknown);
            const HostileRun run = LoadHostile(bytes);
            EXPECT_EQ(run.out.nResult, c.nExpected) << c.uWidth << " x " << c.uHeight;
            EXPECT_EQ(HeapHook::Allocations(), 0u) << c.uWidth << " x " << c.uHeight;
            EXPECT_EQ(run.out.uRows, 0u);
            EXPECT_TRUE(run.bClean);
        }
    }
    // Through the host's own load as well, which the tool uses.
    for (const Case& c : cases) {
        MemoryRedirects stream(EmptyRegion(c.uWidth, c.uHeight));
        Bitmap bitmap;
        FILEINFO info{};
        LoadOptions options;
        options.uMaxPixels = uint64_t{1} << 22;
        HeapHook hook;
        EXPECT_EQ(LoadFile(stream, "in.jb2", bitmap, info, options), c.nExpected) << c.uWidth << " x " << c.uHeight;
        EXPECT_EQ(HeapHook::Allocations(), 0u);
        EXPECT_EQ(bitmap.Handle()->pData, nullptr);
    }
}

// Up to the limit, a page without data is decoded from the 0xFF fill: every row once, and
// the rows (not only the pixels) bound the work.
TEST(ReliabilityHostile, PagesWithoutDataAtTheLimitDeliverEveryRowAndNoMore) {
    const uint64_t uLimit = 5000;
    for (uint32_t uWidth : {0u, 1u, 50u}) {
        const uint32_t uHeight = static_cast<uint32_t>(uLimit / (uWidth ? uWidth : 1));
        for (bool bUnknown : {false, true}) {
            const auto bytes = EmptyRegion(uWidth, uHeight, bUnknown);
            const HostileRun run = LoadHostile(bytes, uLimit);
            ExpectBounded(bytes, run, std::to_string(uWidth) + " wide");
            // No coded byte at all: a length of just the data header, or the marker at once.
            EXPECT_EQ(run.out.nResult, RESULT_SUCCESS);
            EXPECT_EQ(run.out.uRows, uHeight);
            EXPECT_EQ(LoadHostile(EmptyRegion(uWidth, uHeight + 1, bUnknown), uLimit).out.nResult,
                      HOST_RESULT_TOO_LARGE);
        }
    }
}

// The region's data length, every value near the truth in both directions and the
// extremes: too short feeds 0xFF early and misplaces the next segment, too long runs into
// the closing segments or past the end, below the data header's size wraps around.
TEST(ReliabilityHostile, DataLengthsThatLieEitherWay) {
    for (const SeedFile& seed : Tavrix::Seeds::MakeSeedFiles()) {
        if (seed.bLengthUnknown) continue;
        SCOPED_TRACE(seed.sName);
        const size_t uAt = Tavrix::Seeds::OFS_REGION_LENGTH;
        const uint32_t uTrue = (uint32_t{seed.bytes[uAt]} << 24) | (uint32_t{seed.bytes[uAt + 1]} << 16) |
                               (uint32_t{seed.bytes[uAt + 2]} << 8) | seed.bytes[uAt + 3];
        std::vector<uint32_t> lengths = {0, 1, 19, 25, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
        for (uint32_t u = uTrue > 40 ? uTrue - 40 : 0; u <= uTrue + 40; ++u) lengths.push_back(u);
        for (uint32_t uLength : lengths) {
            std::vector<uint8_t> bytes = seed.bytes;
            testsupport::PutBE32(bytes, uAt, uLength);
            const HostileRun run = LoadHostile(bytes);
            ExpectBounded(bytes, run, "length " + std::to_string(uLength));
            if (uLength == uTrue) {
                EXPECT_EQ(run.out.nResult, RESULT_SUCCESS);
            } else if (uLength == 0xFFFFFFFF && !seed.bEndMarker) {
                EXPECT_NE(run.out.nResult, RESULT_SUCCESS);
            }
        }
    }
}

// A marker (0xFF and a byte above 0x8F) at every place of the coded data, given length
// adjusted or unknown: the decoder takes it as the end of its data and supplies 1-bits;
// the reader must still find the next segment or fail.
TEST(ReliabilityHostile, MarkersInsideTheCodedData) {
    for (const SeedFile& seed : Tavrix::Seeds::MakeSeedFiles()) {
        if (seed.nTemplate == 2) continue;  // three templates are enough here
        SCOPED_TRACE(seed.sName);
        const size_t uStart = seed.HeaderSize();
        const size_t uEnd = seed.bytes.size() - Tavrix::Seeds::TRAILER_SIZE;
        for (size_t uAt = uStart; uAt <= uEnd; uAt += 3) {
            for (uint8_t ucSecond : {uint8_t{0xAC}, uint8_t{0x90}, uint8_t{0xFF}}) {
                std::vector<uint8_t> bytes = seed.bytes;
                const uint8_t marker[2] = {0xFF, ucSecond};
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(uAt), marker, marker + 2);
                if (!seed.bLengthUnknown) {
                    const size_t uL = Tavrix::Seeds::OFS_REGION_LENGTH;
                    const uint32_t uLength = (uint32_t{bytes[uL]} << 24) | (uint32_t{bytes[uL + 1]} << 16) |
                                             (uint32_t{bytes[uL + 2]} << 8) | bytes[uL + 3];
                    testsupport::PutBE32(bytes, uL, uLength + 2);
                }
                const HostileRun run = LoadHostile(bytes);
                ExpectBounded(bytes, run, "marker at " + std::to_string(uAt));
            }
        }
    }
}

// The line buffers are (W >> 3) + 10 bytes; L of them and D = -min(AiY) history rows, each
// with its pointer, and one 65536-byte context table. Nothing else of any size.
uint64_t LoadBound(int nTemplate, int nHistory, uint32_t uWidth) {
    const uint64_t uLine = (uWidth >> 3) + 10;
    const uint64_t uLines = nTemplate == 3 ? 2 : 3;
    return 65536 + (uLines + static_cast<uint64_t>(nHistory)) * (uLine + sizeof(void*)) + 256;
}
// Saving: L + N line buffers of W / 8 + 10 bytes, the context table, the 1024-byte store,
// and records of a few dozen bytes.
uint64_t SaveBound(int nTemplate, uint32_t uWidth) {
    const uint64_t uLine = uWidth / 8 + 10;
    const uint64_t uLines = (nTemplate == 3 ? 2 : 3) + (nTemplate == 0 ? 4 : 1);
    return 65536 + uLines * uLine + 1024 + 512;
}

TEST(ReliabilityHostile, PeakMemoryIsLineBuffersHistoryAndContexts) {
    struct AtSet {
        int8_t at[8];
        int nHistory;
    };
    const AtSet sets[] = {
        {{3, -1, -3, -1, 2, -2, -2, -2}, 2},
        {{-128, -128, 127, -128, -128, 0, 127, -1}, 128},  // the farthest offsets there are
        {{-1, 0, -2, 0, -128, 0, -4, 0}, 0},               // all on the current row
    };
    for (uint32_t uWidth : {1u, 77u, 4000u, 100000u}) {
        for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
            for (const AtSet& set : sets) {
                const int nHistory = nTemplate == 0 ? set.nHistory : -std::min<int>(0, set.at[1]);
                Tavrix::Seeds::AtChoice at{"", {}};
                std::copy(std::begin(set.at), std::end(set.at), at.at);
                const auto options = Tavrix::Seeds::OptionsFor(nTemplate, at, true, true);
                const int32_t nHeight = uWidth > 4000 ? 3 : 20;
                const auto pixels = Tavrix::Seeds::SeedPixels(static_cast<int32_t>(uWidth), nHeight, uWidth);

                uint64_t uSavePeak = 0;
                std::vector<uint8_t> bytes;
                {
                    HeapHook hook;
                    bytes = Tavrix::Seeds::SaveToBytes(static_cast<int32_t>(uWidth), nHeight, pixels, options);
                    uSavePeak = static_cast<uint64_t>(HeapHook::PeakBytes());
                }
                ASSERT_FALSE(bytes.empty());
                EXPECT_LE(uSavePeak, SaveBound(nTemplate, uWidth)) << "save, template " << nTemplate << ", W " << uWidth;

                const HostileRun run = LoadHostile(bytes, uint64_t{1} << 22);
                EXPECT_EQ(run.out.nResult, RESULT_SUCCESS);
                EXPECT_LE(static_cast<uint64_t>(HeapHook::PeakBytes()), LoadBound(nTemplate, nHistory, uWidth))
                    << "load, template " << nTemplate << ", W " << uWidth << ", D " << nHistory;
                EXPECT_GE(static_cast<uint64_t>(HeapHook::PeakBytes()), LoadBound(nTemplate, nHistory, uWidth) - 256)
                    << "the bound is tight: template " << nTemplate << ", W " << uWidth;
            }
        }
    }
}

}  // namespace
