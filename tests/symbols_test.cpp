// Symbol coding: the integer encoders against the T.88 library's decoders, the components
// of a page, and whole pages (rendered and scan-like) coded with symbols and decoded by
// jbig2dec as a black box, pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "interop_helpers.hpp"
#include "t88/arith/arith_decoder.hpp"
#include "t88/arith/int_encoder.hpp"
#include "t88/decoder.hpp"
#include "t88/regions/refinement_context.hpp"
#include "t88/regions/refinement_encoder.hpp"
#include "t88/symbols/classes.hpp"
#include "t88/symbols/components.hpp"
#include "t88/symbols/symbol_coder.hpp"

using namespace InteropTest;
using Tavrix::T88::Bitmap;
namespace Symbols = Tavrix::T88::Symbols;
namespace Codecs = Tavrix::Kernel::Codecs;

namespace {

Bitmap FromPbm(const Pbm& pbm) {
    Bitmap b(pbm.uWidth, pbm.uHeight);
    b.data = pbm.bits;
    b.ClearPadding();
    return b;
}

void WritePbmFile(const std::string& path, const Bitmap& b) {
    std::vector<uint8_t> bytes;
    const std::string header = "P4\n" + std::to_string(b.uWidth) + " " + std::to_string(b.uHeight) + "\n";
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), b.data.begin(), b.data.end());
    WriteFile(path, bytes);
}

// A scan-like page from a clean one: turned by dDegrees about the centre, blurred (5 x 5
// samples 0.4 pixels apart), noise added, thresholded; no two glyphs stay alike.
Bitmap ScanLike(const Bitmap& page, double dDegrees, uint32_t uSeed) {
    Bitmap out(page.uWidth, page.uHeight);
    // The page one byte per pixel with a margin, so that the samples need no bounds test.
    const int32_t nM = 8, nW = int32_t(page.uWidth) + 2 * nM;
    std::vector<uint8_t> px(size_t(nW) * (page.uHeight + 2 * nM), 0);
    for (uint32_t y = 0; y < page.uHeight; ++y)
        for (uint32_t x = 0; x < page.uWidth; ++x) px[size_t(y + nM) * nW + x + nM] = uint8_t(page.Get(x, y));
    const double c = std::cos(dDegrees * M_PI / 180), s = std::sin(dDegrees * M_PI / 180);
    const double cx = page.uWidth / 2.0, cy = page.uHeight / 2.0;
    std::mt19937 rng(uSeed);
    std::uniform_int_distribution<int> noise(-375, 375);  // +-0.15 in units of 1/2500
    for (uint32_t y = 0; y < page.uHeight; ++y)
        for (uint32_t x = 0; x < page.uWidth; ++x) {
            const double sx = cx + c * (x - cx) - s * (y - cy), sy = cy + s * (x - cx) + c * (y - cy);
            int nInk = 0;
            if (sx > -4 && sy > -4 && sx < page.uWidth + 4 && sy < page.uHeight + 4)
                for (int j = -2; j <= 2; ++j)
                    for (int i = -2; i <= 2; ++i) {
                        const long nX = std::lround(sx + 0.4 * (c * i - s * j)), nY = std::lround(sy + 0.4 * (s * i + c * j));
                        nInk += px[size_t(nY + nM) * nW + size_t(nX + nM)];
                    }
            if (nInk * 100 + noise(rng) > 1250) out.Set(x, y, 1);
        }
    return out;
}

// Test pages: the sample page of the repository (150 dpi), and 300 dpi renderings of
// Debian manuals where Ghostscript and the manuals are installed; rendered once.
const std::vector<std::pair<std::string, Bitmap>>& RenderedPages() {
    static const std::vector<std::pair<std::string, Bitmap>> pages = [] {
        std::vector<std::pair<std::string, Bitmap>> out;
        Pbm sample;
        if (ReadPnm(std::string(TAVRIX_SOURCE_DIR) + "/samples/page.pbm", sample))
            out.emplace_back("samples/page.pbm", FromPbm(sample));
        const char* pdfs[][2] = {{"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", "3"},
                                 {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", "7"}};
        TempDir dir;
        if (!HaveTool("gs") || !dir.Valid()) return out;
        for (const auto& pdf : pdfs) {
            if (!std::filesystem::exists(pdf[0])) continue;
            const std::string file = dir.File("render.pbm");
            Pbm page;
            if (RunQuiet(std::string("gs -q -sDEVICE=pbmraw -r300 -dFirstPage=") + pdf[1] + " -dLastPage=" + pdf[1] +
                         " -o '" + file + "' '" + pdf[0] + "'") &&
                ReadPnm(file, page))
                out.emplace_back(std::string(pdf[0]) + " page " + pdf[1] + " at 300 dpi", FromPbm(page));
        }
        return out;
    }();
    return pages;
}

// jbig2dec's pages of a file, split.
std::vector<Pbm> Jbig2decPages(const TempDir& dir, const std::vector<uint8_t>& file, size_t uPages) {
    const std::string in = dir.File("sym.jb2"), out = dir.File("dec.pbm");
    WriteFile(in, file);
    std::remove(out.c_str());
    EXPECT_TRUE(RunQuiet("jbig2dec -q -t pbm -o '" + out + "' '" + in + "'"));
    // Several pages come as PBM images one after another.
    std::vector<Pbm> pages;
    const std::vector<uint8_t> all = ReadFile(out);
    size_t uPos = 0;
    for (size_t p = 0; p < uPages && uPos < all.size(); ++p) {
        const std::string one = dir.File("one.pbm");
        // Header "P4\n<w> <h>\n" then the raster.
        size_t uEnd = uPos;
        int nLines = 0;
        while (uEnd < all.size() && nLines < 2)
            if (all[uEnd++] == '\n') ++nLines;
        unsigned uW = 0, uH = 0;
        if (std::sscanf(reinterpret_cast<const char*>(all.data() + uPos), "P4\n%u %u", &uW, &uH) != 2) break;
        const size_t uSize = uEnd - uPos + size_t{(uW + 7) / 8} * uH;
        WriteFile(one, std::vector<uint8_t>(all.begin() + long(uPos), all.begin() + long(std::min(all.size(), uPos + uSize))));
        Pbm page;
        if (ReadPnm(one, page)) pages.push_back(page);
        uPos += uSize;
    }
    return pages;
}

// The pages of a file (or of an embedded stream with its globals) by the T.88 library's
// own decoder.
std::vector<Bitmap> OwnDecoderPages(const std::vector<uint8_t>& file, bool bEmbedded = false,
                                    const std::vector<uint8_t>& globals = {}) {
    std::vector<Bitmap> pages;
    for (Tavrix::T88::DecodedPage& p : Tavrix::T88::DecodeAllPages(file, bEmbedded, globals, {}))
        pages.push_back(std::move(p.bitmap));
    return pages;
}

bool SamePixels(const Pbm& a, const Bitmap& b) {
    if (a.uWidth != b.uWidth || a.uHeight != b.uHeight) return false;
    Bitmap x = FromPbm(a);
    return x.data == b.data;
}

}  // namespace

// Every range of T.88 Table A.1 at its edges, negative values and OOB, interleaved with
// symbol IDs of several code lengths in one stream, as text regions interleave them.
TEST(SymbolIntegers, DecodeWithTheT88Decoders) {
    const int64_t values[] = {0, 1, 3, 4, 19, 20, 83, 84, 339, 340, 4435, 4436, 70000, 2147483647,
                              -1, -3, -4, -19, -20, -83, -84, -339, -340, -4435, -4436, -99999};
    Codecs::MQ_MEMORY_ENCODER encoder;
    Codecs::Enc_MemoryEncoderStart(&encoder);
    Tavrix::T88::IntEncoder ints, other;
    Tavrix::T88::IdEncoder ids1(1), ids7(7), ids17(17);
    std::mt19937 rng(5);
    std::vector<uint32_t> idValues;
    for (int nRound = 0; nRound < 3; ++nRound)
        for (int64_t v : values) {
            ints.Encode(encoder, v);
            other.EncodeOob(encoder);
            idValues.push_back(rng() & 1);
            idValues.push_back(rng() % 128);
            idValues.push_back(rng() % 131072);
            ids1.Encode(encoder, idValues[idValues.size() - 3]);
            ids7.Encode(encoder, idValues[idValues.size() - 2]);
            ids17.Encode(encoder, idValues[idValues.size() - 1]);
        }
    std::vector<uint8_t> data;
    Tavrix::T88::FinishStream(encoder, data, "test");

    Tavrix::T88::ArithDecoder dec(data);
    Tavrix::T88::IntDecoder dInts, dOther;
    Tavrix::T88::IdDecoder d1(1), d7(7), d17(17);
    size_t uId = 0;
    for (int nRound = 0; nRound < 3; ++nRound)
        for (int64_t v : values) {
            int64_t nGot = 0;
            ASSERT_TRUE(dInts.Decode(dec, nGot)) << v;
            EXPECT_EQ(nGot, v);
            EXPECT_FALSE(dOther.Decode(dec, nGot)) << "OOB after " << v;
            EXPECT_EQ(d1.Decode(dec), idValues[uId++]);
            EXPECT_EQ(d7.Decode(dec), idValues[uId++]);
            EXPECT_EQ(d17.Decode(dec), idValues[uId++]);
        }
    EXPECT_LE(dec.BytesPastEnd(), 2u);
    EXPECT_EQ(Tavrix::T88::SymbolCodeLength(1), 0u);
    EXPECT_EQ(Tavrix::T88::SymbolCodeLength(2), 1u);
    EXPECT_EQ(Tavrix::T88::SymbolCodeLength(129), 8u);
    EXPECT_EQ(Tavrix::T88::SymbolCodeLength(256), 8u);
}

// Diagonal neighbours join (8-connected); a component's bitmap holds its own pixels only,
// not those of a neighbour inside its box; the page is the OR of its components.
TEST(SymbolComponents, EightConnectedWithOwnPixelsOnly) {
    const char* rows[] = {
        "#.....##",
        ".#...#..",
        "..#..#.#",
        "......##",
        "#####...",
        "#...#...",
        "#.#.#.#.",
        "#...#...",
        "#####...",
    };
    Bitmap page(8, 9);
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 8; ++x) page.Set(x, y, rows[y][x] == '#');
    const std::vector<Symbols::Component> comps = Symbols::FindComponents(page);
    ASSERT_EQ(comps.size(), 5u);
    EXPECT_EQ(comps[0].uX, 0u);  // the diagonal, 3 x 3
    EXPECT_EQ(comps[0].bitmap.uWidth, 3u);
    EXPECT_EQ(comps[0].uPixels, 3u);
    EXPECT_EQ(comps[1].uX, 5u);  // the hook at the top right, its box 3 x 4
    EXPECT_EQ(comps[1].bitmap.uHeight, 4u);
    EXPECT_EQ(comps[1].uPixels, 7u);
    EXPECT_EQ(comps[2].uPixels, 16u);  // the ring, without the dot inside its box
    EXPECT_EQ(comps[2].bitmap.uWidth, 5u);
    EXPECT_FALSE(comps[2].bitmap.Get(2, 2));
    EXPECT_EQ(comps[3].uX, 2u);  // the dot inside the ring
    EXPECT_EQ(comps[3].uY, 6u);
    EXPECT_EQ(comps[4].uX, 6u);
    EXPECT_EQ(comps[4].uPixels, 1u);
    EXPECT_EQ(comps[3].uHash, comps[4].uHash);
    EXPECT_EQ(comps[3].bitmap, comps[4].bitmap);

    // Random pages: the OR of the components is the page; no two components share a pixel.
    for (uint32_t uSeed = 1; uSeed < 6; ++uSeed) {
        std::mt19937 rng(uSeed);
        Bitmap noisy(67 + uSeed * 13, 41);
        for (uint32_t y = 0; y < noisy.uHeight; ++y)
            for (uint32_t x = 0; x < noisy.uWidth; ++x) noisy.Set(x, y, rng() % 100 < 30 + uSeed * 5);
        Bitmap sum(noisy.uWidth, noisy.uHeight);
        uint64_t uTotal = 0;
        for (const Symbols::Component& c : Symbols::FindComponents(noisy)) {
            for (uint32_t y = 0; y < c.bitmap.uHeight; ++y)
                for (uint32_t x = 0; x < c.bitmap.uWidth; ++x)
                    if (c.bitmap.Get(x, y)) {
                        EXPECT_FALSE(sum.Get(c.uX + x, c.uY + y));
                        sum.Set(c.uX + x, c.uY + y, 1);
                    }
            uTotal += c.uPixels;
        }
        EXPECT_EQ(sum, noisy) << "seed " << uSeed;
        (void)uTotal;
    }
}

// Scans: the pieces of a broken glyph join into one component, glyphs stay apart even
// where they lie within the gap (their joined box is larger than any glyph), and a page
// whose glyphs recur (rendered) is left as it is.
TEST(SymbolComponents, PiecesOfBrokenGlyphsJoin) {
    // 20 distinct glyphs (boxes 5-8 x 12-16 with a notch of their own) in a row, 7 pixels
    // apart; glyph 3 broken across five rows, glyph 8 across a column, glyph 12 in three;
    // glyphs 15 and 16 only 2 pixels apart.
    auto glyphPage = [](uint32_t uCopies, bool bBreak) {
        Bitmap page(20 * 16 + 8, 24 * uCopies + 4);
        for (uint32_t k = 0; k < uCopies; ++k) {
            uint32_t x = 2;
            for (uint32_t i = 0; i < 20; ++i) {
                const uint32_t w = 5 + i % 4, h = 12 + i % 5, y0 = 2 + 24 * k;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t dx = 0; dx < w; ++dx) {
                        const bool bNotch = y == 1 + i / 4 && dx == 1 + i % 3;
                        const bool bCut =
                            bBreak && k == 0 &&
                            ((i == 3 && y >= 5 && y <= 9) || (i == 8 && dx == 2) || (i == 12 && (y == 4 || y == 9)));
                        if (!bNotch && !bCut) page.Set(x + dx, y0 + y, 1);
                    }
                x += w + (i == 15 ? 2 : 7);
            }
        }
        return page;
    };
    auto joinedOf = [](const Bitmap& page) {
        std::vector<Symbols::Component> comps = Symbols::FindComponents(page);
        const size_t uFound = comps.size();
        Symbols::JoinPieces(comps, 3, 320);
        Bitmap sum(page.uWidth, page.uHeight);
        for (const Symbols::Component& c : comps)
            for (uint32_t y = 0; y < c.bitmap.uHeight; ++y)
                for (uint32_t x = 0; x < c.bitmap.uWidth; ++x)
                    if (c.bitmap.Get(x, y)) sum.Set(c.uX + x, c.uY + y, 1);
        EXPECT_EQ(sum, page);
        return std::pair{uFound, comps};
    };
    const auto [uFound, comps] = joinedOf(glyphPage(1, true));
    EXPECT_EQ(uFound, 24u);
    ASSERT_EQ(comps.size(), 20u);
    for (const Symbols::Component& c : comps) {
        EXPECT_EQ(c.uY, 2u);
        EXPECT_LE(c.bitmap.uWidth, 8u);
        EXPECT_EQ(c.uHash, Symbols::HashBitmap(c.bitmap));
    }
    // Every glyph three times, the first row broken: most components recur, none join.
    const auto [uFoundRendered, rendered] = joinedOf(glyphPage(3, true));
    EXPECT_EQ(rendered.size(), uFoundRendered);
}

// The estimate of a symbol's generic coding takes template 0's nominal AT pixels: on
// bitmaps where only one of them predicts each pixel (the pixel it points at repeated
// along its direction, the rest random), it learns to code them nearly for free.
TEST(SymbolRefinement, GenericEstimateSeesEachNominalAtPixel) {
    constexpr uint32_t N = 256;
    for (const auto& [dx, dy] : std::vector<std::pair<int32_t, int32_t>>{{3, -1}, {-3, -1}, {2, -2}, {-2, -2}}) {
        std::mt19937 rng(uint32_t(dx * 7 + dy));
        Symbols::CostModel model;
        double dBits = 0;
        for (int k = 0; k < 5; ++k) {
            Bitmap b(N, N);
            for (uint32_t y = 0; y < N; ++y)
                for (uint32_t x = 0; x < N; ++x) {
                    const int64_t sx = int64_t{x} + dx, sy = int64_t{y} + dy;
                    b.Set(x, y, sy >= 0 && sx >= 0 && sx < N ? b.Get(uint32_t(sx), uint32_t(sy)) : int(rng() & 1));
                }
            dBits = model.LearnGeneric(b);  // the last after four to learn from
        }
        EXPECT_LT(dBits, 0.3 * N * N) << "AT pixel (" << dx << ", " << dy << ")";
    }
}

// Rendered and scan-like pages, one file each, decoded by jbig2dec to the source pixels.
TEST(SymbolCoding, PagesDecodeByJbig2decToTheSource) {
    if (!HaveTool("jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    std::vector<std::pair<std::string, Bitmap>> pages = RenderedPages();
    ASSERT_FALSE(pages.empty());
    const size_t uRendered = pages.size();
    for (size_t i = 0; i < std::min<size_t>(uRendered, 2); ++i)
        pages.emplace_back(pages[i].first + ", scan-like", ScanLike(pages[i].second, 0.35 + 0.1 * double(i), uint32_t(i)));
    // Noisy copies of one ring, the first cut by the page's top and left edges: a refined
    // glyph whose reference reaches past the page.
    {
        Bitmap rings(300, 200);
        std::mt19937 rng(7);
        auto ring = [&](int32_t ox, int32_t oy) {
            for (int32_t y = 0; y < 18; ++y)
                for (int32_t x = 0; x < 14; ++x) {
                    const double r = std::hypot((x - 6.5) / 7.0, (y - 8.5) / 9.0);
                    const bool bEdge = std::abs(r - 1.0) < 0.12 || std::abs(r - 0.55) < 0.1;
                    const bool bBlack = (r < 1.0 && r > 0.55) != (bEdge && rng() % 3 == 0);
                    if (bBlack && ox + x >= 0 && oy + y >= 0) rings.Set(uint32_t(ox + x), uint32_t(oy + y), 1);
                }
        };
        ring(-1, -2);
        for (int32_t j = 0; j < 5; ++j)
            for (int32_t i = 0; i < 10; ++i) ring(30 + 26 * i, 30 + 32 * j);
        pages.emplace_back("rings, one cut at the top left", std::move(rings));
    }
    // Edge shapes: a blank page, one pixel, a page that is one large figure.
    pages.emplace_back("blank", Bitmap(40, 30));
    Bitmap dot(1, 1);
    dot.Set(0, 0, 1);
    pages.emplace_back("one pixel", dot);
    pages.emplace_back("all black", Bitmap(700, 500, true));
    for (const auto& [name, page] : pages) {
        SCOPED_TRACE(name);
        const Symbols::PageInput input{&page, 300, 300};
        Symbols::SymbolStats stats;
        const std::vector<uint8_t> file = Symbols::EncodeSymbolFile({&input, 1}, {}, &stats);
        const std::vector<Pbm> decoded = Jbig2decPages(dir, file, 1);
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_TRUE(SamePixels(decoded[0], page)) << "jbig2dec";
        const std::vector<Bitmap> own = OwnDecoderPages(file);
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0], page) << "the T.88 library";
        std::printf("[ symbols ] %s: %zu bytes, %lu symbols, %lu instances (%lu refined)\n", name.c_str(), file.size(),
                    stats.uSymbols, stats.uInstances, stats.uRefined);
    }
}

// Several pages in one file: the symbols they share in one global dictionary, which makes
// the file smaller than the pages coded apart; jbig2dec gives every page back.
TEST(SymbolCoding, PagesShareAGlobalDictionary) {
    if (!HaveTool("jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    std::vector<Bitmap> pages;
    for (const auto& [name, page] : RenderedPages()) pages.push_back(page);
    ASSERT_FALSE(pages.empty());
    // The first page again, moved right by 3 pixels: every glyph shared.
    Bitmap moved(pages[0].uWidth, pages[0].uHeight);
    for (uint32_t y = 0; y < moved.uHeight; ++y)
        for (uint32_t x = 3; x < moved.uWidth; ++x) moved.Set(x, y, pages[0].Get(x - 3, y));
    pages.push_back(moved);
    std::vector<Symbols::PageInput> inputs;
    size_t uApart = 0;
    for (const Bitmap& p : pages) {
        inputs.push_back({&p, 300, 300});
        uApart += Symbols::EncodeSymbolFile({&inputs.back(), 1}, {}).size();
    }
    Symbols::SymbolStats stats;
    const std::vector<uint8_t> file = Symbols::EncodeSymbolFile(inputs, {}, &stats);
    EXPECT_GT(stats.uGlobalSymbols, 0u);
    EXPECT_LT(file.size(), uApart);
    const std::vector<Pbm> decoded = Jbig2decPages(dir, file, pages.size());
    ASSERT_EQ(decoded.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(SamePixels(decoded[i], pages[i])) << "page " << i + 1;
    EXPECT_EQ(OwnDecoderPages(file), pages) << "the T.88 library";
    // The same pages as PDF streams: the shared symbols in the globals.
    const Symbols::EmbeddedStreams streams = Symbols::EncodeSymbolStreams(inputs, {});
    EXPECT_FALSE(streams.globals.empty());
    ASSERT_EQ(streams.pages.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(OwnDecoderPages(streams.pages[i], true, streams.globals), std::vector<Bitmap>{pages[i]})
            << "embedded page " << i + 1;
    std::printf("[ symbols ] %zu pages: %zu bytes together, %zu apart; %lu shared symbols\n", pages.size(), file.size(),
                uApart, stats.uGlobalSymbols);
}

// The tool: one page, several pages into one file, and one file per page with -o.
TEST(SymbolCoding, Jb2EncodeSymbols) {
    if (!HaveTool("jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    Pbm sample;
    ASSERT_TRUE(ReadPnm(std::string(TAVRIX_SOURCE_DIR) + "/samples/page.pbm", sample));
    const Bitmap page = FromPbm(sample);
    const Bitmap scan = ScanLike(page, 0.4, 7);
    WritePbmFile(dir.File("a.pbm"), page);
    WritePbmFile(dir.File("b.pbm"), scan);
    const std::string jb2 = std::string("'") + TAVRIX_JB2_PATH + "' ";
    ASSERT_TRUE(RunQuiet(jb2 + "encode --symbols '" + dir.File("a.pbm") + "' '" + dir.File("a.jb2") + "'"));
    std::vector<Pbm> decoded = Jbig2decPages(dir, ReadFile(dir.File("a.jb2")), 1);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_TRUE(SamePixels(decoded[0], page));
    Pbm own;
    ASSERT_TRUE(RunQuiet(jb2 + "decode '" + dir.File("a.jb2") + "' '" + dir.File("own.pbm") + "'"));
    ASSERT_TRUE(ReadPnm(dir.File("own.pbm"), own));
    EXPECT_TRUE(SamePixels(own, page)) << "jb2 decode";
    // Smaller than the generic coding of the same page.
    ASSERT_TRUE(RunQuiet(jb2 + "encode '" + dir.File("a.pbm") + "' '" + dir.File("g.jb2") + "'"));
    EXPECT_LT(ReadFile(dir.File("a.jb2")).size(), ReadFile(dir.File("g.jb2")).size());

    ASSERT_TRUE(RunQuiet(jb2 + "encode --symbols '" + dir.File("a.pbm") + "' '" + dir.File("b.pbm") + "' '" +
                         dir.File("a.pbm") + "' '" + dir.File("all.jb2") + "'"));
    decoded = Jbig2decPages(dir, ReadFile(dir.File("all.jb2")), 3);
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_TRUE(SamePixels(decoded[0], page));
    EXPECT_TRUE(SamePixels(decoded[1], scan));
    EXPECT_TRUE(SamePixels(decoded[2], page));

    ASSERT_TRUE(RunQuiet(jb2 + "encode --symbols -o '" + dir.File("out") + "' '" + dir.File("a.pbm") + "' '" +
                         dir.File("b.pbm") + "'"));
    decoded = Jbig2decPages(dir, ReadFile(dir.File("out/b.jb2")), 1);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_TRUE(SamePixels(decoded[0], scan));
}

// The matcher's distance (rows as words, the popcount the CPU offers, the early stop)
// against pixels counted one by one: random glyphs up to 64 wide, offsets past every edge,
// bounds below and above the distance (below it, any value over the bound will do).
TEST(SymbolMatcher, XorCountIsThePixelCount) {
    std::mt19937 rng(5);
    auto randomGlyph = [&] {
        Bitmap b(1 + rng() % 64, 1 + rng() % 40);
        const uint32_t uDensity = rng() % 100;
        for (uint32_t y = 0; y < b.uHeight; ++y)
            for (uint32_t x = 0; x < b.uWidth; ++x)
                if (rng() % 100 < uDensity) b.Set(x, y, 1);
        return b;
    };
    for (int nRound = 0; nRound < 300; ++nRound) {
        const Bitmap a = randomGlyph(), b = randomGlyph();
        const int32_t nDx = int32_t(rng() % 140) - 70, nDy = int32_t(rng() % 90) - 45;
        uint32_t uExpected = 0;  // a's pixels against b's at (x - nDx, y - nDy), over both boxes
        for (int64_t y = std::min<int64_t>(0, nDy); y < std::max<int64_t>(a.uHeight, int64_t{b.uHeight} + nDy); ++y)
            for (int64_t x = std::min<int64_t>(0, nDx); x < std::max<int64_t>(a.uWidth, int64_t{b.uWidth} + nDx); ++x)
                uExpected += a.GetClipped(x, y) != b.GetClipped(x - nDx, y - nDy);
        const Symbols::GlyphShape sa = Symbols::MakeShape(a), sb = Symbols::MakeShape(b);
        EXPECT_EQ(Symbols::XorCount(sa, sb, nDx, nDy), uExpected) << "round " << nRound;
        EXPECT_EQ(Symbols::XorCount(sa, sb, nDx, nDy, uExpected), uExpected) << "round " << nRound;
        if (uExpected > 0) {
            EXPECT_GT(Symbols::XorCount(sa, sb, nDx, nDy, uExpected / 2), uExpected / 2) << "round " << nRound;
        }
    }
}

// The refinement contexts written out for the encoder and its estimates (GRTEMPLATE 0
// with the nominal AT pixels at a pixel, GRTEMPLATE 1 in windows along a row) are the
// shared context model's, on random rows.
TEST(SymbolRefinement, FastContextIsTheSharedModel) {
    std::mt19937 rng(11);
    const int8_t at[4] = {-1, -1, -1, -1};
    constexpr int W = 40, STRIDE = W + 2;  // a pixel of margin either side
    for (int nRound = 0; nRound < 20; ++nRound) {
        uint8_t reg[3][STRIDE], ref[3][STRIDE];
        for (auto& row : reg)
            for (auto& v : row) v = uint8_t(rng() & 1);
        for (auto& row : ref)
            for (auto& v : row) v = uint8_t(rng() & 1);
        Tavrix::T88::RefinementRow1 row1(&reg[0][1], &reg[1][1], &ref[0][1], &ref[1][1], &ref[2][1]);
        for (int x = 0; x < W; ++x) {
            auto region = [&](int dx, int dy) { return reg[1 + dy][1 + x + dx]; };
            auto reference = [&](int dx, int dy) { return ref[1 + dy][1 + x + dx]; };
            EXPECT_EQ(Tavrix::T88::RefinementContext0(&reg[1][1 + x], STRIDE, &ref[1][1 + x], STRIDE),
                      Tavrix::T88::RefinementContext(0, at, region, reference));
            EXPECT_EQ(row1.Next(x), Tavrix::T88::RefinementContext(1, at, region, reference)) << "x " << x;
        }
    }
}

// jb2 pdf --symbols: the shared glyphs in one JBIG2Globals stream; poppler (pdfimages) and
// mupdf (mutool draw) read every page back as it was, and the PDF is smaller than with
// generic coding.
TEST(SymbolCoding, Jb2PdfSymbolsReadByPopplerAndMupdf) {
    if (!HaveTool("pdfimages") || !HaveTool("mutool")) GTEST_SKIP() << "pdfimages or mutool not installed";
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    std::vector<Bitmap> pages;
    for (const auto& [name, page] : RenderedPages()) pages.push_back(page);
    ASSERT_FALSE(pages.empty());
    pages.push_back(ScanLike(pages[0], 0.3, 2));
    std::string inputs;
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string in = dir.File("in" + std::to_string(i) + ".pbm");
        WritePbmFile(in, pages[i]);
        inputs += " '" + in + "'";
    }
    const std::string jb2 = std::string("'") + TAVRIX_JB2_PATH + "' ";
    ASSERT_TRUE(RunQuiet(jb2 + "pdf --symbols" + inputs + " -o '" + dir.File("s.pdf") + "'"));
    ASSERT_TRUE(RunQuiet(jb2 + "pdf" + inputs + " -o '" + dir.File("g.pdf") + "'"));
    const std::vector<uint8_t> pdf = ReadFile(dir.File("s.pdf"));
    EXPECT_LT(pdf.size(), ReadFile(dir.File("g.pdf")).size());
    EXPECT_NE(std::string(pdf.begin(), pdf.end()).find("/JBIG2Globals"), std::string::npos);
    ASSERT_TRUE(RunQuiet("pdfimages '" + dir.File("s.pdf") + "' '" + dir.File("img") + "'"));
    for (size_t i = 0; i < pages.size(); ++i) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "img-%03zu.pbm", i);
        Pbm extracted;
        ASSERT_TRUE(ReadPnm(dir.File(szName), extracted)) << szName;
        EXPECT_TRUE(SamePixels(extracted, pages[i])) << "pdfimages, page " << i + 1;
        // No resolution given: the page is drawn at 300 dpi one sample per pixel.
        const std::string raster = dir.File("page.pgm");
        ASSERT_TRUE(RunQuiet("mutool draw -q -A 0 -r 300 -o '" + raster + "' '" + dir.File("s.pdf") + "' " +
                             std::to_string(i + 1)));
        Pbm drawn;
        ASSERT_TRUE(ReadPnm(raster, drawn));
        EXPECT_TRUE(SamePixels(drawn, pages[i])) << "mutool draw, page " << i + 1;
    }
}

namespace {

// Digits and look-alike letters, one line per font and size (7 to 14 pt in five fonts) at
// 300 dpi; every glyph one component.
constexpr const char* LOOKALIKES = "0123456789IlO1rnmceoSB3856";
constexpr const char* LOOKALIKES_PS = R"(%!
/chars (0 1 2 3 4 5 6 7 8 9 I l O 1 r n m c e o S B 3 8 5 6) def
/y 3200 def
[/Times-Roman /Helvetica /Courier /Times-Bold /Helvetica-Bold] {
  /f exch def
  [7 9 11 14] { /sz exch def f findfont sz scalefont setfont 20 y 300 div 72 mul moveto chars show
                /y y sz 4 mul 300 72 div mul sub def } forall
} forall
showpage
)";

struct Glyph {
    char c;
    int nLine;
    const Symbols::Component* p;
};

}  // namespace

// --lossy never lets one character stand for another: among digits and look-alike letters
// of five fonts at four sizes, no two different characters pass the substitution test at
// the highest level, however their boxes compare.
// Whole pages coded with --lossy decode (jbig2dec) to at most the pixels changed it reports.
TEST(SymbolLossy, NoCharacterStandsForAnother) {
    if (!HaveTool("gs")) GTEST_SKIP() << "Ghostscript not installed";
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    WriteFile(dir.File("g.ps"), std::vector<uint8_t>(LOOKALIKES_PS, LOOKALIKES_PS + std::strlen(LOOKALIKES_PS)));
    ASSERT_TRUE(RunQuiet("gs -q -sDEVICE=pbmraw -r300 -g2550x3300 -o '" + dir.File("g.pbm") + "' '" +
                         dir.File("g.ps") + "'"));
    Pbm pbm;
    ASSERT_TRUE(ReadPnm(dir.File("g.pbm"), pbm));
    const Bitmap page = FromPbm(pbm);
    std::vector<Symbols::Component> comps = Symbols::FindComponents(page);
    // Lines by the boxes' middles, then left to right.
    std::sort(comps.begin(), comps.end(), [](const auto& a, const auto& b) {
        return a.uY + a.bitmap.uHeight / 2 < b.uY + b.bitmap.uHeight / 2;
    });
    std::vector<std::vector<const Symbols::Component*>> lines;
    uint32_t uLastMid = 0;
    for (const auto& c : comps) {
        const uint32_t uMid = c.uY + c.bitmap.uHeight / 2;
        if (lines.empty() || uMid > uLastMid + 12) lines.emplace_back();
        lines.back().push_back(&c);
        uLastMid = uMid;
    }
    const size_t uChars = std::strlen(LOOKALIKES);
    std::vector<Glyph> glyphs;
    for (size_t l = 0; l < lines.size(); ++l) {
        std::sort(lines[l].begin(), lines[l].end(), [](auto* a, auto* b) { return a->uX < b->uX; });
        ASSERT_EQ(lines[l].size(), uChars) << "line " << l;
        for (size_t i = 0; i < uChars; ++i) glyphs.push_back({LOOKALIKES[i], int(l), lines[l][i]});
    }
    ASSERT_EQ(lines.size(), 20u);
    size_t uPairs = 0, uIdentical = 0;
    for (const Glyph& a : glyphs)
        for (const Glyph& b : glyphs) {
            if (a.c == b.c || a.p->bitmap.uWidth > Symbols::MAX_SHAPE_WIDTH || b.p->bitmap.uWidth > Symbols::MAX_SHAPE_WIDTH)
                continue;
            // Some fonts render I and l alike to the pixel at some sizes: nothing tells
            // them apart, not even the source.
            if (a.p->bitmap == b.p->bitmap) {
                ++uIdentical;
                continue;
            }
            const Symbols::Alignment al = Symbols::BestAlignment(Symbols::MakeShape(a.p->bitmap), Symbols::MakeShape(b.p->bitmap));
            EXPECT_FALSE(Symbols::SafeSubstitution(a.p->bitmap, b.p->bitmap, al.nDx, al.nDy, 3))
                << "'" << b.c << "' (line " << b.nLine << ") would stand for '" << a.c << "' (line " << a.nLine << ")";
            ++uPairs;
        }
    // The same page scan-like: substitutions happen, within what the coder reports.
    const Bitmap scan = ScanLike(page, 0.3, 4);
    Symbols::SymbolOptions options;
    options.uLossy = 3;
    const Symbols::PageInput input{&scan, 0, 0};
    Symbols::SymbolStats stats;
    const std::vector<uint8_t> file = Symbols::EncodeSymbolFile({&input, 1}, options, &stats);
    EXPECT_GT(stats.uSubstituted, 0u);
    if (HaveTool("jbig2dec")) {
        const std::vector<Pbm> decoded = Jbig2decPages(dir, file, 1);
        ASSERT_EQ(decoded.size(), 1u);
        const Bitmap got = FromPbm(decoded[0]);
        ASSERT_EQ(got.data.size(), scan.data.size());
        uint64_t uChanged = 0;
        for (size_t i = 0; i < got.data.size(); ++i) uChanged += uint64_t(std::popcount(uint8_t(got.data[i] ^ scan.data[i])));
        EXPECT_LE(uChanged, stats.uChangedPixels);
    }
    std::printf("[ lossy ] %zu pairs of different characters refused (%zu more identical in the source); scan-like: "
                "%lu instances substituted, %lu pixels\n",
                uPairs, uIdentical, stats.uSubstituted, stats.uChangedPixels);
}
