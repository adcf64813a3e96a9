/*
 * Checks the background picture and video views by giving them stored, web, missing and
 * undecodable sources, then reading their state, the visibility of named marker labels and the
 * colours of a grabbed frame. Helper functions build a two-coloured picture and a small raw video
 * under the documents folder and return references that go to the views as paths. Tests share
 * process-wide state, namely the video back end switch, the image memory cache and the video cache
 * folder, so these are reset before a test runs. A state compared directly must be set inside the
 * setter call, while the retrying checks run the event loop and allow for later results.
 */
#include "core/platform/AppPaths.h"
#include "core/storage/VideoCacheService.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedIntervals.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/Motion.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/BackgroundImage.h"
#include "ui/common/BackgroundVideo.h"
#include "ui/common/MediaSource.h"
#include "ui/common/NetworkImageLoader.h"

#include <QPainter>
#include <QBuffer>
#include <QCoroTask>
#include <QLabel>

using namespace vanti;
using namespace vanti::ui;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {
// A 100 × 50 picture: red left half, blue right half. Covering a 200 × 200 area scales it to
// 400 × 200, centred, so the area's left half is red and its right half blue.
QImage halves()
{
    QImage image(100, 50, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 50, 50, Qt::red);
    p.fillRect(50, 0, 50, 50, Qt::blue);
    return image;
}

// Encodes in memory, so the same bytes can be written to a file or served as a reply body. The
// buffer must be open for writing before save() can use it.
QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Stores the picture under the documents folder and answers its stored reference.
QString storePicture(const QString &relative)
{
    const QString path = AppPaths::documentsDir() + '/' + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed encoding gives an empty array, whose write returns 0, so the check catches that as
    // well as an unwritable file. The file closes when the function returns, so the caller gets a
    // reference to complete data.
    if (!f.open(QIODevice::WriteOnly) || f.write(png(halves())) <= 0)
        qFatal("cannot store picture");
    return "rel://" + relative;
}

// A tiny uncompressed video (YUV4MPEG2): 32 × 16, 25 frames per second, 10 green frames.
QString storeGreenVideo(const QString &relative)
{
    // In this 4:2:0 layout the two colour planes have half the width and half the height of the
    // brightness plane. One frame is therefore 32 × 16 = 512 bytes of Y and 16 × 8 = 128 bytes
    // each of U and V, 768 in all. Changing the size in the header means changing the plane sizes
    // below as well, or the frame markers no longer fall where a reader expects them.
    QByteArray data("YUV4MPEG2 W32 H16 F25:1 Ip A1:1 C420jpeg\n");
    for (int i = 0; i < 10; ++i) {
        data += "FRAME\n";
        data += QByteArray(32 * 16, char(145)); // Y
        data += QByteArray(16 * 8, char(54));   // U
        data += QByteArray(16 * 8, char(34));   // V
    }
    const QString path = AppPaths::documentsDir() + '/' + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        qFatal("cannot store video");
    return "rel://" + relative;
}

// grab() paints the widget with its children into a pixmap, so labels and overlays count too. The
// pixel positions used by the tests match widget coordinates at a device pixel ratio of 1.
QImage render(QWidget &w)
{
    return w.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Allows up to 7 steps of difference per colour channel, which absorbs rounding from scaling and
// blending. Alpha is not compared.
bool near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) < 8 && qAbs(a.green() - b.green()) < 8 &&
           qAbs(a.blue() - b.blue()) < 8;
}

// The object name equals the text, which is how shown() finds the label again. The label starts
// without a parent, so it is found only once the view has made it a descendant.
QLabel *marker(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(text);
    return label;
}

// isVisible() also needs the parents to be visible, so call show() on the view before expecting
// true. A label that is not a descendant of the view gives false, just like a hidden one.
bool shown(QWidget &parent, const QString &name)
{
    auto *w = parent.findChild<QWidget *>(name);
    return w && w->isVisible();
}
} // namespace

class TestBackgroundMedia : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. A test that
    // turns the back end off can therefore leave it off, even when it stops early on a failed
    // check.
    void init()
    {
        test::resetGlobals();
        BackgroundVideo::setBackendDisabledForTests(false);
        NetworkImageLoader::clearMemoryCache();
        QDir(VideoCacheService::cacheDir()).removeRecursively();
    }

    void references_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("path");
        const QString docs = AppPaths::documentsDir();
        QTest::newRow("relative") << "rel://bg/a.png" << docs + "/bg/a.png";
        QTest::newRow("absolute") << "file:///home/u/a.png"
                                  << "/home/u/a.png";
        QTest::newRow("plain path") << "/tmp/x.png"
                                    << "/tmp/x.png";
        QTest::newRow("empty") << ""
                               << "";
        // A relative reference that climbs out of the documents folder must give an empty path,
        // not the resolved location outside it.
        QTest::newRow("escaping the folder") << "rel://../../etc/passwd"
                                             << "";
    }
    void references()
    {
        QFETCH(QString, reference);
        QFETCH(QString, path);
        QCOMPARE(MediaSource::localPath(reference), path);
    }

    void imageFromStoredReference()
    {
        BackgroundImage image;
        image.resize(200, 200);
        image.setErrorWidget(marker("error"));
        image.setImagePath(storePicture("bg/a.png"));
        image.show();
        QTRY_COMPARE(image.state(), BackgroundImage::State::Shown);
        const QImage shot = render(image);
        // Covering scales by 4 and cuts 100 pixels from the left, so x = 50 shows source column
        // (50 + 100) / 4 = 37, in the red half. In the same way x = 150 shows column 62, in the
        // blue half.
        QVERIFY(near(shot.pixelColor(50, 100), Qt::red));
        QVERIFY(near(shot.pixelColor(150, 100), Qt::blue));
        QVERIFY(!shown(image, "error"));
        VANTI_VERIFY_PICTURE(&image, "background_image", {});
    }

    void missingOrEmptyImage()
    {
        BackgroundImage image;
        image.resize(50, 50);
        image.setErrorWidget(marker("error"));
        image.show();
        image.setImagePath("rel://bg/none.png");
        // Compared without waiting: a missing local file must be noticed inside setImagePath().
        // The empty path below is a state of its own, not a failure, and must take the error label
        // away again.
        QCOMPARE(image.state(), BackgroundImage::State::Failed);
        QVERIFY(shown(image, "error"));
        image.setImagePath("");
        QCOMPARE(image.state(), BackgroundImage::State::Empty);
        QVERIFY(!shown(image, "error"));
    }

    void imageDeletedAfterShowingGivesError()
    {
        const QString ref = storePicture("bg/gone.png");
        BackgroundImage image;
        image.resize(40, 40);
        image.setImagePath(ref);
        image.show();
        QTRY_COMPARE(image.state(), BackgroundImage::State::Shown);
        QVERIFY(QFile::remove(MediaSource::localPath(ref)));
        // The repaint makes the view paint once more after its file has gone. Having shown the
        // picture before must not keep it in the Shown state.
        image.repaint();
        QTRY_COMPARE(image.state(), BackgroundImage::State::Failed);
    }

    void webImageShowsPlaceholderThenImage()
    {
        test::ScopedIntervals quick;
        LoopbackServer server;
        ScriptedReply reply;
        reply.body = png(halves());
        // The delay holds the answer back, so there is a real loading phase to look at. The two
        // checks after setImagePath() run before the event loop does, so the state and the
        // placeholder must change within that call.
        reply.firstByteDelayMs = 150;
        reply.headers = {{"Content-Type", "image/png"}};
        server.route("GET", "/bg.png", reply);
        BackgroundImage image;
        image.resize(200, 200);
        image.setPlaceholder(marker("loading"));
        image.setErrorWidget(marker("error"));
        image.show();
        image.setImagePath(server.url("/bg.png"));
        QCOMPARE(image.state(), BackgroundImage::State::Loading);
        QVERIFY(shown(image, "loading"));
        QTRY_COMPARE(image.state(), BackgroundImage::State::Shown);
        QVERIFY(!shown(image, "loading"));
        // After the fade the picture is fully drawn.
        QTRY_VERIFY(test::motionsEnded(image));
        QVERIFY(near(render(image).pixelColor(150, 100), Qt::blue));
    }

    void webImageFailureShowsError()
    {
        LoopbackServer server;
        // Covers a second kind of failure: the request is answered, but the body cannot be decoded
        // as a picture. The first address used below has no route at all.
        server.route("GET", "/broken.png", ScriptedReply::text("not a picture"));
        BackgroundImage image;
        image.setErrorWidget(marker("error"));
        image.show();
        image.setImagePath(server.url("/missing.png"));
        QTRY_COMPARE(image.state(), BackgroundImage::State::Failed);
        QVERIFY(shown(image, "error"));
        image.setImagePath(server.url("/broken.png"));
        QTRY_COMPARE(image.state(), BackgroundImage::State::Failed);
    }

    // The offscreen platform may have no way to play video; whatever the reason the video
    // cannot play, the area shows the fallback picture.
    void videoFallback_data()
    {
        QTest::addColumn<QString>("videoPath");
        QTest::addColumn<bool>("backendDisabled");
        QTest::newRow("missing file") << "rel://videos/missing.mp4" << false;
        QTest::newRow("not a video") << "rel://videos/garbage.mp4" << false;
        QTest::newRow("no back end") << "rel://videos/garbage.mp4" << true;
    }
    void videoFallback()
    {
        QFETCH(QString, videoPath);
        QFETCH(bool, backendDisabled);
        BackgroundVideo::setBackendDisabledForTests(backendDisabled);
        const QString garbage = AppPaths::documentsDir() + "/videos/garbage.mp4";
        QDir().mkpath(QFileInfo(garbage).absolutePath());
        QFile f(garbage);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file exists and has content but is not a video, so the failure has to come from the
        // player and not from the check for a missing file. Closing it flushes the bytes before
        // the view opens it.
        f.write(QByteArray(4096, '\x5a'));
        f.close();

        BackgroundVideo video;
        video.resize(200, 200);
        video.setPlaceholder(marker("loading"));
        video.setErrorWidget(marker("error"));
        video.setFallbackImagePath(storePicture("bg/fallback.png"));
        video.setVideoPath(videoPath);
        video.show();
        QTRY_VERIFY_WITH_TIMEOUT(video.hasError(), vanti::test::kWaitMs);
        QVERIFY(!video.isInitialised());
        QVERIFY(video.isShowingFallback());
        // Only the missing file has a message known in advance, ending in the resolved local path.
        // For the other rows the test requires an error but not its wording.
        if (videoPath.contains("missing"))
            QCOMPARE(video.errorText(), "视频文件不存在: " + MediaSource::localPath(videoPath));
        QTRY_VERIFY(!shown(video, "error"));
        QVERIFY(!shown(video, "loading"));
        QTRY_VERIFY(near(render(video).pixelColor(50, 100), Qt::red));
        const QImage shot = render(video);
        QVERIFY(near(shot.pixelColor(150, 100), Qt::blue));
        // The corner tells covering from merely fitting. Fitted into 200 × 200 the picture would
        // be 200 × 100, leaving empty bands above and below, and this pixel would not be blue.
        QVERIFY(near(shot.pixelColor(199, 0), Qt::blue));
        VANTI_VERIFY_PICTURE(&video, "background_video_fallback", {});
    }

    void videoWithoutFallbackShowsErrorContent()
    {
        BackgroundVideo video;
        video.setPlaceholder(marker("loading"));
        video.setErrorWidget(marker("error"));
        video.show();
        // No video at all: nothing is loaded, the placeholder stands.
        QVERIFY(!video.hasPlayer());
        QVERIFY(shown(video, "loading"));
        // With no fallback picture set, the error label has to replace the placeholder. The checks
        // do not wait, so the missing file must be reported within the call.
        video.setVideoPath("/nowhere/clip.mp4");
        QVERIFY(video.hasError());
        QVERIFY(shown(video, "error"));
        QVERIFY(!shown(video, "loading"));
    }

    void emptyVideoPathNeverCreatesAPlayer()
    {
        BackgroundVideo video;
        video.setFallbackImagePath(storePicture("bg/empty-case.png"));
        video.setVideoPath("");
        video.show();
        // An empty path counts as having no video, not as a failed one: the fallback shows while
        // hasError() stays false.
        QCOMPARE(video.playersCreated(), 0);
        QVERIFY(!video.hasError());
        QVERIFY(video.isShowingFallback());
        // Control calls on a view that has nothing loaded do nothing.
        video.play();
        video.stop();
        video.pause();
        QVERIFY(!video.isInitialised());
    }

    void changingOnlyOpacityKeepsThePlayer()
    {
        const QString garbage = AppPaths::documentsDir() + "/videos/opacity.mp4";
        QDir().mkpath(QFileInfo(garbage).absolutePath());
        QFile f(garbage);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte is enough, because the file only has to exist for a player to be created. The
        // event loop does not run in this test, so the outcome of decoding plays no part.
        f.write("x");
        f.close();
        BackgroundVideo video;
        video.setVideoPath("rel://videos/opacity.mp4");
        const int created = video.playersCreated();
        QCOMPARE(created, 1);
        video.setOpacity(0.3);
        video.setFallbackImagePath("");
        // Setting the same path again must not rebuild the player, so the count stays at 1 through
        // all three calls. The different path below names a file this test does not create, and
        // the old player must be gone after it.
        video.setVideoPath("rel://videos/opacity.mp4");
        QCOMPARE(video.playersCreated(), created);
        video.setVideoPath("rel://videos/other.mp4");
        QVERIFY(!video.hasPlayer());
        QVERIFY(video.hasError());
    }

    // Where a back end can decode the video it plays silently, covering the area, and the
    // controls act on it; the fallback gives way once frames arrive.
    void playableVideoPlays()
    {
        BackgroundVideo video;
        video.resize(200, 200);
        video.setFallbackImagePath(storePicture("bg/under-video.png"));
        video.setVideoPath(storeGreenVideo("videos/green.y4m"));
        video.show();
        // Waits for either outcome, since whether the clip can be decoded depends on the machine.
        // An error leads to a skip, not a failure.
        QTRY_VERIFY_WITH_TIMEOUT(video.isInitialised() || video.hasError(), vanti::test::kWaitMs);
        if (video.hasError())
            QSKIP(qPrintable("no video back end here: " + video.errorText()));
        QTRY_VERIFY(!video.isShowingFallback());
        QCOMPARE(video.naturalSize(), QSize(32, 16));
        // The limits are wide because decoding and colour conversion shift the exact green. They
        // still rule out the red and blue of the fallback picture.
        const QColor centre = render(video).pixelColor(100, 100);
        QVERIFY2(centre.green() > 150 && centre.red() < 100 && centre.blue() < 100,
                 qPrintable(centre.name()));
        // The whole area is covered: the corners show the video too, not the fallback.
        QVERIFY(render(video).pixelColor(2, 2).green() > 150);
        VANTI_VERIFY_PICTURE(&video, "background_video_playing", {});
        // The clip lasts 0.4 s: past its end it starts again instead of stopping. The time is
        // the point here: the clip must have run past its end; a longer wait only slows.
        QTest::qWait(900);
        QVERIFY(video.isInitialised());
        QVERIFY(!video.isShowingFallback());
        // Stopping or pausing must keep the video loaded, so that play() can go on without a new
        // set-up.
        video.stop();
        QVERIFY(video.isInitialised());
        video.play();
        video.pause();
        QVERIFY(video.isInitialised());
        QVERIFY(!video.hasError());
    }

    // A web video that is not cached plays from the network and starts exactly one download;
    // once cached, a new view plays the copy and downloads nothing.
    void webVideoIsDownloadedOnce()
    {
        // Without a back end no player can read the address itself, so the server's request count
        // reflects downloads alone. The body can then be plain filler.
        BackgroundVideo::setBackendDisabledForTests(true);
        LoopbackServer server;
        server.route("GET", "/loop.mp4",
                     ScriptedReply::text(QByteArray(3000, 'v'), 200, "video/mp4"));
        const QString url = server.url("/loop.mp4");
        {
            // Both views ask for the same address before the download can finish, so they must
            // share one transfer. The block destroys them before the third view is made, which
            // leaves that one only the cached copy.
            BackgroundVideo first;
            BackgroundVideo second;
            first.setVideoPath(url);
            second.setVideoPath(url);
            QTRY_VERIFY(QCoro::waitFor(VideoCacheService::isCached(url)));
            QTRY_COMPARE(VideoCacheService::downloadsInProgress(), 0);
        }
        QCOMPARE(server.requests().size(), 1);
        // The cache look-up ends later than setVideoPath(), so the counts are read only after the
        // error appears. Read straight away, they would pass even if a download were about to
        // start.
        BackgroundVideo third;
        third.setVideoPath(url);
        // Its look-up ends (in a player that cannot start, as there is no back end here), and
        // no download started beside it.
        QTRY_VERIFY(third.hasError());
        QCOMPARE(VideoCacheService::downloadsInProgress(), 0);
        QCOMPARE(server.requests().size(), 1);
    }
};

// The moc file included after this holds the meta-object code for the class, needed because
// Q_OBJECT is used in a source file and not in a header. Qt Test finds the slots through it.
VANTI_REGISTER_TEST(TestBackgroundMedia)
#include "tst_backgroundmedia.moc"
