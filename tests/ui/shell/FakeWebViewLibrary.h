#pragma once

// The stand-in for the web view library (tests/support/webview-fake), as the tests of the
// loader that installs the web views at their first use look at it.

#include <QFile>
#include <QLibrary>
#include <QString>

namespace vanti::test {

inline QString fakeWebViewLibrary()
{
    return qEnvironmentVariable("VANTI_TEST_FAKE_WEBVIEW");
}

// Whether the file is mapped into this process.
inline bool mappedHere(const QString &path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(path));
}

// A variable the stand-in library exports (it must be loaded); `fallback` when it has none.
template <typename T>
T fakeWebViewValue(const char *name, T fallback)
{
    QLibrary library(fakeWebViewLibrary());
    const auto *value = reinterpret_cast<const T *>(library.resolve(name));
    return value ? *value : fallback;
}

} // namespace vanti::test
