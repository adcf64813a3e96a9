#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <memory>

namespace vanti {

class AIService;

// The small texts that moment generation, the role's comment replies and the scheduler all
// build the same way.
namespace momentstext {

// The role's "name", else "角色" / "Role".
QString roleName(const Record &roleConfig);
// The role's "id", else its "name", else "unknown": the key of its moments and its manager.
QString roleKey(const Record &roleConfig);
// The role config's text under `key`, else the pair by interface language.
QString roleTextOr(const Record &roleConfig, const char *key, const char *zh, const char *en);
// "用户" / "User".
QString userSpeaker();
// One "speaker: text" line per message, joined with line breaks: a "user" message is spoken by
// `user`, any other by `role`; the text without think blocks and fake reasoning details.
QString chatLines(const QList<Record> &messages, const QString &user, const QString &role);
// The user's override of a prompt template (its key in the custom prompts), else `builtIn`.
QString promptTemplate(const Record &customPrompts, const char *key, const QString &builtIn);
// The model of the config's provider family ("apiSpec", "openai" when absent) when the config
// names none.
QString defaultModel(const Record &apiConfig);
// A service held by whoever still uses it and disposed of once the last holder lets it go: a
// request on its way keeps the connections it needs after its page rebuilt or dropped it.
std::shared_ptr<AIService> sharedService(std::unique_ptr<AIService> service);

} // namespace momentstext
} // namespace vanti
