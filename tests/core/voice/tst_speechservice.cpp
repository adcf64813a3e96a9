// The read-aloud service against the loopback server as the speech endpoint, playing on the
// "null" audio output: the cache key and file, the request and its typing, the error texts, the
// cache rules and the debounced playing state.
#include "core/ai/filters/RoleTalkFilter.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/VantiError.h"
#include "core/storage/PathUtils.h"
#include "core/voice/MpvPlayer.h"
#include "core/voice/SpeechRequest.h"
#include "core/voice/SpeechService.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

using namespace vanti;
using namespace vanti::test;

namespace {

// Exercises SpeechService from text to sound: a speak() builds a request, fetches audio from a
// loopback route, keeps it in the cache folder and plays it. The route answers with whatever
// m_audio, m_status and m_contentType hold when a request arrives, so a test scripts the endpoint
// by changing them, and init() puts them back. Results are judged from three sides: how many
// requests arrived, which files are in the folder, and what the service's signals and state
// queries report. The tests of the key, the file name and the request body call static functions
// and need no playback. This path has to be the folder the service itself uses, or the checks for
// an empty cache would pass without meaning anything.
QString cacheDir()
{
    return PathUtils::cachePath() + QStringLiteral("/speech_cache");
}

// Lists plain files only, sorted by name. Subfolders are left out, and a folder that does not
// exist gives an empty list, so callers need not check for it.
QStringList cachedFiles()
{
    return QDir(cacheDir()).entryList(QDir::Files, QDir::Name);
}

// Awaits speak() to the point where it returns or throws, so a failure reported later, during
// playback, is not seen here.
QString failureOf(SpeechService &service, const QString &text, const Record &api,
                  const Record &role = Record::object())
{
    try {
        wait(service.speak(text, api, role, QStringLiteral("outside_brackets")));
    } catch (const VantiError &e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

} // namespace

class TestSpeechService : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    // These three values are the endpoint's next answer. They are read while a request is served,
    // so they must be set before the speak() that should receive them.
    QByteArray m_audio;
    int m_status = 200;
    QByteArray m_contentType = "audio/mpeg";

    // The address includes the current server's port and is part of the cache key, so file names
    // can be compared only within one test. It can be called only after init() has made the
    // server.
    Record api(const QString &params = QStringLiteral("voice=v1")) const
    {
        return Record{{"apiBaseUrl", toStd(m_server->url(QStringLiteral("/v1")))},
                      {"apiKey", "sk-test"},
                      {"speechModel", "tts-m"},
                      {"speechModelParams", toStd(params)}};
    }
    static std::string toStd(const QString &s) { return s.toStdString(); }

    // Counts by path, so a request sent to some other address does not pass for a speech request.
    int speechRequests() const
    {
        int n = 0;
        for (const RecordedRequest &r : m_server->requests())
            n += r.path == "/v1/audio/speech" ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    // Runs once before the first init(), which already needs the cache path.
    void initTestCase() { PathUtils::init(); }

    void init()
    {
        resetGlobals();
        {
        // The guard object covers just this block, so the rest of the preparation and the test
        // itself run without it.
        const DiskGuard::Allowed preparing("a test's own preparation");
            PreferenceStore::instance().clear();
        }
        // No sweeps unless a test asks for them.
        QVERIFY(wait(SpeechService::setCacheClearProbability(0.0)));
        // Without this a file from an earlier test could satisfy a wait for a cached file or break
        // a check that there is none.
        QDir(cacheDir()).removeRecursively();
        m_audio = toneMp3('a');
        m_status = 200;
        m_contentType = "audio/mpeg";
        m_server = std::make_unique<LoopbackServer>();
        // The handler captures the test object and not the values, so changes made after init()
        // still reach the reply.
        m_server->route("POST", "/v1/audio/speech", [this](const RecordedRequest &) {
            ScriptedReply reply;
            reply.status = m_status;
            reply.body = m_audio;
            reply.headers = {{"Content-Type", m_contentType}};
            return reply;
        });
    }

    // ---- The cache key ----

    void cacheKeyText_data()
    {
        QTest::addColumn<QString>("modelParams");
        QTest::addColumn<QString>("languageParams");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("keyText");
        // The empty language parameters appear as an empty object instead of being left out, and
        // "a" moves ahead of "voice" although it was written second.
        QTest::newRow("members and parameters ordered by key")
            << "voice=v1&a=2" << "" << "Hello"
            << R"({"apiUrl":"http://127.0.0.1:8000/v1","languageParams":{},"model":"tts-m","speechModelParams":{"a":"2","voice":"v1"},"text":"Hello"})";
        // A dotted name opens one object per level: extra.voice.name=x becomes extra, then voice,
        // then name. Numbers stay quoted here, unlike in the request body.
        QTest::newRow("nested keys, ordered at every level, leaves as text")
            << "extra.voice.name=x&extra.rate=2" << "z=1&b.y=2&b.a=3" << "Hi"
            << R"({"apiUrl":"http://127.0.0.1:8000/v1","languageParams":{"b":{"a":"3","y":"2"},"z":"1"},"model":"tts-m","speechModelParams":{"extra":{"rate":"2","voice":{"name":"x"}}},"text":"Hi"})";
        QTest::newRow("quotation mark, backslash and control characters escaped, the rest as is")
            << "" << "" << QString::fromUtf8("say \"hi\" \\ \x01\t\n \xe4\xbd\xa0\xe5\xa5\xbd \xc3\xa9")
            << QString::fromUtf8("{\"apiUrl\":\"http://127.0.0.1:8000/v1\",\"languageParams\":{},\"model\":"
                                 "\"tts-m\",\"speechModelParams\":{},\"text\":\"say \\\"hi\\\" \\\\ "
                                 "\\u0001\\t\\n \xe4\xbd\xa0\xe5\xa5\xbd \xc3\xa9\"}");
        // The codes are B = 66, underscore = 95 and b = 98, so sorting without regard to case
        // would give a different text and a different file name.
        QTest::newRow("keys by UTF-16 code units: upper case first")
            << "b=1&B=2&_=3" << "" << "x"
            << R"({"apiUrl":"http://127.0.0.1:8000/v1","languageParams":{},"model":"tts-m","speechModelParams":{"B":"2","_":"3","b":"1"},"text":"x"})";
    }
    void cacheKeyText()
    {
        QFETCH(QString, modelParams);
        QFETCH(QString, languageParams);
        QFETCH(QString, text);
        QFETCH(QString, keyText);
        const Record apiConfig{{"apiBaseUrl", "http://127.0.0.1:8000/v1"},
                               {"speechModel", "tts-m"},
                               {"speechModelParams", modelParams.toStdString()}};
        const Record role{{"language_params", languageParams.toStdString()}};
        QCOMPARE(QString::fromUtf8(SpeechService::cacheKeyText(apiConfig, role, text)), keyText);
    }

    // Fixes the exact text and the exact name. If either changes, files already in a user's cache
    // are no longer found and the same speech is requested again. The text is compared first, so a
    // failure shows whether the key or the naming step has changed.
    void cacheFileNameGolden()
    {
        const Record apiConfig{{"apiBaseUrl", "http://127.0.0.1:8000/v1"},
                               {"speechModel", "tts-m"},
                               {"speechModelParams", "voice=v1"}};
        const Record role{{"language_params", ""}};
        const char *golden = R"({"apiUrl":"http://127.0.0.1:8000/v1","languageParams":{},"model":"tts-m","speechModelParams":{"voice":"v1"},"text":"Hello"})";
        QCOMPARE(SpeechService::cacheKeyText(apiConfig, role, QStringLiteral("Hello")), QByteArray(golden));
        QCOMPARE(SpeechService::cacheFileName(apiConfig, role, QStringLiteral("Hello")),
                 QStringLiteral("a64126fea70c55edbb49bc5b536be468c2882703082906a9451bac917968e60d.mp3"));
    }

    void cacheFileNameSameOrNot_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("order of pairs") << "b=2&a=1" << "a=1&b=2" << true;
        // The key holds the parameters as typed, so "1" and "1.0" give two files even though both
        // are sent as numbers.
        QTest::newRow("integer and double texts") << "speed=1" << "speed=1.0" << false;
        // The later value overwrites the earlier one, so both lists leave a = 2 and share one
        // file.
        QTest::newRow("a repeated key takes the later value") << "a=1&a=2" << "a=2" << true;
    }
    void cacheFileNameSameOrNot()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);
        const Record role = Record::object();
        const QString a = SpeechService::cacheFileName(api(first), role, QStringLiteral("Hello"));
        const QString b = SpeechService::cacheFileName(api(second), role, QStringLiteral("Hello"));
        QCOMPARE(a == b, same);
    }

    // ---- The request ----

    void requestBodyTyping_data()
    {
        QTest::addColumn<QString>("modelParams");
        QTest::addColumn<QString>("languageParams");
        QTest::addColumn<QString>("body");
        // A leaf gets a type only when its whole text fits: -2 is an integer, 1.0 keeps its
        // decimal point and FALSE is recognised in capitals, while "1." has no digit after the
        // point and stays text.
        QTest::newRow("typed leaves")
            << "n=-2&speed=1.0&stream=FALSE&voice=v1&x=1." << ""
            << R"({"model":"tts-m","input":"Hello","n":-2,"speed":1.0,"stream":false,"voice":"v1","x":"1."})";
        // Nothing before the point, an exponent or a lone sign all leave the value as text. The
        // plus in "+1" is decoded to a space first, which leaves " 1", again not a number.
        QTest::newRow("texts that only look like numbers")
            << "a=.5&b=1e3&c=-&d=+1&e=True" << ""
            << R"({"model":"tts-m","input":"Hello","a":".5","b":"1e3","c":"-","d":" 1","e":true})";
        // Merging happens at the top level only: the role's extra takes the place of the whole
        // object, so voice and rate are gone, while speed, which the role does not name, stays.
        QTest::newRow("nested objects, the role's replacing the model's whole")
            << "extra.voice.name=x&extra.rate=2&speed=1" << "extra.pitch=3"
            << R"({"model":"tts-m","input":"Hello","extra":{"pitch":3},"speed":1})";
        // Both members keep their position and only their values change. Parameters are applied
        // after the fixed members, so they win.
        QTest::newRow("parameters may replace model and input")
            << "model=m2" << "input=Other"
            << R"({"model":"m2","input":"Other"})";
    }
    void requestBodyTyping()
    {
        QFETCH(QString, modelParams);
        QFETCH(QString, languageParams);
        QFETCH(QString, body);
        const Record role{{"language_params", languageParams.toStdString()}};
        // Comparing the serialized text checks the order of members and the type of each value at
        // the same time.
        QCOMPARE(json::dumpQ(SpeechRequest::body(api(modelParams), role, QStringLiteral("Hello"))), body);
    }

    void malformedParametersFailTheSpeech_data()
    {
        QTest::addColumn<QString>("modelParams");
        // The first pair makes "a" a plain text, so the second cannot store a member inside it.
        QTest::newRow("dotted key under a plain value") << "a=1&a.b=2";
        QTest::newRow("malformed percent escape") << "voice=%zz";
        // Twenty nines are about 1e20, while the largest signed 64-bit value is about 9.2e18. The
        // value is refused instead of being rounded to a floating-point number.
        QTest::newRow("integer beyond 64 bits") << "n=99999999999999999999";
    }
    void malformedParametersFailTheSpeech()
    {
        QFETCH(QString, modelParams);
        SpeechService service;
        const QString failure = failureOf(service, QStringLiteral("Hello"), api(modelParams));
        QVERIFY2(failure.startsWith(QStringLiteral("Speech synthesis failed: ")), qPrintable(failure));
        // The parameters are checked while the request is being built, so a bad one costs no
        // network traffic.
        QCOMPARE(speechRequests(), 0);
    }

    // Two replacements meet here: the speech key is sent instead of the general one, and the
    // role's parameters override both the voice and the text that is spoken.
    void requestSentWithKeyAndRoleInput()
    {
        SpeechService service;
        Record apiConfig = api();
        apiConfig["speechApiKey"] = "sk-speech";
        const Record role{{"language_params", "input=Replaced&voice=v2"}};
        wait(service.speak(QStringLiteral("Hello (smiles)"), apiConfig, role, QStringLiteral("outside_brackets")));
        QCOMPARE(speechRequests(), 1);
        const RecordedRequest request = m_server->lastRequest();
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer sk-speech"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        const char *sent = R"({"model":"tts-m","input":"Replaced","voice":"v2"})";
        QCOMPARE(request.body, QByteArray(sent));
        // The file is named by the filtered text, not by the replaced input.
        const QString filtered = RoleTalkFilter::filterByType(QStringLiteral("Hello (smiles)"),
                                                              QStringLiteral("outside_brackets"));
        const QString expected = SpeechService::cacheFileName(apiConfig, role, filtered);
        // Polled because the file may appear only after speak() has returned.
        QTRY_COMPARE(cachedFiles(), QStringList{expected});
        wait(service.stop());
    }

    // ---- Failures ----

    void statusErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        // Said once: the step, then the endpoint's status and details.
        const QString prefix = QStringLiteral("Speech synthesis failed: ");
        // The error object is printed without quotation marks, its members in the order they were
        // received.
        QTest::newRow("401 with an error object")
            << 401 << QByteArray("{\"error\":{\"message\":\"bad key\",\"code\":7}}")
            << prefix + "Status Code: 401\nError: {message: bad key, code: 7}";
        QTest::newRow("502 plain text") << 502 << QByteArray("upstream down")
                                        << prefix + "Status Code: 502\nResponse: upstream down";
        QTest::newRow("empty body") << 500 << QByteArray() << prefix + "Status Code: 500\nResponse: ";
        // The two spaces before the 1 are gone in the expected text: a JSON reply is parsed and
        // written out again, not quoted byte for byte.
        QTest::newRow("object without an error key")
            << 429 << QByteArray("{\"retry\":  1}") << prefix + "Status Code: 429\nResponse: {\"retry\":1}";
        // A top-level message is accepted as the error too, and a list is printed in brackets
        // without quotation marks.
        QTest::newRow("message key, a list") << 400 << QByteArray("{\"message\":[\"a\",\"b\"]}")
                                             << prefix + "Status Code: 400\nError: [a, b]";
        // The byte 0xFF cannot occur in UTF-8, so the reply cannot be shown as text and the
        // message names that problem in place of the content.
        QTest::newRow("not UTF-8") << 500 << QByteArray("\xff\xfe oops")
                                   << prefix + "Status Code: 500\nParse Error: The reply is not valid UTF-8 text";
        // Success is narrower than the 2xx range: a 204 brings no audio and is reported like any
        // other status error.
        QTest::newRow("another 2xx") << 204 << QByteArray() << prefix + "Status Code: 204\nResponse: ";
    }
    // The row's body is served through m_audio. After the failure the service must be idle and the
    // folder empty, so an error reply is never kept as if it were sound.
    void statusErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        m_status = status;
        m_audio = body;
        SpeechService service;
        QCOMPARE(failureOf(service, QStringLiteral("Hello"), api()), failure);
        QVERIFY(!service.isPlaying());
        QVERIFY(cachedFiles().isEmpty());
    }

    void chineseTexts()
    {
        T::setChinese(true);
        SpeechService service;
        // This record has no speech model, so the configuration check fails and the address "x" is
        // not used.
        QCOMPARE(failureOf(service, QStringLiteral("你好"), Record{{"apiBaseUrl", "x"}}),
                 QStringLiteral("语音合成失败：语音模型配置不完整"));
        m_status = 502;
        m_audio = "down";
        // Only the step in front is translated; the status and response lines keep their English
        // labels.
        QCOMPARE(failureOf(service, QStringLiteral("你好"), api()),
                 QStringLiteral("语音合成失败：Status Code: 502\nResponse: down"));
    }

    void noSpeechModelFailsBeforeAnyRequest()
    {
        SpeechService service;
        // The address is unusable as well, but the missing model has to be reported first, before
        // any connection is tried.
        QCOMPARE(failureOf(service, QStringLiteral("Hello"), Record{{"apiBaseUrl", "x"}}),
                 QStringLiteral("Speech synthesis failed: Speech model config incomplete"));
        QCOMPARE(speechRequests(), 0);
    }

    void unreachableEndpointIsAFailure()
    {
        SpeechService service;
        Record apiConfig = api();
        // The speech address takes precedence over the general one, which still points at the
        // running server; without that the request would succeed.
        apiConfig["speechApiUrl"] = "http://127.0.0.1:1";
        const QString failure = failureOf(service, QStringLiteral("Hello"), apiConfig);
        QVERIFY2(failure.startsWith(QStringLiteral("Speech synthesis failed: ")), qPrintable(failure));
        // The cause must read as a sentence for the user, with no exception type name in it.
        QVERIFY2(!failure.contains(QStringLiteral("Exception")), qPrintable(failure));
    }

    void htmlReplyIsNotCachedAndAskedAgain()
    {
        m_audio = "<html><body>Service busy</body></html>";
        m_contentType = "text/html";
        SpeechService service;
        const QString failure = failureOf(service, QStringLiteral("Hello"), api());
        // The endpoint answered, but not with audio: the synthesis failed, not the playback.
        QVERIFY2(failure.startsWith(QStringLiteral("Speech synthesis failed: ")), qPrintable(failure));
        // An error that already carries the prefix must not be wrapped again on its way out
        // through speak().
        QCOMPARE(failure.count(QStringLiteral("Speech synthesis failed")), 1);
        QVERIFY2(!failure.contains(QStringLiteral("Exception")), qPrintable(failure));
        QVERIFY(!service.isPlaying());
        QVERIFY(cachedFiles().isEmpty());
        // The next speak asks again, and real audio is kept this time.
        m_audio = toneMp3('a');
        m_contentType = "audio/mpeg";
        // The same text and settings give the same key, so this also shows that the failed attempt
        // left nothing behind that would block a new one.
        wait(service.speak(QStringLiteral("Hello"), api(), Record::object(), QStringLiteral("outside_brackets")));
        QCOMPARE(speechRequests(), 2);
        QTRY_COMPARE(cachedFiles().size(), 1);
        wait(service.stop());
    }

    void unplayableCachedFileIsDeleted()
    {
        // Built from the same settings and text as the speak() below, so the service finds this
        // file as a cache hit.
        const QString name = SpeechService::cacheFileName(api(), Record::object(), QStringLiteral("Hello"));
        writeFile(cacheDir() + QLatin1Char('/') + name, "not audio at all");
        SpeechService service;
        const QString failure = failureOf(service, QStringLiteral("Hello"), api());
        QVERIFY2(failure.startsWith(QStringLiteral("Speech synthesis failed: ")), qPrintable(failure));
        // The hit was used without asking the endpoint, and the bad file is not replaced within
        // the same call.
        QCOMPARE(speechRequests(), 0);
        // Deleting the file matters: if it stayed, each later speak() of this text would find it
        // again and fail the same way.
        QTRY_VERIFY(cachedFiles().isEmpty());
    }

    // ---- Cache and playing ----

    void sameTextIsRequestedOnce()
    {
        SpeechService service;
        // Watched from before the speak: a short tone can end before the cache file shows.
        QSignalSpy ended(&service, &SpeechService::speechEnded);
        wait(service.speak(QStringLiteral("Hello"), api(), Record::object(), QStringLiteral("outside_brackets")));
        QTRY_COMPARE(cachedFiles().size(), 1);
        // Waiting for the end of the first speech leaves the player idle, so the isPlaying() check
        // further down can only be met by the second speak().
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), vanti::test::kWaitMs);
        wait(service.speak(QStringLiteral("Hello"), api(), Record::object(), QStringLiteral("outside_brackets")));
        QCOMPARE(speechRequests(), 1);
        QVERIFY(service.player().isPlaying());
        wait(service.stop());
    }

    void asideOnlyStopsAndDoesNothingElse()
    {
        m_audio = longTone(5);
        SpeechService service;
        wait(service.speak(QStringLiteral("Hello"), api(), Record::object(), QStringLiteral("outside_brackets")));
        QTRY_VERIFY(service.isPlaying());
        // The first speech's file has to be in place before the sweep probability is raised.
        QTRY_COMPARE(cachedFiles().size(), 1);
        // A sweep would remove this file; none may run.
        QVERIFY(wait(SpeechService::setCacheClearProbability(1.0)));
        const QString old = writeFile(cacheDir() + QStringLiteral("/old.mp3"), "old");
        QFile(old).setFileTime(QDateTime::currentDateTime().addDays(-30), QFileDevice::FileModificationTime);

        QSignalSpy states(&service, &SpeechService::playingStateChanged);
        // The whole text stands in full-width or square brackets, so the filter leaves nothing to
        // say. The call still stops the speech that is running.
        wait(service.speak(QStringLiteral("（笑）[wave]"), api(), Record::object(), QStringLiteral("outside_brackets")));
        // Exactly one report, and it says false: nothing new was started.
        QCOMPARE(states.size(), 1);
        QCOMPARE(states.first().first().toBool(), false);
        QVERIFY(!service.isPlaying());
        QTRY_VERIFY(!service.player().isPlaying());
        // The single request is the one made for "Hello".
        QCOMPARE(speechRequests(), 1);
        QVERIFY(QFile::exists(old));
    }

    void speakReturnsWhenAudioStarts()
    {
        SpeechService service;
        QSignalSpy states(&service, &SpeechService::playingStateChanged);
        wait(service.speak(QStringLiteral("Hello"), api(), Record::object(), QStringLiteral("outside_brackets")));
        // The 0.4 s of audio play on: they have started, not ended.
        QVERIFY(service.player().isPlaying());
        // Given a text, isPlaying() answers for that speech only; this is how a caller can tell
        // which message is being read.
        QVERIFY(service.isPlaying(QStringLiteral("Hello")));
        QVERIFY(!service.isPlaying(QStringLiteral("Other")));
        QCOMPARE(states.size(), 1);
        QCOMPARE(states.first().first().toBool(), true);
        // No stop() is called: the second report comes when the tone runs out by itself.
        QTRY_COMPARE(states.size(), 2);
        QCOMPARE(states.last().first().toBool(), false);
        QVERIFY(!service.isPlaying(QStringLiteral("Hello")));
    }

    void playbackInsideTheStopLockIsReportedWhenItEnds()
    {
        m_audio = longTone(6);
        SpeechService service;
        wait(service.speak(QStringLiteral("First"), api(), Record::object(), QStringLiteral("outside_brackets")));
        QTRY_VERIFY(service.isPlaying(QStringLiteral("First")));
        // Created after the first speech is playing, so its start is not counted and the first
        // entry is the false from stopping it.
        QSignalSpy states(&service, &SpeechService::playingStateChanged);
        QElapsedTimer clock;
        // Started before speak(), so the measured time includes the stop that begins the lock.
        clock.start();
        // When the start was told: on a loaded machine the reply and the player's start may
        // take longer than the lock, so the report can come before speak() returns.
        qint64 toldPlayingAt = -1;
        connect(&service, &SpeechService::playingStateChanged, &service, [&](bool playing) {
            // Keeps the first start report only; -1 means that none has come yet and would fail
            // the check below.
            if (playing && toldPlayingAt < 0)
                toldPlayingAt = clock.elapsed();
        });
        // Stops the first (false, then the 800 ms lock) and plays the second 100 ms later.
        wait(service.speak(QStringLiteral("Second"), api(), Record::object(), QStringLiteral("outside_brackets")));
        QVERIFY(service.player().isPlaying());
        // A loaded machine can take seconds to start the player after the lock.
        QTRY_COMPARE_WITH_TIMEOUT(states.size(), 2, vanti::test::kWaitMs);
        QCOMPARE(states.first().first().toBool(), false);
        QCOMPARE(states.last().first().toBool(), true);
        // The limit is 700 and not 800, which leaves 100 ms for timers that fire early. Reported
        // without the lock, the start could come soon after the 100 ms pause.
        QVERIFY2(toldPlayingAt >= 700, qPrintable(QString::number(toldPlayingAt))); // the lock held it back
        QVERIFY(service.isPlaying(QStringLiteral("Second")));
        wait(service.stop());
    }

    void stopWhileIdleStillReportsFalse()
    {
        SpeechService service;
        QSignalSpy states(&service, &SpeechService::playingStateChanged);
        auto stopping = service.stop();
        // With nothing playing there is nothing to wait for: the task is finished on return, and
        // the report has already been sent.
        QVERIFY(stopping.isReady());
        QCOMPARE(states.size(), 1);
        QCOMPARE(states.first().first().toBool(), false);
        service.dispose();
        // A disposed service does nothing more.
        wait(service.speak(QStringLiteral("Hello"), api(), Record::object(), QStringLiteral("outside_brackets")));
        // The call after dispose() ends without an exception and without a request, so late
        // callers need no special handling.
        QCOMPARE(speechRequests(), 0);
    }

    // The player gives up on a speech after it began (no audio output: libmpv reports it on
    // its event stream). Told like a speak that failed: through the listener once speak() is
    // back, by speak() itself when the report comes first; an end without error tells nothing.
    void failureAfterTheStart_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("after speak is back") << "after";
        QTest::newRow("before speak is back") << "before";
        QTest::newRow("stopped, no failure") << "stopped";
    }
    // The three rows share one speak() and differ in when, or whether, the player reports an
    // error. The report is simulated by emitting the player's own signal, so no real device has to
    // fail.
    void failureAfterTheStart()
    {
        QFETCH(QString, when);
        m_audio = longTone(6);
        SpeechService service;
        MpvPlayer &player = service.player();
        const QString reason = QStringLiteral("no sound output device is available");
        // The words of a speak() whose start the player refused.
        const QString told = QStringLiteral("Audio playback failed: ") + reason;
        const auto fail = [&player, reason](qint64 entry) {
            Q_EMIT player.entryEnded(entry, MpvPlayer::EndReason::Error, reason);
        };
        // Not awaited yet, so the "before" row can still connect its handler while the request is
        // under way.
        auto speaking = service.speak(QStringLiteral("Hello"), api(), Record::object(), QStringLiteral("outside_brackets"));
        if (when == QLatin1String("before")) {
            // Posted as the start is told, so it arrives before speak() resumes.
            connect(&player, &MpvPlayer::entryStarted, &service, [&player, fail](qint64 entry) {
                // A direct call would report the end while entryStarted is still being delivered.
                // Queuing lets every receiver of the start finish first.
                QMetaObject::invokeMethod(&player, [fail, entry] { fail(entry); }, Qt::QueuedConnection);
            });
            QString thrown;
            try {
                wait(std::move(speaking));
            } catch (const VantiError &e) {
                thrown = e.message();
            }
            // With speak() still running the error reaches its caller as an exception; no listener
            // is registered in this row.
            QCOMPARE(thrown, told);
            QVERIFY(!service.isPlaying(QStringLiteral("Hello")));
            return;
        }
        wait(std::move(speaking));
        QStringList messages;
        QObject context;
        // Registered only once speak() is back, since from then on there is no caller left to
        // throw to.
        service.onPlaybackFailure(&context, [&messages](const QString &message) { messages << message; });
        QSignalSpy ended(&service, &SpeechService::speechEnded);
        if (when == QLatin1String("after"))
            fail(player.currentEntry());
        else
            wait(service.stop());
        // Both ways of ending announce the end once, so speechEnded alone does not tell a failure
        // from a stop; the message list does.
        QCOMPARE(ended.size(), 1);
        QCOMPARE(messages, when == QLatin1String("after") ? QStringList{told} : QStringList{});
        QVERIFY(!service.hasPlayback());
    }

    void disposeWhileWaitingForTheReply()
    {
        m_server->route("POST", "/v1/audio/speech", [this](const RecordedRequest &) {
            ScriptedReply reply = ScriptedReply::text(m_audio, 200, "audio/mpeg");
            // A held reply keeps speak() suspended for as long as the test needs.
            reply.held = true; // until the service is gone
            return reply;
        });
        auto service = std::make_unique<SpeechService>();
        auto speaking = service->speak(QStringLiteral("Hello"), api(), Record::object(), QStringLiteral("outside_brackets"));
        // The request must have reached the server first; otherwise the service might be destroyed
        // before speak() is waiting for a reply.
        QVERIFY(m_server->waitForRequests(1));
        // The task outlives the service here. When the reply is released, the resumed code has to
        // notice that its object is gone before it uses any member.
        service.reset();
        m_server->releaseHeld();
        wait(std::move(speaking)); // ends quietly, touching nothing
        QVERIFY(cachedFiles().isEmpty());
    }

    // ---- Sweeps ----

    void sweepsByModificationTime()
    {
        // One day is the limit. The old file is set back 25 hours, just past it, and the fresh one
        // keeps the time of its writing.
        QVERIFY(wait(SpeechService::setCacheClearDays(1)));
        const QString old = writeFile(cacheDir() + QStringLiteral("/old.mp3"), "a");
        const QString fresh = writeFile(cacheDir() + QStringLiteral("/fresh.mp3"), "b");
        QDir().mkpath(cacheDir() + QStringLiteral("/sub"));
        QFile f(old);
        // Qt sets a file's time only while the file is open.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-25 * 3600), QFileDevice::FileModificationTime));
        f.close();
        // The result is the number of files deleted.
        QCOMPARE(wait(SpeechService::clearCacheFiles()), 1);
        QCOMPARE(cachedFiles(), QStringList{QStringLiteral("fresh.mp3")});
        // This variant ignores age and takes the fresh file too, but leaves the subfolder
        // standing.
        QCOMPARE(wait(SpeechService::clearAllCacheFiles()), 1);
        QVERIFY(cachedFiles().isEmpty());
        QVERIFY(QDir(cacheDir() + QStringLiteral("/sub")).exists());
        QDir(cacheDir()).removeRecursively();
        // A missing folder counts as nothing to delete, not as an error.
        QCOMPARE(wait(SpeechService::clearAllCacheFiles()), 0);
        QCOMPARE(wait(SpeechService::clearCacheFiles()), 0);
        Q_UNUSED(fresh);
    }

    // init() has stored a sweep probability of 0, so the store is cleared again before the
    // defaults can be seen: 0.1 and 7 days.
    void preferencesHaveDefaults()
    {
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            PreferenceStore::instance().clear();
        }
        QCOMPARE(SpeechService::getCacheClearProbability(), 0.1);
        QCOMPARE(SpeechService::getCacheClearDays(), 7);
        QVERIFY(wait(SpeechService::setCacheClearProbability(0.25)));
        QVERIFY(wait(SpeechService::setCacheClearDays(3)));
        // Read straight from the store under the literal names, because renaming either one would
        // silently return users to the defaults.
        QCOMPARE(PreferenceStore::instance().number(QStringLiteral("speech_cache_clear_probability")), 0.25);
        QCOMPARE(PreferenceStore::instance().integer(QStringLiteral("speech_cache_clear_days")), 3);
    }
};

VANTI_REGISTER_TEST(TestSpeechService)
#include "tst_speechservice.moc"
