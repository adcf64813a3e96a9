#pragma once

#include "core/memory/KnowledgeRecall.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <memory>

namespace vanti {

class AppLocalizations;
class MemoryService;
class StorageService;

// What one voice-call turn builds its context from: the chat record, the call's own history and
// the settings and services the call loaded when it started. Services left unset are made on
// demand (storage, memory, the current language).
struct VoiceCallContextInputs
{
    Record chatRecord;
    QList<Record> callHistory; // {"role", "content"} rows of this call, oldest first
    int historyCount = 10;     // the newest 2 × historyCount rows are considered
    int maxTokens = 10000;     // budget in UTF-16 code units of message content
    KnowledgeRecallSettings knowledge;
    std::shared_ptr<StorageService> storage;
    std::shared_ptr<MemoryService> memory;
    std::shared_ptr<const AppLocalizations> localizations;
};

// The messages of one voice-call turn: the system rows (voice instruction, time, global and
// chat prompts, role card, memories, persona, post-history instructions), the newest call rows
// that fit the budget, and last the knowledge found for the user's latest words. Knowledge
// failures are logged and leave the row out; any other failure reaches the caller.
class VoiceCallContext
{
public:
    VoiceCallContext() = delete;

    static QCoro::Task<QList<Record>> getContextMessages(VoiceCallContextInputs inputs);

    // "Based on the user's question, ..." in the given language, before the found chunks.
    static QString knowledgeHeader(bool chinese);
};

} // namespace vanti
