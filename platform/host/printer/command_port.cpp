// The port that holds a command and writes it through its link as one
// unit, and the status that says how it went. This is the one place that
// decides, from what the link reports, whether a command cut short is
// finished with its rest or goes again whole.
#include <algorithm>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/printer/command_text.h"
#include "platform/host/printer/printer_link.h"
#include "platform/host/printer/printer_status.h"

namespace host {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A command is a handful of bytes; a program that prints more without
// reading the status has them go out in units a pipe takes whole.
constexpr std::size_t MOST_HELD = 4096;

// The pause before writing again when the stream said it could take more
// and then took nothing (the lp driver has no poll of its own).
constexpr std::chrono::milliseconds RETRY_PAUSE{20};

// How long each look lasts while the program waits at its end, so that
// Ctrl-C is seen at once.
constexpr std::chrono::milliseconds FINISH_STEP{100};

std::chrono::milliseconds left_until(SteadyClock::time_point end)
{
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(end - SteadyClock::now()), 0ms);
}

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
            return noted(settle(true));
        }
        for (std::optional<uint8_t>* waiting : {&report_, &not_ready_once_}) {
            if (*waiting) {
                const uint8_t status = **waiting;
                waiting->reset();
                return status;
            }
        }
        return noted(link_->readiness());
    }

    void deliver() override
    {
        if (holding()) {
            report_ = noted(settle(false));
        }
    }

    // A command still on its way on a stream that goes on is given until
    // its deadline on the stream it is on (never a new one: a connection
    // made now could outlast the wait); what has not arrived by then is
    // named. Then the link has the last word (a serial line discards
    // what it still queues).
    void finish(const std::function<void(const std::string&)>& say, const StopReason& stop) override
    {
        if (!command_.empty() && link_->stream() == PrinterLink::Stream::goes_on) {
            const std::vector<uint8_t> last = command_;
            uint8_t status = STATUS_SENDING;
            const auto deadline = tail_end_;
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(deadline - SteadyClock::now()).count();
            if (!reopen_ && seconds > 0) {
                say("quorvelle: waiting up to " + std::to_string(seconds) +
                    " s for the printer to take a setting (Ctrl-C stops)");
                while (status == STATUS_SENDING && !reopen_ && !stop() && SteadyClock::now() < deadline) {
                    status = push(std::min(SteadyClock::now() + FINISH_STEP, deadline));
                }
            }
            if (status != STATUS_READY) {
                say("quorvelle: the setting " + command_text(last) + " was not printed" +
                    (stop() ? std::string(": ") + stop() + " gave it up" : ": the printer did not take it"));
            }
            command_.clear();
        }
        link_->finish(say, stop);
    }

    std::string not_ready_cause() const override { return cause_; }

private:
    bool holding() const { return !held_.empty() || reset_held_ || !command_.empty(); }

    std::span<const uint8_t> rest() const { return std::span<const uint8_t>(command_).subspan(sent_); }

    // Why the printer reads not ready, kept for the end of the run until a
    // command has gone out.
    uint8_t noted(uint8_t status)
    {
        if (status != STATUS_READY) {
            if (std::string cause = link_->not_ready_cause(); !cause.empty()) {
                cause_ = std::move(cause);
            }
        }
        return status;
    }

    uint8_t done()
    {
        command_.clear();
        cause_.clear();
        return STATUS_READY;
    }

    // A command that is held starts to go out, with a look's wait. One
    // already going out goes on, on the stream it was cut from or, once
    // readiness has opened it, on the next: with a look's wait at a status
    // read (the user pressed a key to look again), without one when the
    // program is only about to wait.
    uint8_t settle(bool look)
    {
        const auto now = SteadyClock::now();
        auto look_end = look ? now + look_bound_ : now;
        if (command_.empty()) {
            command_.swap(held_);
            sent_ = 0;
            start_ = 0;
            reopen_ = false;
            const bool reset = std::exchange(reset_held_, false);
            not_ready_once_.reset();
            look_end = now + look_bound_;
            tail_end_ = now + tail_bound_;
            link_->command_begins();
            opening_ = link_->opening();
            if (reset && !link_->reset()) {
                link_->close();
                return failed(STATUS_ABSENT);
            }
        } else if (reopen_) {
            if (link_->readiness() != STATUS_READY) {
                return STATUS_SENDING;
            }
            if (link_->opening() != opening_) {
                return failed(STATUS_REFUSED);
            }
            reopen_ = false;
            start_ = sent_;
            look_end = now + look_bound_;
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
            const auto left = left_until(end);
            if (said_writable && taken == 0) {
                std::this_thread::sleep_for(std::min(left, RETRY_PAUSE));
            }
            said_writable = link_->wait_writable(left);
        }
        return confirm(look_end);
    }

    // Every byte is in the stream: the chime only once the far end has
    // them all.
    uint8_t confirm(SteadyClock::time_point look_end)
    {
        const PrinterLink::Arrival arrival = link_->arrival(sent_ - start_, left_until(look_end));
        if (arrival.ended) {
            return stopped(STATUS_REFUSED, arrival);
        }
        if (arrival.unconfirmed == 0) {
            return done();
        }
        return past_tail(SteadyClock::now()) ? stopped(STATUS_NOT_TAKEN, arrival) : STATUS_SENDING;
    }

    uint8_t stopped(uint8_t status) { return stopped(status, link_->arrival(sent_ - start_, 0ms)); }

    // The stream stopped the command part-way. What is known to have
    // arrived stays: on a stream that goes on, the rest follows from there,
    // on this opening or the next; where the printer has none of it or
    // starts afresh at each opening, the whole command goes again later.
    // A stream is given up (nothing left in it goes out later) unless it
    // is one that is never given up, a device.
    uint8_t stopped(uint8_t status, const PrinterLink::Arrival& arrival)
    {
        const std::size_t written = sent_ - start_;
        const std::size_t arrived = start_ + written - std::min(arrival.unconfirmed, written);
        if (!link_->waits_for_the_rest()) {
            link_->close();
        }
        if (link_->stream() == PrinterLink::Stream::new_at_each_opening || arrived == 0) {
            return failed(status);
        }
        sent_ = arrived;
        start_ = arrived;
        if (sent_ == command_.size()) {
            return done();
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
    // The command going out: how much of it has been written, and from
    // which byte the present opening took it (what came before is known to
    // have arrived); the opening it began on; whether the rest waits for
    // readiness to open the stream again; and when the rest must be out by.
    std::vector<uint8_t> command_;
    std::size_t sent_ = 0;
    std::size_t start_ = 0;
    unsigned opening_ = 0;
    bool reopen_ = false;
    SteadyClock::time_point tail_end_{};
    // How a command delivered while the program waited went, for the next
    // status read; and a failure's not-ready for the read after that.
    std::optional<uint8_t> report_;
    std::optional<uint8_t> not_ready_once_;
    // Why the printer last read not ready since a command last went out.
    std::string cause_;
};

}  // namespace

std::unique_ptr<PrinterPort> make_command_port(std::unique_ptr<PrinterLink> link,
                                               const PrinterPortOptions& options)
{
    return std::make_unique<CommandPort>(std::move(link), options);
}

}  // namespace host
