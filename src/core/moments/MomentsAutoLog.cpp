#include "core/moments/MomentsAutoLog.h"

#include "core/platform/AtomicFile.h"
#include "core/platform/Clock.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/platform/Worker.h"
#include "core/storage/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QThreadPool>

namespace vanti {

namespace {

struct LogState
{
    QMutex mutex;
    QStringList lines;
    bool loaded = false;   // the file was read or found absent
    bool dirty = false;    // lines changed since the last write
    bool syncQueued = false;
    bool discardFile = false; // cleared before the file was read
};

LogState &state()
{
    static LogState *s = new LogState; // lives for the process
    return *s;
}

// One thread, so reads and writes of the file keep their order.
QThreadPool &pool()
{
    static QThreadPool *p = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        threads->setExpiryTimeout(-1);
        return threads;
    }();
    return *p;
}

void keepNewest(QStringList &lines)
{
    if (lines.size() > MomentsAutoLog::kMaxLines)
        lines.remove(0, lines.size() - MomentsAutoLog::kMaxLines);
}

// On the log's worker: reads the file once the documents folder is known, then writes the
// lines when they changed.
void sync()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    s.syncQueued = false;
    if (!PathUtils::isInitialised())
        return;
    const QString path = MomentsAutoLog::logFilePath();
    if (!s.loaded) {
        lock.unlock();
        QStringList fromFile;
        bool read = false;
        QFile file(path);
        if (!file.exists()) {
            read = true;
        } else if (file.open(QIODevice::ReadOnly)) {
            read = true;
            const std::optional<Record> parsed = json::tryParse(file.readAll());
            if (parsed && parsed->is_array()) {
                for (const Record &line : *parsed)
                    fromFile << (line.is_string() ? toQ(line.get_ref<const std::string &>())
                                                  : toQ(line.dump()));
            }
        }
        lock.relock();
        if (read) {
            // Lines logged before the file was read follow the file's.
            if (!s.discardFile)
                s.lines = fromFile + s.lines;
            keepNewest(s.lines);
            s.loaded = true;
        }
    }
    if (!s.loaded || !s.dirty)
        return;
    Record array = Record::array();
    for (const QString &line : std::as_const(s.lines))
        array.push_back(toStd(line));
    s.dirty = false;
    lock.unlock();
    if (!AtomicFile::write(path, QByteArray::fromStdString(array.dump()))) {
        lock.relock();
        s.dirty = true; // tried again with the next change
    }
}

void queueSync()
{
    LogState &s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (s.syncQueued)
            return;
        s.syncQueued = true;
    }
    pool().start(&sync);
}

} // namespace

QString MomentsAutoLog::logFilePath()
{
    return PathUtils::documentsPath() + QStringLiteral("/logs/moments_auto_log.json");
}

void MomentsAutoLog::log(const QString &message)
{
    if (message.isEmpty()) {
        queueSync(); // the one-time read still happens
        return;
    }
    const QString line =
        Clock::now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ") + message;
    LogState &s = state();
    {
        QMutexLocker lock(&s.mutex);
        s.lines.append(line);
        keepNewest(s.lines);
        s.dirty = true;
    }
    queueSync();
}

QStringList MomentsAutoLog::latest()
{
    queueSync();
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.lines.mid(std::max<qsizetype>(0, s.lines.size() - kLatestLines));
}

void MomentsAutoLog::clear()
{
    LogState &s = state();
    {
        QMutexLocker lock(&s.mutex);
        s.lines.clear();
        // The file's lines, when not read yet, go as well.
        s.discardFile = !s.loaded;
        s.dirty = true;
    }
    queueSync();
}

QCoro::Task<void> MomentsAutoLog::flush()
{
    queueSync();
    // Behind every sync queued so far on the one thread.
    auto waiting = worker::run([] {}, &pool());
    co_await std::move(waiting);
}

QCoro::Task<QStringList> MomentsAutoLog::latestLoaded()
{
    auto flushing = flush();
    co_await std::move(flushing);
    co_return latest();
}

void MomentsAutoLog::resetForTests()
{
    pool().waitForDone();
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    s.lines.clear();
    s.loaded = false;
    s.dirty = false;
    s.syncQueued = false;
    s.discardFile = false;
}

} // namespace vanti
