// Test-only helpers of the load path: a memory stream that records its calls, a heap hook
// that counts blocks and fails a chosen allocation, a reference MQ encoder (T.88 Annex E)
// with a slow generic region context former, and a builder of whole files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "heap_hook.hpp"
#include "host/host.hpp"

namespace testsupport {

using Tavrix::Kernel::BitmapHandle;
using Tavrix::Kernel::FILEINFO;
using Tavrix::Kernel::Codecs::KernelCodecsRedirects;
using Tavrix::Kernel::Codecs::StreamHandle;

// A read-only stream over a byte vector. Records every Read (offset and size).
class ByteStream final : public KernelCodecsRedirects {
public:
    struct ReadCall {
        uint64_t uOffset;
        uint32_t uCount;
    };
    explicit ByteStream(std::vector<uint8_t> data) : m_data(std::move(data)) {}

    StreamHandle Open(const char* pszName, int32_t nMode, int32_t nAccess, int32_t nShare) override;
    uint32_t Read(StreamHandle pStream, void* pBuffer, uint32_t uCount) override;
    uint32_t Write(StreamHandle pStream, const void* pBuffer, uint32_t uCount) override;
    int64_t Seek(StreamHandle pStream, int64_t nOffset, int32_t nOrigin) override;
    void Close(StreamHandle pStream) override;

    bool bFailOpen = false;
    int64_t nFailReadAt = -1;  // a Read starting at this offset reports READ_FAILED
    int nOpens = 0;
    int nCloses = 0;
    int nOtherCalls = 0;       // Write or Seek, which a load never makes
    int32_t nLastMode = 0, nLastAccess = 0, nLastShare = 0;
    std::vector<ReadCall> reads;
    uint64_t uPos = 0;

private:
    std::vector<uint8_t> m_data;
};

// The heap hook shared by every test (heap_hook.hpp).
using testheap::HeapHook;

// A 1-bit image, rows of (W + 7) / 8 bytes, most significant bit first, 1 = black.
struct Image {
    uint32_t uWidth = 0;
    uint32_t uHeight = 0;
    std::vector<uint8_t> data;
    Image() = default;
    Image(uint32_t w, uint32_t h) : uWidth(w), uHeight(h), data(size_t{(w + 7) / 8} * h, 0) {}
    [[nodiscard]] size_t Stride() const { return (uWidth + 7) / 8; }
    [[nodiscard]] int Get(int64_t x, int64_t y) const {
        if (x < 0 || y < 0 || x >= uWidth || y >= uHeight) return 0;
        return (data[size_t(y) * Stride() + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
    }
    void Set(uint32_t x, uint32_t y, int v) {
        uint8_t& b = data[size_t(y) * Stride() + (x >> 3)];
        const uint8_t m = uint8_t(0x80u >> (x & 7));
        b = v ? uint8_t(b | m) : uint8_t(b & ~m);
    }
    bool operator==(const Image&) const = default;
};

// Seeded images: random pixels of density nPercent, with some rows repeating the row
// above (so typical prediction has work) when bRepeatRows.
// The widths the differential tests of the row loops run: every byte boundary and its
// neighbours up to 200 pixels.
inline constexpr uint32_t PATH_TEST_WIDTHS[] = {1,  2,  3,  5,  7,  8,  9,  15,  16,  17,  23,  24,  25,  31,
                                                32, 33, 47, 63, 64, 65, 99, 100, 127, 128, 129, 150, 199, 200};

Image RandomImage(uint32_t w, uint32_t h, uint32_t uSeed, int nPercent = 30, bool bRepeatRows = false);

// T.88 Annex E encoder: INITENC, ENCODE (CODEMPS/CODELPS), RENORME, BYTEOUT, FLUSH.
class MqEncoder {
public:
    MqEncoder();
    void Encode(uint32_t uCX, int nBit);
    std::vector<uint8_t> Finish();  // FLUSH and the coded bytes
    std::vector<uint8_t> contexts;  // 65536 entries, bit 7 MPS, bits 0-6 state

private:
    void ByteOut();
    void RenormE();
    uint32_t m_A = 0x8000, m_C = 0;
    int m_CT = 12;
    std::vector<uint8_t> m_buf;  // m_buf[0] is the byte before the first (never output)
};

struct RegionParams {
    int nTemplate = 0;
    int8_t at[8] = {3, -1, -3, -1, 2, -2, -2, -2};  // A1X, A1Y, ... A4X, A4Y
    bool bTPGDON = false;
    bool bT88Sltp = false;  // SLTP with T.88's context, moved into this codec's numbering
};
inline RegionParams Nominal(int nTemplate, bool bTPGDON = false) {
    RegionParams p;
    p.nTemplate = nTemplate;
    p.bTPGDON = bTPGDON;
    if (nTemplate == 1) p.at[0] = 3;
    else if (nTemplate >= 2) p.at[0] = 2;
    return p;
}

// The context number of pixel (x, y) formed pixel by pixel from the image.
uint32_t ReferenceContext(const Image& img, const RegionParams& p, int64_t x, int64_t y);
// Codes the image; coded bytes as FLUSH leaves them (no marker).
std::vector<uint8_t> EncodeRegion(const Image& img, const RegionParams& p);
// Codes the image after what enc holds, in its contexts: regions one after another in one
// stream, as a dictionary codes its symbols.
void EncodeRegionInto(MqEncoder& enc, const Image& img, const RegionParams& p);

struct FileParams {
    uint32_t uWidth = 0, uHeight = 0;
    RegionParams region;
    uint8_t ucGBType = 39;
    bool bLengthUnknown = false;  // data length 0xFFFFFFFF, coded data + FF AC + row count
    bool bMarker = true;          // with a given length: FF AC after the coded data
    uint32_t auSgm[4] = {1, 2, 3, 4};
    uint8_t ucPageAssociation = 1;
    uint8_t ucPageFlags = 0x41;
};
// Offsets of pieces in a built file.
inline constexpr size_t OFS_PAGE_INFO = 13;
inline constexpr size_t OFS_GB = 43;
inline size_t GBRecordSize(int nTemplate) { return nTemplate == 0 ? 37 : 31; }

std::vector<uint8_t> BuildFile(const FileParams& f, const std::vector<uint8_t>& coded);
// Image + parameters to a whole file through the reference encoder.
std::vector<uint8_t> MakeFile(const Image& img, FileParams f);

void PutBE32(std::vector<uint8_t>& v, size_t uOffset, uint32_t uValue);

// A host bitmap backed by a vector, rows padded to 4 bytes.
struct TestBitmap {
    BitmapHandle handle{};
    std::vector<uint8_t> store;
    TestBitmap(int32_t w, int32_t h, int32_t nPerspective = Tavrix::Kernel::TOP_LEFT);
    // The palette the load sets is the host's to free (with the kernel installed, a copy).
    ~TestBitmap() { std::free(handle.pPalette); }
    TestBitmap(const TestBitmap&) = delete;
    TestBitmap& operator=(const TestBitmap&) = delete;
    [[nodiscard]] Image ToImage() const;  // top row first whatever the perspective
};

struct RowCall {
    int32_t nRow;
    uint32_t uFlags;
};

struct LoadRun {
    int32_t nResult = 0;
    Image image;  // as the bitmap holds it
    std::vector<RowCall> rows;
    int nOpens = 0, nCloses = 0, nOtherCalls = 0;
    std::vector<ByteStream::ReadCall> reads;
    uint64_t uEndPos = 0;
};

struct LoadSetup {
    int32_t nBitmapWidth = -1;  // -1: the file's page width
    int32_t nBitmapHeight = -1;
    int64_t nBytesPerLine = -1; // -1: padded to 4 bytes
    int32_t nPerspective = Tavrix::Kernel::TOP_LEFT;
    bool bT88Sltp = false;
    int nStopAtRow = -1;        // the row callback returns nStopValue for this row
    int32_t nStopValue = 0;
    int64_t nFailReadAt = -1;
    bool bFailOpen = false;
};

// Loads the file through fltLoad into a test bitmap with LoadRowSink behind a recorder.
LoadRun Load(const std::vector<uint8_t>& file, const LoadSetup& setup = {});

// A raw PBM (P4) as an image.
Image ReadPbm(const std::vector<uint8_t>& bytes);

}  // namespace testsupport
