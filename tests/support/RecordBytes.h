// Little-endian fields written into a byte record (the colour-scheme
// records a test makes).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace TestSupport {

inline void PutDouble(std::string& r, size_t offset, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
        r[offset + size_t(i)] = char((bits >> (8 * i)) & 0xFF);
}

inline void PutDword(std::string& r, size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        r[offset + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

} // namespace TestSupport
