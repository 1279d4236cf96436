// jb2 decode, info and pdf on standard T.88 files (re-laid out) and on the codec's own
// layout, run as the user runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "interop_helpers.hpp"

using namespace InteropTest;

namespace {

using testenv::Quote;
using testenv::ToolRun;

ToolRun Jb2(const std::string& args, const TempDir& dir) { return testenv::RunJb2(args, {.strDir = dir.File("")}); }

void Put32(std::vector<uint8_t>& v, uint32_t u) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(u >> s));
}
uint32_t Get32(const std::vector<uint8_t>& v, size_t o) {
    return (uint32_t{v[o]} << 24) | (uint32_t{v[o + 1]} << 16) | (uint32_t{v[o + 2]} << 8) | v[o + 3];
}

// A sequential T.88 file around the region of a file in the codec's layout: a comment
// extension first, a page of uPageHeight rows at 300 dpi (11811 pixels per metre) with the
// given page flags, the region at row uY with combination operator ucOp, end of page, end of
// file. The codec's own reader refuses it (the extension), the re-laying out reads it.
std::vector<uint8_t> StandardFile(const std::vector<uint8_t>& strict, uint32_t uPageHeight, uint32_t uY,
                                  uint8_t ucPageFlags, uint8_t ucOp, int nExtraType = -1) {
    std::vector<uint8_t> f = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
    Put32(f, 1);
    Put32(f, 0);  // a comment extension, page 0
    f.insert(f.end(), {62, 0, 0});
    Put32(f, 15);
    Put32(f, 0x20000000u);
    for (char c : std::string("Key\0Value\0\0", 11)) f.push_back(static_cast<uint8_t>(c));
    Put32(f, 1);  // page information
    f.insert(f.end(), {48, 0, 1});
    Put32(f, 19);
    Put32(f, Get32(strict, 43 + 11 + 0));  // the region's width
    Put32(f, uPageHeight);
    Put32(f, 11811);
    Put32(f, 11811);
    f.insert(f.end(), {ucPageFlags, 0, 0});
    if (nExtraType >= 0) {  // a segment the re-laying out must refuse
        Put32(f, 5);
        f.insert(f.end(), {static_cast<uint8_t>(nExtraType), 0, 1});
        Put32(f, 2);
        f.insert(f.end(), {0, 0});
    }
    const uint32_t uLength = Get32(strict, 43 + 7);
    std::vector<uint8_t> region(strict.begin() + 43, strict.begin() + 43 + 11 + uLength);
    region[3] = 2;                     // segment number
    region[11 + 12 + 3] = static_cast<uint8_t>(uY);
    region[11 + 16] = ucOp;            // external combination operator
    f.insert(f.end(), region.begin(), region.end());
    Put32(f, 3);  // end of page
    f.insert(f.end(), {49, 0, 1});
    Put32(f, 0);
    Put32(f, 4);  // end of file
    f.insert(f.end(), {51, 0, 1});
    Put32(f, 0);
    return f;
}

bool Bit(const Pbm& p, uint32_t x, uint32_t y) { return (p.bits[uint64_t{y} * p.Stride() + x / 8] >> (7 - x % 8)) & 1; }

const std::string CRAFTED = "testfiles/crafted/sltp-context-t0-tpgdon";

}  // namespace

// A region at row 5 of a page 10 rows taller, default pixel black: the rows no region
// covers are black, the region's rows are its pixels (TPGDON read with T.88's numbering, as
// the crafted file was written). jbig2dec, where present, agrees.
TEST(StandardFiles, RegionsStackedOnTheDefaultPixel) {
    TAVRIX_NEEDS_SHARED_FILES();
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    Pbm region;
    ASSERT_TRUE(ReadPnm(SharedPath(CRAFTED + ".pbm"), region));
    const std::string in = dir.File("page.jb2");
    const std::vector<uint8_t> crafted = ReadFile(SharedPath(CRAFTED + ".jb2"));
    ASSERT_FALSE(crafted.empty());
    WriteFile(in, StandardFile(crafted, region.uHeight + 10, 5, 0x05, 4));

    const ToolRun run = Jb2("decode " + Quote(in) + " " + Quote(dir.File("out.pbm")), dir);
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    Pbm page;
    ASSERT_TRUE(ReadPnm(dir.File("out.pbm"), page));
    ASSERT_EQ(page.uWidth, region.uWidth);
    ASSERT_EQ(page.uHeight, region.uHeight + 10);
    int nWrong = 0;
    for (uint32_t y = 0; y < page.uHeight; ++y)
        for (uint32_t x = 0; x < page.uWidth; ++x)
            nWrong += Bit(page, x, y) != (y < 5 || y >= region.uHeight + 5 ? true : Bit(region, x, y - 5));
    EXPECT_EQ(nWrong, 0);

    // With the codec's native numbering the TPGDON region decodes otherwise.
    ASSERT_EQ(Jb2("decode --sltp native " + Quote(in) + " " + Quote(dir.File("native.pbm")), dir).nExit, 0);
    EXPECT_NE(ReadFile(dir.File("native.pbm")), ReadFile(dir.File("out.pbm")));

    const ToolRun info = Jb2("info --json " + Quote(in), dir);
    EXPECT_EQ(info.nExit, 0) << info.strErr;
    EXPECT_NE(info.strOut.find("\"width\":48,\"height\":34,\"x_resolution\":300,\"y_resolution\":300,"),
              std::string::npos)
        << info.strOut;
    const ToolRun strict = Jb2("info --strict " + Quote(in), dir);
    EXPECT_EQ(strict.nExit, 1);
    EXPECT_NE(strict.strErr.find("(-"), std::string::npos) << strict.strErr;

    if (!HaveTool("jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
    ASSERT_TRUE(RunQuiet("jbig2dec -t pbm -o " + Quote(dir.File("ref.pbm")) + " " + Quote(in)));
    Pbm reference;
    ASSERT_TRUE(ReadPnm(dir.File("ref.pbm"), reference));
    EXPECT_EQ(reference.bits, page.bits);
}

// What the tool refuses, and how it says so: the re-laying out's words naming what the file
// holds, or with --strict the codec's result code; exit status 1 and no output file.
TEST(StandardFiles, RefusalsSayWhatTheFileHolds) {
    TAVRIX_NEEDS_SHARED_FILES();
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::vector<uint8_t> crafted = ReadFile(SharedPath(CRAFTED + ".jb2"));
    ASSERT_FALSE(crafted.empty());
    WriteFile(dir.File("symbols.jb2"), StandardFile(crafted, 24, 0, 0x01, 0, 0));
    WriteFile(dir.File("halftone.jb2"), StandardFile(crafted, 24, 0, 0x01, 0, 22));
    const std::string ubc = SharedPath("testfiles/ubc/042_1.jb2");
    struct Case {
        std::string args, file, says;
    };
    const Case cases[] = {
        {"decode", dir.File("symbols.jb2"), "symbol dictionary"},
        {"decode", dir.File("halftone.jb2"), "halftone region"},
        {"decode --strict", dir.File("symbols.jb2"), "(-"},
        {"decode --strict", ubc, "(-16)"},
        {"decode --max-pixels 1000", ubc, "(-100)"},
        {"decode", SharedPath(CRAFTED + ".pbm"), "a PBM image, not a JBIG2 file"},
    };
    for (const Case& c : cases) {
        const std::string out = dir.File("never.pbm");
        const ToolRun run = Jb2(c.args + " " + Quote(c.file) + (c.args.rfind("decode", 0) == 0 ? " " + Quote(out) : ""), dir);
        EXPECT_EQ(run.nExit, 1) << c.args << " " << c.file;
        EXPECT_EQ(run.strErr.rfind("jb2: " + c.file + ": ", 0), 0u) << run.strErr;
        EXPECT_NE(run.strErr.find(c.says), std::string::npos) << c.args << ": " << run.strErr;
        EXPECT_EQ(run.strErr.find('\n'), run.strErr.size() - 1) << run.strErr;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.args;
    }
    // info walks the headers without decoding and says what the file holds.
    const ToolRun info = Jb2("info " + Quote(dir.File("symbols.jb2")), dir);
    EXPECT_EQ(info.nExit, 0) << info.strErr;
    EXPECT_NE(info.strOut.find("page information, symbol dictionary,"), std::string::npos) << info.strOut;
}

// The embedded form (no file header, end of page or end of file), as jb2 encode --embedded
// and PDFs hold it: read with --embedded only.
TEST(StandardFiles, EmbeddedStreams) {
    TAVRIX_NEEDS_SHARED_FILES();
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::string pbm = SharedPath(CRAFTED + ".pbm"), embedded = dir.File("e.jb2");
    ASSERT_EQ(
        Jb2("encode --embedded --tpgdon --sltp native --template 2 " + Quote(pbm) + " " + Quote(embedded), dir).nExit,
        0);
    // Another encoder's stream: TPGDON in T.88's numbering unless --sltp says otherwise.
    ASSERT_EQ(Jb2("decode --embedded --sltp native " + Quote(embedded) + " " + Quote(dir.File("out.pbm")), dir).nExit,
              0);
    Pbm expected, decoded;
    ASSERT_TRUE(ReadPnm(pbm, expected));
    ASSERT_TRUE(ReadPnm(dir.File("out.pbm"), decoded));
    EXPECT_EQ(decoded.bits, expected.bits);
    ASSERT_EQ(Jb2("encode --embedded --tpgdon --sltp t88 " + Quote(pbm) + " " + Quote(embedded), dir).nExit, 0);
    ASSERT_EQ(Jb2("decode --embedded " + Quote(embedded) + " " + Quote(dir.File("out.pbm")), dir).nExit, 0);
    ASSERT_TRUE(ReadPnm(dir.File("out.pbm"), decoded));
    EXPECT_EQ(decoded.bits, expected.bits);

    const ToolRun plain = Jb2("decode " + Quote(embedded) + " -", dir);
    EXPECT_EQ(plain.nExit, 1);
    EXPECT_NE(plain.strErr.find("embedded"), std::string::npos) << plain.strErr;
    EXPECT_EQ(Jb2("decode --strict --embedded " + Quote(embedded) + " -", dir).nExit, 2);
    const ToolRun info = Jb2("info --embedded " + Quote(embedded), dir);
    EXPECT_EQ(info.nExit, 0) << info.strErr;
    EXPECT_EQ(info.strOut.rfind("width           48\nheight          24\n", 0), 0u) << info.strOut;
}

// jb2 pdf's own paths: standard output, a failing input (named, nothing written), usage.
TEST(StandardFiles, PdfCommandOutputsAndFailures) {
    TAVRIX_NEEDS_SHARED_FILES();
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::string pbm = SharedPath(CRAFTED + ".pbm"), pdf = dir.File("out.pdf");
    ToolRun run = Jb2("pdf " + Quote(pbm) + " " + Quote(SharedPath("testfiles/ubc/042_2.jb2")) + " -o -", dir);
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut.rfind("%PDF-", 0), 0u);
    EXPECT_EQ(run.strOut.substr(run.strOut.size() - 6), "%%EOF\n");
    if (HaveTool("qpdf")) {
        WriteFile(pdf, std::vector<uint8_t>(run.strOut.begin(), run.strOut.end()));
        EXPECT_TRUE(RunQuiet("qpdf --check " + Quote(pdf)));
        std::remove(pdf.c_str());
    }

    WriteFile(dir.File("bad.pbm"), std::vector<uint8_t>{'P', '4', '\n', '9', ' ', '9', '\n', 0});
    const std::string pngSignature = "\x89PNG\r\n\x1a\n";
    WriteFile(dir.File("in.png"), std::vector<uint8_t>(pngSignature.begin(), pngSignature.end()));
    for (const std::string& bad : {dir.File("bad.pbm"), dir.File("missing.pbm"), dir.File("in.png")}) {
        run = Jb2("pdf " + Quote(pbm) + " " + Quote(bad) + " -o " + Quote(pdf), dir);
        EXPECT_EQ(run.nExit, 1) << bad;
        EXPECT_EQ(run.strErr.rfind("jb2: " + bad + ": ", 0), 0u) << run.strErr;
        EXPECT_FALSE(std::filesystem::exists(pdf)) << bad;
    }
    EXPECT_EQ(Jb2("pdf " + Quote(pbm), dir).nExit, 2);                            // no -o
    EXPECT_EQ(Jb2("pdf -o " + Quote(pdf), dir).nExit, 2);                         // no input
    EXPECT_EQ(Jb2("pdf --template 4 " + Quote(pbm) + " -o " + Quote(pdf), dir).nExit, 2);
}
