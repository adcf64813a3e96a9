// The media hooks over the library that the app loads at the first media use: where the
// library cannot be loaded, every media request is answered as on a machine without such a
// device, and the failure is logged once. A page that can wait has it read in on a worker.
#include "tests/support/TestMain.h"
#include "ui/common/BackgroundVideo.h"
#include "ui/common/MediaBackend.h"
#include "ui/media/MediaModule.h"

#include <QCoroTask>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <dlfcn.h>

using namespace vanti;
using namespace vanti::ui;

class TestMediaBackend : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        // As the test executables install it.
        MediaBackend::installLoader(&vanti_media_install);
    }

    void loadsAtTheFirstRequest()
    {
        MediaBackend::installLoader(&vanti_media_install);
        QVERIFY(!MediaBackend::isLoaded());
        QObject owner;
        VideoPlayer *player = MediaBackend::createVideoPlayer(&owner);
        QVERIFY(player);
        QCOMPARE(player->parent(), &owner);
        QVERIFY(MediaBackend::isLoaded());
        QVERIFY(MediaBackend::createMicrophone());
    }

    void preparedOnAWorkerThenAtHand()
    {
        // The library file these tests link, loaded as the app loads it.
        Dl_info linked{};
        QVERIFY(dladdr(reinterpret_cast<void *>(&vanti_media_install), &linked) != 0);
        MediaBackend::installLoader(QString::fromLocal8Bit(linked.dli_fname),
                                    MediaModule::entryPoint, MediaModule::preloadPoint);
        QVERIFY(!MediaBackend::isReady());
        QCoro::Task<void> preparing = MediaBackend::prepare();
        QTRY_VERIFY(preparing.isReady());
        QVERIFY(MediaBackend::isLoaded());
        QVERIFY(MediaBackend::isReady());
        QObject owner;
        QVERIFY(MediaBackend::createVideoPlayer(&owner));
        // Nothing left to read: at once.
        QCoro::Task<void> again = MediaBackend::prepare();
        QVERIFY(again.isReady());
    }

    void missingLibraryAnswersAsWithoutDevices()
    {
        MediaBackend::installLoader(QStringLiteral("/nonexistent/libvanti_media.so"),
                                    "vanti_media_install");
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("media library cannot be loaded")));
        QObject owner;
        QVERIFY(!MediaBackend::createVideoPlayer(&owner));
        // Tried once: nothing more is logged.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QVERIFY(!MediaBackend::createMicrophone());
        QVERIFY(!MediaBackend::hasCamera());
        QCOMPARE(QCoro::waitFor(MediaBackend::takePhoto(nullptr)), QString());
        bool watched = false;
        MediaBackend::watchCameras(&owner, [&watched] { watched = true; });
        QVERIFY(!watched);
        QVERIFY(!MediaBackend::isLoaded());

        // A background video falls back as without a video back end.
        QTemporaryFile clip(QDir::tempPath() + QStringLiteral("/clip-XXXXXX.mp4"));
        QVERIFY(clip.open());
        clip.write("not decoded here");
        clip.flush();
        BackgroundVideo video;
        video.setVideoPath(clip.fileName());
        QVERIFY(video.hasError());
        QVERIFY(!video.hasPlayer());
        QCOMPARE(video.playersCreated(), 0);
        QCOMPARE(video.errorText(), QStringLiteral("no media library"));
    }
};

VANTI_REGISTER_TEST(TestMediaBackend)
#include "tst_mediabackend.moc"
