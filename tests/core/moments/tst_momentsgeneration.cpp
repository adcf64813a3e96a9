/*
 * Runs MomentsGenerationService::generateMoments against a loopback server that plays both the
 * chat endpoint and the photo search. A test scripts the replies, calls generate(), and judges the
 * returned moments along with the requests the server recorded. The clock is fixed and the moment
 * tables are emptied before each test, because the times of new moments depend on both. The photo
 * search address is a stored preference, so it has to be pointed at the server before a lookup can
 * reach it.
 */
#include "tests/core/moments/MomentsFixture.h"
#include "tests/support/AiTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/TestMain.h"

#include "core/ai/AIServiceFactory.h"
#include "core/moments/MomentsGenerationService.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/StorageService.h"
#include "core/tools/ToolSettings.h"

#include <QUrlQuery>

using namespace vanti;
using namespace vanti::test;

namespace {

const QString kKey = QStringLiteral("photo-key-0123456789");

Record role()
{
    return Record{{"id", "role-7"}, {"name", "Mia"}, {"personality", "calm"}, {"desp", "a cat"},
                  {"avatar", "rel://a.png"}};
}

QList<Record> messages()
{
    // The ids cover three cases: a string, none, and the number 3. The second message also carries
    // a think block, which must not reach the prompt.
    return {Record{{"id", "1"}, {"role", "user"}, {"content", "hello"}},
            Record{{"role", "assistant"}, {"content", "<think>hidden</think>hi there"}},
            Record{{"id", 3}, {"role", "user"}, {"content", "bye"}}};
}

QByteArray posts(int n, const QString &keywords = QStringLiteral("sunset sea"))
{
    Record list = Record::array();
    for (int i = 0; i < n; ++i)
        list.push_back(Record{{"content", toStd(QStringLiteral("post %1").arg(i))},
                              {"search_keywords", toStd(keywords)}});
    return json::dumpUtf8(list);
}

// Each result offers two sizes; photoLookup() expects the regular one, so the small address must
// not show up in a moment.
ScriptedReply photos(int n)
{
    Record results = Record::array();
    for (int i = 0; i < n; ++i)
        results.push_back(Record{{"urls", {{"small", "https://p/s.jpg"}, {"regular", "https://p/r.jpg"}}},
                                 {"user", {{"name", "Ann"}}}});
    return ScriptedReply::json(json::dumpUtf8(Record{{"total", n}, {"total_pages", 1}, {"results", results}}));
}

qint64 msOf(const Record &moment)
{
    return isotime::parse(json::getString(moment, "timestamp"))->time.toMSecsSinceEpoch();
}

} // namespace

class TestMomentsGeneration : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    std::shared_ptr<StorageService> m_storage;

    // Its own chatModel stays gpt-test throughout, so when model() finds another name in the
    // request, that name came from the config given to generateMoments().
    std::shared_ptr<AIService> service()
    {
        return AIServiceFactory::createSummaryService(
            Record{{"apiSpec", "openai"},
                   {"apiKey", toStd(openAiTestKey())},
                   {"apiBaseUrl", toStd(m_server->url(QStringLiteral("/v1")))},
                   {"chatModel", "gpt-test"}});
    }

    QList<Record> generate(const QString &reply, bool images = false, const QString &key = kKey,
                           const Record &apiConfig = Record{{"chatModel", "gpt-test"}},
                           const QList<Record> &history = messages())
    {
        // The route is set on each call, so a test may ask for a different reply each time. The
        // photo route is left alone: a test that needs photos sets it first.
        m_server->route("POST", "/v1/chat/completions", openAiWhole(reply));
        return wait(MomentsGenerationService::generateMoments(apiConfig, history, images, role(),
                                                              m_storage, service(), key));
    }

    QList<RecordedRequest> requestsTo(const QByteArray &path) const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : m_server->requests())
            if (r.path == path)
                out << r;
        return out;
    }

    // Needs at least one chat request to have been made, since last() requires a non-empty list.
    Record chatBody() const { return bodyOf(requestsTo("/v1/chat/completions").last()); }

private Q_SLOTS:
    void init()
    {
        // A fixed time lets created_at be compared exactly and gives displayTimes() a steady end
        // of its window.
        Clock::setFixed(isotime::parse(test::momentsNow())->time);
        m_server = std::make_unique<LoopbackServer>();
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            PreferenceStore::instance().setString(toolsettings::unsplashApiBaseKey,
                                                  m_server->baseUrl().toString());
        }
        m_storage = std::make_shared<StorageService>();
        clearMomentTables();
    }
    void cleanup()
    {
        m_storage.reset();
        m_server.reset();
        resetGlobals();
    }

    void parse_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("count");
        QTest::newRow("one element in a json fence")
            << QStringLiteral("```json\n%1\n```").arg(QString::fromUtf8(posts(1))) << 1;
        // A lone object is not treated as a list of one, even with both fields present.
        QTest::newRow("a single object")
            << QStringLiteral(R"({"content": "x", "search_keywords": "y"})") << 0;
        QTest::newRow("prose") << QStringLiteral("Nothing to post today.") << 0;
        // One incomplete element rejects the whole reply: the valid first one is not kept, so the
        // count is 0 and not 1.
        QTest::newRow("one element without search_keywords")
            << QStringLiteral(R"([{"content": "a", "search_keywords": "b"}, {"content": "c"}])") << 0;
        QTest::newRow("empty list") << QStringLiteral("[]") << 0;
        QTest::newRow("three posts") << QString::fromUtf8(posts(3)) << 3;
    }
    void parse()
    {
        QFETCH(QString, reply);
        QFETCH(int, count);
        // Photos are asked for, so a rejected reply that was processed any further would show up
        // as a search request.
        const QList<Record> moments = generate(reply, true);
        QCOMPARE(moments.size(), count);
        if (count == 0) {
            QVERIFY(requestsTo("/search/photos").isEmpty());
            return;
        }
        QStringList keys;
        for (const auto &[key, value] : moments.first().items())
            keys << toQ(key);
        // Compared as a list, so the order of the keys is fixed along with their names.
        QCOMPARE(keys, QStringList({"role_name", "char", "role_avatar", "content", "images",
                                    "likes", "comments", "timestamp", "created_at",
                                    "updated_at", "related_chat_records"}));
        QCOMPARE(json::getString(moments.first(), "content"), QStringLiteral("post 0"));
        QCOMPARE(json::getString(moments.first(), "char"), QStringLiteral("Mia"));
        QCOMPARE(json::getString(moments.first(), "created_at"), test::momentsNow());
        QCOMPARE(json::getString(moments.last(), "content"),
                 QStringLiteral("post %1").arg(count - 1));
        // Posts keep the order of the reply while their times run from newest to oldest; equal
        // times are allowed.
        for (qsizetype i = 1; i < moments.size(); ++i)
            QVERIFY(msOf(moments[i - 1]) >= msOf(moments[i]));
    }

    void model_data()
    {
        QTest::addColumn<Record>("apiConfig");
        QTest::addColumn<QString>("model");
        // The order of choice is the summary model, then the chat model, then a default by
        // apiSpec; an empty string counts as not set.
        QTest::newRow("empty summary model, chat model")
            << Record{{"summaryModel", ""}, {"chatModel", "chat-m"}} << QStringLiteral("chat-m");
        QTest::newRow("summary model") << Record{{"summaryModel", "sum-m"}, {"chatModel", "chat-m"}}
                                       << QStringLiteral("sum-m");
        // An apiSpec in upper case still finds the Gemini default.
        QTest::newRow("GEMINI with neither") << Record{{"apiSpec", "GEMINI"}}
                                             << QStringLiteral("gemini-2.0-flash");
        QTest::newRow("claude") << Record{{"apiSpec", "claude"}, {"chatModel", ""}}
                                << QStringLiteral("claude-3-sonnet");
        QTest::newRow("coze") << Record{{"apiSpec", "coze"}} << QStringLiteral("gpt-4o-mini");
        QTest::newRow("no family") << Record::object() << QStringLiteral("gpt-4o-mini");
    }
    void model()
    {
        QFETCH(Record, apiConfig);
        QFETCH(QString, model);
        generate(QStringLiteral("[]"), false, kKey, apiConfig);
        QCOMPARE(json::getString(chatBody(), "model"), model);
    }

    void promptAndRelatedRecords()
    {
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            // The \n sits in a raw string, so it is a JSON escape that turns into a line break
            // when the preference is parsed. A template of the test's own makes the whole sent
            // text predictable.
            PreferenceStore::instance().setString(
                QStringLiteral("custom_prompts"),
                QStringLiteral(R"({"momentsGeneratorPrompt": "{{role_name}}|{{role_personality}}|{{role_settings}}|{{year}}\n{{recent_chat_history}}"})"));
        }
        const Record apiConfig{{"chatModel", "m"}, {"apiSystemPrompt", "You play {{char}} for {{user}}."}};
        const QList<Record> moments = generate(QString::fromUtf8(posts(2)), false, kKey, apiConfig);
        QCOMPARE(moments.size(), 2);

        const Record sent = chatBody()["messages"];
        QCOMPARE(sent.size(), size_t(2));
        QCOMPARE(json::getString(sent[0], "role"), QStringLiteral("system"));
        QCOMPARE(json::getString(sent[0], "content"), QStringLiteral("You play Mia for User."));
        // The placeholders in turn: name, personality, the role's desp as its settings, the year
        // of the fixed clock, then one line per message with Mia or User as speaker and the think
        // block gone.
        QCOMPARE(json::getString(sent[1], "content"),
                 QStringLiteral("Mia|calm|a cat|2024\nUser: hello\nMia: hi there\nUser: bye"));
        // The message without an id has its line but no related record.
        for (const Record &moment : moments)
            QCOMPARE(json::getString(moment, "related_chat_records"), QStringLiteral(R"(["1","3"])"));
    }

    void photoLookup_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<Record>("images");
        // A failed, empty or unreadable lookup costs a post its images and nothing else: the
        // moment is still returned, with an empty array.
        QTest::newRow("401") << ScriptedReply::json(R"({"errors":["no"]})", 401) << Record::array();
        QTest::newRow("empty results") << photos(0) << Record::array();
        QTest::newRow("one result") << photos(1) << Record::array({"https://p/r.jpg"});
        QTest::newRow("not json") << ScriptedReply::text("<html>") << Record::array();
    }
    void photoLookup()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(Record, images);
        m_server->route("GET", "/search/photos", reply);
        const QList<Record> moments = generate(QString::fromUtf8(posts(2)), true);
        QCOMPARE(moments.size(), 2);
        // One search per post, even though both posts have the same keywords and the first lookup
        // may have failed.
        QCOMPARE(requestsTo("/search/photos").size(), 2);
        for (const Record &moment : moments)
            QCOMPARE(moment["images"], images);
    }

    void keywordsAreOneEncodedValue()
    {
        m_server->route("GET", "/search/photos", photos(1));
        // Unencoded, the & would end client_id after "k" and start a further parameter named "ey",
        // which the list of keys below would show.
        const QString key = QStringLiteral("k&ey=1 +x");
        generate(QString::fromUtf8(posts(1, QStringLiteral("a&b c"))), true, key);
        const QList<RecordedRequest> searches = requestsTo("/search/photos");
        QCOMPARE(searches.size(), 1);
        const QUrlQuery query(QUrl(QString::fromLatin1(searches.first().target)).query());
        QList<QString> keys;
        for (const auto &item : query.queryItems())
            keys << item.first;
        QCOMPARE(keys, QList<QString>({"page", "query", "client_id"}));
        QCOMPARE(query.queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded),
                 QStringLiteral("a&b c"));
        QCOMPARE(query.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded), key);
        QCOMPARE(query.queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
    }

    void noKeyNoPhotoRequest()
    {
        // The route would answer, and photos are asked for; only the empty key keeps the search
        // from being sent.
        m_server->route("GET", "/search/photos", photos(1));
        const QList<Record> moments = generate(QString::fromUtf8(posts(2)), true, QString());
        QCOMPARE(moments.size(), 2);
        QVERIFY(requestsTo("/search/photos").isEmpty());
        QCOMPARE(moments.first()["images"], Record::array());
    }

    void displayTimes_data()
    {
        QTest::addColumn<int>("newestAgeMinutes"); // -1: the role has no moment
        QTest::addColumn<int>("windowMinutes");
        // The window reaches back to the role's newest moment but at most 24 hours: 120 minutes
        // stay 120, three days (4320 minutes) are cut to 1440, and no moment gives the full 1440.
        QTest::newRow("newest moment 2 h old") << 120 << 120;
        QTest::newRow("no moment") << -1 << 24 * 60;
        QTest::newRow("newest moment 3 days old") << 3 * 24 * 60 << 24 * 60;
    }
    void displayTimes()
    {
        QFETCH(int, newestAgeMinutes);
        QFETCH(int, windowMinutes);
        const QDateTime now = Clock::now();
        if (newestAgeMinutes >= 0)
            storeMoments(QStringLiteral("role-7"), 1,
                         isotime::format(now.addSecs(-60 * qint64(newestAgeMinutes))));
        for (int round = 0; round < 5; ++round) {
            const QList<Record> moments = generate(QString::fromUtf8(posts(3)));
            QCOMPARE(moments.size(), 3);
            for (qsizetype i = 0; i < moments.size(); ++i) {
                const qint64 t = msOf(moments[i]);
                // The start of the window is allowed, the present is not: for 120 minutes a time
                // may lie from 7,200,000 ms before now up to 1 ms before it.
                QVERIFY(t >= now.toMSecsSinceEpoch() - qint64(windowMinutes) * 60'000);
                QVERIFY(t < now.toMSecsSinceEpoch());
                if (i > 0)
                    QVERIFY(msOf(moments[i - 1]) >= t);
            }
        }
    }

    void failedRequestGivesNothing()
    {
        m_server->route("POST", "/v1/chat/completions",
                        ScriptedReply::json(R"({"error":{"message":"down"}})", 500));
        // Called directly because generate() would set a successful chat route over the failing
        // one. The failure must come back as an empty list; an exception would leave wait() and
        // fail the test.
        const QList<Record> moments = wait(MomentsGenerationService::generateMoments(
            Record{{"chatModel", "m"}}, messages(), false, role(), m_storage, service(), kKey));
        QVERIFY(moments.isEmpty());
    }
};

VANTI_REGISTER_TEST(TestMomentsGeneration)
#include "tst_momentsgeneration.moc"
