// jb2 info, run as the user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "cli/common.hpp"
#include "jbig2_bytes.hpp"
#include "test_env.hpp"

using TestBytes::PageHeader;

namespace {

using RunResult = testenv::ToolRun;
using testenv::Quote;

// Tests write their input into a scratch folder with File, run the tool on the returned path, and
// compare exit status, standard output and standard error separately.
class Jb2Info : public ::testing::Test {
protected:
    TestBytes::ScratchDir m_dir{"cli"};

    std::string File(const std::string& strName, const std::vector<uint8_t>& bytes) {
        const std::filesystem::path path = m_dir / strName;
        TestBytes::WriteFile(path, bytes);
        return path.string();
    }

    // Runs jb2 with the arguments (already quoted as needed) and the given standard input.
    RunResult Jb2(const std::string& strArgs, const std::string& strStdin = "/dev/null") {
        return testenv::RunJb2(strArgs, {.strDir = "", .strStdin = strStdin});
    }
};

// Sets the size and resolutions and leaves the other header fields at PageHeader's defaults, which
// the tests below expect jb2 to accept.
PageHeader Page(uint32_t uWidth, uint32_t uHeight, uint32_t uXRes, uint32_t uYRes) {
    PageHeader header;
    header.uPageWidth = uWidth;
    header.uPageHeight = uHeight;
    header.uXResolution = uXRes;
    header.uYResolution = uYRes;
    return header;
}

}  // namespace

TEST_F(Jb2Info, Text) {
    // The two resolutions differ by one, so printing one of them twice or swapping them fails.
    const std::string strFile = File("page.jb2", Page(1275, 1650, 150, 151).Bytes());
    const RunResult run = Jb2("info " + Quote(strFile));
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strErr, "");
    // Compared whole: the column widths, the order of the lines and the last newline are part of
    // what is tested.
    EXPECT_EQ(run.strOut,
              "width           1275\n"
              "height          1650\n"
              "x resolution    150\n"
              "y resolution    151\n"
              "bits per pixel  1\n"
              "format          183 (JBIG2)\n"
              "compression     VORN 1 Bit Format\n"
              "pages           1\n");
}

TEST_F(Jb2Info, Json) {
    const std::string strFile = File("page.jb2", Page(100, 50, 300, 200).Bytes());
    const std::string strExpected =
        "{\"width\":100,\"height\":50,\"x_resolution\":300,\"y_resolution\":200,\"bits_per_pixel\":1,"
        "\"format\":183,\"compression\":\"VORN 1 Bit Format\",\"pages\":1}\n";
    // The option is accepted before the file name as well as after it, with the same output.
    for (const std::string& strArgs : {"info --json " + Quote(strFile), "info " + Quote(strFile) + " --json"}) {
        const RunResult run = Jb2(strArgs);
        EXPECT_EQ(run.nExit, 0);
        EXPECT_EQ(run.strErr, "");
        EXPECT_EQ(run.strOut, strExpected);
    }
}

TEST_F(Jb2Info, StandardInput) {
    const std::string strFile = File("page.jb2", Page(7, 9, 1, 2).Bytes());
    // The path goes in as redirected input, while the tool itself is told just "-".
    const RunResult run = Jb2("info --json -", strFile);
    EXPECT_EQ(run.nExit, 0);
    EXPECT_NE(run.strOut.find("\"width\":7,\"height\":9,"), std::string::npos) << run.strOut;
}

TEST_F(Jb2Info, EachFailureHasItsLineAndExitStatus) {
    struct Case {
        const char* szName;
        std::vector<uint8_t> bytes;
        const char* szCode;
        bool bStrictOnly = false;  // a header the codec refuses and the T.88 library describes
    };
    // Each of these headers starts from the valid default and has one field spoiled, so a refusal
    // can be traced to that field.
    PageHeader wrongId, pagesOpen, twoPages, notPageInfo, striped, wide, tall;
    wrongId.ucIDString[0] = 0x00;
    pagesOpen.ucFileFlags = 3;
    twoPages.uNumberOfPages = 2;
    notPageInfo.ucSgmFlags = 38;
    striped.wPageStriping = 0x8010;
    wide.uPageWidth = 0x80000000u;
    tall.uPageHeight = 0xFFFFFFFFu;
    std::vector<uint8_t> truncated = PageHeader{}.Bytes();
    // Cut to 20 bytes, so the file begins correctly and ends too early.
    truncated.resize(20);
    const Case cases[] = {
        {"empty", {}, "(-7)"},
        {"truncated", truncated, "(-7)"},
        {"wrong-id", wrongId.Bytes(), "(-9)"},
        {"pages-open", pagesOpen.Bytes(), "(-16)"},
        {"not-page-info", notPageInfo.Bytes(), "(-16)"},
        {"striped", striped.Bytes(), "(-16)", true},
        {"wide", wide.Bytes(), "(-101)"},
        {"tall", tall.Bytes(), "(-101)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.szName);
        const std::string strFile = File(std::string(test.szName) + ".jb2", test.bytes);
        // With --strict the codec's code; without, the re-laying out may say more in its words.
        for (const char* szMode : {"--strict ", "--strict --json ", "", "--json "}) {
            const bool bStrict = std::string(szMode).find("--strict") != std::string::npos;
            // The striped page fails under --strict alone; in the other modes it is described with
            // exit status 0, as checked after the loop.
            if (test.bStrictOnly && !bStrict) continue;
            const RunResult run = Jb2(std::string("info ") + szMode + Quote(strFile));
            EXPECT_EQ(run.nExit, 1);
            EXPECT_EQ(run.strOut, "");
            // One line: "jb2: FILE: <words> (<code>)".
            const std::string strPrefix = "jb2: " + strFile + ": ";
            // The number is compared in strict mode only; otherwise it is enough that the message
            // ends its line.
            const std::string strSuffix = bStrict ? std::string(" ") + test.szCode + "\n" : "\n";
            EXPECT_EQ(run.strErr.rfind(strPrefix, 0), 0u) << run.strErr;
            // Must stop the test here if the message is short: the subtraction below is unsigned
            // and would wrap, and substr would then throw. Asking for both lengths also keeps
            // prefix and suffix from overlapping.
            ASSERT_GE(run.strErr.size(), strPrefix.size() + strSuffix.size()) << run.strErr;
            EXPECT_EQ(run.strErr.substr(run.strErr.size() - strSuffix.size()), strSuffix) << run.strErr;
            // The first newline is the last character, so the message is a single line.
            EXPECT_EQ(run.strErr.find('\n'), run.strErr.size() - 1) << run.strErr;
        }
    }
    // A file header that announces more pages than the file holds: the codec refuses it,
    // the T.88 library describes the pages there are.
    const std::string strTwo = File("two-pages.jb2", twoPages.Bytes());
    EXPECT_EQ(Jb2("info " + Quote(File("striped.jb2", striped.Bytes()))).nExit, 0);
    EXPECT_EQ(Jb2("info --strict " + Quote(strTwo)).nExit, 1);
    const RunResult described = Jb2("info --json " + Quote(strTwo));
    EXPECT_EQ(described.nExit, 0) << described.strErr;
    // The count comes from the page found, not from the 2 that the file header announces.
    EXPECT_NE(described.strOut.find("\"pages\":1"), std::string::npos) << described.strOut;
    // No file is written under this name, so opening it must fail.
    const std::string strMissing = (m_dir / "missing.jb2").string();
    const RunResult run = Jb2("info " + Quote(strMissing));
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.strErr, "jb2: " + strMissing + ": could not open the file (-10)\n");
}

TEST_F(Jb2Info, UsageErrorsExit2WithUsage) {
    const std::string strFile = File("page.jb2", PageHeader{}.Bytes());
    // No command, a command without its file, an unknown option after a command, an unknown
    // command, and an unknown option in the command's place.
    for (const std::string& strArgs : {std::string(""), std::string("info"), "info --bogus " + Quote(strFile),
                                       std::string("bogus"), std::string("--bogus")}) {
        SCOPED_TRACE(strArgs);
        const RunResult run = Jb2(strArgs);
        // Status 2 sets a wrong command line apart from a file that could not be read, which gives
        // 1. The usage text goes to standard error here and to standard output when --help asks
        // for it.
        EXPECT_EQ(run.nExit, 2);
        EXPECT_EQ(run.strOut, "");
        EXPECT_NE(run.strErr.find("Usage: jb2"), std::string::npos) << run.strErr;
    }
}

// Several files: each described (one JSON object a line, named), a failed one reported and
// the exit status 1; an image is described as what it is.
TEST_F(Jb2Info, SeveralFilesOneObjectALine) {
    const std::string strPage = File("page.jb2", PageHeader{}.Bytes());
    // A plain PBM, 2 pixels wide and 1 high, with the pixels 1 and 0.
    const std::string strPbm = File("p.pbm", {'P', '1', ' ', '2', ' ', '1', ' ', '1', ' ', '0'});
    const std::string strMissing = (m_dir / "missing.jb2").string();
    // The missing file stands in the middle, so the PBM after it is described only if the tool
    // goes on after a failure.
    const RunResult run = Jb2("info --json " + Quote(strPage) + " " + Quote(strMissing) + " " + Quote(strPbm));
    EXPECT_EQ(run.nExit, 1);
    // Two objects for three files: the one that failed leaves no line on standard output.
    EXPECT_EQ(std::count(run.strOut.begin(), run.strOut.end(), '\n'), 2) << run.strOut;
    // JsonString builds the expected name, so a path with characters that need escaping is still
    // compared correctly.
    EXPECT_NE(run.strOut.find("{\"file\":" + Tavrix::Cli::JsonString(strPage) + ",\"width\":100,"), std::string::npos)
        << run.strOut;
    EXPECT_NE(run.strOut.find("{\"file\":" + Tavrix::Cli::JsonString(strPbm) +
                              ",\"format\":\"pbm\",\"kind\":\"plain PBM\",\"width\":2,"),
              std::string::npos)
        << run.strOut;
    EXPECT_NE(run.strErr.find("missing.jb2: could not open the file (-10)"), std::string::npos) << run.strErr;
}

TEST_F(Jb2Info, HelpAndVersion) {
    RunResult run = Jb2("--help");
    EXPECT_EQ(run.nExit, 0);
    EXPECT_NE(run.strOut.find("Usage: jb2"), std::string::npos);
    EXPECT_NE(run.strOut.find("info"), std::string::npos);

    run = Jb2("info --help");
    EXPECT_EQ(run.nExit, 0);
    EXPECT_NE(run.strOut.find("Usage: jb2 info"), std::string::npos);
    EXPECT_NE(run.strOut.find("--json"), std::string::npos);

    run = Jb2("--version");
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut.rfind("jb2 ", 0), 0u) << run.strOut;
    // Any digit will do, so the test need not change with the version number.
    EXPECT_NE(run.strOut.find_first_of("0123456789"), std::string::npos);
}
