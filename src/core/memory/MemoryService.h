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

// The long-term memories of each chat, one JSON file per chat: "memories/<chat id>.json" under
// the documents folder, an array of {"content", "enabled", "order"}. An older file holding an
// array of texts is read as enabled memories numbered from 0 and rewritten at once in the
// current form. Holds no state: every call reads the file, and a change writes it whole
// (atomically), on a worker thread of the memory files. Nothing fails towards the caller.
class MemoryService
{
public:
    MemoryService() = default;

    // Ascending order; empty when the file is missing or cannot be read.
    QCoro::Task<QList<MemoryItem>> getMemoryItems(QString chatId);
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

    // The suffix that addTime appends, for the current language and the clock's time.
    static QString timeSuffix();
};

} // namespace vanti
