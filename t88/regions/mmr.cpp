// The MMR decoder. Each row is decoded into its list of changing elements (the places where
// the colour changes, the first one a change to black) from the list of the row above, as
// T.6's coding procedure sees rows; then the row's black runs are filled in a byte at a time.
#include "t88/regions/mmr.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "generic/row_bits.hpp"
#include "t88/error.hpp"
#include "t88/regions/mmr_codes.hpp"

namespace Tavrix::T88 {

namespace {

using namespace MmrCodes;

// The next bits of the data, left-aligned in a 64-bit word refilled a byte or eight at a
// time. Past the end the word fills with zeros, which make no code that goes on for long:
// the bits consumed are checked against the bits there are at the end of each row and
// before each refusal (CheckNotPastEnd), so a code read from those zeros is refused as
// short data, as if each code had been checked.
class MmrBits {
public:
    explicit MmrBits(std::span<const uint8_t> data)
        : m_pStart(data.data()),
          m_p(data.data()),
          m_pEnd(data.data() + data.size()),
          m_uTotal(uint64_t{data.size()} * 8) {}

    // At least 25 valid bits in the word after this.
    void Refill() {
        if (m_nBits > 24) return;
        if (m_pEnd - m_p >= 8) {
            m_uWord |= Kernel::Codecs::LoadRowBits64(m_p) >> m_nBits;
            const int nBytes = (63 - m_nBits) >> 3;
            m_p += nBytes;
            m_nBits += nBytes * 8;
            return;
        }
        while (m_nBits <= 56) {
            uint64_t uByte = 0;
            if (m_p < m_pEnd) uByte = *m_p++;
            else ++m_uZeroBytes;
            m_uWord |= uByte << (56 - m_nBits);
            m_nBits += 8;
        }
    }
    [[nodiscard]] uint32_t Peek(int nCount) const { return static_cast<uint32_t>(m_uWord >> (64 - nCount)); }
    // The nCount bits after the first nSkip.
    [[nodiscard]] uint32_t PeekAfter(int nSkip, int nCount) const {
        return static_cast<uint32_t>((m_uWord << nSkip) >> (64 - nCount));
    }
    void Consume(int nCount) {
        m_uWord <<= nCount;
        m_nBits -= nCount;
    }
    // Bits consumed: those loaded into the word less those still in it.
    [[nodiscard]] uint64_t Position() const {
        return (static_cast<uint64_t>(m_p - m_pStart) + m_uZeroBytes) * 8 - static_cast<uint64_t>(m_nBits);
    }
    [[nodiscard]] uint64_t BitsLeft() const {
        const uint64_t uPos = Position();
        return uPos >= m_uTotal ? 0 : m_uTotal - uPos;
    }
    void CheckNotPastEnd() const {
        if (Position() > m_uTotal) [[unlikely]]
            throw Error("MMR data ends early (" + std::to_string(m_uTotal / 8) + " bytes)");
    }

private:
    const uint8_t* m_pStart;
    const uint8_t* m_p;
    const uint8_t* m_pEnd;
    uint64_t m_uTotal;
    uint64_t m_uWord = 0;       // next bits, MSB first
    int m_nBits = 0;            // valid bits in m_uWord
    uint64_t m_uZeroBytes = 0;  // zero bytes loaded past the end
};

// A refusal of what the data says, or of short data where the zeros past its end led here.
// The reader comes by value: a reader whose address is never taken keeps its word and
// counts in registers, where every code's consumption is a shift and a subtraction.
[[noreturn, gnu::noinline, gnu::cold]] void Refuse(MmrBits bits, const std::string& sWhat, uint32_t uRow,
                                                   int64_t nColumn) {
    bits.CheckNotPastEnd();
    throw Error("MMR data, row " + std::to_string(uRow) + " column " + std::to_string(nColumn < 0 ? 0 : nColumn) +
                ": " + sWhat);
}

// One run: make-up codes, then a terminating code (T.4 4.1.1); at most uLimit pixels.
template <class Table>
[[gnu::always_inline]] inline uint32_t DecodeRun(MmrBits& bits, const Table& table, uint32_t uLimit, uint32_t uRow,
                                                 int64_t nColumn) {
    uint64_t uRun = 0;
    for (;;) {
        bits.Refill();
        Entry entry = table.entries[bits.Peek(Table::FIRST_BITS)];
        int nLength = entry.ucLength;
        if (entry.ucKind == ENTRY_SUB) {
            entry = table.entries[entry.wValue + bits.PeekAfter(Table::FIRST_BITS, Table::SECOND_BITS)];
            nLength = Table::FIRST_BITS + entry.ucLength;
        }
        if (entry.ucKind != ENTRY_RUN) {
            if (bits.BitsLeft() < 13) Refuse(bits, "the data ends in a run", uRow, nColumn);
            Refuse(bits,
                   entry.ucKind == EOL_ENTRY ? "an end-of-line code inside a row" : "a run code that does not exist",
                   uRow, nColumn);
        }
        bits.Consume(nLength);
        uRun += entry.wValue;
        if (uRun > uLimit)
            Refuse(bits, "a run of " + std::to_string(uRun) + " pixels goes past the row's end", uRow, nColumn);
        if (entry.wValue < 64) return static_cast<uint32_t>(uRun);
    }
}

// Sets the pixels uFrom to uTo - 1 of a row to black.
inline void FillBlack(uint8_t* pRow, uint32_t uFrom, uint32_t uTo) {
    if (uFrom >= uTo) return;
    const uint32_t uFirstByte = uFrom >> 3, uLastByte = (uTo - 1) >> 3;
    const auto ucHead = static_cast<uint8_t>(0xFFu >> (uFrom & 7));
    const auto ucTail = static_cast<uint8_t>(0xFFu << (7 - ((uTo - 1) & 7)));
    if (uFirstByte == uLastByte) {
        pRow[uFirstByte] |= static_cast<uint8_t>(ucHead & ucTail);
        return;
    }
    pRow[uFirstByte] |= ucHead;
    if (uLastByte > uFirstByte + 1) std::memset(pRow + uFirstByte + 1, 0xFF, uLastByte - uFirstByte - 1);
    pRow[uLastByte] |= ucTail;
}

// A row of uStride bytes, uWidth pixels, with a bit set at each change of colour made into
// its pixels: the running XOR from the left, 64 pixels at a time without a branch, which
// rows of many short runs take faster than a fill per run.
inline void ChangesToPixels(uint8_t* pRow, size_t uStride, uint32_t uWidth) {
    uint64_t uCarry = 0;  // all 1s while the colour left of the word is black
    size_t i = 0;
    for (; i + 8 <= uStride; i += 8) {
        uint64_t w = Kernel::Codecs::LoadRowBits64(pRow + i);
        w ^= w >> 1;
        w ^= w >> 2;
        w ^= w >> 4;
        w ^= w >> 8;
        w ^= w >> 16;
        w ^= w >> 32;
        w ^= uCarry;
        uCarry = 0 - (w & 1);
        Kernel::Codecs::StoreRowBits64(pRow + i, w);
    }
    for (; i < uStride; ++i) {
        uint32_t b = pRow[i];
        b ^= b >> 1;
        b ^= b >> 2;
        b ^= b >> 4;
        b ^= static_cast<uint32_t>(uCarry) & 0xFFu;
        uCarry = 0 - uint64_t{b & 1u};
        pRow[i] = static_cast<uint8_t>(b);
    }
    if ((uWidth & 7) != 0) pRow[uStride - 1] &= static_cast<uint8_t>(0xFFu << (8 - (uWidth & 7)));
}

}  // namespace

Bitmap DecodeMmr(std::span<const uint8_t> data, uint32_t uWidth, uint32_t uHeight, size_t* puBytesConsumed) {
    Bitmap bitmap(uWidth, uHeight);
    MmrBits bits(data);
    // Changing elements of the reference row and of the row being decoded, strictly
    // increasing (a change back at the same place cancels the one before), followed by
    // three entries of uWidth so that b1 and b2 always exist. At most uWidth + 1 changes.
    std::vector<uint32_t> reference(size_t{uWidth} + 8, uWidth), current(size_t{uWidth} + 8, uWidth);
    const int64_t nWidth = uWidth;

    uint32_t uRow = 0;
    for (; uRow < uHeight; ++uRow) {
        uint32_t* const pRef = reference.data();
        uint32_t* const pCur = current.data();
        size_t uCount = 0;
        auto Push = [&](uint32_t uAt) {
            if (uCount && pCur[uCount - 1] == uAt) --uCount;
            else pCur[uCount++] = uAt;
        };
        int64_t nA0 = -1;         // a0; -1 before the row's first pixel
        uint32_t uColour = 0;     // colour of a0: 0 white, 1 black
        size_t k = 0;             // index of b1 in pRef; pRef[k] is a change to colour 1 - uColour

        bits.Refill();
        if (bits.Peek(EOFB_BITS) == EOFB_CODE && bits.BitsLeft() >= EOFB_BITS) {
            bits.Consume(EOFB_BITS);   // EOFB before the last row: the rest of the bitmap is white
            break;
        }
        while (nA0 < nWidth) {
            // b1: the first change on the reference row right of a0 to the colour opposite a0's.
            // The previous b1 is at most one entry too far: a change of colour flips the parity
            // wanted, and a vertical code moves a1 at most 3 left of b1, which the strictly
            // increasing entries two before b1 cannot pass.
            if (k > 0) --k;
            if ((k & 1) != uColour) ++k;
            while (int64_t{pRef[k]} <= nA0) k += 2;   // ends at the trailing uWidth entries
            const uint32_t uB1 = pRef[k];
            bits.Refill();
            const ModeEntry mode = MODE_TABLE[bits.Peek(7)];
            switch (mode.mode) {
            case Mode::Vertical: {
                bits.Consume(mode.ucLength);
                const int64_t nA1 = int64_t{uB1} + mode.cDelta;
                if (nA1 < (nA0 < 0 ? 0 : nA0) || nA1 > nWidth)
                    Refuse(bits, "a vertical code puts a1 at " + std::to_string(nA1) + ", outside the row", uRow, nA0);
                Push(static_cast<uint32_t>(nA1));
                nA0 = nA1;
                uColour ^= 1;
                break;
            }
            case Mode::Horizontal: {
                bits.Consume(mode.ucLength);
                const uint32_t uStart = nA0 < 0 ? 0 : static_cast<uint32_t>(nA0);
                const uint32_t uRun1 = uColour ? DecodeRun(bits, BLACK_TABLE, uWidth - uStart, uRow, nA0)
                                               : DecodeRun(bits, WHITE_TABLE, uWidth - uStart, uRow, nA0);
                const uint32_t uA1 = uStart + uRun1;
                const uint32_t uRun2 = uColour ? DecodeRun(bits, WHITE_TABLE, uWidth - uA1, uRow, uA1)
                                               : DecodeRun(bits, BLACK_TABLE, uWidth - uA1, uRow, uA1);
                Push(uA1);
                Push(uA1 + uRun2);
                nA0 = uA1 + uRun2;
                break;
            }
            case Mode::Pass:
                bits.Consume(mode.ucLength);
                nA0 = pRef[k + 1];   // b2; the colour stays
                break;
            case Mode::Extension:
                Refuse(bits, "an extension code (uncompressed mode or another T.6 extension), which T.88 does not use",
                       uRow, nA0);
            default:
                if (bits.BitsLeft() < 12) Refuse(bits, "the data ends inside the row", uRow, nA0);
                if (bits.Peek(12) == 1) Refuse(bits, "an end-of-line code inside a row", uRow, nA0);
                Refuse(bits, "a code that does not exist", uRow, nA0);
            }
        }
        // The row's pixels from its changes: black from each even entry to the next. Rows of
        // more changes than bytes (noise, halftone planes) by their running XOR.
        uint8_t* const pRow = bitmap.Row(uRow);
        if (uCount > bitmap.uStride) {
            for (size_t i = 0; i < uCount; ++i)
                if (pCur[i] < uWidth) pRow[pCur[i] >> 3] ^= static_cast<uint8_t>(0x80u >> (pCur[i] & 7));
            ChangesToPixels(pRow, bitmap.uStride, uWidth);
        } else {
            for (size_t i = 0; i < uCount; i += 2) FillBlack(pRow, pCur[i], i + 1 < uCount ? pCur[i + 1] : uWidth);
        }
        for (size_t i = uCount; i < uCount + 3; ++i) pCur[i] = uWidth;
        reference.swap(current);
        bits.CheckNotPastEnd();
    }
    if (uRow == uHeight) {
        bits.Refill();
        if (bits.BitsLeft() >= EOFB_BITS && bits.Peek(EOFB_BITS) == EOFB_CODE) bits.Consume(EOFB_BITS);
    }
    if (puBytesConsumed) *puBytesConsumed = static_cast<size_t>((bits.Position() + 7) / 8);
    return bitmap;
}

}  // namespace Tavrix::T88
