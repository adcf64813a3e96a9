#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/support/ui/TestPictures.h"
#include "ui/common/CropDialog.h"
#include "ui/common/CropHelper.h"
#include "ui/common/CropView.h"
#include "ui/common/ShellTheme.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRegularExpression>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace croptest {
// A picture with a recognisable layout: red left half, blue right half.
QImage halves(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, size.width() / 2, size.height(), Qt::red);
    p.fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), Qt::blue);
    return image;
}

QString save(const QImage &image, const QString &path, const char *format = nullptr)
{
    QImageWriter writer(path, format ? QByteArray(format) : QByteArray());
    if (!writer.write(image))
        qFatal("cannot write %s: %s", qPrintable(path), qPrintable(writer.errorString()));
    return path;
}

QStringList cropFiles()
{
    return QDir(AppPaths::temporaryDir()).entryList({"crop_*"}, QDir::Files);
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray chunk;
    QDataStream out(&chunk, QIODevice::WriteOnly);
    out << quint32(data.size());
    chunk += type + data;
    QByteArray crc;
    QDataStream(&crc, QIODevice::WriteOnly) << crc32(type + data);
    return chunk + crc;
}

// A PNG whose header claims a picture of the given size (the pixel data is never read).
QByteArray hugePngHeader(quint32 width, quint32 height)
{
    QByteArray ihdr;
    QDataStream out(&ihdr, QIODevice::WriteOnly);
    out << width << height << quint8(8) << quint8(6) << quint8(0) << quint8(0) << quint8(0);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", QByteArray()) + pngChunk("IEND", QByteArray());
}
// A picture without sharp edges whose every part differs: red grows to the right, green
// downwards, blue along the diagonal, so that a part cut in the wrong place, mirrored or
// turned shows at once.
QImage gradients(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(255 * x / size.width(), 255 * y / size.height(),
                           255 * (x + y) / (size.width() + size.height()));
    }
    return image;
}

// A JPEG of `image` whose EXIF orientation (1-8) says how to turn it upright. (The toolkit's
// writer turns the pixels themselves instead of writing the tag.)
QByteArray jpegWithOrientation(const QImage &image, int orientation, int quality = 95)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("cannot write a JPEG");
    // "Exif", a little-endian TIFF header, and one directory of one entry: Orientation, a SHORT.
    QByteArray exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    exif.append(char(orientation)).append('\0').append(QByteArray(6, '\0'));
    const int length = int(exif.size()) + 2;
    const QByteArray segment =
        QByteArray("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) + exif;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The mean difference of two pictures of one size over their colour channels (0-255).
double meanDifference(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}
} // namespace croptest

using namespace croptest;

class TestCropHelper : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    std::optional<QString> runCrop(const QString &source, bool avatar, QSizeF view,
                                   const std::function<void(CropDialog &)> &step)
    {
        CropHelper::setDialogHookForTests(step);
        QWidget page;
        page.resize(900, 700);
        page.show();
        auto task = avatar ? CropHelper::cropAvatar(&page, source)
                           : CropHelper::cropBackground(&page, source, view);
        return test::wait(std::move(task));
    }

private Q_SLOTS:
    void init()
    {
        test::resetGlobals();
        ToastUtils::clearSnackBars();
        CropHelper::setDialogHookForTests({});
        for (const QString &name : cropFiles())
            QFile::remove(AppPaths::temporaryDir() + '/' + name);
    }

    void crops_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("avatar");
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<QSize>("result");
        QTest::addColumn<QString>("format");
        QTest::newRow("2000 square avatar") << QSize(2000, 2000) << "a.jpg" << true << QSizeF()
                                            << QSize(512, 512) << "jpeg";
        QTest::newRow("300 square avatar enlarged") << QSize(300, 300) << "b.jpeg" << true
                                                    << QSizeF() << QSize(512, 512) << "jpeg";
        QTest::newRow("landscape background") << QSize(1920, 1080) << "c.jpg" << false
                                              << QSizeF(1920, 1080) << QSize(3840, 2160) << "jpeg";
        QTest::newRow("portrait background") << QSize(1080, 1920) << "d.jpg" << false
                                             << QSizeF(540, 960) << QSize(1215, 2160) << "jpeg";
        QTest::newRow(".PNG source gives PNG") << QSize(400, 400) << "E.PNG" << true << QSizeF()
                                               << QSize(512, 512) << "png";
        QTest::newRow("PNG content named .jpg gives JPEG")
            << QSize(400, 400) << "f.jpg" << true << QSizeF() << QSize(512, 512) << "jpeg";
    }
    void crops()
    {
        QFETCH(QSize, source);
        QFETCH(QString, name);
        QFETCH(bool, avatar);
        QFETCH(QSizeF, view);
        QFETCH(QSize, result);
        QFETCH(QString, format);
        // Content type follows the name's test, not the bytes: ".jpg" here may hold PNG.
        const QString path = save(halves(source), m_dir.filePath(name),
                                  name.endsWith(".PNG") || name == "f.jpg" ? "png" : "jpg");
        QRect offered;
        const auto written = runCrop(path, avatar, view, [&offered](CropDialog &dialog) {
            offered = dialog.chosenRect();
            dialog.save();
        });
        // The frame starts as the whole picture when the aspect ratios agree.
        QCOMPARE(offered, QRect(QPoint(0, 0), source));
        QVERIFY(written);
        QVERIFY(!ToastUtils::currentToast());
        QCOMPARE(QFileInfo(*written).absolutePath(), QDir(AppPaths::temporaryDir()).absolutePath());
        const QString ext = format == "png" ? "png" : "jpg";
        QVERIFY2(QRegularExpression("^crop_\\d{13}_\\w+\\." + ext + "$")
                     .match(QFileInfo(*written).fileName())
                     .hasMatch(),
                 qPrintable(*written));
        QImageReader reader(*written);
        QCOMPARE(QString::fromLatin1(reader.format()), format);
        const QImage out = reader.read();
        QCOMPARE(out.size(), result);
        // Still red on the left, blue on the right.
        QCOMPARE(out.pixelColor(5, out.height() / 2).red() > 200, true);
        QCOMPARE(out.pixelColor(out.width() - 5, out.height() / 2).blue() > 200, true);
    }

    void chosenRectangleIsCut_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("true colour") << int(QImage::Format_RGB32);
        QTest::newRow("palette") << int(QImage::Format_Indexed8);
        QTest::newRow("grey") << int(QImage::Format_Grayscale8);
    }
    void chosenRectangleIsCut()
    {
        QFETCH(int, format);
        const QImage picture = halves(QSize(800, 400)).convertToFormat(QImage::Format(format));
        const QString path = save(picture, m_dir.filePath("wide.png"));
        QCOMPARE(QImage(path).format(), QImage::Format(format));
        const auto written = runCrop(path, true, {}, [](CropDialog &dialog) {
            // The right half only: all blue.
            dialog.view()->setCropRect(QRectF(500, 50, 250, 250));
            QCOMPARE(dialog.chosenRect(), QRect(500, 50, 250, 250));
            dialog.save();
        });
        QVERIFY(written);
        const QImage out(*written);
        QCOMPARE(out.size(), QSize(512, 512));
        const QColor blue = picture.pixelColor(700, 200);
        QCOMPARE(out.pixelColor(2, 2), blue);
        QCOMPARE(out.pixelColor(509, 509), blue);
        QVERIFY(out.pixelColor(2, 2) != picture.pixelColor(100, 200));
    }

    void exifRotatedPhotoComesOutUpright()
    {
        // Stored 200 × 100 (red left, blue right), tagged "turn 90° clockwise to view": seen
        // upright it is 100 × 200, red above, blue below.
        const QString path = m_dir.filePath("rotated.jpg");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(jpegWithOrientation(halves(QSize(200, 100)), 6));
        file.close();
        QSize seen;
        const auto written = runCrop(path, false, QSizeF(100, 200), [&seen](CropDialog &dialog) {
            seen = dialog.view()->cropRect().size().toSize();
            dialog.save();
        });
        QCOMPARE(seen, QSize(100, 200));
        QVERIFY(written);
        const QImage out(*written);
        QCOMPARE(out.size(), QSize(1080, 2160));
        QVERIFY(out.pixelColor(540, 100).red() > 200 && out.pixelColor(540, 100).blue() < 60);
        QVERIFY(out.pixelColor(540, 2060).blue() > 200 && out.pixelColor(540, 2060).red() < 60);
    }

    // A JPEG is decoded only around the frame and at a fraction of its size where the result
    // allows it: the picture is the one that decoding it whole, upright, and cutting the frame
    // gives, whatever the photo's orientation and wherever the frame lies.
    void jpegCutByTheDecoderGivesTheSamePicture_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<bool>("fullSize"); // no fraction: the same pixels exactly
        // The EXIF orientations.
        const std::pair<const char *, int> turns[] = {
            {"upright", 1},           {"mirrored", 2},
            {"half turn", 3},         {"flipped", 4},
            {"flipped, quarter turn", 5}, {"quarter turn", 6},
            {"mirrored, quarter turn", 7},   {"three quarters", 8},
        };
        // Frames in the upright picture, which is 1600 × 1200 or 1200 × 1600.
        const QSize photo(1600, 1200);
        for (const auto &[name, turn] : turns) {
            auto row = [&](const char *what, QSize stored) -> QTestData & {
                return QTest::addRow("%s, %s", name, what) << turn << stored;
            };
            row("an eighth", photo) << QRect(400, 200, 800, 800) << QSize(100, 100) << false;
            row("an eighth, off the grid", photo)
                << QRect(203, 101, 797, 803) << QSize(90, 90) << false;
            // The picture's far sides are not on the decoder's grid either.
            row("a quarter, to the far sides", QSize(1203, 1203))
                << QRect(611, 413, 592, 790) << QSize(140, 512) << false;
            row("whole size", photo) << QRect(5, 7, 1001, 999) << QSize(900, 900) << true;
            row("enlarged", photo) << QRect(100, 100, 300, 300) << QSize(512, 512) << true;
        }
        // A frame of many megabytes decoded is decoded into memory of the crop's own.
        QTest::addRow("upright, large") << 1 << QSize(3000, 2000) << QRect(5, 7, 2601, 1991)
                                        << QSize(2700, 2000) << true;
        QTest::addRow("quarter turn, large") << 6 << QSize(3000, 2000)
                                             << QRect(9, 3, 1990, 2601) << QSize(2000, 2700) << true;
    }
    void jpegCutByTheDecoderGivesTheSamePicture()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, stored);
        QFETCH(QRect, frame);
        QFETCH(QSize, box);
        QFETCH(bool, fullSize);
        const QByteArray source = jpegWithOrientation(gradients(stored), orientation);
        QBuffer buffer;
        buffer.setData(source);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        const QImage upright = reader.read();
        QCOMPARE(upright.size(), orientation >= 5 ? stored.transposed() : stored);
        QVERIFY(upright.rect().contains(frame));
        const QSize size = CropHelper::scaledSize(frame.size(), box.width(), box.height());
        const QImage expected =
            upright.copy(frame).scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);

        const CropHelper::Rendered rendered =
            CropHelper::render(source, frame, box.width(), box.height(), false);
        QVERIFY(rendered.error.isEmpty());
        const QImage out = QImage::fromData(rendered.bytes, "jpg");
        QCOMPARE(out.size(), size);
        if (fullSize) {
            QByteArray written;
            QBuffer output(&written);
            output.open(QIODevice::WriteOnly);
            QImageWriter writer(&output, "jpg");
            writer.setQuality(100);
            QVERIFY(writer.write(expected));
            QVERIFY(rendered.bytes == written);
        }
        // Decoded at a fraction, each pixel is the mean of the ones it stands for rather than
        // one of them: close to them.
        const double difference = meanDifference(out, expected);
        QVERIFY2(difference < 2.0, qPrintable(QString::number(difference)));
    }

    void closingWritesNothing()
    {
        const QString path = save(halves(QSize(300, 300)), m_dir.filePath("close.png"));
        const auto written = runCrop(path, true, {}, [](CropDialog &dialog) {
            dialog.findChild<QToolButton *>("cropCloseButton")->click();
        });
        QVERIFY(!written);
        QVERIFY(cropFiles().isEmpty());
        QVERIFY(!ToastUtils::currentToast());
        // Esc closes it the same way.
        const auto escaped = runCrop(path, true, {}, [](CropDialog &dialog) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QVERIFY(!escaped);
        QVERIFY(cropFiles().isEmpty());
        QVERIFY(!ToastUtils::currentToast());
    }

    void failuresToast_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("toast");
        QTest::newRow("not a picture") << QByteArray("no picture here")
                                       << "Failed to select image: Not a readable picture";
        QTest::newRow("beyond the allocation limit")
            << hugePngHeader(30000, 30000)
            << "Failed to select image: The picture is too large to crop (30000 × 30000 pixels)";
    }
    void failuresToast()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, toast);
        QFile f(m_dir.filePath("broken.png"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        bool opened = false;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("crop failed: .*"));
        const auto written = runCrop(f.fileName(), true, {}, [&opened](CropDialog &dialog) {
            opened = true;
            dialog.reject();
        });
        QVERIFY(!written);
        QVERIFY(!opened);
        QCOMPARE(ToastUtils::currentToast()->text, toast);
        QVERIFY(cropFiles().isEmpty());

        // Missing file: the system's reason.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("crop failed: .*"));
        QVERIFY(!runCrop(m_dir.filePath("missing.png"), true, {}, {}));
        QVERIFY(ToastUtils::currentToast()->text.startsWith("Failed to select image: "));
    }

    void steps()
    {
        // Bytes that are no picture are handed back unchanged.
        const QByteArray bad("\x89PNG but not really");
        const CropHelper::Rendered rendered = CropHelper::render(bad, QRect(), 512, 512, true);
        QCOMPARE(rendered.bytes, bad);
        QVERIFY(rendered.error.isEmpty());
        // Halves round away from zero.
        QCOMPARE(CropHelper::scaledSize(QSize(1080, 1920), 3840, 2160), QSize(1215, 2160));
        QCOMPARE(CropHelper::scaledSize(QSize(3, 2), 5, 100), QSize(5, 3));
        // Two crops in the same millisecond keep their own files.
        QString error;
        const QString a = CropHelper::writeCropFile(m_dir.path(), "a", false, 1700000000000, &error);
        const QString b = CropHelper::writeCropFile(m_dir.path(), "b", false, 1700000000000, &error);
        QVERIFY(!a.isEmpty() && !b.isEmpty() && a != b);
        QVERIFY(QFileInfo(a).fileName().startsWith("crop_1700000000000_"));
        QFile fa(a);
        QVERIFY(fa.open(QIODevice::ReadOnly));
        QCOMPARE(fa.readAll(), QByteArray("a"));
    }

    void frameKeepsItsShape()
    {
        CropView view(test::scenery(QSize(400, 300)), QSize(4000, 3000), 16.0 / 9.0, false);
        view.resize(800, 600);
        view.show();
        // The largest frame of the ratio, centred.
        QCOMPARE(view.cropRect(), QRectF(0, 375, 4000, 2250));
        view.setCropRect(QRectF(3500, 2900, 1600, 100));
        QCOMPARE(view.cropRect(), QRectF(2400, 2100, 1600, 900));
        // Dragging the top left corner inwards: the bottom right corner stays.
        const QPointF corner = view.toView(view.cropRect().topLeft());
        QTest::mousePress(&view, Qt::LeftButton, {}, corner.toPoint());
        QTest::mouseMove(&view, (corner + QPointF(40, 0)).toPoint());
        QTest::mouseRelease(&view, Qt::LeftButton, {}, (corner + QPointF(40, 0)).toPoint());
        const QRectF resized = view.cropRect();
        QVERIFY(resized.width() < 1600);
        QVERIFY(qAbs(resized.width() / resized.height() - 16.0 / 9.0) < 1e-9);
        QVERIFY(qAbs(resized.right() - 4000) < 1e-6 && qAbs(resized.bottom() - 3000) < 1e-6);
        // Dragging inside moves it, never out of the picture.
        const QPointF inside = view.toView(resized.center());
        QTest::mousePress(&view, Qt::LeftButton, {}, inside.toPoint());
        QTest::mouseMove(&view, (inside + QPointF(-2000, -2000)).toPoint());
        QTest::mouseRelease(&view, Qt::LeftButton, {}, (inside + QPointF(-2000, -2000)).toPoint());
        QCOMPARE(view.cropRect().topLeft(), QPointF(0, 0));
        QCOMPARE(view.cropRect().size(), resized.size());
        // Keys move it; the wheel zooms the picture, not the frame.
        QTest::keyClick(&view, Qt::Key_Right);
        QVERIFY(view.cropRect().left() > 0);
        QWheelEvent wheel(QPointF(400, 300), view.mapToGlobal(QPointF(400, 300)), {}, {0, 240},
                          Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &wheel);
        QVERIFY(view.zoom() > 1.2);
        QCOMPARE(view.cropRect().size(), resized.size());
    }

    // Opened from an editor window, the crop covers that window whole: the editor's own title
    // bar (its close and Save buttons) must not show beside the crop's.
    void cropCoversTheWindowItOpensOver()
    {
        QWidget editor;
        editor.setGeometry(120, 60, 700, 560);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        auto *inside = new QWidget(&editor);
        CropDialog dialog(QStringLiteral("Crop"), test::scenery(QSize(400, 300)), QSize(400, 300),
                          1.0, false, inside);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY2(dialog.geometry().contains(editor.geometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(dialog.x())
                                .arg(dialog.y())
                                .arg(dialog.width())
                                .arg(dialog.height())));
    }

    void looks_data() { test::addLanguageRows(); }
    void looks()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString path = save(test::scenery(QSize(1600, 1000)), m_dir.filePath("scenery.jpg"));
        const QString suffix = chinese ? "_zh" : "_en";
        runCrop(path, true, {}, [suffix](CropDialog &dialog) {
            dialog.resize(820, 620);
            dialog.view()->setCropRect(QRectF(700, 150, 600, 600));
            VANTI_VERIFY_PICTURE(&dialog, "crop_avatar" + suffix, {});
            dialog.reject();
        });
        runCrop(path, false, QSizeF(1280, 720), [suffix](CropDialog &dialog) {
            dialog.resize(820, 620);
            dialog.save();
            VANTI_VERIFY_PICTURE(&dialog, "crop_background_saving" + suffix, {});
        });
        T::setChinese(false);
    }
};

VANTI_REGISTER_TEST(TestCropHelper)
#include "tst_crophelper.moc"
