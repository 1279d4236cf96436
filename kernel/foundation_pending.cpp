// TEMPORARY: minimal stand-ins for kernel pieces that another branch implements (bitmaps,
// file streams, SaveFile, HostResultText), so that the encode command links and can be
// tried on this branch. Delete this file when that branch is merged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "entry/codec.hpp"
#include "host/kernel_methods.hpp"
#include "kernel/bitmap.hpp"
#include "kernel/requests.hpp"
#include "kernel/row_io.hpp"
#include "kernel/streams.hpp"

namespace Tavrix::Kernel {

// The source is left with an empty handle, so only one of the two objects frees the blocks.
Bitmap::Bitmap(Bitmap&& other) noexcept : m_handle(other.m_handle) { other.m_handle = BitmapHandle{}; }
Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    // A self-move must not reach Release, which would free the pixels being moved.
    if (this != &other) {
        Release();
        m_handle = other.m_handle;
        other.m_handle = BitmapHandle{};
    }
    return *this;
}
Bitmap::~Bitmap() { Release(); }

void Bitmap::Release() {
    std::free(m_handle.pData);
    delete[] m_handle.pPalette;
    m_handle = BitmapHandle{};
}

bool Bitmap::Allocate(int32_t nWidth, int32_t nHeight, int32_t nBitsPerPixel) {
    if (nWidth < 0 || nHeight < 0 || nBitsPerPixel <= 0) return false;
    const uint64_t uStride = BitmapBytesPerLine(static_cast<uint64_t>(nWidth), static_cast<uint64_t>(nBitsPerPixel));
    const uint64_t uSize = uStride * static_cast<uint64_t>(nHeight);
    // Rows are padded to 4 bytes, so 100 pixels of 1 bit take 16 bytes; the total may not pass
    // 2^40 bytes.
    if (uStride > UINT32_MAX || uSize > (uint64_t{1} << 40)) return false;
    // An empty bitmap still gets one byte, so a null pointer here can only mean that memory ran
    // out.
    auto* pData = static_cast<uint8_t*>(std::calloc(uSize ? uSize : 1, 1));
    if (pData == nullptr) return false;
    // The old contents go only once the new block exists, so a failed call leaves the bitmap
    // unchanged.
    Release();
    m_handle.Width = nWidth;
    m_handle.Height = nHeight;
    m_handle.BitsPerPixel = nBitsPerPixel;
    m_handle.BytesPerLine = static_cast<uint32_t>(uStride);
    m_handle.ViewPerspective = TOP_LEFT;
    m_handle.pData = pData;
    return true;
}

void Bitmap::SetPalette(const RgbQuad* pPalette, uint32_t uCount) {
    // The old palette is deleted before the copy, so pPalette must not point into this bitmap's
    // own palette.
    delete[] m_handle.pPalette;
    m_handle.pPalette = nullptr;
    m_handle.nColors = 0;
    // A null palette or a count of 0 leaves the bitmap without a palette.
    if (pPalette == nullptr || uCount == 0) return;
    m_handle.pPalette = new RgbQuad[uCount];
    std::memcpy(m_handle.pPalette, pPalette, uCount * sizeof(RgbQuad));
    m_handle.nColors = uCount;
}

// There is no range check: the bitmap must be allocated and nRow lie in 0 to Height - 1. In a
// BOTTOM_LEFT bitmap of height 5, row 0 is stored as row 4.
uint8_t* Bitmap::Row(int32_t nRow) {
    const int32_t nStored = m_handle.ViewPerspective == BOTTOM_LEFT ? m_handle.Height - 1 - nRow : nRow;
    return m_handle.pData + static_cast<uint64_t>(nStored) * m_handle.BytesPerLine;
}
const uint8_t* Bitmap::Row(int32_t nRow) const { return const_cast<Bitmap*>(this)->Row(nRow); }
// The caller keeps nX within the width; nX 10 is bit 5 of byte 1, counting from the low bit.
bool Bitmap::Pixel(int32_t nX, int32_t nY) const { return (Row(nY)[nX >> 3] >> (7 - (nX & 7))) & 1; }
void Bitmap::SetPixel(int32_t nX, int32_t nY, bool bSet) {
    uint8_t& uc = Row(nY)[nX >> 3];
    const auto m = static_cast<uint8_t>(0x80 >> (nX & 7));
    uc = bSet ? static_cast<uint8_t>(uc | m) : static_cast<uint8_t>(uc & ~m);
}

StreamHandle FileRedirects::Open(const char* pszName, int32_t nMode, int32_t, int32_t) {
    // OPEN_CREATE_TRUNCATE empties an existing file and allows reading back; every other mode
    // opens for reading only. A failed open returns a null handle and is not counted in m_nOpen.
    std::FILE* pFile = std::fopen(pszName, nMode == Codecs::OPEN_CREATE_TRUNCATE ? "w+b" : "rb");
    if (pFile) ++m_nOpen;
    return reinterpret_cast<StreamHandle>(pFile);
}
uint32_t FileRedirects::Read(StreamHandle pStream, void* pBuffer, uint32_t uCount) {
    // A count below uCount means the end of the file or an error; the result does not tell which.
    return static_cast<uint32_t>(std::fread(pBuffer, 1, uCount, reinterpret_cast<std::FILE*>(pStream)));
}
uint32_t FileRedirects::Write(StreamHandle pStream, const void* pBuffer, uint32_t uCount) {
    return static_cast<uint32_t>(std::fwrite(pBuffer, 1, uCount, reinterpret_cast<std::FILE*>(pStream)));
}
int64_t FileRedirects::Seek(StreamHandle pStream, int64_t nOffset, int32_t nOrigin) {
    auto* pFile = reinterpret_cast<std::FILE*>(pStream);
    // An origin other than SEEK_BEGIN counts from the current position. The result is the new
    // position from the start of the file, or -1.
    if (std::fseek(pFile, static_cast<long>(nOffset), nOrigin == Codecs::SEEK_BEGIN ? SEEK_SET : SEEK_CUR) != 0)
        return -1;
    return std::ftell(pFile);
}
void FileRedirects::Close(StreamHandle pStream) {
    std::fclose(reinterpret_cast<std::FILE*>(pStream));
    // Balances the increment in Open, so each opened stream must be closed exactly once.
    --m_nOpen;
}

const char* HostResultText(int32_t nResult) {
    switch (nResult) {
        case HOST_RESULT_TOO_LARGE: return "the image is larger than the pixel limit";
        case HOST_RESULT_BAD_SIZE: return "the image has a negative dimension";
        case HOST_RESULT_ROW_OUTSIDE: return "a row outside the bitmap";
        // Codes other than the host's own three take the codec's words.
        default: return Codecs::ResultText(nResult);
    }
}

int32_t SaveFile(Codecs::KernelCodecsRedirects& redirects, const char* pszFile, Bitmap& bitmap,
                 const Codecs::FILEJBIG2OPTIONS& options) {
    // The dispatch refers to the caller's bitmap, file name and redirects by pointer, so they must
    // stay alive until fltSave returns.
    Codecs::SAVEDISPATCH dispatch;
    dispatch.pBitmap = bitmap.Handle();
    dispatch.nBits = 1;
    dispatch.pszFile = pszFile;
    dispatch.JBIG2Options = options;
    dispatch.pRedirects = &redirects;
    dispatch.SaveFileInit = &SaveFileInit;
    dispatch.SaveFileGetRows = &SaveFileGetRows;
    dispatch.SaveFileClean = &SaveFileClean;
    Codecs::Codec codec;
    return codec.fltSave(dispatch);
}

}  // namespace Tavrix::Kernel
