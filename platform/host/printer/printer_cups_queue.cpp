#include "platform/host/printer/printer_cups_queue.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/printer/printer_ipp_answer.h"

namespace host {

namespace {

// A queue that wants a password reads not ready: libcups must never ask
// for one on the terminal that the screen is drawn on.
const char* no_password(const char*, http_t*, const char*, const char*, void*)
{
    return nullptr;
}

constexpr std::array<const char*, 3> QUEUE_ATTRIBUTES = {"printer-state", "printer-state-reasons",
                                                         "printer-is-accepting-jobs"};
constexpr std::array<const char*, 0> NO_ATTRIBUTES = {};
constexpr std::array<const char*, 4> JOB_ATTRIBUTES = {"job-id", "job-name", "job-state", "job-state-reasons"};
// job-sheets none,none: a queue whose default wraps each job in banner
// pages would otherwise send hundreds of bytes of banner with a setting.
constexpr std::array<const char*, 2> NO_BANNERS = {"none", "none"};

// A scheduler reached through a local socket is localhost in URIs.
std::string uri_host(const std::string& server)
{
    return server.starts_with('/') ? "localhost" : server;
}

std::string printer_path(const QueueAddress& address, const std::string& queue)
{
    return address.path.empty() ? "/printers/" + queue : address.path;
}

bool job_state(int value)
{
    return value >= IPP_JSTATE_PENDING && value <= IPP_JSTATE_COMPLETED;
}

// The server and port of the address, or for a queue on the user's own
// scheduler the one found afresh (CUPS_SERVER, client.conf, else the local
// scheduler), as lp does at each run.
std::pair<std::string, int> scheduler_of(const CupsLibrary& cups, const QueueAddress& address)
{
    if (!address.server.empty()) {
        return {address.server, address.port};
    }
    cups.set_server(nullptr);
    return {cups.server(), cups.ipp_port()};
}

}  // namespace

std::optional<PrinterUri> printer_uri(const CupsLibrary& cups, const QueueAddress& address, const std::string& host,
                                      int port, const std::string& queue)
{
    char assembled[HTTP_MAX_URI];
    if (cups.http_assemble_urif(HTTP_URI_CODING_ALL, assembled, sizeof assembled, address.encrypted ? "ipps" : "ipp",
                                nullptr, uri_host(host).c_str(), port, "%s",
                                printer_path(address, queue).c_str()) < HTTP_URI_STATUS_OK) {
        return std::nullopt;
    }
    char scheme[32];
    char user[HTTP_MAX_URI];
    char separated_host[HTTP_MAX_URI];
    char resource[HTTP_MAX_URI];
    int separated_port = 0;
    if (cups.http_separate_uri(HTTP_URI_CODING_NONE, assembled, scheme, sizeof scheme, user, sizeof user,
                               separated_host, sizeof separated_host, &separated_port, resource,
                               sizeof resource) < HTTP_URI_STATUS_OK ||
        resource[0] != '/') {
        return std::nullopt;
    }
    return PrinterUri{assembled, resource};
}

std::string printer_uri_problem(const CupsLibrary& cups, const QueueAddress& address)
{
    const auto [server, port] = scheduler_of(cups, address);
    if (printer_uri(cups, address, server, port, address.queue)) {
        return {};
    }
    return "the printer's address cannot be sent to it as an IPP address (at most " +
           std::to_string(HTTP_MAX_URI - 1) + " characters once escaped)";
}

CupsQueue::CupsQueue(const CupsLibrary& cups, QueueAddress address, std::chrono::milliseconds bound)
    : cups_(cups), address_(std::move(address)), bound_(bound)
{
    cups_.set_password_cb2(no_password, nullptr);
}

CupsQueue::~CupsQueue()
{
    disconnect();
}

void CupsQueue::disconnect()
{
    if (http_) {
        cups_.http_close(http_);
        http_ = nullptr;
    }
}

bool CupsQueue::connect(Clock::time_point deadline)
{
    // A kept connection with something to read between requests has been
    // closed by the scheduler (it drops idle ones): a new one is made now,
    // before a request is lost on it.
    if (http_ && cups_.http_wait(http_, 0)) {
        disconnect();
    }
    no_destination_ = false;
    if (!http_) {
        const auto [server, port] = scheduler_of(cups_, address_);
        http_ = connect_to(server, port, deadline);
        if (!http_) {
            return false;
        }
        // The library's own wait, which restarts at every byte, is only a
        // backstop: the request's deadline cuts the connection first.
        cups_.http_set_timeout(http_, static_cast<double>(bound_.count()) / 1000.0, nullptr, nullptr);
        fresh_ = true;
        learnt_here_ = false;
        uri_host_ = server;
        uri_port_ = port;
        queue_ = address_.queue;
        uri_.clear();
    }
    if (queue_.empty() && address_.path.empty()) {
        // The default destination: lpoptions -d, LPDEST or PRINTER, else
        // the scheduler's own default.
        deadline_.arm(cups_.http_get_fd(http_), deadline);
        cups_dest_t* dest = cups_.get_named_dest(http_, nullptr, nullptr);
        // A look-up the deadline cut short says nothing about the default.
        const bool cut = deadline_.disarm();
        if (!dest) {
            no_destination_ = !cut;
            disconnect();
            return false;
        }
        queue_ = dest->name ? dest->name : "";
        cups_.free_dests(1, dest);
    }
    if (uri_.empty()) {
        const std::optional<PrinterUri> uri = printer_uri(cups_, address_, uri_host_, uri_port_, queue_);
        if (!uri) {
            return false;
        }
        uri_ = uri->uri;
        resource_ = uri->resource;
    }
    return true;
}

http_t* CupsQueue::connect_to(const std::string& server, int port, Clock::time_point deadline)
{
    const auto left = [&] {
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                        std::chrono::milliseconds(1));
    };
    // libcups would look the name up itself, waiting as long as the name
    // server takes; it is given the addresses instead.
    std::vector<http_addrlist_t> addresses;
    if (!server.starts_with('/')) {
        const std::string key = server + ":" + std::to_string(port);
        if (!lookup_ || looked_up_ != key) {
            lookup_.emplace(server, std::to_string(port));
            looked_up_ = key;
        }
        const AddressList found = lookup_->addresses(left());
        for (const addrinfo* address = found.get(); address; address = address->ai_next) {
            if (address->ai_addrlen <= sizeof(http_addr_t)) {
                http_addrlist_t entry{};
                std::memcpy(&entry.addr, address->ai_addr, address->ai_addrlen);
                addresses.push_back(entry);
            }
        }
        if (addresses.empty()) {
            return nullptr;
        }
        for (std::size_t i = 0; i + 1 < addresses.size(); ++i) {
            addresses[i].next = &addresses[i + 1];
        }
    }
    const int msec = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left().count(), INT_MAX));
    // The list is copied into the connection.
    return cups_.http_connect2(server.c_str(), port, addresses.empty() ? nullptr : addresses.data(), AF_UNSPEC,
                               address_.encrypted ? HTTP_ENCRYPTION_ALWAYS : cups_.encryption(), 1, msec, nullptr);
}

ipp_t* CupsQueue::request(ipp_op_t operation) const
{
    ipp_t* request = cups_.ipp_new_request(operation);
    cups_.ipp_add_string(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri_.c_str());
    cups_.ipp_add_string(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups_.user());
    return request;
}

// Written here rather than by cupsSendRequest, which waits a second for
// the server's go-ahead whatever is left of the bound, and makes a new
// connection of its own (with a 30 s bound) when it sees fit.
bool CupsQueue::send_request(ipp_t* request, std::span<const uint8_t> data)
{
    cups_.http_clear_fields(http_);
    cups_.http_set_field(http_, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    cups_.http_set_length(http_, cups_.ipp_length(request) + data.size());
    // A document waits for the server's go-ahead: a connection that breaks
    // before it has made no job, and the request may go again on another.
    if (!data.empty()) {
        cups_.http_set_expect(http_, HTTP_STATUS_CONTINUE);
    }
    if (cups_.http_post(http_, resource_.c_str()) != 0) {
        return false;
    }
    ipp_state_t state = IPP_STATE_IDLE;
    while (state != IPP_STATE_DATA && state != IPP_STATE_ERROR) {
        state = cups_.ipp_write(http_, request);
    }
    if (state != IPP_STATE_DATA) {
        return false;
    }
    if (data.empty()) {
        return true;
    }
    // A server that gives no go-ahead gets the document after a moment:
    // half the bound, time enough for a scheduler's close of a connection
    // it found idle to arrive on a loaded machine.
    const auto go_ahead = std::chrono::duration_cast<std::chrono::milliseconds>(bound_ / 2);
    if (cups_.http_wait(http_, static_cast<int>(std::min<std::chrono::milliseconds::rep>(go_ahead.count(), INT_MAX))) &&
        cups_.http_update(http_) != HTTP_STATUS_CONTINUE) {
        return false;
    }
    // The last byte of the body sends what is buffered.
    return cups_.http_write2(http_, reinterpret_cast<const char*>(data.data()), data.size()) ==
           static_cast<ssize_t>(data.size());
}

CupsQueue::IppMessage CupsQueue::read_answer(bool& heard)
{
    http_status_t status = HTTP_STATUS_CONTINUE;
    while (status == HTTP_STATUS_CONTINUE) {
        status = cups_.http_update(http_);
    }
    heard = status != HTTP_STATUS_ERROR;
    if (status != HTTP_STATUS_OK) {
        return owned(nullptr);
    }
    std::string body;
    char buffer[4096];
    for (;;) {
        const ssize_t got = cups_.http_read2(http_, buffer, sizeof buffer);
        if (got < 0 || body.size() + static_cast<std::size_t>(got) > MOST_ANSWER_BYTES) {
            return owned(nullptr);
        }
        if (got == 0) {
            return owned(ipp_message_from(cups_, body));
        }
        body.append(buffer, static_cast<std::size_t>(got));
    }
}

void CupsQueue::end_exchange(bool answered)
{
    const bool cut = deadline_.disarm();
    const char* connection = cups_.http_get_field(http_, HTTP_FIELD_CONNECTION);
    if (!answered || cut || cups_.http_get_state(http_) != HTTP_STATE_WAITING ||
        (connection && strcasecmp(connection, "close") == 0)) {
        disconnect();
    }
}

CupsQueue::IppMessage CupsQueue::ask(const std::function<ipp_t*()>& make)
{
    const auto deadline = Clock::now() + bound_;
    for (;;) {
        if (!connect(deadline)) {
            disconnect();
            return owned(nullptr);
        }
        // Only a kept connection that broke before any answer is worth a
        // second try; a new one that fails, or a server that answered, is
        // the server's answer.
        const bool kept = !std::exchange(fresh_, false);
        const IppMessage question = owned(make());
        deadline_.arm(cups_.http_get_fd(http_), deadline);
        bool heard = false;
        IppMessage answer = send_request(question.get(), {}) ? read_answer(heard) : owned(nullptr);
        end_exchange(answer != nullptr);
        if (answer || heard || !kept || Clock::now() >= deadline) {
            return answer;
        }
    }
}

CupsQueue::IppMessage CupsQueue::printer_attributes(std::span<const char* const> names)
{
    IppMessage response = ask([this, names] {
        std::vector<const char*> wanted(names.begin(), names.end());
        if (!learnt_here_) {
            wanted.insert(wanted.end(), CAPABILITY_ATTRIBUTES.begin(), CAPABILITY_ATTRIBUTES.end());
        }
        ipp_t* question = request(IPP_OP_GET_PRINTER_ATTRIBUTES);
        cups_.ipp_add_strings(question, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                              static_cast<int>(wanted.size()), nullptr, wanted.data());
        return question;
    });
    if (response && answer_succeeded(cups_, response.get()) && !learnt_here_) {
        if (const std::optional<PrinterAttributes> attributes = capability_attributes_from(cups_, response.get())) {
            capabilities_ = capabilities_from(*attributes);
            learnt_here_ = true;
        }
    }
    return response;
}

bool CupsQueue::takes_our_bytes() const
{
    return capabilities_ && !capabilities_->document_format.empty() &&
           capabilities_->document_format != refused_format_;
}

QueueReport CupsQueue::report()
{
    const IppMessage response = printer_attributes(QUEUE_ATTRIBUTES);
    QueueReport report;
    if (response && answer_succeeded(cups_, response.get())) {
        report = queue_report_from(cups_, response.get());
        report.takes_our_bytes = takes_our_bytes();
        report.refused_format = refused_format_;
    } else if (no_destination_) {
        report.missing = QueueMissing::destination;
    } else if (!http_) {
        report.missing = QueueMissing::scheduler;
    } else if (response && cups_.ipp_get_status_code(response.get()) == IPP_STATUS_ERROR_NOT_FOUND) {
        report.missing = QueueMissing::queue;
    }
    if (!address_.path.empty()) {
        report.queue = uri_.empty() ? address_.server + address_.path : uri_;
    } else {
        report.queue = queue_.empty() ? address_.queue : queue_;
    }
    return report;
}

bool CupsQueue::send_print(std::span<const uint8_t> bytes, const std::string& name,
                           std::chrono::milliseconds cancel_after)
{
    const auto deadline = Clock::now() + bound_;
    for (;;) {
        if (!connect(deadline)) {
            disconnect();
            return false;
        }
        if (!capabilities_) {
            printer_attributes(NO_ATTRIBUTES);
            if (!http_) {
                return false;
            }
        }
        if (!takes_our_bytes()) {
            return false;
        }
        const bool kept = !std::exchange(fresh_, false);
        const PrinterCapabilities& takes = *capabilities_;
        sent_format_ = takes.document_format;
        const IppMessage job = owned(request(IPP_OP_PRINT_JOB));
        cups_.ipp_add_string(job.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
        cups_.ipp_add_string(job.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                             sent_format_.c_str());
        if (takes.job_sheets) {
            cups_.ipp_add_strings(job.get(), IPP_TAG_JOB, IPP_TAG_NAME, "job-sheets",
                                  static_cast<int>(NO_BANNERS.size()), nullptr, NO_BANNERS.data());
        }
        if (takes.job_hold_until) {
            // A queue whose default holds jobs (or an operator's default)
            // would print the setting whenever someone releases it.
            cups_.ipp_add_string(job.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "no-hold");
        }
        if (takes.job_cancel_after) {
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(cancel_after).count();
            cups_.ipp_add_integer(job.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "job-cancel-after",
                                  static_cast<int>(std::clamp<decltype(seconds)>(seconds, 1, INT_MAX)));
        }
        deadline_.arm(cups_.http_get_fd(http_), deadline);
        const bool sent = send_request(job.get(), bytes);
        deadline_.disarm();
        // Once the document has gone whole the job may be made: its answer
        // is awaited (a connection cut meanwhile reads as an answer lost),
        // never the job sent again.
        if (sent) {
            return true;
        }
        // Whatever the connection holds of a request that broke off must
        // not be taken for the start of the next one.
        disconnect();
        if (!kept || Clock::now() >= deadline) {
            return false;
        }
    }
}

// The answer is awaited here across looks: a scheduler may take its time
// to make the job. Once it has begun it must come whole, at whatever pace.
PrintAnswer CupsQueue::print_answer(std::chrono::milliseconds bound, int& job)
{
    job = 0;
    if (!http_) {
        return PrintAnswer::lost;
    }
    const auto end = Clock::now() + bound;
    const int msec = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(bound.count(), 0, INT_MAX));
    if (!cups_.http_wait(http_, msec)) {
        return PrintAnswer::waiting;
    }
    deadline_.arm(cups_.http_get_fd(http_), std::max(end, Clock::now() + bound_ / 4));
    bool heard = false;
    const IppMessage response = read_answer(heard);
    end_exchange(response != nullptr);
    if (!response) {
        return PrintAnswer::lost;
    }
    switch (print_job_answer_from(cups_, response.get(), job)) {
    case PrintJobAnswer::made:
        return PrintAnswer::made;
    case PrintJobAnswer::unknown:
        return PrintAnswer::lost;
    case PrintJobAnswer::busy:
        return PrintAnswer::busy;
    case PrintJobAnswer::format_refused:
        // An IPP Everywhere printer takes octet-stream as a format to
        // recognise, and refuses ESC/P bytes in it; it would refuse each
        // setting in turn.
        refused_format_ = sent_format_;
        return PrintAnswer::refused;
    case PrintJobAnswer::refused:
        break;
    }
    return PrintAnswer::refused;
}

std::optional<std::vector<QueueJob>> read_jobs(const CupsLibrary& cups, ipp_t* response)
{
    std::vector<QueueJob> jobs;
    bool separated = true;
    for (ipp_attribute_t* attr = cups.ipp_first_attribute(response); attr; attr = cups.ipp_next_attribute(response)) {
        const char* name = cups.ipp_get_name(attr);
        if (!name || cups.ipp_get_group_tag(attr) != IPP_TAG_JOB) {
            separated = true;
            continue;
        }
        if (std::exchange(separated, false)) {
            // No state until the answer gives one.
            jobs.emplace_back().state = static_cast<ipp_jstate_t>(0);
        }
        QueueJob& job = jobs.back();
        const std::string_view attribute = name;
        if (attribute == "job-id") {
            job.id = integer_value(cups, attr, IPP_TAG_INTEGER).value_or(0);
        } else if (attribute == "job-name") {
            job.name = text_value(cups, attr).value_or("");
        } else if (attribute == "job-state") {
            // Made an ipp_jstate_t only once it is one.
            const std::optional<int> state = integer_value(cups, attr, IPP_TAG_ENUM);
            job.state = static_cast<ipp_jstate_t>(state && job_state(*state) ? *state : 0);
        } else if (attribute == "job-state-reasons") {
            job.reasons = text_values(cups, attr);
        }
    }
    if (std::any_of(jobs.begin(), jobs.end(), [](const QueueJob& job) { return job.id <= 0 || !job_state(job.state); })) {
        return std::nullopt;
    }
    for (QueueJob& job : jobs) {
        job.begun = job.state == IPP_JSTATE_PROCESSING || job.state == IPP_JSTATE_STOPPED ||
                    std::find(job.reasons.begin(), job.reasons.end(), "job-printing") != job.reasons.end();
    }
    return jobs;
}

std::optional<std::vector<QueueJob>> CupsQueue::our_jobs()
{
    const IppMessage response = ask([this] {
        ipp_t* question = request(IPP_OP_GET_JOBS);
        cups_.ipp_add_string(question, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        cups_.ipp_add_boolean(question, IPP_TAG_OPERATION, "my-jobs", 1);
        cups_.ipp_add_strings(question, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                              static_cast<int>(JOB_ATTRIBUTES.size()), nullptr, JOB_ATTRIBUTES.data());
        return question;
    });
    if (!response || !answer_succeeded(cups_, response.get())) {
        return std::nullopt;
    }
    return read_jobs(cups_, response.get());
}

bool CupsQueue::job(int id, std::optional<QueueJob>& found)
{
    const IppMessage response = ask([this, id] {
        ipp_t* question = request(IPP_OP_GET_JOB_ATTRIBUTES);
        cups_.ipp_add_integer(question, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        cups_.ipp_add_strings(question, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                              static_cast<int>(JOB_ATTRIBUTES.size()), nullptr, JOB_ATTRIBUTES.data());
        return question;
    });
    found.reset();
    if (!response) {
        return false;
    }
    // Only "not found" says there is no such job; any other error (a busy
    // or failing server) says nothing about it.
    if (!answer_succeeded(cups_, response.get())) {
        return cups_.ipp_get_status_code(response.get()) == IPP_STATUS_ERROR_NOT_FOUND;
    }
    const std::optional<std::vector<QueueJob>> jobs = read_jobs(cups_, response.get());
    if (!jobs) {
        return false;
    }
    if (!jobs->empty()) {
        found = jobs->front();
    }
    return true;
}

Cancelled CupsQueue::cancel(int job)
{
    const IppMessage response = ask([this, job] {
        ipp_t* question = request(IPP_OP_CANCEL_JOB);
        cups_.ipp_add_integer(question, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
        return question;
    });
    if (!response) {
        return Cancelled::unanswered;
    }
    return answer_succeeded(cups_, response.get()) ? Cancelled::yes : Cancelled::finished;
}

}  // namespace host
