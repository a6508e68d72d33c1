#include "platform/host/sound/alsa_library.h"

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

std::optional<AlsaLibrary> load()
{
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return std::nullopt;
    }
    AlsaLibrary alsa{};
    const bool complete = bind(library, "snd_lib_error_set_handler", alsa.lib_error_set_handler) &&
                          bind(library, "snd_pcm_open", alsa.pcm_open) &&
                          bind(library, "snd_pcm_set_params", alsa.pcm_set_params) &&
                          bind(library, "snd_pcm_close", alsa.pcm_close) &&
                          bind(library, "snd_pcm_drop", alsa.pcm_drop) &&
                          bind(library, "snd_pcm_prepare", alsa.pcm_prepare) &&
                          bind(library, "snd_pcm_avail_update", alsa.pcm_avail_update) &&
                          bind(library, "snd_pcm_recover", alsa.pcm_recover) &&
                          bind(library, "snd_pcm_wait", alsa.pcm_wait) &&
                          bind(library, "snd_pcm_writei", alsa.pcm_writei);
    if (!complete) {
        dlclose(library);
        return std::nullopt;
    }
    return alsa;
}

}  // namespace

const AlsaLibrary* alsa_library()
{
    static const std::optional<AlsaLibrary> alsa = load();
    return alsa ? &*alsa : nullptr;
}

}  // namespace host
