// Shared pieces of the fuzz targets: option bytes taken from the end of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Tavrix::Fuzz {

// Takes option bytes from the end of the input, so the front stays a plausible file.
class OptionTail {
public:
    explicit OptionTail(std::span<const uint8_t> data) : m_data(data) {}
    uint8_t Take() {
        if (m_data.empty()) return 0;
        uint8_t uc = m_data.back();
        m_data = m_data.first(m_data.size() - 1);
        return uc;
    }
    [[nodiscard]] std::span<const uint8_t> Rest() const { return m_data; }

private:
    std::span<const uint8_t> m_data;
};

}  // namespace Tavrix::Fuzz
