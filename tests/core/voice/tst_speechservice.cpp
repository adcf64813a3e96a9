// The read-aloud service as this version has it: it checks what it is given, then fails to
// synthesise; nothing plays, and stopping completes at once.
#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"
#include "core/voice/SpeechService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>

using namespace vanti;

class TestSpeechService : public QObject
{
    Q_OBJECT

    static QString failureOf(SpeechService &service, const QString &text, const Record &api)
    {
        try {
            test::wait(service.speak(text, api, Record::object(), QStringLiteral("outside_brackets")));
        } catch (const VantiError &e) {
            return e.message();
        }
        return QStringLiteral("<no failure>");
    }

private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    void speakFails_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("speechModel");
        QTest::addColumn<QString>("failure");
        QTest::newRow("blank text: nothing happens") << false << "  \n " << "tts-1" << "<no failure>";
        QTest::newRow("no speech model") << false << "Hello" << "" << "Speech model config incomplete";
        QTest::newRow("no speech model, Chinese") << true << "你好" << "" << "语音模型配置不完整";
        QTest::newRow("synthesis")
            << false << "Hello" << "tts-1"
            << "Speech synthesis failed: speech synthesis is not available in this version";
        QTest::newRow("synthesis, Chinese") << true << "你好" << "tts-1" << "语音合成失败：此版本尚不支持语音合成";
    }
    void speakFails()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, text);
        QFETCH(QString, speechModel);
        QFETCH(QString, failure);
        T::setChinese(chinese);
        SpeechService service;
        QSignalSpy playing(&service, &SpeechService::playingStateChanged);
        const Record api = speechModel.isEmpty() ? Record::object() : Record{{"speechModel", speechModel.toStdString()}};
        QCOMPARE(failureOf(service, text, api), failure);
        QVERIFY(!service.isPlaying());
        QVERIFY(!service.isPlaying(text));
        QVERIFY(playing.isEmpty());
    }

    void stopCompletesAtOnceAndReportsFalse()
    {
        SpeechService service;
        QSignalSpy playing(&service, &SpeechService::playingStateChanged);
        auto stopping = service.stop();
        QVERIFY(stopping.isReady());
        QCOMPARE(playing.size(), 1);
        QCOMPARE(playing.first().first().toBool(), false);
        service.dispose();
    }
};

VANTI_REGISTER_TEST(TestSpeechService)
#include "tst_speechservice.moc"
