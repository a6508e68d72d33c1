// An IPP printer of the test's own: ippeveprinter (Debian's
// cups-ipp-utils) on a loopback port, serving ipp:// and ipps:// at
// /ipp/print with TLS keys it makes in the test's directory, and a command
// that keeps each document it is given. It cannot start without a D-Bus
// system bus for DNS-SD, so it is given a private bus of its own and
// announces nothing (-r off); nothing of the machine's is read or written.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ipp_printer {

using namespace std::chrono_literals;

// One document as the printer took it.
struct Document {
    std::vector<uint8_t> bytes;
    std::string format;  // its document-format
};

class TestPrinter {
public:
    // Starts the bus and the printer, listing the given document formats
    // (-f), and waits until it answers; started() says whether it did, and
    // log() why not.
    explicit TestPrinter(std::string formats);
    ~TestPrinter();  // stops both by their pids, removes the directory
    TestPrinter(const TestPrinter&) = delete;
    TestPrinter& operator=(const TestPrinter&) = delete;

    bool started() const { return printer_ > 0; }
    uint16_t port() const { return port_; }
    // The printer's address: ipp://127.0.0.1:PORT/ipp/print, or with the
    // scheme and path given.
    std::string uri(const std::string& scheme = "ipp", const std::string& path = "/ipp/print") const;
    // The printer's and the bus's output, for failure messages.
    std::string log() const;
    // A HOME for clients, where libcups keeps the certificates it has seen.
    std::filesystem::path home() const { return dir_ / "home"; }

    // Each document the printer has finished taking, in order, over every
    // start.
    std::vector<Document> documents() const;
    // Waits (bounded) until the printer has taken count documents.
    bool wait_for_documents(std::size_t count, std::chrono::milliseconds timeout = 15s) const;

    // While held, each job the printer starts stays processing, its
    // document not taken, until it is released.
    void hold_jobs(bool hold) const;
    // Stops the printer (SIGSTOP: it takes connections and answers
    // nothing) or lets it go on (SIGCONT).
    void freeze(bool frozen) const;
    // Kills the printer (SIGKILL: its connections reset, its jobs lost).
    void kill();
    // Starts it again on the same port, listing other formats when they
    // are given; false when it does not answer.
    bool start(const std::string& formats = {});

private:
    std::filesystem::path dir_;
    std::string formats_;
    uint16_t port_ = 0;
    pid_t bus_ = -1;
    pid_t printer_ = -1;
};

}  // namespace ipp_printer
