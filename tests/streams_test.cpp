// Our host's streams: files through stdio and growable memory blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jbig2_bytes.hpp"
#include "kernel/streams.hpp"

using namespace Tavrix::Kernel;
using namespace Tavrix::Kernel::Codecs;

namespace {

std::vector<uint8_t> Counting(size_t uSize) {
    std::vector<uint8_t> bytes(uSize);
    for (size_t u = 0; u < uSize; ++u) bytes[u] = static_cast<uint8_t>(u * 7 + 3);
    return bytes;
}

StreamHandle OpenForReading(KernelCodecsRedirects& redirects, const std::string& strName) {
    return redirects.Open(strName.c_str(), OPEN_EXISTING, ACCESS_READ, SHARE_READ);
}
StreamHandle OpenForWriting(KernelCodecsRedirects& redirects, const std::string& strName) {
    return redirects.Open(strName.c_str(), OPEN_CREATE_TRUNCATE, ACCESS_READ_WRITE, SHARE_WRITE);
}

// The same read/write/seek contract for both kinds of stream.
void ExerciseStream(KernelCodecsRedirects& redirects, const std::string& strName) {
    const std::vector<uint8_t> bytes = Counting(1000);
    StreamHandle pOut = OpenForWriting(redirects, strName);
    ASSERT_NE(pOut, nullptr);
    EXPECT_EQ(redirects.Write(pOut, bytes.data(), 600), 600u);
    EXPECT_EQ(redirects.Write(pOut, bytes.data() + 600, 400), 400u);
    // Go back and patch, as the writer does with a segment's data length.
    EXPECT_EQ(redirects.Seek(pOut, 10, SEEK_BEGIN), 10);
    const uint8_t ucPatch[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(redirects.Write(pOut, ucPatch, 4), 4u);
    EXPECT_EQ(redirects.Seek(pOut, 0, SEEK_END_OF_STREAM), 1000);
    redirects.Close(pOut);

    std::vector<uint8_t> expected = bytes;
    std::copy(ucPatch, ucPatch + 4, expected.begin() + 10);

    StreamHandle pIn = OpenForReading(redirects, strName);
    ASSERT_NE(pIn, nullptr);
    std::vector<uint8_t> got(1000);
    // One byte at a time, as the decoder reads, then in blocks.
    for (size_t u = 0; u < 100; ++u) ASSERT_EQ(redirects.Read(pIn, &got[u], 1), 1u);
    EXPECT_EQ(redirects.Read(pIn, got.data() + 100, 850), 850u);
    EXPECT_EQ(redirects.Read(pIn, got.data() + 950, 100), 50u);  // short at the end
    EXPECT_EQ(got, expected);
    uint8_t ucByte = 0;
    EXPECT_EQ(redirects.Read(pIn, &ucByte, 1), 0u);  // 0 at the end, every time
    EXPECT_EQ(redirects.Read(pIn, got.data(), 10), 0u);
    EXPECT_EQ(redirects.Read(pIn, &ucByte, 0), 0u);

    EXPECT_EQ(redirects.Seek(pIn, 500, SEEK_BEGIN), 500);
    EXPECT_EQ(redirects.Seek(pIn, -100, SEEK_CURRENT), 400);
    ASSERT_EQ(redirects.Read(pIn, &ucByte, 1), 1u);
    EXPECT_EQ(ucByte, expected[400]);
    EXPECT_EQ(redirects.Seek(pIn, -1, SEEK_BEGIN), -1);  // before the start: refused
    EXPECT_EQ(redirects.Seek(pIn, -402, SEEK_CURRENT), -1);
    EXPECT_EQ(redirects.Seek(pIn, 0, 7), -1);  // no such origin
    ASSERT_EQ(redirects.Read(pIn, &ucByte, 1), 1u);  // position unchanged by refused seeks
    EXPECT_EQ(ucByte, expected[401]);
    redirects.Close(pIn);

    // Create/truncate empties what was there.
    pOut = OpenForWriting(redirects, strName);
    ASSERT_NE(pOut, nullptr);
    redirects.Close(pOut);
    pIn = OpenForReading(redirects, strName);
    ASSERT_NE(pIn, nullptr);
    EXPECT_EQ(redirects.Read(pIn, &ucByte, 1), 0u);
    redirects.Close(pIn);
}

}  // namespace

TEST(FileStreams, ReadWriteSeekEnd) {
    TestBytes::ScratchDir dir("streams");
    FileRedirects files;
    ExerciseStream(files, (dir / "data.bin").string());
    EXPECT_EQ(files.OpenCount(), 0);
    EXPECT_FALSE(files.CloseFailed());
}

TEST(FileStreams, Failures) {
    TestBytes::ScratchDir dir("streams");
    FileRedirects files;
    EXPECT_EQ(OpenForReading(files, (dir / "missing").string()), nullptr);
    EXPECT_EQ(files.Open(nullptr, OPEN_EXISTING, ACCESS_READ, SHARE_READ), nullptr);
    EXPECT_EQ(OpenForWriting(files, (dir / "no-such-dir" / "x").string()), nullptr);
    EXPECT_EQ(files.Open((dir / "x").string().c_str(), 99, ACCESS_READ, SHARE_READ), nullptr);
    EXPECT_EQ(files.OpenCount(), 0);

    // A directory opens for reading with stdio, but every read of it fails.
    StreamHandle pDir = OpenForReading(files, dir.Path().string());
    ASSERT_NE(pDir, nullptr);
    uint8_t ucBuffer[16];
    EXPECT_EQ(files.Read(pDir, ucBuffer, 1), READ_FAILED);
    EXPECT_EQ(files.Read(pDir, ucBuffer, sizeof ucBuffer), READ_FAILED);
    files.Close(pDir);

    // A read-only stream takes no writes.
    TestBytes::WriteFile(dir / "ro.bin", {1, 2, 3});
    StreamHandle pReadOnly = OpenForReading(files, (dir / "ro.bin").string());
    ASSERT_NE(pReadOnly, nullptr);
    EXPECT_EQ(files.Write(pReadOnly, ucBuffer, 3), 0u);
    files.Close(pReadOnly);
    EXPECT_EQ(files.OpenCount(), 0);
}

TEST(FileStreams, WriteThatFailsOnlyAtFlushIsReportedByClose) {
    FileRedirects files;
    StreamHandle pFull = OpenForWriting(files, "/dev/full");
    if (pFull == nullptr) GTEST_SKIP() << "no /dev/full";
    const std::vector<uint8_t> bytes = Counting(100);
    (void)files.Write(pFull, bytes.data(), 100);  // lands in the buffer
    files.Close(pFull);
    EXPECT_TRUE(files.CloseFailed());
}

TEST(MemoryStreams, ReadWriteSeekEnd) {
    MemoryRedirects memory;
    ExerciseStream(memory, "any name");
    EXPECT_EQ(memory.OpenCount(), memory.CloseCount());
}

TEST(MemoryStreams, GrowsAcrossGapsWithZeros) {
    MemoryRedirects memory;
    StreamHandle pStream = OpenForWriting(memory, "");
    ASSERT_EQ(memory.Seek(pStream, 5, SEEK_BEGIN), 5);
    const uint8_t ucByte = 0x7F;
    EXPECT_EQ(memory.Write(pStream, &ucByte, 1), 1u);
    EXPECT_EQ(memory.Data(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x7F}));
    // A seek far past the end is allowed; a write there that cannot be stored fails.
    EXPECT_EQ(memory.Seek(pStream, int64_t{1} << 62, SEEK_BEGIN), int64_t{1} << 62);
    EXPECT_EQ(memory.Write(pStream, &ucByte, 1), 0u);
    EXPECT_EQ(memory.Data().size(), 6u);
    memory.Close(pStream);
}

TEST(MemoryStreams, InjectedFailures) {
    MemoryRedirects memory(Counting(10));
    StreamHandle pStream = OpenForReading(memory, "");
    uint8_t ucBuffer[4];
    memory.FailReadAt(1);
    EXPECT_EQ(memory.Read(pStream, ucBuffer, 2), 2u);
    EXPECT_EQ(memory.Read(pStream, ucBuffer, 2), READ_FAILED);
    EXPECT_EQ(memory.Read(pStream, ucBuffer, 2), 2u);
    EXPECT_EQ(memory.ReadCount(), 3);

    memory.FailWriteAt(0);
    EXPECT_EQ(memory.Write(pStream, ucBuffer, 2), 0u);
    EXPECT_EQ(memory.Write(pStream, ucBuffer, 2), 2u);
    EXPECT_EQ(memory.WriteCount(), 2);

    // A handle that is not the block's is refused by every operation.
    StreamHandle pOther = reinterpret_cast<StreamHandle>(&ucBuffer);
    EXPECT_EQ(memory.Read(pOther, ucBuffer, 1), READ_FAILED);
    EXPECT_EQ(memory.Write(pOther, ucBuffer, 1), 0u);
    EXPECT_EQ(memory.Seek(pOther, 0, SEEK_BEGIN), -1);

    memory.FailOpen(true);
    EXPECT_EQ(OpenForReading(memory, ""), nullptr);
}
