/*
 * Runs each credential operation as a qtkeychain job of its own: the job is built, started and
 * awaited, and its error code is looked at only after that. A missing entry is a normal outcome
 * for reading and removing; other errors are logged and thrown in one place. The store that
 * callers share sits behind a single replaceable pointer.
 */
#include "core/backup/SecureStore.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"

#include <QCoroSignal>
#include <memory>
#include <qt6keychain/keychain.h>

namespace vanti {

namespace {

// The coroutine can resume while the job is still emitting finished(), so the job is destroyed
// later from the event loop and not under its own signal.
struct LaterDelete
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

template <typename Job>
using JobHandle = std::unique_ptr<Job, LaterDelete>;

template <typename Job>
JobHandle<Job> makeJob(const QString &service, const QString &key)
{
    JobHandle<Job> job(new Job(service));
    // The coroutine owns the job: qtkeychain would otherwise delete it right after finished().
    job->setAutoDelete(false);
    // Never fall back to a plain file when the keyring is missing.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// The job stays the caller's, who must keep its handle until this completes.
QCoro::Task<void> runJob(QKeychain::Job *job)
{
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

[[noreturn]] void storeFailure(const char *operation, const QString &key, const QKeychain::Job &job)
{
    // The key names the entry, never its value.
    qCWarning(lcPlatform).noquote() << "SecureStore." << operation << "-" << key << ":"
                                    << job.errorString();
    throw VantiError(T::pick("安全存储不可用: ", "The secure credential store is unavailable: ") +
                     job.errorString());
}

// Holds the pointer that instance() and setInstance() share; null means no store has been chosen
// yet.
SecureStore *&instanceSlot()
{
    static SecureStore *store = nullptr;
    return store;
}

} // namespace

SecureStore::SecureStore(QString serviceName) : m_service(std::move(serviceName)) {}

QCoro::Task<std::optional<QString>> SecureStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await runJob(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        storeFailure("read", key, *job);
    co_return job->textData();
}

QCoro::Task<void> SecureStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        storeFailure("write", key, *job);
}

QCoro::Task<void> SecureStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await runJob(job.get());
    // The wanted state, no such entry, already holds when the entry is not found.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        storeFailure("remove", key, *job);
}

SecureStore &SecureStore::instance()
{
    // The app's own store is built only if nothing was set before the first use. After
    // setInstance(nullptr) the next call comes back to it.
    if (!instanceSlot()) {
        static SecureStore appStore;
        instanceSlot() = &appStore;
    }
    return *instanceSlot();
}

void SecureStore::setInstance(SecureStore *store)
{
    instanceSlot() = store;
}

} // namespace vanti
