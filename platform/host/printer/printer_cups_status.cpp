#include "platform/host/printer/printer_cups_status.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/host/printer/printer_status.h"
#include "platform/host/process/quoted_value.h"

namespace host {

namespace {

// A printer out of paper says so with one of these, whatever its
// severity; only an error stops it.
constexpr std::array<std::string_view, 3> PAPER_REASONS = {"media-empty", "media-needed", "media-jam"};

bool is_error(std::string_view reason) { return reason.ends_with("-error"); }

bool about_paper(std::string_view reason)
{
    return std::any_of(PAPER_REASONS.begin(), PAPER_REASONS.end(), [&](std::string_view paper) {
        return reason.starts_with(paper) && (reason.size() == paper.size() || reason[paper.size()] == '-');
    });
}

}  // namespace

uint8_t bios_status_from_queue(const QueueReport& report)
{
    if (!report.found) {
        return STATUS_ABSENT;
    }
    bool blocked = report.state == QueueState::stopped || !report.accepting;
    bool paper_out = false;
    // On an idle queue the reasons are what the last job left (a backend
    // updates them only while it runs): the next job says whether the
    // printer takes it. While a job runs they are the printer's word.
    const bool live = report.state == QueueState::processing;
    for (const std::string& reason : report.reasons) {
        const bool stops = is_error(reason) || reason == "offline-report";
        blocked = blocked || (live && stops);
        paper_out = paper_out || (about_paper(reason) && (live ? stops : blocked));
    }
    blocked = blocked || !report.takes_our_bytes;
    // A printer out of paper goes off line, as an LQ does.
    if (paper_out && blocked) {
        return STATUS_NOT_BUSY | STATUS_PAPER_OUT;
    }
    if (blocked) {
        return STATUS_NOT_BUSY;
    }
    return live ? STATUS_BUSY : STATUS_READY;
}

std::string not_ready_cause(const QueueReport& report)
{
    const std::string queue = quoted_value(report.queue);
    switch (report.missing) {
    case QueueMissing::scheduler:
        if (report.queue.find('/') != std::string::npos) {
            return "the printer " + queue + " cannot be reached (is it switched on and on the network?)";
        }
        return report.queue.empty() ? "the scheduler cannot be reached (lpstat -r says whether it runs)"
                                    : "the scheduler for " + queue +
                                          " cannot be reached (lpstat -r says whether it runs)";
    case QueueMissing::queue:
        if (report.queue.find('/') != std::string::npos) {
            return "the server has no printer at " + queue + " (ippfind, or lpstat -v on it, shows the addresses)";
        }
        return "the scheduler has no queue " + queue + " (lpstat -e lists the queues)";
    case QueueMissing::destination:
        return "no default destination is set (lpstat -d; lpoptions -d QUEUE sets one)";
    case QueueMissing::no:
        break;
    }
    if (!report.found) {
        return "the scheduler did not answer about " + queue;
    }
    if (!report.takes_our_bytes) {
        return report.refused_format.empty()
                   ? "the printer " + queue + " lists no format that passes raw settings through"
                   : "the printer refused the format " + report.refused_format + " for raw settings";
    }
    if (report.state == QueueState::stopped) {
        return "the queue " + queue + " is stopped (cupsenable " + report.queue + ")";
    }
    if (!report.accepting) {
        return "the queue " + queue + " is not accepting jobs (cupsaccept " + report.queue + ")";
    }
    if (report.state != QueueState::processing) {
        return {};
    }
    for (const std::string& reason : report.reasons) {
        if (is_error(reason) || reason == "offline-report") {
            return "the printer " + queue + " reports " + reason;
        }
    }
    return "the queue " + queue + " is printing another job";
}

}  // namespace host
