// The tool's files against independent decoders from Debian, run as black boxes and
// compared pixel for pixel with the source: jbig2dec on the files of `jb2 encode`, poppler
// (pdfimages) and mupdf (mutool draw) on the PDFs of `jb2 pdf`, and `jb2 decode` on every
// shared test file. Each test prints the number of images and option combinations it
// compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "imageio/png_io.hpp"
#include "interop_helpers.hpp"

using namespace InteropTest;

namespace {

using testenv::Quote;

// Runs jb2 with the arguments; its standard error lands in `err` when given.
int Jb2(const std::string& args, const TempDir&, std::string* pErr = nullptr) {
    const testenv::ToolRun run = testenv::RunJb2(args);
    if (pErr) *pErr = run.strErr;
    return run.nExit;
}

void WritePbm(const std::string& path, const Pbm& image) {
    const std::string header = "P4\n" + std::to_string(image.uWidth) + " " + std::to_string(image.uHeight) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), image.bits.begin(), image.bits.end());
    WriteFile(path, bytes);
}

bool Bit(const Pbm& image, uint32_t x, uint32_t y) {
    return (image.bits[uint64_t{y} * image.Stride() + x / 8] >> (7 - x % 8)) & 1;
}

// Same size and same pixels; the padding bits of a row do not count. Says where not.
::testing::AssertionResult SamePixels(const Pbm& got, const Pbm& want) {
    if (got.uWidth != want.uWidth || got.uHeight != want.uHeight)
        return ::testing::AssertionFailure() << "size " << got.uWidth << "x" << got.uHeight << ", want "
                                             << want.uWidth << "x" << want.uHeight;
    if (got.bits.size() != want.bits.size()) return ::testing::AssertionFailure() << "raster size";
    for (uint32_t y = 0; y < want.uHeight; ++y)
        for (uint32_t x = 0; x < want.uWidth; ++x)
            if (Bit(got, x, y) != Bit(want, x, y))
                return ::testing::AssertionFailure() << "first difference at (" << x << ", " << y << ")";
    return ::testing::AssertionSuccess();
}

struct TestImage {
    std::string name;
    Pbm image;
};

Pbm Blank(uint32_t uWidth, uint32_t uHeight, bool bBlack) {
    Pbm p;
    p.uWidth = uWidth;
    p.uHeight = uHeight;
    p.bits.assign(uint64_t{p.Stride()} * uHeight, 0);
    if (bBlack)
        for (uint32_t y = 0; y < uHeight; ++y)
            for (uint32_t x = 0; x < uWidth; ++x) p.bits[uint64_t{y} * p.Stride() + x / 8] |= 0x80 >> (x % 8);
    return p;
}

Pbm Noise(uint32_t uWidth, uint32_t uHeight, unsigned uSeed) {
    Pbm p = Blank(uWidth, uHeight, false);
    std::mt19937 rng(uSeed);
    for (uint32_t y = 0; y < uHeight; ++y)
        for (uint32_t x = 0; x < uWidth; ++x)
            if (rng() & 1) p.bits[uint64_t{y} * p.Stride() + x / 8] |= 0x80 >> (x % 8);
    return p;
}

// Strokes in bands with blank and repeated rows between them (typical rows for TPGDON),
// and pixels in the last columns of a width that is not a multiple of 8.
Pbm Strokes(uint32_t uWidth, uint32_t uHeight) {
    Pbm p = Blank(uWidth, uHeight, false);
    for (uint32_t y = 0; y < uHeight; ++y)
        for (uint32_t x = 0; x < uWidth; ++x) {
            const uint32_t uBand = y % 14;
            const bool bInk = uBand >= 3 && uBand <= 9 && ((x / 3 + y / 14) % 4 != 0) && ((x * 5 + uBand) % 7 < 4);
            const bool bEdge = x + 1 == uWidth && uBand == 11;  // a row differing only at its end
            if (bInk || bEdge) p.bits[uint64_t{y} * p.Stride() + x / 8] |= 0x80 >> (x % 8);
        }
    return p;
}

std::vector<TestImage> Images() {
    std::vector<TestImage> v;
    Pbm page;
    if (!ReadPnm(std::string(TAVRIX_SOURCE_DIR) + "/samples/page.pbm", page)) ADD_FAILURE() << "samples/page.pbm";
    v.push_back({"samples/page.pbm", page});
    v.push_back({"noise 203x61", Noise(203, 61, 7)});
    v.push_back({"strokes 77x45", Strokes(77, 45)});
    v.push_back({"1x1 black", Blank(1, 1, true)});
    v.push_back({"white 64x20", Blank(64, 20, false)});
    v.push_back({"black 35x17", Blank(35, 17, true)});
    // Each holds a pixel whose context is its template's SLTP context, so a decoder that
    // numbers the SLTP context otherwise decodes other pixels.
    if (!testenv::HaveSharedFiles()) {
        std::printf("[ images ] crafted SLTP images not used: %s\n", testenv::SharedFilesAbsent().c_str());
        return v;
    }
    for (int t = 0; t < 4; ++t) {
        const std::string name = "crafted/sltp-context-t" + std::to_string(t) + "-tpgdon.pbm";
        Pbm crafted;
        if (!ReadPnm(SharedPath("testfiles/" + name), crafted)) ADD_FAILURE() << name;
        v.push_back({name, crafted});
    }
    return v;
}

// ---- jbig2dec on full files of jb2 encode -------------------------------------------------

// AT choices: T.88's nominal ones, all on the current row, far above, beyond the right edge.
struct AtChoice {
    const char* pszName;
    const char* pszTemplate0;  // --at for template 0 (empty: nominal)
    const char* pszOther;      // --at for templates 1 to 3
};
const AtChoice AT_CHOICES[] = {
    {"nominal", "", ""},
    {"current row", "-1,0,-2,0,-5,0,-4,0", "-3,0"},
    {"far above", "0,-100,-30,-64,17,-128,-128,-1", "-128,-128"},
    {"beyond right edge", "127,-1,100,-2,-128,0,90,-3", "127,-1"},
};

class Jbig2decOnEncodedFiles : public ::testing::TestWithParam<int> {};

TEST_P(Jbig2decOnEncodedFiles, EveryTemplateAtChoiceTpgdonAndEndMarker) {
    if (!HaveTool("jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
    const int nTemplate = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    int nCompared = 0;
    const std::vector<TestImage> images = Images();
    for (size_t i = 0; i < images.size(); ++i) {
        const std::string in = dir.File("in" + std::to_string(i) + ".pbm");
        WritePbm(in, images[i].image);
        for (const AtChoice& at : AT_CHOICES)
            for (const char* pszTpgdon : {"", " --tpgdon --sltp t88"})
                for (const char* pszMarker : {"", " --no-end-marker"}) {
                    const std::string at_ = nTemplate == 0 ? at.pszTemplate0 : at.pszOther;
                    const std::string options = "--template " + std::to_string(nTemplate) +
                                                (at_.empty() ? "" : " --at " + at_) + pszTpgdon + pszMarker;
                    const std::string what = images[i].name + ": " + options;
                    const std::string jb2 = dir.File("out.jb2"), pbm = dir.File("out.pbm");
                    std::string err;
                    ASSERT_EQ(Jb2("encode " + options + " " + Quote(in) + " " + Quote(jb2), dir, &err), 0)
                        << what << ": " << err;
                    std::remove(pbm.c_str());
                    ASSERT_TRUE(RunQuiet("jbig2dec -t pbm -o " + Quote(pbm) + " " + Quote(jb2))) << what;
                    Pbm decoded;
                    ASSERT_TRUE(ReadPnm(pbm, decoded)) << what;
                    EXPECT_TRUE(SamePixels(decoded, images[i].image)) << what;
                    ++nCompared;
                }
    }
    // The control: with this codec's native SLTP numbering, jbig2dec decodes the image made
    // for this template's SLTP context otherwise, so the comparisons above can tell.
    if (testenv::HaveSharedFiles()) {
        const std::string crafted =
            SharedPath("testfiles/crafted/sltp-context-t" + std::to_string(nTemplate) + "-tpgdon.pbm");
        Pbm expected, decoded;
        ASSERT_TRUE(ReadPnm(crafted, expected));
        ASSERT_EQ(Jb2("encode --tpgdon --sltp native --template " + std::to_string(nTemplate) + " " + Quote(crafted) +
                          " " + Quote(dir.File("native.jb2")),
                      dir),
                  0);
        ASSERT_TRUE(
            RunQuiet("jbig2dec -t pbm -o " + Quote(dir.File("native.pbm")) + " " + Quote(dir.File("native.jb2"))));
        ASSERT_TRUE(ReadPnm(dir.File("native.pbm"), decoded));
        EXPECT_FALSE(SamePixels(decoded, expected)) << "native SLTP numbering, template " << nTemplate;
    } else {
        std::printf("[ jbig2dec ] native SLTP control not run: %s\n", testenv::SharedFilesAbsent().c_str());
    }

    std::printf("[ jbig2dec ] template %d: %zu images x %zu AT choices x 2 TPGDON x 2 end marker = %d files\n",
                nTemplate, images.size(), std::size(AT_CHOICES), nCompared);
}

INSTANTIATE_TEST_SUITE_P(Interop, Jbig2decOnEncodedFiles, ::testing::Values(0, 1, 2, 3),
                         [](const auto& param) { return "Template" + std::to_string(param.param); });

// ---- poppler and mupdf on PDFs of jb2 pdf --------------------------------------------------

// The pixels of a PNG that pdfimages extracted, black where it looks black.
bool ReadPngAsPbm(const std::string& path, Pbm& out) {
    Tavrix::ImageIo::BilevelImage image;
    Tavrix::ImageIo::PngSourceInfo source;
    std::string error;
    if (!Tavrix::ImageIo::ReadPng(ReadFile(path), {}, image, source, error)) {
        ADD_FAILURE() << path << ": " << error;
        return false;
    }
    out = Blank(static_cast<uint32_t>(image.nWidth), static_cast<uint32_t>(image.nHeight), false);
    for (int32_t y = 0; y < image.nHeight; ++y)
        for (int32_t x = 0; x < image.nWidth; ++x)
            if (image.IsBlack(x, y)) out.bits[uint64_t(y) * out.Stride() + uint32_t(x) / 8] |= 0x80 >> (x % 8);
    return true;
}

class PdfReaders : public ::testing::TestWithParam<const char*> {};

TEST_P(PdfReaders, PdfimagesAndMutoolGetTheSourcePixels) {
    if (!HaveTool("qpdf") || !HaveTool("pdfimages") || !HaveTool("mutool"))
        GTEST_SKIP() << "qpdf, pdfimages or mutool not installed";
    const std::string pdfOptions = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.Valid());

    // Pages: the test images as PBM (no resolution: 300 dpi), one as a JBIG2 file of this
    // codec at 150 dpi, and a standard T.88 file (re-laid out, 300 dpi). mupdf draws a page
    // below 1 pt as a 1 pt box, so the 1x1 image comes as a JBIG2 file at 72 dpi.
    struct Page {
        std::string name, file;
        Pbm expected;
        int nDpi;
    };
    std::vector<Page> pages;
    const std::vector<TestImage> images = Images();
    for (size_t i = 0; i < images.size(); ++i) {
        const std::string in = dir.File("in" + std::to_string(i) + ".pbm");
        WritePbm(in, images[i].image);
        const int nDpi = images[i].image.uWidth == 1 ? 72 : images[i].name.rfind("strokes", 0) == 0 ? 150 : 0;
        if (nDpi == 0) {
            pages.push_back({images[i].name, in, images[i].image, 300});
            continue;
        }
        const std::string own = dir.File("own" + std::to_string(i) + ".jb2");
        ASSERT_EQ(Jb2("encode --template 1 --tpgdon --resolution " + std::to_string(nDpi) + " " + Quote(in) + " " +
                          Quote(own),
                      dir),
                  0);
        pages.push_back({images[i].name + " as JBIG2 at " + std::to_string(nDpi) + " dpi", own, images[i].image, nDpi});
    }
    if (testenv::HaveSharedFiles()) {
        Pbm ubc;
        const std::string ubcFile = SharedPath("testfiles/ubc/042_8.jb2");
        ASSERT_EQ(Jb2("decode " + Quote(ubcFile) + " " + Quote(dir.File("ubc.pbm")), dir), 0);
        ASSERT_TRUE(ReadPnm(dir.File("ubc.pbm"), ubc));
        pages.push_back({"ubc/042_8.jb2", ubcFile, ubc, 300});
    } else {
        std::printf("[ pdf ] ubc/042_8.jb2 not included: %s\n", testenv::SharedFilesAbsent().c_str());
    }

    std::string inputs, err;
    for (const Page& p : pages) inputs += " " + Quote(p.file);
    const std::string pdf = dir.File("out.pdf");
    ASSERT_EQ(Jb2("pdf " + pdfOptions + inputs + " -o " + Quote(pdf), dir, &err), 0) << err;
    EXPECT_TRUE(RunQuiet("qpdf --check " + Quote(pdf))) << pdfOptions;

    ASSERT_TRUE(RunQuiet("pdfimages -png " + Quote(pdf) + " " + Quote(dir.File("img"))));
    int nCompared = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        const Page& p = pages[i];
        const std::string what = p.name + " with '" + pdfOptions + "'";
        char szName[32];
        std::snprintf(szName, sizeof szName, "img-%03zu.png", i);
        Pbm extracted;
        if (ReadPngAsPbm(dir.File(szName), extracted)) {
            EXPECT_TRUE(SamePixels(extracted, p.expected)) << what << " via pdfimages";
        }

        const std::string raster = dir.File("page.pgm");
        std::remove(raster.c_str());
        ASSERT_TRUE(RunQuiet("mutool draw -q -A 0 -r " + std::to_string(p.nDpi) + " -o " + Quote(raster) + " " +
                             Quote(pdf) + " " + std::to_string(i + 1)))
            << what;
        Pbm drawn;
        ASSERT_TRUE(ReadPnm(raster, drawn)) << what;
        EXPECT_TRUE(SamePixels(drawn, p.expected)) << what << " via mutool draw -r " << p.nDpi;
        nCompared += 2;
    }
    std::printf("[ pdf ] '%s': %zu pages, %d comparisons (pdfimages and mutool)\n", pdfOptions.c_str(), pages.size(),
                nCompared);
}

INSTANTIATE_TEST_SUITE_P(Interop, PdfReaders,
                         ::testing::Values("", "--tpgdon", "--template 1", "--template 2 --tpgdon",
                                           "--template 3 --tpgdon"),
                         [](const auto& param) {
                             std::string s = param.param[0] ? param.param : "defaults";
                             for (char& c : s)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

// ---- jb2 decode on every shared test file ---------------------------------------------------

// The files this test reads, each with its expected image; others in that folder belong to
// other tests.
TEST(SharedTestFiles, JbDecodeGivesTheExpectedImage) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    TAVRIX_NEEDS_SHARED_FILES();
    const std::string root = SharedPath("testfiles");
    const std::string ubcSha1 = "bf09bcc0f97430075220ec445fd6f4f7b5d4a315";
    const std::map<std::string, std::string> sha1 = {
        {"t89/200-lossless.jb2", "0ec642ddf717e966043cad9d8792c516f3bf7e24"},
        {"t89/600-lossless.jb2", "80aaa21db45de02339ced138c55ed1ea436d8722"},
        {"ubc/042_1.jb2", ubcSha1}, {"ubc/042_2.jb2", ubcSha1}, {"ubc/042_4.jb2", ubcSha1},
        {"ubc/042_5.jb2", ubcSha1}, {"ubc/042_6.jb2", ubcSha1}, {"ubc/042_7.jb2", ubcSha1},
        {"ubc/042_8.jb2", ubcSha1}, {"ubc/042_9.jb2", ubcSha1},
        {"crafted/sltp-context-t0-tpgdon.jb2", ""}, {"crafted/sltp-context-t1-tpgdon.jb2", ""},
        {"crafted/sltp-context-t2-tpgdon.jb2", ""}, {"crafted/sltp-context-t3-tpgdon.jb2", ""},
    };
    std::vector<std::string> files;
    for (const auto& [rel, hash] : sha1) {
        if (std::filesystem::exists(root + "/" + rel)) files.push_back(rel);
        else std::printf("[ testfiles ] %s is absent, not checked\n", rel.c_str());
    }
    if (files.empty()) GTEST_SKIP() << "none of the named files is under " << root;

    int nCompared = 0;
    for (const std::string& rel : files) {
        const std::string path = root + "/" + rel, out = dir.File("out.pbm");
        std::string err;
        if (rel.rfind("crafted/", 0) == 0) {
            // T.88's SLTP numbering in the codec's own layout: found without a flag, and
            // the native numbering forced gives other pixels.
            Pbm expected, decoded;
            ASSERT_TRUE(ReadPnm(path.substr(0, path.size() - 4) + ".pbm", expected)) << rel;
            ASSERT_EQ(Jb2("decode " + Quote(path) + " " + Quote(out), dir, &err), 0) << rel << err;
            ASSERT_TRUE(ReadPnm(out, decoded)) << rel;
            EXPECT_TRUE(SamePixels(decoded, expected)) << rel << " without --sltp";
            ASSERT_EQ(Jb2("decode --sltp native " + Quote(path) + " " + Quote(out), dir, &err), 0) << rel << err;
            ASSERT_TRUE(ReadPnm(out, decoded)) << rel;
            EXPECT_FALSE(SamePixels(decoded, expected)) << rel << " --sltp native";
            nCompared += 2;
            continue;
        }
        ASSERT_EQ(Jb2("decode " + Quote(path) + " " + Quote(out), dir, &err), 0) << rel << ": " << err;
        Pbm decoded;
        ASSERT_TRUE(ReadPnm(out, decoded)) << rel;
        EXPECT_EQ(PbmSha1(decoded, dir.File("sha.pbm")), sha1.at(rel)) << rel;
        // Not in the codec's own layout: its reader alone refuses it, with its result code.
        EXPECT_EQ(Jb2("decode --strict " + Quote(path) + " " + Quote(out), dir, &err), 1) << rel;
        EXPECT_NE(err.find("(-16)"), std::string::npos) << rel << ": " << err;
        nCompared += 2;
    }
    std::printf("[ testfiles ] %zu files, %d decodes checked\n", files.size(), nCompared);
}

}  // namespace
