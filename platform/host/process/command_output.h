// Running a system command for what it prints, as a message's look-up
// does: it never waits past its bound, and the command cannot touch the
// terminal or read a key.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace host {

// What argv (argv[0] searched on PATH) writes to its standard output, when
// it ends with status 0 within bound. It runs in the C locale, with no
// input and its errors discarded, in a process group of its own that is
// killed whole at the bound. nullopt when it cannot start, fails or is late.
std::optional<std::string> command_output(const std::vector<std::string>& argv, std::chrono::milliseconds bound);

}  // namespace host
