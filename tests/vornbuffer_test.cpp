/*
 * Checks the encoder's output buffer from open to close against a recording stream. Bytes given to
 * Enc_WriteByte gather in a 1024-byte store; a full store or a flush passes them on to the stream
 * or, in memory mode, to a caller's array. Each test opens the buffer through a BufferFixture and
 * then compares results, counters, write sizes and the bytes that arrived. Write failures are
 * injected by the number of the stream write.
 */
#include <gtest/gtest.h>

#include "encode/vornbuffer.hpp"
#include "save_test_support.hpp"

namespace {

using namespace SaveTest;

struct BufferFixture {
    TestStream stream;
    SAVEDISPATCH dispatch;
    VORNBUFFER vb{};
    BufferFixture() { dispatch.pRedirects = &stream; }
    // Runs before the members are destroyed, so the stream still exists. A close after the test's
    // own close or after a failed open does nothing, so a test may end at any point.
    ~BufferFixture() { (void)Enc_CloseFile(&dispatch, &vb); }
    BufferFixture(const BufferFixture&) = delete;
    BufferFixture& operator=(const BufferFixture&) = delete;
    void Put(size_t uCount, uint8_t ucFirst = 0) {
        // Results are dropped so that a test can keep pushing bytes through failing writes. Values
        // wrap to 0 after 255.
        for (size_t i = 0; i < uCount; ++i) (void)Enc_WriteByte(&vb, static_cast<uint8_t>(ucFirst + i));
    }
};

TEST(OutputBuffer, OpenCreatesForReadWriteAndHoldsA1024ByteStore) {
    BufferFixture f;
    ASSERT_EQ(Enc_OpenFile(&f.dispatch, &f.vb, "name.jb2"), RESULT_SUCCESS);
    EXPECT_EQ(f.stream.sOpenedName, "name.jb2");
    EXPECT_EQ(f.stream.nOpenMode, 2);
    EXPECT_EQ(f.stream.nOpenAccess, 3);
    EXPECT_EQ(f.stream.nOpenShare, 2);
    EXPECT_EQ(f.vb.uCapacity, 1024u);
    EXPECT_EQ(f.vb.uCount, 0u);
    // Enc_WriteByte and Enc_FlushBuffer are handed the buffer alone, so it has to carry the link
    // to the dispatch.
    EXPECT_EQ(f.vb.pDispatch, &f.dispatch);
}

TEST(OutputBuffer, OpenFailures) {
    {
        BufferFixture f;
        f.stream.bFailOpen = true;
        EXPECT_EQ(Enc_OpenFile(&f.dispatch, &f.vb, "x"), RESULT_FILE_CREATE);
        EXPECT_EQ(f.vb.pBytes, nullptr);
        EXPECT_EQ(f.vb.uCapacity, 0u);
        // Close after a failed open does nothing.
        EXPECT_EQ(Enc_CloseFile(&f.dispatch, &f.vb), RESULT_SUCCESS);
        EXPECT_EQ(f.stream.nWrites, 0);
        EXPECT_EQ(f.stream.nClose, 0);
    }
    {
        // Declared before the fixture and so destroyed after it, which keeps the watch on during
        // the fixture's own close. Here the open gets its stream but no store, and the close must
        // still release the stream.
        HeapWatch heap(1);
        BufferFixture f;
        EXPECT_EQ(Enc_OpenFile(&f.dispatch, &f.vb, "x"), RESULT_NO_MEMORY);
        EXPECT_EQ(Enc_CloseFile(&f.dispatch, &f.vb), RESULT_SUCCESS);
        EXPECT_EQ(f.stream.nClose, 1);  // the stream was open and is closed by the close
        EXPECT_EQ(heap.Live(), 0);
    }
}

TEST(OutputBuffer, WritesInBatchesOf1024) {
    BufferFixture f;
    ASSERT_EQ(Enc_OpenFile(&f.dispatch, &f.vb, "x"), RESULT_SUCCESS);
    f.Put(1023);
    EXPECT_EQ(f.stream.nWrites, 0);  // fewer than 1024 wait in the store
    EXPECT_EQ(Enc_WriteByte(&f.vb, 0x42), RESULT_SUCCESS);
    ASSERT_EQ(f.stream.writeSizes, std::vector<uint32_t>{1024});
    EXPECT_EQ(f.vb.uCount, 0u);
    EXPECT_EQ(f.stream.data[1023], 0x42);
    // Exactly 1024 bytes: the final flush writes nothing and succeeds on a report of 0.
    EXPECT_EQ(Enc_FlushBuffer(&f.vb), RESULT_SUCCESS);
    // An explicit flush calls the stream even with nothing waiting, as a write of size 0. A close
    // with nothing waiting makes no write.
    EXPECT_EQ(f.stream.writeSizes, (std::vector<uint32_t>{1024, 0}));
    EXPECT_EQ(f.vb.uTotal, 1024u);
}

TEST(OutputBuffer, RecordsBypassTheStoreAndAreNotCounted) {
    BufferFixture f;
    ASSERT_EQ(Enc_OpenFile(&f.dispatch, &f.vb, "x"), RESULT_SUCCESS);
    JBG2_ENCODER encoder{&f.vb, nullptr, 0, 0, 0};
    const uint8_t ucRecord[11] = {1, 2, 3};
    EXPECT_EQ(Enc_WriteJbg2File(ucRecord, 11, &encoder), RESULT_SUCCESS);
    f.Put(5);
    EXPECT_EQ(f.vb.uTotal, 5u);
    // The first record was write 1 and the five bytes still wait in the store, so the next record
    // is write 2.
    f.stream.nFailWriteAt = 2;
    EXPECT_EQ(Enc_WriteJbg2File(ucRecord, 11, &encoder), RESULT_FILE_WRITE);
}

TEST(OutputBuffer, CloseWritesWhatWaits) {
    BufferFixture f;
    ASSERT_EQ(Enc_OpenFile(&f.dispatch, &f.vb, "x"), RESULT_SUCCESS);
    EXPECT_EQ(Enc_CloseFile(&f.dispatch, &f.vb), RESULT_SUCCESS);
    EXPECT_EQ(f.stream.nWrites, 0);
    EXPECT_EQ(f.stream.nClose, 1);

    BufferFixture g;
    ASSERT_EQ(Enc_OpenFile(&g.dispatch, &g.vb, "x"), RESULT_SUCCESS);
    g.Put(5, 10);
    EXPECT_EQ(Enc_CloseFile(&g.dispatch, &g.vb), RESULT_SUCCESS);
    EXPECT_EQ(g.stream.writeSizes, std::vector<uint32_t>{5});
    EXPECT_EQ(g.stream.data, (std::vector<uint8_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(g.stream.nClose, 1);
    EXPECT_EQ(g.vb.pBytes, nullptr);
    EXPECT_EQ(Enc_CloseFile(&g.dispatch, &g.vb), RESULT_SUCCESS);  // safe twice
    EXPECT_EQ(g.stream.nClose, 1);

    BufferFixture h;
    ASSERT_EQ(Enc_OpenFile(&h.dispatch, &h.vb, "x"), RESULT_SUCCESS);
    h.Put(5);
    h.stream.nFailWriteAt = 1;
    // The failed write is reported, yet the stream is closed all the same.
    EXPECT_EQ(Enc_CloseFile(&h.dispatch, &h.vb), RESULT_FILE_WRITE);
    EXPECT_EQ(h.stream.nClose, 1);
}

// After a flush that fell short the store stays full; the next byte retries the flush
// first, so nothing is written past 1024 and the waiting bytes keep their order.
TEST(OutputBuffer, ByteAfterAFailedFlushRetriesItAndTheFailureSticks) {
    BufferFixture f;
    ASSERT_EQ(Enc_OpenFile(&f.dispatch, &f.vb, "x"), RESULT_SUCCESS);
    f.stream.nFailWriteAt = 1;
    f.stream.uShortKeep = 0;
    f.Put(1023);
    EXPECT_EQ(Enc_WriteByte(&f.vb, 0xFF), RESULT_FILE_WRITE);
    EXPECT_EQ(f.vb.uCount, 1024u);
    EXPECT_TRUE(f.stream.data.empty());
    // The retried flush is write 2 and succeeds, so the store is empty when 0xAB goes in. The
    // result still reports the failure of write 1.
    EXPECT_EQ(Enc_WriteByte(&f.vb, 0xAB), RESULT_FILE_WRITE);  // retried, kept, but failed before
    EXPECT_EQ(f.vb.uCount, 1u);
    ASSERT_EQ(f.stream.data.size(), 1024u);
    for (size_t i = 0; i < 1023; ++i) ASSERT_EQ(f.stream.data[i], static_cast<uint8_t>(i));
    EXPECT_EQ(f.stream.data[1023], 0xFF);
    EXPECT_EQ(Enc_FlushBuffer(&f.vb), RESULT_FILE_WRITE);
    EXPECT_EQ(f.stream.data.size(), 1025u);
    EXPECT_EQ(f.stream.data[1024], 0xAB);

    BufferFixture g;  // the host keeps failing: the store never grows
    ASSERT_EQ(Enc_OpenFile(&g.dispatch, &g.vb, "x"), RESULT_SUCCESS);
    g.stream.nFailWriteAt = 1;
    g.stream.bFailWritesAfter = true;
    g.Put(3000);
    EXPECT_EQ(g.vb.uCount, 1024u);
    // uTotal counts the bytes offered, not those kept: 3000 here, against 1024 in the store.
    EXPECT_EQ(g.vb.uTotal, 3000u);
    EXPECT_EQ(Enc_FlushBuffer(&g.vb), RESULT_FILE_WRITE);
}

TEST(OutputBuffer, MemoryModeCopiesWhatFitsAndReportsWhatWasDropped) {
    BufferFixture f;
    ASSERT_EQ(Enc_OpenFile(&f.dispatch, &f.vb, "x"), RESULT_SUCCESS);
    std::vector<uint8_t> target(1500, 0);
    int32_t nSize = 1500;
    // Memory mode is switched on after the open, which has supplied the store. Flushes then go to
    // the target, and the stream sees no writes.
    f.vb.bMemoryMode = 1;
    f.vb.pTarget = target.data();
    f.vb.pTargetSize = &nSize;
    f.Put(1024);
    EXPECT_EQ(f.vb.nTargetPos, 1024);
    EXPECT_EQ(f.vb.uCount, 0u);
    f.Put(10, 7);
    EXPECT_EQ(Enc_FlushBuffer(&f.vb), RESULT_SUCCESS);
    EXPECT_EQ(f.vb.nTargetPos, 1034);
    EXPECT_EQ(target[1024], 7);
    EXPECT_EQ(f.stream.nWrites, 0);
    f.Put(1024);  // 466 fit, the rest is dropped
    EXPECT_EQ(f.vb.nTargetPos, 1500);
    // The target had 1500 - 1034 = 466 bytes free, so 558 of the 1024 were lost. Enc_FlushBufferEx
    // does not report that earlier loss, while Enc_FlushBuffer does.
    EXPECT_EQ(Enc_FlushBufferEx(&f.vb), RESULT_SUCCESS);
    EXPECT_EQ(Enc_FlushBuffer(&f.vb), RESULT_FILE_WRITE);
}

}  // namespace
