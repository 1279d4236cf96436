// Files made by hand for two variants that no shared test file holds: custom Huffman
// tables (tables segments referred to by a Huffman symbol dictionary and a Huffman text
// region) and bitmap coding contexts retained by one dictionary and used by the next. Each
// decodes to the page it was made from, and jbig2dec (a black box) agrees.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bit_writer.hpp"
#include "interop_helpers.hpp"
#include "t88/decoder.hpp"
#include "t88/dicts/symbol_dict_encoder.hpp"
#include "t88/error.hpp"
#include "t88/huffman/huffman_table.hpp"
#include "t88/page/compose.hpp"
#include "t88/regions/text_encoder.hpp"
#include "t88_builder.hpp"

namespace {

using namespace Tavrix::T88;
using testsupport::BitWriter;

Bitmap Glyph(std::initializer_list<const char*> rows) {
    const uint32_t uW = static_cast<uint32_t>(std::string(*rows.begin()).size());
    Bitmap b(uW, static_cast<uint32_t>(rows.size()));
    uint32_t uY = 0;
    for (const char* psz : rows) {
        for (uint32_t uX = 0; uX < uW; ++uX)
            if (psz[uX] == '#') b.Set(uX, uY, 1);
        ++uY;
    }
    return b;
}

// Four symbols in two height classes (5 and 8 rows), each class in rising widths.
const Bitmap SYMBOLS[] = {
    Glyph({"###", "#.#", "###", "#..", "#.."}),
    Glyph({"#....#", ".#..#.", "..##..", ".#..#.", "#....#"}),
    Glyph({"####", "#...", "#...", "###.", "#...", "#...", "#...", "####"}),
    Glyph({"#...........#", ".#.........#.", "..#.......#..", "...#.....#...", "....#...#....", ".....#.#.....",
           "......#......", "#############"}),
};

struct Placed {
    uint32_t uId;
    int64_t nX, nY;  // top-left corner
};

// The page of 64 x 24 with the symbols placed: three strips, the first instance of the
// second strip left of the first strip's (a negative first-S delta).
constexpr uint32_t PAGE_W = 64, PAGE_H = 24;
const std::vector<std::vector<Placed>> STRIPS = {
    {{0, 2, 1}, {1, 7, 1}, {3, 51, 1}},
    {{2, 1, 12}, {0, 20, 12}, {1, 23, 12}},
    {{3, 30, 16}},
};

Bitmap ExpectedPage() {
    Bitmap page(PAGE_W, PAGE_H);
    for (const auto& strip : STRIPS)
        for (const Placed& p : strip) Compose(page, SYMBOLS[p.uId], p.nX, p.nY, OP_OR);
    return page;
}

// A custom table (T.88 B.2) from its lines' prefix and range lengths, from nLow up; the
// lower and upper range lines with prefix length 4, the OOB line (when given) with 2. Four
// bytes of padding follow the lines: jbig2dec refuses a tables segment without them
// ("segment too short"), though the lines end inside it.
struct TableSpec {
    bool bOob;
    int32_t nLow;
    std::vector<std::pair<int, int>> lines;  // PREFLEN, RANGELEN
};
std::vector<uint8_t> TableSegmentData(const TableSpec& t) {
    int32_t nHigh = t.nLow;
    for (const auto& line : t.lines) nHigh += int32_t{1} << line.second;
    constexpr int PREFIX_BITS = 3, RANGE_BITS = 3;
    BitWriter w;
    w.Byte(static_cast<uint8_t>((t.bOob ? 1 : 0) | (PREFIX_BITS - 1) << 1 | (RANGE_BITS - 1) << 4));
    w.Int32(t.nLow).Int32(nHigh);
    for (const auto& [nPrefix, nRange] : t.lines)
        w.Number(static_cast<uint64_t>(nPrefix), PREFIX_BITS).Number(static_cast<uint64_t>(nRange), RANGE_BITS);
    w.Number(4, PREFIX_BITS).Number(4, PREFIX_BITS);
    if (t.bOob) w.Number(2, PREFIX_BITS);
    w.Align().Int32(0);
    return w.Bytes();
}

// A value (nullopt: OOB) in the codes the table's lines were given.
void PutValue(BitWriter& w, const HuffmanTable& table, std::optional<int64_t> value) {
    for (size_t i = 0; i < table.Lines().size(); ++i) {
        const HuffmanLine& line = table.Lines()[i];
        if (line.ucPrefixLength == 0) continue;
        int64_t nOffset;
        if (!value) {
            if (line.kind != HuffmanLine::Kind::OutOfBand) continue;
            nOffset = 0;
        } else if (line.kind == HuffmanLine::Kind::Normal) {
            nOffset = *value - line.nRangeLow;
            if (nOffset < 0 || nOffset >= (int64_t{1} << line.ucRangeLength)) continue;
        } else if (line.kind == HuffmanLine::Kind::Lower) {
            nOffset = line.nRangeLow - *value;
            if (nOffset < 0) continue;
        } else if (line.kind == HuffmanLine::Kind::Upper) {
            nOffset = *value - line.nRangeLow;
            if (nOffset < 0) continue;
        } else {
            continue;
        }
        w.Number(table.Codes()[i], line.ucPrefixLength).Number(static_cast<uint64_t>(nOffset), line.ucRangeLength);
        return;
    }
    ADD_FAILURE() << "no line of the table codes " << (value ? std::to_string(*value) : "OOB");
}

// Segments 1-2 tables (height class delta height; delta width, with OOB), 3 a Huffman
// symbol dictionary that takes them (uncompressed collective bitmaps, B.1 for their sizes
// and the export runs), 4-6 tables (first S; S delta, with OOB; strip delta T), 7 a
// Huffman text region that takes them with its symbol ID table coded in the region. The
// values reach every kind of line: normal lines of both tables' lengths, the lower range
// line (a first-S delta of -1) and the upper one (an S delta of 39, the S delta table's HTHIGH).
std::vector<uint8_t> CustomTablesFile() {
    const TableSpec dh{false, 0, {{1, 2}, {2, 3}, {3, 2}}};  // 0..15
    const TableSpec dw{true, 0, {{1, 3}, {3, 4}}};           // 0..23, OOB
    const TableSpec fs{false, 0, {{1, 4}, {2, 5}, {3, 5}}};  // 0..79
    const TableSpec ds{true, -1, {{1, 3}, {3, 5}}};          // -1..38, OOB
    const TableSpec dt{false, 0, {{1, 3}, {2, 4}, {3, 5}}};  // 0..55
    std::vector<std::vector<uint8_t>> tableData;
    std::vector<HuffmanTable> tables;
    for (const TableSpec* p : {&dh, &dw, &fs, &ds, &dt}) {
        tableData.push_back(TableSegmentData(*p));
        tables.push_back(ParseCustomTable(tableData.back()));
    }
    const HuffmanTable &tDh = tables[0], &tDw = tables[1], &tFs = tables[2], &tDs = tables[3], &tDt = tables[4];

    // The dictionary: flags SDHUFF, SDHUFFDH and SDHUFFDW custom (3), B.1 for the rest.
    std::vector<uint8_t> dict;
    T88Build::Put16(dict, 0x0001 | 3 << 2 | 3 << 4);
    T88Build::Put32(dict, 4);  // SDNUMEXSYMS
    T88Build::Put32(dict, 4);  // SDNUMNEWSYMS
    BitWriter d;
    uint32_t uHeight = 0;
    for (size_t uFirst : {size_t{0}, size_t{2}}) {
        const Bitmap &a = SYMBOLS[uFirst], &b = SYMBOLS[uFirst + 1];
        PutValue(d, tDh, int64_t{a.uHeight} - uHeight);
        uHeight = a.uHeight;
        PutValue(d, tDw, a.uWidth);
        PutValue(d, tDw, int64_t{b.uWidth} - a.uWidth);
        PutValue(d, tDw, std::nullopt);
        PutValue(d, StandardTable(1), 0);  // BMSIZE 0: the collective bitmap uncompressed
        d.Align();
        Bitmap collective(a.uWidth + b.uWidth, a.uHeight);
        Compose(collective, a, 0, 0, OP_OR);
        Compose(collective, b, a.uWidth, 0, OP_OR);
        for (const uint8_t uc : collective.data) d.Byte(uc);
    }
    PutValue(d, StandardTable(1), 0);  // export runs: none unexported, then all four
    PutValue(d, StandardTable(1), 4);
    const std::vector<uint8_t> dictBits = d.Bytes();
    dict.insert(dict.end(), dictBits.begin(), dictBits.end());

    // The text region: SBHUFF, REFCORNER TOPLEFT; SBHUFFFS, DS and DT custom (3).
    std::vector<uint8_t> text = T88Build::RegionInfo(PAGE_W, PAGE_H, 0, 0, OP_OR);
    T88Build::Put16(text, 0x0001 | 1 << 4);
    T88Build::Put16(text, 3 | 3 << 2 | 3 << 4);
    uint32_t uInstances = 0;
    for (const auto& strip : STRIPS) uInstances += static_cast<uint32_t>(strip.size());
    T88Build::Put32(text, uInstances);
    BitWriter t;
    // The symbol ID table: run codes 2 ("code length 2") and 32 ("the last length again,
    // 3 + 2 bits times") of one bit each; four codes of length 2.
    for (int i = 0; i < 35; ++i) t.Number(i == 2 || i == 32 ? 1 : 0, 4);
    t.Bits("0").Bits("1").Number(0, 2);
    t.Align();
    PutValue(t, tDt, 0);  // STRIPT starts at 0
    int64_t nStripT = 0, nFirstS = 0;
    for (const auto& strip : STRIPS) {
        PutValue(t, tDt, strip[0].nY - nStripT);
        nStripT = strip[0].nY;
        int64_t nCurS = 0;
        for (size_t i = 0; i < strip.size(); ++i) {
            const Placed& p = strip[i];
            if (i == 0) {
                PutValue(t, tFs, p.nX - nFirstS);
                nFirstS = p.nX;
            } else {
                PutValue(t, tDs, p.nX - nCurS);
            }
            t.Number(p.uId, 2);  // the symbol's code: its ID in two bits
            nCurS = p.nX + SYMBOLS[p.uId].uWidth - 1;
        }
        PutValue(t, tDs, std::nullopt);
    }
    const std::vector<uint8_t> textBits = t.Bytes();
    text.insert(text.end(), textBits.begin(), textBits.end());

    return T88Build::File({{0, 48, 1, {}, T88Build::PageInfo(PAGE_W, PAGE_H)},
                           {1, 53, 1, {}, tableData[0]},
                           {2, 53, 1, {}, tableData[1]},
                           {3, 0, 1, {1, 2}, dict},
                           {4, 53, 1, {}, tableData[2]},
                           {5, 53, 1, {}, tableData[3]},
                           {6, 53, 1, {}, tableData[4]},
                           {7, 6, 1, {3, 4, 5, 6}, text},
                           {8, 49, 1, {}, {}},
                           {9, 51, 1, {}, {}}});
}

// Segment 1 an arithmetic dictionary of the first two symbols that retains its bitmap
// coding contexts, 2 one of the other two, referring to 1, that codes its bitmaps from
// them; 3 a text region of all four. Coded from fresh contexts instead, the second
// dictionary's bitmaps decode to other pixels. (No independent decoder here reads it:
// jbig2dec warns that it does not implement the contexts used and retained, and stops.)
std::vector<uint8_t> RetainedContextsFile() {
    std::vector<uint8_t> contexts;
    SymbolDictParams first;
    first.bContextRetained = true;
    first.pContexts = &contexts;
    const Bitmap* firstSymbols[] = {&SYMBOLS[0], &SYMBOLS[1]};
    const std::vector<uint8_t> dict1 = SymbolDictionaryData(firstSymbols, first);
    SymbolDictParams second;
    second.bContextUsed = true;
    second.pContexts = &contexts;
    second.uImported = 2;
    const Bitmap* secondSymbols[] = {&SYMBOLS[2], &SYMBOLS[3]};
    const std::vector<uint8_t> dict2 = SymbolDictionaryData(secondSymbols, second);

    std::vector<TextInstance> instances;
    for (const auto& strip : STRIPS)
        for (const Placed& p : strip) instances.push_back({p.uId, p.nX, p.nY});
    const Bitmap* all[] = {&SYMBOLS[0], &SYMBOLS[1], &SYMBOLS[2], &SYMBOLS[3]};
    TextEncodeParams tp;
    tp.ucRefCorner = CORNER_TOPLEFT;
    const std::vector<uint8_t> text = TextRegionData(PAGE_W, PAGE_H, 0, 0, instances, all, tp);
    return T88Build::File({{0, 48, 1, {}, T88Build::PageInfo(PAGE_W, PAGE_H)},
                           {1, 0, 1, {}, dict1},
                           {2, 0, 1, {1}, dict2},
                           {3, 6, 1, {1, 2}, text},
                           {4, 49, 1, {}, {}},
                           {5, 51, 1, {}, {}}});
}

struct Variant {
    const char* pszName;
    std::vector<uint8_t> (*pfnMake)();
};
const Variant VARIANTS[] = {{"custom Huffman tables", CustomTablesFile},
                            {"retained bitmap coding contexts", RetainedContextsFile}};

TEST(T88Variants, DecodeToThePageTheyWereMadeFrom) {
    const Bitmap expected = ExpectedPage();
    for (const Variant& v : VARIANTS) {
        SCOPED_TRACE(v.pszName);
        const std::vector<uint8_t> file = v.pfnMake();
        std::vector<DecodedPage> pages;
        try {
            pages = DecodeAllPages(file, false, {}, {});
        } catch (const Error& e) {
            FAIL() << e.what();
        }
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_TRUE(pages[0].bitmap == expected);
    }
    // The second dictionary's bitmaps depend on the contexts it takes over: without the
    // first one's "retained", it is refused rather than decoded from fresh contexts.
    std::vector<uint8_t> file = RetainedContextsFile();
    const ParsedFile parsed = ParseFile(file, false);
    ASSERT_GE(parsed.segments.size(), 2u);
    const size_t uFlags = static_cast<size_t>(parsed.segments[1].data.data() - file.data());
    file[uFlags] &= static_cast<uint8_t>(~0x02);  // bit 9 of the flags
    EXPECT_THROW((void)DecodeAllPages(file, false, {}, {}), Error);
}

TEST(T88Variants, Jbig2decDecodesTheCustomTablesToTheSamePage) {
    if (!InteropTest::HaveTool("jbig2dec")) GTEST_SKIP() << "jbig2dec not installed";
    InteropTest::TempDir dir("t88-variants");
    const Bitmap expected = ExpectedPage();
    for (const Variant& v : {VARIANTS[0]}) {
        SCOPED_TRACE(v.pszName);
        InteropTest::WriteFile(dir / "in.jb2", v.pfnMake());
        if (std::getenv("T88_DUMP")) InteropTest::WriteFile(std::string("/tmp/bo/") + v.pszName + ".jb2", v.pfnMake());
        ASSERT_TRUE(InteropTest::RunQuiet("jbig2dec -q -t pbm -o " + dir.File("out.pbm") + " " + dir.File("in.jb2")));
        InteropTest::Pbm pbm;
        ASSERT_TRUE(InteropTest::ReadPnm(dir.File("out.pbm"), pbm));
        ASSERT_EQ(pbm.uWidth, PAGE_W);
        ASSERT_EQ(pbm.uHeight, PAGE_H);
        EXPECT_EQ(pbm.bits, expected.data);
    }
}

}  // namespace
