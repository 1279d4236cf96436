// Re-laying T.88 files out for the plug-in and for PDF. The plug-in reads one fixed layout
// only; this walks the segment headers of any T.88 file organisation (with the one segment
// parser, segment.hpp), takes a single page made of immediate generic regions (arithmetic
// coding) and lays each region out anew as a complete file in the plug-in's layout, so that
// the plug-in can decode it as usual; and it cuts files into the streams a PDF embeds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Tavrix::T88 {

// One generic region of the source page, as a file in the codec's layout: file header,
// page information (the region's size), the region (type 39, true data length, region
// flags 0, the source's GB flags and AT bytes), end of page and end of file.
struct RelaidRegion {
    std::vector<uint8_t> file;
    uint32_t uY = 0;            // top row of the region on the page
    uint32_t uHeight = 0;       // rows of the region (also the page height inside `file`)
    uint8_t ucTemplate = 0;     // GBTEMPLATE 0 to 3
    bool bTPGDON = false;       // typical prediction on; its SLTP context is T.88's
    int8_t at[8] = {};          // A1X A1Y A2X A2Y A3X A3Y A4X A4Y; only A1 with GBTEMPLATE 1-3
};

struct RelaidPage {
    uint32_t uWidth = 0;
    uint32_t uHeight = 0;       // full page height, also for a striped page of unknown height
    uint32_t uXRes = 0;         // as the page information holds it: pixels per metre (T.88)
    uint32_t uYRes = 0;
    uint32_t uXDpi = 0;         // the same, in dots per inch (rounded; 0 when not given)
    uint32_t uYDpi = 0;
    uint8_t ucPageFlags = 0;    // the source's page flags
    bool bStriped = false;
    bool bDefaultPixel = false; // colour of rows that no region covers (true: black)
    std::vector<RelaidRegion> regions;  // top to bottom, not overlapping, full width at x = 0
};

// Parses a T.88 file (sequential or random-access organisation; with bEmbedded a headerless
// sequential stream as PDF embeds it) and re-lays its regions out. On success fills `out`
// and returns true; otherwise returns false with `error` naming what the file holds or where
// it is malformed. The caller decodes each region file and stacks its rows at uY; rows that no
// region covers take bDefaultPixel.
[[nodiscard]] bool RelayoutJbig2(std::span<const uint8_t> in, bool bEmbedded, RelaidPage& out, std::string& error);

// True when the codec says the bytes are in its own layout (Dec_LocateStrictLayout) and every
// header is short-form, so that the codec and T.88 read them alike: no re-laying out is
// needed, and TPGDON uses the codec's native context numbering. Bytes after the end-of-file
// segment are not looked at.
[[nodiscard]] bool IsStrictLayout(std::span<const uint8_t> in);

// The embedded form of a file in the codec's layout: its page information and region
// segments without the file header, end of page and end of file (what PDF's JBIG2Decode
// takes). Empty when the bytes are not in the codec's layout.
[[nodiscard]] std::vector<uint8_t> EmbeddedFromStrict(std::span<const uint8_t> in);

// True when an embedded stream is a file in the codec's layout without its file header
// (IsStrictLayout once the header is put back), with its end of page and end of file or, as
// the codec's save with SAVE_EMBEDDED writes it, without them.
[[nodiscard]] bool IsStrictEmbedded(std::span<const uint8_t> in);

// The page size that the first page information segment of a T.88 file or embedded stream
// gives (height 0xFFFFFFFF for a striped page of unknown height). False when there is none
// or the segments cannot be walked.
[[nodiscard]] bool PeekPageSize(std::span<const uint8_t> in, bool bEmbedded, uint32_t& uWidth, uint32_t& uHeight);

// A T.88 file (either organisation, or an embedded stream) cut into what PDF's JBIG2Decode
// takes: each page's segments in sequential order without end of page (and with no file
// header or end of file), and the global segments (page association 0, such as a shared
// symbol dictionary) once for all pages, for /JBIG2Globals. Nothing is decoded.
struct PdfJbig2Page {
    uint32_t uPage = 0;  // page association
    uint32_t uWidth = 0;
    uint32_t uHeight = 0;
    uint32_t uXRes = 0;  // as the page information holds it: pixels per metre (T.88), or
    uint32_t uYRes = 0;  // dots per inch in the codec's own files, which store the host's number
    uint32_t uXDpi = 0;  // from pixels per metre, rounded; 0 when not given
    uint32_t uYDpi = 0;
    bool bGenericTpgdon = false;  // a generic region with typical prediction (its SLTP numbering matters)
    std::vector<uint8_t> stream;
};
struct PdfJbig2Parts {
    std::vector<PdfJbig2Page> pages;  // in the order of their page information
    std::vector<uint8_t> globals;
};
// False with the reason when the segments cannot be walked, a page's segments come before
// its page information, or a striped page leaves its height open.
[[nodiscard]] bool SplitForPdf(std::span<const uint8_t> in, bool bEmbedded, PdfJbig2Parts& out, std::string& error);

// One sequential T.88 file of several pages from the embedded streams of single pages (as
// the codec's save with SAVE_EMBEDDED writes them): the segments numbered anew in order,
// page k's associated with page k, an end of page after each and an end of file.
[[nodiscard]] bool JoinPages(const std::vector<std::vector<uint8_t>>& pages, std::vector<uint8_t>& out,
                             std::string& error);

}  // namespace Tavrix::T88
