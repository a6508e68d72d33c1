// The built program printing through CUPS, to a private scheduler that the
// test starts and stops: each setting one job of exactly its bytes, no
// banner, and the not-ready message for every state of the queue that
// cannot print a setting now, until it can.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "support/e2e_program.h"
#include "support/private_cupsd.h"

namespace {

using namespace e2e;

constexpr const char* NOT_READY = " Make sure printer is ON and ON LINE! ";
constexpr const char* QUEUE = "lq";

class CupsQueue : public Quorvelle {
protected:
    cupsd::PrivateScheduler scheduler;

    void SetUp() override
    {
        Quorvelle::SetUp();
        ASSERT_TRUE(scheduler.started()) << scheduler.log();
        add_queue(QUEUE);
    }

    void add_queue(const std::string& name, const std::vector<std::string>& options = {}) const
    {
        std::string error;
        ASSERT_TRUE(scheduler.add_queue(name, options, error)) << error;
    }

    void client(const std::vector<std::string>& args) const
    {
        const run::Result done = scheduler.client(args);
        ASSERT_EQ(done.status, 0) << done.out << done.err;
    }

    void start_on(const std::string& setting)
    {
        Env env = {{"QUORVELLE_PRINTER", setting}, {"LPDEST", std::nullopt}, {"PRINTER", std::nullopt}};
        for (const auto& [name, value] : scheduler.env()) {
            env[name] = value;
        }
        start_at_main_screen(env);
    }

    // Waits until the queue's printer has taken count jobs and gives them.
    std::vector<cupsd::Job> jobs(std::size_t count, const std::string& queue = QUEUE) const
    {
        EXPECT_TRUE(scheduler.wait_for_jobs(queue, count)) << scheduler.log();
        return scheduler.jobs(queue);
    }

    void expect_job(const cupsd::Job& job, const Bytes& bytes) const { EXPECT_EQ(hex(job.bytes), hex(bytes)); }

    // Red from the colour menu: the not-ready message (with its beep) and
    // no job at all while the queue cannot print it.
    void choose_red_and_see_the_message()
    {
        press("C", "Color Menu");
        press("R", NOT_READY);
        ASSERT_TRUE(term->wait_until([&] { return term->bells() >= 1; })) << term->describe_end();
    }

    // A key at the message, once the queue can print: the setting arrives
    // whole, as the one job after those already there.
    void key_and_expect_red_after(std::size_t jobs_before)
    {
        term->send(" ");
        EXPECT_TRUE(term->wait_until([&] { return !term->screen_contains(NOT_READY); })) << term->screen_text();
        const std::vector<cupsd::Job> got = jobs(jobs_before + 1);
        ASSERT_EQ(got.size(), jobs_before + 1);
        expect_job(got.back(), {0x1B, 0x72, 0x01});
        wait_for_bar("Red ");
    }
};

TEST_F(CupsQueue, EachSettingIsOneJobOfExactlyItsBytes)
{
    start_on(std::string("cups:") + QUEUE);
    press("C", "Color Menu");
    term->send("R");
    ASSERT_EQ(jobs(1).size(), 1u);
    term->send(ESC);
    wait_for_bar("printing Color");
    press("I", "re-Initialize ");
    const std::vector<cupsd::Job> got = jobs(2);
    ASSERT_EQ(got.size(), 2u);
    expect_job(got[0], {0x1B, 0x72, 0x01});
    EXPECT_EQ(got[0].name, "Quorvelle: 1B 72 01");
    expect_job(got[1], {0x1B, 0x40});
    EXPECT_FALSE(term->screen_contains(NOT_READY)) << term->screen_text();
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 2u);
}

TEST_F(CupsQueue, NoBannerOnAQueueWhoseDefaultHasOne)
{
    add_queue("bannered", {"-o", "job-sheets-default=standard,standard"});
    start_on("cups:bannered");
    press("C", "Color Menu");
    term->send("R");
    const std::vector<cupsd::Job> got = jobs(1, "bannered");
    ASSERT_EQ(got.size(), 1u);
    expect_job(got[0], {0x1B, 0x72, 0x01});
}

TEST_F(CupsQueue, TheDefaultDestinationGetsTheSetting)
{
    client({"lpadmin", "-d", QUEUE});
    start_on("cups");
    press("C", "Color Menu");
    term->send("R");
    const std::vector<cupsd::Job> got = jobs(1);
    ASSERT_EQ(got.size(), 1u);
    expect_job(got[0], {0x1B, 0x72, 0x01});
}

TEST_F(CupsQueue, ADisabledQueueShowsTheMessageAndTheSettingArrivesWholeOnceEnabled)
{
    client({"cupsdisable", QUEUE});
    start_on(std::string("cups:") + QUEUE);
    choose_red_and_see_the_message();
    // Nothing held in the stopped queue, to print whenever it is enabled.
    EXPECT_TRUE(scheduler.job_ids(QUEUE).empty());
    client({"cupsenable", QUEUE});
    key_and_expect_red_after(0);
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 1u);
}

TEST_F(CupsQueue, ARejectingQueueShowsTheMessageUntilItAccepts)
{
    client({"cupsreject", QUEUE});
    start_on(std::string("cups:") + QUEUE);
    choose_red_and_see_the_message();
    EXPECT_TRUE(scheduler.job_ids(QUEUE).empty());
    client({"cupsaccept", QUEUE});
    key_and_expect_red_after(0);
}

// The printer reports through the backend during a first setting; the
// next setting finds the queue unable to print.
struct ReportCase {
    const char* name;
    cupsd::Behaviour backend;
    const char* reason;
};

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class PrinterReport : public CupsQueue, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(PrinterReport, ShowsTheMessageAndSendsNothingMore)
{
    const ReportCase& c = GetParam();
    scheduler.set_behaviour(QUEUE, c.backend);
    start_on(std::string("cups:") + QUEUE);
    press("I", "re-Initialize ");
    ASSERT_TRUE(scheduler.wait_for_reason(QUEUE, c.reason)) << scheduler.log();
    choose_red_and_see_the_message();
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 1u);
    term->send("\x03");
    expect_exit_status(128 + SIGINT);
    expect_given_back();
}

INSTANTIATE_TEST_SUITE_P(CupsQueue, PrinterReport,
                         ::testing::Values(ReportCase{"PaperOut", {{"+media-empty-warning"}, 0, false},
                                                      "media-empty-warning"},
                                           ReportCase{"Offline", {{"+offline-report"}, 0, true}, "offline-report"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CupsQueue, AMissingQueueIsNotReadyUntilItIsThere)
{
    start_on("cups:later");
    choose_red_and_see_the_message();
    add_queue("later");
    term->send(" ");
    const std::vector<cupsd::Job> got = jobs(1, "later");
    ASSERT_EQ(got.size(), 1u);
    expect_job(got[0], {0x1B, 0x72, 0x01});
}

TEST_F(CupsQueue, NoSchedulerIsNotReadyAndCtrlCAtTheMessageEndsTheProgram)
{
    scheduler.stop();
    start_on(std::string("cups:") + QUEUE);
    choose_red_and_see_the_message();
    term->send(" ");
    ASSERT_TRUE(term->wait_until([&] { return term->bells() >= 2; })) << term->describe_end();
    EXPECT_TRUE(term->screen_contains(NOT_READY)) << term->screen_text();
    term->send("\x03");
    expect_exit_status(128 + SIGINT);
    expect_given_back();
}

// A queue that takes a job and never finishes it: past the port's bound
// the job is cancelled, so that the setting never prints long after, and
// the next setting is told the printer is not ready.
TEST_F(CupsQueue, AJobThatNeverFinishesIsCancelledAndTheNextSettingSeesTheMessage)
{
    scheduler.set_behaviour(QUEUE, {{}, 0, true});
    start_on(std::string("cups:") + QUEUE);
    press("C", "Color Menu");
    term->send("R");
    ASSERT_TRUE(term->wait_until([&] { return scheduler.job_ids(QUEUE).size() == 1; })) << scheduler.log();
    const int stuck = scheduler.job_ids(QUEUE)[0];
    ASSERT_TRUE(scheduler.wait_for_job_state(stuck, "processing")) << scheduler.log();
    // The port's bound for a command that has begun to go out.
    std::this_thread::sleep_for(10s);
    press("G", NOT_READY);
    EXPECT_TRUE(scheduler.wait_for_job_state(stuck, "canceled")) << scheduler.log();
    EXPECT_TRUE(scheduler.jobs(QUEUE).empty());
}

}  // namespace
