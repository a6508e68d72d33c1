// Asking apt which of a library's names it can install, and running a
// system command for its output within a bound: the command's output read
// in the C locale, its late or failed answers taken as none, and nothing
// of it left running.
#include "platform/host/process/apt_candidate.h"
#include "platform/host/process/command_output.h"
#include "support/apt_answers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::vector<std::string> CUPS_NAMES = {"libcups2t64", "libcups2"};

constexpr const char* BOOKWORM = R"(libcups2:
  Installed: 2.4.2-3+deb12u11
  Candidate: 2.4.2-3+deb12u11
  Version table:
 *** 2.4.2-3+deb12u11 500
        500 file:/srv/mirror bookworm-security/main amd64 Packages
        100 /var/lib/dpkg/status
)";

constexpr const char* TRIXIE = apt_answers::DEBIAN_13_CUPS;

TEST(AptCandidate, TheFirstNameWithAVersionToInstall)
{
    struct Case {
        const char* what;
        std::string policy;
        std::vector<std::string> names;
        const char* chosen;
    };
    const Case cases[] = {
        {"only the old name known", BOOKWORM, CUPS_NAMES, "libcups2"},
        {"the old name virtual", TRIXIE, CUPS_NAMES, "libcups2t64"},
        {"the order asked for, not apt's", std::string(BOOKWORM) + "libcups2t64:\n  Candidate: 2.5\n", CUPS_NAMES,
         "libcups2t64"},
        {"a name asked for alone", TRIXIE, {"libcups2"}, ""},
        {"a candidate under another package", "libcupsfilters2:\n  Candidate: 1.0\n", CUPS_NAMES, ""},
        {"nothing known", "", CUPS_NAMES, ""},
        {"a candidate line before any package", "  Candidate: 2.4\nlibcups2:\n  Candidate: (none)\n", CUPS_NAMES,
         ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::first_with_candidate(c.policy, c.names), c.chosen) << c.what;
    }
}

// A scratch folder for the commands' files, removed at the end.
class Commands : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        char name[] = "/tmp/quorvelle-command-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Commands, OutputOfACommandThatSucceedsInTheCLocale)
{
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    const auto output = host::command_output({"sh", "-c", "echo \"$LC_ALL\"; echo out; echo err >&2; cat"}, 5s);
    unsetenv("LC_ALL");
    EXPECT_EQ(output, "C\nout\n");
}

TEST_F(Commands, NoOutputFromACommandThatFailsOrIsNotThere)
{
    EXPECT_EQ(host::command_output({"sh", "-c", "echo partial; exit 1"}, 5s), std::nullopt);
    EXPECT_EQ(host::command_output({"sh", "-c", "kill -9 $$"}, 5s), std::nullopt);
    EXPECT_EQ(host::command_output({"quorvelle-no-such-command"}, 5s), std::nullopt);
    EXPECT_EQ(host::command_output({}, 5s), std::nullopt);
}

// A command past its bound, whether a child of its own holds the output
// open or it has closed its output and goes on: the answer comes at the
// bound, and the command and its child are ended.
TEST_F(Commands, ALateCommandIsEndedWithItsChildrenAtTheBound)
{
    struct Case {
        const char* what;
        const char* script;  // $0: the file for the child's process id
    };
    const Case cases[] = {
        {"the output held open", "sleep 60 & echo $! > \"$0\"; echo early; wait"},
        {"the output closed", "exec >&-; sleep 60 & echo $! > \"$0\"; wait"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path child_pid = dir / "child";
        const auto begun = std::chrono::steady_clock::now();
        const auto output = host::command_output({"sh", "-c", c.script, child_pid.string()}, 300ms);
        const auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_EQ(output, std::nullopt);
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 10s);

        pid_t child = 0;
        std::ifstream(child_pid) >> child;
        ASSERT_GT(child, 0);
        // Killed, the orphan is reaped by whoever adopted it: wait until
        // its process is gone or a zombie.
        const auto ended = [child] {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string pid, name, state;
            return !(stat >> pid >> name >> state) || state == "Z";
        };
        for (int look = 0; look < 1000 && !ended(); ++look) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(ended()) << "sleep " << child << " still runs";
        fs::remove(child_pid);
    }
}

TEST_F(Commands, AptIsAskedOnThePathAndItsLateAnswerIsNone)
{
    const auto apt_cache = [this](const std::string& script) {
        const fs::path path = dir / "apt-cache";
        std::ofstream(path) << "#!/bin/sh\n" << script;
        fs::permissions(path, fs::perms::owner_all);
    };
    const std::string saved_path = std::getenv("PATH");
    setenv("PATH", (dir.string() + ":" + saved_path).c_str(), 1);

    apt_cache("[ \"$1 $2 $3\" = \"policy libcups2t64 libcups2\" ] && cat <<'END'\n" + std::string(TRIXIE) + "END\n");
    EXPECT_EQ(host::apt_candidate(CUPS_NAMES, 5s), "libcups2t64");
    apt_cache("echo 'N: Unable to locate package libcups2t64' >&2\n");
    EXPECT_EQ(host::apt_candidate(CUPS_NAMES, 5s), "");
    apt_cache("sleep 60\ncat <<'END'\n" + std::string(TRIXIE) + "END\n");
    EXPECT_EQ(host::apt_candidate(CUPS_NAMES, 200ms), "");

    setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
