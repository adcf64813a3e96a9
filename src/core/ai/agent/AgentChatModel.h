#pragma once

#include "core/ai/AIError.h"
#include "core/ai/agent/AgentConversation.h"
#include "core/ai/agent/AgentTool.h"
#include "core/net/HttpRequest.h"
#include "core/net/SseParser.h"

#include <QList>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

// Reads one streamed answer, event by event.
class AgentStreamDecoder
{
public:
    using TextSink = std::function<void(const QString &)>;

    virtual ~AgentStreamDecoder() = default;
    // Handles one event; text meant for the reader goes to `sink` as it arrives. Answers false
    // to stop reading (the answer is complete, or failed: see error()).
    virtual bool onEvent(const SseEvent &event, const TextSink &sink) = 0;
    // The stream is over (after an end marker or when the connection ended): settles the answer
    // and tells whether it is complete.
    virtual bool finishAtEnd() { return m_complete; }

    const std::optional<AIError> &error() const { return m_error; }
    bool isComplete() const { return m_complete; }
    // The answer read so far (whole once isComplete()).
    AgentModelReply reply() const;

protected:
    void fail(AIError error) { m_error = std::move(error); }
    void markComplete() { m_complete = true; }

    QString m_text;
    QList<AgentToolCall> m_calls;
    Record m_raw;

private:
    std::optional<AIError> m_error;
    bool m_complete = false;
};

// The chat model of one API family, made for one send: how the conversation and the tools are
// written as a request, and how an answer is read, whole or streamed.
class AgentChatModel
{
public:
    virtual ~AgentChatModel() = default;

    // Throws VantiError when the conversation cannot be written (never for a provider error).
    virtual HttpRequest buildRequest(const AgentConversation &conversation, const QList<AgentTool> &tools,
                                     bool stream) const = 0;
    // Throws AIServiceError for a provider error or an unreadable answer.
    virtual AgentModelReply parseReply(const QByteArray &body) const = 0;
    virtual std::unique_ptr<AgentStreamDecoder> streamDecoder() const = 0;

    // A readable form of a call's arguments; "{}" when the model gave none.
    static QString argumentsText(const AgentToolCall &call);
    // Reads a call's arguments written as JSON text; an empty text is no arguments.
    static void setArgumentsFromText(AgentToolCall &call, const QString &text);
};

} // namespace vanti
