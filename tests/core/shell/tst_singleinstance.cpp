// One copy of the app per data: a later start on the same folders asks the running copy to
// bring its window forward and does not run; a lock and a socket left by a copy that is gone do
// not stop a start; a copy that holds the folders but does not answer is reported.
#include "core/shell/SingleInstance.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>

using namespace vanti;
using Claim = SingleInstance::Claim;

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
        QCOMPARE(test::wait(later.claim(std::chrono::milliseconds(300))), claim);
        QCOMPARE(shown.size(), claim == Claim::Forwarded ? 1 : 0);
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

    // A copy that crashed left its lock (naming a process that is gone) and its socket.
    void leftoversOfACrashDoNotStopAStart()
    {
        QProcess gone;
        gone.start(QStringLiteral("sleep"), {QStringLiteral("0.1")});
        QVERIFY(gone.waitForStarted());
        const qint64 pid = gone.processId();
        QVERIFY(gone.waitForFinished());
        for (const QString &folder : folders()) {
            QFile lock(QDir(folder).filePath(QStringLiteral("vanti.lock")));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write(QByteArray::number(pid) + "\nsleep\n" +
                       QSysInfo::machineHostName().toUtf8() + "\n");
        }
        QFile socket(SingleInstance::serverName(folders()));
        QVERIFY(socket.open(QIODevice::WriteOnly));
        socket.close();

        SingleInstance next(folders());
        QCOMPARE(test::wait(next.claim()), Claim::First);
        QSignalSpy shown(&next, &SingleInstance::showRequested);
        SingleInstance later(folders());
        QCOMPARE(test::wait(later.claim()), Claim::Forwarded);
        QCOMPARE(shown.size(), 1);
    }

    // The folders are held (a lock of a live process) but nobody listens: the later start
    // does not run, and its caller tells the user.
    void heldButSilent()
    {
        QLockFile held(QDir(m_data.path()).filePath(QStringLiteral("vanti.lock")));
        QVERIFY(held.tryLock(0));
        SingleInstance later(folders());
        QCOMPARE(test::wait(later.claim(std::chrono::milliseconds(300))), Claim::Unanswered);
        // It took no lock of its own meanwhile.
        QLockFile config(QDir(m_config.path()).filePath(QStringLiteral("vanti.lock")));
        QVERIFY(config.tryLock(0));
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
