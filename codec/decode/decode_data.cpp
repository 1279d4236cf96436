#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "decode/decode_paths.hpp"
#include "decode/decoder.hpp"
#include "generic/line_registers.hpp"
#include "generic/row_bits.hpp"

// GCC on x86-64 builds the template 0 row loop a second time for processors with BMI1/2
// and LZCNT (variable shifts that leave CL free, count-leading-zeros in one instruction),
// chosen at run time; the source is the same.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TAVRIX_ROW_LOOP_BMI 1
#include "cpu/cpu_features.hpp"
#else
#define TAVRIX_ROW_LOOP_BMI 0
#endif

namespace Tavrix::Kernel::Codecs {
namespace {

// Pixel x of a row: bit 7 - (x mod 8) of byte x / 8, a set bit is black.
[[nodiscard]] inline uint32_t PixelAt(const uint8_t* pLine, uint32_t uColumn) {
    return (pLine[uColumn >> 3] >> (7 - (uColumn & 7))) & 1u;
}

// A pixel of an upper line, 0 outside the region. Columns run a few places past W at a
// row's end, so they are tested here rather than trusted.
[[nodiscard]] inline uint32_t UpperPixel(const uint8_t* pLine, int32_t nColumn, uint32_t uWidth) {
    return nColumn >= 0 && static_cast<uint32_t>(nColumn) < uWidth ? PixelAt(pLine, static_cast<uint32_t>(nColumn))
                                                                   : 0u;
}

// Column counters step past W at the end of a row; a wide page must not make them
// overflow, and a wrapped value is negative, which reads as outside the region anyway.
[[nodiscard]] inline int32_t Next(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) + 1u); }
[[nodiscard]] inline int32_t Plus(uint32_t u, int32_t n) {
    return static_cast<int32_t>(u + static_cast<uint32_t>(n));
}

// A failed decision: out of input asks for more; anything else ends the decode.
[[nodiscard]] inline int32_t DecisionFailed(const JBG2_ARITHDECODER_STATUS& mq, int32_t nResult) {
    return mq.nStatus == MQ_INPUT_EXHAUSTED ? RESULT_NEED_MORE_DATA : nResult;
}

// What a decided row works on.
struct RowLines {
    uint8_t* pLine0;
    const uint8_t* pLine1;
    const uint8_t* pLine2;  // none for template 3
};

// A row's bytes, copied inline: a symbol's row is a byte or two, less than a call to
// memcpy costs.
inline void CopyRowBytes(uint8_t* pTo, const uint8_t* pFrom, size_t uBytes) {
    if (uBytes > 16) {
        std::memcpy(pTo, pFrom, uBytes);
    } else if (uBytes >= 8) {
        uint64_t uHead, uTail;  // two copies that overlap in the middle
        std::memcpy(&uHead, pFrom, 8);
        std::memcpy(&uTail, pFrom + uBytes - 8, 8);
        std::memcpy(pTo, &uHead, 8);
        std::memcpy(pTo + uBytes - 8, &uTail, 8);
    } else if (uBytes >= 4) {
        uint32_t uHead, uTail;
        std::memcpy(&uHead, pFrom, 4);
        std::memcpy(&uTail, pFrom + uBytes - 4, 4);
        std::memcpy(pTo, &uHead, 4);
        std::memcpy(pTo + uBytes - 4, &uTail, 4);
    } else if (uBytes > 0) {
        pTo[0] = pFrom[0];
        pTo[uBytes >> 1] = pFrom[uBytes >> 1];
        pTo[uBytes - 1] = pFrom[uBytes - 1];
    }
}

// Slot r mod D of the history ring; D is 2 for every template's nominal AT pixels.
[[nodiscard]] inline uint32_t HistorySlot(uint32_t uRow, uint32_t uDepth) {
    return (uDepth & (uDepth - 1)) == 0 ? uRow & (uDepth - 1) : uRow % uDepth;
}

// The start-of-row work on the AT pixels: the buffer holding each one's row.
[[gnu::always_inline]] inline void StartATRows(struct_JBG2_DECODER_STATUS& s) {
    const int8_t anATY[4] = {s.A1Y, s.A2Y, s.A3Y, s.A4Y};
    const int64_t nDepth = s.ucHistoryDepth;
    uint8_t* const pLine0 = s.ppucLine[s.pnLineIndex[0]];
    for (uint32_t i = 0; i < static_cast<uint32_t>(s.nATCount); ++i) {
        const int64_t nRow = int64_t{s.uRow} + anATY[i];
        s.pnATRow[i] = static_cast<int32_t>(nRow);
        // Slot (D + y + AiY) mod D; above row 0 that is a slot not yet written, all 0.
        // D >= -AiY > 0 there.
        s.ppucATLine[i] =
            anATY[i] == 0
                ? pLine0
                : s.ppucHistory[HistorySlot(static_cast<uint32_t>(nRow + nDepth), static_cast<uint32_t>(nDepth))];
    }
}

// The lines of the current row.
[[nodiscard]] inline RowLines LinesOf(const struct_JBG2_DECODER_STATUS& s) {
    return RowLines{s.ppucLine[s.pnLineIndex[0]], s.ppucLine[s.pnLineIndex[1]],
                    s.nLines == 3 ? s.ppucLine[s.pnLineIndex[2]] : nullptr};
}

// The end of a complete row that DecodeRows and a chain of rows (ChainRows) share: the
// row into the history ring, the line buffers rotated, the next row current.
[[gnu::always_inline]] inline void EndRow(struct_JBG2_DECODER_STATUS& s, const uint8_t* pLine0, size_t uRowBytes) {
    const uint32_t uDepth = s.ucHistoryDepth;
    if (uDepth > 0) CopyRowBytes(s.ppucHistory[HistorySlot(s.uRow, uDepth)], pLine0, uRowBytes);
    RotateLines(s.pnLineIndex, s.nLines);
    ++s.uRow;
}

// The plain procedure for the rest of a decided row: 8-bit windows, one pixel of each
// upper line per step with its bounds test, the AT pixels by column, Dec_ArithDecodPixel.
// RESULT_SUCCESS when the row is complete.
int32_t DecodeRowReference(struct_JBG2_DECODER_STATUS& s, const RowLines& lines, uint32_t* puDataCount,
                           const uint8_t* pStart) {
    JBG2_ARITHDECODER_STATUS& mq = *s.pArithDecoderStatus;
    const uint32_t uWidth = s.uWidth;
    const uint32_t uATCount = static_cast<uint32_t>(s.nATCount);
    const bool bThreeLines = s.nLines == 3;
    uint8_t* const pWindow = s.pucLineWindow;
    const uint8_t* const pMask = s.pucLineMask;
    const uint8_t* const pShift = s.pucLineShift;
    while (s.uColumn < uWidth) {
        if (s.nNextUp1 >= s.nLookAhead) {
            uint32_t uAT = 0;
            for (uint32_t i = 0; i < uATCount; ++i) {
                uAT <<= 1;
                const int32_t nColumn = s.pnATColumn[i];
                if (nColumn >= 0 && static_cast<uint32_t>(nColumn) < uWidth)
                    uAT |= PixelAt(s.ppucATLine[i], static_cast<uint32_t>(nColumn));
            }
            s.ucATBits = static_cast<uint8_t>(uAT);
            uint32_t uCX = (static_cast<uint32_t>(pWindow[1] & pMask[1]) << pShift[1]) |
                           (static_cast<uint32_t>(pWindow[0] & pMask[0]) << pShift[0]) | uAT;
            if (bThreeLines) uCX |= static_cast<uint32_t>(pWindow[2] & pMask[2]) << pShift[2];
            s.wCX = static_cast<uint16_t>(uCX);

            const int32_t nBit = Dec_ArithDecodPixel(&mq, s.wCX);
            *puDataCount = static_cast<uint32_t>(mq.pNext - pStart);
            if (nBit != 0 && nBit != 1) return DecisionFailed(mq, nBit);

            pWindow[0] = static_cast<uint8_t>((pWindow[0] << 1) | nBit);
            const uint8_t ucBit = static_cast<uint8_t>(0x80u >> (s.uColumn & 7));
            if (nBit) lines.pLine0[s.uColumn >> 3] |= ucBit;
            else lines.pLine0[s.uColumn >> 3] &= static_cast<uint8_t>(~ucBit);
            for (uint32_t i = 0; i < uATCount; ++i) s.pnATColumn[i] = Next(s.pnATColumn[i]);
            ++s.uColumn;
        }
        // Feed the upper lines' windows one pixel ahead of the decisions.
        if (bThreeLines)
            pWindow[2] = static_cast<uint8_t>((pWindow[2] << 1) | UpperPixel(lines.pLine2, s.nNextUp2, uWidth));
        pWindow[1] = static_cast<uint8_t>((pWindow[1] << 1) | UpperPixel(lines.pLine1, s.nNextUp1, uWidth));
        s.nNextUp2 = Next(s.nNextUp2);
        s.nNextUp1 = Next(s.nNextUp1);
    }
    return RESULT_SUCCESS;
}

// --- The row loops per template -------------------------------------------------------------
//
// Registers and context shapes: generic/line_registers.hpp. Here r0 holds the decided
// pixels of the current row, x - 1 in bit 0. Between calls nothing of the registers is kept
// (but see the template 0 nominal loop): they are rebuilt from the line buffers and
// uColumn, and on the way out the record gets exactly the windows, look-ahead columns and
// AT columns that the plain procedure would hold at the same decision.
using LineRegisters::Shape;

// The decided pixels left of x, x - 1 in bit 0 (at least 8 of them, 0 left of column 0).
// Bits of the current byte at x and beyond are stale and dropped.
[[nodiscard]] inline uint32_t DecidedAt(const uint8_t* pLine0, uint32_t x) {
    const uint32_t b = x >> 3;
    const uint32_t m = x & 7;
    const uint32_t uBefore = b >= 1 ? pLine0[b - 1] : 0u;
    return m == 0 ? uBefore : ((uBefore << 8) | pLine0[b]) >> (8 - m);
}

// INITDEC belongs to the first decision, which a region 0 pixels wide never makes. False
// when it stopped for input.
[[nodiscard]] inline bool StartIfPending(JBG2_ARITHDECODER_STATUS& mq, uint32_t x, uint32_t uWidth) {
    return mq.bInitPending == 0 || x >= uWidth || Dec_ArithStart(&mq);
}

enum class WhiteRunResult { None, Taken, NeedInput };

// The white run at x (a multiple of 8 whose context is 0), decided at once when it is long
// enough and the coder can take it (LineRegisters::WhiteRun): its pixels written, x moved
// past it. ucEntry0 is the entry of context 0.
template <int T, typename Reg>
[[nodiscard, gnu::always_inline]] inline WhiteRunResult DecodeWhiteRun(Reg& reg, LineRegisters::WhiteRun<T>& white,
                                                                       uint32_t ucEntry0, const RowLines& lines,
                                                                       uint32_t& x, uint32_t uWidth) {
    const uint32_t uRun = white.From(nullptr, lines.pLine1, lines.pLine2, x, uWidth);
    if (uRun < white.MIN_LENGTH || (ucEntry0 & 0x80) != 0) return WhiteRunResult::None;
    if (reg.NeedsRenormalising() && !reg.Renormalise()) return WhiteRunResult::NeedInput;
    const uint32_t uQe = MQ_ENTRY_STEPS[ucEntry0].wQe;
    if (uQe == 0) return WhiteRunResult::None;  // an invalid entry: the decision reports it
    const uint32_t uCount = reg.TakeMpsRun(uQe, uRun);
    if (uCount == 0) return WhiteRunResult::None;
    std::memset(lines.pLine0 + (x >> 3), 0, uCount >> 3);
    x += uCount;
    return WhiteRunResult::Taken;
}

// Stopped at the decision of pixel x, whose context is uCX: the record as the plain
// procedure holds it there, given its three windows.
// Runs at every stop, which is every call when bytes come one at a time: inline.
template <int T>
[[gnu::always_inline]] inline void RecordStop(struct_JBG2_DECODER_STATUS& s, uint32_t x, uint32_t uCX,
                                              uint8_t ucWindow0, uint8_t ucWindow1, uint8_t ucWindow2) {
    using S = Shape<T>;
    static_assert(S::AT_COUNT == 1 || S::AT_COUNT == 4);
    s.wCX = static_cast<uint16_t>(uCX);
    s.ucATBits = static_cast<uint8_t>(uCX & ((1u << S::AT_COUNT) - 1));
    s.nNextUp1 = Plus(x, S::LOOK_AHEAD);
    s.nNextUp2 = Plus(x, S::LOOK_AHEAD + S::LINE2_FIRST);
    s.pucLineWindow[0] = ucWindow0;
    s.pucLineWindow[1] = ucWindow1;
    if constexpr (S::LINE2) s.pucLineWindow[2] = ucWindow2;
    s.pnATColumn[0] = Plus(x, s.A1X);
    if constexpr (S::AT_COUNT == 4) {
        s.pnATColumn[1] = Plus(x, s.A2X);
        s.pnATColumn[2] = Plus(x, s.A3X);
        s.pnATColumn[3] = Plus(x, s.A4X);
    }
}

// The rest of a decided row for template T. With bNominal the AT pixels come from the
// line registers, and white runs are taken a byte at a time; otherwise the AT pixels are
// read by column with their bounds test, as the plain procedure reads them.
template <int T, bool bNominal>
int32_t DecodeRowFast(struct_JBG2_DECODER_STATUS& s, RowLines& lines, uint32_t* puDataCount, const uint8_t* pStart) {
    using S = Shape<T>;
    JBG2_ARITHDECODER_STATUS& mq = *s.pArithDecoderStatus;
    const uint32_t uWidth = s.uWidth;
    uint8_t* const pLine0 = lines.pLine0;
    const uint8_t* const pLine1 = lines.pLine1;
    const uint8_t* const pLine2 = lines.pLine2;
    uint8_t* const pContexts = mq.pContexts;
    const uint32_t uColumnIn = s.uColumn;
    uint32_t x = uColumnIn;
    uint32_t r0 = DecidedAt(pLine0, x);
    uint32_t r1 = LineRegisters::At(pLine1, x);
    uint32_t r2 = S::LINE2 ? LineRegisters::At(pLine2, x) : 0u;
    const int8_t anATX[4] = {s.A1X, s.A2X, s.A3X, s.A4X};
    const uint8_t* apATLine[4] = {};
    for (uint32_t i = 0; i < S::AT_COUNT; ++i) apATLine[i] = s.ppucATLine[i];
    const auto contextAt = [&]() {
        if constexpr (bNominal) return LineRegisters::NominalUpper<T>(r1, r2) | S::Fixed(r0, 0, 0);
        uint32_t uContext = S::Fixed(r0, r1, r2);
        if constexpr (!bNominal) {
            uint32_t uAT = 0;
            for (uint32_t i = 0; i < S::AT_COUNT; ++i) {
                const int64_t nColumn = int64_t{x} + anATX[i];
                uAT <<= 1;
                if (nColumn >= 0 && nColumn < int64_t{uWidth})
                    uAT |= PixelAt(apATLine[i], static_cast<uint32_t>(nColumn));
            }
            uContext |= uAT;
        }
        return uContext;
    };

    int32_t nResult = RESULT_SUCCESS;
    uint32_t uCX = s.wCX;
    bool bDecided = false;  // a decision was made or tried in this call
    if (!StartIfPending(mq, x, uWidth)) {
        nResult = RESULT_NEED_MORE_DATA;
        uCX = contextAt();
        bDecided = true;
    }

    MqDecoderRegisters reg(mq);
    LineRegisters::WhiteRun<T> white;

    while (nResult == RESULT_SUCCESS && x < uWidth) {
        if constexpr (bNominal) {
            if ((x & 7) == 0 && contextAt() == 0) {
                const WhiteRunResult run = DecodeWhiteRun(reg, white, pContexts[0], lines, x, uWidth);
                if (run == WhiteRunResult::NeedInput) {
                    uCX = 0;
                    bDecided = true;
                    nResult = RESULT_NEED_MORE_DATA;
                    break;
                }
                if (run == WhiteRunResult::Taken) {
                    r0 = 0;
                    if (x < uWidth) {
                        r1 = LineRegisters::At(pLine1, x);
                        if constexpr (S::LINE2) r2 = LineRegisters::At(pLine2, x);
                    }
                    continue;
                }
            }
        }

        // The pixels up to the end of this byte: no byte enters a register in between.
        const uint32_t uByteEnd = std::min((x | 7u) + 1, uWidth);
        do {
            uCX = contextAt();
            bDecided = true;
            const int32_t nBit = reg.Decide(pContexts + uCX);
            if (nBit > 1) [[unlikely]] {
                nResult = nBit == MqDecoderRegisters::DECIDE_NEED_INPUT ? RESULT_NEED_MORE_DATA : RESULT_INV_PARAMETER;
                break;
            }
            r0 = (r0 << 1) | static_cast<uint32_t>(nBit);
            // AT pixels on the current row read it from the buffer: keep it current.
            if constexpr (!bNominal) pLine0[x >> 3] = static_cast<uint8_t>(r0 << (7 - (x & 7)));
            r1 <<= 1;
            if constexpr (S::LINE2) r2 <<= 1;
            ++x;
        } while (x < uByteEnd);
        if (nResult != RESULT_SUCCESS) break;
        if ((x & 7) == 0) {
            pLine0[(x >> 3) - 1] = static_cast<uint8_t>(r0);
            r1 |= LineRegisters::Feed(pLine1, x);
            if constexpr (S::LINE2) r2 |= LineRegisters::Feed(pLine2, x);
        }
    }
    if (x != uColumnIn) {
        // The decided part of the current byte; the rest of it is decided later (or lies
        // past the width and must stay 0).
        if ((x & 7) != 0) pLine0[x >> 3] = static_cast<uint8_t>(r0 << (8 - (x & 7)));
    }
    reg.Store(mq);
    *puDataCount = static_cast<uint32_t>(mq.pNext - pStart);
    s.uColumn = x;
    if (nResult != RESULT_SUCCESS) {
        RecordStop<T>(s, x, uCX, static_cast<uint8_t>(r0), static_cast<uint8_t>(r1 >> (16 - S::LOOK_AHEAD)),
                      static_cast<uint8_t>(r2 >> (15 - S::LINE2_NEWEST)));
    } else if (bDecided) {
        s.wCX = static_cast<uint16_t>(uCX);
        s.ucATBits = static_cast<uint8_t>(uCX & ((1u << S::AT_COUNT) - 1));
    }
    return nResult;
}

// Template 0 with the nominal AT pixels, the template of nearly every file: lines 1 and 2
// in one interleaved register (LineRegisters::PairAt), and the 8 pixels of a whole byte
// decided in straight-line code, so a pixel costs its context read, the decision and two
// shifts. CT is kept in a register (MqCt::InRegister). What the record must hold on the
// way out (windows, columns, CX) is worked out from the line buffers, which hold the same
// pixels.
// With bSelected each decision selects its outcome (MqDecoderCore::DecideEntrySelected).
template <bool bSelected>
[[gnu::always_inline]] inline int32_t DecodeRowT0NominalBody(struct_JBG2_DECODER_STATUS& s, const RowLines& lines,
                                                             uint32_t* puDataCount, const uint8_t* pStart) {
    using S = Shape<0>;
    JBG2_ARITHDECODER_STATUS& mq = *s.pArithDecoderStatus;
    const uint32_t uWidth = s.uWidth;
    uint8_t* const pLine0 = lines.pLine0;
    const uint8_t* const pLine1 = lines.pLine1;
    const uint8_t* const pLine2 = lines.pLine2;
    uint8_t* const pContexts = mq.pContexts;
    const uint32_t uColumnIn = s.uColumn;
    uint32_t x = uColumnIn;

    int32_t nResult = StartIfPending(mq, x, uWidth) ? RESULT_SUCCESS : RESULT_NEED_MORE_DATA;

    // The registers as the previous call left them when it stopped at this very decision
    // (nothing else can have decided pixels since: any decision moves uColumn or uRow);
    // else built from the line buffers.
    uint32_t r0;
    uint64_t q;
    uint32_t uCX;
    if (s.uResumeRow == s.uRow && s.uResumeColumn == x) {
        r0 = s.uResumePixels;
        q = s.uResumePair;
        uCX = s.uResumeCX;
    } else {
        r0 = DecidedAt(pLine0, x);
        q = LineRegisters::PairAt(pLine1, pLine2, x);
        uCX = LineRegisters::PairUpper(q, x & 7) | ((r0 << 4) & 0xF0u);
    }
    LineRegisters::WhiteRun<0> white;

    // The context of pixel x (uCX) and its entry. A decision's entry is read one pixel
    // ahead: the two entries that the next pixel can need, one for each value of this
    // pixel, are read before this decision and one of them is picked after it, so the chain
    // from one decision to the next is a select rather than a table read.
    uint32_t uEntry = pContexts[uCX];

    // The RENORMD owed at entry, before anything else: after a stop for input it takes the
    // byte just supplied, so within the loop a byte input that finds the window empty is
    // the usual case when bytes come one per call, and the branch on it stays predictable.
    MqDecoderCore<MqCt::InRegister> reg(mq);
    if (nResult == RESULT_SUCCESS && x < uWidth && reg.NeedsRenormalising() && !reg.Renormalise()) {
        nResult = RESULT_NEED_MORE_DATA;
    }
    // Pixel xb + k: false, with x at that pixel and nResult set, when the decision fails.
    const auto decide = [&](uint32_t k) __attribute__((always_inline)) {
        const uint32_t uNext = LineRegisters::PairUpper(q, k + 1) | ((r0 << 5) & 0xE0u);
        uint32_t uEntry0 = pContexts[uNext], uEntry1 = pContexts[uNext | 0x10u];
        // RENORMD owed by the previous decision; owed exactly after the decisions that left
        // the plain MPS path, so the branch follows that one (with bSelected, no branch: a
        // shift by 0 when none is owed).
        if ((bSelected || reg.NeedsRenormalising()) && !reg.Renormalise()) [[unlikely]] {
            nResult = RESULT_NEED_MORE_DATA;
            return false;
        }
        if constexpr (bSelected) {
            // No branch on the outcome: the entry just written is the next pixel's when the
            // two contexts are the same, else one of those read ahead, selected after. The
            // planes repeat a context often, so the narrow loop's read after the store
            // (DecideRowRestBody) would wait on the store here.
            uint32_t uStored = 0;
            const int32_t nBit = reg.DecideEntrySelected(pContexts + uCX, uEntry, [&](uint32_t u) { uStored = u; });
            if (nBit > 1) [[unlikely]] {
                nResult = RESULT_INV_PARAMETER;
                return false;
            }
            const uint32_t uBit = static_cast<uint32_t>(nBit);
            r0 = (r0 << 1) | uBit;
            const uint32_t uNextCX = uNext | (uBit << 4);
            // Written as two selects, which GCC keeps free of branches; one expression becomes
            // a branch on the same context, 20 % slower on halftone planes.
            uEntry = uBit ? uEntry1 : uEntry0;
            uEntry = uNextCX == uCX ? uStored : uEntry;
            uCX = uNextCX;
            return true;
        }
        const auto onStore = [&](uint32_t uStored) {
            // The entry just written may be one of the two read ahead.
            if (uNext == uCX) uEntry0 = uStored;
            if ((uNext | 0x10u) == uCX) uEntry1 = uStored;
        };
        const int32_t nBit = reg.DecideEntry(pContexts + uCX, uEntry, onStore);
        if (nBit > 1) [[unlikely]] {
            nResult = RESULT_INV_PARAMETER;
            return false;
        }
        const uint32_t uBit = static_cast<uint32_t>(nBit);
        r0 = (r0 << 1) | uBit;
        uCX = uNext | (uBit << 4);
        uEntry = uBit ? uEntry1 : uEntry0;
        return true;
    };

    while (nResult == RESULT_SUCCESS && x < uWidth) {
        const uint32_t k0 = x & 7;
        if (k0 == 0 && uCX == 0) {
            const WhiteRunResult run = DecodeWhiteRun(reg, white, uEntry, lines, x, uWidth);
            if (run == WhiteRunResult::NeedInput) {
                nResult = RESULT_NEED_MORE_DATA;
                break;
            }
            if (run == WhiteRunResult::Taken) {
                r0 = 0;
                if (x < uWidth) {
                    q = LineRegisters::PairAt(pLine1, pLine2, x);
                    uCX = LineRegisters::PairUpper(q, 0);
                    uEntry = pContexts[uCX];
                }
                continue;
            }
        }
        if ((x | 7u) < uWidth) {
            // The rest of a byte that lies inside the row, in straight-line code entered at
            // its first undecided pixel: a whole byte, or the rest of one after a stop.
            const uint32_t xb = x & ~7u;
            // clang-format off
            switch (k0) {
                case 0: if (!decide(0)) { x = xb; goto stopped; } [[fallthrough]];
                case 1: if (!decide(1)) { x = xb + 1; goto stopped; } [[fallthrough]];
                case 2: if (!decide(2)) { x = xb + 2; goto stopped; } [[fallthrough]];
                case 3: if (!decide(3)) { x = xb + 3; goto stopped; } [[fallthrough]];
                case 4: if (!decide(4)) { x = xb + 4; goto stopped; } [[fallthrough]];
                case 5: if (!decide(5)) { x = xb + 5; goto stopped; } [[fallthrough]];
                case 6: if (!decide(6)) { x = xb + 6; goto stopped; } [[fallthrough]];
                default: if (!decide(7)) { x = xb + 7; goto stopped; }
            }
            // clang-format on
            x = xb + 8;
            pLine0[(x >> 3) - 1] = static_cast<uint8_t>(r0);
            q = (q << 16) | LineRegisters::PairFeed(pLine1, pLine2, x);
            continue;
        }
        // The row's last byte, which ends inside it.
        for (uint32_t k = k0; x < uWidth; ++k, ++x) {
            if (!decide(k)) goto stopped;
        }
    }
stopped:
    // The decided part of the current byte; the rest of it is decided later (or lies past
    // the width and must stay 0).
    if (x != uColumnIn && (x & 7) != 0) pLine0[x >> 3] = static_cast<uint8_t>(r0 << (8 - (x & 7)));
    reg.Store(mq);
    *puDataCount = static_cast<uint32_t>(mq.pNext - pStart);
    s.uColumn = x;
    if (nResult != RESULT_SUCCESS) {
        // Window 1 holds line 1 at x-5 .. x+2 and window 2 line 2 at x-6 .. x+1, the
        // rightmost in bit 0; in q they are every other bit from bit 26 - 2k and 29 - 2k up.
        const uint32_t k = x & 7;
        RecordStop<0>(s, x, uCX, static_cast<uint8_t>(r0), LineRegisters::EvenBits(q >> (26 - 2 * k)),
                      LineRegisters::EvenBits(q >> (29 - 2 * k)));
        s.uResumeRow = s.uRow;
        s.uResumeColumn = x;
        s.uResumePixels = r0;
        s.uResumeCX = uCX;
        s.uResumePair = q;
    } else {
        s.uResumeRow = DEC_NO_RESUME;
        if (x != uColumnIn) {
            // CX of the row's last decision, pixel x - 1; once per row.
            const uint32_t xc = x - 1;
            const uint32_t r1 = LineRegisters::At(pLine1, xc), r2 = LineRegisters::At(pLine2, xc);
            const uint32_t uLastCX =
                LineRegisters::NominalUpper<0>(r1, r2) | S::Fixed(DecidedAt(pLine0, xc), 0, 0);
            s.wCX = static_cast<uint16_t>(uLastCX);
            s.ucATBits = static_cast<uint8_t>(uLastCX & 0xFu);
        }
    }
    return nResult;
}

int32_t DecodeRowT0Nominal(struct_JBG2_DECODER_STATUS& s, RowLines& lines, uint32_t* puDataCount,
                           const uint8_t* pStart) {
    return DecodeRowT0NominalBody<false>(s, lines, puDataCount, pStart);
}
int32_t DecodeRowT0Selected(struct_JBG2_DECODER_STATUS& s, RowLines& lines, uint32_t* puDataCount,
                            const uint8_t* pStart) {
    return DecodeRowT0NominalBody<true>(s, lines, puDataCount, pStart);
}

#if TAVRIX_ROW_LOOP_BMI
// The hot row loops of the BMI build start at a cache line of their own (aligned(64)), so
// that where their loops fall in the fetch windows does not move with every change to the
// code before them: some 3 % from one build to the next otherwise.
__attribute__((target("bmi,bmi2,lzcnt"), aligned(64))) int32_t DecodeRowT0NominalBmi(struct_JBG2_DECODER_STATUS& s,
                                                                                     RowLines& lines,
                                                                                     uint32_t* puDataCount,
                                                                                     const uint8_t* pStart) {
    return DecodeRowT0NominalBody<false>(s, lines, puDataCount, pStart);
}
__attribute__((target("bmi,bmi2,lzcnt"), aligned(64))) int32_t DecodeRowT0SelectedBmi(struct_JBG2_DECODER_STATUS& s,
                                                                                      RowLines& lines,
                                                                                      uint32_t* puDataCount,
                                                                                      const uint8_t* pStart) {
    return DecodeRowT0NominalBody<true>(s, lines, puDataCount, pStart);
}
#endif

// --- Narrow regions -------------------------------------------------------------------------
//
// Template 0 with the nominal AT pixels on regions at most DEC_NARROW_MAX_WIDTH wide (a
// dictionary's symbols, some 13 pixels): each row whole in one 64-bit register (lines 1 and
// 2 interleaved in one up to NARROW_PAIR_MAX_WIDTH), so a pixel's context is a few shifts
// and a table read and nothing is fed per byte. With rows to
// memory and no TPGDON it goes on through the rest of the region itself, its rows held in
// the registers and written to memory as they complete; the record, line buffers and
// history ring are brought up to date once, where it stops or on the last row, as the row
// ends in between would have left them.
//
//   row register bit:  63 ... 61  60  59 ...  0
//   column at pixel x: x-3 .. x-1  x  x+1 ... x+60
//
// A register is loaded with pixel 0 at bit 60 and shifted left once per pixel; columns left
// of 0 are never in it, and the columns at W and beyond that a context reads are 0 whether
// or not they are in it, so the row's own must fit: W <= 61.
constexpr uint32_t NARROW_PIXEL_BIT = 60;
static_assert(DEC_NARROW_MAX_WIDTH <= NARROW_PIXEL_BIT + 1);

// Rows of at most 64 pixels go in and out of the line buffers (at least 10 bytes long) by
// LoadRowBits64 and StoreRowBits64.
// The first uBytes (1 to 8) bytes of the row v (column c in bit 63 - c) to memory whose rows
// may end at the buffer's end: two stores that overlap in the middle.
inline void StoreRowBytes(uint8_t* pTo, uint64_t v, size_t uBytes) {
    if constexpr (std::endian::native != std::endian::little) {
        for (size_t i = 0; i < uBytes; ++i) pTo[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    } else {
        const uint64_t uBytesInOrder = __builtin_bswap64(v);
        if (uBytes >= 4) {
            const auto uHead = static_cast<uint32_t>(uBytesInOrder);
            const auto uTail = static_cast<uint32_t>(uBytesInOrder >> (8 * (uBytes - 4)));
            std::memcpy(pTo, &uHead, 4);
            std::memcpy(pTo + uBytes - 4, &uTail, 4);
        } else if (uBytes >= 2) {
            const auto uHead = static_cast<uint16_t>(uBytesInOrder);
            const auto uTail = static_cast<uint16_t>(uBytesInOrder >> (8 * (uBytes - 2)));
            std::memcpy(pTo, &uHead, 2);
            std::memcpy(pTo + uBytes - 2, &uTail, 2);
        } else {
            pTo[0] = static_cast<uint8_t>(uBytesInOrder);
        }
    }
}

// Template T's nominal context (template 0, or 1 for regions without a record).
template <int T = 0>
[[nodiscard, gnu::always_inline]] inline uint32_t NarrowContext(uint64_t a1, uint64_t a2, uint64_t r0) {
    // Columns x + d of lines 1 and 2 from bit 60 - d to bit 15 - d, where the line registers have them.
    return LineRegisters::NominalUpper<T>(static_cast<uint32_t>(a1 >> 45), static_cast<uint32_t>(a2 >> 45)) |
           Shape<T>::Fixed(static_cast<uint32_t>(r0), 0, 0);
}
// The context bit of pixel x - 1, which a pixel's decision gives the next pixel's context.
template <int T>
inline constexpr uint32_t NARROW_LAST_BIT = static_cast<uint32_t>(Shape<T>::RUN0.nTopBit - Shape<T>::RUN0.Count() + 1);
static_assert(NARROW_LAST_BIT<0> == 4 && NARROW_LAST_BIT<1> == 1);

// The position of the narrow loop: u1, u2 lines 1 and 2 at pixel 0; a1, a2 the same at
// pixel x; r0 the row's pixels left of x, x - 1 in bit 0. A failed decision leaves them all
// at its pixel. With pOut (row y's place in memory) the loop goes on through row uLastRow.
struct NarrowRows {
    uint64_t u1, u2, a1, a2, r0;
    uint32_t x, y;
    uint32_t uLastRow;
    uint8_t* pOut;
    size_t uStride;
};

// Decides from n's pixel to the end of row n.y and, with n.pOut, on through row
// n.uLastRow, each row but the last written to memory as it completes. The last row's
// pixels stay in n.r0. RESULT_SUCCESS, or the failure with n at the pixel. The row ends'
// state stays in n (in memory): the loop keeps only its own in registers.
// Regions of at most NARROW_PAIR_MAX_WIDTH pixels hold lines 1 and 2 interleaved in one
// register, as the wide loop's pair (LineRegisters::PairAt): column c of line 1 in bit
// 2 (28 - c), of line 2 one above, at pixel 0, shifted up 2 per pixel, so that pixel x's
// 13-bit field lies at bit 50 (bit 24 of q >> 26, where PairUpper reads pixel 0's). The
// columns a field reads at and beyond W are 0 whether or not they are in the register, so
// the row's own must fit: W - 1 <= 28.
constexpr uint32_t NARROW_PAIR_MAX_WIDTH = 29;

// Row n.y, decided into r (pixel x in bit W - 1 - x), to memory and up as line 1; n on at
// the next row.
[[gnu::always_inline]] inline void NarrowRowDone(NarrowRows& n, uint64_t r, uint32_t uWidth) {
    StoreRowBytes(n.pOut, r << (64 - uWidth), (size_t{uWidth} + 7) >> 3);
    n.pOut += n.uStride;
    n.u2 = n.u1;
    n.u1 = r << (NARROW_PIXEL_BIT + 1 - uWidth);
    ++n.y;
}

// The pixels of a row register (column c in bit 60 - c) in the even bits of a pair register.
[[nodiscard]] inline uint64_t SpreadRow(uint64_t u) {
    const auto& spread = LineRegisters::detail::SPREAD;
    const uint32_t v = static_cast<uint32_t>(u >> 32);  // column c in bit 28 - c
    return uint64_t{spread[v & 0xFF]} | (uint64_t{spread[(v >> 8) & 0xFF]} << 16) |
           (uint64_t{spread[(v >> 16) & 0xFF]} << 32) | (uint64_t{spread[v >> 24]} << 48);
}
// The same in one instruction (PDEP) in the BMI build, which alone inlines it with bBmi.
template <bool bBmi>
[[nodiscard, gnu::always_inline]] inline uint64_t SpreadRowFor(uint64_t u) {
#if TAVRIX_ROW_LOOP_BMI
    if constexpr (bBmi) return __builtin_ia32_pdep_di(u >> 32, 0x5555555555555555ull);
#endif
    return SpreadRow(u);
}
// The pair register at pixel 0 of the row after NarrowRowDone, uSpread1 (line 1 spread)
// moved on to it.
template <bool bBmi>
[[nodiscard, gnu::always_inline]] inline uint64_t NextPair(const NarrowRows& n, uint64_t& uSpread1) {
    const uint64_t uSpread2 = uSpread1;
    uSpread1 = SpreadRowFor<bBmi>(n.u1);
    return uSpread1 | (uSpread2 << 1);
}

// The rest of a row, from pixel x to its end, where the position is left; on a failure it
// is left at the failed decision's pixel. Few values live across a decision, so that they
// all stay in registers, and the two entries that the next pixel can need are read as
// soon as the decision has stored its own, one of them selected after it; the decision
// itself selects its outcome without a branch (DecideEntrySelected), as a dictionary's
// symbols leave the plain MPS path at about a third of their pixels. The pair form (bPair,
// template 0) holds lines 1 and 2 in q, the pair at pixel x; the other (template 0 or 1)
// in a1 and a2 at x. The pixels still to decide are counted apart from the pixels, so that
// the loop's exit does not wait on the last decision: a marker bit above the row's own in
// r, which the last decision's bit enters beside, was 1 to 4 % slower on a dictionary.
// The pair form goes on through the rows of pRows itself (pRows->pOut set; see
// DecideNarrowRowsBody) rather than return at each row's end: the call, the MQ registers'
// loads and stores and the row's set-up were a tenth of a dictionary's small symbols. What
// the next row needs stays in memory (uSpread1 and *pRows) until the row ends.
struct RowRest {
    uint64_t q, a1, a2, r0;
    uint32_t x;
    uint64_t uSpread1 = 0;        // with pRows: line 1 spread at pixel 0
    NarrowRows* pRows = nullptr;  // the pair form's rows to go on to
};
template <int T, bool bPair, bool bBmi, MqInput INPUT>
[[gnu::always_inline]] inline int32_t DecideRowRestBody(JBG2_ARITHDECODER_STATUS& mq, RowRest& row, uint32_t uWidth) {
    static_assert(T == 0 || !bPair, "the pair register is template 0's");
    constexpr uint32_t LAST = NARROW_LAST_BIT<T>;
    MqDecoderCore<MqCt::InRegister, INPUT> reg(mq);
    uint8_t* const pContexts = mq.pContexts;
    uint64_t q = row.q, a1 = row.a1, a2 = row.a2;
    const uint32_t x = row.x;
    uint64_t r = row.r0;
    uint32_t uLeft = uWidth - x;
    // The context of the pixel, and the next pixel's without the pixel's own bit (bit LAST).
    const auto context = [&]() __attribute__((always_inline)) {
        if constexpr (bPair) return LineRegisters::PairUpper(q >> 26, 0) | ((static_cast<uint32_t>(r) << 4) & 0xF0u);
        else return NarrowContext<T>(a1, a2, r);
    };
    const auto nextContext = [&]() __attribute__((always_inline)) {
        if constexpr (bPair) return LineRegisters::PairUpper(q >> 24, 0) | ((static_cast<uint32_t>(r) << 5) & 0xE0u);
        else return NarrowContext<T>(a1 << 1, a2 << 1, r << 1);
    };
    uint32_t uCX = context();
    uint32_t uEntry = pContexts[uCX];
    int32_t nResult = RESULT_SUCCESS;
    for (;;) {
        const uint32_t uNext = nextContext();
        if (!reg.Renormalise()) [[unlikely]] {
            nResult = RESULT_NEED_MORE_DATA;
            break;
        }
        const int32_t nBit = reg.DecideEntrySelected(pContexts + uCX, uEntry, [](uint32_t) {});
        if (nBit > 1) [[unlikely]] {
            nResult = RESULT_INV_PARAMETER;
            break;
        }
        const uint32_t uBit = static_cast<uint32_t>(nBit);
        r = (r << 1) | uBit;
        if constexpr (bPair) {
            q <<= 2;
        } else {
            a1 <<= 1;
            a2 <<= 1;
        }
        // The next pixel's two entries, one for each value of this pixel, read after the
        // decision's store: the processor reads them ahead all the same (their places do
        // not wait on the decision) and forwards the stored entry when the next context is
        // this one; one of them is selected after.
        const uint32_t uEntry0 = pContexts[uNext], uEntry1 = pContexts[uNext | (1u << LAST)];
        uEntry = uBit ? uEntry1 : uEntry0;
        uCX = uNext | (uBit << LAST);
        if (--uLeft == 0) [[unlikely]] {
            if constexpr (bPair) {
                NarrowRows* const pRows = row.pRows;
                if (pRows != nullptr && pRows->y < pRows->uLastRow) {
                    // On with the next row.
                    NarrowRowDone(*pRows, r, uWidth);
                    q = NextPair<bBmi>(*pRows, row.uSpread1);
                    r = 0;
                    uLeft = uWidth;
                    uCX = context();
                    uEntry = pContexts[uCX];
                    continue;
                }
            }
            break;
        }
    }
    reg.Store(mq);
    row.x = uWidth - uLeft;
    row.r0 = r;
    row.q = q;
    row.a1 = a1;
    row.a2 = a2;
    return nResult;
}
// Out of line, so that the row's few values have the registers to themselves.
template <int T, bool bPair, MqInput INPUT>
[[gnu::noinline]] int32_t DecideRowRest(JBG2_ARITHDECODER_STATUS& mq, RowRest& row, uint32_t uWidth) {
    return DecideRowRestBody<T, bPair, false, INPUT>(mq, row, uWidth);
}
#if TAVRIX_ROW_LOOP_BMI
template <int T, bool bPair, MqInput INPUT>
[[gnu::noinline]] __attribute__((target("bmi,bmi2,lzcnt"), aligned(64))) int32_t DecideRowRestBmi(
    JBG2_ARITHDECODER_STATUS& mq, RowRest& row, uint32_t uWidth) {
    return DecideRowRestBody<T, bPair, true, INPUT>(mq, row, uWidth);
}
#endif
template <int T, bool bPair, bool bBmi, MqInput INPUT>
[[gnu::always_inline]] inline int32_t DecideRowRestFor(JBG2_ARITHDECODER_STATUS& mq, RowRest& row, uint32_t uWidth) {
#if TAVRIX_ROW_LOOP_BMI
    if constexpr (bBmi) return DecideRowRestBmi<T, bPair, INPUT>(mq, row, uWidth);
#endif
    return DecideRowRest<T, bPair, INPUT>(mq, row, uWidth);
}

template <int T, bool bPair, bool bBmi, MqInput INPUT>
[[gnu::always_inline]] inline int32_t DecideNarrowRowsBody(JBG2_ARITHDECODER_STATUS& mq, NarrowRows& n,
                                                           uint32_t uWidth) {
    // The narrow loop is chosen for regions of 1 to DEC_NARROW_MAX_WIDTH pixels only.
    if (uWidth == 0 || uWidth > DEC_NARROW_MAX_WIDTH) __builtin_unreachable();
    RowRest row{0, n.a1, n.a2, n.r0, n.x};  // with bPair, q is the pair at pixel x
    if constexpr (bPair) {
        row.uSpread1 = SpreadRowFor<bBmi>(n.u1);
        row.q = (row.uSpread1 | (SpreadRowFor<bBmi>(n.u2) << 1)) << (2 * row.x);
        if (n.pOut != nullptr) row.pRows = &n;  // the loop goes on through the rows itself
    }
    int32_t nResult = RESULT_SUCCESS;
    for (;;) {
        // The row's rest, out of line (DecideRowRest), which takes the MQ registers from the
        // record and leaves them there.
        if (row.x < uWidth) {
            nResult = DecideRowRestFor<T, bPair, bBmi, INPUT>(mq, row, uWidth);
            if (nResult != RESULT_SUCCESS) break;
        }
        if (n.pOut == nullptr || n.y >= n.uLastRow) break;
        NarrowRowDone(n, row.r0, uWidth);
        if constexpr (bPair) {
            row.q = NextPair<bBmi>(n, row.uSpread1);
        } else {
            row.a1 = n.u1;
            row.a2 = n.u2;
        }
        row.r0 = 0;
        row.x = 0;
    }
    // The pair form leaves a1 and a2 as they came in: they follow from the lines.
    n.a1 = bPair ? n.u1 << row.x : row.a1;
    n.a2 = bPair ? n.u2 << row.x : row.a2;
    n.r0 = row.r0;
    n.x = row.x;
    return nResult;
}

// Template 0 in the pair form where the width allows it; template 1 in the other.
template <int T, bool bBmi, MqInput INPUT>
[[gnu::always_inline]] inline int32_t DecideNarrowRowsEither(JBG2_ARITHDECODER_STATUS& mq, NarrowRows& n,
                                                             uint32_t uWidth) {
    if constexpr (T != 0) {
        return DecideNarrowRowsBody<T, false, bBmi, INPUT>(mq, n, uWidth);
    } else {
        return uWidth <= NARROW_PAIR_MAX_WIDTH ? DecideNarrowRowsBody<T, true, bBmi, INPUT>(mq, n, uWidth)
                                               : DecideNarrowRowsBody<T, false, bBmi, INPUT>(mq, n, uWidth);
    }
}

// MqInput::Bytes for the plug-in's decoding path, MqInput::Pairs for Dec_DecodeNarrowRegion,
// whose window holds the whole region.
template <int T = 0, MqInput INPUT = MqInput::Bytes>
[[gnu::noinline]] int32_t DecideNarrowRows(JBG2_ARITHDECODER_STATUS& mq, NarrowRows& n, uint32_t uWidth) {
    return DecideNarrowRowsEither<T, false, INPUT>(mq, n, uWidth);
}
#if TAVRIX_ROW_LOOP_BMI
template <int T = 0, MqInput INPUT = MqInput::Bytes>
[[gnu::noinline]] __attribute__((target("bmi,bmi2,lzcnt"), aligned(64))) int32_t DecideNarrowRowsBmi(
    JBG2_ARITHDECODER_STATUS& mq, NarrowRows& n, uint32_t uWidth) {
    return DecideNarrowRowsEither<T, true, INPUT>(mq, n, uWidth);
}
#endif
using NarrowFn = int32_t (*)(JBG2_ARITHDECODER_STATUS&, NarrowRows&, uint32_t);

// The narrow loop on the record: its position from the record and line buffers, and back.
int32_t DecodeRowsT0NarrowWith(NarrowFn pfnDecide, struct_JBG2_DECODER_STATUS& s, RowLines& lines,
                               uint32_t* puDataCount, const uint8_t* pStart) {
    JBG2_ARITHDECODER_STATUS& mq = *s.pArithDecoderStatus;
    const uint32_t uWidth = s.uWidth;
    const size_t uRowBytes = (size_t{uWidth} + 7) >> 3;
    const bool bChain = s.pucDirectRows != nullptr && !s.bTPGDON && s.uDirectRowBytes == uRowBytes;
    const uint32_t uRowIn = s.uRow, uColumnIn = s.uColumn;

    NarrowRows n;
    n.u1 = LoadRowBits64(lines.pLine1) >> (63 - NARROW_PIXEL_BIT);
    n.u2 = LoadRowBits64(lines.pLine2) >> (63 - NARROW_PIXEL_BIT);
    n.r0 = uColumnIn == 0 ? 0 : LoadRowBits64(lines.pLine0) >> (64 - uColumnIn);
    n.a1 = n.u1 << uColumnIn;
    n.a2 = n.u2 << uColumnIn;
    n.x = uColumnIn;
    n.y = uRowIn;
    n.uLastRow = s.uHeight - 1;
    n.pOut = bChain ? s.pucDirectRows + size_t{uRowIn} * s.uDirectStride : nullptr;
    n.uStride = s.uDirectStride;

    int32_t nResult = StartIfPending(mq, uColumnIn, uWidth) ? pfnDecide(mq, n, uWidth) : RESULT_NEED_MORE_DATA;
    *puDataCount = static_cast<uint32_t>(mq.pNext - pStart);

    const uint32_t x = n.x, y = n.y;
    if (y != uRowIn) {
        // Rows uRowIn .. y - 1 ended here: the line buffers rotated as often, lines 1 and 2
        // and the history ring (D is 2 for the nominal AT pixels) holding rows y - 1 and y - 2.
        for (uint32_t i = (y - uRowIn) % 3; i > 0; --i) RotateLines(s.pnLineIndex, s.nLines);
        s.uRow = y;
        lines = LinesOf(s);
        StoreRowBits64(s.ppucLine[s.pnLineIndex[1]], n.u1 << (63 - NARROW_PIXEL_BIT));
        StoreRowBits64(s.ppucLine[s.pnLineIndex[2]], n.u2 << (63 - NARROW_PIXEL_BIT));
        StoreRowBits64(s.ppucHistory[HistorySlot(y - 1, s.ucHistoryDepth)], n.u1 << (63 - NARROW_PIXEL_BIT));
        if (y - 1 > uRowIn)
            StoreRowBits64(s.ppucHistory[HistorySlot(y - 2, s.ucHistoryDepth)], n.u2 << (63 - NARROW_PIXEL_BIT));
    }
    // The decided part of the row; the rest of line 0 is decided later (or lies past the
    // width and must stay 0).
    if (x != 0) StoreRowBits64(lines.pLine0, n.r0 << (64 - x));
    s.uColumn = x;
    s.uResumeRow = DEC_NO_RESUME;
    if (nResult != RESULT_SUCCESS) {
        RecordStop<0>(s, x, NarrowContext(n.a1, n.a2, n.r0), static_cast<uint8_t>(n.r0),
                      static_cast<uint8_t>(LineRegisters::At(lines.pLine1, x) >> (16 - Shape<0>::LOOK_AHEAD)),
                      static_cast<uint8_t>(LineRegisters::At(lines.pLine2, x) >> (15 - Shape<0>::LINE2_NEWEST)));
        if (y != uRowIn) StartATRows(s);
    } else if (x != uColumnIn || y != uRowIn) {
        // CX of the last decision, pixel W - 1 (x is W > 0 here).
        const uint32_t uLastCX = NarrowContext(n.u1 << (x - 1), n.u2 << (x - 1), n.r0 >> 1);
        s.wCX = static_cast<uint16_t>(uLastCX);
        s.ucATBits = static_cast<uint8_t>(uLastCX & 0xFu);
    }
    return nResult;
}

// A whole region by the narrow loop, from blank rows, without the record.
int32_t DecodeNarrowRegionWith(NarrowFn pfnDecide, JBG2_ARITHDECODER_STATUS& mq, uint32_t uWidth, uint32_t uHeight,
                               uint8_t* pOut, size_t uStride) {
    if (!StartIfPending(mq, 0, uWidth)) return RESULT_NEED_MORE_DATA;
    NarrowRows n{};
    n.uLastRow = uHeight - 1;
    n.pOut = pOut;
    n.uStride = uStride;
    const int32_t nResult = pfnDecide(mq, n, uWidth);
    if (nResult != RESULT_SUCCESS) return nResult;
    StoreRowBytes(n.pOut, n.r0 << (64 - uWidth), (size_t{uWidth} + 7) >> 3);
    return RESULT_DECODE_DONE;
}

int32_t DecodeRowsT0Narrow(struct_JBG2_DECODER_STATUS& s, RowLines& lines, uint32_t* puDataCount,
                           const uint8_t* pStart) {
    return DecodeRowsT0NarrowWith(DecideNarrowRows<0>, s, lines, puDataCount, pStart);
}
#if TAVRIX_ROW_LOOP_BMI
int32_t DecodeRowsT0NarrowBmi(struct_JBG2_DECODER_STATUS& s, RowLines& lines, uint32_t* puDataCount,
                              const uint8_t* pStart) {
    return DecodeRowsT0NarrowWith(DecideNarrowRowsBmi<0>, s, lines, puDataCount, pStart);
}
#endif

// A row loop decides the rest of the current row; one that goes on to later rows itself
// (the narrow loop) leaves lines on the row it ends on.
using RowFn = int32_t (*)(struct_JBG2_DECODER_STATUS&, RowLines&, uint32_t*, const uint8_t*);
// Indexed by ucRowLoop: RowLoopIndex(template, nominal AT), or DEC_ROW_LOOP_T0_BMI and on.
// clang-format off
constexpr RowFn ROW_LOOPS[DEC_ROW_LOOP_COUNT] = {
    DecodeRowFast<0, false>, DecodeRowT0Nominal,
    DecodeRowFast<1, false>, DecodeRowFast<1, true>,
    DecodeRowFast<2, false>, DecodeRowFast<2, true>,
    DecodeRowFast<3, false>, DecodeRowFast<3, true>,
#if TAVRIX_ROW_LOOP_BMI
    DecodeRowT0NominalBmi,
#else
    DecodeRowT0Nominal,  // not chosen without the BMI build
#endif
    DecodeRowsT0Narrow,
#if TAVRIX_ROW_LOOP_BMI
    DecodeRowsT0NarrowBmi,
#else
    DecodeRowsT0Narrow,  // not chosen without the BMI build
#endif
    DecodeRowT0Selected,
#if TAVRIX_ROW_LOOP_BMI
    DecodeRowT0SelectedBmi,
#else
    DecodeRowT0Selected,  // not chosen without the BMI build
#endif
};
// clang-format on
static_assert(RowLoopIndex(3, true) + 1 == DEC_ROW_LOOP_T0_BMI && DEC_ROW_LOOP_T0_BMI + 1 == DEC_ROW_LOOP_T0_NARROW &&
              DEC_ROW_LOOP_T0_NARROW + 1 == DEC_ROW_LOOP_T0_NARROW_BMI &&
              DEC_ROW_LOOP_T0_NARROW_BMI + 1 == DEC_ROW_LOOP_T0_SELECTED &&
              DEC_ROW_LOOP_T0_SELECTED + 1 == DEC_ROW_LOOP_T0_SELECTED_BMI);

// The row loop of the record.
[[nodiscard]] inline RowFn RowLoopOf(const struct_JBG2_DECODER_STATUS& s) {
    return ROW_LOOPS[s.ucRowLoop < std::size(ROW_LOOPS) ? s.ucRowLoop : 0];
}

// A region whose rows go to memory (pucDirectRows) and that has no TPGDON goes on from the
// row just completed (lines) to the next ones in a chain, as long as its row loop completes
// them, without the rest of DecodeRows in between: no SLTP decision comes between its rows,
// and delivering a row is a copy. A row is ended as DecodeRows ends it but for the windows,
// look-ahead and AT columns, which every row loop hands back where it stops (RecordStop)
// and DecodeRows resets after the chain's last row; the AT rows are set for the loops that
// read them, and otherwise once, where the chain stops. Returns the last row loop's
// result, with the record and lines on the row it was on.
[[gnu::noinline]] int32_t ChainRows(struct_JBG2_DECODER_STATUS& s, RowLines& lines, size_t uRowBytes, RowFn pfnRow,
                                    uint32_t* puDataCount, const uint8_t* pStart) {
    const bool bATRowsRead = s.ucRowLoop < DEC_ROW_LOOP_T0_BMI && s.ucRowLoop != RowLoopIndex(s.ucTemplate, true);
    const bool bThreeLines = s.nLines == 3;
    uint8_t* pOut = s.pucDirectRows + size_t{s.uRow} * s.uDirectStride;
    int32_t nRow;
    do {
        CopyRowBytes(pOut, lines.pLine0, s.uDirectRowBytes);
        pOut += s.uDirectStride;
        EndRow(s, lines.pLine0, uRowBytes);
        lines = RowLines{s.ppucLine[s.pnLineIndex[0]], lines.pLine0, bThreeLines ? lines.pLine1 : nullptr};
        s.uColumn = 0;
        if (bATRowsRead) StartATRows(s);
        nRow = pfnRow(s, lines, puDataCount, pStart);
    } while (nRow == RESULT_SUCCESS && s.uRow + 1 < s.uHeight);
    if (nRow != RESULT_SUCCESS && !bATRowsRead) StartATRows(s);
    return nRow;
}

// The procedure around the decided rows, shared by both paths: SLTP and the AT rows at the
// start of a row, typical rows, delivery and the row end. With bResumed the current row
// has just been completed by its row loop and only its end is left.
template <bool bFast>
[[gnu::noinline]] int32_t DecodeRows(struct_JBG2_DECODER_STATUS& s, uint32_t* puDataCount, LOADDISPATCH* pDispatch,
                                     const uint8_t* pStart, bool bResumed) {
    JBG2_ARITHDECODER_STATUS& mq = *s.pArithDecoderStatus;
    RowFn pfnRow = nullptr;
    if constexpr (bFast) pfnRow = RowLoopOf(s);

    const uint32_t uWidth = s.uWidth;
    // Row copies move the bytes of W pixels; the set-up checked that the host's rows are
    // no longer than the line buffers, so the host reads nothing beyond them either.
    const size_t uRowBytes = static_cast<size_t>((uint64_t{uWidth} + 7) >> 3);
    const uint32_t uATCount = static_cast<uint32_t>(s.nATCount);

    while (s.uRow < s.uHeight) {
        // Start of a row: the SLTP decision (T.88 6.2.5.7) and the rows the AT pixels read.
        if (s.uColumn == 0 && s.bNewRow && s.bTPGDON) {
            const int32_t nSltp = Dec_ArithDecodPixel(&mq, s.nSLTPContext);
            *puDataCount = static_cast<uint32_t>(mq.pNext - pStart);
            if (nSltp != 0 && nSltp != 1) return DecisionFailed(mq, nSltp);
            s.nLTP ^= nSltp;
        }
        if (s.bNewRow) {
            StartATRows(s);
            s.bNewRow = 0;
        }

        RowLines lines = LinesOf(s);
        if (bResumed) {
            bResumed = false;  // decided above
        } else if (s.bTPGDON && s.nLTP) {
            // A typical row repeats the row above; row 0 repeats the white row above the page.
            std::memcpy(lines.pLine0, lines.pLine1, uRowBytes);
        } else {
            int32_t nRow;
            if constexpr (bFast) {
                nRow = pfnRow(s, lines, puDataCount, pStart);
                if (nRow == RESULT_SUCCESS && s.pucDirectRows != nullptr && !s.bTPGDON && s.uRow + 1 < s.uHeight)
                    nRow = ChainRows(s, lines, uRowBytes, pfnRow, puDataCount, pStart);
            } else {
                nRow = DecodeRowReference(s, lines, puDataCount, pStart);
            }
            if (nRow != RESULT_SUCCESS) return nRow;
        }

        if (s.pucDirectRows != nullptr) {
            CopyRowBytes(s.pucDirectRows + size_t{s.uRow} * s.uDirectStride, lines.pLine0, s.uDirectRowBytes);
        } else {
            uint32_t uFlags = ROW_FLAGS;
            if (s.uRow == 0) uFlags |= ROW_FIRST;
            if (s.uRow == s.uHeight - 1) uFlags |= ROW_LAST;
            const int32_t nSink = pDispatch->pfnCallback(pDispatch->pFileInfo, pDispatch->pBitmap, lines.pLine0, uFlags,
                                                         static_cast<int32_t>(s.uRow), 1, pDispatch->pUserData);
            if (nSink != RESULT_SUCCESS) {
                // The reader cannot tell the sink's RESULT_NEED_MORE_DATA or RESULT_DECODE_DONE
                // from its own signals; both would
                // make it go on (feeding 0xFF without end) or take the image as complete.
                return nSink == RESULT_NEED_MORE_DATA || nSink == RESULT_DECODE_DONE ? 0 : nSink;
            }
        }

        EndRow(s, lines.pLine0, uRowBytes);
        s.uColumn = 0;
        s.bNewRow = 1;
        for (int32_t i = 0; i < s.nLines; ++i) s.pucLineWindow[i] = 0;
        s.nNextUp1 = 0;
        s.nNextUp2 = TEMPLATE_WINDOWS[s.ucTemplate].nLine2FirstColumn;
        const int8_t anATX[4] = {s.A1X, s.A2X, s.A3X, s.A4X};
        for (uint32_t i = 0; i < uATCount; ++i) s.pnATColumn[i] = anATX[i];
    }
    return RESULT_DECODE_DONE;
}

template <bool bFast>
int32_t DecodeData(struct_JBG2_DECODER_STATUS* pDecState, uint32_t* puDataCount, LOADDISPATCH* pDispatch) {
    struct_JBG2_DECODER_STATUS& s = *pDecState;
    const uint8_t* const pStart = s.pArithDecoderStatus->pNext;
    *puDataCount = 0;
    bool bResumed = false;
    if constexpr (bFast) {
        // A call that continues a decided row, the usual call when bytes come one at a
        // time: straight into its row loop, and back out when the row is not complete,
        // without the set-up of the whole procedure.
        if (!s.bNewRow && s.uRow < s.uHeight && !(s.bTPGDON && s.nLTP)) {
            RowLines lines = LinesOf(s);
            const int32_t nRow = RowLoopOf(s)(s, lines, puDataCount, pStart);
            if (nRow != RESULT_SUCCESS) return nRow;
            bResumed = true;
        }
    }
    return DecodeRows<bFast>(s, puDataCount, pDispatch, pStart, bResumed);
}

}  // namespace

uint8_t Dec_ChooseRowLoop(const struct_JBG2_DECODER_STATUS& s) {
    const bool bNominal = Dec_HasNominalAT(s);
    if (Dec_NarrowLoopTakes(s.ucTemplate, bNominal, s.uWidth)) return Dec_NarrowRowLoop();
    if (s.ucTemplate == 0 && bNominal && Dec_RowLoopRunsHere(DEC_ROW_LOOP_T0_BMI)) return DEC_ROW_LOOP_T0_BMI;
    return RowLoopIndex(s.ucTemplate, bNominal);
}

uint8_t Dec_NarrowRowLoop() {
    return Dec_RowLoopRunsHere(DEC_ROW_LOOP_T0_NARROW_BMI) ? DEC_ROW_LOOP_T0_NARROW_BMI : DEC_ROW_LOOP_T0_NARROW;
}

namespace {
// Each wide nominal loop of template 0 and the one that selects each outcome in its place.
struct SelectingLoop {
    uint8_t ucBranching, ucSelecting;
};
constexpr SelectingLoop SELECTING_LOOPS[] = {{DEC_ROW_LOOP_T0_BMI, DEC_ROW_LOOP_T0_SELECTED_BMI},
                                             {RowLoopIndex(0, true), DEC_ROW_LOOP_T0_SELECTED}};
}  // namespace

uint8_t Dec_UnpredictableRowLoop(uint8_t ucRowLoop) {
    for (const SelectingLoop& loop : SELECTING_LOOPS)
        if (ucRowLoop == loop.ucBranching) return loop.ucSelecting;
    return ucRowLoop;
}

uint8_t Dec_PredictableRowLoop(uint8_t ucRowLoop) {
    for (const SelectingLoop& loop : SELECTING_LOOPS)
        if (ucRowLoop == loop.ucSelecting) return loop.ucBranching;
    return ucRowLoop;
}

bool Dec_RowLoopRunsHere(uint8_t ucRowLoop) {
    if (ucRowLoop != DEC_ROW_LOOP_T0_BMI && ucRowLoop != DEC_ROW_LOOP_T0_NARROW_BMI &&
        ucRowLoop != DEC_ROW_LOOP_T0_SELECTED_BMI)
        return ucRowLoop < DEC_ROW_LOOP_COUNT;
#if TAVRIX_ROW_LOOP_BMI
    return CpuHasBmiAndLzcnt();
#else
    return false;
#endif
}

bool Dec_RowLoopFits(const struct_JBG2_DECODER_STATUS& s, uint8_t ucRowLoop) {
    if (!Dec_RowLoopRunsHere(ucRowLoop) || s.ucTemplate > 3) return false;
    if (ucRowLoop == DEC_ROW_LOOP_T0_BMI || ucRowLoop == DEC_ROW_LOOP_T0_SELECTED ||
        ucRowLoop == DEC_ROW_LOOP_T0_SELECTED_BMI)
        return s.ucTemplate == 0 && Dec_HasNominalAT(s);
    if (ucRowLoop == DEC_ROW_LOOP_T0_NARROW || ucRowLoop == DEC_ROW_LOOP_T0_NARROW_BMI)
        return Dec_NarrowLoopTakes(s.ucTemplate, Dec_HasNominalAT(s), s.uWidth);
    return ucRowLoop == RowLoopIndex(s.ucTemplate, false) ||
           (ucRowLoop == RowLoopIndex(s.ucTemplate, true) && Dec_HasNominalAT(s));
}

bool Dec_HasNominalAT(const struct_JBG2_DECODER_STATUS& s) {
    // A1X .. A4Y are consecutive bytes of the record, in the order IsNominalAT reads.
    static_assert(offsetof(struct_JBG2_DECODER_STATUS, A4Y) == offsetof(struct_JBG2_DECODER_STATUS, A1X) + 7);
    return s.ucTemplate <= 3 && IsNominalAT(s.ucTemplate, &s.A1X);
}

int32_t Dec_DecodeData(struct_JBG2_DECODER_STATUS* pDecState, uint32_t* puDataCount, LOADDISPATCH* pDispatch) {
    return DecodeData<true>(pDecState, puDataCount, pDispatch);
}

int32_t Dec_DecodeNarrowRegion(JBG2_ARITHDECODER_STATUS* pArith, uint8_t ucRowLoop, uint8_t ucTemplate, uint32_t uWidth,
                               uint32_t uHeight, uint8_t* pOut, size_t uStride) {
    if (pArith == nullptr || pOut == nullptr || !Dec_NarrowRegionTakes(ucTemplate, true, uWidth) || uHeight == 0 ||
        uStride < (size_t{uWidth} + 7) / 8)
        return RESULT_INV_PARAMETER;
    // The whole region's input is in the window: its bytes may enter in pairs.
    constexpr MqInput PAIRS = MqInput::Pairs;
    NarrowFn pfnDecide = ucTemplate == 0 ? DecideNarrowRows<0, PAIRS> : DecideNarrowRows<1, PAIRS>;
#if TAVRIX_ROW_LOOP_BMI
    if (ucRowLoop == DEC_ROW_LOOP_T0_NARROW_BMI && Dec_RowLoopRunsHere(ucRowLoop))
        pfnDecide = ucTemplate == 0 ? DecideNarrowRowsBmi<0, PAIRS> : DecideNarrowRowsBmi<1, PAIRS>;
#else
    (void)ucRowLoop;
#endif
    return DecodeNarrowRegionWith(pfnDecide, *pArith, uWidth, uHeight, pOut, uStride);
}

int32_t Dec_DecodeDataReference(struct_JBG2_DECODER_STATUS* pDecState, uint32_t* puDataCount,
                                LOADDISPATCH* pDispatch) {
    return DecodeData<false>(pDecState, puDataCount, pDispatch);
}

}  // namespace Tavrix::Kernel::Codecs
