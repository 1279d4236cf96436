// Reading a JBIG2 file held in memory into bitmaps, and describing it, as jb2's commands and
// the Python module do: files in the codec's own layout go to the codec as they are (the
// fast path, and the host's own reader); every other T.88 file, of any number of pages, and
// embedded streams with their globals go to the T.88 library.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kernel/bitmap.hpp"
#include "t88/segments/relayout.hpp"
#include "kernel/requests.hpp"
#include "t88/decoder.hpp"

namespace Tavrix::Jbig2Read {

struct Jbig2ReadOptions {
    uint64_t uMaxPixels = Kernel::DEFAULT_MAX_PIXELS;  // larger pages are refused before allocation
    // The SLTP context numbering. Unset: re-laid files (from other encoders) take T.88's; a
    // TPGDON file in the codec's layout is decoded with both and takes the one whose
    // decoding ends where its coded data ends.
    std::optional<bool> bT88Sltp;
    bool bStrict = false;          // the codec's reader alone: no T.88 library
    bool bEmbedded = false;        // a headerless stream as PDF embeds it (always the T.88 library)
    std::vector<uint8_t> globals;  // with bEmbedded: the JBIG2Globals stream, if any
    uint32_t uPage = 0;            // the page to decode (its number in the file); 0: the file's only page
};

// One decoded page.
struct Jbig2Page {
    uint32_t uNumber = 0;
    Kernel::Bitmap bitmap;
};

// How a file was read, for messages and `jb2 info`.
struct Jbig2ReadInfo {
    bool bRelaid = false;      // decoded by the T.88 library (else read by the codec as it stands)
    size_t uRegions = 0;       // regions decoded by the codec (0 through the T.88 library)
    size_t uPages = 1;         // pages the file holds
    std::string strSltp;       // how the SLTP numbering was found, when it was (for --verbose)
    bool bNativeSltp = false;  // read with the native SLTP numbering, which other decoders misread
};

// Decodes JBIG2 bytes into a 1-bit bitmap (palette 0 white, 1 black), with the page's
// resolution in dots per inch: options.uPage, or the only page (a file of several pages
// without uPage fails, saying how many it has). On failure returns false with one line in
// strError: the codec's or host's words and result code ("... (-16)"), or what the T.88
// library refused ("symbol dictionary 3: ..."). The bitmap is then left empty.
[[nodiscard]] bool DecodeJbig2(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, Kernel::Bitmap& bitmap,
                               std::string& strError, Jbig2ReadInfo* pInfo = nullptr);

// Every page of the file (options.uPage ignored), in file order, each handed to onPage as
// soon as it is decoded (one page bitmap held at a time). onPage returning false stops the
// decoding (its strError is passed on). False with strError.
[[nodiscard]] bool DecodeJbig2EachPage(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options,
                                       const std::function<bool(Jbig2Page&&, std::string&)>& onPage,
                                       std::string& strError);

// Every page of the file (options.uPage ignored), in file order. False with strError.
[[nodiscard]] bool DecodeJbig2Pages(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options,
                                    std::vector<Jbig2Page>& pages, std::string& strError);

// The page numbers the file's page information segments give, without decoding; false
// with strError when the segments cannot be walked. A file in the codec's layout has one.
[[nodiscard]] bool ListJbig2Pages(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options,
                                  std::vector<uint32_t>& numbers, std::string& strError);

// What DescribeJbig2 finds in the segment headers of a file not in the codec's layout.
struct Jbig2Description {
    std::vector<T88::PageSummary> pages;
    std::vector<T88::SegmentHeader> segments;
    std::vector<std::pair<std::string, unsigned>> holds;  // segment type names and counts, in first-seen order
    bool bHostResolution = false;  // an embedded stream in the codec's layout: its pages hold dots per inch
};

// What the headers announce, as `jb2 info` reports it. A file in the codec's layout is
// described by the codec; any other (or an embedded stream, with bEmbedded) by its page
// information segments, walked by the T.88 library: the first page's size and resolution
// (dots per inch) in the codec's words, and in *pMore every page and segment. A file whose
// segments cannot be walked is still described when the codec reads its first headers.
// Returns the result code; strWhy holds the library's words when that is the reason for a
// refusal, and is empty otherwise. An embedded stream's segments come after its globals'.
[[nodiscard]] int32_t DescribeJbig2(std::span<const uint8_t> bytes, bool bEmbedded, Kernel::FILEINFO& info,
                                    std::string& strWhy, Jbig2Description* pMore = nullptr,
                                    std::span<const uint8_t> globals = {});

// The codec's description of a page of that size and resolution (dots per inch, as the
// host counts them): what it would read from such a page's file header and page information.
[[nodiscard]] int32_t DescribePage(uint32_t uWidth, uint32_t uHeight, uint32_t uXDpi, uint32_t uYDpi,
                                   Kernel::FILEINFO& info);

// A generic region's coding, from its segment's data: region information (17 bytes), the
// flags (MMR, GBTEMPLATE, TPGDON) and the AT pixels (T.88 7.4.6).
struct RegionCoding {
    uint32_t uSegment = 0;
    uint32_t uWidth = 0, uHeight = 0;
    bool bMmr = false, bTpgdon = false;
    int nTemplate = 0;
    std::vector<std::pair<int, int>> at;
    uint64_t uDataLength = 0;
};

// The generic regions among the segments, each region's coding from its segment's data.
[[nodiscard]] std::vector<RegionCoding> GenericRegions(const std::vector<T88::SegmentHeader>& segments);

// T.88 gives the resolution in pixels per metre; the host counts dots per inch (rounded).
[[nodiscard]] int32_t DotsPerInch(uint32_t uPixelsPerMetre);

// Whether the page information holds the host's dots per inch, not T.88's pixels per metre:
// the codec stores the host's number as it is, so every file in its layout does, and every
// embedded stream cut from one (its save with SAVE_EMBEDDED, the images jb2 pdf writes).
[[nodiscard]] bool HoldsHostResolution(std::span<const uint8_t> bytes, bool bEmbedded);

// A page information's resolution in dots per inch: as it stands where the file holds the
// host's number, else converted from pixels per metre.
[[nodiscard]] int32_t PageDpi(uint32_t uStored, bool bHostResolution);

// "<words> (<code>)", the form of every failure with a result code.
[[nodiscard]] std::string ResultMessage(int32_t nResult);
// The code a failure's words carry in that form; RESULT_UNSUPPORTED (-16) for words without
// one (what the T.88 library refused, a file that is not what it should be).
[[nodiscard]] int32_t ResultCodeOf(const std::string& strError);

}  // namespace Tavrix::Jbig2Read
