// Reading any input image of the jb2 tool into a 1-bit bitmap: the one place that knows
// which formats an input may have.
#pragma once

#include <string>
#include <vector>

#include "cli/jbig2_read.hpp"
#include "kernel/bitmap.hpp"

namespace Tavrix::Cli {

struct InputImageOptions {
    // For JBIG2 inputs; its uMaxPixels limits every input, whatever its format.
    Jbig2ReadOptions jbig2;
};

// Reads a PBM (P4 or P1) or JBIG2 image ("-" is standard input), told apart by content and
// then by extension. A JBIG2 input without a file header is read as an embedded stream when
// jbig2.bEmbedded is set (a file that has one is read as a file whatever the flag). The
// bitmap's palette says which bit value is black; its resolution is in dots per inch, 0 when
// the file gives none. False with one line in strError.
[[nodiscard]] bool ReadInputImage(const std::string& strPath, const InputImageOptions& options,
                                  Kernel::Bitmap& bitmap, std::string& strError);

// The same, every page of a JBIG2 input of several pages in file order (one page for the
// other formats).
[[nodiscard]] bool ReadInputPages(const std::string& strPath, const InputImageOptions& options,
                                  std::vector<Jbig2Page>& pages, std::string& strError);

}  // namespace Tavrix::Cli
