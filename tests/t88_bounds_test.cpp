// How far the T.88 library decodes past the end of arithmetic coded data: the fill of
// 1-bits it feeds there gives the decisions of T.88's marker rule, and runs out where a
// sound stream never goes; coded data cut short are refused in every kind of segment; the
// fuzz inputs that decoded for seconds from the fill are refused at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "cli/jbig2_read.hpp"
#include "interop_helpers.hpp"
#include "t88/arith/arith_decoder.hpp"
#include "t88/decoder.hpp"
#include "t88/error.hpp"
#include "t88/segments/segment.hpp"
#include "t88_builder.hpp"
#include "test_env.hpp"
#include "test_support.hpp"

namespace {

using namespace Tavrix::T88;
namespace Codecs = Tavrix::Kernel::Codecs;

// The decoder as it was before the fill: the data and two 0xFF bytes, the marker rule
// feeding 1-bits for ever.
class MarkerRuleDecoder {
public:
    explicit MarkerRuleDecoder(const std::vector<uint8_t>& data) : m_data(data) {
        m_data.push_back(0xFF);
        m_data.push_back(0xFF);
        m_state.bKeepContexts = 1;
        m_state.pContexts = m_contexts.data();
        Codecs::Dec_ArithDecodeInit(&m_state);
        m_state.pNext = m_data.data();
        m_state.pEnd = m_data.data() + m_data.size();
    }
    int Decode(uint32_t uContext) { return Codecs::Dec_ArithDecodPixel(&m_state, static_cast<int32_t>(uContext)); }

private:
    std::vector<uint8_t> m_data;
    std::vector<uint8_t> m_contexts = std::vector<uint8_t>(65536, 0);
    Codecs::JBG2_ARITHDECODER_STATUS m_state{};
};

// Until the fill runs out, every decision is the marker rule's, over data that end plainly,
// in 0xFF, in a marker with bytes after it, or hold nothing; then the decoding is refused,
// the whole fill taken. The decisions take contexts that move to the skewed states, where
// a byte of fill lasts longest, and fresh ones that take it fast.
TEST(T88Fill, GivesTheMarkerRuleDecisionsThenRefuses) {
    const testsupport::Image img = testsupport::RandomImage(64, 64, 7);
    const std::vector<uint8_t> coded = testsupport::EncodeRegion(img, testsupport::Nominal(0));
    std::vector<uint8_t> endsInFf = coded;
    endsInFf.push_back(0xFF);
    std::vector<uint8_t> innerMarker(coded.begin(), coded.begin() + 40);
    innerMarker.insert(innerMarker.end(), {0xFF, 0xAC, 0x12, 0x34, 0x00, 0x00});
    struct Case {
        const char* pszName;
        std::vector<uint8_t> data;
        uint64_t uPixels;
    } cases[] = {{"coded data", coded, 0},
                 {"ending in 0xFF", endsInFf, 0},
                 {"a marker inside", innerMarker, 0},
                 {"nothing", {}, 0},
                 {"a fill sized for 2^22 pixels", coded, uint64_t{1} << 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MarkerRuleDecoder reference(c.data);
        ArithDecoder dec(c.data, c.uPixels);
        std::vector<uint8_t> contexts(65536, 0);
        std::mt19937 rng(3);
        uint64_t uDecisions = 0;
        try {
            for (;; ++uDecisions) {
                const uint32_t uContext = rng() % 16 == 0 ? 1000 + rng() % 50000 : rng() % 4;
                const int nBit = dec.Decode(contexts.data(), uContext);
                ASSERT_EQ(nBit, reference.Decode(uContext)) << "decision " << uDecisions;
                ASSERT_LT(uDecisions, uint64_t{1} << 26) << "the fill never ran out";
            }
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("bytes past their end"), std::string::npos) << e.what();
        }
        EXPECT_EQ(dec.BytesPastEnd(), ArithDecoder::FILL_BYTES + (c.uPixels >> 18));
        EXPECT_GT(uDecisions, 500u);
    }
}

// Every kind of segment that holds arithmetic coded data, its data cut to half: refused by
// the fill running out, not decoded into a wrong page. (Not a pattern dictionary: its
// bitmap of a few hundred pixels is a few dozen bytes, and half of them and the fill make
// a bitmap like any other; no bound tells.)
TEST(T88Fill, CodedDataCutShortAreRefusedInEveryKindOfSegment) {
    TAVRIX_NEEDS_SHARED_FILES();
    struct Case {
        const char* pszFile;
        uint8_t ucType;
    } cases[] = {
        {"testfiles/ubc/042_1.jb2", 38},        // immediate generic region
        {"testfiles/ubc-more/042_10.jb2", 0},   // symbol dictionary
        {"testfiles/ubc-more/042_10.jb2", 7},   // text region
        {"testfiles/ubc-more/042_21.jb2", 42},  // refinement region
        {"testfiles/ubc-more/amb_1.jb2", 22},   // halftone region
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszFile) + " segment type " + std::to_string(c.ucType));
        const std::vector<uint8_t> file = InteropTest::ReadFile(InteropTest::SharedPath(c.pszFile));
        ASSERT_FALSE(file.empty());
        const ParsedFile parsed = ParseFile(file, false);
        std::vector<T88Build::Seg> segs;
        bool bCut = false;
        for (const SegmentHeader& seg : parsed.segments) {
            T88Build::Seg s;
            s.uNumber = seg.uNumber;
            s.ucType = seg.ucType;
            s.uPage = seg.uPage;
            s.refs = seg.referred;
            s.data.assign(seg.data.begin(), seg.data.end());
            if (seg.ucType == c.ucType && !bCut) {
                s.data.resize(s.data.size() / 2);
                bCut = true;
            }
            segs.push_back(std::move(s));
        }
        ASSERT_TRUE(bCut);
        try {
            (void)DecodeAllPages(T88Build::File(segs), false, {}, {});
            ADD_FAILURE() << "decoded with its data cut to half";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("bytes past their end"), std::string::npos) << e.what();
        }
    }
}

// An immediate region far wider than its page, in every template, with and without typical
// prediction (rows repeating the row above): its columns right of the page are decoded and
// not kept, and the page shows the region's first columns as if all had been kept.
TEST(T88Fill, ColumnsRightOfThePageAreDecodedAndNotKept) {
    constexpr uint32_t PAGE_W = 40, PAGE_H = 16, REGION_X = 5;
    for (int nTemplate = 0; nTemplate < 4; ++nTemplate) {
        for (const bool bTpgdon : {false, true}) {
            SCOPED_TRACE("template " + std::to_string(nTemplate) + (bTpgdon ? " TPGDON" : ""));
            const testsupport::Image img = testsupport::RandomImage(301, PAGE_H, 40 + nTemplate, 30, true);
            const std::vector<uint8_t> file = T88Build::File(
                {{1, 48, 1, {}, T88Build::PageInfo(PAGE_W, PAGE_H)},
                 {2, 38, 1, {}, T88Build::GenericRegion(img, REGION_X, 0, 0, testsupport::Nominal(nTemplate, bTpgdon))},
                 {3, 49, 1, {}, {}}});
            Bitmap expected(PAGE_W, PAGE_H);
            for (uint32_t uY = 0; uY < PAGE_H; ++uY)
                for (uint32_t uX = REGION_X; uX < PAGE_W; ++uX) expected.Set(uX, uY, img.Get(uX - REGION_X, uY));
            const std::vector<DecodedPage> pages = DecodeAllPages(file, false, {}, {});
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_TRUE(pages[0].bitmap == expected);
        }
    }
}

// The fuzz inputs of the tool's reader (their last byte the fuzz target's option: bit 0 an
// embedded stream), read as `jb2 decode` reads them, with its limits: each refused for
// what is wrong in it, or decoded (nullptr). Every such input in tests/regress has its row.
TEST(T88Fill, FuzzInputsOfTheReaderAreRefusedAtOnce) {
    const std::map<std::string, const char*> expected = {
        {"fuzz-decode-symbol-1-wide-553m-rows", "symbol 26 of 1 x 553749559 pixels (4429996472 with its rows padded"},
        {"fuzz-decode-tpgdon-region-33m-wide-from-fill", "bytes past their end"},
        {"fuzz-decode-embedded-region-width-bit-flipped", "bytes past their end"},
        {"fuzz-decode-symbols-huge-from-fill", "bytes past their end"},
        {"fuzz-decode-symbols-past-end", "bytes past their end"},
        {"fuzz-decode-zero-width-striped-over-limit", "more memory than the pixel limit allows"},
        {"fuzz-decode-empty-refinement-rows", nullptr},
    };
    const std::filesystem::path dir = std::filesystem::path(TAVRIX_SOURCE_DIR) / "tests" / "regress";
    size_t uSeen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string sName = entry.path().filename().string();
        if (!sName.starts_with("fuzz-decode-")) continue;
        SCOPED_TRACE(sName);
        const auto it = expected.find(sName);
        ASSERT_NE(it, expected.end()) << "no expectation for this input";
        std::vector<uint8_t> bytes = testenv::ReadFile(entry.path().string());
        ASSERT_FALSE(bytes.empty());
        Tavrix::Cli::Jbig2ReadOptions options;
        options.bEmbedded = (bytes.back() & 1) != 0;
        bytes.pop_back();
        Tavrix::Kernel::Bitmap bitmap;
        std::string strError;
        const bool bDecoded = Tavrix::Cli::DecodeJbig2(bytes, options, bitmap, strError);
        EXPECT_EQ(bDecoded, it->second == nullptr) << strError;
        if (it->second != nullptr) {
            EXPECT_NE(strError.find(it->second), std::string::npos) << strError;
        }
        ++uSeen;
    }
    EXPECT_EQ(uSeen, expected.size());
}

}  // namespace
