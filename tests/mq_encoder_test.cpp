#include <gtest/gtest.h>

#include "encode/vornbuffer.hpp"
#include "mq/mq_encoder.hpp"
#include "save_test_support.hpp"

namespace {

using namespace SaveTest;

// An output buffer opened on a test stream, and an encoder over a full context table.
struct EncoderFixture {
    TestStream stream;
    SAVEDISPATCH dispatch;
    VORNBUFFER vb{};
    std::vector<uint8_t> contexts = std::vector<uint8_t>(65536, 0xEE);  // garbage until init
    tagJBG2_ARITHENCODER_STATUS st{};

    EncoderFixture() {
        dispatch.pRedirects = &stream;
        EXPECT_EQ(Enc_OpenFile(&dispatch, &vb, "mq"), RESULT_SUCCESS);
        st.pContexts = contexts.data();
        Enc_ArithEncodeInit(&st, &vb, 65536);
    }
    ~EncoderFixture() { (void)Enc_CloseFile(&dispatch, &vb); }
    EncoderFixture(const EncoderFixture&) = delete;
    EncoderFixture& operator=(const EncoderFixture&) = delete;

    void Code(const std::vector<Decision>& decisions) {
        for (const Decision& d : decisions) {
            Enc_ArithEncode(&st, d.cx, d.pix, &vb);
            ASSERT_LE(vb.uCount, VORNBUFFER_CAPACITY);
        }
    }
    // Flushes the coder and the store; the result of the store's flush.
    int32_t Finish() {
        Enc_ArithEncFlush(&st, &vb);
        return Enc_FlushBuffer(&vb);
    }
};

// T.88 Annex H.2: 256 decisions in context 0 and their coded bytes (marker included).
TEST(MqEncoder, CodesTheT88TestSequence) {
    const uint8_t ucInput[] = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                               0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                               0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
    const std::vector<uint8_t> expected = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                                           0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                                           0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
    EncoderFixture f;
    for (uint8_t uc : ucInput)
        for (int i = 7; i >= 0; --i) Enc_ArithEncode(&f.st, 0, static_cast<uint16_t>((uc >> i) & 1), &f.vb);
    Enc_ArithEncFlush(&f.st, &f.vb);
    EXPECT_EQ(f.st.B, 0xDF);
    EXPECT_EQ(Enc_WriteByte(&f.vb, 0xFF), RESULT_SUCCESS);
    EXPECT_EQ(Enc_WriteByte(&f.vb, 0xAC), RESULT_SUCCESS);
    ASSERT_EQ(Enc_FlushBuffer(&f.vb), RESULT_SUCCESS);
    EXPECT_EQ(f.stream.data, expected);
}

TEST(MqEncoder, InitClearsOnlyTheRequestedEntriesAndFlushAloneGivesFF7F) {
    EncoderFixture f;
    f.st.bKeepContexts = 0;
    std::fill(f.contexts.begin(), f.contexts.end(), uint8_t{0x55});
    Enc_ArithEncodeInit(&f.st, &f.vb, 1024);
    EXPECT_EQ(f.contexts[1023], 0);
    EXPECT_EQ(f.contexts[1024], 0x55);
    f.st.bKeepContexts = 1;
    Enc_ArithEncodeInit(&f.st, &f.vb, 1024);
    EXPECT_EQ(f.contexts[1024], 0x55);
    EXPECT_EQ(f.st.A, 0x8000u);
    EXPECT_EQ(f.st.CT, 12);
    ASSERT_EQ(f.Finish(), RESULT_SUCCESS);
    EXPECT_EQ(f.stream.data, (std::vector<uint8_t>{0xFF, 0x7F}));
    EXPECT_EQ(f.st.B, 0x7F);
}

TEST(MqEncoder, ContextEntryUpdates) {
    struct Case {
        uint8_t ucBefore;
        uint16_t PIX;
        uint8_t ucAfter;
    };
    // With A at 0x8000 every decision renormalises, so every decision updates the entry.
    const Case cases[] = {
        {0x00, 1, 0x81},  // LPS in state 0: SWITCH
        {0x00, 0, 0x01},  // MPS
        {0x06, 1, 0x86},  // LPS in state 6: stays, MPS inverted
        {0x0E, 1, 0x8E},  // LPS in state 14: stays, MPS inverted
        {0x8E, 0, 0x0E},  // the same with MPS 1
        {0x2E, 0, 0x2E},  // state 46 keeps itself and its MPS
        {0x2E, 1, 0x2E},
        {0x2D, 0, 0x2D},  // state 45, MPS with renormalisation
        {0x2D, 1, 0x2B},  // LPS to 43
    };
    for (const Case& c : cases) {
        EncoderFixture f;
        f.contexts[7] = c.ucBefore;
        Enc_ArithEncode(&f.st, 7, c.PIX, &f.vb);
        EXPECT_EQ(f.contexts[7], c.ucAfter) << std::hex << int(c.ucBefore) << " PIX " << c.PIX;
        EXPECT_GE(f.st.A, 0x8000u);
    }
}

TEST(MqEncoder, MpsLeavingALargeEmitsNothingAndKeepsTheEntry) {
    EncoderFixture f;
    f.contexts[3] = 0x05;  // Qe 0x0221
    f.st.A = 0xC000;
    const uint32_t uC = f.st.C;
    Enc_ArithEncode(&f.st, 3, 0, &f.vb);
    EXPECT_EQ(f.contexts[3], 0x05);
    EXPECT_EQ(f.st.A, 0xC000u - 0x0221u);
    EXPECT_EQ(f.st.C, uC + 0x0221u);
    EXPECT_EQ(f.st.CT, 12);
    EXPECT_EQ(f.vb.uTotal, 0u);
}

// Against the plain reference encoder, over many store boundaries: same bytes.
TEST(MqEncoder, MatchesReferenceEncoderAcrossStoreBoundaries) {
    for (bool bSkewed : {false, true})
        for (uint32_t uSeed = 1; uSeed <= 6; ++uSeed) {
            const auto decisions = RandomDecisions(uSeed, bSkewed ? 200000 : 30000, 1024, bSkewed);
            RefMqEncoder ref;
            for (const Decision& d : decisions) ref.Encode(d.cx, d.pix);
            ref.Flush();
            EncoderFixture f;
            f.Code(decisions);
            ASSERT_EQ(f.Finish(), RESULT_SUCCESS);
            ASSERT_GT(ref.out.size(), 2 * VORNBUFFER_CAPACITY);
            EXPECT_EQ(f.stream.data, ref.out) << "seed " << uSeed << (bSkewed ? " skewed" : " uniform");
            EXPECT_EQ(f.vb.uTotal, ref.out.size());
            EXPECT_EQ(f.st.B, ref.out.back());
        }
}

// Decisions whose coding carries into a byte that is, by the choice of filler bytes ahead
// of them, the last byte of a 1024-byte batch already handed to the stream.
struct CarryAtBoundary {
    std::vector<Decision> decisions;
    RefMqEncoder ref;
    size_t uFiller = 0;
};
CarryAtBoundary FindCarry(bool bIntoFE) {
    for (uint32_t uSeed = 100;; ++uSeed) {
        CarryAtBoundary c;
        c.decisions = RandomDecisions(uSeed, 20000, 4, false);
        for (const Decision& d : c.decisions) c.ref.Encode(d.cx, d.pix);
        c.ref.Flush();
        for (size_t uAt : c.ref.carriedInto) {
            if (uAt == 0 || (bIntoFE && c.ref.out[uAt] != 0xFF)) continue;
            c.uFiller = (VORNBUFFER_CAPACITY - 1 - uAt % VORNBUFFER_CAPACITY) % VORNBUFFER_CAPACITY;
            return c;
        }
    }
}

TEST(MqEncoder, CarryIntoAByteAlreadyWrittenLandsInTheStream) {
    for (bool bIntoFE : {false, true}) {
        CarryAtBoundary c = FindCarry(bIntoFE);
        EncoderFixture f;
        for (size_t i = 0; i < c.uFiller; ++i) (void)Enc_WriteByte(&f.vb, 0x11);
        int64_t nSeekBackAt = -1;
        for (const Decision& d : c.decisions) {
            const int nSeeks = f.stream.nSeeks;
            Enc_ArithEncode(&f.st, d.cx, d.pix, &f.vb);
            if (f.stream.nSeeks != nSeeks && nSeekBackAt < 0) {
                nSeekBackAt = f.stream.nPos;
                // The stream stands where it stood: right after the batch just written.
                EXPECT_EQ(static_cast<size_t>(f.stream.nPos), f.stream.data.size());
                EXPECT_EQ(f.stream.seekOffsets.back(), -1);
            }
        }
        ASSERT_EQ(f.Finish(), RESULT_SUCCESS);
        EXPECT_GE(nSeekBackAt, int64_t{VORNBUFFER_CAPACITY});
        std::vector<uint8_t> expected(c.uFiller, 0x11);
        expected.insert(expected.end(), c.ref.out.begin(), c.ref.out.end());
        EXPECT_EQ(f.stream.data, expected);
    }
}

TEST(MqEncoder, FailedCarryRewriteIsReportedByTheFinalFlush) {
    for (int nFail : {1, 2}) {  // 1: the Seek fails; 2: the one-byte Write after it
        CarryAtBoundary c = FindCarry(false);
        EncoderFixture f;
        if (nFail == 1) f.stream.nFailSeekAt = 1;
        else f.stream.nFailWriteAt = 2;  // Write 1 is the batch, Write 2 the carry
        for (size_t i = 0; i < c.uFiller; ++i) (void)Enc_WriteByte(&f.vb, 0x11);
        f.Code(c.decisions);
        EXPECT_EQ(f.vb.bWriteFailed, 1);
        EXPECT_EQ(f.Finish(), RESULT_FILE_WRITE);
    }
}

TEST(MqEncoder, AWriteFallingShortAnywhereMakesTheFinalFlushFail) {
    const auto decisions = RandomDecisions(7, 40000, 256, false);
    int nCleanWrites = 0;
    {
        EncoderFixture f;
        f.Code(decisions);
        ASSERT_EQ(f.Finish(), RESULT_SUCCESS);
        nCleanWrites = f.stream.nWrites;
        ASSERT_GE(nCleanWrites, 4);
    }
    for (bool bAfter : {false, true})
        for (int k = 1; k <= nCleanWrites; ++k) {
            EncoderFixture f;
            f.stream.nFailWriteAt = k;
            f.stream.bFailWritesAfter = bAfter;
            f.stream.uShortKeep = 100;
            f.Code(decisions);
            EXPECT_EQ(f.Finish(), RESULT_FILE_WRITE) << "write " << k;
            EXPECT_EQ(f.vb.bWriteFailed, 1);
        }
}

}  // namespace
