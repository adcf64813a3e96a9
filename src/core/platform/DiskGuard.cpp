/*
 * Turns a disk wait on the UI thread into a report while a reporter is set. setReporter() stores
 * the reporter and raises the flag that the inline check() reads; check() then enters report(),
 * which drops calls made inside an Allowed scope or off the UI thread. What remains is packed into
 * a Violation with its call site and a demangled stack, and handed to the reporter on the calling
 * thread.
 */
#include "core/platform/DiskGuard.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>
#include <mutex>

namespace vanti {

std::atomic<bool> DiskGuard::s_armed{false};

namespace {

std::mutex g_reporterLock;
DiskGuard::Reporter g_reporter;
thread_local int t_allowedDepth = 0;

// "libvanti_core.so(_ZN5vanti10AtomicFile5writeE...+0x2a) [0x7f...]" -> "vanti::AtomicFile::write(...)"
QString frameName(const char *symbol)
{
    const QString text = QString::fromLocal8Bit(symbol);
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype plus = text.indexOf(QLatin1Char('+'), open);
    // With "app(+0x1f) [0x7f]" the plus directly follows the parenthesis, so there is no name to
    // demangle and the raw text is kept.
    if (open < 0 || plus <= open + 1)
        return text;
    const QByteArray mangled = text.mid(open + 1, plus - open - 1).toLocal8Bit();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence the free deleter.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !demangled)
        return text;
    return QString::fromLocal8Bit(demangled.get());
}

QString callingFrames()
{
    constexpr int kFrames = 28;
    void *frames[kFrames];
    const int count = ::backtrace(frames, kFrames);
    // backtrace_symbols returns one malloc block holding both the pointers and their strings, so
    // only the array is freed and names must be read before it goes.
    std::unique_ptr<char *, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                          &std::free);
    if (!symbols)
        return {};
    QString out;
    // The first frames are this function and the guard's own.
    for (int i = 3; i < count; ++i) {
        const QString name = frameName(symbols.get()[i]);
        // Below the event loop nothing says more about the caller.
        if (name.startsWith(QLatin1String("QCoreApplication::exec")) ||
            name.startsWith(QLatin1String("QTest::qExec")))
            break;
        out += QStringLiteral("    ") + name + QLatin1Char('\n');
    }
    return out;
}

bool onUiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

DiskGuard::Allowed::Allowed(const char * /*why*/)
{
    // The depth is per thread, so a scope must end on the thread that opened it, and it excuses no
    // other thread.
    ++t_allowedDepth;
}

DiskGuard::Allowed::~Allowed()
{
    --t_allowedDepth;
}

bool DiskGuard::allowedHere()
{
    return t_allowedDepth > 0;
}

DiskGuard::Reporter DiskGuard::setReporter(Reporter reporter)
{
    std::lock_guard guard(g_reporterLock);
    Reporter previous = std::exchange(g_reporter, std::move(reporter));
    // Set under the lock, so the flag and the reporter cannot disagree after two concurrent calls.
    s_armed.store(bool(g_reporter), std::memory_order_relaxed);
    return previous;
}

QString DiskGuard::workName(Work work)
{
    switch (work) {
    case Work::FileWrite:
        return QStringLiteral("atomic file write");
    case Work::PreferenceWrite:
        return QStringLiteral("synchronous preference write");
    case Work::DatabaseCommit:
        return QStringLiteral("database commit with fsync");
    case Work::WholeFileRead:
        return QStringLiteral("whole-file read");
    case Work::FolderWork:
        return QStringLiteral("folder listing, file check, rename or delete");
    }
    return QStringLiteral("disk wait");
}

QString DiskGuard::describe(const Violation &violation)
{
    // The multi-argument arg() fills all places in one pass, so a "%1" inside a path is not
    // replaced.
    return QStringLiteral("UI thread waits on the disk: %1 of %2\n  called at %3\n%4")
        .arg(workName(violation.work), violation.detail, violation.site, violation.stack);
}

void DiskGuard::report(Work work, const QString &detail, const std::source_location &site)
{
    if (t_allowedDepth > 0 || !onUiThread())
        return;
    Reporter reporter;
    {
        // The reporter is copied under the lock and called outside it, so it may itself call
        // setReporter() without a deadlock.
        std::lock_guard guard(g_reporterLock);
        reporter = g_reporter;
    }
    if (!reporter)
        return;
    Violation violation;
    violation.work = work;
    violation.detail = detail;
    violation.file = site.file_name();
    violation.line = int(site.line());
    violation.site = QStringLiteral("%1:%2 (%3)")
                         .arg(QString::fromUtf8(site.file_name()))
                         .arg(site.line())
                         .arg(QString::fromUtf8(site.function_name()));
    violation.stack = callingFrames();
    reporter(violation);
}

} // namespace vanti
