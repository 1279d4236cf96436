/*
 * Turns bilevel images into whole JBIG2 files with a plain reference encoder and runs such files
 * through fltLoad, capturing what the loader did. Pixels go from an Image through EncodeRegion and
 * its MqEncoder to BuildFile; Load then serves the bytes from a ByteStream and reads the bitmap
 * back as an Image that can be compared with the first. The stream and the row callback record
 * their calls and can fail or stop on request. An MqEncoder takes its Encode calls first and a
 * single Finish last.
 */
#include "test_support.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "entry/codec.hpp"
#include "host/kernel_methods.hpp"
#include "kernel/row_io.hpp"
#include "mq/mq_table.hpp"

namespace testsupport {

using namespace Tavrix::Kernel::Codecs;

// ---- ByteStream -------------------------------------------------------------------------

namespace {
// A made-up address used as an identity to compare, not to dereference. It is non-null because
// Open returns nullptr for failure.
StreamHandle TheHandle() { return reinterpret_cast<StreamHandle>(uintptr_t{0x1000}); }
}  // namespace

StreamHandle ByteStream::Open(const char*, int32_t nMode, int32_t nAccess, int32_t nShare) {
    nLastMode = nMode;
    nLastAccess = nAccess;
    nLastShare = nShare;
    if (bFailOpen) return nullptr;
    ++nOpens;
    uPos = 0;
    return TheHandle();
}

uint32_t ByteStream::Read(StreamHandle pStream, void* pBuffer, uint32_t uCount) {
    if (pStream != TheHandle() || nOpens == nCloses) throw std::logic_error("read on a stream not open");
    reads.push_back({uPos, uCount});
    // Matches the start offset exactly: with nFailReadAt = 13, a read of 20 bytes from 0 succeeds.
    // uPos does not move on failure, so a retry fails again.
    if (nFailReadAt >= 0 && uPos == static_cast<uint64_t>(nFailReadAt)) return READ_FAILED;
    const uint64_t uLeft = uPos < m_data.size() ? m_data.size() - uPos : 0;
    const uint32_t uGot = static_cast<uint32_t>(uLeft < uCount ? uLeft : uCount);
    if (uGot) std::memcpy(pBuffer, m_data.data() + uPos, uGot);
    uPos += uGot;
    return uGot;
}

uint32_t ByteStream::Write(StreamHandle, const void*, uint32_t) {
    ++nOtherCalls;
    return 0;
}

int64_t ByteStream::Seek(StreamHandle, int64_t, int32_t) {
    ++nOtherCalls;
    return -1;
}

void ByteStream::Close(StreamHandle pStream) {
    if (pStream != TheHandle()) throw std::logic_error("close of an unknown stream");
    ++nCloses;
}

// ---- Images -----------------------------------------------------------------------------

Image RandomImage(uint32_t w, uint32_t h, uint32_t uSeed, int nPercent, bool bRepeatRows) {
    Image img(w, h);
    // The C++ standard fixes this generator's sequence, and the draws are reduced with % instead
    // of a distribution, so a seed gives the same image with any standard library.
    std::mt19937 rng(uSeed);
    for (uint32_t y = 0; y < h; ++y) {
        if (bRepeatRows && y > 0 && rng() % 3 == 0) {
            if (img.Stride()) std::memcpy(&img.data[y * img.Stride()], &img.data[(y - 1) * img.Stride()], img.Stride());
            continue;
        }
        if (bRepeatRows && rng() % 5 == 0) continue;  // a white row, typical on row 0
        for (uint32_t x = 0; x < w; ++x) img.Set(x, y, int(rng() % 100) < nPercent);
    }
    return img;
}

// ---- MQ encoder -------------------------------------------------------------------------

MqEncoder::MqEncoder() : contexts(65536, 0), m_buf(1, 0) {}

// Moves the finished top bits of m_C into the buffer and sets m_CT to the shifts left until the
// next byte. The last byte stays open to a carry until its successor is written. ucB must not be
// used after push_back, which may move the buffer.
void MqEncoder::ByteOut() {
    uint8_t& ucB = m_buf.back();
    // After 0xFF the new byte takes bits 20 to 26 as data and the carry, bit 27, as its top bit,
    // so no carry has to ripple back through the 0xFF.
    if (ucB == 0xFF) {
        m_buf.push_back(uint8_t(m_C >> 20));
        m_C &= 0xFFFFF;
        m_CT = 7;
    } else if (m_C < 0x8000000) {
        m_buf.push_back(uint8_t(m_C >> 19));
        m_C &= 0x7FFFF;
        m_CT = 8;
    } else {
        ++ucB;  // the carry
        if (ucB == 0xFF) {
            // The increment made 0xFF, so the seven-bit rule applies to the next byte. The carry
            // is already spent and must be cleared, or it would appear again as that byte's top
            // bit.
            m_C &= 0x7FFFFFF;
            m_buf.push_back(uint8_t(m_C >> 20));
            m_C &= 0xFFFFF;
            m_CT = 7;
        } else {
            m_buf.push_back(uint8_t(m_C >> 19));
            m_C &= 0x7FFFF;
            m_CT = 8;
        }
    }
}

void MqEncoder::RenormE() {
    do {
        m_A <<= 1;
        m_C <<= 1;
        if (--m_CT == 0) ByteOut();
    } while ((m_A & 0x8000) == 0);
}

void MqEncoder::Encode(uint32_t uCX, int nBit) {
    uint8_t& e = contexts.at(uCX);
    const uint32_t uI = e & 0x7F;
    const int nMps = e >> 7;
    const uint32_t uQe = JBG_LSZ[uI];
    m_A -= uQe;
    if (nBit == nMps) {
        if ((m_A & 0x8000) == 0) {
            // The MPS normally takes the upper part, above uQe; when that part is the smaller one,
            // the two symbols swap. With m_A = 0x8000 and uQe = 0x5601 the remainder is 0x29FF, so
            // the MPS takes 0x5601 and m_C stays.
            if (m_A < uQe) m_A = uQe;
            else m_C += uQe;
            e = uint8_t((e & 0x80) | JBG_NMPS[uI]);
            RenormE();
        } else {
            m_C += uQe;
        }
    } else {
        if (m_A < uQe) m_C += uQe;
        else m_A = uQe;
        // XOR rather than OR: bit 7 of the table entry, when set, flips the MPS kept in bit 7 of
        // e.
        e = uint8_t((e & 0x80) ^ JBG_NLPS[uI]);
        RenormE();
    }
}

std::vector<uint8_t> MqEncoder::Finish() {
    // Any value in [m_C, m_C + m_A) ends the stream correctly, so the low bits are filled with
    // ones as far as that allows. With m_C = 0x10000 and m_A = 0x8000 the fill gives 0x1FFFF, not
    // below 0x18000, and is lowered to 0x17FFF.
    const uint32_t uTemp = m_C + m_A;  // SETBITS
    m_C |= 0xFFFF;
    if (m_C >= uTemp) m_C -= 0x8000;
    m_C <<= m_CT;
    ByteOut();
    m_C <<= m_CT;
    ByteOut();
    // The placeholder byte can be dropped because no carry reaches it: m_C + m_A starts at 0x8000,
    // coding never raises it, and the twelve doublings before the first ByteOut bring it to
    // 0x8000000 at most.
    return std::vector<uint8_t>(m_buf.begin() + 1, m_buf.end());
}

// ---- Reference context former -----------------------------------------------------------

namespace {
struct Px {
    int dx, dy, at;  // at > 0: AT pixel number
};
// Most significant bit first: the fixed pixels in raster order, then A1..A4.
// clang-format off
const std::vector<Px> TEMPLATE_PIXELS[4] = {
    {{-1, -2, 0}, {0, -2, 0}, {1, -2, 0}, {-2, -1, 0}, {-1, -1, 0}, {0, -1, 0}, {1, -1, 0}, {2, -1, 0},
     {-4, 0, 0}, {-3, 0, 0}, {-2, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}},
    {{-1, -2, 0}, {0, -2, 0}, {1, -2, 0}, {2, -2, 0}, {-2, -1, 0}, {-1, -1, 0}, {0, -1, 0}, {1, -1, 0},
     {2, -1, 0}, {-3, 0, 0}, {-2, 0, 0}, {-1, 0, 0}, {0, 0, 1}},
    {{-1, -2, 0}, {0, -2, 0}, {1, -2, 0}, {-2, -1, 0}, {-1, -1, 0}, {0, -1, 0}, {1, -1, 0}, {-2, 0, 0},
     {-1, 0, 0}, {0, 0, 1}},
    {{-3, -1, 0}, {-2, -1, 0}, {-1, -1, 0}, {0, -1, 0}, {1, -1, 0}, {-4, 0, 0}, {-3, 0, 0}, {-2, 0, 0},
     {-1, 0, 0}, {0, 0, 1}},
};
// clang-format on
// T.88 6.2.5.7's SLTP contexts, as they stand and moved into the numbering above (worked
// out by hand from T.88's template figures).
const uint32_t SLTP[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
// Template 3 shows the move: 0x0195 has A1 at bit 4. Taking that bit down to bit 0 and sliding
// bits 0 to 3 up by one gives 0x018B.
const uint32_t SLTP_T88[4] = {0x3953, 0x079A, 0x00E3, 0x018B};
}  // namespace

// Shifts in one bit per template entry, so the last entry ends up as bit 0. Pixels outside the
// image read as 0. With nominal template 3 and (0, 0) the one black pixel, pixel (1, 0) finds it
// at offset (-1, 0), the second last entry, and gets context 2.
uint32_t ReferenceContext(const Image& img, const RegionParams& p, int64_t x, int64_t y) {
    uint32_t uCX = 0;
    for (const Px& px : TEMPLATE_PIXELS[p.nTemplate]) {
        int64_t dx = px.dx, dy = px.dy;
        if (px.at) {
            // AT number 3 reads at[4] and at[5]. The offsets must point to pixels coded earlier,
            // the ones a decoder has; img holds the whole picture and would not reveal a wrong
            // one.
            dx = p.at[2 * (px.at - 1)];
            dy = p.at[2 * (px.at - 1) + 1];
        }
        uCX = (uCX << 1) | uint32_t(img.Get(x + dx, y + dy));
    }
    return uCX;
}

std::vector<uint8_t> EncodeRegion(const Image& img, const RegionParams& p) {
    MqEncoder enc;
    EncodeRegionInto(enc, img, p);
    return enc.Finish();
}

void EncodeRegionInto(MqEncoder& enc, const Image& img, const RegionParams& p) {
    const uint32_t uSltp = (p.bT88Sltp ? SLTP_T88 : SLTP)[p.nTemplate];
    // Starts afresh for each region, unlike the contexts in enc, which carry over.
    int nLtp = 0;
    for (uint32_t y = 0; y < img.uHeight; ++y) {
        if (p.bTPGDON) {
            bool bSame = true;
            for (uint32_t x = 0; x < img.uWidth && bSame; ++x) bSame = img.Get(x, y) == img.Get(x, int64_t(y) - 1);
            const int nTypical = bSame ? 1 : 0;
            // Codes the change of the typical flag, not the flag itself: rows typical, typical,
            // not typical give 1, 0, 1. Row 0 is compared with white, so a blank first row is
            // typical.
            enc.Encode(uSltp, nTypical ^ nLtp);
            nLtp = nTypical;
            if (nLtp) continue;
        }
        for (uint32_t x = 0; x < img.uWidth; ++x) enc.Encode(ReferenceContext(img, p, x, y), img.Get(x, y));
    }
}

// ---- Files ------------------------------------------------------------------------------

void PutBE32(std::vector<uint8_t>& v, size_t uOffset, uint32_t uValue) {
    for (int i = 0; i < 4; ++i) v.at(uOffset + i) = uint8_t(uValue >> (24 - 8 * i));
}

namespace {
void AppendBE32(std::vector<uint8_t>& v, uint32_t u) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(u >> (24 - 8 * i)));
}
// Writes 11 bytes. The zero after the type says that no other segment is referred to; a longer
// form would shift later offsets such as OFS_GB.
void AppendSegmentHeader(std::vector<uint8_t>& v, uint32_t uNumber, uint8_t ucType, uint8_t ucPage,
                         uint32_t uLength) {
    AppendBE32(v, uNumber);
    v.push_back(ucType);
    v.push_back(0);
    v.push_back(ucPage);
    AppendBE32(v, uLength);
}
}  // namespace

std::vector<uint8_t> BuildFile(const FileParams& f, const std::vector<uint8_t>& coded) {
    // Eight ID bytes, a flag byte and the page count make 13, OFS_PAGE_INFO. The 11-byte segment
    // header then puts the width at 24 and the height at 28, where Load reads them, and the 19
    // data bytes end at OFS_GB.
    std::vector<uint8_t> v = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
    AppendBE32(v, 1);
    AppendSegmentHeader(v, f.auSgm[0], 48, f.ucPageAssociation, 19);
    AppendBE32(v, f.uWidth);
    AppendBE32(v, f.uHeight);
    AppendBE32(v, 0);
    AppendBE32(v, 0);
    v.push_back(f.ucPageFlags);
    v.push_back(0);
    v.push_back(0);

    std::vector<uint8_t> data = coded;
    // With an unknown length the marker is what ends the data, so it is added even when bMarker is
    // false.
    if (f.bLengthUnknown || f.bMarker) {
        data.push_back(0xFF);
        data.push_back(0xAC);
    }
    if (f.bLengthUnknown) AppendBE32(data, f.uHeight);
    const int nT = f.region.nTemplate;
    const uint32_t uHeader = nT == 0 ? 26 : 20;
    // A known length covers the region header too: template 0 with 10 coded bytes and the marker
    // gives 26 + 12 = 38.
    AppendSegmentHeader(v, f.auSgm[1], f.ucGBType, f.ucPageAssociation,
                        f.bLengthUnknown ? 0xFFFFFFFFu : uint32_t(uHeader + data.size()));
    AppendBE32(v, f.uWidth);
    AppendBE32(v, f.uHeight);
    AppendBE32(v, 0);
    AppendBE32(v, 0);
    v.push_back(0);
    v.push_back(uint8_t((nT << 1) | (f.region.bTPGDON ? 8 : 0)));
    for (int i = 0; i < (nT == 0 ? 8 : 2); ++i) v.push_back(uint8_t(f.region.at[i]));
    v.insert(v.end(), data.begin(), data.end());
    AppendSegmentHeader(v, f.auSgm[2], 49, f.ucPageAssociation, 0);
    AppendSegmentHeader(v, f.auSgm[3], 51, f.ucPageAssociation, 0);
    return v;
}

std::vector<uint8_t> MakeFile(const Image& img, FileParams f) {
    f.uWidth = img.uWidth;
    f.uHeight = img.uHeight;
    return BuildFile(f, EncodeRegion(img, f.region));
}

// ---- Loading ----------------------------------------------------------------------------

TestBitmap::TestBitmap(int32_t w, int32_t h, int32_t nPerspective) {
    handle.Width = w;
    handle.Height = h;
    handle.BitsPerPixel = 1;
    handle.ViewPerspective = nPerspective;
    // Rounds up to 4 bytes: width 32 gives 63 >> 3 = 7, masked to 4, and width 33 gives 8. The
    // 64-bit sum cannot overflow for a very large width.
    handle.BytesPerLine = uint32_t(((int64_t{w} + 31) >> 3) & ~int64_t{3});
    store.assign(size_t(handle.BytesPerLine) * size_t(h > 0 ? h : 0), 0);
    handle.pData = store.empty() ? nullptr : store.data();
}

Image TestBitmap::ToImage() const {
    Image img(uint32_t(handle.Width), uint32_t(handle.Height));
    if (img.Stride() == 0) return img;
    for (int32_t y = 0; y < handle.Height; ++y) {
        const int32_t nStored = handle.ViewPerspective == Tavrix::Kernel::BOTTOM_LEFT ? handle.Height - 1 - y : y;
        // Bits past the width in a row's last byte are copied as they are, and Image's operator==
        // compares them too.
        std::memcpy(&img.data[size_t(y) * img.Stride()], &store[size_t(nStored) * handle.BytesPerLine],
                    img.Stride());
    }
    return img;
}

namespace {
struct Recorder {
    LoadRun* pRun;
    const LoadSetup* pSetup;
};
int32_t RecordingSink(FILEINFO* pInfo, BitmapHandle* pBitmap, uint8_t* pRow, uint32_t uFlags, int32_t nRow,
                      int32_t nLines, void* pUser) {
    auto* pRec = static_cast<Recorder*>(pUser);
    pRec->pRun->rows.push_back({nRow, uFlags});
    // The stopping row is already in the list, but LoadRowSink does not get it.
    if (nRow == pRec->pSetup->nStopAtRow) return pRec->pSetup->nStopValue;
    return Tavrix::Kernel::LoadRowSink(pInfo, pBitmap, pRow, uFlags, nRow, nLines, nullptr);
}
uint32_t PageDimension(const std::vector<uint8_t>& file, size_t uOffset) {
    if (file.size() < uOffset + 4) return 0;
    return uint32_t(file[uOffset]) << 24 | uint32_t(file[uOffset + 1]) << 16 | uint32_t(file[uOffset + 2]) << 8 |
           file[uOffset + 3];
}
}  // namespace

LoadRun Load(const std::vector<uint8_t>& file, const LoadSetup& setup) {
    LoadRun run;
    const int32_t w = setup.nBitmapWidth >= 0 ? setup.nBitmapWidth : int32_t(PageDimension(file, 24));
    const int32_t h = setup.nBitmapHeight >= 0 ? setup.nBitmapHeight : int32_t(PageDimension(file, 28));
    TestBitmap bitmap(w, h, setup.nPerspective);
    if (setup.nBytesPerLine >= 0) {
        bitmap.handle.BytesPerLine = uint32_t(setup.nBytesPerLine);
        // The extra byte keeps the store non-empty, so pData is not null even with 0 bytes per
        // line.
        bitmap.store.assign(size_t(bitmap.handle.BytesPerLine) * size_t(h) + 1, 0);
        bitmap.handle.pData = bitmap.store.data();
    }
    ByteStream stream(file);
    stream.nFailReadAt = setup.nFailReadAt;
    stream.bFailOpen = setup.bFailOpen;
    FILEINFO info{};
    Recorder rec{&run, &setup};
    LOADDISPATCH dispatch;
    dispatch.pszFile = "test.jb2";
    dispatch.pBitmap = &bitmap.handle;
    dispatch.pFileInfo = &info;
    dispatch.pRedirects = &stream;
    dispatch.pfnCallback = RecordingSink;
    dispatch.pUserData = &rec;
    dispatch.bT88SltpNumbering = setup.bT88Sltp ? 1 : 0;
    run.nResult = fltLoad(&dispatch);
    // ToImage copies Stride() bytes per row, which a forced BytesPerLine may not hold, so
    // run.image stays empty in that case.
    if (setup.nBytesPerLine < 0) run.image = bitmap.ToImage();
    run.nOpens = stream.nOpens;
    run.nCloses = stream.nCloses;
    run.nOtherCalls = stream.nOtherCalls;
    run.reads = stream.reads;
    run.uEndPos = stream.uPos;
    return run;
}

Image ReadPbm(const std::vector<uint8_t>& bytes) {
    // "P4", whitespace (and comments), width, whitespace, height, one whitespace byte, rows.
    size_t i = 0;
    auto skipSpace = [&] {
        while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\t' ||
                                    bytes[i] == '#')) {
            if (bytes[i] == '#')  // a comment runs to the end of its line
                while (i < bytes.size() && bytes[i] != '\n') ++i;
            else
                ++i;
        }
    };
    auto number = [&] {
        skipSpace();
        uint32_t u = 0;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') u = u * 10 + uint32_t(bytes[i++] - '0');
        return u;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '4') throw std::runtime_error("not a P4 PBM");
    i = 2;
    const uint32_t w = number();
    const uint32_t h = number();
    // Skips exactly one byte, not a run of white space, because the first pixel byte may itself
    // have the value of a space or newline.
    ++i;
    Image img(w, h);
    if (bytes.size() - i < img.data.size()) throw std::runtime_error("short PBM");
    std::memcpy(img.data.data(), bytes.data() + i, img.data.size());
    return img;
}

}  // namespace testsupport
