// T.6 data written by an independent encoder: a bilevel image through netpbm's pamtotiff
// (libtiff's G4 coder, one strip ending in EOFB), the strip cut out of the TIFF. Shared by the
// MMR tests and the MMR benchmark.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace G4Strip {

// The strip of a one-strip TIFF (either byte order); empty when there is none.
inline std::vector<uint8_t> TiffStrip(const std::vector<uint8_t>& tiff) {
    if (tiff.size() < 8) return {};
    const bool bLittle = tiff[0] == 'I';
    auto U16 = [&](size_t u) -> uint32_t {
        if (u + 2 > tiff.size()) return 0;
        return bLittle ? uint32_t{tiff[u]} | uint32_t{tiff[u + 1]} << 8 : uint32_t{tiff[u]} << 8 | tiff[u + 1];
    };
    auto U32 = [&](size_t u) { return bLittle ? U16(u) | U16(u + 2) << 16 : U16(u) << 16 | U16(u + 2); };
    const size_t uIfd = U32(4);
    uint64_t uOffset = 0, uCount = 0;
    for (uint32_t i = 0, n = U16(uIfd); i < n; ++i) {
        const size_t e = uIfd + 2 + 12 * size_t{i};
        const uint32_t uValue = U16(e + 2) == 3 ? U16(e + 8) : U32(e + 8);
        if (U16(e) == 273) uOffset = uValue;   // StripOffsets
        if (U16(e) == 279) uCount = uValue;    // StripByteCounts
    }
    if (uCount == 0 || uOffset + uCount > tiff.size()) return {};
    return {tiff.begin() + static_cast<std::ptrdiff_t>(uOffset),
            tiff.begin() + static_cast<std::ptrdiff_t>(uOffset + uCount)};
}

// G4 data of a uWidth x uHeight image given as P4 rows ((uWidth + 7) / 8 bytes each, 1 =
// black), made through files named sScratch + ".pbm" and ".tif"; empty on failure.
inline std::vector<uint8_t> Encode(uint32_t uWidth, uint32_t uHeight, const std::vector<uint8_t>& rows,
                                   const std::string& sScratch) {
    {
        std::ofstream pbm(sScratch + ".pbm", std::ios::binary | std::ios::trunc);
        pbm << "P4\n" << uWidth << " " << uHeight << "\n";
        pbm.write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
        if (!pbm) return {};
    }
    const std::string sCommand = "pamtotiff -g4 -rowsperstrip " + std::to_string(uHeight == 0 ? 1 : uHeight) + " '" +
                                 sScratch + ".pbm' >'" + sScratch + ".tif' 2>/dev/null";
    if (std::system(sCommand.c_str()) != 0) return {};
    std::ifstream tif(sScratch + ".tif", std::ios::binary);
    return TiffStrip({std::istreambuf_iterator<char>(tif), std::istreambuf_iterator<char>()});
}

}  // namespace G4Strip
