#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Notifier.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/FilePicker.h"
#include "ui/common/VideoSelector.h"

#include <QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using namespace vanti;
using namespace vanti::ui;

class TestVideoSelector : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The file picker hook is static and would outlive the test that set it, so it is emptied
    // before each run.
    void init()
    {
        test::resetGlobals();
        FilePicker::setHookForTests({});
    }

    void emptyChoice_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entries");
        // The label is built into the prompt in both languages. With no video chosen the menu has
        // just the two ways to choose one.
        QTest::newRow("zh") << true << "站立视频"
                            << "点击选择站立视频" << QStringList{"从相册选择", "输入视频URL"};
        QTest::newRow("en") << false << "Standing video"
                            << "Click to select Standing video"
                            << QStringList{"Select video from album", "Input video URL"};
    }
    void emptyChoice()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFETCH(QStringList, entries);
        // The language is set before the selector is built, so that texts made in the constructor
        // use it too.
        T::setChinese(chinese);
        VideoSelector selector(label, QString(), "hint");
        QCOMPARE(selector.displayText(), text);
        QCOMPARE(selector.sourceMenuEntries(), entries);
        // No choice is a null string, which isNull tells apart from a merely empty one.
        QVERIFY(selector.value().isNull());
    }

    void addressShortening_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        // The prefix has 18 characters and the 22 a's bring it to 40, the longest address shown
        // whole.
        const QString forty = "https://v.example/" + QString(22, 'a');
        QCOMPARE(forty.size(), 40);
        QTest::newRow("40 characters whole") << forty << forty;
        // Only the end is cut: 41 characters become the first 40 plus three dots. The result is 43
        // characters long, so the limit applies to the address part and not to the final text.
        QTest::newRow("41 characters cut") << forty + "b" << forty + "...";
    }
    void addressShortening()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        VideoSelector selector("Standing video", url, "hint");
        QVERIFY(selector.isUrl());
        QCOMPARE(selector.displayText(), "Video URL set: " + shown);
        // An address given at start pre-fills the address dialog.
        QCOMPARE(selector.urlFieldText(), url);
        // The clear entry comes last, and is offered only while there is something to clear.
        QCOMPARE(selector.sourceMenuEntries().last(), QString("Clear video"));
    }

    void confirmingAddresses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("toast");
        // Spaces and the line break around the address are dropped before it is checked and
        // stored.
        QTest::newRow("trimmed https") << "  https://cdn.example/v.mp4 \n" << true << "";
        QTest::newRow("http") << "http://cdn.example/v" << true << "";
        // Blanks alone trim to nothing and get the "please input" message, not the one for a bad
        // scheme.
        QTest::newRow("empty") << "   " << false << "Please input video URL";
        QTest::newRow("ftp") << "ftp://cdn.example/v.mp4" << false
                             << "Please input valid HTTP or HTTPS URL";
        // The scheme is matched in lower case only, so an address in capitals is refused although
        // its scheme is https.
        QTest::newRow("capitals") << "HTTPS://cdn.example/v.mp4" << false
                                  << "Please input valid HTTP or HTTPS URL";
    }
    void confirmingAddresses()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(QString, toast);
        VideoSelector selector("Talking video", QString(), "hint");
        QSignalSpy changes(&selector, &VideoSelector::changed);
        // Notifier is one shared instance, so the spy watches that and not the selector.
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        QCOMPARE(selector.confirmUrl(typed), accepted);
        if (accepted) {
            QCOMPARE(changes.size(), 1);
            // The signal and value() must agree on the trimmed text, as a listener may store what
            // the signal carries.
            QCOMPARE(changes[0][0].toString(), typed.trimmed());
            QCOMPARE(selector.value(), typed.trimmed());
            QVERIFY(selector.isUrl());
            QVERIFY(toasts.isEmpty());
        } else {
            QVERIFY(changes.isEmpty());
            QCOMPARE(toasts.size(), 1);
            // The toast signal carries the kind first and the text second.
            QCOMPARE(toasts[0][0].toInt(), int(Notifier::Error));
            QCOMPARE(toasts[0][1].toString(), toast);
            // The typed text stays for the next try.
            QCOMPARE(selector.urlFieldText(), typed);
        }
    }

    void clearingHandsBackNone()
    {
        VideoSelector selector("Standing video", "https://cdn.example/v.mp4", "hint");
        QSignalSpy changes(&selector, &VideoSelector::changed);
        selector.clearVideo();
        QCOMPARE(changes.size(), 1);
        // Listeners get a null string, the same value a selector reports when it was built without
        // a video.
        QVERIFY(changes[0][0].toString().isNull());
        QVERIFY(selector.urlFieldText().isEmpty());
        QVERIFY(!selector.isUrl());
        // Back to the two ways of choosing, without the clear entry.
        QCOMPARE(selector.sourceMenuEntries().size(), 2);
    }

    void pickingCopiesIntoDocuments()
    {
        // The source lies in a temporary directory that is deleted at the end of the test, apart
        // from the documents directory that receives the copy.
        QTemporaryDir dir;
        const QString picked = dir.filePath("clip.webm");
        QFile f(picked);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("webm bytes");
        // Closing flushes the bytes to disk; otherwise the copy could be made from an incomplete
        // file.
        f.close();
        // The copy is named after the clock's milliseconds, so a frozen clock makes the name
        // predictable and lets the second pick collide with the first.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1767225600123));
        // The hook returns the clip only for the expected request. Any other request gets an empty
        // list, which counts as an abandoned pick, and the check for one change then fails.
        FilePicker::setHookForTests([picked](const FilePicker::Request &request) {
            // One video file, offered with the video types first.
            return request.mode == FilePicker::Mode::OpenFile &&
                           request.nameFilters.value(0).contains("*.webm")
                       ? QStringList{picked}
                       : QStringList{};
        });
        VideoSelector selector("Standing video", QString(), "hint");
        QSignalSpy changes(&selector, &VideoSelector::changed);
        // pickVideo is a coroutine; waitFor runs the event loop until it has finished, so the
        // result can be checked on the next line.
        QCoro::waitFor(selector.pickVideo());
        QCOMPARE(changes.size(), 1);
        // The copy gets the .mp4 ending although the picked clip is a .webm; the bytes are copied
        // unchanged, as the read below confirms.
        QCOMPARE(selector.value(), QString("rel://video_1767225600123.mp4"));
        QCOMPARE(selector.displayText(), QString("Video selected: video_1767225600123.mp4"));
        QFile copy(AppPaths::documentsDir() + "/video_1767225600123.mp4");
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("webm bytes"));
        // A second pick in the same millisecond keeps the first copy.
        QCoro::waitFor(selector.pickVideo());
        // The name ending in 123 is taken and the clock stands still, so the number goes up by one
        // to 124.
        QCOMPARE(selector.value(), QString("rel://video_1767225600124.mp4"));
        QVERIFY(QFile::exists(copy.fileName()));
        VANTI_VERIFY_PICTURE(&selector, "video_selector_file",
                             {"Standing video", "Video selected: "});
    }

    void pickFailureShowsToastAndKeepsChoice()
    {
        // The hook names a file that does not exist, so the pick itself succeeds and the copy
        // fails.
        FilePicker::setHookForTests(
            [](const FilePicker::Request &) { return QStringList{"/nowhere/clip.mp4"}; });
        VideoSelector selector("Standing video", "https://cdn.example/v.mp4", "hint");
        QSignalSpy changes(&selector, &VideoSelector::changed);
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        QCoro::waitFor(selector.pickVideo());
        QVERIFY(changes.isEmpty());
        QCOMPARE(toasts.size(), 1);
        // Only the start of the message is compared, which leaves the reason after it free to
        // vary.
        QVERIFY(toasts[0][1].toString().startsWith("Select video failed: "));
        QCOMPARE(selector.value(), QString("https://cdn.example/v.mp4"));

        // An empty list stands for a dialog closed without a choice. That is no failure, so the
        // toast count stays at the one from before.
        FilePicker::setHookForTests([](const FilePicker::Request &) { return QStringList{}; });
        QCoro::waitFor(selector.pickVideo());
        QVERIFY(changes.isEmpty());
        QCOMPARE(toasts.size(), 1);
    }

    void lookOfTheBox()
    {
        VideoSelector empty("Standing video", QString(), "Loops behind the chat");
        empty.resize(360, empty.sizeHint().height());
        VANTI_VERIFY_PICTURE(&empty, "video_selector_empty", {"Standing video", "Loops behind the chat"});
        auto *emptyBox = empty.findChild<QPushButton *>("videoSelectorBox");
        const QImage emptyImage = emptyBox->grab().toImage();
        // The grabbed image is measured in device pixels and the widget in logical ones, so every
        // sample point is multiplied by this ratio. At a ratio of 2, the point (0, 20) is read at
        // (0, 40).
        const qreal dpr = emptyImage.devicePixelRatio();
        // Nothing chosen: a plain box in the field colour, without an outline.
        const QColor base = empty.palette().color(QPalette::Base);
        // Samples the box at half height, 6 pixels in from the right, clear of the text; the next
        // line samples the left edge, where an outline would show.
        QCOMPARE(emptyImage.pixelColor(QPoint(emptyBox->width() - 6, emptyBox->height() / 2) * dpr).rgb(), base.rgb());
        QCOMPARE(emptyImage.pixelColor(QPoint(0, emptyBox->height() / 2) * dpr).rgb(), base.rgb());

        const QString url = "https://cdn.example/videos/talking-loop-final-version-with-a-long-name.mp4";
        VideoSelector set("Talking video", url, "Loops behind the chat");
        set.resize(360, set.sizeHint().height());
        VANTI_VERIFY_PICTURE(&set, "video_selector_url", {"Talking video"});
        auto *box = set.findChild<QPushButton *>("videoSelectorBox");
        const QImage image = box->grab().toImage();
        // Chosen: outlined in the accent colour, different from the empty box.
        const QColor accent = set.palette().color(QPalette::Highlight);
        const QColor edge = image.pixelColor(QPoint(0, box->height() / 2) * dpr);
        // Each channel may be off by up to 39, which leaves room for an edge pixel blended with
        // its surroundings.
        QVERIFY2(qAbs(edge.red() - accent.red()) < 40 && qAbs(edge.green() - accent.green()) < 40 &&
                     qAbs(edge.blue() - accent.blue()) < 40,
                 qPrintable(edge.name() + " vs " + accent.name()));
        // The long address is shortened to the box, not clipped at its edge.
        QLabel *text = nullptr;
        // The label is found by its tooltip, which keeps the full address even though the visible
        // text is cut.
        for (QLabel *label : box->findChildren<QLabel *>())
            if (label->toolTip() == url)
                text = label;
        QVERIFY(text);
        QVERIFY(text->fontMetrics().horizontalAdvance(text->text()) <= text->width());
        // displayText is already cut to 58 characters here: 15 for "Video URL set: ", 40 of the
        // address and three dots. The label must be shorter still, which shows that it was fitted
        // to the width of the box.
        QVERIFY(text->text().size() < set.displayText().size());
    }
};

VANTI_REGISTER_TEST(TestVideoSelector)
#include "tst_videoselector.moc"
