/*
 * Fills the role editor's state from card JSON given as text. apply works in two phases: it first
 * reads and checks the fields it needs into local values, then hands them to the state. An error
 * found while reading therefore returns its message before the first setter is called.
 */
#include "core/roles/CardPaste.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/roles/RoleEditorState.h"

namespace vanti::CardPaste {

namespace {

// The text of a card field: absent or null is empty; any other kind fails.
QString pastedText(const Record &data, const char *key)
{
    // Absent and null fields give an empty text that apply still writes, so they clear what the
    // editor held in that field.
    const auto value = data.find(key);
    if (value == data.end() || value->is_null())
        return {};
    if (!value->is_string())
        throw VantiError(T::pick("字段不是文本: ", "Field is not text: ") + QString::fromLatin1(key));
    return toQ(value->get<std::string>());
}

} // namespace

std::optional<QString> apply(RoleEditorState &state, const QString &text)
{
    const QString failurePrefix = T::pick("解析JSON失败: ", "Parse JSON failed: ");
    const auto parsed = json::tryParse(text.trimmed());
    if (!parsed)
        return failurePrefix + T::pick("无效的JSON数据", "Invalid JSON data");
    const auto data = parsed->is_object() ? parsed->find("data") : parsed->end();
    // A null "data" counts as missing, and so does a top level that is no object. A "data" of
    // another kind, such as a list, gets the separate message below.
    if (!parsed->is_object() || data == parsed->end() || data->is_null())
        return T::pick("无效的角色卡格式：缺少data字段", "Invalid role card format: missing data field");
    if (!data->is_object())
        return failurePrefix + T::pick("data字段不是对象", "The data field is not an object");
    try {
        // Each pair is the editor's key and then the card's key, which differ for "desp" and
        // "first_message". pastedText is asked for the second, state.setText gets the first.
        static const std::pair<const char *, const char *> fields[] = {
            {"name", "name"},
            {"desp", "description"},
            {"personality", "personality"},
            {"scenario", "scenario"},
            {"first_message", "first_mes"},
            {"mes_example", "mes_example"},
            {"system_prompt", "system_prompt"},
            {"post_history_instructions", "post_history_instructions"},
        };
        QList<std::pair<QString, QString>> values;
        for (const auto &[key, cardKey] : fields)
            values.append({QString::fromLatin1(key), pastedText(*data, cardKey)});
        // At most one of these two is set, by the kind of the card's value. If it is absent, null
        // or of another kind, both stay unset and the editor keeps its greetings. An empty list is
        // still set, and so is passed on to the state.
        std::optional<QStringList> greetingList;
        std::optional<QString> greetingText;
        const auto greetings = data->find("alternate_greetings");
        if (greetings != data->end() && greetings->is_array()) {
            QStringList list;
            for (const Record &greeting : *greetings) {
                // One greeting that is not text refuses the whole paste, since nothing has been
                // applied yet.
                if (!greeting.is_string())
                    throw VantiError(T::pick("备用问候语不是文本", "An alternate greeting is not text"));
                list.append(toQ(greeting.get<std::string>()));
            }
            greetingList = list;
        } else if (greetings != data->end() && greetings->is_string()) {
            greetingText = toQ(greetings->get<std::string>());
        }
        // Everything was read: only now is the state changed.
        for (const auto &[key, value] : values)
            state.setText(key, value);
        if (greetingList)
            state.setAlternateGreetingsFromList(*greetingList);
        else if (greetingText)
            state.setAlternateGreetingsFromString(*greetingText);
    } catch (const std::exception &e) {
        return failurePrefix + exceptionText(e);
    }
    return std::nullopt;
}

} // namespace vanti::CardPaste
