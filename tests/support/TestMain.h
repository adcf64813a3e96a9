#pragma once

#include "tests/support/Waits.h"

#include <QObject>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <functional>
#include <memory>

class QCoreApplication;

namespace vanti::test {

// Points HOME and the XDG folders into a fresh temporary folder for the life of the test
// process, so no test sees the user's data or another test's, and widgets render offscreen.
class IsolatedEnvironment
{
public:
    IsolatedEnvironment();
    QString root() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// The app's intervals as every test starts with them (Intervals.h): the defaults, but for the
// held-back writes, which tests await rather than time.
void useTestIntervals();

// Resets process-wide state (clock, timer intervals, preference store, language) between test
// functions.
void resetGlobals();

// The folder of checked-in fixture files.
QString fixturePath(const QString &relative);

// The test classes of one test executable register themselves by name; the executable runs
// the class named by its first argument (as CTest does, one process per class) or, without
// one, every class in turn.
using TestFactory = std::function<std::unique_ptr<QObject>()>;
bool registerTest(const char *name, TestFactory factory);

// A test that starts its own executable as a helper process registers the flag that selects
// the helper; the helper runs instead of any test, with the remaining arguments.
using ChildMode = std::function<int(int argc, char **argv)>;
bool registerChildMode(const char *flag, ChildMode run);

// Arms the disk guard for this process: from then on a wait for the disk on the UI thread
// (DiskGuard) fails the test function that made it, at its call site.
void armDiskGuard();
// Runs one test object as the runner runs each class: Qt Test, then the guard's violations made
// outside any test function. Answers non-zero when anything failed.
int runTestObject(QObject &test, int argc, char **argv, const char *name);

// The body of main(): the isolated environment first, then the application object that
// makeApp builds, then the selected tests.
using AppFactory = std::function<std::unique_ptr<QCoreApplication>(int &argc, char **argv)>;
int runRegisteredTests(int argc, char **argv, const AppFactory &makeApp);

} // namespace vanti::test

#define VANTI_TEST_CONCAT_(a, b) a##b
#define VANTI_TEST_CONCAT(a, b) VANTI_TEST_CONCAT_(a, b)

// Registers a QObject test class with the executable's test runner.
#define VANTI_REGISTER_TEST(TestObject)                                                            \
    namespace {                                                                                    \
    [[maybe_unused]] const bool VANTI_TEST_CONCAT(vantiTestRegistered_, TestObject) =              \
        ::vanti::test::registerTest(#TestObject,                                                   \
                                    [] { return std::unique_ptr<QObject>(new TestObject); });      \
    }
