// make install into a staging directory, as a package build does it: the
// program and its manual page land under DESTDIR and PREFIX, the installed
// program runs, its page renders, and make uninstall takes exactly those
// files away again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/installed_program.h"
#include "support/pty_terminal.h"
#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;

const fs::path BUILD_DIR = fs::path(QUORVELLE_BINARY).parent_path();
constexpr const char* PREFIX = "/usr";
const std::set<std::string> INSTALLED = {"usr/bin/quorvelle", "usr/share/man/man1/quorvelle.1"};

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Install : public ::testing::Test {
protected:
    fs::path work;     // the staging root and the printer's capture file
    fs::path destdir;

    void SetUp() override
    {
        char name[] = "/tmp/quorvelle-install-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        work = name;
        destdir = work / "root";
    }
    void TearDown() override { fs::remove_all(work); }

    // The top-level make, on the test build, as a fresh process: the make
    // that runs the tests must not hand it its job server.
    run::Result make(const std::string& target) const
    {
        return run::command({"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", "make",
                             "--no-print-directory", "-C", QUORVELLE_SOURCE_DIR, target,
                             "DESTDIR=" + destdir.string(), std::string("PREFIX=") + PREFIX,
                             "BUILD=" + BUILD_DIR.string()});
    }

    // Every file under DESTDIR, relative to it; directories do not count.
    std::set<std::string> staged_files() const
    {
        std::set<std::string> files;
        if (fs::exists(destdir)) {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(destdir)) {
                if (!entry.is_directory()) {
                    files.insert(fs::relative(entry.path(), destdir).string());
                }
            }
        }
        return files;
    }

    void expect_program_starts_and_ends_with_esc() const
    {
        pty::Launch launch;
        launch.argv = {(destdir / "usr/bin/quorvelle").string()};
        expect_starts_and_ends_with_esc(launch, (work / "printer-capture.bin").string());
    }

    void expect_page_renders() const
    {
        const std::string page = (destdir / "usr/share/man/man1/quorvelle.1").string();
        const run::Result man = run::command({"env", "LC_ALL=C", "MANWIDTH=80", "man", "-l", page});
        EXPECT_EQ(man.status, 0) << man.err;
        EXPECT_EQ(man.err, "");
        for (const char* shown : {"QUORVELLE(1)", "EXIT STATUS", "Main menu", "re-Initialize (I)", "1B 72 01",
                                  "(ESC r 1)", "QUORVELLE_PRINTER"}) {
            EXPECT_NE(man.out.find(shown), std::string::npos) << shown << " in\n" << man.out;
        }
    }
};

// One test, in order: installs from the same build directory must not run
// side by side.
TEST_F(Install, InstallsProgramAndPageThatWorkAndUninstallRemovesThem)
{
    const run::Result install = make("install");
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    ASSERT_EQ(staged_files(), INSTALLED);
    const fs::perms program = fs::status(destdir / "usr/bin/quorvelle").permissions();
    EXPECT_NE(program & fs::perms::others_exec, fs::perms::none);
    EXPECT_EQ(read_file(destdir / "usr/share/man/man1/quorvelle.1"), read_file(BUILD_DIR / "quorvelle.1"));

    expect_program_starts_and_ends_with_esc();
    expect_page_renders();

    const run::Result uninstall = make("uninstall");
    ASSERT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
    EXPECT_EQ(staged_files(), std::set<std::string>{});

    const run::Result again = make("uninstall");
    EXPECT_NE(again.status, 0) << "nothing is left to uninstall";
    EXPECT_NE(again.err.find("Nothing to uninstall"), std::string::npos) << again.err;
}

}  // namespace
