/*
 * Checks the codec from two sides. LoadCounted takes a stream through describe, size checks,
 * allocation and the codec's load, and its callback hands each row on to the host's sink while
 * keeping count. ReferenceDecode reads the region's parameters from the file bytes and rebuilds
 * the image pixel by pixel: ReferenceMq turns coded bytes into decisions, and pixels already
 * decoded form the context of the next one. SaveSeed and SeedImage start from a seed's pixels
 * instead, so a test can compare a loaded or decoded image with its source.
 */
#include "reliability_support.hpp"

#include <cstring>

#include "entry/codec.hpp"
#include "kernel/row_io.hpp"
#include "mq/mq_table.hpp"

namespace reliability {

using namespace Tavrix::Kernel;
using namespace Tavrix::Kernel::Codecs;

namespace {

// uRows is both the number of rows the sink accepted and the row number expected next. bInOrder
// never returns to true once a row broke the rule.
struct RowCounter {
    uint32_t uRows = 0;
    uint32_t uHeight = 0;
    bool bInOrder = true;
};

int32_t CountingSink(FILEINFO* pFileInfo, BitmapHandle* pBitmap, uint8_t* pRow, uint32_t uFlags, int32_t nRow,
                     int32_t nLines, void* pUserData) {
    auto& counter = *static_cast<RowCounter*>(pUserData);
    // The flags must match exactly, so a page of one row needs ROW_FIRST and ROW_LAST together on
    // row 0.
    uint32_t uExpected = ROW_FLAGS;
    if (nRow == 0) uExpected |= ROW_FIRST;
    if (static_cast<uint32_t>(nRow) + 1 == counter.uHeight) uExpected |= ROW_LAST;
    if (nRow < 0 || static_cast<uint32_t>(nRow) != counter.uRows || uFlags != uExpected) counter.bInOrder = false;
    const int32_t nResult = LoadRowSink(pFileInfo, pBitmap, pRow, uFlags, nRow, nLines, nullptr);
    // A row the sink refused is not counted, so uRows tells how many rows really arrived.
    if (nResult == RESULT_SUCCESS) ++counter.uRows;
    return nResult;
}

// Reads four bytes, high byte first; the caller makes sure that u + 3 is inside the vector. The
// bytes are widened before the shift because one of 0x80 or more would not fit a signed int after
// << 24.
uint32_t BE32(const std::vector<uint8_t>& v, size_t u) {
    return (uint32_t{v[u]} << 24) | (uint32_t{v[u + 1]} << 16) | (uint32_t{v[u + 2]} << 8) | v[u + 3];
}

// T.88 Annex E software-conventions decoder (INITDEC, DECODE, BYTEIN, RENORMD), over the
// bytes [uStart, uEnd) of the file followed by 0xFF without end.
class ReferenceMq {
public:
    // Loads two bytes and shifts by 7, so the upper half of m_C can be compared with Qe at once.
    // Bytes 84 C7 give 0x84C700, then 0x42638000 with m_CT = 1. An end beyond the file is cut to
    // its size.
    ReferenceMq(const std::vector<uint8_t>& file, size_t uStart, size_t uEnd)
        : m_file(file), m_uEnd(uEnd < file.size() ? uEnd : file.size()), m_uBP(uStart), m_ctx(65536, 0) {
        m_B = Byte(m_uBP);
        m_C = m_B << 16;
        ByteIn();
        m_C <<= 7;
        m_CT -= 7;
        m_A = 0x8000;
    }
    int Decode(uint32_t uCX) {
        // One byte per context: bit 7 is the more probable symbol, the low seven bits are the
        // index into JBG_LSZ.
        uint8_t& e = m_ctx[uCX];
        const uint32_t uI = e & 0x7F;
        const int nMps = e >> 7;
        const uint32_t uQe = JBG_LSZ[uI];
        int nD;
        m_A -= uQe;
        if ((m_C >> 16) < uQe) {  // LPS_EXCHANGE
            // Once Qe is taken off, the rest can be smaller than Qe; the symbols then swap places.
            // With m_A = 0x8000 and Qe = 0x5601 the rest is 0x29FF, so this branch yields the more
            // probable symbol.
            if (m_A < uQe) {
                nD = nMps;
                e = MqAfterMps(e);
            } else {
                nD = 1 - nMps;
                e = MqAfterLps(e);
            }
            m_A = uQe;
            RenormD();
        } else {
            m_C -= uQe << 16;
            // While m_A keeps its top bit, neither the state nor the shift register changes;
            // states move only together with a renormalization.
            if ((m_A & 0x8000) != 0) return nMps;
            if (m_A < uQe) {  // MPS_EXCHANGE
                nD = 1 - nMps;
                e = MqAfterLps(e);
            } else {
                nD = nMps;
                e = MqAfterMps(e);
            }
            RenormD();
        }
        return nD;
    }

private:
    uint32_t Byte(size_t u) const { return u < m_uEnd ? m_file[u] : 0xFFu; }
    void ByteIn() {
        if (m_B == 0xFF) {
            // 0xFF followed by a byte above 0x8F is a marker. The position stays put and 1 bits
            // are fed from then on, which also covers reading past m_uEnd, where Byte gives 0xFF.
            if (Byte(m_uBP + 1) > 0x8F) {
                m_C += 0xFF00;
                m_CT = 8;
            } else {
                ++m_uBP;
                m_B = Byte(m_uBP);
                // After 0xFF the next byte carries a stuffed bit, so it goes in one place higher
                // and only seven shifts pass before the next byte is due.
                m_C += m_B << 9;
                m_CT = 7;
            }
        } else {
            ++m_uBP;
            m_B = Byte(m_uBP);
            m_C += m_B << 8;
            m_CT = 8;
        }
    }
    void RenormD() {
        do {
            if (m_CT == 0) ByteIn();
            m_A <<= 1;
            m_C <<= 1;
            --m_CT;
        } while ((m_A & 0x8000) == 0);
    }

    // Held by reference, so the file's bytes must outlive the decoder.
    const std::vector<uint8_t>& m_file;
    size_t m_uEnd;
    size_t m_uBP;
    uint32_t m_A = 0, m_C = 0, m_B = 0;
    int m_CT = 0;
    std::vector<uint8_t> m_ctx;
};

// Indexed by template. These contexts share m_ctx with the pixel contexts, so they must follow the
// same numbering as ReferenceContext.
constexpr uint32_t SLTP_CONTEXT[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};  // this codec's numbering

}  // namespace

LoadOutcome LoadCounted(MemoryRedirects& redirects, uint64_t uMaxPixels) {
    LoadOutcome out;
    FILEINFO info{};
    out.nResult = DescribeFile(redirects, "in.jb2", info);
    if (out.nResult != RESULT_SUCCESS) return out;
    out.nWidth = info.Width;
    out.nHeight = info.Height;
    // Must come before the casts below, which would turn a negative size into a huge one.
    if (info.Width < 0 || info.Height < 0) {
        out.nResult = HOST_RESULT_BAD_SIZE;
        return out;
    }
    // Width 0 counts as 1 so that the height alone can exceed the limit: 0 by 2^31 - 1 gives
    // 2147483647, above the default of 4194304. Both factors are below 2^31, so the 64-bit product
    // cannot overflow.
    const uint64_t uWorkWidth = info.Width > 0 ? static_cast<uint64_t>(info.Width) : 1;
    if (uWorkWidth * static_cast<uint64_t>(info.Height) > uMaxPixels) {
        out.nResult = HOST_RESULT_TOO_LARGE;
        return out;
    }
    Bitmap bitmap;
    if (!bitmap.Allocate(info.Width, info.Height)) {
        out.nResult = RESULT_NO_MEMORY;
        return out;
    }
    InstallKernel();
    RowCounter counter;
    // Set before the load, because the callback needs the height to know which row is the last.
    counter.uHeight = static_cast<uint32_t>(info.Height);
    LOADDISPATCH dispatch;
    dispatch.pszFile = "in.jb2";
    dispatch.pBitmap = bitmap.Handle();
    dispatch.pFileInfo = &info;
    dispatch.pRedirects = &redirects;
    dispatch.pfnCallback = CountingSink;
    dispatch.pUserData = &counter;
    Codec codec;
    out.nResult = codec.fltLoad(dispatch);
    // Copied whatever fltLoad returned, so a failed load still reports its rows and the pixels
    // written so far.
    out.uRows = counter.uRows;
    out.bRowsInOrder = counter.bInOrder;
    out.image = testsupport::Image(static_cast<uint32_t>(info.Width), static_cast<uint32_t>(info.Height));
    for (int32_t y = 0; y < info.Height; ++y)
        for (int32_t x = 0; x < info.Width; ++x)
            if (bitmap.Pixel(x, y)) out.image.Set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 1);
    return out;
}

int32_t SaveSeed(MemoryRedirects& out, const Tavrix::Seeds::SeedFile& seed) {
    Bitmap bitmap;
    if (!bitmap.Allocate(seed.nWidth, seed.nHeight)) return RESULT_NO_MEMORY;
    // Index 0 is white and index 1 black, in line with the seed's pixels, where 1 is black.
    const RgbQuad palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    bitmap.SetPalette(palette, 2);
    for (int32_t y = 0; y < seed.nHeight; ++y)
        for (int32_t x = 0; x < seed.nWidth; ++x) bitmap.SetPixel(x, y, seed.Pixel(x, y));
    return SaveFile(out, "out.jb2", bitmap, seed.options);
}

testsupport::Image SeedImage(const Tavrix::Seeds::SeedFile& seed) {
    testsupport::Image image(static_cast<uint32_t>(seed.nWidth), static_cast<uint32_t>(seed.nHeight));
    for (int32_t y = 0; y < seed.nHeight; ++y)
        for (int32_t x = 0; x < seed.nWidth; ++x)
            if (seed.Pixel(x, y)) image.Set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 1);
    return image;
}

bool ReferenceDecode(const std::vector<uint8_t>& file, testsupport::Image& image) {
    using Tavrix::Seeds::OFS_REGION;
    // 31 is 29 bytes up to the adaptive offsets plus the two that templates 1 to 3 have. Template
    // 0 has eight, so the size is tested again once the template is known.
    if (file.size() < OFS_REGION + 31) return false;
    const uint32_t uWidth = BE32(file, 24), uHeight = BE32(file, 28);
    const uint8_t ucFlags = file[OFS_REGION + 28];
    testsupport::RegionParams p;
    // Flags of 0x0C give template 2 with typical prediction on.
    p.nTemplate = (ucFlags >> 1) & 3;
    p.bTPGDON = (ucFlags & 8) != 0;
    const size_t uAtCount = p.nTemplate == 0 ? 8 : 2;
    if (file.size() < OFS_REGION + 29 + uAtCount) return false;
    for (size_t i = 0; i < uAtCount; ++i) p.at[i] = static_cast<int8_t>(file[OFS_REGION + 29 + i]);
    const size_t uStart = OFS_REGION + 29 + uAtCount;
    const uint32_t uLength = BE32(file, Tavrix::Seeds::OFS_REGION_LENGTH);
    const uint32_t uHeader = Tavrix::Seeds::RegionDataHeaderSize(p.nTemplate);
    // An unknown length runs to the end of the file. A length below the header size wraps to
    // nearly 2^32, and ReferenceMq then cuts the end back to the file size.
    const size_t uEnd = uLength == 0xFFFFFFFFu ? file.size() : uStart + uint32_t(uLength - uHeader);

    image = testsupport::Image(uWidth, uHeight);
    ReferenceMq mq(file, uStart, uEnd);
    int nLtp = 0;
    for (uint32_t y = 0; y < uHeight; ++y) {
        if (p.bTPGDON) {
            // The decoded bit toggles nLtp rather than setting it: while it is 1, rows repeat the
            // one above and use up no pixel decisions.
            nLtp ^= mq.Decode(SLTP_CONTEXT[p.nTemplate]);
            if (nLtp) {
                for (uint32_t x = 0; x < uWidth; ++x) image.Set(x, y, image.Get(x, int64_t{y} - 1));
                continue;
            }
        }
        // Strictly left to right, since each context reads pixels set just before.
        for (uint32_t x = 0; x < uWidth; ++x) image.Set(x, y, mq.Decode(testsupport::ReferenceContext(image, p, x, y)));
    }
    return true;
}

}  // namespace reliability
