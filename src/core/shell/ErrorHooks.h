#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace vanti {

// The global error handlers. Everything that reaches them is logged; errors about an MCP
// server object used before its initialisation ("_server" with "LateInitializationError") are
// logged under their own prefix and reported nowhere else. No handler ends the process.
class ErrorHooks
{
public:
    // Both markers present: the error is only logged.
    static bool isFilteredInitError(const QString &text);

    // The guarded zone: every uncaught error of start-up and of the work it started. Logged;
    // once a toast messenger is mounted, shown as "Application error: " + error.
    static void handleUncaught(const QString &error, const QString &stack = {});
    // A part of the screen failed to build; the caller shows the error view in its place.
    static void handleFrameworkError(const QString &exception, const QString &stack = {});
    // An error that reached the event dispatcher. Always answers true: handled, go on.
    static bool handlePlatformError(const QString &error, const QString &stack = {});

    // Start-up installs the framework and platform hooks late; before that, dispatcher errors
    // go to the guarded zone.
    static void install();
    static bool installed();
    static void resetForTests();

    // The text of a caught exception.
    static QString describe(std::exception_ptr error);

    // Runs work inside the guarded zone: an escaping exception is handled, never rethrown.
    static void guard(const std::function<void()> &work);
};

} // namespace vanti
