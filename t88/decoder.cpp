#include "t88/decoder.hpp"

#include "t88/error.hpp"

namespace Tavrix::T88 {

std::vector<DecodedPage> DecodeAllPages(std::span<const uint8_t>, bool, std::span<const uint8_t>,
                                        const DecodeLimits&) {
    throw Error("the T.88 decoder is not there yet");
}

DecodedPage DecodePage(std::span<const uint8_t>, bool, std::span<const uint8_t>, uint32_t, const DecodeLimits&) {
    throw Error("the T.88 decoder is not there yet");
}

std::vector<PageSummary> SummarisePages(const ParsedFile&) { return {}; }

}  // namespace Tavrix::T88
