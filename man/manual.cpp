/*
 * Generates roff source for the manual from the menu and command tables. menus_section walks the
 * menus in the order given; for each item write_tag writes the heading and write_effect finds out
 * what the action does and describes it. These helpers append to one shared string, and a failure
 * comes back as false with a reason, to which menus_section adds the item and menu names.
 * fill_template then sets the finished list into the page template. Table text passes through
 * roff_text on its way out, so it cannot act as markup.
 */
#include "man/manual.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>

#include "app/dos_shell.h"
#include "menu/menu_definition.h"
#include "printer/commands.h"
#include "printer/numeric_commands.h"

namespace manual {

namespace {

struct Escape {
    char character;
    std::string_view roff;
};

constexpr Escape ESCAPES[] = {
    {'\\', "\\e"},
    {'-', "\\-"},  // a hyphen-minus, as typed and as manuals write codes
    {'"', "\\(dq"},
};

std::string title_of(const MenuDefinition& menu) { return menu.title != nullptr ? menu.title : "Main menu"; }

// Strips spaces at both ends, so "Red   " becomes "Red". Text of spaces alone has no first
// character to cut from and gives an empty string.
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Inserted text is not searched again, so to may contain from. from must not be empty: an empty
// match would never advance.
std::string replaced_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string result;
    for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from)) {
        result.append(text.substr(0, at)).append(to);
        text.remove_prefix(at + from.size());
    }
    return result.append(text);
}

// Input lines are kept short enough for linters and diffs.
constexpr std::size_t MAX_LINE = 79;

// roff_text turns inner double quotes into \(dq, so they cannot end the argument early.
std::string quoted(std::string_view text) { return "\"" + roff_text(text) + "\""; }

// Byte sequences and codes stay on one output line.
std::string quoted_unbroken(std::string_view text)
{
    // The spaces are replaced after escaping; the other way round, the new backslashes would
    // themselves be escaped and printed.
    return "\"" + replaced_all(roff_text(text), " ", "\\ ") + "\"";
}

// Running text, broken between words into input lines.
void write_text(std::string& roff, std::string_view text)
{
    std::string line;
    while (!text.empty()) {
        const auto end = std::min(text.find(' '), text.size());
        // Words are escaped one by one because any of them may come first on an input line, where
        // a leading dot would be read as a request. The line length counts the escaped form.
        const std::string word = roff_text(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        // Two spaces in a row produce an empty word, which is dropped.
        if (word.empty()) {
            continue;
        }
        // The extra 1 is the joining space: after 70 characters a word of 8 still fits, making 79,
        // while one of 9 starts a new line. A word longer than the limit gets a line to itself.
        if (!line.empty() && line.size() + 1 + word.size() > MAX_LINE) {
            roff += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) {
        roff += line + "\n";
    }
}

// Bytes in hexadecimal, the number's byte as n.
template <class Code>
std::string hex_codes(std::span<const Code> codes)
{
    std::string hex;
    for (const Code code : codes) {
        if (!hex.empty()) {
            hex += ' ';
        }
        // The placeholder is tested before the split into digits. An ordinary code such as 0x1B
        // gives 1 from its high half and B from its low half.
        if (code == PRN_NUMBER_BYTE) {
            hex += 'n';
            continue;
        }
        constexpr std::string_view DIGITS = "0123456789ABCDEF";
        hex += DIGITS[(code >> 4) & 0x0F];
        hex += DIGITS[code & 0x0F];
    }
    return hex;
}

bool has_letter(const MenuItemRow& item) { return item.select_char != ' ' && item.select_char != '\0'; }

// The item's text in bold and its selection letter in parentheses.
void write_tag(std::string& roff, const MenuItemRow& item)
{
    roff += ".TP\n";
    const std::string text = quoted(trimmed(item.text));
    if (has_letter(item)) {
        // .BR alternates bold and roman, so the text and the letter come out bold and the
        // parentheses roman.
        roff += ".BR " + text + " \" (\" " + quoted(std::string(1, item.select_char)) + " )\n";
    } else {
        roff += ".B " + text + "\n";
    }
}

// "1B 72 01 (ESC r 1): print colour 1."
void write_sequence(std::string& roff, const std::string& hex, const char* written_as, const char* meaning)
{
    roff += ".B " + quoted_unbroken(hex) + "\n";
    roff += ".RB ( " + quoted_unbroken(written_as) + " ):\n";
    write_text(roff, std::string(meaning) + ".");
}

void write_fixed(std::string& roff, const PrinterCommand& command)
{
    roff += command.init_port ? "Initialises the printer port, then sends\n" : "Sends\n";
    write_sequence(roff, hex_codes(command.bytes), command.written_as, command.meaning);
    if (!command.chime) {
        roff += "No chime follows.\n";
    }
}

bool write_numeric(std::string& roff, const NumericCommand& command, std::string& why)
{
    // The limits are taken from the prompt the user sees. They are read before anything is
    // appended, so a refusal adds no text.
    const std::optional<NumberRange> range = prompt_range(command.prompt);
    if (!range) {
        why = "its prompt \"" + trimmed(command.prompt) + "\" names no range";
        return false;
    }
    roff += "Asks for\n.IR n ,\n";
    write_text(roff, "a number from " + std::to_string(range->low) + " to " + std::to_string(range->high) +
                         ", then sends");
    write_sequence(roff, hex_codes(command.codes), command.written_as, command.meaning);
    return true;
}

// What choosing the item does; false, with the reason in why, for an
// action the page cannot describe.
bool write_effect(std::string& roff, const MenuItemRow& item, std::string& why)
{
    // The flag has to be tested first: some unselectable items carry a real command that would
    // otherwise be described as usable, and the RESERVED item has no action at all.
    if ((item.item_flags & ITEM_UNSELECTABLE) != 0) {
        roff += "Not available.\n";
    } else if (const PrinterCommand* fixed = cmd_find(item.action)) {
        write_fixed(roff, *fixed);
    } else if (const NumericCommand* numeric = cmd_find_numeric(item.action)) {
        return write_numeric(roff, *numeric, why);
    } else if (const MenuDefinition* submenu = app_submenu_of(item.action)) {
        roff += "Opens the\n.BR " + quoted(title_of(*submenu)) + " .\n";
    } else if (item.action == app_dos_shell) {
        roff += "Opens a command prompt; type\n.B exit\nto come back to the menus.\n";
    } else {
        why = "its action is neither a printer command, a submenu nor the command prompt";
        return false;
    }
    return true;
}

}  // namespace

std::string roff_text(std::string_view text)
{
    std::string roff;
    if (text.starts_with('.') || text.starts_with('\'')) {
        roff += "\\&";
    }
    // Works on single characters of the input, so a backslash added by one escape is never escaped
    // again.
    for (const char character : text) {
        const auto escape = std::ranges::find(ESCAPES, character, &Escape::character);
        if (escape == std::end(ESCAPES)) {
            roff += character;
        } else {
            roff += escape->roff;
        }
    }
    return roff;
}

// For "between 0 - 255" the first number is read up to the space, " - " must follow at once, and
// the second number is read after it. Text behind that is ignored. A missing or overflowing number
// gives no range.
std::optional<NumberRange> prompt_range(std::string_view prompt)
{
    constexpr std::string_view BETWEEN = "between ";
    constexpr std::string_view TO = " - ";
    const auto at = prompt.find(BETWEEN);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const char* const end = prompt.data() + prompt.size();
    NumberRange range{};
    const auto low = std::from_chars(prompt.data() + at + BETWEEN.size(), end, range.low);
    if (low.ec != std::errc{} || !std::string_view(low.ptr, end).starts_with(TO)) {
        return std::nullopt;
    }
    const auto high = std::from_chars(low.ptr + TO.size(), end, range.high);
    if (high.ec != std::errc{}) {
        return std::nullopt;
    }
    return range;
}

std::optional<std::string> menus_section(std::span<const MenuDefinition* const> menus, std::string& error)
{
    std::string roff;
    for (const MenuDefinition* menu : menus) {
        roff += ".SS " + quoted(title_of(*menu)) + "\n";
        for (const MenuItemRow& item : menu->items) {
            write_tag(roff, item);
            std::string why;
            // One item that cannot be described discards the whole list, so a partial one is never
            // returned.
            if (!write_effect(roff, item, why)) {
                error = "the item \"" + trimmed(item.text) + "\" of the " + title_of(*menu) + ": " + why;
                return std::nullopt;
            }
        }
    }
    return roff;
}

std::optional<std::string> fill_template(std::string_view page_template, std::string_view menus_roff,
                                         std::string_view version, std::string& error)
{
    std::string page;
    int placeholders = 0;
    while (!page_template.empty()) {
        const auto end = std::min(page_template.find('\n'), page_template.size());
        const std::string_view line = page_template.substr(0, end);
        page_template.remove_prefix(std::min(end + 1, page_template.size()));
        // The whole line must equal the placeholder; even a trailing space makes it ordinary text.
        // The list brings its own final newline, and the version is not substituted inside it.
        if (line == MENUS_PLACEHOLDER) {
            page += menus_roff;
            ++placeholders;
        } else {
            page += replaced_all(line, VERSION_PLACEHOLDER, version) + "\n";
        }
    }
    if (placeholders != 1) {
        error = "the template has " + std::to_string(placeholders) + " lines " + std::string(MENUS_PLACEHOLDER) +
                "; it needs exactly one";
        return std::nullopt;
    }
    return page;
}

}  // namespace manual
