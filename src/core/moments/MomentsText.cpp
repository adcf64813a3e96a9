/*
 * Supplies the small texts and defaults that prompts about a role are built from, reading them out
 * of JSON records and falling back when a field is empty. The functions share no state: roleName()
 * rests on roleTextOr(), and the others stand alone. The last one turns a uniquely owned service
 * into a shared one.
 */
#include "core/moments/MomentsText.h"

#include "core/ai/AIService.h"
#include "core/ai/filters/CotFilter.h"
#include "core/platform/Bilingual.h"
#include "core/platform/ThinkTagFilter.h"

#include <QStringList>

namespace vanti::momentstext {

QString roleTextOr(const Record &roleConfig, const char *key, const char *zh, const char *en)
{
    const QString value = json::getString(roleConfig, key);
    return value.isEmpty() ? T::pick(zh, en) : value;
}

QString roleName(const Record &roleConfig)
{
    return roleTextOr(roleConfig, "name", "角色", "Role");
}

QString roleKey(const Record &roleConfig)
{
    // The order decides: an empty "id" with the "name" "Mia" gives "Mia", while a filled "id" wins
    // over the name.
    for (const char *key : {"id", "name"}) {
        const QString value = json::getString(roleConfig, key);
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("unknown");
}

QString userSpeaker()
{
    return T::pick("用户", "User");
}

QString chatLines(const QList<Record> &messages, const QString &user, const QString &role)
{
    QStringList lines;
    lines.reserve(messages.size());
    for (const Record &message : messages) {
        const bool byUser = json::getString(message, "role") == QLatin1String("user");
        const QString text =
            filterCotDetails(ThinkTagFilter::filter(json::getString(message, "content")));
        lines << (byUser ? user : role) + QStringLiteral(": ") + text;
    }
    return lines.join(QLatin1Char('\n'));
}

QString promptTemplate(const Record &customPrompts, const char *key, const QString &builtIn)
{
    const auto it = customPrompts.is_object() ? customPrompts.find(key) : customPrompts.end();
    // An override of null counts as none; other values are used without a check for empty text.
    if (it != customPrompts.end() && !it->is_null())
        return json::toText(*it);
    return builtIn;
}

QString defaultModel(const Record &apiConfig)
{
    const QString spec = json::getString(apiConfig, "apiSpec", QStringLiteral("openai")).toLower();
    if (spec == QLatin1String("gemini"))
        return QStringLiteral("gemini-2.0-flash");
    if (spec == QLatin1String("claude"))
        return QStringLiteral("claude-3-sonnet");
    return QStringLiteral("gpt-4o-mini");
}

std::shared_ptr<AIService> sharedService(std::unique_ptr<AIService> service)
{
    // A shared_ptr built from a null pointer still calls its deleter, hence the test. dispose()
    // has to run while the object still exists.
    return std::shared_ptr<AIService>(service.release(), [](AIService *s) {
        if (s)
            s->dispose();
        delete s;
    });
}

} // namespace vanti::momentstext
