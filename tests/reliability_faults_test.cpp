// Systematic fault injection over the seed files (every template, TPGDON, end marker on
// and off, AT choices, unknown data length) and a few larger bitmaps: every allocation,
// every Read, Write and Seek, every truncation and every header bit. Each run must end
// with the right kind of code, release every block exactly once and close every stream
// it opened exactly once. The number of fault points of each class is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "entry/result.hpp"
#include "heap_hook.hpp"
#include "reliability_support.hpp"

namespace {

using namespace Tavrix::Kernel;
using namespace Tavrix::Kernel::Codecs;
using Tavrix::Seeds::SeedFile;
using Fault = MemoryRedirects::Fault;
using testheap::HeapHook;

const std::vector<SeedFile>& Seeds() {
    static const std::vector<SeedFile> files = Tavrix::Seeds::MakeSeedFiles();
    return files;
}

// Seeds plus bitmaps large enough that the save's store is flushed several times and
// carries reach bytes already written to the stream (a seek back and a rewrite).
const std::vector<SeedFile>& SaveSeeds() {
    static const std::vector<SeedFile> files = [] {
        std::vector<SeedFile> v = Seeds();
        for (int nTemplate : {0, 3}) {
            SeedFile f = v[static_cast<size_t>(nTemplate) * 4];
            f.nWidth = 300;
            f.nHeight = 90;
            f.pixels = Tavrix::Seeds::SeedPixels(f.nWidth, f.nHeight, 77);
            f.options.uSaveFlags |= nTemplate == 3 ? SAVE_TPGDON : 0;
            f.bytes = Tavrix::Seeds::SaveToBytes(f.nWidth, f.nHeight, f.pixels, f.options);
            f.sName += "-300x90";
            v.push_back(std::move(f));
        }
        // Noise codes to about one byte per eight pixels: dozens of flushes, and carries
        // into a byte already written out, which the encoder rewrites with a seek back.
        SeedFile noise = v[8];
        noise.nWidth = 1200;
        noise.nHeight = 400;
        noise.pixels.assign(noise.RowBytes() * static_cast<size_t>(noise.nHeight), 0);
        uint32_t uState = 12345;
        for (auto& uc : noise.pixels) uc = static_cast<uint8_t>((uState = uState * 1103515245u + 12345u) >> 23);
        noise.bytes = Tavrix::Seeds::SaveToBytes(noise.nWidth, noise.nHeight, noise.pixels, noise.options);
        noise.sName += "-noise-1200x400";
        v.push_back(std::move(noise));
        return v;
    }();
    return files;
}

// Fault points per class, printed once all tests of this file have run.
std::map<std::string, uint64_t>& Points() {
    static std::map<std::string, uint64_t> points;
    return points;
}
struct PrintPoints : ::testing::Environment {
    void TearDown() override {
        for (const auto& [sClass, uCount] : Points()) std::printf("[ fault points ] %-26s %8llu\n", sClass.c_str(),
                                                                  static_cast<unsigned long long>(uCount));
    }
};
const auto* const PRINT_POINTS = ::testing::AddGlobalTestEnvironment(new PrintPoints);

// What every run must leave: no block, no bad release, every stream closed once.
::testing::AssertionResult CleanEnd(const MemoryRedirects& stream) {
    if (HeapHook::LiveBlocks() != 0) return ::testing::AssertionFailure() << HeapHook::LiveBlocks() << " blocks left";
    if (HeapHook::BadFrees() != 0) return ::testing::AssertionFailure() << HeapHook::BadFrees() << " bad releases";
    if (stream.OpenCount() != stream.CloseCount() || stream.BadCloseCount() != 0)
        return ::testing::AssertionFailure() << stream.OpenCount() << " opens, " << stream.CloseCount() << " closes";
    return ::testing::AssertionSuccess();
}

// A load that reports success must have delivered every row, in order, with the pixels
// that the file holds.
::testing::AssertionResult SoundSuccess(const reliability::LoadOutcome& out, const testsupport::Image& expected) {
    if (out.uRows != static_cast<uint32_t>(out.nHeight) || !out.bRowsInOrder)
        return ::testing::AssertionFailure() << out.uRows << " rows of " << out.nHeight;
    if (!(out.image == expected)) return ::testing::AssertionFailure() << "pixels differ";
    return ::testing::AssertionSuccess();
}

// Runs a load of the bytes (an exact-size copy) with a fault armed by arm(stream); the
// stream is kept for the caller's checks.
template <typename Arm>
reliability::LoadOutcome LoadWith(const std::vector<uint8_t>& bytes, Arm arm, std::unique_ptr<MemoryRedirects>& pStream,
                                  uint64_t uFailAlloc = 0, uint64_t uMaxPixels = uint64_t{1} << 22) {
    pStream = std::make_unique<MemoryRedirects>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    arm(*pStream);
    HeapHook hook(uFailAlloc);
    return reliability::LoadCounted(*pStream, uMaxPixels);
}

TEST(ReliabilityFaults, EveryAllocationOfALoadFailsCleanly) {
    for (const SeedFile& seed : Seeds()) {
        SCOPED_TRACE(seed.sName);
        std::unique_ptr<MemoryRedirects> pStream;
        auto none = [](MemoryRedirects&) {};
        const auto clean = LoadWith(seed.bytes, none, pStream);
        const uint64_t uAllocs = HeapHook::Allocations();
        ASSERT_EQ(clean.nResult, RESULT_SUCCESS);
        ASSERT_TRUE(SoundSuccess(clean, reliability::SeedImage(seed)));
        ASSERT_GT(uAllocs, 0u);
        for (uint64_t k = 1; k <= uAllocs; ++k) {
            const auto out = LoadWith(seed.bytes, none, pStream, k);
            EXPECT_EQ(out.nResult, RESULT_NO_MEMORY) << "allocation " << k;
            EXPECT_TRUE(CleanEnd(*pStream)) << "allocation " << k;
            ++Points()["allocation/load"];
        }
    }
}

TEST(ReliabilityFaults, EveryReadAndSeekOfALoadFailsOrFallsShortCleanly) {
    for (const SeedFile& seed : Seeds()) {
        SCOPED_TRACE(seed.sName);
        const testsupport::Image expected = reliability::SeedImage(seed);
        std::unique_ptr<MemoryRedirects> pStream;
        const auto clean = LoadWith(seed.bytes, [](MemoryRedirects&) {}, pStream);
        ASSERT_EQ(clean.nResult, RESULT_SUCCESS);
        const int64_t nReads = pStream->ReadCount(), nSeeks = pStream->SeekCount();
        for (int64_t k = 0; k < nReads; ++k) {
            for (Fault kind : {Fault::FAIL, Fault::SHORT}) {
                const auto out = LoadWith(seed.bytes, [&](MemoryRedirects& s) { s.FailReadAt(k, kind); }, pStream);
                if (kind == Fault::FAIL) {
                    EXPECT_EQ(out.nResult, RESULT_FILE_READ) << "read " << k;
                } else {
                    // A short read looks like the end of the file: a record read short, the
                    // coded data ended, or the next segment is not where it should be.
                    const std::set<int32_t> allowed = {RESULT_FILE_READ, RESULT_INCOMPLETE_IMAGE, RESULT_UNSUPPORTED};
                    EXPECT_TRUE(allowed.count(out.nResult)) << "short read " << k << ": " << out.nResult;
                }
                EXPECT_TRUE(CleanEnd(*pStream)) << "read " << k;
                ++Points()[kind == Fault::FAIL ? "read fails/load" : "read short/load"];
            }
        }
        // The only seek is the description's seek to the start of a stream just opened.
        for (int64_t k = 0; k < nSeeks; ++k) {
            const auto out = LoadWith(seed.bytes, [&](MemoryRedirects& s) { s.FailSeekAt(k); }, pStream);
            if (out.nResult == RESULT_SUCCESS) {
                EXPECT_TRUE(SoundSuccess(out, expected)) << "seek " << k;
            }
            EXPECT_TRUE(CleanEnd(*pStream)) << "seek " << k;
            ++Points()["seek fails/load"];
        }
    }
}

TEST(ReliabilityFaults, EveryTruncationOfAFileIsRefused) {
    for (const SeedFile& seed : Seeds()) {
        SCOPED_TRACE(seed.sName);
        for (size_t uSize = 0; uSize < seed.bytes.size(); ++uSize) {
            const std::vector<uint8_t> cut(seed.bytes.begin(), seed.bytes.begin() + static_cast<std::ptrdiff_t>(uSize));
            std::unique_ptr<MemoryRedirects> pStream;
            const auto out = LoadWith(cut, [](MemoryRedirects&) {}, pStream);
            EXPECT_TRUE(out.nResult == RESULT_FILE_READ || out.nResult == RESULT_INCOMPLETE_IMAGE)
                << "cut at " << uSize << ": " << out.nResult;
            EXPECT_TRUE(CleanEnd(*pStream)) << "cut at " << uSize;
            ++Points()["truncation/load"];
        }
    }
}

// Every bit of the file header, the page information, the region's headers and the two
// closing segments. A flipped file may still be a valid file (a resolution, a larger
// height, another AT pixel); it may load only with every row and with the pixels an
// independent decoder reads from the same bytes.
TEST(ReliabilityFaults, EveryHeaderBitFlippedIsRefusedOrDecodedRight) {
    uint64_t uAccepted = 0;
    for (const SeedFile& seed : Seeds()) {
        SCOPED_TRACE(seed.sName);
        std::vector<size_t> offsets;
        for (size_t u = 0; u < seed.HeaderSize(); ++u) offsets.push_back(u);
        for (size_t u = seed.bytes.size() - Tavrix::Seeds::TRAILER_SIZE; u < seed.bytes.size(); ++u)
            offsets.push_back(u);
        for (size_t uOffset : offsets) {
            for (int nBit = 0; nBit < 8; ++nBit) {
                std::vector<uint8_t> flipped = seed.bytes;
                flipped[uOffset] ^= static_cast<uint8_t>(1u << nBit);
                std::unique_ptr<MemoryRedirects> pStream;
                const auto out = LoadWith(flipped, [](MemoryRedirects&) {}, pStream, 0, uint64_t{1} << 20);
                EXPECT_TRUE(CleanEnd(*pStream)) << "byte " << uOffset << " bit " << nBit;
                EXPECT_NE(out.nResult, 0) << "byte " << uOffset << " bit " << nBit;
                if (out.nResult == RESULT_SUCCESS) {
                    ++uAccepted;
                    testsupport::Image expected;
                    ASSERT_TRUE(reliability::ReferenceDecode(flipped, expected));
                    EXPECT_TRUE(SoundSuccess(out, expected)) << "byte " << uOffset << " bit " << nBit;
                } else {
                    EXPECT_LT(out.nResult, 0) << "byte " << uOffset << " bit " << nBit;
                }
                ++Points()["bit flip/load"];
            }
        }
    }
    std::printf("[ bit flips    ] %llu flipped files still valid and loaded\n",
                static_cast<unsigned long long>(uAccepted));
}

// --- Saves --------------------------------------------------------------------------------

struct SaveOutcome {
    int32_t nResult = 0;
    std::vector<uint8_t> bytes;
};

template <typename Arm>
SaveOutcome SaveWith(const SeedFile& seed, Arm arm, uint64_t uFailAlloc, MemoryRedirects& stream) {
    arm(stream);
    HeapHook hook(uFailAlloc);
    SaveOutcome out;
    out.nResult = reliability::SaveSeed(stream, seed);
    EXPECT_TRUE(CleanEnd(stream));
    out.bytes = stream.Data();
    return out;
}

// A save reported as done must have put every byte in place: the same file as a save
// without the fault, which loads back to the same pixels.
void ExpectSoundSave(const SaveOutcome& out, const SeedFile& seed, const std::vector<uint8_t>& reference,
                     const std::string& sWhere) {
    if (out.nResult != RESULT_SUCCESS) return;
    EXPECT_EQ(out.bytes, reference) << sWhere;
    MemoryRedirects input(out.bytes);
    const auto loaded = reliability::LoadCounted(input);
    EXPECT_EQ(loaded.nResult, RESULT_SUCCESS) << sWhere;
    EXPECT_TRUE(SoundSuccess(loaded, reliability::SeedImage(seed))) << sWhere;
}

TEST(ReliabilityFaults, EveryAllocationOfASaveFailsCleanly) {
    for (const SeedFile& seed : SaveSeeds()) {
        SCOPED_TRACE(seed.sName);
        MemoryRedirects clean;
        const auto reference = SaveWith(seed, [](MemoryRedirects&) {}, 0, clean);
        const uint64_t uAllocs = HeapHook::Allocations();
        ASSERT_EQ(reference.nResult, RESULT_SUCCESS);
        for (uint64_t k = 1; k <= uAllocs; ++k) {
            MemoryRedirects stream;
            const auto out = SaveWith(seed, [](MemoryRedirects&) {}, k, stream);
            EXPECT_EQ(out.nResult, RESULT_NO_MEMORY) << "allocation " << k;
            ++Points()["allocation/save"];
        }
    }
}

TEST(ReliabilityFaults, EveryWriteAndSeekOfASaveFailsOrFallsShortAndIsReported) {
    for (const SeedFile& seed : SaveSeeds()) {
        SCOPED_TRACE(seed.sName);
        MemoryRedirects clean;
        const auto reference = SaveWith(seed, [](MemoryRedirects&) {}, 0, clean);
        ASSERT_EQ(reference.nResult, RESULT_SUCCESS);
        const int64_t nWrites = clean.WriteCount(), nSeeks = clean.SeekCount();
        ASSERT_GT(nSeeks, 0);
        for (int64_t k = 0; k < nWrites; ++k)
            for (Fault kind : {Fault::FAIL, Fault::SHORT}) {
                MemoryRedirects stream;
                const auto out = SaveWith(seed, [&](MemoryRedirects& s) { s.FailWriteAt(k, kind); }, 0, stream);
                const std::string sWhere = "write " + std::to_string(k);
                // A write of nothing that "fails" by writing nothing has lost nothing.
                if (out.nResult != RESULT_SUCCESS) {
                    EXPECT_EQ(out.nResult, RESULT_FILE_WRITE) << sWhere;
                }
                ExpectSoundSave(out, seed, reference.bytes, sWhere);
                ++Points()[kind == Fault::FAIL ? "write fails/save" : "write short/save"];
            }
        for (int64_t k = 0; k < nSeeks; ++k) {
            MemoryRedirects stream;
            const auto out = SaveWith(seed, [&](MemoryRedirects& s) { s.FailSeekAt(k); }, 0, stream);
            EXPECT_EQ(out.nResult, RESULT_FILE_WRITE) << "seek " << k;
            ++Points()["seek fails/save"];
        }
    }
}

}  // namespace
