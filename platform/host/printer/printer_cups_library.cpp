#include "platform/host/printer/printer_cups_library.h"

#include <dlfcn.h>

#include <optional>

namespace host {

namespace {

template <class Routine>
bool bind(void* library, const char* name, Routine& routine)
{
    routine = reinterpret_cast<Routine>(dlsym(library, name));
    return routine != nullptr;
}

std::optional<CupsLibrary> load()
{
    void* library = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return std::nullopt;
    }
    CupsLibrary cups{};
    const bool complete = bind(library, "cupsSetServer", cups.set_server) &&
                          bind(library, "cupsServer", cups.server) && bind(library, "ippPort", cups.ipp_port) &&
                          bind(library, "cupsEncryption", cups.encryption) && bind(library, "cupsUser", cups.user) &&
                          bind(library, "cupsSetPasswordCB2", cups.set_password_cb2) &&
                          bind(library, "httpConnect2", cups.http_connect2) &&
                          bind(library, "httpSetTimeout", cups.http_set_timeout) &&
                          bind(library, "httpClose", cups.http_close) &&
                          bind(library, "httpAssembleURIf", cups.http_assemble_urif) &&
                          bind(library, "cupsGetNamedDest", cups.get_named_dest) &&
                          bind(library, "cupsFreeDests", cups.free_dests) &&
                          bind(library, "ippNewRequest", cups.ipp_new_request) &&
                          bind(library, "ippDelete", cups.ipp_delete) &&
                          bind(library, "ippAddString", cups.ipp_add_string) &&
                          bind(library, "ippAddStrings", cups.ipp_add_strings) &&
                          bind(library, "ippAddInteger", cups.ipp_add_integer) &&
                          bind(library, "ippLength", cups.ipp_length) &&
                          bind(library, "ippFindAttribute", cups.ipp_find_attribute) &&
                          bind(library, "ippGetCount", cups.ipp_get_count) &&
                          bind(library, "ippGetString", cups.ipp_get_string) &&
                          bind(library, "ippGetInteger", cups.ipp_get_integer) &&
                          bind(library, "ippGetBoolean", cups.ipp_get_boolean) &&
                          bind(library, "cupsDoRequest", cups.do_request) &&
                          bind(library, "cupsSendRequest", cups.send_request) &&
                          bind(library, "cupsWriteRequestData", cups.write_request_data) &&
                          bind(library, "cupsGetResponse", cups.get_response) &&
                          bind(library, "cupsLastError", cups.last_error) &&
                          bind(library, "cupsCancelJob2", cups.cancel_job2);
    if (!complete) {
        dlclose(library);
        return std::nullopt;
    }
    return cups;
}

}  // namespace

const CupsLibrary* cups_library()
{
    static const std::optional<CupsLibrary> cups = load();
    return cups ? &*cups : nullptr;
}

}  // namespace host
