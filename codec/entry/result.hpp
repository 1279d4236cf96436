// The one table of result codes of the plug-in.
#pragma once

#include <cstdint>

namespace Tavrix::Kernel::Codecs {

inline constexpr int32_t RESULT_SUCCESS = 1;
inline constexpr int32_t RESULT_NO_MEMORY = -1;
inline constexpr int32_t RESULT_NO_BITMAP = -2;
inline constexpr int32_t RESULT_FILE_WRITE = -5;
inline constexpr int32_t RESULT_FILE_READ = -7;
inline constexpr int32_t RESULT_NO_FILE_NAME = -8;
inline constexpr int32_t RESULT_FILE_FORMAT = -9;
inline constexpr int32_t RESULT_FILE_OPEN = -10;
inline constexpr int32_t RESULT_INCOMPLETE_IMAGE = -11;
inline constexpr int32_t RESULT_INV_PARAMETER = -13;
inline constexpr int32_t RESULT_FILE_CREATE = -14;
inline constexpr int32_t RESULT_UNSUPPORTED = -16;
inline constexpr int32_t RESULT_BITS_PER_PIXEL = -27;

// Progress signals between the two halves of the region decoder; never returned to the host.
inline constexpr int32_t RESULT_NEED_MORE_DATA = 105;
inline constexpr int32_t RESULT_DECODE_DONE = 512;

// The name of a code ("RESULT_FILE_READ"), or nullptr for a code not in the table.
[[nodiscard]] const char* ResultName(int32_t nResult);
// Plain words for a code, for messages; a code not in the table gets a generic text.
[[nodiscard]] const char* ResultText(int32_t nResult);

}  // namespace Tavrix::Kernel::Codecs
