// The host's printer port as the tests drive it: opened from a setting,
// and a command written as the printer layer writes it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/printer/printer_port.h"

namespace port_commands {

inline std::unique_ptr<host::PrinterPort> open_port(const std::string& setting,
                                                    const host::PrinterPortOptions& options)
{
    std::string error;
    std::unique_ptr<host::PrinterPort> port = host::open_printer_port(setting.c_str(), error, options);
    EXPECT_TRUE(port) << error;
    return port;
}

// The command's bytes, then the status read that says how it went.
inline uint8_t send(host::PrinterPort& port, const std::vector<uint8_t>& bytes)
{
    for (uint8_t byte : bytes) {
        port.print(byte);
    }
    return port.status();
}

}  // namespace port_commands
