// CUPS queues as the first parallel port: the settings that name them, the
// mapping of a queue's state to the BIOS status byte, and the port against
// a private scheduler that the test starts and stops itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/printer/printer_cups_status.h"
#include "platform/host/printer/printer_port.h"
#include "platform/host/printer/printer_setting.h"
#include "platform/host/printer/printer_status.h"
#include "support/private_cupsd.h"

namespace {

using namespace std::chrono_literals;
using host::PrinterSetting;
using host::QueueReport;
using host::QueueState;
using Bytes = std::vector<uint8_t>;

std::string hex(unsigned byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", byte);
    return text;
}

std::string hex(const Bytes& bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        text += hex(byte) + " ";
    }
    return text;
}

// ---- The setting

TEST(CupsSetting, NamesTheQueueTheDefaultOrAnotherServersQueue)
{
    struct Case {
        const char* setting;
        const char* host;
        uint16_t port;
        const char* queue;
    };
    const Case cases[] = {
        {"cups", "", 631, ""},
        {"cups:", "", 631, ""},
        {"CUPS:", "", 631, ""},
        {"cups:LQ-570", "", 631, "LQ-570"},
        {"cups:lq_2550.office", "", 631, "lq_2550.office"},
        {"cups:Büro", "", 631, "Büro"},
        {"ipp://printhost/printers/lq", "printhost", 631, "lq"},
        {"ipp://printhost.example:8631/printers/LQ-570", "printhost.example", 8631, "LQ-570"},
        {"IPP://192.0.2.5/printers/lq", "192.0.2.5", 631, "lq"},
        {"ipp://[2001:db8::5]:631/printers/lq", "2001:db8::5", 631, "lq"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        std::string error;
        std::optional<PrinterSetting> parsed = host::parse_printer_setting(c.setting, error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->kind, PrinterSetting::Kind::cups);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->queue, c.queue);
    }
}

TEST(CupsSetting, RefusesABadFormWithOneLine)
{
    struct Case {
        const char* setting;
        const char* line;
    };
    const Case cases[] = {
        {"cups:my queue", "quorvelle: QUORVELLE_PRINTER=\"cups:my queue\": bad queue name \"my queue\"; "
                          "give cups:QUEUE or cups for the default destination"},
        {"cups:lq/copy", "quorvelle: QUORVELLE_PRINTER=\"cups:lq/copy\": bad queue name \"lq/copy\"; "
                         "give cups:QUEUE or cups for the default destination"},
        {"cups:lq#2", "quorvelle: QUORVELLE_PRINTER=\"cups:lq#2\": bad queue name \"lq#2\"; "
                      "give cups:QUEUE or cups for the default destination"},
        {"ipp:printhost", "quorvelle: QUORVELLE_PRINTER=\"ipp:printhost\": no \"//\" after \"ipp:\"; "
                          "give ipp://HOST[:PORT]/printers/QUEUE"},
        {"ipp://printhost", "quorvelle: QUORVELLE_PRINTER=\"ipp://printhost\": no /printers/QUEUE after the "
                            "server; give ipp://HOST[:PORT]/printers/QUEUE"},
        {"ipp://printhost/printers/", "quorvelle: QUORVELLE_PRINTER=\"ipp://printhost/printers/\": no "
                                      "/printers/QUEUE after the server; give ipp://HOST[:PORT]/printers/QUEUE"},
        {"ipp://printhost/classes/lq", "quorvelle: QUORVELLE_PRINTER=\"ipp://printhost/classes/lq\": no "
                                       "/printers/QUEUE after the server; give ipp://HOST[:PORT]/printers/QUEUE"},
        {"ipp://printhost/printers/lq/x", "quorvelle: QUORVELLE_PRINTER=\"ipp://printhost/printers/lq/x\": bad "
                                          "queue name \"lq/x\"; give ipp://HOST[:PORT]/printers/QUEUE"},
        {"ipp:///printers/lq", "quorvelle: QUORVELLE_PRINTER=\"ipp:///printers/lq\": no host; "
                               "give ipp://HOST[:PORT]/printers/QUEUE"},
        {"ipp://printhost:0/printers/lq", "quorvelle: QUORVELLE_PRINTER=\"ipp://printhost:0/printers/lq\": bad "
                                          "port \"0\"; give a number from 1 to 65535"},
        {"cupsd", "quorvelle: QUORVELLE_PRINTER=\"cupsd\": not a device path; give a device path, file:PATH, "
                  "socket://HOST[:PORT], cups:QUEUE or ipp://HOST[:PORT]/printers/QUEUE, for example "
                  "/dev/usb/lp0 or ./printer.fifo"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(host::open_printer_port(c.setting, error)) << c.setting;
        EXPECT_EQ(error, c.line);
    }
    const std::string long_name = "cups:" + std::string(128, 'q');
    std::string error;
    EXPECT_FALSE(host::parse_printer_setting(long_name.c_str(), error));
    EXPECT_NE(error.find("bad queue name"), std::string::npos) << error;
}

// ---- A queue's state as the status byte

TEST(QueueStatus, MapsTheQueuesAttributesToTheBiosByte)
{
    constexpr uint8_t READY = 0x90;
    constexpr uint8_t PAPER_OUT = 0xA0;
    constexpr uint8_t OFF_LINE = 0x80;
    constexpr uint8_t ABSENT = 0x09;
    struct Case {
        const char* name;
        QueueReport report;
        uint8_t bios;
    };
    const auto accepting = [](QueueState state, std::vector<std::string> reasons) {
        return QueueReport{true, state, true, std::move(reasons)};
    };
    const Case cases[] = {
        {"idle", accepting(QueueState::idle, {"none"}), READY},
        {"no reasons at all", accepting(QueueState::idle, {}), READY},
        {"printing another job: ours queues behind it", accepting(QueueState::processing, {"none"}), READY},
        {"stopped (cupsdisable)", accepting(QueueState::stopped, {"paused"}), OFF_LINE},
        {"stopped, no reason given", accepting(QueueState::stopped, {"none"}), OFF_LINE},
        {"not accepting (cupsreject)", QueueReport{true, QueueState::idle, false, {"none"}}, OFF_LINE},
        {"media-empty as CUPS reports it", accepting(QueueState::idle, {"media-empty-warning"}), PAPER_OUT},
        {"media-empty-error", accepting(QueueState::processing, {"media-empty-error"}), PAPER_OUT},
        {"media-needed", accepting(QueueState::idle, {"media-needed"}), PAPER_OUT},
        {"media-jam-report", accepting(QueueState::idle, {"media-jam-report"}), PAPER_OUT},
        {"paper out on a stopped queue", accepting(QueueState::stopped, {"paused", "media-empty-warning"}),
         PAPER_OUT},
        {"offline-report", accepting(QueueState::idle, {"offline-report"}), OFF_LINE},
        {"connecting-to-device", accepting(QueueState::processing, {"connecting-to-device"}), OFF_LINE},
        {"shutdown", accepting(QueueState::idle, {"shutdown"}), OFF_LINE},
        {"timed-out-warning", accepting(QueueState::idle, {"timed-out-warning"}), OFF_LINE},
        {"door-open-report", accepting(QueueState::idle, {"door-open-report"}), OFF_LINE},
        {"cover-open", accepting(QueueState::idle, {"cover-open"}), OFF_LINE},
        {"spool-area-full", accepting(QueueState::idle, {"spool-area-full"}), OFF_LINE},
        {"any other -error", accepting(QueueState::idle, {"marker-supply-empty-error"}), OFF_LINE},
        {"other warnings do not block", accepting(QueueState::idle, {"toner-low-warning"}), READY},
        {"nor do reports", accepting(QueueState::idle, {"cups-insecure-filter-warning", "other-report"}), READY},
        {"a warning beside a blocking reason", accepting(QueueState::idle, {"toner-low-warning", "offline-report"}),
         OFF_LINE},
        {"a keyword that only starts like one", accepting(QueueState::idle, {"offline-ish-warning"}), READY},
        {"no such queue, or no scheduler", QueueReport{}, ABSENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(host::bios_status_from_queue(c.report)), hex(c.bios)) << c.name;
    }
}

// ---- The port against a private scheduler

class CupsPort : public ::testing::Test {
protected:
    static constexpr const char* QUEUE = "lq";

    cupsd::PrivateScheduler scheduler;
    host::PrinterPortOptions options;

    void SetUp() override
    {
        ASSERT_TRUE(scheduler.started()) << scheduler.log();
        for (const auto& [name, value] : scheduler.env()) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        unsetenv("LPDEST");
        unsetenv("PRINTER");
        add_queue(QUEUE);
    }

    void TearDown() override
    {
        for (const auto& [name, value] : scheduler.env()) {
            unsetenv(name.c_str());
        }
    }

    void add_queue(const std::string& name, const std::vector<std::string>& options_ = {})
    {
        std::string error;
        ASSERT_TRUE(scheduler.add_queue(name, options_, error)) << error;
    }

    std::unique_ptr<host::PrinterPort> open(const std::string& setting = std::string("cups:") + QUEUE)
    {
        std::string error;
        std::unique_ptr<host::PrinterPort> port = host::open_printer_port(setting.c_str(), error, options);
        EXPECT_TRUE(port) << error;
        return port;
    }

    // A command as the printer layer sends it, and the status after it.
    static uint8_t send(host::PrinterPort& port, const Bytes& bytes)
    {
        for (uint8_t byte : bytes) {
            port.print(byte);
        }
        return port.status();
    }

    void client(const std::vector<std::string>& args) const
    {
        const run::Result done = scheduler.client(args);
        ASSERT_EQ(done.status, 0) << done.out << done.err;
    }

    // Waits until the queue's printer has taken count jobs and gives them.
    std::vector<cupsd::Job> jobs(std::size_t count, const std::string& queue = QUEUE) const
    {
        EXPECT_TRUE(scheduler.wait_for_jobs(queue, count)) << scheduler.log();
        return scheduler.jobs(queue);
    }

    // The port, after a first command whose job the printer has started
    // and never finishes; job is that job's id.
    void open_with_a_stuck_job(std::unique_ptr<host::PrinterPort>& port, int& job)
    {
        scheduler.set_behaviour(QUEUE, {{}, 0, true});
        port = open();
        ASSERT_TRUE(port);
        ASSERT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), hex(0x90));
        const std::vector<int> ids = scheduler.job_ids(QUEUE);
        ASSERT_EQ(ids.size(), 1u);
        job = ids[0];
        ASSERT_TRUE(scheduler.wait_for_job_state(job, "processing")) << scheduler.log();
    }
};

TEST_F(CupsPort, EachCommandIsOneRawJobOfExactlyItsBytes)
{
    std::unique_ptr<host::PrinterPort> port = open();
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90));
    const std::size_t connected = scheduler.connections();
    ASSERT_GT(connected, 0u) << scheduler.log();
    const Bytes commands[] = {{0x1B, 0x72, 0x01}, {0x1B, 0x43, 0x00, 0x0B}, {0x1B, 0x40}, {0x0F}};
    for (const Bytes& command : commands) {
        EXPECT_EQ(hex(port->status()), hex(0x90));
        EXPECT_EQ(hex(send(*port, command)), hex(0x90)) << hex(command);
    }
    // Every look and every job on the one connection made at the first look.
    EXPECT_EQ(scheduler.connections(), connected);
    const std::vector<cupsd::Job> got = jobs(std::size(commands));
    ASSERT_EQ(got.size(), std::size(commands));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(hex(got[i].bytes), hex(commands[i])) << "job " << i;
    }
    EXPECT_EQ(got[0].name, "Quorvelle: 1B 72 01");
    EXPECT_EQ(got[1].name, "Quorvelle: 1B 43 00 0B");
}

TEST_F(CupsPort, NoBannerOnAQueueWhoseDefaultHasOne)
{
    add_queue("bannered", {"-o", "job-sheets-default=standard,standard"});
    // The queue does wrap a job that asks for nothing in its banner.
    client({"sh", "-c", "printf 'abc' | lp -d bannered"});
    const std::vector<cupsd::Job> other = jobs(1, "bannered");
    ASSERT_EQ(other.size(), 1u);
    ASSERT_GT(other[0].bytes.size(), 20u) << hex(other[0].bytes);

    std::unique_ptr<host::PrinterPort> port = open("cups:bannered");
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90));
    EXPECT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), hex(0x90));
    const std::vector<cupsd::Job> got = jobs(2, "bannered");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(hex(got[1].bytes), hex({0x1B, 0x72, 0x01}));
}

TEST_F(CupsPort, TheDefaultDestinationIsTheSchedulersOrTheUsers)
{
    add_queue("other");
    client({"lpadmin", "-d", "other"});
    {
        std::unique_ptr<host::PrinterPort> port = open("cups");
        ASSERT_TRUE(port);
        ASSERT_EQ(hex(port->status()), hex(0x90));
        EXPECT_EQ(hex(send(*port, {0x1B, 0x34})), hex(0x90));
        EXPECT_EQ(jobs(1, "other").size(), 1u);
    }
    // LPDEST names the user's own default, before the scheduler's.
    setenv("LPDEST", QUEUE, 1);
    std::unique_ptr<host::PrinterPort> port = open("cups:");
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90));
    EXPECT_EQ(hex(send(*port, {0x1B, 0x35})), hex(0x90));
    const std::vector<cupsd::Job> got = jobs(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].bytes), hex({0x1B, 0x35}));
    EXPECT_EQ(scheduler.jobs("other").size(), 1u);
}

// What the queue's state reads as: changed by a client, or reported by
// the printer through the backend's STATE: lines during a first job.
struct StateCase {
    const char* name;
    std::vector<std::string> before;  // a client command before the first job, if any
    cupsd::Behaviour backend;
    std::vector<std::string> after;  // a client command after it, if any
    const char* reason;              // the reason to wait for, if any
    uint8_t status;
};

void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

class QueueReports : public CupsPort, public ::testing::WithParamInterface<StateCase> {};

TEST_P(QueueReports, ReadAsTheStatusByte)
{
    const StateCase& c = GetParam();
    if (!c.before.empty()) {
        client(c.before);
    }
    scheduler.set_behaviour(QUEUE, c.backend);
    std::unique_ptr<host::PrinterPort> port = open();
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(send(*port, {0x1B, 0x40})), hex(0x90));
    const std::vector<int> ids = scheduler.job_ids(QUEUE);
    ASSERT_EQ(ids.size(), 1u);
    if (!c.after.empty()) {
        client(c.after);
    }
    if (*c.reason) {
        ASSERT_TRUE(scheduler.wait_for_reason(QUEUE, c.reason)) << scheduler.log();
    } else if (!c.backend.hold) {
        ASSERT_TRUE(scheduler.wait_for_job_state(ids[0], "completed")) << scheduler.log();
    }
    EXPECT_EQ(hex(port->status()), hex(c.status));
}

const std::vector<std::string> NOTHING;

INSTANTIATE_TEST_SUITE_P(
    CupsPort, QueueReports,
    ::testing::Values(
        StateCase{"Ready", NOTHING, {}, NOTHING, "", 0x90},
        StateCase{"Disabled", NOTHING, {}, {"cupsdisable", "lq"}, "paused", 0x80},
        StateCase{"Rejecting", NOTHING, {}, {"cupsreject", "lq"}, "", 0x80},
        StateCase{"PaperOut", NOTHING, {{"+media-empty-warning"}, 0, false}, NOTHING, "media-empty-warning", 0xA0},
        StateCase{"OfflineWhilePrinting", NOTHING, {{"+offline-report"}, 0, true}, NOTHING, "offline-report", 0x80},
        StateCase{"AWarningDoesNotBlock", NOTHING, {{"+toner-low-warning"}, 0, false}, NOTHING, "toner-low-warning",
                  0x90},
        StateCase{"BackendFailureStopsTheQueue", {"lpadmin", "-p", "lq", "-o", "printer-error-policy=stop-printer"},
                  {{}, 1, false}, NOTHING, "paused", 0x80}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CupsPort, AMissingQueueOrNoSchedulerIsAbsentUntilItIsThere)
{
    std::unique_ptr<host::PrinterPort> port = open("cups:later");
    ASSERT_TRUE(port);
    EXPECT_EQ(hex(port->status()), hex(0x09));
    add_queue("later");
    EXPECT_EQ(hex(port->status()), hex(0x90));
    EXPECT_EQ(hex(send(*port, {0x1B, 0x72, 0x02})), hex(0x90));
    EXPECT_EQ(jobs(1, "later").size(), 1u);

    scheduler.stop();
    EXPECT_EQ(hex(port->status()), hex(0x09));
    // A command while the scheduler is gone does not go out, and says so.
    const uint8_t after = send(*port, {0x1B, 0x72, 0x04});
    EXPECT_NE(after & 0x09, 0) << hex(after);
}

// A server on the network that takes the connection and never answers:
// each look reads absent after the bound (and the second that libcups
// waits for a "100 Continue"), so that the screen answers within 3 s.
TEST(CupsServer, OneThatNeverAnswersReadsAbsentWithinTheBound)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    host::PrinterPortOptions options;
    options.connect_bound = 100ms;
    const std::string setting = "ipp://localhost:" + std::to_string(ntohs(address.sin_port)) + "/printers/lq";
    std::string error;
    std::unique_ptr<host::PrinterPort> port = host::open_printer_port(setting.c_str(), error, options);
    ASSERT_TRUE(port) << error;
    for (int look = 0; look < 2; ++look) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(hex(port->status()), hex(0x09));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
    close(listener);
}

TEST_F(CupsPort, OurJobNotFinishedByTheDeadlineIsCancelledAndReadsNotReadyOnce)
{
    options.tail_bound = 300ms;
    std::unique_ptr<host::PrinterPort> port;
    int job = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_a_stuck_job(port, job));
    // Within the deadline the queue is printing, which is ready.
    EXPECT_EQ(hex(port->status()), hex(0x90));

    std::this_thread::sleep_for(options.tail_bound);
    EXPECT_EQ(hex(port->status()), hex(0x80));
    EXPECT_TRUE(scheduler.wait_for_job_state(job, "canceled")) << scheduler.log();
    EXPECT_TRUE(scheduler.jobs(QUEUE).empty());
    EXPECT_EQ(hex(port->status()), hex(0x90));
}

// The deadline is the program's own: waits with no status read (a key
// wait, a tick) cancel the job once it has passed.
TEST_F(CupsPort, OurJobPastItsDeadlineIsCancelledWhileTheProgramOnlyWaits)
{
    options.tail_bound = 500ms;
    std::unique_ptr<host::PrinterPort> port;
    int job = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_a_stuck_job(port, job));
    const std::optional<std::chrono::milliseconds> due = port->due();
    ASSERT_TRUE(due);
    EXPECT_LE(*due, options.tail_bound);
    std::this_thread::sleep_for(*due);
    port->deliver();
    EXPECT_TRUE(scheduler.wait_for_job_state(job, "canceled", 1s)) << scheduler.log();
    EXPECT_FALSE(port->due());
    EXPECT_EQ(hex(port->status()), hex(0x80));
    EXPECT_EQ(hex(port->status()), hex(0x90));
}

TEST_F(CupsPort, OurJobCancelledBySomeoneElseReadsNotReadyOnce)
{
    std::unique_ptr<host::PrinterPort> port;
    int job = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_a_stuck_job(port, job));
    client({"cancel", std::to_string(job)});
    ASSERT_TRUE(scheduler.wait_for_job_state(job, "canceled")) << scheduler.log();
    EXPECT_EQ(hex(port->status()), hex(0x80));
    EXPECT_EQ(hex(port->status()), hex(0x90));
}

TEST_F(CupsPort, TheSchedulerCancelsOurStuckJobAfterTheProgramHasGone)
{
    options.tail_bound = 1s;
    std::unique_ptr<host::PrinterPort> port;
    int job = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_a_stuck_job(port, job));
    port.reset();
    EXPECT_TRUE(scheduler.wait_for_job_state(job, "canceled", 30s)) << scheduler.log();
}

}  // namespace
