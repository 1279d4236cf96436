// A small host of the JBIG2 plug-in, built against the installed package alone: streams
// over stdio, the save row supply, a load row sink and the kernel operations the plug-in
// calls. It saves a generated 1-bit page through Codec::fltSave, describes the file with
// fltInfo, loads it back with fltLoad and checks every pixel.
//
//   host_example [FILE]     (default: host_example.jb2 in the current folder)
//
// Exit status 0 when every pixel came back, 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "entry/codec.hpp"
#include "host/host.hpp"
#include "host/kernel_methods.hpp"

namespace Tavrix::Kernel::Codecs {
// The host defines what its opaque handles stand for.
struct KernelStream {
    std::FILE* pFile;
};
struct SAVEFILESTRUCT {
    const BitmapHandle* pBitmap;
};
}  // namespace Tavrix::Kernel::Codecs

namespace {

using namespace Tavrix::Kernel;
using namespace Tavrix::Kernel::Codecs;

// Streams over stdio.
class StdioRedirects final : public KernelCodecsRedirects {
public:
    StreamHandle Open(const char* pszName, int32_t nMode, int32_t /*nAccess*/, int32_t /*nShare*/) override {
        std::FILE* pFile = std::fopen(pszName, nMode == OPEN_CREATE_TRUNCATE ? "w+b" : "rb");
        return pFile ? new KernelStream{pFile} : nullptr;
    }
    uint32_t Read(StreamHandle pStream, void* pBuffer, uint32_t uCount) override {
        const size_t uRead = std::fread(pBuffer, 1, uCount, pStream->pFile);
        return uRead == 0 && std::ferror(pStream->pFile) ? READ_FAILED : static_cast<uint32_t>(uRead);
    }
    uint32_t Write(StreamHandle pStream, const void* pBuffer, uint32_t uCount) override {
        return static_cast<uint32_t>(std::fwrite(pBuffer, 1, uCount, pStream->pFile));
    }
    int64_t Seek(StreamHandle pStream, int64_t nOffset, int32_t nOrigin) override {
        if (std::fseek(pStream->pFile, static_cast<long>(nOffset), nOrigin == SEEK_CURRENT ? SEEK_CUR : SEEK_SET) != 0)
            return -1;
        return std::ftell(pStream->pFile);
    }
    void Close(StreamHandle pStream) override {
        std::fclose(pStream->pFile);
        delete pStream;
    }
};

// A top-down 1-bit bitmap owning its rows (padded to 4 bytes) and its palette.
struct HostBitmap {
    BitmapHandle handle;
    std::vector<uint8_t> pixels;
    std::vector<RgbQuad> palette;

    HostBitmap(int32_t nWidth, int32_t nHeight) {
        handle.Width = nWidth;
        handle.Height = nHeight;
        handle.BitsPerPixel = 1;
        handle.ViewPerspective = TOP_LEFT;
        handle.BytesPerLine = static_cast<uint32_t>(((static_cast<uint64_t>(nWidth) + 31) / 32) * 4);
        pixels.assign(static_cast<size_t>(handle.BytesPerLine) * static_cast<size_t>(nHeight), 0);
        handle.pData = pixels.data();
    }
    uint8_t* Row(int32_t nRow) { return pixels.data() + static_cast<size_t>(nRow) * handle.BytesPerLine; }
    bool Pixel(int32_t nX, int32_t nY) { return (Row(nY)[nX >> 3] >> (7 - (nX & 7))) & 1; }
    void SetPixel(int32_t nX, int32_t nY) { Row(nY)[nX >> 3] |= static_cast<uint8_t>(0x80 >> (nX & 7)); }
};

// Kernel operations. The plug-in gives a loaded bitmap its palette through this table.
int32_t SetDefaultAlphaValues(RgbQuad* pPalette, uint32_t uCount) {
    for (uint32_t u = 0; u < uCount; ++u) pPalette[u].rgbReserved = 0xFF;
    return 1;
}
HostBitmap* g_pLoadTarget = nullptr;  // the one bitmap this example loads into
int32_t SetBitmapNewPalette(BitmapHandle* pBitmap, const RgbQuad* pPalette, uint32_t uCount) {
    if (g_pLoadTarget == nullptr || pBitmap != &g_pLoadTarget->handle) return 0;
    g_pLoadTarget->palette.assign(pPalette, pPalette + uCount);
    pBitmap->pPalette = g_pLoadTarget->palette.data();
    pBitmap->nColors = uCount;
    return 1;
}
int32_t ChangeBitmapViewPerspective(BitmapHandle* /*pDst*/, BitmapHandle* pSrc, uint32_t /*uStructSize*/,
                                    int32_t nPerspective) {
    // Only top-down bitmaps here; a real host reverses the rows.
    return pSrc->ViewPerspective == nPerspective ? 1 : 0;
}
const KernelMethods KERNEL_METHODS{SetDefaultAlphaValues, SetBitmapNewPalette, ChangeBitmapViewPerspective};

// Save row supply: the plug-in codes the bitmap it was given, one row per request.
int32_t SaveInit(BitmapHandle* pBitmap, BitmapHandle** ppSaveBitmap, int32_t /*nBits*/, uint32_t* /*puFlags*/,
                 uint8_t** ppRowBuffer, int32_t /*nLines*/, PROGRESSCALLBACK /*pfnCallback*/, void* /*pUserData*/,
                 SAVEFILESTRUCT** ppSaveStruct) {
    *ppSaveBitmap = pBitmap;
    *ppRowBuffer = nullptr;
    *ppSaveStruct = new SAVEFILESTRUCT{pBitmap};
    return 1;
}
int32_t SaveGetRows(BitmapHandle* /*pBitmap*/, BitmapHandle* /*pSaveBitmap*/, uint8_t* pDest, int32_t nRow,
                    int32_t nLines, uint32_t /*uFlags*/, PROGRESSCALLBACK /*pfnCallback*/, void* /*pUserData*/,
                    SAVEFILESTRUCT* pSaveStruct) {
    const BitmapHandle* pSource = pSaveStruct->pBitmap;
    if (nRow < 0 || nLines < 1 || nRow + nLines > pSource->Height) return RESULT_INV_PARAMETER;
    const size_t uRowBytes = (static_cast<size_t>(pSource->Width) + 7) / 8;  // never more than the row holds
    for (int32_t n = 0; n < nLines; ++n)
        std::memcpy(pDest + n * uRowBytes, pSource->pData + static_cast<size_t>(nRow + n) * pSource->BytesPerLine,
                    uRowBytes);
    return 1;
}
void SaveClean(BitmapHandle* /*pBitmap*/, BitmapHandle*& pSaveBitmap, uint32_t& /*uFlags*/, uint8_t*& pRowBuffer,
               SAVEFILESTRUCT*& pSaveStruct) {
    delete pSaveStruct;
    pSaveStruct = nullptr;
    pSaveBitmap = nullptr;
    pRowBuffer = nullptr;
}

// Load row sink: each decoded row goes into the bitmap the load was given.
int32_t LoadRow(FILEINFO* /*pFileInfo*/, BitmapHandle* pBitmap, uint8_t* pRow, uint32_t /*uFlags*/, int32_t nRow,
                int32_t nLines, void* /*pUserData*/) {
    if (nRow < 0 || nLines < 1 || nRow + nLines > pBitmap->Height) return RESULT_INV_PARAMETER;
    const size_t uRowBytes = (static_cast<size_t>(pBitmap->Width) + 7) / 8;
    for (int32_t n = 0; n < nLines; ++n)
        std::memcpy(pBitmap->pData + static_cast<size_t>(nRow + n) * pBitmap->BytesPerLine, pRow + n * uRowBytes,
                    uRowBytes);
    return 1;
}

int Fail(const char* szStep, int32_t nResult) {
    const char* szName = ResultName(nResult);
    std::fprintf(stderr, "host_example: %s failed: %s (%d%s%s)\n", szStep, ResultText(nResult), nResult,
                 szName ? ", " : "", szName ? szName : "");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* szFile = argc > 1 ? argv[1] : "host_example.jb2";
    SetKernelMethods(&KERNEL_METHODS);
    StdioRedirects redirects;
    Codec codec;

    // A page with a frame, a disc and a diagonal; 203 is not a multiple of 8.
    constexpr int32_t WIDTH = 203, HEIGHT = 97;
    HostBitmap page(WIDTH, HEIGHT);
    for (int32_t nY = 0; nY < HEIGHT; ++nY) {
        for (int32_t nX = 0; nX < WIDTH; ++nX) {
            const int32_t nDx = nX - 120, nDy = nY - 48;
            if (nX < 2 || nY < 2 || nX >= WIDTH - 2 || nY >= HEIGHT - 2 || nDx * nDx + nDy * nDy < 900 ||
                nX / 2 == nY)
                page.SetPixel(nX, nY);
        }
    }
    RgbQuad aPalette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};  // index 1 black: coded as it is
    page.handle.pPalette = aPalette;
    page.handle.nColors = 2;
    page.handle.XResolution = page.handle.YResolution = 300;

    SAVEDISPATCH save;
    save.pBitmap = &page.handle;
    save.nBits = 1;
    save.pszFile = szFile;
    save.pRedirects = &redirects;
    save.SaveFileInit = SaveInit;
    save.SaveFileGetRows = SaveGetRows;
    save.SaveFileClean = SaveClean;
    save.JBIG2Options.uSaveFlags = SAVE_TPGDON;
    save.JBIG2Options.ucTemplateType = 0;
    // T.88's nominal AT pixels of template 0.
    save.JBIG2Options.GBATX1 = 3, save.JBIG2Options.GBATY1 = -1;
    save.JBIG2Options.GBATX2 = -3, save.JBIG2Options.GBATY2 = -1;
    save.JBIG2Options.GBATX3 = 2, save.JBIG2Options.GBATY3 = -2;
    save.JBIG2Options.GBATX4 = -2, save.JBIG2Options.GBATY4 = -2;
    int32_t nResult = codec.fltSave(save);
    if (nResult != RESULT_SUCCESS) return Fail("fltSave", nResult);

    FILEINFO info;
    StreamHandle pStream = redirects.Open(szFile, OPEN_EXISTING, ACCESS_READ, SHARE_READ);
    if (pStream == nullptr) return Fail("opening the saved file", RESULT_FILE_OPEN);
    INFODISPATCH describe;
    describe.fd = pStream;
    describe.pInfo = &info;
    describe.pRedirects = &redirects;
    nResult = codec.fltInfo(describe);
    redirects.Close(pStream);
    if (nResult != RESULT_SUCCESS) return Fail("fltInfo", nResult);
    if (info.Width != WIDTH || info.Height != HEIGHT || info.BitsPerPixel != 1) {
        std::fprintf(stderr, "host_example: fltInfo reports %d x %d at %d bits, expected %d x %d at 1\n", info.Width,
                     info.Height, info.BitsPerPixel, WIDTH, HEIGHT);
        return 1;
    }

    HostBitmap loaded(info.Width, info.Height);
    g_pLoadTarget = &loaded;
    LOADDISPATCH load;
    load.pszFile = szFile;
    load.pBitmap = &loaded.handle;
    load.pFileInfo = &info;
    load.pRedirects = &redirects;
    load.pfnCallback = LoadRow;
    nResult = codec.fltLoad(load);
    if (nResult != RESULT_SUCCESS) return Fail("fltLoad", nResult);

    // The plug-in hands loaded pages over with index 0 white and index 1 black.
    if (loaded.palette.size() != 2 || loaded.palette[1].rgbRed != 0 || loaded.palette[0].rgbRed != 255) {
        std::fprintf(stderr, "host_example: the loaded page has no white/black palette\n");
        return 1;
    }
    int64_t nDiffering = 0;
    for (int32_t nY = 0; nY < HEIGHT; ++nY)
        for (int32_t nX = 0; nX < WIDTH; ++nX) nDiffering += page.Pixel(nX, nY) != loaded.Pixel(nX, nY);
    if (nDiffering != 0) {
        std::fprintf(stderr, "host_example: %lld of %d pixels differ after the round trip\n",
                     static_cast<long long>(nDiffering), WIDTH * HEIGHT);
        return 1;
    }
    std::printf("host_example: saved and loaded %s, %d x %d, every pixel back\n", szFile, WIDTH, HEIGHT);
    return 0;
}
