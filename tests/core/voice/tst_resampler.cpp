// Converting a device's sample rate to 16 kHz: the signal keeps its shape, the length follows
// the ratio, and the pieces a device delivers join without a seam.
#include "core/voice/SampleResampler.h"
#include "tests/support/TestMain.h"

#include <cmath>
#include <numbers>

using namespace vanti;

namespace {

std::vector<float> sineAt(int rate, double hz, int count)
{
    std::vector<float> wave(std::size_t(count), 0.0F);
    for (int i = 0; i < count; ++i)
        wave[std::size_t(i)] = float(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate));
    return wave;
}

} // namespace

class TestResampler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsTheSignal_data()
    {
        QTest::addColumn<int>("inputRate");
        QTest::newRow("48 kHz") << 48000;
        QTest::newRow("44.1 kHz") << 44100;
        QTest::newRow("8 kHz") << 8000;
        QTest::newRow("16 kHz") << 16000;
    }
    void keepsTheSignal()
    {
        QFETCH(int, inputRate);
        const std::vector<float> input = sineAt(inputRate, 440, inputRate); // one second
        // Pieces of uneven sizes, as a device hands them over.
        SampleResampler resampler(inputRate, 16000);
        std::vector<float> output;
        std::size_t at = 0;
        for (std::size_t piece = 1; at < input.size(); piece = piece * 7 % 1013 + 1) {
            const std::size_t size = std::min(piece, input.size() - at);
            const std::vector<float> out =
                resampler.push(std::span<const float>(input.data() + at, size));
            output.insert(output.end(), out.begin(), out.end());
            at += size;
        }
        // The last output samples wait for input that a longer stream would bring.
        QVERIFY(std::abs(int(output.size()) - 16000) <= 2);
        const std::vector<float> expected = sineAt(16000, 440, int(output.size()));
        for (std::size_t i = 0; i < output.size(); ++i)
            QVERIFY2(std::abs(output[i] - expected[i]) < 0.02F,
                     qPrintable(QStringLiteral("sample %1: %2 instead of %3")
                                    .arg(i).arg(output[i]).arg(expected[i])));
    }
};

VANTI_REGISTER_TEST(TestResampler)
#include "tst_resampler.moc"
