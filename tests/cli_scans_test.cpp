// The scans people have, through jb2 encode, jb2 pdf, batches and jb2 decode, held against
// netpbm's and libtiff's own tools (pamtotiff, tiffcp, tiffsplit, tifftopnm, pamthreshold)
// and independent JBIG2 and PDF readers (jbig2dec, pdfimages, pdftoppm) run as black boxes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "imageio/binarize.hpp"
#include "imageio/netpbm.hpp"
#include "t88/segments/relayout.hpp"
#include "tests/cli_run.hpp"
#include "tests/image_fixtures.hpp"

namespace {

using namespace Tavrix::ImageIo;
using clirun::Quote;
using clirun::RunJb2;
using imagefixtures::PbmText;
using imagefixtures::SameLook;
using InteropTest::HaveTool;
using InteropTest::ReadFile;
using InteropTest::TempDir;
using InteropTest::WriteFile;

// A shell command run in dir, its messages silenced; true on exit 0.
bool Shell(const TempDir& dir, const std::string& strCommand) {
    return std::system(("cd " + Quote(dir.File("")) + " && { " + strCommand + "; } 2>/dev/null").c_str()) == 0;
}

std::vector<uint8_t> Bytes(const std::string& str) { return {str.begin(), str.end()}; }

// A gray page: a gradient with dark marks, the kind a threshold has to decide.
std::string PgmText(int32_t nWidth, int32_t nHeight, uint32_t uSeed) {
    std::mt19937 random(uSeed);
    std::string str = "P5\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n";
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x) {
            const bool bMark = (x / 4 + y / 3) % 5 == 0;
            const int n = (bMark ? 40 : 150 + x * 100 / nWidth) + static_cast<int>(random() % 21) - 10;
            str += static_cast<char>(std::clamp(n, 0, 255));
        }
    return str;
}

// Every image of a netpbm file, black where the image shows black.
std::vector<BilevelImage> Images(const std::vector<uint8_t>& bytes, std::string& strError) {
    NetpbmReader reader(bytes);
    std::vector<BilevelImage> images;
    while (!reader.AtEnd()) {
        SourceImage image;
        if (!reader.Next(image, strError)) return {};
        if (image.bGray) {
            Threshold threshold;
            threshold.method = ThresholdMethod::Level;
            BilevelImage bilevel;
            if (!Binarize(image.gray, threshold, bilevel)) return {};
            images.push_back(std::move(bilevel));
        } else {
            images.push_back(std::move(image.bilevel));
        }
    }
    return images;
}
std::vector<BilevelImage> Images(const std::string& strPath) {
    std::string strError;
    std::vector<BilevelImage> images = Images(ReadFile(strPath), strError);
    EXPECT_TRUE(strError.empty()) << strPath << ": " << strError;
    return images;
}

// The pages of a JBIG2 file as jbig2dec decodes them.
std::vector<BilevelImage> Jbig2decPages(const TempDir& dir, const std::string& strFile) {
    if (!Shell(dir, "jbig2dec -q -t pbm -o - " + Quote(strFile) + " > .pages.pbm")) return {};
    return Images(dir.File(".pages.pbm"));
}

bool HaveTools(std::initializer_list<const char*> tools, std::string& strMissing) {
    for (const char* psz : tools)
        if (!HaveTool(psz)) strMissing += std::string(strMissing.empty() ? "" : ", ") + psz;
    return strMissing.empty();
}

TEST(Scans, TiffPgmPpmAndPbmStreamsThroughEncodePdfAndBatches) {
    std::string strMissing;
    if (!HaveTools({"pamtotiff", "tiffcp", "tiffsplit", "tifftopnm", "jbig2dec", "pdfimages"}, strMissing))
        GTEST_SKIP() << strMissing << " not installed";
    TempDir dir;
    const BilevelImage a = imagefixtures::RandomBilevel(203, 61, 1), b = imagefixtures::RandomBilevel(97, 140, 2);
    WriteFile(dir.File("a.pbm"), Bytes(PbmText(a)));
    WriteFile(dir.File("b.pbm"), Bytes(PbmText(b)));
    WriteFile(dir.File("stream.pbm"), Bytes(PbmText(a) + PbmText(b)));  // as gs -sDEVICE=pbmraw writes pages
    ASSERT_TRUE(Shell(dir,
                      "pamtotiff -g4 a.pbm > a.tif && pamtotiff -g4 -minisblack b.pbm > b.tif && "
                      "tiffcp a.tif b.tif multi.tif"));

    // A TIFF of two pages, G4 and MinIsBlack: one JBIG2 file of two pages; libtiff's own
    // split and conversion give the same pages.
    ASSERT_EQ(RunJb2("encode multi.tif multi.jb2", dir).nExit, 0);
    const std::vector<BilevelImage> pages = Jbig2decPages(dir, "multi.jb2");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(SameLook(pages[0], a));
    EXPECT_TRUE(SameLook(pages[1], b));
    ASSERT_TRUE(
        Shell(dir, "tiffsplit multi.tif part- && tifftopnm part-aaa.tif > p1.pbm && tifftopnm part-aab.tif > p2.pbm"));
    EXPECT_TRUE(SameLook(Images(dir.File("p1.pbm")).at(0), pages[0]));
    EXPECT_TRUE(SameLook(Images(dir.File("p2.pbm")).at(0), pages[1]));

    // Back: one G4 TIFF of both pages, as libtiff's tools read it; info tells the pages.
    ASSERT_EQ(RunJb2("decode multi.jb2 back-multi.tif", dir).nExit, 0);
    ASSERT_TRUE(Shell(dir, "tiffsplit back-multi.tif back- && tifftopnm back-aab.tif > back2.pbm"));
    EXPECT_TRUE(SameLook(Images(dir.File("back2.pbm")).at(0), b));
    const std::string strInfo = RunJb2("info --json back-multi.tif", dir).strOut;
    EXPECT_NE(strInfo.find("\"kind\":\"1-bit TIFF (CCITT G4)\",\"width\":203,\"height\":61,"), std::string::npos)
        << strInfo;
    EXPECT_NE(strInfo.find("\"pages\":2"), std::string::npos) << strInfo;

    // A stream of PBM images on standard input: every image, none dropped.
    const clirun::ToolRun piped = RunJb2("encode - stream.jb2", dir, dir.File("stream.pbm"));
    ASSERT_EQ(piped.nExit, 0) << piped.strErr;
    const std::vector<BilevelImage> streamed = Jbig2decPages(dir, "stream.jb2");
    ASSERT_EQ(streamed.size(), 2u);
    EXPECT_TRUE(SameLook(streamed[1], b));

    // A PDF of both files, coded the smallest way (TPGDON among the choices, with the SLTP
    // numbering PDF readers use), 3 pages at once: four pages, as pdfimages extracts them.
    ASSERT_EQ(RunJb2("pdf --optimize --jobs 3 multi.tif stream.pbm -o all.pdf", dir).nExit, 0);
    ASSERT_TRUE(Shell(dir, "pdfimages all.pdf img"));
    const BilevelImage* expected[] = {&a, &b, &a, &b};
    for (int n = 0; n < 4; ++n) {
        const std::vector<BilevelImage> image = Images(dir.File("img-00" + std::to_string(n) + ".pbm"));
        ASSERT_EQ(image.size(), 1u) << n;
        EXPECT_TRUE(SameLook(image[0], *expected[n])) << "page " << n + 1;
    }

    // A batch over all kinds; every page of each.
    WriteFile(dir.File("g.pgm"), Bytes(PgmText(120, 50, 3)));
    ASSERT_TRUE(Shell(dir, "pamtotiff -lzw g.pgm > gt.tif"));
    const clirun::ToolRun batch = RunJb2("encode --threshold 100 -o out multi.tif stream.pbm g.pgm gt.tif", dir);
    ASSERT_EQ(batch.nExit, 0) << batch.strErr;
    EXPECT_NE(batch.strErr.find("jb2 encode: 4 of 4 files converted; 6 pages, "), std::string::npos) << batch.strErr;
    EXPECT_EQ(Jbig2decPages(dir, "out/multi.jb2").size(), 2u);
    EXPECT_EQ(Jbig2decPages(dir, "out/stream.jb2").size(), 2u);
    EXPECT_TRUE(SameLook(Jbig2decPages(dir, "out/g.jb2").at(0), Jbig2decPages(dir, "out/gt.jb2").at(0)));

    // jb2 decode writes G4 TIFF by the extension, which libtiff's tools read back.
    ASSERT_EQ(RunJb2("decode out/g.jb2 back.tif", dir).nExit, 0);
    ASSERT_TRUE(Shell(dir, "tifftopnm back.tif > back.pbm"));
    EXPECT_TRUE(SameLook(Images(dir.File("back.pbm")).at(0), Jbig2decPages(dir, "out/g.jb2").at(0)));
    ASSERT_EQ(RunJb2("decode --format tiff out/g.jb2 back.x", dir).nExit, 0);
    EXPECT_EQ(ReadFile(dir.File("back.x")), ReadFile(dir.File("back.tif")));

    // A stream with trailing bytes that are no image says so instead of dropping them.
    WriteFile(dir.File("junk.pbm"), Bytes(PbmText(a) + "GIF89a"));
    const clirun::ToolRun junk = RunJb2("encode junk.pbm junk.jb2", dir);
    EXPECT_EQ(junk.nExit, 1);
    EXPECT_NE(junk.strErr.find("data after image 1 is not a netpbm image"), std::string::npos) << junk.strErr;
}

TEST(Scans, GrayAndColourMatchPamthreshold) {
    std::string strMissing;
    if (!HaveTools({"pamtotiff", "pamthreshold", "pamtopnm", "pnmtoplainpnm", "jbig2dec"}, strMissing))
        GTEST_SKIP() << strMissing << " not installed";
    TempDir dir;
    WriteFile(dir.File("g.pgm"), Bytes(PgmText(150, 80, 4)));
    // PPM of gray colours (luminance exact whatever the rounding), plain PGM, gray TIFF.
    ASSERT_TRUE(Shell(dir,
                      "pgmtoppm white g.pgm > c.ppm && pnmtoplainpnm g.pgm > plain.pgm && "
                      "pamtotiff -flate g.pgm > g.tif && pamtotiff -lzw -truecolor c.ppm > c.tif"));
    for (const int nLevel : {90, 128, 200}) {
        const std::string strLevel = std::to_string(nLevel);
        ASSERT_TRUE(Shell(dir, "pamthreshold -simple -threshold " + std::to_string((nLevel - 0.5) / 255) +
                                   " g.pgm | pamtopnm > t.pbm"));
        const BilevelImage expected = Images(dir.File("t.pbm")).at(0);
        for (const char* pszInput : {"g.pgm", "plain.pgm", "c.ppm", "g.tif", "c.tif"}) {
            SCOPED_TRACE(std::string(pszInput) + " at " + strLevel);
            const clirun::ToolRun run = RunJb2("encode --threshold " + strLevel + " " + pszInput + " o.jb2", dir);
            ASSERT_EQ(run.nExit, 0) << run.strErr;
            EXPECT_NE(run.strErr.find("to 1 bit at threshold " + strLevel), std::string::npos) << run.strErr;
            EXPECT_TRUE(SameLook(Jbig2decPages(dir, "o.jb2").at(0), expected));
        }
    }
    // Otsu by default, its level in the notice; -q keeps it quiet; Sauvola's window in it.
    const clirun::ToolRun otsu = RunJb2("encode g.pgm o.jb2", dir);
    ASSERT_EQ(otsu.nExit, 0);
    const size_t uAt = otsu.strErr.find("at Otsu's threshold ");
    ASSERT_NE(uAt, std::string::npos) << otsu.strErr;
    const int nOtsu = std::stoi(otsu.strErr.substr(uAt + 20));
    ASSERT_TRUE(Shell(dir, "pamthreshold -simple -threshold " + std::to_string((nOtsu - 0.5) / 255) +
                               " g.pgm | pamtopnm > otsu.pbm"));
    EXPECT_TRUE(SameLook(Jbig2decPages(dir, "o.jb2").at(0), Images(dir.File("otsu.pbm")).at(0)));
    EXPECT_EQ(RunJb2("encode -q g.pgm o.jb2", dir).strErr, "");
    const clirun::ToolRun sauvola = RunJb2("encode --threshold sauvola=15,0.2 g.pgm o.jb2", dir);
    EXPECT_EQ(sauvola.nExit, 0);
    EXPECT_NE(sauvola.strErr.find("to 1 bit by sauvola=15,0.2"), std::string::npos) << sauvola.strErr;
    for (const char* pszBad : {"sauvola=4", "257", "otsu2"}) {
        const clirun::ToolRun bad = RunJb2(std::string("encode --threshold ") + pszBad + " g.pgm o.jb2", dir);
        EXPECT_EQ(bad.nExit, 2) << pszBad;
    }
}

// An image with a black block in its top-left quarter, on an A4 page: the page is A4, the
// image fills its width, centred up and down, the block at the top left, black on white.
TEST(Scans, PdfOnA4FitRendersUpright) {
    std::string strMissing;
    if (!HaveTools({"pamtotiff", "pdftoppm", "pdfinfo"}, strMissing)) GTEST_SKIP() << strMissing << " not installed";
    TempDir dir;
    BilevelImage image;
    ASSERT_TRUE(image.Allocate(400, 200));
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 160; ++x) image.SetBit(x, y, true);
    WriteFile(dir.File("s.pbm"), Bytes(PbmText(image)));
    ASSERT_TRUE(Shell(dir, "pamtotiff -g4 -xresolution 100 -yresolution 100 s.pbm > scan.tif"));
    const clirun::ToolRun run = RunJb2("pdf --page-size A4 --fit scan.tif -o x.pdf --title Scan", dir);
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    ASSERT_TRUE(Shell(dir, "pdfinfo x.pdf > info.txt && pdftoppm -r 36 -gray x.pdf page"));
    const std::string strInfo = testenv::ReadText(dir.File("info.txt"));
    EXPECT_NE(strInfo.find("595.276 x 841.89 pts (A4)"), std::string::npos) << strInfo;
    EXPECT_NE(strInfo.find("Scan\n"), std::string::npos) << strInfo;
    std::string strError;
    const std::vector<uint8_t> rendered = ReadFile(dir.File("page-1.pgm"));
    NetpbmReader reader(rendered);
    SourceImage page;
    ASSERT_TRUE(reader.Next(page, strError)) << strError;
    ASSERT_EQ(page.gray.nWidth, 298);  // 8.27 in at 36 dpi
    ASSERT_EQ(page.gray.nHeight, 421);
    // 400 x 200 scaled to 298 wide is 149 high, from row 136 to 285.
    const auto level = [&](int32_t x, int32_t y) { return page.gray.Row(y)[x]; };
    EXPECT_LT(level(40, 160), 64);    // inside the block: black
    EXPECT_GT(level(250, 260), 192);  // the image's bottom right: white
    EXPECT_GT(level(40, 100), 192);   // above the image: white paper
    EXPECT_GT(level(40, 320), 192);   // below it
}

// JBIG2 files PDF takes go in as they are, --optimize's choice included; a file whose
// typical prediction uses the native SLTP numbering is coded again, so that readers see
// its pixels.
TEST(Scans, PdfPassesJbig2ThroughUnlessReadersWouldMisreadIt) {
    std::string strMissing;
    if (!HaveTools({"pdfimages"}, strMissing)) GTEST_SKIP() << strMissing << " not installed";
    TempDir dir;
    const BilevelImage a = imagefixtures::RandomBilevel(300, 120, 9);
    WriteFile(dir.File("a.pbm"), Bytes(PbmText(a)));
    ASSERT_EQ(RunJb2("encode --optimize a.pbm opt.jb2", dir).nExit, 0);
    ASSERT_EQ(RunJb2("encode --tpgdon --template 2 --sltp native a.pbm native.jb2", dir).nExit, 0);
    const clirun::ToolRun run = RunJb2("pdf -v opt.jb2 native.jb2 -o x.pdf", dir);
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_NE(run.strErr.find("opt.jb2: 300 x 120, "), std::string::npos) << run.strErr;
    EXPECT_NE(run.strErr.find("bytes passed through as they are"), std::string::npos) << run.strErr;
    const std::vector<uint8_t> pdf = ReadFile(dir.File("x.pdf"));
    const std::vector<uint8_t> opt = Tavrix::T88::EmbeddedFromStrict(ReadFile(dir.File("opt.jb2")));
    const std::vector<uint8_t> native = Tavrix::T88::EmbeddedFromStrict(ReadFile(dir.File("native.jb2")));
    ASSERT_FALSE(opt.empty());
    EXPECT_NE(std::search(pdf.begin(), pdf.end(), opt.begin(), opt.end()), pdf.end());
    EXPECT_EQ(std::search(pdf.begin(), pdf.end(), native.begin(), native.end()), pdf.end());
    ASSERT_TRUE(Shell(dir, "pdfimages x.pdf img"));
    for (const char* pszImage : {"img-000.pbm", "img-001.pbm"})
        EXPECT_TRUE(SameLook(Images(dir.File(pszImage)).at(0), a)) << pszImage;
}

// A batch on a terminal (a pseudo-terminal from script(1)): the progress bar shows files,
// pages and bytes, and the files' notices come once, summarised by kind, after it.
TEST(Scans, BatchOnATerminalSummarisesTheNotices) {
    std::string strMissing;
    if (!HaveTools({"script"}, strMissing)) GTEST_SKIP() << strMissing << " not installed";
    TempDir dir;
    for (uint32_t u = 1; u <= 3; ++u) {
        std::string strName = "g";  // not "g" + std::to_string(u): GCC 12 at -O3 warns there (-Wrestrict)
        strName += std::to_string(u) + ".pgm";
        WriteFile(dir.File(strName), Bytes(PgmText(60, 20, u)));
    }
    ASSERT_TRUE(Shell(dir, "script -q -c " + Quote(Quote(TAVRIX_JB2_PATH) + " encode -o out g1.pgm g2.pgm g3.pgm") +
                               " /dev/null > tty.txt"));
    const std::string strTty = testenv::ReadText(dir.File("tty.txt"));
    EXPECT_NE(strTty.find("] 3/3 files, 3 pages, "), std::string::npos) << strTty;
    const size_t uSummary = strTty.find("jb2: 3 files: converted 8-bit gray PGM to 1 bit at Otsu's threshold");
    ASSERT_NE(uSummary, std::string::npos) << strTty;
    EXPECT_NE(strTty.find(": g1.pgm, g2.pgm, g3.pgm", uSummary), std::string::npos) << strTty;
    EXPECT_EQ(strTty.find("jb2: g1.pgm: converted"), std::string::npos) << strTty;  // not one line a file
    EXPECT_NE(strTty.find("jb2 encode: 3 of 3 files converted; 3 pages, ", uSummary), std::string::npos) << strTty;
}

}  // namespace
