// libmpv is loaded when the first player loads something, not when the app starts or a player
// is made and set up; once loaded, the player plays through it.
#include "core/voice/MpvLibrary.h"
#include "core/voice/MpvPlayer.h"
#include "tests/support/CoroWait.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>

using namespace vanti;
using namespace vanti::test;

namespace {

bool libmpvMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(MpvLibrary::fileName());
}

} // namespace

class TestMpvLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { resetGlobals(); }

    void loadedByTheFirstPlaybackOnly()
    {
        // Each test class runs in a process of its own: nothing has played in this one.
        QVERIFY(!libmpvMapped());
        MpvPlayer player;
        player.setVolume(70);
        QCOMPARE(player.volume(), 70.0);
        QVERIFY(player.isIdle());
        player.stop();
        QVERIFY(!player.hasHandle());
        QVERIFY(!MpvLibrary::isLoaded());
        QVERIFY(!libmpvMapped());

        QTemporaryDir dir;
        const QString tone = writeFile(dir.filePath(QStringLiteral("a.mp3")), toneMp3('a'));
        const qint64 entry = player.load(tone, MpvPlayer::LoadMode::Replace);
        QVERIFY(MpvLibrary::isLoaded());
        QVERIFY(libmpvMapped());
        QVERIFY(wait(player.waitStarted(entry)));
        // The volume set before the library was there reached the player.
        QCOMPARE(player.volume(), 70.0);
    }
};

VANTI_REGISTER_TEST(TestMpvLibrary)
#include "tst_mpvlibrary.moc"
