#pragma once

#include "core/platform/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vanti {

// The character card JSON: the layouts it is read in, how its fields map onto a role config,
// and the "chara_card_v2" card the app writes.
class CharacterCard
{
public:
    enum class Layout {
        V2,    // "spec" is "chara_card_v2"; the fields sit under "data"
        V3,    // "spec" is "chara_card_v3"; the fields sit under "data"
        V1,    // flat: "name" and "description" at the top level
        Other, // read as a card whose fields are all empty
    };
    static Layout layoutOf(const Record &card);

    // The role config keys a card fills, in the order they are handed to the editor.
    static const QStringList &roleKeys();

    // The imported role fields: the ten keys of roleKeys(), each a text ("" when the card has
    // no value). "alternate_greetings" is the card's greetings, each in its text form, joined
    // with "|||". Throws VantiError when a text field holds another kind of value, or when a
    // V2 or V3 card has no "data" object.
    static Record toRoleFields(const Record &card);

    // The name the import compares with the existing roles: "data" "name" of a V2 card, else
    // the top-level "name", else "" (so a V3 card never matches).
    static QString sameNameKey(const Record &card);

    // The "data" object of a V2 or V3 card when it holds a "character_book" key, else nullopt.
    static std::optional<Record> worldBookData(const Record &card);

    // The card written for a role: "spec", "spec_version" and "data" with the nine text fields
    // and "alternate_greetings", each greeting trimmed and empty ones left out.
    static Record buildV2(const Record &roleFields, const QStringList &alternateGreetings);
    // The same from a role config whose "alternate_greetings" holds the stored joined text.
    static Record buildV2(const Record &roleConfig);

    // Compact JSON, UTF-8, non-ASCII characters unescaped.
    static QByteArray toJsonBytes(const Record &card);
};

} // namespace vanti
