/*
 * Starts background programs for tests, ends them and waits on conditions with a time limit.
 * start_daemon hands out a pid that the caller keeps; stop_daemon and daemon_ended reap the
 * process and set that same variable to -1, so a later call on it does no harm.
 */
#include "support/test_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms)
{
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the permissions change.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, perms);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    constexpr auto LOOK_PAUSE = std::chrono::milliseconds(5);
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so even a zero timeout looks once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(LOOK_PAUSE);
    }
    return true;
}

pid_t start_daemon(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   const fs::path& log)
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        // Inherited entries that env also names are left out, so no name from env appears twice.
        if (!env.contains(entry.substr(0, entry.find('=')))) {
            variables.push_back(entry);
        }
    }
    for (const auto& [name, value] : env) {
        variables.push_back(name + "=" + value);
    }
    // The pointers refer into the strings, which must stay alive and unchanged until the spawn.
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> result;
        for (std::string& text : strings) {
            result.push_back(text.data());
        }
        result.push_back(nullptr);
        return result;
    };
    std::vector<std::string> arguments = args;
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the opening of the log, since it copies that descriptor.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int failure = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failure == 0 ? pid : -1;
}

void stop_daemon(pid_t& pid, int signal)
{
    // kill with 0 or -1 would signal a whole group of processes.
    if (pid <= 0) {
        return;
    }
    kill(pid, signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

bool daemon_ended(pid_t& pid)
{
    int status = 0;
    // WNOHANG gives 0 while the child runs; a pid of -1 counts as ended.
    if (pid > 0 && waitpid(pid, &status, WNOHANG) != pid) {
        return false;
    }
    pid = -1;
    return true;
}

}  // namespace test_support
