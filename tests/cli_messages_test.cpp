// Every output format asked for, or an error; messages that say what the input is and name
// the flag that helps; every image of a multi-image PBM stream read, none cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli_run.hpp"

namespace {

using clirun::RunJb2;
using InteropTest::TempDir;

const std::string PAGE = std::string(TAVRIX_SOURCE_DIR) + "/samples/page.pbm";

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct Case {
    const char* pszArgs;
    int nExit;
    const char* pszSays;  // on standard error
};

void Check(const TempDir& dir, const Case& c) {
    const clirun::ToolRun run = RunJb2(c.pszArgs, dir);
    EXPECT_EQ(run.nExit, c.nExit) << c.pszArgs << ": " << run.strErr;
    EXPECT_NE(run.strErr.find(c.pszSays), std::string::npos) << c.pszArgs << ": " << run.strErr;
}

// An output whose extension names a format the command does not write is a usage error
// naming the formats it writes, and nothing is written; --format still decides for decode.
TEST(Messages, OutputFormatsTheCommandDoesNotWrite) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    std::filesystem::copy_file(PAGE, dir.File("page.pbm"));
    ASSERT_EQ(RunJb2("encode page.pbm x.jb2", dir).nExit, 0);
    for (const Case& c :
         {Case{"encode page.pbm out.pdf", 2, "writes JBIG2"}, Case{"encode page.pbm out.png", 2, "JBIG2"},
          Case{"decode x.jb2 out.gif.pdf", 2, "PBM (.pbm), PNG (.png) or TIFF (.tif, .tiff)"},
          Case{"decode x.jb2 out.jpg", 2, "not a JPEG image"}, Case{"decode x.jb2 out.jb2", 2, "PNG"},
          Case{"pdf page.pbm -o out.jb2", 2, "writes PDF"}})
        Check(dir, c);
    for (const char* pszOut : {"out.pdf", "out.png", "out.gif.pdf", "out.jpg", "out.jb2"})
        EXPECT_FALSE(std::filesystem::exists(dir.File(pszOut))) << pszOut;
    // What the commands do write, and names that say nothing.
    for (const char* pszArgs : {"encode page.pbm out.jbig2", "encode page.pbm out.dat", "decode x.jb2 out.png",
                                "decode --format pbm x.jb2 out.tif", "decode x.jb2 out.tif", "pdf page.pbm -o out.pdf"})
        EXPECT_EQ(RunJb2(pszArgs, dir).nExit, 0) << pszArgs;
}

// A file that is not JBIG2 is named for what it is; an unrecognised one is told --embedded.
TEST(Messages, InputsNamedForWhatTheyAre) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    std::filesystem::copy_file(PAGE, dir.File("page.pbm"));
    InteropTest::WriteFile(dir.File("empty"), {});
    InteropTest::WriteFile(dir.File("doc.pdf"), Bytes("%PDF-1.4\n%%EOF\n"));
    InteropTest::WriteFile(dir.File("scan.tif"), Bytes(std::string("II*\0\x08\0\0\0", 8)));
    InteropTest::WriteFile(dir.File("photo.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10});
    InteropTest::WriteFile(dir.File("x.png"), {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    InteropTest::WriteFile(dir.File("stream.jb2"), {0, 0, 0, 0, 0x30, 0, 1, 0, 0, 0, 19});
    for (const Case& c : {
             Case{"info page.pbm", 0, ""},
             Case{"info x.png", 1, "not a readable PNG file"},
             Case{"info empty", 1, "the file is empty"},
             Case{"decode empty o.pbm", 1, "the file is empty"},
             Case{"decode doc.pdf o.pbm", 2, "doc.pdf is a PDF: decode its JBIG2 images with -o DIR"},
             Case{"decode scan.tif o.pbm", 1, "a TIFF image"},
             Case{"info photo.jpg", 1, "a JPEG image"},
             Case{"decode stream.jb2 o.pbm", 1, "needs --embedded"},
             Case{"info stream.jb2", 1, "needs --embedded"},
             Case{"encode scan.tif o.jb2", 1, "not a readable TIFF file"},
             Case{"encode empty o.jb2", 1, "the file is empty"},
             Case{"pdf photo.jpg -o o.pdf", 1, "a JPEG image, not a PBM, PGM, PPM, PNG, TIFF or JBIG2 image"},
             Case{"encode page.pbm dir/", 1, "No such file or directory"},
         })
        Check(dir, c);
    std::filesystem::create_directory(dir.File("dir"));
    Check(dir, {"encode page.pbm dir/", 1, "is a folder (-o DIR"});
    Check(dir, {"pdf doc.pdf -o -", 1, "jb2: doc.pdf: a PDF document"});
}

// Errors about standard output call it by its name; unknown commands say so with the usage.
TEST(Messages, StandardOutputAndCommands) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    std::filesystem::copy_file(PAGE, dir.File("page.pbm"));
    if (::access("/dev/full", W_OK) == 0) {
        const std::string command = "cd " + clirun::Quote(dir.File("")) + " && " + clirun::Quote(TAVRIX_JB2_PATH) +
                                    " pdf page.pbm -o - >/dev/full 2>err";
        EXPECT_NE(std::system(command.c_str()), 0);
        const std::string err = testenv::ReadText(dir.File("err"));
        EXPECT_NE(err.find("jb2: standard output: No space left on device"), std::string::npos) << err;
    }
    for (const char* pszArgs : {"bogus", ""}) {
        const clirun::ToolRun run = RunJb2(pszArgs, dir);
        EXPECT_EQ(run.nExit, 2) << pszArgs;
        EXPECT_EQ(run.strErr.find("RequiredError"), std::string::npos) << run.strErr;
        EXPECT_NE(run.strErr.find("Usage: jb2 info|decode|encode|pdf|help"), std::string::npos) << run.strErr;
    }
}

// A stream of several PBM images (as Ghostscript's pbmraw device writes pages) gives every
// image, by every command that reads PBM; bytes after the last image that are no image are
// an error, not dropped in silence.
TEST(Messages, MultiImagePbmStreamsGiveEveryImage) {
    const std::string raw = "P4\n9 2\n" + std::string(4, '\xAA');
    const std::string plain = "P1\n# c\n3 1\n0 1\n1\n";
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    InteropTest::WriteFile(dir.File("three.pbm"), Bytes(raw + "\n" + plain + raw));
    InteropTest::WriteFile(dir.File("junk.pbm"), Bytes(raw + "garbage"));
    InteropTest::WriteFile(dir.File("one.pbm"), Bytes(raw + "\n"));
    const clirun::ToolRun piped = RunJb2("encode -v - o.jb2", dir, dir.File("three.pbm"));
    EXPECT_EQ(piped.nExit, 0) << piped.strErr;
    EXPECT_NE(piped.strErr.find("jb2: standard input page 3: 9 x 2"), std::string::npos) << piped.strErr;
    const clirun::ToolRun pdf = RunJb2("pdf -v three.pbm -o o.pdf", dir);
    EXPECT_EQ(pdf.nExit, 0) << pdf.strErr;
    EXPECT_NE(pdf.strErr.find("o.pdf: 3 pages"), std::string::npos) << pdf.strErr;
    Check(dir, {"encode junk.pbm o2.jb2", 1, "data after image 1 is not a netpbm image"});
    EXPECT_FALSE(std::filesystem::exists(dir.File("o2.jb2")));
    EXPECT_EQ(RunJb2("encode one.pbm o.jb2", dir).nExit, 0);
}

}  // namespace
