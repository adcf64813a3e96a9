#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>

namespace vanti {

class StorageService;

// The part of a chat's history that its context can read: the newest `historyCount` rows (the
// window, also the full-text recall's duplicates) and, for the knowledge query, the rows back to
// the `recentHistoryCount`-th one with text. Assembling the context from this tail gives the
// same messages as assembling it from the whole history, without reading the whole chat.
class ContextHistoryTail
{
public:
    ContextHistoryTail() = delete;

    // How many of the newest rows of the history (oldest first) the context reads.
    static qsizetype rowsNeeded(const QList<Record> &history, int historyCount,
                                int recentHistoryCount);
    // Those rows, oldest first.
    static QList<Record> tailOf(const QList<Record> &history, int historyCount,
                                int recentHistoryCount);

    // The tail of the stored history, as a send reads it (visible messages, oldest first, those
    // of role "system" left out), read page by page from the newest. Failures reach the caller.
    static QCoro::Task<QList<Record>> load(std::shared_ptr<StorageService> storage, QString chatId,
                                           int historyCount, int recentHistoryCount);

    // Whether a row counts for the knowledge query: its content has text that is not blank.
    static bool hasText(const Record &row);
};

} // namespace vanti
