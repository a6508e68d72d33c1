// The terminal emulator's screen callbacks with only the given ones set.
// Every other member is null, those that newer libvterm versions add too
// (sb_clear in Debian 13's), which a list of every member would miss.
#pragma once

#include <vterm.h>

inline VTermScreenCallbacks screen_callbacks(int (*settermprop)(VTermProp, VTermValue*, void*),
                                             int (*bell)(void*) = nullptr)
{
    VTermScreenCallbacks callbacks{};
    callbacks.settermprop = settermprop;
    callbacks.bell = bell;
    return callbacks;
}
