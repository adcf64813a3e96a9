// The file-fed sample source of the voice tests: what WAV files it accepts, and that it
// delivers every sample in order, at once or at the pace of a microphone.
#include "core/platform/VantiError.h"
#include "core/voice/AudioUtils.h"
#include "core/voice/WavFileSource.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QtEndian>

using namespace vanti;

namespace {

std::vector<float> rampOf(int count)
{
    std::vector<float> ramp(std::size_t(count), 0.0F);
    for (int i = 0; i < count; ++i)
        ramp[std::size_t(i)] = float(i % 200) / 400.0F;
    return ramp;
}

std::vector<float> collected(const QSignalSpy &spy)
{
    std::vector<float> all;
    for (const QList<QVariant> &call : spy) {
        const auto piece = call.at(0).value<std::vector<float>>();
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

} // namespace

class TestWavFileSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rejectsOtherFormats_data()
    {
        QTest::addColumn<QByteArray>("wav");
        const QByteArray good = AudioUtils::float32ToWav(rampOf(100));
        QByteArray stereo = good;
        qToLittleEndian<quint16>(2, stereo.data() + 22);
        QByteArray rate8k = good;
        qToLittleEndian<quint32>(8000, rate8k.data() + 24);
        QByteArray floatFormat = good;
        qToLittleEndian<quint16>(3, floatFormat.data() + 20);
        QTest::newRow("stereo") << stereo;
        QTest::newRow("8 kHz") << rate8k;
        QTest::newRow("float samples") << floatFormat;
        QTest::newRow("not RIFF") << QByteArray("hello, this is not audio at all");
        QTest::newRow("no data chunk") << good.left(36);
        QTest::newRow("empty") << QByteArray();
    }
    void rejectsOtherFormats()
    {
        QFETCH(QByteArray, wav);
        QVERIFY_THROWS_EXCEPTION(VantiError, WavFileSource::decode(wav));
    }

    void skipsOtherChunks()
    {
        const std::vector<float> ramp = rampOf(300);
        QByteArray wav = AudioUtils::float32ToWav(ramp);
        // A LIST chunk of 5 bytes (padded to 6) between "fmt " and "data".
        QByteArray list("LIST\x05\0\0\0abcde\0", 14);
        wav.insert(36, list);
        const std::vector<float> decoded = WavFileSource::decode(wav);
        QCOMPARE(decoded.size(), ramp.size());
        for (std::size_t i = 0; i < ramp.size(); ++i)
            QCOMPARE(decoded[i], float(AudioUtils::toPcm16(ramp[i])) / 32768.0F);
    }

    void deliversEverySampleInOrder_data()
    {
        QTest::addColumn<bool>("realTime");
        QTest::newRow("at once") << false;
        QTest::newRow("real time") << true;
    }
    void deliversEverySampleInOrder()
    {
        QFETCH(bool, realTime);
        // 0.35 s: three whole pieces of 100 ms and a rest.
        const QByteArray wav = AudioUtils::float32ToWav(rampOf(5600));
        WavFileSource source(wav, realTime ? WavFileSource::Pace::RealTime : WavFileSource::Pace::AtOnce);
        QSignalSpy pieces(&source, &SampleSource::samplesReady);
        QSignalSpy finished(&source, &SampleSource::finished);
        source.start();
        QCOMPARE(pieces.count(), 0); // nothing before start() has returned
        QVERIFY(finished.wait(vanti::test::kWaitMs));
        QCOMPARE(collected(pieces), WavFileSource::decode(wav));
        QCOMPARE(pieces.count(), 4);
    }

    void stopEndsDelivery()
    {
        WavFileSource source(AudioUtils::float32ToWav(rampOf(16000)), WavFileSource::Pace::RealTime);
        QSignalSpy pieces(&source, &SampleSource::samplesReady);
        source.start();
        QVERIFY(pieces.wait(vanti::test::kWaitMs));
        source.stop();
        const auto delivered = pieces.count();
        // Nothing may come after a stop: a quiet 300 ms (three pieces' time) is the point here.
        QTest::qWait(300);
        QCOMPARE(pieces.count(), delivered);
    }
};

VANTI_REGISTER_TEST(TestWavFileSource)
#include "tst_wavfilesource.moc"
