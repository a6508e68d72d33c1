// The built program printing to an IPP printer (ippeveprinter, started by
// the test on a loopback port): each setting one document of exactly its
// bytes where the printer lists a raw format, directly, over TLS and
// behind a CUPS queue; the not-ready message, and nothing printed, where it
// refuses them, is not at the address, or has gone.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "support/e2e_program.h"
#include "support/ipp_printer.h"
#include "support/private_cupsd.h"

namespace {

using namespace e2e;

constexpr const char* RAW_AND_OCTET_STREAM = "application/vnd.cups-raw,application/octet-stream";
const Bytes RED = {0x1B, 0x72, 0x01};
const Bytes INITIALIZE = {0x1B, 0x40};

class IppPrinter : public Quorvelle {
protected:
    std::unique_ptr<ipp_printer::TestPrinter> printer;

    void start_printer(const std::string& formats)
    {
        printer = std::make_unique<ipp_printer::TestPrinter>(formats);
        ASSERT_TRUE(printer->started()) << printer->log();
    }

    // libcups keeps what it learns of a TLS printer under HOME.
    void start_on(const std::string& setting, Env env = {})
    {
        env["QUORVELLE_PRINTER"] = setting;
        env["HOME"] = printer->home().string();
        start_at_main_screen(env);
    }

    std::vector<ipp_printer::Document> documents(std::size_t count) const
    {
        EXPECT_TRUE(printer->wait_for_documents(count)) << printer->log();
        return printer->documents();
    }

    void expect_documents(const std::vector<Bytes>& expected) const
    {
        const std::vector<ipp_printer::Document> got = documents(expected.size());
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(hex(got[i].bytes), hex(expected[i])) << "document " << i;
        }
    }

    // The message with its beep after the keys.
    void message_after(const std::string& keys)
    {
        const int bells = term->bells();
        term->send(keys);
        ASSERT_TRUE(term->wait_until([&] { return term->bells() > bells && term->screen_contains(NOT_READY); }))
            << term->describe_end();
    }

    void red_then_initialize()
    {
        press("C", "Color Menu");
        term->send("R");
        ASSERT_TRUE(printer->wait_for_documents(1)) << printer->log();
        term->send(ESC);
        wait_for_bar("printing Color");
        press("I", "re-Initialize ");
        expect_documents({RED, INITIALIZE});
        EXPECT_FALSE(term->screen_contains(NOT_READY)) << term->screen_text();
    }

    // Ctrl-C at the message; why the printer was not ready is said under
    // the earlier output.
    void ctrl_c_ends_the_program(const std::string& cause)
    {
        term->send("\x03");
        expect_exit_status(128 + SIGINT);
        const std::string said = term->row_text(1) + term->row_text(2);
        EXPECT_EQ(said.rfind("quorvelle: the printer was not ready: " + cause, 0), 0u) << term->screen_text();
        expect_given_back(term->cursor().row);
    }
};

class IppAddress : public IppPrinter, public ::testing::WithParamInterface<const char*> {};

TEST_P(IppAddress, EachSettingIsOneDocumentOfExactlyItsBytes)
{
    ASSERT_NO_FATAL_FAILURE(start_printer(RAW_AND_OCTET_STREAM));
    start_on(printer->uri(GetParam()));
    red_then_initialize();
}

INSTANTIATE_TEST_SUITE_P(IppPrinter, IppAddress, ::testing::Values("ipp", "ipps"));

// ippeveprinter types octet-stream itself and refuses ESC/P bytes: the
// message instead of the chime, at every try, nothing printed, and the
// setting named at the end.
TEST_F(IppPrinter, APrinterThatRefusesRawBytesShowsTheMessageAtEveryTry)
{
    ASSERT_NO_FATAL_FAILURE(start_printer("application/octet-stream"));
    start_on(printer->uri());
    press("C", "Color Menu");
    message_after("R");
    message_after(" ");
    EXPECT_TRUE(printer->documents().empty());
    term->send("\x03");
    expect_exit_status(128 + SIGINT);
    EXPECT_TRUE(term->wait_until([&] {
        return term->screen_contains("quorvelle: the setting 1B 72 01 was not printed: the printer refused it");
    })) << term->screen_text();
}

TEST_F(IppPrinter, AWrongPathShowsTheMessageAndPrintsNothing)
{
    ASSERT_NO_FATAL_FAILURE(start_printer(RAW_AND_OCTET_STREAM));
    start_on(printer->uri("ipp", "/printers/lq"));
    press("C", "Color Menu");
    message_after("R");
    message_after(" ");
    EXPECT_TRUE(printer->documents().empty());
    ctrl_c_ends_the_program("the server has no printer at \"" + printer->uri("ipp", "/printers/lq") + "\"");
}

// The setting chosen while the printer is gone is sent once it is back,
// once.
TEST_F(IppPrinter, APrinterKilledAndStartedAgainGetsTheSettingOnceAfterAKey)
{
    ASSERT_NO_FATAL_FAILURE(start_printer(RAW_AND_OCTET_STREAM));
    start_on(printer->uri());
    press("C", "Color Menu");
    term->send("R");
    expect_documents({RED});
    term->send(ESC);
    wait_for_bar("printing Color");
    printer->kill();
    message_after("I");
    ASSERT_TRUE(printer->start()) << printer->log();
    term->send(" ");
    EXPECT_TRUE(term->wait_until([&] { return !term->screen_contains(NOT_READY); })) << term->screen_text();
    expect_documents({RED, INITIALIZE});
    wait_for_bar("re-Initialize ");
}

// The program ends (Ctrl-C at the message) with a setting printing on the
// printer: having begun, it is left to the printer, not cancelled, and
// named as one that may still print.
TEST_F(IppPrinter, AtTheEndAJobThePrinterHasBegunIsLeftAndNamed)
{
    ASSERT_NO_FATAL_FAILURE(start_printer(RAW_AND_OCTET_STREAM));
    printer->hold_jobs(true);
    start_on(printer->uri());
    press("C", "Color Menu");
    message_after("R");
    term->send("\x03");
    ASSERT_TRUE(term->wait_until([&] { return term->screen_contains("to print (Ctrl-C cancels)") || term->exited(); }))
        << term->describe_end();
    term->send("\x03");
    expect_exit_status(128 + SIGINT);
    EXPECT_TRUE(term->wait_until(
        [&] { return term->screen_contains("quorvelle: the setting 1B 72 01 may still print: it had begun printing"); }))
        << term->screen_text();
    EXPECT_EQ(printer->log().find("Cancel-Job"), std::string::npos) << printer->log();
    printer->hold_jobs(false);
    expect_documents({RED});
}

TEST_F(IppPrinter, ACupsQueueInFrontOfThePrinterPassesEachSettingOnce)
{
    ASSERT_NO_FATAL_FAILURE(start_printer(RAW_AND_OCTET_STREAM));
    cupsd::PrivateScheduler scheduler;
    ASSERT_TRUE(scheduler.started()) << scheduler.log();
    std::string error;
    ASSERT_TRUE(scheduler.add_queue("front", {"-v", printer->uri()}, error)) << error;
    Env env;
    for (const auto& [name, value] : scheduler.env()) {
        env[name] = value;
    }
    start_on("cups:front", env);
    red_then_initialize();
}

}  // namespace
