// What the tests' own servers (a scheduler, an IPP printer, a message bus)
// share: a program started in the background with its output kept in a
// log, stopped by its pid; files written and read whole; and bounded waits
// for a state instead of sleeps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_support {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text, std::filesystem::perms perms);

// Looks every few milliseconds until the condition holds; false when the
// timeout passed first.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Starts the program (args[0], a path) with no input, its output and
// errors appended to log, the environment's variables replaced or added by
// env: its pid, or -1.
pid_t start_daemon(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   const std::filesystem::path& log);

// Sends the signal to the daemon and waits for it to end; pid is -1 after.
void stop_daemon(pid_t& pid, int signal);

// Whether the daemon has ended (it is then reaped, and pid is -1).
bool daemon_ended(pid_t& pid);

}  // namespace test_support
