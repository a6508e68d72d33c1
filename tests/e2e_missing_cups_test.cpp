// The built program where libcups is not installed, as on a machine that
// took the package without its Recommends: a CUPS setting ends it with
// status 2 and one line naming the package to install, the name this
// machine's apt offers, within a few seconds whatever apt does. The library
// is hidden in a mount namespace of the program's own (/dev/null bound over
// it), so the machine's copy stays as it is.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/apt_answers.h"
#include "support/e2e_program.h"
#include "support/run_command.h"

namespace {

using namespace e2e;

constexpr const char* REFUSAL = "quorvelle: printing to a CUPS queue or an IPP printer needs ";

std::string names(const std::string& package)
{
    return REFUSAL + package + ", which is not installed (sudo apt-get install " + package + ")\n";
}

const std::string NAMES_BOTH = std::string(REFUSAL) +
                               "the CUPS library (libcups.so.2), which is not installed "
                               "(sudo apt-get install libcups2t64, or libcups2 before Debian 13)\n";

// The file that the program's dlopen would load.
std::string cups_library_file()
{
    void* library = dlopen("libcups.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        return {};
    }
    link_map* map = nullptr;
    std::string file;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map) {
        file = fs::canonical(map->l_name).string();
    }
    dlclose(library);
    return file;
}

// libcups2 on Debian 12, libcups2t64 from Debian 13 on.
std::string installed_cups_package()
{
    for (const char* package : {"libcups2t64", "libcups2"}) {
        const run::Result status = run::command({"dpkg-query", "-W", "-f=${Status}", package});
        if (status.status == 0 && status.out.ends_with(" installed")) {
            return package;
        }
    }
    return {};
}

// apt-cache as Debian 13's answers when asked in the C locale.
const std::string TRIXIE_APT =
    std::string("[ \"$LC_ALL\" = C ] || exit 1\n/bin/cat <<'END'\n") + apt_answers::DEBIAN_13_CUPS + "END\n";

struct AptCase {
    const char* what;
    const char* apt_cache;  // the script on the PATH; null: the machine's own, "": none at all
    std::string said;       // empty: the package installed here
};

class WithoutCups : public Quorvelle {
protected:
    std::string library;

    void SetUp() override
    {
        Quorvelle::SetUp();
        // A container may refuse it even to root.
        if (run::command({"unshare", "--mount", "true"}).status != 0) {
            GTEST_SKIP() << "hiding the library takes a mount namespace, which this process may not make";
        }
        library = cups_library_file();
        ASSERT_FALSE(library.empty()) << "libcups.so.2 is not on this machine";
    }

    // The program's standard error, with the setting naming a CUPS queue.
    std::string refusal(const AptCase& c)
    {
        const fs::path bin = dir / "bin";
        fs::create_directory(bin);
        if (c.apt_cache && *c.apt_cache) {
            std::ofstream(bin / "apt-cache") << "#!/bin/sh\n" << c.apt_cache;
            fs::permissions(bin / "apt-cache", fs::perms::owner_all);
        }
        const std::string errors = (dir / "stderr.txt").string();
        Launch how = launch({{"QUORVELLE_PRINTER", "cups:lq"},
                             {"PATH", c.apt_cache ? bin.string() : "/usr/bin:/bin"}});
        how.argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "/bin/mount --bind /dev/null \"$0\" && exec \"$1\" 2>\"$2\"", library, QUORVELLE_BINARY,
                    errors};
        start(how);
        expect_exit_status(2);
        std::ifstream in(errors);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(WithoutCups, TheRefusalNamesThePackageAptOffersHere)
{
    const AptCase cases[] = {
        {"this machine's apt", nullptr, ""},
        {"Debian 13's apt", TRIXIE_APT.c_str(), names("libcups2t64")},
        {"an apt that knows neither", "echo 'N: Unable to locate package libcups2t64' >&2\n", NAMES_BOTH},
        {"an apt that never answers", "/bin/sleep 60\n", NAMES_BOTH},
        {"no apt", "", NAMES_BOTH},
    };
    const std::string here = installed_cups_package();
    ASSERT_FALSE(here.empty()) << "neither libcups2t64 nor libcups2 is installed";
    for (const AptCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(refusal(c), c.said.empty() ? names(here) : c.said);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
        EXPECT_EQ(term->output(), "") << "nothing on the terminal";
    }
}

}  // namespace
