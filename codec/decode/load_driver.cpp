// fltLoad: the host's load request. Reads the file strictly forwards, each header record
// with one Read of its size, and never seeks.
#include "decode/decoder.hpp"
#include "entry/codec.hpp"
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

    tag_JBIG2_FILE_HEADER fileHeader;
    tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER pageInfo;
    tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER gbHeader;
    tag_JBIG2_SEGMENT_HEADER endOfPage;
    tag_JBIG2_SEGMENT_HEADER endOfFile;
    tag_DECGLOBALS gVar{};

    if (!ReadRecord(pRedirects, pStream, &fileHeader, sizeof fileHeader)) return RESULT_FILE_READ;
    (void)Enc_RestoreJbg2FileHeaderFromBigIndian(&fileHeader);
    if (Dec_FileHeaderCheck(&fileHeader) != 1) return RESULT_FILE_FORMAT;

    if (!ReadRecord(pRedirects, pStream, &pageInfo, sizeof pageInfo)) return RESULT_FILE_READ;
    (void)Enc_RestoreJbg2PageInfoSgmFromBigIndian(&pageInfo);
    if (Dec_PageInfoSgmCheck(&pageInfo) != 1) return RESULT_UNSUPPORTED;
    gVar.uPageInfoSgmNumber = pageInfo.uSgmNumber;

    if (!ReadRecord(pRedirects, pStream, &gbHeader, GB_RECORD_SIZE_ONE_AT)) return RESULT_FILE_READ;
    (void)Enc_RestoreJbg2DataSgmHeaderFromBigIndian(&gbHeader);
    if (Dec_GBSgmHeaderCheck(&gbHeader, &pageInfo, &gVar) != 1) return RESULT_UNSUPPORTED;
    if (gVar.bFourATPixels) {
        if (!ReadRecord(pRedirects, pStream, &gbHeader.A2X, GB_RECORD_SIZE_FOUR_AT - GB_RECORD_SIZE_ONE_AT))
            return RESULT_FILE_READ;
        if (!IsValidATPixel(gbHeader.A2X, gbHeader.A2Y) || !IsValidATPixel(gbHeader.A3X, gbHeader.A3Y) ||
            !IsValidATPixel(gbHeader.A4X, gbHeader.A4Y))
            return RESULT_UNSUPPORTED;
    } else {
        // Not in the file; keep them defined (they play no part with GBTEMPLATE 1 to 3).
        gbHeader.A2X = gbHeader.A2Y = gbHeader.A3X = gbHeader.A3Y = gbHeader.A4X = gbHeader.A4Y = 0;
    }
    gVar.uGBSgmDataLength = gbHeader.uSgmDataLength;
    gVar.A1X = gbHeader.A1X;
    gVar.A1Y = gbHeader.A1Y;
    gVar.A2X = gbHeader.A2X;
    gVar.A2Y = gbHeader.A2Y;
    gVar.A3X = gbHeader.A3X;
    gVar.A3Y = gbHeader.A3Y;
    gVar.A4X = gbHeader.A4X;
    gVar.A4Y = gbHeader.A4Y;

    const int32_t nRegion = Dec_DecodeGBData(pStream, pDispatch, &pageInfo, &gVar);
    if (nRegion != RESULT_SUCCESS) return nRegion;

    if (!ReadRecord(pRedirects, pStream, &endOfPage, sizeof endOfPage)) return RESULT_FILE_READ;
    (void)Enc_RestoreJbg2EndOfPageSgmFromBigIndian(&endOfPage);
    if (Dec_EndOfPageSgmCheck(&endOfPage, &pageInfo, &gVar) != 1) return RESULT_UNSUPPORTED;

    if (!ReadRecord(pRedirects, pStream, &endOfFile, sizeof endOfFile)) return RESULT_FILE_READ;
    (void)Enc_RestoreJbg2EndOfFileSgmFromBigIndian(&endOfFile);
    return Dec_EndOfFileSgmCheck(&endOfFile, &pageInfo, &gVar) == 1 ? RESULT_SUCCESS : RESULT_UNSUPPORTED;
}

}  // namespace Tavrix::Kernel::Codecs
