#pragma once

#include "core/chat/ContextRecall.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>

namespace vanti {

class ActiveEventSource;
class AppLocalizations;
class ChatRegexConfig;
class MemoryService;
class MessageManager;
class MomentsManager;
class StorageService;

// What a chat session hands the context assembly besides the record and the messages: its
// services, its budget and history count, and its knowledge recall settings. Any service left
// unset is made on demand (storage, memory, the chat's message manager, the current language)
// or counts as absent (the active event, moments, regex rules).
struct ChatContextSources
{
    std::shared_ptr<StorageService> storage;
    std::shared_ptr<MemoryService> memory;
    std::shared_ptr<MessageManager> messageManager;
    std::shared_ptr<ActiveEventSource> activeEvent;
    std::shared_ptr<MomentsManager> momentsManager;
    std::shared_ptr<const ChatRegexConfig> regex;
    std::shared_ptr<const AppLocalizations> localizations;
    int historyCount = 10; // newest history rows considered, 0 or more
    int maxTokens = 10000; // the request's budget, in UTF-16 code units of message content
    KnowledgeRecallSettings knowledge;
};

// The context messages of one single-role chat request, in this order: the system rows (global,
// injected, API, role-play frame, chat, role card, persona, notebook, memories, full-text recall,
// time), the newest history rows that fit the budget with the injected in-history prompts among
// them, the post-history row, the knowledge row (unless a system row has a "{{knowledge_slot}}"
// for it) and the current turn. Stored data and the given rows are never changed: every row
// sent is a copy. The list is also kept for the context debug dialog.
class ChatContextBuilder
{
public:
    ChatContextBuilder() = delete;

    // `messages` is the history, oldest first, and the current turn last; it may be only the
    // history's tail (ContextHistoryTail) and gives the same list. Fails, and nothing is to be
    // sent, when the prompt overrides or the notebook cannot be read or no row is given.
    static QCoro::Task<QList<Record>> getContextMessages(ChatContextSources sources,
                                                         Record chatRecord, QList<Record> messages);

    // A template of the chat's side requests: the user's override of the key with every
    // "{{original}}" standing for the built-in text, else the built-in text.
    static QString processPromptTemplate(const Record &customPrompts, const QString &key,
                                         const QString &builtIn);

    static const QLatin1String knowledgeSlot;
};

} // namespace vanti
