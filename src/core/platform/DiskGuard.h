#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <source_location>

namespace vanti {

// The window never waits on the disk. The few primitives that do (an atomic file write with
// its fsync, the preference store's synchronous write, a commit of the UI thread's database
// connection, the read of a whole user file, the knowledge library's folder work) call check()
// first. Test runs arm the guard: such
// a call on the UI thread outside an allowed scope is a violation, handed to the reporter with
// its call site, and fails the test that made it. Unarmed, as in the app, a check is one
// relaxed load.
class DiskGuard
{
public:
    // FolderWork: listing a folder of user files, a file's size or existence, a rename or a
    // delete there (a slow or network mount makes each of them a wait).
    enum class Work { FileWrite, PreferenceWrite, DatabaseCommit, WholeFileRead, FolderWork };

    struct Violation
    {
        Work work = Work::FileWrite;
        QString detail; // the file, key or database concerned
        // Where the primitive was called.
        const char *file = "";
        int line = 0;
        QString site;  // "file:line (function)"
        QString stack; // the calling frames, innermost first, one per line
    };
    using Reporter = std::function<void(const Violation &)>;

    static void check(Work work, const QString &detail,
                      std::source_location site = std::source_location::current())
    {
        if (s_armed.load(std::memory_order_relaxed)) [[unlikely]]
            report(work, detail, site);
    }

    // Waits allowed on this thread while the scope lives: start-up before the first window,
    // quitting, and a test's own preparation of files. Scopes nest; `why` names the scope
    // where it is opened.
    class Allowed
    {
    public:
        explicit Allowed(const char *why);
        ~Allowed();
        Allowed(const Allowed &) = delete;
        Allowed &operator=(const Allowed &) = delete;
    };

    // Arms the guard with the function that receives violations (on the UI thread); an empty
    // function disarms it. Answers the reporter it replaces.
    static Reporter setReporter(Reporter reporter);
    static bool armed() { return s_armed.load(std::memory_order_relaxed); }
    // Whether this thread is inside an allowed scope.
    static bool allowedHere();

    static QString workName(Work work);
    // One paragraph for a test log: what, where, and the calling frames.
    static QString describe(const Violation &violation);

private:
    static void report(Work work, const QString &detail, const std::source_location &site);
    static std::atomic<bool> s_armed;
};

} // namespace vanti
