/*
 * Checks the small data holders around the AI services: parsing a chat message from a map, the
 * global thinking log, the provider presets and the built-in prompt template. The message test is
 * driven by rows of JSON text, while the others call static functions and compare with fixed
 * values. The log and the display language are process-wide state, so the log test clears the log
 * before relying on its contents.
 */
#include "tests/support/TestMain.h"

#include "core/ai/AIService.h"
#include "core/ai/ApiProvider.h"
#include "core/platform/Bilingual.h"
#include "core/platform/ThinkingLog.h"

using namespace vanti;

class TestAIRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void messageFromMap_data()
    {
        QTest::addColumn<QString>("map");
        QTest::addColumn<int>("role");     // -1: fails
        QTest::addColumn<int>("images");   // -1: absent
        QTest::newRow("system") << R"({"role":"system","content":"s"})" << int(AIMessageRole::system) << -1;
        QTest::newRow("user with images") << R"({"role":"user","content":"u","imageUrls":["a","b"]})"
                                          << int(AIMessageRole::user) << 2;
        // Role names are matched by exact case, and a role that is not recognised, or not given,
        // turns into assistant instead of failing.
        QTest::newRow("capital System is an assistant") << R"({"role":"System","content":""})"
                                                        << int(AIMessageRole::assistant) << -1;
        QTest::newRow("tool is an assistant") << R"({"role":"tool","content":"x"})" << int(AIMessageRole::assistant) << -1;
        QTest::newRow("no role") << R"({"content":"x"})" << int(AIMessageRole::assistant) << -1;
        // A null list counts as absent, while the empty list in the next row counts as present
        // with zero entries; the images column keeps the two apart as -1 and 0.
        QTest::newRow("null images") << R"({"role":"user","content":"x","imageUrls":null})" << int(AIMessageRole::user) << -1;
        QTest::newRow("empty images") << R"({"role":"user","content":"x","imageUrls":[]})" << int(AIMessageRole::user) << 0;
        // Content is required and must be text, in contrast to the role, which has a fallback. In
        // these failing rows the images column is never looked at.
        QTest::newRow("content missing") << R"({"role":"user"})" << -1 << -1;
        QTest::newRow("content not text") << R"({"role":"user","content":5})" << -1 << -1;
        QTest::newRow("image entry not text") << R"({"role":"user","content":"x","imageUrls":[1]})" << -1 << -1;
    }
    void messageFromMap()
    {
        QFETCH(QString, map);
        QFETCH(int, role);
        QFETCH(int, images);
        const Record record = Record::parse(map.toStdString());
        if (role < 0) {
            QVERIFY_THROWS_EXCEPTION(VantiError, AIMessage::fromMap(record));
            return;
        }
        const AIMessage m = AIMessage::fromMap(record);
        QCOMPARE(int(m.role), role);
        QCOMPARE(m.imageUrls.has_value(), images >= 0);
        if (images >= 0)
            QCOMPARE(int(m.imageUrls->size()), images);
        // Reads as "hasImages() implies at least one image". For the empty list imageUrls has a
        // value, yet hasImages() must be false.
        QVERIFY(!m.hasImages() || images > 0);
    }

    void thinkingLog()
    {
        ThinkingLog::clear();
        // An empty text is not recorded, but the single space below is, so the log tests for
        // emptiness without trimming.
        ThinkingLog::log(QString());
        QVERIFY(ThinkingLog::logs().isEmpty());
        ThinkingLog::log(QStringLiteral(" "));
        QCOMPARE(ThinkingLog::logs().size(), 1);
        ThinkingLog::clear();
        ThinkingLog::log(QStringLiteral("a"));
        ThinkingLog::log(QStringLiteral("b\nc"));
        // Taken before the log is cleared to show that the caller holds a snapshot: it still has
        // two entries afterwards. It also shows that "b\nc" is one entry although it prints as two
        // lines.
        const QStringList before = ThinkingLog::logs();
        QCOMPARE(ThinkingLog::getLogsAsString(), QStringLiteral("a\nb\nc"));
        ThinkingLog::clear();
        QCOMPARE(before.size(), 2);
        QCOMPARE(ThinkingLog::getLogsAsString(), QString());
    }

    void providerPresets()
    {
        const auto &providers = ApiProvider::providers();
        QStringList ids, shortList;
        for (const Record &p : providers) {
            ids << json::getString(p, "id");
            if (json::getString(p, "area") == u"cn")
                shortList << json::getString(p, "id");
        }
        // Compares the order as well as the ids, so moving a preset fails here just as removing
        // one does.
        QCOMPARE(ids, (QStringList{"gemini", "siliconflow", "deepseek", "volcengine-deepseek", "openai", "claude",
                                   "openerouter", "coze", "ollama", "lmstudio"}));
        QCOMPARE(shortList, (QStringList{"siliconflow", "deepseek", "volcengine-deepseek", "coze", "ollama", "lmstudio"}));
        const Record *coze = ApiProvider::find(QStringLiteral("coze"));
        QVERIFY(coze);
        QVERIFY(json::getString(*coze, "apiBaseUrl").endsWith(QStringLiteral("/v3")));
        // For this provider the chatModel field holds a bot id placeholder rather than the name of
        // a model.
        QCOMPARE(json::getString(*coze, "chatModel"), QStringLiteral("botid"));
        QCOMPARE((*ApiProvider::find(QStringLiteral("openerouter")))["models"].size(), size_t(15));
        // Built once: a later change of language leaves the names as they were.
        const QString name = json::getString(*ApiProvider::find(QStringLiteral("siliconflow")), "name");
        // Flipping the language, rather than setting a fixed one, guarantees a real change
        // whichever language the run started with.
        T::setChinese(!T::isChinese());
        QCOMPARE(json::getString(*ApiProvider::find(QStringLiteral("siliconflow")), "name"), name);
        QVERIFY(json::getString(*ApiProvider::find(QStringLiteral("ollama")), "apiBaseUrl").endsWith(QStringLiteral(":11434/v1")));
    }

    void promptTemplate()
    {
        QCOMPARE(apiPromptTemplatesEN().size(), 1);
        const ApiPromptTemplate &t = apiPromptTemplatesEN().first();
        QCOMPARE(t.provider, QStringLiteral("deepseek"));
        QCOMPARE(t.name, QStringLiteral("DeepSeekFix"));
        // The exact length, together with the ending checked next, pins the trailing newline and
        // four spaces, so trimming or reindenting the template text breaks the test.
        QCOMPARE(t.content.size(), 631);
        QVERIFY(t.content.endsWith(QStringLiteral(".\n    ")));
    }
};

VANTI_REGISTER_TEST(TestAIRecords)
#include "tst_airecords.moc"
