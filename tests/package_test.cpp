// The package that make deb builds, as a user gets it: its control fields
// and files, the program's libraries and hardening as built with Debian's
// flags, lintian's verdict, and dpkg installing it into a scratch root
// where the program runs from PATH and dpkg -r takes every file away again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/installed_program.h"
#include "support/pty_terminal.h"
#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;

// The release build that CTest's make_deb runs `make deb` in.
const fs::path DEB_BUILD_DIR = QUORVELLE_DEB_BUILD;

const std::set<std::string> PACKAGE_FILES = {
    "./usr/bin/quorvelle",
    "./usr/share/doc/quorvelle/changelog.gz",
    "./usr/share/doc/quorvelle/copyright",
    "./usr/share/man/man1/quorvelle.1.gz",
};

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The items of a Depends or Recommends field, each the names of its
// alternatives ("a | b"), versions left out.
std::vector<std::set<std::string>> relations(const std::string& field)
{
    std::vector<std::set<std::string>> items;
    std::istringstream fields(field);
    for (std::string item; std::getline(fields, item, ',');) {
        std::set<std::string>& alternatives = items.emplace_back();
        std::istringstream choices(item);
        for (std::string choice; std::getline(choices, choice, '|');) {
            const size_t start = choice.find_first_not_of(' ');
            const size_t end = choice.find_first_of(" (", start);
            alternatives.insert(choice.substr(start, end - start));
        }
    }
    return items;
}

// Every package name in a Depends or Recommends field.
std::set<std::string> package_names(const std::string& field)
{
    std::set<std::string> names;
    for (const std::set<std::string>& alternatives : relations(field)) {
        names.insert(alternatives.begin(), alternatives.end());
    }
    return names;
}

bool installed_here(const std::string& package)
{
    const run::Result status = run::command({"dpkg-query", "-W", "-f=${Status}", package});
    return status.status == 0 && status.out.ends_with(" installed");
}

class Package : public ::testing::Test {
protected:
    static inline fs::path deb;

    static void SetUpTestSuite()
    {
        const std::string arch = trimmed(run::command({"dpkg", "--print-architecture"}).out);
        deb = DEB_BUILD_DIR / ("quorvelle_" QUORVELLE_VERSION "_" + arch + ".deb");
    }

    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(deb)) << deb << " is missing: CTest's make_deb builds it, as does\n  make deb DEB_BUILD="
                                     << DEB_BUILD_DIR.string();
    }

    static std::string field(const std::string& name)
    {
        return trimmed(run::command({"dpkg-deb", "--field", deb.string(), name}).out);
    }
};

TEST_F(Package, ControlFieldsNameTheProgramAndItsLibraries)
{
    EXPECT_EQ(field("Package"), "quorvelle");
    EXPECT_EQ(field("Version"), std::string(QUORVELLE_VERSION));
    EXPECT_EQ(field("Architecture"), trimmed(run::command({"dpkg", "--print-architecture"}).out));
    EXPECT_EQ(field("Section"), "utils");
    EXPECT_NE(field("Maintainer").find('<'), std::string::npos) << field("Maintainer");

    // Depends comes from the libraries the program is linked with, each
    // with the version its symbols need: the C++ runtime among them.
    const std::string depends = field("Depends");
    const std::set<std::string> linked = package_names(depends);
    for (const char* library : {"libc6", "libtinfo6", "libstdc++6", "libgcc-s1"}) {
        EXPECT_TRUE(linked.contains(library)) << library << " in " << depends;
    }
    EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
    // The sound card's and the scheduler's libraries are loaded only when
    // needed: a machine without them still runs the program.
    for (const char* library : {"libasound2", "libasound2t64", "libcups2", "libcups2t64"}) {
        EXPECT_FALSE(linked.contains(library)) << library << " in " << depends;
    }
}

// Debian 13 renamed both libraries (64-bit time); each Recommends names
// the new name first and the old one beside it, so that apt meets it on
// either release.
TEST_F(Package, RecommendsAreMetUnderEitherNameOfTheLibraries)
{
    const std::string recommends = field("Recommends");
    const std::vector<std::set<std::string>> items = relations(recommends);
    EXPECT_EQ(items, (std::vector<std::set<std::string>>{{"libasound2t64", "libasound2"}, {"libcups2t64", "libcups2"}}))
        << recommends;
    // This machine has both libraries (the build needs their headers), each
    // under the one name its release gives it.
    for (const std::set<std::string>& alternatives : items) {
        const auto met = std::count_if(alternatives.begin(), alternatives.end(), installed_here);
        EXPECT_EQ(met, 1) << *alternatives.begin() << " in " << recommends;
    }
}

TEST_F(Package, HoldsTheProgramTheCompressedPageAndTheCopyright)
{
    const run::Result listing = run::command({"dpkg-deb", "--contents", deb.string()});
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::set<std::string> files;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with('d')) {
            files.insert(line.substr(line.rfind(' ') + 1));
        }
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    }
    EXPECT_EQ(files, PACKAGE_FILES);
}

// Not even a note: the hardening ones included.
TEST_F(Package, LintianFindsNothingToSay)
{
    const run::Result lintian =
        run::command({"lintian", "--display-info", "--fail-on", "error,warning,info", deb.string()});
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    EXPECT_EQ(lintian.out, "");
}

// The program as the package holds it, unpacked into a folder of its own.
class PackagedProgram : public Package {
protected:
    fs::path folder;
    fs::path program;

    void SetUp() override
    {
        Package::SetUp();
        char name[] = "/tmp/quorvelle-unpacked-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        program = folder / "usr/bin/quorvelle";
        const run::Result unpack = run::command({"dpkg-deb", "--extract", deb.string(), folder.string()});
        ASSERT_EQ(unpack.status, 0) << unpack.err;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string readelf(const std::string& what) const
    {
        const run::Result shown = run::command({"readelf", "--wide", what, program.string()});
        EXPECT_EQ(shown.status, 0) << shown.err;
        return shown.out;
    }
};

TEST_F(PackagedProgram, NeedsTheSharedCppRuntimeAndNoLibraryLoadedOnDemand)
{
    std::set<std::string> needed;
    const std::regex entry(R"(\(NEEDED\)\s+Shared library: \[(.+)\])");
    const std::string dynamic = readelf("--dynamic");
    for (std::sregex_iterator it(dynamic.begin(), dynamic.end(), entry), end; it != end; ++it) {
        needed.insert((*it)[1]);
    }
    EXPECT_EQ(needed, (std::set<std::string>{"libc.so.6", "libgcc_s.so.1", "libstdc++.so.6", "libtinfo.so.6"}))
        << dynamic;
}

// What Debian's hardening flags leave in the program, as hardening-check
// looks for it.
TEST_F(PackagedProgram, IsBuiltWithDebiansHardening)
{
    struct Mark {
        const char* what;
        const char* readelf_view;
        const char* pattern;
    };
    const Mark marks[] = {
        {"position-independent", "--file-header", R"(Type:\s+DYN \(Position-Independent Executable)"},
        {"position-independent", "--dynamic", R"(\(FLAGS_1\).*\bPIE\b)"},
        {"read-only relocations", "--program-headers", R"(\bGNU_RELRO\b)"},
        {"relocations bound at start", "--dynamic", R"(\(FLAGS\).*\bBIND_NOW\b)"},
        {"stack protector", "--dyn-syms", R"(\b__stack_chk_fail@)"},
        {"fortified library calls", "--dyn-syms", R"(\b__(?!stack_)\w+_chk@)"},
    };
    for (const Mark& mark : marks) {
        const std::string shown = readelf(mark.readelf_view);
        EXPECT_TRUE(std::regex_search(shown, std::regex(mark.pattern))) << mark.what << ": no " << mark.pattern;
    }
}

class ScratchRoot : public Package {
protected:
    fs::path root;

    void SetUp() override
    {
        Package::SetUp();
        char name[] = "/tmp/quorvelle-dpkg-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        const fs::path admin = root / "var/lib/dpkg";
        fs::create_directories(admin / "updates");
        fs::create_directories(admin / "info");
        // The machine's own package list: dpkg then checks the package's
        // Depends against what this machine has installed.
        fs::copy_file("/var/lib/dpkg/status", admin / "status");
    }
    void TearDown() override { fs::remove_all(root); }

    run::Result dpkg(const std::string& action, const std::string& what) const
    {
        return run::command({"dpkg", "--root=" + root.string(), "--force-script-chrootless", action, what});
    }

    // Every file under the root but dpkg's own records.
    std::set<std::string> files_outside_dpkg() const
    {
        std::set<std::string> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            const std::string relative = fs::relative(entry.path(), root).string();
            if (!entry.is_directory() && !relative.starts_with("var/lib/dpkg/")) {
                files.insert("./" + relative);
            }
        }
        return files;
    }
};

TEST_F(ScratchRoot, InstallsRunsFromPathAndRemovesEveryFile)
{
    const run::Result install = dpkg("--install", deb.string());
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    EXPECT_EQ(files_outside_dpkg(), PACKAGE_FILES);

    const fs::path page = root / "usr/share/man/man1/quorvelle.1.gz";
    const run::Result man = run::command({"env", "LC_ALL=C", "MANWIDTH=80", "man", "-l", page.string()});
    EXPECT_EQ(man.status, 0) << man.err;
    EXPECT_NE(man.out.find("QUORVELLE_PRINTER"), std::string::npos) << man.out;

    pty::Launch launch;
    launch.argv = {"/bin/sh", "-c", "exec quorvelle"};
    launch.env["PATH"] = (root / "usr/bin").string() + ":/usr/bin:/bin";
    expect_starts_and_ends_with_esc(launch, (root / "printer-capture.bin").string());
    fs::remove(root / "printer-capture.bin");

    const run::Result remove = dpkg("--remove", "quorvelle");
    ASSERT_EQ(remove.status, 0) << remove.out << remove.err;
    EXPECT_EQ(files_outside_dpkg(), std::set<std::string>{});
    for (const char* folder : {"usr/share/doc/quorvelle", "usr/bin"}) {
        EXPECT_FALSE(fs::exists(root / folder)) << folder;
    }
}

}  // namespace
