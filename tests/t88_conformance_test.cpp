// The T.88 library against the UBC test bitstreams: every file decodes to its reference
// image, and the two damaged ones are refused with a message that says what is wrong.
#include <gtest/gtest.h>

#include <string>

#include "interop_helpers.hpp"
#include "t88/decoder.hpp"
#include "t88/error.hpp"

namespace {

using InteropTest::ReadFile;
using InteropTest::SharedPath;
using namespace Tavrix::T88;

// Both paths are relative and go through SharedPath in the test. They are plain pointers, so they
// should stay string literals, which outlive the registered parameters.
struct Conformance {
    const char* pszFile;
    const char* pszReference;
};

class T88Conformance : public ::testing::TestWithParam<Conformance> {};

TEST_P(T88Conformance, DecodesToTheReferenceImage) {
    TAVRIX_NEEDS_SHARED_FILES();
    const std::vector<uint8_t> file = ReadFile(SharedPath(GetParam().pszFile));
    InteropTest::Pbm reference;
    // An empty result counts as a failed read, so a missing input is reported as such and not as a
    // decoding error.
    ASSERT_FALSE(file.empty()) << GetParam().pszFile;
    ASSERT_TRUE(InteropTest::ReadPnm(SharedPath(GetParam().pszReference), reference));
    std::vector<DecodedPage> pages;
    try {
        // The arguments mean a file with its own header, not an embedded stream, and so no
        // globals.
        pages = DecodeAllPages(file, false, {}, DecodeLimits{});
    } catch (const Error& e) {
        // FAIL leaves the test, so the checks below see only the pages of a decode that finished.
        // An exception of another type is not caught here and fails the test through the
        // framework.
        FAIL() << GetParam().pszFile << ": " << e.what();
    }
    // Must stop the test on a mismatch, since pages[0] is indexed next.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].uNumber, 1u);
    EXPECT_EQ(pages[0].bitmap.uWidth, reference.uWidth);
    ASSERT_EQ(pages[0].bitmap.uHeight, reference.uHeight);
    // Compares whole packed bytes, so the unused bits after the last pixel of a row have to match
    // as well.
    EXPECT_TRUE(pages[0].bitmap.data == reference.bits) << GetParam().pszFile << " differs from its reference";
}

constexpr const char* REF_042 = "testfiles/ubc-more/042.pbm";
constexpr const char* REF_AMB = "testfiles/ubc-more/amb.pbm";

// 042_13 and 042_14 are left out because the test of damaged files below expects them to be
// refused.
INSTANTIATE_TEST_SUITE_P(
    Ubc, T88Conformance,
    ::testing::Values(
        Conformance{"testfiles/ubc/042_1.jb2", REF_042}, Conformance{"testfiles/ubc/042_2.jb2", REF_042},
        Conformance{"testfiles/ubc/042_4.jb2", REF_042}, Conformance{"testfiles/ubc/042_5.jb2", REF_042},
        Conformance{"testfiles/ubc/042_6.jb2", REF_042}, Conformance{"testfiles/ubc/042_7.jb2", REF_042},
        Conformance{"testfiles/ubc/042_8.jb2", REF_042}, Conformance{"testfiles/ubc/042_9.jb2", REF_042},
        Conformance{"testfiles/ubc-more/042_3.jb2", REF_042}, Conformance{"testfiles/ubc-more/042_10.jb2", REF_042},
        Conformance{"testfiles/ubc-more/042_11.jb2", REF_042}, Conformance{"testfiles/ubc-more/042_12.jb2", REF_042},
        Conformance{"testfiles/ubc-more/042_15.jb2", REF_042}, Conformance{"testfiles/ubc-more/042_16.jb2", REF_042},
        Conformance{"testfiles/ubc-more/042_17.jb2", REF_042}, Conformance{"testfiles/ubc-more/042_18.jb2", REF_042},
        Conformance{"testfiles/ubc-more/042_19.jb2", REF_042}, Conformance{"testfiles/ubc-more/042_20.jb2", REF_042},
        Conformance{"testfiles/ubc-more/042_21.jb2", REF_042}, Conformance{"testfiles/ubc-more/042_22.jb2", REF_042},
        Conformance{"testfiles/ubc-more/042_23.jb2", REF_042}, Conformance{"testfiles/ubc-more/042_24.jb2", REF_042},
        Conformance{"testfiles/ubc-more/042_25.jb2", REF_042}, Conformance{"testfiles/ubc-more/amb_1.jb2", REF_AMB},
        Conformance{"testfiles/ubc-more/amb_2.jb2", REF_AMB}),
    [](const ::testing::TestParamInfo<Conformance>& param) {
        // Test names may hold only letters, digits and underscores and must be unique:
        // testfiles/ubc/042_1.jb2 becomes 042_1_jb2. The folder is dropped, so two files of the
        // same name in different folders would clash.
        std::string s = std::string(param.param.pszFile).substr(std::string(param.param.pszFile).rfind('/') + 1);
        for (char& c : s)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return s;
    });

// The damaged files are refused, each for what is wrong in it: in 042_13 an out-of-band
// value where none may occur, in 042_14 a symbol ID beyond the symbols known.
TEST(T88Conformance, DamagedFilesAreRefusedWithAMessage) {
    TAVRIX_NEEDS_SHARED_FILES();
    const struct {
        const char* pszFile;
        // A part of the expected message, not its full text.
        const char* pszWhy;
    } damaged[] = {{"testfiles/ubc-more/042_13.jb2", "out-of-band value where none may occur"},
                   {"testfiles/ubc-more/042_14.jb2", "out of range"}};
    for (const auto& d : damaged) {
        const std::vector<uint8_t> file = ReadFile(SharedPath(d.pszFile));
        ASSERT_FALSE(file.empty()) << d.pszFile;
        try {
            (void)DecodeAllPages(file, false, {}, DecodeLimits{});
            // Does not end the test, so the next file is still tried.
            ADD_FAILURE() << d.pszFile << " decoded";
        } catch (const Error& e) {
            // A refusal for another reason fails too, as the message must contain pszWhy.
            EXPECT_NE(std::string(e.what()).find(d.pszWhy), std::string::npos) << d.pszFile << ": " << e.what();
        }
    }
}

}  // namespace
