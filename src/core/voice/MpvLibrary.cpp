/*
 * Loads libmpv with dlopen on first use and hands out a table of its functions, so callers have no
 * link-time dependency on it. The table and an atomic flag are function-local statics: once the
 * flag is set, api() returns the table without locking. Before that, a mutex lets one thread load
 * while others wait. A failed attempt leaves the flag unset, so the next call starts afresh.
 */
#include "core/voice/MpvLibrary.h"

#include "core/platform/Log.h"
#include "core/platform/VantiError.h"

#include <QByteArray>
#include <QMutex>
#include <atomic>
#include <dlfcn.h>

namespace vanti {

namespace {

QMutex &loadMutex()
{
    static QMutex mutex;
    return mutex;
}

MpvApi &loadedApi()
{
    static MpvApi api;
    return api;
}

std::atomic<bool> &loadedFlag()
{
    static std::atomic<bool> loaded{false};
    return loaded;
}

template <typename Function>
void resolve(void *handle, const char *name, Function &into, QByteArrayList &missing)
{
    // dlsym gives null for an absent symbol; the name is collected instead of thrown, so a single
    // error can list every missing function.
    into = reinterpret_cast<Function>(dlsym(handle, name));
    if (!into)
        missing << name;
}

} // namespace

const char *MpvLibrary::fileName()
{
    // The client API version keeps its major number above the low 16 bits: 0x20001 >> 16 is 2,
    // giving "libmpv.so.2". The array is static because callers keep the pointer into it.
    static const QByteArray name =
        QByteArrayLiteral("libmpv.so.") + QByteArray::number(MPV_CLIENT_API_VERSION >> 16);
    return name.constData();
}

bool MpvLibrary::isLoaded()
{
    // Pairs with the release store in api(): a thread that reads true also sees the filled table.
    return loadedFlag().load(std::memory_order_acquire);
}

const MpvApi &MpvLibrary::api()
{
    if (isLoaded())
        return loadedApi();
    QMutexLocker lock(&loadMutex());
    if (isLoaded())
        return loadedApi();
    // Global symbols stay with the library; it is reached through the table only. It is never
    // closed: its threads may outlive any one player.
    void *handle = dlopen(fileName(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        throw VantiError(
            QStringLiteral("Cannot load %1: %2")
                .arg(QString::fromLatin1(fileName()), QString::fromLocal8Bit(dlerror())));
    }
    // Filled locally first, so a table with null entries never becomes the shared one.
    MpvApi api;
    QByteArrayList missing;
    resolve(handle, "mpv_create", api.create, missing);
    resolve(handle, "mpv_initialize", api.initialize, missing);
    resolve(handle, "mpv_terminate_destroy", api.terminateDestroy, missing);
    resolve(handle, "mpv_set_option_string", api.setOptionString, missing);
    resolve(handle, "mpv_command", api.command, missing);
    resolve(handle, "mpv_command_ret", api.commandRet, missing);
    resolve(handle, "mpv_free_node_contents", api.freeNodeContents, missing);
    resolve(handle, "mpv_set_property", api.setProperty, missing);
    resolve(handle, "mpv_set_property_string", api.setPropertyString, missing);
    resolve(handle, "mpv_get_property", api.getProperty, missing);
    resolve(handle, "mpv_observe_property", api.observeProperty, missing);
    resolve(handle, "mpv_wait_event", api.waitEvent, missing);
    resolve(handle, "mpv_set_wakeup_callback", api.setWakeupCallback, missing);
    resolve(handle, "mpv_error_string", api.errorString, missing);
    resolve(handle, "mpv_stream_cb_add_ro", api.streamCbAddRo, missing);
    if (!missing.isEmpty()) {
        dlclose(handle);
        throw VantiError(
            QStringLiteral("%1 lacks %2")
                .arg(QString::fromLatin1(fileName()), QString::fromLatin1(missing.join(", "))));
    }
    // The table must be written before the flag, since readers that see the flag take no lock.
    loadedApi() = api;
    loadedFlag().store(true, std::memory_order_release);
    qCInfo(lcVoice).noquote() << "Loaded" << fileName();
    return loadedApi();
}

} // namespace vanti
