// The voice call page over a real call (detector on a WAV file, loopback server, "null" audio
// output): the buttons of each state, leaving while the call thinks, and how it looks.
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/voice/AudioService.h"
#include "core/voice/AudioUtils.h"
#include "core/voice/SpeechService.h"
#include "core/voice/TtsService.h"
#include "core/voice/WavFileSource.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/PageTitleBar.h"
#include "ui/voice/VoiceCallPage.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

using namespace vanti;
using namespace vanti::test;
using namespace vanti::ui;
using namespace Qt::StringLiterals;

namespace voice_page_test {

QByteArray chunk(const QString &content, bool finish = false)
{
    Record choice = {{"index", 0}, {"delta", {{"content", toStd(content)}}}};
    choice["finish_reason"] = finish ? Record("stop") : Record();
    return json::dumpUtf8(Record{{"choices", Record::array({choice})}});
}

QByteArray utteranceWav()
{
    QFile file(fixturePath(u"voice/hello16k.wav"_s));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the utterance fixture is missing");
    std::vector<float> audio(9600, 0.0f);
    const std::vector<float> hello = WavFileSource::decode(file.readAll());
    audio.insert(audio.end(), hello.begin(), hello.end());
    audio.insert(audio.end(), std::size_t(19200), 0.0f);
    return AudioUtils::float32ToWav(audio);
}

} // namespace voice_page_test

using namespace voice_page_test;

class TestVoiceCallPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<AudioService> m_audio;
    QByteArray m_wav;
    int m_sourcesMade = 0;
    int m_recognitionDelayMs = 0;

    Record api() const
    {
        return Record{{"apiSpec", "openai"},
                      {"apiKey", "sk-test"},
                      {"apiBaseUrl", toStd(m_server->url(u"/v1"_s))},
                      {"chatModel", "m"},
                      {"speechModel", "tts-m"}};
    }

    std::unique_ptr<VoiceCallPage> makePage(const Record &record)
    {
        VoiceCallSession::Options o;
        o.runtimeLibrary = qEnvironmentVariable("VANTI_TEST_ONNXRUNTIME");
        o.assetBase = QFileInfo(qEnvironmentVariable("VANTI_TEST_VAD_MODEL")).absolutePath() + u'/';
        o.audio = m_audio.get();
        o.sourceFactory = [this]() -> std::unique_ptr<SampleSource> {
            ++m_sourcesMade;
            return std::make_unique<WavFileSource>(
                m_sourcesMade == 1 ? m_wav : AudioUtils::float32ToWav(std::vector<float>(8000, 0.0f)));
        };
        auto page = std::make_unique<VoiceCallPage>(record, api(), std::move(o));
        page->resize(480, 760);
        page->show();
        return page;
    }

    static Record record()
    {
        return Record{{"id", "page-chat"}, {"role", {{"name", "Ann"}, {"language_params", ""}}}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
        m_wav = utteranceWav();
    }

    void init()
    {
        resetGlobals();
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            PreferenceStore::instance().clear();
        }
        QVERIFY(wait(SpeechService::setCacheClearProbability(0.0)));
        QDir(TtsService::cacheDir()).removeRecursively();
        m_audio = std::make_unique<AudioService>();
        m_sourcesMade = 0;
        m_recognitionDelayMs = 0;
        m_server = std::make_unique<LoopbackServer>();
        m_server->route("POST", "/v1/audio/transcriptions", [this](const RecordedRequest &) {
            ScriptedReply reply = ScriptedReply::json(R"({"text":"hello"})");
            reply.firstByteDelayMs = m_recognitionDelayMs;
            return reply;
        });
        // The first sentence, then a long pause: the call answers with its subtitle meanwhile.
        m_server->route("POST", "/v1/chat/completions", [](const RecordedRequest &) {
            return ScriptedReply::sse({chunk(u"你好，我在这里。"_s), chunk(u"再见。"_s, true), "[DONE]"}, 1500);
        });
        m_server->route("POST", "/v1/audio/speech", [](const RecordedRequest &) {
            ScriptedReply reply;
            reply.body = longTone(8);
            reply.headers = {{"Content-Type", "audio/mpeg"}};
            return reply;
        });
    }

    void cleanup()
    {
        m_audio.reset();
        m_server.reset();
    }

    void buttonsByState()
    {
        auto page = makePage(record());
        VoiceCallSession &session = page->session();
        QTRY_VERIFY_WITH_TIMEOUT(session.detectorReady(), 60000);
        QCOMPARE(page->findChild<QLabel *>(u"roleName"_s)->text(), u"Ann"_s);
        QVERIFY(page->answerButton()->isVisible());
        QVERIFY(!page->interruptButton()->isVisible());
        QVERIFY(page->hangUpButton()->isVisible());

        page->answerButton()->click();
        // Connecting: every button disabled.
        QVERIFY(!page->hangUpButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == CallState::Answering && !session.isProcessing() &&
                                     !session.subtitle().isEmpty(),
                                 60000);
        QVERIFY(!page->answerButton()->isVisible());
        QVERIFY(page->interruptButton()->isVisible());
        QVERIFY(page->interruptButton()->isEnabled());
        QVERIFY(page->findChild<QLabel *>(u"callSubtitle"_s)->isVisible());

        QSignalSpy left(page.get(), &VoiceCallPage::left);
        page->hangUpButton()->click();
        QCOMPARE(session.state(), CallState::Ended);
        QVERIFY(left.wait(30000));
        QVERIFY(!session.isActive());
    }

    void backButtonLeavesWhileThinking()
    {
        m_recognitionDelayMs = 20'000;
        auto page = makePage(record());
        VoiceCallSession &session = page->session();
        QTRY_VERIFY_WITH_TIMEOUT(session.detectorReady(), 60000);
        page->answerButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), CallState::Thinking, 60000);
        QVERIFY(!page->hangUpButton()->isEnabled());
        QSignalSpy left(page.get(), &VoiceCallPage::left);
        page->titleBar()->backButton()->click();
        QCOMPARE(left.count(), 1);
        QVERIFY(!session.isActive());
        QVERIFY(!m_audio->isPlaying());
    }

    void noRoleShowsTheDefaultName()
    {
        test::useLanguage(true);
        auto page = makePage(Record{{"id", "no-role"}});
        QCOMPARE(page->findChild<QLabel *>(u"roleName"_s)->text(), u"助手"_s);
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? u"zh"_s : u"en"_s;
        auto page = makePage(record());
        VoiceCallSession &session = page->session();
        QTRY_VERIFY_WITH_TIMEOUT(session.detectorReady(), 60000);
        QVERIFY(!saveScreenshot(page.get(), u"voice-call-ringing-"_s + lang).isEmpty());
        page->answerButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == CallState::Answering && !session.subtitle().isEmpty(),
                                 60000);
        QVERIFY(!saveScreenshot(page.get(), u"voice-call-answering-"_s + lang).isEmpty());
    }
};

VANTI_REGISTER_TEST(TestVoiceCallPage)
#include "tst_voicecallpage.moc"
