// Typical prediction never gives wrong pixels in silence: the tool writes T.88's SLTP
// numbering, and reading a file in the codec's layout it finds the numbering the file was
// written with (native files of the plug-in's own save path included).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/jbig2_read.hpp"
#include "entry/result.hpp"
#include "kernel/bitmap.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"
#include "tests/cli_run.hpp"
#include "tests/test_support.hpp"

namespace {

using clirun::Quote;
using clirun::RunJb2;
using InteropTest::Pbm;
using InteropTest::ReadPnm;
using InteropTest::TempDir;
namespace Codecs = Tavrix::Kernel::Codecs;

Pbm FromImage(const testsupport::Image& image) {
    Pbm pbm;
    pbm.uWidth = image.uWidth;
    pbm.uHeight = image.uHeight;
    pbm.bits = image.data;
    return pbm;
}

void WritePbm(const std::string& path, const Pbm& image) {
    const std::string header = "P4\n" + std::to_string(image.uWidth) + " " + std::to_string(image.uHeight) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), image.bits.begin(), image.bits.end());
    InteropTest::WriteFile(path, bytes);
}

// A real page and a dense image with repeated rows (typical prediction has work on both).
std::vector<std::pair<std::string, Pbm>> Pages() {
    Pbm page;
    EXPECT_TRUE(ReadPnm(std::string(TAVRIX_SOURCE_DIR) + "/samples/page.pbm", page));
    return {{"page", page}, {"dense", FromImage(testsupport::RandomImage(301, 200, 7, 40, true))}};
}

// The real page, written as in.pbm in the folder.
Pbm PageIn(const TempDir& dir) {
    const Pbm image = Pages()[0].second;
    WritePbm(dir.File("in.pbm"), image);
    return image;
}

bool SameBits(const Pbm& a, const Pbm& b) { return a.uWidth == b.uWidth && a.uHeight == b.uHeight && a.bits == b.bits; }

Tavrix::Kernel::Bitmap ToBitmap(const Pbm& image) {
    Tavrix::Kernel::Bitmap bitmap;
    EXPECT_TRUE(bitmap.Allocate(static_cast<int32_t>(image.uWidth), static_cast<int32_t>(image.uHeight), 1));
    for (uint32_t y = 0; y < image.uHeight; ++y)
        std::memcpy(bitmap.Row(static_cast<int32_t>(y)), &image.bits[size_t{y} * image.Stride()], image.Stride());
    return bitmap;
}

Pbm FromBitmap(const Tavrix::Kernel::Bitmap& bitmap) {
    Pbm pbm;
    pbm.uWidth = static_cast<uint32_t>(bitmap.Handle()->Width);
    pbm.uHeight = static_cast<uint32_t>(bitmap.Handle()->Height);
    for (uint32_t y = 0; y < pbm.uHeight; ++y) {
        const uint8_t* pRow = bitmap.Row(static_cast<int32_t>(y));
        pbm.bits.insert(pbm.bits.end(), pRow, pRow + pbm.Stride());
    }
    return pbm;
}

Codecs::FILEJBIG2OPTIONS Nominal(int nTemplate, uint32_t uFlags) {
    Codecs::FILEJBIG2OPTIONS options{};
    options.ucTemplateType = static_cast<uint8_t>(nTemplate);
    const testsupport::RegionParams p = testsupport::Nominal(nTemplate);
    options.GBATX1 = p.at[0], options.GBATY1 = p.at[1], options.GBATX2 = p.at[2], options.GBATY2 = p.at[3];
    options.GBATX3 = p.at[4], options.GBATY3 = p.at[5], options.GBATX4 = p.at[6], options.GBATY4 = p.at[7];
    options.uSaveFlags = uFlags;
    return options;
}

// Files of the plug-in's own save path, in either numbering, with and without the end
// marker, read back without being told the numbering.
TEST(SltpNumbering, FoundForEveryTemplateNumberingAndEnd) {
    int nTold = 0;  // files whose wrong numbering gives other pixels: the choice mattered
    for (const auto& [name, image] : Pages()) {
        for (int t = 0; t < 4; ++t)
            for (const uint32_t uSltp : {0u, Codecs::SAVE_T88_SLTP})
                for (const uint32_t uMarker : {0u, Codecs::SAVE_NO_END_MARKER}) {
                    const std::string what = name + " template " + std::to_string(t) + (uSltp ? " t88" : " native") +
                                             (uMarker ? " no marker" : "");
                    Tavrix::Kernel::Bitmap bitmap = ToBitmap(image);
                    Tavrix::Kernel::MemoryRedirects memory;
                    ASSERT_EQ(Tavrix::Kernel::SaveFile(memory, "x", bitmap,
                                                       Nominal(t, Codecs::SAVE_TPGDON | uSltp | uMarker)),
                              Codecs::RESULT_SUCCESS)
                        << what;
                    Tavrix::Kernel::Bitmap decoded;
                    std::string strError;
                    Tavrix::Cli::Jbig2ReadInfo info;
                    ASSERT_TRUE(Tavrix::Cli::DecodeJbig2(memory.Data(), {}, decoded, strError, &info))
                        << what << ": " << strError;
                    EXPECT_TRUE(SameBits(FromBitmap(decoded), image)) << what;
                    EXPECT_FALSE(info.strSltp.empty()) << what;

                    Tavrix::Cli::Jbig2ReadOptions wrong;
                    wrong.bT88Sltp = uSltp == 0;
                    ASSERT_TRUE(Tavrix::Cli::DecodeJbig2(memory.Data(), wrong, decoded, strError)) << what;
                    if (!SameBits(FromBitmap(decoded), image)) ++nTold;
                }
    }
    EXPECT_GT(nTold, 8);
}

// Small pages, where the wrong numbering more often ends where the data does too: never a
// wrong image. Where both end there, the image that codes back to the file's data is taken;
// a file that is a coding of two images (one per numbering) is refused.
TEST(SltpNumbering, SmallPagesNeverWrong) {
    int nRecoded = 0, nRefused = 0, nRight = 0;
    for (uint32_t uSeed = 0; uSeed < 400; ++uSeed) {
        const testsupport::Image image =
            testsupport::RandomImage(1 + uSeed % 97, 1 + uSeed % 53, uSeed, uSeed % 3 == 0 ? 5 : 30, true);
        const int t = static_cast<int>(uSeed % 4);
        const uint32_t uSltp = (uSeed / 4) % 2 ? Codecs::SAVE_T88_SLTP : 0u;
        Tavrix::Kernel::Bitmap bitmap = ToBitmap(FromImage(image));
        Tavrix::Kernel::MemoryRedirects memory;
        ASSERT_EQ(Tavrix::Kernel::SaveFile(memory, "x", bitmap, Nominal(t, Codecs::SAVE_TPGDON | uSltp)),
                  Codecs::RESULT_SUCCESS);
        Tavrix::Kernel::Bitmap decoded;
        std::string strError;
        Tavrix::Cli::Jbig2ReadInfo info;
        if (!Tavrix::Cli::DecodeJbig2(memory.Data(), {}, decoded, strError, &info)) {
            EXPECT_NE(strError.find("--sltp"), std::string::npos) << uSeed << ": " << strError;
            ++nRefused;
            continue;
        }
        ASSERT_TRUE(SameBits(FromBitmap(decoded), FromImage(image))) << "seed " << uSeed << ": " << info.strSltp;
        ++nRight;
        if (info.strSltp.find("codes back") != std::string::npos) ++nRecoded;
    }
    std::printf("[ sltp ] 400 small pages: %d right (%d by coding back), %d refused\n", nRight, nRecoded, nRefused);
    EXPECT_GT(nRecoded, 0);
    EXPECT_LT(nRefused, 8);
}

// What the tool writes reads back right everywhere: jbig2dec and jb2 decode without flags.
TEST(SltpNumbering, ToolFilesReadRightByJbig2decAndJb2) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const bool bJbig2dec = InteropTest::HaveTool("jbig2dec");
    if (!bJbig2dec) std::printf("[ sltp ] jbig2dec not installed: only jb2 decode reads the files back\n");
    for (const auto& [name, image] : Pages()) {
        WritePbm(dir.File("in.pbm"), image);
        for (const std::string options : {"--tpgdon --template 0", "--tpgdon --template 1", "--tpgdon --template 2",
                                          "--tpgdon --template 3", "--optimize"}) {
            const std::string what = name + " " + options;
            ASSERT_EQ(RunJb2("encode " + options + " in.pbm x.jb2", dir).nExit, 0) << what;
            Pbm decoded;
            ASSERT_EQ(RunJb2("decode x.jb2 jb2.pbm", dir).nExit, 0) << what;
            ASSERT_TRUE(ReadPnm(dir.File("jb2.pbm"), decoded)) << what;
            EXPECT_TRUE(SameBits(decoded, image)) << what << ": jb2 decode";
            if (!bJbig2dec) continue;
            ASSERT_TRUE(InteropTest::RunQuiet("jbig2dec -t pbm -o " + Quote(dir.File("dec.pbm")) + " " +
                                              Quote(dir.File("x.jb2"))))
                << what;
            ASSERT_TRUE(ReadPnm(dir.File("dec.pbm"), decoded)) << what;
            EXPECT_TRUE(SameBits(decoded, image)) << what << ": jbig2dec";
        }
    }
}

// --verbose names the numbering found; --sltp forces one, right or wrong.
TEST(SltpNumbering, VerboseSaysWhichAndSltpForces) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const Pbm image = PageIn(dir);
    ASSERT_EQ(RunJb2("encode --tpgdon --template 2 --sltp native in.pbm x.jb2", dir).nExit, 0);
    const clirun::ToolRun run = RunJb2("decode --verbose x.jb2 out.pbm", dir);
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_NE(run.strErr.find("the native SLTP numbering"), std::string::npos) << run.strErr;
    Pbm decoded;
    ASSERT_EQ(RunJb2("decode --sltp t88 x.jb2 out.pbm", dir).nExit, 0);
    ASSERT_TRUE(ReadPnm(dir.File("out.pbm"), decoded));
    EXPECT_FALSE(SameBits(decoded, image));
    // Without TPGDON there is nothing to find, and nothing to say.
    ASSERT_EQ(RunJb2("encode --template 2 in.pbm y.jb2", dir).nExit, 0);
    const clirun::ToolRun plain = RunJb2("decode --verbose y.jb2 out.pbm", dir);
    EXPECT_EQ(plain.nExit, 0);
    EXPECT_EQ(plain.strErr, "");
}

// Coded data that goes on past where either numbering's decoding ends fits neither: the
// tool stops and names --sltp, which then decodes it.
TEST(SltpNumbering, NeitherFitsStopsNamingSltp) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const Pbm image = PageIn(dir);
    ASSERT_EQ(RunJb2("encode --tpgdon --template 2 in.pbm x.jb2", dir).nExit, 0);
    std::vector<uint8_t> file = InteropTest::ReadFile(dir.File("x.jb2"));
    // The marker FF AC ends the region; the end of page and end of file follow (22 bytes).
    const size_t uMarker = file.size() - 22 - 2;
    ASSERT_EQ(file[uMarker], 0xFF);
    ASSERT_EQ(file[uMarker + 1], 0xAC);
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(uMarker), 100, 0x00);
    const uint32_t uLength =
        (uint32_t{file[50]} << 24) | (uint32_t{file[51]} << 16) | (uint32_t{file[52]} << 8) | file[53];
    testsupport::PutBE32(file, 50, uLength + 100);  // the region's data length
    InteropTest::WriteFile(dir.File("long.jb2"), file);

    const clirun::ToolRun run = RunJb2("decode long.jb2 out.pbm", dir);
    EXPECT_EQ(run.nExit, 1);
    EXPECT_NE(run.strErr.find("--sltp"), std::string::npos) << run.strErr;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.pbm")));
    ASSERT_EQ(RunJb2("decode --sltp t88 long.jb2 out.pbm", dir).nExit, 0);
    Pbm decoded;
    ASSERT_TRUE(ReadPnm(dir.File("out.pbm"), decoded));
    EXPECT_TRUE(SameBits(decoded, image));
}

}  // namespace
