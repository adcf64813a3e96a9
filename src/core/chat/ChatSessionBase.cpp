/*
 * Holds the life cycle shared by open chats and the process-wide list of them. A session enters
 * the list when constructed and leaves it in `dispose()`, which also ends the lifetime token,
 * cancels the streams and closes the request cycles. The list holds plain pointers and owns
 * nothing, so this pairing is what keeps it free of dead entries.
 */
#include "core/chat/ChatSessionBase.h"

#include "core/chat/RecordUpdateQueue.h"
#include "core/chat/ReplyStream.h"

#include <algorithm>

namespace vanti {

namespace {

QList<ChatSessionBase *> &openSessions()
{
    static QList<ChatSessionBase *> sessions;
    return sessions;
}

} // namespace

ChatSessionBase::ChatSessionBase(Record chatRecord, QObject *parent)
    : QObject(parent), m_chatId(json::getString(chatRecord, "id")),
      m_recordQueue(RecordUpdateQueue::create(std::move(chatRecord)))
{
    connect(&m_cycles, &RequestCycles::changed, this, &ChatSessionBase::stateChanged);
    connect(m_recordQueue.get(), &RecordUpdateQueue::recordChanged, this,
            &ChatSessionBase::chatRecordChanged);
    ChatSessionRegistry::add(this);
}

ChatSessionBase::~ChatSessionBase()
{
    ChatSessionBase::dispose();
    // The queue is shared and may outlive the session, so its signals are cut off before the
    // members go.
    m_recordQueue->disconnect(this);
}

const Record &ChatSessionBase::chatRecord() const
{
    return m_recordQueue->record();
}

void ChatSessionBase::trackStream(ReplyStream *stream)
{
    // Streams destroyed without reporting an end leave null pointers behind, which are dropped
    // here.
    m_streams.removeAll(nullptr);
    m_streams.append(stream);
    connect(stream, &ReplyStream::ended, this,
            [this, stream] { m_streams.removeAll(QPointer<ReplyStream>(stream)); });
}

int ChatSessionBase::runningStreamCount() const
{
    return int(std::count_if(m_streams.cbegin(), m_streams.cend(),
                             [](const QPointer<ReplyStream> &s) { return s && !s->hasEnded(); }));
}

void ChatSessionBase::cancelStreams(bool keepReceived)
{
    // The list is emptied first, because a cancelled stream may report its end at once and its
    // handler changes `m_streams`, which must not happen during the loop.
    const QList<QPointer<ReplyStream>> streams = std::exchange(m_streams, {});
    for (const QPointer<ReplyStream> &stream : streams) {
        if (stream)
            stream->cancel(keepReceived);
    }
}

void ChatSessionBase::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // The token ends before the streams are cancelled, so an operation woken by the cancelling
    // already finds the session gone.
    m_lifetime.end();
    cancelStreams(true);
    m_cycles.closeAll();
    ChatSessionRegistry::remove(this);
}

ChatSessionBase *ChatSessionRegistry::find(const QString &chatId)
{
    // If two open sessions share an id, the one opened first is returned.
    for (ChatSessionBase *session : openSessions()) {
        if (session->chatId() == chatId)
            return session;
    }
    return nullptr;
}

QList<ChatSessionBase *> ChatSessionRegistry::sessions()
{
    // Returns a copy, so a caller may dispose sessions while looping over it; the pointers in it
    // are not kept valid.
    return openSessions();
}

bool ChatSessionRegistry::anyRequesting()
{
    const auto &sessions = openSessions();
    return std::any_of(sessions.cbegin(), sessions.cend(),
                       [](const ChatSessionBase *s) { return s->isRequesting(); });
}

void ChatSessionRegistry::add(ChatSessionBase *session)
{
    openSessions().append(session);
}

void ChatSessionRegistry::remove(ChatSessionBase *session)
{
    openSessions().removeAll(session);
}

} // namespace vanti
