// libcups, loaded when the printer setting names a CUPS queue: a run that
// prints to a device, a file or a raw server does not pay for loading it
// and the thirty libraries it pulls in (about 3.5 ms and 5 MB at start,
// measured on Debian 12), and the program runs where it is not installed.
#pragma once

#include <cups/cups.h>

#include <string>

namespace host {

struct CupsLibrary {
    decltype(&cupsSetServer) set_server;
    decltype(&cupsServer) server;
    decltype(&ippPort) ipp_port;
    decltype(&cupsEncryption) encryption;
    decltype(&cupsUser) user;
    decltype(&cupsSetPasswordCB2) set_password_cb2;
    decltype(&httpConnect2) http_connect2;
    decltype(&httpSetTimeout) http_set_timeout;
    decltype(&httpClose) http_close;
    decltype(&httpWait) http_wait;
    decltype(&httpUpdate) http_update;
    decltype(&httpAssembleURIf) http_assemble_urif;
    decltype(&httpSeparateURI) http_separate_uri;
    decltype(&httpGetFd) http_get_fd;
    decltype(&httpGetState) http_get_state;
    decltype(&httpGetField) http_get_field;
    decltype(&httpClearFields) http_clear_fields;
    decltype(&httpSetField) http_set_field;
    decltype(&httpSetLength) http_set_length;
    decltype(&httpSetExpect) http_set_expect;
    decltype(&httpPost) http_post;
    decltype(&httpWrite2) http_write2;
    decltype(&httpRead2) http_read2;
    decltype(&cupsGetNamedDest) get_named_dest;
    decltype(&cupsFreeDests) free_dests;
    decltype(&ippNew) ipp_new;
    decltype(&ippNewRequest) ipp_new_request;
    decltype(&ippReadIO) ipp_read_io;
    decltype(&ippWrite) ipp_write;
    // An answer's status is any 16-bit number, which the library's enum
    // does not cover: it is read as the int it is.
    int (*ipp_get_status_code)(ipp_t* message);
    decltype(&ippDelete) ipp_delete;
    decltype(&ippAddString) ipp_add_string;
    decltype(&ippAddStrings) ipp_add_strings;
    decltype(&ippAddInteger) ipp_add_integer;
    decltype(&ippAddBoolean) ipp_add_boolean;
    decltype(&ippLength) ipp_length;
    decltype(&ippFindAttribute) ipp_find_attribute;
    decltype(&ippFirstAttribute) ipp_first_attribute;
    decltype(&ippNextAttribute) ipp_next_attribute;
    decltype(&ippGetName) ipp_get_name;
    decltype(&ippGetGroupTag) ipp_get_group_tag;
    decltype(&ippGetValueTag) ipp_get_value_tag;
    decltype(&ippGetCount) ipp_get_count;
    decltype(&ippGetString) ipp_get_string;
    decltype(&ippGetInteger) ipp_get_integer;
    decltype(&ippGetBoolean) ipp_get_boolean;
};

// The library's routines; null when it is not installed or lacks one.
const CupsLibrary* cups_library();

// The one line that refuses a CUPS setting without the library, naming the
// package that installs it here (apt is asked, for at most a few seconds).
std::string missing_cups_library();

}  // namespace host
