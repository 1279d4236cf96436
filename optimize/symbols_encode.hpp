// Symbol coding (jb2 --symbols, and --optimize's symbol try): host bitmaps to symbol-coded T.88 files and PDF streams
// through the T.88 library's symbol encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/bitmap.hpp"
#include "t88/page/bitmap.hpp"
#include "t88/symbols/symbol_coder.hpp"

namespace Tavrix::Optimize {

// Dots per inch (the host's unit) in pixels per metre (T.88's page information), rounded;
// 0 for none.
[[nodiscard]] uint32_t PixelsPerMetre(int32_t nDpi);

// The bitmap's pixels with T.88's 1 = black, whichever palette entry the host calls black
// (the plug-in's rule: palette entry 0 black means the rows are inverted).
[[nodiscard]] T88::Bitmap ToT88Bitmap(const Kernel::Bitmap& bitmap);

// One sequential file of every page (a global dictionary for symbols of several pages).
// sSummary says what the coder chose (for --verbose). False with sError on a failure.
// uLossy: the --lossy level (0: lossless).
[[nodiscard]] bool SymbolEncodeFile(const std::vector<const Kernel::Bitmap*>& pages, std::vector<uint8_t>& bytes,
                                    std::string& sSummary, std::string& sError, uint32_t uLossy = 0);

// The JBIG2Globals stream (empty when nothing is shared) and each page's embedded stream.
[[nodiscard]] bool SymbolEncodeStreams(const std::vector<const Kernel::Bitmap*>& pages,
                                       T88::Symbols::EmbeddedStreams& streams, std::string& sError,
                                       uint32_t uLossy = 0);

}  // namespace Tavrix::Optimize
