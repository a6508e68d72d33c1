/*
 * Asks apt-cache about all the names in one run, gathers the packages that have a candidate into a
 * set, then walks the caller's list against it, so that the order of names decides, not that of
 * the output.
 */
#include "platform/host/process/apt_candidate.h"

#include <algorithm>
#include <optional>
#include <set>

#include "platform/host/process/command_output.h"

namespace host {

namespace {

constexpr std::string_view CANDIDATE = "  Candidate: ";
constexpr std::string_view NONE = "(none)";

// The packages of the policy that have a candidate: each package's entry
// starts with "NAME:" at the line's start, its lines below are indented.
std::set<std::string, std::less<>> with_candidates(std::string_view policy)
{
    std::set<std::string, std::less<>> found;
    std::string_view package;
    while (!policy.empty()) {
        const std::size_t end = policy.find('\n');
        const std::string_view line = policy.substr(0, end);
        // A last line without a newline has end at npos: the whole rest is dropped and the loop
        // ends.
        policy.remove_prefix(end == std::string_view::npos ? policy.size() : end + 1);
        // "libcups2:" sets package to "libcups2", which holds for the indented lines below until
        // the next such header.
        if (!line.empty() && line.front() != ' ' && line.back() == ':') {
            package = line.substr(0, line.size() - 1);
        } else if (line.starts_with(CANDIDATE) && !package.empty()) {
            const std::string_view version = line.substr(CANDIDATE.size());
            if (!version.empty() && version != NONE) {
                found.emplace(package);
            }
        }
    }
    return found;
}

}  // namespace

std::string first_with_candidate(std::string_view policy, const std::vector<std::string>& names)
{
    const auto found = with_candidates(policy);
    const auto first = std::find_if(names.begin(), names.end(),
                                    [&found](const std::string& name) { return found.contains(name); });
    return first == names.end() ? std::string() : *first;
}

std::string apt_candidate(const std::vector<std::string>& names, std::chrono::milliseconds bound)
{
    std::vector<std::string> argv = {"apt-cache", "policy"};
    argv.insert(argv.end(), names.begin(), names.end());
    // The command runs with LC_ALL=C, so the label the parser looks for is not translated; a
    // failed or late run gives an empty name.
    const std::optional<std::string> policy = command_output(argv, bound);
    return policy ? first_with_candidate(*policy, names) : std::string();
}

}  // namespace host
