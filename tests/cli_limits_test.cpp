// Limits bound what they claim: a page costs the memory its bitmap really takes (rows padded
// to 4 bytes) and a width of at least 1, in every path that makes a bitmap, and such pages
// are refused before anything is allocated or any row is worked on.
#include <algorithm>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/jbig2_read.hpp"
#include "tests/netpbm_bitmap.hpp"
#include "imageio/png_io.hpp"
#include "t88/segments/relayout.hpp"
#include "tests/cli_run.hpp"
#include "tests/test_support.hpp"

namespace {

using clirun::RunJb2;
using InteropTest::TempDir;

constexpr uint32_t MAX_ROWS = 0x7FFFFFFF;

// A page of that size in the codec's layout. Small pages are coded as an encoder codes the
// white image (a region decoded from no data at all is refused, where the limit is the point);
// huge ones carry no coded data, since they must be refused before any is read, and coding
// 2^31 rows would take the test half a minute.
std::vector<uint8_t> StrictFile(uint32_t uWidth, uint32_t uHeight) {
    testsupport::FileParams f;
    f.uWidth = uWidth;
    f.uHeight = uHeight;
    f.region = testsupport::Nominal(2);
    if (uint64_t{std::max(uWidth, 1u)} * uHeight > 1'000'000) return testsupport::BuildFile(f, {});
    return testsupport::BuildFile(f, testsupport::EncodeRegion(testsupport::Image(uWidth, uHeight), f.region));
}

void AppendChunk(std::vector<uint8_t>& png, const char (&type)[5], const std::vector<uint8_t>& data) {
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(data.size() >> s));
    const size_t uType = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uLong uCrc = crc32(0, png.data() + uType, static_cast<uInt>(png.size() - uType));
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(uCrc >> s));
}

// A 1-bit gray PNG header and an empty IDAT: enough for a reader to learn the size.
std::vector<uint8_t> Png(uint32_t uWidth, uint32_t uHeight) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, ihdr;
    for (const uint32_t u : {uWidth, uHeight})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(u >> s));
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
    AppendChunk(png, "IHDR", ihdr);
    AppendChunk(png, "IDAT", {});
    AppendChunk(png, "IEND", {});
    return png;
}

struct SizeCase {
    uint32_t uWidth, uHeight;
    bool bFits;  // within a limit of 3200 pixels
};

// 3200 pixels: 100 rows of one 32-bit word each.
constexpr uint64_t LIMIT = 3200;
constexpr SizeCase SIZES[] = {
    {1, 100, true}, {1, 101, false}, {0, 100, true},  {0, 101, false},  {32, 100, true},
    {33, 50, true}, {33, 51, false}, {3200, 1, true}, {3201, 1, false},
};

TEST(Limits, EveryPathCountsPaddedRowsAndAWidthOfOne) {
    for (const SizeCase& c : SIZES) {
        const std::string what = std::to_string(c.uWidth) + " x " + std::to_string(c.uHeight);
        Tavrix::Cli::Jbig2ReadOptions options;
        options.uMaxPixels = LIMIT;
        Tavrix::Kernel::Bitmap bitmap;
        std::string strError;
        const std::vector<uint8_t> strict = StrictFile(c.uWidth, c.uHeight);
        EXPECT_EQ(Tavrix::Cli::DecodeJbig2(strict, options, bitmap, strError), c.bFits) << what << ": " << strError;
        if (!c.bFits) {
            EXPECT_NE(strError.find("(-100)"), std::string::npos) << what << ": " << strError;
        }

        options.bEmbedded = true;  // the re-laying path
        const std::vector<uint8_t> embedded = Tavrix::T88::EmbeddedFromStrict(strict);
        ASSERT_FALSE(embedded.empty()) << what;
        EXPECT_EQ(Tavrix::Cli::DecodeJbig2(embedded, options, bitmap, strError), c.bFits) << what << ": " << strError;

        const std::string pbm = "P4\n" + std::to_string(c.uWidth) + " " + std::to_string(c.uHeight) + "\n" +
                                std::string(size_t{(c.uWidth + 7) / 8} * c.uHeight, '\0');
        EXPECT_EQ(testsupport::ReadNetpbmBitmap({pbm.begin(), pbm.end()}, bitmap, strError, LIMIT), c.bFits)
            << what << ": " << strError;

        if (c.uWidth == 0) continue;  // PNG has no empty images
        Tavrix::ImageIo::PngReadOptions png;
        png.uMaxPixels = LIMIT;
        Tavrix::ImageIo::BilevelImage image;
        Tavrix::ImageIo::PngSourceInfo source;
        const bool bRead = Tavrix::ImageIo::ReadPng(Png(c.uWidth, c.uHeight), png, image, source, strError);
        // The file has no image data: one that fits fails later, for that.
        EXPECT_EQ(strError.find("limit") != std::string::npos, !c.bFits) << what << ": " << strError;
        EXPECT_FALSE(bRead);
    }
}

// Files of a few bytes announcing pages of 2^31 - 1 rows, 1 or 0 pixels wide: refused at
// once by every command (before, each took seconds to minutes, or 8 GB).
TEST(Limits, TinyFilesOfHugePagesAreRefusedAtOnce) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    InteropTest::WriteFile(dir.File("tall1.jb2"), StrictFile(1, MAX_ROWS));
    InteropTest::WriteFile(dir.File("tall0.jb2"), StrictFile(0, MAX_ROWS));
    InteropTest::WriteFile(dir.File("tall0.emb"), Tavrix::T88::EmbeddedFromStrict(StrictFile(0, MAX_ROWS)));
    InteropTest::WriteFile(dir.File("tall1.png"), Png(1, MAX_ROWS));
    for (const std::string name : {"0", "1"}) {
        const std::string header = "P4\n" + name + " 2147483647\n";
        InteropTest::WriteFile(dir.File("tall" + name + ".pbm"), std::vector<uint8_t>(header.begin(), header.end()));
    }
    struct Case {
        const char* pszArgs;
        const char* pszSays;
        const char* pszStdin = nullptr;
    };
    for (const Case& c : {Case{"decode tall1.jb2 o.pbm", "(-100)"}, Case{"decode tall0.jb2 o.pbm", "(-100)"},
                          Case{"decode --embedded tall0.emb o.pbm", "(-100)"}, Case{"pdf tall0.jb2 -o o.pdf", "(-100)"},
                          Case{"encode - o.jb2", "limit", "tall0.pbm"}, Case{"encode tall1.pbm o.jb2", "limit"},
                          Case{"pdf tall0.pbm -o o.pdf", "limit"}, Case{"encode tall1.png o.jb2", "limit"}}) {
        const clirun::ToolRun run = RunJb2(c.pszArgs, dir, c.pszStdin ? dir.File(c.pszStdin) : "/dev/null");
        EXPECT_EQ(run.nExit, 1) << c.pszArgs;
        EXPECT_NE(run.strErr.find(c.pszSays), std::string::npos) << c.pszArgs << ": " << run.strErr;
    }
}

// An empty image makes no PDF page, and that is said before anything is coded.
TEST(Limits, PdfRefusesEmptyImages) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    InteropTest::WriteFile(dir.File("e.pbm"), {'P', '4', '\n', '0', ' ', '5', '\n'});
    const clirun::ToolRun run = RunJb2("pdf e.pbm -o o.pdf", dir);
    EXPECT_EQ(run.nExit, 1);
    EXPECT_NE(run.strErr.find("empty"), std::string::npos) << run.strErr;
    EXPECT_FALSE(std::filesystem::exists(dir.File("o.pdf")));
}

}  // namespace
