// Eight bytes of a bilevel row as one 64-bit value: the first byte's top bit (its leftmost
// pixel) in bit 63, whatever the processor's byte order, so that a shift moves pixels
// along the row.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace Tavrix::Kernel::Codecs {

[[nodiscard]] inline uint64_t LoadRowBits64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

inline void StoreRowBits64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

}  // namespace Tavrix::Kernel::Codecs
