/*
 * Sizes and zeroes the pixel stores of the 1-bit and gray images, and masks off the unused bits at
 * the row ends of a 1-bit image. Both Allocate methods set the dimensions only once ZeroStore has
 * succeeded.
 */
#include "imageio/image.hpp"

#include <new>

namespace Tavrix::ImageIo {
namespace {

// Replaces the store by uBytes zero bytes; false (the store left empty) when that cannot be.
bool ZeroStore(std::vector<uint8_t>& data, uint64_t uBytes) {
    // Where size_t is 32 bits, the cast below would otherwise cut the count and yield a store too
    // small for the image.
    if (uBytes > SIZE_MAX) return false;
    try {
        data.assign(static_cast<size_t>(uBytes), 0);
    } catch (const std::bad_alloc&) {
        data = {};
        return false;
    }
    return true;
}

}  // namespace

bool BilevelImage::Allocate(int32_t nNewWidth, int32_t nNewHeight, uint64_t uMaxBytes) {
    if (nNewWidth < 0 || nNewHeight < 0) return false;
    const uint64_t uNewStride = (static_cast<uint64_t>(nNewWidth) + 7) / 8;
    const uint64_t uBytes = uNewStride * static_cast<uint64_t>(nNewHeight);  // < 2^60, no overflow
    if (uBytes > uMaxBytes || !ZeroStore(data, uBytes)) return false;
    nWidth = nNewWidth;
    nHeight = nNewHeight;
    uStride = static_cast<uint32_t>(uNewStride);
    return true;
}

void BilevelImage::ClearPadding() {
    const int nTail = nWidth & 7;
    // Whole bytes leave no padding. This also covers width 0, where uStride - 1 would wrap round.
    if (nTail == 0) return;
    // Width 10 has a tail of 2: 0xFF << 6, cut to a byte, is 0xC0, which keeps the two leftmost
    // bits.
    const uint8_t ucKeep = static_cast<uint8_t>(0xFFu << (8 - nTail));
    for (int32_t nY = 0; nY < nHeight; ++nY) Row(nY)[uStride - 1] &= ucKeep;
}

bool GrayImage::Allocate(int32_t nNewWidth, int32_t nNewHeight) {
    if (nNewWidth < 0 || nNewHeight < 0) return false;
    if (!ZeroStore(data, static_cast<uint64_t>(nNewWidth) * static_cast<uint64_t>(nNewHeight))) return false;
    nWidth = nNewWidth;
    nHeight = nNewHeight;
    return true;
}

}  // namespace Tavrix::ImageIo
