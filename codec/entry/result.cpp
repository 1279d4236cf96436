/*
 * Turns result codes into text by a linear search of one constant table, which serves both the
 * symbol and the wording. The two lookups differ only in how they answer a code that the table
 * lacks.
 */
#include "entry/result.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {
struct ResultEntry {
    int32_t nCode;
    const char* szName;
    const char* szText;
};

// The progress signals RESULT_NEED_MORE_DATA and RESULT_DECODE_DONE have no row, so ResultName
// gives nullptr for them.
constexpr ResultEntry RESULT_TABLE[] = {
    {RESULT_SUCCESS, "RESULT_SUCCESS", "success"},
    {RESULT_NO_MEMORY, "RESULT_NO_MEMORY", "out of memory"},
    {RESULT_NO_BITMAP, "RESULT_NO_BITMAP", "no bitmap to save"},
    {RESULT_FILE_WRITE, "RESULT_FILE_WRITE", "could not write the file"},
    {RESULT_FILE_READ, "RESULT_FILE_READ", "could not read the file, or it ends early"},
    {RESULT_NO_FILE_NAME, "RESULT_NO_FILE_NAME", "no file name given"},
    {RESULT_FILE_FORMAT, "RESULT_FILE_FORMAT", "not a JBIG2 file of the sequential organisation with one page"},
    {RESULT_FILE_OPEN, "RESULT_FILE_OPEN", "could not open the file"},
    {RESULT_INCOMPLETE_IMAGE, "RESULT_INCOMPLETE_IMAGE", "the image data ends before the last row"},
    {RESULT_INV_PARAMETER, "RESULT_INV_PARAMETER", "invalid parameter or option"},
    {RESULT_FILE_CREATE, "RESULT_FILE_CREATE", "could not create the file"},
    {RESULT_UNSUPPORTED, "RESULT_UNSUPPORTED", "the file uses JBIG2 features this codec does not handle"},
    {RESULT_BITS_PER_PIXEL, "RESULT_BITS_PER_PIXEL", "only 1-bit images can be saved"},
};
}  // namespace

const char* ResultName(int32_t nResult) {
    for (const ResultEntry& entry : RESULT_TABLE)
        if (entry.nCode == nResult) return entry.szName;
    return nullptr;
}

const char* ResultText(int32_t nResult) {
    for (const ResultEntry& entry : RESULT_TABLE)
        if (entry.nCode == nResult) return entry.szText;
    // RESULT_SUCCESS is positive too, but its row is found before this sign test. Without a row, 7
    // gives "stopped by the host", while 0 and -3 give "failed".
    return nResult > 0 ? "stopped by the host" : "failed";
}

}  // namespace Tavrix::Kernel::Codecs
