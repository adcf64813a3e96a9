/*
 * Verifies how a flat config map is turned into a service for one of four provider families, and
 * what is written to the thinking log on the way. Most tests build a config, call the factory and
 * then read back the family, address, model and key through downcasts, or look at the log line
 * where the service does not expose the value. Further groups cover the parser for extra
 * parameters with its depth limit, the cap on reply size, model listing and the image client. The
 * log and the language are global, so both are reset before each test.
 */
#include "tests/support/TestMain.h"

#include "core/ai/AIServiceFactory.h"
#include "core/ai/ProviderEndpoints.h"
#include "core/ai/anthropic/ClaudeService.h"
#include "core/ai/coze/CozeService.h"
#include "core/ai/gemini/GeminiService.h"
#include "core/ai/openai/OpenAIClientFactory.h"
#include "core/ai/openai/OpenAIService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/ThinkingLog.h"
#include "tests/support/AiTestSupport.h"

using namespace vanti;
using namespace vanti::test;

namespace {

// Starts from an object so that config({}) yields an empty map and not a null value. A key given
// twice would keep the later value.
Record config(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    Record c = Record::object();
    for (const auto &[k, v] : entries)
        c[k] = v;
    return c;
}

// Family, base URL and bound model of a built service, as "family|url|model".
QString describe(const AIService *service)
{
    // For the OpenAI and Claude families the part after the last bar stays empty, so model choice
    // has to be checked through the log instead. A null service fails the casts as well and yields
    // "?".
    if (auto *s = dynamic_cast<const OpenAIService *>(service))
        return QStringLiteral("openai|") + s->client()->baseUrl() + QStringLiteral("|");
    if (auto *s = dynamic_cast<const GeminiService *>(service))
        return QStringLiteral("gemini|") + s->baseUrl() + u'|' + s->model();
    if (auto *s = dynamic_cast<const ClaudeService *>(service))
        return QStringLiteral("claude|") + s->baseUrl() + QStringLiteral("|");
    if (auto *s = dynamic_cast<const CozeService *>(service))
        return QStringLiteral("coze|") + s->baseUrl() + u'|' + s->botId();
    return QStringLiteral("?");
}

// Reads the key by the same chain of casts as describe(), because these getters are reached
// through the concrete types.
QString keyOf(const AIService *service)
{
    if (auto *s = dynamic_cast<const OpenAIService *>(service))
        return s->client()->apiKey();
    if (auto *s = dynamic_cast<const GeminiService *>(service))
        return s->apiKey();
    if (auto *s = dynamic_cast<const ClaudeService *>(service))
        return s->apiKey();
    if (auto *s = dynamic_cast<const CozeService *>(service))
        return s->apiKey();
    return {};
}

} // namespace

class TestAIServiceFactory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The tests compare full log texts and look at the first or last entry, so a fixed
        // language and an empty log are preconditions for them.
        T::setChinese(false);
        ThinkingLog::clear();
    }

    void chatService_data()
    {
        QTest::addColumn<Record>("cfg");
        QTest::addColumn<QString>("expected");
        const QString oa = ProviderEndpoints::openai();
        QTest::newRow("empty config") << config({}) << "openai|" + oa + "|";
        // The family name is matched regardless of letter case, and with no chatModel the family's
        // own default is bound. An unknown name, as in the "anthropic" row, ends up as openai
        // rather than as an error.
        QTest::newRow("capitalised Gemini") << config({{"apiSpec", "Gemini"}})
                                            << "gemini|" + ProviderEndpoints::gemini() + "|gemini-1.5-pro";
        QTest::newRow("anthropic is not a family") << config({{"apiSpec", "anthropic"}}) << "openai|" + oa + "|";
        QTest::newRow("claude") << config({{"apiSpec", "claude"}, {"chatModel", "x"}})
                                << "claude|" + ProviderEndpoints::claude() + "|";
        QTest::newRow("coze binds the chat model as bot id")
            << config({{"apiSpec", "coze"}, {"chatModel", "bot-7"}}) << "coze|" + ProviderEndpoints::coze() + "|bot-7";
        // The text "default" acts as "not set" in a config. Here it is replaced by a fixed bot id,
        // and in the next row by the family's own address.
        QTest::newRow("coze default bot id") << config({{"apiSpec", "coze"}, {"chatModel", "default"}})
                                             << "coze|" + ProviderEndpoints::coze() + "|default-bot-id";
        QTest::newRow("default base URL text") << config({{"apiSpec", "openai"}, {"apiBaseUrl", "default"}})
                                               << "openai|" + oa + "|";
        // All slashes at the end go, not just one. The row after it shows the opposite limit: an
        // address without a path is used as given, with no "/v1" appended.
        QTest::newRow("trailing slashes removed") << config({{"apiBaseUrl", "http://h:1/v1///"}}) << "openai|http://h:1/v1|";
        QTest::newRow("no path is added") << config({{"apiBaseUrl", "http://h:1"}}) << "openai|http://h:1|";
        QTest::newRow("gemini chat model") << config({{"apiSpec", "gemini"}, {"chatModel", "gemini-2.0-flash"}})
                                           << "gemini|" + ProviderEndpoints::gemini() + "|gemini-2.0-flash";
    }
    void chatService()
    {
        QFETCH(Record, cfg);
        QFETCH(QString, expected);
        const auto service = AIServiceFactory::createChatService(cfg);
        QCOMPARE(describe(service.get()), expected);
    }

    void defaultApiKeyIsEmpty()
    {
        // The temporary service lives until the end of the whole expression and keyOf() returns a
        // QString by value, so passing get() on it leaves nothing dangling.
        QCOMPARE(keyOf(AIServiceFactory::createChatService(config({{"apiKey", "default"}})).get()), QString());
        QCOMPARE(keyOf(AIServiceFactory::createChatService(config({{"apiKey", "sk-1"}})).get()), QStringLiteral("sk-1"));
    }

    void summaryService_data()
    {
        QTest::addColumn<Record>("cfg");
        QTest::addColumn<QString>("expected");
        // Needed because describe() gives no model for the OpenAI and Claude families; the log
        // line is where the chosen summary model can be seen.
        QTest::addColumn<QString>("model"); // as logged
        // The family and the address fall back separately. Only the family is overridden here, so
        // a Claude service is pointed at the main address, with its trailing slash removed.
        QTest::newRow("claude summary takes the main base URL")
            << config({{"apiSpec", "openai"}, {"apiBaseUrl", "http://main/v1/"}, {"summaryApiSpec", "claude"}})
            << "claude|http://main/v1|" << "claude-3-haiku";
        QTest::newRow("summary keys win")
            << config({{"apiBaseUrl", "http://main"}, {"summaryApiUrl", "http://sum"}, {"summaryModel", "s"},
                       {"chatModel", "c"}})
            << "openai|http://sum|" << "s";
        QTest::newRow("summaryModel default falls back to chatModel")
            << config({{"summaryModel", "default"}, {"chatModel", "c"}}) << "openai|" + ProviderEndpoints::openai() + "|"
            << "c";
        // The full chain for the model: summaryModel, then chatModel, then the family's built-in
        // summary model, where "default" counts as unset at both of the first two steps.
        QTest::newRow("both default: the family's summary model")
            << config({{"summaryModel", "default"}, {"chatModel", "default"}, {"apiSpec", "gemini"}})
            << "gemini|" + ProviderEndpoints::gemini() + "|gemini-1.5-pro" << "gemini-1.5-pro";
        QTest::newRow("summaryApiSpec default falls back to apiSpec")
            << config({{"summaryApiSpec", "default"}, {"apiSpec", "coze"}, {"chatModel", "b"}})
            << "coze|" + ProviderEndpoints::coze() + "|b" << "b";
        QTest::newRow("openai default summary model") << config({}) << "openai|" + ProviderEndpoints::openai() + "|"
                                                      << "gpt-4o-mini";
    }
    void summaryService()
    {
        QFETCH(Record, cfg);
        QFETCH(QString, expected);
        QFETCH(QString, model);
        const auto service = AIServiceFactory::createSummaryService(cfg);
        QCOMPARE(describe(service.get()), expected);
        QVERIFY(ThinkingLog::logs().last().endsWith(QStringLiteral(", using model: ") + model));
    }

    void summaryKeyFallsBack()
    {
        // An empty summaryApiKey counts as not set and gives way to the main key, the same as if
        // it were left out.
        QCOMPARE(keyOf(AIServiceFactory::createSummaryService(config({{"apiKey", "main"}, {"summaryApiKey", ""}})).get()),
                 QStringLiteral("main"));
        QCOMPARE(keyOf(AIServiceFactory::createSummaryService(config({{"apiKey", "main"}, {"summaryApiKey", "s"}})).get()),
                 QStringLiteral("s"));
    }

    void parseNestedQueryString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // "" = the parse fails
        QTest::newRow("example") << "max_tokens=4096&top_p=0.9&extra.mode=fast"
                                 << R"({"max_tokens":"4096","top_p":"0.9","extra":{"mode":"fast"}})";
        // Percent-decoding comes before the key is split at its dots, so b%2Ec becomes the nested
        // key b.c. A plain plus turns into a space, while %2B remains a real plus.
        QTest::newRow("decoding") << "a=x+y%20z&b%2Ec=%2B" << R"({"a":"x y z","b":{"c":"+"}})";
        // The piece between the two ampersands and the one with no key are skipped. A key without
        // "=" is kept and gets an empty text, the same as "b=".
        QTest::newRow("no value and empty pieces") << "a&&=v&b=" << R"({"a":"","b":""})";
        QTest::newRow("later value replaces") << "a=1&b=2&a=3" << R"({"a":"3","b":"2"})";
        // The key "a" already holds a text and cannot take a child, so the whole parse fails. In
        // the reverse order below, the text simply replaces the map.
        QTest::newRow("text then dotted key fails") << "a=1&a.b=2" << "";
        QTest::newRow("dotted key then text replaces") << "a.b=2&a=1" << R"({"a":"1"})";
        QTest::newRow("deep") << "x.y.z=1&x.y.w=2" << R"({"x":{"y":{"z":"1","w":"2"}}})";
        // An empty input is a valid parse with no keys. It is written as {} because an empty
        // expected column means failure.
        QTest::newRow("empty") << "" << R"({})";
    }
    void parseNestedQueryString()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto parsed = AIServiceFactory::parseNestedQueryString(text);
        if (expected.isEmpty()) {
            QVERIFY(!parsed);
        } else {
            QVERIFY(parsed);
            // The dumped text is compared, so the order of keys matters too: a replaced value
            // keeps the place where its key first appeared.
            QCOMPARE(json::dumpQ(*parsed), expected);
        }
    }

    // Dotted keys nest one map per segment: up to the limit they parse, past it the text is
    // refused instead of nesting maps that overflow the stack when copied, logged or freed.
    void paramsDepthLimit_data()
    {
        const int limit = AIServiceFactory::kMaxParamsDepth;
        // Builds one key of the given number of segments, for example dotted(3, ".") gives
        // "a.a.a=1". The separator is a parameter so that dots can also be passed in encoded form.
        const auto dotted = [](int segments, const QString &dot) -> QString {
            QStringList parts(segments, QStringLiteral("a"));
            return parts.join(dot) + QStringLiteral("=1");
        };
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("tooDeep");
        QTest::newRow("at the limit") << dotted(limit, QStringLiteral(".")) << false;
        QTest::newRow("one past the limit") << dotted(limit + 1, QStringLiteral(".")) << true;
        QTest::newRow("20000 segments") << dotted(20000, QStringLiteral(".")) << true;
        // Counting only literal dots would see a single segment here, although decoding produces a
        // key that is one level too deep.
        QTest::newRow("encoded dots count") << dotted(limit + 1, QStringLiteral("%2E")) << true;
        QTest::newRow("deep key after a flat one")
            << "x=1&" + dotted(limit + 1, QStringLiteral(".")) << true;
    }
    void paramsDepthLimit()
    {
        QFETCH(QString, text);
        QFETCH(bool, tooDeep);
        // The check and the parser have to agree: a text reported as too deep must not parse, and
        // in these rows one that is not must parse.
        QCOMPARE(AIServiceFactory::paramsNestTooDeep(text), tooDeep);
        const auto parsed = AIServiceFactory::parseNestedQueryString(text);
        QCOMPARE(bool(parsed), !tooDeep);
        if (!parsed)
            return;
        // Walks down the "a" keys and counts the maps until the value is reached. Only the row at
        // the limit gets this far, so the depth must equal the limit exactly, one map per segment.
        // The pointer stays valid because it points into parsed.
        int depth = 0;
        const Record *level = &*parsed;
        while (level->is_object()) {
            ++depth;
            level = &level->at("a");
        }
        QCOMPARE(depth, AIServiceFactory::kMaxParamsDepth);
        QCOMPARE(*level, Record("1"));
    }

    // The text of an imported config reaches the chat as it starts: too deep a text starts the
    // chat without extra parameters instead of ending the app.
    void tooDeepParamsStartAChatWithoutThem()
    {
        const QString deep =
            QStringList(20000, QStringLiteral("a")).join(u'.') + QStringLiteral("=1");
        const auto service = AIServiceFactory::createChatService(
            config({{"chatModelParams", deep.toUtf8().constData()}}));
        auto *openai = dynamic_cast<OpenAIService *>(service.get());
        QVERIFY(openai);
        QVERIFY(!openai->extraParams());
        QVERIFY(ThinkingLog::logs().last().endsWith(QStringLiteral("extra parameters: null")));
    }

    // Thousands of keys keep their order, and a repeated key its first place with the last value.
    void manyKeys()
    {
        QStringList pieces;
        // One arg() call fills both places of %1, so the pieces run k0, g.k0, k1, g.k1 and so on.
        for (int i = 0; i < 6000; ++i)
            pieces << QStringLiteral("k%1=%1").arg(i) << QStringLiteral("g.k%1=%1").arg(i);
        pieces << QStringLiteral("k0=last");
        const auto parsed = AIServiceFactory::parseNestedQueryString(pieces.join(u'&'));
        QVERIFY(parsed);
        // 6000 flat keys plus the single map "g" make 6001; the closing "k0=last" adds none.
        QCOMPARE(parsed->size(), size_t(6001));
        QCOMPARE(parsed->begin().key(), std::string("k0"));
        QCOMPARE(parsed->at("k0"), Record("last"));
        // "g" is second because its first child arrived right after k0. The 5999 later children
        // went into that same map without moving it.
        QCOMPARE(std::next(parsed->begin()).key(), std::string("g"));
        QCOMPARE(parsed->at("g").size(), size_t(6000));
        QCOMPARE(parsed->at("g").at("k5999"), Record("5999"));
        QCOMPARE(std::prev(parsed->end()).key(), std::string("k5999"));
    }

    void unparsableParamsGiveNoExtraParameters()
    {
        // The text that the parser refuses in the rows above still yields a working service: the
        // failure shows only as absent parameters and "null" in the log.
        const auto service = AIServiceFactory::createChatService(config({{"chatModelParams", "a=1&a.b=2"}}));
        auto *openai = dynamic_cast<OpenAIService *>(service.get());
        QVERIFY(openai);
        QVERIFY(!openai->extraParams());
        QVERIFY(ThinkingLog::logs().last().endsWith(QStringLiteral("extra parameters: null")));
    }

    // The reasoning log never shows more than a quarter of a key, and at most four characters.
    void chatLogLineMasksTheKey()
    {
        // The returned service is dropped at once, since building it is what writes the line under
        // test.
        AIServiceFactory::createChatService(config({{"apiKey", "sk-abcdefghijklmnopqrstuvwxyz"},
                                                    {"apiBaseUrl", "http://h/v1/"},
                                                    {"chatModelParams", "max_tokens=10&extra.mode=fast"}}));
        QCOMPARE(ThinkingLog::logs().size(), 1);
        // The key has 29 characters, so the cap of four applies and two are shown at each end. The
        // address is logged with its slash already removed, and a model that is not configured
        // appears as null.
        QCOMPARE(ThinkingLog::logs().first(),
                 QStringLiteral("Init chat model instance, using API specification: AIApiSpec.openai, using Base URL: "
                                "http://h/v1, using API Key: sk****yz... , using model: null, extra parameters: "
                                "{max_tokens: 10, extra: {mode: fast}}"));
        ThinkingLog::clear();
        AIServiceFactory::createChatService(config({{"apiKey", "abcdefg"}, {"apiSpec", "gemini"}}));
        const QString line = ThinkingLog::logs().first();
        // A quarter of seven characters rounds down to one, so only the first letter is shown and
        // nothing from the end.
        QVERIFY(line.contains(QStringLiteral("using API Key: a****... ,")));
        QVERIFY(!line.contains(QStringLiteral("abcdefg")));
    }

    void chineseLogLines()
    {
        T::setChinese(true);
        AIServiceFactory::createSummaryService(config({{"apiKey", "12345678"}, {"apiSpec", "claude"}}));
        // Eight characters allow two to be shown, one at each end, hence 1****8. The model comes
        // from the Claude family's own default, as none is configured.
        QCOMPARE(ThinkingLog::logs().first(),
                 QString::fromUtf8("初始化总结模型实例，使用的API规范: AIApiSpec.claude，使用的Base URL: ")
                     + ProviderEndpoints::claude()
                     + QString::fromUtf8("，使用的API Key: 1****8...，使用的模型: claude-3-haiku"));
    }

    // Every provider's stream and whole reply stop once the body passes the cap the caller set
    // (a built service has one even when the caller sets none), and end as a cut reply does:
    // with the reason in the user's language, and the connection closed.
    void everyProviderCapsItsReply_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<bool>("stream");
        QTest::addColumn<bool>("chinese");
        for (const char *spec : {"openai", "gemini", "claude", "coze"}) {
            QTest::addRow("%s stream", spec) << spec << true << false;
            QTest::addRow("%s whole reply", spec) << spec << false << false;
        }
        QTest::newRow("openai stream, Chinese") << "openai" << true << true;
    }
    void everyProviderCapsItsReply()
    {
        QFETCH(QString, spec);
        QFETCH(bool, stream);
        QFETCH(bool, chinese);
        T::setChinese(chinese);
        // Comment lines: no provider reads anything from them, so only the size ends the reply.
        QByteArray padding;
        // Grows in lines of 103 bytes until it reaches 600 KB, which is safely above the 512 KB
        // cap set below.
        while (padding.size() < 600 * 1024)
            padding += ": " + QByteArray(100, 'x') + "\n";
        LoopbackServer server;
        // The stream comes in two pieces. The first, 300 KB, stays under the cap and the second
        // crosses it, so bytes have to be counted across chunks and not per chunk.
        server.enqueue(stream ? ScriptedReply::rawChunks({padding.left(300 * 1024), padding.mid(300 * 1024)})
                              : ScriptedReply::text(padding));
        Record cfg = config({{"apiKey", "k"}, {"chatModel", "m"}});
        cfg["apiSpec"] = toStd(spec);
        cfg["apiBaseUrl"] = toStd(server.url(QStringLiteral("/v1")));
        AIRequestLimits limits;
        // This value is what the expected message shows as 0.5 MB, so changing it means changing
        // both texts below.
        limits.maxReplyBytes = 512 * 1024;
        const auto service = AIServiceFactory::createChatService(cfg, limits);
        const AIChatRequest request = chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("q"))});
        std::optional<AIError> error;
        if (stream) {
            const StreamOutcome s = collect(service->createChatCompletionStream(request));
            // The stream must end by itself after the error; reporting the error alone would leave
            // the consumer waiting.
            QVERIFY(s.closed);
            error = s.error;
        } else {
            error = await(service->createChatCompletion(request)).second;
        }
        // Stops here when no error came back, because the lines below dereference it.
        QVERIFY(error);
        QCOMPARE(int(error->kind), int(AIError::Kind::Incomplete));
        QCOMPARE(error->message, chinese ? QStringLiteral("回复超过 0.5 MB，已停止接收")
                                         : QStringLiteral("The reply is longer than 0.5 MB and was stopped"));
        // Polled rather than checked once, since the server learns of the closed connection only
        // while the event loop runs.
        QTRY_COMPARE(server.openConnections(), 0);

        const auto built = AIServiceFactory::createChatService(config({}));
        // Built without limits, the service must still carry the general cap. The cast is to a
        // reference, so a service of another family would throw instead of giving a null pointer.
        QCOMPARE(dynamic_cast<const OpenAIService &>(*built).client()->http()->options().maxBodyBytes,
                 kMaxAiReplyBytes);
    }

    void modelListThroughATemporaryService()
    {
        LoopbackServer server;
        server.route("GET", "/v1/models", ScriptedReply::json(R"({"data":[{"id":"m1"},{"id":"m2"}]})"));
        Record cfg = config({{"apiKey", "k"}});
        // The trailing slash must be trimmed before "/models" is appended, or the request would
        // miss the scripted route.
        cfg["apiBaseUrl"] = toStd(server.url(QStringLiteral("/v1/")));
        auto [models, error] = await(AIServiceFactory::getModelList(cfg));
        QVERIFY(!error);
        QCOMPARE(*models, (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));
        // Listing models leaves no log line, unlike createChatService(), so the temporary service
        // behind it does not show up in the user's reasoning log.
        QVERIFY(ThinkingLog::logs().isEmpty());

        server.route("GET", "/v2/models", ScriptedReply::json(R"({"error":"nope"})", 403));
        cfg["apiBaseUrl"] = toStd(server.url(QStringLiteral("/v2")));
        auto [none, failure] = await(AIServiceFactory::getModelList(cfg));
        QVERIFY(failure);
        // The HTTP status is passed on in the error, so a caller can tell a refused key from other
        // failures.
        QCOMPARE(failure->httpStatus, 403);

        // For coze the list is simply the configured bot id, the one the chat service would be
        // bound to.
        auto [bots, _] = await(AIServiceFactory::getModelList(config({{"apiSpec", "coze"}, {"chatModel", "bot-1"}})));
        QCOMPARE(*bots, QStringList{QStringLiteral("bot-1")});
    }

    void imageClient()
    {
        // An empty imageApiUrl falls through to apiBaseUrl. The text "default" is then taken
        // literally, whereas the chat service replaces it with the provider's address.
        auto c = OpenAIClientFactory::createImageClient(config({{"imageApiUrl", ""}, {"apiBaseUrl", "default"}}));
        QCOMPARE(c->baseUrl(), QStringLiteral("default"));
        c = OpenAIClientFactory::createImageClient(config({{"imageApiUrl", "http://img//"}, {"apiKey", "a"}}));
        QCOMPARE(c->baseUrl(), QStringLiteral("http://img"));
        QCOMPARE(c->apiKey(), QStringLiteral("a"));
        // The image key wins over the general one. With neither address configured, the client
        // uses the OpenAI endpoint.
        c = OpenAIClientFactory::createImageClient(config({{"imageApiKey", "i"}, {"apiKey", "a"}}));
        QCOMPARE(c->apiKey(), QStringLiteral("i"));
        QCOMPARE(c->baseUrl(), ProviderEndpoints::openai());
    }
};

VANTI_REGISTER_TEST(TestAIServiceFactory)
#include "tst_aiservicefactory.moc"
