// The T.88 library on files made by hand for what the shared test files do not hold: the
// row loops against the plain procedure, pages and header forms, composing, stripes of
// unknown height, embedded streams with globals, and hostile or damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "interop_helpers.hpp"
#include "t88/decoder.hpp"
#include "t88/error.hpp"
#include "t88/page/compose.hpp"
#include "t88/page/symbol_store.hpp"
#include "t88/regions/generic.hpp"
#include "t88/regions/halftone.hpp"
#include "t88/regions/refinement.hpp"
#include "t88/regions/refinement_context.hpp"
#include "t88/regions/text.hpp"
#include "t88/segments/segment.hpp"
#include "t88/symbols/symbol_coder.hpp"
#include "heap_hook.hpp"
#include "t88_builder.hpp"
#include "test_support.hpp"

namespace {

using namespace Tavrix::T88;
using namespace T88Build;
using testsupport::Image;
using testsupport::RandomImage;

std::string Decodes(const std::vector<uint8_t>& file, const DecodeLimits& limits = {}) {
    try {
        (void)DecodeAllPages(file, false, {}, limits);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// The row loops of the plug-in (through the memory entry) and the plain procedure give the
// coded image for every template, with and without typical prediction, for AT pixels
// anywhere they may be and widths around the byte and word boundaries.
TEST(T88Generic, RowLoopsAndThePlainProcedureDecodeTheCodedImage) {
    std::mt19937 rng(88);
    for (const uint32_t uWidth : {1u, 2u, 7u, 8u, 9u, 31u, 33u, 64u, 65u, 130u, 200u}) {
        for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
            for (const bool bTpgdon : {false, true}) {
                const Image img = RandomImage(uWidth, 1 + rng() % 40, rng(), 30, true);
                testsupport::RegionParams p = testsupport::Nominal(nTemplate, bTpgdon);
                p.bT88Sltp = true;
                GenericParams g;
                g.ucTemplate = static_cast<uint8_t>(nTemplate);
                g.bTpgdon = bTpgdon;
                for (int i = 0; i < (nTemplate == 0 ? 4 : 1); ++i) {
                    int nX, nY;
                    do {
                        nX = static_cast<int>(rng() % 33) - 16;
                        nY = -static_cast<int>(rng() % 6);
                    } while (nY == 0 && nX >= 0);
                    p.at[2 * i] = static_cast<int8_t>(nX);
                    p.at[2 * i + 1] = static_cast<int8_t>(nY);
                }
                for (int i = 0; i < 8; ++i) g.at[i] = p.at[i];
                const std::vector<uint8_t> coded = testsupport::EncodeRegion(img, p);
                SCOPED_TRACE("width " + std::to_string(uWidth) + " template " + std::to_string(nTemplate) +
                             (bTpgdon ? " TPGDON" : ""));
                for (const bool bPlain : {false, true}) {
                    ArithDecoder dec(coded);
                    std::vector<uint8_t> contexts(65536, 0);
                    Bitmap out(img.uWidth, img.uHeight);
                    if (bPlain) DecodeGenericArithPlain(dec, contexts, g, out);
                    else DecodeGenericArith(dec, contexts, g, out);
                    EXPECT_TRUE(out == ToBitmap(img)) << (bPlain ? "plain procedure" : "row loops");
                }
            }
        }
    }
}

// Regions one after another in one stream and one context table, decoded with one kept
// set-up of the row loops: narrower regions after wider ones start from blank rows (no
// pixels of the wider one show through), a wider one or one of other parameters sets the
// row loops up anew, and every region matches the plain procedure's.
TEST(T88Generic, KeptSetUpDecodesARunOfRegionsOfChangingSize) {
    struct Region {
        uint32_t uWidth, uHeight;
        int nTemplate;
        bool bTpgdon, bMovedAt;
    };
    const Region regions[] = {
        {40, 9, 0, true, false},   {5, 3, 0, true, false},   {33, 12, 0, true, false}, {1, 4, 0, true, false},
        {70, 6, 0, true, false},   {9, 2, 0, true, false},   {17, 5, 1, false, true},  {64, 7, 1, false, true},
        {12, 3, 0, true, false},   {8, 8, 3, true, false},   {130, 4, 3, true, false}, {3, 11, 3, true, false},
        {13, 14, 0, false, false}, {61, 4, 0, false, false}, {62, 5, 0, false, false}, {5, 3, 0, false, false}};
    std::mt19937 rng(16);
    testsupport::MqEncoder enc;
    std::vector<Image> images;
    std::vector<GenericParams> params;
    for (const Region& r : regions) {
        images.push_back(RandomImage(r.uWidth, r.uHeight, rng(), 45, true));
        testsupport::RegionParams p = testsupport::Nominal(r.nTemplate, r.bTpgdon);
        p.bT88Sltp = true;
        if (r.bMovedAt) p.at[0] = -5;
        EncodeRegionInto(enc, images.back(), p);
        GenericParams g;
        g.ucTemplate = static_cast<uint8_t>(r.nTemplate);
        g.bTpgdon = r.bTpgdon;
        for (int i = 0; i < 8; ++i) g.at[i] = p.at[i];
        params.push_back(g);
    }
    const std::vector<uint8_t> coded = enc.Finish();
    for (const bool bPlain : {false, true}) {
        ArithDecoder dec(coded);
        std::vector<uint8_t> contexts(65536, 0);
        GenericArithSetUp setUp;
        for (size_t i = 0; i < images.size(); ++i) {
            Bitmap out(images[i].uWidth, images[i].uHeight);
            if (bPlain) DecodeGenericArithPlain(dec, contexts, params[i], out);
            else DecodeGenericArith(dec, contexts, params[i], out, &setUp);
            EXPECT_TRUE(out == ToBitmap(images[i])) << "region " << i << (bPlain ? " plain procedure" : " row loops");
        }
    }
}

// Refinement coded by a plain encoder over RefinementContext (the model the symbol encoder
// shares) decodes to the image through the decoder's windows: both templates, AT pixels
// nominal and moved, reference offsets, typical prediction with rows of both kinds.
std::vector<uint8_t> EncodeRefinement(const Image& img, const Image& ref, const RefinementParams& p) {
    testsupport::MqEncoder enc;
    auto uniform = [&](int64_t x, int64_t y, int& nValue) {
        nValue = ref.Get(x - p.nDx, y - p.nDy);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (ref.Get(x - p.nDx + dx, y - p.nDy + dy) != nValue) return false;
        return true;
    };
    int nLtp = 0;
    for (uint32_t y = 0; y < img.uHeight; ++y) {
        if (p.bTpgron) {
            int nTypical = 1, v;
            for (uint32_t x = 0; x < img.uWidth && nTypical; ++x)
                if (uniform(x, y, v) && img.Get(x, y) != v) nTypical = 0;
            enc.Encode(REFINEMENT_TEMPLATES[p.ucTemplate].uTpgronContext, nTypical ^ nLtp);
            nLtp = nTypical;
        }
        for (uint32_t x = 0; x < img.uWidth; ++x) {
            int v;
            if (nLtp && uniform(x, y, v)) continue;
            const uint32_t uContext = RefinementContext(
                p.ucTemplate, p.at, [&](int dx, int dy) { return img.Get(int64_t{x} + dx, int64_t{y} + dy); },
                [&](int dx, int dy) { return ref.Get(int64_t{x} - p.nDx + dx, int64_t{y} - p.nDy + dy); });
            enc.Encode(uContext, img.Get(x, y));
        }
    }
    return enc.Finish();
}

TEST(T88Refinement, DecodesWhatThePlainModelCodes) {
    std::mt19937 rng(42);
    for (int nCase = 0; nCase < 48; ++nCase) {
        RefinementParams p;
        p.ucTemplate = static_cast<uint8_t>(nCase & 1);
        p.bTpgron = (nCase & 2) != 0;
        if (nCase & 4) {
            // The region's AT pixel comes before the coded one; the reference's may lie anywhere.
            do {
                p.at[0] = static_cast<int8_t>(static_cast<int>(rng() % 7) - 3);
                p.at[1] = static_cast<int8_t>(-static_cast<int>(rng() % 3));
            } while (p.at[1] == 0 && p.at[0] >= 0);
            p.at[2] = static_cast<int8_t>(static_cast<int>(rng() % 7) - 3);
            p.at[3] = static_cast<int8_t>(static_cast<int>(rng() % 7) - 3);
        }
        p.nDx = static_cast<int32_t>(rng() % 5) - 2;
        p.nDy = static_cast<int32_t>(rng() % 5) - 2;
        const uint32_t w = 1 + rng() % 70, h = 1 + rng() % 30;
        const Image ref = RandomImage(w + rng() % 3, h + rng() % 3, rng(), nCase % 3 == 0 ? 0 : 40);
        Image img(w, h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                img.Set(x, y, ref.Get(int64_t{x} - p.nDx, int64_t{y} - p.nDy) ^ (rng() % 50 == 0));
        const std::vector<uint8_t> coded = EncodeRefinement(img, ref, p);
        ArithDecoder dec(coded);
        std::vector<uint8_t> contexts(REFINEMENT_CONTEXTS, 0);
        Bitmap out(w, h);
        DecodeRefinement(dec, contexts, ToBitmap(ref), p, out);
        EXPECT_TRUE(out == ToBitmap(img)) << "case " << nCase << ": template " << int{p.ucTemplate}
                                          << (p.bTpgron ? " TPGRON" : "") << " offset " << p.nDx << "," << p.nDy;
    }
}

// Composing against the pixel-by-pixel definition: every operator, sizes and offsets
// around byte boundaries, parts outside the destination on every side; every other case a
// wide destination, where sources up to 8 bytes a row go one 64-bit word a row (and wider
// ones, or ones reaching the last 8 bytes of a row, do not).
TEST(T88Compose, EveryOperatorAtAnyOffsetAgainstThePixelDefinition) {
    std::mt19937 rng(7);
    for (int nCase = 0; nCase < 1200; ++nCase) {
        const bool bWide = nCase % 2 != 0;
        const Bitmap src = ToBitmap(RandomImage(1 + rng() % (bWide ? 72 : 40), 1 + rng() % 6, rng(), 50));
        Bitmap dst = ToBitmap(RandomImage(1 + rng() % (bWide ? 160 : 40), 1 + rng() % 6, rng(), 50));
        const int64_t nX = static_cast<int64_t>(rng() % (dst.uWidth + 40)) - 30;
        const int64_t nY = static_cast<int64_t>(rng() % 10) - 4;
        const uint8_t ucOp = static_cast<uint8_t>(rng() % 5);
        Bitmap expected = dst;
        for (uint32_t y = 0; y < dst.uHeight; ++y)
            for (uint32_t x = 0; x < dst.uWidth; ++x) {
                const int64_t sx = x - nX, sy = y - nY;
                if (sx < 0 || sy < 0 || sx >= src.uWidth || sy >= src.uHeight) continue;
                const int d = dst.Get(x, y), v = src.Get(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy));
                expected.Set(x, y,
                             ucOp == OP_OR     ? d | v
                             : ucOp == OP_AND  ? d & v
                             : ucOp == OP_XOR  ? d ^ v
                             : ucOp == OP_XNOR ? !(d ^ v)
                                               : v);
            }
        Compose(dst, src, nX, nY, ucOp);
        ASSERT_TRUE(dst == expected) << "case " << nCase << ": " << src.uWidth << " x " << src.uHeight << " at " << nX
                                     << "," << nY << " onto " << dst.uWidth << " wide, operator " << int{ucOp};
    }
}

// Cutting a part out, as dictionaries cut symbols and patterns out of a collective bitmap:
// any width, at every bit offset, reaching the source's last byte or not.
TEST(T88Compose, CropAtAnyOffsetAgainstThePixelDefinition) {
    std::mt19937 rng(8);
    for (int nCase = 0; nCase < 400; ++nCase) {
        const Bitmap src = ToBitmap(RandomImage(1 + rng() % 70, 1 + rng() % 5, rng(), 50));
        const uint32_t uX = rng() % src.uWidth, uY = rng() % src.uHeight;
        const uint32_t uW = 1 + rng() % (src.uWidth - uX), uH = 1 + rng() % (src.uHeight - uY);
        Bitmap expected(uW, uH);
        for (uint32_t y = 0; y < uH; ++y)
            for (uint32_t x = 0; x < uW; ++x) expected.Set(x, y, src.Get(uX + x, uY + y));
        ASSERT_TRUE(Crop(src, uX, uY, uW, uH) == expected)
            << "case " << nCase << ": " << uW << " x " << uH << " at " << uX << "," << uY << " of " << src.uWidth;
    }
}

// A dictionary's store: symbols of any size, one larger than a block among them, come
// white, keep their place and pixels while more are added, and compose as their bitmaps.
TEST(T88SymbolStore, SymbolsKeepTheirPlaceAndPixelsAndComposeAsTheirBitmaps) {
    std::mt19937 rng(11);
    SymbolStore store;
    std::vector<std::pair<const PackedSymbol*, Bitmap>> kept;
    for (int i = 0; i < 3000; ++i) {
        const bool bHuge = i == 1000;  // 3000 x 300: more than a first block
        const uint32_t uW = bHuge ? 3000 : 1 + rng() % 70, uH = bHuge ? 300 : 1 + rng() % 40;
        const Bitmap b = ToBitmap(RandomImage(uW, uH, rng(), 50));
        if (i % 2 == 0) {
            PackedSymbol& s = store.Add(uW, uH);
            ASSERT_TRUE(std::all_of(s.Rows(), s.Rows() + s.Stride() * uH, [](uint8_t v) { return v == 0; }))
                << "symbol " << i << " does not come white";
            std::copy(b.data.begin(), b.data.end(), s.Rows());
            kept.emplace_back(&s, b);
        } else {
            kept.emplace_back(&store.Add(b), b);
        }
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        const auto& [pSymbol, bitmap] = kept[i];
        ASSERT_EQ(pSymbol->uWidth, bitmap.uWidth);
        ASSERT_EQ(pSymbol->uHeight, bitmap.uHeight);
        ASSERT_TRUE(std::equal(bitmap.data.begin(), bitmap.data.end(), pSymbol->Rows())) << "symbol " << i;
        if (i % 50 != 0) continue;
        Bitmap fromStore = ToBitmap(RandomImage(90, 50, rng(), 50)), fromBitmap = fromStore;
        const int64_t nX = static_cast<int64_t>(rng() % 100) - 10, nY = static_cast<int64_t>(rng() % 60) - 10;
        Compose(fromStore, pSymbol->View(), nX, nY, OP_XOR);
        Compose(fromBitmap, bitmap, nX, nY, OP_XOR);
        ASSERT_TRUE(fromStore == fromBitmap) << "symbol " << i << " at " << nX << "," << nY;
    }
}

// jbig2dec, run as a black box where it is installed, gives the same page.
// With bCommonRows, only the rows both pages have are compared.
void ExpectJbig2decAgrees(const std::vector<uint8_t>& file, const Bitmap& expected, bool bCommonRows = false) {
    if (!InteropTest::HaveTool("jbig2dec")) return;
    InteropTest::TempDir dir;
    ASSERT_TRUE(dir.Valid());
    InteropTest::WriteFile(dir.File("in.jb2"), file);
    ASSERT_TRUE(
        InteropTest::RunQuiet("jbig2dec -q -t pbm -o '" + dir.File("out.pbm") + "' '" + dir.File("in.jb2") + "'"));
    InteropTest::Pbm pbm;
    ASSERT_TRUE(InteropTest::ReadPnm(dir.File("out.pbm"), pbm));
    ASSERT_EQ(pbm.uWidth, expected.uWidth);
    if (!bCommonRows) {
        ASSERT_EQ(pbm.uHeight, expected.uHeight);
    }
    // Pixel by pixel: the bits past the width of jbig2dec's rows are not always 0.
    int nWrong = 0;
    for (uint32_t y = 0; y < std::min(pbm.uHeight, expected.uHeight); ++y)
        for (uint32_t x = 0; x < pbm.uWidth; ++x)
            nWrong += ((pbm.bits[y * pbm.Stride() + x / 8] >> (7 - x % 8)) & 1) != expected.Get(x, y);
    EXPECT_EQ(nWrong, 0) << "pixels jbig2dec decodes otherwise";
}

// Two pages, in both organisations, with the long forms of the header fields: segment
// numbers above 256 (two-byte references), the long referred-to count, four-byte page
// association, and a region of open length whose row count ends it early.
TEST(T88Files, PagesOrganisationsAndHeaderForms) {
    const Image a = RandomImage(40, 30, 1), b = RandomImage(27, 19, 2);
    std::vector<Seg> segs;
    segs.push_back({1, 48, 1, {}, PageInfo(40, 30)});
    segs.push_back({2, 38, 1, {}, GenericRegion(a, 0, 0, OP_OR, testsupport::Nominal(1))});
    segs.push_back({3, 49, 1, {}, {}});
    Seg page2{300, 48, 2, {}, PageInfo(27, 25)};
    page2.bPage4 = true;
    segs.push_back(page2);
    Seg region{301, 38, 2, {300}, GenericRegion(b, 0, 0, OP_OR, testsupport::Nominal(0, true), 12)};
    region.bLongRefs = true;
    region.bPage4 = true;
    region.bOpenLength = true;
    segs.push_back(region);
    segs.push_back({302, 49, 2, {}, {}});
    segs.push_back({303, 51, 2, {}, {}});

    Bitmap expectedB(27, 25);
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 27; ++x) expectedB.Set(x, y, b.Get(x, y));
    for (const bool bRandomAccess : {false, true}) {
        if (bRandomAccess && segs[4].bOpenLength) segs[4].bOpenLength = true;  // open length is fine in both
        const std::vector<uint8_t> file = File(segs, true, bRandomAccess, 2);
        SCOPED_TRACE(bRandomAccess ? "random-access" : "sequential");
        std::vector<DecodedPage> pages;
        ASSERT_NO_THROW(pages = DecodeAllPages(file, false, {}, {}));
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[0].uNumber, 1u);
        EXPECT_TRUE(pages[0].bitmap == ToBitmap(a));
        EXPECT_EQ(pages[1].uNumber, 2u);
        EXPECT_TRUE(pages[1].bitmap == expectedB);
        EXPECT_EQ(pages[1].uXResolution, 11811u);
        EXPECT_TRUE(DecodePage(file, false, {}, 2, {}).bitmap == expectedB);
        EXPECT_THROW((void)DecodePage(file, false, {}, 3, {}), Error);
    }
}

// Regions composed onto a black page by every operator, partly outside it and clipped.
TEST(T88Files, RegionsComposedByEveryOperatorAndClipped) {
    const uint32_t W = 45, H = 21;
    std::vector<Seg> segs{{1, 48, 1, {}, PageInfo(W, H, 0x04 | 0x40)}};
    Bitmap expected(W, H, true);
    const struct {
        uint32_t x, y, w, h;
        uint8_t op;
    } regions[] = {{3, 2, 20, 10, OP_AND},    {10, 5, 30, 12, OP_OR},  {30, 9, 25, 20, OP_XOR}, {1, 12, 17, 6, OP_XNOR},
                   {40, 0, 9, 8, OP_REPLACE}, {2, 14, 300, 5, OP_XOR},  // 255 columns coded and not kept
                   {5, 25, 10, 4, OP_OR},     {50, 3, 8, 5, OP_OR}};    // wholly below, right of the page: not decoded
    uint32_t uNumber = 2, uSeed = 10;
    for (const auto& r : regions) {
        const Image img = RandomImage(r.w, r.h, uSeed++);
        segs.push_back({uNumber++, 38, 1, {}, GenericRegion(img, r.x, r.y, r.op, testsupport::Nominal(2))});
        for (uint32_t y = 0; y < r.h; ++y)
            for (uint32_t x = 0; x < r.w; ++x) {
                if (r.x + x >= W || r.y + y >= H) continue;
                const int d = expected.Get(r.x + x, r.y + y), s = img.Get(x, y);
                const int v = r.op == OP_OR     ? (d | s)
                              : r.op == OP_AND  ? (d & s)
                              : r.op == OP_XOR  ? (d ^ s)
                              : r.op == OP_XNOR ? !(d ^ s)
                                                : s;
                expected.Set(r.x + x, r.y + y, v);
            }
    }
    segs.push_back({uNumber, 49, 1, {}, {}});
    const std::vector<DecodedPage> pages = DecodeAllPages(File(segs), false, {}, {});
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].bitmap == expected);
    ExpectJbig2decAgrees(File(segs), expected);
}

// A striped page of unknown height ends at the last end-of-stripe row; rows no region
// covers keep the default pixel.
TEST(T88Files, StripedPageOfUnknownHeight) {
    const Image top = RandomImage(30, 8, 3), bottom = RandomImage(30, 5, 4);
    std::vector<uint8_t> stripe0, stripe1;
    Put32(stripe0, 7);
    Put32(stripe1, 15);
    const std::vector<Seg> segs{{1, 48, 1, {}, PageInfo(30, 0xFFFFFFFFu, 0x04, 0x8008)},
                                {2, 38, 1, {}, GenericRegion(top, 0, 0, OP_REPLACE, testsupport::Nominal(3))},
                                {3, 50, 1, {}, stripe0},
                                {4, 38, 1, {}, GenericRegion(bottom, 0, 8, OP_REPLACE, testsupport::Nominal(0))},
                                {5, 50, 1, {}, stripe1},
                                {6, 49, 1, {}, {}}};
    const std::vector<DecodedPage> pages = DecodeAllPages(File(segs), false, {}, {});
    ASSERT_EQ(pages.size(), 1u);
    const Bitmap& page = pages[0].bitmap;
    ASSERT_EQ(page.uHeight, 16u);
    int nWrong = 0;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 30; ++x)
            nWrong += page.Get(x, y) != (y < 8 ? top.Get(x, y) : y < 13 ? bottom.Get(x, y - 8) : 1);
    EXPECT_EQ(nWrong, 0);
    // jbig2dec ends such a page with its last region (13 rows here), not with the last
    // end-of-stripe row; the rows both have agree.
    ExpectJbig2decAgrees(File(segs), page, true);
}

// An embedded stream whose halftone region uses a pattern dictionary of the globals stream;
// the skip bitmap is on (every cell inside, so nothing is skipped but the plain procedure runs).
TEST(T88Files, EmbeddedStreamWithGlobalsHalftone) {
    const uint32_t P = 4, GW = 6, GH = 3;
    const Image patterns = RandomImage(2 * P, P, 5, 50);  // two 4 x 4 patterns side by side
    testsupport::RegionParams pp = testsupport::Nominal(0);
    const int8_t at[8] = {-static_cast<int8_t>(P), 0, -3, -1, 2, -2, -2, -2};
    std::copy(at, at + 8, pp.at);
    std::vector<uint8_t> dict{0x00, static_cast<uint8_t>(P), static_cast<uint8_t>(P)};
    Put32(dict, 1);  // GRAYMAX
    const std::vector<uint8_t> dictCoded = testsupport::EncodeRegion(patterns, pp);
    dict.insert(dict.end(), dictCoded.begin(), dictCoded.end());
    const std::vector<uint8_t> globals = File({{1, 16, 0, {}, dict}}, false);

    const Image gray = RandomImage(GW, GH, 6, 50);
    std::vector<uint8_t> halftone = RegionInfo(GW * P, GH * P, 2, 1, OP_OR);
    halftone.push_back(0x08);  // arithmetic, template 0, skip enabled, HCOMBOP OR, HDEFPIXEL 0
    Put32(halftone, GW);
    Put32(halftone, GH);
    Put32(halftone, 0);
    Put32(halftone, 0);
    Put16(halftone, static_cast<uint16_t>(P << 8));  // HRX
    Put16(halftone, 0);                              // HRY
    const std::vector<uint8_t> grayCoded = testsupport::EncodeRegion(gray, testsupport::Nominal(0));
    halftone.insert(halftone.end(), grayCoded.begin(), grayCoded.end());
    const std::vector<uint8_t> stream =
        File({{2, 48, 1, {}, PageInfo(GW * P + 3, GH * P + 2)}, {3, 22, 1, {1}, halftone}}, false);

    const std::vector<DecodedPage> pages = DecodeAllPages(stream, true, globals, {});
    ASSERT_EQ(pages.size(), 1u);
    int nWrong = 0;
    for (uint32_t y = 0; y < GH * P + 2; ++y)
        for (uint32_t x = 0; x < GW * P + 3; ++x) {
            int v = 0;
            if (x >= 2 && y >= 1 && x < 2 + GW * P && y < 1 + GH * P) {
                const uint32_t n = (x - 2) / P, m = (y - 1) / P;
                v = patterns.Get(gray.Get(n, m) * P + (x - 2) % P, (y - 1) % P);
            }
            nWrong += pages[0].bitmap.Get(x, y) != v;
        }
    EXPECT_EQ(nWrong, 0);
    // Without its globals the stream refers to a segment that does not exist.
    EXPECT_THROW((void)DecodeAllPages(stream, true, {}, {}), Error);
}

namespace {

// A pattern dictionary of uCount random uW x uH patterns; *pSegment, when given, gets it
// as a pattern dictionary segment's data.
PatternDictionary RandomPatterns(uint32_t uW, uint32_t uH, uint32_t uCount, uint32_t uSeed,
                                 std::vector<uint8_t>* pSegment = nullptr) {
    const Image strip = RandomImage(uCount * uW, uH, uSeed, 50);
    if (pSegment != nullptr) {
        testsupport::RegionParams pp = testsupport::Nominal(0);
        pp.at[0] = static_cast<int8_t>(-static_cast<int32_t>(uW));
        pp.at[1] = 0;
        *pSegment = {0x00, static_cast<uint8_t>(uW), static_cast<uint8_t>(uH)};
        Put32(*pSegment, uCount - 1);  // GRAYMAX
        const std::vector<uint8_t> coded = testsupport::EncodeRegion(strip, pp);
        pSegment->insert(pSegment->end(), coded.begin(), coded.end());
    }
    PatternDictionary dict;
    dict.uWidth = uW;
    dict.uHeight = uH;
    for (uint32_t g = 0; g < uCount; ++g) {
        Bitmap pattern(uW, uH);
        for (uint32_t y = 0; y < uH; ++y)
            for (uint32_t x = 0; x < uW; ++x) pattern.Set(x, y, strip.Get(g * uW + x, y));
        dict.patterns.push_back(pattern);
    }
    return dict;
}

// Halftone segment data (after the region information): arithmetic, template 0, no skip,
// HCOMBOP OR, HDEFPIXEL 0, the gray values by Gray-coded bit planes (Annex C.5), the most
// significant first, in one arithmetic stream.
std::vector<uint8_t> HalftoneData(const std::vector<uint32_t>& values, uint32_t uGridW, uint32_t uGridH, uint32_t uBpp,
                                  int32_t nGridX, int32_t nGridY, uint16_t uRx) {
    testsupport::MqEncoder enc;
    for (uint32_t j = uBpp; j-- > 0;) {
        Image plane(uGridW, uGridH);
        for (uint32_t m = 0; m < uGridH; ++m)
            for (uint32_t n = 0; n < uGridW; ++n) {
                const uint32_t v = values[m * uGridW + n];
                plane.Set(n, m, ((v >> j) ^ (v >> (j + 1))) & 1);
            }
        EncodeRegionInto(enc, plane, testsupport::Nominal(0));
    }
    const std::vector<uint8_t> coded = enc.Finish();
    std::vector<uint8_t> data{0x00};
    Put32(data, uGridW);
    Put32(data, uGridH);
    Put32(data, static_cast<uint32_t>(nGridX));
    Put32(data, static_cast<uint32_t>(nGridY));
    Put16(data, uRx);
    Put16(data, 0);
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

}  // namespace

// Halftone cells on horizontal grid rows, side by side (HRY 0, HRX the pattern width): the
// grid placed at whole and fractional offsets so that cells lie partly left of, right of,
// above and below the region, and at every bit offset, against the cell-by-cell definition.
// Pattern widths of 1 to 8 (two cells to a byte or one, 8 pixels off a byte boundary), a
// grid row of two groups of 8 cells and 3 more, pattern counts that fill their planes or
// leave values unused, and more than 8 planes.
TEST(T88Halftone, AbuttingCellsAtAnyOffsetAgainstTheDefinition) {
    struct Patterns {
        uint32_t uW, uH, uCount;
    };
    const Patterns sets[] = {{3, 2, 4}, {4, 4, 16}, {4, 3, 5},   {1, 2, 2},  {5, 3, 4},
                             {8, 2, 4}, {7, 1, 3},  {2, 2, 200}, {6, 2, 300}};
    const uint32_t GW = 19, GH = 5;
    for (const Patterns& s : sets) {
        std::vector<uint8_t> dictSegment;
        const PatternDictionary dict = RandomPatterns(s.uW, s.uH, s.uCount, 21 + s.uCount, &dictSegment);
        std::mt19937 rng(23);
        std::vector<uint32_t> values(GW * GH);
        for (uint32_t& v : values) v = rng() % s.uCount;
        values[3] = s.uCount - 1;  // the largest value that has a pattern
        const uint32_t uBpp = CeilLog2(s.uCount);
        const int32_t W = static_cast<int32_t>(s.uW) * 256;
        struct Case {
            int32_t nGridX, nGridY;  // in 1/256 pixel
            uint32_t uWidth, uHeight;
        };
        const uint32_t uGridPixels = GW * s.uW;
        const Case cases[] = {{0, 0, uGridPixels, (GH - 1) * s.uW + s.uH},
                              {-2 * W, 0, uGridPixels - 5, 10},
                              {-300, -256, uGridPixels - 3, 9},
                              {5 * 256, 3 * 256, uGridPixels + 11, 12},
                              {7 * 256 + 255, 0, uGridPixels, 7},
                              {3 * 256, 0, uGridPixels + 3, 8},
                              {-40 * W, 0, uGridPixels, 10}};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << s.uCount << " patterns of " << s.uW << " x " << s.uH << ", grid at " << c.nGridX << ","
                         << c.nGridY << " region " << c.uWidth << " x " << c.uHeight);
            const std::vector<uint8_t> data =
                HalftoneData(values, GW, GH, uBpp, c.nGridX, c.nGridY, static_cast<uint16_t>(W));
            const Bitmap got = DecodeHalftoneRegion(data, c.uWidth, c.uHeight, dict, DecodeLimits{}, "halftone");

            Bitmap expected(c.uWidth, c.uHeight);
            for (uint32_t m = 0; m < GH; ++m)
                for (uint32_t n = 0; n < GW; ++n) {
                    const int64_t x0 = (int64_t{c.nGridX} + int64_t{n} * W) >> 8;
                    const int64_t y0 = (int64_t{c.nGridY} + int64_t{m} * W) >> 8;
                    for (uint32_t y = 0; y < s.uH; ++y)
                        for (uint32_t x = 0; x < s.uW; ++x)
                            if (dict.patterns[values[m * GW + n]].Get(x, y) && x0 + x >= 0 && y0 + y >= 0 &&
                                x0 + x < c.uWidth && y0 + y < c.uHeight)
                                expected.Set(static_cast<uint32_t>(x0 + x), static_cast<uint32_t>(y0 + y), 1);
                }
            EXPECT_TRUE(got == expected);
            std::vector<uint8_t> region = RegionInfo(c.uWidth, c.uHeight, 0, 0, OP_OR);
            region.insert(region.end(), data.begin(), data.end());
            ExpectJbig2decAgrees(File({{1, 16, 1, {}, dictSegment},
                                       {2, 48, 1, {}, PageInfo(c.uWidth, c.uHeight)},
                                       {3, 22, 1, {1}, region}}),
                                 expected);
        }
    }
}

// A gray value the planes can give but that has no pattern is refused, named, wherever in a
// grid row it lies: cells of the 8-cell groups and of the rest, values just past a count
// below and above 128, and past one that needs more than 8 planes.
TEST(T88Halftone, GrayValueWithoutAPatternIsRefused) {
    const uint32_t GW = 19, GH = 2;
    for (const uint32_t uCount : {3u, 5u, 130u, 200u, 300u})
        for (const uint32_t uCell : {0u, 7u, 8u, 18u, GW + 9}) {
            SCOPED_TRACE(testing::Message() << uCount << " patterns, cell " << uCell);
            const PatternDictionary dict = RandomPatterns(4, 4, uCount, uCount);
            std::vector<uint32_t> values(GW * GH, uCount - 1);
            values[uCell] = uCount;
            const std::vector<uint8_t> data = HalftoneData(values, GW, GH, CeilLog2(uCount), 0, 0, 4 * 256);
            try {
                (void)DecodeHalftoneRegion(data, 4 * GW, 4 * GH, dict, DecodeLimits{}, "halftone");
                ADD_FAILURE() << "decoded";
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find("gray value " + std::to_string(uCount) + " with only " +
                                                     std::to_string(uCount) + " patterns"),
                          std::string::npos)
                    << e.what();
            }
        }
}

// Hostile headers: each refused before anything large is allocated, the message naming
// what was refused.
TEST(T88Files, HostileFilesAreRefusedSayingWhat) {
    const std::vector<uint8_t> page = PageInfo(64, 64);
    auto withPage = [&](const Seg& s) { return File({{1, 48, 1, {}, page}, s}); };
    std::vector<uint8_t> symbols{0x00, 0x00, 0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};
    Put32(symbols, 0);
    Put32(symbols, 1u << 30);
    std::vector<uint8_t> patterns{0x00, 8, 8};
    Put32(patterns, 0xFFFFFFFFu);
    std::vector<uint8_t> text = RegionInfo(64, 64, 0, 0, 0);
    Put16(text, 0);
    Put32(text, 1u << 30);
    std::vector<uint8_t> bigRegion = RegionInfo(1u << 20, 1u << 20, 0, 0, 0);
    bigRegion.push_back(0);
    std::vector<uint8_t> smallRegion = RegionInfo(8, 8, 0, 0, 0);
    smallRegion.insert(smallRegion.end(), {0x00, 0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE});
    std::vector<uint8_t> halftone = RegionInfo(8, 8, 0, 0, 0);
    halftone.resize(halftone.size() + 21, 0);
    std::vector<uint8_t> extension;
    Put32(extension, 0x80000123u);
    std::vector<uint8_t> truncated = withPage({2, 0, 1, {}, symbols});
    truncated.resize(truncated.size() - 3);
    const struct {
        const char* pszName;
        std::vector<uint8_t> file;
        const char* pszSays;
    } cases[] = {
        {"huge page", File({{1, 48, 1, {}, PageInfo(1u << 20, 1u << 20)}}), "more than the limit of"},
        {"huge region", withPage({2, 38, 1, {}, bigRegion}), "more than the limit of"},
        {"too many symbols", withPage({2, 0, 1, {}, symbols}), "symbols, more than the limit"},
        {"too many patterns", withPage({2, 16, 1, {}, patterns}), "patterns, more than the limit"},
        {"too many instances", withPage({2, 6, 1, {}, text}), "symbol instances, more than the limit"},
        {"missing referred segment", withPage({2, 22, 1, {1}, halftone}), "refers to segment 1, which does not exist"},
        {"reference forward", withPage({2, 22, 1, {5}, {}}), "does not come before it"},
        {"region before its page", File({{1, 38, 1, {}, smallRegion}}), "no page information"},
        {"data past the end", truncated, "runs past the end"},
        {"reserved type", withPage({2, 12, 1, {}, {}}), "reserved"},
        {"necessary extension", withPage({2, 62, 1, {}, extension}), "must be understood"},
        {"open length on a dictionary", withPage(Seg{2, 0, 1, {}, symbols, false, false, true}),
         "gives no data length"},
    };
    for (const auto& c : cases) {
        const std::string sWhy = Decodes(c.file);
        EXPECT_NE(sWhy.find(c.pszSays), std::string::npos) << c.pszName << ": " << sWhy;
    }
    // Picking page 1 passes over the other pages' segments, but not one of a page that
    // has no page information: that page 1 would come out blank, as if decoded.
    const std::vector<uint8_t> orphan = File({{1, 48, 1, {}, page}, {2, 38, 5, {}, smallRegion}, {3, 49, 1, {}, {}}});
    try {
        (void)DecodePage(orphan, false, {}, 1, {});
        ADD_FAILURE() << "a region of page 5, which does not exist, passed over in silence";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("page 5, which has no page information"), std::string::npos) << e.what();
    }
}

// A symbol dictionary cut short: the decoder runs on past the coded data's end on 1-bits,
// and stops a few bytes' worth past it (before, it decoded symbols of the pixel limit's
// size from them, seconds and hundreds of MB for a file of a few KB).
TEST(T88Files, SymbolDictionaryCutShortStopsNearTheEndOfItsData) {
    const std::vector<uint8_t> file = InteropTest::ReadFile(InteropTest::SharedPath("testfiles/ubc-more/042_10.jb2"));
    ASSERT_FALSE(file.empty());
    const ParsedFile parsed = ParseFile(file, false);
    std::vector<uint8_t> page, dict;
    for (const SegmentHeader& seg : parsed.segments) {
        if (seg.ucType == 48) page.assign(seg.data.begin(), seg.data.end());
        if (seg.ucType == 0) dict.assign(seg.data.begin(), seg.data.end());
    }
    ASSERT_FALSE(dict.empty());
    for (const size_t uCut : {size_t{2048}, size_t{16384}}) {
        const std::vector<uint8_t> cut(dict.begin(), dict.begin() + static_cast<ptrdiff_t>(uCut));
        const std::string sWhy = Decodes(File({{0, 48, 1, {}, page}, {1, 0, 1, {}, cut}, {2, 49, 1, {}, {}}}));
        EXPECT_NE(sWhy.find("bytes past their end"), std::string::npos) << uCut << ": " << sWhy;
    }
}

// The reliability fault classes over symbol-coded, refined and Huffman-coded files: every
// truncation and single bit flips decode or are refused with Error, never anything else
// (AddressSanitizer watches the reads: each input is an exact-size heap copy).
TEST(T88Files, TruncatedAndBitFlippedSymbolFilesFailCleanly) {
    TAVRIX_NEEDS_SHARED_FILES();
    DecodeLimits limits;
    limits.uMaxPixels = uint64_t{1} << 24;
    std::mt19937 rng(14);
    for (const char* pszFile :
         {"testfiles/ubc-more/042_10.jb2", "testfiles/ubc-more/042_11.jb2", "testfiles/ubc-more/042_16.jb2",
          "testfiles/ubc-more/042_22.jb2", "testfiles/ubc-more/amb_2.jb2"}) {
        const std::vector<uint8_t> file = InteropTest::ReadFile(InteropTest::SharedPath(pszFile));
        ASSERT_FALSE(file.empty()) << pszFile;
        auto run = [&](const std::vector<uint8_t>& bytes, const std::string& sWhat) {
            try {
                (void)DecodeAllPages(bytes, false, {}, limits);
            } catch (const Error&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << pszFile << " " << sWhat << ": " << e.what();
            }
        };
        for (size_t uLength = 0; uLength < file.size(); uLength += 1 + file.size() / 60)
            run(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(uLength)),
                "cut at " + std::to_string(uLength));
        for (int i = 0; i < 40; ++i) {
            std::vector<uint8_t> flipped = file;
            const size_t uBit = rng() % (flipped.size() * 8);
            flipped[uBit / 8] ^= static_cast<uint8_t>(0x80u >> (uBit % 8));
            run(flipped, "bit " + std::to_string(uBit) + " flipped");
        }
    }
}

// Round trips through the symbol-coding encoder: the sample page and a shifted, cropped
// copy of it coded as one file with a global dictionary, and as PDF streams (globals and
// one embedded stream per page), decode to their pixels.
TEST(T88RoundTrip, SymbolCodedPagesDecodeToTheirPixels) {
    InteropTest::Pbm sample;
    ASSERT_TRUE(InteropTest::ReadPnm(std::string(TAVRIX_SOURCE_DIR) + "/samples/page.pbm", sample));
    Bitmap first(sample.uWidth, sample.uHeight);
    first.data = sample.bits;
    Bitmap second(sample.uWidth - 40, sample.uHeight - 100);
    Compose(second, first, -13, -77, OP_REPLACE);
    const Symbols::PageInput inputs[] = {{&first, 5906, 5906}, {&second, 5906, 5906}};
    Symbols::SymbolStats stats;
    const std::vector<uint8_t> file = Symbols::EncodeSymbolFile(inputs, {}, &stats);
    EXPECT_GT(stats.uGlobalSymbols, 0u);
    const std::vector<DecodedPage> pages = DecodeAllPages(file, false, {}, {});
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[0].bitmap == first);
    EXPECT_TRUE(pages[1].bitmap == second);
    EXPECT_EQ(pages[1].uXResolution, 5906u);

    const Symbols::EmbeddedStreams streams = Symbols::EncodeSymbolStreams(inputs, {});
    ASSERT_EQ(streams.pages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<DecodedPage> one = DecodeAllPages(streams.pages[i], true, streams.globals, {});
        ASSERT_EQ(one.size(), 1u);
        EXPECT_TRUE(one[0].bitmap == (i == 0 ? first : second)) << "stream " << i;
    }
}

// The row loops' allocations failing one at a time, in a halftone (pattern dictionary and
// gray-scale planes) and a refinement file: each failure is a refusal that says so, never
// a page, and every block is given back.
TEST(T88Files, EachFailedAllocationOfTheRowLoopsIsRefused) {
    for (const char* pszFile : {"testfiles/ubc-more/amb_1.jb2", "testfiles/ubc-more/042_25.jb2"}) {
        const std::vector<uint8_t> file = InteropTest::ReadFile(InteropTest::SharedPath(pszFile));
        ASSERT_FALSE(file.empty()) << pszFile;
        uint64_t uAllocations = 0;
        {
            testheap::HeapHook hook;
            ASSERT_NO_THROW((void)DecodeAllPages(file, false, {}, {}));
            uAllocations = testheap::HeapHook::Allocations();
        }
        ASSERT_GT(uAllocations, 0u);
        // Every one of the first (a region's set-up), then a spread over the rest.
        for (uint64_t k = 1; k <= uAllocations; k += k < 40 ? 1 : 37) {
            testheap::HeapHook hook(k);
            try {
                (void)DecodeAllPages(file, false, {}, {});
                ADD_FAILURE() << pszFile << ": decoded with allocation " << k << " failing";
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find("out of memory"), std::string::npos) << e.what();
            }
            EXPECT_EQ(testheap::HeapHook::LiveBlocks(), 0) << pszFile << ", allocation " << k;
            EXPECT_EQ(testheap::HeapHook::BadFrees(), 0u);
        }
    }
}

}  // namespace
