/*
 * Turns the new chat dialog's form into one finished chat record and returns it without storing
 * it. build() first looks up the chosen ids and copies the whole role, mask and API configs into
 * the record. It then writes the greeting, the base settings, the group or single chat fields and
 * the display settings, where a usable stored default wins over the fixed value. The clock and id
 * sources are the only state, and build() calls each of them once.
 */
#include "core/chatlist/NewChatRecordBuilder.h"

#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/Text.h"

#include <cmath>
#include <vector>

namespace vanti {

namespace {

// How a display key is stored, and so which stored default it accepts.
enum class Kind { Real, Flag, Colour, Font };

struct DisplayKey
{
    const char *key;
    Kind kind;
    Record fixed;             // null: not written unless the defaults exist
    bool fromDefaults = true; // false: always the fixed value
};

// The display keys in the order they are written after "system_prompt" (keys the record
// already has keep their place).
const std::vector<DisplayKey> &displayKeys()
{
    using NB = NewChatRecordBuilder;
    // concise_input_mode is the one row with a null fixed value, so a record built without
    // defaults lacks it. The two text opacity rows opt out of the defaults and stay 1.0 whatever
    // is stored.
    static const std::vector<DisplayKey> keys = {
        {"background_opacity", Kind::Real, 1.0},
        {"concise_input_mode", Kind::Flag, nullptr},
        {"show_role_avatar", Kind::Flag, false},
        {"show_mask_avatar", Kind::Flag, true},
        {"show_role_name", Kind::Flag, true},
        {"show_status_bar", Kind::Flag, true},
        {"font_size", Kind::Real, 16.0},
        {"user_bubble_color", Kind::Colour, NB::kBlack},
        {"user_bubble_opacity", Kind::Real, 0.8},
        {"role_bubble_color", Kind::Colour, NB::kBlue},
        {"role_bubble_opacity", Kind::Real, 0.8},
        {"use_custom_user_bubble_color", Kind::Flag, false},
        {"use_custom_role_bubble_color", Kind::Flag, false},
        {"user_text_color", Kind::Colour, NB::kWhite},
        {"user_text_opacity", Kind::Real, 1.0, false},
        {"role_text_color", Kind::Colour, NB::kWhite},
        {"role_text_opacity", Kind::Real, 1.0, false},
        {"use_custom_user_text_color", Kind::Flag, false},
        {"use_custom_role_text_color", Kind::Flag, false},
        {"user_italic_text_color", Kind::Colour, NB::kWhite},
        {"user_bold_text_color", Kind::Colour, NB::kWhite},
        {"use_custom_user_italic_text_color", Kind::Flag, false},
        {"use_custom_user_bold_text_color", Kind::Flag, false},
        {"role_italic_text_color", Kind::Colour, NB::kWhite},
        {"role_bold_text_color", Kind::Colour, NB::kWhite},
        {"use_custom_role_italic_text_color", Kind::Flag, false},
        {"use_custom_role_bold_text_color", Kind::Flag, false},
        {"user_blockquote_background_color", Kind::Colour, NB::kBlack},
        {"role_blockquote_background_color", Kind::Colour, NB::kBlack},
        {"use_custom_user_blockquote_background_color", Kind::Flag, false},
        {"use_custom_role_blockquote_background_color", Kind::Flag, false},
        {"user_nickname_background_color", Kind::Colour, NB::kBlack},
        {"role_nickname_background_color", Kind::Colour, NB::kBlack},
        {"use_custom_user_nickname_background_color", Kind::Flag, false},
        {"use_custom_role_nickname_background_color", Kind::Flag, false},
        {"user_normal_text_font", Kind::Font, "Default"},
        {"user_italic_text_font", Kind::Font, "Default"},
        {"user_bold_text_font", Kind::Font, "Default"},
        {"role_normal_text_font", Kind::Font, "Default"},
        {"role_italic_text_font", Kind::Font, "Default"},
        {"role_bold_text_font", Kind::Font, "Default"},
        {"use_custom_user_normal_text_font", Kind::Flag, false},
        {"use_custom_user_italic_text_font", Kind::Flag, false},
        {"use_custom_user_bold_text_font", Kind::Flag, false},
        {"use_custom_role_normal_text_font", Kind::Flag, false},
        {"use_custom_role_italic_text_font", Kind::Flag, false},
        {"use_custom_role_bold_text_font", Kind::Flag, false},
    };
    return keys;
}

// The stored default of a key in the form the record stores it; none when the defaults hold
// no value of that kind (a colour written as text, say), which leaves the fixed value.
std::optional<Record> defaultOf(const Record &defaults, const DisplayKey &key)
{
    const auto it = defaults.find(key.key);
    if (it == defaults.end() || it->is_null())
        return std::nullopt;
    switch (key.kind) {
    case Kind::Real:
        // Whole numbers are widened: a stored 18 goes into the record as 18.0.
        if (it->is_number())
            return Record(it->get<double>());
        break;
    case Kind::Colour:
        if (it->is_number_integer())
            return Record(it->get<qint64>());
        // A colour held as a floating-point number is rounded, so 4278190080.0 becomes 4278190080.
        // The finite test comes first because llround has no defined result for NaN or infinity.
        if (it->is_number_float() && std::isfinite(it->get<double>()))
            return Record(qint64(std::llround(it->get<double>())));
        break;
    case Kind::Flag:
        if (it->is_boolean())
            return *it;
        break;
    case Kind::Font:
        if (it->is_string())
            return *it;
        break;
    }
    return std::nullopt;
}

// A copy of the first config with the given id, compared as text. Entries that are not objects, or
// whose id is missing or null, are passed over.
std::optional<Record> findById(const QList<Record> &configs, const QString &id)
{
    for (const Record &config : configs) {
        const auto it = config.find("id");
        if (config.is_object() && it != config.end() && !it->is_null() && json::toText(*it) == id)
            return config;
    }
    return std::nullopt;
}

Record listOf(const QList<Record> &items)
{
    // Starting from an array keeps an empty selection as [] instead of null.
    Record list = Record::array();
    for (const Record &item : items)
        list.push_back(item);
    return list;
}

} // namespace

NewChatRecordBuilder::NewChatRecordBuilder() : NewChatRecordBuilder(&Clock::nowMicros, &newUuid) {}

// Both sources must be callable, since build() calls them unchecked and an empty std::function
// throws.
NewChatRecordBuilder::NewChatRecordBuilder(MicrosSource now, IdSource newId)
    : m_now(std::move(now)), m_newId(std::move(newId))
{
}

QList<Record> NewChatRecordBuilder::resolveRoles(const ChatRecordForm &form)
{
    QList<Record> resolved;
    // The cut to one id comes before the lookup: a single chat with ids x and y, where x no longer
    // exists, gets no role instead of y.
    const QStringList ids = form.isGroup() ? form.selectedRoleIds
                                           : form.selectedRoleIds.mid(0, 1);
    for (const QString &id : ids)
        if (auto role = findById(form.roles, id))
            resolved.append(std::move(*role));
    return resolved;
}

// No choice and a choice that no longer exists both give an empty object, which title() and
// build() treat as no mask.
Record NewChatRecordBuilder::resolveMask(const ChatRecordForm &form)
{
    if (!form.selectedMaskId)
        return Record::object();
    return findById(form.masks, *form.selectedMaskId).value_or(Record::object());
}

// Unlike role and mask, the API has a fallback: the first config is used when nothing was chosen
// or the chosen id is gone. Only an empty list gives an empty object.
Record NewChatRecordBuilder::resolveApi(const ChatRecordForm &form)
{
    if (form.selectedApiId)
        if (auto api = findById(form.apiConfigs, *form.selectedApiId))
            return std::move(*api);
    return form.apiConfigs.isEmpty() ? Record::object() : form.apiConfigs.first();
}

QString NewChatRecordBuilder::title(bool group, const QList<Record> &roles, const Record &mask)
{
    QString title;
    if (group && !roles.isEmpty()) {
        title = QStringLiteral("[") + T::pick("群", "Group") + QStringLiteral("] ");
        // Roles "Ann" and "Ben" give "[Group] Ann & Ben" in English; a third role makes it
        // "[Group] Group chat with 3 people".
        if (roles.size() <= 2) {
            QStringList names;
            for (const Record &role : roles)
                names << json::getString(role, "name");
            title += names.join(QStringLiteral(" & "));
        } else {
            const QString n = QString::number(roles.size());
            title += T::pick(QStringLiteral("等") + n + QStringLiteral("人群聊"),
                             QStringLiteral("Group chat with ") + n + QStringLiteral(" people"));
        }
    } else {
        // A group without any resolved role also lands here, fails both tests and ends with the
        // default title.
        if (!group && !roles.isEmpty())
            title = json::getString(roles.first(), "name");
        if (!group && !mask.empty()) {
            // The separator needs a role name before it: "Ann" with mask "Bob" gives "Ann & Bob",
            // the mask alone just "Bob".
            if (!title.isEmpty())
                title += QStringLiteral(" & ");
            title += json::getString(mask, "name");
        }
    }
    if (title.isEmpty())
        title = T::pick("新对话", "New conversation");
    return title;
}

Record NewChatRecordBuilder::build(const ChatRecordForm &form,
                                   const std::optional<Record> &displayDefaults) const
{
    const bool group = form.isGroup();
    const QList<Record> roles = resolveRoles(form);
    // In a group this stays empty, so firstMessage is empty too and no greeting is written.
    const Record role = !group && !roles.isEmpty() ? roles.first() : Record::object();
    const Record mask = resolveMask(form);
    const Record api = resolveApi(form);

    // The clock is read once, so the greeting's time variables, its timestamp and both record
    // times agree.
    const qint64 micros = m_now();
    const std::string now = toStd(isotime::formatMicros(micros));

    Record messages = Record::array();
    const QString firstMessage = json::getString(role, "first_message");
    if (!group && !role.empty() && form.rolePlayEnabled && !firstMessage.isEmpty()) {
        const QString maskName = json::getString(mask, "name");
        TemplateValues values = PromptTemplates::getTimeVariables(
            QDateTime::fromMSecsSinceEpoch(micros / 1000).toLocalTime());
        // These join the time variables before the text is evaluated. The mask's name stands for
        // the user, or the default word when there is no mask or it has no name.
        values.append({QStringLiteral("char"), json::getString(role, "name")});
        values.append({QStringLiteral("user"),
                       !mask.empty() && !maskName.isEmpty() ? maskName : T::pick("用户", "User")});
        messages.push_back(Record{{"role", "assistant"},
                                  {"content", toStd(PromptTemplates::evalWithTime(firstMessage,
                                                                                  values))},
                                  {"timestamp", now}});
    }

    Record record = Record::object();
    record["id"] = toStd(m_newId());
    record["title"] = toStd(title(group, roles, mask));
    record["created_at"] = now;
    record["updated_at"] = now;
    record["messages"] = std::move(messages);
    record["api"] = api;
    record["role_play_enabled"] = form.rolePlayEnabled;
    // Groups override the form here: memory is off and the ratio is 100.0, whatever was chosen.
    record["long_term_memory_enabled"] = group ? false : form.longTermMemoryEnabled;
    record["chat_display_ratio"] = group ? 100.0 : double(form.chatDisplayRatio);
    record["allow_new_topic"] = form.allowNewTopic;
    record["is_group_chat"] = group;
    record["stream_enabled"] = true;
    // This key and the four show_ keys below are set again by the display loop. Writing them here
    // fixes their place in the record; the loop replaces only the value.
    record["background_opacity"] = 1.0;
    record["auto_extract_memory"] = true;
    record["add_time_to_memory"] = true;
    record["max_memories"] = 1000;
    record["show_role_avatar"] = false;
    record["show_mask_avatar"] = true;
    record["show_role_name"] = true;
    record["show_status_bar"] = true;
    record["enable_time_prompt"] = true;
    // A single chat carries both mask and role, even as empty objects. A group has the mask key
    // only when a mask was found.
    if (group) {
        record["roles"] = listOf(roles);
        if (!mask.empty())
            record["mask"] = mask;
    } else {
        record["mask"] = mask;
        record["role"] = role;
    }
    if (!form.systemPrompt.isEmpty())
        record["system_prompt"] = toStd(form.systemPrompt);

    const bool haveDefaults = displayDefaults && displayDefaults->is_object();
    for (const DisplayKey &key : displayKeys()) {
        std::optional<Record> value;
        if (haveDefaults && key.fromDefaults)
            value = defaultOf(*displayDefaults, key);
        // The stored default comes first, then the fixed value, then false. A stored font_size of
        // 18 gives 18.0, while the text "18" is unusable and gives the fixed 16.0. A null fixed
        // value becomes false when defaults exist and leaves the key out when they do not.
        if (!value && (!key.fixed.is_null() || haveDefaults))
            value = key.fixed.is_null() ? Record(false) : key.fixed;
        if (value)
            record[key.key] = std::move(*value);
    }
    record["pinned_buttons"] =
        Record::array({"feedback", "search", "prompts", "eventbook", "share", "management"});
    return record;
}

} // namespace vanti
