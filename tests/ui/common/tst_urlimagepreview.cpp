#include "core/platform/AppPaths.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/BackgroundImage.h"
#include "ui/common/UrlImagePreview.h"

using namespace vanti;
using namespace vanti::ui;

class TestUrlImagePreview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { test::resetGlobals(); }

    void formatting_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        // The prefix has 20 characters and the 20 x's bring it to 40, the longest text that is
        // shown whole.
        const QString forty = "https://img.example/" + QString(20, 'x');
        QCOMPARE(forty.size(), 40);
        const QString fortyOne = "https://img.example/abcdefghij0123456789.png";
        QCOMPARE(fortyOne.size(), 44);
        QTest::newRow("short") << "rel://a.png"
                               << "rel://a.png";
        QTest::newRow("40 whole") << forty << forty;
        // One character over the limit keeps the first 18 and the last 18 around three dots, 39 in
        // all. The tail is taken from the 41-character text, so it ends in "y".
        QTest::newRow("41 shortened")
            << forty + "y" << forty.left(18) + "..." + QString(forty + "y").right(18);
        QTest::newRow("long") << fortyOne << "https://img.exampl...ghij0123456789.png";
    }
    void formatting()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(UrlImagePreview::formatUrl(url), shown);
        if (url.size() > 40)
            QCOMPARE(shown.size(), 39);
    }

    void emptyReferenceGivesNoRow()
    {
        UrlImagePreview preview(QString(), 28, "Preview:");
        QCOMPARE(preview.maximumSize(), QSize(0, 0));
        QCOMPARE(preview.size(), QSize(0, 0));
        QVERIFY(!preview.thumbnail());
        QVERIFY(preview.lineText().isEmpty());
    }

    void rowWithThumbnail()
    {
        const QString path = AppPaths::documentsDir() + "/bg/thumb.png";
        // QImage::save does not create missing directories, so the bg folder must exist first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(QColor(0, 160, 0));
        QVERIFY(image.save(path));
        UrlImagePreview preview("rel://bg/thumb.png", 32, "Background Image:");
        preview.resize(260, 40);
        preview.show();
        QVERIFY(preview.thumbnail());
        // The size passed to the constructor sets the square around the thumbnail, which is the
        // thumbnail's parent.
        QCOMPARE(preview.thumbnail()->parentWidget()->size(), QSize(32, 32));
        QCOMPARE(preview.lineText(), QString("Background Image:rel://bg/thumb.png"));
        // Waits for the state because loading may finish only after the event loop has run.
        QTRY_COMPARE(preview.thumbnail()->state(), BackgroundImage::State::Shown);
        // The row paints its text itself.
        VANTI_VERIFY_PICTURE(&preview, "url_image_preview", {});

        UrlImagePreview broken("rel://bg/missing-picture-with-a-rather-long-name.png", 28,
                               "Preview:");
        broken.resize(220, 40);
        broken.show();
        // Compared without waiting, so a missing file has to be known as failed by the time show()
        // returns.
        QCOMPARE(broken.thumbnail()->state(), BackgroundImage::State::Failed);
        VANTI_VERIFY_PICTURE(&broken, "url_image_preview_broken", {});
    }
};

VANTI_REGISTER_TEST(TestUrlImagePreview)
#include "tst_urlimagepreview.moc"
