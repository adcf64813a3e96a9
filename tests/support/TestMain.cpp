#include "tests/support/TestMain.h"

#include "core/backup/RecycleBinService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Intervals.h"
#include "core/platform/PreferenceStore.h"
#include "core/voice/MpvPlayer.h"
#include "tests/support/TestZygote.h"

#include <QCoreApplication>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace vanti::test {

namespace {

std::map<std::string, TestFactory> &registry()
{
    static std::map<std::string, TestFactory> tests;
    return tests;
}

std::map<std::string, ChildMode> &childModes()
{
    static std::map<std::string, ChildMode> modes;
    return modes;
}

// Violations made outside any test function (between classes, at teardown), reported when the
// class has run.
QStringList &strayViolations()
{
    static QStringList texts;
    return texts;
}

} // namespace

// Every test runs with the disk guard armed: a wait for the disk on the UI thread fails the
// test function that made it, at the call site, with the calling frames in the message.
void armDiskGuard()
{
    DiskGuard::setReporter([](const DiskGuard::Violation &violation) {
        const QString text = DiskGuard::describe(violation);
        if (QTest::currentTestFunction())
            QTest::qFail(qPrintable(text), violation.file, violation.line);
        else
            strayViolations().append(text);
    });
}

namespace {
int reportStrayViolations(const std::string &testClass)
{
    if (strayViolations().isEmpty())
        return 0;
    for (const QString &text : std::as_const(strayViolations()))
        std::fprintf(stderr, "FAIL!  : %s outside a test function: %s\n", testClass.c_str(),
                     qPrintable(text));
    strayViolations().clear();
    return 1;
}
} // namespace

namespace {

// Names the test function that was running when the process crashed, then lets the signal go
// on to the handler that was there before (the sanitizer's report, or the default action).
// Only async-signal-safe calls: the heap may be what is broken.
struct sigaction g_previousActions[NSIG];
const char *g_runningClass = nullptr;

void writeText(const char *text)
{
    if (text)
        (void)!::write(STDERR_FILENO, text, std::strlen(text));
}

void onCrash(int signal, siginfo_t *info, void *)
{
    writeText("CRASH  : ");
    if (g_runningClass) {
        writeText(g_runningClass);
        writeText("::");
    }
    writeText(QTest::currentTestFunction() ? QTest::currentTestFunction() : "(outside a test)");
    if (const char *tag = QTest::currentDataTag(); tag && *tag) {
        writeText("(");
        writeText(tag);
        writeText(")");
    }
    writeText(" received signal ");
    char number[4] = {char('0' + signal / 10 % 10), char('0' + signal % 10), '\n', 0};
    writeText(signal >= 10 ? number : number + 1);
    ::sigaction(signal, &g_previousActions[signal], nullptr);
    // A fault happens again when the handler returns, now to the previous handler with its own
    // address; a signal sent by a call (abort, kill) is sent again.
    if (info->si_code <= 0)
        ::raise(signal);
}

void nameCrashedTests()
{
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        struct sigaction action = {};
        action.sa_sigaction = onCrash;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, &g_previousActions[signal]);
    }
}

} // namespace

int runTestObject(QObject &test, int argc, char **argv, const char *name)
{
    // Qt Test's crash handler forks a debugger from the signal handler and formats its report
    // with the heap; after a heap corruption (malloc's own lock held) that hangs the process
    // until CTest's time-out. Without it a crash ends the process at once with its signal.
    static char noCrashHandler[] = "-nocrashhandler";
    std::vector<char *> args(argv, argv + argc);
    args.insert(args.begin() + std::min(argc, 1), noCrashHandler);
    args.push_back(nullptr);
    g_runningClass = name;
    const int failed = QTest::qExec(&test, argc + 1, args.data()) != 0 ? 1 : 0;
    g_runningClass = nullptr;
    return std::max(failed, reportStrayViolations(name));
}

IsolatedEnvironment::IsolatedEnvironment()
{
    if (!m_dir.isValid())
        qFatal("cannot create a temporary folder for the test");
    const QByteArray root = m_dir.path().toUtf8();
    qputenv("HOME", root + "/home");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    QDir().mkpath(m_dir.path() + QStringLiteral("/home"));
    QDir().mkpath(m_dir.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(m_dir.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Tests compare English texts unless they switch the language themselves.
    T::setChinese(false);
}

void useTestIntervals()
{
    // Held-back writes are written after a few milliseconds instead of half a second: tests
    // await the write itself, and the tests of the holding back set their own intervals.
    Intervals intervals;
    intervals.preferenceBatchMs = 5;
    intervals.windowSaveMs = 5;
    intervals.sliderSaveMs = 5;
    Intervals::set(intervals);
}

void resetGlobals()
{
    Clock::reset();
    useTestIntervals();
    PreferenceStore::setInstance(nullptr);
    T::setChinese(false);
}

QString fixturePath(const QString &relative)
{
    // Given by CTest, so that no absolute source path is compiled into the tests (which would
    // keep a build in another folder from reusing cached objects).
    QString dir = qEnvironmentVariable("VANTI_TEST_FIXTURES_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral("tests/fixtures");
    return dir + QLatin1Char('/') + relative;
}

bool registerTest(const char *name, TestFactory factory)
{
    const bool added = registry().emplace(name, std::move(factory)).second;
    if (!added)
        std::fprintf(stderr, "test class %s registered twice\n", name);
    return added;
}

bool registerChildMode(const char *flag, ChildMode run)
{
    return childModes().emplace(flag, std::move(run)).second;
}

int runRegisteredTests(int argc, char **argv, const AppFactory &makeApp)
{
    if (const std::optional<int> code = serveAsZygoteIfAsked(argc, argv))
        return *code;
    if (argc >= 2) {
        const auto mode = childModes().find(argv[1]);
        if (mode != childModes().end())
            return mode->second(argc, argv);
    }

    // The first argument, unless it is an option, names the one class to run; the rest go to
    // Qt Test.
    std::vector<std::string> selected;
    std::vector<char *> args{argv[0]};
    int first = 1;
    if (argc >= 2 && argv[1][0] != '-') {
        if (!registry().count(argv[1])) {
            std::fprintf(stderr, "no test class %s in this executable\n", argv[1]);
            return 2;
        }
        selected.emplace_back(argv[1]);
        first = 2;
    } else {
        for (const auto &entry : registry())
            selected.push_back(entry.first);
    }
    for (int i = first; i < argc; ++i)
        args.push_back(argv[i]);
    int qtArgc = int(args.size());
    args.push_back(nullptr);

    IsolatedEnvironment isolatedEnvironment;
    useTestIntervals();
    // Wired as at start-up: deletes keep their copy in the recycle bin.
    RecycleBinService::install();
    const std::unique_ptr<QCoreApplication> app = makeApp(qtArgc, args.data());
    // The application object set the user's locale; the audio player needs C numbers. Tests
    // play to no device, in real time.
    MpvPlayer::useCNumericLocale();
    MpvPlayer::setAudioOutput(QStringLiteral("null"));
    armDiskGuard();
    nameCrashedTests();
    int failures = 0;
    for (const std::string &name : selected) {
        const std::unique_ptr<QObject> tc = registry().at(name)();
        failures += runTestObject(*tc, qtArgc, args.data(), name.c_str());
    }
    return failures;
}

} // namespace vanti::test
