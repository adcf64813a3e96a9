#pragma once

#include "core/platform/LifetimeToken.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace vanti {

// The full-text index of one chat as the Memory tab of the chat settings shows it: the number of
// indexed messages with its loading flag, and the rebuild and clear operations with their
// progress text and toasts. Both operations switch the chat's message manager to persistent
// memory first, so that they act whatever the stored setting says. Every step after a wait
// checks that the owner still lives: once it is gone nothing is set or shown.
class MemoryIndexState : public QObject
{
    Q_OBJECT
public:
    explicit MemoryIndexState(QString chatId, QObject *parent = nullptr);
    ~MemoryIndexState() override;

    const QString &chatId() const { return m_chatId; }
    int indexedCount() const { return m_count; }
    bool isLoading() const { return m_loading; }
    const QString &progressText() const { return m_progress; }
    bool isRebuilding() const { return m_rebuilding; }

    // Loads the count with the loading flag set meanwhile; a failure is logged and keeps the
    // count shown.
    QCoro::Task<void> loadCountAsync();
    // Loads the count without touching the loading flag.
    QCoro::Task<void> loadCount();
    // Rebuilds the index from the chat's messages, reloads the count and shows the success or
    // the error toast; answers whether the index was rebuilt.
    QCoro::Task<bool> rebuild();
    // Deletes the chat's index rows (never its messages), reloads the count and shows the
    // toast; answers whether the index was cleared. The confirmation is the caller's.
    QCoro::Task<bool> clear();

    // "Preparing to rebuild index... 12 messages" and "... 300/10000 messages".
    static QString preparingText(int count);
    static QString progressText(int done, int total);
    static QString clearButtonText(int count);
    static QString clearConfirmationText(int count);

Q_SIGNALS:
    void countChanged(int count);
    void loadingChanged(bool loading);
    void progressTextChanged(const QString &text);
    // A rebuild started or ended (its dialog opens and closes with it).
    void rebuildingChanged(bool rebuilding);

private:
    void setCount(int count);
    void setLoading(bool loading);
    void setProgress(const QString &text);
    void setRebuilding(bool rebuilding);

    QString m_chatId;
    int m_count = 0;
    bool m_loading = false;
    bool m_rebuilding = false;
    QString m_progress;
    LifetimeToken m_lifetime;
};

} // namespace vanti
