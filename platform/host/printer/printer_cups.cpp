// A CUPS queue or an IPP printer: each command goes as one job of its raw
// bytes over a kept connection to the scheduler (or the printer), and the
// queue's state says whether it can take one. Every
// job of ours is followed until it has printed: one that cannot print is
// cancelled when it is seen, and one that has not printed by its deadline
// is cancelled then, so that no setting prints at a time the user did not
// see.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/printer/printer_backends.h"
#include "platform/host/printer/printer_cups_queue.h"
#include "platform/host/printer/printer_link.h"
#include "platform/host/printer/printer_status.h"

namespace host {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a whole look at our jobs may take: one Get-Jobs, and the names
// of jobs that finished since (see find_names).
constexpr auto LOOK_BUDGET = 2s;
// A job past its deadline that could not be cancelled (the scheduler did
// not answer) is tried again this often while the program waits.
constexpr auto TEND_PAUSE = 1s;
// The pause between looks while the program waits for its jobs at the end.
constexpr auto FINISH_PAUSE = 100ms;
// The pause before a job that a busy printer (one without a queue of its
// own, printing our last setting) turned away is sent again.
constexpr auto BUSY_PAUSE = 50ms;

// A command as the user is told of it: its bytes, the first few of a long
// one. The port knows a command only by its bytes; the setting's name is
// the program's, above the machine.
std::string command_text(std::span<const uint8_t> bytes)
{
    constexpr std::size_t MOST_NAMED = 16;
    std::string text;
    for (uint8_t byte : bytes.first(std::min(bytes.size(), MOST_NAMED))) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%s%02X", text.empty() ? "" : " ", byte);
        text += hex;
    }
    if (bytes.size() > MOST_NAMED) {
        text += " ...";
    }
    return text;
}

// One of our jobs until it has printed or is given up.
struct OurJob {
    std::string name;  // unique among the user's jobs: the run and the job's number in it
    std::vector<uint8_t> bytes;
    int id = 0;  // 0 until the scheduler's answer, or a look-up, gives it
    SteadyClock::time_point deadline;
    // The port has given the command up and will send it whole again:
    // if this job printed all the same, that command has printed.
    bool given_up = false;
};

// Why a job of ours that has not printed cannot print now; null when it
// may still.
const char* stuck(const QueueJob& job)
{
    switch (job.state) {
    case IPP_JSTATE_HELD:
        return "the queue held it";
    case IPP_JSTATE_STOPPED:
        return "the printer stopped it";
    case IPP_JSTATE_PENDING:
        return job.printer_stopped ? "the queue is stopped" : nullptr;
    default:
        return nullptr;
    }
}

class CupsLink final : public PrinterLink {
public:
    CupsLink(const CupsLibrary& cups, QueueAddress address, const PrinterPortOptions& options)
        : queue_(cups, std::move(address), options.connect_bound),
          deadline_(options.tail_bound),
          run_(std::to_string(getpid()))
    {
    }

    // Never a job into a stopped queue: the scheduler would hold it and
    // print it whenever someone enables the queue again. Our jobs are
    // looked at first, all in one request; a scheduler that does not
    // answer it is not asked about the queue as well.
    uint8_t readiness() override
    {
        if (!ours_.empty() && !settle_ours()) {
            return STATUS_ABSENT;
        }
        if (std::exchange(lost_, false)) {
            return STATUS_NOT_BUSY;
        }
        return bios_status_from_queue(queue_.report());
    }

    // There are no port lines to pulse: the scheduler's backend owns the
    // printer.
    bool reset() override { return true; }

    // The whole command as one job, or nothing of it; the scheduler's
    // answer comes through progress. A command whose earlier job the port
    // gave up on is not sent again until that job has been looked up, and
    // not at all if it printed.
    ssize_t write(std::span<const uint8_t> bytes) override
    {
        const auto whole = static_cast<ssize_t>(bytes.size());
        const bool unknown = std::any_of(ours_.begin(), ours_.end(), [](const OurJob& job) { return job.id == 0; });
        if (unknown && !settle_ours()) {
            return -1;
        }
        if (const auto printed = std::find_if(printed_.begin(), printed_.end(),
                                              [&](const std::vector<uint8_t>& done) {
                                                  return std::equal(done.begin(), done.end(), bytes.begin(),
                                                                    bytes.end());
                                              });
            printed != printed_.end()) {
            printed_.erase(printed);
            return whole;
        }
        const std::string name =
            "Quorvelle: " + command_text(bytes) + " [" + run_ + "." + std::to_string(++sent_) + "]";
        if (!send(bytes, name)) {
            return -1;
        }
        current_ = OurJob{name, {bytes.begin(), bytes.end()}, 0, SteadyClock::now() + deadline_, false};
        answer_lost_ = false;
        return whole;
    }

    bool wait_writable(std::chrono::milliseconds) override { return true; }

    // A command given up while its job's answer is awaited: the job, if
    // the scheduler made it, is followed (and cancelled, its deadline
    // past) like the others.
    void close() override
    {
        if (current_) {
            current_->given_up = true;
            current_->deadline = SteadyClock::now();
            ours_.push_back(std::move(*current_));
            current_.reset();
        }
        queue_.disconnect();
    }

    // A late answer is waited for, never given up on here: the port's
    // tail bound does that. An answer lost with its connection is settled
    // by finding the job by its name.
    Progress progress(std::chrono::milliseconds bound) override
    {
        const std::optional<bool> made = answer(bound);
        if (!made) {
            return Progress::on_its_way;
        }
        return *made ? Progress::arrived : Progress::stopped;
    }

    void tend() override
    {
        const auto now = SteadyClock::now();
        if (now < next_tend_ || std::none_of(ours_.begin(), ours_.end(),
                                             [&](const OurJob& job) { return now >= job.deadline; })) {
            return;
        }
        next_tend_ = now + TEND_PAUSE;
        settle_ours();
    }

    std::optional<std::chrono::milliseconds> due() const override
    {
        std::optional<SteadyClock::time_point> next;
        for (const OurJob& job : ours_) {
            next = std::min(next.value_or(job.deadline), job.deadline);
        }
        if (current_) {
            next = std::min(next.value_or(current_->deadline), current_->deadline);
        }
        if (!next) {
            return std::nullopt;
        }
        const auto now = SteadyClock::now();
        const auto at = std::max({*next, next_tend_, now});
        return std::chrono::ceil<std::chrono::milliseconds>(at - now);
    }

    // One look first: jobs that have printed need no word, and those that
    // cannot print are cancelled at once.
    void finish(const std::function<void(const std::string&)>& say, const StopReason& stop) override
    {
        std::vector<std::string> notes;
        if (current_) {
            answer(std::chrono::milliseconds::zero());
        }
        if (!ours_.empty()) {
            settle_ours(&notes);
        }
        const std::size_t waiting = ours_.size() + (current_ ? 1 : 0);
        const auto now = SteadyClock::now();
        auto last = now;
        for (const OurJob& job : ours_) {
            last = std::max(last, job.deadline);
        }
        if (current_) {
            last = std::max(last, current_->deadline);
        }
        if (last > now) {
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(last - now).count();
            say("quorvelle: waiting up to " + std::to_string(seconds) + " s for " + std::to_string(waiting) +
                (waiting == 1 ? " setting" : " settings") + " to print (Ctrl-C cancels)");
        }
        while (!stop() && (current_ || !ours_.empty()) && SteadyClock::now() < last) {
            if (current_ && SteadyClock::now() >= current_->deadline) {
                close();
            } else if (current_) {
                answer(FINISH_PAUSE);
            }
            if (!ours_.empty()) {
                settle_ours(&notes);
                std::this_thread::sleep_for(FINISH_PAUSE);
            }
        }
        if (current_) {
            close();
        }
        if (!ours_.empty()) {
            const char* reason = stop();
            const std::string why = reason ? std::string(reason) + " cancelled it" : "it had not printed in time";
            cancel_all(why.c_str(), notes);
        }
        for (const std::string& note : notes) {
            say(note);
        }
    }

private:
    // The scheduler's own cancel, counted from the start of printing, is
    // for a run that ends without cancelling (a kill); it comes after ours,
    // which names the setting.
    bool send(std::span<const uint8_t> bytes, const std::string& name)
    {
        return queue_.send_print(bytes, name, 2 * deadline_);
    }

    // The command's job: made (true), not made (false), or not known yet.
    std::optional<bool> answer(std::chrono::milliseconds bound)
    {
        if (!current_) {
            return true;
        }
        if (!answer_lost_) {
            int id = 0;
            switch (queue_.print_answer(bound, id)) {
            case PrintAnswer::waiting:
                return std::nullopt;
            case PrintAnswer::made:
                current_->id = id;
                return adopt_current();
            case PrintAnswer::refused:
                current_.reset();
                return false;
            case PrintAnswer::busy:
                return again_after_busy(bound);
            case PrintAnswer::lost:
                answer_lost_ = true;
                break;
            }
        }
        std::optional<std::vector<QueueJob>> listed = look({current_->name});
        if (!listed) {
            return std::nullopt;
        }
        const auto made = std::find_if(listed->begin(), listed->end(),
                                       [&](const QueueJob& job) { return job.name == current_->name; });
        if (made == listed->end()) {
            current_.reset();
            return false;
        }
        current_->id = made->id;
        return adopt_current();
    }

    // No job was made: the same job goes again a moment later, and its
    // answer is waited for in what is left of the bound.
    std::optional<bool> again_after_busy(std::chrono::milliseconds bound)
    {
        const auto end = SteadyClock::now() + bound;
        std::this_thread::sleep_for(std::min(bound, BUSY_PAUSE));
        if (!send(current_->bytes, current_->name)) {
            current_.reset();
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - SteadyClock::now());
        return left.count() > 0 ? answer(left) : std::nullopt;
    }

    // The command's job is made: followed from now on like the others.
    bool adopt_current()
    {
        ours_.push_back(std::move(*current_));
        current_.reset();
        return true;
    }

    // The user's jobs on the queue, in one Get-Jobs, with the names of
    // those that finished since the scheduler put their names away
    // (among the jobs that are not ours already) when one of names is not
    // found; nullopt when the scheduler did not answer.
    std::optional<std::vector<QueueJob>> look(std::vector<std::string> names)
    {
        const auto start = SteadyClock::now();
        std::optional<std::vector<QueueJob>> listed = queue_.our_jobs();
        if (!listed) {
            return std::nullopt;
        }
        std::erase_if(names, [&](const std::string& name) {
            return std::any_of(listed->begin(), listed->end(), [&](const QueueJob& job) { return job.name == name; });
        });
        // The newest first: a job whose answer was lost is a recent one.
        std::sort(listed->begin(), listed->end(), [](const QueueJob& a, const QueueJob& b) { return a.id > b.id; });
        for (QueueJob& job : *listed) {
            if (names.empty() || SteadyClock::now() - start >= LOOK_BUDGET) {
                break;
            }
            const bool known = std::any_of(ours_.begin(), ours_.end(), [&](const OurJob& our) {
                return our.id == job.id;
            });
            std::optional<QueueJob> named;
            if (job.name.empty() && !known && queue_.job(job.id, named) && named) {
                job.name = named->name;
                std::erase(names, job.name);
            }
        }
        return listed;
    }

    // One look at our jobs: each that has printed is done; one that ended
    // short of printing, or cannot print, or is past its deadline, is
    // cancelled and lost (noted with why, when notes are wanted). False
    // when the scheduler did not answer.
    bool settle_ours(std::vector<std::string>* notes = nullptr)
    {
        std::vector<std::string> unknown;
        for (const OurJob& job : ours_) {
            if (job.id == 0) {
                unknown.push_back(job.name);
            }
        }
        const std::optional<std::vector<QueueJob>> listed = look(std::move(unknown));
        if (!listed) {
            return false;
        }
        const auto now = SteadyClock::now();
        std::erase_if(ours_, [&](OurJob& job) {
            const auto seen = std::find_if(listed->begin(), listed->end(), [&](const QueueJob& listed_job) {
                return job.id != 0 ? listed_job.id == job.id : listed_job.name == job.name;
            });
            // Not there: never made, or gone from the scheduler's history.
            if (seen == listed->end()) {
                return true;
            }
            job.id = seen->id;
            if (seen->state == IPP_JSTATE_COMPLETED) {
                if (job.given_up) {
                    printed_.push_back(job.bytes);
                }
                return true;
            }
            if (seen->state >= IPP_JSTATE_CANCELED) {
                lose(job, seen->state == IPP_JSTATE_ABORTED ? "the printer failed it" : "it was cancelled", notes);
                return true;
            }
            const char* why = stuck(*seen);
            if (!why && now >= job.deadline) {
                why = "it had not printed in time";
            }
            return why && give_up(job, why, notes);
        });
        return true;
    }

    // Cancels a job of ours; false when the scheduler could not be asked.
    bool give_up(const OurJob& job, const char* why, std::vector<std::string>* notes)
    {
        switch (queue_.cancel(job.id)) {
        case Cancelled::yes:
            lose(job, why, notes);
            return true;
        case Cancelled::finished: {
            // It ended meanwhile: printed, or cancelled by the scheduler.
            std::optional<QueueJob> ended;
            if (queue_.job(job.id, ended) && ended && ended->state != IPP_JSTATE_COMPLETED) {
                lose(job, "it was cancelled", notes);
            }
            return true;
        }
        case Cancelled::unanswered:
            return false;
        }
        return false;
    }

    void lose(const OurJob& job, const std::string& why, std::vector<std::string>* notes)
    {
        lost_ = true;
        if (notes) {
            notes->push_back("quorvelle: the setting " + command_text(job.bytes) + " was not printed: " + why);
        }
    }

    // The program ends before our jobs have printed: each is cancelled,
    // and found by its name first if its answer never came.
    void cancel_all(const char* why, std::vector<std::string>& notes)
    {
        if (std::any_of(ours_.begin(), ours_.end(), [](const OurJob& job) { return job.id == 0; })) {
            std::vector<std::string> names;
            for (const OurJob& job : ours_) {
                names.push_back(job.name);
            }
            if (const std::optional<std::vector<QueueJob>> listed = look(names)) {
                for (OurJob& job : ours_) {
                    const auto seen = std::find_if(listed->begin(), listed->end(),
                                                   [&](const QueueJob& found) { return found.name == job.name; });
                    job.id = job.id != 0 ? job.id : (seen != listed->end() ? seen->id : -1);
                }
            }
        }
        for (const OurJob& job : ours_) {
            if (job.id < 0 || (job.id > 0 && give_up(job, why, &notes))) {
                continue;
            }
            notes.push_back("quorvelle: the setting " + command_text(job.bytes) +
                            " may still print: the scheduler did not answer");
        }
        ours_.clear();
    }

    CupsQueue queue_;
    std::chrono::milliseconds deadline_;
    std::string run_;  // this run, in our jobs' names
    unsigned sent_ = 0;
    // The command whose job's answer is awaited (or, once its connection
    // broke, whose job is to be found by name).
    std::optional<OurJob> current_;
    bool answer_lost_ = false;
    std::vector<OurJob> ours_;
    // Commands the port gave up on whose jobs printed all the same.
    std::vector<std::vector<uint8_t>> printed_;
    // A job of ours ended short of printing since the last readiness.
    bool lost_ = false;
    SteadyClock::time_point next_tend_{};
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
    QueueAddress address{setting.host, setting.port, setting.path, setting.queue, setting.encrypted};
    if (const std::string problem = printer_uri_problem(*cups, address); !problem.empty()) {
        error = "quorvelle: QUORVELLE_PRINTER: " + problem + "; give it as ippfind or lpstat -v shows it";
        return nullptr;
    }
    return make_command_port(std::make_unique<CupsLink>(*cups, std::move(address), options), options);
}

}  // namespace host
