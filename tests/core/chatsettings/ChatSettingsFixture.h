#pragma once

// Fixtures of the per-chat settings state: tests/fixtures/chatsettings/<case>.json holds the
// chat record handed to the page ("record"), the stored lists ("role_configs", "mask_configs",
// "api_configs", "injected_prompts"; each optional), the choices made on the page ("actions")
// and the record Save hands back ("saved").
//
// To refresh the expected records after a deliberate change, run the test with
// VANTI_REFRESH_SNAPSHOTS=1: every case then writes what it got into its "saved" entry in the
// source tree; review the diff before committing.

#include "core/chatsettings/ChatSettingsState.h"
#include "core/platform/Json.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QtTest/QtTest>

namespace vanti::test::chatsettings {

inline QString casePath(const QString &name)
{
    return fixturePath(QStringLiteral("chatsettings/") + name + QStringLiteral(".json"));
}

inline Record readCase(const QString &name)
{
    QFile file(casePath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture missing: %s", qPrintable(file.fileName()));
    const auto parsed = json::tryParse(file.readAll());
    if (!parsed || !parsed->is_object())
        qFatal("fixture unreadable: %s", qPrintable(file.fileName()));
    return *parsed;
}

// Stores the lists of a case as the application stores them.
inline void storeLists(PreferenceStore &store, const Record &fixture)
{
    for (const char *key : {"role_configs", "mask_configs", "api_configs", "injected_prompts"})
        if (fixture.contains(key))
            store.setStringLater(QString::fromLatin1(key), json::dumpQ(fixture.at(key)));
}

inline void refreshOrCompare(const QString &name, Record fixture, const Record &actual)
{
    if (qEnvironmentVariableIntValue("VANTI_REFRESH_SNAPSHOTS") == 1) {
        fixture["saved"] = actual;
        QFile file(casePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json::dumpPretty(fixture).toUtf8() + '\n');
        return;
    }
    // Compared as text: key order and number kinds (50.0 against 50) count.
    QCOMPARE(json::dumpQ(actual), json::dumpQ(fixture.at("saved")));
}

} // namespace vanti::test::chatsettings
