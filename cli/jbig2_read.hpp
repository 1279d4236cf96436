// Reading a JBIG2 file into a bitmap, as jb2's commands do: files in the codec's own layout
// go to the codec as they are; standard T.88 files of other encoders (one page of immediate
// generic regions) are re-laid out region by region and each region decoded by the codec.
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
    bool bStrict = false;    // the codec's reader alone: no re-laying out
    bool bEmbedded = false;  // a headerless stream as PDF embeds it (always re-laid out)
};

// How a file was read, for messages and `jb2 info`.
struct Jbig2ReadInfo {
    bool bRelaid = false;  // re-laid out (else read by the codec as it stands)
    size_t uRegions = 0;   // regions decoded
    std::string strSltp;   // how the SLTP numbering was found, when it was (for --verbose)
    bool bNativeSltp = false;  // read with the native SLTP numbering, which other decoders misread
};

// Reads the whole file ("-" is standard input) through our host's file streams. False with
// the host's result code (RESULT_FILE_OPEN, RESULT_FILE_READ) in nResult.
[[nodiscard]] bool ReadJbig2Bytes(const std::string& strPath, std::vector<uint8_t>& bytes, int32_t& nResult);

// Decodes JBIG2 bytes into a 1-bit bitmap (palette 0 white, 1 black), with the page's
// resolution in dots per inch. On failure returns false with one line in strError: the
// codec's or host's words and result code ("... (-16)"), or what the re-laying out found
// ("the file holds a symbol dictionary ..."). The bitmap is then left empty.
[[nodiscard]] bool DecodeJbig2(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options,
                               Kernel::Bitmap& bitmap, std::string& strError, Jbig2ReadInfo* pInfo = nullptr);

// ReadJbig2Bytes and DecodeJbig2 in one.
[[nodiscard]] bool ReadJbig2(const std::string& strPath, const Jbig2ReadOptions& options, Kernel::Bitmap& bitmap,
                             std::string& strError, Jbig2ReadInfo* pInfo = nullptr);

// "<words> (<code>)", the form of every failure with a result code.
[[nodiscard]] std::string ResultMessage(int32_t nResult);

}  // namespace Tavrix::Cli
