// Checks on what a program left of its terminal and of its processes.
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

// The modes of a fresh pseudo-terminal: what the program found, and what
// it must leave.
inline termios fresh_modes()
{
    int master = -1;
    int slave = -1;
    termios modes{};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &modes);
        close(master);
        close(slave);
    }
    return modes;
}

inline bool same_modes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The state letter of a process (R, S, T for stopped, Z, ...); '-' when it
// is gone.
inline char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t after_name = line.rfind(") ");
    return after_name == std::string::npos ? '-' : line[after_name + 2];
}

// The number of the system call the process waits in (as /proc tells it);
// -1 when it runs, is gone or cannot be looked at.
inline long waiting_in_syscall(pid_t pid)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::string first;
    syscall >> first;
    if (first.empty() || first == "running" || first.front() < '0' || first.front() > '9') {
        return -1;
    }
    return std::stol(first);
}
