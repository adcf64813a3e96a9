#pragma once

// Shared by the injected prompt tests: a fresh preference store per test and a count of the
// writes of the prompt list on it.
#include "core/platform/Json.h"
#include "core/platform/PreferenceStore.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/storage/StorageService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTest>

namespace vanti::test::injected {

inline const QString kPromptsKey = QStringLiteral("injected_prompts");

// Watches the stored prompt list of a real preference store: every write of the key is
// counted with the list it wrote, and the store's file shows whether it was replaced since
// the watch began (its time stamp is set far back first, so any rewrite moves it).
class PromptListWrites
{
public:
    explicit PromptListWrites(PreferenceStore &store) : m_store(store)
    {
        m_connection =
            QObject::connect(&store, &PreferenceStore::changed, [this](const QString &key) {
                if (key == kPromptsKey)
                    m_written << m_store.string(kPromptsKey);
            });
        QFile file(store.filePath());
        if (file.exists() && file.open(QIODevice::ReadWrite))
            file.setFileTime(kLongAgo, QFileDevice::FileModificationTime);
    }
    ~PromptListWrites() { QObject::disconnect(m_connection); }
    PromptListWrites(const PromptListWrites &) = delete;
    PromptListWrites &operator=(const PromptListWrites &) = delete;

    qsizetype count() const { return m_written.size(); }
    // The list text of each write, in order.
    const QStringList &written() const { return m_written; }
    bool fileReplaced() const
    {
        const QFileInfo info(m_store.filePath());
        return info.exists() && info.lastModified() != kLongAgo;
    }

private:
    inline static const QDateTime kLongAgo = QDateTime::fromMSecsSinceEpoch(1000000000000);
    PreferenceStore &m_store;
    QMetaObject::Connection m_connection;
    QStringList m_written;
};

inline QList<Record> storedPrompts()
{
    return StorageService().getInjectedPrompts();
}

// JSON written with single quotes, which read better in test tables (no raw strings in files
// with Q_OBJECT: moc would skip the class): every ' becomes ".
inline Record quotedJson(const QString &singleQuoted)
{
    QString text = singleQuoted;
    text.replace(QLatin1Char('\''), QLatin1Char('"'));
    const auto parsed = json::tryParse(text);
    if (!parsed)
        qFatal("bad JSON in a test table: %s", qPrintable(text));
    return *parsed;
}

inline QList<Record> quotedList(const QString &singleQuoted)
{
    QList<Record> list;
    for (const Record &item : quotedJson(singleQuoted))
        list.append(item);
    return list;
}

// Stores the list text as it stands (legacy values and odd kinds included).
inline void storePromptList(PreferenceStore &store, const QString &singleQuoted)
{
    QString text = singleQuoted;
    store.setStringLater(kPromptsKey, text.replace(QLatin1Char('\''), QLatin1Char('"')));
    // On disk before the test goes on, as the store writes it: on its worker.
    QVERIFY(test::written(store.flushAsync()));
}

// The names of a list, in order.
inline QStringList namesOf(const QList<Record> &prompts)
{
    QStringList names;
    for (const Record &prompt : prompts)
        names << InjectedPrompt::name(prompt);
    return names;
}

inline QStringList storedNames()
{
    return namesOf(storedPrompts());
}

} // namespace vanti::test::injected
