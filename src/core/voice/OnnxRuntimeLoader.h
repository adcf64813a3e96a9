#pragma once

#include <QString>

struct OrtApi;
struct OrtEnv;

namespace vanti {

// One loaded ONNX Runtime: its API table at the version of our headers, and the process's one
// environment for it. Lives until the process ends (a runtime is never unloaded: its threads
// and allocations outlive any one user).
struct OnnxRuntime
{
    const OrtApi *api = nullptr;
    OrtEnv *env = nullptr;
    QString version;
};

// Loads the CPU inference runtime that ships with the application (libonnxruntime.so.1, one
// of its private libraries) by its path at run time, so that the app starts and works without
// it; only voice activity detection needs it.
class OnnxRuntimeLoader
{
public:
    // libonnxruntime.so.1 among the application's private libraries (core/platform/AppLayout).
    static QString defaultLibraryPath();

    // The runtime at `libraryPath`, loaded on first use and shared afterwards; safe to call from
    // any thread. Throws VantiError: when the library or its entry point is missing the text
    // names "OrtGetApiBase"; any other failure reads "initialization failed".
    static const OnnxRuntime &load(const QString &libraryPath);
};

} // namespace vanti
