#pragma once

#include "core/memory/MemoryItem.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace vanti {

// What saveMemory did. `update` is the flag the chat shows its notice by (true when one of the
// texts was already remembered); `saved` tells a written file apart from a failure, which the
// plain flag cannot.
struct MemorySaveResult
{
    bool update = false;
    bool saved = false;
    QString error; // why nothing was saved

    // {"update": flag}
    Record toJson() const { return Record{{"update", update}}; }
};

// What one of the other changes did: `written` when the file changed (written, removed or set
// aside); otherwise `error` says why, or is empty when there was nothing to change (no memory
// with that content, no file to clear).
struct MemoryChangeResult
{
    bool written = false;
    QString error;
};

// The memories of a chat as read, telling a missing file (no memories) apart from one that
// exists but cannot be read (`unreadable`, with the reason).
struct MemoryReadResult
{
    QList<MemoryItem> items;
    bool unreadable = false;
    QString error;
};

// The long-term memories of each chat, one JSON file per chat: "memories/<chat id>.json" under
// the documents folder, an array of {"content", "enabled", "order"}. An older file holding an
// array of texts is read as enabled memories numbered from 0 and rewritten at once in the
// current form. Holds no state: every call reads the file, and a change writes it whole
// (atomically). Nothing fails towards the caller.
//
// Every instance shares one queue: each read and each change (read, change, write) runs as one
// job on the memory files' own worker thread, one after another in the order they were asked
// for. An automatic extraction and an edit on the memory page therefore never undo each other,
// and a read sees every change asked for before it. A file that exists but cannot be read is
// never overwritten by any change; setAsideUnreadable moves it out of the way on request.
class MemoryService
{
public:
    MemoryService() = default;

    // Ascending order; empty when the file is missing or cannot be read.
    QCoro::Task<QList<MemoryItem>> getMemoryItems(QString chatId);
    // As getMemoryItems, also saying whether the file exists but cannot be read.
    QCoro::Task<MemoryReadResult> readMemoryItems(QString chatId);
    // The texts of the enabled memories, in order.
    QCoro::Task<QStringList> getEnabledMemories(QString chatId);
    // The texts of all memories, in order.
    QCoro::Task<QStringList> getMemories(QString chatId);

    // Appends the texts as new enabled memories after the existing ones (numbered from the
    // largest order plus one); with addTime each gets " ( Recorded at real world time: <local
    // time>)" in the current language. Over maxMemories the lowest orders go. `update` is true
    // when one of the texts, as given, equals a stored memory. A file that exists but cannot be
    // read is never overwritten: the call saves nothing and says why.
    QCoro::Task<MemorySaveResult> saveMemory(QString chatId, QStringList texts, bool addTime,
                                             int maxMemories = 1000);

    // The first memory (ascending order) whose content equals `oldContent` gets `newContent`;
    // its flag and order stay.
    QCoro::Task<MemoryChangeResult> updateMemory(QString chatId, QString oldContent,
                                                 QString newContent);
    // The first memory with the content gets the flag.
    QCoro::Task<MemoryChangeResult> updateMemoryEnabled(QString chatId, QString content,
                                                        bool enabled);
    // The file becomes exactly the listed memories, numbered 0, 1, 2, ... in the given order,
    // each keeping its flag (a content listed twice takes the memories of that content one
    // after another). Nothing is written when a listed content matches no memory.
    QCoro::Task<MemoryChangeResult> updateMemoryOrder(QString chatId, QStringList contents);
    // Removes every memory with the content.
    QCoro::Task<MemoryChangeResult> deleteMemory(QString chatId, QString content);
    // Deletes the chat's file; nothing when there is none.
    QCoro::Task<MemoryChangeResult> clearMemories(QString chatId);

    // When the chat's file exists but cannot be read, renames it in its folder to
    // "<chat id>.json.unreadable-<ms since the epoch>" (the next free millisecond when that name
    // is taken) and notes that in the log and the thinking log; afterwards the chat has no
    // file. A readable file is left as it is (written stays false). The file is never deleted.
    QCoro::Task<MemoryChangeResult> setAsideUnreadable(QString chatId);

    // The suffix that addTime appends, for the current language and the clock's time.
    static QString timeSuffix();
};

} // namespace vanti
