// A go-between for a scheduler's domain socket, the kind of network or
// load a client meets: it passes every byte on, but holds back the answer
// to each Print-Job for a while, or breaks the connection instead of
// passing that answer on (the scheduler has made the job by then).
// Clients reach it with CUPS_SERVER set to socket().
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/host/process/owned_fd.h"

namespace cupsd {

struct ProxyFault {
    std::chrono::milliseconds hold{0};  // how long each Print-Job's answer is held back
    bool drop = false;                  // the connection breaks when the answer would go
    // A connection that has had an answer is closed when the next request
    // comes on it, unread: a scheduler closed it, finding it idle, just as
    // the client sent.
    bool close_after_answer = false;
    // Every connection is closed as soon as it is accepted.
    bool close_at_once = false;
    // Listens on TCP on 127.0.0.1 rather than on a domain socket: a client
    // learns that the other side has closed only when it reads, not when
    // it writes.
    bool tcp = false;
    // The first this many Print-Jobs are lost on the way: the connection
    // breaks before the scheduler has the request's body, so that no job
    // is made and the client has no answer.
    int lose_print_jobs = 0;
    // Each Cancel-Job is held back from the scheduler until the test
    // releases it (release_cancels), and so is what follows it on its
    // connection.
    bool hold_cancels = false;
};

class SchedulerProxy {
public:
    // Listens on a socket in dir (or on TCP), passing connections on to
    // scheduler_socket.
    SchedulerProxy(const std::string& scheduler_socket, const std::filesystem::path& dir, ProxyFault fault);
    ~SchedulerProxy();
    SchedulerProxy(const SchedulerProxy&) = delete;
    SchedulerProxy& operator=(const SchedulerProxy&) = delete;

    bool listening() const { return listener_.get() >= 0; }
    // What CUPS_SERVER names it by.
    std::string socket() const { return path_; }
    // How many Print-Job requests have passed through.
    int print_jobs() const { return print_jobs_; }
    // How many Print-Job answers have gone back to the client.
    int answers_passed() const { return answers_passed_; }
    // How many Cancel-Jobs it is holding back now.
    int cancels_held() const { return cancels_held_; }
    // Passes the Cancel-Jobs held back on to the scheduler.
    void release_cancels() { release_ = true; }
    // How many Print-Job answers it dropped, breaking their connections.
    int answers_dropped() const { return answers_dropped_; }
    // How many connections it has accepted.
    int accepted() const { return accepted_; }

private:
    void run();

    std::string scheduler_;
    std::string path_;
    ProxyFault fault_;
    host::Fd listener_;
    host::Fd stop_read_;
    host::Fd stop_write_;
    std::atomic<int> print_jobs_{0};
    std::atomic<int> accepted_{0};
    std::atomic<int> answers_passed_{0};
    std::atomic<int> answers_dropped_{0};
    std::atomic<int> cancels_held_{0};
    std::atomic<bool> release_{false};
    std::thread thread_;
};

}  // namespace cupsd
