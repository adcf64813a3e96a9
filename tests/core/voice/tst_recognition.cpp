// Speech recognition against the loopback server as the transcription endpoint: the multipart
// form and its order, the settings' fallbacks, the error texts and their wrapping, and that the
// user's voice never lands in a file.
#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"
#include "core/voice/AudioUtils.h"
#include "core/voice/VoiceRecognitionService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QTemporaryDir>
#include <cmath>

using namespace vanti;
using namespace vanti::test;

namespace {

// Sends synthetic recordings through VoiceRecognitionService to a loopback server and inspects
// both ends: the request the server recorded, and the text or error the caller gets. A test queues
// the reply first, then awaits recognizeSpeech(), directly or through recognitionFailure(), which
// turns a VantiError into text. formParts() takes the recorded body apart again into FormPart
// values, so the order of fields and the exact audio bytes can be compared. Two tests skip the
// network and call the static form builders. Every test gets a new server, so replies and recorded
// requests do not carry over.
struct FormPart
{
    QByteArray name;
    QByteArray fileName;
    QByteArray contentType;
    QByteArray body;
};

// The parts of a multipart/form-data body, in order.
QList<FormPart> formParts(const RecordedRequest &request)
{
    // A request that is not multipart, or names no boundary, gives an empty list, which the
    // caller's count check then reports.
    const QByteArray type = request.header("content-type");
    const qsizetype at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/form-data") || at < 0)
        return {};
    // The 9 is the length of "boundary=". Everything after it is taken, so the boundary must be
    // unquoted and the last parameter of the header.
    const QByteArray delimiter = "--" + type.mid(at + 9);
    QList<FormPart> parts;
    qsizetype from = request.body.indexOf(QByteArray(delimiter + "\r\n"));
    while (from >= 0) {
        from += delimiter.size() + 2;
        // The line break before a delimiter belongs to the delimiter, so it is searched for
        // together with it and stays out of the part's body.
        const qsizetype next = request.body.indexOf(QByteArray("\r\n" + delimiter), from);
        // A part with no closing delimiter is dropped rather than returned cut short.
        if (next < 0)
            break;
        const QByteArray raw = request.body.mid(from, next - from);
        // The first blank line ends the headers; later ones belong to the body, which may be
        // binary audio.
        const qsizetype split = raw.indexOf("\r\n\r\n");
        FormPart part;
        for (const QByteArray &line : raw.left(split).split('\n')) {
            const QByteArray header = line.trimmed();
            if (header.startsWith("Content-Disposition:")) {
                // The search finds the first name=", and filename=" contains the same letters, so
                // the name parameter has to come before the file name. The 6 skips the matched
                // text.
                const qsizetype nameAt = header.indexOf("name=\"") + 6;
                part.name = header.mid(nameAt, header.indexOf('"', nameAt) - nameAt);
                const qsizetype fileAt = header.indexOf("filename=\"");
                if (fileAt >= 0)
                    part.fileName = header.mid(fileAt + 10, header.indexOf('"', fileAt + 10) - fileAt - 10);
            } else if (header.startsWith("Content-Type:")) {
                part.contentType = header.mid(13).trimmed();
            }
        }
        part.body = raw.mid(split + 4);
        parts.append(part);
        // Skips only the line break, so from stands on the delimiter again, as the top of the loop
        // expects.
        from = next + 2;
        // Two hyphens right after a delimiter mark the end of the whole form.
        if (request.body.mid(next + 2 + delimiter.size(), 2) == "--")
            break;
    }
    return parts;
}

std::vector<float> toneSamples(std::size_t count, float amplitude)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = amplitude * std::sin(float(i) * 0.05F);
    return samples;
}

// Takes the samples by value and hands them on by move. Only VantiError is turned into text; other
// exceptions escape to the test.
QString recognitionFailure(VoiceRecognitionService &service, std::vector<float> samples,
                           const Record &api)
{
    try {
        wait(service.recognizeSpeech(std::move(samples), api));
    } catch (const VantiError &e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

} // namespace

class TestRecognition : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;

    // Reads the address of the current server, so it can be called only between init() and
    // cleanup().
    Record apiConfig() const
    {
        return Record{{"apiBaseUrl", m_server->baseUrl().toString().toStdString()},
                      {"apiKey", "main-key"}};
    }

private Q_SLOTS:
    void init()
    {
        resetGlobals();
        m_server = std::make_unique<LoopbackServer>();
    }
    void cleanup() { m_server.reset(); }

    void sendsTheFormInOrder()
    {
        // The reply must be queued before the request is made, because the server answers from its
        // script.
        m_server->enqueue(ScriptedReply::json(R"({"text":"hello there"})"));
        Record api = apiConfig();
        api["asrModelParams"] = "a=1&b=2&c";
        const std::vector<float> samples = toneSamples(8000, 0.5F);
        VoiceRecognitionService service;
        QCOMPARE(wait(service.recognizeSpeech(samples, api)), QStringLiteral("hello there"));

        const RecordedRequest request = m_server->lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/audio/transcriptions"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer main-key"));
        const QList<FormPart> parts = formParts(request);
        // Four parts: the file, the model, a and b. The bare "c" has no equals sign and adds none.
        QCOMPARE(parts.size(), 4);
        QCOMPARE(parts[0].name, QByteArray("file"));
        QCOMPARE(parts[0].fileName, QByteArray("audio.wav"));
        QCOMPARE(parts[0].contentType, QByteArray("application/octet-stream"));
        // The expected bytes come from the same two steps, preparing and then encoding, so this
        // checks that the service applies both in that order and that the upload arrives
        // unchanged.
        QCOMPARE(parts[0].body, AudioUtils::float32ToWav(AudioUtils::analyzeSamples(samples)));
        QCOMPARE(parts[1].name, QByteArray("model"));
        QCOMPARE(parts[1].body, QByteArray("whisper-1"));
        QCOMPARE(parts[2].name, QByteArray("a"));
        QCOMPARE(parts[2].body, QByteArray("1"));
        QCOMPARE(parts[3].name, QByteArray("b"));
        QCOMPARE(parts[3].body, QByteArray("2"));
    }

    void formFields_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QStringList>("expected"); // name=value, in order
        QTest::newRow("defaults") << "" << "" << QStringList{"model=whisper-1"};
        QTest::newRow("own model") << "sense-voice" << "" << QStringList{"model=sense-voice"};
        QTest::newRow("two pairs, a bare piece skipped")
            << "" << "a=1&b=2&c" << QStringList{"model=whisper-1", "a=1", "b=2"};
        // The pair comes second in the text, but its value lands in the first field, where the
        // model already stands; no second model field is sent.
        QTest::newRow("model pair replaces the model in place")
            << "m1" << "language=zh&model=x" << QStringList{"model=x", "language=zh"};
        QTest::newRow("text after a second = dropped") << "" << "a=1=2" << QStringList{"model=whisper-1", "a=1"};
        // Percent escapes and plus signs go out as typed, unlike the speech parameters, where a
        // plus becomes a space.
        QTest::newRow("nothing decoded")
            << "" << "prompt=a%20b+c" << QStringList{"model=whisper-1", "prompt=a%20b+c"};
        // "a=" has a name and so is kept with an empty value, while the empty pieces between the
        // ampersands are skipped.
        QTest::newRow("empty value kept") << "" << "a=&&" << QStringList{"model=whisper-1", "a="};
    }
    void formFields()
    {
        QFETCH(QString, model);
        QFETCH(QString, params);
        QFETCH(QStringList, expected);
        const Record api{{"asrModel", model.toStdString()}, {"asrModelParams", params.toStdString()}};
        QStringList actual;
        for (const auto &[name, value] : VoiceRecognitionService::formFields(api))
            actual << name + u'=' + value;
        QCOMPARE(actual, expected);
    }

    void fieldNamesCannotBreakThePart()
    {
        // An unescaped quotation mark would end the name early, and the line break would start a
        // header line of its own. All three characters must therefore come out percent-encoded.
        const QByteArray body = VoiceRecognitionService::multipartBody(
            "RIFF", {{QStringLiteral("x\"\r\nContent-Type: text/html"), QStringLiteral("v")}}, "B");
        QVERIFY(body.contains("name=\"x%22%0D%0AContent-Type: text/html\"\r\n\r\nv\r\n"));
    }

    void addressAndKeyFallbacks_data()
    {
        QTest::addColumn<bool>("ownUrl");
        QTest::addColumn<QString>("asrKey");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("main address and key") << false << "" << QByteArray("/audio/transcriptions")
                                              << QByteArray("Bearer main-key");
        QTest::newRow("own address and key") << true << "asr-key" << QByteArray("/asr/v1/audio/transcriptions")
                                             << QByteArray("Bearer asr-key");
    }
    void addressAndKeyFallbacks()
    {
        QFETCH(bool, ownUrl);
        QFETCH(QString, asrKey);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, authorization);
        // An empty text is a valid answer, such as for silence, and must come back as an empty
        // string rather than as a failure.
        m_server->enqueue(ScriptedReply::json(R"({"text":""})"));
        Record api = apiConfig();
        // The setting is stored as an empty string instead of being left out, so this covers the
        // fallback for a blank field.
        api["asrApiUrl"] = ownUrl ? m_server->url(QStringLiteral("/asr/v1")).toStdString() : "";
        api["asrApiKey"] = asrKey.toStdString();
        VoiceRecognitionService service;
        QCOMPARE(wait(service.recognizeSpeech(toneSamples(1600, 0.5F), api)), QString());
        QCOMPARE(m_server->lastRequest().path, path);
        QCOMPARE(m_server->lastRequest().header("authorization"), authorization);
    }

    void refusedRequestIsWrapped()
    {
        m_server->enqueue(ScriptedReply::json(R"({"error":"bad key"})", 401));
        VoiceRecognitionService service;
        // The inner message carries the status and the raw reply body, and the outer prefix is put
        // in front of it. The Chinese wording is expected although the test sets no language.
        QCOMPARE(recognitionFailure(service, toneSamples(1600, 0.5F), apiConfig()),
                 QStringLiteral(R"(语音识别出错: Exception: 语音识别失败: 401 - {"error":"bad key"})"));
    }

    void noSamplesFailsUnwrapped()
    {
        VoiceRecognitionService service;
        T::setChinese(false);
        // The message follows the current language and carries no outer prefix, and the last check
        // shows that nothing was sent.
        QCOMPARE(recognitionFailure(service, {}, apiConfig()), QStringLiteral("Voice data empty"));
        T::setChinese(true);
        QCOMPARE(recognitionFailure(service, {}, apiConfig()), QStringLiteral("语音数据为空"));
        QVERIFY(m_server->requests().isEmpty());
    }

    void replyWithoutTextIsWrapped_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("no text") << QByteArray(R"({"result":"hi"})");
        QTest::newRow("text not a string") << QByteArray(R"({"text":5})");
        QTest::newRow("not JSON") << QByteArray("<html>ok</html>");
    }
    void replyWithoutTextIsWrapped()
    {
        QFETCH(QByteArray, reply);
        m_server->enqueue(ScriptedReply::text(reply));
        VoiceRecognitionService service;
        // Only the prefix is compared, since the rest differs with the way each reply is
        // malformed.
        QVERIFY(recognitionFailure(service, toneSamples(1600, 0.5F), apiConfig())
                    .startsWith(QStringLiteral("语音识别出错: ")));
    }

    void unreachableServiceIsWrapped()
    {
        Record api = apiConfig();
        // The address replaces the loopback server's, and a connection to port 1 is expected to
        // fail, so the error comes from the network and not from a reply.
        api["apiBaseUrl"] = "http://127.0.0.1:1";
        VoiceRecognitionService service;
        QVERIFY(recognitionFailure(service, toneSamples(1600, 0.5F), api)
                    .startsWith(QStringLiteral("语音识别出错: Exception: ")));
    }

    void leavesNoFileInTheTemporaryFolder()
    {
        QTemporaryDir temp;
        // A null result means the variable was not set at all, which is different from set but
        // empty; the restore below relies on that.
        const QByteArray previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        // Proves that the redirection works; otherwise an empty folder at the end would show
        // nothing. Canonical paths are compared because the temporary folder may be reached
        // through a symbolic link.
        QCOMPARE(QDir(QDir::tempPath()).canonicalPath(), QDir(temp.path()).canonicalPath());
        m_server->enqueue(ScriptedReply::json(R"({"text":"ok"})"));
        VoiceRecognitionService service;
        const QString text = wait(service.recognizeSpeech(toneSamples(16000, 0.3F), apiConfig()));
        const QStringList left = QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // The variable is restored before the final comparisons, because a failing QCOMPARE
        // returns from the test at once and would leave it changed for later tests.
        if (previous.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previous);
        QCOMPARE(text, QStringLiteral("ok"));
        QCOMPARE(left, QStringList());
    }
};

VANTI_REGISTER_TEST(TestRecognition)
#include "tst_recognition.moc"
