// One deadline for a whole exchange on a socket, whatever the peer's pace.
// libcups restarts its time-out at every byte it gets, so a server that
// sends a byte now and then would hold a request for as long as it likes;
// a watcher of our own shuts the socket down once the deadline passes, and
// whatever the library is doing on it (waiting, reading, writing, in the
// clear or over TLS) fails at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace host {

class SocketDeadline {
public:
    using Clock = std::chrono::steady_clock;

    SocketDeadline();
    ~SocketDeadline();
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    // From now on the socket fd is shut down at the given time, unless
    // disarm comes first.
    void arm(int fd, Clock::time_point at);
    // No deadline any more; true when it had passed and the socket was
    // shut down (it can carry nothing more).
    bool disarm();

private:
    void watch();

    std::mutex mutex_;
    std::condition_variable changed_;
    int fd_ = -1;
    Clock::time_point at_{};
    bool passed_ = false;
    bool stop_ = false;
    std::thread watcher_;
};

// Arms a deadline for a scope.
class DeadlineArmed {
public:
    DeadlineArmed(SocketDeadline& deadline, int fd, SocketDeadline::Clock::time_point at) : deadline_(deadline)
    {
        deadline_.arm(fd, at);
    }
    ~DeadlineArmed() { deadline_.disarm(); }
    DeadlineArmed(const DeadlineArmed&) = delete;
    DeadlineArmed& operator=(const DeadlineArmed&) = delete;

private:
    SocketDeadline& deadline_;
};

}  // namespace host
