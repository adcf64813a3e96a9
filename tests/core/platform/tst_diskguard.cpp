/*
 * Checks that work which waits for the disk is reported when it runs on the UI thread, and passes
 * on a worker or inside an allowed scope. One helper starts each kind of work, and a recorder put
 * in the place of the guard's reporter collects what is reported. The last test starts this
 * executable again as a child with the runner's guard armed, and reads from its exit code and
 * output whether the report failed the test. The file and the table that the helper works on are
 * made once, before the other tests.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/UserFile.h"
#include "core/platform/Worker.h"
#include "core/storage/ContentFiles.h"
#include "core/storage/DbService.h"

#include <QCoreApplication>
#include <QProcess>
#include <functional>

using namespace vanti;

namespace diskguardtest {

// The primitives that wait for the disk, each called from here (the call site a violation
// must name).
enum class Primitive { AtomicWrite, PreferenceWrite, UserFileRead, ContentFileRead, DatabaseCommit };

// Worked out at each call, so that the child asks for the path only after its isolated environment
// exists.
QString folder()
{
    return AppPaths::configDir() + QStringLiteral("/guard");
}

// The reports are expected to name this function and this file as the call site, so renaming it,
// or moving the calls into another helper, breaks the checks. Results are ignored: only the
// reports matter here.
void callPrimitive(Primitive primitive)
{
    const QString file = folder() + QStringLiteral("/file.json");
    switch (primitive) {
    case Primitive::AtomicWrite:
        AtomicFile::write(file, "{}");
        break;
    case Primitive::PreferenceWrite: {
        PreferenceStore store(folder() + QStringLiteral("/prefs.json"));
        store.setString(QStringLiteral("k"), QStringLiteral("v"));
        break;
    }
    case Primitive::UserFileRead:
        UserFile::readNow(file, 1024);
        break;
    case Primitive::ContentFileRead: {
        QString error;
        content_files::readAll(file, &error);
        break;
    }
    case Primitive::DatabaseCommit:
        // An INSERT outside a transaction commits by itself, which is the wait wanted here. The
        // temporary service lives until the end of the statement, so it outlasts the exec() call.
        DbService().databaseSync()->exec("INSERT INTO guard_probe VALUES (1)");
        break;
    }
}

// Records what the guard reports while it lives, instead of failing the running test.
class Recorder
{
public:
    // The reporter captures this object's address, so a recorder must stay where it was built and
    // be removed as reporter before it dies.
    Recorder()
        : m_previous(DiskGuard::setReporter(
              [this](const DiskGuard::Violation &violation) { m_seen.append(violation); }))
    {
    }
    // Puts back the reporter that was set before, so recorders must end in the reverse order of
    // their making.
    ~Recorder() { DiskGuard::setReporter(m_previous); }
    const QList<DiskGuard::Violation> &seen() const { return m_seen; }

private:
    // Declared before m_previous, because members are built in this order: the list has to exist
    // when the initialiser of m_previous installs the reporter that appends to it.
    QList<DiskGuard::Violation> m_seen;
    DiskGuard::Reporter m_previous;
};

// The test a child process runs under the test runner's own guard: its UI-thread file write
// must fail it, its clean function must not.
class GuardedChild : public QObject
{
    Q_OBJECT

public:
    explicit GuardedChild(bool write) : m_write(write) {}

private Q_SLOTS:
    void saves()
    {
        if (m_write)
            AtomicFile::write(folder() + QStringLiteral("/child.json"), "{}");
        // Holds in both modes, so a failure of this function comes from the guard's report and not
        // from a check of its own.
        QVERIFY(true);
    }

private:
    bool m_write;
};

// The order matters: the environment is made before the application and before the guard is armed,
// and as a local it is also destroyed after them. The mode is the argument after the child flag;
// anything but "write" means clean.
int runChild(int argc, char **argv)
{
    const test::IsolatedEnvironment environment;
    QCoreApplication app(argc, argv);
    test::armDiskGuard();
    GuardedChild child(argc > 2 && QByteArray(argv[2]) == "write");
    // Only the program name is passed on, so the test library does not meet the child's own
    // arguments.
    char *args[] = {argv[0], nullptr};
    return test::runTestObject(child, 1, args, "GuardedChild");
}

// Registered while statics are initialised, before main() runs, so the mode is known when the
// child's arguments are read.
const bool childRegistered = test::registerChildMode("--disk-guard-child", &runChild);

} // namespace diskguardtest

// These stand outside the namespaces because the macro specialises a Qt template at global scope.
// They let the two enums be columns of a test data table.
Q_DECLARE_METATYPE(diskguardtest::Primitive)
Q_DECLARE_METATYPE(vanti::DiskGuard::Work)

using namespace diskguardtest;

class TestDiskGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(childRegistered);
        // Covers the rest of this function: the preparation itself writes on the UI thread and
        // would otherwise be reported.
        const DiskGuard::Allowed preparing("the test's own files");
        QDir().mkpath(folder());
        QVERIFY(AtomicFile::write(folder() + QStringLiteral("/file.json"), "{}"));
        DbService().databaseSync()->exec("CREATE TABLE guard_probe (x INTEGER)");
    }
    void cleanup() { test::resetGlobals(); }

    void reportsEachPrimitiveOnTheUiThread_data()
    {
        QTest::addColumn<Primitive>("primitive");
        QTest::addColumn<DiskGuard::Work>("work");
        // True where the report must name the calling file and function; false where it must name
        // the database and carry a stack instead.
        QTest::addColumn<bool>("siteIsCaller");
        QTest::newRow("atomic write") << Primitive::AtomicWrite << DiskGuard::Work::FileWrite << true;
        QTest::newRow("preference write")
            << Primitive::PreferenceWrite << DiskGuard::Work::PreferenceWrite << true;
        QTest::newRow("user file read")
            << Primitive::UserFileRead << DiskGuard::Work::WholeFileRead << true;
        QTest::newRow("content file read")
            << Primitive::ContentFileRead << DiskGuard::Work::WholeFileRead << true;
        // The commit hook knows no caller: the database and the calling frames say what.
        QTest::newRow("database commit")
            << Primitive::DatabaseCommit << DiskGuard::Work::DatabaseCommit << false;
    }
    void reportsEachPrimitiveOnTheUiThread()
    {
        QFETCH(Primitive, primitive);
        QFETCH(DiskGuard::Work, work);
        QFETCH(bool, siteIsCaller);
        Recorder recorder;
        callPrimitive(primitive);
        // Checked before first(), which must not be called on an empty list.
        QVERIFY(!recorder.seen().isEmpty());
        const DiskGuard::Violation &first = recorder.seen().first();
        QCOMPARE(first.work, work);
        if (siteIsCaller) {
            QVERIFY2(QByteArray(first.file).endsWith("tst_diskguard.cpp"), first.file);
            QVERIFY(first.site.contains(QStringLiteral("callPrimitive")));
        } else {
            QVERIFY(first.detail.endsWith(QStringLiteral("vanti_chat.db")));
            QVERIFY(!first.stack.isEmpty());
        }
        // One wait, one report: the preference write's own file write is not counted twice.
        QCOMPARE(recorder.seen().size(), 1);
        QVERIFY(DiskGuard::describe(first).contains(DiskGuard::workName(work)));
    }

    // The same rows serve here; this test fetches only the primitive and leaves the other columns
    // unread.
    void workersAndAllowedScopesPass_data() { reportsEachPrimitiveOnTheUiThread_data(); }
    void workersAndAllowedScopesPass()
    {
        QFETCH(Primitive, primitive);
        Recorder recorder;
        // Waits until the worker is done, so a report from it would already be in the list when
        // the count is checked.
        test::wait(worker::run([primitive] { callPrimitive(primitive); }));
        {
            // The inner block ends this permission before allowedHere() is asked, which shows that
            // it does not outlast its scope.
            const DiskGuard::Allowed startUp("start-up");
            callPrimitive(primitive);
        }
        QCOMPARE(recorder.seen().size(), 0);
        QVERIFY(!DiskGuard::allowedHere());
    }

    void databaseWritesCommitOnTheWriter()
    {
        Recorder recorder;
        DbService db;
        test::wait(db.setKvData(QStringLiteral("c"), QStringLiteral("cat"), QStringLiteral("k"),
                                QStringLiteral("v")));
        // Reading the entry back shows that the write took place, so the empty list of reports is
        // not due to nothing having been written.
        QCOMPARE(test::wait(db.getKvDataByCategory(QStringLiteral("c"), QStringLiteral("cat"))).size(),
                 1);
        QCOMPARE(recorder.seen().size(), 0);
    }

    void uiThreadFileWriteFailsTheTest_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("fails");
        QTest::newRow("writes") << QStringLiteral("write") << true;
        QTest::newRow("clean") << QStringLiteral("clean") << false;
    }
    void uiThreadFileWriteFailsTheTest()
    {
        QFETCH(QString, mode);
        QFETCH(bool, fails);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--disk-guard-child"), mode});
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        // A crash would also end the child without success, so it is ruled out before the exit
        // code is taken as the test's result.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // Compares two truth values: the writing child must return non-zero and the clean one
        // zero. The output checks below work the same way, so the clean child must not print these
        // texts.
        QVERIFY2((child.exitCode() != 0) == fails, qPrintable(output));
        QCOMPARE(output.contains(QStringLiteral("FAIL!  : diskguardtest::GuardedChild::saves()")), fails);
        // The failure names what waited and where it was called.
        QCOMPARE(output.contains(QStringLiteral("atomic file write")), fails);
        QCOMPARE(output.contains(QStringLiteral("tst_diskguard.cpp")), fails);
    }
};

VANTI_REGISTER_TEST(TestDiskGuard)
#include "tst_diskguard.moc"
