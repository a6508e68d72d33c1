// The packages that make deb builds, as a user gets them: the binary
// package's control fields and files, the program's libraries and
// hardening as built with Debian's flags, its debug symbols in the -dbgsym
// package, the source package, lintian's verdict on all of them, the same
// bytes from a build in another directory, and dpkg installing the package
// into a scratch root where the program runs from PATH and dpkg -r takes
// every file away again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The package builds that CTest's make_deb and make_deb_elsewhere run
// `make deb` in.
const fs::path DEB_BUILD_DIR = QUORVELLE_DEB_BUILD;
const fs::path OTHER_DEB_BUILD_DIR = QUORVELLE_OTHER_DEB_BUILD;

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

std::string architecture()
{
    return trimmed(run::command({"dpkg", "--print-architecture"}).out);
}

// The name of a package's .deb file as dpkg-buildpackage writes it.
std::string deb_name(const std::string& package)
{
    return package + "_" QUORVELLE_VERSION "_" + architecture() + ".deb";
}

class Package : public ::testing::Test {
protected:
    static inline fs::path deb;

    static void SetUpTestSuite() { deb = DEB_BUILD_DIR / deb_name("quorvelle"); }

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

// The source package, the binary and -dbgsym packages and the build's
// record, all named in the .changes: not even a pedantic note.
TEST_F(Package, LintianFindsNothingToSayAboutTheSourceOrTheBinaries)
{
    const fs::path changes = DEB_BUILD_DIR / ("quorvelle_" QUORVELLE_VERSION "_" + architecture() + ".changes");
    const run::Result lintian = run::command({"lintian", "--pedantic", "--display-info", "--fail-on",
                                              "error,warning,info,pedantic", changes.string()});
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    EXPECT_EQ(lintian.out, "");
    // A file of the .changes missing makes lintian skip them all, still
    // with status 0.
    EXPECT_EQ(lintian.err.find("Skipping"), std::string::npos) << lintian.err;
}

// A build of the same tree in another directory gives the same bytes: the
// file times are the changelog's, the build directory is mapped out of the
// program and its debug symbols, and so the build id is the same.
TEST_F(Package, SameBytesFromABuildInAnotherDirectory)
{
    for (const char* package : {"quorvelle", "quorvelle-dbgsym"}) {
        const fs::path here = DEB_BUILD_DIR / deb_name(package);
        const fs::path there = OTHER_DEB_BUILD_DIR / deb_name(package);
        const run::Result cmp = run::command({"cmp", here.string(), there.string()});
        EXPECT_EQ(cmp.status, 0) << cmp.out << cmp.err;
    }
}

// What Debian builds from: a native source package of the tree as git
// knows it, debian/ included and no build directory.
TEST_F(Package, SourcePackageIsTheTreeInNativeFormat)
{
    const fs::path dsc = DEB_BUILD_DIR / ("quorvelle_" QUORVELLE_VERSION ".dsc");
    std::ifstream control(dsc);
    std::string text((std::istreambuf_iterator<char>(control)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Format: 3.0 (native)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nBuild-Depends: "), std::string::npos) << text;

    const fs::path tarball = DEB_BUILD_DIR / ("quorvelle_" QUORVELLE_VERSION ".tar.xz");
    const run::Result listing = run::command({"tar", "-tJf", tarball.string()});
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::set<std::string> files;
    std::istringstream lines(listing.out);
    const std::string top = "quorvelle-" QUORVELLE_VERSION "/";
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(line.starts_with(top)) << line;
        const std::string file = line.substr(top.size());
        EXPECT_FALSE(file.starts_with("build/") || file.starts_with("build-test/") ||
                     file.starts_with("build-deb/") || file.starts_with("obj-") || file.starts_with(".git/"))
            << line;
        if (!file.empty() && !file.ends_with('/')) {
            files.insert(file);
        }
    }
    for (const char* file : {"debian/control", "debian/rules", "debian/changelog", "debian/copyright",
                             "debian/source/format", "CMakeLists.txt", "app/main.cpp", "man/quorvelle.1.in"}) {
        EXPECT_TRUE(files.contains(file)) << file;
    }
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

// The -dbgsym package holds the debug symbols of exactly this program,
// found by its build id as gdb looks for them.
TEST_F(PackagedProgram, DebugSymbolsAreInTheDbgsymPackageUnderTheBuildId)
{
    const std::string notes = readelf("--notes");
    std::smatch id;
    ASSERT_TRUE(std::regex_search(notes, id, std::regex(R"(Build ID: ([0-9a-f]{40}))"))) << notes;
    EXPECT_EQ(readelf("--section-headers").find(".debug_info"), std::string::npos) << "the program is stripped";

    const fs::path dbgsym = DEB_BUILD_DIR / deb_name("quorvelle-dbgsym");
    const run::Result unpack = run::command({"dpkg-deb", "--extract", dbgsym.string(), folder.string()});
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const std::string build_id = id[1];
    const fs::path debug_file =
        folder / "usr/lib/debug/.build-id" / build_id.substr(0, 2) / (build_id.substr(2) + ".debug");
    ASSERT_TRUE(fs::exists(debug_file)) << debug_file;
    const run::Result sections = run::command({"readelf", "--wide", "--section-headers", debug_file.string()});
    EXPECT_NE(sections.out.find(".debug_info"), std::string::npos) << sections.out;
    // The symbols of the program's own functions, by name.
    const run::Result symbols = run::command({"nm", "--demangle", debug_file.string()});
    EXPECT_NE(symbols.out.find(" main\n"), std::string::npos) << symbols.err;
}

// The files carry the time of the changelog's newest entry, not the
// build's or the checkout's: the program built, the copyright file copied.
TEST_F(PackagedProgram, FileTimesAreTheChangelogs)
{
    const run::Result stamp = run::command(
        {"dpkg-parsechangelog", "-l", std::string(QUORVELLE_SOURCE_DIR) + "/debian/changelog", "-S", "Timestamp"});
    ASSERT_EQ(stamp.status, 0) << stamp.err;
    for (const fs::path& file : {program, folder / "usr/share/doc/quorvelle/copyright"}) {
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0) << file;
        EXPECT_EQ(status.st_mtime, std::stoll(stamp.out)) << file;
    }
}

class ScratchRoot : public Package {
protected:
    fs::path root;

    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "dpkg installs into a root of its own only as the superuser";
        }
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
    void TearDown() override
    {
        if (!root.empty()) {
            fs::remove_all(root);
        }
    }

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
