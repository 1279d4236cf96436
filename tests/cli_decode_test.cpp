// jb2 decode, run as the user runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "test_env.hpp"
#include "test_support.hpp"

namespace {

using RunResult = testenv::ToolRun;
using testenv::Quote;

std::string Slurp(const std::string& path) { return testenv::ReadText(path); }

class Jb2Decode : public ::testing::Test {
protected:
    // Tests run in parallel processes: every file name carries the test's name.
    std::string Path(const std::string& strName) const {
        return testing::TempDir() + "/jb2dec_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               strName;
    }
    // Standard input is /dev/null by default, so a command that reads it meets the end at once and
    // the test does not hang.
    RunResult Run(const std::string& strArgs, const std::string& strStdin = "/dev/null") {
        return testenv::RunJb2(strArgs, {.strDir = "", .strStdin = strStdin});
    }
    // The coded file and its expected image differ in the extension alone, so one template number
    // gives both.
    static std::string Crafted(int nTemplate, const char* szExt) {
        return testenv::SharedPath("testfiles/crafted/sltp-context-t" + std::to_string(nTemplate) + "-tpgdon" + szExt);
    }
};

}  // namespace

TEST_F(Jb2Decode, WritesTheExpectedPbm) {
    TAVRIX_NEEDS_SHARED_FILES();
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        const std::string strOut = Path("out.pbm");
        const RunResult run = Run("decode --sltp t88 " + Quote(Crafted(nTemplate, ".jb2")) + " " + Quote(strOut));
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        // The files are compared whole, so the PBM header must match as well as the pixels.
        EXPECT_EQ(Slurp(strOut), Slurp(Crafted(nTemplate, ".pbm"))) << nTemplate;
    }
}

TEST_F(Jb2Decode, StandardInputAndOutput) {
    TAVRIX_NEEDS_SHARED_FILES();
    // The first "-" reads the redirected file, the second sends the image to standard output,
    // where it must equal the PBM byte for byte.
    const RunResult run = Run("decode --sltp t88 - -", Crafted(1, ".jb2"));
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, Slurp(Crafted(1, ".pbm")));
}

// Needs no shared files, since the input is built here from a random image; the image itself is
// what the decoded output is checked against.
TEST_F(Jb2Decode, ReferenceFileOfEveryTemplate) {
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        testsupport::FileParams f;
        f.region = testsupport::Nominal(nTemplate, true);
        const testsupport::Image img = testsupport::RandomImage(75, 20, 3 + nTemplate, 40, true);
        const std::vector<uint8_t> file = testsupport::MakeFile(img, f);
        const std::string strIn = Path("in.jb2");
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before jb2 opens it.
        std::ofstream(strIn, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
        const RunResult run = Run("decode " + Quote(strIn) + " -");
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const std::vector<uint8_t> pbm(run.strOut.begin(), run.strOut.end());
        EXPECT_TRUE(testsupport::ReadPbm(pbm) == img);
        // The header is 9 characters long, 3 for the magic line and 6 for the size line.
        EXPECT_EQ(run.strOut.substr(0, 9), "P4\n75 20\n");
    }
}

TEST_F(Jb2Decode, FailuresNameTheFileAndWriteNothing) {
    TAVRIX_NEEDS_SHARED_FILES();
    const std::string strOut = Path("never.pbm");
    // A file left by an earlier run would make the check for its absence fail below.
    std::remove(strOut.c_str());
    struct Case {
        std::string strArgs;
        std::string strStdin;
        std::string strErrStart;
        std::string strCode;
    };
    const std::string strCrafted = Crafted(0, ".jb2");
    const std::string strUbc = testenv::SharedPath("testfiles/ubc/042_2.jb2");
    // In order: a missing input, a strict refusal, a pixel limit, empty standard input, and an
    // output folder that does not exist. The last one must blame the output path, not the input.
    const Case cases[] = {
        {"decode /no/such/file.jb2 " + Quote(strOut), "/dev/null", "jb2: /no/such/file.jb2: ", "(-10)"},
        {"decode --strict " + Quote(strUbc) + " " + Quote(strOut), "/dev/null", "jb2: " + strUbc + ": ", "(-16)"},
        {"decode --max-pixels 100 " + Quote(strCrafted) + " " + Quote(strOut), "/dev/null",
         "jb2: " + strCrafted + ": ", "(-100)"},
        {"decode - " + Quote(strOut), "/dev/null", "jb2: standard input: ", ""},
        {"decode " + Quote(strCrafted) + " /no/such/dir/out.pbm", "/dev/null", "jb2: /no/such/dir/out.pbm: ",
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        const RunResult run = Run(c.strArgs, c.strStdin);
        EXPECT_EQ(run.nExit, 1) << c.strArgs;
        // rfind from position 0 matches at the start or not at all, so this asks whether the
        // message begins with the file's name.
        EXPECT_EQ(run.strErr.rfind(c.strErrStart, 0), 0u) << run.strErr;
        // The newline after the code means that the code ends its line; with the empty code of
        // standard input, just a newline is asked for.
        EXPECT_NE(run.strErr.find(c.strCode + "\n"), std::string::npos) << run.strErr;
        EXPECT_FALSE(std::ifstream(strOut).good()) << c.strArgs;
    }
    // A wrong command line exits with 2, a file that fails with 1.
    EXPECT_EQ(Run("decode").nExit, 2);  // usage
}
