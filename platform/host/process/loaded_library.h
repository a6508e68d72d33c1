// A shared library loaded when a run first needs it, its routines looked up
// by name: a library that is missing, or lacks one of them, gives nothing.
#pragma once

#include <dlfcn.h>

#include <optional>

namespace host {

// One routine of the library; false when the library lacks it.
template <class Routine>
bool bind_routine(void* library, const char* name, Routine& routine)
{
    routine = reinterpret_cast<Routine>(dlsym(library, name));
    return routine != nullptr;
}

// The routines that bind_all finds in the library, or nullopt.
template <class Routines>
std::optional<Routines> load_library(const char* soname, bool (*bind_all)(void* library, Routines& routines))
{
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return std::nullopt;
    }
    Routines routines{};
    if (!bind_all(library, routines)) {
        dlclose(library);
        return std::nullopt;
    }
    return routines;
}

}  // namespace host
