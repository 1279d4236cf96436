// The jb2 tool's all-or-nothing file writer, fed in pieces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/file_io.hpp"

using Tavrix::Cli::AtomicFileWriter;

namespace {

struct TempDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("tavrix_file_io_" + std::to_string(::getpid()) + "_" +
                                  testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
    [[nodiscard]] size_t Entries() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path), {}));
    }
};

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// Pieces smaller and larger than the writer's buffer, in any order, arrive whole and in
// order, replacing what stood under the name; no temporary file remains.
TEST(AtomicFileWriter, PiecesArriveWholeAndReplaceTheTarget) {
    TempDir dir;
    const auto target = dir.path / "out.pbm";
    std::ofstream(target) << "old";
    std::vector<uint8_t> expected;
    AtomicFileWriter writer;
    std::string strError;
    ASSERT_TRUE(writer.Open(target.string(), strError)) << strError;
    for (size_t uSize : {size_t{3}, size_t{70000}, size_t{1}, size_t{65536}, size_t{65535}, size_t{200000}, size_t{9}}) {
        std::vector<uint8_t> piece(uSize);
        for (size_t i = 0; i < uSize; ++i) piece[i] = static_cast<uint8_t>(i * 7 + uSize);
        EXPECT_TRUE(writer.Write(piece));
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(FileBytes(target), std::vector<uint8_t>({'o', 'l', 'd'})) << "replaced before the commit";
    ASSERT_TRUE(writer.Commit(strError)) << strError;
    EXPECT_EQ(writer.BytesWritten(), expected.size());
    EXPECT_TRUE(FileBytes(target) == expected);
    EXPECT_EQ(dir.Entries(), 1u);
}

// A writer given up before its commit leaves the old file as it was and nothing else; one
// that cannot create its file fails at once and creates nothing.
TEST(AtomicFileWriter, NothingAppearsWithoutACommit) {
    TempDir dir;
    const auto target = dir.path / "out.pbm";
    std::string strError;
    {
        AtomicFileWriter writer;
        ASSERT_TRUE(writer.Open(target.string(), strError));
        EXPECT_TRUE(writer.Write(std::vector<uint8_t>(100000, 1)));
    }
    EXPECT_EQ(dir.Entries(), 0u);

    std::ofstream(target) << "old";
    {
        AtomicFileWriter writer;
        ASSERT_TRUE(writer.Open(target.string(), strError));
        EXPECT_TRUE(writer.Write(std::vector<uint8_t>(10, 1)));
    }
    EXPECT_EQ(FileBytes(target), std::vector<uint8_t>({'o', 'l', 'd'}));
    EXPECT_EQ(dir.Entries(), 1u);

    AtomicFileWriter missing;
    EXPECT_FALSE(missing.Open((dir.path / "absent" / "out.pbm").string(), strError));
    EXPECT_FALSE(strError.empty());
    EXPECT_FALSE(missing.Write(std::vector<uint8_t>(4, 0)));
    EXPECT_FALSE(missing.Commit(strError));
    EXPECT_EQ(dir.Entries(), 1u);
}
