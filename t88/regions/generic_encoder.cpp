/*
 * Codes a bitmap with the kernel's arithmetic region encoder, either on a stream the caller keeps
 * running or as the complete data of a generic region segment. GenericRegionData writes the header
 * fields first, then starts its own encoder and zeroed contexts, calls EncodeGenericBitmap and
 * lets FinishStream close the stream into the same buffer.
 */
#include "t88/regions/generic_encoder.hpp"

#include "t88/arith/int_encoder.hpp"
#include "t88/error.hpp"
#include "t88/segments/writer.hpp"

namespace Tavrix::T88 {

void EncodeGenericBitmap(Kernel::Codecs::MQ_MEMORY_ENCODER& encoder, uint8_t* pContexts, const Bitmap& bitmap,
                         const GenericParams& params) {
    Kernel::Codecs::MEMORY_REGION_ENCODE_PARAMS region{};
    region.uWidth = bitmap.uWidth;
    region.uHeight = bitmap.uHeight;
    region.ucTemplate = params.ucTemplate;
    region.bTPGDON = params.bTPGDON ? 1 : 0;
    for (size_t i = 0; i < 8; ++i) region.at[i] = params.at[i];
    if (Kernel::Codecs::Enc_EncodeRegionFromMemory(&encoder, pContexts, &region, bitmap.data.data(),
                                                   bitmap.uStride) != 1)
        throw Error("generic region coding refused its parameters");
}

std::vector<uint8_t> GenericRegionData(const Bitmap& bitmap, uint32_t uX, uint32_t uY, const GenericParams& params,
                                       uint8_t ucCombination) {
    std::vector<uint8_t> data;
    AppendRegionInfo(data, bitmap.uWidth, bitmap.uHeight, uX, uY, ucCombination);
    // Template 2 with typical prediction gives 2 << 1 | 0x08 = 0x0C; bit 0, the MMR flag, stays 0.
    data.push_back(static_cast<uint8_t>((params.ucTemplate & 3) << 1 | (params.bTPGDON ? 0x08 : 0)));
    const size_t uAtBytes = params.ucTemplate == 0 ? 8 : 2;
    // Offsets go out as two's complement bytes, -3 as 0xFD.
    for (size_t i = 0; i < uAtBytes; ++i) data.push_back(static_cast<uint8_t>(params.at[i]));
    Kernel::Codecs::MQ_MEMORY_ENCODER encoder;
    std::vector<uint8_t> contexts(Kernel::Codecs::MQ_ENC_CONTEXT_COUNT, 0);
    Kernel::Codecs::Enc_MemoryEncoderStart(&encoder);
    EncodeGenericBitmap(encoder, contexts.data(), bitmap, params);
    FinishStream(encoder, data, "generic region");
    return data;
}

}  // namespace Tavrix::T88
