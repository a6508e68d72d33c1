// A CUPS scheduler of the test's own, beside the machine's and never
// touching it: its configuration, spool, cache, state, logs and programs
// in a temporary directory, listening only on a domain socket there, with
// a test printer backend that keeps each job's bytes. Clients reach it with
// CUPS_SERVER set to socket() (env() gives the whole environment).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace cupsd {

using namespace std::chrono_literals;

// One job as the test printer received it.
struct Job {
    int id = 0;
    std::string name;            // the job's name (its title)
    std::vector<uint8_t> bytes;  // everything the backend was given
};

// What the test printer does with the next jobs on a queue.
struct Behaviour {
    // Reported as the job starts, as a backend's "STATE:" lines
    // ("+media-empty-warning", "-offline-report") that the scheduler takes
    // into printer-state-reasons.
    std::vector<std::string> states;
    // The backend's exit status after the bytes are kept (0: done; 1, the
    // CUPS failure code, is handled by the queue's error policy).
    int exit_status = 0;
    // Never finishes, after the states: the job stays processing, its
    // bytes not taken, until it is cancelled.
    bool hold = false;
    // Seconds the backend takes after keeping the bytes before it ends (a
    // queue forwarding to another server does so): the job is printing
    // meanwhile, and completed only after.
    int finish_after = 0;
};

class PrivateScheduler {
public:
    // Starts cupsd -f as a child and waits until it answers on its socket;
    // started() says whether it did, and log() why not.
    PrivateScheduler();
    ~PrivateScheduler();  // stops the scheduler by its pid, removes the directory
    PrivateScheduler(const PrivateScheduler&) = delete;
    PrivateScheduler& operator=(const PrivateScheduler&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::string socket() const { return (dir_ / "cups.sock").string(); }
    // The variables a client of this scheduler needs: CUPS_SERVER, and a
    // HOME of its own so that no user's lpoptions choose a default.
    std::map<std::string, std::string> env() const;
    // The scheduler's error log and its own output, for failure messages.
    std::string log() const;

    // A CUPS command-line client (lpadmin, lpstat, cupsenable, ...) run
    // against this scheduler.
    run::Result client(const std::vector<std::string>& args) const;
    // A raw queue on the test printer, enabled and accepting; lpadmin's
    // options (-o NAME=VALUE, or -v URI for another device, such as an IPP
    // printer's ipp://...) as given. False with the reason in error.
    bool add_queue(const std::string& name, const std::vector<std::string>& options, std::string& error) const;
    void set_behaviour(const std::string& queue, const Behaviour& behaviour) const;

    // The jobs the test printer has finished taking from a queue, in order.
    std::vector<Job> jobs(const std::string& queue) const;
    // Waits (bounded) until the queue's printer has taken count jobs.
    bool wait_for_jobs(const std::string& queue, std::size_t count, std::chrono::milliseconds timeout = 15s) const;
    // Waits (bounded) until the test printer holds the job (its behaviour
    // said hold): it has read the behaviour and keeps the job printing.
    bool wait_for_holding(const std::string& queue, int id, std::chrono::milliseconds timeout = 15s) const;
    // The scheduler's word for a job's state ("pending", "processing",
    // "canceled", "completed", ...), empty when it does not know the job.
    std::string job_state(int id) const;
    // Waits (bounded) until the job is in the given state.
    bool wait_for_job_state(int id, const std::string& state, std::chrono::milliseconds timeout = 15s) const;
    // A job of another user's on a queue, sent with lp, and its id (0 when
    // lp failed).
    int other_users_job(const std::string& queue) const;
    // The ids of every job the scheduler knows on a queue, finished or not.
    std::vector<int> job_ids(const std::string& queue) const;
    // The queue's printer-state-reasons as the scheduler has them now.
    std::vector<std::string> reasons(const std::string& queue) const;
    // Waits (bounded) until the queue's reasons include the reason.
    bool wait_for_reason(const std::string& queue, const std::string& reason,
                         std::chrono::milliseconds timeout = 15s) const;

    // How many client connections the scheduler has accepted so far.
    std::size_t connections() const;

    // Stops the scheduler (SIGTERM, then waits for it); clients then find
    // no scheduler.
    void stop();

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

}  // namespace cupsd
