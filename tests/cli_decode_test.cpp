// jb2 decode, run as the user runs it. Skipped while the tool has no decode command.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.hpp"

namespace {

std::string Quote(const std::string& str) {
    std::string strQuoted = "'";
    for (char c : str) strQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return strQuoted + "'";
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RunResult {
    int nExit = -1;
    std::string strOut, strErr;
};

class Jb2Decode : public ::testing::Test {
protected:
    void SetUp() override {
        const RunResult help = Run("decode --help");
        if (help.nExit != 0 || help.strOut.find("decode") == std::string::npos)
            GTEST_SKIP() << "jb2 has no decode command in this build";
    }
    // Tests run in parallel processes: every file name carries the test's name.
    std::string Path(const std::string& strName) const {
        return testing::TempDir() + "/jb2dec_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               strName;
    }
    RunResult Run(const std::string& strArgs, const std::string& strStdin = "/dev/null") {
        RunResult run;
        const std::string strOut = Path("stdout"), strErr = Path("stderr");
        const std::string strCommand = Quote(TAVRIX_JB2_PATH) + " " + strArgs + " <" + Quote(strStdin) + " >" +
                                       Quote(strOut) + " 2>" + Quote(strErr);
        const int nStatus = std::system(strCommand.c_str());
        run.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        run.strOut = Slurp(strOut);
        run.strErr = Slurp(strErr);
        return run;
    }
    static std::string Crafted(int nTemplate, const char* szExt) {
        return std::string(TAVRIX_SHARED_DIR) + "/testfiles/crafted/sltp-context-t" + std::to_string(nTemplate) +
               "-tpgdon" + szExt;
    }
};

}  // namespace

TEST_F(Jb2Decode, WritesTheExpectedPbm) {
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        const std::string strOut = Path("out.pbm");
        const RunResult run = Run("decode --sltp t88 " + Quote(Crafted(nTemplate, ".jb2")) + " " + Quote(strOut));
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        EXPECT_EQ(Slurp(strOut), Slurp(Crafted(nTemplate, ".pbm"))) << nTemplate;
    }
}

TEST_F(Jb2Decode, StandardInputAndOutput) {
    const RunResult run = Run("decode --sltp t88 - -", Crafted(1, ".jb2"));
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, Slurp(Crafted(1, ".pbm")));
}

TEST_F(Jb2Decode, ReferenceFileOfEveryTemplate) {
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        testsupport::FileParams f;
        f.region = testsupport::Nominal(nTemplate, true);
        const testsupport::Image img = testsupport::RandomImage(75, 20, 3 + nTemplate, 40, true);
        const std::vector<uint8_t> file = testsupport::MakeFile(img, f);
        const std::string strIn = Path("in.jb2");
        std::ofstream(strIn, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
        const RunResult run = Run("decode " + Quote(strIn) + " -");
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const std::vector<uint8_t> pbm(run.strOut.begin(), run.strOut.end());
        EXPECT_TRUE(testsupport::ReadPbm(pbm) == img);
        EXPECT_EQ(run.strOut.substr(0, 9), "P4\n75 20\n");
    }
}

TEST_F(Jb2Decode, FailuresNameTheFileAndWriteNothing) {
    const std::string strOut = Path("never.pbm");
    std::remove(strOut.c_str());
    struct Case {
        std::string strArgs;
        std::string strStdin;
        std::string strErrStart;
        std::string strCode;
    };
    const std::string strCrafted = Crafted(0, ".jb2");
    const std::string strUbc = std::string(TAVRIX_SHARED_DIR) + "/testfiles/ubc/042_2.jb2";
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
        EXPECT_EQ(run.strErr.rfind(c.strErrStart, 0), 0u) << run.strErr;
        EXPECT_NE(run.strErr.find(c.strCode + "\n"), std::string::npos) << run.strErr;
        EXPECT_FALSE(std::ifstream(strOut).good()) << c.strArgs;
    }
    EXPECT_EQ(Run("decode").nExit, 2);  // usage
}
