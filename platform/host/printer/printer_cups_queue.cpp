#include "platform/host/printer/printer_cups_queue.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

namespace {

// A queue that wants a password reads not ready: libcups must never ask
// for one on the terminal that the screen is drawn on.
const char* no_password(const char*, http_t*, const char*, const char*, void*)
{
    return nullptr;
}

// The statuses libcups gives when the scheduler was not reached or the
// connection broke, rather than an answer from the scheduler.
bool unanswered(ipp_status_t status)
{
    return status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_INTERNAL;
}

constexpr std::array<const char*, 3> QUEUE_ATTRIBUTES = {"printer-state", "printer-state-reasons",
                                                         "printer-is-accepting-jobs"};
constexpr std::array<const char*, 0> NO_ATTRIBUTES = {};
constexpr std::array<const char*, 4> JOB_ATTRIBUTES = {"job-id", "job-name", "job-state", "job-state-reasons"};
// job-sheets none,none: a queue whose default wraps each job in banner
// pages would otherwise send hundreds of bytes of banner with a setting.
constexpr std::array<const char*, 2> NO_BANNERS = {"none", "none"};

}  // namespace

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

bool CupsQueue::connect()
{
    // A kept connection with something to read between requests has been
    // closed by the scheduler (it drops idle ones): a new one is made now,
    // before a request is lost on it.
    if (http_ && cups_.http_wait(http_, 0)) {
        disconnect();
    }
    if (!http_) {
        std::string server = address_.server;
        int port = address_.port;
        if (server.empty()) {
            // Looked for afresh at each connection (CUPS_SERVER,
            // client.conf, else the local scheduler), as lp does at each run.
            cups_.set_server(nullptr);
            server = cups_.server();
            port = cups_.ipp_port();
        }
        http_ = connect_to(server, port);
        if (!http_) {
            return false;
        }
        // No callback: an answer that does not come within the bound fails.
        cups_.http_set_timeout(http_, static_cast<double>(bound_.count()) / 1000.0, nullptr, nullptr);
        fresh_ = true;
        learnt_here_ = false;
        // A scheduler reached through a local socket is localhost in URIs.
        uri_host_ = server.starts_with('/') ? "localhost" : server;
        uri_port_ = port;
        queue_ = address_.queue;
        uri_.clear();
    }
    if (queue_.empty() && address_.path.empty()) {
        // The default destination: lpoptions -d, LPDEST or PRINTER, else
        // the scheduler's own default.
        cups_dest_t* dest = cups_.get_named_dest(http_, nullptr, nullptr);
        if (!dest) {
            return false;
        }
        queue_ = dest->name;
        cups_.free_dests(1, dest);
    }
    if (uri_.empty()) {
        char uri[HTTP_MAX_URI];
        const std::string path = address_.path.empty() ? "/printers/" + queue_ : address_.path;
        cups_.http_assemble_urif(HTTP_URI_CODING_ALL, uri, sizeof uri, address_.encrypted ? "ipps" : "ipp", nullptr,
                                 uri_host_.c_str(), uri_port_, "%s", path.c_str());
        uri_ = uri;
        resource_ = uri_.substr(uri_.find('/', uri_.find("://") + 3));
    }
    return true;
}

http_t* CupsQueue::connect_to(const std::string& server, int port)
{
    // libcups would look the name up itself, waiting as long as the name
    // server takes; it is given the addresses instead.
    std::vector<http_addrlist_t> addresses;
    if (!server.starts_with('/')) {
        const std::string key = server + ":" + std::to_string(port);
        if (!lookup_ || looked_up_ != key) {
            lookup_.emplace(server, std::to_string(port));
            looked_up_ = key;
        }
        const AddressList found = lookup_->addresses(bound_);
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
    const int msec = static_cast<int>(std::min<std::chrono::milliseconds::rep>(bound_.count(), INT_MAX));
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

bool CupsQueue::succeeded() const
{
    return cups_.last_error() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

ipp_t* CupsQueue::ask(const std::function<ipp_t*()>& make)
{
    for (;;) {
        if (!connect()) {
            return nullptr;
        }
        // Only a kept connection that broke at once is worth a second try;
        // a new one that fails, or an answer that did not come, is the
        // scheduler's answer.
        const bool kept = !std::exchange(fresh_, false);
        const auto start = std::chrono::steady_clock::now();
        ipp_t* response = cups_.do_request(http_, make(), resource_.c_str());
        if (!unanswered(cups_.last_error())) {
            return response;
        }
        cups_.ipp_delete(response);
        disconnect();
        if (!kept || std::chrono::steady_clock::now() - start >= bound_) {
            return nullptr;
        }
    }
}

ipp_t* CupsQueue::printer_attributes(std::span<const char* const> names)
{
    ipp_t* response = ask([this, names] {
        std::vector<const char*> wanted(names.begin(), names.end());
        if (!learnt_here_) {
            wanted.insert(wanted.end(), CAPABILITY_ATTRIBUTES.begin(), CAPABILITY_ATTRIBUTES.end());
        }
        ipp_t* question = request(IPP_OP_GET_PRINTER_ATTRIBUTES);
        cups_.ipp_add_strings(question, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                              static_cast<int>(wanted.size()), nullptr, wanted.data());
        return question;
    });
    if (response && succeeded() && !learnt_here_) {
        learn_capabilities(response);
        learnt_here_ = true;
    }
    return response;
}

void CupsQueue::learn_capabilities(ipp_t* response)
{
    PrinterAttributes attributes;
    for (const char* name : CAPABILITY_ATTRIBUTES) {
        ipp_attribute_t* attribute = cups_.ipp_find_attribute(response, name, IPP_TAG_ZERO);
        if (!attribute) {
            continue;
        }
        std::vector<std::string>& values = attributes[name];
        for (int i = 0; i < cups_.ipp_get_count(attribute); ++i) {
            // Ranges and integers have no text: only their presence counts.
            if (const char* text = cups_.ipp_get_string(attribute, i, nullptr)) {
                values.emplace_back(text);
            }
        }
    }
    capabilities_ = capabilities_from(attributes);
}

bool CupsQueue::takes_our_bytes() const
{
    return capabilities_ && !capabilities_->document_format.empty() &&
           capabilities_->document_format != refused_format_;
}

QueueReport CupsQueue::report()
{
    ipp_t* response = printer_attributes(QUEUE_ATTRIBUTES);
    QueueReport report;
    if (response && succeeded()) {
        report.found = true;
        if (ipp_attribute_t* state = cups_.ipp_find_attribute(response, "printer-state", IPP_TAG_ENUM)) {
            report.state = static_cast<QueueState>(cups_.ipp_get_integer(state, 0));
        }
        if (ipp_attribute_t* accepting =
                cups_.ipp_find_attribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
            report.accepting = cups_.ipp_get_boolean(accepting, 0) != 0;
        }
        if (ipp_attribute_t* reasons = cups_.ipp_find_attribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
            for (int i = 0; i < cups_.ipp_get_count(reasons); ++i) {
                report.reasons.emplace_back(cups_.ipp_get_string(reasons, i, nullptr));
            }
        }
        report.takes_our_bytes = takes_our_bytes();
        report.refused_format = refused_format_;
    } else if (!http_) {
        report.missing = QueueMissing::scheduler;
    } else if (queue_.empty() && address_.path.empty()) {
        report.missing = QueueMissing::destination;
    } else if (response && cups_.last_error() == IPP_STATUS_ERROR_NOT_FOUND) {
        report.missing = QueueMissing::queue;
    }
    report.queue = address_.path.empty() ? queue_ : uri_;
    cups_.ipp_delete(response);
    return report;
}

bool CupsQueue::send_print(std::span<const uint8_t> bytes, const std::string& name,
                           std::chrono::milliseconds cancel_after)
{
    for (;;) {
        if (!connect()) {
            return false;
        }
        if (!capabilities_) {
            cups_.ipp_delete(printer_attributes(NO_ATTRIBUTES));
        }
        if (!takes_our_bytes()) {
            return false;
        }
        const bool kept = !std::exchange(fresh_, false);
        const PrinterCapabilities& takes = *capabilities_;
        sent_format_ = takes.document_format;
        ipp_t* job = request(IPP_OP_PRINT_JOB);
        cups_.ipp_add_string(job, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
        cups_.ipp_add_string(job, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                             sent_format_.c_str());
        if (takes.job_sheets) {
            cups_.ipp_add_strings(job, IPP_TAG_JOB, IPP_TAG_NAME, "job-sheets", static_cast<int>(NO_BANNERS.size()),
                                  nullptr, NO_BANNERS.data());
        }
        if (takes.job_hold_until) {
            // A queue whose default holds jobs (or an operator's default)
            // would print the setting whenever someone releases it.
            cups_.ipp_add_string(job, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "no-hold");
        }
        if (takes.job_cancel_after) {
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(cancel_after).count();
            cups_.ipp_add_integer(job, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-cancel-after",
                                  static_cast<int>(std::clamp<decltype(seconds)>(seconds, 1, INT_MAX)));
        }
        // The length is the whole body: the request and then the data.
        http_status_t status =
            cups_.send_request(http_, job, resource_.c_str(), cups_.ipp_length(job) + bytes.size());
        cups_.ipp_delete(job);
        if (status == HTTP_STATUS_CONTINUE) {
            status = cups_.write_request_data(http_, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        if (status == HTTP_STATUS_CONTINUE) {
            return true;
        }
        // Whatever the connection holds of a request that broke off must
        // not be taken for the start of the next one.
        disconnect();
        if (!kept) {
            return false;
        }
    }
}

// The answer is read here rather than by cupsGetResponse, which would wait
// for it as long as the connection's timeout: the scheduler's interim
// "100 Continue" is taken as it comes, and then the answer when it comes.
PrintAnswer CupsQueue::print_answer(std::chrono::milliseconds bound, int& job)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    http_status_t status = HTTP_STATUS_CONTINUE;
    while (http_ && status == HTTP_STATUS_CONTINUE) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const int msec = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
        if (!cups_.http_wait(http_, msec)) {
            return PrintAnswer::waiting;
        }
        status = cups_.http_update(http_);
    }
    ipp_t* response = status == HTTP_STATUS_OK ? cups_.ipp_new() : nullptr;
    ipp_state_t state = IPP_STATE_ERROR;
    if (response) {
        do {
            state = cups_.ipp_read(http_, response);
        } while (state != IPP_STATE_DATA && state != IPP_STATE_ERROR);
    }
    PrintAnswer answer = PrintAnswer::lost;
    if (state == IPP_STATE_DATA) {
        ipp_attribute_t* job_id = cups_.ipp_find_attribute(response, "job-id", IPP_TAG_INTEGER);
        const ipp_status_t code = cups_.ipp_get_status_code(response);
        const bool made = job_id && code <= IPP_STATUS_OK_EVENTS_COMPLETE;
        job = made ? cups_.ipp_get_integer(job_id, 0) : 0;
        answer = made ? PrintAnswer::made : code == IPP_STATUS_ERROR_BUSY ? PrintAnswer::busy : PrintAnswer::refused;
        // An IPP Everywhere printer takes octet-stream as a format to
        // recognise, and refuses ESC/P bytes in it; it would refuse each
        // setting in turn.
        if (code == IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED || code == IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES) {
            refused_format_ = sent_format_;
        }
    } else if (http_ && status != HTTP_STATUS_ERROR) {
        // An HTTP refusal (the request too large, not allowed, ...).
        answer = PrintAnswer::refused;
    }
    if (state != IPP_STATE_DATA) {
        disconnect();
    }
    cups_.ipp_delete(response);
    return answer;
}

std::vector<QueueJob> CupsQueue::read_jobs(ipp_t* response) const
{
    std::vector<QueueJob> jobs;
    bool separated = true;
    for (ipp_attribute_t* attr = cups_.ipp_first_attribute(response); attr;
         attr = cups_.ipp_next_attribute(response)) {
        const char* name = cups_.ipp_get_name(attr);
        if (!name || cups_.ipp_get_group_tag(attr) != IPP_TAG_JOB) {
            separated = true;
            continue;
        }
        if (std::exchange(separated, false)) {
            jobs.emplace_back();
        }
        QueueJob& job = jobs.back();
        const std::string_view attribute = name;
        if (attribute == "job-id") {
            job.id = cups_.ipp_get_integer(attr, 0);
        } else if (attribute == "job-name") {
            const char* text = cups_.ipp_get_string(attr, 0, nullptr);
            job.name = text ? text : "";
        } else if (attribute == "job-state") {
            job.state = static_cast<ipp_jstate_t>(cups_.ipp_get_integer(attr, 0));
        } else if (attribute == "job-state-reasons") {
            for (int i = 0; i < cups_.ipp_get_count(attr); ++i) {
                const char* text = cups_.ipp_get_string(attr, i, nullptr);
                const std::string_view reason = text ? text : "";
                job.printer_stopped = job.printer_stopped || reason == "printer-stopped";
                job.reasons.emplace_back(reason);
            }
        }
    }
    std::erase_if(jobs, [](const QueueJob& job) { return job.id == 0; });
    for (QueueJob& job : jobs) {
        job.begun = job.state == IPP_JSTATE_PROCESSING || job.state == IPP_JSTATE_STOPPED ||
                    std::find(job.reasons.begin(), job.reasons.end(), "job-printing") != job.reasons.end();
    }
    return jobs;
}

std::optional<std::vector<QueueJob>> CupsQueue::our_jobs()
{
    ipp_t* response = ask([this] {
        ipp_t* question = request(IPP_OP_GET_JOBS);
        cups_.ipp_add_string(question, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        cups_.ipp_add_boolean(question, IPP_TAG_OPERATION, "my-jobs", 1);
        cups_.ipp_add_strings(question, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                              static_cast<int>(JOB_ATTRIBUTES.size()), nullptr, JOB_ATTRIBUTES.data());
        return question;
    });
    std::optional<std::vector<QueueJob>> jobs;
    if (response && succeeded()) {
        jobs = read_jobs(response);
    }
    cups_.ipp_delete(response);
    return jobs;
}

bool CupsQueue::job(int id, std::optional<QueueJob>& found)
{
    ipp_t* response = ask([this, id] {
        ipp_t* question = request(IPP_OP_GET_JOB_ATTRIBUTES);
        cups_.ipp_add_integer(question, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        cups_.ipp_add_strings(question, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                              static_cast<int>(JOB_ATTRIBUTES.size()), nullptr, JOB_ATTRIBUTES.data());
        return question;
    });
    const bool answered = response != nullptr;
    found.reset();
    if (response && succeeded()) {
        std::vector<QueueJob> jobs = read_jobs(response);
        if (!jobs.empty()) {
            found = jobs.front();
        }
    }
    cups_.ipp_delete(response);
    return answered;
}

Cancelled CupsQueue::cancel(int job)
{
    ipp_t* response = ask([this, job] {
        ipp_t* question = request(IPP_OP_CANCEL_JOB);
        cups_.ipp_add_integer(question, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
        return question;
    });
    const bool answered = response != nullptr;
    cups_.ipp_delete(response);
    if (!answered) {
        return Cancelled::unanswered;
    }
    return succeeded() ? Cancelled::yes : Cancelled::finished;
}

}  // namespace host
