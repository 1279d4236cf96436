// The generic region decoder of the load path (T.88 6.2, arithmetic coding, GBTEMPLATE 0
// to 3 with AT pixels and TPGDON): its state record, the resumable decoding procedure,
// the region data reader and the context numbering it shares with the encoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "format/header_checks.hpp"
#include "format/sltp_contexts.hpp"
#include "format/records.hpp"
#include "host/host.hpp"
#include "mq/mq_decoder.hpp"

namespace Tavrix::Kernel::Codecs {

// Everything one region decode knows, so that a call can stop at any decision and the
// next one continue there. Lines are named by their distance above the current row y:
// line 0 is row y, line 1 row y-1, line 2 row y-2.
struct struct_JBG2_DECODER_STATUS {
    JBG2_ARITHDECODER_STATUS* pArithDecoderStatus;  // the MQ decoder of every decision
    uint32_t uWidth;            // W, the page (and region) width
    uint32_t uHeight;           // H
    uint32_t uColumn;           // column of the next decision
    uint32_t uRow;              // current row = rows delivered so far
    int32_t* pnLineIndex;       // [line] -> buffer in ppucLine; rotates once per row
    uint8_t* pucLineMask;       // [line] mask of the window in the context number
    uint8_t ucTemplate;         // GBTEMPLATE
    int32_t nLines;             // L: 3, or 2 for template 3
    int32_t nLookAhead;         // pixels of line 1 in its window before a row's first decision
    int32_t nNextUp1;           // column of the next line-1 pixel to enter window 1
    int32_t nNextUp2;           // column of the next line-2 pixel to enter window 2
    uint8_t* pucLineWindow;     // [line] shift register of the line's latest pixels, bit 0 newest
    uint8_t* pucLineShift;      // [line] left shift of the masked window in the context number
    uint32_t uContextCount;     // contexts the template can reach (the table has 65536)
    uint16_t wCX;               // context of the current decision
    uint8_t** ppucLine;         // L line buffers of uLineBytes each
    int32_t nLTP;               // LTP of T.88 6.2.5.7
    int32_t nSLTPContext;       // context of the SLTP decision
    int32_t bTPGDON;            // typical prediction on
    int32_t bNewRow;            // the start-of-row work (SLTP, AT rows) is still to do
    uint8_t** ppucATLine;       // [AT pixel] buffer holding its row for the current row
    int32_t* pnATColumn;        // [AT pixel] its column at the next decision: x + AiX
    int32_t* pnATRow;           // [AT pixel] its row for the current row: y + AiY
    int32_t nATCount;           // N: 4 for template 0, else 1
    uint8_t ucATBits;           // AT pixels of the current decision, A1 highest
    uint8_t** ppucHistory;      // D copies of the latest rows, row r in slot r mod D; or none
    uint8_t ucHistoryDepth;     // D = -min(AiY), 0 to 128
    int8_t A1X, A1Y, A2X, A2Y, A3X, A3Y, A4X, A4Y;  // AT offsets; A2..A4 template 0 only
    uint64_t uLineBytes;        // size of every line and history buffer: (W >> 3) + 10

    // Not part of the decoding state proper: what the row loops keep between calls so that
    // a call stopped for input resumes without rebuilding its registers from the buffers.
    uint8_t ucRowLoop;          // row loop of the region, chosen once at set-up (Dec_ChooseRowLoop)
    uint32_t uResumeRow;        // the registers below hold the position (uResumeRow, uResumeColumn);
    uint32_t uResumeColumn;     //   uResumeRow is NO_RESUME when they hold nothing
    uint32_t uResumePixels;     // the current row's pixels left of the column, the latest in bit 0
    uint32_t uResumeCX;         // the context of the decision at the column
    uint64_t uResumePair;       // lines 1 and 2 interleaved (LineRegisters::PairAt) for the column
    // Rows delivered to memory rather than through the row callback (the set-up leaves it
    // null: the callback): row r to pucDirectRows + r * uDirectStride, its first
    // uDirectRowBytes bytes (at most (W + 7) / 8: a region cut at the page's edge keeps its
    // left part). A region so delivered and without TPGDON goes from row to row inside its
    // row loop.
    uint8_t* pucDirectRows;
    size_t uDirectStride;
    size_t uDirectRowBytes;
};

// uResumeRow of a record whose resume registers hold nothing.
inline constexpr uint32_t DEC_NO_RESUME = 0xFFFFFFFFu;

// Line buffer size of a width, without overflow.
[[nodiscard]] constexpr uint64_t DecLineBytes(uint32_t uWidth) { return (uint64_t{uWidth} >> 3) + 10; }

// The context numbering of the templates, the windows, masks and shifts of the record and
// the SLTP contexts are shared with the encoder (generic/template_geometry.hpp,
// format/sltp_contexts.hpp).

// Sets up the state for one region from the page information and the header facts, and
// gives the MQ decoder its (uncleared) context table. RESULT_SUCCESS, RESULT_NO_MEMORY,
// or RESULT_INV_PARAMETER for a template above 3 or a host bitmap of another size than the page (Width other than W,
// BytesPerLine below (W + 7) / 8 or above the line buffer size), no row callback, or no
// record. Dec_FreeDecoder must follow whatever this returned.
[[nodiscard]] int32_t Dec_InitDecoder(struct_JBG2_DECODER_STATUS* pDecState,
                                      JBG2_ARITHDECODER_STATUS* pArithDecoderStatus, LOADDISPATCH* pDispatch,
                                      const tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPageInfo,
                                      const tag_DECGLOBALS* pgVar);
// Sets a record that Dec_InitDecoder set up (with success) for a width of at least uWidth
// up again for a region of uWidth x uHeight with the same template, AT pixels and TPGDON,
// without allocating: the rows start blank as after the set-up. For the many small regions
// of one stream (a dictionary's symbols). RESULT_SUCCESS, or RESULT_INV_PARAMETER for a
// width beyond the set-up's buffers.
[[nodiscard]] int32_t Dec_RearmDecoder(struct_JBG2_DECODER_STATUS* pDecState, uint32_t uWidth, uint32_t uHeight);
// Releases what the set-up left, each block once; safe after any set-up result and twice.
int32_t Dec_FreeDecoder(struct_JBG2_DECODER_STATUS* pDecState);

// Decides pixels until the MQ decoder's window [pNext, pEnd) runs dry
// (RESULT_NEED_MORE_DATA) or every row has been delivered (RESULT_DECODE_DONE);
// RESULT_INV_PARAMETER from the MQ decoder; or the row callback's result other than
// RESULT_SUCCESS. *puDataCount gets the input bytes consumed by this call.
[[nodiscard]] int32_t Dec_DecodeData(struct_JBG2_DECODER_STATUS* pDecState, uint32_t* puDataCount,
                                     LOADDISPATCH* pDispatch);

// Decodes the region at the stream's position, one Read per coded byte, and passes over
// the rest of its data. RESULT_SUCCESS when every row was delivered.
[[nodiscard]] int32_t Dec_DecodeGBData(StreamHandle fd, LOADDISPATCH* pDispatch,
                                       const tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER* pPageInfo,
                                       const tag_DECGLOBALS* pgVar);

}  // namespace Tavrix::Kernel::Codecs
