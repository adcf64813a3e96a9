#pragma once

// Replies of the OpenAI chat wire format for the loopback server: streamed pieces and whole
// replies, as chat tests of every layer script them.

#include "core/platform/Json.h"
#include "tests/support/LoopbackServer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vanti::test {

// One streamed piece of an OpenAI reply.
QByteArray openAiChunk(const QString &content);
// A streamed reply of the pieces, each its own chunk after pauseMs, ended by "[DONE]".
ScriptedReply openAiStream(const QStringList &pieces, int pauseMs = 0);
// A whole reply.
ScriptedReply openAiWhole(const QString &content);

// The API key of the test chats (40 characters).
QString openAiTestKey();
// A chat record whose API config points at the server's "/v1" with the test key and model.
Record openAiChatRecord(const QString &chatId, const LoopbackServer &server);

} // namespace vanti::test
