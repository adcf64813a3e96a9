// The microphone source: device formats become 16 kHz mono floats, and a machine without an
// input device gets an error to show, not a crash.
#include "core/platform/VantiError.h"
#include "ui/media/MicrophoneSource.h"
#include "tests/support/TestMain.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <cstring>

using namespace vanti;

// Checks the microphone source without audio hardware: one test feeds toMonoFloat() bytes it
// encodes itself, once per sample format, and the other starts a real source only where the
// machine has no input device.
class TestMicrophone : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stereoFramesMixDown_data()
    {
        QTest::addColumn<int>("sampleFormat");
        QTest::newRow("16-bit") << int(QAudioFormat::Int16);
        QTest::newRow("32-bit") << int(QAudioFormat::Int32);
        QTest::newRow("float") << int(QAudioFormat::Float);
        QTest::newRow("8-bit unsigned") << int(QAudioFormat::UInt8);
    }
    // The same samples are encoded in the row's format, and toMonoFloat() must return the mean of
    // each frame: (0.5 + 0.25) / 2 = 0.375, then (-0.5 - 0.5) / 2 = -0.5.
    void stereoFramesMixDown()
    {
        QFETCH(int, sampleFormat);
        QAudioFormat format;
        format.setSampleRate(48000);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::SampleFormat(sampleFormat));
        // Two frames: (0.5, 0.25) and (-0.5, -0.5), and half of a third one.
        const float values[] = {0.5F, 0.25F, -0.5F, -0.5F, 0.5F};
        QByteArray bytes;
        for (const float v : values) {
            QByteArray one(format.bytesPerSample(), Qt::Uninitialized);
            switch (format.sampleFormat()) {
            case QAudioFormat::Int16: {
                // 0.5 becomes 16384. Keep the samples below 1.0, which would give 32768 and not
                // fit into qint16.
                const auto s = qint16(v * 32768);
                std::memcpy(one.data(), &s, sizeof s);
                break;
            }
            case QAudioFormat::Int32: {
                const auto s = qint32(double(v) * 2147483648.0);
                std::memcpy(one.data(), &s, sizeof s);
                break;
            }
            case QAudioFormat::Float:
                std::memcpy(one.data(), &v, sizeof v);
                break;
            default:
                // Unsigned samples have their zero at 128, so 0.5 becomes 192 and -0.5 becomes 64.
                one[0] = char(quint8(int(v * 128) + 128));
                break;
            }
            bytes += one;
        }
        const std::vector<float> mono = MicrophoneSource::toMonoFloat(bytes, format);
        // Five samples are two and a half stereo frames, and the unpaired one must be dropped. Two
        // frames at 48 kHz still give two values, so this call does not resample.
        QCOMPARE(mono.size(), std::size_t(2));
        // The tolerance is just above one 8-bit step, 1/128 or about 0.008.
        QVERIFY(std::abs(mono[0] - 0.375F) < 0.01F);
        QVERIFY(std::abs(mono[1] + 0.5F) < 0.01F);
    }

    void noInputDeviceIsAnError()
    {
        if (!QMediaDevices::defaultAudioInput().isNull())
            QSKIP("this machine has an audio input");
        MicrophoneSource source;
        QString message;
        try {
            source.start();
        } catch (const VantiError &e) {
            message = e.message();
        }
        // The message stays empty when start() returns normally, so this fails for a missing
        // exception as well as for one without text.
        QVERIFY(!message.isEmpty());
        source.stop(); // and stopping what never started is harmless
    }
};

VANTI_REGISTER_TEST(TestMicrophone)
#include "tst_microphone.moc"
