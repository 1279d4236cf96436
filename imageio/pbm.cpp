#include "imageio/pbm.hpp"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

namespace Tavrix::ImageIo {

bool WritePbmTo(const Kernel::Bitmap& bitmap, const std::function<bool(std::span<const uint8_t>)>& sink,
                std::string& sError) {
    const Kernel::BitmapHandle* pHandle = bitmap.Handle();
    if (pHandle->BitsPerPixel != 1 || pHandle->Width < 0 || pHandle->Height < 0) {
        sError = "only 1-bit images can be written as PBM";
        return false;
    }
    const bool bInvert = pHandle->pPalette != nullptr && pHandle->nColors > 0 && pHandle->pPalette[0].rgbRed == 0 &&
                         pHandle->pPalette[0].rgbGreen == 0 && pHandle->pPalette[0].rgbBlue == 0;
    const std::string strHeader =
        "P4\n" + std::to_string(pHandle->Width) + ' ' + std::to_string(pHandle->Height) + '\n';
    bool bOk = sink({reinterpret_cast<const uint8_t*>(strHeader.data()), strHeader.size()});
    const size_t uRowBytes = (static_cast<size_t>(pHandle->Width) + 7) / 8;
    const unsigned uRest = static_cast<unsigned>(pHandle->Width) % 8;
    // Rows go out as they stand unless they must be inverted or their padding bits cleared.
    const bool bAsTheyStand = !bInvert && uRest == 0;
    if (bAsTheyStand && bOk && pHandle->Height > 0 &&
        bitmap.Row(pHandle->Height - 1) == bitmap.Row(0) + static_cast<size_t>(pHandle->Height - 1) * uRowBytes) {
        // Rows top to bottom without padding between them: the file's raster as it stands.
        bOk = sink({bitmap.Row(0), static_cast<size_t>(pHandle->Height) * uRowBytes});
        if (!bOk) sError = "could not write the PBM image";
        return bOk;
    }
    std::vector<uint8_t> row(bAsTheyStand ? 0 : uRowBytes);
    const auto uPadding = static_cast<uint8_t>(0xFFu >> uRest);  // the last byte's bits past the width
    for (int32_t y = 0; y < pHandle->Height && bOk; ++y) {
        const uint8_t* pRow = bitmap.Row(y);
        // A row whose padding bits are clear already (as every decoder leaves them) goes out
        // as it stands too.
        if (bAsTheyStand || (!bInvert && uRowBytes > 0 && (pRow[uRowBytes - 1] & uPadding) == 0)) {
            bOk = sink({pRow, uRowBytes});
            continue;
        }
        // Separate loops, so that each is a plain copy the compiler vectorises.
        if (bInvert) {
            for (size_t i = 0; i < uRowBytes; ++i) row[i] = static_cast<uint8_t>(~pRow[i]);
        } else {
            std::memcpy(row.data(), pRow, uRowBytes);
        }
        if (uRest) row[uRowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> uRest);
        bOk = sink(row);
    }
    if (!bOk) sError = "could not write the PBM image";
    return bOk;
}

bool WritePbm(std::ostream& out, const Kernel::Bitmap& bitmap, std::string& sError) {
    const auto sink = [&out](std::span<const uint8_t> bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    };
    if (!WritePbmTo(bitmap, sink, sError)) return false;
    out.flush();
    if (!out) {
        sError = "could not write the PBM image";
        return false;
    }
    return true;
}

}  // namespace Tavrix::ImageIo
