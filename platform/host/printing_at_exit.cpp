/*
 * Swaps in handlers for the ending signals while the port finishes its jobs, then puts the former
 * ones back; the handler only records the signal's number for the callback to read.
 */
#include "platform/host/printing_at_exit.h"

#include <signal.h>

#include <array>
#include <cstdio>

namespace host {

namespace {

volatile sig_atomic_t stopped_by = 0;

void note_stop(int number) { stopped_by = number; }

constexpr std::array<int, 3> STOPPING = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

int finish_printing(PrinterPort& port, int status)
{
    stopped_by = 0;
    struct sigaction stop {};
    stop.sa_handler = note_stop;
    sigemptyset(&stop.sa_mask);
    std::array<struct sigaction, STOPPING.size()> before{};
    for (std::size_t i = 0; i < STOPPING.size(); ++i) {
        sigaction(STOPPING[i], &stop, &before[i]);
    }
    port.finish([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
                [] { return stopped_by != 0; });
    for (std::size_t i = 0; i < STOPPING.size(); ++i) {
        sigaction(STOPPING[i], &before[i], nullptr);
    }
    // SIGINT is 2, so Ctrl-C during the wait gives 130.
    return stopped_by != 0 ? 128 + stopped_by : status;
}

}  // namespace host
