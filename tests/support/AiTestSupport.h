/*
 * Turns asynchronous AI calls into plain values that a test can assert on. A stream is drained by
 * collect into a StreamOutcome, and a whole-reply task is run by await in a nested event loop into
 * a value or an error; both give up after timeoutMs. The small helpers at the end build requests
 * and read back the body of a recorded one.
 */
#pragma once

#include "core/ai/AIChatStream.h"
#include "core/ai/AIService.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "tests/support/LoopbackServer.h"

#include <QSignalSpy>
#include <QtTest/QtTest>
#include <memory>
#include <qcoro/qcorotask.h>

namespace vanti::test {

// What a consumer of a stream saw, in order.
struct StreamOutcome
{
    QList<AIStreamChatResponse> pieces;
    std::optional<AIError> error;
    bool closed = false;

    QString text() const
    {
        QString out;
        for (const auto &p : pieces)
            out += p.content;
        return out;
    }
    int doneCount() const
    {
        int n = 0;
        for (const auto &p : pieces)
            n += p.done ? 1 : 0;
        return n;
    }
    // Only the pieces with text, as "text|done" entries.
    QStringList textPieces() const
    {
        QStringList out;
        for (const auto &p : pieces) {
            // A final piece counts even without text: pieces "Hi", "" and a done "" give "Hi" and
            // "|done".
            if (!p.content.isEmpty() || p.done)
                out << p.content + (p.done ? QStringLiteral("|done") : QString());
        }
        return out;
    }
};

inline StreamOutcome collect(AIChatStream *raw, int timeoutMs = kWaitMs)
{
    // Takes ownership: the stream is deleted on return, so the caller must not use the pointer
    // afterwards.
    std::unique_ptr<AIChatStream> stream(raw);
    StreamOutcome out;
    QObject::connect(stream.get(), &AIChatStream::piece, [&](const AIStreamChatResponse &p) { out.pieces << p; });
    QObject::connect(stream.get(), &AIChatStream::failed, [&](const AIError &e) { out.error = e; });
    QSignalSpy closed(stream.get(), &AIChatStream::closed);
    // wait reports only a signal that arrives while it runs; the second test accepts one recorded
    // before. After a timeout closed stays false and the pieces seen so far are still returned.
    if (closed.wait(timeoutMs) || !closed.isEmpty())
        out.closed = true;
    return out;
}

// Runs a whole-reply call to its end; the value, or the error it failed with. (QCoro::waitFor
// would never return from a task that throws.)
template <typename T>
std::pair<std::optional<T>, std::optional<AIError>> await(QCoro::Task<T> task,
                                                          int timeoutMs = kWaitMs)
{
    std::optional<T> value;
    std::optional<AIError> error;
    QEventLoop loop;
    bool done = false;
    auto run = [&](QCoro::Task<T> t) -> QCoro::Task<> {
        try {
            value = co_await std::move(t);
        } catch (const AIServiceError &e) {
            error = e.error();
        } catch (const VantiError &e) {
            error = AIError::make(AIError::Kind::Request, e.message());
        }
        done = true;
        loop.quit();
    };
    auto runner = run(std::move(task));
    // The task runs at once up to its first suspension and may already be done here. Its quit then
    // came before exec and would be lost, so the loop must not start.
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done)
        error = AIError::make(AIError::Kind::Transport, QStringLiteral("test timed out"));
    return {value, error};
}

inline Record bodyOf(const RecordedRequest &request)
{
    return json::tryParse(request.body).value_or(Record());
}

inline AIMessage msg(AIMessageRole role, const QString &text, std::optional<QStringList> images = {})
{
    return AIMessage{role, text, std::move(images)};
}

inline AIChatRequest chatRequest(const QString &model, QList<AIMessage> messages,
                                 std::optional<double> temperature = {}, std::optional<Record> options = {})
{
    return AIChatRequest{model, std::move(messages), temperature, std::move(options)};
}

} // namespace vanti::test
