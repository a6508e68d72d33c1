// The CUPS and IPP port against printers that answer badly: a scripted IPP
// printer of the test's own on loopback sends HTTP errors after making the
// job, answers cut after their header, bodies that are no IPP message,
// values of the wrong type and answers a few bytes a second. Whatever it
// sends, the port neither crashes nor hangs: each look ends within the
// 3 s a key must be answered in, a setting whose job may have been made is
// never sent again, and nothing goes to a printer that cannot be read.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/host/printer/printer_cups_library.h"
#include "platform/host/printer/printer_cups_queue.h"
#include "platform/host/printer/printer_ipp_capabilities.h"
#include "platform/host/printer/printer_port.h"
#include "support/loopback_socket.h"
#include "support/port_commands.h"
#include "support/scripted_ipp_printer.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using ipp_script::Answers;
using ipp_script::Fault;
using ipp_script::Script;

const Bytes RED = {0x1B, 0x72, 0x01};
const Bytes INITIALIZE = {0x1B, 0x40};
constexpr uint8_t READY = 0x90;
constexpr uint8_t STATUS_NOT_BUSY = 0x80;
constexpr uint8_t STATUS_IO_ERROR = 0x08;
constexpr uint8_t STATUS_TIME_OUT = 0x01;
// What a key may take at most, whatever the printer does.
constexpr auto KEY_BOUND = 3s;

class IppAnswers : public ::testing::Test {
protected:
    void start(Script script)
    {
        printer = std::make_unique<ipp_script::ScriptedPrinter>(script);
        ASSERT_TRUE(printer->listening());
        port = port_commands::open_port(printer->uri(), options);
        ASSERT_TRUE(port);
    }

    // One status read, as a key at the message makes one; it must end
    // within the bound a key is answered in.
    uint8_t look()
    {
        const auto begun = std::chrono::steady_clock::now();
        const uint8_t status = port->status();
        EXPECT_LT(std::chrono::steady_clock::now() - begun, KEY_BOUND) << "a look took too long";
        return status;
    }

    // A setting chosen as the program sends one: a look at each key until
    // the port reads ready, the bytes, a look at each key while they are
    // still going, and all again if they were not taken; each within the
    // bound a key is answered in. True when they went out (the chime),
    // false when keys ran out first.
    bool choose(const Bytes& bytes, int keys)
    {
        for (;;) {
            for (uint8_t status = look(); status != READY; status = look()) {
                if (--keys < 0) {
                    return false;
                }
            }
            const auto begun = std::chrono::steady_clock::now();
            uint8_t status = port_commands::send(*port, bytes);
            EXPECT_LT(std::chrono::steady_clock::now() - begun, KEY_BOUND) << "the command took too long";
            // Still going: looked at again, never sent again.
            while ((status & (STATUS_NOT_BUSY | STATUS_IO_ERROR | STATUS_TIME_OUT)) == STATUS_TIME_OUT) {
                if (--keys < 0) {
                    return false;
                }
                status = look();
            }
            if ((status & STATUS_TIME_OUT) == 0) {
                return true;
            }
        }
    }

    host::PrinterPortOptions options;
    std::unique_ptr<ipp_script::ScriptedPrinter> printer;
    std::unique_ptr<host::PrinterPort> port;
};

struct AnswerCase {
    const char* name;
    Script script;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

// The Print-Job's answer is lost, but the job was made: it is found by its
// name among the printer's jobs, completed, and the setting is not sent
// again; the next setting goes once as well.
class LostPrintJobAnswer : public IppAnswers, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(LostPrintJobAnswer, TheSettingPrintsOnceAndTheNextOneToo)
{
    ASSERT_NO_FATAL_FAILURE(start(GetParam().script));
    EXPECT_TRUE(choose(RED, 4));
    EXPECT_TRUE(choose(INITIALIZE, 4));
    EXPECT_EQ(printer->documents(), (std::vector<Bytes>{RED, INITIALIZE}));
}

INSTANTIATE_TEST_SUITE_P(
    IppAnswers, LostPrintJobAnswer,
    ::testing::Values(AnswerCase{"http_504_after_the_job_was_made", {Fault::http_504}},
                      AnswerCase{"cut_after_its_http_header", {Fault::cut}},
                      AnswerCase{"a_garbled_body", {Fault::garbled}},
                      AnswerCase{"a_job_id_that_is_no_integer", {Fault::wrong_tags}},
                      AnswerCase{"at_20_bytes_a_second", {Fault::none, Answers::print_job, 20}},
                      AnswerCase{"at_2_bytes_a_second", {Fault::none, Answers::print_job, 2}}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// Looks whose answers cannot be read read not ready, within the bound,
// and send nothing; once the printer answers well the setting goes, once.
class UnreadableLooks : public IppAnswers, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UnreadableLooks, ReadNotReadyWithinTheBoundAndSendNothing)
{
    ASSERT_NO_FATAL_FAILURE(start(GetParam().script));
    EXPECT_FALSE(choose(RED, 2));
    EXPECT_TRUE(printer->documents().empty());
    printer->set_script({});
    EXPECT_TRUE(choose(RED, 3));
    EXPECT_EQ(printer->documents(), std::vector<Bytes>{RED});
}

INSTANTIATE_TEST_SUITE_P(
    IppAnswers, UnreadableLooks,
    ::testing::Values(AnswerCase{"http_504", {Fault::http_504, Answers::looks}},
                      AnswerCase{"cut_after_the_header", {Fault::cut, Answers::looks}},
                      AnswerCase{"garbled", {Fault::garbled, Answers::looks}},
                      AnswerCase{"a_printer_state_that_is_text", {Fault::wrong_tags, Answers::looks}},
                      AnswerCase{"larger_than_any_answer", {Fault::oversized, Answers::looks}},
                      AnswerCase{"every_answer_at_20_bytes_a_second", {Fault::none, Answers::looks, 20, Answers::all}},
                      AnswerCase{"every_answer_at_2_bytes_a_second", {Fault::none, Answers::looks, 2, Answers::all}}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// Names and reasons that hold integers are only missing: the second
// setting (the first look at a job of ours) reads its job by id.
TEST_F(IppAnswers, NamesAndReasonsThatHoldIntegersAreReadAsMissing)
{
    ASSERT_NO_FATAL_FAILURE(start({Fault::integer_names, Answers::all}));
    EXPECT_TRUE(choose(RED, 3));
    EXPECT_TRUE(choose(INITIALIZE, 3));
    EXPECT_TRUE(choose(RED, 3));
    EXPECT_EQ(printer->documents(), (std::vector<Bytes>{RED, INITIALIZE, RED}));
}

TEST_F(IppAnswers, EachRequestNamesThePrinterByItsOwnAddress)
{
    ASSERT_NO_FATAL_FAILURE(start({}));
    EXPECT_TRUE(choose(RED, 3));
    const std::vector<ipp_script::Request> requests = printer->requests();
    ASSERT_FALSE(requests.empty());
    for (const ipp_script::Request& request : requests) {
        EXPECT_EQ(request.printer_uri, printer->uri()) << std::hex << request.operation;
    }
}

// A server that takes the connection and then says nothing: each look
// gives up within its bound. (Over TLS the library itself waits at least
// 10 s for the handshake, before the socket is there to cut.)
TEST(SilentServer, EachLookEndsWithinTheBound)
{
    const host::Fd listener = test_support::loopback_socket(SOCK_STREAM, 0);
    ASSERT_TRUE(listener);
    const std::string address = "127.0.0.1:" + std::to_string(test_support::bound_port(listener.get()));
    std::unique_ptr<host::PrinterPort> port =
        port_commands::open_port("ipp://" + address + "/ipp/print", host::PrinterPortOptions{});
    ASSERT_TRUE(port);
    for (int look = 0; look < 2; ++look) {
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_NE(port->status(), READY);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s) << "look " << look;
    }
}

// ---- Addresses

TEST(IppAddress, TheSchemeIsIppsOverTlsAndThePathIsEscaped)
{
    const host::CupsLibrary* cups = host::cups_library();
    ASSERT_TRUE(cups);
    struct Case {
        host::QueueAddress address;
        const char* host;
        int port;
        const char* queue;
        const char* uri;
        const char* resource;
    };
    const Case cases[] = {
        {{"printer.example", 631, "/ipp/print", "", false}, "printer.example", 631, "",
         "ipp://printer.example:631/ipp/print", "/ipp/print"},
        {{"printer.example", 8631, "/ipp/print", "", true}, "printer.example", 8631, "",
         "ipps://printer.example:8631/ipp/print", "/ipp/print"},
        {{"", 0, "", "LQ 570", false}, "/run/cups/cups.sock", 631, "LQ 570", "ipp://localhost:631/printers/LQ%20570",
         "/printers/LQ%20570"},
        {{"box", 631, "/ipp/port 1%", "", false}, "box", 631, "", "ipp://box:631/ipp/port%201%25",
         "/ipp/port%201%25"},
    };
    for (const Case& c : cases) {
        const std::optional<host::PrinterUri> uri = host::printer_uri(*cups, c.address, c.host, c.port, c.queue);
        ASSERT_TRUE(uri) << c.uri;
        EXPECT_EQ(uri->uri, c.uri);
        EXPECT_EQ(uri->resource, c.resource);
    }
}

TEST(IppAddress, AnAddressTooLongForAPrinterUriIsRefusedAtStartInOneLine)
{
    for (const std::string scheme : {"ipp", "ipps"}) {
        std::string error;
        const std::string setting = scheme + "://127.0.0.1:631/" + std::string(1100, 'p');
        EXPECT_FALSE(host::open_printer_port(setting.c_str(), error)) << scheme;
        EXPECT_NE(error.find("cannot be sent to it as an IPP address"), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // Escaped, each space takes three of the 1023 characters.
    std::string error;
    EXPECT_FALSE(host::open_printer_port(("ipp://h/" + std::string(400, ' ')).c_str(), error));
    EXPECT_TRUE(host::open_printer_port(("ipp://127.0.0.1:631/" + std::string(900, 'p')).c_str(), error)) << error;
}

// ---- Formats that carry raw bytes

TEST(IppFormats, OctetStreamBesideFormatsThePrinterTypesItselfIsNoRawFormat)
{
    struct Case {
        const char* name;
        std::vector<std::string> listed;
        const char* format;
    };
    const Case cases[] = {
        {"a print-server box", {"application/octet-stream"}, "application/octet-stream"},
        {"an IPP Everywhere printer",
         {"application/octet-stream", "application/pdf", "image/pwg-raster", "image/urf", "image/jpeg"},
         ""},
        {"a label printer application",
         {"application/octet-stream", "application/vnd.zebra-zpl", "image/png", "image/pwg-raster"},
         ""},
        {"PostScript and PCL", {"application/postscript", "application/vnd.hp-pcl", "application/octet-stream"}, ""},
        {"raw beside everything", {"application/pdf", "application/octet-stream", "application/vnd.cups-raw"},
         "application/vnd.cups-raw"},
        {"ESC/P beside page formats", {"application/pdf", "application/octet-stream", "application/vnd.epson.escp"},
         "application/vnd.epson.escp"},
    };
    for (const Case& c : cases) {
        const host::PrinterAttributes attributes{{"document-format-supported", c.listed}};
        EXPECT_EQ(host::capabilities_from(attributes).document_format, c.format) << c.name;
    }
}

}  // namespace
