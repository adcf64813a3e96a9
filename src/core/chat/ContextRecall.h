#pragma once

#include "core/memory/KnowledgeRecall.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vanti {

class AppLocalizations;
class MessageManager;

// The full-text recall block of a chat's context: passages of the chat's own earlier messages
// found by search, and the query the knowledge recall (`KnowledgeRecall`) searches for. Writes its
// progress to the reasoning log in the given language and never fails: a failure is logged and
// the block gives nothing.
class ContextRecall
{
public:
    ContextRecall() = delete;

    // One line per search hit outside the window, "<name>: <content>" (think blocks removed);
    // nothing when the search finds no such hit. Switches the manager to persistent memory.
    static QCoro::Task<std::optional<QString>>
    fullTextRecall(std::shared_ptr<MessageManager> manager,
                   std::shared_ptr<const AppLocalizations> l10n, QString query, int limit,
                   QSet<QString> windowIds, QString charName, QString userName);

    // The knowledge query: up to recentCount non-blank rows of the history (newest taken first,
    // written oldest first) and the current turn's text last, one per line. `history` holds the
    // rows before the current turn, oldest first; only its first historySize rows count.
    static QString knowledgeQuery(const QString &currentContent, const QList<Record> &history,
                                  qsizetype historySize, int recentCount);
};

} // namespace vanti
