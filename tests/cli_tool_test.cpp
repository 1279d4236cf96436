// jb2 as its users run it: PNG in and out, batches, --optimize, help.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/help_text.hpp"
#include "optimize/optimize.hpp"
#include "format/records.hpp"
#include "png_fixture.hpp"
#include "test_env.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::Image;

std::vector<uint8_t> ReadBytes(const fs::path& path) { return testenv::ReadFile(path); }
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) { testenv::WriteFile(path, bytes); }

// Builds a binary PBM: the text header, then the packed rows copied unchanged, since PBM also
// codes black as 1 and pads each row to a whole byte. Appending by iterator range keeps the zero
// bytes that a C string copy would stop at.
std::vector<uint8_t> PbmBytes(const Image& image) {
    std::string str = "P4\n" + std::to_string(image.uWidth) + " " + std::to_string(image.uHeight) + "\n";
    str.append(image.data.begin(), image.data.end());
    return std::vector<uint8_t>(str.begin(), str.end());
}

using RunResult = testenv::ToolRun;

// Gives each test its own folder, named after the test. Run starts the tool there, so a relative
// name in its arguments and a path built from dir in the test mean the same file.
class Jb2Tool : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("jb2tool_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clearing comes first because an output left by an earlier run could satisfy a check, or
        // add a name to a Listing that is compared with an exact set.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Runs jb2 in the test's folder; standard error is a file, never a terminal.
    RunResult Run(const std::string& strArgs) const { return testenv::RunJb2(strArgs, {.strDir = dir.string()}); }
    // The file names in a folder of the test's folder.
    std::set<std::string> Listing(const std::string& strSub) const {
        std::set<std::string> names;
        // Folders and names that begin with a dot count too, so comparing the set with an exact
        // list also shows up a stray temporary file. The set makes the iteration order irrelevant.
        for (const auto& entry : fs::directory_iterator(dir / strSub)) names.insert(entry.path().filename().string());
        return names;
    }
    // Decodes through the tool itself, into one scratch file that each call overwrites. It lies in
    // the test's top folder, so it does not appear in the listing of an output folder. The exit
    // code is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    Image DecodedPbm(const std::string& strJb2) const {
        const RunResult run = Run("decode " + strJb2 + " .back.pbm");
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        return testsupport::ReadPbm(ReadBytes(dir / ".back.pbm"));
    }
    fs::path dir;
};

// Counts line ends, so text after the last newline is not counted.
size_t Lines(const std::string& str) { return static_cast<size_t>(std::count(str.begin(), str.end(), '\n')); }

}  // namespace

// Every kind of PNG reaches the codec with black as black, whichever bit value the file
// used for it, and comes back out as 1-bit grayscale with its resolution.
TEST_F(Jb2Tool, PngRoundTrips) {
    // A width of 37 is no multiple of 8: each packed row takes 5 bytes and leaves 3 unused bits,
    // so row padding is exercised as well.
    constexpr uint32_t W = 37, H = 9;
    const Image pattern = testsupport::RandomImage(W, H, 5, 35, false);  // 1 = black
    // Builds a PNG that looks like the pattern under either bit convention. The pattern has 1 for
    // black; where 0 is to mean black the bytes are inverted, and a palette lists its two colors
    // in the matching order. With a palette and bZeroIsBlack, a black pixel is therefore index 0,
    // and entry 0 is black.
    auto OneBit = [&](uint8_t ucColorType, bool bZeroIsBlack) {
        PngFixture png;
        png.uWidth = W;
        png.uHeight = H;
        png.ucBitDepth = 1;
        png.ucColorType = ucColorType;
        png.rows = pattern.data;
        if (bZeroIsBlack)
            for (uint8_t& uc : png.rows) uc = static_cast<uint8_t>(~uc);
        if (ucColorType == 3) {
            const spng_plte_entry black{0, 0, 0, 255}, white{255, 255, 255, 255};
            png.palette = bZeroIsBlack ? std::vector{black, white} : std::vector{white, black};
        }
        return png;
    };
    // The levels run from 0 to 199 + 3 * 3 = 208, so they fit a byte without wrapping, and their
    // middle is the 104 expected below.
    PngFixture ramp;  // gray level x + 3 y: the threshold decides
    ramp.uWidth = 200;
    ramp.uHeight = 4;
    for (uint32_t y = 0; y < ramp.uHeight; ++y)
        for (uint32_t x = 0; x < ramp.uWidth; ++x) ramp.rows.push_back(static_cast<uint8_t>(x + 3 * y));
    // The expected result of thresholding: black strictly below the threshold. At 60, row 0 is
    // black in columns 0 to 59, and row 3, which starts at level 9, in columns 0 to 50.
    auto RampMask = [&](int nThreshold) {
        Image mask(ramp.uWidth, ramp.uHeight);
        for (uint32_t y = 0; y < ramp.uHeight; ++y)
            for (uint32_t x = 0; x < ramp.uWidth; ++x) mask.Set(x, y, int(x + 3 * y) < nThreshold);
        return mask;
    };
    struct Case {
        const char* szName;
        PngFixture png;
        std::string strOptions;
        Image expected;
        const char* szNotice;  // the one line on standard error, or none
    };
    PngFixture gray300 = OneBit(0, true);  // PNG gray: 0 is black
    // Unit 1 is the metre. 11811 * 0.0254 is 299.9994, stored as 300 dpi, and 300 / 0.0254 rounds
    // back to 11811, which is why the loop can ask for exactly the same number after the round
    // trip.
    gray300.phys = spng_phys{11811, 11811, 1};  // 300 dpi
    // The files of gray-1bit and gray-8bit are used again after the loop, so these names must stay
    // in step with the commands there.
    std::vector<Case> cases = {
        {"gray-1bit", gray300, "", pattern, nullptr},
        {"palette-0-black", OneBit(3, true), "", pattern, nullptr},
        {"palette-0-white", OneBit(3, false), "", pattern, nullptr},
        // Gray input takes Otsu's level by default: the ramp's middle.
        {"gray-8bit", ramp, "", RampMask(104), "converted 8-bit grayscale PNG to 1 bit at Otsu's threshold 104"},
        {"gray-8bit-t60", ramp, "--threshold 60", RampMask(60),
         "converted 8-bit grayscale PNG to 1 bit at threshold 60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        const std::string strName = c.szName;
        WriteBytes(dir / (strName + ".png"), c.png.Encode());
        const RunResult encode = Run("encode " + c.strOptions + " " + strName + ".png " + strName + ".jb2");
        ASSERT_EQ(encode.nExit, 0) << encode.strErr;
        if (c.szNotice) {
            EXPECT_EQ(Lines(encode.strErr), 1u) << encode.strErr;
            EXPECT_EQ(encode.strErr, "jb2: " + strName + ".png: " + c.szNotice + "\n");
        } else {
            EXPECT_EQ(encode.strErr, "");
        }
        // The JBIG2 file codes black as 1: its PBM (1 = black) is the expected mask.
        EXPECT_TRUE(DecodedPbm(strName + ".jb2") == c.expected);

        const RunResult decode = Run("decode " + strName + ".jb2 " + strName + "-back.png");
        ASSERT_EQ(decode.nExit, 0) << decode.strErr;
        spng_ihdr ihdr{};
        std::optional<spng_phys> phys;
        // Reads the PNG back as one gray level per pixel and fills in the header and the
        // resolution. The size is asserted before the pixel loop because that loop indexes the
        // levels directly.
        const std::vector<uint8_t> levels = GrayLevels(ReadBytes(dir / (strName + "-back.png")), ihdr, phys);
        EXPECT_EQ(ihdr.bit_depth, 1);
        EXPECT_EQ(ihdr.color_type, 0);
        ASSERT_EQ(levels.size(), size_t{c.expected.uWidth} * c.expected.uHeight);
        for (uint32_t y = 0; y < c.expected.uHeight; ++y)
            for (uint32_t x = 0; x < c.expected.uWidth; ++x)
                ASSERT_EQ(levels[y * c.expected.uWidth + x], c.expected.Get(x, y) ? 0 : 255) << x << "," << y;
        // Checked both ways: a resolution must survive, and an input without one must not gain
        // one.
        EXPECT_EQ(phys.has_value(), c.png.phys.has_value());
        if (phys && c.png.phys) {
            EXPECT_EQ(phys->ppu_x, c.png.phys->ppu_x);
            EXPECT_EQ(phys->ppu_y, c.png.phys->ppu_y);
            EXPECT_EQ(phys->unit_specifier, 1);
        }
    }
    // The resolution is stored in the page, in dots per inch, and --resolution replaces it.
    EXPECT_NE(Run("info --json gray-1bit.jb2").strOut.find("\"x_resolution\":300,\"y_resolution\":300"),
              std::string::npos);
    // Two different numbers, so that x and y exchanged would be noticed.
    ASSERT_EQ(Run("encode --resolution 200,100 gray-1bit.png r.jb2").nExit, 0);
    EXPECT_NE(Run("info --json r.jb2").strOut.find("\"x_resolution\":200,\"y_resolution\":100"), std::string::npos);

    // --format forces the reading, the output's extension or --format the writing.
    const RunResult forced = Run("encode --format pbm gray-1bit.png x.jb2");
    // Exit 1 means that a file could not be processed; exit 2, expected further down, means that
    // the command line itself was refused.
    EXPECT_EQ(forced.nExit, 1);
    EXPECT_NE(forced.strErr.find("jb2: gray-1bit.png: not a PBM"), std::string::npos) << forced.strErr;
    ASSERT_EQ(Run("decode --format png gray-1bit.jb2 -").nExit, 0);
    // A PNG begins with one non-text byte followed by the letters PNG, hence the offset of 1. The
    // next check shows that PBM is what goes to standard output when no format is given.
    EXPECT_EQ(Run("decode --format png gray-1bit.jb2 -").strOut.substr(1, 3), "PNG");
    EXPECT_EQ(Run("decode gray-1bit.jb2 -").strOut.substr(0, 3), "P4\n");
    EXPECT_EQ(Run("decode --format jb2 gray-1bit.jb2 x").nExit, 2);
    // 256 is one past the highest 8-bit level.
    EXPECT_EQ(Run("encode --threshold 256 gray-8bit.png x.jb2").nExit, 2);
}

TEST_F(Jb2Tool, BatchConvertsTheGoodFilesAndReportsTheBrokenOne) {
    std::vector<Image> images;
    // The sizes differ (50 x 20, 63 x 21, 76 x 22), so results exchanged between parallel jobs
    // could not pass for each other.
    for (uint32_t i = 0; i < 3; ++i) images.push_back(testsupport::RandomImage(50 + 13 * i, 20 + i, 40 + i, 30, true));
    WriteBytes(dir / "a.pbm", PbmBytes(images[0]));
    PngFixture png;  // b.png: 1-bit gray, 0 is black
    png.uWidth = images[1].uWidth;
    png.uHeight = images[1].uHeight;
    png.ucBitDepth = 1;
    png.rows = images[1].data;
    for (uint8_t& uc : png.rows) uc = static_cast<uint8_t>(~uc);
    std::vector<uint8_t> pngBytes = png.Encode();
    WriteBytes(dir / "b.png", pngBytes);
    WriteBytes(dir / "c.pbm", PbmBytes(images[2]));
    // The closing IEND chunk takes 12 of the 20 bytes; the other 8 come off the image data chunk
    // before it, its 4-byte checksum and the last 4 bytes of data. This must follow the writing of
    // b.png, which needs the whole file.
    pngBytes.resize(pngBytes.size() - 20);  // cut into the image data
    WriteBytes(dir / "broken.png", pngBytes);

    // The broken file stands second, so the two after it show that a failure does not stop the
    // batch.
    const RunResult encode = Run("encode --jobs 3 -o out a.pbm broken.png b.png c.pbm");
    EXPECT_EQ(encode.nExit, 1);
    EXPECT_EQ(Listing("out"), (std::set<std::string>{"a.jb2", "b.jb2", "c.jb2"}));  // nothing of broken.png
    EXPECT_NE(encode.strErr.find("jb2: broken.png: "), std::string::npos) << encode.strErr;
    EXPECT_NE(encode.strErr.find("jb2 encode: 3 of 4 files converted, 1 failed; "), std::string::npos) << encode.strErr;
    // The ratio sets the pages' bitmaps against the JBIG2 bytes.
    uint64_t uBitmap = 0;
    // Packed rows of 7, 8 and 10 bytes give 7 * 20 + 8 * 21 + 10 * 22 = 528 bytes. The broken file
    // adds nothing to the sum.
    for (const Image& image : images) uBitmap += image.data.size();
    EXPECT_NE(encode.strErr.find("3 pages, " + std::to_string(uBitmap) + " bytes of bitmap to "), std::string::npos)
        << encode.strErr;
    EXPECT_NE(encode.strErr.find(", ratio "), std::string::npos);
    EXPECT_NE(encode.strErr.find("Mpx/s"), std::string::npos);
    // Nothing converted: no ratio, no rate; -q: the failure alone.
    const RunResult none = Run("encode -o out broken.png");
    EXPECT_EQ(none.nExit, 1);
    EXPECT_NE(none.strErr.find("jb2 encode: 0 of 1 files converted, 1 failed\n"), std::string::npos) << none.strErr;
    const RunResult quiet = Run("encode -q -o out a.pbm broken.png");
    EXPECT_EQ(quiet.nExit, 1);
    EXPECT_EQ(quiet.strErr.find("jb2 encode:"), std::string::npos) << quiet.strErr;
    EXPECT_NE(quiet.strErr.find("jb2: broken.png: "), std::string::npos) << quiet.strErr;
    EXPECT_EQ(encode.strErr.find('\r'), std::string::npos);  // no progress bar off a terminal
    EXPECT_EQ(encode.strOut, "");

    // A file that fails only at the write (its output's name is taken by a folder) leaves
    // no temporary file behind either.
    fs::create_directories(dir / "taken" / "c.jb2");
    const RunResult taken = Run("encode -o taken a.pbm c.pbm");
    EXPECT_EQ(taken.nExit, 1);
    EXPECT_NE(taken.strErr.find("jb2: taken/c.jb2: "), std::string::npos) << taken.strErr;
    // The c.jb2 listed here is the folder made above; a leftover temporary file would be a third
    // name.
    EXPECT_EQ(Listing("taken"), (std::set<std::string>{"a.jb2", "c.jb2"}));
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "c.jb2"));

    // Back to PNG, with one JBIG2 file cut short among them.
    std::vector<uint8_t> jb2 = ReadBytes(dir / "out" / "b.jb2");
    jb2.resize(jb2.size() / 2);
    WriteBytes(dir / "out" / "short.jb2", jb2);
    const RunResult decode = Run("decode --format png -o png out/a.jb2 out/short.jb2 out/b.jb2 out/c.jb2");
    EXPECT_EQ(decode.nExit, 1);
    EXPECT_NE(decode.strErr.find("jb2: out/short.jb2: "), std::string::npos) << decode.strErr;
    EXPECT_EQ(Listing("png"), (std::set<std::string>{"a.png", "b.png", "c.png"}));
    for (size_t i = 0; i < images.size(); ++i) {
        spng_ihdr ihdr{};
        std::optional<spng_phys> phys;
        const std::string strName = std::string(1, char('a' + i)) + ".png";
        const std::vector<uint8_t> levels = GrayLevels(ReadBytes(dir / "png" / strName), ihdr, phys);
        ASSERT_EQ(levels.size(), size_t{images[i].uWidth} * images[i].uHeight);
        // Wrong pixels are counted and reported once per image, rather than one failure for each
        // pixel.
        size_t uWrong = 0;
        for (uint32_t y = 0; y < images[i].uHeight; ++y)
            for (uint32_t x = 0; x < images[i].uWidth; ++x)
                uWrong += levels[y * images[i].uWidth + x] != (images[i].Get(x, y) ? 0 : 255);
        EXPECT_EQ(uWrong, 0u) << strName;
    }

    // All good: exit 0, and --jobs 1 gives the same files.
    const RunResult serial = Run("decode --jobs 1 -o pbm out/a.jb2 out/b.jb2 out/c.jb2");
    EXPECT_EQ(serial.nExit, 0) << serial.strErr;
    EXPECT_TRUE(testsupport::ReadPbm(ReadBytes(dir / "pbm" / "c.pbm")) == images[2]);

    // Two inputs that would make one output: the second fails, the first is kept.
    fs::create_directories(dir / "again");
    // Same file name but another picture: both inputs map to dup/a.jb2, and decoding that file
    // afterwards tells which of them was written.
    WriteBytes(dir / "again" / "a.pbm", PbmBytes(images[2]));
    const RunResult clash = Run("encode -o dup a.pbm again/a.pbm");
    EXPECT_EQ(clash.nExit, 1);
    EXPECT_NE(clash.strErr.find("jb2: again/a.pbm: the output dup/a.jb2 is already the output of a.pbm"),
              std::string::npos)
        << clash.strErr;
    EXPECT_TRUE(DecodedPbm("dup/a.jb2") == images[0]);

    EXPECT_EQ(Run("encode a.pbm").nExit, 2);  // neither IN OUT nor -o
    // Three names are too many for IN OUT, and without -o there is no folder for a batch.
    EXPECT_EQ(Run("encode a.pbm b.jb2 c.jb2").nExit, 2);
}

TEST_F(Jb2Tool, OptimizeIsNeverLargerThanTheDefaults) {
    struct Case {
        const char* szName;
        Image image;
    };
    // In effect a checkerboard with cells 3 wide and 5 high: (3,0) is set since 1 + 0 is odd,
    // (3,5) is clear since 1 + 1 is even.
    Image stripes(64, 64);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) stripes.Set(x, y, (x / 3 + y / 5) % 2);
    const Case cases[] = {
        {"page", testsupport::ReadPbm(ReadBytes(std::string(TAVRIX_SOURCE_DIR) + "/samples/page.pbm"))},
        {"noise", testsupport::RandomImage(203, 61, 9, 50, true)},
        {"stripes", stripes},
        {"white", Image(40, 7)},
        {"one", testsupport::RandomImage(1, 1, 1, 100, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        ASSERT_GT(c.image.uWidth, 0u);
        const std::string strName = c.szName;
        WriteBytes(dir / (strName + ".pbm"), PbmBytes(c.image));
        ASSERT_EQ(Run("encode " + strName + ".pbm " + strName + "-default.jb2").nExit, 0);
        // The --verbose option is needed for the line about the choices, checked next. Its count
        // of 33 is literal, so adding or dropping a choice means changing it here too.
        const RunResult optimized = Run("encode --optimize --verbose " + strName + ".pbm " + strName + ".jb2");
        ASSERT_EQ(optimized.nExit, 0) << optimized.strErr;
        // Symbol coding is among the choices; the text page is smallest that way.
        EXPECT_NE(optimized.strErr.find("--optimize tried 33 choices (symbol coding among them) and kept "),
                  std::string::npos)
            << optimized.strErr;
        if (strName == "page") {
            EXPECT_NE(optimized.strErr.find("kept symbol coding"), std::string::npos);
        }
        // Equal size is allowed, because the default settings are themselves among the candidates
        // and may win.
        EXPECT_LE(fs::file_size(dir / (strName + ".jb2")), fs::file_size(dir / (strName + "-default.jb2")));
        EXPECT_TRUE(DecodedPbm(strName + ".jb2") == c.image);
    }
    // The segment options still apply; choosing the coding by hand contradicts --optimize.
    ASSERT_EQ(Run("encode --optimize --embedded noise.pbm e.jb2").nExit, 0);
    // A segment header opens with a 4-byte number, so offset 4 holds its flags, and 0x30 is type
    // 48, page information. With a file header in front, offset 4 would fall inside the file
    // signature.
    EXPECT_EQ(ReadBytes(dir / "e.jb2").at(4), 0x30);  // page information first: no file header
    EXPECT_EQ(Run("encode --optimize --template 1 noise.pbm x.jb2").nExit, 2);
    EXPECT_EQ(Run("encode --optimize --tpgdon noise.pbm x.jb2").nExit, 2);
}

// Checks the candidate list directly, without running the tool. The base asks for TPGDON, yet the
// first candidate must have it off: that flag is one of the things varied, while the other save
// flags have to pass through unchanged.
TEST(Optimize, CandidatesStartWithTheDefaultsAndAreAllValid) {
    Tavrix::Kernel::Codecs::FILEJBIG2OPTIONS base;
    base.uSaveFlags = Tavrix::Kernel::Codecs::SAVE_EMBEDDED | Tavrix::Kernel::Codecs::SAVE_TPGDON;
    const auto candidates = Tavrix::Optimize::OptimizeCandidates(base);
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(Tavrix::Optimize::DescribeChoice(candidates[0]),
              "template 0, AT (3,-1) (-3,-1) (2,-2) (-2,-2), TPGDON off");
    std::set<std::string> seen;
    for (const auto& options : candidates) {
        // The description serves as identity: insert reports false for a text already seen, so two
        // candidates that read alike fail.
        EXPECT_TRUE(seen.insert(Tavrix::Optimize::DescribeChoice(options)).second) << "twice";
        EXPECT_EQ(options.uSaveFlags & ~Tavrix::Kernel::Codecs::SAVE_TPGDON, Tavrix::Kernel::Codecs::SAVE_EMBEDDED);
        const int8_t aAt[8] = {options.GBATX1, options.GBATY1, options.GBATX2, options.GBATY2,
                               options.GBATX3, options.GBATY3, options.GBATX4, options.GBATY4};
        // Template 0 has four AT pixels and the other templates one, so only the coordinates in
        // use are checked.
        for (int i = 0; i < (options.ucTemplateType == 0 ? 4 : 1); ++i)
            EXPECT_TRUE(Tavrix::Kernel::Codecs::IsValidATPixel(aAt[2 * i], aAt[2 * i + 1]))
                << Tavrix::Optimize::DescribeChoice(options);
    }
    // Each of the 4 templates must occur both with and without TPGDON, 8 combinations in all,
    // whatever AT pixels go with them.
    for (uint8_t t = 0; t < 4; ++t)
        for (const bool bTpgdon : {false, true})
            EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(), [&](const auto& o) {
                return o.ucTemplateType == t && bool(o.uSaveFlags & Tavrix::Kernel::Codecs::SAVE_TPGDON) == bTpgdon;
            }));
}

TEST_F(Jb2Tool, HelpPrintsTheCommandsAndExamples) {
    const RunResult help = Run("help");
    EXPECT_EQ(help.nExit, 0);
    // Compared whole, so anything extra printed to standard output fails too.
    EXPECT_EQ(help.strOut, std::string(Tavrix::Cli::HELP_TEXT));
}
