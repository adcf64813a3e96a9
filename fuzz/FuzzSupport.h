#pragma once

// What every harness shares: the Qt application the code under test expects, and the input as
// the kinds of text the parsers take.

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vanti::fuzz {

// A Qt application for the whole run: fonts and text documents need a GUI one (offscreen).
// Warnings are not shown: code that gives up on a malformed input logs why, and the log would
// drown the fuzzer's own output.
inline void startApplication(bool gui)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
    static int argc = 1;
    static char name[] = "vanti-fuzz";
    static char *argv[] = {name, nullptr};
    if (gui) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static QGuiApplication app(argc, argv);
    } else {
        static QCoreApplication app(argc, argv);
    }
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input read as UTF-8, as text from a file, a reply or the clipboard arrives.
inline QString text(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A broken property is a finding: stop with a report.
inline void require(bool holds, const char *what)
{
    if (!holds) {
        fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

} // namespace vanti::fuzz

// The fuzzer's start-up of a harness: the application it needs.
#define VANTI_FUZZ_APPLICATION(gui)                                                                \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                           \
    {                                                                                              \
        vanti::fuzz::startApplication(gui);                                                        \
        return 0;                                                                                  \
    }
