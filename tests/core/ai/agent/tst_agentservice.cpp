/*
 * Checks how a chat request becomes a provider request, from splitting messages into prompt,
 * history and attachments to the JSON body and headers of each provider family. The pure steps,
 * such as preparing messages and building schemas, are called directly. The sending tests put a
 * service on a loopback server, queue a reply where one is needed, and then read back what
 * arrived. Other tests cover how a configuration selects a provider, which failures occur at
 * construction and which at the send, and how given tools combine with those of a tool provider. A
 * compact text notation describes conversations in the test tables.
 */
#include "tests/support/TestMain.h"

#include "core/ai/AIServiceFactory.h"
#include "core/ai/agent/AgentService.h"
#include "core/ai/agent/AgentToolProvider.h"
#include "core/ai/agent/CustomProviders.h"
#include "core/ai/agent/ToolSchema.h"
#include "core/ai/gemini/GeminiAgentModel.h"
#include "core/platform/Bilingual.h"
#include "tests/support/AgentWire.h"

using namespace vanti;
using namespace vanti::test;

namespace {

// "s:text|u:text|a:text" -> messages; a user text may end in "+img" for one data URL image of
// type image/png and one web image.
QList<AIMessage> parseMessages(const QString &described)
{
    QList<AIMessage> out;
    // Splitting an empty string yields one empty item, and at(0) on that item would be out of
    // range, so no messages must return early.
    if (described.isEmpty())
        return out;
    for (const QString &item : described.split(u'|')) {
        // Index 0 holds the role letter and index 1 the colon, so "a:Hello" gives 'a' and "Hello".
        // Items must not be empty, and text cannot contain '|', which separates messages.
        const QChar kind = item.at(0);
        QString text = item.mid(2);
        // Without the suffix this stays nullopt, so a message with no images differs from one with
        // an empty list.
        std::optional<QStringList> images;
        // The suffix is cut off before the text is used, so "u:+img" becomes a user message with
        // empty text and two images.
        if (text.endsWith(QStringLiteral("+img"))) {
            text.chop(4);
            images = QStringList{QStringLiteral("data:image/png;base64,iVBORw0K"), QStringLiteral("https://example.invalid/a.png")};
        }
        // Letters other than 's' and 'u' fall through to assistant, so a mistyped role is not
        // reported.
        const AIMessageRole role = kind == u's' ? AIMessageRole::system
                                   : kind == u'u' ? AIMessageRole::user
                                                  : AIMessageRole::assistant;
        out << AIMessage{role, text, images};
    }
    return out;
}

// Flattens history to almost the same notation that parseMessages reads, but model entries get 'm'
// where the input has 'a'. Only kind and text are written, so comparing the result says nothing
// about images held by an entry.
QString describe(const AgentConversation &history)
{
    QStringList out;
    for (const AgentEntry &e : history) {
        const char *kind = e.kind == AgentEntry::Kind::System ? "s" : e.kind == AgentEntry::Kind::User ? "u" : "m";
        out << QString::fromLatin1(kind) + u':' + e.text;
    }
    return out.join(u'|');
}

// Only the name varies between tools made here. The handler ignores its argument and completes
// with a fixed value, which is enough for tests that look at tool lists.
AgentTool namedTool(const QString &name)
{
    return AgentTool{name, QStringLiteral("d"), ToolSchema().build(), [](Record) -> QCoro::Task<Record> { co_return Record("x"); }};
}

// Stands in for a tool server that can be switched to failing between calls. The counter goes up
// before the failure check, so failed calls count too. Because the method is a coroutine, the
// exception is stored in the task and reaches whoever awaits it.
class FakeMcp : public AgentToolProvider
{
public:
    bool fail = false;
    int calls = 0;
    QCoro::Task<QList<AgentTool>> getActiveTools() override
    {
        ++calls;
        if (fail)
            throw VantiError(QStringLiteral("server unreachable"));
        co_return QList<AgentTool>{namedTool(QStringLiteral("mcp_search"))};
    }
};

// Runs an event loop until the task finishes, so plain test slots can use coroutine results. An
// exception from the task is rethrown here. Tasks can be moved but not copied, hence the move.
template <typename T>
T runTask(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Keeps the list order, so comparisons against the result check the order of tools as well as
// their presence.
QStringList names(const QList<AgentTool> &tools)
{
    QStringList out;
    for (const AgentTool &t : tools)
        out << t.name;
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the rows for the slot
// of the same name without that ending.
class TestAgentService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test row. The language setting is shared state, and later tests compare
    // English error messages word for word.
    void init() { T::setChinese(false); }

    void promptAndHistory_data()
    {
        QTest::addColumn<QString>("messages");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("history");
        QTest::addColumn<int>("attachments");
        // The last message always supplies the prompt, but only a user message is then taken out
        // of the history. Here "Hi" leaves just "s:Sys", while in the next row "Answer" is both
        // the prompt and the final history entry.
        QTest::newRow("system then user") << "s:Sys|u:Hi" << "Hi" << "s:Sys" << 0;
        QTest::newRow("last is the model's") << "u:Q|a:Answer" << "Answer" << "u:Q|m:Answer" << 0;
        QTest::newRow("last is a system text") << "u:Q|s:Note" << "Note" << "u:Q|s:Note" << 0;
        QTest::newRow("no messages") << "" << "" << "" << 0;
        // The suffix adds two images, but only the data URL becomes an attachment, so the count is
        // 1 and not 2.
        QTest::newRow("data URL image, web image skipped") << "u:Look+img" << "Look" << "" << 1;
        QTest::newRow("empty text with an image") << "a:Hello|u:+img" << "" << "m:Hello" << 1;
        // Attachments come from the last message alone. The first message keeps its text in the
        // history, while its image adds nothing to the count of 0.
        QTest::newRow("earlier user images are not sent") << "u:One+img|a:Two|u:Three" << "Three" << "u:One|m:Two" << 0;
    }
    void promptAndHistory()
    {
        QFETCH(QString, messages);
        QFETCH(QString, prompt);
        QFETCH(QString, history);
        QFETCH(int, attachments);
        const AgentService::Prepared prepared = AgentService::prepare(parseMessages(messages));
        QCOMPARE(prepared.prompt, prompt);
        QCOMPARE(describe(prepared.history), history);
        QCOMPARE(prepared.attachments.size(), attachments);
        // Rows without attachments must skip this block, as index 0 does not exist there. The
        // bytes are compared in decoded form, so the base64 text must already have been converted.
        if (attachments) {
            QCOMPARE(prepared.attachments[0].mimeType, QStringLiteral("image/png"));
            QCOMPARE(prepared.attachments[0].bytes, QByteArray::fromBase64("iVBORw0K"));
            QCOMPARE(prepared.attachments[0].name, QStringLiteral("image.png"));
        }
    }

    void promptReachesTheWire_data()
    {
        QTest::addColumn<QString>("family");
        for (const char *f : {"openai", "claude", "gemini"})
            QTest::addRow("%s", f) << QString::fromLatin1(f);
    }
    void promptReachesTheWire()
    {
        QFETCH(QString, family);
        const AgentWire wire(family);
        LoopbackServer server;
        // The reply is queued before the send so that the server has an answer ready when the
        // request arrives.
        server.enqueue(wire.text({QStringLiteral("fine")}, false));
        // The model name belongs to the provider, and all three families get the same one here.
        // The empty braces pass no tools, which is why the body must have no "tools" entry.
        AgentService service(CustomProviderFactory::createProvider(family, QStringLiteral("k"), wire.baseUrl(server),
                                                                   QStringLiteral("gemini-test")),
                             {}, family);
        auto [reply, error] = await(service.createChatCompletion(chatRequest(
            QStringLiteral("ignored-model"), parseMessages(QStringLiteral("s:Sys|a:Earlier|u:Look+img")), 0.9)));
        // A failed QVERIFY leaves the function, so the reply is dereferenced only after a send
        // without error.
        QVERIFY(!error);
        QCOMPARE(reply->content, QStringLiteral("fine"));
        const Record body = bodyOf(server.lastRequest());
        QVERIFY(!body.contains("temperature"));
        QVERIFY(!body.contains("tools"));
        QVERIFY(!json::dumpQ(body).contains(QStringLiteral("ignored-model")));
        // This host belongs to the web image that parseMessages adds, so its absence shows that
        // the image was dropped and not passed on as a link.
        QVERIFY(!json::dumpQ(body).contains(QStringLiteral("example.invalid")));
        // Bodies are compared as serialized text, so the order of keys and content parts matters
        // too. In this family the system text stays an ordinary message and the image travels as
        // its complete data URL.
        if (family == u"openai") {
            const Record expected = Record::parse(R"({"model":"gemini-test","messages":[{"role":"system","content":"Sys"},
                {"role":"assistant","content":"Earlier"},{"role":"user","content":[{"type":"text","text":"Look"},
                {"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0K"}}]}],"stream":false})");
            QCOMPARE(json::dumpQ(body), json::dumpQ(expected));
            QCOMPARE(server.lastRequest().header("authorization"), QByteArray("Bearer k"));
        } else if (family == u"claude") {
            // Here the system text moves to a top-level field, the image comes before the text,
            // and the data URL is split into media type and base64 data. The request sets no token
            // limit, yet max_tokens must be 4096.
            const Record expected = Record::parse(R"({"model":"gemini-test","max_tokens":4096,"system":"Sys","messages":[
                {"role":"assistant","content":[{"type":"text","text":"Earlier"}]},
                {"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0K"}},
                {"type":"text","text":"Look"}]}],"stream":false})");
            QCOMPARE(json::dumpQ(body), json::dumpQ(expected));
            QCOMPARE(server.lastRequest().header("x-api-key"), QByteArray("k"));
        } else {
            // The assistant role becomes "model", the text comes before the image, and the body
            // carries neither a model name nor a stream flag.
            const Record expected = Record::parse(R"({"systemInstruction":{"parts":[{"text":"Sys"}]},"contents":[
                {"role":"model","parts":[{"text":"Earlier"}]},
                {"role":"user","parts":[{"text":"Look"},{"inlineData":{"mimeType":"image/png","data":"iVBORw0K"}}]}]})");
            QCOMPARE(json::dumpQ(body), json::dumpQ(expected));
            QCOMPARE(server.lastRequest().header("x-goog-api-key"), QByteArray("k"));
        }
    }

    void badImageDataFailsTheSend_data()
    {
        QTest::addColumn<QString>("url");
        // The first row has no comma to separate header from data; the second has a comma, but '@'
        // is outside the base64 alphabet.
        QTest::newRow("no comma") << "data:image/png;base64";
        QTest::newRow("bad base64") << "data:image/png;base64,@@@";
    }
    void badImageDataFailsTheSend()
    {
        QFETCH(QString, url);
        LoopbackServer server;
        AgentService service(CustomProviderFactory::createProvider(QStringLiteral("openai"), QStringLiteral("k"),
                                                                   server.url(QStringLiteral("/v1")), std::nullopt),
                             {}, QStringLiteral("openai"));
        // One request serves both the plain and the streaming send. The provider has a key, so the
        // image data is what makes them fail.
        const AIChatRequest request = chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("q"), QStringList{url})});
        auto [reply, error] = await(service.createChatCompletion(request));
        QVERIFY(error);
        const StreamOutcome s = collect(service.createChatCompletionStream(request));
        QVERIFY(s.error);
        QVERIFY(s.pieces.isEmpty());
        // No request may arrive, so the image must be decoded before anything is sent.
        QCOMPARE(server.requests().size(), 0);
    }

    void emptyKeyFailsAtEverySend_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("message");
        // Family names match regardless of case, as "Claude" and "GEMINI" show, and "coze" reports
        // the same missing key as "openai".
        QTest::newRow("openai") << "openai" << "OPENAI_API_KEY is required for OpenAI provider";
        QTest::newRow("coze") << "coze" << "OPENAI_API_KEY is required for OpenAI provider";
        QTest::newRow("claude") << "Claude" << "ANTHROPIC_API_KEY is required for Custom Anthropic provider";
        QTest::newRow("anthropic") << "anthropic" << "ANTHROPIC_API_KEY is required for Custom Anthropic provider";
        QTest::newRow("gemini") << "GEMINI" << "GEMINI_API_KEY is required for Custom Google provider";
        QTest::newRow("google") << "google" << "GEMINI_API_KEY is required for Custom Google provider";
    }
    void emptyKeyFailsAtEverySend()
    {
        QFETCH(QString, family);
        QFETCH(QString, message);
        LoopbackServer server;
        // Building the service works; the key is checked when a send builds its model.
        auto service = AgentService::fromConfig(Record{{"apiSpec", toStd(family)}, {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))}});
        const AIChatRequest request = chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("q"))});
        // The second attempt must fail with the same message, so the first failure may not change
        // how the service treats later sends.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto [reply, error] = await(service->createChatCompletion(request));
            QVERIFY(error);
            QCOMPARE(error->message, message);
        }
        const StreamOutcome s = collect(service->createChatCompletionStream(request));
        QVERIFY(s.error);
        QCOMPARE(s.error->message, message);
        // A failed stream ends with its error alone and no done marker, so consumers cannot wait
        // for one.
        QCOMPARE(s.doneCount(), 0);
        QCOMPARE(server.requests().size(), 0);
    }

    void ollamaNeedsNoKey()
    {
        LoopbackServer server;
        // The OpenAI wire format supplies the reply because this family uses the same protocol.
        const AgentWire wire(QStringLiteral("openai"));
        server.enqueue(wire.text({QStringLiteral("local")}, false));
        auto service = AgentService::fromConfig(Record{{"apiSpec", "ollama"}, {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))}});
        auto [reply, error] = await(service->createChatCompletion(chatRequest(QStringLiteral("m"), {msg(AIMessageRole::user, QStringLiteral("q"))})));
        QVERIFY(!error);
        QCOMPARE(reply->content, QStringLiteral("local"));
        // With no key configured, the authorization header must be left out. The model sent is the
        // family default "llama2", not the "m" named in the request.
        QVERIFY(server.lastRequest().header("authorization").isEmpty());
        QCOMPARE(json::getString(bodyOf(server.lastRequest()), "model"), QStringLiteral("llama2"));
    }

    void providerTable_data()
    {
        QTest::addColumn<Record>("config");
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("baseUrl");
        using F = AgentProvider::Family;
        QTest::newRow("no family") << Record::object() << int(F::OpenAI) << "gpt-4o-mini" << "https://api.openai.com/v1";
        QTest::newRow("claude capitals") << Record{{"apiSpec", "CLAUDE"}} << int(F::Anthropic) << "claude-3-haiku-20240307"
                                         << "https://api.anthropic.com/v1";
        QTest::newRow("gemini") << Record{{"apiSpec", "gemini"}} << int(F::Google) << "gemini-1.5-pro"
                                << "https://generativelanguage.googleapis.com/v1beta";
        QTest::newRow("google with model") << Record{{"apiSpec", "google"}, {"chatModel", "gemini-2.5-flash"}} << int(F::Google)
                                           << "gemini-2.5-flash" << "https://generativelanguage.googleapis.com/v1beta";
        QTest::newRow("ollama") << Record{{"apiSpec", "ollama"}} << int(F::OpenAI) << "llama2" << "http://localhost:11434";
        QTest::newRow("coze keeps key and URL") << Record{{"apiSpec", "coze"}, {"apiKey", "k"}, {"apiBaseUrl", "https://api.coze.cn/v3"}}
                                                << int(F::OpenAI) << "gpt-4o-mini" << "https://api.coze.cn/v3";
        // Defaults replace only absent entries. An empty URL or model that is present is kept as
        // it is, unlike the "claude capitals" row, where both are missing and get defaults.
        QTest::newRow("empty texts pass on") << Record{{"apiSpec", "claude"}, {"apiBaseUrl", ""}, {"chatModel", ""}} << int(F::Anthropic)
                                             << "" << "";
    }
    void providerTable()
    {
        QFETCH(Record, config);
        QFETCH(int, family);
        QFETCH(QString, model);
        QFETCH(QString, baseUrl);
        const auto provider = CustomProviderFactory::createFromConfig(config);
        QCOMPARE(int(provider->family()), family);
        QCOMPARE(provider->model(), model);
        QCOMPARE(provider->effectiveBaseUrl(), baseUrl);
        // Rows that configure a key all use "k", so one fixed value is enough.
        if (config.contains("apiKey"))
            QCOMPARE(provider->apiKey(), QStringLiteral("k"));
    }

    void unparsableBaseUrlFailsTheService()
    {
        // The host contains a space and the port exceeds 65535, the highest valid one. This error
        // appears while the service is built, whereas a missing key is reported only at a send.
        QVERIFY_THROWS_EXCEPTION(VantiError, AgentService::fromConfig(Record{{"apiSpec", "openai"}, {"apiBaseUrl", "http://exa mple.com:99999/v1"}}));
    }

    void summaryServiceAsync_data()
    {
        QTest::addColumn<Record>("agentMode");
        QTest::addColumn<bool>("isAgent");
        QTest::newRow("text true") << Record("true") << true;
        QTest::newRow("text 1") << Record("1") << true;
        QTest::newRow("boolean true") << Record(true) << true;
        // Unlike family names, this text is matched exactly, so capitals do not turn agent mode
        // on.
        QTest::newRow("TRUE in capitals") << Record("TRUE") << false;
        QTest::newRow("text false") << Record("false") << false;
        QTest::newRow("absent") << Record() << false;
    }
    void summaryServiceAsync()
    {
        QFETCH(Record, agentMode);
        QFETCH(bool, isAgent);
        Record config{{"apiSpec", "openai"}, {"apiKey", "k"}};
        // A null value marks the "absent" row. Leaving the entry out tests a missing key and not a
        // key holding null.
        if (!agentMode.is_null())
            config["agentMode"] = agentMode;
        std::unique_ptr<AIService> service = runTask(AIServiceFactory::createSummaryServiceAsync(config));
        QVERIFY(service);
        // The factory returns the base type, so the cast reveals which kind of service was chosen.
        // The result must be non-null in both cases.
        QCOMPARE(dynamic_cast<AgentService *>(service.get()) != nullptr, isAgent);
    }

    void chatToolsAndMcpTools()
    {
        const QList<AgentTool> given{namedTool(QStringLiteral("calculator")), namedTool(QStringLiteral("notebook"))};
        const Record config{{"apiSpec", "openai"}, {"apiKey", "k"}};
        FakeMcp mcp;
        // Two services are built from the same list to show that tools of the provider are
        // appended to a copy. If the list itself grew, the second service would hold "mcp_search"
        // twice and the size check would see more than 2. Tools are fetched anew for each service,
        // hence 2 calls.
        auto first = runTask(AgentService::fromConfigWithChat(config, given, &mcp));
        auto second = runTask(AgentService::fromConfigWithChat(config, given, &mcp));
        QCOMPARE(names(first->tools()), (QStringList{"calculator", "notebook", "mcp_search"}));
        QCOMPARE(names(second->tools()), (QStringList{"calculator", "notebook", "mcp_search"}));
        QCOMPARE(given.size(), 2);
        QCOMPARE(mcp.calls, 2);

        // A failing tool provider must not stop construction: its exception is absorbed and the
        // given tools remain. If it escaped, runTask would rethrow it here.
        mcp.fail = true;
        auto third = runTask(AgentService::fromConfigWithChat(config, given, &mcp));
        QCOMPARE(names(third->tools()), (QStringList{"calculator", "notebook"}));
        auto plain = runTask(AgentService::fromConfigWithChat(config, given));
        QCOMPARE(names(plain->tools()), (QStringList{"calculator", "notebook"}));
    }

    void schemaBuilder()
    {
        // Calls such as minimum and defaultValue apply to the parameter added just before them, so
        // 15 lands on "timeout" and true on "main". Moving one of these calls would change a
        // different parameter. Names marked Required are also collected, in order, into one list
        // at the end.
        const Record schema = ToolSchema()
                                  .string(QStringLiteral("operation"), QStringLiteral("The operation"), ToolSchema::Required)
                                  .enumValues({QStringLiteral("add"), QStringLiteral("sqrt")})
                                  .number(QStringLiteral("a"), QStringLiteral("First"), ToolSchema::Required)
                                  .integer(QStringLiteral("timeout"), QStringLiteral("Seconds"))
                                  .minimum(5)
                                  .maximum(60)
                                  .defaultValue(15)
                                  .string(QStringLiteral("url"), QStringLiteral("Address"))
                                  .format(QStringLiteral("uri"))
                                  .boolean(QStringLiteral("main"), QStringLiteral("Main only"))
                                  .defaultValue(true)
                                  .build();
        QCOMPARE(json::dumpQ(schema),
                 QStringLiteral(R"({"type":"object","properties":{"operation":{"type":"string","description":"The operation","enum":["add","sqrt"]},)"
                                R"("a":{"type":"number","description":"First"},)"
                                R"("timeout":{"type":"integer","description":"Seconds","minimum":5,"maximum":60,"default":15},)"
                                R"("url":{"type":"string","description":"Address","format":"uri"},)"
                                R"("main":{"type":"boolean","description":"Main only","default":true}},"required":["operation","a"]})"));
        // Without required parameters there is no "required" entry, and no parameters give an empty map.
        QCOMPARE(json::dumpQ(ToolSchema().build()), QStringLiteral(R"({"type":"object","properties":{}})"));
    }

    void geminiGetsTheSchemaSubsetItAccepts()
    {
        // The input mixes entries to remove with entries to keep, some of them nested. "$id" sits
        // inside the array's items, so cleaning must descend into them.
        const Record mcpSchema = Record::parse(R"({"$schema":"draft-07","type":"object",
            "additionalProperties":false,"properties":{"url":{"type":"string","format":"uri"},
            "when":{"type":"string","format":"date-time"},"tags":{"type":"array","items":{"type":"string","$id":"x"}},
            "opts":{"type":"object"}},"required":["url"]})");
        // The format "uri" is removed while "date-time" stays, so formats are filtered by value.
        // "opts" gains an empty properties map, although the input gave it none.
        QCOMPARE(json::dumpQ(GeminiAgentModel::sanitizeSchema(mcpSchema)),
                 QStringLiteral(R"({"type":"object","properties":{"url":{"type":"string"},"when":{"type":"string","format":"date-time"},)"
                                R"("tags":{"type":"array","items":{"type":"string"}},"opts":{"type":"object","properties":{}}},"required":["url"]})"));
    }
};

// The class is declared with Q_OBJECT in a source file, so the generated moc code must be included
// after it, where the full class definition is visible.
VANTI_REGISTER_TEST(TestAgentService)
#include "tst_agentservice.moc"
