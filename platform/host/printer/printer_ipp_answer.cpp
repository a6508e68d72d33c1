/*
 * Turns the bytes of an IPP answer into a message, and its attributes into the port's own types.
 * The report, capability and job readers look an attribute up by name with IPP_TAG_ZERO, which
 * matches a value of whatever tag, and leave the tag and count checks to the typed readers below
 * them. A failed look-up gives a null attribute, which those readers take as a missing value, so
 * the results need no separate check. Nothing is kept between calls.
 */
#include "platform/host/printer/printer_ipp_answer.h"

#include <algorithm>

namespace host {

namespace {

bool holds_text(ipp_tag_t tag)
{
    // The plain string tags form one run, from text to MIME type; the two that carry a language
    // with the string are numbered outside it and are named one by one.
    return (tag >= IPP_TAG_TEXT && tag <= IPP_TAG_MIMETYPE) || tag == IPP_TAG_TEXTLANG || tag == IPP_TAG_NAMELANG;
}

// The attribute's value at index, when it is there.
bool has_value(const CupsLibrary& cups, ipp_attribute_t* attribute, int index)
{
    // The null test comes first, so the count is only asked of a real attribute.
    return attribute && index >= 0 && index < cups.ipp_get_count(attribute);
}

struct BodyReader {
    // A view: the caller's bytes must outlive the read.
    std::string_view bytes;
    std::size_t at = 0;
};

// Hands the body over in pieces: 10 bytes asked for 8 at a time give 8, then 2, then 0, which ends
// the input. Since at never passes the size, the subtraction cannot wrap.
ssize_t read_body(void* context, ipp_uchar_t* buffer, size_t length)
{
    auto& reader = *static_cast<BodyReader*>(context);
    const std::size_t count = std::min(length, reader.bytes.size() - reader.at);
    std::copy_n(reader.bytes.data() + reader.at, count, buffer);
    reader.at += count;
    return static_cast<ssize_t>(count);
}

std::optional<QueueState> queue_state(int value)
{
    // The number is cast only after it has matched a known state, so no nameless QueueState gets
    // out.
    switch (value) {
    case static_cast<int>(QueueState::idle):
    case static_cast<int>(QueueState::processing):
    case static_cast<int>(QueueState::stopped):
        return static_cast<QueueState>(value);
    default:
        return std::nullopt;
    }
}

}  // namespace

ipp_t* ipp_message_from(const CupsLibrary& cups, std::string_view bytes)
{
    ipp_t* message = cups.ipp_new();
    BodyReader reader{bytes};
    // Only the DATA state means that the attributes were read to their end; a body cut short stops
    // in another state, and its half-filled message is deleted here.
    if (cups.ipp_read_io(&reader, read_body, 1, nullptr, message) != IPP_STATE_DATA) {
        cups.ipp_delete(message);
        return nullptr;
    }
    return message;
}

std::optional<std::string_view> text_value(const CupsLibrary& cups, ipp_attribute_t* attribute, int index)
{
    if (!has_value(cups, attribute, index) || !holds_text(cups.ipp_get_value_tag(attribute))) {
        return std::nullopt;
    }
    // The view borrows the message's own string, so it must be copied before the message is
    // deleted, as text_values does.
    const char* text = cups.ipp_get_string(attribute, index, nullptr);
    return text ? std::optional<std::string_view>(text) : std::nullopt;
}

std::vector<std::string> text_values(const CupsLibrary& cups, ipp_attribute_t* attribute)
{
    std::vector<std::string> values;
    const int count = attribute ? cups.ipp_get_count(attribute) : 0;
    for (int i = 0; i < count; ++i) {
        if (const std::optional<std::string_view> text = text_value(cups, attribute, i)) {
            values.emplace_back(*text);
        }
    }
    return values;
}

std::optional<int> integer_value(const CupsLibrary& cups, ipp_attribute_t* attribute, ipp_tag_t tag)
{
    // Integers and enums are both fetched as an int, so the tag alone tells them apart.
    if (!has_value(cups, attribute, 0) || cups.ipp_get_value_tag(attribute) != tag) {
        return std::nullopt;
    }
    return cups.ipp_get_integer(attribute, 0);
}

std::optional<bool> boolean_value(const CupsLibrary& cups, ipp_attribute_t* attribute)
{
    if (!has_value(cups, attribute, 0) || cups.ipp_get_value_tag(attribute) != IPP_TAG_BOOLEAN) {
        return std::nullopt;
    }
    return cups.ipp_get_boolean(attribute, 0) != 0;
}

bool answer_succeeded(const CupsLibrary& cups, ipp_t* answer)
{
    // The success statuses are numbered from zero up to this one, so a single bound covers them.
    return cups.ipp_get_status_code(answer) <= static_cast<int>(IPP_STATUS_OK_EVENTS_COMPLETE);
}

QueueReport queue_report_from(const CupsLibrary& cups, ipp_t* answer)
{
    QueueReport report;
    const std::optional<int> state =
        integer_value(cups, cups.ipp_find_attribute(answer, "printer-state", IPP_TAG_ZERO), IPP_TAG_ENUM);
    const std::optional<QueueState> known = state ? queue_state(*state) : std::nullopt;
    if (!known) {
        return report;
    }
    report.found = true;
    report.state = *known;
    // A missing or wrongly tagged value counts as not accepting.
    report.accepting =
        boolean_value(cups, cups.ipp_find_attribute(answer, "printer-is-accepting-jobs", IPP_TAG_ZERO)).value_or(false);
    report.reasons = text_values(cups, cups.ipp_find_attribute(answer, "printer-state-reasons", IPP_TAG_ZERO));
    return report;
}

std::optional<PrinterAttributes> capability_attributes_from(const CupsLibrary& cups, ipp_t* answer)
{
    PrinterAttributes attributes;
    for (const char* name : CAPABILITY_ATTRIBUTES) {
        // Ranges and integers have no text: only their presence counts.
        if (ipp_attribute_t* attribute = cups.ipp_find_attribute(answer, name, IPP_TAG_ZERO)) {
            attributes[name] = text_values(cups, attribute);
        }
    }
    // An empty list here must not pass for a missing one: with no entry at all, capabilities_from
    // falls back to octet-stream.
    const auto formats = attributes.find("document-format-supported");
    if (formats != attributes.end() && formats->second.empty()) {
        return std::nullopt;
    }
    return attributes;
}

PrintJobAnswer print_job_answer_from(const CupsLibrary& cups, ipp_t* answer, int& job)
{
    // Cleared first, so that job holds an id only when the result is made.
    job = 0;
    const int code = cups.ipp_get_status_code(answer);
    if (answer_succeeded(cups, answer)) {
        const std::optional<int> id =
            integer_value(cups, cups.ipp_find_attribute(answer, "job-id", IPP_TAG_ZERO), IPP_TAG_INTEGER);
        if (!id || *id <= 0) {
            return PrintJobAnswer::unknown;
        }
        job = *id;
        return PrintJobAnswer::made;
    }
    if (code == IPP_STATUS_ERROR_BUSY) {
        return PrintJobAnswer::busy;
    }
    if (code == IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED || code == IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES) {
        return PrintJobAnswer::format_refused;
    }
    return PrintJobAnswer::refused;
}

}  // namespace host
