// The built program printing to an IPP printer that answers badly (the
// tests' scripted printer on loopback): a setting whose job's answer is an
// HTTP error or comes two bytes a second, or whose job is listed with
// names and reasons that hold integers, prints once, with no message; a
// printer whose every answer trickles shows the message, answers each key
// within 3 s and is sent nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/e2e_program.h"
#include "support/scripted_ipp_printer.h"

namespace {

using namespace e2e;
using ipp_script::Answers;
using ipp_script::Fault;
using ipp_script::Script;

constexpr auto KEY_BOUND = 3s;
const Bytes RED = {0x1B, 0x72, 0x01};
const Bytes BLUE = {0x1B, 0x72, 0x02};

class BadAnswers : public Quorvelle {
protected:
    std::unique_ptr<ipp_script::ScriptedPrinter> printer;

    void start_on(Script script)
    {
        printer = std::make_unique<ipp_script::ScriptedPrinter>(script);
        ASSERT_TRUE(printer->listening());
        start_at_main_screen({{"QUORVELLE_PRINTER", printer->uri()}});
    }

    bool documents_are(const std::vector<Bytes>& expected) const
    {
        return term->wait_until([&] { return printer->documents().size() >= expected.size(); }) &&
               printer->documents() == expected;
    }

    // A key at the message: the message again, with its beep, within the
    // bound a key is answered in.
    void message_again_after(const std::string& key)
    {
        const int bells = term->bells();
        term->send(key);
        ASSERT_TRUE(term->wait_until([&] { return term->bells() > bells && term->screen_contains(NOT_READY); },
                                     KEY_BOUND))
            << "no answer to the key within 3 s: " << term->describe_end();
    }
};

struct OnceCase {
    const char* name;
    Script script;
};

void PrintTo(const OnceCase& c, std::ostream* out) { *out << c.name; }

class PrintsOnce : public BadAnswers, public ::testing::WithParamInterface<OnceCase> {};

TEST_P(PrintsOnce, EachSettingPrintsOnceWithoutTheMessage)
{
    ASSERT_NO_FATAL_FAILURE(start_on(GetParam().script));
    press("C", "Color Menu");
    term->send("R");
    EXPECT_TRUE(documents_are({RED})) << term->describe_end();
    wait_for_bar("Red   ");
    term->send("B");
    EXPECT_TRUE(documents_are({RED, BLUE})) << term->describe_end();
    wait_for_bar("Blue  ");
    EXPECT_FALSE(term->screen_contains(NOT_READY)) << term->screen_text();
    EXPECT_EQ(term->bells(), 0);
    EXPECT_EQ(printer->documents(), (std::vector<Bytes>{RED, BLUE})) << "a setting sent twice";
}

INSTANTIATE_TEST_SUITE_P(BadAnswers, PrintsOnce,
                         ::testing::Values(OnceCase{"http_504_after_the_job_was_made", {Fault::http_504}},
                                           OnceCase{"at_2_bytes_a_second", {Fault::none, Answers::print_job, 2}},
                                           OnceCase{"names_and_reasons_that_hold_integers",
                                                    {Fault::integer_names, Answers::all}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadAnswers, EveryAnswerAt2BytesASecondShowsTheMessageAndEachKeyIsAnsweredWithin3s)
{
    ASSERT_NO_FATAL_FAILURE(start_on({Fault::none, Answers::looks, 2, Answers::all}));
    press("C", "Color Menu");
    ASSERT_NO_FATAL_FAILURE(message_again_after("R"));
    for (int key = 0; key < 3; ++key) {
        ASSERT_NO_FATAL_FAILURE(message_again_after(" "));
    }
    EXPECT_TRUE(printer->documents().empty());
    term->send("\x03");
    ASSERT_TRUE(term->wait_for_exit(KEY_BOUND)) << term->describe_end();
    EXPECT_EQ(term->exit_status(), 128 + SIGINT);
}

}  // namespace
