// A CUPS queue: each command goes as one raw job over a kept connection to
// the scheduler, and the queue's state says whether it can take one.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/host/printer/printer_backends.h"
#include "platform/host/printer/printer_cups_queue.h"
#include "platform/host/printer/printer_link.h"
#include "platform/host/printer/printer_status.h"

namespace host {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The name a job shows in the queue: the port knows a command only by its
// bytes, so they name it ("Quorvelle: 1B 72 01"), the first few of a long one.
std::string job_name(std::span<const uint8_t> bytes)
{
    constexpr std::size_t MOST_NAMED = 16;
    std::string name = "Quorvelle:";
    for (uint8_t byte : bytes.first(std::min(bytes.size(), MOST_NAMED))) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        name += hex;
    }
    if (bytes.size() > MOST_NAMED) {
        name += " ...";
    }
    return name;
}

class CupsLink final : public PrinterLink {
public:
    CupsLink(const CupsLibrary& cups, QueueAddress address, const PrinterPortOptions& options)
        : queue_(cups, std::move(address), options.connect_bound), deadline_(options.tail_bound)
    {
    }

    // Never a job into a stopped queue: the scheduler would hold it and
    // print it whenever someone enables the queue again.
    uint8_t readiness() override
    {
        if (lost_a_job()) {
            return STATUS_NOT_BUSY;
        }
        return bios_status_from_queue(queue_.report());
    }

    // There are no port lines to pulse: the scheduler's backend owns the
    // printer.
    bool reset() override { return true; }

    // The whole command as one job, or nothing of it.
    ssize_t write(std::span<const uint8_t> bytes) override
    {
        std::optional<int> job = queue_.print(bytes, job_name(bytes), deadline_);
        if (!job) {
            return -1;
        }
        ours_.push_back({*job, SteadyClock::now() + deadline_});
        return static_cast<ssize_t>(bytes.size());
    }

    bool wait_writable(std::chrono::milliseconds) override { return true; }

    void close() override { queue_.disconnect(); }

private:
    struct OurJob {
        int id;
        SteadyClock::time_point deadline;
    };

    // Our jobs that have not completed by their deadline are cancelled,
    // so that a setting never prints long after it was chosen, in the
    // middle of someone's document. True when one of them was, or ended
    // some other way short of printing (cancelled by the scheduler or by
    // someone, aborted): that setting has been lost.
    bool lost_a_job()
    {
        const auto now = SteadyClock::now();
        bool lost = false;
        std::erase_if(ours_, [&](const OurJob& job) {
            const std::optional<ipp_jstate_t> state = queue_.job_state(job.id);
            if (state == IPP_JSTATE_COMPLETED) {
                return true;
            }
            const bool ended = state && *state >= IPP_JSTATE_CANCELED;
            if (ended || (now >= job.deadline && queue_.cancel(job.id))) {
                lost = true;
                return true;
            }
            return false;
        });
        return lost;
    }

    CupsQueue queue_;
    std::chrono::milliseconds deadline_;
    std::vector<OurJob> ours_;
};

}  // namespace

std::unique_ptr<PrinterPort> open_cups_port(const PrinterSetting& setting, const PrinterPortOptions& options,
                                            std::string& error)
{
    const CupsLibrary* cups = cups_library();
    if (!cups) {
        error = missing_cups_library();
        return nullptr;
    }
    QueueAddress address{setting.host, setting.port, setting.queue};
    return make_command_port(std::make_unique<CupsLink>(*cups, std::move(address), options), options);
}

}  // namespace host
