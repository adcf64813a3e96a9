#include "core/platform/PreferenceStore.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Clock.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QPromise>
#include <memory>
#include <mutex>

namespace vanti {

namespace {
PreferenceStore *g_instance = nullptr;
std::unique_ptr<PreferenceStore> g_owned;

enum WriteOutcome { Written = 1, Failed = 0, Skipped = -1 };

std::shared_ptr<const std::string> lineFor(const std::string &key, const Record &value)
{
    Record name = key;
    return std::make_shared<const std::string>(
        "\t" + name.dump() + ": " + value.dump(-1, ' ', false, Record::error_handler_t::replace));
}
} // namespace

// Shared with the write jobs, which may outlive a write they were queued for: one file writer
// at a time, and never an older state over a newer one.
struct PreferenceStore::WriterState
{
    std::mutex mutex;
    quint64 lastStarted = 0;

    int write(const QString &path, quint64 generation, const Fragments &lines)
    {
        std::lock_guard guard(mutex);
        if (generation <= lastStarted)
            return Skipped;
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
        if (AtomicFile::write(path, QByteArray(text.data(), qsizetype(text.size())),
                              AtomicFile::ownerOnly()))
            return Written;
        // The file still holds an older state: a retry of this one must not count as stale.
        lastStarted = before;
        return Failed;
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
                         if (g_instance && !g_instance->flush())
                             qCWarning(lcPlatform) << "preferences could not be written at quit";
                     });
}

void PreferenceStore::load()
{
    m_values = Record::object();
    m_lines.clear();
    m_recovered = false;
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcPlatform) << "cannot read preferences" << m_path << file.errorString();
        return;
    }
    const QByteArray data = file.readAll();
    file.close();
    auto parsed = json::tryParse(data);
    if (parsed && parsed->is_object()) {
        m_values = std::move(*parsed);
        for (auto it = m_values.begin(); it != m_values.end(); ++it)
            m_lines.insert(toQ(it.key()), lineFor(it.key(), it.value()));
        return;
    }
    // Keep the damaged file for the user (and for support) before anything can overwrite it.
    const QString aside = m_path + QStringLiteral(".corrupt-") +
                          Clock::now().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (!QFile::copy(m_path, aside))
        qCWarning(lcPlatform) << "cannot keep a copy of the damaged preferences at" << aside;
    qCWarning(lcPlatform) << "preferences file is damaged; a copy is kept at" << aside
                          << "and defaults are used";
    m_recovered = true;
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

bool PreferenceStore::apply(const std::string &key, std::optional<Record> value)
{
    const QString qkey = toQ(key);
    if (!value) {
        if (m_values.erase(key) == 0)
            return false;
        m_lines.remove(qkey);
    } else {
        m_lines.insert(qkey, lineFor(key, *value));
        m_values[key] = std::move(*value);
    }
    ++m_changeGeneration;
    return true;
}

bool PreferenceStore::store(const QString &key, Record value)
{
    apply(toStd(key), std::move(value));
    const bool ok = flush();
    Q_EMIT changed(key);
    return ok;
}

bool PreferenceStore::setString(const QString &key, const QString &value)
{
    return store(key, toStd(value));
}

bool PreferenceStore::setBool(const QString &key, bool value)
{
    return store(key, value);
}

bool PreferenceStore::setInt(const QString &key, qint64 value)
{
    return store(key, value);
}

bool PreferenceStore::setDouble(const QString &key, double value)
{
    return store(key, value);
}

bool PreferenceStore::setStringList(const QString &key, const QStringList &value)
{
    return store(key, json::fromStringList(value));
}

bool PreferenceStore::remove(const QString &key)
{
    if (!apply(toStd(key), std::nullopt))
        return true;
    const bool ok = flush();
    Q_EMIT changed(key);
    return ok;
}

bool PreferenceStore::clear()
{
    const QStringList old = keys();
    m_values = Record::object();
    m_lines.clear();
    ++m_changeGeneration;
    const bool ok = flush();
    for (const QString &key : old)
        Q_EMIT changed(key);
    return ok;
}

// ---- Batched changes ----

QFuture<bool> PreferenceStore::storeLater(const QString &key, std::optional<Record> value)
{
    if (!apply(toStd(key), std::move(value))) {
        // Nothing changed: the answer is whether the file already holds everything.
        return hasPendingWrites() ? pendingFuture() : QtFuture::makeReadyFuture(true);
    }
    QFuture<bool> future = pendingFuture();
    if (!m_batchTimer.isActive() && !m_batchInFlight)
        m_batchTimer.start(batchIntervalMs());
    else if (m_batchInFlight)
        m_batchAgain = true;
    Q_EMIT changed(key);
    return future;
}

QFuture<bool> PreferenceStore::pendingFuture()
{
    // Changes made since the last snapshot share one promise: a burst of keystrokes costs one.
    if (!m_waiters.empty() && m_waiters.back().generation > m_snapshotGeneration) {
        m_waiters.back().generation = m_changeGeneration;
        return m_waiters.back().promise->future();
    }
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
        lines.push_back(m_lines.value(toQ(it.key())));
    return lines;
}

bool PreferenceStore::flush()
{
    if (!hasPendingWrites())
        return true;
    m_batchTimer.stop();
    const quint64 generation = m_changeGeneration;
    m_snapshotGeneration = generation;
    // Waits for a batch that is being written at this moment, then writes past it.
    const int outcome = m_writer->write(m_path, generation, snapshot());
    finishWrite(generation, outcome);
    return outcome == Written;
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
    m_pool.start([self, writer = m_writer, path = m_path, generation, lines = snapshot()] {
        const int outcome = writer->write(path, generation, lines);
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, outcome] {
                if (!self)
                    return;
                self->m_batchInFlight = false;
                self->finishWrite(generation, outcome);
                if (self->m_batchAgain && self->hasPendingWrites() && !self->m_batchTimer.isActive())
                    self->m_batchTimer.start(self->batchIntervalMs());
                self->m_batchAgain = false;
            },
            Qt::QueuedConnection);
    });
}

void PreferenceStore::finishWrite(quint64 generation, int outcome)
{
    // A skipped write was overtaken by a newer one, which answers for its changes.
    if (outcome == Skipped)
        return;
    const bool ok = outcome == Written;
    if (ok) {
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
