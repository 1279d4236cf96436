// The codec's strict-layout question on bytes in memory (Dec_LocateStrictLayout) against the
// load path itself: the two read the same headers at the same places with the same tests,
// so a file is in the layout exactly when loading it gets past every header test.
#include <gtest/gtest.h>

#include "entry/result.hpp"
#include "format/strict_layout.hpp"
#include "test_support.hpp"

using namespace Tavrix::Kernel::Codecs;
using namespace testsupport;

namespace {

bool IsHeaderRefusal(int32_t nResult) {
    return nResult == RESULT_FILE_FORMAT || nResult == RESULT_UNSUPPORTED || nResult == RESULT_FILE_READ;
}

}  // namespace

TEST(CodecStrictLayout, FilesOfTheCodecAndEveryHeaderMutationAgreeWithTheLoadPath) {
    struct Case {
        int nTemplate;
        bool bLengthUnknown, bMarker;
    };
    for (const Case c : {Case{0, false, true}, Case{1, false, false}, Case{2, true, true}, Case{3, false, true}}) {
        SCOPED_TRACE(testing::Message() << "template " << c.nTemplate << " unknown length " << c.bLengthUnknown);
        FileParams f;
        f.region = Nominal(c.nTemplate, true);
        f.bLengthUnknown = c.bLengthUnknown;
        f.bMarker = c.bMarker;
        if (c.bLengthUnknown) f.ucGBType = 39;
        std::vector<uint8_t> file = MakeFile(RandomImage(37, 9, 5 + uint32_t(c.nTemplate), 30, true), f);
        STRICT_LAYOUT_PIECES pieces{};
        ASSERT_TRUE(Dec_LocateStrictLayout(file.data(), file.size(), &pieces));
        EXPECT_EQ(pieces.uFileEnd, file.size());
        EXPECT_EQ(pieces.uRegionEnd, file.size() - 22);
        ASSERT_EQ(Load(file).nResult, RESULT_SUCCESS);

        // Later bytes are not looked at; a file cut short is not in the layout.
        std::vector<uint8_t> longer = file;
        longer.push_back(0x5A);
        EXPECT_TRUE(Dec_LocateStrictLayout(longer.data(), longer.size(), &pieces));
        EXPECT_FALSE(Dec_LocateStrictLayout(file.data(), file.size() - 1, &pieces));

        // Every bit of every header, flipped in turn; the host's bitmap keeps the page's size
        // (a page size that changes fails the region's test before anything is allocated).
        LoadSetup setup;
        setup.nBitmapWidth = 37;
        setup.nBitmapHeight = 9;
        const size_t uRecord = GBRecordSize(c.nTemplate);
        std::vector<size_t> offsets;
        for (size_t i = 0; i < OFS_GB + uRecord; ++i) offsets.push_back(i);
        for (size_t i = file.size() - 22; i < file.size(); ++i) offsets.push_back(i);
        for (const size_t uAt : offsets)
            for (int nBit = 0; nBit < 8; ++nBit) {
                std::vector<uint8_t> mutated = file;
                mutated[uAt] ^= uint8_t(1u << nBit);
                const bool bStrict = Dec_LocateStrictLayout(mutated.data(), mutated.size(), &pieces);
                const int32_t nLoad = Load(mutated, setup).nResult;
                EXPECT_EQ(bStrict, !IsHeaderRefusal(nLoad)) << "byte " << uAt << " bit " << nBit << ": load " << nLoad;
            }
    }
}

TEST(CodecStrictLayout, NoBytesIsNotTheLayout) {
    STRICT_LAYOUT_PIECES pieces{};
    const uint8_t ucByte = 0x97;
    EXPECT_FALSE(Dec_LocateStrictLayout(&ucByte, 0, &pieces));
    EXPECT_FALSE(Dec_LocateStrictLayout(nullptr, 10, &pieces));
}
