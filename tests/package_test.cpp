// The package that make deb builds, as a user gets it: its control fields
// and files, lintian's verdict, and dpkg installing it into a scratch root
// where the program runs from PATH and dpkg -r takes every file away again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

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

// The package names in a Depends or Recommends field, versions left out.
std::set<std::string> package_names(const std::string& field)
{
    std::set<std::string> names;
    std::istringstream items(field);
    for (std::string item; std::getline(items, item, ',');) {
        const size_t start = item.find_first_not_of(' ');
        const size_t end = item.find_first_of(" (", start);
        names.insert(item.substr(start, end - start));
    }
    return names;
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
        ASSERT_TRUE(fs::exists(deb)) << deb << " is missing: CTest's make_deb builds it, as does\n  make deb BUILD="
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
    // with the version its symbols need.
    const std::string depends = field("Depends");
    const std::set<std::string> linked = package_names(depends);
    EXPECT_TRUE(linked.contains("libc6")) << depends;
    EXPECT_TRUE(linked.contains("libtinfo6")) << depends;
    EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
    // The sound card's and the scheduler's libraries are loaded only when
    // needed: a machine without them still runs the program.
    EXPECT_FALSE(linked.contains("libasound2")) << depends;
    EXPECT_FALSE(linked.contains("libcups2")) << depends;
    EXPECT_EQ(package_names(field("Recommends")), (std::set<std::string>{"libasound2", "libcups2"}));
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

TEST_F(Package, LintianFindsNoErrors)
{
    const run::Result lintian = run::command({"lintian", "--fail-on", "error", deb.string()});
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    EXPECT_EQ(lintian.out.find("E: "), std::string::npos) << lintian.out;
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
