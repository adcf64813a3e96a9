#include "core/shell/SingleInstance.h"

#include "core/platform/Log.h"

#include <QCoroLocalSocket>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace vanti {

namespace {

const QByteArray kShowRequest = "show\n";
const QByteArray kShownAnswer = "shown\n";
// A request is one short line; a peer that sends more is not a start of this app.
constexpr qint64 kMaxRequestBytes = 64;

QString lockPath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("vanti.lock"));
}

QCoro::Task<SingleInstance::Claim> askToShow(QString name, std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    const bool connected =
        co_await qCoro(socket).connectToServer(name, QIODevice::ReadWrite, timeout);
    if (!connected) {
        qCWarning(lcShell) << "Another copy holds the data but does not listen:"
                           << socket.errorString();
        co_return SingleInstance::Claim::Unanswered;
    }
    socket.write(kShowRequest);
    const QByteArray answer = co_await qCoro(socket).readLine(kMaxRequestBytes, timeout);
    if (answer != kShownAnswer) {
        qCWarning(lcShell) << "Another copy holds the data but did not answer";
        co_return SingleInstance::Claim::Unanswered;
    }
    co_return SingleInstance::Claim::Forwarded;
}

} // namespace

SingleInstance::SingleInstance(QStringList folders, QObject *parent)
    : QObject(parent), m_folders(std::move(folders))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    for (const auto &lock : m_locks)
        lock->unlock();
}

QString SingleInstance::serverName(const QStringList &folders)
{
    QStringList canonical;
    for (const QString &folder : folders) {
        const QString path = QDir(folder).canonicalPath();
        canonical << (path.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : path);
    }
    const QByteArray digest =
        QCryptographicHash::hash(canonical.join(QChar(u'\n')).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(20);
    // The user's runtime folder is private to the user; a socket path has to stay short.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    return runtime + QStringLiteral("/vanti-") + QString::fromLatin1(digest) +
           QStringLiteral(".sock");
}

bool SingleInstance::takeLocks()
{
    for (const QString &folder : std::as_const(m_folders)) {
        auto lock = std::make_unique<QLockFile>(lockPath(folder));
        // Never stale by age: a copy that runs for weeks keeps its data. A lock whose process
        // is gone is stale whatever its age.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            m_locks.push_back(std::move(lock));
            continue;
        }
        if (lock->error() == QLockFile::LockFailedError) {
            for (const auto &taken : m_locks)
                taken->unlock();
            m_locks.clear();
            return false;
        }
        // A folder where no lock can be written (no space, no rights): the start goes on and
        // meets the same trouble where it matters, with its own message.
        qCWarning(lcShell) << "No lock in" << folder << "error" << int(lock->error());
    }
    return true;
}

void SingleInstance::listen()
{
    const QString name = serverName(m_folders);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a copy that is gone: the locks are this copy's now.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        qCWarning(lcShell) << "Later starts cannot reach this copy:" << m_server->errorString();
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
}

void SingleInstance::answer(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes)
            socket->abort();
        return;
    }
    const QByteArray request = socket->readLine(kMaxRequestBytes + 1);
    if (request != kShowRequest) {
        socket->abort();
        return;
    }
    qCInfo(lcShell) << "Another start asked this window to come forward";
    Q_EMIT showRequested();
    socket->write(kShownAnswer);
    socket->flush();
}

QCoro::Task<SingleInstance::Claim> SingleInstance::claim(std::chrono::milliseconds answerTimeout)
{
    if (takeLocks()) {
        listen();
        co_return Claim::First;
    }
    // Nothing of this object is touched after the wait: a caller may drop it meanwhile.
    co_return co_await askToShow(serverName(m_folders), answerTimeout);
}

} // namespace vanti
