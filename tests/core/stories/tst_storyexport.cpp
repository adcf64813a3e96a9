/*
 * Exports stories through a recording share facility and a reveal hook, then checks the file, the
 * texts handed over and the toasts. exportStory writes the JSON to the temporary folder, reveals
 * and shares it, and removes it after a keeping time that the tests lengthen or shorten. The
 * processStoryData tests look at the step before that, where embedded avatars become image files
 * and the roles refer to them by path. The share facility, hook, clock and intervals are
 * process-wide, so each test sets them up and has them reset afterwards.
 */
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/ShareFacility.h"
#include "core/shell/SystemOpenUtils.h"
#include "core/stories/StoryExport.h"
#include "tests/core/stories/StoryTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/RecordingShareFacility.h"
#include "tests/support/ScopedIntervals.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace vanti;

namespace {

// Encodes a real 2 by 2 image in memory, because the export has to recognise the decoded bytes as
// an image before it writes an avatar file.
QString pngBase64()
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

Record storyWithAvatars(const QString &name)
{
    Record data = test::storyWithTalks(2);
    data["meta"]["name"] = toStd(name);
    // The first role carries image data that can be decoded, the second a file path in the same
    // key. One export so shows both cases: the first turns into an avatar file, the second stays
    // as it is.
    data["roles"][0]["base64"] = toStd(pngBase64());
    data["roles"][1]["base64"] = "/home/someone/avatars/ben.png";
    return data;
}

// The share facility and the reveal hook of one test.
struct Sharing
{
    std::shared_ptr<test::RecordingShareFacility> facility =
        std::make_shared<test::RecordingShareFacility>();
    QStringList revealed;
    Sharing()
    {
        ShareFacility::install(facility);
        // The hook captures this object, so the destructor has to replace it before the object
        // goes away.
        SystemOpenUtils::setRevealHookForTests([this](const QString &p) { revealed << p; });
    }
    ~Sharing()
    {
        ShareFacility::install(nullptr);
        SystemOpenUtils::setRevealHookForTests({});
    }
};

} // namespace

class TestStoryExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { T::setChinese(false); }
    void cleanup() { test::resetGlobals(); }

    void exportWritesRevealsSharesAndRemoves()
    {
        // The fixed time becomes the number in the file name, which lets the test predict the
        // whole path.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1'718'000'000'000));
        Intervals keep = Intervals::shortened();
        // The file must still be there when the test reads it after the share, so the keeping time
        // is raised to a minute while the other intervals stay short.
        keep.sharedFileKeepMs = 60'000;
        test::ScopedIntervals intervals(keep);
        Sharing sharing;
        test::ToastLog log;
        // The slash and the colon cannot stay in the file name and become underscores, giving
        // a_b_c. The subject and the text of the share keep the name as written.
        const Record data = storyWithAvatars("a/b:c");
        const Record before = data;
        test::wait(story_export::exportStory(data));
        const QString path = AppPaths::temporaryDir() + "/a_b_c_1718000000000.json";
        QCOMPARE(sharing.facility->paths, QStringList{path});
        QCOMPARE(sharing.revealed, QStringList{path});
        QCOMPARE(sharing.facility->fileSubjects, QStringList{"Story export - a/b:c"});
        QCOMPARE(sharing.facility->fileTexts, QStringList{"Story a/b:c JSON data file"});
        QCOMPARE(log.texts(Toast::Info).last(), QStringLiteral("Story export success"));
        const QByteArray text = test::readFile(path);
        // The file is indented by two spaces and keeps meta as its first key.
        QVERIFY(text.startsWith("{\n  \"meta\": {\n    \""));
        const Record exported = json::parse(text);
        QCOMPARE(json::getString(exported["roles"][0], "avatar"),
                 AppPaths::temporaryDir() + "/r1_avatar.png");
        // The path replaces the embedded data, so the exported role must not hold both.
        QVERIFY(!exported["roles"][0].contains("base64"));
        QCOMPARE(json::getString(exported["roles"][1], "base64"),
                 QStringLiteral("/home/someone/avatars/ben.png"));
        QVERIFY(!exported["roles"][1].contains("avatar"));
        // The export works on a copy; the caller's story keeps its base64 data.
        QCOMPARE(data, before);
        // The keeping time outlasts the test, so the test removes the file itself.
        QFile::remove(path);
    }

    void fileGoneAfterTheShare()
    {
        test::ScopedIntervals quick; // the keeping time cut to a fiftieth
        Sharing sharing;
        test::wait(story_export::exportStory(storyWithAvatars("Gone")));
        QCOMPARE(sharing.facility->paths.size(), 1);
        const QString path = sharing.facility->paths.first();
        QVERIFY(QFileInfo(path).fileName().startsWith("Gone_"));
        // The removal happens some time after exportStory has returned, so the check is repeated
        // until the file is gone.
        QTRY_VERIFY(!QFileInfo::exists(path));
    }

    void shareOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<int>("kind");
        using S = ShareFacility::Status;
        QTest::newRow("completed") << int(S::completed) << false << "Story export success"
                                   << int(Toast::Info);
        QTest::newRow("dismissed") << int(S::dismissed) << false << "Story export canceled"
                                   << int(Toast::Info);
        QTest::newRow("unavailable") << int(S::unavailable) << false << "Story export failed"
                                     << int(Toast::Error);
        // Both the file share and the text share are made to fail here, so the status in this row
        // plays no part and the toast carries an error message.
        QTest::newRow("facility fails") << int(S::completed) << true
                                        << "Story export failed: no text target"
                                        << int(Toast::Error);
    }
    void shareOutcomes()
    {
        QFETCH(int, status);
        QFETCH(bool, fails);
        QFETCH(QString, toast);
        QFETCH(int, kind);
        test::ScopedIntervals quick;
        Sharing sharing;
        sharing.facility->fileStatus = ShareFacility::Status(status);
        sharing.facility->failFiles = fails;
        sharing.facility->failText = fails;
        test::ToastLog log;
        test::wait(story_export::exportStory(storyWithAvatars("Tale")));
        // The last toast is the one that reports the outcome; earlier ones are not checked.
        QCOMPARE(log.shown.last().text, toast);
        QCOMPARE(int(log.shown.last().kind), kind);
    }

    void emptyStory()
    {
        Sharing sharing;
        test::ToastLog log;
        test::wait(story_export::exportStory(Record::object()));
        QCOMPARE(log.texts(Toast::Error), QStringList{"No story data to export"});
        QVERIFY(sharing.facility->paths.isEmpty());
    }

    void avatarFiles_data()
    {
        QTest::addColumn<Record>("id");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain id") << Record("r7") << "r7_avatar.png";
        // An id that would lead out of the folder is not used in the file name. The role's index
        // takes its place, so the first role gets role_0_avatar.png, the same as a role without an
        // id.
        QTest::newRow("leaves the folder") << Record("../../x") << "role_0_avatar.png";
        QTest::newRow("no id") << Record() << "role_0_avatar.png";
    }
    void avatarFiles()
    {
        QFETCH(Record, id);
        QFETCH(QString, file);
        QTemporaryDir root;
        const QString folder = root.path() + "/tmp";
        QDir().mkpath(folder);
        Record data = Record::object();
        data["roles"] = Record::array({Record{{"base64", toStd(pngBase64())}}});
        // A null row leaves the key out altogether instead of storing a null id.
        if (!id.is_null())
            data["roles"][0]["id"] = id;
        const Record copy = story_export::processStoryData(data, folder);
        QCOMPARE(json::getString(copy["roles"][0], "avatar"), folder + "/" + file);
        QVERIFY(QFileInfo::exists(folder + "/" + file));
        QCOMPARE(QDir(root.path()).entryList(QDir::Files), QStringList{});
        QVERIFY(!QFileInfo::exists(root.path() + "/x_avatar.png"));
        QCOMPARE(data["roles"][0].contains("base64"), true);
    }

    void notAnImageStaysAsItIs()
    {
        QTemporaryDir root;
        Record data = Record::object();
        // Each role fails for its own reason: the first decodes to text that is not an image, the
        // second has a real image but a number as its id, and the third holds a data URL. All
        // three must come through unchanged, with no file written.
        data["roles"] = Record::array(
            {Record{{"id", "a"}, {"base64", toStd(QString::fromLatin1(QByteArray("hello").toBase64()))}},
             Record{{"id", 5}, {"base64", toStd(pngBase64())}},
             Record{{"id", "c"}, {"base64", "data:image/png;base64,AAAA"}}});
        const Record copy = story_export::processStoryData(data, root.path());
        QCOMPARE(copy, data);
        QVERIFY(QDir(root.path()).entryList(QDir::Files).isEmpty());
    }
};

VANTI_REGISTER_TEST(TestStoryExport)
#include "tst_storyexport.moc"
