#include "platform/host/printer/socket_deadline.h"

#include <sys/socket.h>

#include "platform/host/process/signals.h"

namespace host {

SocketDeadline::SocketDeadline()
{
    // The watcher must never take the program's signals.
    const SignalsHeld held;
    watcher_ = std::thread([this] { watch(); });
}

SocketDeadline::~SocketDeadline()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_one();
    watcher_.join();
}

void SocketDeadline::arm(int fd, Clock::time_point at)
{
    {
        const std::lock_guard lock(mutex_);
        fd_ = fd;
        at_ = at;
        passed_ = false;
    }
    changed_.notify_one();
}

bool SocketDeadline::disarm()
{
    const std::lock_guard lock(mutex_);
    fd_ = -1;
    return passed_;
}

void SocketDeadline::watch()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (fd_ < 0) {
            changed_.wait(lock);
        } else if (Clock::now() < at_) {
            changed_.wait_until(lock, at_);
        } else {
            // Under the lock: the descriptor is still the exchange's own
            // (disarm comes before it is closed).
            ::shutdown(fd_, SHUT_RDWR);
            passed_ = true;
            fd_ = -1;
        }
    }
}

}  // namespace host
