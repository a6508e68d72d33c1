/*
 * Runs a private lprint server for as long as a LabelPrinter object lives. The constructor makes a
 * temporary directory, picks a port, starts the server, polls until it accepts connections, and
 * then runs lprint a second time as a client to add the printer. The destructor stops the server
 * before it removes the directory that the server writes to.
 */
#include "support/lprint_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/loopback_socket.h"
#include "support/run_command.h"
#include "support/test_daemon.h"

namespace lprint {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* LPRINT = "/usr/bin/lprint";

// Tests only that a TCP connection is accepted, sending no request; if no socket could be made,
// connect fails on -1 and the result is false.
bool answers(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

LabelPrinter::LabelPrinter(const std::string& device_uri)
{
    // A writable array, because mkdtemp replaces the X's in place.
    char name[] = "/tmp/quorvelle-lprint-XXXXXX";
    if (!mkdtemp(name)) {
        throw std::runtime_error("no directory for the test's lprint");
    }
    dir_ = name;
    fs::create_directories(dir_ / "spool");
    // A port that was free a moment ago.
    port_ = test_support::bound_port(test_support::loopback_socket(SOCK_STREAM, 0).get());
    const std::string port = std::to_string(port_);
    // Its state file is under HOME.
    const std::string home = "HOME=" + dir_.string();
    pid_ = test_support::start_daemon({LPRINT, "server", "-o", "server-port=" + port, "-o",
                                       "listen-hostname=127.0.0.1", "-o", "log-level=debug", "-o",
                                       "log-file=" + (dir_ / "log").string(), "-o",
                                       "spool-directory=" + (dir_ / "spool").string()},
                                      {{"HOME", dir_.string()}}, dir_ / "output");
    // The wait also ends when the server dies early, so a failed start does not use up the 15
    // seconds.
    const bool up = pid_ > 0 && test_support::wait_until(
                                    [&] { return test_support::daemon_ended(pid_) || answers(port_); }, 15s);
    const bool added =
        up && pid_ > 0 &&
        run::command({"env", home, LPRINT, "add", "-u", "ipp://127.0.0.1:" + port + "/ipp/system", "-d", "label",
                      "-v", device_uri, "-m", "dymo_lm-400"})
                .status == 0;
    // The directory is kept here, so log() can still read both files after a failure.
    if (!added) {
        test_support::stop_daemon(pid_, SIGTERM);
    }
}

LabelPrinter::~LabelPrinter()
{
    test_support::stop_daemon(pid_, SIGTERM);
    // With an error_code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::string LabelPrinter::log() const
{
    return test_support::read_file(dir_ / "output") + test_support::read_file(dir_ / "log");
}

}  // namespace lprint
