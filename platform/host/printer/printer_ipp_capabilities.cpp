/*
 * Chooses, from a printer's attribute values, the format our jobs go as and the job attributes
 * that may go with them. capabilities_from looks each list up through values, which keeps a
 * missing attribute (null) apart from one present without text (an empty list), and hands the
 * formats to document_format. The results depend on the map alone.
 */
#include "platform/host/printer/printer_ipp_capabilities.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace host {

namespace {

// These are compared with lowered text, so they must stay in lower case.
constexpr std::string_view CUPS_RAW = "application/vnd.cups-raw";
constexpr std::string_view OCTET_STREAM = "application/octet-stream";
constexpr std::string_view NO_BANNER = "none";

std::string lower(std::string_view text)
{
    std::string result(text);
    // The cast to unsigned char matters: tolower is undefined for a negative char.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return result;
}

// A type that names the printer's own language: the PWG's type for it, or
// an Epson ESC/P or ESC/P 2 type ("application/vnd.epson.escp").
bool printer_language(std::string_view type)
{
    const std::string name = lower(type);
    return name == "application/vnd.printer-specific" ||
           (name.starts_with("application/vnd.") &&
            (name.find("escp") != std::string::npos || name.find("esc-p") != std::string::npos));
}

// The pointer leads into the caller's map and holds only while that entry does.
const std::vector<std::string>* values(const PrinterAttributes& attributes, std::string_view name)
{
    const auto found = attributes.find(name);
    return found == attributes.end() ? nullptr : &found->second;
}

std::string document_format(const std::vector<std::string>* listed)
{
    if (!listed) {
        return std::string(OCTET_STREAM);
    }
    // Gives the printer's own spelling of the match, not the lowered one, or an empty string when
    // nothing matches.
    const auto first = [&](const auto& wanted) {
        const auto found = std::find_if(listed->begin(), listed->end(), wanted);
        return found == listed->end() ? std::string() : *found;
    };
    const auto named = [](std::string_view type) { return [type](const std::string& v) { return lower(v) == type; }; };
    // The order here is the preference: cups-raw wins even when it is listed after an ESC/P type.
    for (const std::string& format : {first(named(CUPS_RAW)), first(printer_language)}) {
        if (!format.empty()) {
            return format;
        }
    }
    // Beside any other format, octet-stream means "find out what it is":
    // the printer auto-types it, and ESC/P is none of the languages it
    // recognises (page formats, label languages).
    const std::string octet_stream = first(named(OCTET_STREAM));
    // Octet-stream listed alone is taken; with application/pdf beside it the result is empty. An
    // empty list passes all_of too, but octet_stream is then empty as well.
    const bool alone = std::all_of(listed->begin(), listed->end(), named(OCTET_STREAM));
    return alone ? octet_stream : std::string();
}

}  // namespace

PrinterCapabilities capabilities_from(const PrinterAttributes& attributes)
{
    const std::vector<std::string>* creation = values(attributes, "job-creation-attributes-supported");
    // Presence is enough: a "-supported" attribute whose values gave no text still makes the name
    // known.
    const auto known = [&](std::string_view name) {
        return values(attributes, std::string(name) + "-supported") ||
               (creation && std::find(creation->begin(), creation->end(), name) != creation->end());
    };
    const std::vector<std::string>* banners = values(attributes, "job-sheets-supported");
    // Both are needed: "none" by itself gives false, "none" and "standard" give true.
    const bool has_banners =
        banners && std::find(banners->begin(), banners->end(), NO_BANNER) != banners->end() &&
        std::any_of(banners->begin(), banners->end(), [](const std::string& v) { return v != NO_BANNER; });
    // Filled by position: the three flags are all bool, so a changed order in the struct would
    // swap them without an error.
    return PrinterCapabilities{document_format(values(attributes, "document-format-supported")),
                               has_banners, known("job-hold-until"),
                               known("job-cancel-after")};
}

}  // namespace host
