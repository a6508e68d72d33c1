/*
 * Runs a private D-Bus daemon and an ippeveprinter process out of one temporary directory and
 * reads back what was printed. The constructor writes the configuration and the save script,
 * brings up the bus, picks a port and calls start(), which needs both bus and port. Documents
 * travel through files: the printer runs the script for each job, the script appends to
 * out/documents, and documents() parses that list afresh at each call. Port, formats and directory
 * outlive kill(), so start() can bring the printer back.
 */
#include "support/ipp_printer.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "platform/host/process/owned_fd.h"
#include "support/loopback_socket.h"
#include "support/test_daemon.h"

namespace ipp_printer {

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::wait_until;
using test_support::write_file;

constexpr const char* IPPEVEPRINTER = "/usr/sbin/ippeveprinter";
constexpr const char* DBUS_DAEMON = "/usr/bin/dbus-daemon";

// A bus that lets its clients do anything: only the printer uses it.
std::string bus_conf(const fs::path& socket)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <listen>unix:path=" + socket.string() + "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\"/>\n"
           "    <allow receive_sender=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// The printer's command for each document ($1, its spooled file): a copy
// in out/, named in out/documents with the format it came as, last, once
// the copy is complete. While the file hold exists it takes nothing, so
// that the job stays processing; it goes on when the file is removed, the
// directory with it at the end of the test.
std::string save_script(const fs::path& out, const fs::path& hold)
{
    // With set -e a failed mktemp or cat ends the script before the echo, so no line names a
    // broken copy. mktemp picks a fresh name each time, so jobs after a restart overwrite nothing.
    return "#!/bin/sh\n"
           "while [ -e \"" + hold.string() + "\" ]; do sleep 0.05; done\n"
           "set -e\n"
           "copy=$(mktemp \"" + out.string() + "/document.XXXXXX\")\n"
           "cat \"$1\" > \"$copy\"\n"
           "echo \"$copy $CONTENT_TYPE\" >> \"" + (out / "documents").string() + "\"\n";
}

// A completed connect is the whole test; nothing is sent. The kernel completes it once the daemon
// listens, even before it accepts.
bool stream_answers(int family, const sockaddr* address, socklen_t length)
{
    host::Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd && ::connect(fd.get(), address, length) == 0;
}

bool local_socket_answers(const fs::path& path)
{
    // Zeroed first and filled to at most size - 1, so sun_path stays terminated. A longer path
    // would be cut; the bus path here has 29 characters.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return stream_answers(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

bool loopback_port_answers(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return stream_answers(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace

TestPrinter::TestPrinter(std::string formats) : formats_(std::move(formats))
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char name[] = "/tmp/quorvelle-ipp-XXXXXX";
    if (!mkdtemp(name)) {
        throw std::runtime_error("no directory for the test printer");
    }
    dir_ = name;
    for (const char* sub : {"out", "spool", "keys", "home"}) {
        fs::create_directories(dir_ / sub);
    }
    write_file(dir_ / "bus.conf", bus_conf(dir_ / "bus"), fs::perms(0644));
    write_file(dir_ / "save", save_script(dir_ / "out", dir_ / "hold"), fs::perms(0755));
    bus_ = test_support::start_daemon({DBUS_DAEMON, "--config-file=" + (dir_ / "bus.conf").string(), "--nofork"},
                                      {}, dir_ / "bus.log");
    // The wait also finishes when the daemon has ended, hence the second test of bus_ after it.
    if (bus_ <= 0 ||
        !wait_until([&] { return test_support::daemon_ended(bus_) || local_socket_answers(dir_ / "bus"); }, 15s) ||
        bus_ <= 0) {
        return;
    }
    // A port that is free now; the printer takes it again after a restart.
    port_ = test_support::bound_port(test_support::loopback_socket(SOCK_STREAM, 0).get());
    start();
}

TestPrinter::~TestPrinter()
{
    // The printer goes before the bus it uses, and the directory last, when neither should still
    // write there.
    test_support::stop_daemon(printer_, SIGTERM);
    test_support::stop_daemon(bus_, SIGTERM);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

bool TestPrinter::start(const std::string& formats)
{
    if (bus_ <= 0 || port_ == 0) {
        return false;
    }
    // An empty argument keeps the list of the last start, so a plain start() after kill() offers
    // the same formats.
    if (!formats.empty()) {
        formats_ = formats;
    }
    printer_ = test_support::start_daemon(
        {IPPEVEPRINTER, "-r", "off", "-n", "localhost", "-p", std::to_string(port_), "-f", formats_, "-c",
         (dir_ / "save").string(), "-d", (dir_ / "spool").string(), "-K", (dir_ / "keys").string(),
         "Quorvelle test printer"},
        {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "bus").string()}, {"HOME", home().string()}},
        dir_ / "printer.log");
    const bool up = printer_ > 0 &&
                    wait_until([&] { return test_support::daemon_ended(printer_) || loopback_port_answers(port_); },
                               15s) &&
                    printer_ > 0;
    if (!up) {
        // A printer that runs but has not answered within 15 seconds is not left behind.
        test_support::stop_daemon(printer_, SIGTERM);
    }
    return up;
}

void TestPrinter::hold_jobs(bool hold) const
{
    // Only the file's existence counts. The script looks at it before copying, so a copy already
    // begun is not held up.
    if (hold) {
        write_file(dir_ / "hold", "", fs::perms(0644));
    } else {
        fs::remove(dir_ / "hold");
    }
}

void TestPrinter::freeze(bool frozen) const
{
    // kill() with pid 0 or -1 would signal the test's own process group or every process it may
    // signal.
    if (printer_ > 0) {
        ::kill(printer_, frozen ? SIGSTOP : SIGCONT);
    }
}

void TestPrinter::kill()
{
    test_support::stop_daemon(printer_, SIGKILL);
}

std::string TestPrinter::uri(const std::string& scheme, const std::string& path) const
{
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TestPrinter::log() const
{
    return read_file(dir_ / "printer.log") + read_file(dir_ / "bus.log");
}

std::vector<Document> TestPrinter::documents() const
{
    std::vector<Document> found;
    std::istringstream list(read_file(dir_ / "out/documents"));
    // Each line gives two words, path and format, so neither may contain a blank.
    for (std::string path, format; list >> path >> format;) {
        const std::string bytes = read_file(path);
        found.push_back({std::vector<uint8_t>(bytes.begin(), bytes.end()), format});
    }
    return found;
}

bool TestPrinter::wait_for_documents(std::size_t count, std::chrono::milliseconds timeout) const
{
    // The count runs over every start: with 2 documents taken before a restart, waiting for one
    // more means asking for 3.
    return wait_until([&] { return documents().size() >= count; }, timeout);
}

}  // namespace ipp_printer
