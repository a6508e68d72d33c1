// CUPS queues as the first parallel port: the settings that name them, the
// mapping of a queue's state to the BIOS status byte, and the port against
// a private scheduler that the test starts and stops itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/printer/printer_cups_status.h"
#include "platform/host/printer/printer_port.h"
#include "platform/host/printer/printer_setting.h"
#include "platform/host/printer/printer_status.h"
#include "platform/host/process/quoted_value.h"
#include "support/cups_proxy.h"
#include "support/hex_text.h"
#include "support/port_commands.h"
#include "support/private_cupsd.h"

namespace {

using namespace std::chrono_literals;
using host::PrinterSetting;
using host::QueueReport;
using host::QueueState;
using Bytes = std::vector<uint8_t>;

using test_support::hex;

// ---- The setting

TEST(CupsSetting, NamesTheQueueTheDefaultOrAnIppPrinter)
{
    struct Case {
        const char* setting;
        const char* host;
        uint16_t port;
        const char* path;
        const char* queue;
        bool encrypted;
    };
    const Case cases[] = {
        {"cups", "", 631, "", "", false},
        {"cups:", "", 631, "", "", false},
        {"CUPS:", "", 631, "", "", false},
        {"cups:LQ-570", "", 631, "", "LQ-570", false},
        {"cups:lq_2550.office", "", 631, "", "lq_2550.office", false},
        {"cups:Büro", "", 631, "", "Büro", false},
        // Queues and classes on a CUPS server.
        {"ipp://printhost/printers/lq", "printhost", 631, "/printers/lq", "", false},
        {"ipp://printhost.example:8631/printers/LQ-570", "printhost.example", 8631, "/printers/LQ-570", "", false},
        {"IPP://192.0.2.5/printers/lq", "192.0.2.5", 631, "/printers/lq", "", false},
        {"ipp://[2001:db8::5]:631/printers/lq", "2001:db8::5", 631, "/printers/lq", "", false},
        {"ipp://printhost/classes/office", "printhost", 631, "/classes/office", "", false},
        {"ipp://printhost/printers/Büro", "printhost", 631, "/printers/Büro", "", false},
        // Printer applications and print-server boxes: any path.
        {"ipp://127.0.0.1:8000/ipp/print", "127.0.0.1", 8000, "/ipp/print", "", false},
        {"ipp://printbox/ipp/port1", "printbox", 631, "/ipp/port1", "", false},
        {"ipp://printbox/ipp/print/LQ-570/", "printbox", 631, "/ipp/print/LQ-570/", "", false},
        {"ipp://printhost/printers/lq/x", "printhost", 631, "/printers/lq/x", "", false},
        // Escapes are undone; the address is escaped again when it is sent.
        {"ipp://printhost/printers/B%C3%BCro", "printhost", 631, "/printers/Büro", "", false},
        {"ipp://printbox/ipp/print/LQ%20570%2f2", "printbox", 631, "/ipp/print/LQ 570/2", "", false},
        // TLS, on the same port by default.
        {"ipps://printhost/printers/lq", "printhost", 631, "/printers/lq", "", true},
        {"IPPS://[::1]:8443/ipp/print", "::1", 8443, "/ipp/print", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        std::string error;
        std::optional<PrinterSetting> parsed = host::parse_printer_setting(c.setting, error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->kind, PrinterSetting::Kind::cups);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->path, c.path);
        EXPECT_EQ(parsed->queue, c.queue);
        EXPECT_EQ(parsed->encrypted, c.encrypted);
    }
}

TEST(CupsSetting, RefusesABadFormWithOneLine)
{
    struct Case {
        const char* setting;
        const char* problem;  // after the setting; the advice for the form follows
        const char* advice;
    };
    constexpr const char* IPP = "give ipp://HOST[:PORT]/PATH or ipps://HOST[:PORT]/PATH, as ippfind or lpstat -v "
                                "shows it";
    constexpr const char* QUEUE = "give cups:QUEUE or cups for the default destination";
    const Case cases[] = {
        {"cups:my queue", "bad queue name \"my queue\"", QUEUE},
        {"cups:lq/copy", "bad queue name \"lq/copy\"", QUEUE},
        {"cups:lq#2", "bad queue name \"lq#2\"", QUEUE},
        {"ipp:printhost", "no \"//\" after \"ipp:\"", IPP},
        {"ipps:/printhost/ipp/print", "no \"//\" after \"ipps:\"", IPP},
        {"ipp://printhost", "no printer path after the server", IPP},
        {"ipps://printhost:631/", "no printer path after the server", IPP},
        {"ipp://printhost/printers/", "no queue name after /printers/", IPP},
        {"ipp://printhost/classes/", "no queue name after /classes/", IPP},
        {"ipp://printhost/ipp/print?waitjob=false", "bad character \"?\" in the printer's path", IPP},
        {"ipp://printhost/ipp/print#top", "bad character \"#\" in the printer's path", IPP},
        {"ipp://printhost/printers/my queue", "bad character \" \" in the printer's path", IPP},
        {"ipp://printhost/printers/lq\x1b[2J", "bad character \"\\x1b\" in the printer's path", IPP},
        {"ipp://printhost/printers/100%", "bad escape \"%\" in the printer's path", IPP},
        {"ipp://printhost/printers/%zz", "bad escape \"%zz\" in the printer's path", IPP},
        {"ipp://printhost/printers/lq%00", "bad escape \"%00\" in the printer's path", IPP},
        {"ipp:///printers/lq", "no host", IPP},
        {"ipps://[::1/ipp/print", "the host's \"[\" has no \"]\"", IPP},
        {"ipp://printhost:0/printers/lq", "bad port \"0\"", "give a number from 1 to 65535"},
        {"cupsd", "not a device path",
         "give a device path, file:PATH, socket://HOST[:PORT], cups:QUEUE or ipp[s]://HOST[:PORT]/PATH, for "
         "example /dev/usb/lp0 or ./printer.fifo"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(host::open_printer_port(c.setting, error)) << c.setting;
        const std::string quoted = host::quoted_value(c.setting);
        EXPECT_EQ(error, "quorvelle: QUORVELLE_PRINTER=" + quoted + ": " + c.problem + "; " + c.advice);
    }
}

// CUPS takes queue names of up to 127 bytes.
TEST(CupsSetting, AQueueNameHasAtMost127Bytes)
{
    for (const std::size_t length : {std::size_t{127}, std::size_t{128}}) {
        const std::string name(length, 'q');
        const std::string setting = "cups:" + name;
        std::string error;
        const std::optional<PrinterSetting> parsed = host::parse_printer_setting(setting.c_str(), error);
        EXPECT_EQ(parsed.has_value(), length <= 127) << length;
        if (parsed) {
            EXPECT_EQ(parsed->queue, name);
        } else {
            EXPECT_NE(error.find("bad queue name"), std::string::npos) << error;
        }
    }
}

// ---- A queue's state as the status byte

QueueReport queue_report(bool found, QueueState state, bool accepting, std::vector<std::string> reasons)
{
    QueueReport report;
    report.found = found;
    report.state = state;
    report.accepting = accepting;
    report.reasons = std::move(reasons);
    report.queue = "lq";
    return report;
}

TEST(QueueStatus, MapsTheQueuesAttributesToTheBiosByte)
{
    constexpr uint8_t READY = 0x90;
    constexpr uint8_t BUSY = 0x10;
    constexpr uint8_t PAPER_OUT = 0xA0;
    constexpr uint8_t OFF_LINE = 0x80;
    constexpr uint8_t ABSENT = 0x09;
    struct Case {
        const char* name;
        QueueReport report;
        uint8_t bios;
        const char* cause;  // not_ready_cause
    };
    const auto accepting = [](QueueState state, std::vector<std::string> reasons) {
        return queue_report(true, state, true, std::move(reasons));
    };
    QueueReport raw_refused = accepting(QueueState::idle, {"none"});
    raw_refused.takes_our_bytes = false;
    raw_refused.refused_format = "application/octet-stream";
    QueueReport no_raw_format = raw_refused;
    no_raw_format.refused_format.clear();
    QueueReport no_queue = queue_report(false, QueueState::idle, false, {});
    no_queue.missing = host::QueueMissing::queue;
    no_queue.queue = "NOPE";
    QueueReport no_default = no_queue;
    no_default.missing = host::QueueMissing::destination;
    QueueReport no_scheduler = no_queue;
    no_scheduler.missing = host::QueueMissing::scheduler;
    const Case cases[] = {
        {"idle", accepting(QueueState::idle, {"none"}), READY, ""},
        {"no reasons at all", accepting(QueueState::idle, {}), READY, ""},
        // Ours would wait behind it: busy, as a printing BIOS printer is.
        {"printing another job", accepting(QueueState::processing, {"none"}), BUSY,
         "the queue \"lq\" is printing another job"},
        {"stopped (cupsdisable)", accepting(QueueState::stopped, {"paused"}), OFF_LINE,
         "the queue \"lq\" is stopped (cupsenable lq)"},
        {"stopped, no reason given", accepting(QueueState::stopped, {"none"}), OFF_LINE,
         "the queue \"lq\" is stopped (cupsenable lq)"},
        {"not accepting (cupsreject)", queue_report(true, QueueState::idle, false, {"none"}), OFF_LINE,
         "the queue \"lq\" is not accepting jobs (cupsaccept lq)"},
        {"the printer refused raw bytes", raw_refused, OFF_LINE,
         "the printer refused the format application/octet-stream for raw settings"},
        {"the printer lists no raw format", no_raw_format, OFF_LINE,
         "the printer \"lq\" lists no format that passes raw settings through"},
        {"media-empty-error while printing", accepting(QueueState::processing, {"media-empty-error"}), PAPER_OUT,
         "the printer \"lq\" reports media-empty-error"},
        {"media-jam-error while printing", accepting(QueueState::processing, {"media-jam-error"}), PAPER_OUT,
         "the printer \"lq\" reports media-jam-error"},
        {"media-empty-warning while printing", accepting(QueueState::processing, {"media-empty-warning"}), BUSY,
         "the queue \"lq\" is printing another job"},
        {"paper out on a stopped queue", accepting(QueueState::stopped, {"paused", "media-empty-warning"}),
         PAPER_OUT, "the queue \"lq\" is stopped (cupsenable lq)"},
        {"paper out on a rejecting queue", queue_report(true, QueueState::idle, false, {"media-empty-error"}),
         PAPER_OUT, "the queue \"lq\" is not accepting jobs (cupsaccept lq)"},
        {"offline-report while printing", accepting(QueueState::processing, {"offline-report"}), OFF_LINE,
         "the printer \"lq\" reports offline-report"},
        {"any other -error while printing", accepting(QueueState::processing, {"marker-supply-empty-error"}),
         OFF_LINE, "the printer \"lq\" reports marker-supply-empty-error"},
        {"a warning beside an error", accepting(QueueState::processing, {"toner-low-warning", "cover-open-error"}),
         OFF_LINE, "the printer \"lq\" reports cover-open-error"},
        {"a paper keyword that only starts like one", accepting(QueueState::processing, {"media-emptyish-error"}),
         OFF_LINE, "the printer \"lq\" reports media-emptyish-error"},
        // An idle queue's reasons are what the last job left.
        {"stale media-empty-error when idle", accepting(QueueState::idle, {"media-empty-error"}), READY, ""},
        {"stale offline-report when idle", accepting(QueueState::idle, {"offline-report"}), READY, ""},
        {"stale error when idle", accepting(QueueState::idle, {"cover-open-error", "toner-low-warning"}), READY, ""},
        {"no such queue", no_queue, ABSENT, "the scheduler has no queue \"NOPE\" (lpstat -e lists the queues)"},
        {"no default destination", no_default, ABSENT,
         "no default destination is set (lpstat -d; lpoptions -d QUEUE sets one)"},
        {"no scheduler", no_scheduler, ABSENT,
         "the scheduler for \"NOPE\" cannot be reached (lpstat -r says whether it runs)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(host::bios_status_from_queue(c.report)), hex(c.bios)) << c.name;
        EXPECT_EQ(host::not_ready_cause(c.report), c.cause) << c.name;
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
        return port_commands::open_port(setting, options);
    }

    static uint8_t send(host::PrinterPort& port, const Bytes& bytes) { return port_commands::send(port, bytes); }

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
    // Named by the bytes, and unique in the run, so that a job whose
    // answer is lost can be found.
    EXPECT_TRUE(got[0].name.starts_with("Quorvelle: 1B 72 01 [")) << got[0].name;
    EXPECT_TRUE(got[1].name.starts_with("Quorvelle: 1B 43 00 0B [")) << got[1].name;
    EXPECT_NE(got[0].name.substr(got[0].name.find('[')), got[1].name.substr(got[1].name.find('[')));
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
    }
    // A job that can finish is waited for, unless a client's command after
    // it may have stopped the queue under it.
    if (!c.backend.hold && c.backend.exit_status == 0 && c.after.empty()) {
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
        StateCase{"PaperOutWhilePrinting", NOTHING, {{"+media-empty-error"}, 0, true}, NOTHING, "media-empty-error",
                  0xA0},
        StateCase{"PaperOutLeftOnAnIdleQueue", NOTHING, {{"+media-empty-error"}, 0, false}, NOTHING,
                  "media-empty-error", 0x90},
        StateCase{"WarningsAndReportsWhilePrinting", NOTHING, {{"+media-low-warning", "+other-report"}, 0, true},
                  NOTHING, "other-report", 0x90},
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

// ---- Scheduler faults: each setting one job at the printer, or none and
// the user told; nothing of ours left in the scheduler at the end.

class SchedulerFaults : public CupsPort {
protected:
    static constexpr auto ANSWER_WAIT = 15s;

    // The port reaching the scheduler through a proxy with the fault.
    std::unique_ptr<host::PrinterPort> open_through(std::unique_ptr<cupsd::SchedulerProxy>& proxy,
                                                    cupsd::ProxyFault fault)
    {
        proxy = std::make_unique<cupsd::SchedulerProxy>(scheduler.socket(), scheduler.dir(), fault);
        EXPECT_TRUE(proxy->listening());
        setenv("CUPS_SERVER", proxy->socket().c_str(), 1);
        return open();
    }

    // The status after a command, then read again as the printer layer
    // does while it shows the message (one read a key), until it says
    // the command has gone or has not; the last status.
    static uint8_t send_until_settled(host::PrinterPort& port, const Bytes& bytes, int& looks)
    {
        uint8_t status = send(port, bytes);
        looks = 0;
        const auto end = std::chrono::steady_clock::now() + ANSWER_WAIT;
        while (status == 0x11 && std::chrono::steady_clock::now() < end) {
            ++looks;
            status = port.status();
        }
        return status;
    }

    // The port after two commands, the first's job printing for ever and
    // the second's held by someone behind it; ids are the two jobs'.
    void open_with_the_second_of_two_held(std::unique_ptr<host::PrinterPort>& port, std::vector<int>& ids)
    {
        scheduler.set_behaviour(QUEUE, {{}, 0, true});
        port = open();
        ASSERT_TRUE(port);
        ASSERT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), hex(0x90));
        ASSERT_EQ(hex(send(*port, {0x1B, 0x72, 0x02})), hex(0x90));
        ids = scheduler.job_ids(QUEUE);
        ASSERT_EQ(ids.size(), 2u);
        client({"lp", "-i", std::to_string(ids[1]), "-H", "hold"});
        ASSERT_TRUE(scheduler.wait_for_job_state(ids[1], "pending-held")) << scheduler.log();
    }

    // The program ends: nothing of ours may be left pending, held or
    // processing in the scheduler afterwards.
    void expect_nothing_left(host::PrinterPort& port, bool stop_at_once = true)
    {
        std::vector<std::string> said;
        port.finish([&](const std::string& line) { said.push_back(line); }, [=] { return stop_at_once; });
        for (int id : scheduler.job_ids(QUEUE)) {
            const std::string state = scheduler.job_state(id);
            EXPECT_TRUE(state == "completed" || state == "canceled" || state == "aborted")
                << "job " << id << " " << state;
        }
    }
};

struct AnswerCase {
    const char* name;
    cupsd::ProxyFault fault;
    bool still_going;  // the first status says the command is still on its way
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class LateAnswers : public SchedulerFaults, public ::testing::WithParamInterface<AnswerCase> {};

// A late or lost Print-Job answer is waited for (or the job found by its
// name) as the command still going out: never a second job.
TEST_P(LateAnswers, GiveOneJobPerCommand)
{
    const AnswerCase& c = GetParam();
    std::unique_ptr<cupsd::SchedulerProxy> proxy;
    std::unique_ptr<host::PrinterPort> port = open_through(proxy, c.fault);
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90));
    const Bytes green = {0x1B, 0x72, 0x06};
    const auto start = std::chrono::steady_clock::now();
    const uint8_t first = send(*port, green);
    // A look waits at most its bound (and libcups's second for an interim
    // answer), so that the screen answers a key within 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(hex(first), hex(c.still_going ? 0x11 : 0x90));
    uint8_t status = first;
    const auto end = std::chrono::steady_clock::now() + ANSWER_WAIT;
    while (status == 0x11 && std::chrono::steady_clock::now() < end) {
        const auto look = std::chrono::steady_clock::now();
        status = port->status();
        EXPECT_LT(std::chrono::steady_clock::now() - look, 3s);
    }
    EXPECT_EQ(hex(status), hex(0x90));
    EXPECT_EQ(proxy->print_jobs(), 1);
    // The next command goes as its own job, once.
    int looks = 0;
    EXPECT_EQ(hex(send_until_settled(*port, {0x1B, 0x40}, looks)), hex(0x90));
    const std::vector<cupsd::Job> got = jobs(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(hex(got[0].bytes), hex(green));
    EXPECT_EQ(hex(got[1].bytes), hex({0x1B, 0x40}));
    EXPECT_EQ(proxy->print_jobs(), 2);
    expect_nothing_left(*port);
}

INSTANTIATE_TEST_SUITE_P(CupsPort, LateAnswers,
                         ::testing::Values(AnswerCase{"HeldHalfASecond", {500ms}, false},
                                           AnswerCase{"HeldTwoAndAHalfSeconds", {2500ms}, true},
                                           AnswerCase{"HeldSixSeconds", {6s}, true},
                                           AnswerCase{"DroppedAfterTheSchedulerTookIt", {0ms, true}, false},
                                           // Found by its id once the scheduler has put its name away.
                                           AnswerCase{"DroppedLongAfterTheJobPrinted", {2500ms, true}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stopped scheduler: one look at any number of our jobs takes one bound,
// not one per job, and reads not there.
TEST_F(SchedulerFaults, AStoppedSchedulerIsOneBoundedLookWhateverTheJobsOutstanding)
{
    scheduler.set_behaviour(QUEUE, {{}, 0, true});
    std::unique_ptr<host::PrinterPort> port = open();
    ASSERT_TRUE(port);
    std::size_t sent = 0;
    for (const std::size_t outstanding : {std::size_t{0}, std::size_t{3}, std::size_t{8}}) {
        SCOPED_TRACE(outstanding);
        for (; sent < outstanding; ++sent) {
            ASSERT_EQ(hex(send(*port, {0x1B, 0x72, static_cast<uint8_t>(sent)})), hex(0x90));
        }
        ASSERT_EQ(kill(scheduler.pid(), SIGSTOP), 0);
        const auto start = std::chrono::steady_clock::now();
        const uint8_t status = port->status();
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(kill(scheduler.pid(), SIGCONT), 0);
        EXPECT_EQ(hex(status), hex(0x09));
        // One request, not one per job: its bound, and the second libcups
        // waits for an interim answer (about 2 s here).
        EXPECT_LT(took, 3s);
        // Back again: our jobs are still ours, the queue still ready.
        EXPECT_EQ(hex(port->status()), hex(0x90));
    }
    expect_nothing_left(*port);
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 8u);
}

TEST_F(SchedulerFaults, AQueueThatHoldsJobsByDefaultPrintsOursAtOnce)
{
    add_queue("holding", {"-o", "job-hold-until-default=indefinite"});
    // The queue does hold a job that asks for nothing.
    client({"sh", "-c", "printf 'abc' | lp -d holding"});
    std::unique_ptr<host::PrinterPort> port = open("cups:holding");
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90));
    EXPECT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), hex(0x90));
    const std::vector<cupsd::Job> got = jobs(1, "holding");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].bytes), hex({0x1B, 0x72, 0x01}));
    client({"cancel", "-a", "holding"});
}

// The backend reads the job and stops the queue (exit 4): the scheduler
// would print the job again once the queue is enabled. It is cancelled
// when seen, and the port reads not ready.
TEST_F(SchedulerFaults, AJobItsBackendStoppedIsCancelledWhenSeen)
{
    scheduler.set_behaviour(QUEUE, {{}, 4, false});
    std::unique_ptr<host::PrinterPort> port = open();
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), hex(0x90));
    ASSERT_EQ(jobs(1).size(), 1u);
    const int job = scheduler.job_ids(QUEUE).at(0);
    ASSERT_TRUE(scheduler.wait_for_reason(QUEUE, "paused")) << scheduler.log();
    EXPECT_EQ(hex(port->status()), hex(0x80));
    EXPECT_TRUE(scheduler.wait_for_job_state(job, "canceled", 2s)) << scheduler.job_state(job);
    scheduler.set_behaviour(QUEUE, {});
    client({"cupsenable", QUEUE});
    EXPECT_EQ(hex(port->status()), hex(0x90));
    EXPECT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), hex(0x90));
    // The setting again, once; the cancelled job never came back.
    const std::vector<cupsd::Job> got = jobs(2);
    EXPECT_EQ(got.size(), 2u);
    expect_nothing_left(*port);
}

// Someone holds a job of ours waiting behind another: it would print
// whenever released, so it is cancelled at the next look, which reads not
// ready.
TEST_F(SchedulerFaults, AJobSomeoneHoldsIsCancelledWhenSeen)
{
    std::unique_ptr<host::PrinterPort> port;
    std::vector<int> ids;
    ASSERT_NO_FATAL_FAILURE(open_with_the_second_of_two_held(port, ids));
    EXPECT_EQ(hex(port->status()), hex(0x80));
    EXPECT_EQ(scheduler.job_state(ids[1]), "canceled");
    EXPECT_EQ(scheduler.job_state(ids[0]), "processing");
    EXPECT_EQ(hex(port->status()), hex(0x90));
    expect_nothing_left(*port);
}

// At the end, a job that cannot finish in time is cancelled and named.
TEST_F(SchedulerFaults, AtTheEndUnfinishedJobsAreWaitedForThenCancelledAndNamed)
{
    options.tail_bound = 1s;
    scheduler.set_behaviour(QUEUE, {{}, 0, true});
    std::unique_ptr<host::PrinterPort> port = open();
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), hex(0x90));
    std::vector<std::string> said;
    const auto start = std::chrono::steady_clock::now();
    port->finish([&](const std::string& line) { said.push_back(line); }, [] { return false; });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 3s);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0], "quorvelle: waiting up to 1 s for 1 setting to print (Ctrl-C cancels)");
    EXPECT_EQ(said[1], "quorvelle: the setting 1B 72 01 was not printed: it had not printed in time");
    EXPECT_EQ(scheduler.job_state(scheduler.job_ids(QUEUE).at(0)), "canceled");
}

// A job someone holds cannot print: at the end it is cancelled at once
// and named with why, while the one printing is waited for.
TEST_F(SchedulerFaults, AtTheEndAHeldJobIsCancelledAtOnceAndNamed)
{
    options.tail_bound = 1s;
    std::unique_ptr<host::PrinterPort> port;
    std::vector<int> ids;
    ASSERT_NO_FATAL_FAILURE(open_with_the_second_of_two_held(port, ids));
    std::vector<std::string> said;
    port->finish([&](const std::string& line) { said.push_back(line); }, [] { return false; });
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[0], "quorvelle: waiting up to 1 s for 1 setting to print (Ctrl-C cancels)");
    EXPECT_EQ(said[1], "quorvelle: the setting 1B 72 02 was not printed: the queue held it");
    EXPECT_EQ(said[2], "quorvelle: the setting 1B 72 01 was not printed: it had not printed in time");
    for (int id : ids) {
        EXPECT_EQ(scheduler.job_state(id), "canceled") << id;
    }
}

TEST_F(SchedulerFaults, AtTheEndAStopCancelsAtOnce)
{
    scheduler.set_behaviour(QUEUE, {{}, 0, true});
    std::unique_ptr<host::PrinterPort> port = open();
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), hex(0x90));
    ASSERT_EQ(hex(send(*port, {0x1B, 0x72, 0x02})), hex(0x90));
    std::vector<std::string> said;
    const auto start = std::chrono::steady_clock::now();
    port->finish([&](const std::string& line) { said.push_back(line); }, [] { return true; });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[0], "quorvelle: waiting up to 10 s for 2 settings to print (Ctrl-C cancels)");
    EXPECT_EQ(said[1], "quorvelle: the setting 1B 72 01 was not printed: Ctrl-C cancelled it");
    EXPECT_EQ(said[2], "quorvelle: the setting 1B 72 02 was not printed: Ctrl-C cancelled it");
    for (int id : scheduler.job_ids(QUEUE)) {
        EXPECT_EQ(scheduler.job_state(id), "canceled") << id;
    }
}

TEST_F(SchedulerFaults, AtTheEndNothingIsSaidWhenEverythingHasPrinted)
{
    std::unique_ptr<host::PrinterPort> port = open();
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), hex(0x90));
    ASSERT_EQ(jobs(1).size(), 1u);
    ASSERT_TRUE(scheduler.wait_for_job_state(scheduler.job_ids(QUEUE).at(0), "completed"));
    EXPECT_EQ(hex(port->status()), hex(0x90));
    std::vector<std::string> said;
    port->finish([&](const std::string& line) { said.push_back(line); }, [] { return false; });
    EXPECT_TRUE(said.empty()) << said.front();
}

// A scheduler that closes connections it finds idle: the kept one is made
// again, with no false not-ready, and each command is still one job.
TEST_F(SchedulerFaults, AKeptConnectionTheSchedulerClosedIsMadeAgain)
{
    std::unique_ptr<cupsd::SchedulerProxy> proxy;
    std::unique_ptr<host::PrinterPort> port = open_through(proxy, {0ms, false, true});
    ASSERT_TRUE(port);
    for (uint8_t colour = 0; colour < 3; ++colour) {
        EXPECT_EQ(hex(port->status()), hex(0x90));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(hex(send(*port, {0x1B, 0x72, colour})), hex(0x90));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(jobs(3).size(), 3u);
    EXPECT_EQ(proxy->print_jobs(), 3);
}

// A server that accepts and closes at once: each look ends within its
// bound, and nothing connects again between looks. (libcups itself makes
// a new connection when a request cannot be written, as many times as
// that happens within one request; the port never tries again itself.)
TEST_F(SchedulerFaults, AFreshConnectionThatFailsIsNotTriedAgainAtOnce)
{
    std::unique_ptr<cupsd::SchedulerProxy> proxy;
    std::unique_ptr<host::PrinterPort> port = open_through(proxy, {0ms, false, false, true});
    ASSERT_TRUE(port);
    for (int look = 1; look <= 3; ++look) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(hex(port->status()), hex(0x09));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        // A command is not sent; the look after it says so again.
        EXPECT_EQ(hex(send(*port, {0x1B, 0x40})), hex(0x99));
        EXPECT_EQ(hex(port->status()), hex(0x99));
        const int after = proxy->accepted();
        EXPECT_GE(after, look);
        port->deliver();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(proxy->accepted(), after);
    }
}

TEST_F(SchedulerFaults, AQueueWhoseNameHas127Bytes)
{
    const std::string name(127, 'q');
    add_queue(name);
    std::unique_ptr<host::PrinterPort> port = open("cups:" + name);
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90));
    EXPECT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), hex(0x90));
    EXPECT_EQ(jobs(1, name).size(), 1u);
}

}  // namespace
