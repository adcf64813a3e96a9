/*
 * Builds the JSON that a hub source serves in the tests: a card valid by default, which a test
 * bends by overriding or removing keys, and the reply that wraps a list of such cards, in the
 * given order, into the UTF-8 bytes of a cards.json body.
 */
#pragma once

#include "core/platform/Json.h"
#include "core/platform/Text.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vanti::test::hub {

// One valid element of "cards"; `extra` keys are set over the defaults, `without` removed.
inline Record cardJson(const QString &id, const QString &name,
                       const QString &gender = QStringLiteral("female"),
                       const Record &extra = Record::object(), const QStringList &without = {})
{
    Record card = Record::object();
    card["id"] = toStd(id);
    card["name"] = toStd(name);
    card["fileName"] = toStd(id + QStringLiteral(".png"));
    card["filePath"] = toStd(QStringLiteral("cards/") + id + QStringLiteral(".png"));
    card["coverPath"] = "";
    card["fileType"] = "png";
    card["uploadTime"] = "2024-05-01T10:00:00Z";
    card["gender"] = toStd(gender);
    card["intro"] = toStd(QStringLiteral("Intro of ") + name);
    card["description"] = "d";
    card["personality"] = "p";
    for (auto it = extra.begin(); it != extra.end(); ++it)
        card[it.key()] = it.value();
    // Removal comes last, so a key named in both `extra` and `without` ends up absent.
    for (const QString &key : without)
        card.erase(toStd(key));
    return card;
}

// No cards give "cards": [], not a missing key.
inline QByteArray cardsReply(const QList<Record> &cards)
{
    Record reply = Record::object();
    reply["version"] = "1.0";
    reply["build"] = "12";
    reply["cards"] = Record::array();
    for (const Record &card : cards)
        reply["cards"].push_back(card);
    return json::dumpUtf8(reply);
}

} // namespace vanti::test::hub
