// Revealing a file starts the desktop opener on the folder that holds it.
#include "core/shell/SystemOpenUtils.h"
#include "tests/support/TestMain.h"

#include <QCoroTask>

using namespace vanti;

// Each test runs the real opener lookup against a PATH it has changed, so init and cleanup save
// and restore that process-wide variable around every test.
class TestSystemOpen : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_bin;
    QByteArray m_path;

    // Runs a coroutine to its end from a plain test function. The wrapper sets done after the
    // awaited task, while the QTRY macro keeps the event loop turning so that the task can
    // progress.
    void waitFor(QCoro::Task<void> task)
    {
        bool done = false;
        auto wrapper = [&]() -> QCoro::Task<void> {
            co_await std::move(task);
            done = true;
        };
        // The returned task stays in a named local because the wrapper coroutine refers to done
        // and to task in this frame.
        auto running = wrapper();
        QTRY_VERIFY_WITH_TIMEOUT(done, vanti::test::kWaitMs);
    }

private Q_SLOTS:
    void init() { m_path = qgetenv("PATH"); }
    void cleanup() { qputenv("PATH", m_path); }

    void opensTheFolderNotTheFile()
    {
        // A stand-in opener on PATH that records its arguments.
        const QString record = m_bin.filePath(QStringLiteral("args.txt"));
        const QString script = m_bin.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // arg() replaces %1 and leaves %s alone. The script prints a bar after each argument, so
        // one argument yields exactly one bar.
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" > '%1'\n").arg(record).toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
        qputenv("PATH", m_bin.path().toUtf8() + ':' + m_path);

        QTemporaryDir docs;
        const QString target = docs.filePath(QStringLiteral("export dir/story -x.json"));
        waitFor(SystemOpenUtils::revealFile(target));
        QFile out(record);
        QVERIFY(out.open(QIODevice::ReadOnly));
        // The space in "export dir" must not split the path: two arguments would give two bars.
        QCOMPARE(QString::fromUtf8(out.readAll()),
                 docs.filePath(QStringLiteral("export dir")) + u'|');
    }

    void missingOpenerIsOnlyLogged()
    {
        // PATH names a folder that does not exist, so no xdg-open can be found.
        qputenv("PATH", m_bin.path().toUtf8() + "/nothing-here");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^SystemOpenUtils revealFile failed: ")));
        waitFor(SystemOpenUtils::revealFile(QStringLiteral("/tmp/a/b.txt")));
    }
};

VANTI_REGISTER_TEST(TestSystemOpen)
#include "tst_systemopen.moc"
