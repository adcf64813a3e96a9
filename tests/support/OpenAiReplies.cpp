/*
 * Builds chat completion JSON and wraps it in a ScriptedReply, as a run of server-sent events or
 * as one body. openAiStream makes each piece an event through openAiChunk, and openAiChatRecord
 * gives a chat the address and key with which to ask the server for them.
 */
#include "tests/support/OpenAiReplies.h"

#include "core/platform/Json.h"
#include "core/platform/Text.h"

namespace vanti::test {

QByteArray openAiChunk(const QString &content)
{
    // finish_reason stays null in every chunk, so only the closing "[DONE]" marks the end.
    Record choice{{"index", 0}, {"delta", {{"content", toStd(content)}}}, {"finish_reason", nullptr}};
    return json::dumpUtf8(Record{{"id", "c1"},
                                 {"object", "chat.completion.chunk"},
                                 {"choices", Record::array({choice})}});
}

ScriptedReply openAiStream(const QStringList &pieces, int pauseMs)
{
    QList<QByteArray> payloads;
    for (const QString &piece : pieces)
        payloads << openAiChunk(piece);
    // Two pieces make three payloads, and an empty list still sends this one.
    payloads << QByteArray("[DONE]");
    return ScriptedReply::sse(payloads, pauseMs);
}

ScriptedReply openAiWhole(const QString &content)
{
    Record choice{{"index", 0}, {"message", {{"role", "assistant"}, {"content", toStd(content)}}}};
    return ScriptedReply::json(json::dumpUtf8(Record{{"choices", Record::array({choice})}}));
}

QString openAiTestKey()
{
    return QStringLiteral("sk-abcdefghijklmnopqrstuvwxyz0123456789AB");
}

Record openAiChatRecord(const QString &chatId, const LoopbackServer &server)
{
    return Record{{"id", toStd(chatId)},
                  {"title", "Turns"},
                  {"api",
                   {{"id", "api-1"},
                    {"apiKey", toStd(openAiTestKey())},
                    {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
                    {"chatModel", "gpt-test"}}},
                  {"pinned_buttons", Record::array()}};
}

} // namespace vanti::test
