#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "mq/mq_decoder.hpp"
#include "test_support.hpp"

using namespace Tavrix::Kernel::Codecs;
using testsupport::MqEncoder;

namespace {

// A decoder over its own 65536-entry table.
struct Decoder {
    std::vector<uint8_t> table = std::vector<uint8_t>(MQ_CONTEXT_COUNT, 0);
    JBG2_ARITHDECODER_STATUS s{};
    explicit Decoder(bool bKeep = false) {
        s.pContexts = table.data();
        s.bKeepContexts = bKeep ? 1 : 0;
        Dec_ArithDecodeInit(&s);
    }
    void Window(const uint8_t* p, size_t n) {
        s.pNext = p;
        s.pEnd = p + n;
    }
};

struct Decision {
    uint32_t uCX;
    int nBit;
};

std::vector<Decision> RandomDecisions(uint32_t uSeed, size_t uCount, uint32_t uContexts, int nSkewPercent) {
    std::mt19937 rng(uSeed);
    std::vector<Decision> v;
    while (v.size() < uCount) {
        const uint32_t uCX = rng() % uContexts;
        // A context's bias depends on its number; some decisions come in long runs.
        const int nBias = int(uCX % 2);
        const size_t uRun = rng() % 8 == 0 ? 1 + rng() % 200 : 1;
        for (size_t i = 0; i < uRun && v.size() < uCount; ++i) {
            const bool bLps = int(rng() % 100) < nSkewPercent;
            v.push_back({uCX, bLps ? 1 - nBias : nBias});
        }
    }
    return v;
}

std::vector<uint8_t> Encode(const std::vector<Decision>& v) {
    MqEncoder enc;
    for (const Decision& d : v) enc.Encode(d.uCX, d.nBit);
    return enc.Finish();
}

// Decodes with the data in one window followed by uPad 0xFF bytes; returns the pNext
// advance after each decision.
std::vector<size_t> DecodeWhole(const std::vector<uint8_t>& data, const std::vector<Decision>& v,
                                std::vector<int>& bits) {
    std::vector<uint8_t> padded = data;
    padded.insert(padded.end(), 64, 0xFF);
    Decoder d;
    d.Window(padded.data(), padded.size());
    std::vector<size_t> consumed;
    for (const Decision& dec : v) {
        bits.push_back(Dec_ArithDecodPixel(&d.s, int32_t(dec.uCX)));
        consumed.push_back(size_t(d.s.pNext - padded.data()));
    }
    return consumed;
}

// The same, one byte per window: each exhaustion is answered with the next byte and the
// call repeated with the same context.
std::vector<size_t> DecodeBytewise(const std::vector<uint8_t>& data, const std::vector<Decision>& v,
                                   std::vector<int>& bits) {
    std::vector<uint8_t> padded = data;
    padded.insert(padded.end(), 64, 0xFF);
    Decoder d;
    size_t uFed = 0;
    d.Window(padded.data(), 0);
    std::vector<size_t> consumed;
    for (const Decision& dec : v) {
        int32_t n;
        while ((n = Dec_ArithDecodPixel(&d.s, int32_t(dec.uCX))) < 0) {
            EXPECT_EQ(d.s.nStatus, MQ_INPUT_EXHAUSTED);
            EXPECT_EQ(d.s.pNext, d.s.pEnd);
            if (uFed == padded.size()) return consumed;
            d.Window(&padded[uFed], 1);
            ++uFed;
        }
        bits.push_back(n);
        consumed.push_back(uFed - size_t(d.s.pEnd - d.s.pNext));
    }
    return consumed;
}

}  // namespace

TEST(MqDecoder, InitReadsNothingAndClearsTableUnlessKept) {
    std::vector<uint8_t> table(MQ_CONTEXT_COUNT, 0x55);
    JBG2_ARITHDECODER_STATUS s{};
    s.pContexts = table.data();
    s.bKeepContexts = 1;
    s.pNext = s.pEnd = nullptr;
    Dec_ArithDecodeInit(&s);
    EXPECT_EQ(table[0], 0x55);
    EXPECT_EQ(table[65535], 0x55);
    EXPECT_EQ(s.A, 0x8000u);
    EXPECT_EQ(s.C, 0u);
    EXPECT_EQ(s.CT, 0);
    EXPECT_EQ(s.bInitPending, 1);
    EXPECT_EQ(s.nStatus, MQ_INPUT_AVAILABLE);
    EXPECT_EQ(s.pNext, nullptr);
    s.bKeepContexts = 0;
    Dec_ArithDecodeInit(&s);
    for (uint8_t e : table) ASSERT_EQ(e, 0);
}

// Each context starts in the given entry; one decision of the given bit must leave the
// entry the encoder leaves, and that is the entry of the state table.
TEST(MqDecoder, StateTransitionsFollowTheTable) {
    struct Case {
        uint8_t ucStart;
        int nBit;
        uint8_t ucAfter;
    };
    const Case cases[] = {
        {0x00, 1, 0x81},  // state 0 LPS: state 1, MPS exchanged
        {0x00, 0, 0x01},  // state 0 MPS with renormalisation
        {0x06, 1, 0x86},  // state 6 LPS: stays, MPS exchanged
        {0x86, 0, 0x06},
        {0x0E, 1, 0x8E},  // state 14 likewise
        {0x2D, 1, 0x2B},  // state 45 LPS: state 43
        {0x2D, 0, 0x2D},  // state 45 MPS with renormalisation: stays
        {0x2E, 0, 0x2E},  // state 46 stays whatever is decided
        {0x2E, 1, 0x2E},
        {0xAE, 0, 0xAE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "entry " << int(c.ucStart) << " bit " << c.nBit);
        MqEncoder enc;
        enc.contexts[7] = c.ucStart;
        enc.Encode(7, c.nBit);
        EXPECT_EQ(enc.contexts[7], c.ucAfter);
        std::vector<uint8_t> data = enc.Finish();
        data.insert(data.end(), 4, 0xFF);
        Decoder d(true);
        d.table[7] = c.ucStart;
        d.Window(data.data(), data.size());
        EXPECT_EQ(Dec_ArithDecodPixel(&d.s, 7), c.nBit);
        EXPECT_EQ(d.table[7], c.ucAfter);
    }
}

TEST(MqDecoder, MpsLeavingAAtLeast0x8000KeepsEntryAndNextCallReadsNothing) {
    // An LPS in state 0 leaves A = 0x5601, renormalised to 0xAC02 by the next call; an MPS
    // in state 44 (Qe 5) then leaves A at 0xABFD, so its entry is not touched and the
    // decision after it needs no renormalisation, hence no input.
    MqEncoder enc;
    enc.contexts[2] = 44;
    enc.Encode(1, 1);
    enc.Encode(2, 0);
    enc.Encode(3, 0);
    std::vector<uint8_t> data = enc.Finish();
    data.insert(data.end(), 4, 0xFF);

    Decoder d(true);
    d.table[2] = 44;
    d.Window(data.data(), data.size());
    ASSERT_EQ(Dec_ArithDecodPixel(&d.s, 1), 1);
    ASSERT_EQ(Dec_ArithDecodPixel(&d.s, 2), 0);
    EXPECT_EQ(d.table[2], 44);
    EXPECT_GE(d.s.A, 0x8000u);
    const uint8_t* pAt = d.s.pNext;
    d.s.pEnd = d.s.pNext;  // an empty window
    EXPECT_EQ(Dec_ArithDecodPixel(&d.s, 3), 0);
    EXPECT_EQ(d.s.pNext, pAt);
    EXPECT_EQ(d.s.nStatus, MQ_INPUT_AVAILABLE);
}

// BYTEIN at register level: a decision owed one shift of renormalisation with CT at 0.
TEST(MqDecoder, ByteInputAfterFFAndMarkerRule) {
    struct Case {
        int32_t nB;      // the byte taken before
        uint8_t ucNext;  // the byte in the window
        uint32_t uC;     // C after the call (the decision leaves it: C >> 16 < Qe)
        int32_t nCT;
        int32_t nBAfter;
        bool bConsumed;
    };
    const Case cases[] = {
        {0x12, 0x8F, 0x8Fu << 9, 7, 0x8F, true},    // plain byte: shifted by 8, CT 8
        {0xFF, 0x8F, 0x8Fu << 10, 6, 0x8F, true},   // after 0xFF: by 9, CT 7
        {0xFF, 0x00, 0u, 6, 0x00, true},
        {0xFF, 0x90, 0xFF00u << 1, 7, 0xFF, false}, // marker: 1-bits, byte left unread
        {0xFF, 0xAC, 0xFF00u << 1, 7, 0xFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "B " << c.nB << " next " << int(c.ucNext));
        Decoder d;
        d.s.bInitPending = 0;
        d.s.A = 0x4000;
        d.s.C = 0;
        d.s.CT = 0;
        d.s.B = c.nB;
        d.Window(&c.ucNext, 1);
        EXPECT_GE(Dec_ArithDecodPixel(&d.s, 0), 0);
        EXPECT_EQ(d.s.C, c.uC);
        EXPECT_EQ(d.s.CT, c.nCT);
        EXPECT_EQ(d.s.B, c.nBAfter);
        EXPECT_EQ(d.s.pNext, &c.ucNext + (c.bConsumed ? 1 : 0));
    }
}

TEST(MqDecoder, AfterMarkerDecodesWithoutInputLikeEndlessFFs) {
    const std::vector<Decision> v = RandomDecisions(11, 3000, 64, 20);
    std::vector<uint8_t> data = Encode(v);
    std::vector<uint8_t> marker = data;
    marker.push_back(0xFF);
    marker.push_back(0xAC);
    Decoder a;
    a.Window(marker.data(), marker.size());
    std::vector<uint8_t> ffs = data;
    ffs.insert(ffs.end(), 600, 0xFF);
    Decoder b;
    b.Window(ffs.data(), ffs.size());
    // Far more decisions than the data holds: the marker decoder never runs dry.
    for (size_t i = 0; i < v.size() + 2000; ++i) {
        const int32_t uCX = int32_t(i < v.size() ? v[i].uCX : i % 64);
        const int32_t nA = Dec_ArithDecodPixel(&a.s, uCX);
        ASSERT_GE(nA, 0) << i;
        ASSERT_EQ(nA, Dec_ArithDecodPixel(&b.s, uCX)) << i;
        if (i < v.size()) {
            ASSERT_EQ(nA, v[i].nBit) << i;
        }
    }
    // It stands at the first byte above 0x8F after a 0xFF (the AC, or the FF of the marker
    // when the coded data ends in 0xFF) and never passed it.
    ASSERT_GT(a.s.pNext, marker.data());
    EXPECT_LE(a.s.pNext, marker.data() + marker.size() - 1);
    EXPECT_EQ(a.s.pNext[-1], 0xFF);
    EXPECT_GT(*a.s.pNext, 0x8F);
    EXPECT_EQ(a.s.nStatus, MQ_INPUT_AVAILABLE);
}

TEST(MqDecoder, CorruptEntryFailsWithStatus100AndChangesNothing) {
    const uint8_t data[] = {0x12, 0x34, 0x56, 0x78};
    for (uint8_t ucEntry : {uint8_t(0x2F), uint8_t(0x7F), uint8_t(0xAF)}) {
        Decoder d;
        d.table[5] = ucEntry;
        d.Window(data, sizeof data);
        EXPECT_EQ(Dec_ArithDecodPixel(&d.s, 5), RESULT_INV_PARAMETER);
        EXPECT_EQ(d.s.nStatus, MQ_INPUT_AVAILABLE);
        EXPECT_EQ(d.table[5], ucEntry);
        EXPECT_EQ(d.s.A, 0x8000u);
    }
}

TEST(MqDecoder, FirstCallWithEmptyWindowWaitsWithoutReading) {
    const uint8_t data[] = {0x00, 0x00, 0x00};
    Decoder d;
    d.Window(data, 0);
    EXPECT_EQ(Dec_ArithDecodPixel(&d.s, 0), RESULT_INV_PARAMETER);
    EXPECT_EQ(d.s.nStatus, MQ_INPUT_EXHAUSTED);
    EXPECT_EQ(d.s.bInitPending, 1);
    EXPECT_EQ(d.s.pNext, data);
}

// Whole window against one byte per window, over skewed and uniform streams with long
// runs, and streams whose first byte is 0x00 or that hold 0xFF bytes.
TEST(MqDecoder, OneByteWindowsMatchOneWindow) {
    struct Case {
        uint32_t uSeed;
        uint32_t uContexts;
        int nSkew;
    };
    const Case cases[] = {{1, 1, 50}, {2, 16, 50}, {3, 1024, 50}, {4, 65536, 50}, {5, 4, 3},
                          {6, 64, 10}, {7, 3, 1}, {8, 2, 0}};
    std::vector<std::vector<Decision>> streams;
    // A stream whose coded data starts with 0x00: the first byte is taken once although
    // the first call runs dry right after taking it.
    for (uint32_t uSeed = 100;; ++uSeed) {
        std::vector<Decision> v = RandomDecisions(uSeed, 40, 4, 50);
        if (Encode(v)[0] == 0x00) {
            streams.push_back(v);
            break;
        }
        ASSERT_LT(uSeed, 100000u);
    }
    for (const Case& c : cases)
        for (size_t uCount : {size_t(1), size_t(17), size_t(20000)})
            streams.push_back(RandomDecisions(c.uSeed, uCount, c.uContexts, c.nSkew));
    bool bSawZeroFirst = false, bSawFF = false;
    for (size_t k = 0; k < streams.size(); ++k) {
        {
            SCOPED_TRACE(testing::Message() << "stream " << k);
            const std::vector<Decision>& v = streams[k];
            const std::vector<uint8_t> data = Encode(v);
            bSawZeroFirst |= data[0] == 0x00;
            for (size_t i = 0; i + 1 < data.size(); ++i) bSawFF |= data[i] == 0xFF;
            std::vector<int> whole, bytewise;
            const std::vector<size_t> c1 = DecodeWhole(data, v, whole);
            const std::vector<size_t> c2 = DecodeBytewise(data, v, bytewise);
            ASSERT_EQ(whole.size(), v.size());
            for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(whole[i], v[i].nBit) << i;
            ASSERT_EQ(bytewise, whole);
            ASSERT_EQ(c2, c1);
            // The decoder reads at most two bytes past what the encoder wrote.
            EXPECT_LE(c1.back(), data.size() + 2);
        }
    }
    EXPECT_TRUE(bSawZeroFirst);
    EXPECT_TRUE(bSawFF);
}

// The row loops' register decoder (A kept as A << 16, CT and the window in the record)
// against Dec_ArithDecodPixel, decision by decision, on arbitrary bytes (0xFF, markers
// and all) fed one per window: the same bits, the same stops for input at every byte
// boundary, and the same record after each. Now and then an entry is made invalid; both
// refuse it, whatever C holds at the time. Both forms of the register decision: the one
// that branches on the plain MPS path and the one that selects its outcome.
class RegisterDecoderForms : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(MqDecoder, RegisterDecoderForms, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Selected" : "Branching"; });
TEST_P(RegisterDecoderForms, MatchThePlainCallEverywhere) {
    const bool bSelected = GetParam();
    bool bSawHighC = false, bSawBadEntry = false;
    for (uint32_t uSeed = 1; uSeed <= 40; ++uSeed) {
        SCOPED_TRACE(testing::Message() << "seed " << uSeed);
        std::mt19937 rng(uSeed);
        std::vector<uint8_t> data(400);
        for (uint8_t& b : data) {
            const uint32_t r = rng() % 16;
            b = r == 0 ? 0xFF : r == 1 ? static_cast<uint8_t>(0x80 + rng() % 32) : static_cast<uint8_t>(rng());
        }
        const uint32_t uContexts = 1u << (rng() % 8);
        Decoder plain, regs;
        size_t uPlainAt = 0, uRegsAt = 0;
        plain.Window(&data[0], 1);
        regs.Window(&data[0], 1);
        // INITDEC needs two bytes; the register decoder starts after it.
        while (!Dec_ArithStart(&regs.s)) {
            ASSERT_EQ(regs.s.nStatus, MQ_INPUT_EXHAUSTED);
            regs.Window(&data[++uRegsAt], 1);
        }
        for (int i = 0; i < 3000 && uPlainAt < data.size(); ++i) {
            const uint32_t uCX = rng() % uContexts;
            if (rng() % 500 == 0) plain.table[uCX] = regs.table[uCX] = static_cast<uint8_t>(47 + rng() % 81) | (rng() & 0x80);
            bSawHighC |= regs.s.C >= 0x80000000u;
            int32_t nPlain;
            while ((nPlain = Dec_ArithDecodPixel(&plain.s, int32_t(uCX))) < 0 && plain.s.nStatus == MQ_INPUT_EXHAUSTED &&
                   ++uPlainAt < data.size())
                plain.Window(&data[uPlainAt], 1);
            int32_t nRegs;
            for (;;) {
                MqDecoderRegisters reg(regs.s);
                if (!bSelected) {
                    nRegs = reg.Decide(&regs.table[uCX]);
                } else if (!reg.Renormalise()) {
                    nRegs = MqDecoderRegisters::DECIDE_NEED_INPUT;
                } else {
                    uint32_t uStored = 0x100;
                    nRegs =
                        reg.DecideEntrySelected(&regs.table[uCX], regs.table[uCX], [&](uint32_t u) { uStored = u; });
                    if (nRegs <= 1) {
                        EXPECT_EQ(uStored, regs.table[uCX]);
                    }
                }
                reg.Store(regs.s);
                if (nRegs != MqDecoderRegisters::DECIDE_NEED_INPUT || ++uRegsAt >= data.size()) break;
                // Stopped for input: the record is the plain decoder's at the same stop.
                regs.Window(&data[uRegsAt], 1);
            }
            ASSERT_EQ(uRegsAt, uPlainAt) << "decision " << i;
            if (uPlainAt >= data.size()) break;
            if (nPlain < 0) {
                ASSERT_EQ(nRegs, MqDecoderRegisters::DECIDE_BAD_ENTRY) << "decision " << i;
                ASSERT_EQ(regs.s.nStatus, MQ_INPUT_AVAILABLE);
                bSawBadEntry = true;
                plain.table[uCX] = regs.table[uCX] = 0;
            } else {
                ASSERT_EQ(nRegs, nPlain) << "decision " << i;
            }
            ASSERT_EQ(regs.s.A, plain.s.A) << "decision " << i;
            ASSERT_EQ(regs.s.C, plain.s.C) << "decision " << i;
            ASSERT_EQ(regs.s.CT, plain.s.CT) << "decision " << i;
            ASSERT_EQ(regs.s.B, plain.s.B) << "decision " << i;
            ASSERT_EQ(regs.s.pNext - &data[uRegsAt], plain.s.pNext - &data[uPlainAt]);
            ASSERT_EQ(regs.table[uCX], plain.table[uCX]) << "decision " << i;
        }
    }
    EXPECT_TRUE(bSawHighC);
    EXPECT_TRUE(bSawBadEntry);
}
