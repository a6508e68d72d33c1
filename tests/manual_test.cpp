// The manual page: every menu item leads to the command row it runs, the
// list of menus is written from those rows with roff escaped, and the
// page that the build writes is current and lint-clean.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/dos_shell.h"
#include "app/menu_tree.h"
#include "man/manual.h"
#include "menu/menu_definition.h"
#include "printer/commands.h"
#include "printer/numeric_commands.h"
#include "support/run_command.h"
#include "support/scripted_pc.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// These actions have a row in neither command table. command_items leaves them out, because
// CommandItem demands that exactly one lookup succeeds and would fail on them. An action that
// opens a new submenu has to be added here as well.
const std::set<MenuAction> SUBMENUS_AND_SHELL = {
    app_menu_line_spacing, app_menu_color,    app_menu_printing_style, app_menu_enhancement,
    app_menu_odds_ends,    app_menu_ibm_codes, app_menu_fonts,          app_dos_shell,
};

// A menu without a title of its own gets the name the manual gives it, so test names and expected
// headings share one rule for the null title.
std::string title_of(const MenuDefinition& menu) { return menu.title != nullptr ? menu.title : "Main menu"; }

// The parameter of one CommandItem test.
struct ItemCase {
    std::string name;  // for the test's name
    // Borrowed from a menu in MENU_TREE, so the rows must stay where they are for as long as the
    // tests run.
    const MenuItemRow* item;
};

// The menu's title and the item's text, as letters, digits and underscores.
std::string test_name(const MenuDefinition& menu, const MenuItemRow& item)
{
    const std::string_view text(item.text);
    // Item texts are padded with spaces to widen the bar, and the padding is cut here. For a text
    // of nothing but spaces find_last_not_of gives npos, and adding 1 wraps it to 0, which leaves
    // an empty text. "Red  " in "Color Menu" becomes "Color Menu_Red", and the next step turns
    // that into "Color_Menu_Red".
    std::string name = title_of(menu) + "_" + std::string(text.substr(0, text.find_last_not_of(' ') + 1));
    // GoogleTest accepts only letters, digits and underscores in a parameter name. The cast is
    // needed because isalnum is undefined for a negative char.
    std::replace_if(
        name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
    return name;
}

// Every selectable item of the tree that sends a printer command.
std::vector<ItemCase> command_items()
{
    std::vector<ItemCase> items;
    for (const MenuDefinition* menu : MENU_TREE) {
        for (const MenuItemRow& item : menu->items) {
            // Unselectable items are skipped, and so are the ones whose action has no command row.
            // What is left must be found by cmd_find or cmd_find_numeric.
            if ((item.item_flags & ITEM_UNSELECTABLE) == 0 && !SUBMENUS_AND_SHELL.contains(item.action)) {
                items.push_back({test_name(*menu, item), &item});
            }
        }
    }
    return items;
}

// Combines the scripted screen with one menu item as the parameter, so every item is run on a
// fixture of its own.
class CommandItem : public ScriptedScreen, public ::testing::WithParamInterface<ItemCase> {};

// The row found is the one the action runs: running the item sends the
// row's bytes (with 7 typed into a number dialog).
TEST_P(CommandItem, FindsTheRowItsActionRuns)
{
    const MenuItemRow& item = *GetParam().item;
    const PrinterCommand* fixed = cmd_find(item.action);
    const NumericCommand* numeric = cmd_find_numeric(item.action);
    // Both sides are bools, so they differ when exactly one pointer is null. It has to be an
    // ASSERT, as the code below dereferences numeric whenever fixed is null.
    ASSERT_NE(fixed == nullptr, numeric == nullptr) << "found in exactly one of the two tables";

    Bytes expected;
    if (fixed != nullptr) {
        expected.assign(fixed->bytes.begin(), fixed->bytes.end());
    } else {
        // PRN_NUMBER_BYTE marks the place of the typed number and the other codes are sent as they
        // are. The codes 1B 43 00 n are therefore expected as 1B 43 00 07.
        for (const uint16_t code : numeric->codes) {
            expected.push_back(code == PRN_NUMBER_BYTE ? 7 : static_cast<uint8_t>(code));
        }
        // The keys are queued before the action runs, since the dialog reads them during the call.
        // The number must lie in the range of every numeric row, or the dialog would not send it
        // as typed.
        pc.press_text("7\r");
    }
    item.action();
    // The whole output is compared, so a byte too many fails just as a missing one does.
    EXPECT_EQ(pc.printed(), expected);
}

// The items are turned into tests by name, and GoogleTest requires those names to be unique. Two
// items with the same text in one menu would clash here.
INSTANTIATE_TEST_SUITE_P(MenuTree, CommandItem, ::testing::ValuesIn(command_items()),
                         [](const auto& info) { return info.param.name; });

TEST(CommandLookup, EveryRowOfBothTablesIsReachedFromTheMenus)
{
    // Untyped pointers let rows of both tables share one set.
    std::set<const void*> reached;
    for (const MenuDefinition* menu : MENU_TREE) {
        for (const MenuItemRow& item : menu->items) {
            // Both lookups are made for every item, whatever its kind. The misses all fall
            // together into a single null entry, which is erased after the loop.
            reached.insert(cmd_find(item.action));
            reached.insert(cmd_find_numeric(item.action));
        }
    }
    reached.erase(nullptr);
    std::set<const void*> rows;
    // The loop variable must be a reference, because the address of the row in the table is what
    // the lookup returns. A copy would have another address.
    for (const PrinterCommand& row : PRINTER_COMMANDS) {
        rows.insert(&row);
    }
    for (const NumericCommand& row : NUMERIC_COMMANDS) {
        rows.insert(&row);
    }
    // Equality checks both directions: a row that no menu item leads to fails, and so does a
    // lookup result that is not a row of either table.
    EXPECT_EQ(reached, rows);
}

TEST(CommandLookup, AnyOtherRoutineFindsNothing)
{
    // The cast gives the null entry the same type as the routines, without which the list could
    // not be deduced.
    for (const MenuAction other : {static_cast<MenuAction>(nullptr), app_menu_color, app_dos_shell, app_main_menu}) {
        EXPECT_EQ(cmd_find(other), nullptr);
        EXPECT_EQ(cmd_find_numeric(other), nullptr);
    }
    // A routine of one table must not be found through the other table's lookup.
    EXPECT_EQ(cmd_find(cmd_line_spacing_n_360), nullptr);
    EXPECT_EQ(cmd_find_numeric(cmd_color_red), nullptr);
}

TEST(RoffText, EscapesWhatRoffWouldReadAsMarkup)
{
    // A hyphen, a backslash and a double quote are escaped wherever they stand. A dot or an
    // apostrophe is guarded with \& only at the start of the text, where roff would take the line
    // for a request; inside a text both stay as they are.
    const struct {
        const char* text;
        const char* roff;
    } cases[] = {
        {"re-Initialize", "re\\-Initialize"},
        {"ESC - 1", "ESC \\- 1"},
        {"C:\\DOS", "C:\\eDOS"},
        {"say \"hi\"", "say \\(dqhi\\(dq"},
        {".SH", "\\&.SH"},
        {"'br", "\\&'br"},
        {"printer's beeper. Done", "printer's beeper. Done"},
        {"Odds & Ends", "Odds & Ends"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manual::roff_text(c.text), c.roff) << c.text;
    }
}

TEST(PromptRange, ReadsTheRangeThePromptNames)
{
    using manual::NumberRange;
    // The range needs the word "between", a number, a hyphen with spaces round it and a second
    // number. A minus directly before a digit belongs to the number, so "between -5 - 5" gives -5
    // and 5. If one part is missing there is no range at all, not half of one.
    const struct {
        const char* prompt;
        std::optional<NumberRange> range;
    } cases[] = {
        {"  Enter a number between 0 - 255 : ", NumberRange{0, 255}},
        {" Enter number between 1 - 22 : ", NumberRange{1, 22}},
        {"between -5 - 5", NumberRange{-5, 5}},
        {" Enter a number : ", std::nullopt},
        {"between x - 5", std::nullopt},
        {"between 5 to 9", std::nullopt},
        {"between 5 - ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manual::prompt_range(c.prompt), c.range) << c.prompt;
    }
    // The manual prints the limits of each number dialog, so a new numeric command needs a prompt
    // that can be read this way.
    for (const NumericCommand& row : NUMERIC_COMMANDS) {
        EXPECT_TRUE(manual::prompt_range(row.prompt).has_value()) << row.name;
    }
}

std::string tree_section()
{
    std::string error;
    const std::optional<std::string> roff = manual::menus_section(MENU_TREE, error);
    // An EXPECT is used because ASSERT cannot return from a function that has a result. After a
    // failure the callers go on with an empty text.
    EXPECT_TRUE(roff.has_value()) << error;
    return roff.value_or("");
}

// Returns the matching lines in the order of the text, without their newlines, so they can be
// compared with whole expected lines.
std::vector<std::string> lines_starting(const std::string& text, const std::string& start)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(start)) {
            found.push_back(line);
        }
    }
    return found;
}

TEST(MenusSection, OneSubsectionPerMenuInTreeOrderAndOneEntryPerItem)
{
    const std::string roff = tree_section();
    std::vector<std::string> titles;
    std::size_t items = 0;
    for (const MenuDefinition* menu : MENU_TREE) {
        // The title goes in without roff escaping, which matches the page as long as no title
        // holds a hyphen, a backslash or a double quote.
        titles.push_back(".SS \"" + title_of(*menu) + "\"");
        items += menu->items.size();
    }
    EXPECT_EQ(titles.front(), ".SS \"Main menu\"");
    EXPECT_EQ(lines_starting(roff, ".SS "), titles);
    // Unselectable items count too, since they get an entry that says they are not available.
    EXPECT_EQ(lines_starting(roff, ".TP").size(), items);
}

// Whole entries, one of each kind, as the page shows them.
TEST(MenusSection, DescribesEachKindOfItem)
{
    const std::string roff = tree_section();
    const char* const entries[] = {
        // a fixed command
        ".TP\n.BR \"Red\" \" (\" \"R\" )\nSends\n.B \"1B\\ 72\\ 01\"\n.RB ( \"ESC\\ r\\ 1\" ):\nprint colour 1.\n",
        // hyphens in text, bytes and codes
        ".TP\n.BR \"re\\-Initialize\" \" (\" \"I\" )\nInitialises the printer port, then sends\n"
        ".B \"1B\\ 40\"\n.RB ( \"ESC\\ @\" ):\ninitialise printer.\n",
        ".RB ( \"ESC\\ \\-\\ 1\" ):\nunderline on.\n",
        // no chime
        ".B \"07\"\n.RB ( \"BEL\" ):\nsound the printer's beeper.\nNo chime follows.\n",
        // a number dialog
        ".TP\n.BR \"set paGe length in inches\" \" (\" \"G\" )\nAsks for\n.IR n ,\na number from 1 to 22, then sends\n"
        ".B \"1B\\ 43\\ 00\\ n\"\n.RB ( \"ESC\\ C\\ NUL\\ n\" ):\npage length of n inches.\n",
        // not available, with and without a letter
        ".TP\n.BR \"Immediate         On\" \" (\" \"I\" )\nNot available.\n",
        ".TP\n.B \"RESERVED\"\nNot available.\n",
        // a submenu and the command prompt
        ".TP\n.BR \"printing Color\" \" (\" \"C\" )\nOpens the\n.BR \"Color Menu\" .\n",
        ".TP\n.BR \"oSshell\" \" (\" \"S\" )\nOpens a command prompt; type\n.B exit\nto come back to the menus.\n",
    };
    // Each entry is searched for as one piece, line breaks included, so a change in the wording or
    // the font requests of the page must be made here too.
    for (const char* entry : entries) {
        EXPECT_NE(roff.find(entry), std::string::npos) << entry;
    }
}

TEST(MenusSection, EverySubmenuIsOpenedFromTheTree)
{
    const std::string roff = tree_section();
    // The first menu of the tree is the main menu, which no item opens, so the search starts at
    // the second.
    for (const MenuDefinition* menu : std::span(MENU_TREE).subspan(1)) {
        EXPECT_NE(roff.find("Opens the\n.BR \"" + title_of(*menu) + "\" .\n"), std::string::npos) << menu->title;
    }
}

// Stands for an action that is neither a command nor a known submenu.
void unknown_action() {}

TEST(MenusSection, AnItemItCannotDescribeIsAnErrorNamingIt)
{
    // The first item has an action nobody knows, the second has none while still being selectable.
    // Both must be refused.
    const MenuItemRow unknown[] = {{1, 2, "Mystery  ", 'M', 1, 0, unknown_action}};
    const MenuItemRow none[] = {{1, 2, "Nothing ", 'N', 1, 0, nullptr}};
    for (const std::span<const MenuItemRow> items : {std::span(unknown), std::span(none)}) {
        const MenuDefinition menu = {"Test Menu", 0, 0, 0, 0, 1, 0, 0, items};
        const MenuDefinition* const menus[] = {&menu};
        std::string error;
        EXPECT_EQ(manual::menus_section(menus, error), std::nullopt);
        // The error has to quote the item without its padding, so "Mystery  " is expected as
        // "Mystery".
        const std::string text = items.front().text;
        EXPECT_NE(error.find("\"" + text.substr(0, text.find(' ')) + "\" of the Test Menu"), std::string::npos)
            << error;
    }
}

TEST(FillTemplate, PutsTheMenusOnTheirLineAndTheVersionEverywhere)
{
    // The menus placeholder must stand exactly once and alone on its line, though the last line
    // may lack its newline. The version may occur several times and within a line.
    const struct {
        const char* page_template;
        const char* page;  // null: refused
    } cases[] = {
        {"A @VERSION@\n@MENUS@\nB @VERSION@.\n", "A 1.0\n.SS M\nB 1.0.\n"},
        {"A\n@MENUS@", "A\n.SS M\n"},
        {"A\n", nullptr},
        {"@MENUS@\n@MENUS@\n", nullptr},
        {"A @MENUS@\n", nullptr},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::optional<std::string> page = manual::fill_template(c.page_template, ".SS M\n", "1.0", error);
        if (c.page != nullptr) {
            EXPECT_EQ(page, c.page) << c.page_template;
        } else {
            EXPECT_EQ(page, std::nullopt) << c.page_template;
            EXPECT_NE(error.find("@MENUS@"), std::string::npos) << error;
        }
    }
}

// The page and the program that writes it are looked for beside the main binary.
const fs::path BUILD_DIR = fs::path(QUORVELLE_BINARY).parent_path();

fs::path built_page() { return BUILD_DIR / "quorvelle.1"; }

// A file that cannot be opened gives an empty string, so a caller has to check for that.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BuiltPage, HoldsTheMenusOfThisBuildInItsSections)
{
    const std::string page = read_file(built_page());
    ASSERT_FALSE(page.empty()) << built_page();
    // The section is generated again from the rows linked into this test. A page left over from
    // older rows does not contain it and fails.
    EXPECT_NE(page.find(tree_section()), std::string::npos);
    for (const std::string_view placeholder : {manual::MENUS_PLACEHOLDER, manual::VERSION_PLACEHOLDER}) {
        EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
    }
    // The list is exact, so adding, renaming or moving a section of the page means changing it
    // here.
    EXPECT_EQ(lines_starting(page, ".SH "),
              (std::vector<std::string>{".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH KEYS", ".SH MENUS",
                                        ".SH ENVIRONMENT", ".SH FILES", ".SH EXIT STATUS", ".SH NOTES",
                                        ".SH SEE ALSO"}));
}

TEST(BuiltPage, FormatsWithoutWarnings)
{
    const std::string page = built_page().string();
    // With -z groff formats the page but prints nothing, which leaves just its warnings. The
    // status alone is not enough, because groff also ends with 0 after a warning.
    const run::Result groff = run::command({"groff", "-man", "-wall", "-Tutf8", "-z", page});
    EXPECT_EQ(groff.status, 0) << groff.err;
    EXPECT_EQ(groff.err, "");
    const run::Result mandoc = run::command({"mandoc", "-T", "lint", page});
    EXPECT_EQ(mandoc.status, 0) << mandoc.err;
    // Both streams are joined so that a message on either one fails.
    EXPECT_EQ(mandoc.out + mandoc.err, "");
}

// The program the build runs: a template it cannot use stops the build
// with one line and leaves no page behind.
TEST(PageWriter, RefusesATemplateItCannotUseAndWritesNothing)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/quorvelle-manual-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path dir = name;
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the writer reads it.
    std::ofstream(dir / "no-placeholder.1.in") << ".TH X 1\n";
    const struct {
        std::string page_template;
        std::string complaint;
    } cases[] = {
        {(dir / "no-placeholder.1.in").string(), "@MENUS@"},
        {(dir / "missing.1.in").string(), "cannot read"},
    };
    for (const auto& c : cases) {
        const fs::path page = dir / "quorvelle.1";
        const run::Result writer =
            run::command({(BUILD_DIR / "manual_menus").string(), c.page_template, page.string()});
        EXPECT_EQ(writer.status, 1) << c.page_template;
        EXPECT_NE(writer.err.find(c.complaint), std::string::npos) << writer.err;
        // Exactly one newline means exactly one line of complaint.
        EXPECT_EQ(std::count(writer.err.begin(), writer.err.end(), '\n'), 1) << writer.err;
        EXPECT_FALSE(fs::exists(page));
    }
    fs::remove_all(dir);
}

}  // namespace
