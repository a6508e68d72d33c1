// A command as the user is told of it at the end of a run: the port knows
// a command only by its bytes; the setting's name belongs to the program,
// above the machine.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace host {

// "1B 72 01": the bytes in hex, the first few of a long command and "...".
std::string command_text(std::span<const uint8_t> bytes);

}  // namespace host
