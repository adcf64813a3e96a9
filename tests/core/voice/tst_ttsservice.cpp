// The voice call's speech synthesis against the loopback server as the speech endpoint: the text
// that is spoken, the cache key and files in the documents folder, the MP3 check, the standard
// and fallback ways with their error texts, the request, the raw copies and the cache sweep.
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/PathUtils.h"
#include "core/voice/SpeechService.h"
#include "core/voice/TtsService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TestMain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

using namespace vanti;
using namespace vanti::test;
using namespace Qt::StringLiterals;

namespace tts_test {

// Names come back sorted. A folder that does not exist gives an empty list, so a check for "no
// files" holds whether the service never created the folder or left it empty.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// A file that cannot be opened reads as empty bytes, the same as an empty file. Comparing the
// result with non-empty audio therefore also proves that the file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, because init() removes the cache folder before every test. The
// file is closed on return, so its bytes are on disk before the service looks. A failing check in
// here marks the test as failed but returns from this helper alone; the calling test runs on.
void placeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Bytes that are no MP3, with a frame sync only at `syncAt` (none when negative).
QByteArray withSyncAt(qsizetype size, qsizetype syncAt)
{
    QByteArray bytes(size, 'x');
    // The mark takes two bytes, so syncAt may be at most size - 2. The filler 'x' is 0x78 and
    // cannot be taken for the 0xFF that starts a frame sync.
    if (syncAt >= 0) {
        bytes[syncAt] = char(0xFF);
        bytes[syncAt + 1] = char(0xFB);
    }
    return bytes;
}

} // namespace tts_test

using namespace tts_test;

// Each test runs against a loopback server that init() builds anew, with empty cache and debug
// folders. A test scripts the reply through m_audio and m_status, calls a TtsService, then judges
// it by the returned path or error text, the files on disk and the number of requests the server
// recorded. That count is what tells a cache hit, a single attempt and a standard try followed by
// the fallback apart.
class TestTtsService : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    // The route set up in init() reads this and m_status when a request arrives, so a test may
    // change them between two calls to script different replies.
    QByteArray m_audio;
    int m_status = 200;

    // Asks the current m_server for its address, so call it after any replacement of the server.
    // The parameters are a query string, which lets a test vary them without rebuilding the
    // record.
    Record api(const QString &params = QStringLiteral("voice=v1")) const
    {
        return Record{{"apiBaseUrl", toStd(m_server->url(QStringLiteral("/v1")))},
                      {"apiKey", "sk-test"},
                      {"speechModel", "tts-m"},
                      {"speechModelParams", toStd(params)}};
    }
    // Without an argument the record still holds language_params, as an empty text. That differs
    // from a record lacking the member, which cachedFileServesARoleWithoutParameters() needs for
    // its error.
    static Record role(const QString &languageParams = QString())
    {
        return Record{{"language_params", toStd(languageParams)}};
    }

    // Counts requests to the path under the default base address. A test that sends elsewhere,
    // such as request(), has to look at the server's full list instead.
    int speechRequests() const
    {
        int n = 0;
        for (const RecordedRequest &r : m_server->requests())
            n += r.path == "/v1/audio/speech" ? 1 : 0;
        return n;
    }

    // Turns the outcome into one string to compare. A success yields the path inside a "no
    // failure" text, so an unexpected success shows up in the failed comparison. Exceptions other
    // than VantiError pass through.
    static QString failureOf(TtsService &service, const QString &text, const Record &apiConfig,
                             const Record &roleConfig)
    {
        try {
            const QString path = wait(service.generateAudio(text, apiConfig, roleConfig));
            return QStringLiteral("<no failure: ") + path + u'>';
        } catch (const VantiError &e) {
            return e.message();
        }
    }

    // Takes the name from cacheKey() itself, so tests using it check where a file lies but not
    // whether the key is right. The literal digits in cacheKey() cover that.
    QString standardPath(const QString &text, const Record &apiConfig, const Record &roleConfig) const
    {
        return TtsService::cacheDir() + u'/' + TtsService::cacheKey(apiConfig, roleConfig, text) +
               QStringLiteral(".mp3");
    }

private Q_SLOTS:
    // Runs once, ahead of the first init(), which already asks TtsService for its folders.
    void initTestCase() { PathUtils::init(); }

    // Qt Test calls this before every test function and again for every data row, so no row sees
    // the files, settings or requests of another.
    void init()
    {
        resetGlobals();
        {
            // The inner braces end this object right after the clearing, so it does not cover what
            // the service does later in the test.
            const DiskGuard::Allowed preparing("a test's own preparation");
            PreferenceStore::instance().clear();
        }
        // At probability 0 a sweep deletes nothing, as the first row of sweep() confirms, so files
        // that a test placed or produced stay put.
        QVERIFY(wait(SpeechService::setCacheClearProbability(0.0)));
        // Keys depend on text and parameters, and many tests speak "Hello" with the same ones. A
        // file left by an earlier test would be served from the cache and make the request counts
        // wrong.
        QDir(TtsService::cacheDir()).removeRecursively();
        QDir(TtsService::debugDir()).removeRecursively();
        QLoggingCategory::setFilterRules(QString());
        m_audio = toneMp3('a');
        m_status = 200;
        m_server = std::make_unique<LoopbackServer>();
        m_server->route("POST", "/v1/audio/speech", [this](const RecordedRequest &) {
            ScriptedReply reply;
            reply.status = m_status;
            reply.body = m_audio;
            reply.headers = {{"Content-Type", "audio/mpeg"}};
            return reply;
        });
    }

    // Runs after failed checks and early returns too, so the debug rule set in
    // rawCopiesOnlyWithDebugOutput() cannot leak into later tests.
    void cleanup() { QLoggingCategory::setFilterRules(QString()); }

    // ---- What is spoken ----

    void preprocess_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("asides in full-width brackets") << u"（笑）你好【动作】"_s << u"你好"_s;
        // The span runs from the first opening bracket to the first closing one: "(b(c)" goes, and
        // "d)e" is left with its unmatched bracket.
        QTest::newRow("spans do not nest") << u"a(b(c)d)e"_s << u"ad)e"_s;
        QTest::newRow("tags go, the text between stays") << u"<b>x</b>"_s << u"x"_s;
        QTest::newRow("a span reaches over line breaks") << u"a[b\nc]d"_s << u"ad"_s;
        QTest::newRow("an opening without its closing stays") << u"a{b"_s << u"a{b"_s;
        QTest::newRow("braces of both widths") << u"a{b}c｛d｝e"_s << u"ace"_s;
        QTest::newRow("pictographs go") << u"hi \U0001F600\u2600\u2B50!"_s << u"hi !"_s;
        QTest::newRow("mahjong and domino tiles stay") << u"\U0001F030\U0001F09F"_s
                                                       << u"\U0001F030\U0001F09F"_s;
        // Cutting the aside alone would leave two blanks after "Hello". One is expected, so the
        // outer blank goes as well while the one before the aside is kept.
        QTest::newRow("the blank before an aside stays: no final trim") << u"Hello (wave) "_s << u"Hello "_s;
    }
    void preprocess()
    {
        QFETCH(QString, text);
        QFETCH(QString, spoken);
        QCOMPARE(TtsService::preprocess(text), spoken);
    }

    void textErrors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("failure");
        // Both languages expect the same Chinese sentence, so these messages do not follow the
        // language setting. The wording tells text that was blank from the start from text that
        // preprocessing emptied.
        for (const bool chinese : {false, true}) {
            const char *lang = chinese ? "zh" : "en";
            QTest::addRow("blank (%s)", lang) << u" \n "_s << chinese << u"文本为空，无法生成语音"_s;
            QTest::addRow("an aside only (%s)", lang)
                << u"（笑）"_s << chinese << u"预处理后文本为空，无法生成语音"_s;
            // Removing both pictographs leaves the blank between them, which must still count as
            // empty text.
            QTest::addRow("emoji only (%s)", lang)
                << u"\U0001F600 \u2764"_s << chinese << u"预处理后文本为空，无法生成语音"_s;
        }
    }
    void textErrors()
    {
        QFETCH(QString, text);
        QFETCH(bool, chinese);
        QFETCH(QString, failure);
        T::setChinese(chinese);
        TtsService service;
        QCOMPARE(failureOf(service, text, api(), role()), failure);
        // Text that is rejected must not cost a request, neither by the standard way nor by the
        // fallback.
        QCOMPARE(speechRequests(), 0);
    }

    // ---- The cache key ----

    void cacheKey()
    {
        const Record apiConfig{{"apiBaseUrl", "http://127.0.0.1:8000/v1"},
                               {"speechModel", "tts-m"},
                               {"speechModelParams", "voice=v1"}};
        QCOMPARE(QString::fromUtf8(TtsService::cacheKeyText(apiConfig, role(), u"Hello"_s)),
                 uR"({"text":"Hello","model":"tts-m","languageParams":{},"speechModelParams":{"voice":"v1"}})"_s);
        // The digits are a literal on purpose. If the way the key is made changes, this fails,
        // where otherwise files already in the users' cache would silently no longer be found.
        QCOMPARE(TtsService::cacheKey(apiConfig, role(), u"Hello"_s),
                 u"8db768cd434dfc7f7c2253c29209108dd8bee1a1"_s);

        // Another provider address or key: the same file.
        Record elsewhere = apiConfig;
        elsewhere["apiBaseUrl"] = "https://example.invalid/v1";
        elsewhere["speechApiUrl"] = "https://speech.invalid";
        elsewhere["apiKey"] = "sk-other";
        QCOMPARE(TtsService::cacheKey(elsewhere, role(), u"Hello"_s),
                 u"8db768cd434dfc7f7c2253c29209108dd8bee1a1"_s);

        // Members in the order of first appearance, leaves as text, no model as null.
        const Record noModel{{"speechModelParams", "z=1&a.y=2&a.b=3&z=4"}};
        QCOMPARE(QString::fromUtf8(TtsService::cacheKeyText(noModel, role(u"speed=1.5"_s), u"Hi"_s)),
                 uR"({"text":"Hi","model":null,"languageParams":{"speed":"1.5"},"speechModelParams":{"z":"4","a":{"y":"2","b":"3"}}})"_s);
    }

    // ---- The MP3 check ----

    void mp3Check_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("mp3");
        // The first two bytes are a valid sync, so this row fails on length alone. The next row
        // adds one byte and passes.
        QTest::newRow("three bytes") << QByteArray("\xFF\xFB\x90", 3) << false;
        QTest::newRow("four bytes") << QByteArray("\xFF\xFB\x90\x00", 4) << true;
        QTest::newRow("ID3 tag") << QByteArray("ID3\x04") << true;
        // Together with the next row this bounds the search: a sync at 1000 is found and one at
        // 1030 is not, although both arrays are 2048 bytes long.
        QTest::newRow("a sync at 1000") << withSyncAt(2048, 1000) << true;
        QTest::newRow("a sync only at 1030") << withSyncAt(2048, 1030) << false;
        QTest::newRow("no sync") << withSyncAt(2048, -1) << false;
        // A sync needs the top three bits of the byte after 0xFF. 0xC0 has two of them and 0x1F
        // has none, so neither pair counts.
        QTest::newRow("0xFF without the top bits") << QByteArray("\xFF\xC0\xFF\x1F") << false;
        QTest::newRow("an HTML page") << QByteArray("<html>error</html>") << false;
    }
    void mp3Check()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, mp3);
        QCOMPARE(TtsService::isValidMp3(bytes), mp3);
    }

    // ---- The standard way and its cache ----

    void standardWayCachesAndReuses()
    {
        TtsService service;
        const QString path = wait(service.generateAudio(u"Hello there"_s, api(), role()));
        QCOMPARE(path, standardPath(u"Hello there"_s, api(), role()));
        QCOMPARE(readAll(path), m_audio);
        QCOMPARE(speechRequests(), 1);

        // Another call, another provider address: played from the cache.
        TtsService next;
        Record elsewhere = api();
        elsewhere["apiKey"] = "sk-other";
        QCOMPARE(wait(next.generateAudio(u"Hello there"_s, elsewhere, role())), path);
        QCOMPARE(speechRequests(), 1);
        // A cache hit leaves the service on the standard way.
        QVERIFY(!next.usesFallback());
    }

    void cachedFiles_data()
    {
        QTest::addColumn<QByteArray>("cached");
        QTest::addColumn<bool>("requested");
        QTest::newRow("empty: deleted, requested") << QByteArray() << true;
        QTest::newRow("ID3: returned without a request") << QByteArray("ID3\x03\x00rest") << false;
        QTest::newRow("damaged: deleted, requested") << QByteArray("<html>oops</html>") << true;
    }
    void cachedFiles()
    {
        QFETCH(QByteArray, cached);
        QFETCH(bool, requested);
        const QString path = standardPath(u"Hello"_s, api(), role());
        placeFile(path, cached);
        TtsService service;
        QCOMPARE(wait(service.generateAudio(u"Hello"_s, api(), role())), path);
        // The path is the same in every row because a rejected file is replaced under its own
        // name. The request count and the content show whether the placed file was used.
        QCOMPARE(speechRequests(), requested ? 1 : 0);
        QCOMPARE(readAll(path), requested ? m_audio : cached);
    }

    void cachedFileServesARoleWithoutParameters()
    {
        TtsService service;
        Record noParams = Record::object();
        // The record has no language_params at all, and no file is cached yet, so the call stops
        // before any request. Unlike the errors for empty text, this message follows the language.
        QCOMPARE(failureOf(service, u"Hello"_s, api(), noParams), u"Speech model config incomplete"_s);
        Record noModel = api();
        noModel.erase("speechModel");
        T::setChinese(true);
        QCOMPARE(failureOf(service, u"Hello"_s, noModel, role()), u"语音模型配置不完整"_s);
        QCOMPARE(speechRequests(), 0);

        // The file made for a role whose parameters were empty has the same key.
        const QString path = wait(service.generateAudio(u"Hello"_s, api(), role()));
        // The record that failed above now succeeds. Missing and empty parameters give the same
        // key, and the cache is consulted before the configuration is checked for completeness.
        // Swapping those two steps would break this call.
        QCOMPARE(wait(service.generateAudio(u"Hello"_s, api(), noParams)), path);
        QCOMPARE(speechRequests(), 1);
    }

    void replyErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("next");
        QTest::newRow("empty 200 (en)")
            << 200 << QByteArray() << false << u"Speech synthesis failed, both methods failed"_s
            << u"Speech synthesis failed: Exception: API return empty audio data by fallback"_s;
        QTest::newRow("empty 200 (zh)")
            << 200 << QByteArray() << true << u"语音合成失败，标准方法和备用方法均失败"_s
            << u"语音合成失败：Exception: 备用API返回的音频数据为空"_s;
        // 204 is in the success range but is not 200, so the fallback reports the status code
        // rather than empty audio.
        QTest::newRow("another 2xx (en)")
            << 204 << QByteArray() << false << u"Speech synthesis failed, both methods failed"_s
            << u"Speech synthesis failed: Exception: Speech synthesis fallback failed: 204"_s;
        QTest::newRow("another 2xx (zh)")
            << 204 << QByteArray() << true << u"语音合成失败，标准方法和备用方法均失败"_s
            << u"语音合成失败：Exception: 备用语音合成失败: 204"_s;
    }
    // A failed standard way is followed by the fallback way with the same request; once that
    // has been tried, every sentence takes the fallback way alone and fails with its text.
    void replyErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, chinese);
        QFETCH(QString, first);
        QFETCH(QString, next);
        T::setChinese(chinese);
        m_status = status;
        m_audio = body;
        TtsService service;
        QCOMPARE(failureOf(service, u"Hello"_s, api(), role()), first);
        // One request by the standard way and one by the fallback. The second sentence adds a
        // single request, giving 3, because the service object remembers the switch; both calls
        // must use the same object.
        QCOMPARE(speechRequests(), 2);
        // Neither attempt may leave a file behind, or a later call could take it for cached audio.
        QVERIFY(filesIn(TtsService::cacheDir()).isEmpty());
        QCOMPARE(failureOf(service, u"Again"_s, api(), role()), next);
        QCOMPARE(speechRequests(), 3);
    }

    // ---- The fallback way ----

    void notMp3SwitchesToTheFallbackWay()
    {
        m_audio = "<html>rate limited</html>";
        TtsService service;
        // An invalid body switches the service over but does not retry this sentence, hence one
        // request where an empty or refused reply costs two. The inner text is Chinese even with
        // English set.
        QCOMPARE(failureOf(service, u"First."_s, api(), role()),
                 u"Speech synthesis failed: Exception: API返回的音频数据不是有效的MP3格式"_s);
        QCOMPARE(speechRequests(), 1);
        QVERIFY(service.usesFallback());
        QVERIFY(filesIn(TtsService::cacheDir()).isEmpty());

        // The next sentence: one request, kept unchecked under the fallback name.
        const QString path = wait(service.generateAudio(u"Second."_s, api(), role()));
        QCOMPARE(speechRequests(), 2);
        QCOMPARE(QFileInfo(path).fileName(),
                 u"fallback_"_s + TtsService::cacheKey(api(), role(), u"Second."_s) + u".mp3"_s);
        QCOMPARE(readAll(path), m_audio);

        // Fallback files are never read back, and the cache is no longer consulted.
        m_audio = toneMp3('b');
        QCOMPARE(wait(service.generateAudio(u"Second."_s, api(), role())), path);
        QCOMPARE(speechRequests(), 3);
        QCOMPARE(readAll(path), m_audio);
    }

    void transportFailureTriesTheFallbackOnce_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("both");
        QTest::addColumn<QString>("later");
        QTest::newRow("en") << false << u"Speech synthesis failed, both methods failed"_s
                            << u"Speech synthesis failed: Exception: "_s;
        QTest::newRow("zh") << true << u"语音合成失败，标准方法和备用方法均失败"_s
                            << u"语音合成失败：Exception: "_s;
    }
    void transportFailureTriesTheFallbackOnce()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, both);
        QFETCH(QString, later);
        T::setChinese(chinese);
        m_status = 401;
        m_audio = R"({"error":"bad key"})";
        TtsService service;
        QCOMPARE(failureOf(service, u"Hello"_s, api(), role()), both);
        QCOMPARE(speechRequests(), 2);
        const RecordedRequest first = m_server->requests().at(0);
        const RecordedRequest second = m_server->requests().at(1);
        // The fallback repeats the request unchanged; it differs in how the reply is handled, not
        // in what is asked.
        QCOMPARE(second.body, first.body);

        const QString next = failureOf(service, u"Again"_s, api(), role());
        // Checks the start and the status code, leaving the rest of the client's wording free to
        // change.
        QVERIFY2(next.startsWith(later) && next.contains(u"401"_s), qPrintable(next));
        QCOMPARE(speechRequests(), 3);
    }

    // A provider that never answers fails the sentence within the client's idle time.
    void silentProviderFailsTheSentence()
    {
        HttpClientOptions quick = TtsService::defaultHttpOptions();
        QCOMPARE(quick.connectTimeoutMs, 30'000);
        QCOMPARE(quick.idleTimeoutMs, 60'000);
        // Both attempts run into this limit, so the test takes a fraction of a second, while the
        // scripted reply would start after 20 seconds.
        quick.idleTimeoutMs = 200;
        // The server is replaced before api() is called, so the address in the configuration
        // already belongs to the silent one.
        m_server = std::make_unique<LoopbackServer>();
        m_server->route("POST", "/v1/audio/speech", [](const RecordedRequest &) {
            ScriptedReply reply = ScriptedReply::text("late");
            reply.firstByteDelayMs = 20'000;
            return reply;
        });
        TtsService service(quick);
        QCOMPARE(failureOf(service, u"Hello"_s, api(), role()),
                 u"Speech synthesis failed, both methods failed"_s);
    }

    // ---- The request ----

    void request()
    {
        Record apiConfig = api(u"voice=v1&speed=1&response_format=wav&extra.pitch=2"_s);
        // The speech address and key take precedence over apiBaseUrl and apiKey, which stay set in
        // the record. The path and the Authorization header below show which pair was used.
        apiConfig["speechApiUrl"] = toStd(m_server->url(u"/speech"_s));
        apiConfig["speechApiKey"] = "sk-speech";
        m_server->route("POST", "/speech/audio/speech", [this](const RecordedRequest &) {
            ScriptedReply reply;
            reply.body = m_audio;
            return reply;
        });
        TtsService service;
        // The role's parameters are laid over the model's: voice turns from v1 to v2 in its old
        // place, extra.pitch from 2 to 3, and flag is added. The wav format gives way to mp3, and
        // the bracketed aside is gone from the input.
        wait(service.generateAudio(u"（笑）Hi"_s, apiConfig, role(u"voice=v2&extra.pitch=3&flag=true"_s)));
        QCOMPARE(m_server->requests().size(), 1);
        const RecordedRequest sent = m_server->lastRequest();
        QCOMPARE(sent.path, QByteArray("/speech/audio/speech"));
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer sk-speech"));
        QCOMPARE(sent.header("Accept"), QByteArray("audio/mpeg"));
        QVERIFY(sent.header("Content-Type").startsWith("application/json"));
        // Later keys win, a nested object is replaced whole, values typed, the format last.
        QCOMPARE(sent.body, QByteArray(R"({"model":"tts-m","input":"Hi","voice":"v2","speed":1,"extra":{"pitch":3},"flag":true,"response_format":"mp3"})"));
    }

    void rawCopiesOnlyWithDebugOutput_data()
    {
        QTest::addColumn<bool>("debug");
        QTest::newRow("debug output off") << false;
        QTest::newRow("debug output on") << true;
    }
    void rawCopiesOnlyWithDebugOutput()
    {
        QFETCH(bool, debug);
        // The category has to be enabled before the calls, since the copies are written while a
        // reply is being handled.
        if (debug)
            QLoggingCategory::setFilterRules(u"vanti.voice.debug=true"_s);
        TtsService service;
        wait(service.generateAudio(u"Hello"_s, api(), role()));
        m_audio = "not audio";
        // The error text is of no interest here; failureOf() just keeps the exception from ending
        // the test. The invalid body causes no second request, so the two calls make exactly two
        // copies.
        failureOf(service, u"Second"_s, api(), role());
        const QStringList copies = filesIn(TtsService::debugDir());
        if (!debug) {
            QVERIFY(copies.isEmpty());
            return;
        }
        QCOMPARE(copies.size(), 2);
        QStringList bodies;
        for (const QString &name : copies) {
            QVERIFY2(name.startsWith(u"raw_audio_"_s) && name.endsWith(u".mp3"_s), qPrintable(name));
            // Hex keeps binary bytes intact in a string list. The copies are looked up by content,
            // so the test does not depend on their names or order.
            bodies << QString::fromLatin1(readAll(TtsService::debugDir() + u'/' + name).toHex());
        }
        QVERIFY(bodies.contains(QString::fromLatin1(toneMp3('a').toHex())));
        QVERIFY(bodies.contains(QString::fromLatin1(QByteArray("not audio").toHex())));
    }

    // ---- The sweep when a call starts ----

    void sweep_data()
    {
        QTest::addColumn<double>("probability");
        QTest::addColumn<int>("swept");
        QTest::newRow("never") << 0.0 << 0;
        // The two files whose names contain "old" are dated 8 days back against a limit of 7, so
        // both go, the fallback one included. The third was just written and stays.
        QTest::newRow("always") << 1.0 << 2;
    }
    void sweep()
    {
        QFETCH(double, probability);
        QFETCH(int, swept);
        QVERIFY(wait(SpeechService::setCacheClearProbability(probability)));
        QVERIFY(wait(SpeechService::setCacheClearDays(7)));
        const QString dir = TtsService::cacheDir();
        const QDateTime old = QDateTime::currentDateTime().addDays(-8);
        for (const QString &name : {u"old.mp3"_s, u"fallback_old.mp3"_s, u"new.mp3"_s}) {
            placeFile(dir + u'/' + name, "ID3\x03");
            if (name.contains(u"old"_s)) {
                QFile file(dir + u'/' + name);
                // ReadWrite opens the file without truncating it, and setFileTime() needs an open
                // file.
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
            }
        }
        QCOMPARE(wait(TtsService::sweepCache()), swept);
        // With a probability of 1 this is 3 - 2 = 1 file left; with 0 all three remain.
        QCOMPARE(filesIn(dir).size(), 3 - swept);
        QVERIFY(filesIn(dir).contains(u"new.mp3"_s));
    }

};

// The class with Q_OBJECT is defined in a .cpp file, so its generated meta-object code has to be
// included at the end, after the class is complete.
VANTI_REGISTER_TEST(TestTtsService)
#include "tst_ttsservice.moc"
