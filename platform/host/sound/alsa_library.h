// libasound, loaded the first time the sound card is wanted: a run that
// never plays through it (sound off, or the PC speaker device there) does
// not pay for loading the library at start.
#pragma once

#include <alsa/asoundlib.h>

namespace host {

struct AlsaLibrary {
    decltype(&snd_lib_error_set_handler) lib_error_set_handler;
    decltype(&snd_pcm_open) pcm_open;
    decltype(&snd_pcm_set_params) pcm_set_params;
    decltype(&snd_pcm_close) pcm_close;
    decltype(&snd_pcm_drop) pcm_drop;
    decltype(&snd_pcm_prepare) pcm_prepare;
    decltype(&snd_pcm_avail_update) pcm_avail_update;
    decltype(&snd_pcm_recover) pcm_recover;
    decltype(&snd_pcm_wait) pcm_wait;
    decltype(&snd_pcm_writei) pcm_writei;
};

// The library's routines; null when it is not installed or lacks one.
const AlsaLibrary* alsa_library();

}  // namespace host
