#pragma once

#include "core/platform/Json.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vanti {

// A data part sent with the prompt (an image).
struct AgentAttachment
{
    QByteArray bytes;
    QString mimeType;
    QString name;
};

// One call the model asked for.
struct AgentToolCall
{
    QString id;
    QString name;
    Record arguments = Record::object();
    QString rawArguments;    // the arguments as the model wrote them, where they came as text
    QString argumentsError;  // set when the model's arguments could not be read as an object
    bool idFromModel = true; // false: the model gave no id and one was made up for the call
};

// What a tool answered to one call.
struct AgentToolResult
{
    QString callId;
    QString name;
    Record value;         // the handler's reply; for a failure, the error text
    bool isError = false;
    bool idFromModel = true;

    // The reply as the text a model reads: a text stays as it is, anything else is JSON text.
    QString text() const;
};

// One entry of the conversation the agent keeps for a send, independent of the wire format.
struct AgentEntry
{
    enum class Kind { System, User, Model, ToolResults };

    Kind kind = Kind::User;
    QString text;
    QList<AgentAttachment> attachments; // User
    QList<AgentToolCall> calls;         // Model
    QList<AgentToolResult> results;     // ToolResults
    Record raw;                         // Model: the provider's own form of the turn, echoed back when set

    static AgentEntry system(const QString &text) { return {Kind::System, text, {}, {}, {}, {}}; }
    static AgentEntry user(const QString &text, QList<AgentAttachment> attachments = {})
    {
        return {Kind::User, text, std::move(attachments), {}, {}, {}};
    }
    static AgentEntry model(const QString &text) { return {Kind::Model, text, {}, {}, {}, {}}; }
};

using AgentConversation = QList<AgentEntry>;

// One answer of the model: its text and the tool calls it asked for (none: the final answer).
struct AgentModelReply
{
    QString text;
    QList<AgentToolCall> calls;
    Record raw;
};

} // namespace vanti
