// Which of a library's package names this machine's apt can install: a
// library may go by a new name on a newer release (libcups2t64 on Debian
// 13 for libcups2), and a message telling the user what to install names
// the one that exists here.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The first of names that `apt-cache policy` shows with a candidate
// version; empty when it shows none (a virtual package, an unknown one).
std::string first_with_candidate(std::string_view policy, const std::vector<std::string>& names);

// The first of names that apt can install here, asked of apt-cache within
// bound; empty when apt knows none of them or did not answer in time.
std::string apt_candidate(const std::vector<std::string>& names, std::chrono::milliseconds bound);

}  // namespace host
