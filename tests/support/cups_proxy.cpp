/*
 * Relays bytes between clients and a scheduler's domain socket on one background thread, adding
 * the delays and broken connections that the given fault asks for. The constructor opens the
 * listening socket and a stop pipe, then starts the thread; the destructor writes to that pipe and
 * joins. Each round of run() polls every socket, sends client bytes through a RequestReader to
 * spot Print-Job and Cancel-Job, and queues the scheduler's bytes with a release time before they
 * go back. The connections belong to the thread alone, while the counters and the release flag are
 * atomics because the owner uses them from another thread.
 */
#include "support/cups_proxy.h"

#include "support/loopback_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <list>
#include <optional>
#include <vector>

namespace cupsd {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint16_t PRINT_JOB = 0x0002;
constexpr uint16_t CANCEL_JOB = 0x0008;

sockaddr_un address_of(const std::string& path)
{
    // Zeroed first and copied one byte short, so the path always ends in a null; a longer path is
    // cut off.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// The requests a client sends, read as they pass: each HTTP header, then
// a body of Content-Length bytes whose third and fourth bytes are the IPP
// operation.
class RequestReader {
public:
    // The bytes that went from the client to the scheduler; the operation
    // of a request whose body starts in them.
    std::optional<uint16_t> operation_in(const char* bytes, std::size_t count)
    {
        // The reader keeps its state between calls, so a header or body split over several reads
        // is still followed. When two operations start in the same bytes, the later one is
        // returned.
        std::optional<uint16_t> found;
        for (std::size_t i = 0; i < count; ++i) {
            if (const std::optional<uint16_t> op = take(bytes[i])) {
                found = op;
            }
        }
        return found;
    }

    // The last request has been read whole.
    bool between_requests() const { return body_left_ == 0; }

private:
    std::optional<uint16_t> take(char byte)
    {
        // With no body bytes left, the byte belongs to a header. The blank line that ends the
        // header sets the length of the body, and a length of 0 goes straight on to the next
        // header.
        if (body_left_ == 0) {
            head_ += byte;
            if (head_.ends_with("\r\n\r\n")) {
                body_left_ = content_length();
                body_start_.clear();
                head_.clear();
            }
            return std::nullopt;
        }
        --body_left_;
        if (body_start_.size() < 4) {
            body_start_ += byte;
            if (body_start_.size() == 4) {
                // The operation is big-endian: a body starting 02 00 00 08 gives 0x0008,
                // CANCEL_JOB. It is reported once per request, at the fourth byte; a shorter body
                // reports none.
                return static_cast<uint16_t>((static_cast<uint8_t>(body_start_[2]) << 8) |
                                             static_cast<uint8_t>(body_start_[3]));
            }
        }
        return std::nullopt;
    }

    std::size_t content_length() const
    {
        // Header names may come in any case, so the search runs on a lower-case copy. The 15 is
        // the length of "content-length:"; stoul skips the space after it and stops at the line's
        // end. Without the header the body counts as empty.
        std::string lower = head_;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::size_t at = lower.find("content-length:");
        return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 15));
    }

    std::string head_;
    std::size_t body_left_ = 0;
    std::string body_start_;
};

struct Held {
    SteadyClock::time_point release;
    std::string bytes;
    bool print_job_answer = false;
    bool drop = false;  // the connection breaks here instead
};

struct Connection {
    host::Fd client;
    host::Fd scheduler;
    RequestReader requests;
    int answers_due = 0;     // Print-Jobs whose final answer has not come back yet
    std::deque<Held> held;   // what goes back to the client, in order, and when
    bool answered = false;  // an answer has gone back on it
    bool losing = false;    // the Print-Job on it is being lost
    std::string held_back;  // a Cancel-Job, and what follows it, not passed on yet
};

bool interim(const std::string& bytes)
{
    // An interim 100 answer comes before the final one, so it must not be taken for the
    // scheduler's answer to the job.
    return bytes.starts_with("HTTP/1.1 100") || bytes.starts_with("HTTP/1.0 100");
}

// Passes bytes from one side to the other; false when the side has closed.
bool pass(int from, std::string& into)
{
    char buffer[65536];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    into.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

bool write_all(int fd, const std::string& bytes)
{
    // A write may take only part of the bytes, so it goes on from where the last one stopped.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

SchedulerProxy::SchedulerProxy(const std::string& scheduler_socket, const std::filesystem::path& dir,
                               ProxyFault fault)
    : scheduler_(scheduler_socket), path_((dir / "proxy.sock").string()), fault_(fault)
{
    if (fault_.tcp) {
        listener_ = test_support::loopback_socket(SOCK_STREAM, 0);
        path_ = "127.0.0.1:" + std::to_string(test_support::bound_port(listener_.get()));
    } else {
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un address = address_of(path_);
        if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 16) != 0) {
            // An empty listener is how listening() learns of the failure; no thread is started
            // then.
            listener_.reset();
        }
    }
    if (!listener_) {
        return;
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        listener_.reset();
        return;
    }
    stop_read_.reset(pipe_fds[0]);
    stop_write_.reset(pipe_fds[1]);
    thread_ = std::thread([this] { run(); });
}

SchedulerProxy::~SchedulerProxy()
{
    // No thread runs if the constructor gave up early. Otherwise the byte wakes a poll that may
    // have no timeout, and the join keeps the members alive until run() has returned.
    if (thread_.joinable()) {
        (void)!::write(stop_write_.get(), "x", 1);
        thread_.join();
    }
    if (!fault_.tcp) {
        ::unlink(path_.c_str());
    }
}

void SchedulerProxy::run()
{
    std::list<Connection> connections;
    for (;;) {
        // Rebuilt each round: the stop pipe at 0, the listener at 1, then two entries per
        // connection, client before scheduler, in list order.
        std::vector<pollfd> fds = {{stop_read_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        std::optional<SteadyClock::time_point> next_release;
        for (Connection& c : connections) {
            fds.push_back({c.client.get(), POLLIN, 0});
            fds.push_back({c.scheduler.get(), POLLIN, 0});
            if (!c.held.empty()) {
                next_release = std::min(next_release.value_or(c.held.front().release), c.held.front().release);
            }

        }
        // The exchange takes each release once. It comes before the poll, and what was held goes
        // on in one piece.
        if (release_.exchange(false)) {
            for (Connection& c : connections) {
                if (!c.held_back.empty() && write_all(c.scheduler.get(), c.held_back)) {
                    --cancels_held_;
                }
                c.held_back.clear();
            }
        }
        const bool holding = std::any_of(connections.begin(), connections.end(),
                                         [](const Connection& c) { return !c.held_back.empty(); });
        // Setting the release flag does not wake the poll, so while a Cancel-Job is held the loop
        // looks again every 20 ms.
        int timeout = holding ? 20 : -1;
        if (next_release) {
            // Rounded up, so that 0.4 ms left waits 1 ms rather than spinning on 0. A release
            // already past gives 0, since a negative timeout would wait without end.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next_release - SteadyClock::now());
            const int until = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
            timeout = timeout < 0 ? until : std::min(timeout, until);
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            continue;
        }
        if (fds[0].revents) {
            return;
        }
        if (fds[1].revents & POLLIN) {
            host::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            ++accepted_;
            host::Fd scheduler(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_un address = address_of(scheduler_);
            if (client && !fault_.close_at_once &&
                ::connect(scheduler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                connections.push_back({std::move(client), std::move(scheduler), {}, 0, {}, false, false, {}});
            }
        }
        // A connection accepted just now was not polled: it waits for the
        // next round.
        std::size_t at = 2;
        for (auto c = connections.begin(); c != connections.end() && at < fds.size(); at += 2) {
            bool open = true;
            std::string bytes;
            if (fds[at].revents & (POLLIN | POLLHUP | POLLERR)) {
                // The scheduler closed the kept connection just as the
                // client sent its next request: the request is lost.
                open = pass(c->client.get(), bytes) && !(fault_.close_after_answer && c->answered);
                const std::optional<uint16_t> op =
                    open ? c->requests.operation_in(bytes.data(), bytes.size()) : std::nullopt;
                const bool print_job = op == PRINT_JOB;
                // The whole read that shows the operation is held, and later reads are added
                // behind it to keep their order. Emptying bytes makes the write below send
                // nothing.
                if (op == CANCEL_JOB && fault_.hold_cancels && c->held_back.empty()) {
                    ++cancels_held_;
                    c->held_back = bytes;
                    bytes.clear();
                } else if (!c->held_back.empty()) {
                    c->held_back += bytes;
                    bytes.clear();
                }
                if (print_job) {
                    ++print_jobs_;
                    // With lose_print_jobs at 1, the first Print-Job gives 1 <= 1 and is lost; the
                    // second gives 2 <= 1 and passes.
                    c->losing = print_jobs_ <= fault_.lose_print_jobs;
                }
                if (c->losing) {
                    // The rest of the request is taken and dropped; the
                    // connection breaks once the client has sent it all.
                    open = open && !c->requests.between_requests();
                } else {
                    open = open && write_all(c->scheduler.get(), bytes);
                    c->answers_due += open && print_job ? 1 : 0;
                }
            }
            if (open && (fds[at + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                open = pass(c->scheduler.get(), bytes);
                // A final answer to a Print-Job: the scheduler has the job.
                const bool answer = open && c->answers_due > 0 && !interim(bytes);
                // Only the first piece of a final answer counts as the answer. Later pieces are
                // due at once but queue behind it, so they wait out its hold too.
                if (answer) {
                    --c->answers_due;
                }
                const auto now = SteadyClock::now();
                if (open) {
                    c->held.push_back({answer ? now + fault_.hold : now, bytes, answer, answer && fault_.drop});
                }
            }
            while (open && !c->held.empty() && c->held.front().release <= SteadyClock::now()) {
                answers_dropped_ += c->held.front().drop ? 1 : 0;
                // A dropped answer closes the connection with none of its bytes written.
                open = !c->held.front().drop && write_all(c->client.get(), c->held.front().bytes);
                answers_passed_ += c->held.front().print_job_answer ? 1 : 0;
                c->answered = c->answered || !interim(c->held.front().bytes);
                c->held.pop_front();
            }
            // Erasing still moves on to the next connection, and at advances by two either way, so
            // the list and the poll entries stay in step.
            c = open ? std::next(c) : connections.erase(c);
        }
    }
}

}  // namespace cupsd
