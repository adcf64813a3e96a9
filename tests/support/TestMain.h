#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest/QtTest>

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

// Resets process-wide state (clock, preference store, language) between test functions.
void resetGlobals();

// The folder of checked-in fixture files.
QString fixturePath(const QString &relative);

} // namespace vanti::test

#define VANTI_TEST_MAIN(TestObject)                                                                \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        vanti::test::IsolatedEnvironment isolatedEnvironment;                                      \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
