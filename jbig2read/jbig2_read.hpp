// Reading a JBIG2 file held in memory into a bitmap, and describing it: files in the
// codec's own layout go to the codec as they are; standard T.88 files of other encoders
// (one page of immediate generic regions) are re-laid out region by region and each region
// decoded by the codec. Used by jb2's commands and the Python module.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kernel/bitmap.hpp"
#include "kernel/relayout.hpp"
#include "kernel/requests.hpp"

namespace Tavrix::Jbig2Read {

struct Jbig2ReadOptions {
    uint64_t uMaxPixels = Kernel::DEFAULT_MAX_PIXELS;  // larger pages are refused before allocation
    // The SLTP context numbering. Unset: re-laid files (from other encoders) take T.88's; a
    // TPGDON file in the codec's layout is decoded with both and takes the one whose
    // decoding ends where its coded data ends.
    std::optional<bool> bT88Sltp;
    bool bStrict = false;    // the codec's reader alone: no re-laying out
    bool bEmbedded = false;  // a headerless stream as PDF embeds it (always re-laid out)
};

// How a file was read, for messages and `jb2 info`.
struct Jbig2ReadInfo {
    bool bRelaid = false;  // re-laid out (else read by the codec as it stands)
    size_t uRegions = 0;   // regions decoded
    std::string strSltp;   // how the SLTP numbering was found, when it was (for --verbose)
    // A failure's result code; RESULT_UNSUPPORTED (-16) for what the re-laying out refuses.
    int32_t nResult = 1;
};

// Decodes JBIG2 bytes into a 1-bit bitmap (palette 0 white, 1 black), with the page's
// resolution in dots per inch. On failure returns false with one line in strError: the
// codec's or host's words and result code ("... (-16)"), or what the re-laying out found
// ("the file holds a symbol dictionary ..."). The bitmap is then left empty.
[[nodiscard]] bool DecodeJbig2(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options,
                               Kernel::Bitmap& bitmap, std::string& strError, Jbig2ReadInfo* pInfo = nullptr);

// What the headers announce. A file in the codec's layout is described by the codec; a
// standard file (or an embedded stream, with bEmbedded) by the page that re-laying it out
// finds, its resolution in dots per inch. A file that cannot be re-laid out is still
// described when the codec reads its first headers. Returns the result code; strWhy holds
// what the re-laying out found when that is the reason for a refusal, and is empty otherwise.
[[nodiscard]] int32_t DescribeJbig2(std::span<const uint8_t> bytes, bool bEmbedded, Kernel::FILEINFO& info,
                                    std::string& strWhy);

// The codec's description of a page of that size and resolution (dots per inch, as the
// host counts them): what it would read from such a page's file header and page information.
[[nodiscard]] int32_t DescribePage(uint32_t uWidth, uint32_t uHeight, uint32_t uXDpi, uint32_t uYDpi,
                                   Kernel::FILEINFO& info);

// "<words> (<code>)", the form of every failure with a result code.
[[nodiscard]] std::string ResultMessage(int32_t nResult);

}  // namespace Tavrix::Jbig2Read
