#include "kernel/requests.hpp"

#include "entry/codec.hpp"
#include "kernel/row_io.hpp"
#include "kernel/streams.hpp"

namespace Tavrix::Kernel {

using namespace Codecs;

namespace {

// LoadRowSink, then the caller's observer (pUserData is the LoadOptions).
int32_t ObservedRowSink(FILEINFO* pFileInfo, BitmapHandle* pBitmap, uint8_t* pRow, uint32_t uFlags, int32_t nRow,
                        int32_t nLines, void* pUserData) {
    const int32_t nResult = LoadRowSink(pFileInfo, pBitmap, pRow, uFlags, nRow, nLines, nullptr);
    if (nResult != RESULT_SUCCESS) return nResult;
    const auto* pOptions = static_cast<const LoadOptions*>(pUserData);
    return pOptions->pfnRowDone(nRow, pOptions->pRowUser);
}

}  // namespace

int32_t DescribeStream(KernelCodecsRedirects& redirects, StreamHandle pStream, FILEINFO& info) {
    INFODISPATCH dispatch;
    dispatch.fd = pStream;
    dispatch.pInfo = &info;
    dispatch.pRedirects = &redirects;
    Codec codec;
    return codec.fltInfo(dispatch);
}

int32_t DescribeFile(KernelCodecsRedirects& redirects, const char* pszFile, FILEINFO& info) {
    if (pszFile == nullptr) return RESULT_NO_FILE_NAME;
    StreamHandle pStream = redirects.Open(pszFile, OPEN_EXISTING, ACCESS_READ, SHARE_READ);
    if (pStream == nullptr) return RESULT_FILE_OPEN;
    const int32_t nResult = DescribeStream(redirects, pStream, info);
    redirects.Close(pStream);
    return nResult;
}

const char* HostResultText(int32_t nResult) {
    switch (nResult) {
        case HOST_RESULT_TOO_LARGE:
            return "the page takes more memory than the pixel limit allows (rows padded to 32 pixels)";
        case HOST_RESULT_BAD_SIZE: return "the page width or height is too large (negative as a signed 32-bit value)";
        case HOST_RESULT_ROW_OUTSIDE: return "the codec delivered a row outside the bitmap";
        case HOST_RESULT_STOPPED: return "the load was stopped before the page was complete";
        default: return ResultText(nResult);
    }
}

int32_t LoadFile(KernelCodecsRedirects& redirects, const char* pszFile, Bitmap& bitmap, FILEINFO& info,
                 const LoadOptions& options) {
    const int32_t nDescribed = DescribeFile(redirects, pszFile, info);
    if (nDescribed != RESULT_SUCCESS) return nDescribed;

    // A 43-byte header can announce any size: refuse before a single byte is allocated.
    if (info.Width < 0 || info.Height < 0) return HOST_RESULT_BAD_SIZE;
    // The limit bounds the memory the bitmap really takes (padded rows) and the decode's
    // work, which grows with the rows as well as the pixels: a page 0 pixels wide still
    // delivers every one of its rows (each with its SLTP decision).
    if (PagePixelCost(static_cast<uint64_t>(info.Width), static_cast<uint64_t>(info.Height)) > options.uMaxPixels)
        return HOST_RESULT_TOO_LARGE;
    if (!bitmap.Allocate(info.Width, info.Height, info.BitsPerPixel)) return RESULT_NO_MEMORY;
    bitmap.Handle()->XResolution = info.XResolution;
    bitmap.Handle()->YResolution = info.YResolution;

    InstallKernel();
    LOADDISPATCH dispatch;
    dispatch.pszFile = pszFile;
    dispatch.pBitmap = bitmap.Handle();
    dispatch.pFileInfo = &info;
    dispatch.pRedirects = &redirects;
    dispatch.pfnCallback = LoadRowSink;  // writes into the bitmap it is handed
    dispatch.pUserData = nullptr;
    if (options.pfnRowDone != nullptr) {
        dispatch.pfnCallback = ObservedRowSink;
        dispatch.pUserData = const_cast<LoadOptions*>(&options);
    }
    dispatch.bT88SltpNumbering = options.bT88Sltp ? 1 : 0;
    Codec codec;
    return codec.fltLoad(dispatch);
}

namespace {

// The codec's save request around a row supply of the host's.
int32_t RunSave(KernelCodecsRedirects& redirects, const char* pszFile, BitmapHandle* pBitmap,
                const FILEJBIG2OPTIONS& options, SAVEFILEINIT pfnInit, SAVEFILEGETROWS pfnGetRows,
                SAVEFILECLEAN pfnClean, void* pUserData) {
    InstallKernel();
    SAVEDISPATCH dispatch;
    dispatch.pBitmap = pBitmap;
    dispatch.nBits = pBitmap->BitsPerPixel;  // the codec refuses anything but 1
    dispatch.pszFile = pszFile;
    dispatch.uFlags = 0;
    dispatch.JBIG2Options = options;
    dispatch.pRedirects = &redirects;
    dispatch.SaveFileInit = pfnInit;
    dispatch.SaveFileGetRows = pfnGetRows;
    dispatch.SaveFileClean = pfnClean;
    dispatch.pfnCallback = nullptr;
    dispatch.pUserData = pUserData;

    auto* pFiles = dynamic_cast<FileRedirects*>(&redirects);
    const bool bCloseFailedBefore = pFiles != nullptr && pFiles->CloseFailed();
    Codec codec;
    const int32_t nResult = codec.fltSave(dispatch);
    // Close has no result; a write that failed only when the file was flushed shows here.
    if (nResult == RESULT_SUCCESS && pFiles != nullptr && !bCloseFailedBefore && pFiles->CloseFailed())
        return RESULT_FILE_WRITE;
    return nResult;
}

struct RowSupply {
    RowSource pfnRows;
    void* pContext;
};

// The working bitmap is the page's header alone: its rows never live in a pixel store.
int32_t RowsInit(BitmapHandle* pBitmap, BitmapHandle** ppSaveBitmap, int32_t nBits, uint32_t* /*puFlags*/,
                 uint8_t** ppRowBuffer, int32_t /*nLines*/, PROGRESSCALLBACK /*pfnCallback*/, void* /*pUserData*/,
                 Codecs::SAVEFILESTRUCT** ppSaveStruct) {
    if (nBits != 1) return RESULT_BITS_PER_PIXEL;
    *ppSaveBitmap = pBitmap;
    *ppRowBuffer = nullptr;
    *ppSaveStruct = nullptr;
    return RESULT_SUCCESS;
}

int32_t RowsGet(BitmapHandle* /*pBitmap*/, BitmapHandle* pSaveBitmap, uint8_t* pDest, int32_t nRow, int32_t nLines,
                uint32_t /*uFlags*/, PROGRESSCALLBACK /*pfnCallback*/, void* pUserData,
                Codecs::SAVEFILESTRUCT* /*pSaveStruct*/) {
    if (pSaveBitmap == nullptr || pDest == nullptr || nLines != 1) return RESULT_INV_PARAMETER;
    if (nRow < 0 || nRow >= pSaveBitmap->Height) return HOST_RESULT_ROW_OUTSIDE;
    if (pSaveBitmap->Width == 0) return RESULT_SUCCESS;
    const auto* pSupply = static_cast<const RowSupply*>(pUserData);
    return pSupply->pfnRows(pSupply->pContext, nRow, pDest);
}

void RowsClean(BitmapHandle* /*pBitmap*/, BitmapHandle*& pSaveBitmap, uint32_t& /*uFlags*/, uint8_t*& pRowBuffer,
               Codecs::SAVEFILESTRUCT*& pSaveStruct) {
    pSaveBitmap = nullptr;
    pRowBuffer = nullptr;
    pSaveStruct = nullptr;
}

}  // namespace

int32_t SaveFile(KernelCodecsRedirects& redirects, const char* pszFile, Bitmap& bitmap,
                 const FILEJBIG2OPTIONS& options) {
    return RunSave(redirects, pszFile, bitmap.Handle(), options, SaveFileInit, SaveFileGetRows, SaveFileClean, nullptr);
}

int32_t SaveRows(KernelCodecsRedirects& redirects, const char* pszFile, const PageShape& page, RowSource pfnRows,
                 void* pContext, const FILEJBIG2OPTIONS& options) {
    if (pfnRows == nullptr) return RESULT_INV_PARAMETER;
    // A header without pixels: the codec reads the size, resolution and palette (none, so
    // 1 is black and nothing is inverted) and asks the supply for every row.
    BitmapHandle header;
    header.Width = page.nWidth;
    header.Height = page.nHeight;
    header.BitsPerPixel = 1;
    header.XResolution = page.nXResolution;
    header.YResolution = page.nYResolution;
    header.BytesPerLine =
        page.nWidth >= 0 ? static_cast<uint32_t>(BitmapBytesPerLine(static_cast<uint64_t>(page.nWidth), 1)) : 0;
    RowSupply supply{pfnRows, pContext};
    return RunSave(redirects, pszFile, &header, options, RowsInit, RowsGet, RowsClean, &supply);
}

}  // namespace Tavrix::Kernel
