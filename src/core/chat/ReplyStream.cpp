#include "core/chat/ReplyStream.h"

#include "core/ai/AIChatStream.h"
#include "core/chat/CoalescedTextWriter.h"
#include "core/chat/MessageManager.h"
#include "core/platform/Log.h"

#include <qcoro/qcorosignal.h>

namespace vanti {

const QStringList &ReplyStream::chatIgnoredErrors()
{
    // Harmless failures some client stacks report while a stream winds down.
    static const QStringList errors{QStringLiteral("No element"),
                                    QStringLiteral("type 'Null' is not a subtype of type 'num'"),
                                    QStringLiteral("{role: model}")};
    return errors;
}

CoalescedTextWriter::Write ReplyStream::messageWriter(std::shared_ptr<MessageManager> manager,
                                                      qint64 row)
{
    return [manager, row](QString text, bool final) -> QCoro::Task<void> {
        const QString id = QString::number(row);
        return final ? manager->updateMessageContentById(id, text)
                     : manager->updateMessageContentById(id, text, true, false);
    };
}

ReplyStream::ReplyStream(AIChatStream *stream, std::shared_ptr<CoalescedTextWriter> writer,
                         Options options, QObject *parent)
    : QObject(parent), m_stream(stream), m_writer(std::move(writer)),
      m_options(std::move(options))
{
    connect(m_stream, &AIChatStream::piece, this,
            [this](const AIStreamChatResponse &piece) { onPiece(piece.content); });
    connect(m_stream, &AIChatStream::failed, this, &ReplyStream::onFailed);
    connect(m_stream, &AIChatStream::closed, this, &ReplyStream::onClosed);
}

ReplyStream::~ReplyStream()
{
    // The stream may be inside one of its own signals: release it from the event loop.
    m_stream->disconnect(this);
    m_stream->cancel();
    m_stream->deleteLater();
}

QCoro::Task<ReplyStream::End> ReplyStream::run()
{
    if (!m_endedEmitted)
        co_await qCoro(this, &ReplyStream::ended);
    co_return *m_end;
}

QString ReplyStream::written(const QString &text) const
{
    return m_options.transform ? m_options.transform(text) : text;
}

void ReplyStream::onPiece(const QString &content)
{
    if (m_end)
        return;
    m_text += content;
    if (content.isEmpty())
        return;
    // Told once for all the pieces at hand: a receiver keeps the text it is given, and the
    // next piece appended to a text that is shared copies all of it, which for a long reply
    // made each of many pieces in one read cost a copy of the whole reply.
    if (!m_textPending) {
        m_textPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_textPending = false;
                Q_EMIT textChanged(m_text);
            },
            Qt::QueuedConnection);
    }
    if (m_options.writeEvery > 0 && m_text.size() % m_options.writeEvery == 0) {
        m_writer->request(written(m_text));
        Q_EMIT writeRequested();
    }
}

void ReplyStream::onFailed(const AIError &error)
{
    if (m_end)
        return;
    for (const QString &ignored : m_options.ignoredErrors) {
        if (error.message.contains(ignored)) {
            qCInfo(lcAi).noquote() << "Stream error ignored:" << error.message;
            return;
        }
    }
    m_error = error;
    m_stream->cancel();
    m_writer->stop();
    settle(End::Failed);
}

void ReplyStream::onClosed()
{
    if (!m_end)
        settle(End::Completed);
}

void ReplyStream::cancel(bool keepReceived)
{
    if (m_end)
        return;
    m_stream->cancel();
    if (keepReceived)
        m_writer->finishDetached(written(m_text));
    else
        m_writer->stop();
    settle(End::Cancelled);
}

void ReplyStream::settle(End end)
{
    m_end = end;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_endedEmitted = true;
            Q_EMIT ended();
        },
        Qt::QueuedConnection);
}

} // namespace vanti
