// The voice call's audio queue on the "null" audio output: queued files play in order from one
// start, an unplayable item is skipped, the ringtone's volume carries over, and play()'s checks.
#include "core/platform/VantiError.h"
#include "core/voice/AudioService.h"
#include "core/voice/MpvPlayer.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace vanti;
using namespace vanti::test;

// Drives an AudioService with files written to a temporary folder and watches it through its state
// queries and two signals. The tests build a service of their own, write tones or junk bytes with
// file(), await enqueue() or play(), and then poll until the queue has drained. failureOf() turns
// the outcome of play() into text, so one data table can hold both successes and failures. The
// folder lives as long as the test object, while the globals are reset after each test.
class TestAudioService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString file(const QString &name, const QByteArray &bytes)
    {
        return writeFile(m_dir.filePath(name), bytes);
    }

    // Only a VantiError becomes text; an exception of another type passes through to the caller.
    static QString failureOf(QCoro::Task<void> task)
    {
        try {
            wait(std::move(task));
        } catch (const VantiError &e) {
            return e.message();
        }
        return QStringLiteral("<no failure>");
    }

private Q_SLOTS:
    void cleanup() { resetGlobals(); }

    void queuedFilesPlayInOrderFromOneStart_data()
    {
        QTest::addColumn<bool>("brokenMiddle");
        QTest::newRow("three files") << false;
        QTest::newRow("an unplayable middle item is skipped") << true;
    }
    void queuedFilesPlayInOrderFromOneStart()
    {
        QFETCH(bool, brokenMiddle);
        AudioService audio;
        QSignalSpy started(&audio, &AudioService::itemStarted);
        const QString a = file(QStringLiteral("a.mp3"), toneMp3('a'));
        // The bytes alone make this item unplayable: its name still ends in .mp3, and enqueue()
        // takes it without an error.
        const QString b = brokenMiddle ? file(QStringLiteral("b.mp3"), "<html>not audio</html>")
                                       : file(QStringLiteral("b.mp3"), toneMp3('b'));
        const QString c = file(QStringLiteral("c.mp3"), toneMp3('c'));

        wait(audio.enqueue(a));
        QVERIFY(audio.isPlaying());
        // Later items are queued behind the one that plays: nothing to wait for.
        auto second = audio.enqueue(b);
        QVERIFY(second.isReady());
        auto third = audio.enqueue(c);
        QVERIFY(third.isReady());
        QVERIFY(audio.hasQueuedItems());

        // Items start while this wait runs the event loop, so the recorded order can be read only
        // afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(!audio.hasQueuedItems(), vanti::test::kWaitMs);
        QStringList order;
        for (const auto &args : started)
            order << args.first().toString();
        // With the broken middle the signal must come for a and c alone: an item that cannot play
        // is not reported as started.
        const QStringList expected = brokenMiddle ? QStringList{a, c} : QStringList{a, b, c};
        QCOMPARE(order, expected);
        QVERIFY(!audio.isPlaying());
    }

    void ringtoneVolumeCarriesOverToTheQueue()
    {
        AudioService audio;
        wait(audio.playAsset());
        QVERIFY(audio.isPlaying());
        // Volume is a fraction, 0.7 here; rounding it to whole percent keeps floating-point noise
        // out of the comparison.
        QCOMPARE(qRound(audio.volume() * 100), 70);
        wait(audio.enqueue(file(QStringLiteral("a.mp3"), toneMp3('a'))));
        QCOMPARE(qRound(audio.volume() * 100), 70);
        QTRY_VERIFY_WITH_TIMEOUT(!audio.hasQueuedItems(), vanti::test::kWaitMs);
        wait(audio.play(file(QStringLiteral("c.mp3"), toneMp3('c'))));
        // A direct play() goes back to full volume, whereas the enqueue() above kept the
        // ringtone's 70.
        QCOMPARE(qRound(audio.volume() * 100), 100);
        audio.stop();
    }

    void playChecksTheFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("failure");
        QTest::newRow("missing") << "" << QByteArray() << "Audio file not found";
        QTest::newRow("empty") << "empty.mp3" << QByteArray() << "Audio file size zero";
        QTest::newRow("not audio") << "page.mp3" << QByteArray("<html></html>")
                                   << "Cannot play the audio file: every method failed";
        QTest::newRow("audio") << "a.mp3" << toneMp3('a') << "<no failure>";
    }
    void playChecksTheFile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, failure);
        AudioService audio;
        QSignalSpy states(&audio, &AudioService::playingStateChanged);
        // An empty name means that no file is written at all, unlike the "empty" row, whose file
        // exists with zero bytes.
        const QString path = name.isEmpty() ? m_dir.filePath(QStringLiteral("missing.mp3")) : file(name, bytes);
        QCOMPARE(failureOf(audio.play(path)), failure);
        // Even a refused file must cause a state report, and the last one must say false.
        QVERIFY(!states.isEmpty());
        if (failure == QLatin1String("<no failure>")) {
            QVERIFY(audio.isPlaying());
            QCOMPARE(states.last().first().toBool(), true);
            audio.stop();
            // Polled, because stop() may take effect only after it has returned.
            QTRY_VERIFY(!audio.isPlaying());
        } else {
            QCOMPARE(states.last().first().toBool(), false);
            QVERIFY(!audio.isPlaying());
        }
    }

    void stopWhileIdleIsHarmless()
    {
        AudioService audio;
        audio.stop();
        audio.clearQueue();
        QVERIFY(!audio.isPlaying());
        QVERIFY(!audio.hasQueuedItems());
    }
};

VANTI_REGISTER_TEST(TestAudioService)
#include "tst_audioservice.moc"
