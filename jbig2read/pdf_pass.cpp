/*
 * Splits a JBIG2 file into parts a PDF can embed, and refuses it whenever generic typical
 * prediction uses, or may use, the native SLTP numbering.
 */
#include "jbig2read/pdf_pass.hpp"

#include <algorithm>
#include <string>

namespace Tavrix::Jbig2Read {

bool PassThroughForPdf(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, T88::PdfJbig2Parts& parts) {
    std::string strWhy;
    if (options.bStrict || !T88::SplitForPdf(bytes, options.bEmbedded, parts, strWhy)) return false;
    const bool bCodecLayout = !options.bEmbedded && T88::IsStrictLayout(bytes);
    const bool bTpgdon = std::any_of(parts.pages.begin(), parts.pages.end(),
                                     [](const T88::PdfJbig2Page& page) { return page.bGenericTpgdon; });
    // A caller's choice settles the numbering without a decode: false means native and refuses,
    // true goes on.
    if (bTpgdon && options.bT88Sltp.has_value()) {
        if (!*options.bT88Sltp) return false;
    } else if (bTpgdon && bCodecLayout) {
        // Which numbering the file uses shows only in its decoding.
        Kernel::Bitmap probe;
        Jbig2ReadInfo info;
        // A failed probe refuses too, since the numbering then stays unknown; parts keeps what the
        // split wrote, so callers must check the result first.
        if (!DecodeJbig2(bytes, options, probe, strWhy, &info) || info.bNativeSltp) return false;
    }
    if (HoldsHostResolution(bytes, options.bEmbedded)) {
        for (T88::PdfJbig2Page& page : parts.pages) {
            page.uXDpi = page.uXRes;
            page.uYDpi = page.uYRes;
        }
    }
    parts.globals.insert(parts.globals.begin(), options.globals.begin(), options.globals.end());
    return true;
}

}  // namespace Tavrix::Jbig2Read
