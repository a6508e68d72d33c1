// An IPP printer of the test's own on a loopback port that answers from a
// script, the way a printer or a gateway in front of one may answer badly:
// an HTTP error after the job was made, an answer cut after its HTTP
// header, a body that is no IPP message, values of the wrong type, or an
// answer sent a few bytes a second. Behind the faults it is a plain raw
// printer: it lists application/vnd.cups-raw, makes a job of each
// Print-Job's document (completed at once), and lists those jobs by id and
// name to Get-Jobs and Get-Job-Attributes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/process/owned_fd.h"

namespace ipp_script {

// How an answer goes wrong.
enum class Fault {
    none,
    http_504,       // HTTP 504 from a gateway, no IPP body
    cut,            // the HTTP header, then the connection closes
    garbled,        // an HTTP success whose body breaks off inside an attribute
    wrong_tags,     // every value of the answer that is text or a number given as the other
    integer_names,  // job-name, job-state-reasons and printer-state-reasons as integers
    oversized,      // the answer followed by 2 MiB more in the same body
};

// Which answers a fault or a slow pace is for.
enum class Answers { print_job, looks, all };

struct Script {
    Fault fault = Fault::none;
    Answers faulty = Answers::print_job;
    // Bytes a second for the answers that are slow; 0: at once.
    unsigned pace = 0;
    Answers slow = Answers::print_job;
};

struct Request {
    uint16_t operation = 0;
    std::string printer_uri;
};

class ScriptedPrinter {
public:
    explicit ScriptedPrinter(Script script);
    ~ScriptedPrinter();  // closes every connection, ends every thread
    ScriptedPrinter(const ScriptedPrinter&) = delete;
    ScriptedPrinter& operator=(const ScriptedPrinter&) = delete;

    bool listening() const { return listener_.get() >= 0; }
    std::string uri() const;  // ipp://127.0.0.1:PORT/ipp/print
    void set_script(Script script);

    // The document of each Print-Job, in order, whatever was answered.
    std::vector<std::vector<uint8_t>> documents() const;
    // Every request taken, in order.
    std::vector<Request> requests() const;

private:
    struct Job {
        int id;
        std::string name;
    };
    void accept_connections();
    void serve(int fd);
    // The answer's HTTP message for a request body, and whether it goes
    // slowly.
    std::string answer(const std::string& body, bool& slow, bool& close);
    // Writes the bytes at the script's pace; false once the client has gone
    // or the printer stops.
    bool send(int fd, const std::string& bytes, unsigned pace);

    host::Fd listener_;
    host::Fd stop_read_;
    host::Fd stop_write_;
    mutable std::mutex mutex_;
    Script script_;
    std::vector<std::vector<uint8_t>> documents_;
    std::vector<Request> requests_;
    std::vector<Job> jobs_;
    std::list<host::Fd> connections_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::list<std::thread> servers_;
};

}  // namespace ipp_script
