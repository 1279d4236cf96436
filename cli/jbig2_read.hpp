// Reading a JBIG2 file into bitmaps, as jb2's commands do: files in the codec's own layout
// go to the codec as they are (the fast path, and the host's own reader); every other T.88
// file, of any number of pages, and embedded streams with their globals go to the T.88
// library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernel/bitmap.hpp"
#include "kernel/relayout.hpp"
#include "kernel/requests.hpp"

namespace Tavrix::Cli {

struct Jbig2ReadOptions {
    uint64_t uMaxPixels = Kernel::DEFAULT_MAX_PIXELS;  // larger pages are refused before allocation
    // The SLTP context numbering. Unset: re-laid files (from other encoders) take T.88's; a
    // TPGDON file in the codec's layout is decoded with both and takes the one whose
    // decoding ends where its coded data ends.
    std::optional<bool> bT88Sltp;
    bool bStrict = false;    // the codec's reader alone: no T.88 library
    bool bEmbedded = false;  // a headerless stream as PDF embeds it (always the T.88 library)
    std::vector<uint8_t> globals;  // with bEmbedded: the JBIG2Globals stream, if any
    uint32_t uPage = 0;      // the page to decode (its number in the file); 0: the file's only page
};

// One decoded page.
struct Jbig2Page {
    uint32_t uNumber = 0;
    Kernel::Bitmap bitmap;
};

// How a file was read, for messages and `jb2 info`.
struct Jbig2ReadInfo {
    bool bRelaid = false;  // decoded by the T.88 library (else read by the codec as it stands)
    size_t uRegions = 0;   // regions decoded by the codec (0 through the T.88 library)
    size_t uPages = 1;     // pages the file holds
    std::string strSltp;   // how the SLTP numbering was found, when it was (for --verbose)
    bool bNativeSltp = false;  // read with the native SLTP numbering, which other decoders misread
};

// Reads the whole file ("-" is standard input) through our host's file streams. False with
// the host's result code (RESULT_FILE_OPEN, RESULT_FILE_READ) in nResult.
[[nodiscard]] bool ReadJbig2Bytes(const std::string& strPath, std::vector<uint8_t>& bytes, int32_t& nResult);

// Decodes JBIG2 bytes into a 1-bit bitmap (palette 0 white, 1 black), with the page's
// resolution in dots per inch: options.uPage, or the only page (a file of several pages
// without uPage fails, saying how many it has). On failure returns false with one line in
// strError: the codec's or host's words and result code ("... (-16)"), or what the T.88
// library refused ("symbol dictionary 3: ..."). The bitmap is then left empty.
[[nodiscard]] bool DecodeJbig2(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options,
                               Kernel::Bitmap& bitmap, std::string& strError, Jbig2ReadInfo* pInfo = nullptr);

// Every page of the file (options.uPage ignored), in file order. False with strError.
[[nodiscard]] bool DecodeJbig2Pages(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options,
                                    std::vector<Jbig2Page>& pages, std::string& strError);

// The page numbers the file's page information segments give, without decoding; false
// with strError when the segments cannot be walked. A file in the codec's layout has one.
[[nodiscard]] bool ListJbig2Pages(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options,
                                  std::vector<uint32_t>& numbers, std::string& strError);

// ReadJbig2Bytes and DecodeJbig2 in one.
[[nodiscard]] bool ReadJbig2(const std::string& strPath, const Jbig2ReadOptions& options, Kernel::Bitmap& bitmap,
                             std::string& strError, Jbig2ReadInfo* pInfo = nullptr);

// "<words> (<code>)", the form of every failure with a result code.
[[nodiscard]] std::string ResultMessage(int32_t nResult);

}  // namespace Tavrix::Cli
