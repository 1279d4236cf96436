// Files written by the save path, decoded by Debian's jbig2dec as a black box.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "save_test_support.hpp"
#include "test_env.hpp"

namespace {

using namespace SaveTest;

// A test picture and the name shown when it fails.
struct Image {
    const char* szName;
    TestBitmap bitmap;
};

// A few strokes and blocks, like a page of text at low resolution.
TestBitmap PageLike(int32_t nWidth, int32_t nHeight) {
    // Text lines are 12 rows high with ink possible on rows 3 to 8. Cells 5 pixels wide are left
    // blank one time in three, and the last 6 of every 40 columns stay white. At (5, 3) the cell
    // number is 1 and (35 + 9) % 11 is 0, so the pixel is black; at (0, 3) the cell number is 0
    // and it stays white.
    TestBitmap b(nWidth, nHeight);
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x) {
            const bool bLine = (y % 12) >= 3 && (y % 12) <= 8;
            const bool bGlyph = ((x / 5 + y / 12) % 3 != 0) && ((x * 7 + y * 3) % 11 < 6);
            b.Set(x, y, bLine && bGlyph && (x % 40) < 34);
        }
    return b;
}

// Returns a fresh list at each call, so a test may change its bitmaps without affecting another.
std::vector<Image> Images() {
    std::vector<Image> v;
    v.push_back({"1x1 black", TestBitmap(1, 1)});
    v.back().bitmap.Set(0, 0, true);
    v.push_back({"7x5 noise", TestBitmap(7, 5)});
    v.back().bitmap.FillRandom(1, 0.5);
    // Nothing is drawn here: a new TestBitmap is white.
    v.push_back({"13x9 white", TestBitmap(13, 9)});
    v.push_back({"33x17 black", TestBitmap(33, 17)});
    v.back().bitmap.FillRandom(2, 1.0);
    v.push_back({"64x40 sparse", TestBitmap(64, 40)});
    v.back().bitmap.FillRandom(3, 0.05);
    v.push_back({"203x61 noise", TestBitmap(203, 61)});
    v.back().bitmap.FillRandom(4, 0.5);
    v.push_back({"250x120 page", PageLike(250, 120)});
    return v;
}

struct AtChoice {
    const char* szName;
    int8_t at[8];  // A1 to A4; templates 1 to 3 use A1
};
// The zeros of the nominal entry are placeholders that OptionsFor does not read, because the
// nominal positions differ by template.
const AtChoice AT_CHOICES[] = {
    {"nominal", {}},
    {"current row", {-1, 0, -2, 0, -5, 0, -4, 0}},
    {"far above", {0, -100, -30, -64, 17, -128, -128, -1}},
    {"beyond right edge", {127, -1, 100, -2, -128, 0, 90, -3}},
};

FILEJBIG2OPTIONS OptionsFor(uint8_t ucTemplate, const AtChoice& at, uint32_t uFlags) {
    FILEJBIG2OPTIONS o = NominalOptions(ucTemplate, uFlags);
    // Compares as std::string, since comparing two char pointers would test addresses and not
    // text.
    if (std::string(at.szName) == "nominal") return o;
    o.GBATX1 = at.at[0], o.GBATY1 = at.at[1], o.GBATX2 = at.at[2], o.GBATY2 = at.at[3];
    o.GBATX3 = at.at[4], o.GBATY3 = at.at[5], o.GBATX4 = at.at[6], o.GBATY4 = at.at[7];
    return o;
}

// Tests on this fixture need the external decoder. A skip in SetUp keeps the test body from
// running, so a machine without it reports a skip and not a failure.
class Jbig2dec : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
    }
};

// Saves the bitmap, runs the file through jbig2dec and compares size and pixels. A failed ASSERT
// leaves only this helper, so the caller's loops go on to the next combination. sExtra is passed
// on for the decoder's command line.
void ExpectDecodes(TestBitmap& bitmap, const FILEJBIG2OPTIONS& options, const std::string& sWhat,
                   const std::string& sExtra = "") {
    TestStream stream;
    ASSERT_EQ(Save(bitmap, stream, options), RESULT_SUCCESS) << sWhat;
    int32_t nWidth = 0, nHeight = 0;
    std::vector<uint8_t> rows;
    ASSERT_TRUE(DecodeWithJbig2dec(stream.data, "rt", nWidth, nHeight, rows, sExtra)) << sWhat;
    EXPECT_TRUE(SamePixels(bitmap, rows, nWidth, nHeight)) << sWhat;
}

// TPGDON off: the context numbering only names table entries, so any decoder agrees.
TEST_F(Jbig2dec, DecodesEveryTemplateAndAtChoice) {
    // 7 images, 4 templates, 4 AT choices and the marker on or off make 224 files.
    for (Image& image : Images())
        for (uint8_t ucTemplate = 0; ucTemplate < 4; ++ucTemplate)
            for (const AtChoice& at : AT_CHOICES)
                for (uint32_t uFlags : {0u, SAVE_NO_END_MARKER})
                    ExpectDecodes(image.bitmap, OptionsFor(ucTemplate, at, uFlags),
                                  std::string(image.szName) + " t" + std::to_string(ucTemplate) + " " + at.szName +
                                      (uFlags ? " no marker" : ""));
}

// TPGDON on with the SLTP context translated from T.88's numbering: decoders that number
// as T.88 does share its state and decode the same rows.
TEST_F(Jbig2dec, DecodesTypicalPredictionWithT88Sltp) {
    for (Image& image : Images())
        for (uint8_t ucTemplate = 0; ucTemplate < 4; ++ucTemplate)
            for (const AtChoice& at : {AT_CHOICES[0], AT_CHOICES[2]}) {
                // Repeat rows so that typical rows occur.
                TestBitmap& b = image.bitmap;
                // Rows 1, 4, 7 and so on become copies of the row above. The source rows are not
                // themselves overwritten, so repeating this for each combination leaves the same
                // picture. A bitmap of height 1 is unchanged.
                for (int32_t y = 1; y < b.handle.Height; y += 3)
                    std::copy_n(b.pixels.begin() + long(y - 1) * b.handle.BytesPerLine, b.handle.BytesPerLine,
                                b.pixels.begin() + long(y) * b.handle.BytesPerLine);
                ExpectDecodes(b, OptionsFor(ucTemplate, at, SAVE_TPGDON | SAVE_T88_SLTP),
                              std::string(image.szName) + " t" + std::to_string(ucTemplate) + " " + at.szName);
            }
}

TEST_F(Jbig2dec, DecodesTheEmbeddedForm) {
    TestBitmap bitmap = PageLike(97, 40);
    // The embedded form has no file header, and -e tells jbig2dec to expect that.
    ExpectDecodes(bitmap, NominalOptions(0, SAVE_EMBEDDED), "embedded", "-e");
}

// The crafted files were written elsewhere with the SLTP context of T.88's numbering; our
// encoder with that numbering codes the same decisions, so the coded bytes agree up to the
// flush, where encoders may legitimately differ.
TEST(SaveVectors, T88SltpMatchesIndependentlyCraftedFiles) {
    TAVRIX_NEEDS_SHARED_FILES();
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        const std::string sBase =
            testenv::SharedPath("testfiles/crafted/sltp-context-t" + std::to_string(nTemplate) + "-tpgdon");
        std::ifstream pbm(sBase + ".pbm", std::ios::binary), jb2(sBase + ".jb2", std::ios::binary);
        ASSERT_TRUE(pbm && jb2) << sBase;
        std::string magic;
        int32_t nWidth = 0, nHeight = 0;
        pbm >> magic >> nWidth >> nHeight;
        // A P4 header has no maximum value. One whitespace byte follows the height and must be
        // skipped, or every row would be read one byte off.
        pbm.get();
        ASSERT_EQ(magic, "P4");
        TestBitmap bitmap(nWidth, nHeight);
        // PBM rows are padded only to a whole byte, while bitmap rows are BytesPerLine apart, so
        // each row is read to its own place. A width of 17 takes 3 bytes in the file.
        const size_t uRow = (size_t(nWidth) + 7) / 8;
        for (int32_t y = 0; y < nHeight; ++y)
            pbm.read(reinterpret_cast<char*>(bitmap.pixels.data()) + size_t(y) * bitmap.handle.BytesPerLine,
                     std::streamsize(uRow));
        const std::vector<uint8_t> crafted((std::istreambuf_iterator<char>(jb2)), std::istreambuf_iterator<char>());
        const size_t uHeader = nTemplate == 0 ? 26 : 20;
        // File header, page information, segment header and data header. That is 80 for template 0
        // and 74 for the others, and the crafted files must have the same layout.
        const size_t uCodedAt = 13 + 30 + 11 + uHeader;
        // The length field at offset 50 counts the data header as well, so that is taken off.
        const size_t uCodedSize = BigEndian32(crafted, 13 + 30 + 7) - uHeader;

        // The native numbering is run too and has to differ, which shows that the comparison
        // really notices the SLTP context.
        for (uint32_t uSltp : {SAVE_T88_SLTP, 0u}) {
            TestStream stream;
            ASSERT_EQ(Save(bitmap, stream, NominalOptions(uint8_t(nTemplate), SAVE_TPGDON | uSltp)), RESULT_SUCCESS);
            const size_t uOurs = BigEndian32(stream.data, 13 + 30 + 7) - uHeader;
            // Stops 4 bytes before the end of the shorter one, which leaves out the flush and the
            // marker.
            const size_t uCompare = std::min(uOurs, uCodedSize) - 4;
            const bool bSame = std::equal(crafted.begin() + long(uCodedAt), crafted.begin() + long(uCodedAt + uCompare),
                                          stream.data.begin() + long(uCodedAt));
            EXPECT_EQ(bSame, uSltp != 0) << "template " << nTemplate << (uSltp ? " T.88 SLTP" : " native SLTP");
        }
    }
}

// The segments of a T.88 file (sequential or random-access organisation), short forms only.
struct Segment {
    uint8_t ucType;
    // In a random-access file this is provisional until all headers have been read.
    size_t uDataAt;
    uint32_t uLength;
};
// Lists the segments in file order. A sequential file has each segment's data right after its
// header; a random-access file has all the headers first and then all the data.
std::vector<Segment> SegmentsOf(const std::vector<uint8_t>& file) {
    std::vector<Segment> segments;
    // Bit 0 of the flags byte after the 8-byte signature is set for the sequential organisation.
    const bool bSequential = (file[8] & 1) != 0;
    size_t p = 13;
    while (p + 11 <= file.size()) {
        const uint8_t ucType = file[p + 4] & 0x3F;
        // The top three bits hold the number of segments referred to. The short form takes one
        // byte for each reference, then one byte for the page, and after these comes the length.
        // Without references the length is at p + 7.
        const size_t uRefs = file[p + 5] >> 5;
        const size_t q = p + 6 + uRefs + 1;
        const uint32_t uLength = BigEndian32(file, q);
        segments.push_back({ucType, q + 4, uLength});
        p = bSequential ? q + 4 + uLength : q + 4;
        // Type 51 is end of file. In a random-access file the data of the first segment starts
        // right behind this header, where p now stands.
        if (ucType == 51) break;
    }
    if (!bSequential)
        for (Segment& s : segments) {
            // The data blocks follow in the order of their headers, so adding up the lengths
            // places each one.
            s.uDataAt = p;
            p += s.uLength;
        }
    return segments;
}

// The UBC conformance streams code one real page with several templates, AT pixels and
// TPGDON (T.88's SLTP numbering). Coding their page with the same options must give
// their coded bytes exactly.
TEST_F(Jbig2dec, CodesTheUbcPageByteForByte) {
    TAVRIX_NEEDS_SHARED_FILES();
    // The streams code the same page, so decoding this one gives the pixels for all the cases
    // below.
    const std::vector<uint8_t> reference = testenv::ReadFile(testenv::SharedPath("testfiles/ubc/042_2.jb2"));
    ASSERT_FALSE(reference.empty());
    int32_t nWidth = 0, nHeight = 0;
    std::vector<uint8_t> rows;
    ASSERT_TRUE(DecodeWithJbig2dec(reference, "ubc", nWidth, nHeight, rows));
    TestBitmap page(nWidth, nHeight);
    const size_t uRow = (size_t(nWidth) + 7) / 8;
    // The decoded rows are packed to whole bytes and the bitmap's rows are BytesPerLine apart,
    // hence the copy row by row.
    for (int32_t y = 0; y < nHeight; ++y)
        std::copy_n(rows.begin() + long(size_t(y) * uRow), uRow,
                    page.pixels.begin() + long(size_t(y) * page.handle.BytesPerLine));

    struct Case {
        const char* szFile;
        uint8_t ucTemplate;
        std::array<int8_t, 8> at;
        uint32_t uFlags;
    };
    const Case cases[] = {
        {"042_1", 0, {3, -1, -3, -1, 2, -2, -2, -2}, 0},
        {"042_2", 0, {3, -1, -3, -1, 2, -2, -2, -2}, 0},
        {"042_4", 1, {3, -1}, 0},
        {"042_5", 2, {3, -1}, 0},
        {"042_6", 3, {3, -1}, 0},
        {"042_7", 0, {6, -1, -7, 0, 5, -3, 0, -4}, 0},
        {"042_8", 0, {3, -1, -3, -1, 2, -2, -2, -2}, SAVE_TPGDON | SAVE_T88_SLTP},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file =
            testenv::ReadFile(testenv::SharedPath("testfiles/ubc/" + std::string(c.szFile) + ".jb2"));
        ASSERT_FALSE(file.empty()) << c.szFile;
        const size_t uHeader = c.ucTemplate == 0 ? 26 : 20;
        const auto segments = SegmentsOf(file);
        // Types 38 and 39 are the immediate generic region and its lossless form. Only the first
        // one found is compared.
        const auto region = std::find_if(segments.begin(), segments.end(),
                                         [](const Segment& s) { return s.ucType == 38 || s.ucType == 39; });
        ASSERT_NE(region, segments.end()) << c.szFile;
        const std::vector<uint8_t> theirs(file.begin() + long(region->uDataAt + uHeader),
                                          file.begin() + long(region->uDataAt + region->uLength));

        FILEJBIG2OPTIONS options = NominalOptions(c.ucTemplate, c.uFlags);
        // All eight values are overwritten, since the streams' positions need not be the nominal
        // ones. Templates 2 and 3 use (3, -1) here, for instance.
        options.GBATX1 = c.at[0], options.GBATY1 = c.at[1], options.GBATX2 = c.at[2], options.GBATY2 = c.at[3];
        options.GBATX3 = c.at[4], options.GBATY3 = c.at[5], options.GBATX4 = c.at[6], options.GBATY4 = c.at[7];
        TestStream stream;
        ASSERT_EQ(Save(page, stream, options), RESULT_SUCCESS) << c.szFile;
        const size_t uCodedAt = 13 + 30 + 11 + uHeader;
        // The 22 bytes at the end are the two end segments. The flush and the marker stay in, so
        // they must match as well.
        const std::vector<uint8_t> ours(stream.data.begin() + long(uCodedAt), stream.data.end() - 22);
        EXPECT_EQ(ours, theirs) << c.szFile;
    }
}

}  // namespace
