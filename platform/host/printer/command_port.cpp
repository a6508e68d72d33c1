// The port that holds a command and writes it through its link as one
// unit, and the status that says how it went.
#include <algorithm>
#include <optional>
#include <span>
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

    void finish(const std::function<void(const std::string&)>& say, const StopReason& stop) override
    {
        link_->finish(say, stop);
    }

private:
    bool holding() const { return !held_.empty() || reset_held_ || !command_.empty(); }

    std::span<const uint8_t> rest() const { return std::span<const uint8_t>(command_).subspan(sent_); }

    // A command that is held starts to go out, with a look's wait; one
    // already going out is given a try without waiting, on the stream it
    // was cut from or, once readiness has opened it, on the next.
    uint8_t settle()
    {
        const auto now = SteadyClock::now();
        auto look_end = now;
        if (command_.empty()) {
            command_.swap(held_);
            sent_ = 0;
            stream_start_ = 0;
            reopen_ = false;
            const bool reset = std::exchange(reset_held_, false);
            not_ready_once_.reset();
            look_end = now + look_bound_;
            tail_end_ = now + tail_bound_;
            link_->command_begins();
            if (reset && !link_->reset()) {
                link_->close();
                return failed(STATUS_ABSENT);
            }
        } else if (reopen_) {
            if (link_->readiness() != STATUS_READY) {
                return STATUS_SENDING;
            }
            reopen_ = false;
            stream_start_ = sent_;
            tail_end_ = now + tail_bound_;
        }
        return push(look_end);
    }

    bool past_tail(SteadyClock::time_point now) const
    {
        return !link_->waits_for_the_rest() && now >= tail_end_;
    }

    uint8_t push(SteadyClock::time_point look_end)
    {
        bool said_writable = false;
        while (sent_ < command_.size()) {
            const ssize_t taken = link_->write(rest());
            if (taken < 0) {
                return stopped(STATUS_REFUSED);
            }
            sent_ += std::min(static_cast<std::size_t>(taken), rest().size());
            if (sent_ == command_.size()) {
                break;
            }
            const auto now = SteadyClock::now();
            const bool begun = sent_ > 0;
            if (begun && past_tail(now)) {
                return stopped(STATUS_NOT_TAKEN);
            }
            const auto end = begun && !link_->waits_for_the_rest() ? std::min(look_end, tail_end_) : look_end;
            if (now >= end) {
                return begun ? STATUS_SENDING : failed(STATUS_NOT_TAKEN);
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
            if (said_writable && taken == 0) {
                std::this_thread::sleep_for(std::min(left, RETRY_PAUSE));
            }
            said_writable = link_->wait_writable(left);
        }
        return confirm(look_end);
    }

    // Every byte is in the stream: whether it has reached the far end.
    uint8_t confirm(SteadyClock::time_point look_end)
    {
        const auto now = SteadyClock::now();
        const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(look_end - now),
                                   std::chrono::milliseconds::zero());
        switch (link_->progress(left)) {
        case PrinterLink::Progress::arrived:
            break;
        case PrinterLink::Progress::on_its_way:
            return past_tail(SteadyClock::now()) ? stopped(STATUS_NOT_TAKEN) : STATUS_SENDING;
        case PrinterLink::Progress::stopped:
            return stopped(STATUS_REFUSED);
        }
        command_.clear();
        return STATUS_READY;
    }

    // The stream stopped the command part-way: the rest follows from where
    // the printer's parser left off, or, when the printer has none of it
    // or must start afresh, the whole command goes again later.
    uint8_t stopped(uint8_t status)
    {
        const std::size_t taken = sent_ - stream_start_;
        const std::optional<std::size_t> kept = link_->cut(taken);
        if (!kept) {
            return failed(status);
        }
        sent_ = stream_start_ + std::min(*kept, taken);
        if (sent_ == 0) {
            return failed(status);
        }
        if (sent_ == command_.size()) {
            command_.clear();
            return STATUS_READY;
        }
        reopen_ = true;
        return STATUS_SENDING;
    }

    // Nothing of the command is left; the next look reports not ready too.
    uint8_t failed(uint8_t status)
    {
        command_.clear();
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
    // The command going out; how much of it the printer has (or the
    // stream has taken), and from which byte the present stream took it;
    // whether the rest waits for readiness to open a stream; and when the
    // rest must be out by.
    std::vector<uint8_t> command_;
    std::size_t sent_ = 0;
    std::size_t stream_start_ = 0;
    bool reopen_ = false;
    SteadyClock::time_point tail_end_{};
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
