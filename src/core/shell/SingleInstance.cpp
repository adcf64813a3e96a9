#include "core/shell/SingleInstance.h"

#include "core/platform/Log.h"

#include <QCoroLocalSocket>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (m_thread) {
        // The server and its sockets go on their own thread; no answer runs after this.
        QMetaObject::invokeMethod(
            m_listener, [listener = m_listener] { delete listener; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
    }
    releaseLocks();
}

void SingleInstance::releaseLocks()
{
    // The files stay: removing one could part a later start's lock from the file a third
    // start opens.
    for (const int fd : m_locks)
        ::close(fd);
    m_locks.clear();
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
    // The user's runtime folder, private to the user (Qt makes one, 0700, where the session
    // names none); a socket path has to stay short.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/vanti-") + QString::fromLatin1(digest) + QStringLiteral(".sock");
}

bool SingleInstance::takeLocks()
{
    // The lock files held so far, by identity: two folders may be one (the same path twice,
    // another spelling, a link, a second mount), and a second lock on the same file would fail
    // against the first as if another copy held it.
    std::vector<std::pair<dev_t, ino_t>> held;
    for (const QString &folder : std::as_const(m_folders)) {
        // Not handed to the processes this copy starts: a lock must end with this process.
        const int fd = ::open(QFile::encodeName(lockPath(folder)).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct stat file = {};
        const bool known = fd >= 0 && ::fstat(fd, &file) == 0;
        if (known && std::find(held.begin(), held.end(), std::pair(file.st_dev, file.st_ino)) !=
                         held.end()) {
            ::close(fd); // (a lock taken through flock stays while its own descriptor is open)
            continue;
        }
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_locks.push_back(fd);
            if (known)
                held.emplace_back(file.st_dev, file.st_ino);
            continue;
        }
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (error == EWOULDBLOCK) {
            releaseLocks();
            return false;
        }
        // A folder where no lock can be made (no rights, no locks on that file system): the
        // start goes on and meets any real trouble where it matters, with its own message.
        qCWarning(lcShell) << "No lock in" << folder << std::strerror(error);
    }
    return true;
}

void SingleInstance::listen()
{
    const QString name = serverName(m_folders);
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("vanti-instance"));
    m_thread->start();
    m_listener = new QObject;
    m_listener->moveToThread(m_thread.get());
    // Listening before the claim answers: a later start right after this one finds the socket.
    QMetaObject::invokeMethod(
        m_listener,
        [this, name] {
            auto *server = new QLocalServer(m_listener);
            // The runtime folder is the user's alone (0700): the socket needs no permissions
            // of its own, which Qt would set through a temporary folder (a wait for the disk
            // where /tmp is not in memory).
            // A socket left by a copy that is gone: the locks are this copy's now.
            QLocalServer::removeServer(name);
            if (!server->listen(name)) {
                qCWarning(lcShell)
                    << "Later starts cannot reach this copy:" << server->errorString();
                return;
            }
            connect(server, &QLocalServer::newConnection, server, [this, server] {
                while (QLocalSocket *socket = server->nextPendingConnection()) {
                    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                    connect(socket, &QLocalSocket::readyRead, socket,
                            [this, socket] { answer(socket); });
                }
            });
        },
        Qt::BlockingQueuedConnection);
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
    // On the listening thread: the window is brought forward on this object's own thread.
    qCInfo(lcShell) << "Another start asked this window to come forward";
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT showRequested(); }, Qt::QueuedConnection);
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
