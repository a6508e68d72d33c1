/*
 * Opens libcups at run time and fills a table of function pointers from it, so that callers reach
 * CUPS through the table and need no link to the library. The first call to cups_library() loads
 * and binds, and later calls get that same outcome, whether a table or null. A caller that gets
 * null can turn to missing_cups_library() for the text to show, which asks apt which package to
 * name. The two share no state: the text is built without looking at whether the load failed.
 */
#include "platform/host/printer/printer_cups_library.h"

#include <optional>

#include "platform/host/process/apt_candidate.h"
#include "platform/host/process/loaded_library.h"

namespace host {

namespace {

// Succeeds only when each name listed is bound, so a table that gets out has no gaps to test for
// before a call. A field added to CupsLibrary needs its own line here, or it stays unset while
// this still returns true.
bool bind_all(void* library, CupsLibrary& cups)
{
    // The chain stops at the first name that fails, leaving the fields after it untouched; on
    // false the table must not be used.
    return bind_routine(library, "cupsSetServer", cups.set_server) &&
           bind_routine(library, "cupsServer", cups.server) &&
           bind_routine(library, "ippPort", cups.ipp_port) &&
           bind_routine(library, "cupsEncryption", cups.encryption) &&
           bind_routine(library, "cupsUser", cups.user) &&
           bind_routine(library, "cupsSetPasswordCB2", cups.set_password_cb2) &&
           bind_routine(library, "httpConnect2", cups.http_connect2) &&
           bind_routine(library, "httpSetTimeout", cups.http_set_timeout) &&
           bind_routine(library, "httpClose", cups.http_close) &&
           bind_routine(library, "httpWait", cups.http_wait) &&
           bind_routine(library, "httpUpdate", cups.http_update) &&
           bind_routine(library, "httpAssembleURIf", cups.http_assemble_urif) &&
           bind_routine(library, "httpSeparateURI", cups.http_separate_uri) &&
           bind_routine(library, "httpGetFd", cups.http_get_fd) &&
           bind_routine(library, "httpGetState", cups.http_get_state) &&
           bind_routine(library, "httpGetField", cups.http_get_field) &&
           bind_routine(library, "httpClearFields", cups.http_clear_fields) &&
           bind_routine(library, "httpSetField", cups.http_set_field) &&
           bind_routine(library, "httpSetLength", cups.http_set_length) &&
           bind_routine(library, "httpSetExpect", cups.http_set_expect) &&
           bind_routine(library, "httpPost", cups.http_post) &&
           bind_routine(library, "httpWrite2", cups.http_write2) &&
           bind_routine(library, "httpRead2", cups.http_read2) &&
           bind_routine(library, "cupsGetNamedDest", cups.get_named_dest) &&
           bind_routine(library, "cupsFreeDests", cups.free_dests) &&
           bind_routine(library, "ippNew", cups.ipp_new) &&
           bind_routine(library, "ippNewRequest", cups.ipp_new_request) &&
           bind_routine(library, "ippReadIO", cups.ipp_read_io) &&
           bind_routine(library, "ippWrite", cups.ipp_write) &&
           bind_routine(library, "ippGetStatusCode", cups.ipp_get_status_code) &&
           bind_routine(library, "ippDelete", cups.ipp_delete) &&
           bind_routine(library, "ippAddString", cups.ipp_add_string) &&
           bind_routine(library, "ippAddStrings", cups.ipp_add_strings) &&
           bind_routine(library, "ippAddInteger", cups.ipp_add_integer) &&
           bind_routine(library, "ippAddBoolean", cups.ipp_add_boolean) &&
           bind_routine(library, "ippLength", cups.ipp_length) &&
           bind_routine(library, "ippFindAttribute", cups.ipp_find_attribute) &&
           bind_routine(library, "ippFirstAttribute", cups.ipp_first_attribute) &&
           bind_routine(library, "ippNextAttribute", cups.ipp_next_attribute) &&
           bind_routine(library, "ippGetName", cups.ipp_get_name) &&
           bind_routine(library, "ippGetGroupTag", cups.ipp_get_group_tag) &&
           bind_routine(library, "ippGetValueTag", cups.ipp_get_value_tag) &&
           bind_routine(library, "ippGetCount", cups.ipp_get_count) &&
           bind_routine(library, "ippGetString", cups.ipp_get_string) &&
           bind_routine(library, "ippGetInteger", cups.ipp_get_integer) &&
           bind_routine(library, "ippGetBoolean", cups.ipp_get_boolean);
}

// apt-cache reads its package lists afresh where the machine keeps no
// cache of them: 0.7 s on Debian 12, more on a busy or slow machine.
constexpr std::chrono::milliseconds APT_BOUND{3000};

}  // namespace

// The pointer is to a function-local static, so callers share one table and must not free it.
const CupsLibrary* cups_library()
{
    // Initialised once, even when threads race to the first call. A failure is kept too: a library
    // installed while the program runs is not seen until it is started again.
    static const std::optional<CupsLibrary> cups = load_library<CupsLibrary>("libcups.so.2", bind_all);
    return cups ? &*cups : nullptr;
}

// May hold up its caller for as long as APT_BOUND allows, so it belongs on the path that refuses
// the setting, not in a repeated check.
std::string missing_cups_library()
{
    // Debian 13 renamed the package for 64-bit time; both names go to
    // apt, newest first, as the old one may stay known as a virtual one.
    const std::string package = apt_candidate({"libcups2t64", "libcups2"}, APT_BOUND);
    const std::string prefix = "quorvelle: printing to a CUPS queue or an IPP printer needs ";
    // With no name from apt, the message gives the library's file name and both package names.
    if (package.empty()) {
        return prefix + "the CUPS library (libcups.so.2), which is not installed "
                        "(sudo apt-get install libcups2t64, or libcups2 before Debian 13)";
    }
    // With libcups2t64 as the candidate this ends "needs libcups2t64, which is not installed (sudo
    // apt-get install libcups2t64)".
    return prefix + package + ", which is not installed (sudo apt-get install " + package + ")";
}

}  // namespace host
