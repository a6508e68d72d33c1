// lprint (Debian's lprint), a printer application for label printers, of
// the test's own: a server on a free loopback port with its state, spool
// and log in a temporary directory, and one label printer whose device is
// a socket the test listens on. Its domain socket is lprint's fixed one:
// no other lprint server may run beside it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace lprint {

class LabelPrinter {
public:
    // Starts the server and adds the printer (a DYMO LabelManager driver)
    // on the device; started() says whether both worked, and log() why not.
    explicit LabelPrinter(const std::string& device_uri);
    ~LabelPrinter();  // stops the server by its pid, removes the directory
    LabelPrinter(const LabelPrinter&) = delete;
    LabelPrinter& operator=(const LabelPrinter&) = delete;

    bool started() const { return pid_ > 0; }
    std::string uri() const { return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/label"; }
    std::string log() const;

private:
    std::filesystem::path dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace lprint
