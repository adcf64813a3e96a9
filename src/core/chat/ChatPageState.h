#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

class ChatSession;
class MessageManager;

// What the single-role chat page does around its session, without widgets: the start-up work
// that is the page's (refreshing the record's embedded configs, the archived-topic check, the
// download of cloud updates), the back presses, the draft, paging, the greeting pick, reading
// a message aloud, and the close (draft kept or deleted, replies that never got text removed).
// The page shows the session's fields and asks this object for every action.
class ChatPageState : public QObject
{
    Q_OBJECT
public:
    // The session must outlive this object's use of it: the page owns both and disposes them
    // together (dispose()).
    explicit ChatPageState(ChatSession &session, QObject *parent = nullptr);
    ~ChatPageState() override;

    ChatSession &session() const { return *m_session; }

    // The page is shown: the session starts, and the page's own start-up work runs beside it,
    // none of it awaited.
    void start();

    // ---- Going back ----
    // How long a first back press waits for the second.
    static constexpr qint64 kPopWindowMs = 10000;
    enum class BackOutcome {
        Leave,          // the page goes: read-aloud stopped, a non-empty text kept as draft
        PressAgain,     // the first press: "Press again to exit chat"
        WaitForRequest, // a request is running: the warning
    };
    // A back press (button, Alt+Left, Esc); shows the notice or warning itself.
    BackOutcome handleBack();
    // Back was pressed once within the last 10 seconds (by the app clock).
    bool popAttempted() const;

    // ---- Input and draft ----
    // Every change of the input text: a non-empty text becomes the draft.
    void onTextChanged(const QString &text);
    // Drops the image at `index` from the next turn's images; any other index changes nothing.
    void _removeImage(int index);

    // ---- Page operations ----
    QCoro::Task<void> _loadMoreMessages();
    QCoro::Task<void> _selectAlternateGreeting(QString greeting);
    // Starts or stops reading one message aloud.
    QCoro::Task<void> toggleReadAloud(Record message);

    // ---- Start-up steps (public for tests) ----
    QCoro::Task<void> _resetChatMetaData();
    QCoro::Task<void> _checkChatHistories();
    QCoro::Task<void> _triggerAutoDownload();
    // The greatest "timestamp" of the chat's rows, deleted ones included; kDefaultSince when
    // there is none or the query fails.
    static QCoro::Task<QString> autoDownloadSince(QString chatId);
    static const QString kDefaultSince;
    // Downloaded cloud messages as message rows, marked synced.
    static QList<Record> downloadedRows(const QList<Record> &downloaded);

    // ---- Closing ----
    // Ends the session (streams cancelled, their received text written), keeps or deletes the
    // draft and starts the clean-up of replies that never got text. Safe to call twice.
    void dispose();
    bool isDisposed() const { return m_disposed; }
    // The clean-up of dispose(), awaitable (tests).
    static QCoro::Task<void> _cleanupEmptyMessages(std::shared_ptr<MessageManager> manager,
                                                   QList<Record> messages, QStringList keep);
    // The clean-up task dispose() started, for tests that wait for it.
    std::optional<QCoro::Task<void>> takeCleanup();

Q_SIGNALS:
    // Rebuilds beyond the session's own (the back state changed).
    void changed();

private:
    QPointer<ChatSession> m_session;
    std::shared_ptr<bool> m_alive;
    std::optional<qint64> m_firstBackPressMs;
    // Replies that received streamed text: never removed by the clean-up.
    QSet<QString> m_streamedIds;
    bool m_disposed = false;
    std::optional<QCoro::Task<void>> m_cleanup;
};

} // namespace vanti
