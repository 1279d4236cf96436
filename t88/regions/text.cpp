/*
 * Decodes a text region by reading symbol instances one after another and composing each into the
 * region's bitmap. Instances come in strips: a strip sets a base T and a first S, and each later
 * instance moves S on by a coded difference and the previous symbol's extent. Values hides whether
 * an integer is arithmetic or Huffman coded. Reads must stay in stream order, while drawing an
 * unrefined instance lags behind them. The Huffman table of the symbol IDs can itself be read from
 * a bit stream.
 */
#include "t88/regions/text.hpp"

#include <string>

#include "t88/error.hpp"
#include "t88/page/compose.hpp"
#include "t88/regions/refinement.hpp"
#include "t88/huffman/bit_reader.hpp"
#include "t88/huffman/huffman_table.hpp"

namespace Tavrix::T88 {
namespace {

[[noreturn]] void Refuse(const std::string& sWhat) { throw Error(sWhat); }

// One Huffman value; OOB only where the caller allows it.
int64_t ReadHuffman(const HuffmanTable* pTable, BitReader& bits, bool* pbOutOfBand, const char* pszWhat) {
    if (pTable == nullptr) Refuse(std::string("no Huffman table for ") + pszWhat);
    const HuffmanValue v = pTable->Decode(bits);
    if (v.bOutOfBand) {
        if (pbOutOfBand == nullptr) Refuse(std::string("out-of-band value where none may occur: ") + pszWhat);
        *pbOutOfBand = true;
        return 0;
    }
    if (pbOutOfBand != nullptr) *pbOutOfBand = false;
    return v.nValue;
}

// The value of one of the region's integers in whichever coding the region uses.
class Values {
public:
    Values(const TextParams& p, TextSources& s) : m_p(p), m_s(s) {}

    // False for OOB where bAllowOob; throws on OOB otherwise.
    bool Get(IntDecoder TextArithCoders::*pCoder, const HuffmanTable* pTable, const char* pszWhat, bool bAllowOob,
             int64_t& nValue) {
        // The arithmetic decoder reports OOB by returning false; pTable is not looked at on this
        // path, so callers may pass null for it.
        if (!m_p.bHuffman) {
            if ((m_s.pCoders->*pCoder).Decode(*m_s.pArith, nValue)) return true;
            if (!bAllowOob) Refuse(std::string("out-of-band value where none may occur: ") + pszWhat);
            return false;
        }
        bool bOob = false;
        // With OOB not allowed, the null flag makes ReadHuffman throw, so bOob stays false and Get
        // returns true.
        nValue = ReadHuffman(pTable, *m_s.pBits, bAllowOob ? &bOob : nullptr, pszWhat);
        return !bOob;
    }
    int64_t Must(IntDecoder TextArithCoders::*pCoder, const HuffmanTable* pTable, const char* pszWhat) {
        int64_t n = 0;
        (void)Get(pCoder, pTable, pszWhat, false, n);
        return n;
    }

private:
    const TextParams& m_p;
    TextSources& m_s;
};

}  // namespace

// Smallest u with 2^u >= n: 5 gives 3, 4 gives 2, and both 0 and 1 give 0.
uint32_t CeilLog2(uint64_t n) {
    uint32_t u = 0;
    while ((uint64_t{1} << u) < n) ++u;
    return u;
}

TextArithCoders::TextArithCoders(uint32_t uSymCodeLength) : iaid(uSymCodeLength) {}

Bitmap DecodeTextRegion(const TextParams& p, uint32_t uWidth, uint32_t uHeight,
                        std::span<const PackedSymbol* const> symbols, TextSources& s) {
    Bitmap region(uWidth, uHeight, p.bDefaultPixel);
    Values values(p, s);
    const int64_t nStrips = int64_t{1} << p.uLogStrips;

    // The first delta is negated, later ones are added. With strips of 4, a first value of 1 and
    // then 3 put the first strip at -4 + 12 = 8.
    int64_t nStripT = -values.Must(&TextArithCoders::iadt, p.pDt, "strip delta T") * nStrips;
    int64_t nFirstS = 0;
    uint64_t uInstances = 0;
    // The work of a region is its instances' pixels: a few instances of a huge symbol, or
    // many of one, could otherwise ask for any amount. Real pages cover their region about
    // once; four times the pixel limit is refused.
    const uint64_t uMaxInstancePixels = 4 * s.uMaxPixels;
    uint64_t uInstancePixels = 0;
    const bool bRight = p.ucRefCorner == CORNER_TOPRIGHT || p.ucRefCorner == CORNER_BOTTOMRIGHT;
    const bool bBottom = p.ucRefCorner == CORNER_BOTTOMLEFT || p.ucRefCorner == CORNER_BOTTOMRIGHT;
    // Places an instance whose S before its own extent is nS; returns its extent in S less 1,
    // which the next instance of the strip starts from.
    auto place = [&](BitmapView symbol, int64_t nS, int64_t nT) -> int64_t {
        const int64_t nWi = symbol.uWidth, nHi = symbol.uHeight;
        uInstancePixels += uint64_t{symbol.uWidth} * symbol.uHeight;
        if (uInstancePixels > uMaxInstancePixels)
            Refuse("symbol instances of more than " + std::to_string(uMaxInstancePixels) +
                   " pixels in all, four times the pixel limit");
        // S moves to the reference corner before that corner is turned into the top left.
        // Untransposed, with a right corner, width 5 and nS 10, nS becomes 14 and nX 14 - 4 = 10;
        // the 4 returned moves the caller's S to 14, the last column covered.
        if (!p.bTransposed && bRight) nS += nWi - 1;
        if (p.bTransposed && bBottom) nS += nHi - 1;
        int64_t nX = p.bTransposed ? nT : nS;
        int64_t nY = p.bTransposed ? nS : nT;
        if (bRight) nX -= nWi - 1;
        if (bBottom) nY -= nHi - 1;
        Compose(region, symbol, nX, nY, p.ucCombOp);
        return p.bTransposed ? nHi - 1 : nWi - 1;
    };
    // An unrefined instance is placed once the next instance's ID is decoded (or its strip
    // ends): its symbol, anywhere in the dictionaries, is fetched from memory while the
    // decoder takes the next S, T and ID, which do not depend on it. Placed at once, the
    // fetch is most of an instance's time on a page of text.
    struct Pending {
        const PackedSymbol* pSymbol = nullptr;
        int64_t nS = 0, nT = 0;
    } pending;
    auto placePending = [&]() -> int64_t {
        // Nothing waits at a strip's start or after a refined instance; 0 then leaves S unchanged.
        if (pending.pSymbol == nullptr) return 0;
        const int64_t nExtent = place(pending.pSymbol->View(), pending.nS, pending.nT);
        pending.pSymbol = nullptr;
        return nExtent;
    };
    while (uInstances < p.uNumInstances) {
        nStripT += values.Must(&TextArithCoders::iadt, p.pDt, "strip delta T") * nStrips;
        bool bFirst = true;
        int64_t nCurS = 0;
        // A strip ends at OOB, or when the instance count is reached, in which case no closing OOB
        // is read.
        while (uInstances < p.uNumInstances) {
            if (bFirst) {
                // The first S is relative to the first S of the strip before, not to where that
                // strip ended.
                nFirstS += values.Must(&TextArithCoders::iafs, p.pFs, "first symbol S");
                nCurS = nFirstS;
                bFirst = false;
            } else {
                int64_t nDs = 0;
                if (!values.Get(&TextArithCoders::iads, p.pDs, "symbol S difference", true, nDs)) break;
                nCurS += nDs + p.nDsOffset;
            }
            // T within the strip, coded only when strips are taller than one row: with nStripT 8
            // and nCurT 2 the instance lies at T 10.
            int64_t nCurT = 0;
            if (p.uLogStrips != 0) {
                if (p.bHuffman) nCurT = s.pBits->ReadBits(static_cast<int>(p.uLogStrips));
                else nCurT = values.Must(&TextArithCoders::iait, nullptr, "symbol T");
            }
            const int64_t nT = nStripT + nCurT;

            // Huffman regions code the ID with a table if there is one, else in a fixed number of
            // bits; a code length of 0 reads nothing and means symbol 0.
            uint64_t uId;
            if (!p.bHuffman) uId = s.pCoders->iaid.Decode(*s.pArith);
            else if (p.pSymbolIds != nullptr)
                uId = static_cast<uint64_t>(ReadHuffman(p.pSymbolIds, *s.pBits, nullptr, "symbol ID"));
            else uId = p.uSymCodeLength == 0 ? 0 : s.pBits->ReadBits(static_cast<int>(p.uSymCodeLength));
            if (uId >= symbols.size())
                Refuse("symbol ID " + std::to_string(uId) + " out of range (" + std::to_string(symbols.size()) +
                       " symbols)");
            const PackedSymbol* const pSymbol = symbols[uId];
            __builtin_prefetch(pSymbol);
            // The previous symbol's extent must be in nCurS before this instance uses it. Drawing
            // that symbol now, ahead of a refined instance, also keeps stream order, which matters
            // where instances overlap.
            nCurS += placePending();
            ++uInstances;

            int nRefine = 0;
            if (p.bRefine)
                nRefine = p.bHuffman
                              ? s.pBits->ReadBit()
                              : static_cast<int>(values.Must(&TextArithCoders::iari, nullptr, "refinement flag"));
            if (!nRefine) {
                pending = Pending{pSymbol, nCurS, nT};
                continue;
            }
            const BitmapView symbol = pSymbol->View();
            const int64_t nRdw = values.Must(&TextArithCoders::iardw, p.pRdw, "refinement delta width");
            const int64_t nRdh = values.Must(&TextArithCoders::iardh, p.pRdh, "refinement delta height");
            const int64_t nRdx = values.Must(&TextArithCoders::iardx, p.pRdx, "refinement X offset");
            const int64_t nRdy = values.Must(&TextArithCoders::iardy, p.pRdy, "refinement Y offset");
            const int64_t nW = int64_t{symbol.uWidth} + nRdw, nH = int64_t{symbol.uHeight} + nRdh;
            // Checked before the bitmap is allocated. The 32-bit limits on each side come first,
            // so that the product cannot overflow 64 bits.
            if (nW < 0 || nH < 0 || nW > 0xFFFFFFFFll || nH > 0xFFFFFFFFll ||
                static_cast<uint64_t>(nW) * static_cast<uint64_t>(nH) > s.uMaxPixels)
                Refuse("refined symbol of " + std::to_string(nW) + " x " + std::to_string(nH) + " pixels");
            RefinementParams rp;
            rp.ucTemplate = p.ucRTemplate;
            for (int i = 0; i < 4; ++i) rp.at[i] = p.rat[i];
            // Half the size change, rounded down, plus the coded offset: nRdw -3 and nRdx 1 give
            // -2 + 1 = -1.
            rp.nDx = static_cast<int32_t>((nRdw >> 1) + nRdx);
            rp.nDy = static_cast<int32_t>((nRdh >> 1) + nRdy);
            Bitmap refined(static_cast<uint32_t>(nW), static_cast<uint32_t>(nH));
            if (p.bHuffman) {
                const int64_t nSize = ReadHuffman(p.pRsize, *s.pBits, nullptr, "refinement data size");
                // Huffman coded regions carry each refinement as a byte-aligned block of nSize
                // bytes with an arithmetic decoder of its own, while the contexts carry on from
                // one instance to the next. The bit reader resumes right after the block, however
                // much of it the decoder used.
                s.pBits->AlignToByte();
                const std::span<const uint8_t> rest = s.pBits->Rest();
                if (nSize < 0 || static_cast<uint64_t>(nSize) > rest.size())
                    Refuse("refinement data of " + std::to_string(nSize) + " bytes runs past the segment");
                ArithDecoder dec(rest.first(static_cast<size_t>(nSize)), uint64_t{refined.uWidth} * refined.uHeight);
                DecodeRefinement(dec, *s.pRefinementContexts, symbol, rp, refined);
                *s.pBits = BitReader(rest.subspan(static_cast<size_t>(nSize)));
            } else {
                DecodeRefinement(*s.pArith, *s.pRefinementContexts, symbol, rp, refined);
            }
            // Placed at once: refined dies with this iteration, so it could not be left pending.
            nCurS += place(refined, nCurS, nT);
        }
        (void)placePending();  // the strip's last
    }
    (void)placePending();
    return region;
}

std::unique_ptr<HuffmanTable> ReadSymbolIdTable(BitReader& bits, uint32_t uNumSymbols) {
    HuffmanLine runLines[35];
    for (int i = 0; i < 35; ++i)
        runLines[i] = HuffmanLine{i, static_cast<uint8_t>(bits.ReadBits(4)), 0, HuffmanLine::Kind::Normal};
    const HuffmanTable runCodes = HuffmanTable::Build(runLines);
    std::vector<HuffmanLine> lines;
    lines.reserve(uNumSymbols);
    // A line's index is its symbol ID, so a run must not pass uNumSymbols; the loop below then
    // ends with exactly one line per symbol.
    auto push = [&](uint32_t uLength, uint64_t uCount) {
        if (lines.size() + uCount > uNumSymbols)
            Refuse("symbol ID table gives more code lengths than the " + std::to_string(uNumSymbols) + " symbols");
        for (uint64_t i = 0; i < uCount; ++i)
            lines.push_back(HuffmanLine{static_cast<int32_t>(lines.size()), static_cast<uint8_t>(uLength), 0,
                                        HuffmanLine::Kind::Normal});
    };
    while (lines.size() < uNumSymbols) {
        const int64_t nCode = ReadHuffman(&runCodes, bits, nullptr, "symbol ID code length");
        // Codes 0 to 31 are a length themselves, 32 repeats the last one 3 to 6 times, 33 and 34
        // give runs of 3 to 10 and 11 to 138 zeros. Extra bits of 2 after code 32 make 5 copies.
        if (nCode < 32) {
            push(static_cast<uint32_t>(nCode), 1);
        } else if (nCode == 32) {
            if (lines.empty()) Refuse("symbol ID table repeats a code length before the first");
            push(lines.back().ucPrefixLength, 3 + bits.ReadBits(2));
        } else if (nCode == 33) {
            push(0, 3 + bits.ReadBits(3));
        } else {
            push(0, 11 + bits.ReadBits(7));
        }
    }
    bits.AlignToByte();
    return std::make_unique<HuffmanTable>(HuffmanTable::Build(lines));
}

}  // namespace Tavrix::T88
