/*
 * Checks that a PNG can be written strip by strip and reads back as the same picture, and that a
 * failed or unfinished write leaves no file behind. A generated image is cut into strips which go
 * through open, appendStrip and finish in that order, each asynchronous step being waited for
 * before the next. The result is examined twice, as raw chunks and through Qt's own decoder. The
 * files share one temporary folder for the life of the test object.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/platform/VantiError.h"
#include "core/roles/PngChunks.h"
#include "core/share/StreamedPngWriter.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>

using namespace vanti;

namespace pngwritertest {

// A picture with what a screenshot holds: smooth gradients, flat areas, hard edges and noise.
QImage sample(int width, int height)
{
    // RGB32 has no real alpha, so the picture can be compared pixel for pixel after the writer has
    // dropped transparency.
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed makes the same picture on each run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(32));
            // The max keeps a picture one pixel wide from dividing by zero. The noise is below 32,
            // so the XOR disturbs just the low five bits of the red gradient.
            line[x] = qRgb((x * 255 / std::max(1, width - 1)) ^ noise, (y * 7) & 0xff,
                           (x / 5 + y / 3) % 2 ? 40 : 200);
        }
    }
    QPainter painter(&image);
    painter.fillRect(QRect(width / 4, height / 4, width / 2, height / 3), QColor(10, 20, 30));
    return image;
}

// A file that can't be opened reads as empty, which then fails the caller's signature check.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList chunkTypes(const QByteArray &png)
{
    QStringList types;
    png::forEachChunk(png, [&](const png::Chunk &chunk) {
        // The type is copied into a string of its own, so the list doesn't depend on the chunk
        // once the callback returns.
        types << QString::fromLatin1(chunk.type.toByteArray());
        return true;
    });
    return types;
}

} // namespace pngwritertest

using namespace pngwritertest;

class TestStreamedPngWriter : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Writes the picture in strips of the given heights (the last repeated to the end).
    void write(const QString &file, const QImage &image, const QList<int> &strips)
    {
        StreamedPngWriter writer(file, image.width(), image.height());
        writer.open();
        int row = 0;
        int i = 0;
        while (row < image.height()) {
            // The index stops at the last height and the rows are cut to what is left. With 300
            // rows and {7, 1, 64, 100} the strips are 7, 1, 64, 100, 100 and 28 rows high.
            const int rows = std::min(strips[std::min<qsizetype>(i++, strips.size() - 1)],
                                      image.height() - row);
            test::wait(writer.appendStrip(image.copy(0, row, image.width(), rows)));
            row += rows;
        }
        test::wait(writer.finish());
    }

private Q_SLOTS:
    void init() { test::resetGlobals(); }

    void writesTheSamePixels_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QList<int>>("strips");
        QTest::newRow("one pixel") << 1 << 1 << QList<int>{1};
        QTest::newRow("uneven strips") << 37 << 300 << QList<int>{7, 1, 64, 100};
        QTest::newRow("screenshot strips") << 600 << 2500 << QList<int>{1024};
        QTest::newRow("one row each") << 13 << 9 << QList<int>{1};
    }
    void writesTheSamePixels()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QList<int>, strips);
        const QImage image = sample(width, height);
        const QString file = path("same.png");
        write(file, image, strips);

        const QByteArray bytes = readAll(file);
        QVERIFY(png::looksLikePng(bytes));
        // The width sits at byte 16, after the 8-byte signature and the 4-byte length and 4-byte
        // type of IHDR. The height follows four bytes later.
        QCOMPARE(png::readBigEndian32(bytes, 16), quint32(width));
        QCOMPARE(png::readBigEndian32(bytes, 20), quint32(height));
        const QStringList types = chunkTypes(bytes);
        QCOMPARE(types.first(), QStringLiteral("IHDR"));
        QCOMPARE(types.last(), QStringLiteral("IEND"));
        // Apart from the first and last chunk everything must be image data, so the writer may add
        // no other chunk types.
        QCOMPARE(types.count(QStringLiteral("IDAT")), types.size() - 2);

        QImageReader reader(file);
        const QImage read = reader.read();
        QVERIFY2(!read.isNull(), qPrintable(reader.errorString()));
        // The decoder picks its own pixel format, so the image is converted before comparing;
        // QImage equality would otherwise fail on the format.
        QCOMPARE(read.convertToFormat(QImage::Format_RGB32), image);
    }

    void transparentPixelsLoseTheirAlpha()
    {
        QImage image(4, 2, QImage::Format_ARGB32);
        image.fill(QColor(200, 100, 50, 255));
        // One fully transparent pixel among opaque ones: it has to come back with alpha 255, while
        // its neighbours keep their colour.
        image.setPixelColor(0, 0, QColor(1, 2, 3, 0));
        const QString file = path("alpha.png");
        write(file, image, {2});
        const QImage read(file);
        QCOMPARE(read.pixel(1, 1), qRgb(200, 100, 50));
        QCOMPARE(qAlpha(read.pixel(0, 0)), 255);
    }

    void misfitStripsAreRefused()
    {
        const QString file = path("misfit.png");
        StreamedPngWriter writer(file, 10, 10);
        writer.open();
        // Nine columns don't fit a picture ten wide. The refusal must not use up any rows or spoil
        // the writer, as the next strip is accepted.
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(writer.appendStrip(sample(9, 5))));
        test::wait(writer.appendStrip(sample(10, 6)));
        // Six rows are already in, so five more would make eleven of ten. After this refusal four
        // rows are still missing when finish is called.
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(writer.appendStrip(sample(10, 5))));
        // Rows missing at the end: no picture.
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(writer.finish()));
        QVERIFY(!QFile::exists(file));
    }

    void abandonedWriterLeavesNoFile()
    {
        const QString file = path("abandoned.png");
        {
            StreamedPngWriter writer(file, 50, 2048);
            writer.open();
            // Half of the 2048 rows are written and finish isn't called, so leaving the scope has
            // to clean up the partial file.
            test::wait(writer.appendStrip(sample(50, 1024)));
        }
        QVERIFY(!QFile::exists(file));
    }

    void unwritableFolderThrowsOnOpen()
    {
        StreamedPngWriter writer(m_dir.filePath(QStringLiteral("missing/folder/x.png")), 4, 4);
        // The writer doesn't create missing parent folders. Both this and the zero width below are
        // reported by open and not by the constructor.
        QVERIFY_THROWS_EXCEPTION(VantiError, writer.open());
        StreamedPngWriter empty(path("empty.png"), 0, 4);
        QVERIFY_THROWS_EXCEPTION(VantiError, empty.open());
    }
};

VANTI_REGISTER_TEST(TestStreamedPngWriter)
#include "tst_streamedpngwriter.moc"
