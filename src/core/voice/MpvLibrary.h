#pragma once

#include <mpv/client.h>
#include <mpv/stream_cb.h>

namespace vanti {

// The functions of libmpv the player calls, resolved from the library when the first player
// starts. libmpv brings a couple of hundred libraries with it (codecs, audio and video
// outputs): linked to the app, all of them were loaded and relocated at every start, although
// most sessions never play a sound.
struct MpvApi
{
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype(&::mpv_set_option_string) setOptionString = nullptr;
    decltype(&::mpv_command) command = nullptr;
    decltype(&::mpv_command_ret) commandRet = nullptr;
    decltype(&::mpv_free_node_contents) freeNodeContents = nullptr;
    decltype(&::mpv_set_property) setProperty = nullptr;
    decltype(&::mpv_set_property_string) setPropertyString = nullptr;
    decltype(&::mpv_get_property) getProperty = nullptr;
    decltype(&::mpv_observe_property) observeProperty = nullptr;
    decltype(&::mpv_wait_event) waitEvent = nullptr;
    decltype(&::mpv_set_wakeup_callback) setWakeupCallback = nullptr;
    decltype(&::mpv_error_string) errorString = nullptr;
    decltype(&::mpv_stream_cb_add_ro) streamCbAddRo = nullptr;
};

class MpvLibrary
{
public:
    // The library's file name: the major version of the client API is the one of the library.
    static const char *fileName();
    // The functions, loaded on the first call (from any thread) and kept for the process.
    // Throws VantiError naming the library and the reason when it or one of its functions is
    // missing; a later call tries again.
    static const MpvApi &api();
    // Whether api() has loaded the library in this process.
    static bool isLoaded();
};

} // namespace vanti
