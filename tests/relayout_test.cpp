/*
 * Checks that JBIG2 files are taken apart into a page of full-width regions, each wrapped as a
 * small file of its own in the strict layout the codec reads. Standard files are compared with
 * known properties and, after decoding and stacking the regions, with known digests. Synthetic
 * files are assembled from segments around one small coded region; the fixture re-lays the
 * simplest of them first, and the accepted variants must give the same bytes. Further tests feed
 * in unsupported, truncated and corrupted input, which must be refused with a message or re-laid
 * into strict files. The last tests change a strict file byte by byte to pin down what the
 * strict-layout checks accept.
 */
#include "t88/segments/relayout.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "interop_helpers.hpp"
#include "test_env.hpp"

using namespace Tavrix::T88;
using namespace InteropTest;

namespace {

// Shared by all the ubc rows of the table: they code one and the same picture with different
// templates, AT pixels and stripes, so each must decode to this digest.
constexpr const char* UBC_SHA1 = "bf09bcc0f97430075220ec445fd6f4f7b5d4a315";

// ---- The standard test files ------------------------------------------------------------

struct StandardFile {
    const char* pszPath;
    uint32_t uWidth, uHeight;
    size_t nRegions;
    uint8_t ucTemplate;
    bool bTPGDON;
    std::vector<int> at;  // as many offsets as the template has
    // Digest of the whole decoded page after its regions are stacked, not of the .jb2 file.
    const char* pszSha1;
};

// Flat x, y pairs for the four AT pixels of template 0: A1 = (3, -1), A2 = (-3, -1), A3 = (2, -2),
// A4 = (-2, -2). Templates 1 to 3 have one AT pixel, so their rows carry a single pair.
const std::vector<int> NOMINAL0 = {3, -1, -3, -1, 2, -2, -2, -2};

const std::vector<StandardFile> STANDARD_FILES = {
    {"testfiles/ubc/042_1.jb2", 1728, 2339, 1, 0, false, NOMINAL0, UBC_SHA1},
    {"testfiles/ubc/042_2.jb2", 1728, 2339, 1, 0, false, NOMINAL0, UBC_SHA1},
    {"testfiles/ubc/042_4.jb2", 1728, 2339, 1, 1, false, {3, -1}, UBC_SHA1},
    {"testfiles/ubc/042_5.jb2", 1728, 2339, 1, 2, false, {3, -1}, UBC_SHA1},
    {"testfiles/ubc/042_6.jb2", 1728, 2339, 1, 3, false, {3, -1}, UBC_SHA1},
    {"testfiles/ubc/042_7.jb2", 1728, 2339, 1, 0, false, {6, -1, -7, 0, 5, -3, 0, -4}, UBC_SHA1},
    {"testfiles/ubc/042_8.jb2", 1728, 2339, 1, 0, true, NOMINAL0, UBC_SHA1},
    {"testfiles/ubc/042_9.jb2", 1728, 2339, 10, 0, false, NOMINAL0, UBC_SHA1},
    {"testfiles/t89/200-lossless.jb2", 1700, 2200, 1, 0, false, NOMINAL0, "0ec642ddf717e966043cad9d8792c516f3bf7e24"},
    {"testfiles/t89/600-lossless.jb2", 5100, 6600, 1, 0, false, NOMINAL0, "80aaa21db45de02339ced138c55ed1ea436d8722"},
};

class StandardFiles : public ::testing::TestWithParam<StandardFile> {};

TEST_P(StandardFiles, ParsedStructure) {
    TAVRIX_NEEDS_SHARED_FILES();
    const StandardFile& f = GetParam();
    const std::vector<uint8_t> in = ReadFile(SharedPath(f.pszPath));
    ASSERT_FALSE(in.empty()) << f.pszPath;
    // The input must not already be in the strict layout, or the test would say nothing about
    // converting a foreign one.
    EXPECT_FALSE(IsStrictLayout(in));

    RelaidPage page;
    std::string error;
    ASSERT_TRUE(RelayoutJbig2(in, false, page, error)) << error;
    EXPECT_EQ(page.uWidth, f.uWidth);
    EXPECT_EQ(page.uHeight, f.uHeight);
    EXPECT_FALSE(page.bDefaultPixel);
    ASSERT_EQ(page.regions.size(), f.nRegions);
    // The row at which the next region must start. Each region has to begin where the one before
    // it ended, so the list must be ordered from top to bottom, and after the loop the sum of the
    // heights must equal the page height.
    uint32_t uNextY = 0;
    for (const RelaidRegion& r : page.regions) {
        EXPECT_EQ(r.uY, uNextY) << "stripes stack without gaps";
        uNextY = r.uY + r.uHeight;
        EXPECT_EQ(r.ucTemplate, f.ucTemplate);
        EXPECT_EQ(r.bTPGDON, f.bTPGDON);
        // Only as many offsets are compared as the table gives, so entries beyond the first pair
        // are not looked at for templates 1 to 3.
        for (size_t i = 0; i < f.at.size(); ++i) EXPECT_EQ(r.at[i], f.at[i]) << "AT byte " << i;
        EXPECT_TRUE(IsStrictLayout(r.file)) << "a re-laid file is in the codec's layout";
        // The page inside the region file is the stripe: page width, the stripe's height.
        const uint32_t uInnerHeight = (uint32_t{r.file[28]} << 24) | (uint32_t{r.file[29]} << 16) |
                                      (uint32_t{r.file[30]} << 8) | r.file[31];
        EXPECT_EQ(uInnerHeight, r.uHeight);
    }
    EXPECT_EQ(uNextY, f.uHeight);
}

// Each re-laid region file, decoded by jbig2dec and stacked, gives the known page. This
// proves that the re-laid bytes are a correct T.88 file (TPGDON files included: jbig2dec
// numbers the SLTP context as T.88 does, as the source encoder did).
TEST_P(StandardFiles, RelaidRegionsDecodeWithJbig2dec) {
    TAVRIX_NEEDS_SHARED_FILES();
    if (!HaveTool("jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
    const StandardFile& f = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    RelaidPage page;
    std::string error;
    ASSERT_TRUE(RelayoutJbig2(ReadFile(SharedPath(f.pszPath)), false, page, error)) << error;

    Pbm full;
    full.uWidth = page.uWidth;
    full.uHeight = page.uHeight;
    // The product is formed in 64 bits before it is used as a size. Rows that no region covers
    // stay 0.
    full.bits.assign(uint64_t{full.Stride()} * full.uHeight, 0);
    for (size_t i = 0; i < page.regions.size(); ++i) {
        const RelaidRegion& r = page.regions[i];
        const std::string jb2 = dir.File("region" + std::to_string(i) + ".jb2");
        const std::string pbm = dir.File("region" + std::to_string(i) + ".pbm");
        WriteFile(jb2, r.file);
        ASSERT_TRUE(RunQuiet("jbig2dec -t pbm -o '" + pbm + "' '" + jb2 + "'")) << "region " << i;
        Pbm stripe;
        ASSERT_TRUE(ReadPnm(pbm, stripe));
        // Both sizes must match before the copy. Equal widths give equal strides, so the stripe's
        // rows can be copied as one block, starting at its first row times the stride; a taller
        // stripe would run into the rows below.
        ASSERT_EQ(stripe.uWidth, page.uWidth);
        ASSERT_EQ(stripe.uHeight, r.uHeight);
        std::copy(stripe.bits.begin(), stripe.bits.end(),
                  full.bits.begin() + static_cast<std::ptrdiff_t>(uint64_t{r.uY} * full.Stride()));
    }
    EXPECT_EQ(PbmSha1(full, dir.File("page.pbm")), f.pszSha1);
}

INSTANTIATE_TEST_SUITE_P(Relayout, StandardFiles, ::testing::ValuesIn(STANDARD_FILES),
                         [](const ::testing::TestParamInfo<StandardFile>& param) {
                             // gtest takes only letters, digits and underscores in a parameter
                             // name, and the names must differ. The stem 200-lossless becomes
                             // f200_lossless.
                             std::string s = std::filesystem::path(param.param.pszPath).stem().string();
                             for (char& c : s)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             // The cast above matters because isalnum is undefined for a negative
                             // char.
                             return "f" + s;
                         });

// ---- Files built here, around the coded data of a small region ------------------------

void Put32(std::vector<uint8_t>& v, uint32_t u) {
    // Most significant byte first, as the format stores its numbers: 300 is appended as 00 00 01
    // 2C.
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(u >> s));
}

// One segment, with every header form T.88 7.2 allows.
struct Seg {
    // Also decides how wide the referred-to numbers are written, so changing a segment's number
    // can change the length of its header.
    uint32_t uNumber = 0;
    uint8_t ucType = 0;
    uint32_t uPage = 1;
    bool bLongPage = false;             // four-byte page association
    std::vector<uint32_t> refs;         // referred-to segment numbers
    bool bLongRefCount = false;         // long form of the referred-to count
    // Only the length field changes. The data must then carry its own end, as Region() arranges
    // with the row count it appends.
    bool bOpenLength = false;           // data length 0xFFFFFFFF
    // 0xFF means no override, so that one value cannot be written this way. The override replaces
    // the count byte alone; the numbers in refs are still written after it.
    uint8_t ucRefByteOverride = 0xFF;   // raw short-form count byte, for malformed headers
    std::vector<uint8_t> data;

    // Writes the fields in file order: number, flags, referred-to count, referred-to numbers, page
    // association, data length. With no references and a short page association this comes to 11
    // bytes, the size the fixed offsets in these tests rely on.
    std::vector<uint8_t> Header() const {
        std::vector<uint8_t> h;
        Put32(h, uNumber);
        h.push_back(static_cast<uint8_t>(ucType | (bLongPage ? 0x40 : 0)));
        if (ucRefByteOverride != 0xFF) {
            h.push_back(ucRefByteOverride);
        } else if (bLongRefCount) {
            // The top three bits set mark the long form, and the low 29 bits hold the count. One
            // retention bit per reference and one for the segment itself follow, rounded up to
            // bytes: for 8 references that is 9 bits, and (8 + 8) / 8 gives 2 bytes.
            Put32(h, 0xE0000000u | static_cast<uint32_t>(refs.size()));
            for (size_t i = 0; i < (refs.size() + 8) / 8; ++i) h.push_back(0);
        } else {
            // The short form keeps the count in the top three bits, so 3 references give 0x60. It
            // is defined for at most 4; longer lists need bLongRefCount.
            h.push_back(static_cast<uint8_t>(refs.size() << 5));
        }
        for (uint32_t uRef : refs) {
            // The width follows from this segment's own number, not from the number referred to.
            // Segment 300 writes reference 1 as 00 01, and segment 70000 writes it as 00 00 00 01.
            if (uNumber <= 256) h.push_back(static_cast<uint8_t>(uRef));
            else if (uNumber <= 65536) h.push_back(static_cast<uint8_t>(uRef >> 8)), h.push_back(static_cast<uint8_t>(uRef));
            else Put32(h, uRef);
        }
        // The width must agree with bit 0x40 of the flags byte; both come from bLongPage.
        if (bLongPage) Put32(h, uPage);
        else h.push_back(static_cast<uint8_t>(uPage));
        Put32(h, bOpenLength ? 0xFFFFFFFFu : static_cast<uint32_t>(data.size()));
        return h;
    }
};

enum class Organisation { Sequential, RandomAccess, Embedded, SequentialOpenPageCount };

// Joins the segments in the order given and adds nothing of its own except the file header, so a
// caller can leave out an end of page or put segments in a wrong order on purpose.
std::vector<uint8_t> BuildFile(Organisation org, const std::vector<Seg>& segs) {
    std::vector<uint8_t> f;
    if (org != Organisation::Embedded) {
        f = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
        if (org == Organisation::SequentialOpenPageCount) {
            // Bit 0 stands for sequential and bit 1 for an unknown page count. The four count
            // bytes are then absent, and the header is 9 bytes long instead of 13.
            f.push_back(3);
        } else {
            f.push_back(org == Organisation::RandomAccess ? 0 : 1);
            // One page is announced whatever the segments hold; a test that needs another count
            // patches byte 12 afterwards.
            Put32(f, 1);
        }
    }
    for (const Seg& s : segs) {
        const auto h = s.Header();
        f.insert(f.end(), h.begin(), h.end());
        // In the random-access form the headers stand together and the data parts follow in the
        // same order, so a reader has to get through every header before it can find any data.
        if (org != Organisation::RandomAccess) f.insert(f.end(), s.data.begin(), s.data.end());
    }
    if (org == Organisation::RandomAccess)
        for (const Seg& s : segs) f.insert(f.end(), s.data.begin(), s.data.end());
    return f;
}

// The region of a crafted 48 x 24 file in the codec's layout (TPGDON on, T.88 numbering).
struct SmallRegion {
    uint32_t uWidth = 0, uHeight = 0;
    uint8_t ucGBFlags = 0;
    std::vector<uint8_t> at, coded;
};

SmallRegion LoadSmallRegion() {
    const std::vector<uint8_t> f = ReadFile(SharedPath("testfiles/crafted/sltp-context-t0-tpgdon.jb2"));
    SmallRegion r;
    // 80 is the end of the fixed part: 43 bytes before the region segment and 37 up to its coded
    // data. A missing or short file gives a region of size 0 x 0, which the size checks in SetUp()
    // catch.
    if (f.size() < 80) return r;
    auto be32 = [&](size_t o) {
        return (uint32_t{f[o]} << 24) | (uint32_t{f[o + 1]} << 16) | (uint32_t{f[o + 2]} << 8) | f[o + 3];
    };
    // The region segment starts at 43, after the 13-byte file header and the 30-byte page
    // information. Its own header takes 11 bytes, then come width and height.
    r.uWidth = be32(43 + 11);
    r.uHeight = be32(43 + 15);
    r.ucGBFlags = f[43 + 28];
    r.at.assign(f.begin() + 43 + 29, f.begin() + 43 + 37);
    const uint32_t uLength = be32(43 + 7);
    // The length counts from the end of the 11-byte segment header, so it includes the 26 bytes of
    // region fields, flags and AT pixels. In this 115-byte file it is 39, which leaves 13 bytes of
    // coded data.
    r.coded.assign(f.begin() + 43 + 37, f.begin() + 43 + 11 + uLength);
    return r;
}

// Builds the 19 data bytes of a page information segment. A height of 0xFFFFFFFF means unknown,
// and bit 15 of wStriping marks a striped page, with the maximum stripe height in the bits below:
// 0x8000 | 24 allows stripes of up to 24 rows.
Seg PageInfo(uint32_t uNumber, uint32_t uWidth, uint32_t uHeight, uint8_t ucFlags = 0x01, uint16_t wStriping = 0,
             uint32_t uPage = 1) {
    Seg s;
    s.uNumber = uNumber;
    s.ucType = 48;
    s.uPage = uPage;
    Put32(s.data, uWidth);
    Put32(s.data, uHeight);
    Put32(s.data, 11811);  // 300 dpi in pixels per metre
    Put32(s.data, 11811);
    s.data.push_back(ucFlags);
    s.data.push_back(static_cast<uint8_t>(wStriping >> 8));
    s.data.push_back(static_cast<uint8_t>(wStriping));
    return s;
}

// The tests patch the data by offset: width at 0, height at 4, x at 8, y at 12, combination
// operator at 16, coding flags at 17, AT pixels at 18 and coded data at 26. The low byte of each
// 32-bit field is its last, so the width is changed at 3 and x at 11.
Seg Region(const SmallRegion& r, uint32_t uNumber, uint32_t uY = 0, uint8_t ucType = 38, bool bOpenLength = false) {
    Seg s;
    s.uNumber = uNumber;
    s.ucType = ucType;
    s.bOpenLength = bOpenLength;
    Put32(s.data, r.uWidth);
    // With an open length the height field gives no usable value, and the true one has to come
    // from the row count after the coded data.
    Put32(s.data, bOpenLength ? 0xFFFFFFFFu : r.uHeight);
    Put32(s.data, 0);
    Put32(s.data, uY);
    s.data.push_back(0);
    s.data.push_back(r.ucGBFlags);
    s.data.insert(s.data.end(), r.at.begin(), r.at.end());
    s.data.insert(s.data.end(), r.coded.begin(), r.coded.end());
    if (bOpenLength) Put32(s.data, r.uHeight);  // the row count after FF AC
    return s;
}

Seg Plain(uint32_t uNumber, uint8_t ucType, std::vector<uint8_t> data = {}, uint32_t uPage = 1) {
    Seg s;
    s.uNumber = uNumber;
    s.ucType = ucType;
    s.uPage = uPage;
    s.data = std::move(data);
    return s;
}

Seg Comment(uint32_t uNumber, uint32_t uPage = 0, uint32_t uExtensionType = 0x20000000u) {
    Seg s = Plain(uNumber, 62, {}, uPage);
    Put32(s.data, uExtensionType);
    // The explicit length keeps the zero bytes inside the text: 4 for the key with its terminator,
    // 6 for the value with its own and one closing zero. Without it the string would end after
    // "Key".
    for (char c : std::string("Key\0Value\0\0", 11)) s.data.push_back(static_cast<uint8_t>(c));
    return s;
}

// The payload of an end-of-stripe segment is the index of the stripe's last row counted from 0, so
// a first stripe of 24 rows ends with 23.
std::vector<uint8_t> EndOfStripe(uint32_t uLastRow) {
    std::vector<uint8_t> v;
    Put32(v, uLastRow);
    return v;
}

// Gives each test the small region and the file it re-lays to. A failed assertion in SetUp() keeps
// the test body from running, so the bodies can rely on both.
class BuiltFiles : public ::testing::Test {
protected:
    void SetUp() override {
        TAVRIX_NEEDS_SHARED_FILES();
        r = LoadSmallRegion();
        // The tests write 48 and 24 as literals in their page information and expected bytes, so a
        // region of another size has to stop them here.
        ASSERT_EQ(r.uWidth, 48u);
        ASSERT_EQ(r.uHeight, 24u);
        // The simplest shape; every other shape of the same region must re-lay to these bytes.
        RelaidPage page;
        std::string error;
        ASSERT_TRUE(RelayoutJbig2(BuildFile(Organisation::Sequential,
                                            {PageInfo(0, 48, 24), Region(r, 1), Plain(2, 49), Plain(3, 51, {}, 0)}),
                                  false, page, error))
            << error;
        ASSERT_EQ(page.regions.size(), 1u);
        canonical = page.regions[0].file;
    }
    SmallRegion r;
    std::vector<uint8_t> canonical;
};

TEST_F(BuiltFiles, CanonicalRegionFileIsTheCodecLayoutAndDecodes) {
    EXPECT_TRUE(IsStrictLayout(canonical));
    // The input is renumbered, from 0 and 1 to 1 and 2. The resolution of 11811 pixels per metre
    // comes out as 300 (01 2C), and the page flags 0x01 become 0x41, with the bit that lets a
    // region override the page's operator.
    const std::vector<uint8_t> head = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 1,
                                       0, 0, 0, 1, 0x30, 0, 1, 0, 0, 0, 19, 0, 0, 0, 48, 0, 0, 0, 24,
                                       0, 0, 1, 0x2C, 0, 0, 1, 0x2C, 0x41, 0, 0};
    // The fixed parts are 43, 37 and 22 bytes; the file must hold them all before the comparisons
    // below may index into it.
    ASSERT_GE(canonical.size(), head.size() + 37 + 22);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), canonical.begin())) << "file header and page information";
    // 17 bytes of region fields, 1 of coding flags and 8 of AT pixels come before the coded data;
    // with its 13 bytes the length is 39. The segment type is also 39, although the input region
    // was of type 38.
    const uint32_t uLength = static_cast<uint32_t>(26 + r.coded.size());
    const std::vector<uint8_t> region = {0, 0, 0, 2, 39, 0, 1, static_cast<uint8_t>(uLength >> 24),
                                         static_cast<uint8_t>(uLength >> 16), static_cast<uint8_t>(uLength >> 8),
                                         static_cast<uint8_t>(uLength), 0, 0, 0, 48, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, r.ucGBFlags};
    EXPECT_TRUE(std::equal(region.begin(), region.end(), canonical.begin() + 43)) << "region header";
    // Two bare 11-byte headers with no data. The end of file is written with page association 1,
    // although the input had 0.
    const std::vector<uint8_t> tail = {0, 0, 0, 3, 0x31, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0x33, 0, 1, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), canonical.end() - 22)) << "end of page and end of file";

    // The byte comparisons come first so that they still count where the decoder is not installed.
    if (!HaveTool("jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
    TempDir dir;
    WriteFile(dir.File("c.jb2"), canonical);
    ASSERT_TRUE(RunQuiet("jbig2dec -t pbm -o '" + dir.File("c.pbm") + "' '" + dir.File("c.jb2") + "'"));
    Pbm decoded, expected;
    ASSERT_TRUE(ReadPnm(dir.File("c.pbm"), decoded));
    ASSERT_TRUE(ReadPnm(SharedPath("testfiles/crafted/sltp-context-t0-tpgdon.pbm"), expected));
    EXPECT_EQ(decoded.bits, expected.bits);
}

TEST_F(BuiltFiles, EveryHeaderFormAndOrganisationReLaysToTheSameBytes) {
    struct Case {
        const char* pszName;
        Organisation org;
        std::vector<Seg> segs;
    };
    // A number above 256 makes each reference two bytes wide, and eight references do not fit the
    // short count form.
    Seg longRefs = Region(r, 300);  // two-byte referred-to numbers, long count form
    longRefs.refs = {1, 2, 3, 4, 5, 6, 7, 299};
    longRefs.bLongRefCount = true;
    longRefs.bLongPage = true;
    // Above 65536 each reference takes four bytes; three of them still fit the short form, as
    // 0x60.
    Seg wideRefs = Region(r, 70000);  // four-byte referred-to numbers, short count form
    wideRefs.refs = {65537, 69999, 1};
    Seg longPageInfo = PageInfo(2, 48, 24);
    longPageInfo.bLongPage = true;
    Seg retained = Plain(70001, 49);
    retained.ucRefByteOverride = 0x01;  // count 0, retention bit set

    // The shapes differ in numbering, header widths, region type, data length form and surrounding
    // segments, none of which may reach the output. The embedded case also shows that a page
    // without an end-of-page segment is accepted in that form.
    const std::vector<Case> cases = {
        {"embedded", Organisation::Embedded, {PageInfo(1, 48, 24), Region(r, 2)}},
        {"random-access", Organisation::RandomAccess,
         {Comment(0), PageInfo(1, 48, 24), Region(r, 2), Plain(3, 49), Plain(4, 51)}},
        {"page count left open", Organisation::SequentialOpenPageCount,
         {PageInfo(1, 48, 24), Region(r, 2), Plain(3, 49), Plain(4, 51)}},
        {"long headers", Organisation::Sequential,
         {Comment(0, 1), Plain(1, 52, {0, 0, 0, 1, 0, 0, 0, 2}), longPageInfo, longRefs, Plain(301, 62, {0, 0, 0, 0}),
          Plain(302, 49), Plain(303, 51, {}, 0)}},
        {"four-byte reference numbers", Organisation::Sequential, {PageInfo(1, 48, 24), wideRefs, retained}},
        {"open length, sequential", Organisation::Sequential,
         {PageInfo(1, 48, 24), Region(r, 2, 0, 38, true), Plain(3, 49), Plain(4, 51)}},
        {"open length, random-access", Organisation::RandomAccess,
         {PageInfo(1, 48, 24), Region(r, 2, 0, 39, true), Plain(3, 49), Plain(4, 51)}},
        {"trailing bytes after end of file", Organisation::Sequential,
         {PageInfo(1, 48, 24), Region(r, 2), Plain(3, 49), Plain(4, 51), Plain(5, 62, {0, 0, 0, 0})}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = BuildFile(c.org, c.segs);
        // Leaves the last segment with a whole header that promises four data bytes but has only
        // one. It must be ignored, because it stands after the end of file.
        if (std::string(c.pszName) == "trailing bytes after end of file") f.resize(f.size() - 3);
        RelaidPage page;
        std::string error;
        ASSERT_TRUE(RelayoutJbig2(f, c.org == Organisation::Embedded, page, error)) << c.pszName << ": " << error;
        EXPECT_EQ(page.uWidth, 48u) << c.pszName;
        EXPECT_EQ(page.uHeight, 24u) << c.pszName;
        EXPECT_EQ(page.uXDpi, 300u) << c.pszName;
        ASSERT_EQ(page.regions.size(), 1u) << c.pszName;
        EXPECT_TRUE(page.regions[0].bTPGDON);
        EXPECT_EQ(page.regions[0].file, canonical) << c.pszName;
    }
}

TEST_F(BuiltFiles, StripedPagesStackFullWidthRegions) {
    struct Case {
        const char* pszName;
        std::vector<Seg> segs;
        uint32_t uPageHeight;
        std::vector<uint32_t> ys;
    };
    // With an unknown height the page ends at the last end-of-stripe row plus one: 47 gives 48 and
    // 59 gives 60. A known height is kept even if the regions end sooner, as with 80 rows and
    // regions down to row 47. Regions given out of order come back sorted by row.
    const std::vector<Case> cases = {
        {"unknown height, end-of-stripe rows",
         {PageInfo(0, 48, 0xFFFFFFFF, 0x01, 0x8000 | 24), Region(r, 1, 0), Plain(2, 50, EndOfStripe(23)),
          Region(r, 3, 24, 39, true), Plain(4, 50, EndOfStripe(47)), Plain(5, 49), Plain(6, 51)},
         48,
         {0, 24}},
        {"unknown height, last stripe taller than its region",
         {PageInfo(0, 48, 0xFFFFFFFF, 0x01, 0x8000 | 40), Region(r, 1, 0), Plain(2, 50, EndOfStripe(29)),
          Region(r, 3, 30), Plain(4, 50, EndOfStripe(59)), Plain(5, 49)},
         60,
         {0, 30}},
        {"known height, regions out of order, gap at the bottom",
         {PageInfo(0, 48, 80), Region(r, 1, 24), Region(r, 2, 0), Plain(3, 49)},
         80,
         {0, 24}},
    };
    for (const Case& c : cases) {
        RelaidPage page;
        std::string error;
        ASSERT_TRUE(RelayoutJbig2(BuildFile(Organisation::Sequential, c.segs), false, page, error))
            << c.pszName << ": " << error;
        EXPECT_EQ(page.uHeight, c.uPageHeight) << c.pszName;
        ASSERT_EQ(page.regions.size(), c.ys.size()) << c.pszName;
        for (size_t i = 0; i < c.ys.size(); ++i) {
            EXPECT_EQ(page.regions[i].uY, c.ys[i]) << c.pszName;
            EXPECT_EQ(page.regions[i].uHeight, 24u) << c.pszName;
            // The same bytes wherever the region stood: its position on the page is kept in uY
            // only, and inside its own file it lies at row 0.
            EXPECT_EQ(page.regions[i].file, canonical) << c.pszName;
        }
    }
}

TEST_F(BuiltFiles, RefusesWhatItCannotReadAndSaysWhat) {
    struct Case {
        const char* pszName;
        Organisation org;
        std::vector<Seg> segs;
        std::vector<const char*> mentions;
    };
    // Each variant spoils one property of a region that would otherwise be accepted, so the
    // refusal can be put down to that property.
    Seg mmr = Region(r, 2);
    mmr.data[17] |= 1;
    Seg narrow = Region(r, 2);
    narrow.data[3] = 47;
    Seg shifted = Region(r, 2);
    shifted.data[11] = 1;
    Seg badRef = Region(r, 2);
    // The top three bits give 5. The short form ends at 4 and 7 announces the long form, so 5 and
    // 6 have no meaning.
    badRef.ucRefByteOverride = 0xA0;  // count 5: invalid
    Seg lateAT = Region(r, 2);
    lateAT.data[18] = 0;  // A1 = (0, -1) -> (0, 0)
    lateAT.data[19] = 0;
    Seg andOp = Region(r, 2);
    andOp.data[16] = 1;
    // Starting at row 1, its 24 rows need a page of 25.
    Seg tall = Region(r, 2, 1);

    // Every text listed for a case must occur in the one message. The first two cases therefore
    // also require that the message names several kinds of unsupported segment together and counts
    // repeated ones, instead of stopping at the first.
    const std::vector<Case> cases = {
        {"symbol and text", Organisation::Sequential,
         {PageInfo(1, 48, 24), Plain(2, 0, {0, 0}), Plain(3, 6, {0}), Plain(4, 6, {0}), Region(r, 5)},
         {"symbol dictionary (segment type 0)", "2 immediate text region segments (type 6)", "only one page"}},
        {"refinement, halftone, pattern, tables", Organisation::Sequential,
         {PageInfo(1, 48, 24), Plain(2, 42), Plain(3, 16), Plain(4, 22), Plain(5, 53), Plain(6, 36)},
         {"immediate generic refinement region", "pattern dictionary", "immediate halftone region", "tables",
          "intermediate generic region"}},
        {"mmr", Organisation::Sequential, {PageInfo(1, 48, 24), mmr}, {"MMR-coded generic region"}},
        {"two pages", Organisation::Sequential,
         {PageInfo(1, 48, 24), Region(r, 2), Plain(3, 49), PageInfo(4, 48, 24, 1, 0, 2), Plain(5, 49, {}, 2)},
         {"2 pages"}},
        {"two pages announced", Organisation::RandomAccess, {PageInfo(1, 48, 24), Plain(2, 51)}, {"pages"}},
        {"region first", Organisation::Sequential, {Region(r, 1), PageInfo(2, 48, 24)},
         {"generic region before the page information"}},
        {"cut short after a stripe", Organisation::Sequential,
         {PageInfo(0, 48, 0xFFFFFFFF, 0x01, 0x8000 | 24), Region(r, 1, 0), Plain(2, 50, EndOfStripe(23))},
         {"ends before its page is complete"}},
        {"cut short before the region", Organisation::Sequential, {PageInfo(0, 48, 24)},
         {"ends before its page is complete"}},
        {"region of page 0", Organisation::Sequential,
         {PageInfo(1, 48, 24), [&] { Seg s = Region(r, 2); s.uPage = 0; return s; }(), Plain(3, 49)},
         {"associated with page 0, not with page 1"}},
        {"region after the end of page", Organisation::Sequential,
         {PageInfo(1, 48, 24), Region(r, 2), Plain(3, 49), Region(r, 4)}, {"segment 4) after the end of its page"}},
        {"no page", Organisation::Sequential, {Comment(0), Plain(1, 51)}, {"no page information"}},
        {"necessary extension", Organisation::Sequential,
         {Comment(0, 0, 0x80000005u), PageInfo(1, 48, 24), Region(r, 2)}, {"necessary extension of type 0x80000005"}},
        {"not full width", Organisation::Sequential, {PageInfo(1, 48, 24), narrow}, {"47 pixels wide", "full-width"}},
        {"not at x = 0", Organisation::Sequential, {PageInfo(1, 48, 24), shifted}, {"x = 1"}},
        {"overlap", Organisation::Sequential, {PageInfo(1, 48, 48), Region(r, 2, 0), Region(r, 3, 23)},
         {"segment 3 overlaps"}},
        {"below the page", Organisation::Sequential, {PageInfo(1, 48, 24), tall}, {"below the page"}},
        {"AND onto white", Organisation::Sequential, {PageInfo(1, 48, 24, 0x41), andOp}, {"AND", "default pixel 0"}},
        {"OR onto black", Organisation::Sequential, {PageInfo(1, 48, 24, 0x45), Region(r, 2)}, {"OR", "default pixel 1"}},
        {"AT pixel not causal", Organisation::Sequential, {PageInfo(1, 48, 24), lateAT}, {"A1 = (0, 0)"}},
        {"bad referred-to count", Organisation::Sequential, {PageInfo(1, 48, 24), badRef},
         {"invalid referred-to segment count"}},
        {"random-access without end of file", Organisation::RandomAccess, {PageInfo(1, 48, 24), Region(r, 2)},
         {"no end-of-file"}},
        {"open length on a page information", Organisation::Sequential,
         {[] { Seg s = PageInfo(1, 48, 24); s.bOpenLength = true; return s; }()}, {"gives no data length"}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = BuildFile(c.org, c.segs);
        // Byte 12 is the low byte of the page count in the file header, which BuildFile() set to
        // 1.
        if (std::string(c.pszName) == "two pages announced") f[12] = 2;
        RelaidPage page;
        std::string error;
        EXPECT_FALSE(RelayoutJbig2(f, false, page, error)) << c.pszName;
        for (const char* psz : c.mentions) EXPECT_NE(error.find(psz), std::string::npos) << c.pszName << ": " << error;
    }
}

TEST_F(BuiltFiles, MalformedFramingIsRefused) {
    RelaidPage page;
    std::string error;
    const std::vector<uint8_t> embedded = BuildFile(Organisation::Embedded, {PageInfo(1, 48, 24), Region(r, 2)});
    // The same arrangement is accepted when the caller says that the stream is embedded; without
    // that, the file header is required.
    EXPECT_FALSE(RelayoutJbig2(embedded, false, page, error));
    EXPECT_NE(error.find("no JBIG2 file header"), std::string::npos) << error;

    // An open length whose end marker is missing.
    Seg open = Region(r, 2, 0, 38, true);
    // Takes off the four-byte row count and the two-byte marker FF AC before it.
    open.data.resize(open.data.size() - 6);
    EXPECT_FALSE(RelayoutJbig2(BuildFile(Organisation::Sequential, {PageInfo(1, 48, 24), open}), false, page, error));
    EXPECT_NE(error.find("no end marker"), std::string::npos) << error;

    // An open length whose row count is above the region's height.
    Seg over = Region(r, 2, 0, 38, true);
    // Replaces the unknown height by 23, while the row count at the end of the data still says 24.
    over.data[4] = over.data[5] = over.data[6] = 0;
    over.data[7] = 23;
    EXPECT_FALSE(RelayoutJbig2(BuildFile(Organisation::Sequential, {PageInfo(1, 48, 24), over}), false, page, error));
    EXPECT_NE(error.find("row count of 24, above its height 23"), std::string::npos) << error;
}

// Every truncation, copied into a buffer of its exact size so that AddressSanitizer sees any
// read beyond it, is refused until the region's data is whole.
TEST_F(BuiltFiles, EveryTruncationIsHandled) {
    for (Organisation org : {Organisation::Sequential, Organisation::RandomAccess}) {
        const std::vector<uint8_t> f =
            BuildFile(org, {Comment(0), PageInfo(1, 48, 24), Region(r, 2, 0, 38, org == Organisation::Sequential),
                            Plain(3, 49), Plain(4, 51)});
        // In sequential order two 11-byte headers follow the region. In random-access order the
        // region's data comes last, since the closing segments have none, so every shortened file
        // must be refused.
        const size_t uRegionEnd = f.size() - (org == Organisation::Sequential ? 22 : 0);
        for (size_t n = 0; n < f.size(); ++n) {
            const std::vector<uint8_t> part(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n));
            RelaidPage page;
            std::string error;
            const bool bOk = RelayoutJbig2(part, false, page, error);
            // Beyond this point only closing segments are damaged. Either answer is allowed there,
            // but an accepted file must still give the canonical bytes.
            if (n < uRegionEnd) {
                EXPECT_FALSE(bOk) << "length " << n;
            }
            if (bOk) {
                EXPECT_EQ(page.regions.at(0).file, canonical) << "length " << n;
            } else {
                EXPECT_FALSE(error.empty());
            }
        }
    }
}

// Seeded random corruptions (AddressSanitizer watches the reads): whatever is accepted
// re-lays into files that the codec's reader takes.
TEST_F(BuiltFiles, RandomCorruptionsAreRefusedOrReLaidSoundly) {
    const std::vector<uint8_t> files[] = {
        BuildFile(Organisation::Sequential, {Comment(0), PageInfo(1, 48, 0xFFFFFFFF, 0x01, 0x8000 | 24),
                                             Region(r, 2, 0, 38, true), Plain(3, 50, EndOfStripe(23)), Plain(4, 49)}),
        BuildFile(Organisation::RandomAccess, {Comment(0), PageInfo(1, 48, 24), Region(r, 2), Plain(3, 49), Plain(4, 51)}),
    };
    uint32_t uSeed = 12345;
    // A linear congruential generator with a fixed seed, so a failing case number can be
    // reproduced. The shift drops the lowest bits, which repeat after very short periods in such a
    // generator.
    auto next = [&uSeed]() { return uSeed = uSeed * 1103515245u + 12345u, uSeed >> 8; };
    int nAccepted = 0;
    for (const auto& base : files) {
        for (int k = 0; k < 3000; ++k) {
            std::vector<uint8_t> f = base;
            // Changes one to three bytes. Since C++17 the right side of an assignment is evaluated
            // first, so the value is drawn before the position and the sequence is the same with
            // every compiler.
            for (uint32_t n = 1 + next() % 3; n > 0; --n) f[next() % f.size()] = static_cast<uint8_t>(next());
            f.resize(f.size() - next() % 4);
            // Shrinking a vector keeps its capacity, and a read past the end could go unnoticed
            // there. The copy is allocated at the reduced size.
            const std::vector<uint8_t> exact(f.begin(), f.end());
            RelaidPage page;
            std::string error;
            if (!RelayoutJbig2(exact, false, page, error)) {
                EXPECT_FALSE(error.empty());
                continue;
            }
            ++nAccepted;
            for (const RelaidRegion& region : page.regions) EXPECT_TRUE(IsStrictLayout(region.file)) << "case " << k;
        }
    }
    // Without this the test would also pass if every corrupted file were refused and no output
    // were ever checked.
    EXPECT_GT(nAccepted, 0);
}

// ---- The codec's own layout ----------------------------------------------------------------

TEST(StrictLayout, CraftedFilesAreStrictAndMutationsAreNot) {
    TAVRIX_NEEDS_SHARED_FILES();
    for (int t = 0; t < 4; ++t) {
        const auto f = ReadFile(SharedPath("testfiles/crafted/sltp-context-t" + std::to_string(t) + "-tpgdon.jb2"));
        ASSERT_FALSE(f.empty());
        EXPECT_TRUE(IsStrictLayout(f)) << "template " << t;
        // A strict file is a T.88 file too; re-laying it gives the same region.
        RelaidPage page;
        std::string error;
        ASSERT_TRUE(RelayoutJbig2(f, false, page, error)) << error;
        ASSERT_EQ(page.regions.size(), 1u);
        EXPECT_EQ(page.regions[0].ucTemplate, t);
        EXPECT_TRUE(IsStrictLayout(page.regions[0].file));
    }

    const auto base = ReadFile(SharedPath("testfiles/crafted/sltp-context-t0-tpgdon.jb2"));
    // The offsets below depend on this size: file header at 0, page information at 13, region at
    // 43, end of page at 93 and end of file at 104, with 11 bytes in each of the last two.
    ASSERT_EQ(base.size(), 115u);
    struct Mutation {
        const char* pszName;
        size_t uOffset;
        uint8_t ucValue;
        bool bStrict;
    };
    // The accepted rows mark the limits of the check. XOR onto a page of zeros leaves a region as
    // it is, just like OR, while AND would clear it. A4 = (-2, 0) lies to the left in the current
    // row and is already decoded, unlike A1 = (3, 0) and A3 = (2, 0) to the right.
    const std::vector<Mutation> mutations = {
        {"random-access organisation", 8, 0x00, false},
        {"page count left open", 8, 0x03, false},
        {"two pages", 12, 2, false},
        {"page information type", 13 + 4, 0x31, false},
        {"page association of four bytes", 13 + 4, 0x70, false},
        {"page information length 20", 13 + 10, 20, false},
        {"default pixel 1", 13 + 27, 0x05, false},
        {"operator AND not overridden", 13 + 27, 0x09, false},
        {"operator AND overridden", 13 + 27, 0x49, true},
        {"operator XOR", 13 + 27, 0x11, true},
        {"striped", 13 + 28, 0x80, false},
        {"referred-to segment on the region", 43 + 5, 0x20, false},
        {"region retention bit", 43 + 5, 0x01, true},
        {"region number equals page information", 43 + 3, 0, false},
        {"region one row short", 43 + 18, 23, false},
        {"region at x = 1", 43 + 22, 1, false},
        {"region flags REPLACE", 43 + 27, 4, false},
        {"region flags XOR", 43 + 27, 2, true},
        {"MMR", 43 + 28, 0x09, false},
        {"A1 = (3, 0)", 43 + 30, 0, false},
        {"A3 = (2, 0)", 43 + 34, 0, false},
        {"A4 = (-2, 0)", 43 + 36, 0, true},
        {"end of page with page association 0", 93 + 6, 0, false},
        {"end of page with data length 1", 93 + 10, 1, false},
        {"end of file number equal to end of page", 104 + 3, 2, false},
        {"end of file with page association 1", 104 + 6, 1, true},
    };
    // Confirms that both closing segments stand where the table expects them, so that its last
    // rows hit the intended fields.
    ASSERT_EQ(base[93 + 4], 0x31);
    ASSERT_EQ(base[104 + 4], 0x33);
    for (const Mutation& m : mutations) {
        auto f = base;
        f[m.uOffset] = m.ucValue;
        EXPECT_EQ(IsStrictLayout(f), m.bStrict) << m.pszName;
    }

    // Open data length: accepted with type 39 (the codec finds FF AC and the row count), not with 38.
    auto open = base;
    for (int i = 0; i < 4; ++i) open[43 + 7 + i] = 0xFF;
    const uint8_t rowCount[4] = {0, 0, 0, 24};
    // The row count goes directly behind the coded data, which moves the end of page from 93 to
    // 97.
    open.insert(open.begin() + 93, rowCount, rowCount + 4);
    EXPECT_FALSE(IsStrictLayout(open)) << "type 38";
    open[43 + 4] = 39;
    EXPECT_TRUE(IsStrictLayout(open)) << "type 39";

    // A further segment between region and end of page; and a truncated file.
    auto extra = base;
    // A bare header: segment 9 of type 62 on page 1, with no data.
    const uint8_t comment[] = {0, 0, 0, 9, 62, 0, 1, 0, 0, 0, 0};
    extra.insert(extra.begin() + 93, comment, comment + sizeof comment);
    EXPECT_FALSE(IsStrictLayout(extra));
    for (size_t n = 0; n < base.size(); ++n) {
        const std::vector<uint8_t> part(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(IsStrictLayout(part)) << "length " << n;
    }
}

TEST(StrictLayout, EmbeddedFormIsPageInformationAndRegion) {
    TAVRIX_NEEDS_SHARED_FILES();
    const auto base = ReadFile(SharedPath("testfiles/crafted/sltp-context-t1-tpgdon.jb2"));
    const std::vector<uint8_t> embedded = EmbeddedFromStrict(base);
    // The file header in front and the two closing segments at the end are dropped; the bytes
    // between stay unchanged.
    ASSERT_EQ(embedded.size(), base.size() - 13 - 22);
    EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), base.begin() + 13));
    // A file that is not in the strict layout gives an empty result, which callers have to test
    // for.
    EXPECT_TRUE(EmbeddedFromStrict(ReadFile(SharedPath("testfiles/ubc/042_2.jb2"))).empty());

    // Recognised again without its header, with or without the end of page and end of file;
    // not when a header test fails, the stream is cut, or more follows the region.
    EXPECT_TRUE(IsStrictEmbedded(embedded));
    EXPECT_TRUE(IsStrictEmbedded(std::vector<uint8_t>(base.begin() + 13, base.end())));
    auto moved = embedded;
    // The offset is that of the low byte of x in a whole file, less the 13 header bytes that the
    // embedded form lacks.
    moved[43 + 22 - 13] = 1;  // region at x = 1
    EXPECT_FALSE(IsStrictEmbedded(moved));
    EXPECT_FALSE(IsStrictEmbedded(std::vector<uint8_t>(embedded.begin(), embedded.end() - 1)));
    auto longer = embedded;
    longer.push_back(0);
    EXPECT_FALSE(IsStrictEmbedded(longer));
    // 20 bytes end inside the 30-byte page information, before any region begins.
    EXPECT_FALSE(IsStrictEmbedded(std::vector<uint8_t>(embedded.begin(), embedded.begin() + 20)));

    RelaidPage page;
    std::string error;
    ASSERT_TRUE(RelayoutJbig2(embedded, true, page, error)) << error;
    ASSERT_EQ(page.regions.size(), 1u);
    EXPECT_EQ(page.regions[0].ucTemplate, 1);
}

}  // namespace
