#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace vanti {

class StorageService;

// What the search inside one chat shows: who said a hit, its preview and time, the count, and
// the search itself (the store's hits without continue turns, the keyword kept in the history).
namespace ChatSearch {

// The role's name, "AI" when the chat gives none.
QString roleDisplayName(const QString &roleName);
// "我" / "ME", unless the mask's name is given and differs from "用户" / "User".
QString userDisplayName(const QString &userName);
// The name a hit is listed under: the user's for user messages, the role's for all others.
QString senderName(const Record &message, const QString &userName, const QString &roleName);
// The content cut to its first 100 UTF-16 units, followed by "..." when it was longer.
QString preview(const QString &content);
// The message's timestamp as "yyyy-MM-dd HH:mm"; the raw text when it cannot be read.
QString timeText(const Record &message);
// The info toast after a search, counting every hit the store gave (continue turns too).
QString countText(qsizetype count);
// A keyword that is empty or only blanks is no search.
bool isBlankKeyword(const QString &keyword);

struct Hits
{
    QList<Record> shown; // newest first, without continue turns
    qsizetype found = 0; // what the store returned
};

// Searches the chat for the keyword as typed (untrimmed) and moves it to the front of the
// keyword history. Throws what the store throws.
QCoro::Task<Hits> search(StorageService &storage, const QString &chatId,
                         const QString &keyword);

} // namespace ChatSearch

// The conversation around one hit, read by position: up to one page of messages ending with
// the hit, then one page of newer messages at a time. Continue turns are dropped after the
// page is cut, so a page may show fewer messages than its size.
class ChatSearchWindow
{
public:
    struct Opened
    {
        bool found = false;        // the hit is still in the chat
        QList<Record> messages;    // oldest first, the hit last (continue turns dropped)
        bool hasMoreNewer = false; // messages newer than the hit exist
        QString lastId;            // the newest message of the window, shown or not
    };
    enum class Outcome { Appended, NoMore, AnchorLost };
    struct Newer
    {
        Outcome outcome = Outcome::NoMore;
        QList<Record> messages;
        bool hasMoreNewer = false;
        QString lastId;
    };

    // Throws what the store throws.
    static QCoro::Task<Opened> open(StorageService &storage, QString chatId, QString targetId,
                                    int pageSize);
    // The page after `lastId` (the window's newest message).
    static QCoro::Task<Newer> newer(StorageService &storage, QString chatId, QString lastId,
                                    int pageSize);
};

} // namespace vanti
