/*
 * Translates between character cards and the app's role fields in both directions. layoutOf
 * decides where a card keeps its fields, and the import methods build on its answer; the two field
 * tables hold the key names and their order. Alternate greetings are the exception to plain
 * copying: a card lists them, a role keeps them as one text joined by RoleGreetings::separator,
 * and buildV2 splits that text again.
 */
#include "core/roles/CharacterCard.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/RoleGreetings.h"

#include <array>

namespace vanti {

namespace {

// Pairs one key on each side. toRoleFields reads by card and writes by role, buildV2 the other way
// round.
struct FieldMap
{
    const char *card; // the card's field
    const char *role; // the role config key
};

// Card field -> role config key, in the order the imported role fields are written.
constexpr std::array<FieldMap, 10> kImportFields = {{
    {"name", "name"},
    {"description", "desp"},
    {"first_mes", "first_message"},
    {"personality", "personality"},
    {"scenario", "scenario"},
    {"mes_example", "mes_example"},
    {"system_prompt", "system_prompt"},
    {"post_history_instructions", "post_history_instructions"},
    {"alternate_greetings", "alternate_greetings"},
    {"creator_notes", "creator_notes"},
}};

// The card's "data" fields of a written card, in their order (greetings follow).
constexpr std::array<FieldMap, 9> kExportFields = {{
    {"name", "name"},
    {"description", "desp"},
    {"personality", "personality"},
    {"scenario", "scenario"},
    {"first_mes", "first_message"},
    {"mes_example", "mes_example"},
    {"creator_notes", "creator_notes"},
    {"system_prompt", "system_prompt"},
    {"post_history_instructions", "post_history_instructions"},
}};

// A list ["Hi", "Yo"] becomes "Hi", the separator and "Yo". A value that is no list goes through
// toText whole.
QString greetingsText(const Record &value)
{
    if (!value.is_array())
        return json::toText(value);
    QStringList parts;
    parts.reserve(qsizetype(value.size()));
    for (const Record &item : value)
        parts << json::toText(item);
    return parts.join(RoleGreetings::separator());
}

} // namespace

CharacterCard::Layout CharacterCard::layoutOf(const Record &card)
{
    if (!card.is_object())
        return Layout::Other;
    const auto spec = card.find("spec");
    // A known spec outranks the flat fields: a V2 card that repeats name and description at the
    // top level is still V2. An unknown spec falls through to the V1 test.
    if (spec != card.end() && spec->is_string()) {
        if (*spec == "chara_card_v2")
            return Layout::V2;
        if (*spec == "chara_card_v3")
            return Layout::V3;
    }
    // Both keys are required. An object with only "name" is Other, and toRoleFields then reads
    // none of its fields.
    if (card.contains("name") && card.contains("description"))
        return Layout::V1;
    return Layout::Other;
}

const QStringList &CharacterCard::roleKeys()
{
    // Built once from the import table, so the keys keep the order in which toRoleFields writes
    // them and a new row there appears here too.
    static const QStringList keys = [] {
        QStringList out;
        for (const FieldMap &f : kImportFields)
            out << QString::fromLatin1(f.role);
        return out;
    }();
    return keys;
}

Record CharacterCard::toRoleFields(const Record &card)
{
    const Layout layout = layoutOf(card);
    // Static so that fields can point to it. For the Other layout it stands in for the card, and
    // each role key is still written.
    static const Record empty = Record::object();
    const Record *fields = &empty;
    if (layout == Layout::V2 || layout == Layout::V3) {
        const auto data = card.find("data");
        if (data == card.end() || !data->is_object())
            throw VantiError(T::pick("无效的角色卡格式：缺少data字段",
                                     "Invalid role card format: missing data field"));
        // Points into card without a copy, so it holds only as long as the caller's object does.
        fields = &*data;
    } else if (layout == Layout::V1) {
        fields = &card;
    }

    Record role = Record::object();
    for (const FieldMap &f : kImportFields) {
        const Record value = json::valueOrNull(*fields, f.card);
        // Handled before the text check below, because a list of greetings is valid here and that
        // check would refuse it.
        if (std::string_view(f.card) == "alternate_greetings") {
            role[f.role] = toStd(greetingsText(value));
            continue;
        }
        if (!value.is_null() && !value.is_string())
            throw VantiError(T::pick("角色卡字段 \"%1\" 不是文本", "Card field \"%1\" is not text")
                                 .arg(QLatin1String(f.card)));
        // Null and absent fields become empty text, so the editor finds every key of the table.
        role[f.role] = value.is_string() ? value : Record("");
    }
    return role;
}

QString CharacterCard::sameNameKey(const Record &card)
{
    if (!card.is_object())
        return {};
    // A V2 card keeps its name inside "data", a flat V1 card at the top level. Without "data" the
    // key is empty and no error is raised here; toRoleFields refuses such a card later.
    if (layoutOf(card) == Layout::V2) {
        const auto data = card.find("data");
        return data != card.end() ? json::getString(*data, "name") : QString();
    }
    return json::getString(card, "name");
}

std::optional<Record> CharacterCard::worldBookData(const Record &card)
{
    const Layout layout = layoutOf(card);
    if (layout != Layout::V2 && layout != Layout::V3)
        return std::nullopt;
    const auto data = card.find("data");
    if (data == card.end() || !data->is_object() || !data->contains("character_book"))
        return std::nullopt;
    // The whole "data" object is returned and not just the book, because handleCharacterBook also
    // takes the character's name from it.
    return *data;
}

// The greetings come from the argument; an "alternate_greetings" entry in roleFields is not read
// here.
Record CharacterCard::buildV2(const Record &roleFields, const QStringList &alternateGreetings)
{
    Record data = Record::object();
    for (const FieldMap &f : kExportFields)
        data[f.card] = toStd(json::getString(roleFields, f.role));
    Record greetings = Record::array();
    for (const QString &g : alternateGreetings) {
        const QString trimmed = g.trimmed();
        // Blank greetings are dropped and the rest trimmed: " Hi " and "  " give a list with "Hi"
        // alone. With none left the card still carries an empty list.
        if (!trimmed.isEmpty())
            greetings.push_back(toStd(trimmed));
    }
    data["alternate_greetings"] = std::move(greetings);

    Record card = Record::object();
    card["spec"] = "chara_card_v2";
    card["spec_version"] = "2.0";
    card["data"] = std::move(data);
    return card;
}

Record CharacterCard::buildV2(const Record &roleConfig)
{
    // For a stored role, whose greetings are one joined text: it is split first and then takes the
    // same path as a list.
    return buildV2(roleConfig,
                   RoleGreetings::split(json::getString(roleConfig, "alternate_greetings")));
}

QByteArray CharacterCard::toJsonBytes(const Record &card)
{
    return json::dumpUtf8(card);
}

} // namespace vanti
