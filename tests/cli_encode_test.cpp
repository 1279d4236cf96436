// jb2 encode, run as a program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "save_test_support.hpp"
#include "test_env.hpp"

namespace {

namespace fs = std::filesystem;

using testenv::ReadFile;
using testenv::WriteText;

// Gives every test a folder named after itself, so that fixed names such as out.jb2 do not meet
// those of another test of this fixture.
class CliEncode : public ::testing::Test {
protected:
    void SetUp() override {
        dir = SaveTest::TempDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
    }
    // Runs jb2 in the test's folder; what it wrote to standard output and error.
    std::string Jb2(const std::string& sArgs, int& nExit) {
        // The command runs inside the folder, so bare file names and shell redirections in sArgs
        // land there.
        const testenv::ToolRun run = testenv::RunJb2(sArgs, {.strDir = dir.string()});
        nExit = run.nExit;
        return run.strOut + run.strErr;
    }
    // A 21 x 3 image as raw P4 and as plain P1.
    static std::string RawPbm() {
        std::string s = "P4\n# comment\n21 3\n";
        // A row of 21 pixels takes 3 bytes, the low 3 bits of the last being padding: 0xA8 is
        // 10101 and three zeros.
        const unsigned char rows[] = {0xF0, 0x0F, 0xA8, 0x00, 0x00, 0x00, 0x81, 0x42, 0x18};
        s.append(reinterpret_cast<const char*>(rows), sizeof(rows));
        return s;
    }
    static std::string PlainPbm() {
        // The same pixels as RawPbm, digit by digit; the spaces inside two of the rows must be
        // skipped, not counted as pixels.
        return "P1\n21 3\n111100000000111110101\n000000000000 000000000\n1000000101000010 00011\n";
    }
    fs::path dir;
};

TEST_F(CliEncode, RawAndPlainInputDecodeBackWithJbig2dec) {
    if (!SaveTest::HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
    WriteText(dir / "raw.pbm", RawPbm());
    WriteText(dir / "plain.pbm", PlainPbm());
    for (const char* szOptions : {"", "--template 1 --at -2,0", "--template 3 --tpgdon --sltp t88",
                                  "--at 1,-1,-3,-1,2,-2,-2,-2 --no-end-marker"}) {
        for (const char* szIn : {"raw.pbm", "plain.pbm"}) {
            int nExit = 0;
            const std::string sOut = Jb2(std::string("encode ") + szIn + " out.jb2 " + szOptions, nExit);
            ASSERT_EQ(nExit, 0) << sOut;
            const testenv::ToolRun peer =
                testenv::Run("jbig2dec -q -t pbm -o back.pbm out.jb2", {.strDir = dir.string()});
            ASSERT_EQ(peer.nExit, 0) << peer.strErr;
            const std::vector<uint8_t> back = ReadFile(dir / "back.pbm");
            // The comment in RawPbm's header is not expected back, so the header is written anew
            // and just the 9 bytes of pixels are taken over.
            const std::string sExpected = "P4\n21 3\n" + RawPbm().substr(RawPbm().size() - 9);
            EXPECT_EQ(std::string(back.begin(), back.end()), sExpected) << szIn << " " << szOptions;
        }
    }
}

TEST_F(CliEncode, StandardStreamsEmbeddedFormAndResolution) {
    WriteText(dir / "raw.pbm", RawPbm());
    int nExit = 0;
    Jb2("encode - - --embedded --resolution 300,150 < raw.pbm > out.jb2", nExit);
    ASSERT_EQ(nExit, 0);
    const std::vector<uint8_t> file = ReadFile(dir / "out.jb2");
    // Guards the indexing below, which reaches byte 26.
    ASSERT_GT(file.size(), 30u);
    EXPECT_EQ(file[4], 0x30);  // the page information comes first
    // The segment header takes 11 bytes, then come width and height of 4 bytes each, so the x
    // resolution starts at 19 and the y resolution at 23. The two values differ to show a swap.
    EXPECT_EQ(SaveTest::BigEndian32(file, 19), 300u);
    EXPECT_EQ(SaveTest::BigEndian32(file, 23), 150u);
    EXPECT_EQ(file.back(), 0xAC);  // and the coded data comes last
}

TEST_F(CliEncode, RefusedOptionsAreReportedBeforeAnythingIsWritten) {
    WriteText(dir / "raw.pbm", RawPbm());
    // An output that already exists, to show that a refused run does not empty or replace it.
    WriteText(dir / "keep.jb2", "old");
    struct Case {
        const char* szArgs;
        const char* szWords;
    };
    // Each case breaks one rule: 0,0 is the pixel being coded itself, template 0 is given one pair
    // where it takes four, and 200 is past 127.
    const Case cases[] = {
        {"--template 4", "--template must be"},
        {"--template 2 --at 0,0", "does not lie before the pixel"},
        {"--template 0 --at 3,-1", "four X,Y pairs"},
        {"--at 3,-1,-3,-1,2,-2,200,-2", "between -128 and 127"},
        {"--sltp other", "--sltp must be"},
        {"--resolution -3", "--resolution takes"},
    };
    for (const Case& c : cases) {
        for (const char* szOut : {"new.jb2", "keep.jb2"}) {
            int nExit = 0;
            const std::string sOut = Jb2(std::string("encode raw.pbm ") + szOut + " " + c.szArgs, nExit);
            EXPECT_NE(nExit, 0) << c.szArgs;
            EXPECT_NE(sOut.find(c.szWords), std::string::npos) << sOut;
        }
        EXPECT_FALSE(fs::exists(dir / "new.jb2")) << c.szArgs;
        const std::vector<uint8_t> kept = ReadFile(dir / "keep.jb2");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
    }
    int nExit = 0;
    // Two of the last row's three bytes are cut off: rows 0 and 1 are whole and row 2, counted
    // from 0, has a single byte. This fault shows up in the input's data, not in the options.
    WriteText(dir / "short.pbm", RawPbm().substr(0, RawPbm().size() - 2));
    const std::string sOut = Jb2("encode short.pbm keep.jb2", nExit);
    EXPECT_EQ(nExit, 1);
    EXPECT_NE(sOut.find("ends at row 2"), std::string::npos) << sOut;
    size_t uFiles = 0;
    for (const auto& entry : fs::directory_iterator(dir)) uFiles += entry.is_regular_file();
    // Three files means that new.jb2 was not made and that the failed run on short.pbm cleaned up
    // after itself.
    EXPECT_EQ(uFiles, 3u);  // raw.pbm, keep.jb2, short.pbm: no temporary file left behind
}

}  // namespace
