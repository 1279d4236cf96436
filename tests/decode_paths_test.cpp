// Every row loop of Dec_DecodeData's table against the plain procedure
// (Dec_DecodeDataReference), each run explicitly (the BMI build where the processor has
// it), not only the one the machine picks: the same results, consumed bytes, rows and
// decoder record after every call, fed one byte per call as the region reader feeds them;
// also with the two taking turns at random, so that each resumes where the other stopped,
// and with the whole data in one window.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "decode/decode_paths.hpp"
#include "kernel/row_io.hpp"
#include "test_support.hpp"

using namespace Tavrix::Kernel::Codecs;
using namespace testsupport;

namespace {

// One region decode driven call by call.
class Decoder {
public:
    // With nRowLoop, that row loop instead of the one the set-up chose.
    Decoder(const Image& img, const RegionParams& p, int nRowLoop = -1)
        : m_bitmap(int32_t(img.uWidth), int32_t(img.uHeight)) {
        EXPECT_EQ(Reinit(img, p), RESULT_SUCCESS);
        if (nRowLoop >= 0) s.ucRowLoop = uint8_t(nRowLoop);
    }
    // Sets the record up for a region (again, after Dec_FreeDecoder): the rows start blank.
    int32_t Reinit(const Image& img, const RegionParams& p) {
        m_rows = Image(img.uWidth, img.uHeight);
        flags.clear();
        tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER page{};
        page.uPageWidth = img.uWidth;
        page.uPageHeight = img.uHeight;
        tag_DECGLOBALS g{};
        g.ucGBTemplate = uint8_t(p.nTemplate);
        g.bTPGDON = p.bTPGDON;
        g.bFourATPixels = p.nTemplate == 0;
        g.A1X = p.at[0], g.A1Y = p.at[1], g.A2X = p.at[2], g.A2Y = p.at[3];
        g.A3X = p.at[4], g.A3Y = p.at[5], g.A4X = p.at[6], g.A4Y = p.at[7];
        m_dispatch.pBitmap = &m_bitmap.handle;
        m_dispatch.pFileInfo = &m_info;
        m_dispatch.pfnCallback = Sink;
        m_dispatch.pUserData = this;
        m_dispatch.bT88SltpNumbering = p.bT88Sltp;
        const int32_t nResult = Dec_InitDecoder(&s, &mq, &m_dispatch, &page, &g);
        if (nResult != RESULT_SUCCESS) return nResult;
        mq.bKeepContexts = 0;
        Dec_ArithDecodeInit(&mq);
        mq.bKeepContexts = 1;
        return nResult;
    }
    ~Decoder() { (void)Dec_FreeDecoder(&s); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Rows straight into m_rows (pucDirectRows) rather than through the row callback.
    void DeliverToMemory() {
        s.pucDirectRows = m_rows.data.data();
        s.uDirectStride = m_rows.Stride();
        s.uDirectRowBytes = m_rows.Stride();
    }

    int32_t Call(const uint8_t* pBytes, size_t uCount, bool bReference, uint32_t& uUsed) {
        mq.pNext = pBytes;
        mq.pEnd = pBytes + uCount;
        return bReference ? Dec_DecodeDataReference(&s, &uUsed, &m_dispatch) : Dec_DecodeData(&s, &uUsed, &m_dispatch);
    }

    struct_JBG2_DECODER_STATUS s{};
    JBG2_ARITHDECODER_STATUS mq{};
    Image m_rows;  // rows as delivered
    std::vector<uint32_t> flags;
    bool bDirtyPadding = false;  // a delivered row had a set bit past the width

private:
    static int32_t Sink(FILEINFO*, BitmapHandle*, uint8_t* pRow, uint32_t uFlags, int32_t nRow, int32_t, void* p) {
        auto* self = static_cast<Decoder*>(p);
        const size_t uStride = self->m_rows.Stride();
        if (uStride) std::memcpy(&self->m_rows.data[size_t(nRow) * uStride], pRow, uStride);
        if (self->m_rows.uWidth % 8 && (pRow[uStride - 1] & (0xFFu >> (self->m_rows.uWidth % 8))))
            self->bDirtyPadding = true;
        self->flags.push_back(uFlags);
        return RESULT_SUCCESS;
    }

    TestBitmap m_bitmap;
    FILEINFO m_info{};
    LOADDISPATCH m_dispatch;
};

// Everything of the record that says where decoding stands.
std::string Position(const Decoder& d) {
    const struct_JBG2_DECODER_STATUS& s = d.s;
    std::string t = "row " + std::to_string(s.uRow) + " col " + std::to_string(s.uColumn) + " new " +
                    std::to_string(s.bNewRow) + " ltp " + std::to_string(s.nLTP) + " up " +
                    std::to_string(s.nNextUp1) + "," + std::to_string(s.nNextUp2) + " cx " + std::to_string(s.wCX) +
                    " at " + std::to_string(s.ucATBits) + " win";
    for (int i = 0; i < s.nLines; ++i) {
        t += ' ';
        t += std::to_string(s.pucLineWindow[i]);
        t += '/';
        t += std::to_string(s.pnLineIndex[i]);
    }
    t += " atcol";
    for (int i = 0; i < s.nATCount; ++i) {
        t += ' ';
        t += std::to_string(s.pnATColumn[i]);
    }
    const JBG2_ARITHDECODER_STATUS& m = d.mq;
    t += " mq " + std::to_string(m.A) + " " + std::to_string(m.C) + " " + std::to_string(m.CT) + " " +
         std::to_string(m.B) + " " + std::to_string(m.nStatus) + " " + std::to_string(m.bInitPending);
    return t;
}

enum class Feed { FastOnly, TakingTurns };
// How the fast path delivers its rows; the plain procedure always calls back.
enum class Rows { Callback, Memory };

// The row loops the tests ran, by index.
std::set<int> g_loopsRun;

// The row loops that decode regions of these parameters on this processor.
std::vector<int> LoopsFor(const Image& img, const RegionParams& p) {
    Decoder d(img, p);
    std::vector<int> loops;
    for (int k = 0; k < DEC_ROW_LOOP_COUNT; ++k)
        if (Dec_RowLoopFits(d.s, uint8_t(k))) loops.push_back(k);
    return loops;
}

// Decodes coded (then 0xFF bytes, as a region with a given length is fed) with both
// procedures in lockstep, one byte per call, once for each row loop that fits.
void ExpectSameAsReference(const Image& img, const RegionParams& p, Feed feed, uint32_t uSeed,
                           Rows rows = Rows::Callback) {
    const std::vector<uint8_t> coded = EncodeRegion(img, p);
    for (const int nLoop : LoopsFor(img, p)) {
        SCOPED_TRACE(testing::Message() << "row loop " << nLoop);
        g_loopsRun.insert(nLoop);
        Decoder ref(img, p), fast(img, p, nLoop);
        if (rows == Rows::Memory) fast.DeliverToMemory();
        std::mt19937 rng(uSeed);
        int32_t nResult = RESULT_NEED_MORE_DATA;
        for (size_t i = 0; nResult == RESULT_NEED_MORE_DATA; ++i) {
            ASSERT_LT(i, coded.size() + 100000) << "no end";
            const uint8_t ucByte = i < coded.size() ? coded[i] : 0xFF;
            uint32_t uRef = 0, uFast = 0;
            nResult = ref.Call(&ucByte, 1, true, uRef);
            const bool bReference = feed == Feed::TakingTurns && (rng() & 1);
            const int32_t nFast = fast.Call(&ucByte, 1, bReference, uFast);
            ASSERT_EQ(nFast, nResult) << "byte " << i;
            ASSERT_EQ(uFast, uRef) << "byte " << i;
            ASSERT_EQ(Position(fast), Position(ref)) << "byte " << i;
        }
        EXPECT_EQ(nResult, RESULT_DECODE_DONE);
        EXPECT_TRUE(ref.m_rows == img);
        EXPECT_TRUE(fast.m_rows == img);
        if (rows == Rows::Callback) {
            EXPECT_EQ(fast.flags, ref.flags);
        }
        EXPECT_FALSE(fast.bDirtyPadding);

        if (rows == Rows::Memory) {
            // Rows to memory run in a chain: a window that ends inside the region stops it
            // rows after it began, and the plain procedure takes over there, a byte per call.
            Decoder split(img, p, nLoop);
            split.DeliverToMemory();
            const size_t uHalf = coded.size() / 2;
            uint32_t uUsed = 0;
            int32_t nSplit = split.Call(coded.data(), uHalf, false, uUsed);
            for (size_t i = uHalf; nSplit == RESULT_NEED_MORE_DATA && i < coded.size() + 100000; ++i) {
                const uint8_t ucByte = i < coded.size() ? coded[i] : 0xFF;
                nSplit = split.Call(&ucByte, 1, true, uUsed);
            }
            EXPECT_EQ(nSplit, RESULT_DECODE_DONE);
            EXPECT_TRUE(split.m_rows == img);
            EXPECT_EQ(Position(split), Position(ref));
        }

        // The whole data in one window: same image, same bytes consumed.
        Decoder whole(img, p, nLoop);
        if (rows == Rows::Memory) whole.DeliverToMemory();
        std::vector<uint8_t> window = coded;
        window.resize(coded.size() + 4096, 0xFF);
        uint32_t uUsed = 0;
        EXPECT_EQ(whole.Call(window.data(), window.size(), false, uUsed), RESULT_DECODE_DONE);
        EXPECT_TRUE(whole.m_rows == img);
        EXPECT_EQ(Position(whole), Position(ref));
    }
}

// Mostly white with a few dark blobs and dots, like a scanned page; rows repeat now and
// then. White runs long enough for the context-0 state to settle come with wide rows.
Image SparseImage(uint32_t w, uint32_t h, uint32_t uSeed) {
    Image img(w, h);
    std::mt19937 rng(uSeed);
    for (uint32_t y = 0; y < h; ++y) {
        if (y > 0 && rng() % 4 == 0) {
            for (uint32_t x = 0; x < w; ++x) img.Set(x, y, img.Get(x, y - 1));
            continue;
        }
        for (uint32_t x = 0; x < w; ++x) {
            const bool bBlob = (x / 13 + y / 5) % 7 == 0 && (x * 31 + y * 17 + uSeed) % 11 < 6;
            if (bBlob || rng() % 400 == 0) img.Set(x, y, 1);
        }
    }
    return img;
}

// Random AT pixels under the AT rule, the extremes included now and then.
RegionParams RandomAT(int nTemplate, bool bTPGDON, std::mt19937& rng) {
    RegionParams p = Nominal(nTemplate, bTPGDON);
    const int nCount = nTemplate == 0 ? 4 : 1;
    for (int i = 0; i < nCount; ++i) {
        int nY, nX;
        switch (rng() % 5) {
            case 0: nY = 0; break;
            case 1: nY = -1; break;
            case 2: nY = -2; break;
            case 3: nY = -128; break;
            default: nY = -int(rng() % 128) - 1; break;
        }
        switch (rng() % 4) {
            case 0: nX = 127; break;
            case 1: nX = -128; break;
            default: nX = int(rng() % 256) - 128; break;
        }
        if (nY == 0 && nX >= 0) nX = -1 - int(rng() % 128);
        p.at[2 * i] = int8_t(nX);
        p.at[2 * i + 1] = int8_t(nY);
    }
    return p;
}

}  // namespace

TEST(DecodePaths, NominalATEveryTemplateAndWidth) {
    g_loopsRun.clear();
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate)
        for (bool bTPGDON : {false, true})
            for (uint32_t w : PATH_TEST_WIDTHS) {
                SCOPED_TRACE(testing::Message() << "template " << nTemplate << " tpgdon " << bTPGDON << " w " << w);
                const uint32_t uSeed = w * 8 + uint32_t(nTemplate) * 2 + bTPGDON;
                RegionParams p = Nominal(nTemplate, bTPGDON);
                p.bT88Sltp = (w & 1) != 0;
                ExpectSameAsReference(RandomImage(w, 13, uSeed, 30, bTPGDON), p, Feed::FastOnly, uSeed);
                ExpectSameAsReference(SparseImage(w, 13, uSeed), p, Feed::TakingTurns, uSeed);
            }
    // The general loops run in RandomATEveryTemplateAndWidth too; here every entry must run.
    for (int k = 0; k < DEC_ROW_LOOP_COUNT; ++k) {
        if (Dec_RowLoopRunsHere(uint8_t(k))) {
            EXPECT_EQ(g_loopsRun.count(k), 1u) << "row loop " << k;
        } else {
            std::cout << "row loop " << k << " not run: not built for, or not supported by, this processor\n";
        }
    }
}

TEST(DecodePaths, RandomATEveryTemplateAndWidth) {
    std::mt19937 rng(5);
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate)
        for (bool bTPGDON : {false, true})
            for (uint32_t w : PATH_TEST_WIDTHS) {
                const RegionParams p = RandomAT(nTemplate, bTPGDON, rng);
                SCOPED_TRACE(testing::Message() << "template " << nTemplate << " tpgdon " << bTPGDON << " w " << w
                                                << " A1 " << int(p.at[0]) << "," << int(p.at[1]) << " A2 "
                                                << int(p.at[2]) << "," << int(p.at[3]) << " A3 " << int(p.at[4])
                                                << "," << int(p.at[5]) << " A4 " << int(p.at[6]) << ","
                                                << int(p.at[7]));
                const uint32_t uSeed = w * 8 + uint32_t(nTemplate) * 2 + bTPGDON + 1000;
                ExpectSameAsReference(RandomImage(w, 11, uSeed, 30, bTPGDON), p, Feed::TakingTurns, uSeed);
                ExpectSameAsReference(SparseImage(w, 11, uSeed), p, Feed::FastOnly, uSeed);
            }
}

// Rows delivered to memory: without TPGDON a row loop goes on from row to row within a
// call, and must stop anywhere in any row (its first and last pixels included) with the
// record where the plain procedure has it, and resume there on either path.
TEST(DecodePaths, RowsToMemoryEveryTemplate) {
    std::mt19937 rng(11);
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate)
        for (bool bTPGDON : {false, true}) {
            for (uint32_t w : {1u, 3u, 8u, 13u, 16u, 23u, 29u, 30u, 61u, 62u, 130u}) {
                SCOPED_TRACE(testing::Message() << "template " << nTemplate << " tpgdon " << bTPGDON << " w " << w);
                const uint32_t uSeed = w * 8 + uint32_t(nTemplate) * 2 + bTPGDON + 2000;
                for (uint32_t h : {1u, 2u, 17u}) {
                    ExpectSameAsReference(RandomImage(w, h, uSeed, 30, bTPGDON), Nominal(nTemplate, bTPGDON),
                                          Feed::TakingTurns, uSeed, Rows::Memory);
                    ExpectSameAsReference(SparseImage(w, h, uSeed), RandomAT(nTemplate, bTPGDON, rng),
                                          Feed::TakingTurns, uSeed, Rows::Memory);
                }
            }
            // White runs taken a byte at a time, row after row.
            SCOPED_TRACE(testing::Message() << "template " << nTemplate << " tpgdon " << bTPGDON << " wide");
            ExpectSameAsReference(SparseImage(3001, 12, 5), Nominal(nTemplate, bTPGDON), Feed::FastOnly, 5,
                                  Rows::Memory);
        }
}

// Rows of a few thousand white pixels let the context-0 state reach Qe 1, where the row
// loop takes white runs a byte at a time; tall regions let far AT rows be read.
TEST(DecodePaths, WideSparsePagesAndFarATRows) {
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate)
        for (bool bTPGDON : {false, true}) {
            SCOPED_TRACE(testing::Message() << "template " << nTemplate << " tpgdon " << bTPGDON);
            const uint32_t uSeed = 77 + uint32_t(nTemplate) * 2 + bTPGDON;
            ExpectSameAsReference(SparseImage(3001, 40, uSeed), Nominal(nTemplate, bTPGDON), Feed::TakingTurns, uSeed);
            Image blank(2048, 24);
            blank.Set(2047, 20, 1);
            blank.Set(1000, 21, 1);
            ExpectSameAsReference(blank, Nominal(nTemplate, bTPGDON), Feed::FastOnly, uSeed);
            RegionParams far = Nominal(nTemplate, bTPGDON);
            far.at[0] = 127, far.at[1] = -128;
            if (nTemplate == 0) far.at[2] = -128, far.at[3] = -1, far.at[4] = -1, far.at[5] = 0;
            ExpectSameAsReference(RandomImage(150, 140, uSeed, 20, bTPGDON), far, Feed::TakingTurns, uSeed);
        }
}

// A context entry with a state index above 46 fails the decision that reads it, at the
// same call and in the same way on both paths.
TEST(DecodePaths, CorruptContextEntryFailsAtTheSameDecision) {
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        const Image img = SparseImage(300, 20, 9);
        const RegionParams p = Nominal(nTemplate);
        const std::vector<uint8_t> coded = EncodeRegion(img, p);
        for (const int nLoop : LoopsFor(img, p)) {
            Decoder ref(img, p), fast(img, p, nLoop);
            int32_t nRef = RESULT_NEED_MORE_DATA;
            for (size_t i = 0; nRef == RESULT_NEED_MORE_DATA; ++i) {
                if (i == coded.size() / 3) ref.mq.pContexts[0] = fast.mq.pContexts[0] = 0x2F;
                const uint8_t ucByte = i < coded.size() ? coded[i] : 0xFF;
                uint32_t uRef = 0, uFast = 0;
                nRef = ref.Call(&ucByte, 1, true, uRef);
                const int32_t nFast = fast.Call(&ucByte, 1, false, uFast);
                ASSERT_EQ(nFast, nRef) << "loop " << nLoop << " byte " << i;
                ASSERT_EQ(Position(fast), Position(ref)) << "loop " << nLoop << " byte " << i;
            }
            EXPECT_EQ(nRef, RESULT_INV_PARAMETER) << nLoop;
            EXPECT_EQ(fast.mq.nStatus, MQ_INPUT_AVAILABLE);
        }
    }
}

// A call stopped for input leaves its registers in the record for the next one. Calls with
// an empty window in between (either path, deciding nothing) and the plain procedure
// moving on must leave every later call where the plain procedure is, whichever path
// resumes; and after a fresh set-up the old registers are never taken up.
TEST(DecodePaths, ResumeAfterEmptyCallsOtherPathAndSetUp) {
    for (const int nLoop : {int(RowLoopIndex(0, true)), int(DEC_ROW_LOOP_T0_BMI)})
        for (uint32_t w : {7u, 64u, 129u, 1500u}) {
            if (!Dec_RowLoopRunsHere(uint8_t(nLoop))) continue;
            SCOPED_TRACE(testing::Message() << "loop " << nLoop << " w " << w);
            const Image img = RandomImage(w, 9, w, 40, false);
            const RegionParams p = Nominal(0);
            const std::vector<uint8_t> coded = EncodeRegion(img, p);
            Decoder ref(img, p), fast(img, p, nLoop);
            std::mt19937 rng(w);
            int32_t nResult = RESULT_NEED_MORE_DATA;
            bool bResumed = false;  // a stop left registers that a later call took up
            for (size_t i = 0; nResult == RESULT_NEED_MORE_DATA; ++i) {
                ASSERT_LT(i, coded.size() + 100000) << "no end";
                const uint8_t ucByte = i < coded.size() ? coded[i] : 0xFF;
                uint32_t uRef = 0, uFast = 0, uEmpty = 0;
                if (rng() % 3 == 0) {
                    const int32_t nEmpty = ref.Call(&ucByte, 0, true, uEmpty);
                    ASSERT_EQ(fast.Call(&ucByte, 0, rng() & 1, uEmpty), nEmpty);
                    ASSERT_EQ(uEmpty, 0u);
                    ASSERT_EQ(Position(fast), Position(ref)) << "byte " << i;
                }
                nResult = ref.Call(&ucByte, 1, true, uRef);
                if (fast.s.uResumeRow == fast.s.uRow) bResumed = true;
                const int32_t nFast = fast.Call(&ucByte, 1, rng() % 4 == 0, uFast);
                ASSERT_EQ(nFast, nResult) << "byte " << i;
                ASSERT_EQ(uFast, uRef) << "byte " << i;
                ASSERT_EQ(Position(fast), Position(ref)) << "byte " << i;
            }
            EXPECT_TRUE(bResumed);
            EXPECT_TRUE(fast.m_rows == img);

            // Set up again on the same record with registers left at row 0: none of them is used.
            Decoder again(img, p, nLoop);
            uint32_t uUsed = 0;
            ASSERT_EQ(again.Call(coded.data(), 1, false, uUsed), RESULT_NEED_MORE_DATA);
            ASSERT_EQ(Dec_FreeDecoder(&again.s), RESULT_SUCCESS);
            again.s.uResumePair = ~uint64_t{0};
            again.s.uResumePixels = ~0u;
            again.s.uResumeCX = 0xFFFF;
            ASSERT_EQ(again.Reinit(img, p), RESULT_SUCCESS);
            again.s.ucRowLoop = uint8_t(nLoop);
            EXPECT_EQ(again.s.uResumeRow, DEC_NO_RESUME);
            nResult = RESULT_NEED_MORE_DATA;
            for (size_t i = 0; nResult == RESULT_NEED_MORE_DATA && i < coded.size() + 100000; ++i) {
                const uint8_t ucByte = i < coded.size() ? coded[i] : 0xFF;
                nResult = again.Call(&ucByte, 1, false, uUsed);
            }
            EXPECT_EQ(nResult, RESULT_DECODE_DONE);
            EXPECT_TRUE(again.m_rows == img);
        }
}

// A whole symbol-sized region by the narrow loops without a record (Dec_DecodeNarrowRegion),
// in templates 0 and 1: regions one after another in one stream and context table, each
// from blank rows, the widest the loops take included; the rows, and the MQ decoder where
// each region ends, are the plain procedure's (bytes taken in pairs, so up to one byte
// ahead). A window that runs dry and a corrupt context entry fail the region.
class NarrowRegions : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(DecodePaths, NarrowRegions, testing::Values(uint8_t{0}, uint8_t{1}),
                         [](const testing::TestParamInfo<uint8_t>& pi) { return "T" + std::to_string(pi.param); });
TEST_P(NarrowRegions, WholeWithoutARecord) {
    const uint8_t ucTemplate = GetParam();
    const RegionParams p = Nominal(ucTemplate);
    const uint32_t aSizes[][2] = {{1, 1}, {13, 14}, {7, 3}, {61, 9}, {29, 5}, {30, 4}, {1, 20}, {57, 6}, {24, 2}};
    std::vector<Image> images;
    MqEncoder enc;
    for (const auto& size : aSizes) {
        images.push_back(RandomImage(size[0], size[1], size[0] * 31 + size[1], 40));
        EncodeRegionInto(enc, images.back(), p);
    }
    std::vector<uint8_t> coded = enc.Finish();
    coded.resize(coded.size() + 64, 0xFF);

    for (const uint8_t ucLoop : {DEC_ROW_LOOP_T0_NARROW, DEC_ROW_LOOP_T0_NARROW_BMI}) {
        if (!Dec_RowLoopRunsHere(ucLoop)) continue;
        SCOPED_TRACE(testing::Message() << "row loop " << int(ucLoop));
        // The plain procedure: a record per region on the one MQ state and table.
        std::vector<uint8_t> refContexts(MQ_CONTEXT_COUNT, 0), contexts(MQ_CONTEXT_COUNT, 0);
        JBG2_ARITHDECODER_STATUS ref{}, mq{};
        ref.pContexts = refContexts.data();
        mq.pContexts = contexts.data();
        ref.bKeepContexts = mq.bKeepContexts = 1;
        Dec_ArithDecodeInit(&ref);
        Dec_ArithDecodeInit(&mq);
        ref.pNext = mq.pNext = coded.data();
        ref.pEnd = mq.pEnd = coded.data() + coded.size();
        for (const Image& img : images) {
            SCOPED_TRACE(testing::Message() << img.uWidth << " x " << img.uHeight);
            Decoder plain(img, p);
            JBG2_ARITHDECODER_STATUS& own = plain.mq;
            own.A = ref.A, own.C = ref.C, own.CT = ref.CT, own.B = ref.B, own.bInitPending = ref.bInitPending;
            own.bFirstByteTaken = ref.bFirstByteTaken;
            std::memcpy(own.pContexts, refContexts.data(), MQ_CONTEXT_COUNT);
            uint32_t uUsed = 0;
            ASSERT_EQ(plain.Call(ref.pNext, size_t(ref.pEnd - ref.pNext), true, uUsed), RESULT_DECODE_DONE);
            ASSERT_TRUE(plain.m_rows == img);
            ref.A = own.A, ref.C = own.C, ref.CT = own.CT, ref.B = own.B, ref.bInitPending = own.bInitPending;
            ref.bFirstByteTaken = own.bFirstByteTaken;
            ref.pNext += uUsed;
            std::memcpy(refContexts.data(), own.pContexts, MQ_CONTEXT_COUNT);

            Image rows(img.uWidth, img.uHeight);
            ASSERT_EQ(Dec_DecodeNarrowRegion(&mq, ucLoop, ucTemplate, img.uWidth, img.uHeight, rows.data.data(),
                                             rows.Stride()),
                      RESULT_DECODE_DONE);
            EXPECT_TRUE(rows == img);
            // The same decoder state, bytes taken in pairs: at most one byte more taken, which
            // stands in C where the plain procedure's next byte input will put it.
            const ptrdiff_t nAhead = mq.pNext - ref.pNext;
            ASSERT_TRUE(nAhead == 0 || nAhead == 1) << nAhead;
            JBG2_ARITHDECODER_STATUS expected = ref;
            if (nAhead == 1) {
                expected.B = *ref.pNext;
                expected.C = ref.C + (uint32_t(expected.B) << (8 - ref.CT));
                expected.CT = ref.CT + 8;
            }
            EXPECT_EQ(std::vector<uint32_t>({mq.A, mq.C, uint32_t(mq.CT), uint32_t(mq.B)}),
                      std::vector<uint32_t>({expected.A, expected.C, uint32_t(expected.CT), uint32_t(expected.B)}));
            EXPECT_TRUE(contexts == refContexts);
        }

        // The first region again with its data cut short, then with a corrupt entry.
        JBG2_ARITHDECODER_STATUS cut{};
        cut.pContexts = contexts.data();
        Dec_ArithDecodeInit(&cut);
        cut.pNext = coded.data();
        cut.pEnd = coded.data() + 3;
        Image rows(61, 9);
        EXPECT_EQ(Dec_DecodeNarrowRegion(&cut, ucLoop, ucTemplate, 61, 9, rows.data.data(), rows.Stride()),
                  RESULT_NEED_MORE_DATA);
        EXPECT_EQ(cut.nStatus, MQ_INPUT_EXHAUSTED);
        Dec_ArithDecodeInit(&cut);
        contexts[0] = 0x2F;
        cut.pEnd = coded.data() + coded.size();
        EXPECT_EQ(Dec_DecodeNarrowRegion(&cut, ucLoop, ucTemplate, 61, 9, rows.data.data(), rows.Stride()),
                  RESULT_INV_PARAMETER);
    }
}
