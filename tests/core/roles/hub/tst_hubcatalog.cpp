// The discovery catalogue: sources, merge by id, failures, progress, filters, time-outs and
// overlapping fetches, against sources served on the loopback.
#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/roles/hub/HomeApiUrls.h"
#include "core/roles/hub/HubCatalog.h"
#include "tests/core/roles/hub/HubTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"

using namespace vanti;
using vanti::hub::HomeApiUrls;
using vanti::hub::HubCatalog;
using HubCard = vanti::hub::CharacterCard;
using test::LoopbackServer;
using test::ScriptedReply;
namespace th = vanti::test::hub;

namespace {

// Stores the sources as the settings page would: one entry per base URL, in order.
void storeHubSources(const QStringList &urls)
{
    // Starts as an array, so an empty `urls` is stored as [] and not as null. The two numbers rise
    // with i, which keeps them in step with the list order: the second URL gets 1001 and 1.
    Record list = Record::array();
    for (int i = 0; i < urls.size(); ++i)
        list.push_back(HomeApiUrls::makeEntry(urls[i], 1000 + i, i));
    PreferenceStore::instance().setStringLater(QStringLiteral("home_api_urls"), json::dumpQ(list));
}

QStringList catalogIds(const HubCatalog &catalog)
{
    QStringList ids;
    for (const HubCard &card : catalog.cards())
        ids << card.id;
    return ids;
}

QStringList catalogNames(const HubCatalog &catalog)
{
    QStringList names;
    for (const HubCard &card : catalog.cards())
        names << card.name;
    return names;
}

// Keeps the default body limit of 8 MiB but cuts the time-out from 30 s to 3 s, so a source that
// hangs by mistake costs a test little time.
HubCatalog::Options quickCatalog()
{
    return {3000, 8 * 1024 * 1024};
}

} // namespace

// The source list and the language are process-wide and outlive a catalogue, so init and cleanup
// run around each data row as well as each plain test.
class TestHubCatalog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Removes the list instead of storing an empty one: without the preference the built-in source
    // applies, while a stored [] means no source.
    void init() { PreferenceStore::instance().removeLater(QStringLiteral("home_api_urls")); }
    void cleanup() { test::resetGlobals(); }

    // Three sources; a later card of the same id takes the earlier one's place.
    void mergeById_data()
    {
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("names");
        using th::cardJson;
        // The first reply fills places 0 and 1 with x and y, the second appends z at 2 and puts X2
        // into place 0, and the empty third changes nothing.
        QTest::newRow("across sources")
            << QList<QByteArray>{th::cardsReply({cardJson("x", "X1"), cardJson("y", "Y")}),
                                 th::cardsReply({cardJson("z", "Z"), cardJson("x", "X2")}),
                                 th::cardsReply({})}
            << QStringList{"x", "y", "z"} << QStringList{"X2", "Y", "Z"};
        QTest::newRow("within one reply")
            << QList<QByteArray>{th::cardsReply({cardJson("x", "X1"), cardJson("y", "Y"), cardJson("x", "X3")}),
                                 th::cardsReply({}), th::cardsReply({})}
            << QStringList{"x", "y"} << QStringList{"X3", "Y"};
        // Replacing reaches back over sources: A2 takes place 0 from the first reply, and B2 takes
        // place 1 from the second after c was appended at 2.
        QTest::newRow("chain over three")
            << QList<QByteArray>{th::cardsReply({cardJson("a", "A1")}),
                                 th::cardsReply({cardJson("b", "B1"), cardJson("a", "A2")}),
                                 th::cardsReply({cardJson("c", "C"), cardJson("b", "B2")})}
            << QStringList{"a", "b", "c"} << QStringList{"A2", "B2", "C"};
    }
    void mergeById()
    {
        QFETCH(QList<QByteArray>, replies);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, names);
        LoopbackServer server;
        QStringList urls;
        // One server hosts the sources under /s0, /s1 and /s2, so its single request log also
        // shows the order between sources.
        for (int i = 0; i < replies.size(); ++i) {
            const QByteArray base = "/s" + QByteArray::number(i);
            server.route("GET", base + "/cards.json", ScriptedReply::json(replies[i]));
            urls << server.url(QString::fromLatin1(base));
        }
        storeHubSources(urls);
        HubCatalog catalog;
        catalog.setOptions(quickCatalog());
        test::wait(catalog.fetchAll());
        QCOMPARE(catalogIds(catalog), ids);
        QCOMPARE(catalogNames(catalog), names);
        QVERIFY(!catalog.isLoading());
        QVERIFY(catalog.errorText().isEmpty());
        // Strictly in the stored order.
        QCOMPARE(server.requests().size(), replies.size());
        for (int i = 0; i < replies.size(); ++i)
            QCOMPARE(server.requests()[i].path, "/s" + QByteArray::number(i) + "/cards.json");
    }

    // One malformed card rejects its whole source; the others still load.
    void badCardRejectsOnlyItsSource_data()
    {
        QTest::addColumn<QByteArray>("badCard");
        // The card is valid apart from the one change passed in, so a rejection can be traced to
        // that field.
        auto bad = [](const Record &extra, const QStringList &without = {}) {
            return json::dumpUtf8(th::cardJson("bad", "Bad", "male", extra, without));
        };
        QTest::newRow("no uploadTime") << bad(Record::object(), {"uploadTime"});
        QTest::newRow("uploadTime not a date") << bad({{"uploadTime", "yesterday"}});
        QTest::newRow("uploadTime null") << bad({{"uploadTime", nullptr}});
        QTest::newRow("name a number") << bad({{"name", 7}});
        QTest::newRow("stories not objects") << bad({{"stories", Record::array({"s"})}});
    }
    void badCardRejectsOnlyItsSource()
    {
        QFETCH(QByteArray, badCard);
        LoopbackServer server;
        server.route("GET", "/a/cards.json", ScriptedReply::json(th::cardsReply({th::cardJson("a", "A")})));
        // The good card b stands before the bad one in the same list. Its absence from the result
        // shows that cards read before the error are dropped with the rest of the source.
        Record mixed = json::tryParse(th::cardsReply({th::cardJson("b", "B")})).value();
        mixed["cards"].push_back(json::tryParse(badCard).value());
        server.route("GET", "/b/cards.json", ScriptedReply::json(json::dumpUtf8(mixed)));
        server.route("GET", "/c/cards.json", ScriptedReply::json(th::cardsReply({th::cardJson("c", "C")})));
        storeHubSources({server.url("/a"), server.url("/b"), server.url("/c")});
        HubCatalog catalog;
        catalog.setOptions(quickCatalog());
        test::wait(catalog.fetchAll());
        QCOMPARE(catalogIds(catalog), QStringList({"a", "c"}));
        QVERIFY(catalog.errorText().isEmpty());
    }

    // Accepted means that reading the card does not throw; the moment the text stands for is not
    // compared.
    void dateForms_data()
    {
        QTest::addColumn<QString>("uploadTime");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("date") << "2024-05-01" << true;
        QTest::newRow("date-time Z") << "2024-05-01T10:00:00Z" << true;
        QTest::newRow("millis and offset") << "2024-05-01T10:00:00.123+02:00" << true;
        QTest::newRow("blank separator") << "2024-05-01 10:00:00" << true;
        // The digits have the right shape but name no calendar day, so a pattern match would not
        // be enough.
        QTest::newRow("month 13") << "2024-13-01" << false;
        QTest::newRow("empty") << "" << false;
    }
    void dateForms()
    {
        QFETCH(QString, uploadTime);
        QFETCH(bool, accepted);
        const Record card = th::cardJson("a", "A", "male", {{"uploadTime", toStd(uploadTime)}});
        // Stays true unless fromJson throws, which is how a card reports a field it cannot use.
        // The base address passed along is arbitrary, as no server runs here.
        bool read = true;
        try {
            HubCard::fromJson(card, QStringLiteral("http://h"));
        } catch (const std::exception &) {
            read = false;
        }
        QCOMPARE(read, accepted);
    }

    // The last source adding nothing or failing, with no card merged, is the error state.
    void lastSourceFailsWithNoCards_data()
    {
        QTest::addColumn<ScriptedReply>("last");
        QTest::newRow("status 500") << ScriptedReply::json("{}", 500);
        QTest::newRow("no cards key") << ScriptedReply::json("{\"version\":\"1\"}");
        QTest::newRow("empty body") << ScriptedReply::json("");
        QTest::newRow("not an object") << ScriptedReply::json("[1,2]");
        QTest::newRow("text body") << ScriptedReply::text("cards");
        QTest::newRow("cards not a list") << ScriptedReply::json("{\"cards\":{}}");
    }
    void lastSourceFailsWithNoCards()
    {
        QFETCH(ScriptedReply, last);
        LoopbackServer server;
        // The first source fails in each row, so nothing is merged before the last one is read and
        // the error text can appear. With a card already merged, a failing source is passed over,
        // as badCardRejectsOnlyItsSource shows.
        server.route("GET", "/a/cards.json", ScriptedReply::json("{}", 404));
        server.route("GET", "/b/cards.json", last);
        storeHubSources({server.url("/a"), server.url("/b")});
        HubCatalog catalog;
        catalog.setOptions(quickCatalog());
        test::wait(catalog.fetchAll());
        QVERIFY(catalog.cards().isEmpty());
        QVERIFY(!catalog.isLoading());
        QCOMPARE(catalog.errorText(), QStringLiteral("Fetching role data from all APIs failed"));
    }

    // A failing first source leaves no error when later ones deliver; progress runs 1/3 to 3/3.
    void progressThroughThreeSources()
    {
        LoopbackServer server;
        server.route("GET", "/a/cards.json", ScriptedReply::json("{}", 500));
        server.route("GET", "/b/cards.json", ScriptedReply::json(th::cardsReply({th::cardJson("b", "B")})));
        // The last source adds no card either, but b is merged by then, so this is no error,
        // unlike the case in lastSourceFailsWithNoCards.
        server.route("GET", "/c/cards.json", ScriptedReply::json(th::cardsReply({})));
        storeHubSources({server.url("/a"), server.url("/b"), server.url("/c")});
        HubCatalog catalog;
        catalog.setOptions(quickCatalog());
        QStringList progress;
        // The signal may fire several times at one source and again once loading ends. Repeats of
        // the last step and signals outside loading are skipped, which leaves one entry for each
        // source.
        connect(&catalog, &HubCatalog::changed, this, [&] {
            const QString step = QStringLiteral("%1/%2").arg(catalog.currentIndex() + 1).arg(catalog.sourceCount());
            if (catalog.isLoading() && (progress.isEmpty() || progress.last() != step))
                progress << step;
        });
        test::wait(catalog.fetchAll());
        QCOMPARE(progress, QStringList({"1/3", "2/3", "3/3"}));
        QCOMPARE(catalogIds(catalog), QStringList({"b"}));
        QVERIFY(catalog.errorText().isEmpty());
    }

    // A stored [] is taken at its word: it gives no source and does not fall back to the built-in
    // one, as an absent preference would.
    void storedEmptyListHasNoSource()
    {
        PreferenceStore::instance().setStringLater(QStringLiteral("home_api_urls"), QStringLiteral("[]"));
        HubCatalog catalog;
        test::wait(catalog.fetchAll());
        QCOMPARE(catalog.sourceCount(), 0);
        QVERIFY(!catalog.isLoading());
        QCOMPARE(catalog.errorText(), QStringLiteral("No API URL added"));
        T::setChinese(true);
        // The text is compared after a second fetch, so this does not promise that a language
        // switch alone changes an error already shown.
        test::wait(catalog.fetchAll());
        QCOMPARE(catalog.errorText(), QStringLiteral("没有添加API地址"));
    }

    // Without the preference the built-in source of the language current at each load is used.
    void builtInSourceFollowsLanguage()
    {
        const QList<Record> english = HubCatalog::loadSources();
        QCOMPARE(english.size(), 1);
        // defaultUrl() answers for the language current at the call, so this comparison has to run
        // before the switch to Chinese.
        QCOMPARE(json::getString(english[0], "url"), HomeApiUrls::defaultUrl());
        T::setChinese(true);
        const QList<Record> chinese = HubCatalog::loadSources();
        QCOMPARE(json::getString(chinese[0], "url"), HomeApiUrls::defaultUrl());
        // Without this line the two comparisons above would also hold if the address ignored the
        // language.
        QVERIFY(json::getString(chinese[0], "url") != json::getString(english[0], "url"));
        QCOMPARE(chinese[0]["order"].get<int>(), 0);
    }

    // The url is used as stored: a trailing slash doubles in the request and the two card
    // addresses, never in resource paths.
    void trailingSlash_data()
    {
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<QByteArray>("requested");
        QTest::addColumn<QString>("imageTail");
        QTest::addColumn<QString>("storyTail");
        QTest::newRow("without slash") << "/hub" << QByteArray("/hub/cards.json") << "/hub/cards/a.png"
                                       << "/hub/s/one.json";
        // "/hub/" + "/cards.json" gives "/hub//cards.json", and the image doubles likewise. The
        // story path "s/one.json" is joined with a single slash, so its result equals that of the
        // row above.
        QTest::newRow("with slash") << "/hub/" << QByteArray("/hub//cards.json") << "/hub//cards/a.png"
                                    << "/hub/s/one.json";
    }
    void trailingSlash()
    {
        QFETCH(QString, basePath);
        QFETCH(QByteArray, requested);
        QFETCH(QString, imageTail);
        QFETCH(QString, storyTail);
        LoopbackServer server;
        const Record stories = Record::array({{{"name", "One"}, {"path", "s/one.json"}},
                                              {{"name", "Abs"}, {"path", "https://x.org/two.json"}},
                                              {{"name", "NoPath"}}});
        server.route("GET", requested,
                     ScriptedReply::json(th::cardsReply({th::cardJson("a", "A", "male", {{"stories", stories}})})));
        storeHubSources({server.url(basePath)});
        HubCatalog catalog;
        catalog.setOptions(quickCatalog());
        test::wait(catalog.fetchAll());
        QCOMPARE(server.lastRequest().path, requested);
        QCOMPARE(catalog.cards().size(), 1);
        const HubCard &card = catalog.cards()[0];
        QCOMPARE(card.imageUrl(), server.url(QString()) + imageTail);
        const Record map = card.toCharacterMap();
        // coverPath is "" in the test card. The cover address stays empty too and does not turn
        // into the bare source address.
        QCOMPARE(json::getString(map, "coverUrl"), QString());
        QCOMPARE(json::getString(map, "filePath"), QStringLiteral("cards/a.png"));
        QCOMPARE(json::getString(map["stories"][0], "path"), server.url(QString()) + storyTail);
        // An absolute path is passed on untouched, while a story without one gets no path key, so
        // a reader has to check for the key first.
        QCOMPARE(json::getString(map["stories"][1], "path"), QStringLiteral("https://x.org/two.json"));
        QVERIFY(!map["stories"][2].contains("path"));
        QVERIFY(map["eventBooks"].is_null());
        QVERIFY(card.hasStories());
    }

    void genderTabs_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("ids");
        // Ids stand for the spelling of the gender. Female and OTHER match whatever their case;
        // "unknown" shows up under All but not under Other, which is therefore no catch-all.
        QTest::newRow("All") << int(HubCatalog::All) << QStringList{"m", "F", "o", "u", "f2"};
        QTest::newRow("Male") << int(HubCatalog::Male) << QStringList{"m"};
        QTest::newRow("Female") << int(HubCatalog::Female) << QStringList{"F", "f2"};
        QTest::newRow("Other") << int(HubCatalog::Other) << QStringList{"o"};
    }
    void genderTabs()
    {
        QFETCH(int, tab);
        QFETCH(QStringList, ids);
        QList<HubCard> cards;
        const QList<QPair<QString, QString>> genders{
            {"m", "male"}, {"F", "Female"}, {"o", "OTHER"}, {"u", "unknown"}, {"f2", "female"}};
        for (const auto &[id, gender] : genders)
            cards << HubCard::fromJson(th::cardJson(id, id, gender), QStringLiteral("http://h"));
        QStringList got;
        for (qsizetype i : HubCatalog::filter(cards, tab, QString()))
            got << cards[i].id;
        QCOMPARE(got, ids);
    }

    void query_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("names");
        // Trimmed to "ali", the query matches at the start of Alice and inside Natalia, so it is a
        // substring search that ignores case.
        QTest::newRow("blanks around") << " ali " << QStringList{"Alice", "Natalia"};
        QTest::newRow("upper case") << "ALI" << QStringList{"Alice", "Natalia"};
        QTest::newRow("three blanks") << "   " << QStringList{"Alice", "Bob", "Natalia"};
        QTest::newRow("no match") << "zed" << QStringList{};
    }
    void query()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, names);
        QList<HubCard> cards;
        // cardJson repeats the name in the intro, and it serves as the id too, so these rows do
        // not tell which field a match came from.
        for (const char *name : {"Alice", "Bob", "Natalia"})
            cards << HubCard::fromJson(th::cardJson(QLatin1String(name), QLatin1String(name)),
                                             QStringLiteral("http://h"));
        QStringList got;
        for (qsizetype i : HubCatalog::filter(cards, HubCatalog::All, query))
            got << cards[i].name;
        QCOMPARE(got, names);
    }

    // A source that never answers is abandoned after its time-out, and the next one loads.
    void stalledSourceTimesOut()
    {
        LoopbackServer server;
        // The reply holds a good card, so its absence at the end shows that the source was given
        // up and not that it had nothing to offer.
        ScriptedReply stalled = ScriptedReply::json(th::cardsReply({th::cardJson("late", "Late")}));
        stalled.firstByteDelayMs = 60'000;
        server.route("GET", "/slow/cards.json", stalled);
        server.route("GET", "/b/cards.json", ScriptedReply::json(th::cardsReply({th::cardJson("b", "B")})));
        storeHubSources({server.url("/slow"), server.url("/b")});
        HubCatalog catalog;
        catalog.setOptions({300, 8 * 1024 * 1024});
        test::wait(catalog.fetchAll());
        QCOMPARE(catalogIds(catalog), QStringList({"b"}));
        QVERIFY(catalog.errorText().isEmpty());
    }

    // A source sending one byte at a time stays within the idle time-out, yet the deadline
    // for the whole source ends it.
    void tricklingSourceHitsTheDeadline()
    {
        LoopbackServer server;
        ScriptedReply trickle;
        trickle.headers = {{"Content-Type", "application/json"}};
        // Forty blanks 100 ms apart take about 4 s. Each gap is well under the 600 ms time-out,
        // while the total is well over it.
        for (int i = 0; i < 40; ++i)
            trickle.chunks << ScriptedReply::Chunk{100, " "};
        server.route("GET", "/slow/cards.json", trickle);
        server.route("GET", "/b/cards.json", ScriptedReply::json(th::cardsReply({th::cardJson("b", "B")})));
        storeHubSources({server.url("/slow"), server.url("/b")});
        HubCatalog catalog;
        catalog.setOptions({600, 8 * 1024 * 1024});
        test::wait(catalog.fetchAll());
        QCOMPARE(catalogIds(catalog), QStringList({"b"}));
    }

    void oversizedListFailsItsSource()
    {
        LoopbackServer server;
        // The 4096-letter name appears again in the intro, so the body is over 8 KiB against the
        // limit of 1024 bytes set below. The sole source then counts as failed and the general
        // error shows.
        server.route("GET", "/a/cards.json",
                     ScriptedReply::json(th::cardsReply({th::cardJson("a", QString(4096, QLatin1Char('n')))})));
        storeHubSources({server.url("/a")});
        HubCatalog catalog;
        catalog.setOptions({3000, 1024});
        test::wait(catalog.fetchAll());
        QVERIFY(catalog.cards().isEmpty());
        QCOMPARE(catalog.errorText(), QStringLiteral("Fetching role data from all APIs failed"));
        QCOMPARE(HubCatalog::Options{}.maxBodyBytes, qint64(8 * 1024 * 1024));
        QCOMPARE(HubCatalog::Options{}.timeoutMs, 30'000);
    }

    // A fetch started by a language change takes over: the older fetch's reply merges nothing.
    void staleFetchMergesNothing()
    {
        LoopbackServer server;
        ScriptedReply slow = ScriptedReply::json(th::cardsReply({th::cardJson("old", "Old")}));
        // Keeps the first fetch waiting for its reply, which gives the second one time to start
        // and finish.
        slow.firstByteDelayMs = 400;
        server.route("GET", "/old/cards.json", slow);
        server.route("GET", "/new/cards.json", ScriptedReply::json(th::cardsReply({th::cardJson("new", "New")})));
        storeHubSources({server.url("/old")});
        HubCatalog catalog;
        catalog.setOptions(quickCatalog());
        auto first = catalog.fetchAll();
        // Waits until the request for /old has arrived. Changing the list sooner could let the
        // first fetch read /new, and no stale reply would be left to test.
        QVERIFY(server.waitForRequests(1));
        T::setChinese(true);
        storeHubSources({server.url("/new")});
        test::wait(catalog.fetchAll());
        // The old reply has to come in before the checks. Otherwise they could pass simply because
        // it was still on its way.
        test::wait(std::move(first));
        QCOMPARE(catalogIds(catalog), QStringList({"new"}));
        QVERIFY(!catalog.isLoading());
        // Two calls of fetchAll give 2, so switching the language started no fetch by itself here;
        // the second call did.
        QCOMPARE(catalog.generation(), quint64(2));
    }

    void damagedPreferenceIsAnError()
    {
        // "{oops" is not JSON. It is reported as damage, with neither the fallback used for an
        // absent preference nor the text used for an empty list.
        PreferenceStore::instance().setStringLater(QStringLiteral("home_api_urls"), QStringLiteral("{oops"));
        HubCatalog catalog;
        test::wait(catalog.fetchAll());
        QVERIFY(!catalog.isLoading());
        QCOMPARE(catalog.errorText(), QStringLiteral("The discovery source settings are damaged"));
    }
};

VANTI_REGISTER_TEST(TestHubCatalog)
#include "tst_hubcatalog.moc"
