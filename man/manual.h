// The manual page quorvelle(1): its list of menus, written from the menu
// tree and the printer command tables so that the page cannot tell of
// bytes the program does not send, and the hand-written rest around it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/menu_tree.h"

namespace manual {

// The line of the page template that the list of menus replaces.
inline constexpr std::string_view MENUS_PLACEHOLDER = "@MENUS@";
// Stands for the program's version anywhere in the template.
inline constexpr std::string_view VERSION_PLACEHOLDER = "@VERSION@";

// Text for a roff text line or a quoted macro argument: backslashes,
// hyphens and double quotes escaped, and a leading dot or apostrophe kept
// from being read as a request.
std::string roff_text(std::string_view text);

struct NumberRange {
    int low;
    int high;
    bool operator==(const NumberRange&) const = default;
};

// The range that a number dialog's prompt names ("between 0 - 255").
std::optional<NumberRange> prompt_range(std::string_view prompt);

// One subsection per menu, one tagged paragraph per item. Nothing, and the
// reason in error, when an item has an action the page cannot describe.
std::optional<std::string> menus_section(std::span<const MenuDefinition* const> menus, std::string& error);

// The template with its placeholders filled in; nothing, and the reason in
// error, unless the menus placeholder stands on exactly one line.
std::optional<std::string> fill_template(std::string_view page_template, std::string_view menus_roff,
                                         std::string_view version, std::string& error);

}  // namespace manual
