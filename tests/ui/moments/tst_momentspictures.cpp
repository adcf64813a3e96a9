// The moments' pictures: the image selector (URL tab, search tab against a loopback image
// search), the picture grid's layout, and the full-screen viewer.
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RecordingShareFacility.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/support/ui/TestPictures.h"

#include "core/moments/ImageSearchState.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/ShareFacility.h"
#include "core/tools/ToolSettings.h"
#include "ui/common/NetworkImageLoader.h"
#include "ui/moments/ImageSelectorDialog.h"
#include "ui/moments/ImageSelectorParts.h"
#include "ui/moments/MomentPictureEditors.h"
#include "ui/moments/MomentPictureGrid.h"
#include "ui/moments/PictureViewer.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test;

namespace picturestest {

// A non-empty search key, enough to unlock the search tab. The rows that need a missing key pass
// QString() instead.
const QString kKey = QStringLiteral("key-1");

// Encodes a generated picture as PNG in memory, so the loopback server has a real, decodable image
// to send and no file is touched. The buffer writes straight into the byte array and has to be
// open before save() runs.
QByteArray png(QSize size)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    scenery(size).save(&buffer, "PNG");
    return bytes;
}

// Starts from what the moment editor would pass, then overrides the switch and the ratio. The
// override matters for allowed = true with an empty key: the editor itself would turn search off
// there, and the test could not see that the dialog also checks the key.
ImageSelectorOptions options(bool search, double ratio = 1.0, const QString &key = kKey)
{
    ImageSelectorOptions o = MomentPictureEditors::momentImage({}, {search, key});
    o.searchAllowed = search;
    o.aspectRatio = ratio;
    return o;
}

} // namespace picturestest

using namespace picturestest;

// Every test runs against its own loopback server, which init() builds and cleanup() drops, so
// addresses from picture() belong to one test only. The share facility is installed once for the
// whole class and merely emptied between tests. Tests either build a page or viewer directly, or
// start ImageSelectorDialog::show() detached and find the dialog among the top-level widgets,
// because only that way delivers the chosen address to a callback.
class TestMomentsPictures : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    // Kept here as well as installed globally, so that a test can read what was shared.
    std::shared_ptr<RecordingShareFacility> m_share;

    // Loads only for the numbers init() registers: 0 to 11 and 100 to 104. Number 7 is the larger
    // picture, 600 x 400; the others are 240 x 160.
    QString picture(int i) const { return m_server->url(QStringLiteral("/img/%1.png").arg(i)); }

    // Serves pictures under /img/ and a result page of `count` photos on /search/photos.
    void serve(int count, int total, int totalPages)
    {
        // The handler runs long after serve() has returned, so the three numbers are captured by
        // value. They are independent of each other: serve(3, 60, 3) sends three photos but claims
        // sixty on three pages, which is enough to bring up the pagination.
        m_server->route("GET", "/search/photos", [this, count, total, totalPages](const RecordedRequest &) {
            Record results = Record::array();
            for (int i = 0; i < count; ++i) {
                // The small address of result i is picture i and the regular one is picture 100 +
                // i, so a test can tell which of the two came back: result 2 must yield 102.
                // Result 1 has an empty description, so that case is in every page with two or
                // more results.
                results.push_back({{"urls", {{"small", toStd(picture(i))}, {"regular", toStd(picture(100 + i))}}},
                                   {"description", i == 1 ? "" : "A quiet evening over the hills"},
                                   {"user", {{"name", "Lin"}}}});
            }
            const Record body = {{"total", total}, {"total_pages", totalPages}, {"results", results}};
            return ScriptedReply::json(QByteArray::fromStdString(body.dump()));
        });
    }

    static std::string toStd(const QString &text) { return text.toStdString(); }

    // Runs a query on a page that has the search tab and returns once results are in. It needs a
    // prior serve() with a count above zero, since an empty result page would let the wait run
    // out.
    void search(ImageSelectorDialog &page, const QString &query)
    {
        auto *field = page.findChild<QLineEdit *>(QStringLiteral("queryField"));
        QVERIFY(field);
        field->setText(query);
        // Emitting the signal by name stands in for the Return key and needs neither focus nor an
        // active window.
        QMetaObject::invokeMethod(field, "returnPressed");
        // Not loading alone would also hold before a request has begun, so the results must be
        // there too.
        QTRY_VERIFY(!page.searchState().isLoading() && !page.searchState().results().isEmpty());
    }

private Q_SLOTS:
    // Runs once, before the first init(), which already uses m_share.
    void initTestCase()
    {
        m_share = std::make_shared<RecordingShareFacility>();
        ShareFacility::install(m_share);
    }
    void init()
    {
        // English texts, since the tests compare labels such as "Found 5 images" literally.
        useLanguage(false);
        m_server = std::make_unique<LoopbackServer>();
        // Static, so the two pictures are encoded once and reused by every later test.
        static const QByteArray small = png(QSize(240, 160));
        static const QByteArray large = png(QSize(600, 400));
        // 0 to 11 cover the longest picture list, twelve; 100 to 104 are the regular addresses of
        // the first five search results.
        for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100, 101, 102, 103, 104}) {
            m_server->route("GET", QStringLiteral("/img/%1.png").arg(i).toLatin1(),
                            ScriptedReply::text(i == 7 ? large : small, 200, "image/png"));
        }
        // Stays in force until init() returns and so covers the preference write below.
        const DiskGuard::Allowed preparing("a test's own preparation");
        // Sends image searches to this test's server instead of the public service. It has to be
        // stored again for every test because the server is new each time, and before a dialog
        // starts a search.
        PreferenceStore::instance().setString(toolsettings::unsplashApiBaseKey,
                                              m_server->baseUrl().toString());
        // The recorder outlives the tests, and the share test expects exactly one text and reads
        // the first one.
        m_share->texts.clear();
        m_share->subjects.clear();
    }
    void cleanup()
    {
        // Pictures left in the cache could answer for a later test, hiding a missing load or
        // making cached() succeed too early.
        NetworkImageLoader::clearMemoryCache();
        m_server.reset();
    }

    // ---- Selector ----

    void tabsOnlyWithSearch_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("tabs");
        QTest::newRow("allowed, key") << true << kKey << true;
        QTest::newRow("not allowed") << false << kKey << false;
        QTest::newRow("no key") << true << QString() << false;
    }
    // With either the switch or the key missing, the dialog builds neither the tab bar nor the
    // query field. The check is for null pointers, so merely hiding them would not pass.
    void tabsOnlyWithSearch()
    {
        QFETCH(bool, allowed);
        QFETCH(QString, key);
        QFETCH(bool, tabs);
        ImageSelectorDialog page(options(allowed, 1.0, key));
        QCOMPARE(page.findChild<QTabBar *>() != nullptr, tabs);
        QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("queryField")) != nullptr, tabs);
    }

    void urlFieldRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("empty") << QString() << false << false;
        // The two rules look at different things. Three blanks are not an empty text, so the
        // preview appears, but nothing is left of them after trimming, so Confirm stays off.
        QTest::newRow("blanks") << QStringLiteral("   ") << true << false;
        QTest::newRow("address") << QStringLiteral(" https://x.test/a.jpg ") << true << true;
    }
    void urlFieldRules()
    {
        QFETCH(QString, text);
        QFETCH(bool, preview);
        QFETCH(bool, confirm);
        ImageSelectorDialog page(options(false));
        page.resize(800, 700);
        // isVisible() is false for any child of a window that has not been shown, so without this
        // the preview column could not be checked.
        page.show();
        page.findChild<QLineEdit *>(QStringLiteral("urlField"))->setText(text);
        QCOMPARE(page.findChild<PicturePreview *>()->isVisible(), preview);
        QCOMPARE(page.findChild<QPushButton *>(QStringLiteral("confirmButton"))->isEnabled(), confirm);
    }

    void editorsStartWithTheirPictures()
    {
        // Two pictures are given to show that the editor starts from the first one of the list.
        const ImageSelectorOptions moment = MomentPictureEditors::momentImage(
            {QStringLiteral("https://a.test/1.jpg"), QStringLiteral("https://a.test/2.jpg")}, {true, kKey});
        QCOMPARE(moment.currentUrl.value_or(QString()), QStringLiteral("https://a.test/1.jpg"));
        QCOMPARE(moment.aspectRatio, 1.0);
        QVERIFY(moment.searchAllowed);
        ImageSelectorDialog momentPage(moment);
        QCOMPARE(momentPage.findChild<QLineEdit *>(QStringLiteral("urlField"))->text(),
                 QStringLiteral("https://a.test/1.jpg"));

        // The header editor gets no picture and an empty key with the switch on: the address field
        // must start empty, and the dialog must leave out the tabs.
        const ImageSelectorOptions header = MomentPictureEditors::headerImage(std::nullopt, {true, QString()});
        QCOMPARE(header.aspectRatio, 1.4);
        ImageSelectorDialog headerPage(header);
        QVERIFY(headerPage.findChild<QLineEdit *>(QStringLiteral("urlField"))->text().isEmpty());
        QVERIFY(!headerPage.findChild<QTabBar *>()); // the selector also wants a key
        // The moment editor needs both the switch and the key.
        QVERIFY(!MomentPictureEditors::momentImage({}, {false, kKey}).searchAllowed);
    }

    void otherSchemesAreNeverRead_data()
    {
        QTest::addColumn<QString>("form");
        // The absolute path of an existing picture replaces %1 in each form, so code that read
        // local paths or file addresses would have something to show.
        QTest::newRow("path") << QStringLiteral("%1");
        QTest::newRow("file url") << QStringLiteral("file://%1");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/%1");
    }
    // Follows one typed address through the whole dialog. It must never be loaded, which the
    // error, the empty cache and the silent server show together, yet it is still accepted as the
    // chosen address.
    void otherSchemesAreNeverRead()
    {
        QFETCH(QString, form);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("local.png"));
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            // The file really exists, so the error seen later cannot come from a missing picture.
            QVERIFY(scenery(QSize(40, 30)).save(path));
        }
        const QString typed = form.arg(path);
        std::optional<QString> chosen;
        bool pageGoneFirst = false;
        QPointer<ImageSelectorDialog> page;
        // The callback is a coroutine whose captures refer to locals of this test, so the test
        // waits for it before those go. It reads the guarded pointer first: that is null only if
        // the dialog has already been destroyed, which records the order of closing and calling
        // back.
        auto onSelected = [&](QString url) -> QCoro::Task<void> {
            pageGoneFirst = page.isNull();
            chosen = url;
            co_return;
        };
        // show() finishes only after a choice, and the test itself has to make that choice, so it
        // is started detached rather than waited for.
        runDetached(ImageSelectorDialog::show(nullptr, options(false), onSelected), lcUi,
                    QStringLiteral("selector"));
        // show() hands out no pointer to its dialog, so it is looked up among the open windows.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *selector = qobject_cast<ImageSelectorDialog *>(widget))
                page = selector;
        }
        QVERIFY(page);
        // The two added blanks must be gone again from the chosen address.
        page->findChild<QLineEdit *>(QStringLiteral("urlField"))->setText(typed + QStringLiteral("  "));
        auto *preview = page->findChild<PicturePreview *>();
        // Checked without waiting, since the address has to be refused at once and not after a
        // failed load.
        QVERIFY(preview->showsError());
        page->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        QTRY_VERIFY(chosen.has_value());
        QCOMPARE(*chosen, typed); // kept as typed, trimmed
        QVERIFY(pageGoneFirst);   // the callback ran after the page had closed
        QVERIFY(!NetworkImageLoader::cached(typed));
        QCOMPARE(m_server->requests().size(), 0);
    }

    void gridColumnsFollowTheRatio_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("columns");
        QTest::newRow("square") << 1.0 << 3;
        QTest::newRow("wide") << 1.4 << 2;
        // The border case: exactly 1.2 still gets three columns, while 1.4 gets two.
        QTest::newRow("just 1.2") << 1.2 << 3;
    }
    void gridColumnsFollowTheRatio()
    {
        QFETCH(double, ratio);
        QFETCH(int, columns);
        serve(5, 5, 1);
        ImageSelectorDialog page(options(true, ratio));
        page.resize(900, 700);
        page.show();
        // Index 1 is the search tab.
        page.findChild<QTabBar *>()->setCurrentIndex(1);
        search(page, QStringLiteral("hills"));
        auto *grid = page.findChild<SearchResultGrid *>();
        QCOMPARE(grid->columns(), columns);
        QCOMPARE(ImageSelectorDialog::columnsFor(ratio), columns);
        const QRect first = grid->cellRect(0);
        const QRect second = grid->cellRect(1);
        // QRect::right() is the last pixel inside the rectangle, hence the extra 1. A cell from 0
        // to 99 followed by one at 108 gives 108 - 99 - 1 = 8.
        QCOMPARE(second.left() - first.right() - 1, 8);
        // Cell sizes are whole pixels, so the ratio can only be met approximately.
        QVERIFY(qAbs(double(first.width()) / first.height() - ratio) < 0.05);
        // The total line, and no pagination for a single page.
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("totalLabel"))->text(), QStringLiteral("Found 5 images"));
        QVERIFY(!page.findChild<QWidget *>(QStringLiteral("pagination"))->isVisible());
    }

    void resultTapHandsBackTheRegularAddress()
    {
        // Page one of three: the pagination shows, with Previous off and Next on.
        serve(3, 60, 3);
        std::optional<QString> chosen;
        auto onSelected = [&](QString url) -> QCoro::Task<void> {
            chosen = url;
            co_return;
        };
        runDetached(ImageSelectorDialog::show(nullptr, options(true), onSelected), lcUi,
                    QStringLiteral("selector"));
        ImageSelectorDialog *page = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *selector = qobject_cast<ImageSelectorDialog *>(widget))
                page = selector;
        }
        QVERIFY(page);
        page->findChild<QTabBar *>()->setCurrentIndex(1);
        search(*page, QStringLiteral("hills"));
        auto *pagination = page->findChild<QWidget *>(QStringLiteral("pagination"));
        QVERIFY(pagination->isVisible());
        QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("previousPage"))->isEnabled());
        QVERIFY(page->findChild<QPushButton *>(QStringLiteral("nextPage"))->isEnabled());
        QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("pageButton"))->text(), QStringLiteral("1 / 3"));
        auto *grid = page->findChild<SearchResultGrid *>();
        // The third card. Its small address ends in 2.png and its regular one in 102.png, and the
        // regular one is expected back. The dialog is not touched after this click, since a choice
        // closes it.
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(2).center());
        QTRY_COMPARE(chosen.value_or(QString()), picture(102));
    }

    // ---- Grid ----

    void pictureGridLayout_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::newRow("one") << 1 << 1 << 1 << 1;
        QTest::newRow("four") << 4 << 4 << 2 << 2;
        QTest::newRow("five") << 5 << 5 << 3 << 2;
        // Twelve pictures show only nine boxes; the rest can be reached in the viewer.
        QTest::newRow("twelve") << 12 << 9 << 3 << 3;
    }
    void pictureGridLayout()
    {
        QFETCH(int, count);
        QFETCH(int, shown);
        QFETCH(int, columns);
        QFETCH(int, rows);
        const int feedWidth = 500; // W = 412
        const QList<QRect> boxes = MomentPictureGrid::layout(count, feedWidth);
        QCOMPARE(boxes.size(), shown);
        if (count == 1) {
            // A single picture is wide and flat: int(0.6 * 412) = int(247.2) = 247 wide and 120
            // high.
            QCOMPARE(boxes.first(), QRect(0, 0, int(0.6 * 412), 120));
            QCOMPARE(MomentPictureGrid::height(count, feedWidth), 120);
        } else {
            // The gaps of 4 come off before dividing: three columns give (412 - 8) / 3 = 134, two
            // give (412 - 4) / 2 = 204. One pixel of difference is allowed for rounding.
            const int side = (412 - (columns - 1) * 4) / columns;
            // Boxes in the same column share a left edge and those in the same row a top edge, so
            // the number of distinct values gives columns and rows. Five boxes must give three
            // lefts and two tops.
            QSet<int> tops, lefts;
            for (const QRect &box : boxes) {
                QVERIFY(qAbs(box.width() - side) <= 1);
                QCOMPARE(box.width(), box.height());
                tops << box.top();
                lefts << box.left();
            }
            QCOMPARE(int(lefts.size()), columns);
            QCOMPARE(int(tops.size()), rows);
            QCOMPARE(boxes[1].left() - boxes[0].right() - 1, 4);
        }
        // Hit testing has to agree with the layout: the centre of the last box leads back to its
        // index.
        QCOMPARE(MomentPictureGrid::indexAt(boxes.last().center(), count, feedWidth), shown - 1);
        QCOMPARE(MomentPictureGrid::layout(0, feedWidth).size(), 0);

        // The viewer opened from the grid pages over the whole list.
        QStringList urls;
        for (int i = 0; i < count; ++i)
            urls << picture(i);
        // Opened at the last visible box. With twelve pictures that is index 8, and paging must
        // still reach 11.
        PictureViewer viewer(urls, shown - 1, false);
        viewer.resize(800, 600);
        // All the work is in the condition: nextPage() moves on and returns false at the last
        // picture.
        while (viewer.nextPage()) {
        }
        QCOMPARE(viewer.currentIndex(), count - 1);
        QVERIFY(!viewer.nextPage()); // bounces at the end
        QCOMPARE(viewer.currentIndex(), count - 1);
    }

    // ---- Viewer ----

    void viewerZoomStaysWithinItsBounds()
    {
        PictureViewer viewer({picture(7)}, 0, false); // 600 x 400
        viewer.resize(800, 600);
        viewer.show();
        // The scales below depend on the picture's size, so it has to have arrived.
        QTRY_VERIFY(viewer.hasPicture());
        // Fit takes the smaller of 800 / 600 and 600 / 400, about 1.33, so the whole picture
        // shows. Cover takes the larger, 1.5, so the window is filled.
        QCOMPARE(viewer.fitScale(), 800.0 / 600.0);
        QCOMPARE(viewer.coverScale(), 600.0 / 400.0);
        QCOMPARE(viewer.zoom(), viewer.fitScale());
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(&viewer, Qt::Key_Minus);
        // Twenty presses are more than the range holds, so the zoom has to rest exactly on its
        // lower bound, about 1.07. The upper bound below is 2 * 1.5 = 3.
        QCOMPARE(viewer.zoom(), 0.8 * viewer.fitScale());
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(&viewer, Qt::Key_Plus);
        QCOMPARE(viewer.zoom(), 2.0 * viewer.coverScale());
        // A single huge step is clamped just like many small ones.
        viewer.zoomBy(0.001, QPointF(10, 10));
        QCOMPARE(viewer.zoom(), 0.8 * viewer.fitScale());
        // Zoomed in, a drag pans, but never past the picture's edges.
        viewer.zoomBy(1000, QPointF(400, 300));
        QTest::mousePress(&viewer, Qt::LeftButton, {}, QPoint(400, 300));
        QTest::mouseMove(&viewer, QPoint(5000, 300));
        QTest::mouseRelease(&viewer, Qt::LeftButton, {}, QPoint(5000, 300));
        // At zoom 3 the picture is 1800 wide, 1000 more than the window, so half of that, 500, is
        // hidden on each side. The drag of 4600 pixels must stop there.
        const double spare = (600 * viewer.zoom() - 800) / 2.0;
        QCOMPARE(viewer.panOffset().x(), spare);
    }

    // A viewer closed before its pictures arrive leaves no request running.
    void closedViewerLeavesNoFetch()
    {
        ScriptedReply held = ScriptedReply::text(png(QSize(240, 160)), 200, "image/png");
        held.firstByteDelayMs = 600000; // only the viewer's going can end the request
        m_server->route("GET", "/img/held.png", held);
        // The viewer is never shown: creating it is enough to start the fetch.
        auto viewer = std::make_unique<PictureViewer>(QStringList{m_server->url(QStringLiteral("/img/held.png"))}, 0, false);
        // Without waiting for the request to arrive, the viewer could go before there was a
        // connection to close, and the last check would prove nothing.
        QVERIFY(m_server->waitForRequests(1));
        QCOMPARE(m_server->openConnections(), 1);
        viewer.reset();
        QTRY_COMPARE(m_server->openConnections(), 0);
    }

    void editOnlyWithSearchReady_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("edit");
        QTest::newRow("on, key") << true << kKey << true;
        QTest::newRow("on, no key") << true << QString() << false;
        QTest::newRow("off, key") << false << kKey << false;
    }
    void editOnlyWithSearchReady()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, key);
        QFETCH(bool, edit);
        // ready() needs both the switch and a key. Without it the viewer has no edit button at
        // all, while the share button is there in every case.
        const MomentsPictureSearch search{enabled, key};
        PictureViewer viewer({picture(0)}, 0, search.ready());
        QCOMPARE(viewer.editButton() != nullptr, edit);
        QVERIFY(viewer.shareButton());
    }

    void shareSendsThePictureOnScreen()
    {
        PictureViewer viewer({picture(0), picture(1), picture(2)}, 0, false);
        viewer.resize(800, 600);
        viewer.show();
        // Moves off the picture the viewer was opened with, so that sharing the first one instead
        // would be noticed.
        QTest::keyClick(&viewer, Qt::Key_Right);
        QTest::keyClick(&viewer, Qt::Key_Right);
        QCOMPARE(viewer.currentIndex(), 2);
        viewer.shareButton()->click();
        QTRY_COMPARE(m_share->texts.size(), 1);
        QCOMPARE(m_share->texts.first(), QStringLiteral("Share image: ") + picture(2));
        QCOMPARE(m_share->subjects.first(), QStringLiteral("Moments image share"));
    }

    // ---- Look ----

    void screenshots_data() { addLanguageRows(); }
    // Checks only that every screenshot was saved; how the pages look is for a person to judge.
    // The waits in between make sure the pictures are in before a shot is taken.
    void screenshots()
    {
        QFETCH(bool, chinese);
        useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        serve(8, 160, 8);
        // The header editor, so the shots show the 1.4 ratio, opened with the larger picture
        // already in the address field.
        ImageSelectorDialog page(MomentPictureEditors::headerImage(picture(7), {true, kKey}));
        page.resize(1000, 720);
        page.show();
        QTRY_VERIFY(NetworkImageLoader::cached(picture(7)).has_value());
        QVERIFY(!saveScreenshot(&page, QStringLiteral("moments_selector_url_") + lang).isEmpty());
        page.findChild<QTabBar *>()->setCurrentIndex(1);
        QVERIFY(!saveScreenshot(&page, QStringLiteral("moments_selector_search_") + lang).isEmpty());
        search(page, QStringLiteral("hills"));
        page.grab(); // drawing the cards starts their pictures' loads
        QTRY_VERIFY(NetworkImageLoader::cached(picture(3)).has_value()); // the last card in sight
        QVERIFY(!saveScreenshot(&page, QStringLiteral("moments_selector_results_") + lang).isEmpty());

        PictureViewer viewer({picture(7), picture(1)}, 0, true);
        viewer.resize(1000, 720);
        viewer.show();
        QTRY_VERIFY(viewer.hasPicture());
        QVERIFY(!saveScreenshot(&viewer, QStringLiteral("moments_viewer_") + lang).isEmpty());
    }
};

VANTI_REGISTER_TEST(TestMomentsPictures)
#include "tst_momentspictures.moc"
