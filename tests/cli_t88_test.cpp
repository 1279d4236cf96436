// The tool over the T.88 library: files of several pages (--page, %d, -o DIR, the usage
// error), embedded streams with globals (--globals, .jb2e beside its .jb2g, in decode, info
// and pdf), jb2 info's pages and --segments, jb2 pdf taking every page of a JBIG2 input, and
// the resolution of the codec's own files and streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interop_helpers.hpp"
#include "t88/page/compose.hpp"
#include "t88/symbols/symbol_coder.hpp"
#include "tests/cli_run.hpp"
#include "tests/t88_builder.hpp"

namespace {

using clirun::RunJb2;
using InteropTest::Pbm;
using InteropTest::ReadPnm;
using InteropTest::TempDir;
using namespace Tavrix::T88;

// The sample page and a shifted part of it, as host-free bitmaps and as the PBMs to expect.
struct TwoPages {
    Bitmap first, second;
    TwoPages() {
        Pbm sample;
        EXPECT_TRUE(ReadPnm(std::string(TAVRIX_SOURCE_DIR) + "/samples/page.pbm", sample));
        first = Bitmap(sample.uWidth, sample.uHeight);
        first.data = sample.bits;
        second = Bitmap(sample.uWidth - 40, sample.uHeight - 100);
        Compose(second, first, -13, -77, OP_REPLACE);
    }
    std::vector<Symbols::PageInput> Inputs() const { return {{&first, 5906, 5906}, {&second, 5906, 5906}}; }
};

bool PbmIs(const std::string& path, const Bitmap& expected) {
    Pbm pbm;
    return ReadPnm(path, pbm) && pbm.uWidth == expected.uWidth && pbm.uHeight == expected.uHeight &&
           pbm.bits == expected.data;
}

TEST(ToolT88, PagesOfAFile) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const TwoPages pages;
    InteropTest::WriteFile(dir.File("two.jb2"), Symbols::EncodeSymbolFile(pages.Inputs(), {}));

    const clirun::ToolRun usage = RunJb2("decode two.jb2 out.pbm", dir);
    EXPECT_EQ(usage.nExit, 2);
    EXPECT_NE(usage.strErr.find("has 2 pages"), std::string::npos) << usage.strErr;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.pbm")));

    ASSERT_EQ(RunJb2("decode --page 2 two.jb2 second.pbm", dir).nExit, 0);
    EXPECT_TRUE(PbmIs(dir.File("second.pbm"), pages.second));
    const clirun::ToolRun missing = RunJb2("decode --page 3 two.jb2 third.pbm", dir);
    EXPECT_EQ(missing.nExit, 1);
    EXPECT_NE(missing.strErr.find("no page 3"), std::string::npos) << missing.strErr;

    ASSERT_EQ(RunJb2("decode two.jb2 page-%d.pbm", dir).nExit, 0);
    EXPECT_TRUE(PbmIs(dir.File("page-1.pbm"), pages.first));
    EXPECT_TRUE(PbmIs(dir.File("page-2.pbm"), pages.second));

    ASSERT_EQ(RunJb2("decode -o out two.jb2", dir).nExit, 0);
    EXPECT_TRUE(PbmIs(dir.File("out/two-1.pbm"), pages.first));
    EXPECT_TRUE(PbmIs(dir.File("out/two-2.pbm"), pages.second));

    const clirun::ToolRun info = RunJb2("info two.jb2", dir);
    EXPECT_EQ(info.nExit, 0) << info.strErr;
    EXPECT_NE(info.strOut.find("pages           2\n"), std::string::npos) << info.strOut;
    EXPECT_NE(info.strOut.find("page 2          " + std::to_string(pages.second.uWidth) + " x " +
                               std::to_string(pages.second.uHeight) + ", 150 x 150 dpi\n"),
              std::string::npos)
        << info.strOut;
    const clirun::ToolRun json = RunJb2("info --json --segments two.jb2", dir);
    EXPECT_EQ(json.nExit, 0) << json.strErr;
    EXPECT_NE(json.strOut.find("\"pages\":2,"), std::string::npos) << json.strOut;
    EXPECT_NE(json.strOut.find("\"name\":\"symbol dictionary\",\"page\":0,"), std::string::npos) << json.strOut;
    // A file in the codec's own layout has its segments listed too.
    const clirun::ToolRun own = RunJb2("info --segments " + std::string(TAVRIX_SOURCE_DIR) + "/samples/page.jb2", dir);
    EXPECT_EQ(own.nExit, 0) << own.strErr;
    EXPECT_NE(own.strOut.find("segment 2: immediate lossless generic region, page 1, refers to none, 12902 bytes\n"),
              std::string::npos)
        << own.strOut;

    // jb2 pdf makes a page of each; the PDF's images decode back to them.
    ASSERT_EQ(RunJb2("pdf two.jb2 -o two.pdf", dir).nExit, 0);
    ASSERT_EQ(RunJb2("decode two.pdf -o fromPdf", dir).nExit, 0);
    size_t uImages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("fromPdf"))) {
        ++uImages;
        EXPECT_TRUE(PbmIs(entry.path().string(), pages.first) || PbmIs(entry.path().string(), pages.second))
            << entry.path();
    }
    EXPECT_EQ(uImages, 2u);
}

TEST(ToolT88, EmbeddedStreamsWithGlobals) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const TwoPages pages;
    const Symbols::EmbeddedStreams streams = Symbols::EncodeSymbolStreams(pages.Inputs(), {});
    ASSERT_FALSE(streams.globals.empty());
    InteropTest::WriteFile(dir.File("img-001.jb2e"), streams.pages[1]);
    InteropTest::WriteFile(dir.File("img-001.jb2g"), streams.globals);
    InteropTest::WriteFile(dir.File("stream.bin"), streams.pages[1]);
    InteropTest::WriteFile(dir.File("globals.bin"), streams.globals);

    ASSERT_EQ(RunJb2("decode img-001.jb2e a.pbm", dir).nExit, 0);
    EXPECT_TRUE(PbmIs(dir.File("a.pbm"), pages.second));
    ASSERT_EQ(RunJb2("decode --embedded --globals globals.bin stream.bin b.pbm", dir).nExit, 0);
    EXPECT_TRUE(PbmIs(dir.File("b.pbm"), pages.second));
    // Without its globals the stream refers to symbols that are not there.
    const clirun::ToolRun alone = RunJb2("decode --embedded stream.bin c.pbm", dir);
    EXPECT_EQ(alone.nExit, 1);
    EXPECT_NE(alone.strErr.find("does not exist"), std::string::npos) << alone.strErr;
    EXPECT_FALSE(std::filesystem::exists(dir.File("c.pbm")));
    EXPECT_EQ(RunJb2("decode --globals globals.bin stream.bin d.pbm", dir).nExit, 2);

    // info and pdf take the names as decode does: the .jb2e embedded, its .jb2g beside it.
    const clirun::ToolRun info = RunJb2("info --segments img-001.jb2e", dir);
    EXPECT_EQ(info.nExit, 0) << info.strErr;
    EXPECT_NE(info.strOut.find("width           " + std::to_string(pages.second.uWidth) + "\n"), std::string::npos)
        << info.strOut;
    EXPECT_NE(info.strOut.find("symbol dictionary, page 0, refers to none"), std::string::npos) << info.strOut;
    EXPECT_NE(info.strOut.find(", globals\n"), std::string::npos) << info.strOut;
    ASSERT_EQ(RunJb2("pdf img-001.jb2e -o e.pdf", dir).nExit, 0);
    ASSERT_EQ(RunJb2("decode e.pdf -o fromPdf", dir).nExit, 0);
    EXPECT_TRUE(PbmIs(dir.File("fromPdf/e-p1-i1.pbm"), pages.second));
}

// The codec stores the host's dots per inch where T.88 has pixels per metre: a file or an
// embedded stream in its layout reports its number as it is, any other T.88 stream converted.
TEST(ToolT88, ResolutionOfTheCodecsOwnStreamsIsDotsPerInch) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::string sPage = clirun::Quote(std::string(TAVRIX_SOURCE_DIR) + "/samples/page.pbm");
    ASSERT_EQ(RunJb2("encode --resolution 200 " + sPage + " own.jb2", dir).nExit, 0);
    ASSERT_EQ(RunJb2("encode --resolution 200 --embedded " + sPage + " own.jb2e", dir).nExit, 0);
    ASSERT_EQ(RunJb2("encode --resolution 200 --no-file-header " + sPage + " headerless.bin", dir).nExit, 0);
    const TwoPages pages;  // 5906 pixels per metre: 150 dpi
    const Symbols::EmbeddedStreams streams = Symbols::EncodeSymbolStreams(pages.Inputs(), {});
    InteropTest::WriteFile(dir.File("symbols.jb2e"), streams.pages[0]);
    InteropTest::WriteFile(dir.File("symbols.jb2g"), streams.globals);
    struct Case {
        const char* pszArgs;
        const char* pszDpi;
    };
    for (const Case& c : {Case{"own.jb2", "200"}, Case{"own.jb2e", "200"}, Case{"--embedded headerless.bin", "200"},
                          Case{"symbols.jb2e", "150"}}) {
        SCOPED_TRACE(c.pszArgs);
        const clirun::ToolRun info = RunJb2(std::string("info --json ") + c.pszArgs, dir);
        EXPECT_EQ(info.nExit, 0) << info.strErr;
        const std::string sDpi = std::string("\"x_resolution\":") + c.pszDpi + ",\"y_resolution\":" + c.pszDpi;
        EXPECT_NE(info.strOut.find(sDpi + ",\"bits_per_pixel\""), std::string::npos) << info.strOut;
        if (info.strOut.find("page_list") != std::string::npos) {
            EXPECT_NE(info.strOut.find(sDpi + ",\"striped\""), std::string::npos) << info.strOut;
        }
        ASSERT_EQ(RunJb2(std::string("decode ") + c.pszArgs + " out.png", dir).nExit, 0);
        const clirun::ToolRun png = RunJb2("info --json out.png", dir);
        EXPECT_NE(png.strOut.find(sDpi), std::string::npos) << png.strOut;
    }
    // Through a PDF that jb2 pdf wrote: its images are the codec's embedded streams.
    ASSERT_EQ(RunJb2("decode own.jb2 own.png", dir).nExit, 0);
    ASSERT_EQ(RunJb2("pdf own.png -o own.pdf", dir).nExit, 0);
    ASSERT_EQ(RunJb2("decode --format png own.pdf -o pdf", dir).nExit, 0);
    EXPECT_NE(RunJb2("info --json pdf/own-p1-i1.png", dir).strOut.find("\"x_resolution\":200,\"y_resolution\":200"),
              std::string::npos);
    // And a PDF page made of the embedded stream is the page's size at 200 dpi, in points.
    ASSERT_EQ(RunJb2("pdf own.jb2e -o placed.pdf", dir).nExit, 0);
    const std::vector<uint8_t> pdf = InteropTest::ReadFile(dir.File("placed.pdf"));
    EXPECT_NE(std::string(pdf.begin(), pdf.end()).find("/MediaBox [0 0 457.2 591.84]"), std::string::npos);
}

// A file whose second page is damaged leaves no page behind, the first included.
TEST(ToolT88, ADamagedPageLeavesNoOutput) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    using namespace T88Build;
    const testsupport::Image img = testsupport::RandomImage(30, 20, 1);
    std::vector<uint8_t> halftone = RegionInfo(8, 8, 0, 0, 0);
    halftone.resize(halftone.size() + 21, 0);
    const std::vector<uint8_t> file = File({{1, 48, 1, {}, PageInfo(30, 20)},
                                            {2, 38, 1, {}, GenericRegion(img, 0, 0, OP_OR, testsupport::Nominal(0))},
                                            {3, 49, 1, {}, {}},
                                            {4, 48, 2, {}, PageInfo(30, 20)},
                                            {5, 22, 2, {2}, halftone},
                                            {6, 49, 2, {}, {}}},
                                           true, false, 2);
    InteropTest::WriteFile(dir.File("bad.jb2"), file);
    for (const char* pszArgs : {"decode bad.jb2 p-%d.pbm", "decode -o out bad.jb2"}) {
        const clirun::ToolRun run = RunJb2(pszArgs, dir);
        EXPECT_EQ(run.nExit, 1) << pszArgs;
        EXPECT_NE(run.strErr.find("segment 5 (immediate halftone region): refers to segment 2"), std::string::npos)
            << run.strErr;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("p-1.pbm")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/bad-1.pbm")));
    EXPECT_EQ(RunJb2("decode --page 1 bad.jb2 one.pbm", dir).nExit, 0);
}

}  // namespace
