// One copy of the app per data: a later start on the same folders asks the running copy to
// bring its window forward and does not run; the lock file and socket of a killed copy do not
// stop a start; a copy that holds the folders but does not answer is reported.
#include "core/shell/SingleInstance.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vanti;
using Claim = SingleInstance::Claim;

namespace {

QString lockIn(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("vanti.lock"));
}

// The lock as the app takes it, on a file description of this process: a descriptor, or -1
// when another holds it.
int lock(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool isHeld(const QString &path)
{
    const int fd = lock(path);
    if (fd >= 0)
        ::close(fd);
    return fd < 0;
}

} // namespace

Q_DECLARE_METATYPE(SingleInstance::Claim)

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_config;
    QTemporaryDir m_otherData;

    QStringList folders() const { return {m_data.path(), m_config.path()}; }

private Q_SLOTS:
    void laterStart_data()
    {
        QTest::addColumn<bool>("otherData");
        QTest::addColumn<bool>("otherConfig");
        QTest::addColumn<Claim>("claim");
        QTest::newRow("same folders") << false << false << Claim::Forwarded;
        // The preferences alone are shared: it does not run either, and says so.
        QTest::newRow("same config only") << true << false << Claim::Unanswered;
        QTest::newRow("other folders") << true << true << Claim::First;
    }
    void laterStart()
    {
        QFETCH(bool, otherData);
        QFETCH(bool, otherConfig);
        QFETCH(Claim, claim);
        QTemporaryDir config;
        SingleInstance first(folders());
        QCOMPARE(test::wait(first.claim()), Claim::First);
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        SingleInstance later({otherData ? m_otherData.path() : m_data.path(),
                              otherConfig ? config.path() : m_config.path()});
        // The time an answer may take bounds only a hang where one is expected.
        QCOMPARE(
            test::wait(later.claim(claim == Claim::Forwarded ? SingleInstance::kAnswerTimeout
                                                             : std::chrono::milliseconds(300))),
            claim);
        QTRY_COMPARE(shown.size(), claim == Claim::Forwarded ? 1 : 0);
    }

    // The data and configuration folders may be one folder (XDG_DATA_HOME the same as
    // XDG_CONFIG_HOME, or a link between them): the start runs, holds its lock, and a later
    // start on the same folders is sent to it.
    void oneFolderUnderTwoNames_data()
    {
        QTest::addColumn<QString>("alias"); // the second name of m_data, under m_config
        QTest::newRow("the same path") << QString();
        QTest::newRow("another spelling") << QStringLiteral("../%1/./");
        QTest::newRow("a link") << QStringLiteral("link");
    }
    void oneFolderUnderTwoNames()
    {
        QFETCH(QString, alias);
        QString second = m_data.path();
        if (alias == u"link") {
            second = QDir(m_config.path()).filePath(alias);
            QVERIFY(QFile::link(m_data.path(), second));
        } else if (!alias.isEmpty()) {
            second =
                m_data.path() + QLatin1Char('/') + alias.arg(QFileInfo(m_data.path()).fileName());
        }
        const auto unlink = qScopeGuard([&] {
            if (alias == u"link")
                QFile::remove(second);
        });
        SingleInstance first({m_data.path(), second});
        QCOMPARE(test::wait(first.claim()), Claim::First);
        QVERIFY(isHeld(lockIn(m_data.path())));
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        SingleInstance later({m_data.path(), second});
        QCOMPARE(test::wait(later.claim()), Claim::Forwarded);
        QTRY_COMPARE(shown.size(), 1);
    }

    // Once the running copy ends, the next start runs.
    void endedCopyFreesTheFolders()
    {
        {
            SingleInstance first(folders());
            QCOMPARE(test::wait(first.claim()), Claim::First);
        }
        SingleInstance next(folders());
        QCOMPARE(test::wait(next.claim()), Claim::First);
        SingleInstance later(folders());
        QCOMPARE(test::wait(later.claim()), Claim::Forwarded);
    }

    // A copy that was killed (a crash, a power cut) left its lock file and its socket; its
    // lock ended with it.
    void leftoversOfAKilledCopyDoNotStopAStart()
    {
        // A process that takes the lock as the app does, and is killed.
        const QByteArray path = QFile::encodeName(lockIn(m_data.path()));
        const pid_t holder = ::fork();
        if (holder == 0) {
            // Only calls a forked child of a threaded process may make.
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0 && ::flock(fd, LOCK_EX) == 0)
                ::pause();
            ::_exit(1);
        }
        QVERIFY(holder > 0);
        QTRY_VERIFY(isHeld(lockIn(m_data.path())));
        {
            SingleInstance meanwhile(folders());
            QCOMPARE(test::wait(meanwhile.claim(std::chrono::milliseconds(300))),
                     Claim::Unanswered);
        }
        ::kill(holder, SIGKILL);
        QCOMPARE(::waitpid(holder, nullptr, 0), holder);
        QFile socket(SingleInstance::serverName(folders()));
        QVERIFY(socket.open(QIODevice::WriteOnly));
        socket.close();

        SingleInstance next(folders());
        QCOMPARE(test::wait(next.claim()), Claim::First);
        QSignalSpy shown(&next, &SingleInstance::showRequested);
        SingleInstance later(folders());
        QCOMPARE(test::wait(later.claim()), Claim::Forwarded);
        QTRY_COMPARE(shown.size(), 1);
    }

    // A running copy whose UI thread is busy (its window still being built, a loaded machine)
    // answers all the same: a later start is not told that it did not answer, and the window
    // comes forward once the UI thread is free again.
    void busyCopyAnswers()
    {
        SingleInstance first(folders());
        QCOMPARE(test::wait(first.claim()), Claim::First);
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        std::optional<Claim> answered;
        // The later start runs on a thread of its own while this thread, the running copy's
        // UI thread, does nothing but wait for it.
        std::unique_ptr<QThread> later(QThread::create([this, &answered] {
            SingleInstance start(folders());
            answered = test::wait(start.claim());
        }));
        later->start();
        QVERIFY(later->wait(QDeadlineTimer(std::chrono::seconds(60))));
        QCOMPARE(answered, std::optional(Claim::Forwarded));
        QCOMPARE(shown.size(), 0);
        QTRY_COMPARE(shown.size(), 1);
    }

    // The folders are held but nobody listens: the later start does not run (its caller tells
    // the user), and takes no lock of its own meanwhile.
    void heldButSilent()
    {
        const int held = lock(lockIn(m_data.path()));
        QVERIFY(held >= 0);
        const auto release = qScopeGuard([held] { ::close(held); });
        SingleInstance later(folders());
        QCOMPARE(test::wait(later.claim(std::chrono::milliseconds(300))), Claim::Unanswered);
        QVERIFY(!isHeld(lockIn(m_config.path())));
    }

    // A peer that is no start of this app is dropped without an answer.
    void strangerGetsNoAnswer()
    {
        SingleInstance first(folders());
        QCOMPARE(test::wait(first.claim()), Claim::First);
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        QLocalSocket stranger;
        stranger.connectToServer(SingleInstance::serverName(folders()));
        QVERIFY(stranger.waitForConnected(5000));
        stranger.write(QByteArray(200, 'x'));
        QTRY_COMPARE(stranger.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(shown.size(), 0);
    }
};

VANTI_REGISTER_TEST(TestSingleInstance)
#include "tst_singleinstance.moc"
