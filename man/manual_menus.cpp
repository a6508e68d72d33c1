// Writes the manual page at build time: the hand-written template with the
// list of menus, made from the program's own tables, in place.
//
//   manual_menus TEMPLATE OUTPUT
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/menu_tree.h"
#include "man/manual.h"

namespace {

std::optional<std::string> read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A page that cannot be written whole is not left behind half written, so
// that the build tries again.
bool write_file(const char* path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    return true;
}

int fail(const std::string& reason)
{
    std::fprintf(stderr, "manual_menus: %s\n", reason.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        return fail("usage: manual_menus TEMPLATE OUTPUT");
    }
    const std::optional<std::string> page_template = read_file(argv[1]);
    if (!page_template) {
        return fail(std::string("cannot read ") + argv[1]);
    }
    std::string error;
    const std::optional<std::string> menus = manual::menus_section(MENU_TREE, error);
    const std::optional<std::string> page =
        menus ? manual::fill_template(*page_template, *menus, QUORVELLE_VERSION, error) : std::nullopt;
    if (!page) {
        return fail(error);
    }
    if (!write_file(argv[2], *page)) {
        return fail(std::string("cannot write ") + argv[2]);
    }
    return 0;
}
