// IPP printers as the first parallel port: what a printer's attributes say
// it takes, and the port against a real IPP printer (ippeveprinter) that
// the test starts on a loopback port, directly and behind a private CUPS
// scheduler's queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/printer/printer_ipp_capabilities.h"
#include "platform/host/printer/printer_port.h"
#include "support/hex_text.h"
#include "support/port_commands.h"
#include "support/ipp_printer.h"
#include "support/lprint_server.h"
#include "support/print_server.h"
#include "support/private_cupsd.h"
#include "support/test_daemon.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using host::PrinterAttributes;

using test_support::hex;

// ---- What a printer takes

TEST(IppCapabilities, TheFormatIsTheFirstOfRawPrinterSpecificAndOctetStreamThatIsListed)
{
    struct Case {
        const char* name;
        std::vector<std::string> listed;
        const char* format;  // empty: none our bytes can go as
    };
    const Case cases[] = {
        {"a CUPS queue", {"application/octet-stream", "application/pdf", "application/vnd.cups-raw", "text/plain"},
         "application/vnd.cups-raw"},
        {"raw before a printer-specific type", {"application/vnd.epson.escp", "application/vnd.cups-raw"},
         "application/vnd.cups-raw"},
        {"the PWG's printer-specific type", {"application/octet-stream", "application/vnd.printer-specific"},
         "application/vnd.printer-specific"},
        {"an ESC/P type", {"application/pdf", "application/vnd.epson.escp", "application/octet-stream"},
         "application/vnd.epson.escp"},
        {"an ESC/P 2 type", {"image/pwg-raster", "application/vnd.epson-esc-p2"}, "application/vnd.epson-esc-p2"},
        {"names are matched without case", {"Application/VND.CUPS-RAW"}, "Application/VND.CUPS-RAW"},
        {"octet-stream alone", {"application/octet-stream"}, "application/octet-stream"},
        {"only formats that are not bytes for the printer", {"application/pdf", "image/pwg-raster", "image/urf"}, ""},
        {"escp outside vnd. is no printer language", {"text/escp"}, ""},
        {"an empty list", {}, ""},
    };
    for (const Case& c : cases) {
        const PrinterAttributes attributes{{"document-format-supported", c.listed}};
        EXPECT_EQ(host::capabilities_from(attributes).document_format, c.format) << c.name;
    }
    EXPECT_EQ(host::capabilities_from({}).document_format, "application/octet-stream")
        << "a printer that lists no formats takes the IPP default";
}

TEST(IppCapabilities, OnlyTheJobAttributesThePrinterKnows)
{
    struct Case {
        const char* name;
        PrinterAttributes attributes;
        bool sheets;
        bool hold;
        bool cancel_after;
    };
    // As CUPS 2.4 and ippeveprinter list them.
    const PrinterAttributes cups{
        {"job-creation-attributes-supported", {"copies", "job-hold-until", "job-name", "job-sheets", "sides"}},
        {"job-sheets-supported", {"none", "standard"}},
        {"job-hold-until-supported", {"no-hold", "indefinite"}},
        {"job-cancel-after-supported", {}},
    };
    const PrinterAttributes ippeveprinter{
        {"job-creation-attributes-supported", {"copies", "job-name", "job-priority", "sides"}},
        {"job-sheets-supported", {"none"}},
    };
    const Case cases[] = {
        {"a CUPS queue", cups, true, true, true},
        {"ippeveprinter", ippeveprinter, false, false, false},
        {"nothing listed", {}, false, false, false},
        {"hold named at creation only", {{"job-creation-attributes-supported", {"job-hold-until"}}}, false, true,
         false},
        {"banners without none cannot be turned off", {{"job-sheets-supported", {"standard"}}}, false, false, false},
        {"a banner besides none", {{"job-sheets-supported", {"standard", "none"}}}, true, false, false},
    };
    for (const Case& c : cases) {
        const host::PrinterCapabilities takes = host::capabilities_from(c.attributes);
        EXPECT_EQ(takes.job_sheets, c.sheets) << c.name;
        EXPECT_EQ(takes.job_hold_until, c.hold) << c.name;
        EXPECT_EQ(takes.job_cancel_after, c.cancel_after) << c.name;
    }
}

// ---- The port against ippeveprinter

constexpr const char* RAW_AND_OCTET_STREAM = "application/vnd.cups-raw,application/octet-stream";

class IppPort : public ::testing::Test {
protected:
    void start(const std::string& formats)
    {
        printer = std::make_unique<ipp_printer::TestPrinter>(formats);
        ASSERT_TRUE(printer->started()) << printer->log();
        // libcups keeps what it learns of a TLS printer under HOME.
        setenv("HOME", printer->home().c_str(), 1);
    }

    void TearDown() override
    {
        unsetenv("CUPS_SERVER");
        if (home_) {
            setenv("HOME", home_->c_str(), 1);
        }
    }

    std::unique_ptr<host::PrinterPort> open(const std::string& setting)
    {
        return port_commands::open_port(setting, options);
    }

    static uint8_t send(host::PrinterPort& port, const Bytes& bytes) { return port_commands::send(port, bytes); }

    // The status read again, as at each key of the message, while the
    // command is still going (0x11); the last one.
    static uint8_t settled(host::PrinterPort& port, uint8_t status)
    {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (status == 0x11 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            status = port.status();
        }
        return status;
    }

    static uint8_t send_settled(host::PrinterPort& port, const Bytes& bytes) { return settled(port, send(port, bytes)); }

    // The printer's documents once it has taken count of them.
    std::vector<ipp_printer::Document> documents(std::size_t count) const
    {
        EXPECT_TRUE(printer->wait_for_documents(count)) << printer->log();
        return printer->documents();
    }

    std::optional<std::string> home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME"))
                                                           : std::nullopt;
    std::unique_ptr<ipp_printer::TestPrinter> printer;
    host::PrinterPortOptions options;
};

const Bytes COMMANDS[] = {{0x1B, 0x72, 0x01}, {0x1B, 0x43, 0x00, 0x0B}, {0x1B, 0x40}, {0x0F}};

// Straight to the printer, in the clear and over TLS.
class IppAddress : public IppPort, public ::testing::WithParamInterface<const char*> {};

TEST_P(IppAddress, EachCommandIsOneDocumentOfExactlyItsBytesInTheRawFormat)
{
    ASSERT_NO_FATAL_FAILURE(start(RAW_AND_OCTET_STREAM));
    std::unique_ptr<host::PrinterPort> port = open(printer->uri(GetParam()));
    ASSERT_TRUE(port);
    for (const Bytes& command : COMMANDS) {
        EXPECT_EQ(hex(port->status()), hex(0x90)) << printer->log();
        EXPECT_EQ(hex(send_settled(*port, command)), hex(0x90)) << hex(command);
    }
    const std::vector<ipp_printer::Document> got = documents(std::size(COMMANDS));
    ASSERT_EQ(got.size(), std::size(COMMANDS));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(hex(got[i].bytes), hex(COMMANDS[i])) << "document " << i;
        EXPECT_EQ(got[i].format, "application/vnd.cups-raw") << "document " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(IppPort, IppAddress, ::testing::Values("ipp", "ipps"));

TEST_F(IppPort, APrinterSpecificTypeIsUsedWhereRawIsNotListed)
{
    ASSERT_NO_FATAL_FAILURE(start("application/octet-stream,application/vnd.epson.escp"));
    std::unique_ptr<host::PrinterPort> port = open(printer->uri());
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90)) << printer->log();
    EXPECT_EQ(hex(send_settled(*port, {0x1B, 0x78, 0x01})), hex(0x90));
    const std::vector<ipp_printer::Document> got = documents(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].bytes), hex({0x1B, 0x78, 0x01}));
    EXPECT_EQ(got[0].format, "application/vnd.epson.escp");
}

// An IPP Everywhere printer types octet-stream itself and refuses ESC/P
// bytes: the command does not go out, and the printer reads not ready
// from then on, rather than refusing each setting in turn.
TEST_F(IppPort, APrinterThatRefusesOurBytesAsOctetStreamReadsNotReady)
{
    ASSERT_NO_FATAL_FAILURE(start("application/octet-stream"));
    std::unique_ptr<host::PrinterPort> port = open(printer->uri());
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90)) << printer->log();
    const uint8_t after = send(*port, {0x1B, 0x40, 0x1B, 0x43, 0x00, 0x05});
    EXPECT_NE(after & 0x09, 0) << hex(after);
    EXPECT_NE(hex(port->status()), hex(0x90)) << "the look after a command that did not go out";
    EXPECT_EQ(hex(port->status()), hex(0x80));
    EXPECT_EQ(hex(port->status()), hex(0x80));
    EXPECT_NE(printer->log().find("client-error-attributes-or-values-not-supported"), std::string::npos)
        << printer->log();
    EXPECT_TRUE(printer->documents().empty());
}

// Started again with a raw format, the printer takes the next setting.
TEST_F(IppPort, APrinterThatRefusedOurBytesTakesThemOnceItListsARawFormat)
{
    ASSERT_NO_FATAL_FAILURE(start("application/octet-stream"));
    std::unique_ptr<host::PrinterPort> port = open(printer->uri());
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90)) << printer->log();
    const uint8_t refused = send(*port, {0x1B, 0x40});
    EXPECT_NE(refused & 0x09, 0) << hex(refused);
    printer->kill();
    ASSERT_TRUE(printer->start(RAW_AND_OCTET_STREAM)) << printer->log();
    EXPECT_NE(hex(port->status()), hex(0x90)) << "the look after a command that did not go out";
    EXPECT_EQ(hex(port->status()), hex(0x90)) << printer->log();
    EXPECT_EQ(hex(send_settled(*port, {0x1B, 0x40})), hex(0x90)) << printer->log();
    const std::vector<ipp_printer::Document> got = documents(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].bytes), hex({0x1B, 0x40}));
    EXPECT_EQ(got[0].format, "application/vnd.cups-raw");
}

TEST_F(IppPort, AWrongPathReadsAbsentAndSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(start(RAW_AND_OCTET_STREAM));
    for (const char* path : {"/ipp/printer", "/printers/lq", "/classes/office"}) {
        std::unique_ptr<host::PrinterPort> port = open(printer->uri("ipp", path));
        ASSERT_TRUE(port);
        EXPECT_EQ(hex(port->status()), hex(0x09)) << path;
        const uint8_t after = send(*port, {0x1B, 0x40});
        EXPECT_NE(after & 0x09, 0) << path << ": " << hex(after);
    }
    EXPECT_TRUE(printer->documents().empty());
}

// A command while the printer is gone does not go out, and is not printed
// when it comes back; the next one is, once.
TEST_F(IppPort, APrinterKilledAndStartedAgainTakesTheNextCommandOnce)
{
    ASSERT_NO_FATAL_FAILURE(start(RAW_AND_OCTET_STREAM));
    std::unique_ptr<host::PrinterPort> port = open(printer->uri());
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90)) << printer->log();
    EXPECT_EQ(hex(send_settled(*port, {0x1B, 0x72, 0x01})), hex(0x90));
    ASSERT_EQ(documents(1).size(), 1u);

    printer->kill();
    EXPECT_EQ(hex(port->status()), hex(0x09));
    const uint8_t lost = send(*port, {0x1B, 0x72, 0x02});
    EXPECT_NE(lost & 0x09, 0) << hex(lost);

    ASSERT_TRUE(printer->start()) << printer->log();
    EXPECT_NE(hex(port->status()), hex(0x90)) << "the look after a command that did not go out";
    EXPECT_EQ(hex(port->status()), hex(0x90)) << printer->log();
    EXPECT_EQ(hex(send_settled(*port, {0x1B, 0x72, 0x04})), hex(0x90)) << printer->log();
    const std::vector<ipp_printer::Document> got = documents(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(hex(got[0].bytes), hex({0x1B, 0x72, 0x01}));
    EXPECT_EQ(hex(got[1].bytes), hex({0x1B, 0x72, 0x04}));
}

// A printer printing our job: the command is still going, and the
// setting after it is not sent, until the printer has done it; then the
// next goes at once.
TEST_F(IppPort, APrinterPrintingOurJobKeepsTheCommandGoingUntilItIsDone)
{
    ASSERT_NO_FATAL_FAILURE(start(RAW_AND_OCTET_STREAM));
    printer->hold_jobs(true);
    std::unique_ptr<host::PrinterPort> port = open(printer->uri());
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90)) << printer->log();
    EXPECT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), hex(0x11));
    EXPECT_EQ(hex(port->status()), hex(0x11));
    EXPECT_TRUE(printer->documents().empty());
    printer->hold_jobs(false);
    EXPECT_EQ(hex(settled(*port, 0x11)), hex(0x90)) << printer->log();
    EXPECT_EQ(hex(send_settled(*port, {0x1B, 0x72, 0x02})), hex(0x90)) << printer->log();
    const std::vector<ipp_printer::Document> got = documents(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(hex(got[0].bytes), hex({0x1B, 0x72, 0x01}));
    EXPECT_EQ(hex(got[1].bytes), hex({0x1B, 0x72, 0x02}));
}

// The deadline cancels only what has not begun: a job the printer is
// printing at its deadline is left to finish, still going, and is named
// as one that may still print if the program ends first.
TEST_F(IppPort, AJobPrintingAtItsDeadlineIsLeftToFinish)
{
    ASSERT_NO_FATAL_FAILURE(start(RAW_AND_OCTET_STREAM));
    options.tail_bound = 300ms;
    printer->hold_jobs(true);
    std::unique_ptr<host::PrinterPort> port = open(printer->uri());
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90)) << printer->log();
    EXPECT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), hex(0x11));
    EXPECT_EQ(hex(port->status()), hex(0x11));
    port->deliver();
    EXPECT_EQ(printer->log().find("Cancel-Job"), std::string::npos) << printer->log();
    std::vector<std::string> said;
    port->finish([&](const std::string& line) { said.push_back(line); }, []() -> const char* { return "Ctrl-C"; });
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "quorvelle: the setting 1B 72 01 may still print: it had begun printing");
    EXPECT_EQ(printer->log().find("Cancel-Job"), std::string::npos) << printer->log();
    printer->hold_jobs(false);
    EXPECT_EQ(documents(1).size(), 1u);
}

// A printer that stops answering while it prints our job: each look still
// ends within about 2 s, still going, and the command is never sent again.
TEST_F(IppPort, AStoppedPrinterWithAJobOutstandingIsLookedAtWithinTheBound)
{
    ASSERT_NO_FATAL_FAILURE(start(RAW_AND_OCTET_STREAM));
    printer->hold_jobs(true);
    std::unique_ptr<host::PrinterPort> port = open(printer->uri());
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), hex(0x90)) << printer->log();
    EXPECT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), hex(0x11));
    printer->freeze(true);
    for (int look = 0; look < 2; ++look) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(hex(port->status()), hex(0x11));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "look " << look;
    }
    printer->freeze(false);
    printer->hold_jobs(false);
    EXPECT_EQ(hex(settled(*port, 0x11)), hex(0x90)) << printer->log();
    EXPECT_EQ(documents(1).size(), 1u);
}

// ---- A printer application for label printers

// lprint with a label driver lists octet-stream beside its own label
// language and page formats: it takes what it gets as a document to
// recognise, and fails ESC/P bytes. The setting is not printed and the
// user is told: no chime, nothing at its device, and the setting (or the
// printer's refusal) named.
TEST(LabelPrinter, TheSettingIsRefusedWithNoChimeAndNothingPrinted)
{
    e2e::PrintServer device;
    lprint::LabelPrinter printer(device.setting());
    ASSERT_TRUE(printer.started()) << printer.log();
    host::PrinterPortOptions options;
    std::unique_ptr<host::PrinterPort> port = port_commands::open_port(printer.uri(), options);
    ASSERT_TRUE(port);
    uint8_t status = port->status();
    if (status == 0x90) {
        status = port_commands::send(*port, {0x1B, 0x72, 0x01});
        for (const auto end = std::chrono::steady_clock::now() + 20s;
             status == 0x11 && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(20ms);
            status = port->status();
        }
        EXPECT_NE(status & 0x01, 0) << hex(status);
        EXPECT_NE(hex(port->status()), hex(0x90));
    }
    EXPECT_NE(hex(status), hex(0x90));
    EXPECT_FALSE(port->not_ready_cause().empty());
    EXPECT_FALSE(device.accepted() && !device.read().empty()) << hex(device.read());
    std::vector<std::string> said;
    port->finish([&](const std::string& line) { said.push_back(line); }, []() -> const char* { return "Ctrl-C"; });
    for (const std::string& line : said) {
        EXPECT_TRUE(line.starts_with("quorvelle: the setting 1B 72 01 was not printed: ")) << line;
    }
}

// ---- Behind a CUPS queue whose device is the IPP printer

TEST_F(IppPort, ACupsQueueInFrontOfThePrinterPassesEachCommandOnce)
{
    ASSERT_NO_FATAL_FAILURE(start(RAW_AND_OCTET_STREAM));
    cupsd::PrivateScheduler scheduler;
    ASSERT_TRUE(scheduler.started()) << scheduler.log();
    std::string error;
    ASSERT_TRUE(scheduler.add_queue("front", {"-v", printer->uri()}, error)) << error;
    setenv("CUPS_SERVER", scheduler.socket().c_str(), 1);
    std::unique_ptr<host::PrinterPort> port = open("cups:front");
    ASSERT_TRUE(port);
    for (std::size_t i = 0; i < std::size(COMMANDS); ++i) {
        EXPECT_EQ(hex(port->status()), hex(0x90)) << scheduler.log();
        EXPECT_EQ(hex(send_settled(*port, COMMANDS[i])), hex(0x90)) << hex(COMMANDS[i]);
        // One at a time, so that the order is the commands'.
        ASSERT_TRUE(printer->wait_for_documents(i + 1)) << scheduler.log() << printer->log();
    }
    const std::vector<ipp_printer::Document> got = printer->documents();
    ASSERT_EQ(got.size(), std::size(COMMANDS));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(hex(got[i].bytes), hex(COMMANDS[i])) << "document " << i;
    }
}

}  // namespace
