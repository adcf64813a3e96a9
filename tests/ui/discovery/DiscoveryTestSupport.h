/*
 * Sets up a card source for the discovery tests on a local server. serveHub turns the entries into
 * a JSON list, adds a picture route for each card, and then stores the server's address as the one
 * source in the preferences, so it has to run before the code under test reads that key. pngOf
 * encodes the pictures and also serves tests that register a route of their own.
 */
#pragma once

#include "core/platform/Json.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ui/TestPictures.h"

#include <QBuffer>
#include <QImage>
#include <QStringList>

namespace vanti::test::discovery {

inline QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct HubCardEntry
{
    QString id;
    QString name;
    QString gender;
    QString intro;
    // Null leaves the "stories" key out of the card altogether, while an empty array is sent as an
    // empty list.
    Record stories = nullptr;
};

// A source at "/hub" serving the cards, each with a picture at "/hub/cards/<id>.png".
inline void serveHub(LoopbackServer &server, const QList<HubCardEntry> &cards)
{
    Record reply = Record::object();
    reply["cards"] = Record::array();
    int shade = 0;
    for (const HubCardEntry &entry : cards) {
        Record card = Record::object();
        card["id"] = toStd(entry.id);
        card["name"] = toStd(entry.name);
        card["fileName"] = toStd(entry.id + QStringLiteral(".png"));
        card["filePath"] = toStd(QStringLiteral("cards/") + entry.id + QStringLiteral(".png"));
        card["coverPath"] = "";
        card["fileType"] = "png";
        card["uploadTime"] = "2024-05-01";
        card["gender"] = toStd(entry.gender);
        card["intro"] = toStd(entry.intro);
        card["description"] = "";
        card["personality"] = "";
        if (!entry.stories.is_null())
            card["stories"] = entry.stories;
        reply["cards"].push_back(card);
        QImage picture = test::scenery(QSize(300, 400));
        // Each card looks a little different.
        picture = picture.mirrored(shade % 2 == 1, false);
        ++shade;
        server.route("GET", "/hub/cards/" + entry.id.toUtf8() + ".png",
                     ScriptedReply::text(pngOf(picture), 200, "image/png"));
    }
    server.route("GET", "/hub/cards.json", ScriptedReply::json(json::dumpUtf8(reply)));
    Record sources = Record::array();
    // This replaces the whole stored list, so a second call leaves only the source of the later
    // one.
    sources.push_back({{"id", "1"}, {"url", toStd(server.url(QStringLiteral("/hub")))}, {"order", 0}});
    PreferenceStore::instance().setStringLater(QStringLiteral("home_api_urls"), json::dumpQ(sources));
}

} // namespace vanti::test::discovery
