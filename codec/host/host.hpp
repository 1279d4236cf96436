// The host toolkit's records, callbacks and kernel operations, as this plug-in sees them.
// The host (our kernel/ layer here) owns every object declared in this file; the plug-in
// only reads and writes the fields named below and never releases a host object.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tavrix::Kernel {

// Every record the host hands over derives from this one polymorphic type, so that the
// public class can tell a record of the expected kind from any other object.
class HostObject {
public:
    HostObject() = default;
    HostObject(const HostObject&) = default;
    HostObject& operator=(const HostObject&) = default;
    virtual ~HostObject() = default;
};

struct RgbQuad {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};
static_assert(sizeof(RgbQuad) == 4);

// View perspectives of a bitmap's rows in memory.
inline constexpr int32_t TOP_LEFT = 1;     // first row at the top
inline constexpr int32_t BOTTOM_LEFT = 4;  // first row in memory is the bottom row

// A host bitmap. The plug-in reads Width, Height, the resolutions, ViewPerspective,
// BytesPerLine, uStructSize and the palette; the pixel store belongs to the host.
struct BitmapHandle {
    uint32_t uStructSize = sizeof(BitmapHandle);  // size of this record, passed back to the kernel
    int32_t Width = 0;                            // pixels per row
    int32_t Height = 0;                           // rows
    int32_t BitsPerPixel = 0;                     // 1 for the bitmaps this codec handles
    int32_t XResolution = 0;                      // host units, never converted
    int32_t YResolution = 0;
    int32_t ViewPerspective = TOP_LEFT;           // TOP_LEFT or BOTTOM_LEFT
    uint32_t BytesPerLine = 0;                    // row stride, a multiple of 4
    RgbQuad* pPalette = nullptr;                  // nColors entries, or none
    uint32_t nColors = 0;
    uint8_t* pData = nullptr;                     // host pixel store, Height * BytesPerLine bytes
};

// The host's reply to a file-information request.
struct FILEINFO {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Format = 0;
    int32_t BitsPerPixel = 0;
    int32_t Order = 0;
    int32_t XResolution = 0;
    int32_t YResolution = 0;
    uint32_t Flags = 0;
    uint64_t SizeMem = 0;       // bytes of a bitmap of this size, rows padded to 4 bytes
    char Compression[64] = {};  // NUL-terminated text
};

}  // namespace Tavrix::Kernel

namespace Tavrix::Kernel::Codecs {

// An opaque host stream.
struct KernelStream;
using StreamHandle = KernelStream*;

inline constexpr uint32_t READ_FAILED = 0xFFFFFFFFu;  // Read's result for a failed read

// Modes of Open.
inline constexpr int32_t OPEN_CREATE_TRUNCATE = 2;
inline constexpr int32_t OPEN_EXISTING = 3;
inline constexpr int32_t ACCESS_READ = 1;
inline constexpr int32_t ACCESS_READ_WRITE = 3;
inline constexpr int32_t SHARE_READ = 1;
inline constexpr int32_t SHARE_WRITE = 2;
inline constexpr int32_t SEEK_BEGIN = 0;
inline constexpr int32_t SEEK_CURRENT = 1;

// The host's stream operations.
class KernelCodecsRedirects : public HostObject {
public:
    // A stream, or none.
    virtual StreamHandle Open(const char* pszName, int32_t nMode, int32_t nAccess, int32_t nShare) = 0;
    // Bytes delivered, 0 at the end of the stream, READ_FAILED for a failed read.
    virtual uint32_t Read(StreamHandle pStream, void* pBuffer, uint32_t uCount) = 0;
    // Bytes written.
    virtual uint32_t Write(StreamHandle pStream, const void* pBuffer, uint32_t uCount) = 0;
    // The new position, or -1 when the move failed.
    virtual int64_t Seek(StreamHandle pStream, int64_t nOffset, int32_t nOrigin) = 0;
    virtual void Close(StreamHandle pStream) = 0;
};

// Host save state, opaque to the plug-in.
struct SAVEFILESTRUCT;

// Progress callback of a save, passed through untouched.
using PROGRESSCALLBACK = int32_t (*)(int32_t nPercent, void* pUserData);

// Row sink of a load: 1 lets decoding go on, anything else stops it.
using FILEREADCALLBACK = int32_t (*)(FILEINFO* pFileInfo, BitmapHandle* pBitmap, uint8_t* pRow,
                                     uint32_t uFlags, int32_t nRow, int32_t nLines, void* pUserData);

// Row flags handed to FILEREADCALLBACK.
inline constexpr uint32_t ROW_FLAGS = 3;
inline constexpr uint32_t ROW_FIRST = 4;
inline constexpr uint32_t ROW_LAST = 8;

using SAVEFILEINIT = int32_t (*)(BitmapHandle* pBitmap, BitmapHandle** ppSaveBitmap, int32_t nBits,
                                 uint32_t* puFlags, uint8_t** ppRowBuffer, int32_t nLines,
                                 PROGRESSCALLBACK pfnCallback, void* pUserData,
                                 SAVEFILESTRUCT** ppSaveStruct);
using SAVEFILEGETROWS = int32_t (*)(BitmapHandle* pBitmap, BitmapHandle* pSaveBitmap, uint8_t* pDest,
                                    int32_t nRow, int32_t nLines, uint32_t uFlags,
                                    PROGRESSCALLBACK pfnCallback, void* pUserData,
                                    SAVEFILESTRUCT* pSaveStruct);
using SAVEFILECLEAN = void (*)(BitmapHandle* pBitmap, BitmapHandle*& pSaveBitmap, uint32_t& uFlags,
                               uint8_t*& pRowBuffer, SAVEFILESTRUCT*& pSaveStruct);

// Save options of a JBIG2 file.
struct FILEJBIG2OPTIONS {
    uint32_t uSaveFlags = 0;    // 0x1 no end marker, 0x2 no file header, 0x4 no end of page,
                                // 0x8 no end of file, 0x10 TPGDON, 0x20 T.88 SLTP numbering
    uint8_t ucTemplateType = 0; // GBTEMPLATE 0 to 3
    int8_t GBATX1 = 0, GBATY1 = 0, GBATX2 = 0, GBATY2 = 0;
    int8_t GBATX3 = 0, GBATY3 = 0, GBATX4 = 0, GBATY4 = 0;
};

inline constexpr uint32_t SAVE_NO_END_MARKER = 0x1;
inline constexpr uint32_t SAVE_NO_FILE_HEADER = 0x2;
inline constexpr uint32_t SAVE_NO_END_OF_PAGE = 0x4;
inline constexpr uint32_t SAVE_NO_END_OF_FILE = 0x8;
inline constexpr uint32_t SAVE_TPGDON = 0x10;
inline constexpr uint32_t SAVE_T88_SLTP = 0x20;
inline constexpr uint32_t SAVE_EMBEDDED = SAVE_NO_FILE_HEADER | SAVE_NO_END_OF_PAGE | SAVE_NO_END_OF_FILE;

struct SAVEDISPATCH : HostObject {
    BitmapHandle* pBitmap = nullptr;
    int32_t nBits = 1;
    const char* pszFile = nullptr;
    uint32_t uFlags = 0;  // rewritten from SaveFileInit
    FILEJBIG2OPTIONS JBIG2Options;
    KernelCodecsRedirects* pRedirects = nullptr;
    SAVEFILEINIT SaveFileInit = nullptr;
    SAVEFILEGETROWS SaveFileGetRows = nullptr;
    SAVEFILECLEAN SaveFileClean = nullptr;
    PROGRESSCALLBACK pfnCallback = nullptr;
    void* pUserData = nullptr;
};

struct LOADDISPATCH : HostObject {
    const char* pszFile = nullptr;
    BitmapHandle* pBitmap = nullptr;
    FILEINFO* pFileInfo = nullptr;
    KernelCodecsRedirects* pRedirects = nullptr;
    FILEREADCALLBACK pfnCallback = nullptr;
    void* pUserData = nullptr;
    int32_t bT88SltpNumbering = 0;  // 1: the SLTP decision uses T.88's context number
};

struct INFODISPATCH : HostObject {
    StreamHandle fd = nullptr;  // opened and owned by the host
    FILEINFO* pInfo = nullptr;
    KernelCodecsRedirects* pRedirects = nullptr;
};

struct GETDIMENSIONDISPATCH : HostObject {
    uint32_t uLoadResolutionWidth = 0;
    uint32_t uLoadResolutionHeight = 0;
    uint32_t* pWidth = nullptr;
    uint32_t* pHeight = nullptr;
};

}  // namespace Tavrix::Kernel::Codecs
