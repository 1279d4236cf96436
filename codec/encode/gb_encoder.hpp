// The generic region encoder (T.88 6.2, MMR 0, in the encoding direction).
#pragma once

#include <array>
#include <cstdint>

#include "encode/vornbuffer.hpp"
#include "host/host.hpp"

namespace Tavrix::Kernel::Codecs {

// Fixed parameters of a template. Line 0 is the coded row y, line 1 row y-1, line 2 row y-2.
// Each line feeds an 8-bit window, the newest pixel in bit 0; the context number is
//   ((window 2 & mask 2) << shift 2) | ((window 1 & mask 1) << shift 1)
//   | ((window 0 & mask 0) << shift 0) | AT bits (A1 highest, last AT pixel in bit 0).
// Lines 1 and 2 run ahead of the coded pixel x: window 1 ends at column x + look-ahead - 1,
// window 2 at x + look-ahead - 1 too, except for template 0, whose line 2 starts one column
// late (first column -1) and so ends at x + 1. For template 0:
//
//   bit:  15 14 13                      row y-2:  x-1 x x+1
//         12 11 10  9  8                row y-1:  x-2 .. x+2
//          7  6  5  4                   row y:    x-4 .. x-1
//          3  2  1  0                   A1 A2 A3 A4
struct GbTemplateParams {
    int32_t nLines;             // L: lines held
    int32_t nAtPixels;          // N
    uint8_t ucMask[3];          // lines 0, 1, 2
    uint8_t ucShift[3];
    int32_t nLookAhead;         // preloading steps before the first coded pixel of a row
    int32_t nLine2FirstColumn;  // column of line 2 that enters its window first
    uint32_t uContexts;         // context numbers the template can reach
};

inline constexpr std::array<GbTemplateParams, 4> GB_TEMPLATES = {{
    {3, 4, {0x0F, 0x1F, 0x07}, {4, 8, 13}, 3, -1, 65536},
    {3, 1, {0x07, 0x1F, 0x0F}, {1, 4, 9}, 3, 0, 8192},
    {3, 1, {0x03, 0x0F, 0x07}, {1, 3, 7}, 2, 0, 1024},
    {2, 1, {0x0F, 0x1F, 0x00}, {1, 5, 0}, 2, 0, 1024},
}};

// Codes the rows of the working bitmap as the region's data, appends the end marker unless
// bNoEndMarker, writes out the output buffer and patches the segment's data length, which
// stands 4 bytes before the uTotalSgmHeadersSize bytes of the region data header. Results:
// 1, -13 (options), -1 (memory), -5 (a write or a seek of the patch failed, or some coded
// byte did not reach the stream), or the result of a failing SaveFileGetRows.
[[nodiscard]] int32_t Enc_EncodeGBSgmData(JBG2_ENCODER* pEncoderStatus, SAVEDISPATCH* pDispatch,
                                          BitmapHandle* pSaveBitmap, SAVEFILESTRUCT* pSaveStruct, int32_t bInvert,
                                          const FILEJBIG2OPTIONS& pJBIG2Options, uint32_t uTotalSgmHeadersSize);

// One row coded by the row loop of nTemplate (bNominalAT: the AT pixels are the template's
// nominal ones) on the caller's MQ state and output buffer, as the function above codes each
// row: lines 0, 1, 2 are rows y, y-1, y-2 in buffers of (uWidth >> 3) + 10 bytes, 0 past the
// width (line 2 unused by template 3); ppucATLine[i] is the row of AT pixel i and pnATX its
// column offset, read only when bNominalAT is 0.
void Enc_EncodeGBRow(tagJBG2_ARITHENCODER_STATUS* pArith, VORNBUFFER* pVornBuffer, int32_t nTemplate,
                     int32_t bNominalAT, const uint8_t* pLine0, const uint8_t* pLine1, const uint8_t* pLine2,
                     uint8_t* const* ppucATLine, const int8_t* pnATX, uint32_t uWidth);

}  // namespace Tavrix::Kernel::Codecs
