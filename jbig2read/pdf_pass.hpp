// JBIG2 files into a PDF without decoding them, where PDF takes them as they are (jb2 pdf,
// the Python module's pdf()).
#pragma once

#include <cstdint>
#include <span>

#include "jbig2read/jbig2_read.hpp"
#include "t88/segments/relayout.hpp"

namespace Tavrix::Jbig2Read {

// The pages of a JBIG2 file (options.bEmbedded: a headerless stream) as PDF takes them:
// T88::SplitForPdf's parts, each page's uXDpi and uYDpi its resolution in dots per inch
// (HoldsHostResolution: the host's number as it stands, else from pixels per metre), the
// globals options.globals (a .jb2g's) followed by the stream's own. False when the
// file must be decoded and coded again instead: options.bStrict, segments that do not split
// into pages, or typical prediction with the native SLTP numbering, which PDF readers
// misread (options.bT88Sltp says which, else a file in the codec's layout is decoded to
// find out).
[[nodiscard]] bool PassThroughForPdf(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options,
                                     T88::PdfJbig2Parts& parts);

}  // namespace Tavrix::Jbig2Read
