// Bytes and status bytes as hexadecimal text, for the host printer tests'
// comparisons and failure messages ("90h", "1Bh 40h ").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

inline std::string hex(unsigned byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", byte);
    return text;
}

inline std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        text += hex(byte) + " ";
    }
    return text;
}

}  // namespace test_support
