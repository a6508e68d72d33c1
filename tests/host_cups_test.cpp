// CUPS queues as the first parallel port: the settings that name them, the
// mapping of a queue's state to the BIOS status byte, and the port against
// a private scheduler that the test starts and stops itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <regex>
#include <stdexcept>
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
#include "support/test_daemon.h"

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
         "give a device path, serial:PATH[?OPTIONS], file:PATH, socket://HOST[:PORT], cups:QUEUE or "
         "ipp[s]://HOST[:PORT]/PATH, for example /dev/usb/lp0 or ./printer.fifo"},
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

constexpr uint8_t READY = 0x90;
constexpr uint8_t STILL_GOING = 0x11;
constexpr uint8_t NOT_TAKEN = 0x91;
constexpr uint8_t OFF_LINE = 0x80;
constexpr uint8_t BUSY = 0x10;
constexpr uint8_t ABSENT = 0x09;
const Bytes RED = {0x1B, 0x72, 0x01};
// A time of day, as the lines at the end name when a job was cancelled.
constexpr const char* AT = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]";

class CupsPort : public ::testing::Test {
protected:
    static constexpr const char* QUEUE = "lq";
    static constexpr auto SETTLE_WAIT = 20s;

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

    // The status read again, as the printer layer does at each key of its
    // message, while it says the command is still going; the last one.
    static uint8_t settled(host::PrinterPort& port, uint8_t status)
    {
        const auto end = std::chrono::steady_clock::now() + SETTLE_WAIT;
        while (status == STILL_GOING && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            status = port.status();
        }
        return status;
    }

    static uint8_t send_settled(host::PrinterPort& port, const Bytes& bytes)
    {
        return settled(port, send(port, bytes));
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

    // Another user's job that the printer takes and never finishes: the
    // queue prints it until it is cancelled.
    int other_users_stuck_job()
    {
        scheduler.set_behaviour(QUEUE, {{}, 0, true});
        const int id = scheduler.other_users_job(QUEUE);
        EXPECT_GT(id, 0);
        EXPECT_TRUE(scheduler.wait_for_holding(QUEUE, id)) << scheduler.log();
        scheduler.set_behaviour(QUEUE, {});
        return id;
    }

    // The port with Red pending behind another user's job that the queue
    // began after the port's last look; ours is our job's id.
    void open_with_ours_pending(std::unique_ptr<host::PrinterPort>& port, int& ours)
    {
        port = open();
        ASSERT_TRUE(port);
        ASSERT_EQ(hex(port->status()), hex(READY));
        const int others = other_users_stuck_job();
        ASSERT_EQ(hex(send(*port, RED)), hex(STILL_GOING));
        const std::vector<int> ids = scheduler.job_ids(QUEUE);
        ASSERT_GE(ids.size(), 2u);
        ours = ids.back() == others ? ids[ids.size() - 2] : ids.back();
        ASSERT_EQ(scheduler.job_state(ours), "pending");
    }

    // The port with Red printing for ever; ours is its job.
    void open_with_ours_printing(std::unique_ptr<host::PrinterPort>& port, int& ours)
    {
        scheduler.set_behaviour(QUEUE, {{}, 0, true});
        port = open();
        ASSERT_TRUE(port);
        ASSERT_EQ(hex(port->status()), hex(READY));
        ASSERT_EQ(hex(send(*port, RED)), hex(STILL_GOING));
        const std::vector<int> ids = scheduler.job_ids(QUEUE);
        ASSERT_EQ(ids.size(), 1u);
        ours = ids[0];
        ASSERT_TRUE(scheduler.wait_for_job_state(ours, "processing")) << scheduler.log();
        EXPECT_EQ(hex(port->status()), hex(STILL_GOING));
    }

    // The lines the end of a run says, and how long it took.
    static std::vector<std::string> finish(host::PrinterPort& port, const std::function<bool()>& stop,
                                           std::chrono::steady_clock::duration* took = nullptr)
    {
        std::vector<std::string> said;
        const auto start = std::chrono::steady_clock::now();
        port.finish([&](const std::string& line) { said.push_back(line); },
                    [&]() -> const char* { return stop() ? "Ctrl-C" : nullptr; });
        if (took) {
            *took = std::chrono::steady_clock::now() - start;
        }
        return said;
    }

    static void expect_lines(const std::vector<std::string>& said, const std::vector<std::string>& patterns)
    {
        ASSERT_EQ(said.size(), patterns.size()) << (said.empty() ? "" : said.front());
        for (std::size_t i = 0; i < said.size(); ++i) {
            EXPECT_TRUE(std::regex_match(said[i], std::regex(patterns[i]))) << said[i] << "\n" << patterns[i];
        }
    }

    // Nothing of ours is left pending, held or printing in the scheduler.
    void expect_nothing_left() const
    {
        for (int id : scheduler.job_ids(QUEUE)) {
            const std::string state = scheduler.job_state(id);
            EXPECT_TRUE(state == "completed" || state == "canceled" || state == "aborted")
                << "job " << id << " " << state;
        }
    }
};

TEST_F(CupsPort, EachCommandIsOneRawJobOfExactlyItsBytes)
{
    std::unique_ptr<host::PrinterPort> port = open();
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(READY));
    const std::size_t connected = scheduler.connections();
    ASSERT_GT(connected, 0u) << scheduler.log();
    const Bytes commands[] = {{0x1B, 0x72, 0x01}, {0x1B, 0x43, 0x00, 0x0B}, {0x1B, 0x40}, {0x0F}};
    for (const Bytes& command : commands) {
        EXPECT_EQ(hex(port->status()), hex(READY));
        EXPECT_EQ(hex(send_settled(*port, command)), hex(READY)) << hex(command);
    }
    // Every look and every job on the one connection made at the first look.
    EXPECT_EQ(scheduler.connections(), connected);
    const std::vector<cupsd::Job> got = jobs(std::size(commands));
    ASSERT_EQ(got.size(), std::size(commands));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(hex(got[i].bytes), hex(commands[i])) << "job " << i;
    }
    // Named by the bytes and by a random tag of the run's, so that a job
    // whose answer is lost is found, and never taken for another run's.
    const std::regex named(R"(Quorvelle: ([0-9A-F ]+) \[([0-9a-f]{16})\.(\d+)\])");
    std::smatch first;
    std::smatch second;
    ASSERT_TRUE(std::regex_match(got[0].name, first, named)) << got[0].name;
    ASSERT_TRUE(std::regex_match(got[1].name, second, named)) << got[1].name;
    EXPECT_EQ(first[1], "1B 72 01");
    EXPECT_EQ(second[1], "1B 43 00 0B");
    EXPECT_EQ(first[2], second[2]);
    EXPECT_NE(first[3], second[3]);
}

TEST_F(CupsPort, NoBannerOnAQueueWhoseDefaultHasOne)
{
    add_queue("bannered", {"-o", "job-sheets-default=standard,standard"});
    // The queue does wrap a job that asks for nothing in its banner.
    client({"sh", "-c", "printf 'abc' | lp -d bannered"});
    const std::vector<cupsd::Job> other = jobs(1, "bannered");
    ASSERT_EQ(other.size(), 1u);
    ASSERT_TRUE(scheduler.wait_for_job_state(other[0].id, "completed")) << scheduler.log();
    ASSERT_GT(other[0].bytes.size(), 20u) << hex(other[0].bytes);

    std::unique_ptr<host::PrinterPort> port = open("cups:bannered");
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(READY));
    EXPECT_EQ(hex(send_settled(*port, RED)), hex(READY));
    const std::vector<cupsd::Job> got = jobs(2, "bannered");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(hex(got[1].bytes), hex(RED));
}

TEST_F(CupsPort, TheDefaultDestinationIsTheSchedulersOrTheUsers)
{
    add_queue("other");
    {
        // None set yet: not there, and said why.
        std::unique_ptr<host::PrinterPort> port = open("cups");
        ASSERT_TRUE(port);
        EXPECT_EQ(hex(port->status()), hex(ABSENT));
        EXPECT_EQ(port->not_ready_cause(), "no default destination is set (lpstat -d; lpoptions -d QUEUE sets one)");
    }
    client({"lpadmin", "-d", "other"});
    {
        std::unique_ptr<host::PrinterPort> port = open("cups");
        ASSERT_TRUE(port);
        ASSERT_EQ(hex(port->status()), hex(READY));
        EXPECT_EQ(hex(send_settled(*port, {0x1B, 0x34})), hex(READY));
        EXPECT_EQ(jobs(1, "other").size(), 1u);
    }
    // LPDEST names the user's own default, before the scheduler's.
    setenv("LPDEST", QUEUE, 1);
    std::unique_ptr<host::PrinterPort> port = open("cups:");
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(READY));
    EXPECT_EQ(hex(send_settled(*port, {0x1B, 0x35})), hex(READY));
    const std::vector<cupsd::Job> got = jobs(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].bytes), hex({0x1B, 0x35}));
    EXPECT_EQ(scheduler.jobs("other").size(), 1u);
}

// What the queue's state reads as: changed by a client, or reported by
// the printer through the backend's STATE: lines during another user's
// job.
struct StateCase {
    const char* name;
    std::vector<std::string> before;  // a client command before the job, if any
    cupsd::Behaviour backend;
    std::vector<std::string> after;  // a client command after it, if any
    const char* reason;              // the reason to wait for, if any
    uint8_t status;
    const char* cause;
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
    const int id = scheduler.other_users_job(QUEUE);
    ASSERT_GT(id, 0);
    if (!c.after.empty()) {
        client(c.after);
    }
    if (*c.reason) {
        ASSERT_TRUE(scheduler.wait_for_reason(QUEUE, c.reason)) << scheduler.log();
    }
    // A job that can finish is waited for, unless a client's command after
    // it may have stopped the queue under it.
    if (!c.backend.hold && c.backend.exit_status == 0 && c.after.empty()) {
        ASSERT_TRUE(scheduler.wait_for_job_state(id, "completed")) << scheduler.log();
    }
    EXPECT_EQ(hex(port->status()), hex(c.status));
    EXPECT_EQ(port->not_ready_cause(), c.cause);
    client({"cancel", "-a", QUEUE});
}

const std::vector<std::string> NOTHING;

INSTANTIATE_TEST_SUITE_P(
    CupsPort, QueueReports,
    ::testing::Values(
        StateCase{"Ready", NOTHING, {}, NOTHING, "", READY, ""},
        StateCase{"Disabled", NOTHING, {}, {"cupsdisable", "lq"}, "paused", OFF_LINE,
                  "the queue \"lq\" is stopped (cupsenable lq)"},
        StateCase{"Rejecting", NOTHING, {}, {"cupsreject", "lq"}, "", OFF_LINE,
                  "the queue \"lq\" is not accepting jobs (cupsaccept lq)"},
        StateCase{"PaperOutWhilePrinting", NOTHING, {{"+media-empty-error"}, 0, true}, NOTHING, "media-empty-error",
                  0xA0, "the printer \"lq\" reports media-empty-error"},
        StateCase{"PaperOutLeftOnAnIdleQueue", NOTHING, {{"+media-empty-error"}, 0, false}, NOTHING,
                  "media-empty-error", READY, ""},
        // Printing another user's job, with nothing wrong: busy.
        StateCase{"PrintingAnotherUsersJob", NOTHING, {{"+media-low-warning", "+other-report"}, 0, true}, NOTHING,
                  "other-report", BUSY, "the queue \"lq\" is printing another job"},
        StateCase{"OfflineWhilePrinting", NOTHING, {{"+offline-report"}, 0, true}, NOTHING, "offline-report",
                  OFF_LINE, "the printer \"lq\" reports offline-report"},
        StateCase{"AWarningDoesNotBlock", NOTHING, {{"+toner-low-warning"}, 0, false}, NOTHING, "toner-low-warning",
                  READY, ""},
        StateCase{"BackendFailureStopsTheQueue", {"lpadmin", "-p", "lq", "-o", "printer-error-policy=stop-printer"},
                  {{}, 1, false}, NOTHING, "paused", OFF_LINE, "the queue \"lq\" is stopped (cupsenable lq)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CupsPort, AMissingQueueOrNoSchedulerIsAbsentUntilItIsThere)
{
    std::unique_ptr<host::PrinterPort> port = open("cups:later");
    ASSERT_TRUE(port);
    EXPECT_EQ(hex(port->status()), hex(ABSENT));
    EXPECT_EQ(port->not_ready_cause(), "the scheduler has no queue \"later\" (lpstat -e lists the queues)");
    add_queue("later");
    EXPECT_EQ(hex(port->status()), hex(READY));
    EXPECT_EQ(hex(send_settled(*port, {0x1B, 0x72, 0x02})), hex(READY));
    EXPECT_EQ(jobs(1, "later").size(), 1u);
    // Cleared once a command has printed.
    EXPECT_EQ(port->not_ready_cause(), "");

    scheduler.stop();
    EXPECT_EQ(hex(port->status()), hex(ABSENT));
    EXPECT_EQ(port->not_ready_cause(), "the scheduler for \"later\" cannot be reached (lpstat -r says whether it runs)");
    // A command while the scheduler is gone does not go out, and says so.
    const uint8_t after = send(*port, {0x1B, 0x72, 0x04});
    EXPECT_NE(after & 0x09, 0) << hex(after);
    EXPECT_EQ(after & 0x01, 1) << hex(after);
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

// A queue printing someone else's job is busy: nothing is sent until it
// is free, and then the setting goes once.
TEST_F(CupsPort, AQueueBusyWithAnotherUsersJobIsNotReady)
{
    std::unique_ptr<host::PrinterPort> port = open();
    ASSERT_TRUE(port);
    const int others = other_users_stuck_job();
    for (int look = 0; look < 3; ++look) {
        EXPECT_EQ(hex(port->status()), hex(BUSY));
    }
    EXPECT_EQ(port->not_ready_cause(), "the queue \"lq\" is printing another job");
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 1u);
    client({"cancel", std::to_string(others)});
    ASSERT_TRUE(scheduler.wait_for_job_state(others, "canceled")) << scheduler.log();
    // The queue goes idle once the job's backend has ended.
    EXPECT_TRUE(test_support::wait_until([&] { return port->status() == READY; }, 15s));
    EXPECT_EQ(port->not_ready_cause(), "the queue \"lq\" is printing another job");
    EXPECT_EQ(hex(send_settled(*port, RED)), hex(READY));
    EXPECT_EQ(port->not_ready_cause(), "");
    const std::vector<cupsd::Job> got = jobs(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].bytes), hex(RED));
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 2u);
}

// The chime means printed: a backend that takes the bytes and ends 3 s
// later (a queue forwarding to another server) keeps the command still
// going until its job has completed; having begun, it is not cancelled at
// its deadline.
TEST_F(CupsPort, TheCommandIsStillGoingUntilItsJobHasCompleted)
{
    options.tail_bound = 1s;
    scheduler.set_behaviour(QUEUE, {{}, 0, false, 3});
    std::unique_ptr<host::PrinterPort> port = open();
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(READY));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hex(send(*port, RED)), hex(STILL_GOING));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    const int job = scheduler.job_ids(QUEUE).at(0);
    uint8_t status = STILL_GOING;
    int looks = 0;
    while (status == STILL_GOING && std::chrono::steady_clock::now() - start < SETTLE_WAIT) {
        const std::string before = scheduler.job_state(job);
        status = port->status();
        ++looks;
        if (status == STILL_GOING) {
            EXPECT_TRUE(before == "processing" || before == "completed") << before;
        }
    }
    EXPECT_EQ(hex(status), hex(READY));
    EXPECT_GT(looks, 1);
    EXPECT_EQ(scheduler.job_state(job), "completed");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(jobs(1).size(), 1u);
    EXPECT_TRUE(finish(*port, [] { return false; }).empty());
}

// A job of ours that has not begun printing by its deadline is cancelled:
// not printed, to go again once the queue is ready, and told at the end.
TEST_F(CupsPort, OurJobNotBegunByItsDeadlineIsCancelledAndToldAtTheEnd)
{
    options.tail_bound = 3s;
    std::unique_ptr<host::PrinterPort> port;
    int ours = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_ours_pending(port, ours));
    EXPECT_EQ(hex(settled(*port, STILL_GOING)), hex(NOT_TAKEN));
    EXPECT_EQ(scheduler.job_state(ours), "canceled");
    const std::string why = std::string("the program cancelled it at ") + AT + ": not begun by its deadline";
    EXPECT_TRUE(std::regex_match(port->not_ready_cause(), std::regex("the setting 1B 72 01 was not printed: " + why)))
        << port->not_ready_cause();
    // The message, then the queue as it is: still busy with the other job.
    EXPECT_EQ(hex(port->status()), hex(OFF_LINE));
    EXPECT_EQ(hex(port->status()), hex(BUSY));
    expect_lines(finish(*port, [] { return false; }), {"quorvelle: the setting 1B 72 01 was not printed: " + why});
}

// The deadline is the program's own: waits with no status read (a key
// wait, a tick) cancel the job once it has passed.
TEST_F(CupsPort, OurJobPastItsDeadlineIsCancelledWhileTheProgramOnlyWaits)
{
    options.tail_bound = 3s;
    std::unique_ptr<host::PrinterPort> port;
    int ours = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_ours_pending(port, ours));
    const std::optional<std::chrono::milliseconds> due = port->due();
    ASSERT_TRUE(due);
    EXPECT_LE(*due, options.tail_bound);
    std::this_thread::sleep_for(*due);
    port->deliver();
    EXPECT_TRUE(scheduler.wait_for_job_state(ours, "canceled", 3s)) << scheduler.log();
    EXPECT_FALSE(port->due());
    EXPECT_EQ(hex(port->status()), hex(NOT_TAKEN));
    EXPECT_EQ(hex(port->status()), hex(OFF_LINE));
}

// Our pending job changed by someone else: one that cannot print now is
// cancelled when seen, one cancelled is not printed; each read not taken
// and told at the end with why.
struct CannotPrintCase {
    const char* name;
    std::vector<std::string> command;  // JOB stands for our job's id
    const char* why;
};

void PrintTo(const CannotPrintCase& c, std::ostream* out) { *out << c.name; }

class CannotPrint : public CupsPort, public ::testing::WithParamInterface<CannotPrintCase> {};

TEST_P(CannotPrint, IsNotPrintedAndTold)
{
    const CannotPrintCase& c = GetParam();
    std::unique_ptr<host::PrinterPort> port;
    int ours = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_ours_pending(port, ours));
    std::vector<std::string> command = c.command;
    std::replace(command.begin(), command.end(), std::string("JOB"), std::to_string(ours));
    client(command);
    EXPECT_EQ(hex(settled(*port, STILL_GOING)), hex(NOT_TAKEN));
    EXPECT_EQ(scheduler.job_state(ours), "canceled");
    EXPECT_EQ(hex(port->status()), hex(OFF_LINE));
    expect_lines(finish(*port, [] { return false; }), {std::string("quorvelle: the setting 1B 72 01 was not printed: ") + c.why});
    client({"cancel", "-a", QUEUE});
}

INSTANTIATE_TEST_SUITE_P(
    CupsPort, CannotPrint,
    ::testing::Values(CannotPrintCase{"HeldBySomeone", {"lp", "-i", "JOB", "-H", "hold"},
                                      "the program cancelled it at [0-9:]+: the queue held it"},
                      CannotPrintCase{"OnAStoppedQueue", {"cupsdisable", "lq"},
                                      "the program cancelled it at [0-9:]+: the queue is stopped"},
                      CannotPrintCase{"CancelledBySomeone", {"cancel", "JOB"},
                                      R"(it was cancelled( \(.*\))?, seen at [0-9:]+)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The backend takes the setting and stops the queue (exit 4): no chime;
// the job is cancelled when seen, so that it never prints when the queue
// is enabled, and the setting goes again once it is.
TEST_F(CupsPort, AJobItsBackendStoppedIsNotPrinted)
{
    scheduler.set_behaviour(QUEUE, {{}, 4, false});
    std::unique_ptr<host::PrinterPort> port = open();
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(READY));
    EXPECT_EQ(hex(send_settled(*port, RED)), hex(NOT_TAKEN));
    const int job = scheduler.job_ids(QUEUE).at(0);
    EXPECT_TRUE(scheduler.wait_for_job_state(job, "canceled", 2s)) << scheduler.job_state(job);
    EXPECT_EQ(hex(port->status()), hex(OFF_LINE));
    EXPECT_EQ(hex(port->status()), hex(OFF_LINE));
    EXPECT_EQ(port->not_ready_cause(), "the queue \"lq\" is stopped (cupsenable lq)");
    scheduler.set_behaviour(QUEUE, {});
    client({"cupsenable", QUEUE});
    EXPECT_EQ(hex(port->status()), hex(READY));
    EXPECT_EQ(hex(send_settled(*port, RED)), hex(READY));
    // The setting again, once; the cancelled job never came back.
    EXPECT_EQ(jobs(2).size(), 2u);
    // Printed in the end: nothing to tell.
    EXPECT_TRUE(finish(*port, [] { return false; }).empty());
    expect_nothing_left();
}

TEST_F(CupsPort, TheSchedulerCancelsOurStuckJobAfterTheProgramHasGone)
{
    options.tail_bound = 1s;
    std::unique_ptr<host::PrinterPort> port;
    int job = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_ours_printing(port, job));
    port.reset();
    EXPECT_TRUE(scheduler.wait_for_job_state(job, "canceled", 30s)) << scheduler.log();
}

// ---- Scheduler faults: each setting one job at the printer, or none and
// the user told; never sent again while it may have printed.

class SchedulerFaults : public CupsPort {
protected:
    // The port reaching the scheduler through a proxy with the fault.
    std::unique_ptr<host::PrinterPort> open_through(std::unique_ptr<cupsd::SchedulerProxy>& proxy,
                                                    cupsd::ProxyFault fault)
    {
        proxy = std::make_unique<cupsd::SchedulerProxy>(scheduler.socket(), scheduler.dir(), fault);
        EXPECT_TRUE(proxy->listening());
        setenv("CUPS_SERVER", proxy->socket().c_str(), 1);
        return open();
    }
};

struct AnswerCase {
    const char* name;
    cupsd::ProxyFault fault;
    bool still_going;  // the first status says the command is still going
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class LateAnswers : public SchedulerFaults, public ::testing::WithParamInterface<AnswerCase> {};

// A late or lost Print-Job answer is waited for (or the job found by its
// name) as the command still going: never a second job.
TEST_P(LateAnswers, GiveOneJobPerCommand)
{
    const AnswerCase& c = GetParam();
    std::unique_ptr<cupsd::SchedulerProxy> proxy;
    std::unique_ptr<host::PrinterPort> port = open_through(proxy, c.fault);
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(READY));
    const Bytes green = {0x1B, 0x72, 0x06};
    const auto start = std::chrono::steady_clock::now();
    const uint8_t first = send(*port, green);
    // A look waits at most its bound, so that the screen answers a key
    // within 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    if (c.still_going) {
        EXPECT_EQ(hex(first), hex(STILL_GOING));
    }
    uint8_t status = first;
    while (status == STILL_GOING && std::chrono::steady_clock::now() - start < SETTLE_WAIT) {
        const auto look = std::chrono::steady_clock::now();
        status = port->status();
        EXPECT_LT(std::chrono::steady_clock::now() - look, 3s);
    }
    EXPECT_EQ(hex(status), hex(READY));
    EXPECT_EQ(proxy->print_jobs(), 1);
    // The next command goes as its own job, once.
    EXPECT_EQ(hex(send_settled(*port, {0x1B, 0x40})), hex(READY));
    const std::vector<cupsd::Job> got = jobs(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(hex(got[0].bytes), hex(green));
    EXPECT_EQ(hex(got[1].bytes), hex({0x1B, 0x40}));
    EXPECT_EQ(proxy->print_jobs(), 2);
    EXPECT_TRUE(finish(*port, [] { return true; }).empty());
}

INSTANTIATE_TEST_SUITE_P(CupsPort, LateAnswers,
                         ::testing::Values(AnswerCase{"HeldHalfASecond", {500ms}, false},
                                           AnswerCase{"HeldTwoAndAHalfSeconds", {2500ms}, true},
                                           AnswerCase{"HeldSixSeconds", {6s}, true},
                                           // Past the deadline: given up, then found by its name.
                                           AnswerCase{"HeldTwelveSeconds", {12s}, true},
                                           AnswerCase{"DroppedAfterTheSchedulerTookIt", {0ms, true}, false},
                                           // Found by its id once the scheduler has put its name away.
                                           AnswerCase{"DroppedLongAfterTheJobPrinted", {2500ms, true}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Print-Job lost before the scheduler had it: no job, so no chime; the
// command is still going until the scheduler has said it has no such job,
// and only then not taken, to go again.
TEST_F(SchedulerFaults, ALostPrintJobGoesAgainOnlyOnceTheSchedulerHasNoSuchJob)
{
    cupsd::ProxyFault fault;
    fault.lose_print_jobs = 1;
    std::unique_ptr<cupsd::SchedulerProxy> proxy;
    std::unique_ptr<host::PrinterPort> port = open_through(proxy, fault);
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(READY));
    const auto start = std::chrono::steady_clock::now();
    const uint8_t status = settled(*port, send(*port, RED));
    EXPECT_EQ(hex(status), hex(NOT_TAKEN));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(scheduler.job_ids(QUEUE).empty());
    EXPECT_EQ(hex(port->status()), hex(OFF_LINE));
    EXPECT_EQ(hex(port->status()), hex(READY));
    EXPECT_EQ(hex(send_settled(*port, RED)), hex(READY));
    EXPECT_EQ(jobs(1).size(), 1u);
    EXPECT_EQ(proxy->print_jobs(), 2);
}

// The answer lost once the scheduler has made the job, and the scheduler
// then silent: the command stays still going, never sent again, until the
// scheduler can say; then the job it made is ours, printed.
TEST_F(SchedulerFaults, ALostAnswerIsNeverSentAgainWhileTheSchedulerCannotSay)
{
    std::unique_ptr<cupsd::SchedulerProxy> proxy;
    std::unique_ptr<host::PrinterPort> port = open_through(proxy, {2s, true});
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(READY));
    EXPECT_EQ(hex(send(*port, RED)), hex(STILL_GOING));
    ASSERT_EQ(jobs(1).size(), 1u);
    ASSERT_EQ(kill(scheduler.pid(), SIGSTOP), 0);
    // The answer is dropped: the job can only be looked for, and is not
    // found while the scheduler is stopped.
    ASSERT_TRUE(test_support::wait_until([&] { return proxy->answers_dropped() == 1; }, 10s));
    for (int look = 0; look < 3; ++look) {
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(hex(port->status()), hex(STILL_GOING));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    }
    ASSERT_EQ(kill(scheduler.pid(), SIGCONT), 0);
    EXPECT_EQ(hex(settled(*port, STILL_GOING)), hex(READY));
    EXPECT_EQ(proxy->print_jobs(), 1);
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 1u);
}

// A job that completes between the look that finds it past its deadline
// and its Cancel-Job: the scheduler says the cancel is not possible, and
// the job counts as printed, never sent again.
TEST_F(SchedulerFaults, AJobThatCompletesBeforeItsCancelCountsAsPrinted)
{
    options.tail_bound = 3s;
    // The held-back Cancel-Job is waited for.
    options.connect_bound = 10s;
    cupsd::ProxyFault fault;
    fault.hold_cancels = true;
    std::unique_ptr<cupsd::SchedulerProxy> proxy;
    std::unique_ptr<host::PrinterPort> port = open_through(proxy, fault);
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(READY));
    const int others = other_users_stuck_job();
    ASSERT_EQ(hex(send(*port, RED)), hex(STILL_GOING));
    const int ours = scheduler.job_ids(QUEUE).back();
    ASSERT_NE(ours, others);
    uint8_t status = STILL_GOING;
    std::thread keys([&] { status = settled(*port, STILL_GOING); });
    const bool held = test_support::wait_until([&] { return proxy->cancels_held() == 1; }, 15s);
    if (held) {
        client({"cancel", std::to_string(others)});
        EXPECT_TRUE(scheduler.wait_for_job_state(ours, "completed")) << scheduler.log();
    }
    proxy->release_cancels();
    keys.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(hex(status), hex(READY));
    EXPECT_EQ(scheduler.job_state(ours), "completed");
    EXPECT_EQ(proxy->print_jobs(), 1);
    EXPECT_TRUE(finish(*port, [] { return false; }).empty());
}

// A stopped scheduler: a look is one bounded request, whatever our job is
// doing, and reads not there (or still going for our job, never sent
// again); once the scheduler answers again, the look is as before.
TEST_F(SchedulerFaults, AStoppedSchedulerIsOneBoundedLook)
{
    std::unique_ptr<host::PrinterPort> port = open();
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(READY));
    const auto look_while_stopped = [&](uint8_t expected, uint8_t after) {
        ASSERT_EQ(kill(scheduler.pid(), SIGSTOP), 0);
        const auto start = std::chrono::steady_clock::now();
        const uint8_t status = port->status();
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(kill(scheduler.pid(), SIGCONT), 0);
        EXPECT_EQ(hex(status), hex(expected));
        EXPECT_LT(took, 3s);
        EXPECT_EQ(hex(port->status()), hex(after));
    };
    look_while_stopped(ABSENT, READY);
    look_while_stopped(ABSENT, READY);
    scheduler.set_behaviour(QUEUE, {{}, 0, true});
    ASSERT_EQ(hex(send(*port, RED)), hex(STILL_GOING));
    ASSERT_TRUE(scheduler.wait_for_job_state(scheduler.job_ids(QUEUE).at(0), "processing")) << scheduler.log();
    look_while_stopped(STILL_GOING, STILL_GOING);
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 1u);
    finish(*port, [] { return true; });
    client({"cancel", "-a", QUEUE});
}

TEST_F(SchedulerFaults, AQueueThatHoldsJobsByDefaultPrintsOursAtOnce)
{
    add_queue("holding", {"-o", "job-hold-until-default=indefinite"});
    // The queue does hold a job that asks for nothing.
    client({"sh", "-c", "printf 'abc' | lp -d holding"});
    std::unique_ptr<host::PrinterPort> port = open("cups:holding");
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90));
    EXPECT_EQ(hex(send_settled(*port, {0x1B, 0x72, 0x01})), hex(0x90));
    const std::vector<cupsd::Job> got = jobs(1, "holding");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].bytes), hex({0x1B, 0x72, 0x01}));
    client({"cancel", "-a", "holding"});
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
        EXPECT_EQ(hex(send_settled(*port, {0x1B, 0x72, colour})), hex(0x90));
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
    EXPECT_EQ(hex(send_settled(*port, {0x1B, 0x72, 0x01})), hex(0x90));
    EXPECT_EQ(jobs(1, name).size(), 1u);
}

// ---- The end of a run: what has not begun is cancelled, what has not
// printed is named, within the time announced.

TEST_F(CupsPort, AtTheEndNothingIsSaidWhenEverythingHasPrinted)
{
    std::unique_ptr<host::PrinterPort> port = open();
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(send_settled(*port, RED)), hex(READY));
    std::chrono::steady_clock::duration took{};
    EXPECT_TRUE(finish(*port, [] { return false; }, &took).empty());
    EXPECT_LT(took, 100ms);
}

TEST_F(CupsPort, AtTheEndAPendingJobIsWaitedForThenCancelledAndNamed)
{
    options.tail_bound = 3s;
    std::unique_ptr<host::PrinterPort> port;
    int ours = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_ours_pending(port, ours));
    std::chrono::steady_clock::duration took{};
    const std::vector<std::string> said = finish(*port, [] { return false; }, &took);
    ASSERT_FALSE(said.empty());
    std::smatch announced;
    ASSERT_TRUE(std::regex_match(said[0], announced,
                                 std::regex(R"(quorvelle: waiting up to ([1-3]) s for 1 setting to print \(Ctrl-C cancels\))")))
        << said[0];
    EXPECT_LT(took, std::chrono::seconds(std::stoi(announced[1])) + 1s);
    expect_lines({said.begin() + 1, said.end()},
                 {std::string("quorvelle: the setting 1B 72 01 was not printed: the program cancelled it at ") + AT +
                  ": not begun by its deadline"});
    EXPECT_EQ(scheduler.job_state(ours), "canceled");
    client({"cancel", "-a", QUEUE});
}

// An ending signal comes as stop() already true, or turning true during
// the wait: what has not begun is cancelled within a second.
TEST_F(CupsPort, AtTheEndAStopCancelsWithinASecond)
{
    for (const auto stop_after : {0ms, 300ms}) {
        SCOPED_TRACE(stop_after.count());
        std::unique_ptr<host::PrinterPort> port;
        int ours = 0;
        ASSERT_NO_FATAL_FAILURE(open_with_ours_pending(port, ours));
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration took{};
        const std::vector<std::string> said =
            finish(*port, [&] { return std::chrono::steady_clock::now() - start >= stop_after; }, &took);
        EXPECT_LT(took, stop_after + 1s);
        const std::string cancelled = std::string("quorvelle: the setting 1B 72 01 was not printed: the program "
                                                  "cancelled it at ") +
                                      AT + " on Ctrl-C";
        if (stop_after == 0ms) {
            expect_lines(said, {cancelled});
        } else {
            expect_lines(said, {R"(quorvelle: waiting up to \d+ s for 1 setting to print \(Ctrl-C cancels\))", cancelled});
        }
        EXPECT_EQ(scheduler.job_state(ours), "canceled");
        client({"cancel", "-a", QUEUE});
        ASSERT_TRUE(scheduler.wait_for_reason(QUEUE, "none")) << scheduler.log();
    }
}

// A job that has begun printing is left to the printer, and named.
TEST_F(CupsPort, AtTheEndAPrintingJobIsLeftAndNamed)
{
    options.tail_bound = 1s;
    std::unique_ptr<host::PrinterPort> port;
    int ours = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_ours_printing(port, ours));
    std::chrono::steady_clock::duration took{};
    const std::vector<std::string> said = finish(*port, [] { return false; }, &took);
    EXPECT_LT(took, 3s);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "quorvelle: the setting 1B 72 01 may still print: it had begun printing");
    EXPECT_EQ(scheduler.job_state(ours), "processing");
    client({"cancel", "-a", QUEUE});
}

// A scheduler that stops answering at the end: the wait still ends
// within its bound, and the setting is named as one that may still print.
TEST_F(CupsPort, AtTheEndASilentSchedulerIsNamedWithinTheBound)
{
    std::unique_ptr<host::PrinterPort> port;
    int ours = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_ours_pending(port, ours));
    ASSERT_EQ(kill(scheduler.pid(), SIGSTOP), 0);
    std::chrono::steady_clock::duration took{};
    const std::vector<std::string> said = finish(*port, [] { return true; }, &took);
    ASSERT_EQ(kill(scheduler.pid(), SIGCONT), 0);
    EXPECT_LT(took, 2500ms);
    expect_lines(said, {"quorvelle: the setting 1B 72 01 may still print: the scheduler did not answer its cancel"});
    client({"cancel", "-a", QUEUE});
}

// Standard error gone (say fails): the end goes on all the same.
TEST_F(CupsPort, AtTheEndASayThatFailsDoesNotEndTheWait)
{
    std::unique_ptr<host::PrinterPort> port;
    int ours = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_ours_pending(port, ours));
    int tries = 0;
    port->finish([&](const std::string&) {
        ++tries;
        throw std::runtime_error("standard error is gone");
    }, []() -> const char* { return "Ctrl-C"; });
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(scheduler.job_state(ours), "canceled");
    client({"cancel", "-a", QUEUE});
}

// A job the scheduler no longer lists (purged) is not waited for.
TEST_F(CupsPort, AtTheEndAJobTheSchedulerNoLongerListsIsNotWaitedFor)
{
    options.tail_bound = 5s;
    std::unique_ptr<host::PrinterPort> port;
    int ours = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_ours_pending(port, ours));
    // Deleting the queue purges its jobs.
    client({"lpadmin", "-x", QUEUE});
    ASSERT_TRUE(test_support::wait_until([&] { return scheduler.job_state(ours).empty(); }, 5s));
    std::chrono::steady_clock::duration took{};
    const std::vector<std::string> said = finish(*port, [] { return false; }, &took);
    EXPECT_LT(took, 1s);
    expect_lines(said, {"quorvelle: the setting 1B 72 01 may have printed: the scheduler no longer lists its job"});
}

}  // namespace
