// File information query: reads the file header and the page information segment (the
// first 43 bytes) and reports the page as a one-bit image, without decoding anything.
#include <cstring>

#include "entry/codec.hpp"
#include "format/records.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {

constexpr int32_t INFO_FORMAT_JBIG2 = 183;  // the host's format number for these files
constexpr uint32_t INFO_FLAGS_SET = 0x40;
constexpr char INFO_COMPRESSION[] = "VORN 1 Bit Format";
static_assert(sizeof(INFO_COMPRESSION) <= sizeof(FILEINFO{}.Compression));

}  // namespace

int32_t fltInfo(INFODISPATCH* pDispatch) {
    if (pDispatch == nullptr || pDispatch->pRedirects == nullptr || pDispatch->pInfo == nullptr)
        return RESULT_INV_PARAMETER;
    KernelCodecsRedirects& redirects = *pDispatch->pRedirects;

    // The host may hand the stream over anywhere; a failed seek shows in the reads below.
    (void)redirects.Seek(pDispatch->fd, 0, SEEK_BEGIN);

    tag_JBIG2_FILE_HEADER fileHeader;
    if (redirects.Read(pDispatch->fd, &fileHeader, sizeof fileHeader) != sizeof fileHeader)
        return RESULT_FILE_READ;
    (void)Enc_RestoreJbg2FileHeaderFromBigIndian(&fileHeader);
    if (std::memcmp(fileHeader.ucIDString, JBIG2_ID_STRING, sizeof JBIG2_ID_STRING) != 0)
        return RESULT_FILE_FORMAT;
    // Sequential organisation with the page count present, and exactly one page.
    if (fileHeader.ucFlags != 1 || fileHeader.uNumberOfPages != 1) return RESULT_UNSUPPORTED;

    tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER pageInfo;
    if (redirects.Read(pDispatch->fd, &pageInfo, sizeof pageInfo) != sizeof pageInfo) return RESULT_FILE_READ;
    (void)Enc_RestoreJbg2PageInfoSgmFromBigIndian(&pageInfo);
    if ((pageInfo.ucSgmFlags & SGM_TYPE_MASK) != SGM_TYPE_PAGE_INFO) return RESULT_UNSUPPORTED;
    if (pageInfo.wPageStriping != 0) return RESULT_UNSUPPORTED;

    // Copies of the packed fields: no reference to a packed member is ever formed.
    const uint32_t uWidth = pageInfo.uPageWidth;
    const uint32_t uHeight = pageInfo.uPageHeight;

    FILEINFO& info = *pDispatch->pInfo;
    // Bit for bit: a page wider than INT32_MAX shows as a negative value, which the host refuses.
    info.Width = static_cast<int32_t>(uWidth);
    info.Height = static_cast<int32_t>(uHeight);
    info.Format = INFO_FORMAT_JBIG2;
    info.BitsPerPixel = 1;
    info.Order = 1;
    info.XResolution = static_cast<int32_t>(static_cast<uint32_t>(pageInfo.uXResolution));
    info.YResolution = static_cast<int32_t>(static_cast<uint32_t>(pageInfo.uYResolution));
    info.Flags |= INFO_FLAGS_SET;
    // 64-bit: rows of up to 2^32 pixels times 2^32 rows cannot wrap, so a host that
    // allocates from SizeMem never under-allocates.
    const uint64_t uBytesPerLine = ((uint64_t{static_cast<uint32_t>(info.BitsPerPixel)} * uWidth + 31) >> 3) & ~uint64_t{3};
    info.SizeMem = uBytesPerLine * uHeight;
    std::memcpy(info.Compression, INFO_COMPRESSION, sizeof INFO_COMPRESSION);
    return RESULT_SUCCESS;
}

}  // namespace Tavrix::Kernel::Codecs
