// One turn of a chat session against the loopback server (OpenAI wire format) on a real
// database: what is stored, what is sent, what the user is told, and the busy flags.
#include "core/ai/ChatContextDebug.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatTurnRules.h"
#include "core/chat/MessageManager.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/Database.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "tests/core/chat/ChatTurnFixture.h"
#include "tests/core/chat/ContextFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/HeldPrepareService.h"
#include "tests/support/SettleWorkers.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"

#include <QBuffer>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <qcoro/qcorotimer.h>

using namespace vanti;
using namespace vanti::test;

namespace {

// Gives the first match in list order. A role that is absent yields a default-constructed Record
// instead of a test failure, so a caller that depends on the row being there has to check the
// number of rows itself.
Record rowOf(const QList<Record> &rows, const char *role)
{
    for (const Record &row : rows)
        if (json::getString(row, "role") == QLatin1String(role))
            return row;
    return Record();
}

// A soft-deleted row stays in the table with this flag set to 1. That is why the tests check the
// number of stored rows and this flag separately: a rolled-back turn still counts two rows.
bool deleted(const Record &row)
{
    return json::getInt(row, "is_deleted") == 1;
}

// Makes a one-colour picture in memory; only its size in pixels matters to the test that uses it.
// QBuffer writes straight into the byte array, so no file is needed at this point.
QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 1x1 GIF, written by hand: Qt reads GIF files but does not write them.
QByteArray tinyGif()
{
    return QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
}

QImage decodeDataUrl(const QString &url, QByteArray *format)
{
    // The first comma ends the header, as the base64 alphabet has none. For
    // "data:image/jpeg;base64,AAAA" the format becomes "data:image/jpeg;base64" and the rest is
    // decoded. Without a comma the index is -1, and both left() and mid() then take the whole
    // string.
    const qsizetype comma = url.indexOf(u',');
    *format = url.left(comma).toLatin1();
    // QImage finds the picture format from the bytes, not from the header, so the header has to be
    // compared on its own. Bytes that are no picture give a null image, whose size then fails the
    // caller's comparison.
    return QImage::fromData(QByteArray::fromBase64(url.mid(comma + 1).toLatin1()));
}

// Builds the part of a configuration that goes under "api": one regex rule with the placement
// "to_db". The switch is the text "true", not a boolean. With find "world" and replace "World", a
// reply "Hello world !x" is stored as "Hello World !x".
Record regexToDb(const char *find, const char *replace)
{
    return Record{{"regexEnabled", "true"},
                  {"regexSettings",
                   Record::array({Record{{"id", "r1"},
                                         {"scriptName", "rule"},
                                         {"findRegex", find},
                                         {"replaceString", replace},
                                         {"placement", "to_db"}}})}};
}

// A failing write: the database refuses an update of a message to exactly that content, or
// the soft delete of a message of that role, on every connection (the writer's too).
void refuseContent(const QString &content)
{
    DbService db;
    auto database = test::wait(db.database());
    // A named object lives until the function ends and so spans the exec() below; an unnamed
    // temporary would be gone at the end of its own statement.
    const DiskGuard::Allowed preparing("a test's own preparation");
    // Only an update of the content column is refused, so the insert of the reply's row still goes
    // through, and so does an update to a different text. RAISE(ABORT) fails the statement with
    // the given message, which the test later looks for in the toast.
    Statement st(*database, "CREATE TRIGGER refuse_content BEFORE UPDATE OF content ON messages "
                            "WHEN NEW.content = '" + toStd(content) + "' "
                            "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    st.exec();
}

void refuseDeleting(const char *role)
{
    DbService db;
    auto database = test::wait(db.database());
    const DiskGuard::Allowed preparing("a test's own preparation");
    // OLD.role limits the refusal to one side of the turn: with "assistant", the user's row can
    // still be soft-deleted. Updates that set is_deleted to something other than 1 pass as well.
    Statement st(*database, std::string("CREATE TRIGGER refuse_delete BEFORE UPDATE OF is_deleted "
                                        "ON messages WHEN NEW.is_deleted = 1 AND OLD.role = '") +
                                role + "' BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
    st.exec();
}

// These triggers are part of the database schema and outlast the connection that created them. IF
// EXISTS lets this run after the tests that made none.
void dropTriggers()
{
    DbService db;
    auto database = test::wait(db.database());
    const DiskGuard::Allowed preparing("a test's own preparation");
    database->exec("DROP TRIGGER IF EXISTS refuse_content");
    database->exec("DROP TRIGGER IF EXISTS refuse_delete");
}

} // namespace

// Qt Test runs a test slot once for each row of the slot of the same name ending in _data, or once
// if there is none, with init() before and cleanup() after each run. Most tests script the
// server's reply, open a session, send, and then compare three places: the recorded request, the
// stored rows, and the session's flags and toast.
class TestChatTurn : public ChatTurnCase
{
    Q_OBJECT

    const RecordedRequest &onlyRequest()
    {
        // On a mismatch QCOMPARE returns without a value, which a method returning a reference
        // cannot do. The lambda, called at once, takes that return: the failure is recorded and
        // the method itself goes on.
        [&] { QCOMPARE(m_server->requests().size(), 1); }();
        return m_server->requests().first();
    }

private Q_SLOTS:
    void init() { startCase(); }
    void cleanup()
    {
        // Qt Test calls this after a failed test too, so a trigger that refuses writes does not
        // stay behind for the next test.
        endCase();
        dropTriggers();
    }

    // A continue turn is the marker alone, blanks of any kind around it (as QString::trimmed
    // takes them), whatever its stored form; a long reply is told apart without decoding it.
    void continueTurnsAreTheMarkerAlone_data()
    {
        QTest::addColumn<Record>("content");
        QTest::addColumn<bool>("isContinue");
        const std::string marker = toStd(ChatTurnRules::continueSentinel);
        QTest::newRow("the marker") << Record(marker) << true;
        QTest::newRow("blanks and line breaks around") << Record(" \n\t" + marker + "\r\n ") << true;
        // These blanks take two or three bytes each in UTF-8 (U+00A0 is C2 A0, U+3000 is E3 80
        // 80), so a check that strips only single-byte blanks would fail this row.
        QTest::newRow("wide and no-break blanks around")
            << Record("\u3000\u00a0" + marker + "\u2028\u3000") << true;
        QTest::newRow("text before") << Record("Go on " + marker) << false;
        QTest::newRow("text after") << Record(marker + " please") << false;
        QTest::newRow("a letter after the blanks") << Record(marker + "\u3000x") << false;
        // E3 80 are the first two of the three bytes of U+3000. A cut blank is not a blank, so the
        // text counts as having something after the marker.
        QTest::newRow("a broken byte at the end") << Record(marker + "\xe3\x80") << false;
        QTest::newRow("a long reply") << Record(std::string(1 << 20, 'x')) << false;
        QTest::newRow("empty") << Record("") << false;
        // Content that is not text, here a number and below a null, has to be answered with false
        // instead of raising an error.
        QTest::newRow("a number") << Record(42) << false;
        QTest::newRow("null") << Record() << false;
    }
    void continueTurnsAreTheMarkerAlone()
    {
        QFETCH(Record, content);
        QFETCH(bool, isContinue);
        const Record message{{"role", "user"}, {"content", content}};
        QCOMPARE(ChatTurnRules::isContinueMessage(message), isContinue);
        // A list of one message is empty after filtering exactly when that message is the marker,
        // so the one expected value serves both calls.
        QCOMPARE(ChatTurnRules::filterContinueMessages({message}).isEmpty(), isContinue);
        // A list that holds none is handed on as it is: its long texts are not copied.
        const QList<Record> list{message, message};
        // isSharedWith() is true only while both lists use the same buffer. With two markers in
        // the list the filter has to build another, empty one, so the expected value is turned
        // round.
        QCOMPARE(ChatTurnRules::filterContinueMessages(list).isSharedWith(list), !isContinue);
    }

    // ---- A turn that succeeds ----

    void streamedReplyIsStoredExactly_data()
    {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("stored");

        // The pieces join to "Hello<pat/> world <PAT />!<pat ><Pat/>x". Without the tags, in any
        // letter case and with or without a blank or slash, this is "Hello world !x", and the rule
        // makes it "Hello World !x". The word "world" is split over two pieces, so the rule has to
        // work on the joined text.
        QTest::newRow("vibration tags and a stored-reply rule")
            << QString::fromStdString(json::dump(Record{{"api", regexToDb("world", "World")}}))
            << openAiStream({"Hel", "lo<pat/>", " wor", "ld <PAT />!", "<pat >", "<Pat/>x"})
            << "Hello World !x";
        // An empty stream is a success and keeps both rows, while an empty one-shot reply is a
        // failed turn, as the first row of the rollback test shows.
        QTest::newRow("a stream without text stores an empty reply")
            << "{}" << openAiStream({}) << "";
        // This error text arriving in the stream ends the reply but does not fail the turn: "Part"
        // is stored and no toast appears. Other cuts in the middle of a stream roll the turn back.
        QTest::newRow("an ignored stream error keeps what came")
            << "{}"
            << ScriptedReply::sse({openAiChunk("Part"),
                                   QByteArray("{\"error\":{\"message\":\"Bad state: No element\"}}")})
            << "Part";
        QTest::newRow("one character a piece")
            << "{}" << openAiStream({"a", "b", "c", "d", "e", "f", "g"}, 2) << "abcdefg";
    }
    void streamedReplyIsStoredExactly()
    {
        QFETCH(QString, patch);
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, stored);
        // The text goes in with blanks on both sides, and the checks below expect "hello" both in
        // the stored row and in the request, so it has to be trimmed before either is made.
        const ChatSession &session = sendFromInput(patch, reply, QStringLiteral("  hello  "));

        const QList<Record> rows = storedRows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(json::getString(rows[0], "content"), QStringLiteral("hello"));
        QCOMPARE(json::getString(rows[1], "role"), QStringLiteral("assistant"));
        QCOMPARE(json::getString(rows[1], "content"), stored);
        QVERIFY(!deleted(rows[0]) && !deleted(rows[1]));
        QCOMPARE(toastText(), QString());
        QCOMPARE(session.inputText(), QString());
        QVERIFY(!session.isLoading() && !session.isRequesting());

        const Record body = *json::tryParse(onlyRequest().body);
        QCOMPARE(body["stream"], Record(true));
        QCOMPARE(json::getString(body, "model"), QStringLiteral("gpt-test"));
        // The user's text has to be the last message sent: the assistant row that belongs to the
        // same turn must not follow it into the request.
        QCOMPARE(requestText(requestMessages(onlyRequest()).last()), QStringLiteral("hello"));
    }

    // ---- A turn that fails: rollback and advice ----

    void failedTurnIsRolledBackWithAdvice_data()
    {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("toast");

        const QByteArray unauthorized =
            "{\"error\":{\"message\":\"Incorrect API key provided\",\"code\":\"invalid_api_key\"}}";
        // The server's body is appended before arg() fills in the key, so %1 must be the only
        // place marker in the joined text; a body with a marker of its own would be changed too.
        const QString keyAdvice = QStringLiteral(
            "Possible reason: API key (%1...) is invalid, please check if the key is correct or "
            "has expired HTTP 401: ") + QString::fromUtf8(unauthorized);
        // Puts a key of its own into the configuration. Rows that do not use it keep the fixture's
        // key, which the toasts show as sk****AB.
        const auto withKey = [](const char *key) {
            return QString::fromStdString(json::dump(Record{{"api", {{"apiKey", key}}}}));
        };
        QTest::newRow("one-shot empty reply")
            << "{\"stream_enabled\":false}" << openAiWhole(QString()) << "Send message failed";
        QTest::newRow("401, key of 40: two and two characters shown")
            << "{}" << ScriptedReply::json(unauthorized, 401) << keyAdvice.arg("sk****AB");
        QTest::newRow("401, key of 6: one character shown")
            << withKey("abcdef") << ScriptedReply::json(unauthorized, 401) << keyAdvice.arg("a****");
        QTest::newRow("401, key of 3: none shown")
            << withKey("abc") << ScriptedReply::json(unauthorized, 401) << keyAdvice.arg("****");
        // The message matches two kinds of advice, the one for a timeout and the one for a bad
        // key, so this row fixes the order in which they are tried.
        const QByteArray both = "{\"error\":{\"message\":\"timeout: invalid api key\"}}";
        QTest::newRow("timeout and invalid api key: the key comes first")
            << "{\"stream_enabled\":false}" << ScriptedReply::json(both, 400)
            << QStringLiteral("Possible reason: API key (sk****AB...) is invalid, please check if "
                              "the key is correct or has expired HTTP 400: ")
                   + QString::fromUtf8(both);
        // The expected text has no HTTP part although a 401 is scripted: a missing key gives its
        // own advice, not the server's answer.
        QTest::newRow("no key") << withKey("") << ScriptedReply::json(unauthorized, 401)
                                << "Please set API key before using";
        ScriptedReply dropped = openAiStream({"Half a rep", "ly"}, 5);
        dropped.chunks.removeLast(); // no [DONE]
        // With neither [DONE] nor an orderly end, the text counts as cut off. "Half a reply" has
        // arrived by then, yet the turn is rolled back. A page closed in mid-stream is treated
        // differently: there the received part is kept.
        dropped.dropMidStream = true;
        QTest::newRow("connection dropped mid-stream")
            << "{}" << dropped
            << "Possible reason: network connection problem, please check your network status and "
               "try again The reply was cut off: Connection closed";
        // A line that never ends is stopped at the event-stream parser's limit, as a cut
        // reply: taken back, with the reason.
        ScriptedReply endless = openAiStream({"Half a rep", "ly"}, 5);
        endless.chunks.removeLast(); // no [DONE]
        endless.chunks << ScriptedReply::Chunk{0, "data: "};
        // Seventeen pieces of 1 MiB without a line break follow "data: ", so the line grows to 17
        // MiB and passes the 16 MB limit during the last piece.
        for (int i = 0; i < 17; ++i)
            endless.chunks << ScriptedReply::Chunk{0, QByteArray(1024 * 1024, 'a')};
        QTest::newRow("a line past the parser's limit")
            << "{}" << endless
            << "Send message failed (API Key: sk****AB...): The reply is longer than 16 MB in one "
               "piece and was stopped";
        // The temperature is kept as text, so a bad value only shows when the turn is run. It
        // fails the turn like a server error does, with the rows taken back and the value quoted
        // in the toast.
        QTest::newRow("a temperature that is not a number")
            << "{\"api\":{\"enableTemperature\":\"true\",\"temperature\":\"warm\"}}"
            << openAiStream({"never"})
            << "Send message failed (API Key: sk****AB...): The temperature is not a number: warm";
    }
    void failedTurnIsRolledBackWithAdvice()
    {
        QFETCH(QString, patch);
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, toast);
        const ChatSession &session = sendFromInput(patch, reply, QStringLiteral("hello"));

        QCOMPARE(toastText(), toast);
        // A failed turn puts the text back into the input box so that it can be sent again; after
        // a successful one the box is empty.
        QCOMPARE(session.inputText(), QStringLiteral("hello"));
        QVERIFY(!session.isLoading() && !session.isRequesting());
        // Both rows are soft-deleted; the deletions are not waited for.
        QTRY_VERIFY(storedRows().size() == 2 && deleted(storedRows()[0]) && deleted(storedRows()[1]));
        // The session's own message list is emptied apart from the stored rows, and also without
        // the send waiting for it, so it is polled too.
        QTRY_VERIFY(session.fields().messages.isEmpty());
        QCOMPARE(m_server->openConnections(), 0);
    }

    // The configuration's value counts only if its switch is on and a value is present; otherwise
    // the global value is used if the global switch is on. With both off, the body must not
    // contain the key at all.
    void temperatureSources_data()
    {
        QTest::addColumn<QString>("api");
        QTest::addColumn<bool>("globalOn");
        QTest::addColumn<QString>("sent"); // the body's "temperature", "none" when absent

        QTest::newRow("the config's own") << "{\"enableTemperature\":\"true\",\"temperature\":\"0.7\"}"
                                          << true << "0.7";
        QTest::newRow("config on without a value: the global one")
            << "{\"enableTemperature\":\"true\"}" << true << "0.25";
        QTest::newRow("config off: the global one")
            << "{\"enableTemperature\":\"false\",\"temperature\":\"0.7\"}" << true << "0.25";
        QTest::newRow("neither") << "{}" << false << "none";
    }
    void temperatureSources()
    {
        QFETCH(QString, api);
        QFETCH(bool, globalOn);
        QFETCH(QString, sent);
        PreferenceStore::instance().setBoolLater(QStringLiteral("enable_temperature"), globalOn);
        // The global value is set in every row, even where its switch is off. The last row
        // therefore shows that the switch decides, not the absence of a value.
        PreferenceStore::instance().setDoubleLater(QStringLiteral("temperature"), 0.25);
        m_server->route("POST", "/v1/chat/completions", openAiStream({"ok"}));
        ChatSession &session = open(Record{{"api", *json::tryParse(api)}});
        send(session, QStringLiteral("hi"));
        const Record body = *json::tryParse(onlyRequest().body);
        QCOMPARE(body.contains("temperature") ? json::toText(body["temperature"]) : QStringLiteral("none"),
                 sent);
    }

    // ---- Pictures, the continue sentinel, extra context ----

    void picturesAreBoundedAndEmbedded()
    {
        QTemporaryDir dir;
        const auto write = [&](const QString &name, const QByteArray &bytes) {
            QFile file(dir.filePath(name));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            return file.fileName();
        };
        // The longer side is limited to 1024: 3000 x 1500 becomes 1024 x 512, as 1500 * 1024 /
        // 3000 = 512. The 800 x 600 picture keeps its size but is still sent as JPEG.
        const QString big = write(QStringLiteral("big.png"), pngOf(3000, 1500));
        const QString small = write(QStringLiteral("small.png"), pngOf(800, 600));
        // The extension is in capitals on purpose for the check: the file must still be taken as a
        // GIF, sent byte for byte, and its cached copy must end in ".gif".
        const QString gif = write(QStringLiteral("tiny.GIF"), tinyGif());
        const QString missing = dir.filePath(QStringLiteral("gone.png"));
        m_server->route("POST", "/v1/chat/completions", openAiStream({"Nice pictures."}));
        ChatSession &session = open(Record{{"api", {{"visionModel", "gpt-vision"}}}});
        // One of the four paths does not exist. It is left out without failing the turn, and the
        // other three keep their order, which the checks on urls[0] to urls[2] rely on.
        session.setSelectedImages({big, missing, small, gif});
        session.setInputText(QStringLiteral("look"));
        send(session);

        const Record body = *json::tryParse(onlyRequest().body);
        // With pictures attached the request goes to the configured vision model and not to
        // "gpt-test", the model of a plain text turn.
        QCOMPARE(json::getString(body, "model"), QStringLiteral("gpt-vision"));
        const QStringList urls = requestImages(requestMessages(onlyRequest()).last());
        QCOMPARE(urls.size(), 3);
        QByteArray format;
        const QImage first = decodeDataUrl(urls[0], &format);
        QCOMPARE(format, QByteArray("data:image/jpeg;base64"));
        QCOMPARE(first.size(), QSize(1024, 512));
        const QImage second = decodeDataUrl(urls[1], &format);
        QCOMPARE(format, QByteArray("data:image/jpeg;base64"));
        QCOMPARE(second.size(), QSize(800, 600));
        QCOMPARE(urls[2], QStringLiteral("data:image/gif;base64,") + QString::fromLatin1(tinyGif().toBase64()));

        // The stored turn names the cached copies; the request carried them only this once.
        const QString content = json::getString(storedRows()[0], "content");
        const QStringList lines = content.split(u'\n');
        // The text, one empty line and one line for each of the three pictures that could be read:
        // 1 + 1 + 3 = 5.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QStringLiteral("look"));
        QCOMPARE(lines[1], QString());
        for (int i = 2; i < 5; ++i)
            QVERIFY2(lines[i].startsWith(QLatin1String("![Image](rel://image_cache/")), qPrintable(lines[i]));
        QVERIFY(lines[4].endsWith(QLatin1String(".gif)")));
        QVERIFY(session.fields().selectedImages.isEmpty());
    }

    void continueSentinelIsStoredAndSent()
    {
        m_server->route("POST", "/v1/chat/completions", openAiStream({"And then..."}));
        ChatSession &session = open();
        session.setInputText(QStringLiteral("half typed"));
        wait(session._handleContinueChat());

        QCOMPARE(json::getString(storedRows()[0], "content"), ChatTurnRules::continueSentinel);
        QCOMPARE(requestText(requestMessages(onlyRequest()).last()), ChatTurnRules::continueSentinel);
        // A turn with its own text leaves the input box alone.
        QCOMPARE(session.inputText(), QStringLiteral("half typed"));
        QTRY_COMPARE(session.fields().messages.size(), 2);
        // Two messages are in the list, the marker and the reply. Filtering leaves the reply
        // alone, so the marker is stored and sent but can be kept out of what is shown.
        QCOMPARE(ChatTurnRules::filterContinueMessages(session.fields().messages).size(), 1);
    }

    void extraContextIsTheLastRow()
    {
        m_server->route("POST", "/v1/chat/completions", openAiStream({"Shorter."}));
        ChatSession &session = open();
        send(session, QStringLiteral("Tell me a story"), QStringLiteral("Make it shorter"));
        const QList<Record> sent = requestMessages(onlyRequest());
        // The extra context is a system message placed after the user's text, not next to the
        // system prompt at the start, so the user's text becomes the last but one.
        QCOMPARE(json::getString(sent.last(), "role"), QStringLiteral("system"));
        QCOMPARE(requestText(sent.last()), QStringLiteral("Make it shorter"));
        QCOMPARE(requestText(sent[sent.size() - 2]), QStringLiteral("Tell me a story"));
        QCOMPARE(json::getString(ChatContextDebug::lastContextMessages().last(), "content"),
                 QStringLiteral("Make it shorter"));
    }

    void leadingAssistantFix_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<int>("rows");
        QTest::newRow("DeepSeek with its path") << "https://api.deepseek.com/v1" << 3;
        QTest::newRow("DeepSeek root with the slash") << "https://api.deepseek.com/" << 3;
        // The host alone is not enough to match: without a slash after it the list stays as it
        // was, with four rows.
        QTest::newRow("DeepSeek root without the slash") << "https://api.deepseek.com" << 4;
        QTest::newRow("another provider") << "https://api.openai.com/v1" << 4;
    }
    void leadingAssistantFix()
    {
        QFETCH(QString, baseUrl);
        QFETCH(int, rows);
        // The two greetings have the same role and text and differ only in their timestamp. That
        // shows which one was removed: "t0" goes, "t9" moves up to index 1, and the four rows
        // become three. Just one leading assistant row is taken out, even if another follows.
        const Record greeting{{"role", "assistant"}, {"content", "Hi!"}, {"timestamp", "t0"}};
        QList<Record> context{Record{{"role", "system"}, {"content", "S"}}, greeting,
                              Record{{"role", "assistant"}, {"content", "Hi!"}, {"timestamp", "t9"}},
                              Record{{"role", "user"}, {"content", "U"}}};
        ChatTurnRules::applyLeadingAssistantFix(
            context, Record{{"api", {{"apiBaseUrl", toStd(baseUrl)}}}});
        QCOMPARE(context.size(), rows);
        if (rows == 3)
            QCOMPARE(json::getString(context[1], "timestamp"), QStringLiteral("t9"));
    }

    // ---- Busy flags, lifetime, cancellation ----

    void secondSendWhileLoadingDoesNothing()
    {
        m_server->route("POST", "/v1/chat/completions", openAiStream({"slow", " reply"}, 100));
        ChatSession &session = open();
        detach(session._sendMessage(QStringLiteral("first")));
        QTRY_VERIFY(session.isLoading());
        // A refused send has to return before it logs anything, so this entry must still be the
        // last one afterwards. An entry behind it would mean that a second turn had begun.
        ThinkingLog::log(QStringLiteral("marker"));
        send(session, QStringLiteral("second"));
        QCOMPARE(ThinkingLog::logs().last(), QStringLiteral("marker"));
        QTRY_VERIFY(!session.isRequesting());
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(storedRows().size(), 2);
    }

    void turnDuringAfterReplyKeepsBothFlags()
    {
        // Queued replies are handed out in the order of the requests: the first turn gets "one",
        // the second the slower reply, which is still streaming when the first turn's 250 ms of
        // after-reply work are over.
        m_server->enqueue(openAiStream({"one"}));
        m_server->enqueue(openAiStream({"tw", "o,", " st", "ill", " going"}, 80));
        ChatSession &session = open();
        int afterReplies = 0;
        bool firstAfterReplyDone = false;
        session.setAfterReplyHook([&]() -> QCoro::Task<void> {
            // Only the first turn's hook sleeps; the second one's returns at once. The counter and
            // the flag are captured by reference, so they have to outlive both turns.
            if (++afterReplies == 1) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(250));
                firstAfterReplyDone = true;
            }
        });
        detach(session._sendMessage(QStringLiteral("first")));
        // The first reply is in: its after-reply work runs, the input box is free.
        QTRY_VERIFY(afterReplies == 1 && !session.isLoading());
        // The two flags cover different spans: isLoading() ends with the reply, while
        // isRequesting() lasts until the after-reply work is done too.
        QVERIFY(session.isRequesting());
        detach(session._sendMessage(QStringLiteral("second")));
        QTRY_VERIFY(m_server->requests().size() == 2);
        QVERIFY(session.isLoading());
        // The first turn ends while the second streams: the second's flags stay.
        QTRY_VERIFY(firstAfterReplyDone);
        // The first turn has closed its own cycle and one is left open. Flags that were simply
        // cleared at the end of a turn would now be false although the second is still running.
        QTRY_COMPARE(session.cycles().openCount(), 1);
        QVERIFY(session.isLoading());
        QVERIFY(session.isRequesting());
        QVERIFY(ChatSessionRegistry::anyRequesting());
        QTRY_VERIFY(!session.isRequesting());
        QVERIFY(!session.isLoading());
        QCOMPARE(json::getString(storedRows().last(), "content"), QStringLiteral("two, still going"));
    }

    void closingMidStreamStoresTheReceivedPrefix()
    {
        ScriptedReply reply = openAiStream({"The first", " words", " and more", " to come"}, 0);
        // Index 2 is " and more", so just "The first" and " words" arrive. Ten seconds is longer
        // than the five that the QTRY macros wait by default.
        reply.chunks[2].delayMs = 10'000; // the rest never comes in time
        m_server->route("POST", "/v1/chat/completions", reply);
        ChatSession &session = open();
        QString shown;
        connect(&session, &ChatSession::streamedText, this,
                [&](qint64, const QString &text) { shown = text; });
        detach(session._sendMessage(QStringLiteral("go")));
        QTRY_COMPARE(shown, QStringLiteral("The first words"));
        QCOMPARE(m_server->openConnections(), 1);
        // The session is destroyed here and the reference to it must not be used any more; the
        // checks below ask only the server, the database and the registry.
        m_session.reset(); // the page closes

        QTRY_COMPARE(m_server->openConnections(), 0);
        QTRY_COMPARE(json::getString(storedRows().value(1), "content"), QStringLiteral("The first words"));
        const QList<Record> rows = storedRows();
        QVERIFY(!deleted(rows[0]) && !deleted(rows[1]));
        QCOMPARE(toastText(), QString());
        QVERIFY(!ChatSessionRegistry::anyRequesting());
    }

    // A page closed while the request is being built on a worker sends nothing.
    void closingWhileTheRequestIsBuiltSendsNothing()
    {
        m_server->route("POST", "/v1/chat/completions", openAiStream({"never"}));
        ChatSession &session = open();
        auto service = std::make_shared<HeldPrepareService>(*m_server);
        // If a check fails and the test returns early, the guard still releases the held worker.
        // On the normal path release() is called twice, so the second call has to do no harm. The
        // captured shared pointer keeps the service alive until then.
        const auto releasing = qScopeGuard([service] { service->release(); });
        session.setChatService(service);
        // The task is kept instead of detached, so that the test can wait for its end below; only
        // then does a count of zero opened streams mean that none will follow.
        auto sending = session._sendMessage(QStringLiteral("go"));
        QTRY_VERIFY(service->holding());
        // The session has to be closed before the release: the request then finishes being built
        // for a page that is already gone, and must not be sent.
        session.dispose();
        service->release();
        test::wait(std::move(sending));
        QCOMPARE(service->opened(), 0);
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(toastText(), QString());
        QVERIFY(!ChatSessionRegistry::anyRequesting());
    }

    void cancellingStreamsClosesTheConnectionAndEndsTheTurn()
    {
        ScriptedReply reply = openAiStream({"Start", " and", " more"}, 0);
        reply.chunks[1].delayMs = 10'000;
        m_server->route("POST", "/v1/chat/completions", reply);
        ChatSession &session = open();
        QString shown;
        connect(&session, &ChatSession::streamedText, this,
                [&](qint64, const QString &text) { shown = text; });
        detach(session._sendMessage(QStringLiteral("go")));
        // The reply is streaming: an open connection alone is not enough, as a cancel before
        // the request leaves the client drops the request and leaves that unused connection
        // to the network manager's pool, which the server then never sees close.
        QTRY_COMPARE(shown, QStringLiteral("Start"));
        QCOMPARE(session.runningStreamCount(), 1);
        QCOMPARE(m_server->openConnections(), 1);
        session.cancelStreams(); // a new topic, a reset
        QTRY_COMPARE(m_server->openConnections(), 0);
        QTRY_VERIFY(!session.isRequesting());
        QCOMPARE(toastText(), QString());
        QCOMPARE(storedRows().size(), 2); // a new topic or a reset decides about the rows
    }

    void sendBeforeSetUpIsRefused()
    {
        m_server->route("POST", "/v1/chat/completions", openAiStream({"never"}));
        // This session is made directly, without its set-up having run. A refused send must leave
        // no trace: no request, no row, and the typed text still in the input box.
        ChatSession session(storeTurnChat(*m_server));
        QVERIFY(!session.isReady());
        QVERIFY(!session.canSend());
        session.setInputText(QStringLiteral("too early"));
        send(session);
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(storedRows().isEmpty());
        QCOMPARE(session.inputText(), QStringLiteral("too early"));

        // A set-up that fails says so and leaves the session refusing.
        PreferenceStore::instance().setStringLater(QStringLiteral("custom_prompts"), QStringLiteral("{not json"));
        wait(session._initServices());
        QVERIFY(toastText().startsWith(QLatin1String("Chat set-up failed: ")));
        QVERIFY(!session.isReady());
        PreferenceStore::instance().removeLater(QStringLiteral("custom_prompts"));
        // A failed set-up is not final: with the broken preference removed, the same session can
        // be set up again and then sends.
        wait(session._initServices());
        QVERIFY(session.canSend());
    }

    // ---- After the final write ----

    void afterReplyWorkReadsTheFinalTextAndItsFailureKeepsTheTurn()
    {
        m_server->route("POST", "/v1/chat/completions", openAiStream({"Fin", "al", " text<pat/>"}));
        ChatSession &session = open();
        QString storedWhenAfterReplyRan;
        session.setAfterReplyHook([&]() -> QCoro::Task<void> {
            // The hook reads the database, not the session. Finding "Final text" there, without
            // the tag, shows that the final write was finished before the hook began.
            storedWhenAfterReplyRan = json::getString(storedRows().value(1), "content");
            throw VantiError(QStringLiteral("memory extraction exploded"));
            // This line is never reached, but without a co_ keyword in its body the lambda would
            // not be a coroutine, and the exception would leave the call itself instead of being
            // carried by the task.
            co_return;
        });
        send(session, QStringLiteral("hi"));
        QCOMPARE(storedWhenAfterReplyRan, QStringLiteral("Final text"));
        const QList<Record> rows = storedRows();
        QVERIFY(!deleted(rows[0]) && !deleted(rows[1]));
        QCOMPARE(toastText(), QString());
        QVERIFY(!session.isRequesting());
    }

    void failedFinalWriteIsReportedWithoutRollback()
    {
        m_server->route("POST", "/v1/chat/completions", openAiStream({"Never ", "stored"}));
        // The trigger compares the whole text, so it is the final write of "Never stored" that
        // fails. The reply did arrive, so the failure is only reported: both rows stay, and the
        // after-reply hook, which relies on the stored text, is not run.
        refuseContent(QStringLiteral("Never stored"));
        ChatSession &session = open();
        bool afterReply = false;
        session.setAfterReplyHook([&]() -> QCoro::Task<void> {
            afterReply = true;
            co_return;
        });
        send(session, QStringLiteral("hi"));
        QVERIFY(toastText().startsWith(QLatin1String("Saving the reply failed: ")));
        QVERIFY(toastText().contains(QLatin1String("disk I/O error")));
        QVERIFY(!afterReply);
        const QList<Record> rows = storedRows();
        QCOMPARE(rows.size(), 2);
        QVERIFY(!deleted(rows[0]) && !deleted(rows[1]));
        QVERIFY(!session.isRequesting());
    }

    void failingRollbackDeletionIsLoggedAndTheRestRuns()
    {
        m_server->route("POST", "/v1/chat/completions", ScriptedReply::json("{\"error\":\"boom\"}", 500));
        // Only the deletion of the reply's row is refused. The rest of the rollback must not
        // depend on it: the text returns to the input box, the advice is shown and the user's row
        // is deleted.
        refuseDeleting("assistant");
        ChatSession &session = open();
        send(session, QStringLiteral("hello"));
        QCOMPARE(session.inputText(), QStringLiteral("hello"));
        QVERIFY(toastText().startsWith(QLatin1String("Send message failed (API Key: sk****AB...): ")));
        QTRY_VERIFY(deleted(rowOf(storedRows(), "user")));
        QVERIFY(settleWorkers()); // the refused deletion has ended
        QVERIFY(!deleted(rowOf(storedRows(), "assistant")));
        QVERIFY(!session.isRequesting());
    }

    // ---- Reading the history ----

    void tailReadGivesTheSameRequestAsAWholeRead()
    {
        // Both assemblies carry the current time to the minute, and they are made one after
        // the other: a running clock can pass a minute between them.
        Clock::setFixed(QDateTime(QDate(2024, 1, 1), QTime(11, 0)));
        StorageService storage;
        QList<Record> batch;
        // Every seventh message from 3 on is a system row and every fifth from 4 on is blank;
        // number 59, the newest, is both. A read from the tail thus meets rows that do not count
        // towards the limits and has to reach further back to make up for them.
        for (int i = 0; i < 60; ++i) {
            const char *role = i % 7 == 3 ? "system" : (i % 2 ? "assistant" : "user");
            const QString content = i % 5 == 4 ? QStringLiteral("   ") : QStringLiteral("message %1").arg(i);
            batch << Record{{"role", role},
                            {"content", toStd(content)},
                            {"timestamp", toStd(QStringLiteral("2024-01-01T10:%1:00.000000")
                                                    .arg(i, 2, 10, QLatin1Char('0')))}};
        }
        DbService db;
        m_server->route("POST", "/v1/chat/completions", openAiStream({"ok"}));
        // The limits are far below 60 messages, so the history has to be cut, and both ways of
        // reading it must cut at the same place.
        const Record record = storeTurnChat(
            *m_server, Record{{"override_global_settings", true},
                              {"conversation_history_count", 8},
                              {"conversation_max_tokens", 1500},
                              {"recent_history_count", 5},
                              {"role_play_enabled", true},
                              {"role", {{"id", "r1"}, {"name", "Ada"}, {"system_prompt", "Be Ada."}}}});
        wait(db.saveChatMessages(kTurnChat, batch));
        QList<Record> whole = wait(storage.getChatMessages(kTurnChat));
        whole.erase(std::remove_if(whole.begin(), whole.end(),
                                   [](const Record &m) { return json::getString(m, "role") == QLatin1String("system"); }),
                    whole.end());

        m_session = openSession(record);
        send(*m_session, QStringLiteral("and now?"));
        const QList<Record> fromTail = ChatContextDebug::lastContextMessages();
        // The whole history was read before the send, so the new user message is added by hand;
        // the session's own assembly already has it.
        whole.append(Record{{"role", "user"}, {"content", "and now?"}});
        const QList<Record> fromWhole = wait(ChatContextBuilder::getContextMessages(
            m_session->contextSources(), m_session->chatRecord(), whole));
        QCOMPARE(json::dumpQ(rolesAndContents(fromTail)), json::dumpQ(rolesAndContents(fromWhole)));
        // Two lists that are both nearly empty would also be equal, so this makes sure that a real
        // part of the history came through.
        QVERIFY2(fromTail.size() > 6, qPrintable(json::dumpQ(rolesAndContents(fromTail))));
        QCOMPARE(requestMessages(onlyRequest()).size(), fromWhole.size());
    }
};

// The .moc file has to be included below because the Q_OBJECT class is defined in a .cpp file,
// where its generated code needs to see the definition.
VANTI_REGISTER_TEST(TestChatTurn)
#include "tst_chatturn.moc"
