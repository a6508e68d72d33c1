// What an IPP answer says, read as untrusted input: a printer or a
// gateway may send any value tag, any number of values, or none, for any
// attribute. Each value is checked for its tag and its place before it is
// used; an attribute that does not hold what it should reads as missing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/printer/printer_cups_library.h"
#include "platform/host/printer/printer_cups_status.h"
#include "platform/host/printer/printer_ipp_capabilities.h"

namespace host {

// An answer's body is read whole before it is parsed, and no larger than
// this: a thousand times what a look needs, and no more memory than that
// for a server that sends without end.
inline constexpr std::size_t MOST_ANSWER_BYTES = 1 << 20;

// The IPP message in the bytes (an answer's body), or null when they hold
// none; the caller deletes it.
ipp_t* ipp_message_from(const CupsLibrary& cups, std::string_view bytes);

// The text of value index when the attribute holds text there (a name,
// keyword, text, URI, MIME type and the like); nullopt for an integer, a
// range, a collection or a value that is not there.
std::optional<std::string_view> text_value(const CupsLibrary& cups, ipp_attribute_t* attribute, int index = 0);
// Every text value of the attribute, in order, skipping those that are not
// text.
std::vector<std::string> text_values(const CupsLibrary& cups, ipp_attribute_t* attribute);
// The first value when it has the tag (IPP_TAG_INTEGER or IPP_TAG_ENUM).
std::optional<int> integer_value(const CupsLibrary& cups, ipp_attribute_t* attribute, ipp_tag_t tag);
std::optional<bool> boolean_value(const CupsLibrary& cups, ipp_attribute_t* attribute);

// Whether the answer's status is one of success.
bool answer_succeeded(const CupsLibrary& cups, ipp_t* answer);

// A successful Get-Printer-Attributes answer about the queue; not found
// when its printer-state is missing or is no printer state.
QueueReport queue_report_from(const CupsLibrary& cups, ipp_t* answer);

// The values of the attributes that say what the printer takes; nullopt
// when its document formats are listed in values that are not text.
std::optional<PrinterAttributes> capability_attributes_from(const CupsLibrary& cups, ipp_t* answer);

// What an IPP answer to a Print-Job says.
enum class PrintJobAnswer {
    made,            // the job is made: its id is given
    unknown,         // success, but no job id that can be used: a job may have been made
    busy,            // no job made: the printer is busy with another
    format_refused,  // no job made: the printer will not take our bytes in that format
    refused,         // no job made, for another reason
};
PrintJobAnswer print_job_answer_from(const CupsLibrary& cups, ipp_t* answer, int& job);

}  // namespace host
