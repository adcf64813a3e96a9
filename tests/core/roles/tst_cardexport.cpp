/*
 * Tests the export of a role card to PNG and JSON: the file names, the bytes written and the error
 * shown when an export fails. Pictures are drawn in memory or taken from a fixture, saved to a
 * temporary folder, and handed to the exporter by path. The exports are coroutines, which
 * test::wait runs to their end. What comes out is read back with the card reader and compared with
 * a freshly built card. File names contain the time, so the tests that write an export fix the
 * clock first.
 */
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/VantiError.h"
#include "core/roles/CardExport.h"
#include "core/roles/CardReader.h"
#include "core/roles/CharacterCard.h"
#include "core/roles/PngProcessor.h"
#include "tests/core/roles/CardTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

using namespace vanti;

namespace {

using Picture = CardExport::Picture;

// The comparisons below build the card a second time instead of keeping a copy, so each call must
// give an equal card.
Record exportCard()
{
    Record role = Record::object();
    role["name"] = "Mia";
    role["desp"] = "painter";
    return CharacterCard::buildV2(role, {QStringLiteral("Hello")});
}

// The default size is not square, so swapped width and height would show when sizes are compared.
QByteArray encoded(const char *format, QSize size = QSize(8, 6))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data();
}

// A JPEG whose frame header claims 60000 x 60000 pixels (14 GB decoded).
QByteArray hugeJpeg()
{
    QByteArray jpeg = encoded("jpg");
    // FF C0 opens the baseline frame header. It is searched for because the segments before it
    // vary in length.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    if (sof < 0)
        qFatal("no baseline frame header in the test JPEG");
    // marker, length (2), precision (1), then height and width (2 each)
    jpeg[sof + 5] = char(0xea);
    jpeg[sof + 6] = char(0x60);
    // The high byte comes first: 0xea * 256 + 0x60 = 234 * 256 + 96 = 60000, for the height above
    // and the width here.
    jpeg[sof + 7] = char(0xea);
    jpeg[sof + 8] = char(0x60);
    return jpeg;
}

} // namespace

class TestCardExport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The caller chooses the name because the extension matters: the same JPEG bytes are accepted
    // as bg.JPG and refused as bg.webp.
    QString picture(const QString &name, const QByteArray &bytes)
    {
        return test::writeFile(m_dir.filePath(name), bytes);
    }

private Q_SLOTS:
    // Qt Test calls this after each data row too, even a failed one, so a fixed clock or a
    // switched language does not reach the next.
    void cleanup() { test::resetGlobals(); }

    // A run of other characters becomes one underscore, so the three in " / " give a single one.
    // When nothing of the name is left, the underscore before the time goes too.
    void fileNames_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("json");
        QTest::newRow("two words") << "Two Words" << "Two_Words_1700000000000.json";
        QTest::newRow("only symbols") << "!?*" << "1700000000000.json";
        QTest::newRow("CJK kept") << "安娜 / x" << "安娜_x_1700000000000.json";
        QTest::newRow("empty name") << "" << "1700000000000.json";
    }

    void fileNames()
    {
        QFETCH(QString, role);
        QFETCH(QString, json);
        QCOMPARE(CardExport::exportFileName(role, 1700000000000, QStringLiteral(".json")), json);
        // The avatar name keeps the role name unchanged: "Two Words" gives "Two
        // Words_avatar_1700000000000.png", space included.
        QCOMPARE(CardExport::avatarFileName(role, 1700000000000), role + QStringLiteral("_avatar_1700000000000.png"));
    }

    // Several rows pair an extension with other content. The extension picks the road; on the JPG
    // road the content decides how to decode, while a .png is not decoded at all and fails only
    // when the card is embedded.
    void pngCard_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("picture");
        QTest::addColumn<QString>("error"); // empty: a card comes out
        const QByteArray jpg = encoded("jpg");
        // This picture already carries a card named Vera, so its rows also show that the new card
        // is the one read back.
        const QByteArray png = test::cards::fixture(QStringLiteral("v3_ccv3_and_chara.png"));
        const int bg = int(Picture::Background);
        const int avatar = int(Picture::Avatar);
        QTest::newRow("JPG in capitals is re-encoded") << "bg.JPG" << jpg << bg << "";
        QTest::newRow(".jpeg holding a PNG decodes") << "bg.jpeg" << png << bg << "";
        QTest::newRow("PNG as it is") << "bg.png" << png << bg << "";
        QTest::newRow("webp refused") << "bg.webp" << jpg << bg
                                      << "Unsupported image format, please select PNG or JPG file";
        QTest::newRow("no picture") << "" << QByteArray() << bg << "Please select background image first";
        QTest::newRow("JPG that does not decode") << "bg.jpg" << QByteArray("not a picture") << bg
                                                  << "Cannot decode image file";
        QTest::newRow("JPG past the allocation limit") << "bg.jpg" << hugeJpeg() << bg
                                                       << "Cannot decode image file";
        QTest::newRow(".png holding a JPEG") << "bg.png" << jpg << bg
                                             << "Failed to embed JSON in PNG: Invalid PNG file";
        QTest::newRow("avatar JPG") << "a.jpg" << jpg << avatar << "";
        QTest::newRow("avatar GIF refused") << "a.GIF" << encoded("gif") << avatar
                                            << "Unsupported avatar image format: gif";
        QTest::newRow("avatar that does not decode") << "a.jpeg" << QByteArray("x") << avatar
                                                     << "Cannot decode avatar image";
        QTest::newRow("no avatar") << "" << QByteArray() << avatar << "Please select avatar image first";
    }

    void pngCard()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, picture);
        QFETCH(QString, error);
        // An empty name stands for no picture chosen: no file is written and the exporter gets an
        // empty path.
        const QString path = name.isEmpty() ? QString() : this->picture(name, bytes);
        QByteArray out;
        QString got;
        try {
            out = test::wait(CardExport::pngCardBytesAsync(path, exportCard(), Picture(picture)));
        } catch (const VantiError &e) {
            got = e.message();
        }
        // got stays empty when nothing is thrown, so this catches a missing error as well as an
        // unexpected one.
        QCOMPARE(got, error);
        if (!error.isEmpty())
            return;
        // A PNG with the card, the same picture as before.
        QCOMPARE(CardReader::extractFromPng(out), exportCard());
        QBuffer buffer;
        buffer.setData(out);
        QImageReader reader(&buffer, "png");
        // A picture that cannot be read has size 0 x 0 and fails here too.
        QCOMPARE(reader.read().size(), QImageReader(path).size());
        // A PNG must keep its own bytes with only the card embedded; a re-encoded picture would
        // differ.
        if (name.endsWith(QLatin1String(".png")))
            QCOMPARE(out, PngProcessor::embedJsonInPng(bytes, exportCard()));
    }

    void exportJson()
    {
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000000));
        const QString path = test::wait(CardExport::exportJson(exportCard(), QStringLiteral("Two Words")));
        QCOMPARE(path, AppPaths::documentsDir() + QStringLiteral("/Two_Words_1700000000000.json"));
        QCOMPARE(test::readFile(path), CharacterCard::toJsonBytes(exportCard()));
    }

    // The PNG export from a background picture reads back as the card that was written.
    void exportPngReadsBack()
    {
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000001));
        const QString background = picture(QStringLiteral("background.jpg"), encoded("jpg", QSize(40, 30)));
        const QString path = test::wait(CardExport::exportPng(background, exportCard(), QStringLiteral("Mia")));
        QCOMPARE(path, AppPaths::documentsDir() + QStringLiteral("/Mia_1700000000001.png"));
        const Record fields = CharacterCard::toRoleFields(test::wait(CardReader::extractFromPngFile(path)));
        QCOMPARE(json::getString(fields, "name"), QStringLiteral("Mia"));
        QCOMPARE(json::getString(fields, "desp"), QStringLiteral("painter"));
        QCOMPARE(json::getString(fields, "alternate_greetings"), QStringLiteral("Hello"));
        // Nothing is written when the picture is refused.
        T::setChinese(true);
        try {
            test::wait(CardExport::exportPng(QString(), exportCard(), QStringLiteral("Mia")));
            QFAIL("exported without a picture");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("请先选择背景图片"));
        }
    }

    void writeFileReportsFailure()
    {
        // A plain file stands where the path needs a folder, so the write fails without any change
        // to permissions.
        const QString blocked = test::writeFile(m_dir.filePath(QStringLiteral("file")), "x");
        try {
            test::wait(CardExport::writeFile(blocked + QStringLiteral("/under-a-file.png"), "data"));
            QFAIL("wrote under a file");
        } catch (const VantiError &e) {
            QVERIFY(e.message().startsWith(QLatin1String("Writing the file failed: ")));
        }
    }
};

// The moc file included below is needed because a Q_OBJECT class is declared in a .cpp file.
VANTI_REGISTER_TEST(TestCardExport)
#include "tst_cardexport.moc"
