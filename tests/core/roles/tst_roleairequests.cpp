/*
 * Tests the requests behind role creation: choosing and adapting the API config, turning a model's
 * answer into role text, and fetching pictures within limits. The config and answer tests are
 * plain calls on Records. The download and avatar tests run against a scripted loopback server,
 * wait for the coroutine, and compare both the error text and the number of requests the server
 * saw.
 */
#include "core/ai/AIService.h"
#include "core/ai/openai/OpenAIClientFactory.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/roles/RoleAIRequests.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"

using namespace vanti;
using test::LoopbackServer;
using test::ScriptedReply;

namespace roleairequeststest {

// Waits for the download and hands back its error text; the picture itself is thrown away, as the
// callers test failures.
QString pictureError(const QString &url, const HttpClientOptions &options)
{
    try {
        test::wait(RoleAIRequests::downloadPicture(url, {}, options));
    } catch (const VantiError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

} // namespace roleairequeststest

using namespace roleairequeststest;

class TestRoleAIRequests : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each row; the language is set by hand because error messages and the default
    // role name depend on it.
    void init()
    {
        test::resetGlobals();
        T::setChinese(false);
    }

    void choosesTheConfig_data()
    {
        QTest::addColumn<QString>("configs");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("active one") << R"([{"id":"a","isActive":"false"},{"id":"b","isActive":"true"}])" << "b";
        QTest::newRow("none active: first") << R"([{"id":"a"},{"id":"b","isActive":"false"}])" << "a";
        // Active means the text "true". A JSON true does not count, so the choice falls back to
        // the first config.
        QTest::newRow("boolean is not the text") << R"([{"id":"a"},{"id":"b","isActive":true}])" << "a";
        QTest::newRow("no config") << "[]" << "";
    }
    void choosesTheConfig()
    {
        QFETCH(QString, configs);
        QFETCH(QString, chosen);
        QList<Record> list;
        const Record parsed = *json::tryParse(configs);
        for (const Record &c : parsed)
            list.append(c);
        const Record config = RoleAIRequests::chooseApiConfig(list);
        // With an empty list the result must still be an object, so that reading id from it gives
        // empty text.
        QVERIFY(config.is_object());
        QCOMPARE(json::getString(config, "id"), chosen);
    }

    void visionConfigTakesTheVisionKeys()
    {
        const Record config{{"chatModel", "chat"}, {"apiBaseUrl", "http://a"}, {"apiKey", "k"},
                            {"visionModel", "vision"}, {"visionApiUrl", ""}, {"visionApiKey", "vk"},
                            {"apiSpec", "openai"}};
        // The vision model and key take the places of chatModel and apiKey. visionApiUrl is empty,
        // so apiBaseUrl keeps its value; the vision keys themselves are kept and the order does
        // not change.
        QCOMPARE(json::dump(RoleAIRequests::visionRequestConfig(config)),
                 std::string(R"({"chatModel":"vision","apiBaseUrl":"http://a","apiKey":"vk",)"
                             "\"visionModel\":\"vision\",\"visionApiUrl\":\"\",\"visionApiKey\":\"vk\",\"apiSpec\":\"openai\"}"));
    }

    void preparedRoleIsAllText()
    {
        const Record answer{{"name", 3}, {"description", {{"a", 1}}}, {"personality", nullptr}, {"tags", {"x"}}};
        // The number 3 becomes "3", the object its JSON text, null and missing fields empty text.
        // description is renamed to desp, and tags is not carried over.
        QCOMPARE(json::dump(RoleAIRequests::preparedRole(answer, QStringLiteral("/tmp/p.png"))),
                 std::string("{\"name\":\"3\",\"desp\":\"{\\\"a\\\":1}\",\"personality\":\"\",\"scenario\":\"\","
                             "\"first_message\":\"\",\"mes_example\":\"\",\"imported_image\":\"/tmp/p.png\"}"));
        T::setChinese(true);
        // An answer without a name gets a default in the user's language.
        QCOMPARE(json::getString(RoleAIRequests::preparedRole(Record::object(), {}), "name"),
                 QStringLiteral("未命名角色"));
    }

    void refererIsSchemeAndHost_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("referer");
        QTest::newRow("port and path dropped") << "https://example.org:8443/a/b?c=1" << "https://example.org";
        // Text with no scheme and host has nothing to cut, so it comes back unchanged.
        QTest::newRow("not an address") << "just text" << "just text";
    }
    void refererIsSchemeAndHost()
    {
        QFETCH(QString, source);
        QFETCH(QString, referer);
        QCOMPARE(RoleAIRequests::refererFor(source), referer);
    }

    void pictureDownloadsAreBounded()
    {
        LoopbackServer server;
        server.route("GET", "/big.png", ScriptedReply::text(QByteArray(4096, 'x'), 200, "image/png"));
        server.route("GET", "/gone.png", ScriptedReply::text("no", 404));
        HttpClientOptions small = RoleAIRequests::pictureFetchOptions();
        small.maxBodyBytes = 1024;
        // The 4096-byte body passes the 1024-byte cap. The message gives the cap in whole MiB, and
        // 1024 bytes round down to 0.
        QCOMPARE(pictureError(server.url(QStringLiteral("/big.png")), small),
                 QStringLiteral("the file is larger than 0 MiB"));
        QCOMPARE(pictureError(server.url(QStringLiteral("/gone.png")), small), QStringLiteral("HTTP 404"));
        QCOMPARE(pictureError(QStringLiteral("file:///etc/hostname"), small),
                 QStringLiteral("only http and https addresses are supported"));
        // Three downloads but two requests: the file address is turned away without a request to
        // the server.
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(RoleAIRequests::pictureFetchOptions().maxBodyBytes, 32 * 1024 * 1024);
        QCOMPARE(RoleAIRequests::pictureFetchOptions().idleTimeoutMs, 30'000);
    }

    // The image model's reply is bounded as an AI reply is: past the cap the drawing ends with
    // the reason in the user's language, and no picture is fetched.
    void avatarReplyIsBounded_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("en") << false;
        QTest::newRow("zh") << true;
    }
    void avatarReplyIsBounded()
    {
        QFETCH(bool, chinese);
        T::setChinese(chinese);
        LoopbackServer server;
        // The padding in the picture's address brings the reply to over 600 KiB, past the 512 KiB
        // cap set below, while the JSON stays well formed. Its size is the one reason to stop it.
        server.route("POST", "/v1/images/generations",
                     ScriptedReply::json("{\"data\":[{\"url\":\"" + server.url("/p.png").toUtf8() +
                                         "?" + QByteArray(600 * 1024, 'x') + "\"}]}"));
        const Record config{{"imageModel", "m"}, {"apiKey", "k"},
                            {"imageApiUrl", toStd(server.url(QStringLiteral("/v1")))}};
        AIRequestLimits limits;
        limits.maxReplyBytes = 512 * 1024;
        QString error;
        try {
            test::wait(RoleAIRequests::generateAvatar(config, QStringLiteral("a cat"),
                                                      QStringLiteral("1024x1024"),
                                                      RoleAIRequests::pictureFetchOptions(), limits));
        } catch (const VantiError &e) {
            error = e.message();
        }
        // The cap of 512 * 1024 bytes appears as 0.5 MB.
        QCOMPARE(error, chinese ? QStringLiteral("回复超过 0.5 MB，已停止接收")
                                : QStringLiteral("The reply is longer than 0.5 MB and was stopped"));
        // The one request is the POST; a second would be the fetch of the picture.
        QCOMPARE(server.requests().size(), 1);
        // Unless the caller sets less, the image client takes what an AI reply may be.
        QCOMPARE(OpenAIClientFactory::createImageClient(config)->http()->options().maxBodyBytes,
                 kMaxAiReplyBytes);
    }
};

VANTI_REGISTER_TEST(TestRoleAIRequests)
#include "tst_roleairequests.moc"
