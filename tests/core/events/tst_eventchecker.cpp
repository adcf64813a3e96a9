// The event rules: status conditions, the unlock and activation passes, and the AI judge
// against the loopback server (OpenAI wire format).
#include "core/ai/AIServiceFactory.h"
#include "core/events/EventChecker.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"

using namespace vanti;
using namespace vanti::test;

namespace {

Record parsed(const char *text)
{
    return *json::tryParse(std::string_view(text));
}

Record chatWith(const char *eventData)
{
    return Record{{"id", "c1"}, {"eventData", parsed(eventData)}};
}

QList<Record> bookList(const char *events)
{
    return {Record{{"id", "b1"}, {"events", parsed(events)}}};
}

Record progress(const Record &record)
{
    return record["eventData"]["eventBooks"]["b1"]["events"];
}

QByteArray verdictReply(const QString &content)
{
    Record choice{{"index", 0}, {"message", {{"role", "assistant"}, {"content", toStd(content)}}}};
    return json::dumpUtf8(Record{{"choices", Record::array({choice})}});
}

} // namespace

class TestEventChecker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { resetGlobals(); }

    void statusCondition_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("values");
        QTest::addColumn<bool>("holds");

        QTest::newRow("second part of a bar value") << "{\"key\":\"HP\",\"op\":\"lte\",\"value\":0}"
                                                    << "{\"HP\":\"Health|0\"}" << true;
        QTest::newRow("HP|80|100 gte 80") << "{\"key\":\"HP\",\"op\":\"gte\",\"value\":80}"
                                          << "{\"HP\":\"HP|80|100\"}" << true;
        QTest::newRow("a word under gt") << "{\"key\":\"mood\",\"op\":\"gt\",\"value\":5}"
                                         << "{\"mood\":\"high\"}" << false;
        QTest::newRow("hex is a number") << "{\"key\":\"n\",\"op\":\"gt\",\"value\":15}"
                                         << "{\"n\":\"0x10\"}" << true;
        QTest::newRow("integer then decimal") << "{\"key\":\"n\",\"op\":\"lt\",\"value\":\"2.5\"}"
                                              << "{\"n\":\" 2 \"}" << true;
        QTest::newRow("eq 50 matches 50") << "{\"key\":\"n\",\"value\":50}" << "{\"n\":\"50\"}" << true;
        QTest::newRow("eq 50.0 needs 50.0") << "{\"key\":\"n\",\"op\":\"eq\",\"value\":50.0}"
                                            << "{\"n\":\"50\"}" << false;
        QTest::newRow("eq true") << "{\"key\":\"b\",\"value\":true}" << "{\"b\":\"true\"}" << true;
        QTest::newRow("eq null") << "{\"key\":\"b\",\"value\":null}" << "{\"b\":\"null\"}" << true;
        QTest::newRow("neq") << "{\"key\":\"a\",\"op\":\"neq\",\"value\":\"x\"}" << "{\"a\":\"y\"}" << true;
        QTest::newRow("contains is case-sensitive")
            << "{\"key\":\"a\",\"op\":\"contains\",\"value\":\"Key\"}" << "{\"a\":\"the key\"}" << false;
        QTest::newRow("notcontains") << "{\"key\":\"a\",\"op\":\"notcontains\",\"value\":\"x\"}"
                                     << "{\"a\":\"abc\"}" << true;
        QTest::newRow("empty on a missing key") << "{\"key\":\"zz\",\"op\":\"empty\"}" << "{\"a\":\"1\"}"
                                                << true;
        QTest::newRow("notcontains on a missing key")
            << "{\"key\":\"zz\",\"op\":\"notcontains\",\"value\":\"x\"}" << "{\"a\":\"1\"}" << false;
        QTest::newRow("empty value") << "{\"key\":\"a\",\"op\":\"empty\"}" << "{\"a\":\"\"}" << true;
        QTest::newRow("notempty") << "{\"key\":\"a\",\"op\":\"notempty\"}" << "{\"a\":\"x\"}" << true;
        QTest::newRow("unknown op") << "{\"key\":\"a\",\"op\":\"like\",\"value\":\"x\"}" << "{\"a\":\"x\"}"
                                    << false;
        QTest::newRow("NaN never compares") << "{\"key\":\"a\",\"op\":\"gte\",\"value\":1}"
                                            << "{\"a\":\"nan\"}" << false;
    }
    void statusCondition()
    {
        QFETCH(QString, condition);
        QFETCH(QString, values);
        QFETCH(bool, holds);
        QCOMPARE(EventChecker::statusConditionHolds(*json::tryParse(condition), *json::tryParse(values)),
                 holds);
    }

    void statusConditionList_data()
    {
        QTest::addColumn<QString>("conditions");
        QTest::addColumn<bool>("holds");
        QTest::newRow("empty list") << "[]" << true;
        QTest::newRow("all must hold") << "[{\"key\":\"a\",\"value\":\"1\"},{\"key\":\"b\",\"value\":\"3\"}]" << false;
        QTest::newRow("entries that are not maps are skipped")
            << "[5,\"x\",{\"key\":\"a\",\"value\":\"1\"}]" << true;
        QTest::newRow("not a list") << "{\"key\":\"a\",\"value\":\"1\"}" << false;
        QTest::newRow("not JSON") << "[{" << false;
    }
    void statusConditionList()
    {
        QFETCH(QString, conditions);
        QFETCH(bool, holds);
        QCOMPARE(EventChecker::statusConditionsHold(conditions, parsed("{\"a\":\"1\",\"b\":\"2\"}")), holds);
    }

    void unlockOnlyTypeNone()
    {
        const Record record = chatWith(
            "{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":{\"events\":{\"e0\":{\"is_unlocked\":true}}}}}");
        const QList<Record> books = bookList(
            "[{\"id\":\"e0\"},{\"id\":\"e1\"},{\"id\":\"e2\",\"unlockType\":\"keywords\",\"unlockCondition\":\"x\"},{\"id\":\"e3\",\"unlockType\":\"none\"}]");
        const Record result = EventChecker::autoUnlockEventsSync(record, books, Record::object(), {}, {});
        QCOMPARE(result["unlocked"], parsed("[\"e1\",\"e3\"]"));
        QCOMPARE(progress(result["record"]),
                 parsed("{\"e0\":{\"is_unlocked\":true},\"e1\":{\"is_unlocked\":true},\"e3\":{\"is_unlocked\":true}}"));
        // The given record is left alone.
        QCOMPARE(progress(record).size(), size_t(1));
    }

    void gateKeepsEverything_data()
    {
        QTest::addColumn<QString>("eventData");
        QTest::newRow("disabled") << "{\"enabled\":false,\"eventBookId\":\"b1\"}";
        QTest::newRow("enabled as text") << "{\"enabled\":\"true\",\"eventBookId\":\"b1\"}";
        QTest::newRow("no book id") << "{\"enabled\":true}";
        QTest::newRow("unknown book") << "{\"enabled\":true,\"eventBookId\":\"b9\"}";
    }
    void gateKeepsEverything()
    {
        QFETCH(QString, eventData);
        const Record record{{"id", "c1"}, {"eventData", *json::tryParse(eventData)}};
        const QList<Record> books = bookList("[{\"id\":\"e1\"}]");
        const Record unlocked = EventChecker::autoUnlockEventsSync(record, books, Record::object(), {}, {});
        QCOMPARE(unlocked["record"], record);
        QVERIFY(unlocked["unlocked"].empty());
        const Record activated = EventChecker::autoActivateEventSync(record, books);
        QCOMPARE(activated["record"], record);
        QVERIFY(activated["activated"].is_null());
    }

    void malformedDataThrows()
    {
        const QList<Record> books = bookList("[{\"id\":7}]");
        QVERIFY_THROWS_EXCEPTION(VantiError, EventChecker::autoUnlockEventsSync(
                                                 Record{{"eventData", "x"}}, books, {}, {}, {}));
        QVERIFY_THROWS_EXCEPTION(
            VantiError, EventChecker::autoUnlockEventsSync(
                            chatWith("{\"enabled\":true,\"eventBookId\":\"b1\"}"), books, {}, {}, {}));
    }

    void activation_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("states");
        QTest::addColumn<QString>("activated");
        QTest::addColumn<QString>("after");

        QTest::newRow("lowest number wins over two active")
            << "[{\"id\":\"a\",\"number\":5},{\"id\":\"b\",\"number\":2},{\"id\":\"c\"}]"
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":true},\"b\":{\"is_unlocked\":true,\"is_active\":true},\"c\":{\"is_unlocked\":true,\"is_complete\":true}}"
            << "b"
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":false},\"b\":{\"is_unlocked\":true,\"is_active\":true},\"c\":{\"is_unlocked\":true,\"is_complete\":true,\"is_active\":false}}";
        QTest::newRow("equal numbers keep book order")
            << "[{\"id\":\"a\",\"number\":1},{\"id\":\"b\",\"number\":1}]"
            << "{\"b\":{\"is_unlocked\":true},\"a\":{\"is_unlocked\":true}}" << "a"
            << "{\"b\":{\"is_unlocked\":true,\"is_active\":false},\"a\":{\"is_unlocked\":true,\"is_active\":true}}";
        QTest::newRow("one active and complete stays")
            << "[{\"id\":\"a\"},{\"id\":\"b\"}]"
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":true,\"is_complete\":true},\"b\":{\"is_unlocked\":true}}"
            << "a"
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":true,\"is_complete\":true},\"b\":{\"is_unlocked\":true}}";
        QTest::newRow("two active and no candidate stay")
            << "[{\"id\":\"a\"},{\"id\":\"b\"}]"
            << "{\"a\":{\"is_active\":true},\"b\":{\"is_active\":true}}" << ""
            << "{\"a\":{\"is_active\":true},\"b\":{\"is_active\":true}}";
    }
    void activation()
    {
        QFETCH(QString, events);
        QFETCH(QString, states);
        QFETCH(QString, activated);
        QFETCH(QString, after);
        Record record = chatWith("{\"enabled\":true,\"eventBookId\":\"b1\"}");
        record["eventData"]["eventBooks"]["b1"]["events"] = *json::tryParse(states);
        const QList<Record> books{Record{{"id", "b1"}, {"events", *json::tryParse(events)}}};
        const Record result = EventChecker::autoActivateEventSync(record, books);
        QCOMPARE(json::toText(result["activated"]), activated);
        QCOMPARE(progress(result["record"]), *json::tryParse(after));
    }

    void judge_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("completed");
        QTest::newRow("fenced verdict")
            << "```json\n{\"completion_status\": true, \"reasoning\": \"found\"}\n```" << 200 << true;
        QTest::newRow("false") << "{\"completion_status\": false}" << 200 << false;
        QTest::newRow("text true does not count") << "{\"completion_status\": \"true\"}" << 200 << false;
        QTest::newRow("a list") << "[true]" << 200 << false;
        QTest::newRow("prose") << "Yes, it is complete." << 200 << false;
        QTest::newRow("server error") << "" << 500 << false;
    }
    void judge()
    {
        QFETCH(QString, reply);
        QFETCH(int, status);
        QFETCH(bool, completed);
        LoopbackServer server;
        server.route("POST", "/v1/chat/completions", ScriptedReply::json(verdictReply(reply), status));
        const Record record{{"api",
                             {{"apiKey", "sk-test"},
                              {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
                              {"chatModel", "chat-m"},
                              {"summaryModel", "sum-m"}}},
                            {"role", {{"name", "Mia"}}},
                            {"mask", {{"name", "Tom"}}}};
        QList<Record> messages;
        for (int i = 1; i <= 12; ++i)
            messages << Record{{"role", i % 2 ? "user" : "assistant"},
                               {"content", toStd(QStringLiteral("m%1").arg(i))}};
        std::shared_ptr<AIService> service = AIServiceFactory::createSummaryService(record["api"]);
        const Record event{{"title", "The key"}, {"desp", "Find it"}};
        const bool verdict = wait(EventChecker::checkPromptTypeEventCompletion(
            record, QStringLiteral("{{user}} gives {{char}} the key"), event, messages, service));
        QCOMPARE(verdict, completed);

        QCOMPARE(server.requests().size(), 1);
        const Record body = *json::tryParse(server.requests().first().body);
        QCOMPARE(json::getString(body, "model"), QStringLiteral("sum-m"));
        QVERIFY(!json::getBool(body, "stream"));
        QCOMPARE(body["messages"].size(), size_t(1));
        QCOMPARE(json::getString(body["messages"][0], "role"), QStringLiteral("system"));
        const QString prompt = json::getString(body["messages"][0], "content");
        QVERIFY(prompt.contains(QLatin1String("Event Title: The key")));
        QVERIFY(prompt.contains(QLatin1String("Completion Condition: Tom gives Mia the key")));
        // The last ten messages, each with its speaker, a blank line apart.
        QVERIFY(prompt.contains(QLatin1String("Mia: m4\n\nTom: m5")));
        QVERIFY(prompt.contains(QLatin1String("Tom: m11\n\nMia: m12")));
        QVERIFY(!prompt.contains(QLatin1String("m2\n")));
    }

    void judgeWithoutMessagesOrApi()
    {
        LoopbackServer server;
        std::shared_ptr<AIService> service = AIServiceFactory::createSummaryService(
            Record{{"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))}});
        const QList<Record> one{Record{{"role", "user"}, {"content", "x"}}};
        QVERIFY(!wait(EventChecker::checkPromptTypeEventCompletion(
            Record{{"api", Record::object()}}, QStringLiteral("x"), Record::object(), {}, service)));
        QVERIFY(!wait(EventChecker::checkPromptTypeEventCompletion(
            Record{{"api", "text"}}, QStringLiteral("x"), Record::object(), one, service)));
        QVERIFY(server.requests().isEmpty());
    }

    void summaryModel_data()
    {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("model");
        QTest::newRow("summary") << "{\"summaryModel\":\"s\",\"chatModel\":\"c\"}" << "s";
        QTest::newRow("empty summary, chat") << "{\"summaryModel\":\"\",\"chatModel\":\"c\"}" << "c";
        QTest::newRow("default") << "{\"chatModel\":\"\"}" << "gpt-4o-mini";
    }
    void summaryModel()
    {
        QFETCH(QString, api);
        QFETCH(QString, model);
        QCOMPARE(EventChecker::summaryModelOf(*json::tryParse(api)), model);
    }
};

VANTI_REGISTER_TEST(TestEventChecker)
#include "tst_eventchecker.moc"
