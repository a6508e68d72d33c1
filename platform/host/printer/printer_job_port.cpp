// A CUPS queue or an IPP printer as the first parallel port. Each command
// goes as one job of its raw bytes, and the status read after it says how
// that job stands, as the printer sees it: printed (the chime); still
// going, pending or printing or its answer not known yet (look again,
// never send again); or not printed (sent again once the queue is ready,
// the reason kept for the user). The queue reads ready only when it would
// take our job now: there, accepting, not stopped and printing nothing.
// No job of ours prints at a time the user did not see: one that has not
// begun printing by its deadline is cancelled, and so, at the end, is
// every one that has not begun.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/printer/command_text.h"
#include "platform/host/printer/printer_backends.h"
#include "platform/host/printer/printer_cups_queue.h"
#include "platform/host/printer/printer_job.h"
#include "platform/host/printer/printer_status.h"

namespace host {

namespace {

using namespace std::chrono_literals;
using Act = JobStep::Act;
using Answer = JobSighting::Answer;

// How long a look for a job by its name may ask about finished jobs one
// by one (the scheduler puts their names away).
constexpr auto LOOK_BUDGET = 2s;
// At the end, with a cancel still to come within the bound.
constexpr auto END_LOOK_BUDGET = 300ms;
// The pause between looks at a job within the look after its command.
constexpr auto LOOK_PAUSE = 50ms;
// A job past its deadline that could not be settled (the scheduler did
// not answer) is looked at again this often while the program waits.
constexpr auto TEND_PAUSE = 1s;
// The pause between looks while the program waits for its job at the
// end, and how often a stop is looked for during it.
constexpr auto FINISH_PAUSE = 100ms;
constexpr auto STOP_POLL = 10ms;

// The time of day, for what the user is told at the end: when the
// program cancelled a job, or saw it ended.
std::string time_of_day()
{
    const time_t now = time(nullptr);
    tm local{};
    char text[16] = "";
    if (localtime_r(&now, &local)) {
        strftime(text, sizeof text, "%H:%M:%S", &local);
    }
    return text;
}

class JobPort final : public PrinterPort {
public:
    JobPort(const CupsLibrary& cups, QueueAddress address, const PrinterPortOptions& options)
        : queue_(cups, std::move(address), options.connect_bound),
          look_bound_(options.look_bound),
          deadline_(options.tail_bound),
          request_bound_(options.connect_bound)
    {
    }

    uint8_t print(uint8_t byte) override
    {
        held_.push_back(byte);
        holding_ = true;
        return STATUS_READY;
    }

    // There are no port lines to pulse: the scheduler's backend owns the
    // printer. It still starts a command.
    uint8_t initialise() override
    {
        holding_ = true;
        return STATUS_READY;
    }

    uint8_t status() override
    {
        if (report_) {
            return *std::exchange(report_, std::nullopt);
        }
        if (job_) {
            return follow(JobClock::now());
        }
        if (holding_) {
            return submit();
        }
        if (once_) {
            return *std::exchange(once_, std::nullopt);
        }
        return readiness();
    }

    // A held command goes out now; with none, a job past its deadline is
    // settled, so that it is cancelled while the program only waits.
    void deliver() override
    {
        if (holding_ && !job_ && !report_) {
            report_ = submit();
            return;
        }
        const auto now = JobClock::now();
        if (!job_ || job_->phase == JobPhase::printing || now < job_->deadline || now < next_tend_) {
            return;
        }
        next_tend_ = now + TEND_PAUSE;
        const uint8_t status = follow(now);
        if (!job_) {
            report_ = status;
        }
    }

    std::optional<std::chrono::milliseconds> due() const override
    {
        if (!job_ || job_->phase == JobPhase::printing) {
            return std::nullopt;
        }
        const auto now = JobClock::now();
        const auto at = std::max({job_->deadline, next_tend_, now});
        return std::chrono::ceil<std::chrono::milliseconds>(at - now);
    }

    void finish(const std::function<void(const std::string&)>& say, const StopReason& stop) override
    {
        const auto tell = [&](const std::string& line) {
            // Standard error may be gone: the wait goes on regardless.
            try {
                say(line);
            } catch (...) {
            }
        };
        if (job_) {
            wait_at_end(tell, stop);
        }
        for (const auto& [bytes, line] : untold_) {
            tell(line);
        }
        untold_.clear();
    }

    std::string not_ready_cause() const override { return cause_; }

private:
    // The held command as one job, and the look after it.
    uint8_t submit()
    {
        const auto now = JobClock::now();
        std::vector<uint8_t> bytes = std::exchange(held_, {});
        holding_ = false;
        once_.reset();
        // The port's initialisation alone: nothing for the printer.
        if (bytes.empty()) {
            return STATUS_READY;
        }
        // Counted for the whole run, so that no two ports' jobs share a name.
        static std::atomic<unsigned> sent{0};
        const std::string name =
            "Quorvelle: " + command_text(bytes) + " [" + run_tag() + "." + std::to_string(++sent) + "]";
        // The scheduler's own cancel, counted from the start of printing,
        // is the backstop for a run that ends without cancelling (a kill).
        if (!queue_.send_print(bytes, name, 2 * deadline_)) {
            cause_ = "the job for the setting " + command_text(bytes) + " could not be sent";
            once_ = STATUS_REFUSED;
            return STATUS_REFUSED;
        }
        job_ = JobRecord{name, std::move(bytes), 0, JobPhase::sent, now + deadline_, {}};
        return follow(now + look_bound_);
    }

    // Looks at our job until it has settled or look_end has passed, and
    // does what the look says.
    uint8_t follow(JobClock::time_point look_end)
    {
        for (;;) {
            const auto now = JobClock::now();
            const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(look_end - now), 0ms);
            const JobSighting seen = look(left);
            if (seen.answer == Answer::listed) {
                adopt(seen.job);
            }
            const JobStep step = decide(*job_, seen, JobClock::now());
            if (step.act != Act::wait || JobClock::now() >= look_end) {
                return act(step);
            }
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(LOOK_PAUSE, left));
        }
    }

    // What the printer says about our job now, in one request (or, for a
    // job whose answer was lost, one look by its name).
    JobSighting look(std::chrono::milliseconds bound)
    {
        JobRecord& job = *job_;
        if (job.phase == JobPhase::sent) {
            // An answer not come by the deadline is given up: the job, if
            // made, is found by its name and settled like any other.
            if (JobClock::now() >= job.deadline) {
                queue_.disconnect();
                lose_answer();
            } else {
                int id = 0;
                switch (queue_.print_answer(bound, id)) {
                case PrintAnswer::waiting:
                    return {};
                case PrintAnswer::refused:
                    return {Answer::refused, {}};
                case PrintAnswer::busy:
                    return {Answer::busy, {}};
                case PrintAnswer::lost:
                    lose_answer();
                    break;
                case PrintAnswer::made:
                    job.id = id;
                    job.phase = JobPhase::pending;
                    newest_made_ = std::max(newest_made_, id);
                    break;
                }
            }
        }
        if (job.phase == JobPhase::unknown) {
            return find_by_name();
        }
        std::optional<QueueJob> found;
        silent_ = !queue_.job(job.id, found);
        if (silent_) {
            return {};
        }
        return found ? JobSighting{Answer::listed, *found} : JobSighting{Answer::no_such_job, {}};
    }

    void lose_answer()
    {
        job_->phase = JobPhase::unknown;
        job_->lost_at = JobClock::now();
    }

    // Finds our job among the user's by its name, which holds a tag unique
    // across runs: listed, no such job, or not known (none) when the
    // scheduler did not answer or could not be asked about every job.
    JobSighting find_by_name(std::chrono::milliseconds budget = LOOK_BUDGET)
    {
        const auto start = JobClock::now();
        std::optional<std::vector<QueueJob>> listed = queue_.our_jobs();
        silent_ = !listed;
        if (!listed) {
            return {};
        }
        const auto ours = std::find_if(listed->begin(), listed->end(),
                                       [&](const QueueJob& job) { return job.name == job_->name; });
        if (ours != listed->end()) {
            return {Answer::listed, *ours};
        }
        // The scheduler puts a finished job's name away: the newest jobs
        // without one are asked for it by id. Ours was made after every
        // job of ours whose answer came.
        std::sort(listed->begin(), listed->end(), [](const QueueJob& a, const QueueJob& b) { return a.id > b.id; });
        for (const QueueJob& job : *listed) {
            if (job.id <= newest_made_) {
                break;
            }
            if (!job.name.empty()) {
                continue;
            }
            std::optional<QueueJob> named;
            if (JobClock::now() - start >= budget || !queue_.job(job.id, named)) {
                return {};
            }
            if (named && named->name == job_->name) {
                return {Answer::listed, *named};
            }
        }
        return {Answer::no_such_job, {}};
    }

    // A listed job's id and phase; once begun, a job stays begun.
    void adopt(const QueueJob& seen)
    {
        job_->id = seen.id;
        newest_made_ = std::max(newest_made_, seen.id);
        if (job_->phase != JobPhase::printing) {
            job_->phase = phase_of(seen);
        }
    }

    uint8_t act(const JobStep& step)
    {
        switch (step.act) {
        case Act::wait:
            return STATUS_SENDING;
        case Act::printed:
            return printed();
        case Act::gone:
            // Never sent again: it may have printed.
            keep(job_->bytes, "may have printed: " + step.why);
            job_.reset();
            return STATUS_READY;
        case Act::ended:
            return not_printed(step.why + ", seen at " + time_of_day());
        case Act::cancel:
            return cancel("the program cancelled it at " + time_of_day() + ": " + step.why);
        }
        return STATUS_SENDING;
    }

    // Cancels our job: not printed once the scheduler has done so; still
    // going while it does not answer (the next look tries again); and, if
    // the job ended meanwhile, whatever its end was: one that completed
    // between the look and the cancel has printed.
    uint8_t cancel(const std::string& why)
    {
        switch (queue_.cancel(job_->id)) {
        case Cancelled::yes:
            return not_printed(why);
        case Cancelled::finished: {
            std::optional<QueueJob> ended;
            if (!queue_.job(job_->id, ended)) {
                return STATUS_SENDING;
            }
            if (!ended) {
                return act({Act::gone, "the scheduler no longer lists its job"});
            }
            const JobStep step = decide(*job_, {Answer::listed, *ended}, JobClock::now());
            // A job still there whose cancel was refused is not ours to
            // call not printed: it is looked at again.
            return step.act == Act::printed || step.act == Act::ended ? act(step) : STATUS_SENDING;
        }
        case Cancelled::unanswered:
            silent_ = true;
            return STATUS_SENDING;
        }
        return STATUS_SENDING;
    }

    uint8_t printed()
    {
        forget(job_->bytes);
        cause_.clear();
        job_.reset();
        return STATUS_READY;
    }

    // Not printed: kept for the end, told as the cause of the not-ready
    // look that follows, and free to go again.
    uint8_t not_printed(const std::string& why)
    {
        const std::string said = keep(job_->bytes, "was not printed: " + why);
        cause_ = said.substr(said.find("the setting"));
        job_.reset();
        once_ = STATUS_NOT_BUSY;
        return STATUS_NOT_TAKEN;
    }

    // The line for the end about a setting, one a setting: the latest.
    std::string keep(const std::vector<uint8_t>& bytes, const std::string& what)
    {
        forget(bytes);
        untold_.emplace_back(bytes, "quorvelle: the setting " + command_text(bytes) + " " + what);
        return untold_.back().second;
    }

    // A setting that printed after all needs no word at the end.
    void forget(const std::vector<uint8_t>& bytes)
    {
        std::erase_if(untold_, [&](const auto& kept) { return kept.first == bytes; });
    }

    uint8_t readiness()
    {
        const QueueReport report = queue_.report();
        const uint8_t status = bios_status_from_queue(report);
        if (status != STATUS_READY) {
            cause_ = host::not_ready_cause(report);
        }
        return status;
    }

    // The program ends with our job still going: it is waited for up to
    // its deadline, or until stop(), and then cancelled if it has not
    // begun printing. Every request is bounded, and none is started that
    // would end past the time announced (and the one cancel after it).
    void wait_at_end(const std::function<void(const std::string&)>& tell, const StopReason& stop)
    {
        if (!stop()) {
            follow(JobClock::now());
        }
        if (job_ && !stop() && job_->deadline > JobClock::now()) {
            const auto until = job_->deadline;
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(until - JobClock::now()).count();
            tell("quorvelle: waiting up to " + std::to_string(seconds) + " s for 1 setting to print (Ctrl-C cancels)");
            while (job_ && pause_unless(stop, FINISH_PAUSE) && JobClock::now() + request_bound_ + FINISH_PAUSE < until) {
                follow(JobClock::now());
            }
        }
        if (job_) {
            end_job(stop());
        }
    }

    // Sleeps for pause, or until stop(); false once stop() is true.
    static bool pause_unless(const StopReason& stop, std::chrono::milliseconds pause)
    {
        for (const auto end = JobClock::now() + pause; JobClock::now() < end;) {
            if (stop()) {
                return false;
            }
            std::this_thread::sleep_for(STOP_POLL);
        }
        return !stop();
    }

    // The last word on our job at the end: cancelled if it has not begun,
    // else named as it stands. A scheduler that did not answer the last
    // request is not asked again.
    void end_job(const char* stopped_by)
    {
        const std::string cancelled = "the program cancelled it at " + time_of_day() +
                                      (stopped_by ? std::string(" on ") + stopped_by : ": not begun by its deadline");
        if (job_->phase == JobPhase::sent) {
            queue_.disconnect();
            lose_answer();
        }
        if (!silent_ && job_->phase == JobPhase::unknown) {
            const JobSighting seen = find_by_name(END_LOOK_BUDGET);
            if (seen.answer == Answer::listed) {
                adopt(seen.job);
                const JobStep step = decide(*job_, seen, JobClock::now());
                if (step.act == Act::printed || step.act == Act::ended) {
                    act(step);
                    return;
                }
            } else if (seen.answer == Answer::no_such_job) {
                not_printed("the scheduler made no job of it");
                return;
            }
        }
        if (!silent_ && job_->phase == JobPhase::pending && cancel(cancelled) != STATUS_SENDING) {
            return;
        }
        const char* left = job_->phase == JobPhase::printing ? "may still print: it had begun printing"
                           : job_->phase == JobPhase::unknown
                               ? "may have printed: its answer was lost and the scheduler did not say"
                               : "may still print: the scheduler did not answer its cancel";
        keep(job_->bytes, left);
        job_.reset();
    }

    CupsQueue queue_;
    std::chrono::milliseconds look_bound_;
    std::chrono::milliseconds deadline_;
    std::chrono::milliseconds request_bound_;
    // The command being put together.
    std::vector<uint8_t> held_;
    bool holding_ = false;
    // Our job still going: at most one, as a command goes only once the
    // last one has settled.
    std::optional<JobRecord> job_;
    // The newest id of a job of ours: a job whose answer was lost is newer.
    int newest_made_ = 0;
    // The last request about our job went unanswered.
    bool silent_ = false;
    JobClock::time_point next_tend_{};
    // How a job settled while the program waited, for the next status
    // read; and the not-ready read after a setting that did not print.
    std::optional<uint8_t> report_;
    std::optional<uint8_t> once_;
    // What the end tells: each setting not printed, or that may have.
    std::vector<std::pair<std::vector<uint8_t>, std::string>> untold_;
    std::string cause_;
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
    return std::make_unique<JobPort>(*cups, std::move(address), options);
}

}  // namespace host
