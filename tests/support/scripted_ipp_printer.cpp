/*
 * Plays a small IPP printer on a loopback port, with the faults and delays its script asks for.
 * One thread accepts connections and starts a serving thread for each; that thread splits the
 * stream into HTTP requests, has answer decode and record them through CUPS, and sends the reply.
 * The script, jobs, requests, documents and connections are shared under mutex_. To stop, the
 * destructor writes one byte into a pipe that the polls watch and nobody reads, so it stays
 * readable and wakes the threads however many there are.
 */
#include "support/scripted_ipp_printer.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "support/loopback_socket.h"

namespace ipp_script {

namespace {

using namespace std::chrono_literals;

// A position in a body owned by the caller. Once ippReadIO is done, at stands just past the
// attributes, which is where a print job's document starts.
struct Reader {
    const std::string& data;
    std::size_t at = 0;
};

ssize_t read_from(void* context, ipp_uchar_t* buffer, size_t length)
{
    auto& reader = *static_cast<Reader*>(context);
    // With 10 bytes of data, at 8 and a length of 4, this gives 2. At the end of the data it gives
    // 0, which CUPS takes as the end of the input.
    const std::size_t count = std::min(length, reader.data.size() - reader.at);
    std::memcpy(buffer, reader.data.data() + reader.at, count);
    reader.at += count;
    return static_cast<ssize_t>(count);
}

ssize_t write_to(void* context, ipp_uchar_t* buffer, size_t length)
{
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), length);
    return static_cast<ssize_t>(length);
}

bool applies(Answers which, uint16_t operation)
{
    // Compares two yes/no answers: for print_job, Print-Job gives true == true and Get-Jobs true
    // == false. A value that is neither all nor print_job picks every operation but Print-Job.
    return which == Answers::all || (which == Answers::print_job) == (operation == IPP_OP_PRINT_JOB);
}

std::string lower(std::string text)
{
    // The unsigned char matters: tolower is undefined for the negative values a plain char can
    // have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The value of a header field, empty when it is not there.
std::string field(const std::string& head, const std::string& name)
{
    // Looks in a lowered copy but cuts the value from the original, as offsets are the same in
    // both. The name has to be given in lower case. The leading line break ties it to the start of
    // a line, so a longer name with the same ending does not match.
    const std::string low = lower(head);
    const std::size_t at = low.find("\r\n" + name + ":");
    if (at == std::string::npos) {
        return {};
    }
    // The 3 stands for the line break and the colon: with at 10 and "expect", the value starts at
    // 19.
    const std::size_t start = at + name.size() + 3;
    std::string value = head.substr(start, head.find("\r\n", start) - start);
    // For a value of blanks alone the search gives npos, and erase then empties it.
    value.erase(0, value.find_first_not_of(' '));
    return value;
}

// An answer's attributes, each given as the fault says.
class Attributes {
public:
    Attributes(ipp_t* message, Fault fault) : message_(message), fault_(fault) {}

    void text(ipp_tag_t group, ipp_tag_t tag, const char* name, std::vector<const char*> values) const
    {
        // Under integer_names just job-name and the two "-state-reasons" attributes turn into
        // numbers, and the rest of the answer stays well formed.
        const bool as_number = fault_ == Fault::wrong_tags ||
                               (fault_ == Fault::integer_names &&
                                (std::strcmp(name, "job-name") == 0 || std::strstr(name, "-state-reasons")));
        if (as_number) {
            ippAddInteger(message_, group, IPP_TAG_INTEGER, name, 7);
        } else {
            ippAddStrings(message_, group, tag, name, static_cast<int>(values.size()), nullptr, values.data());
        }
    }

    void number(ipp_tag_t group, ipp_tag_t tag, const char* name, int value) const
    {
        if (fault_ == Fault::wrong_tags) {
            // The counterpart of the change in text: under wrong_tags numbers go out as keywords,
            // so a job-id of 3 becomes the word "3".
            ippAddString(message_, group, IPP_TAG_KEYWORD, name, nullptr, std::to_string(value).c_str());
        } else if (tag == IPP_TAG_BOOLEAN) {
            // CUPS has a call of its own for booleans; ippAddInteger does not take that tag.
            ippAddBoolean(message_, group, name, static_cast<char>(value));
        } else {
            ippAddInteger(message_, group, tag, name, value);
        }
    }

private:
    ipp_t* message_;
    Fault fault_;
};

std::string http_answer(const std::string& status, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/ipp\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: Keep-Alive\r\n\r\n" + body;
}

}  // namespace

ScriptedPrinter::ScriptedPrinter(Script script) : script_(script)
{
    listener_ = test_support::loopback_socket(SOCK_STREAM, 0);
    int pipe_fds[2];
    // On failure the listener is dropped and no thread starts, which is the state the destructor
    // recognises by an acceptor that cannot be joined.
    if (!listener_ || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        listener_.reset();
        return;
    }
    // Both ends have to be in place before the thread starts, as its first poll uses stop_read_.
    stop_read_.reset(pipe_fds[0]);
    stop_write_.reset(pipe_fds[1]);
    acceptor_ = std::thread([this] { accept_connections(); });
}

ScriptedPrinter::~ScriptedPrinter()
{
    if (!acceptor_.joinable()) {
        return;
    }
    // Set as well as the pipe, because an unpaced send looks at this flag and not at the pipe.
    stopping_ = true;
    (void)!::write(stop_write_.get(), "x", 1);
    // The acceptor goes first: it adds to servers_ without a lock, so the list may be walked only
    // after it has ended.
    acceptor_.join();
    for (std::thread& server : servers_) {
        server.join();
    }
}

std::string ScriptedPrinter::uri() const
{
    return "ipp://127.0.0.1:" + std::to_string(test_support::bound_port(listener_.get())) + "/ipp/print";
}

void ScriptedPrinter::set_script(Script script)
{
    // Counts from the next answer on. A reply already being sent keeps the pace it started with.
    const std::lock_guard lock(mutex_);
    script_ = script;
}

std::vector<std::vector<uint8_t>> ScriptedPrinter::documents() const
{
    // Returns a copy made under the lock, so a test can look through it while connections are
    // still being served.
    const std::lock_guard lock(mutex_);
    return documents_;
}

std::vector<Request> ScriptedPrinter::requests() const
{
    const std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedPrinter::accept_connections()
{
    for (;;) {
        pollfd fds[] = {{stop_read_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        // The stop pipe is looked at before the listener, so a client that arrives during shutdown
        // is not accepted.
        if (::poll(fds, 2, -1) < 0 || fds[0].revents) {
            return;
        }
        host::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client) {
            const int fd = client.get();
            {
                // connections_ owns the descriptor and keeps it open after its serve has returned.
                // serve therefore ends a connection with shutdown, and the number cannot be reused
                // for another client meanwhile.
                const std::lock_guard lock(mutex_);
                connections_.push_back(std::move(client));
            }
            servers_.emplace_back([this, fd] { serve(fd); });
        }
    }
}

void ScriptedPrinter::serve(int fd)
{
    // Carries over what a read brought beyond the present request: part of the body after a head,
    // or the start of the next request on the same connection.
    std::string pending;
    // Waits for more bytes. False means a stop, the end of the stream or an error, and the callers
    // then end the connection.
    const auto fill = [&] {
        pollfd fds[] = {{stop_read_.get(), POLLIN, 0}, {fd, POLLIN, 0}};
        char buffer[4096];
        if (::poll(fds, 2, -1) < 0 || fds[0].revents) {
            return false;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        return true;
    };
    for (;;) {
        std::size_t end = 0;
        // Searches from the start after each read, as the blank line may be split between two of
        // them.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
        }
        // Keeps the last field's own line break, which field needs to find the end of that value.
        // The body starts after all four bytes.
        const std::string head = pending.substr(0, end + 2);
        pending.erase(0, end + 4);
        // Such a client holds its body back until it is told to go on, so this has to be sent
        // before the body is waited for.
        if (lower(field(head, "expect")) == "100-continue" && !send(fd, "HTTP/1.1 100 Continue\r\n\r\n", 0)) {
            return;
        }
        // The "0" in front turns a missing field into 0 and leaves a number as it is: "0512" is
        // read as 512 in base ten.
        const std::size_t length = std::stoul("0" + field(head, "content-length"));
        while (pending.size() < length) {
            if (!fill()) {
                return;
            }
        }
        const std::string body = pending.substr(0, length);
        pending.erase(0, length);
        bool slow = false;
        bool close = false;
        const std::string reply = answer(body, slow, close);
        unsigned pace = 0;
        {
            const std::lock_guard lock(mutex_);
            pace = slow ? script_.pace : 0;
        }
        // The reply goes out before close is heeded, so a refused or cut answer still reaches the
        // client.
        if (!send(fd, reply, pace) || close) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

bool ScriptedPrinter::send(int fd, const std::string& bytes, unsigned pace)
{
    // Without a pace everything goes in one step; with one, a byte at a time.
    const std::size_t step = pace == 0 ? bytes.size() : 1;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        // MSG_NOSIGNAL turns a client that has gone into an error here, instead of a SIGPIPE that
        // would end the whole test program.
        if (stopping_ || ::send(fd, bytes.data() + at, std::min(step, bytes.size() - at), MSG_NOSIGNAL) <= 0) {
            return false;
        }
        if (pace > 0) {
            pollfd stop{stop_read_.get(), POLLIN, 0};
            // The pace is in bytes a second: 50 gives 20 ms after each byte, and above 1000 the
            // wait rounds down to 0. A result other than 0 means the printer is stopping.
            if (::poll(&stop, 1, static_cast<int>(1000 / pace)) != 0) {
                return false;
            }
        }
    }
    return true;
}

std::string ScriptedPrinter::answer(const std::string& body, bool& slow, bool& close)
{
    ipp_t* request = ippNew();
    Reader reader{body};
    // IPP_STATE_DATA says that the attributes were read to their end. Anything less is refused and
    // not recorded, and the connection is closed.
    if (ippReadIO(&reader, read_from, 1, nullptr, request) != IPP_STATE_DATA) {
        ippDelete(request);
        close = true;
        return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    }
    const auto operation = static_cast<uint16_t>(ippGetOperation(request));
    // Held until the function returns, so the request, its job and its document appear together to
    // a test that asks. The caller must not hold it already.
    const std::lock_guard lock(mutex_);
    const char* uri = ippGetString(ippFindAttribute(request, "printer-uri", IPP_TAG_URI), 0, nullptr);
    // A missing printer-uri gives null, which is recorded as an empty string.
    requests_.push_back({operation, uri ? uri : ""});
    slow = script_.pace > 0 && applies(script_.slow, operation);
    const Fault fault = applies(script_.faulty, operation) ? script_.fault : Fault::none;

    // Takes over the request's id, which the client uses to match the answer, along with its
    // version, charset and language.
    ipp_t* response = ippNewResponse(request);
    const Attributes add(response, fault);
    const auto add_job = [&](const Job& job) {
        add.number(IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", job.id);
        add.text(IPP_TAG_JOB, IPP_TAG_NAME, "job-name", {job.name.c_str()});
        add.number(IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_COMPLETED);
        add.text(IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", {"job-completed-successfully"});
    };
    switch (operation) {
    case IPP_OP_GET_PRINTER_ATTRIBUTES:
        add.number(IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
        add.text(IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", {"none"});
        add.number(IPP_TAG_PRINTER, IPP_TAG_BOOLEAN, "printer-is-accepting-jobs", 1);
        add.text(IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported",
                 {"application/vnd.cups-raw", "application/octet-stream"});
        break;
    case IPP_OP_PRINT_JOB: {
        const char* name = ippGetString(ippFindAttribute(request, "job-name", IPP_TAG_NAME), 0, nullptr);
        // An id is the job's position counted from 1: with two jobs stored the next gets 3 and
        // lies at index 2. Jobs are never removed, so Get-Job-Attributes can index by id - 1.
        jobs_.push_back({static_cast<int>(jobs_.size()) + 1, name ? name : ""});
        // What follows the attributes in the body is the document, kept byte for byte.
        documents_.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(reader.at), body.end());
        add_job(jobs_.back());
        break;
    }
    case IPP_OP_GET_JOBS:
        for (const Job& job : jobs_) {
            // Starts a new group for each job; without it the attributes of several jobs would run
            // together as one.
            ippAddSeparator(response);
            add_job(job);
        }
        break;
    case IPP_OP_GET_JOB_ATTRIBUTES: {
        // A request without a job-id gives 0 here, which falls outside the range and is answered
        // as not found.
        const int id = ippGetInteger(ippFindAttribute(request, "job-id", IPP_TAG_INTEGER), 0);
        if (id >= 1 && id <= static_cast<int>(jobs_.size())) {
            add_job(jobs_[static_cast<std::size_t>(id - 1)]);
        } else {
            ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_FOUND);
        }
        break;
    }
    case IPP_OP_CANCEL_JOB:
        // Jobs are reported as completed from the moment they arrive, so there is nothing left to
        // cancel.
        ippSetStatusCode(response, IPP_STATUS_ERROR_NOT_POSSIBLE);
        break;
    default:
        ippSetStatusCode(response, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
        break;
    }
    std::string message;
    ippWriteIO(&message, write_to, 1, nullptr, response);
    ippDelete(response);
    ippDelete(request);

    // Comes after the request has been carried out: a Print-Job answered with 504 has still added
    // its job and document. The faults that change tags are already in the message and take the
    // default branch.
    switch (fault) {
    case Fault::http_504:
        return "HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 0\r\n\r\n";
    case Fault::cut:
        close = true;
        // Keeps the header and drops the body: for a message of 120 bytes the client is promised
        // 120, gets none, and then sees the connection end.
        return http_answer("200 OK", message).substr(0, http_answer("200 OK", message).size() - message.size());
    // The first 8 bytes are the IPP header, left whole so that decoding fails only at the
    // attribute. Content-Length fits the bytes sent, so the HTTP layer sees nothing odd.
    case Fault::garbled:
        // An operation attribute whose name is longer than the body.
        return http_answer("200 OK", message.substr(0, 8) + std::string("\x01\x21\xff\xff", 4) + "job-id");
    case Fault::oversized:
        // A valid message followed by 2 MiB of zeros, all counted in Content-Length, so a client
        // that trusts the length reads the lot.
        return http_answer("200 OK", message + std::string(std::size_t{2} << 20, '\0'));
    default:
        return http_answer("200 OK", message);
    }
}

}  // namespace ipp_script
