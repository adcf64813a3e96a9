#include "tests/support/TestMain.h"

#include <QCoreApplication>
#include <QProcess>
#include <csignal>
#include <cstdlib>
#include <sys/mman.h>

using namespace vanti;

namespace crashreporttest {

enum class Crash { Abort, Fault };

// A test class that crashes in its one test function, run only in a child process: the runner
// must name the function and its data row, then let the process end at once.
class CrashingChild : public QObject
{
    Q_OBJECT

public:
    explicit CrashingChild(Crash crash) : m_crash(crash) {}

private Q_SLOTS:
    void crashes_data()
    {
        QTest::addColumn<int>("unused");
        QTest::newRow(m_crash == Crash::Abort ? "by abort" : "by fault") << 0;
    }
    void crashes()
    {
        if (m_crash == Crash::Abort)
            std::abort();
        // A real fault, not a signal sent by a call: a write to a page that may not be written.
        // (A null pointer would be caught by the undefined behaviour checks before it faults.)
        void *page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(page != MAP_FAILED);
        *static_cast<volatile int *>(page) = 1;
        QFAIL("the write did not fault");
    }

private:
    Crash m_crash;
};

int runChild(int argc, char **argv)
{
    const Crash crash = argc > 2 && QByteArray(argv[2]) == "fault" ? Crash::Fault : Crash::Abort;
    // Registered here, in the child only, so that no ordinary run of the executable meets it.
    test::registerTest("CrashingChild", [crash] { return std::make_unique<CrashingChild>(crash); });
    char name[] = "CrashingChild";
    char *args[] = {argv[0], name, nullptr};
    return test::runRegisteredTests(2, args, [](int &qtArgc, char **qtArgv) {
        return std::make_unique<QCoreApplication>(qtArgc, qtArgv);
    });
}

const bool childRegistered = test::registerChildMode("--crashing-child", &runChild);

} // namespace crashreporttest

class TestCrashReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(crashreporttest::childRegistered); }

    void crashedTestIsNamedAndEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("line");
        QTest::newRow("abort") << QStringLiteral("abort")
                               << QStringLiteral("CRASH  : CrashingChild::crashes(by abort) received "
                                                 "signal %1")
                                      .arg(SIGABRT);
        QTest::newRow("segmentation fault")
            << QStringLiteral("fault")
            << QStringLiteral("CRASH  : CrashingChild::crashes(by fault) received signal %1").arg(SIGSEGV);
    }
    void crashedTestIsNamedAndEnds()
    {
        QFETCH(QString, how);
        QFETCH(QString, line);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crashing-child"), how});
        // A crash handler that waits on a lock the crash left held would keep the child until
        // CTest's time-out; the runner's own handler lets it end with the signal.
        const bool ended = child.waitForFinished(60000);
        if (!ended)
            child.kill();
        const QString output = QString::fromUtf8(child.readAll());
        QVERIFY2(ended, qPrintable(output));
        QVERIFY2(output.contains(line), qPrintable(output));
        // Ended by the signal, or by the sanitizer's report of it: never as a passing run.
        QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0,
                 qPrintable(output));
        QVERIFY(!output.contains(QStringLiteral("PASS   : CrashingChild::crashes")));
    }
};

VANTI_REGISTER_TEST(TestCrashReport)
#include "tst_crashreport.moc"
