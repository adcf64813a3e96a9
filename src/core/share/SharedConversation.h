#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>

namespace vanti {

// The rules a shared conversation follows, as a picture or as a text: which messages show,
// who said them, and what the shared text and its lines read.
namespace SharedConversation {

// The user's name when the chat has no mask (Chinese in both languages).
QString defaultUserName();
// The role's name until the chat tells another ("AI"), and the last fallback ("助手", Chinese
// in both languages).
QString placeholderRoleName();
QString fallbackRoleName();

// A continue turn: content, trimmed, is exactly "<Continue the Chat/>", whatever the role. A
// message without content is not one.
bool isContinueTurn(const Record &message);
// The messages without continue turns, in their order.
QList<Record> filterContinueMessages(const QList<Record> &messages);
// Continue turns dropped; copies of the others, where an assistant message without a usable
// sender (absent, empty or "AI") gets the role's name as "sender".
QList<Record> processMessages(const QList<Record> &messages, const QString &roleName);

// The name a message is shown under: the user's name for "user"; otherwise the message's own
// sender when it is a text other than "" and "AI", else "系统" / "System" for "system", else
// the role's name.
QString senderName(const Record &message, const QString &userName, const QString &roleName);
// The role name that messages tell when the chat's does not: the first assistant message with
// a sender other than "" and "AI"; else `current`, unless that is "AI" or empty, which gives
// fallbackRoleName().
QString extractRoleName(const QList<Record> &messages, const QString &current);

// A stored avatar reference as a picture reference: a bare path is relative to the documents
// folder and gets "rel://"; web addresses, stored references and inline data pass unchanged.
QString avatarReference(const QString &avatar);

// "在 Vanti 和 <role> 的对话" / "In Vanti and <role> conversation".
QString title(const QString &roleName);
// "Vanti 对话内容" / "Vanti conversation content".
QString textSubject();
// The closing line: the product, its web address and tagline.
QString closingLine();
// The shared text: the title, a blank line, "【name】: content" and a blank line for each
// message, then the closing separator and line.
QString buildText(const QString &roleName, const QString &userName,
                  const QList<Record> &messages);

// Pages of a chat: ⌈total ÷ pageSize⌉, at least 1.
int pageCount(int totalMessages, int pageSize);
// Where page `page` (0: newest) lies in a list of `loaded` messages (oldest first) that ends
// with the chat's newest: [first, end), empty when the list does not reach it.
struct Slice
{
    int first = 0;
    int end = 0;
};
Slice pageSlice(int loaded, int page, int pageSize);

} // namespace SharedConversation

} // namespace vanti
