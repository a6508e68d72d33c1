// The port that holds a command and writes it through its link as one
// unit, and the status that says how it went.
#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/printer/printer_link.h"
#include "platform/host/printer/printer_status.h"

namespace host {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A command is a handful of bytes; a program that prints more without
// reading the status has them go out in units a pipe takes whole.
constexpr std::size_t MOST_HELD = 4096;

// The pause before writing again when the stream said it could take more
// and then took nothing (the lp driver has no poll of its own).
constexpr std::chrono::milliseconds RETRY_PAUSE{20};

class CommandPort final : public PrinterPort {
public:
    CommandPort(std::unique_ptr<PrinterLink> link, const PrinterPortOptions& options)
        : link_(std::move(link)), look_bound_(options.look_bound), tail_bound_(options.tail_bound)
    {
    }

    uint8_t print(uint8_t byte) override
    {
        if (held_.size() >= MOST_HELD) {
            deliver();
        }
        held_.push_back(byte);
        return STATUS_READY;
    }

    // The initialisation starts a command: one held before it goes first.
    uint8_t initialise() override
    {
        if (!held_.empty()) {
            deliver();
        }
        reset_held_ = true;
        return STATUS_READY;
    }

    uint8_t status() override
    {
        if (holding()) {
            report_.reset();
            return settle();
        }
        for (std::optional<uint8_t>* waiting : {&report_, &not_ready_once_}) {
            if (*waiting) {
                const uint8_t status = **waiting;
                waiting->reset();
                return status;
            }
        }
        return link_->readiness();
    }

    void deliver() override
    {
        if (holding()) {
            report_ = settle();
        } else {
            link_->tend();
        }
    }

    std::optional<std::chrono::milliseconds> due() const override { return link_->due(); }

    void finish(const std::function<void(const std::string&)>& say, const std::function<bool()>& stop) override
    {
        link_->finish(say, stop);
    }

private:
    bool holding() const { return !held_.empty() || reset_held_ || !going_.empty() || answer_due_; }

    // A command that is held starts to go out, with a look's wait; one
    // already going out is given a try without waiting.
    uint8_t settle()
    {
        const auto now = SteadyClock::now();
        auto look_end = now;
        if (going_.empty() && !answer_due_) {
            going_.swap(held_);
            const bool reset = std::exchange(reset_held_, false);
            not_ready_once_.reset();
            begun_ = false;
            look_end = now + look_bound_;
            tail_end_ = now + tail_bound_;
            if (reset && !link_->reset()) {
                link_->close();
                return failed(STATUS_ABSENT);
            }
        }
        return push(look_end);
    }

    uint8_t push(SteadyClock::time_point look_end)
    {
        bool said_writable = false;
        while (!going_.empty()) {
            const ssize_t taken = link_->write(going_);
            if (taken < 0) {
                link_->close();
                return failed(STATUS_REFUSED);
            }
            going_.erase(going_.begin(), going_.begin() + std::min<ssize_t>(taken, std::ssize(going_)));
            begun_ = begun_ || taken > 0;
            if (going_.empty()) {
                break;
            }
            const auto now = SteadyClock::now();
            if (begun_ && now >= tail_end_) {
                // The rest cannot follow: the next command must not start
                // on a stream that holds the start of this one.
                link_->close();
                return failed(STATUS_NOT_TAKEN);
            }
            const auto end = begun_ ? std::min(look_end, tail_end_) : look_end;
            if (now >= end) {
                return begun_ ? STATUS_SENDING : failed(STATUS_NOT_TAKEN);
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
            if (said_writable && taken == 0) {
                std::this_thread::sleep_for(std::min(left, RETRY_PAUSE));
            }
            said_writable = link_->wait_writable(left);
        }
        return answer(look_end);
    }

    // The whole command is out; a stream that answers for it (a print
    // job) is waited for as its tail would be: looked at again, never
    // written again.
    uint8_t answer(SteadyClock::time_point look_end)
    {
        answer_due_ = true;
        for (;;) {
            const auto now = SteadyClock::now();
            if (now >= tail_end_) {
                link_->close();
                return failed(STATUS_NOT_TAKEN);
            }
            const auto end = std::min(look_end, tail_end_);
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(end - now, SteadyClock::duration::zero()));
            const std::optional<bool> taken = link_->taken(left);
            if (taken) {
                answer_due_ = false;
                if (!*taken) {
                    link_->close();
                    return failed(STATUS_REFUSED);
                }
                return STATUS_READY;
            }
            if (SteadyClock::now() >= look_end) {
                return STATUS_SENDING;
            }
        }
    }

    // Nothing of the command is left; the next look reports not ready too.
    uint8_t failed(uint8_t status)
    {
        going_.clear();
        answer_due_ = false;
        not_ready_once_ = status;
        return status;
    }

    std::unique_ptr<PrinterLink> link_;
    std::chrono::milliseconds look_bound_;
    std::chrono::milliseconds tail_bound_;
    // The command being put together, and whether it starts with the
    // port's initialisation.
    std::vector<uint8_t> held_;
    bool reset_held_ = false;
    // What is left of the command going out, whether any of it has gone,
    // and when its tail must be out by.
    std::vector<uint8_t> going_;
    bool begun_ = false;
    SteadyClock::time_point tail_end_{};
    // The command is out, and the stream has yet to say it took it.
    bool answer_due_ = false;
    // How a command delivered while the program waited went, for the next
    // status read; and a failure's not-ready for the read after that.
    std::optional<uint8_t> report_;
    std::optional<uint8_t> not_ready_once_;
};

}  // namespace

std::unique_ptr<PrinterPort> make_command_port(std::unique_ptr<PrinterLink> link,
                                               const PrinterPortOptions& options)
{
    return std::make_unique<CommandPort>(std::move(link), options);
}

}  // namespace host
