#include "core/platform/PreferenceStore.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <atomic>
#include <memory>
#include <mutex>

namespace vanti {

namespace {
PreferenceStore *g_instance = nullptr;
std::unique_ptr<PreferenceStore> g_owned;

enum WriteOutcome { Written = 1, Failed = 0, Skipped = -1 };

// Revisions of every store of the process: a value read again (a reload, another store)
// never meets a revision seen before.
std::atomic<quint64> g_lastRevision{0};
quint64 nextRevision()
{
    return ++g_lastRevision;
}

std::shared_ptr<const std::string> lineFor(const std::string &key, const Record &value)
{
    Record name = key;
    return std::make_shared<const std::string>(
        "\t" + name.dump() + ": " + value.dump(-1, ' ', false, Record::error_handler_t::replace));
}

// A free name for a copy: the path itself, else "<base>-<n><suffix>".
QString freeCopyName(const QString &path)
{
    if (!QFileInfo::exists(path))
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString base = path.chopped(suffix.size());
    for (int n = 1;; ++n) {
        const QString candidate = base + QStringLiteral("-%1").arg(n) + suffix;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

QByteArray readWhole(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}
} // namespace

// Shared with the write jobs, which may outlive a write they were queued for: one file writer
// at a time, and never an older state over a newer one.
struct PreferenceStore::WriterState
{
    std::mutex mutex;
    quint64 lastStarted = 0;

    struct Outcome
    {
        int result = Skipped;
        size_t asidesWritten = 0;
    };

    Outcome write(const QString &path, quint64 generation, const Fragments &lines,
                  const AsideCopies &asides)
    {
        std::lock_guard guard(mutex);
        if (generation <= lastStarted)
            return {};
        Outcome outcome;
        // The copies of replaced values first: the file never loses a value that has no copy.
        for (const AsideCopy &copy : asides) {
            QString error;
            if (!AtomicFile::write(freeCopyName(copy.path), copy.bytes, AtomicFile::ownerOnly(),
                                   &error)) {
                qCWarning(lcPlatform) << "a replaced preference cannot be kept at" << copy.path
                                      << error << "; the file is not written";
                outcome.result = Failed;
                return outcome;
            }
            ++outcome.asidesWritten;
        }
        const quint64 before = std::exchange(lastStarted, generation);
        // One key per line, so that a user can read and repair the file by hand.
        std::string text = "{\n";
        size_t size = 4;
        for (const auto &line : lines)
            size += line->size() + 2;
        text.reserve(size);
        for (size_t i = 0; i < lines.size(); ++i) {
            text += *lines[i];
            text += i + 1 < lines.size() ? ",\n" : "\n";
        }
        text += "}\n";
        const QByteArray bytes(text.data(), qsizetype(text.size()));
        if (AtomicFile::write(path, bytes, AtomicFile::ownerOnly())) {
            keepLastGood(path, bytes);
            outcome.result = Written;
            return outcome;
        }
        // The file still holds an older state: a retry of this one must not count as stale.
        lastStarted = before;
        outcome.result = Failed;
        return outcome;
    }

    // The copy that start-up takes when the file itself cannot be read. Its failure costs
    // nothing but the copy.
    static void keepLastGood(const QString &path, const QByteArray &bytes)
    {
        QString error;
        if (!AtomicFile::write(path + QStringLiteral(".last-good"), bytes, AtomicFile::ownerOnly(),
                               &error))
            qCWarning(lcPlatform) << "the last good copy of the preferences was not refreshed"
                                  << error;
    }

    // After the file was read whole at start: the copy is refreshed unless it holds the same.
    void refreshLastGood(const QString &path, const QByteArray &bytes)
    {
        std::lock_guard guard(mutex);
        // A write queued since holds newer values and refreshes the copy itself.
        if (lastStarted > 0)
            return;
        bool ok = false;
        if (readWhole(path + QStringLiteral(".last-good"), &ok) == bytes && ok)
            return;
        keepLastGood(path, bytes);
    }
};

PreferenceStore::PreferenceStore(const QString &filePath, QObject *parent)
    : QObject(parent), m_path(filePath), m_writer(std::make_shared<WriterState>())
{
    // One writer thread: batches reach the file in the order they were made.
    m_pool.setMaxThreadCount(1);
    m_batchTimer.setSingleShot(true);
    connect(&m_batchTimer, &QTimer::timeout, this, &PreferenceStore::startBatchWrite);
    load();
}

PreferenceStore::~PreferenceStore()
{
    // The app's store closes when the app quits.
    const DiskGuard::Allowed quitting("the store closes");
    m_batchTimer.stop();
    m_pool.waitForDone();
    if (hasPendingWrites() && !flush())
        qCWarning(lcPlatform) << "preferences could not be written before closing" << m_path;
}

PreferenceStore &PreferenceStore::instance()
{
    if (!g_instance) {
        g_owned = std::make_unique<PreferenceStore>(AppPaths::configDir() +
                                                    QStringLiteral("/preferences.json"));
        g_instance = g_owned.get();
    }
    return *g_instance;
}

void PreferenceStore::setInstance(PreferenceStore *store)
{
    if (store != g_owned.get())
        g_owned.reset();
    g_instance = store;
}

void PreferenceStore::flushOnQuit()
{
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     QCoreApplication::instance(), [] {
                         const DiskGuard::Allowed quitting("the app quits");
                         if (g_instance && !g_instance->flush())
                             qCWarning(lcPlatform) << "preferences could not be written at quit";
                     });
}

std::optional<Record> PreferenceStore::parseFile(const QByteArray &bytes)
{
    auto parsed = json::tryParse(bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

void PreferenceStore::takeValues(Record values)
{
    m_values = std::move(values);
    m_lines.clear();
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        m_lines.insert(toQ(it.key()), Line{lineFor(it.key(), it.value()), nextRevision()});
}

void PreferenceStore::load()
{
    // Read whole at start-up, before the first window.
    takeValues(Record::object());
    m_recovery = {};
    if (!QFileInfo::exists(m_path))
        return;
    bool readable = false;
    const QByteArray data = readWhole(m_path, &readable);
    if (readable) {
        if (auto values = parseFile(data)) {
            takeValues(std::move(*values));
            m_pool.start([writer = m_writer, path = m_path, data] {
                writer->refreshLastGood(path, data);
            });
            return;
        }
    }
    // The damaged file is kept for the user (and for support) before anything can replace it:
    // moved aside, which works for a file this user may not read, else copied.
    const QString aside = m_path + QStringLiteral(".corrupt-") +
                          Clock::now().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    m_recovery.damagedFile = aside;
    // Something other than a file in its place (a folder) is not ours to move; it stays, and
    // every write fails and says so.
    if (!QFileInfo(m_path).isFile() || (!QFile::rename(m_path, aside) && !QFile::copy(m_path, aside))) {
        qCWarning(lcPlatform) << "cannot keep the damaged preferences aside at" << aside;
        m_recovery.damagedFile = m_path;
    }
    bool lastGoodReadable = false;
    const QByteArray lastGood = readWhole(lastGoodPath(), &lastGoodReadable);
    std::optional<Record> values = lastGoodReadable ? parseFile(lastGood) : std::nullopt;
    if (values) {
        takeValues(std::move(*values));
        m_recovery.kind = Recovery::FromLastGood;
        qCWarning(lcPlatform) << "preferences file is damaged; it is kept at"
                              << m_recovery.damagedFile << "and its last good copy is used";
    } else {
        m_recovery.kind = Recovery::Defaults;
        qCWarning(lcPlatform) << "preferences file is damaged; it is kept at"
                              << m_recovery.damagedFile << "and defaults are used";
    }
    if (m_recovery.damagedFile == m_path)
        return;
    // A good file again at once, on the worker: the next start finds nothing to recover.
    ++m_changeGeneration;
    startBatchWrite();
}

void PreferenceStore::reload()
{
    m_batchTimer.stop();
    m_pool.waitForDone();
    {
        // A batch queued before the file was replaced must not write the old values over it.
        std::lock_guard guard(m_writer->mutex);
        m_writer->lastStarted = std::max(m_writer->lastStarted, m_changeGeneration);
    }
    m_snapshotGeneration = m_writtenGeneration = m_changeGeneration;
    for (Waiter &waiter : std::exchange(m_waiters, {})) {
        waiter.promise->addResult(false);
        waiter.promise->finish();
    }
    load();
}

const Record *PreferenceStore::find(const QString &key) const
{
    auto it = m_values.find(toStd(key));
    return it == m_values.end() ? nullptr : &*it;
}

bool PreferenceStore::contains(const QString &key) const
{
    return find(key) != nullptr;
}

QStringList PreferenceStore::keys() const
{
    QStringList out;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        out << toQ(it.key());
    return out;
}

std::optional<QString> PreferenceStore::getString(const QString &key) const
{
    const Record *v = find(key);
    if (!v || !v->is_string())
        return std::nullopt;
    return toQ(v->get_ref<const std::string &>());
}

std::optional<bool> PreferenceStore::getBool(const QString &key) const
{
    const Record *v = find(key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<qint64> PreferenceStore::getInt(const QString &key) const
{
    const Record *v = find(key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    return v->get<qint64>();
}

std::optional<double> PreferenceStore::getDouble(const QString &key) const
{
    const Record *v = find(key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::optional<QStringList> PreferenceStore::getStringList(const QString &key) const
{
    const Record *v = find(key);
    if (!v || !v->is_array())
        return std::nullopt;
    QStringList out;
    for (const auto &item : *v) {
        if (!item.is_string())
            return std::nullopt;
        out << toQ(item.get_ref<const std::string &>());
    }
    return out;
}

// ---- Changes ----

bool PreferenceStore::apply(const std::string &key, std::optional<Record> value,
                            std::shared_ptr<const std::string> line)
{
    const QString qkey = toQ(key);
    if (!value) {
        if (m_values.erase(key) == 0)
            return false;
        m_lines.remove(qkey);
    } else {
        m_lines.insert(qkey, Line{line ? std::move(line) : lineFor(key, *value), nextRevision()});
        m_values[key] = std::move(*value);
    }
    ++m_changeGeneration;
    return true;
}

bool PreferenceStore::store(const QString &key, Record value, const Site &site)
{
    apply(toStd(key), std::move(value));
    const bool ok = flush(site);
    Q_EMIT changed(key);
    return ok;
}

bool PreferenceStore::setString(const QString &key, const QString &value, Site site)
{
    return store(key, toStd(value), site);
}

bool PreferenceStore::setBool(const QString &key, bool value, Site site)
{
    return store(key, value, site);
}

bool PreferenceStore::setInt(const QString &key, qint64 value, Site site)
{
    return store(key, value, site);
}

bool PreferenceStore::setDouble(const QString &key, double value, Site site)
{
    return store(key, value, site);
}

bool PreferenceStore::setStringList(const QString &key, const QStringList &value, Site site)
{
    return store(key, json::fromStringList(value), site);
}

bool PreferenceStore::remove(const QString &key, Site site)
{
    if (!apply(toStd(key), std::nullopt))
        return true;
    const bool ok = flush(site);
    Q_EMIT changed(key);
    return ok;
}

bool PreferenceStore::clear(Site site)
{
    const QStringList old = keys();
    m_values = Record::object();
    m_lines.clear();
    ++m_changeGeneration;
    const bool ok = flush(site);
    for (const QString &key : old)
        Q_EMIT changed(key);
    return ok;
}

// ---- Batched changes ----

QFuture<bool> PreferenceStore::storeLater(const QString &key, std::optional<Record> value,
                                          std::shared_ptr<const std::string> line)
{
    if (!apply(toStd(key), std::move(value), std::move(line))) {
        // Nothing changed: the answer is whether the file already holds everything.
        return hasPendingWrites() ? pendingFuture() : QtFuture::makeReadyFuture(true);
    }
    QFuture<bool> future = pendingFuture();
    if (m_batchInFlight) {
        m_batchAgain = true;
    } else if (!m_batchTimer.isActive() || m_batchTimer.remainingTime() > batchIntervalMs()) {
        // A failed batch waits long before it is tried on its own; a new change is a new
        // attempt, and the user learns its outcome at the batch's pace, not the retry's.
        m_batchTimer.start(batchIntervalMs());
    }
    Q_EMIT changed(key);
    return future;
}

QFuture<bool> PreferenceStore::pendingFuture()
{
    // A promise of its own for every caller: a future takes one continuation only, and two
    // callers that chain on one shared future would take each other's away.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    m_waiters.push_back({m_changeGeneration, promise});
    return promise->future();
}

QFuture<bool> PreferenceStore::setStringLater(const QString &key, const QString &value)
{
    return storeLater(key, Record(toStd(value)));
}

QFuture<bool> PreferenceStore::setBoolLater(const QString &key, bool value)
{
    return storeLater(key, Record(value));
}

QFuture<bool> PreferenceStore::setIntLater(const QString &key, qint64 value)
{
    return storeLater(key, Record(value));
}

QFuture<bool> PreferenceStore::setDoubleLater(const QString &key, double value)
{
    return storeLater(key, Record(value));
}

QFuture<bool> PreferenceStore::setStringListLater(const QString &key, const QStringList &value)
{
    return storeLater(key, json::fromStringList(value));
}

QFuture<bool> PreferenceStore::removeLater(const QString &key)
{
    return storeLater(key, std::nullopt);
}

PreferenceStore::Prepared PreferenceStore::prepareString(const QString &key, std::string utf8)
{
    Prepared out{key, Record(std::move(utf8)), {}};
    out.line = lineFor(toStd(key), out.value);
    return out;
}

std::optional<PreferenceStore::Prepared> PreferenceStore::prepared(const QString &key) const
{
    const Record *value = find(key);
    if (!value)
        return std::nullopt;
    return Prepared{key, *value, m_lines.value(key).text};
}

QFuture<bool> PreferenceStore::setPreparedLater(Prepared value)
{
    return storeLater(value.key, std::move(value.value), std::move(value.line));
}

quint64 PreferenceStore::revision(const QString &key) const
{
    const auto it = m_lines.constFind(key);
    return it == m_lines.cend() ? 0 : it->revision;
}

bool PreferenceStore::hasPendingWrites() const
{
    return m_changeGeneration > m_writtenGeneration;
}

void PreferenceStore::setBatchInterval(int ms)
{
    m_batchIntervalMs = std::max(0, ms);
}

int PreferenceStore::batchIntervalMs() const
{
    return m_batchIntervalMs.value_or(Intervals::current().preferenceBatchMs);
}

PreferenceStore::Fragments PreferenceStore::snapshot() const
{
    Fragments lines;
    lines.reserve(size_t(m_values.size()));
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        lines.push_back(m_lines.value(toQ(it.key())).text);
    return lines;
}

bool PreferenceStore::flush(Site site)
{
    if (!hasPendingWrites())
        return true;
    DiskGuard::check(DiskGuard::Work::PreferenceWrite, m_path, site);
    m_batchTimer.stop();
    const quint64 generation = m_changeGeneration;
    m_snapshotGeneration = generation;
    // Waits for a batch that is being written at this moment, then writes past it.
    const WriterState::Outcome outcome = [&] {
        const DiskGuard::Allowed reported("checked above, at the caller's site");
        return m_writer->write(m_path, generation, snapshot(), m_asides);
    }();
    finishWrite(generation, outcome.result, outcome.asidesWritten);
    return outcome.result != Failed;
}

QFuture<bool> PreferenceStore::flushAsync()
{
    if (!hasPendingWrites())
        return QtFuture::makeReadyFuture(true);
    QFuture<bool> future = pendingFuture();
    m_batchTimer.stop();
    if (m_batchInFlight) {
        // The write in flight carries an older state: the next one follows it at once.
        m_batchAgain = true;
        m_againAtOnce = true;
    } else {
        startBatchWrite();
    }
    return future;
}

void PreferenceStore::keepAsideBeforeNextWrite(const QString &path, const QByteArray &bytes)
{
    m_asides.push_back({path, bytes});
}

void PreferenceStore::startBatchWrite()
{
    if (!hasPendingWrites())
        return;
    if (m_batchInFlight) {
        m_batchAgain = true;
        return;
    }
    m_batchInFlight = true;
    const quint64 generation = m_changeGeneration;
    m_snapshotGeneration = generation;
    QPointer<PreferenceStore> self(this);
    m_pool.start([self, writer = m_writer, path = m_path, generation, lines = snapshot(),
                  asides = m_asides] {
        const WriterState::Outcome outcome = writer->write(path, generation, lines, asides);
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, outcome] {
                if (!self)
                    return;
                self->m_batchInFlight = false;
                self->finishWrite(generation, outcome.result, outcome.asidesWritten);
                if (self->m_batchAgain && self->hasPendingWrites()) {
                    // Changes made during the write are tried at the batch's pace even when
                    // the write failed and set the slower retry going.
                    const int wait = self->m_againAtOnce ? 0 : self->batchIntervalMs();
                    if (!self->m_batchTimer.isActive() || self->m_batchTimer.remainingTime() > wait)
                        self->m_batchTimer.start(wait);
                }
                self->m_batchAgain = false;
                self->m_againAtOnce = false;
            },
            Qt::QueuedConnection);
    });
}

void PreferenceStore::finishWrite(quint64 generation, int outcome, size_t asidesWritten)
{
    // Copies written are never written again, whatever became of the file.
    m_asides.erase(m_asides.begin(),
                   m_asides.begin() + std::ptrdiff_t(std::min(asidesWritten, m_asides.size())));
    // A skipped write was overtaken by one at least as new that the file already holds: its
    // changes are written. Its waiters are answered here too, as the other write's report may
    // never come (it reaches this store through the event loop, not when the store closes).
    const bool ok = outcome == Written || outcome == Skipped;
    if (ok) {
        if (outcome == Written)
            ++m_fileWrites;
        m_writtenGeneration = std::max(m_writtenGeneration, generation);
    } else {
        qCWarning(lcPlatform) << "preferences could not be written" << m_path;
        if (!m_batchTimer.isActive())
            m_batchTimer.start(Intervals::current().preferenceRetryMs);
    }
    std::vector<Waiter> done;
    auto keep = m_waiters.begin();
    for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
        if (it->generation <= generation)
            done.push_back(std::move(*it));
        else
            *keep++ = std::move(*it);
    }
    m_waiters.erase(keep, m_waiters.end());
    for (Waiter &waiter : done) {
        waiter.promise->addResult(ok);
        waiter.promise->finish();
    }
}

} // namespace vanti
