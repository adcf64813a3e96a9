#pragma once

#include "core/chat/RequestCycles.h"
#include "core/platform/Json.h"
#include "core/platform/LifetimeToken.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

namespace vanti {

class RecordUpdateQueue;
class ReplyStream;

// What every open chat (a single-role chat, a group room) has in common: its chat id, its
// lifetime token, its busy flags counted per request cycle, the queue through which it changes
// its chat record, and the list of its running reply streams. A session registers itself under
// its chat id while it lives (ChatSessionRegistry), so that process-wide questions ("is any
// chat waiting for a reply?") reach every kind of chat.
class ChatSessionBase : public QObject
{
    Q_OBJECT
public:
    // The record is the session's working copy (without "messages").
    explicit ChatSessionBase(Record chatRecord, QObject *parent = nullptr);
    ~ChatSessionBase() override;

    const QString &chatId() const { return m_chatId; }

    // The working record: the newest stored or set one.
    const Record &chatRecord() const;
    RecordUpdateQueue &recordQueue() const { return *m_recordQueue; }
    const std::shared_ptr<RecordUpdateQueue> &recordQueuePtr() const { return m_recordQueue; }

    LifetimeToken::Guard guard() const { return m_lifetime.guard(); }
    bool isDisposed() const { return !m_lifetime.alive(); }

    RequestCycles &cycles() { return m_cycles; }
    const RequestCycles &cycles() const { return m_cycles; }
    bool isRequesting() const { return m_cycles.isRequesting(); }
    bool isLoading() const { return m_cycles.isLoading(); }

    // Keeps the stream in the session's list until it ends or is destroyed.
    void trackStream(ReplyStream *stream);
    int runningStreamCount() const;
    // Cancels every running stream; with `keepReceived` each writes its received text once.
    // New topic and reset cancel without keeping (their messages are going away).
    void cancelStreams(bool keepReceived = false);

    // Ends the session: the lifetime token ends (every waiting operation stops at its next
    // check), running streams are cancelled and write what they received, the busy flags clear
    // and the session leaves the registry. Safe to call twice; the destructor calls it.
    virtual void dispose();

Q_SIGNALS:
    // The page rebuilds from the session's fields.
    void stateChanged();
    void chatRecordChanged(const vanti::Record &record);

private:
    QString m_chatId;
    LifetimeToken m_lifetime;
    RequestCycles m_cycles;
    std::shared_ptr<RecordUpdateQueue> m_recordQueue;
    QList<QPointer<ReplyStream>> m_streams;
    bool m_disposed = false;
};

// The open chat sessions of the process, by chat id, in the order they were opened.
class ChatSessionRegistry
{
public:
    ChatSessionRegistry() = delete;

    static ChatSessionBase *find(const QString &chatId);
    static QList<ChatSessionBase *> sessions();
    // Whether any open session is waiting for a reply (its request cycles are open).
    static bool anyRequesting();

private:
    friend class ChatSessionBase;
    static void add(ChatSessionBase *session);
    static void remove(ChatSessionBase *session);
};

} // namespace vanti
