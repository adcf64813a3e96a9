#pragma once

#include "core/ai/AIError.h"
#include "core/chat/CoalescedTextWriter.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

class AIChatStream;
class MessageManager;

// One streamed reply on its way into a stored message: it reads the pieces of an AIChatStream,
// accumulates their text, tells the page about every piece with text, and hands the text to a
// CoalescedTextWriter whenever its length (in UTF-16 code units) reaches a multiple of the
// write cadence. The final write is the owner's: the stream only reports how it ended.
//
// It owns the AIChatStream. cancel() closes the connection at once; chat sessions cancel their
// streams on failure, rollback, new topic, reset and when they are disposed (then the text
// received so far is written once). Every session keeps its running streams in one list
// (ChatSessionBase::trackStream), so that all of them can be cancelled together.
class ReplyStream : public QObject
{
    Q_OBJECT
public:
    enum class End {
        Completed, // the stream ended (also after an ignored error)
        Failed,    // the stream reported an error that is not ignored
        Cancelled, // cancel() was called first
    };

    struct Options
    {
        // Errors whose text holds one of these are ignored: the stream then counts as ended.
        QStringList ignoredErrors;
        // A write is asked for when the text length is a multiple of this (0: never).
        int writeEvery = 3;
        // What is written for a text (the text itself when unset).
        std::function<QString(const QString &)> transform;
    };

    // The stream must be fresh (its signals come from the event loop, after this is made).
    ReplyStream(AIChatStream *stream, std::shared_ptr<CoalescedTextWriter> writer,
                Options options, QObject *parent = nullptr);
    ~ReplyStream() override;

    // Completes when the stream has ended one way or the other (at once when it has).
    QCoro::Task<End> run();

    const QString &text() const { return m_text; }
    bool hasEnded() const { return m_end.has_value(); }
    // The error of a Failed end.
    const std::optional<AIError> &error() const { return m_error; }
    const std::shared_ptr<CoalescedTextWriter> &writer() const { return m_writer; }

    // Ends the stream as Cancelled and closes its connection. With `keepReceived` the text
    // received so far is written once (by the writer, on its own); otherwise nothing more is
    // written. Nothing for a stream that has already ended.
    void cancel(bool keepReceived);

    static const QStringList &chatIgnoredErrors();
    // The writes of a reply into its stored message (by row id): while it streams without the
    // full-text indexing and the cloud upload, the final text with both.
    static CoalescedTextWriter::Write messageWriter(std::shared_ptr<MessageManager> manager,
                                                    qint64 row);

Q_SIGNALS:
    // Text has come: the whole text so far. The pieces that one read of the connection brings
    // are told of once, from the event loop, and always before ended().
    void textChanged(const QString &text);
    // A write was asked for (the page may follow the newest message).
    void writeRequested();
    // Emitted from the event loop after the end, never from inside a call into this object.
    void ended();

private:
    void onPiece(const QString &content);
    void onFailed(const AIError &error);
    void onClosed();
    void settle(End end);
    QString written(const QString &text) const;

    AIChatStream *m_stream;
    std::shared_ptr<CoalescedTextWriter> m_writer;
    Options m_options;
    QString m_text;
    std::optional<End> m_end;
    std::optional<AIError> m_error;
    bool m_endedEmitted = false;
    bool m_textPending = false; // textChanged is on its way
};

} // namespace vanti
