// The benchmark pages and the region-level drivers the benchmarks time.
//
// Pages come from the directory named by TAVRIX_BENCH_PAGES, or are rendered once by
// bench/pages.sh (Ghostscript from a manual Debian ships, netpbm) into ./bench-pages.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "decode/decoder.hpp"
#include "encode/gb_encoder.hpp"
#include "encode/save_driver.hpp"
#include "encode/vornbuffer.hpp"
#include "kernel/bitmap.hpp"
#include "kernel/requests.hpp"
#include "kernel/row_io.hpp"
#include "kernel/streams.hpp"

namespace BenchPages {

using namespace Tavrix::Kernel;
using namespace Tavrix::Kernel::Codecs;

inline const char* const PAGE_NAMES[] = {"text-300", "text-600", "dither", "noise"};

struct Page {
    Bitmap bitmap;
    double dMegapixels = 0;
};

// The directory holding the pages, rendering them first when needed; empty with a reason
// in sWhy when they cannot be had.
inline std::string PageDir(std::string& sWhy) {
    static std::string s_sDir, s_sWhy;
    static bool s_bDone = false;
    if (!s_bDone) {
        s_bDone = true;
        if (const char* pszDir = std::getenv("TAVRIX_BENCH_PAGES"); pszDir != nullptr && *pszDir != 0) {
            s_sDir = pszDir;
        } else {
            const std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "pages.sh";
            s_sDir = (std::filesystem::current_path() / "bench-pages").string();
            const std::string sCommand = "bash '" + script.string() + "' '" + s_sDir + "' > /dev/null";
            if (!std::filesystem::exists(s_sDir + "/noise.pbm") && std::system(sCommand.c_str()) != 0) {
                s_sWhy = "could not render the pages with " + script.string() +
                         " (needs ghostscript and netpbm); set TAVRIX_BENCH_PAGES to a directory of "
                         "text-300.pbm, text-600.pbm, dither.pbm, noise.pbm";
                s_sDir.clear();
            }
        }
    }
    sWhy = s_sWhy;
    return s_sDir;
}

// A raw PBM (P4) with a plain header, as pages.sh writes them.
inline bool ReadP4(const std::string& sPath, Bitmap& bitmap) {
    std::ifstream in(sPath, std::ios::binary);
    std::string sMagic;
    int32_t nWidth = 0, nHeight = 0;
    if (!(in >> sMagic >> nWidth >> nHeight) || sMagic != "P4") return false;
    in.get();
    if (!bitmap.Allocate(nWidth, nHeight, 1)) return false;
    const RgbQuad palette[2] = {{0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0}};
    bitmap.SetPalette(palette, 2);
    const size_t uRowBytes = (static_cast<size_t>(nWidth) + 7) / 8;
    for (int32_t y = 0; y < nHeight; ++y)
        if (!in.read(reinterpret_cast<char*>(bitmap.Row(y)), static_cast<std::streamsize>(uRowBytes))) return false;
    return true;
}

// The page, loaded once; nullptr (and the benchmark skipped) when it cannot be had.
inline const Page* GetPage(benchmark::State& state, const std::string& sName) {
    static std::map<std::string, std::unique_ptr<Page>> s_pages;
    auto it = s_pages.find(sName);
    if (it == s_pages.end()) {
        std::string sWhy;
        const std::string sDir = PageDir(sWhy);
        auto pPage = std::make_unique<Page>();
        if (sDir.empty() || !ReadP4(sDir + "/" + sName + ".pbm", pPage->bitmap)) {
            if (sWhy.empty()) sWhy = "cannot read " + sDir + "/" + sName + ".pbm";
            state.SkipWithError(sWhy.c_str());
            return nullptr;
        }
        pPage->dMegapixels = double(pPage->bitmap.Handle()->Width) * pPage->bitmap.Handle()->Height / 1e6;
        it = s_pages.emplace(sName, std::move(pPage)).first;
    }
    return it->second.get();
}

// Nominal AT pixels of T.88 for a template.
inline FILEJBIG2OPTIONS NominalOptions(int nTemplate, bool bTPGDON) {
    FILEJBIG2OPTIONS o;
    o.ucTemplateType = static_cast<uint8_t>(nTemplate);
    if (nTemplate == 0) {
        o.GBATX1 = 3, o.GBATY1 = -1, o.GBATX2 = -3, o.GBATY2 = -1;
        o.GBATX3 = 2, o.GBATY3 = -2, o.GBATX4 = -2, o.GBATY4 = -2;
    } else {
        o.GBATX1 = nTemplate == 1 ? 3 : 2, o.GBATY1 = -1;
    }
    o.uSaveFlags = bTPGDON ? SAVE_TPGDON : 0;
    return o;
}

// The whole file of a page saved with these options, made once.
inline const std::vector<uint8_t>& SavedFile(const Page& page, int nTemplate, bool bTPGDON) {
    static std::map<std::tuple<const Page*, int, bool>, std::vector<uint8_t>> s_files;
    auto& file = s_files[{&page, nTemplate, bTPGDON}];
    if (file.empty()) {
        MemoryRedirects memory;
        Bitmap& bitmap = const_cast<Bitmap&>(page.bitmap);
        if (SaveFile(memory, "page.jb2", bitmap, NominalOptions(nTemplate, bTPGDON)) == RESULT_SUCCESS)
            file = memory.Data();
    }
    return file;
}

// --- Region level: the decoding procedure fed one byte per call, as the reader feeds it --------

using DecodeDataFn = int32_t (*)(struct_JBG2_DECODER_STATUS*, uint32_t*, LOADDISPATCH*);

// Decodes the region of a saved file into bitmap; true when every row arrived.
inline bool DecodeRegion(const std::vector<uint8_t>& file, int nTemplate, bool bTPGDON, Bitmap& bitmap,
                         DecodeDataFn pfnDecode) {
    const FILEJBIG2OPTIONS options = NominalOptions(nTemplate, bTPGDON);
    const size_t uHeader = nTemplate == 0 ? GB_DATA_HEADER_SIZE_FOUR_AT : GB_DATA_HEADER_SIZE_ONE_AT;
    const size_t uStart = 13 + 30 + 11 + uHeader;  // file header, page information, region header
    const BitmapHandle* pHandle = bitmap.Handle();
    tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER pageInfo{};
    pageInfo.uPageWidth = static_cast<uint32_t>(pHandle->Width);
    pageInfo.uPageHeight = static_cast<uint32_t>(pHandle->Height);
    tag_DECGLOBALS globals{};
    globals.ucGBTemplate = static_cast<uint8_t>(nTemplate);
    globals.bTPGDON = bTPGDON ? 1 : 0;
    globals.bFourATPixels = nTemplate == 0 ? 1 : 0;
    globals.A1X = options.GBATX1, globals.A1Y = options.GBATY1, globals.A2X = options.GBATX2;
    globals.A2Y = options.GBATY2, globals.A3X = options.GBATX3, globals.A3Y = options.GBATY3;
    globals.A4X = options.GBATX4, globals.A4Y = options.GBATY4;
    FILEINFO info{};
    LOADDISPATCH dispatch;
    dispatch.pBitmap = bitmap.Handle();
    dispatch.pFileInfo = &info;
    dispatch.pfnCallback = LoadRowSink;

    struct_JBG2_DECODER_STATUS state{};
    JBG2_ARITHDECODER_STATUS arith{};
    bool bDone = false;
    if (Dec_InitDecoder(&state, &arith, &dispatch, &pageInfo, &globals) == RESULT_SUCCESS) {
        arith.bKeepContexts = 0;
        Dec_ArithDecodeInit(&arith);
        arith.bKeepContexts = 1;
        static const uint8_t ucFill = 0xFF;
        for (size_t i = uStart;; ++i) {
            const uint8_t* pByte = i < file.size() ? &file[i] : &ucFill;
            arith.pNext = pByte;
            arith.pEnd = pByte + 1;
            int32_t nResult = RESULT_NEED_MORE_DATA;
            while (nResult == RESULT_NEED_MORE_DATA && arith.pNext < arith.pEnd) {
                uint32_t uUsed = 0;
                nResult = pfnDecode(&state, &uUsed, &dispatch);
            }
            if (nResult != RESULT_NEED_MORE_DATA) {
                bDone = nResult == RESULT_DECODE_DONE;
                break;
            }
        }
    }
    (void)Dec_FreeDecoder(&state);
    return bDone;
}

// --- Region level: the encoder on its own, into a memory stream --------------------------------

using EncodeFn = int32_t (*)(JBG2_ENCODER*, SAVEDISPATCH*, BitmapHandle*, SAVEFILESTRUCT*, int32_t,
                             const FILEJBIG2OPTIONS&, uint32_t);

// Encodes the page's region; the coded size, or 0 on failure.
inline size_t EncodeRegion(const Page& page, int nTemplate, bool bTPGDON, MemoryRedirects& memory,
                           EncodeFn pfnEncode) {
    InstallKernel();
    Bitmap& bitmap = const_cast<Bitmap&>(page.bitmap);
    SAVEDISPATCH dispatch;
    dispatch.pBitmap = bitmap.Handle();
    dispatch.pszFile = "region";
    dispatch.JBIG2Options = NominalOptions(nTemplate, bTPGDON);
    dispatch.pRedirects = &memory;
    dispatch.SaveFileGetRows = SaveFileGetRows;
    SAVEFILESTRUCT supply{bitmap.Handle()};
    JBG2_ENCODER encoder{};
    size_t uSize = 0;
    if (Enc_StartJbg2(&encoder, &dispatch) == RESULT_SUCCESS &&
        Enc_OpenFile(&dispatch, encoder.pVornBuffer, "region") == RESULT_SUCCESS) {
        const uint32_t uHeaders = nTemplate == 0 ? GB_DATA_HEADER_SIZE_FOUR_AT : GB_DATA_HEADER_SIZE_ONE_AT;
        const std::vector<uint8_t> placeholder(4 + uHeaders, 0);  // data length and region data header
        if (Enc_WriteJbg2File(placeholder.data(), static_cast<uint32_t>(placeholder.size()), &encoder) ==
                RESULT_SUCCESS &&
            pfnEncode(&encoder, &dispatch, bitmap.Handle(), &supply, 0, dispatch.JBIG2Options, uHeaders) ==
                RESULT_SUCCESS)
            uSize = encoder.pVornBuffer->uTotal;
        (void)Enc_CloseFile(&dispatch, encoder.pVornBuffer);
    }
    Enc_Free(&encoder);
    return uSize;
}

// Megapixels per second of the timed loop.
inline void SetPixelRate(benchmark::State& state, const Page& page) {
    state.counters["Mpx"] = benchmark::Counter(page.dMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace BenchPages
