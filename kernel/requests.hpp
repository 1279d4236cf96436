// Our host's side of the three requests: describe, load and save.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.hpp"
#include "kernel/bitmap.hpp"

namespace Tavrix::Kernel {

inline constexpr uint64_t DEFAULT_MAX_PIXELS = uint64_t{1} << 31;

// Describes the file behind an open stream (the stream stays open).
[[nodiscard]] int32_t DescribeStream(Codecs::KernelCodecsRedirects& redirects, Codecs::StreamHandle pStream,
                                     FILEINFO& info);
// Opens, describes and closes a file.
[[nodiscard]] int32_t DescribeFile(Codecs::KernelCodecsRedirects& redirects, const char* pszFile, FILEINFO& info);

struct LoadOptions {
    uint64_t uMaxPixels = DEFAULT_MAX_PIXELS;  // pages costing more (PagePixelCost) are refused before allocation
    bool bT88Sltp = false;                     // SLTP with T.88's context number
    // Called after each row has reached the bitmap; a result other than RESULT_SUCCESS
    // stops the load with it. Unset: rows go into the bitmap only.
    int32_t (*pfnRowDone)(int32_t nRow, void* pUser) = nullptr;
    void* pRowUser = nullptr;
};

// Result codes of the host itself (outside the codec's table).
inline constexpr int32_t HOST_RESULT_TOO_LARGE = -100;     // over the pixel limit
inline constexpr int32_t HOST_RESULT_BAD_SIZE = -101;      // a dimension negative as a signed value
inline constexpr int32_t HOST_RESULT_ROW_OUTSIDE = -102;   // a delivered row outside the bitmap
inline constexpr int32_t HOST_RESULT_STOPPED = -103;       // the caller's row observer stopped the load
[[nodiscard]] const char* HostResultText(int32_t nResult);  // words for any code, codec or host

// Describes the file, allocates a bitmap of the announced size (refused above the limit
// or for a negative dimension, before any allocation), and loads the file into it.
[[nodiscard]] int32_t LoadFile(Codecs::KernelCodecsRedirects& redirects, const char* pszFile, Bitmap& bitmap,
                               FILEINFO& info, const LoadOptions& options = {});

// Saves a 1-bit bitmap through the codec with the given options.
[[nodiscard]] int32_t SaveFile(Codecs::KernelCodecsRedirects& redirects, const char* pszFile, Bitmap& bitmap,
                               const Codecs::FILEJBIG2OPTIONS& options);

// A caller's row supply for SaveRows: writes row nRow (0 = top) into pDest as the
// (width + 7) / 8 bytes that hold it, pixel x in bit 7 - x % 8 of byte x / 8, 1 = black;
// bits past the width may hold anything. A row may be asked for more than once. Returns
// RESULT_SUCCESS or a result code, which ends the save with that code.
using RowSource = int32_t (*)(void* pContext, int32_t nRow, uint8_t* pDest);

// The page a row supply describes; resolutions in the host's units (dots per inch).
struct PageShape {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nXResolution = 0;
    int32_t nYResolution = 0;
};

// Saves a page whose rows come from the caller, one row at a time, as the codec asks for
// them: no bitmap of the page is made.
[[nodiscard]] int32_t SaveRows(Codecs::KernelCodecsRedirects& redirects, const char* pszFile, const PageShape& page,
                               RowSource pfnRows, void* pContext, const Codecs::FILEJBIG2OPTIONS& options);

}  // namespace Tavrix::Kernel
