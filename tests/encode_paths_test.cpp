// Every row loop of the encoder's table against the plain loop (Enc_EncodeGBSgmDataReference),
// each run explicitly, not only the one Enc_EncodeGBSgmData picks: the same bytes, data
// length and row fetches, for every template, random and nominal AT pixels, TPGDON, both
// SLTP numberings, inverted rows and padding bits set in the bitmap.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "encode/gb_encoder_paths.hpp"
#include "encode/memory_region.hpp"
#include "encode/save_driver.hpp"
#include "save_test_support.hpp"
#include "test_support.hpp"

using namespace SaveTest;

namespace {

// The row loops each test ran, by index.
std::set<int32_t> g_loopsRun;

struct Coded {
    int32_t nResult = 0;
    std::vector<uint8_t> bytes;  // data length, region data header, coded data
    std::vector<int32_t> fetches;
};

Coded EncodeWith(int32_t nRowLoop, TestBitmap& bitmap, const FILEJBIG2OPTIONS& options, int32_t bInvert) {
    TestStream stream;
    SAVEDISPATCH dispatch = MakeDispatch(bitmap, stream, options);
    SAVEFILESTRUCT supply{&bitmap.handle};
    JBG2_ENCODER encoder{};
    Coded coded;
    RowLog::rows.clear();
    EXPECT_EQ(Enc_StartJbg2(&encoder, &dispatch), RESULT_SUCCESS);
    EXPECT_EQ(Enc_OpenFile(&dispatch, encoder.pVornBuffer, "out"), RESULT_SUCCESS);
    const uint32_t uHeaders = options.ucTemplateType == 0 ? 26 : 20;
    const std::vector<uint8_t> placeholder(4 + uHeaders, 0);
    EXPECT_EQ(Enc_WriteJbg2File(placeholder.data(), uint32_t(placeholder.size()), &encoder), RESULT_SUCCESS);
    coded.nResult = Enc_EncodeGBSgmDataWithRowLoop(&encoder, &dispatch, &bitmap.handle, &supply, bInvert, options,
                                                   uHeaders, nRowLoop);
    (void)Enc_CloseFile(&dispatch, encoder.pVornBuffer);
    Enc_Free(&encoder);
    coded.bytes = stream.data;
    coded.fetches = RowLog::rows;
    return coded;
}

void ExpectSameAsReference(TestBitmap& bitmap, const FILEJBIG2OPTIONS& options, int32_t bInvert = 0) {
    const Coded ref = EncodeWith(ENC_ROW_LOOP_REFERENCE, bitmap, options, bInvert);
    ASSERT_EQ(ref.nResult, RESULT_SUCCESS);
    for (int32_t nLoop = ENC_ROW_LOOP_CHOSEN; nLoop < ENC_ROW_LOOP_COUNT; ++nLoop) {
        if (nLoop == ENC_ROW_LOOP_REFERENCE || (nLoop >= 0 && !Enc_RowLoopFits(options, nLoop))) continue;
        SCOPED_TRACE(testing::Message() << "row loop " << nLoop);
        const Coded fast = EncodeWith(nLoop, bitmap, options, bInvert);
        EXPECT_EQ(fast.nResult, ref.nResult);
        EXPECT_EQ(fast.bytes, ref.bytes);
        EXPECT_EQ(fast.fetches, ref.fetches);
        g_loopsRun.insert(nLoop);
    }
}

// Mostly white with blobs and dots; some rows repeat the row above.
TestBitmap SparseBitmap(int32_t w, int32_t h, uint32_t uSeed) {
    TestBitmap b(w, h);
    std::mt19937 rng(uSeed);
    for (int32_t y = 0; y < h; ++y) {
        const bool bRepeat = y > 0 && rng() % 4 == 0;
        for (int32_t x = 0; x < w; ++x) {
            const bool bBlob = (x / 13 + y / 5) % 7 == 0 && (uint32_t(x) * 31 + uint32_t(y) * 17 + uSeed) % 11 < 6;
            b.Set(x, y, bRepeat ? b.Get(x, y - 1) : bBlob || rng() % 400 == 0);
        }
    }
    return b;
}

FILEJBIG2OPTIONS RandomAT(uint8_t ucTemplate, uint32_t uFlags, std::mt19937& rng) {
    FILEJBIG2OPTIONS o = NominalOptions(ucTemplate, uFlags);
    int8_t* at[8] = {&o.GBATX1, &o.GBATY1, &o.GBATX2, &o.GBATY2, &o.GBATX3, &o.GBATY3, &o.GBATX4, &o.GBATY4};
    const int nCount = ucTemplate == 0 ? 4 : 1;
    for (int i = 0; i < nCount; ++i) {
        const int aY[] = {0, -1, -2, -128, -int(rng() % 128) - 1};
        const int aX[] = {127, -128, int(rng() % 256) - 128, int(rng() % 256) - 128};
        int nY = aY[rng() % 5], nX = aX[rng() % 4];
        if (nY == 0 && nX >= 0) nX = -1 - int(rng() % 128);
        *at[2 * i] = int8_t(nX);
        *at[2 * i + 1] = int8_t(nY);
    }
    return o;
}

}  // namespace

TEST(EncodePaths, EveryTemplateWidthAndATKind) {
    g_loopsRun.clear();
    std::mt19937 rng(3);
    for (uint8_t ucTemplate = 0; ucTemplate < 4; ++ucTemplate)
        for (uint32_t uFlags : {0u, SAVE_TPGDON, SAVE_TPGDON | SAVE_T88_SLTP})
            for (const int32_t w : testsupport::PATH_TEST_WIDTHS) {
                SCOPED_TRACE(testing::Message() << "template " << int(ucTemplate) << " flags " << uFlags << " w " << w);
                const uint32_t uSeed = uint32_t(w) * 16 + ucTemplate * 4 + uFlags;
                TestBitmap noise(w, 12);
                noise.FillRandom(uSeed, 0.3);  // padding bits too
                ExpectSameAsReference(noise, NominalOptions(ucTemplate, uFlags), int32_t(uSeed & 1));
                TestBitmap sparse = SparseBitmap(w, 12, uSeed);
                ExpectSameAsReference(sparse, NominalOptions(ucTemplate, uFlags));
                const FILEJBIG2OPTIONS at = RandomAT(ucTemplate, uFlags, rng);
                SCOPED_TRACE(testing::Message() << "A1 " << int(at.GBATX1) << "," << int(at.GBATY1) << " A2 "
                                                << int(at.GBATX2) << "," << int(at.GBATY2) << " A3 " << int(at.GBATX3)
                                                << "," << int(at.GBATY3) << " A4 " << int(at.GBATX4) << ","
                                                << int(at.GBATY4));
                ExpectSameAsReference(noise, at);
                ExpectSameAsReference(sparse, at, 1);
            }
    // Every entry of the table ran, and the entry point's own choice.
    for (int32_t nLoop = ENC_ROW_LOOP_CHOSEN; nLoop < ENC_ROW_LOOP_COUNT; ++nLoop) {
        if (nLoop != ENC_ROW_LOOP_REFERENCE) {
            EXPECT_EQ(g_loopsRun.count(nLoop), 1u) << "row loop " << nLoop;
        }
    }
}

// A loop made for other AT pixels or another template is refused, not run.
TEST(EncodePaths, RowLoopThatDoesNotFitIsRefused) {
    TestBitmap bitmap(40, 3);
    FILEJBIG2OPTIONS at = NominalOptions(1, 0);
    at.GBATX1 = -2;
    EXPECT_EQ(EncodeWith(RowLoopIndex(1, true), bitmap, at, 0).nResult, RESULT_INV_PARAMETER);
    EXPECT_EQ(EncodeWith(RowLoopIndex(2, false), bitmap, at, 0).nResult, RESULT_INV_PARAMETER);
    EXPECT_EQ(EncodeWith(RowLoopIndex(1, false), bitmap, at, 0).nResult, RESULT_SUCCESS);
}

// Wide white rows let the context-0 state reach Qe 1, where white runs are coded a byte at
// a time; an inverted white page (all black in the bitmap) takes the same road.
TEST(EncodePaths, WideSparsePagesAndFarATRows) {
    for (uint8_t ucTemplate = 0; ucTemplate < 4; ++ucTemplate)
        for (uint32_t uFlags : {0u, SAVE_TPGDON}) {
            SCOPED_TRACE(testing::Message() << "template " << int(ucTemplate) << " flags " << uFlags);
            TestBitmap sparse = SparseBitmap(3001, 40, 11 + ucTemplate);
            ExpectSameAsReference(sparse, NominalOptions(ucTemplate, uFlags));
            TestBitmap blank(2048, 24);
            blank.Set(2047, 20, true);
            blank.Set(1000, 21, true);
            ExpectSameAsReference(blank, NominalOptions(ucTemplate, uFlags));
            blank.Invert();
            ExpectSameAsReference(blank, NominalOptions(ucTemplate, uFlags), 1);
            TestBitmap tall(150, 140);
            tall.FillRandom(5 + ucTemplate, 0.2);
            FILEJBIG2OPTIONS far = NominalOptions(ucTemplate, uFlags);
            far.GBATX1 = 127, far.GBATY1 = -128;
            if (ucTemplate == 0) far.GBATX2 = -128, far.GBATY2 = -1, far.GBATX3 = -1, far.GBATY3 = 0;
            ExpectSameAsReference(tall, far);
        }
}

// The region encoder into memory (symbol bitmaps) runs the same row loops on a stream the
// caller holds: its bytes are the save path's coded data, for every template, AT kind and
// TPGDON (T.88's SLTP numbering, the only one a stream of many regions uses).
TEST(EncodePaths, MemoryRegionsCodeAsTheSavePath) {
    std::mt19937 rng(9);
    for (uint8_t ucTemplate = 0; ucTemplate < 4; ++ucTemplate)
        for (uint32_t uFlags : {0u, SAVE_TPGDON | SAVE_T88_SLTP})
            for (int32_t w : {1, 7, 8, 9, 31, 33, 129, 200}) {
                SCOPED_TRACE(testing::Message() << "template " << int(ucTemplate) << " flags " << uFlags << " w " << w);
                TestBitmap bitmap = SparseBitmap(w, 17, uint32_t(w) + ucTemplate);
                if (w % 2) bitmap.FillRandom(uint32_t(w), 0.3);  // padding bits set too
                for (const FILEJBIG2OPTIONS& options :
                     {NominalOptions(ucTemplate, uFlags | SAVE_NO_END_MARKER),
                      RandomAT(ucTemplate, uFlags | SAVE_NO_END_MARKER, rng)}) {
                    const Coded saved = EncodeWith(ENC_ROW_LOOP_REFERENCE, bitmap, options, 0);
                    ASSERT_EQ(saved.nResult, RESULT_SUCCESS);
                    const size_t uSkip = 4 + (ucTemplate == 0 ? 26 : 20);
                    const std::vector<uint8_t> expected(saved.bytes.begin() + long(uSkip), saved.bytes.end());

                    MQ_MEMORY_ENCODER encoder;
                    std::vector<uint8_t> contexts(MQ_ENC_CONTEXT_COUNT, 0);
                    Enc_MemoryEncoderStart(&encoder);
                    MEMORY_REGION_ENCODE_PARAMS params{uint32_t(w), 17, ucTemplate, (uFlags & SAVE_TPGDON) ? 1 : 0,
                                                       {options.GBATX1, options.GBATY1, options.GBATX2, options.GBATY2,
                                                        options.GBATX3, options.GBATY3, options.GBATX4, options.GBATY4}};
                    ASSERT_EQ(Enc_EncodeRegionFromMemory(&encoder, contexts.data(), &params, bitmap.pixels.data(),
                                                         bitmap.handle.BytesPerLine),
                              RESULT_SUCCESS);
                    ASSERT_TRUE(Enc_MemoryEncoderFinish(&encoder));
                    EXPECT_EQ(encoder.bytes, expected);
                }
            }
}
