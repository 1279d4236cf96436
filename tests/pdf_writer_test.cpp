/*
 * Builds PDFs around embedded JBIG2 streams and checks them as bytes, as files on disk and as
 * pixels that other PDF readers give back. ImageOf re-lays a JBIG2 test file into a PdfImage, and
 * BuildPdf or WritePdf turns a list of these into one page per image. The byte tests search the
 * PDF as a string, so they also fix spacing, number formatting and object numbering.
 * PageSizesParseToPoints needs no files, while the last test also needs three external tools and
 * skips without them.
 */
#include "pdf/pdf_writer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cli/file_io.hpp"
#include "interop_helpers.hpp"
#include "t88/segments/relayout.hpp"
#include "test_env.hpp"

using namespace Tavrix::T88;
using namespace Tavrix::Pdf;
using namespace InteropTest;

namespace {

// The PDF built and written as the tool writes it, all or nothing.
bool WritePdf(const std::string& path, const std::vector<PdfImage>& images, std::string& error,
              const PdfOptions& options = {}) {
    std::vector<uint8_t> pdf;
    // The && keeps the target untouched when building fails. Either step leaves its message in the
    // same error string.
    return BuildPdf(images, pdf, error, options) && Tavrix::Cli::WriteFileAtomically(path, pdf, error);
}

struct Source {
    const char* pszJbig2;     // re-laid to get the region
    const char* pszExpected;  // SHA-1 of the page as P4, or a PBM file beside it
    // 0 leaves the resolution unset, and the page is then laid out at 300 dpi.
    double dDpi;
};

// The embedded stream of a file's (single) region, and the page's size.
PdfImage ImageOf(const std::string& path, double dDpi) {
    RelaidPage page;
    std::string error;
    PdfImage im;
    // More than one region is refused too, because a PdfImage carries a single embedded stream.
    // The failure is recorded without ending the test, and the caller gets an image whose
    // jbig2Embedded is empty.
    if (!RelayoutJbig2(ReadFile(path), false, page, error) || page.regions.size() != 1) {
        ADD_FAILURE() << path << ": " << error;
        return im;
    }
    im.uWidth = page.uWidth;
    im.uHeight = page.uHeight;
    im.dXDpi = im.dYDpi = dDpi;
    // BuildPdf takes the embedded form only; a whole file with its header is one of the refused
    // cases below.
    im.jbig2Embedded = EmbeddedFromStrict(page.regions[0].file);
    return im;
}

// Built from a range, so zero bytes inside the streams are kept and find() can search past them.
std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The structure a reader relies on: each cross-reference entry points at its object, and
// startxref at the table.
TEST(PdfWriter, CrossReferenceOffsetsPointAtTheirObjects) {
    TAVRIX_NEEDS_SHARED_FILES();
    std::vector<PdfImage> images = {ImageOf(SharedPath("testfiles/ubc/042_2.jb2"), 0),
                                    ImageOf(SharedPath("testfiles/crafted/sltp-context-t0-tpgdon.jb2"), 72)};
    std::vector<uint8_t> pdf;
    std::string error;
    ASSERT_TRUE(BuildPdf(images, pdf, error)) << error;
    const std::string s = Text(pdf);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    ASSERT_EQ(s.rfind("%PDF-1.5\n", 0), 0u);
    ASSERT_EQ(s.substr(s.size() - 6), "%%EOF\n");

    // Reads the file as a PDF reader does, from the end: the last startxref gives the table's
    // offset. The 10 added below skips the keyword and its newline, and stoul stops at the next
    // line end.
    const size_t uStartXref = s.rfind("startxref\n");
    ASSERT_NE(uStartXref, std::string::npos);
    const size_t uXref = std::stoul(s.substr(uStartXref + 10));
    ASSERT_EQ(s.compare(uXref, 5, "xref\n"), 0);
    const size_t uCountPos = uXref + 5;
    // The line after "xref" holds the first object number and the entry count, here "0 9" for two
    // pages.
    const size_t uSpace = s.find(' ', uCountPos);
    const size_t uEol = s.find('\n', uCountPos);
    EXPECT_EQ(s.substr(uCountPos, uSpace - uCountPos), "0");
    const unsigned nObjects = static_cast<unsigned>(std::stoul(s.substr(uSpace + 1, uEol - uSpace - 1)));
    EXPECT_EQ(nObjects, 2u + 3u * 2u + 1u);  // free entry, catalog, pages, 3 per page
    const size_t uEntries = uEol + 1;
    EXPECT_EQ(s.compare(uEntries, 20, "0000000000 65535 f \n"), 0);
    for (unsigned i = 1; i < nObjects; ++i) {
        // Entries are exactly 20 bytes: a 10-digit offset, then 10 bytes of generation, state and
        // line end. Entry i can therefore be found by multiplication, without parsing those before
        // it.
        const std::string entry = s.substr(uEntries + 20 * i, 20);
        ASSERT_EQ(entry.substr(10), " 00000 n \n") << "entry " << i;
        const size_t uOffset = std::stoul(entry.substr(0, 10));
        // The 6 is the length of " 0 obj", so object 8 compares the 7 characters "8 0 obj".
        EXPECT_EQ(s.compare(uOffset, std::to_string(i).size() + 6, std::to_string(i) + " 0 obj"), 0) << "object " << i;
    }
    EXPECT_NE(s.find("/Size " + std::to_string(nObjects) + " /Root 1 0 R"), std::string::npos);

    // Page size from the resolution: 1728 x 2339 at 300 dpi, 48 x 24 at 72 dpi.
    EXPECT_NE(s.find("/MediaBox [0 0 414.72 561.36]"), std::string::npos);
    // The matrix stretches the unit square an image is drawn in to the page: 1728 * 72 / 300 =
    // 414.72 and 2339 * 72 / 300 = 561.36.
    EXPECT_NE(s.find("q 414.72 0 0 561.36 0 0 cm /Im0 Do Q"), std::string::npos);
    EXPECT_NE(s.find("/MediaBox [0 0 48 24]"), std::string::npos);
    // Also rules out /DecodeParms, since neither image has globals. /JBIG2Decode does not match
    // because of its slash.
    EXPECT_EQ(s.find("/Decode"), std::string::npos);
    // The image streams are the embedded streams, byte for byte.
    for (const PdfImage& im : images) EXPECT_NE(s.find(Text(im.jbig2Embedded)), std::string::npos);
}

TEST(PdfWriter, RefusesBadInputAndLeavesTheTargetAlone) {
    TAVRIX_NEEDS_SHARED_FILES();
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::string target = dir.File("out.pdf");
    WriteFile(target, {'o', 'l', 'd'});
    const PdfImage good = ImageOf(SharedPath("testfiles/crafted/sltp-context-t2-tpgdon.jb2"), 0);

    struct Case {
        const char* pszName;
        std::vector<PdfImage> images;
        const char* pszMention;
    };
    PdfImage wrongWidth = good;
    // One less than the stream's own width of 48, so only the comparison with the stream can catch
    // it.
    wrongWidth.uWidth = 47;
    PdfImage empty = good;
    empty.uHeight = 0;
    PdfImage garbage = good;
    garbage.jbig2Embedded = {1, 2, 3};
    PdfImage withHeader = good;
    withHeader.jbig2Embedded = ReadFile(SharedPath("testfiles/crafted/sltp-context-t2-tpgdon.jb2"));
    const std::vector<Case> cases = {
        {"no images", {}, "no image"},
        {"size differs from the stream", {good, wrongWidth}, "image 2 is 47 x 24 but its JBIG2 stream holds a page of 48 x 24"},
        {"empty image", {empty}, "empty"},
        {"not JBIG2", {garbage}, "no embedded JBIG2 page information"},
        {"a whole file, not the embedded form", {withHeader}, "no embedded JBIG2 page information"},
    };
    // Every case aims at the same existing file; its old content is checked once, after the last
    // failure.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(WritePdf(target, c.images, error)) << c.pszName;
        EXPECT_NE(error.find(c.pszMention), std::string::npos) << c.pszName << ": " << error;
    }
    std::string error;
    // Here the image is good and building succeeds, so the error comes from the writing step.
    EXPECT_FALSE(WritePdf(dir.File("missing/out.pdf"), {good}, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(target), std::vector<uint8_t>({'o', 'l', 'd'}));

    // Success replaces the file, leaves no temporary beside it, and is readable by others.
    ASSERT_TRUE(WritePdf(target, {good}, error)) << error;
    EXPECT_EQ(Text(ReadFile(target)).rfind("%PDF-1.5", 0), 0u);
    size_t nFiles = 0;
    // The directory held only the target, so a leftover temporary would make the count 2.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(std::filesystem::path(target).parent_path()))
        ++nFiles;
    EXPECT_EQ(nFiles, 1u);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(PdfWriter, PageSizesParseToPoints) {
    struct Case {
        const char* pszText;
        double dWidth, dHeight;  // 0: refused
    };
    // Bare numbers are points, and a unit on the second number alone covers both: 8.5x11in gives
    // 8.5 * 72 = 612 by 792. Millimetres go through inches: 210 / 25.4 * 72 = 595.2756. Names
    // match in either case. 1e400 is beyond the range of a double.
    const Case cases[] = {
        {"A4", 595.2756, 841.8898},
        {"letter", 612, 792},
        {"LETTER", 612, 792},
        {"595x842", 595, 842},
        {"210mmx297mm", 595.2756, 841.8898},
        {"8.5x11in", 612, 792},
        {"10cmx5cm", 283.4646, 141.7323},
        {"100ptx1in", 100, 72},
        {"x", 0, 0},
        {"10x", 0, 0},
        {"0x10", 0, 0},
        {"10x-5", 0, 0},
        {"a5", 0, 0},
        {"10mmx", 0, 0},
        {"201inx1in", 0, 0},
        {"1e400x10", 0, 0},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto size = ParsePageSize(c.pszText, error);
        if (c.dWidth == 0) {
            EXPECT_FALSE(size) << c.pszText;
            EXPECT_NE(error.find("--page-size"), std::string::npos) << c.pszText;
            continue;
        }
        ASSERT_TRUE(size) << c.pszText << ": " << error;
        // The tolerance covers the table's rounding to four decimals.
        EXPECT_NEAR(size->dWidth, c.dWidth, 1e-3) << c.pszText;
        EXPECT_NEAR(size->dHeight, c.dHeight, 1e-3) << c.pszText;
    }
}

// A fixed page size centres the image; --fit scales it to the page, proportions kept; the
// document information and a page's globals are written where they belong.
TEST(PdfWriter, PageSizeFitInformationAndGlobals) {
    PdfImage im = ImageOf(SharedPath("testfiles/crafted/sltp-context-t0-tpgdon.jb2"), 72);  // 48 x 24 pt
    if (im.jbig2Embedded.empty()) GTEST_SKIP() << "the shared test files are missing";
    const auto page = [&](const PdfOptions& options, const PdfImage& image) {
        std::vector<uint8_t> pdf;
        std::string error;
        // EXPECT, because ASSERT can't be used in a lambda that returns a value.
        EXPECT_TRUE(BuildPdf({image}, pdf, error, options)) << error;
        return Text(pdf);
    };
    PdfOptions options;
    // Unscaled, the 48 x 24 image is centred by (100 - 48) / 2 = 26 and (200 - 24) / 2 = 88.
    options.pageSize = PageSize{100, 200};
    std::string s = page(options, im);
    EXPECT_NE(s.find("/MediaBox [0 0 100 200]"), std::string::npos);
    EXPECT_NE(s.find("q 48 0 0 24 26 88 cm /Im0 Do Q"), std::string::npos) << s;
    // The smaller of 100 / 48 and 200 / 24 wins, so the width fills the page, the height becomes
    // 50 and (200 - 50) / 2 = 75 is left below.
    options.bFit = true;
    s = page(options, im);
    EXPECT_NE(s.find("q 100 0 0 50 0 75 cm /Im0 Do Q"), std::string::npos) << s;
    // Now 120 / 24 = 5 is smaller than 480 / 48 = 10, giving 240 x 120 with 120 points free on
    // each side.
    options.pageSize = PageSize{480, 120};  // the height decides
    s = page(options, im);
    EXPECT_NE(s.find("q 240 0 0 120 120 0 cm /Im0 Do Q"), std::string::npos) << s;
    EXPECT_EQ(s.find("/Info"), std::string::npos);

    // Fresh options drop the page size and fit set above.
    options = PdfOptions{};
    options.strTitle = "Scan (1) \\ back";
    options.strAuthor = "J\xC3\xB6rg \xF0\x9F\x93\x84";  // ö and a page facing up, beyond 16 bits
    im.jbig2Globals =
        std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0, 0, 0, 0, 0x30, 0, 0, 0, 0, 0, 0});
    s = page(options, im);
    // ASCII text stays a literal string with parentheses and backslash escaped.
    EXPECT_NE(s.find("/Title (Scan \\(1\\) \\\\ back)"), std::string::npos) << s;
    // Other text becomes hex UTF-16, big-endian after the FEFF mark. U+1F4C4 needs the surrogate
    // pair D83D DCC4.
    EXPECT_NE(s.find("/Author <FEFF004A00F6007200670020D83DDCC4>"), std::string::npos) << s;
    // One page takes objects 1 to 5, so the globals become 6 and the information 7.
    EXPECT_NE(s.find("/Info 7 0 R"), std::string::npos) << s;
    EXPECT_NE(s.find("/DecodeParms << /JBIG2Globals 6 0 R >>"), std::string::npos) << s;
    EXPECT_NE(s.find("6 0 obj\n<<  /Length 11 >>\nstream\n"), std::string::npos) << s;
    // A byte that is not valid UTF-8 turns into U+FFFD instead of failing.
    EXPECT_EQ(PdfTextString("a\xFF"), "<FEFF0061FFFD>");
}

// Independent readers get the source's pixels back, black as black: poppler through
// pdfimages (its own JBIG2 decoder, no rasterising), mupdf rasterising each page at its
// resolution, and qpdf finds the file sound.
TEST(PdfWriter, IndependentReadersGetThePixelsBack) {
    TAVRIX_NEEDS_SHARED_FILES();
    if (!HaveTool("qpdf") || !HaveTool("pdfimages") || !HaveTool("mutool"))
        GTEST_SKIP() << "qpdf, pdfimages or mutool not installed";
    const std::vector<Source> sources = {
        {"testfiles/ubc/042_2.jb2", "bf09bcc0f97430075220ec445fd6f4f7b5d4a315", 0},  // 300 dpi by default
        {"testfiles/crafted/sltp-context-t0-tpgdon.jb2", "testfiles/crafted/sltp-context-t0-tpgdon.pbm", 72},
        {"testfiles/crafted/sltp-context-t3-tpgdon.jb2", "testfiles/crafted/sltp-context-t3-tpgdon.pbm", 150},
        {"testfiles/t89/200-lossless.jb2", "0ec642ddf717e966043cad9d8792c516f3bf7e24", 200},
    };
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    std::vector<PdfImage> images;
    // The order matters: sources[i], images[i], page i + 1 and the extracted file number i must
    // all mean the same image.
    for (const Source& s : sources) images.push_back(ImageOf(SharedPath(s.pszJbig2), s.dDpi));
    const std::string pdf = dir.File("out.pdf");
    std::string error;
    ASSERT_TRUE(WritePdf(pdf, images, error)) << error;

    EXPECT_TRUE(RunQuiet("qpdf --check '" + pdf + "'"));
    ASSERT_TRUE(RunQuiet("pdfimages '" + pdf + "' '" + dir.File("img") + "'"));
    for (size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        const double dDpi = s.dDpi > 0 ? s.dDpi : 300;
        const std::string page = std::to_string(i + 1);
        const std::string raster = dir.File("page" + page + ".pgm");
        // Drawing at the image's own resolution gives one raster pixel per image pixel, and -A 0
        // turns off antialiasing, so the result can be compared exactly.
        ASSERT_TRUE(RunQuiet("mutool draw -q -A 0 -r " + std::to_string(static_cast<int>(dDpi)) + " -o '" + raster +
                             "' '" + pdf + "' " + page))
            << s.pszJbig2;
        char szName[32];
        // pdfimages numbers its files from 000, while mutool counts pages from 1.
        std::snprintf(szName, sizeof szName, "img-%03zu.pbm", i);
        for (const std::string& file : {dir.File(szName), raster}) {
            Pbm image;
            ASSERT_TRUE(ReadPnm(file, image)) << file;
            EXPECT_EQ(image.uWidth, images[i].uWidth) << file;
            EXPECT_EQ(image.uHeight, images[i].uHeight) << file;
            const std::string expected = s.pszExpected;
            // A SHA-1 in hex has 40 characters, and length alone tells it from a path. The paths
            // listed here have 44; a new one must not have 40.
            if (expected.size() == 40) {
                EXPECT_EQ(PbmSha1(image, dir.File("check.pbm")), expected) << s.pszJbig2 << " via " << file;
            } else {
                Pbm reference;
                ASSERT_TRUE(ReadPnm(SharedPath(expected), reference));
                EXPECT_EQ(image.bits, reference.bits) << s.pszJbig2 << " via " << file;
            }
        }
    }
}

}  // namespace
