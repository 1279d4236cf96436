// fltLoad: the host's load request. Reads the file strictly forwards, each header record
// with one Read of its size, and never seeks.
#include "decode/decoder.hpp"
#include "entry/codec.hpp"
#include "format/layout_headers.hpp"
#include "host/kernel_methods.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {

// Closes the stream exactly once, on every way out after a successful Open.
struct StreamCloser {
    KernelCodecsRedirects* pRedirects;
    StreamHandle pStream;
    ~StreamCloser() { pRedirects->Close(pStream); }
};

[[nodiscard]] bool ReadRecord(KernelCodecsRedirects* pRedirects, StreamHandle pStream, void* pRecord, uint32_t uSize) {
    return pRedirects->Read(pStream, pRecord, uSize) == uSize;
}

}  // namespace

int32_t fltLoad(LOADDISPATCH* pDispatch) {
    if (pDispatch == nullptr) return RESULT_INV_PARAMETER;

    // Index 0 white, index 1 black: decoded 1-pixels are set bits. Given first, so the
    // bitmap has it also when the load fails.
    RgbQuad aPalette[2];
    (void)Q_SetDefaultAlphaValues(aPalette, 2);
    aPalette[0] = RgbQuad{255, 255, 255, 0};
    aPalette[1] = RgbQuad{0, 0, 0, 0};
    (void)Q_SetBitmapNewPalette(pDispatch->pBitmap, aPalette, 2);

    if (pDispatch->pszFile == nullptr) return RESULT_NO_FILE_NAME;
    KernelCodecsRedirects* pRedirects = pDispatch->pRedirects;
    if (pRedirects == nullptr) return RESULT_INV_PARAMETER;
    StreamHandle pStream = pRedirects->Open(pDispatch->pszFile, OPEN_EXISTING, ACCESS_READ, SHARE_READ);
    if (pStream == nullptr) return RESULT_FILE_OPEN;
    StreamCloser closer{pRedirects, pStream};

    const auto read = [&](void* pRecord, uint32_t uSize) { return ReadRecord(pRedirects, pStream, pRecord, uSize); };
    LAYOUT_HEADERS headers;
    const int32_t nHeaders = Dec_ReadLeadingHeaders(read, headers);
    if (nHeaders != RESULT_SUCCESS) return nHeaders;

    const int32_t nRegion = Dec_DecodeGBData(pStream, pDispatch, &headers.pageInfo, &headers.gVar);
    if (nRegion != RESULT_SUCCESS) return nRegion;

    return Dec_ReadClosingHeaders(read, headers);
}

}  // namespace Tavrix::Kernel::Codecs
