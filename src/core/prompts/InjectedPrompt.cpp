/*
 * Reads fields from prompt records whose values may be of any kind and converts older stored
 * values. The field readers go through promptField, check the kind of what it finds and put a
 * default in place of anything unsuitable: text accepts strings only, scalarText numbers and
 * booleans too. Migration runs on copies with one replacement table, and loadMigrated connects it
 * to storage.
 */
#include "core/prompts/InjectedPrompt.h"

#include "core/platform/Bilingual.h"
#include "core/platform/GroupChoice.h"
#include "core/platform/Text.h"
#include "core/storage/StorageService.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vanti {

namespace {

// Points into the record without copying, so the result is valid only while the record lives
// unchanged. A stored JSON null is found like any other value, which is why callers still test the
// kind.
const Record *promptField(const Record &prompt, std::string_view key)
{
    if (!prompt.is_object())
        return nullptr;
    const auto it = prompt.find(key);
    return it == prompt.end() ? nullptr : &*it;
}

struct LegacyValue
{
    const char *key;
    const char *stored;
    const char *becomes;
};

// The library once wrote "聊天记录" and the picker "聊天历史"; both mean the chat history.
constexpr LegacyValue kLegacyValues[] = {
    {"enableStatus", "全局启用", "global"},   {"enableStatus", "手动启用", "manual"},
    {"enableStatus", "停用", "disabled"},     {"position", "相对", "relative"},
    {"position", "绝对", "absolute"},         {"position", "聊天记录", "chat_history"},
    {"position", "聊天历史", "chat_history"},
};

// Replaces the legacy values in place; answers whether one was replaced.
bool replaceLegacyValues(Record &prompt)
{
    if (!prompt.is_object())
        return false;
    bool replaced = false;
    // No replacement is itself a legacy value, so a second pass changes nothing: "手动启用" becomes
    // "manual", which matches no row.
    for (const LegacyValue &legacy : kLegacyValues) {
        const auto it = prompt.find(legacy.key);
        // The kind is tested first because get_ref throws on a value that is not a string.
        if (it != prompt.end() && it->is_string() &&
            it->get_ref<const std::string &>() == legacy.stored) {
            *it = legacy.becomes;
            replaced = true;
        }
    }
    return replaced;
}

} // namespace

std::optional<QString> InjectedPrompt::text(const Record &prompt, std::string_view key)
{
    const Record *value = promptField(prompt, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return toQ(value->get_ref<const std::string &>());
}

std::optional<QString> InjectedPrompt::scalarText(const Record &prompt, std::string_view key)
{
    const Record *value = promptField(prompt, key);
    if (!value || !(value->is_string() || value->is_number() || value->is_boolean()))
        return std::nullopt;
    return json::toText(*value);
}

QString InjectedPrompt::id(const Record &prompt)
{
    const Record *value = promptField(prompt, "id");
    return value ? json::toText(*value) : QString();
}

QString InjectedPrompt::name(const Record &prompt)
{
    return scalarText(prompt, "name").value_or(QString());
}

QString InjectedPrompt::displayName(const Record &prompt)
{
    // An empty name still counts as a name; the title is consulted only when the name is absent,
    // null, a list or an object.
    if (auto name = scalarText(prompt, "name"))
        return *name;
    if (auto title = scalarText(prompt, "title"))
        return *title;
    return unnamedLabel();
}

QString InjectedPrompt::unnamedLabel()
{
    return T::pick("未命名提示词", "Unnamed Prompt");
}

QString InjectedPrompt::content(const Record &prompt)
{
    return scalarText(prompt, "content").value_or(QString());
}

QString InjectedPrompt::role(const Record &prompt)
{
    return text(prompt, "role").value_or(QStringLiteral("system"));
}

QString InjectedPrompt::position(const Record &prompt)
{
    return text(prompt, "position").value_or(QStringLiteral("relative"));
}

int InjectedPrompt::depth(const Record &prompt, int fallback)
{
    const Record *value = promptField(prompt, "depth");
    // A number stored as text, such as "3", also gives the fallback.
    return value ? wholeNumber(*value).value_or(fallback) : fallback;
}

std::optional<int> InjectedPrompt::wholeNumber(const Record &value)
{
    constexpr qint64 lo = std::numeric_limits<int>::min();
    constexpr qint64 hi = std::numeric_limits<int>::max();
    // Tested before the signed case, since is_number_integer is true for unsigned values as well
    // and a huge one read as qint64 could turn negative. 3000000000 gives 2147483647.
    if (value.is_number_unsigned())
        return int(std::min<quint64>(value.get<quint64>(), quint64(hi)));
    if (value.is_number_integer())
        return int(std::clamp<qint64>(value.get<qint64>(), lo, hi));
    // Clamped while still a double, because converting an out-of-range double to int is undefined.
    // 2.9 gives 2, -2.9 gives -2 and 1e12 gives 2147483647.
    if (value.is_number_float())
        return int(std::clamp(std::trunc(value.get<double>()), double(lo), double(hi)));
    return std::nullopt;
}

QString InjectedPrompt::enableStatus(const Record &prompt)
{
    return text(prompt, "enableStatus").value_or(QStringLiteral("global"));
}

QString InjectedPrompt::group(const Record &prompt)
{
    return text(prompt, "group").value_or(QString());
}

QString InjectedPrompt::allGroupLabel()
{
    return GroupChoice::allLabel();
}

Record InjectedPrompt::_migratePromptData(const Record &prompt)
{
    Record copy = prompt;
    replaceLegacyValues(copy);
    return copy;
}

InjectedPrompt::Migrated InjectedPrompt::migrateAll(QList<Record> prompts)
{
    Migrated out;
    // The list was passed by value, so editing entries in place leaves the caller's list as it
    // was.
    for (Record &prompt : prompts)
        if (replaceLegacyValues(prompt))
            out.changed = true;
    out.prompts = std::move(prompts);
    return out;
}

QList<Record> InjectedPrompt::loadMigrated(StorageService &storage)
{
    Migrated migrated = migrateAll(storage.getInjectedPrompts());
    if (migrated.changed)
        storage.saveInjectedPrompts(migrated.prompts);
    return std::move(migrated.prompts);
}

qsizetype InjectedPrompt::indexOfId(const QList<Record> &prompts, const QString &id)
{
    // The test for "id" matters because id() gives the empty text for an absent one; without it, a
    // search for the empty id would match a prompt that has none.
    for (qsizetype i = 0; i < prompts.size(); ++i)
        if (prompts[i].is_object() && prompts[i].contains("id") &&
            InjectedPrompt::id(prompts[i]) == id)
            return i;
    return -1;
}

} // namespace vanti
