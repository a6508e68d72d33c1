/*
 * Binds the ALSA routines from the shared library at run time into one table for the whole
 * process, so that a caller gets either a complete table or null.
 */
#include "platform/host/sound/alsa_library.h"

#include <optional>

#include "platform/host/process/loaded_library.h"

namespace host {

namespace {

bool bind_all(void* library, AlsaLibrary& alsa)
{
    // The chain stops at the first routine that fails to bind, so false can leave the table partly
    // filled.
    return bind_routine(library, "snd_lib_error_set_handler", alsa.lib_error_set_handler) &&
           bind_routine(library, "snd_pcm_open", alsa.pcm_open) &&
           bind_routine(library, "snd_pcm_set_params", alsa.pcm_set_params) &&
           bind_routine(library, "snd_pcm_close", alsa.pcm_close) &&
           bind_routine(library, "snd_pcm_drop", alsa.pcm_drop) &&
           bind_routine(library, "snd_pcm_prepare", alsa.pcm_prepare) &&
           bind_routine(library, "snd_pcm_avail_update", alsa.pcm_avail_update) &&
           bind_routine(library, "snd_pcm_recover", alsa.pcm_recover) &&
           bind_routine(library, "snd_pcm_wait", alsa.pcm_wait) &&
           bind_routine(library, "snd_pcm_writei", alsa.pcm_writei);
}

}  // namespace

const AlsaLibrary* alsa_library()
{
    // Initialised once, even if threads race here; a failed load is remembered as well and not
    // tried again.
    static const std::optional<AlsaLibrary> alsa = load_library<AlsaLibrary>("libasound.so.2", bind_all);
    return alsa ? &*alsa : nullptr;
}

}  // namespace host
