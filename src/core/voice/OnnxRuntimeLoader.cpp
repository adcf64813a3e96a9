/*
 * Loads an ONNX Runtime library from a given path and keeps it, with one environment, for the rest
 * of the process. load() looks the path up in a table under a mutex and calls open() on a miss;
 * open() goes from the library to its entry point, then to the API table and the environment.
 * Every failure is thrown as VantiError before anything is stored, so a later call tries again.
 */
#include "core/voice/OnnxRuntimeLoader.h"

#include "core/platform/AppLayout.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"

#include <QFile>
#include <QHash>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <onnxruntime_c_api.h>

namespace vanti {

namespace {

using GetApiBase = const OrtApiBase *(*)();

void ORT_API_CALL logFromRuntime(void * /*param*/, OrtLoggingLevel severity, const char *category,
                                 const char * /*logid*/, const char *location, const char *message)
{
    // Logs one level lower than the runtime reports: its errors become warnings, and its warnings
    // become debug output.
    if (severity >= ORT_LOGGING_LEVEL_ERROR)
        qCWarning(lcVoice) << "ONNX Runtime" << category << location << message;
    else
        qCDebug(lcVoice) << "ONNX Runtime" << category << location << message;
}

[[noreturn]] void initializationFailed(const QString &detail)
{
    throw VantiError(QStringLiteral("ONNX Runtime initialization failed: ") + detail);
}

std::unique_ptr<OnnxRuntime> open(const QString &libraryPath)
{
    // RTLD_LOCAL keeps the runtime's symbols to itself; it is reached only through its table.
    void *handle = dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        throw VantiError(QStringLiteral("Cannot load the ONNX Runtime library, OrtGetApiBase not found: ")
                         + QString::fromLocal8Bit(dlerror()));
    }
    auto getApiBase = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
    if (!getApiBase) {
        // Read before dlclose(), which can replace the pending error text.
        const QString detail = QString::fromLocal8Bit(dlerror());
        dlclose(handle);
        throw VantiError(QStringLiteral("symbol not found: OrtGetApiBase in ") + libraryPath + u' '
                         + detail);
    }
    const OrtApiBase *base = getApiBase();
    auto runtime = std::make_unique<OnnxRuntime>();
    runtime->version = base ? QString::fromLatin1(base->GetVersionString()) : QString();
    // Newer runtimes still serve the table of an older API version, the one our headers know.
    runtime->api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
    // GetApi returns null when the runtime is too old for the version in our headers.
    if (!runtime->api) {
        initializationFailed(QStringLiteral("runtime %1 does not offer API version %2")
                                 .arg(runtime->version)
                                 .arg(ORT_API_VERSION));
    }
    // A null status means success; otherwise the message is copied before the status that owns it
    // is released.
    if (OrtStatus *status = runtime->api->CreateEnvWithCustomLogger(
            logFromRuntime, nullptr, ORT_LOGGING_LEVEL_WARNING, "vanti", &runtime->env)) {
        const QString message = QString::fromUtf8(runtime->api->GetErrorMessage(status));
        runtime->api->ReleaseStatus(status);
        initializationFailed(message);
    }
    qCInfo(lcVoice) << "ONNX Runtime" << runtime->version << "loaded from" << libraryPath;
    return runtime;
}

} // namespace

QString OnnxRuntimeLoader::defaultLibraryPath()
{
    return AppLayout::privateLibrary(QStringLiteral("libonnxruntime.so.1"));
}

const OnnxRuntime &OnnxRuntimeLoader::load(const QString &libraryPath)
{
    static std::mutex mutex;
    // Never destroyed: a runtime stays loaded until the process ends.
    static auto *loaded = new QHash<QString, OnnxRuntime *>();
    // Held while loading, so two threads asking for the same path get one runtime. Paths are
    // compared as text: two spellings of one file are two entries.
    const std::lock_guard lock(mutex);
    if (OnnxRuntime *runtime = loaded->value(libraryPath))
        return *runtime;
    // The table stores pointers, so references handed out earlier stay valid when it grows.
    OnnxRuntime *runtime = open(libraryPath).release();
    loaded->insert(libraryPath, runtime);
    return *runtime;
}

} // namespace vanti
