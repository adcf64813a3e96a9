// The backup page's state and flows without widgets: dialogs answered by the test, shares
// recorded, the reveal hook, toasts logged, the download folder named in a user-dirs file.
#include "core/backup/BackupPageState.h"
#include "core/backup/BackupService.h"
#include "core/backup/RestoreSelection.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/ShareFacility.h"
#include "core/shell/SystemOpenUtils.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/BackupFixtures.h"
#include "tests/support/CoroWait.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/RecordingShareFacility.h"
#include "tests/support/ScopedIntervals.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>

using namespace vanti;

namespace {

// A finished dialog as a coroutine. The text is taken by value, so the answer lives in the
// coroutine's own frame and a later change to the member it came from does not reach it. No value
// stands for a dialog that was closed.
QCoro::Task<std::optional<QString>> answerText(std::optional<QString> text)
{
    co_return text;
}

// An archive whose two entries declare sizes that add up past 2^64.
QString impossibleSizes(const QString &path)
{
    // Each half fits in 64 bits, but the sum does not: 2 * (2^63 + 5) = 2^64 + 10, which wraps
    // round to 10. A reader that just adds the sizes up would take the archive for a tiny one.
    const quint64 half = (quint64(1) << 63) + 5;
    // Only the last field of the two .bin entries lies: their real content is 1024 bytes each. The
    // index is well formed, so the sizes are the one reason to refuse the archive.
    test::writeRawArchive(path,
                          {{QStringLiteral("index.json"), "{\"files\":[]}", false, 0100644, {}},
                           {QStringLiteral("a.bin"), QByteArray(1024, '\0'), true, 0100644, half},
                           {QStringLiteral("b.bin"), QByteArray(1024, '\0'), true, 0100644, half}});
    // Handing the path back lets the call stand directly in the file table of pick(); restore()
    // needs only the file written and drops the result.
    return path;
}

// An archive whose index holds more values than a backup's JSON file may.
QString indexTooLarge(const QString &path)
{
    // One value past the limit: the repeat gives kMaxValues zeros and the closing "0]" one more.
    // With a limit of 3 the text would be [0,0,0,0]. The JSON is valid, so it is the count and not
    // the syntax that is refused.
    test::writeRawArchive(path, {{QStringLiteral("index.json"),
                                  "[" + QByteArray("0,").repeated(json::kMaxValues) + "0]",
                                  true,
                                  0100644,
                                  {}}});
    return path;
}

} // namespace

// Each case sets the answer members, builds a storage, a service and a page state over dialogs(),
// waits for one flow to end, then compares toasts, counters and files. Qt Test calls
// initTestCase() once, init() before every case and every data row, and cleanupTestCase() at the
// end. The two archives made at the start are shared by all cases, so a case that needs a damaged
// or vanishing file works on a copy.
class TestBackupPageState : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    // Holds the shared archives and the files the cases write. It is apart from the app's
    // temporary folder, which init() clears of archives before each row.
    QTemporaryDir m_dir;
    // The shared backup without a password. It is read and copied by the cases but not written
    // again.
    QString m_plain;
    // The same documents backed up under the password "secret".
    QString m_encrypted;

    // What the dialogs answer, and what they were asked.
    std::optional<QString> m_password;
    // Counted apart from the answer, so a case can tell "not asked at all" from "asked and
    // cancelled".
    int m_passwordAsked = 0;
    // The purpose given with each question, in the order asked: Create for a new backup, Open for
    // reading an existing one.
    QList<BackupPageState::PasswordUse> m_passwordUses;
    // Three answers: true shares the archive, false saves it to the download folder, and no value
    // is the question closed without a choice.
    std::optional<bool> m_shareOrSave;
    // Yes by default, so only a case about cancelling has to set it.
    bool m_confirm = true;
    std::optional<QString> m_pick;
    // Goes up by one for each restart notice. Its expected value also tells restore() whether the
    // restored preference should be in place.
    int m_restartNotices = 0;
    // The text about left-out entries that came with the last restart notice.
    QString m_restartNote;
    // Every path the reveal hook was called with. The create cases expect it to stay empty:
    // neither saving nor sharing opens a file manager.
    QStringList m_revealed;

    // Where the desktop's download folder is, as its user-dirs file says.
    static void setDownloadFolder(const QString &folder)
    {
        // On Linux, Qt looks up the download folder in this file under XDG_CONFIG_HOME, so that
        // variable has to name a test folder before this is called.
        test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"),
                        QStringLiteral("XDG_DOWNLOAD_DIR=\"%1\"\n").arg(folder).toUtf8());
        // Confirms that Qt took the new entry before a case relies on it. The folder itself need
        // not exist for this, which the "missing folder" row depends on.
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), folder);
    }

    // The callbacks read the members when they are called, not when they are built, so a case may
    // set its answers after constructing the page state, as long as it does so before starting the
    // flow. They capture this object, not the page state, and keep working after a page is
    // deleted.
    BackupPageState::Dialogs dialogs()
    {
        BackupPageState::Dialogs d;
        // Not a coroutine itself: the count and the purpose are noted at the call, and only the
        // answer comes through a task.
        d.password = [this](BackupPageState::PasswordUse use) {
            ++m_passwordAsked;
            m_passwordUses << use;
            return answerText(m_password);
        };
        // This lambda is itself a coroutine and reaches the member through its captured pointer,
        // so the stored callback must stay alive until the coroutine has finished. It has nothing
        // to wait for and finishes in the call.
        d.shareOrSave = [this]() -> QCoro::Task<std::optional<bool>> { co_return m_shareOrSave; };
        d.confirmRestore = [this]() -> QCoro::Task<bool> { co_return m_confirm; };
        d.pickFile = [this] { return answerText(m_pick); };
        // A plain callback with no answer to wait for: the restore tells the user and goes on.
        d.restartNotice = [this](const QString &skipped) {
            ++m_restartNotices;
            m_restartNote = skipped;
        };
        return d;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The expected toasts and status texts below are the English ones.
        T::setChinese(false);
        m_prefs = std::make_unique<test::FreshPreferences>();
        PathUtils::init();
        // Has to come before the backups are made. Later cases look for its contents in them by
        // key, such as "c1:First chat", "c2:Second chat" and "r1:Alice".
        test::fillDocuments();
        StorageService storage;
        BackupService service(storage);
        m_plain = m_dir.filePath(QStringLiteral("plain.zip"));
        // The service leaves its archive in the temporary folder. Moving it away keeps it from
        // being deleted by init() and from being counted by the checks that no archive is left
        // there.
        QVERIFY(QFile::rename(test::wait(service.createBackup({})), m_plain));
        m_encrypted = m_dir.filePath(QStringLiteral("secret.zip"));
        QVERIFY(
            QFile::rename(test::wait(service.createBackup(QStringLiteral("secret"))), m_encrypted));
        // The hook is global and captures this object, so cleanupTestCase() has to take it out
        // again.
        SystemOpenUtils::setRevealHookForTests([this](const QString &path) { m_revealed << path; });
    }
    void init()
    {
        // Back to "every dialog is closed": a case that forgets to set an answer gets a cancelled
        // question and not the answer of the row before.
        m_password.reset();
        m_passwordAsked = 0;
        m_passwordUses.clear();
        m_shareOrSave.reset();
        m_confirm = true;
        m_pick.reset();
        m_restartNotices = 0;
        m_restartNote.clear();
        m_revealed.clear();
        // A failed row may leave its archive behind. Without this sweep the next row's check for
        // an empty temporary folder would fail for a reason that is not its own.
        for (const QString &name : test::archivesInTemp())
            QFile::remove(AppPaths::temporaryDir() + QLatin1Char('/') + name);
    }
    void cleanupTestCase()
    {
        // First of all, so that nothing below can call into a test object that is going away.
        SystemOpenUtils::setRevealHookForTests({});
        test::clearDocuments();
        // Let go here and not in the destructor, so that the preferences are gone before the
        // globals are reset.
        m_prefs.reset();
        test::resetGlobals();
    }

    void createCancelledMakesNothing()
    {
        StorageService storage;
        BackupService service(storage);
        BackupPageState state(service, dialogs());
        // m_password holds no value after init(), which is a cancel. The flow must stop at this
        // first question, before the service is asked for an archive.
        test::wait(state.onCreateBackupPressed());
        QCOMPARE(m_passwordAsked, 1);
        QCOMPARE(m_passwordUses, QList{BackupPageState::PasswordUse::Create});
        QVERIFY(test::archivesInTemp().isEmpty());
        QVERIFY(!state.isCreatingBackup());
        // Still at the start value: progress belongs to a running backup, and none was begun.
        QCOMPARE(state.progress(), 0.0);
    }

    // "Save to download directory", or closing the question without a choice: the archive is
    // copied into the download folder (made when missing) and the toast names the copy. A
    // file of the user's with the same name is kept, the copy takes the next free name; a
    // folder that cannot be made is told, and the backup still completes. The archive, which
    // holds every key, leaves the temporary folder in every case.
    void createSavesToDownloads_data()
    {
        QTest::addColumn<bool>("dismissed"); // else "Save to download directory"
        QTest::addColumn<QString>(
            "downloads"); // "folder", "missing folder", "taken name", "a file"
        QTest::newRow("save") << false << "folder";
        QTest::newRow("dismissed") << true << "folder";
        QTest::newRow("folder not there yet") << false << "missing folder";
        QTest::newRow("name taken") << false << "taken name";
        QTest::newRow("folder cannot be made") << false << "a file";
    }
    void createSavesToDownloads()
    {
        QFETCH(bool, dismissed);
        QFETCH(QString, downloads);
        QTemporaryDir home;
        // In the missing case two levels are absent, "new" and "Downloads", so making only the
        // last one would not be enough.
        const QString folder = downloads == u"missing folder" ? home.filePath("new/Downloads")
                               : downloads == u"a file"       ? home.filePath("Downloads")
                                                              : home.path();
        // A regular file where the folder should be makes creating the folder fail whatever the
        // user's rights are, even for root.
        if (downloads == u"a file")
            test::writeFile(folder, "not a folder");
        setDownloadFolder(folder);
        const QDateTime made = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
        // The archive is named after the clock in milliseconds. Fixing it at 1700000000123 makes
        // the name known in advance, which the "taken name" row needs to occupy it before the
        // backup runs.
        Clock::setFixed(made);
        const QString name = QStringLiteral("vanti_backup_1700000000123.zip");
        if (downloads == u"taken name")
            test::writeFile(home.filePath(name), "the user's own file");

        test::ToastLog toasts;
        StorageService storage;
        BackupService service(storage);
        BackupPageState state(service, dialogs());
        QList<double> progress;
        // Keeps the progress at each change signal, to check afterwards that it never ran
        // backwards.
        connect(&state, &BackupPageState::changed, this, [&] { progress << state.progress(); });
        // An empty password is still an answer: the backup goes on without encryption. Only an
        // optional without a value cancels, as in createCancelledMakesNothing().
        m_password = QString();
        // The explicit optional gives both branches a common type. "Dismissed" has to end in the
        // same place as false, the download folder.
        m_shareOrSave = dismissed ? std::nullopt : std::optional<bool>(false);
        test::wait(state.onCreateBackupPressed());
        // Before the first check, because a failing QCOMPARE returns from the function and would
        // leave the clock fixed for the cases after it.
        Clock::reset();

        QCOMPARE(test::archivesInTemp(), QStringList());
        QVERIFY(m_revealed.isEmpty());
        // The same in every row, also when the copy could not be saved: the failure is told by a
        // toast, while the status speaks of the backup itself.
        QCOMPARE(state.statusMessage(), QStringLiteral("Backup completed!"));
        QCOMPARE(state.progress(), 1.0);
        QVERIFY(!state.isCreatingBackup());
        // Equal neighbours pass, so a change signal that leaves the progress where it was does no
        // harm. Any step back, such as 0.6 followed by 0.4, fails.
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        // Here no copy exists. The error toast has to name the folder, the file in its place must
        // keep its content, and the checks of the copy are skipped.
        if (downloads == u"a file") {
            QCOMPARE(toasts.texts(Toast::Info), QStringList());
            QCOMPARE(toasts.texts(Toast::Error),
                     QStringList{QStringLiteral("Save to download directory failed: Cannot "
                                                "create the folder: ") +
                                 folder});
            QCOMPARE(test::readFile(folder), QByteArray("not a folder"));
            return;
        }
        // The counter goes before the extension, so the copy remains a .zip file: "name.zip"
        // becomes "name (1).zip".
        const QString copy =
            folder + QLatin1Char('/') +
            (downloads == u"taken name" ? QStringLiteral("vanti_backup_1700000000123 (1).zip")
                                        : name);
        // The whole backup: every entry reads back.
        QVERIFY(test::readArchive(copy).contains(QStringLiteral("index.json")));
        if (downloads == u"taken name")
            QCOMPARE(test::readFile(home.filePath(name)), QByteArray("the user's own file"));
        // The toast has to show the name really used, with its " (1)" where there is one, and not
        // the name first tried.
        QCOMPARE(toasts.texts(Toast::Info),
                 QStringList{QStringLiteral("Backup file saved to download directory: ") +
                             QFileInfo(copy).fileName() + QStringLiteral("\nPath: ") + copy});
        QVERIFY(toasts.texts(Toast::Error).isEmpty());
        // Nothing else is left in the folder: no half copy under a hidden name.
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        // Two files when the name was taken, the user's own and the copy, otherwise the copy
        // alone. Hidden files are listed on purpose, since Qt leaves them out by default.
        QCOMPARE(left.size(), downloads == u"taken name" ? 2 : 1);
    }

    void createShared_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("share returns") << false;
        QTest::newRow("share fails") << true;
    }
    void createShared()
    {
        QFETCH(bool, fails);
        test::ToastLog toasts;
        // Shared ownership: the test keeps its own hold on the facility and can read the records
        // after it has been uninstalled.
        auto facility = std::make_shared<test::RecordingShareFacility>();
        facility->failFiles = fails;
        facility->failText = fails;
        ShareFacility::install(facility);
        StorageService storage;
        BackupService service(storage);
        BackupPageState state(service, dialogs());
        m_password = QStringLiteral("pw");
        m_shareOrSave = true;
        test::wait(state.onCreateBackupPressed());
        // Uninstalled before the checks, since a failing one returns at once and would leave the
        // recorder in place for later cases.
        ShareFacility::install(nullptr);

        // Shared from the temporary folder, and gone from there once shared, also when the
        // share failed.
        QCOMPARE(facility->paths.size(), 1);
        const QFileInfo archive(facility->paths[0]);
        QCOMPARE(archive.absolutePath(), AppPaths::temporaryDir());
        QVERIFY(BackupService::isArchiveName(archive.fileName()));
        // Recorded while sharing, so it shows that the file was there at that moment. The next
        // check shows that it is gone now.
        QCOMPARE(facility->existed, QList<bool>{true});
        QCOMPARE(test::archivesInTemp(), QStringList());
        QCOMPARE(facility->fileSubjects, QStringList{"Vanti Backup File"});
        QCOMPARE(facility->fileTexts, QStringList{"This is your Vanti app data backup file"});
        QVERIFY(m_revealed.isEmpty());
        if (fails) {
            // A failed share is reported as a failed backup although the archive had been made:
            // once it is removed from the temporary folder, the user has nothing left of it.
            QCOMPARE(toasts.texts(Toast::Error).size(), 1);
            QVERIFY(toasts.texts(Toast::Error)[0].startsWith("Failed to create backup: "));
            QVERIFY(toasts.texts(Toast::Info).isEmpty());
        } else {
            QCOMPARE(toasts.texts(Toast::Info), QStringList{"Backup created successfully"});
        }
        QVERIFY(!state.isCreatingBackup());
    }

    void pick_data()
    {
        QTest::addColumn<QString>("archive"); // "plain", "encrypted" or "notZip"
        // No value is a cancelled question. Rows that expect no question still carry "x", so a
        // question asked by mistake would get an answer and show up in the count.
        QTest::addColumn<std::optional<QString>>("password");
        QTest::addColumn<bool>("previewed");
        // The start of each expected error toast, in order. The request for a password is itself
        // shown as an error toast, so even a successful encrypted pick expects one.
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<int>("asked");
        const QString encrypted = "This backup is encrypted. Please enter the password.";
        QTest::newRow("plain") << "plain" << std::optional<QString>() << true << QStringList{} << 0;
        QTest::newRow("encrypted, right password")
            << "encrypted" << std::optional<QString>("secret") << true << QStringList{encrypted}
            << 1;
        QTest::newRow("encrypted, wrong password")
            << "encrypted" << std::optional<QString>("nope") << false
            << QStringList{encrypted, "Incorrect backup password."} << 1;
        // Cancelling adds no second toast: the user is not told that a password they never gave
        // was wrong.
        QTest::newRow("encrypted, cancelled")
            << "encrypted" << std::optional<QString>() << false << QStringList{encrypted} << 1;
        // A file that cannot be read as an archive at all is no case for a password.
        const QString notZip =
            "Failed to preview backup: Not a valid backup file (not a ZIP archive)";
        QTest::newRow("not a zip")
            << "notZip" << std::optional<QString>("x") << false << QStringList{notZip} << 0;
        // A ZIP file has its directory at the end, so the first half of one lacks it and is
        // refused like a file that was never an archive.
        QTest::newRow("truncated")
            << "truncated" << std::optional<QString>("x") << false << QStringList{notZip} << 0;
        QTest::newRow("empty file")
            << "empty" << std::optional<QString>("x") << false << QStringList{notZip} << 0;
        // Damage that shows before anything is decrypted: told as it is, no password asked.
        QTest::newRow("impossible sizes")
            << "impossibleSizes" << std::optional<QString>("x") << false
            << QStringList{"Failed to preview backup: The backup file is damaged: its entries "
                           "declare impossible sizes"}
            << 0;
        QTest::newRow("index of too many values")
            << "indexTooLarge" << std::optional<QString>("x") << false
            << QStringList{"Failed to preview backup: The backup file is damaged or too large: "
                           "its index cannot be read"}
            << 0;
        // Another tool's AE-2 entries (no CRC) open with the right password. Once a password
        // was accepted, damage is told as damage, with the entry it is in, never as a wrong
        // password. (Each text is how the toast starts.)
        QTest::newRow("another tool's AE-2, right password")
            << "ae2" << std::optional<QString>("secret") << true << QStringList{encrypted} << 1;
        QTest::newRow("another tool's AE-2, wrong password")
            << "ae2" << std::optional<QString>("nope") << false
            << QStringList{encrypted, "Incorrect backup password."} << 1;
        // The damaged entry is an avatar and not the index, so the password has already proved
        // right when the damage is met. The text must name the entry.
        QTest::newRow("another tool's AE-2, damaged")
            << "ae2Damaged" << std::optional<QString>("secret") << false
            << QStringList{encrypted, "Failed to preview backup: The backup file is damaged: "
                                      "avatars/avatar_r1.jpg: the authentication code does not "
                                      "match"}
            << 1;
        // The expected text stops after the entry name, because the test leaves the reason that
        // follows open.
        QTest::newRow("encrypted, damaged, right password")
            << "encryptedDamaged" << std::optional<QString>("secret") << false
            << QStringList{encrypted,
                           "Failed to preview backup: The backup file is damaged: index.json: "}
            << 1;
        QTest::newRow("plain, damaged")
            << "plainDamaged" << std::optional<QString>("x") << false
            << QStringList{"Failed to preview backup: The backup file is damaged: index.json: "}
            << 0;
    }
    void pick()
    {
        QFETCH(QString, archive);
        QFETCH(std::optional<QString>, password);
        QFETCH(bool, previewed);
        QFETCH(QStringList, errors);
        QFETCH(int, asked);
        test::ToastLog toasts;
        const QByteArray plain = test::readFile(m_plain);
        // All files are written anew for every row, though a row uses one. Damage always goes into
        // a copy with a name of its own. For "ae2Damaged" the changed byte is at 16 + 2 + 1000 =
        // 1018 of the stored entry, past the salt and the password check value at its front, so
        // the password is accepted and the authentication code then fails.
        const QMap<QString, QString> files{
            {"plain", m_plain},
            {"encrypted", m_encrypted},
            {"notZip", test::writeFile(m_dir.filePath("note.zip"), "not an archive")},
            {"truncated", test::writeFile(m_dir.filePath("cut.zip"), plain.left(plain.size() / 2))},
            {"empty", test::writeFile(m_dir.filePath("empty.zip"), QByteArray())},
            {"impossibleSizes", impossibleSizes(m_dir.filePath("sizes.zip"))},
            {"indexTooLarge", indexTooLarge(m_dir.filePath("index.zip"))},
            {"ae2", test::sevenZipAe2Fixture()},
            {"ae2Damaged",
             test::writeFile(m_dir.filePath("ae2-damaged.zip"),
                             test::withStoredByteChanged(
                                 test::readFile(test::sevenZipAe2Fixture()),
                                 QStringLiteral("avatars/avatar_r1.jpg"), 16 + 2 + 1000))},
            {"encryptedDamaged",
             test::writeFile(m_dir.filePath("secret-damaged.zip"),
                             test::withStoredByteChanged(test::readFile(m_encrypted),
                                                         QStringLiteral("index.json"), 40))},
            {"plainDamaged",
             test::writeFile(m_dir.filePath("plain-damaged.zip"),
                             test::withStoredByteChanged(plain, QStringLiteral("index.json"), 40))}};
        // An unknown name would give an empty path here, so each name in pick_data() has to match
        // a key of the table.
        m_pick = files.value(archive);
        m_password = password;
        StorageService storage;
        BackupService service(storage);
        BackupPageState state(service, dialogs());
        // Set away from its default before the pick, otherwise the later check could not tell
        // "left alone" from "reset".
        state.setRestoreOption("chats", false);
        test::wait(state.selectBackupFile());

        QCOMPARE(m_passwordAsked, asked);
        // Opening asks in its own words, never in those of a new backup's optional password.
        QCOMPARE(m_passwordUses,
                 QList<BackupPageState::PasswordUse>(asked, BackupPageState::PasswordUse::Open));
        const QStringList shown = toasts.texts(Toast::Error);
        // Has to pass before the loop, which indexes the shown toasts by the expected ones.
        QCOMPARE(shown.size(), errors.size());
        for (qsizetype i = 0; i < errors.size(); ++i)
            QVERIFY2(shown[i].startsWith(errors[i]), qPrintable(shown[i]));
        QVERIFY(!state.isLoadingPreview());
        // Preview and chosen file come and go together: after a failed pick the page holds
        // neither.
        QCOMPARE(state.backupPreview().has_value(), previewed);
        QCOMPARE(state.selectedBackupFile().has_value(), previewed);
        // A password is kept only if it opened the archive, for the restore to use. "nope" is
        // dropped, and a plain archive leaves none.
        QCOMPARE(state.backupPassword(),
                 previewed && password ? password : std::optional<QString>());
        // The switches are not touched by a pick.
        QVERIFY(!state.restoreOption("chats"));
        if (previewed) {
            QCOMPARE(state.detailedOptions(),
                     BackupPageState::freshSelection(*state.backupPreview()));
            QVERIFY(state.itemChosen("roleConfigs", "r1:Alice"));
            // Clearing puts the switches back to on, so "chats", turned off above, reads true
            // again, and the item choices go with the preview.
            state.clearSelection();
            QVERIFY(state.restoreOption("chats"));
            QVERIFY(!state.backupPreview());
            QCOMPARE(state.detailedOptions(), RestoreSelection::emptyDetailedOptions());
            QCOMPARE(state.backupPassword(), password); // a clear keeps it
        }
    }

    void freshSelectionOfPreview()
    {
        // The chats hold a duplicate, a number in place of an object and an entry without an id.
        // The other two categories are an empty list and something that is no list.
        const Record preview = json::parse(std::string_view(R"({
            "chats": [{"id": "c1", "title": "A"}, {"id": "c1", "title": "A"}, 5, {"title": "T"}],
            "kvdata": [],
            "stories": "not a list"})"));
        const Record selection = BackupPageState::freshSelection(preview);
        // Every category gets an entry, also those the preview does not mention, so a reader need
        // not test for a missing one.
        QCOMPARE(selection.size(), size_t(RestoreSelection::itemCategories().size()));
        // Keys are "id:title". The two equal chats fall together into "c1:A", the 5 is skipped,
        // and the chat without an id becomes ":T". All start as chosen.
        QCOMPARE(selection["chats"],
                 json::parse(std::string_view(R"({"c1:A": true, ":T": true})")));
        QCOMPARE(selection["kvdata"], Record::object());
        QCOMPARE(selection["stories"], Record::object());
        QCOMPARE(selection["apiConfigs"], Record::object());
    }

    void itemSwitches()
    {
        StorageService storage;
        BackupService service(storage);
        BackupPageState state(service, dialogs());
        m_pick = m_plain;
        test::wait(state.selectBackupFile());
        QVERIFY(state.itemChosen("chats", "c1:First chat"));
        // Only this one item may change; its neighbour "c2:Second chat" is checked to be still
        // chosen.
        state.setItemChosen("chats", "c1:First chat", false);
        QVERIFY(!state.itemChosen("chats", "c1:First chat"));
        QVERIFY(state.itemChosen("chats", "c2:Second chat"));
        state.setAllItemsChosen("chats", true);
        QVERIFY(state.itemChosen("chats", "c1:First chat"));
        // A key the map does not hold reads as chosen.
        QVERIFY(state.itemChosen("chats", "zz:Unknown"));
    }

    void restore_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("infos");
        QTest::addColumn<QStringList>("errors");
        // 1 only in the row that succeeds. restore() also uses it to decide which preference value
        // to expect at the end.
        QTest::addColumn<int>("notices");
        // Cancelling leaves the status at the preparing text, with no toast at all.
        QTest::newRow("cancelled")
            << false << "plain"
            << "Preparing restore backup..." << QStringList{} << QStringList{} << 0;
        QTest::newRow("success")
            << true << "plain"
            << "Restore completed!"
            << QStringList{"Restore completed!",
                           "Please restart the application manually to apply the restored "
                           "settings."}
            << QStringList{} << 1;
        // The file is deleted between preview and restore, so the failure comes from opening it a
        // second time.
        QTest::newRow("false") << true << "gone"
                               << "Restore failed!" << QStringList{}
                               << QStringList{"Restore failed! Cannot open the backup file: No "
                                              "such file"}
                               << 0;
        // Why it failed is told with the failure.
        QTest::newRow("damaged") << true << "damaged"
                                 << "Restore failed!" << QStringList{}
                                 << QStringList{"Restore failed! The backup file is damaged: its "
                                                "entries declare impossible sizes"}
                                 << 0;
    }
    void restore()
    {
        QFETCH(bool, confirm);
        QFETCH(QString, archive);
        QFETCH(QString, status);
        QFETCH(QStringList, infos);
        QFETCH(QStringList, errors);
        QFETCH(int, notices);
        const test::ScopedIntervals shortened;
        test::ToastLog toasts;
        StorageService storage;
        BackupService service(storage);
        BackupPageState state(service, dialogs());
        // Each row has its own copy, because two of them delete or overwrite it after the preview.
        const QString copy = m_dir.filePath(QStringLiteral("restore.zip"));
        // QFile::copy does not overwrite, and the row before may have left its copy. In the first
        // row there is nothing to remove, so the result is not checked.
        QFile::remove(copy);
        QVERIFY(QFile::copy(m_plain, copy));
        m_pick = copy;
        test::wait(state.selectBackupFile());
        QVERIFY(state.backupPreview());
        // Only after the preview has succeeded: done earlier, the pick would fail and the restore
        // would never be reached.
        if (archive == "gone")
            QVERIFY(QFile::remove(copy));
        if (archive == "damaged")
            impossibleSizes(copy);
        // Only preferences are chosen, so that the database stays open for the next cases.
        for (const QString &key : RestoreSelection::optionKeys())
            state.setRestoreOption(key, key == QLatin1String("systemPrompt"));
        // Differs from the "Be kind" held in the backup, so the last check can tell a restore that
        // took place from one that did not.
        PreferenceStore::instance().setStringLater("system_prompt", "Changed");
        m_confirm = confirm;

        test::wait(state.restoreBackup());
        QCOMPARE(state.statusMessage(), status);
        QVERIFY(!state.isRestoring());
        QCOMPARE(toasts.texts(Toast::Info), infos);
        QCOMPARE(toasts.texts(Toast::Error), errors);
        QCOMPARE(m_restartNotices, notices);
        QVERIFY(state.backupPreview()); // kept for another attempt
        // With one notice the value comes from the backup, "Be kind". With none, after a cancel or
        // a failure, "Changed" must have survived.
        QCOMPARE(*PreferenceStore::instance().getString("system_prompt"),
                 QString::fromLatin1(notices ? "Be kind" : "Changed"));
    }

    // Entries that would land outside the restore folder, or that are links, are left out of a
    // restore that otherwise succeeds; the user is told how many and why.
    void restoreTellsSkippedEntries()
    {
        const test::ScopedIntervals shortened;
        test::ToastLog toasts;
        QList<test::RawEntry> entries;
        // All entries of a good backup are carried over, so the three added below are the only
        // ones with a reason to be left out.
        const QMap<QString, QByteArray> plain = test::readArchive(m_plain);
        for (auto it = plain.begin(); it != plain.end(); ++it)
            entries.append({it.key(), it.value(), true, 0100644, {}});
        // Climbs two levels out of whatever folder it is unpacked into. With the absolute path
        // below it makes the two counted as outside the restore folder.
        entries.append({QStringLiteral("../../escaped.txt"), "x", false, 0100644, {}});
        entries.append({QStringLiteral("/absolute.txt"), "x", false, 0100644, {}});
        // Mode 0120777 marks a Unix symbolic link, whose content is its target; the regular files
        // have 0100644. It is counted under links, not under paths.
        entries.append({QStringLiteral("link"), "/etc", false, 0120777, {}});
        const QString hostile = m_dir.filePath(QStringLiteral("hostile.zip"));
        test::writeRawArchive(hostile, entries);

        StorageService storage;
        BackupService service(storage);
        BackupPageState state(service, dialogs());
        m_pick = hostile;
        test::wait(state.selectBackupFile());
        QVERIFY(state.backupPreview());
        for (const QString &key : RestoreSelection::optionKeys())
            state.setRestoreOption(key, key == QLatin1String("systemPrompt"));
        test::wait(state.restoreBackup());

        // 2 outside paths + 1 link = 3 entries.
        const QString note = QStringLiteral(
            "Entries of the backup not restored: 3 (paths outside the restore folder: 2; links or "
            "other special files: 1).");
        QCOMPARE(toasts.texts(Toast::Warning), QStringList{"Restore completed! " + note});
        QCOMPARE(toasts.texts(Toast::Error), QStringList{});
        QCOMPARE(m_restartNotices, 1);
        // The restart notice gets the same text as the toast, without the "Restore completed!" in
        // front.
        QCOMPARE(m_restartNote, note);
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("escaped.txt"))));
    }

    // A file of the backup that the preview calls damaged or too large to read is left out of
    // a restore that otherwise succeeds, and told by name with what else was left out. (The
    // preview lists no chat here, so every chat file of the backup is chosen.)
    void restoreTellsUnreadableFiles()
    {
        const test::ScopedIntervals shortened;
        test::ToastLog toasts;
        const QString archive = m_dir.filePath(QStringLiteral("unreadable.zip"));
        // 400000 empty strings and a last one make 400001 values in about 1.2 MB of text. It is
        // valid JSON, so it is the size that makes it unreadable and not its syntax.
        const QByteArray inflating =
            "{\"id\":\"big\",\"messages\":[" + QByteArray("\"\",").repeated(400000) + "\"\"]}";
        test::writeRawArchive(
            archive,
            {{QStringLiteral("index.json"),
              R"({"files":["chats/big.json","stories/s9.json"]})",
              false,
              0100644,
              {}},
             {QStringLiteral("chats/big.json"), inflating, true, 0100644, {}},
             {QStringLiteral("stories/s9.json"), R"({"meta":{"name":"S"}})", false, 0100644, {}}});
        const QString docs = AppPaths::documentsDir();
        // Both files are removed beforehand, so that the checks at the end speak of this restore
        // and not of documents left from earlier.
        QFile::remove(docs + QStringLiteral("/chats/big.json"));
        QFile::remove(docs + QStringLiteral("/stories/s9.json"));

        StorageService storage;
        BackupService service(storage);
        BackupPageState state(service, dialogs());
        m_pick = archive;
        test::wait(state.selectBackupFile());
        QVERIFY(state.backupPreview());
        // Both categories are on: the chat is missing afterwards because it could not be read, not
        // because it was not chosen.
        for (const QString &key : RestoreSelection::optionKeys())
            state.setRestoreOption(key, key == QLatin1String("chats") ||
                                            key == QLatin1String("stories"));
        test::wait(state.restoreBackup());

        const QString note = QStringLiteral(
            "Files of the backup that are damaged or too large to read: 1 (chats/big.json).");
        QCOMPARE(toasts.texts(Toast::Warning), QStringList{"Restore completed! " + note});
        QCOMPARE(toasts.texts(Toast::Error), QStringList{});
        QCOMPARE(m_restartNotices, 1);
        QCOMPARE(m_restartNote, note);
        QVERIFY(!QFileInfo::exists(docs + QStringLiteral("/chats/big.json")));
        // The story in the same archive still arrives: one unreadable file does not hold back the
        // others.
        QVERIFY(QFileInfo::exists(docs + QStringLiteral("/stories/s9.json")));
    }

    void restoreWithoutFile()
    {
        test::ToastLog toasts;
        StorageService storage;
        BackupService service(storage);
        BackupPageState state(service, dialogs());
        // The confirmation would be answered with yes here, so it is the absent file alone that
        // stops the restore, with a toast and no exception.
        test::wait(state.restoreBackup());
        QCOMPARE(toasts.texts(Toast::Error), QStringList{"Please select a backup file"});
        QVERIFY(!state.isRestoring());
    }

    void closedPageReceivesNothing()
    {
        // The page goes while its create runs: the archive is still made, nothing is touched,
        // and with nobody left to save or share it the archive is removed again.
        test::ToastLog toasts;
        auto facility = std::make_shared<test::RecordingShareFacility>();
        ShareFacility::install(facility);
        StorageService storage;
        BackupService service(storage);
        // On the heap, so that it can be deleted in the middle of its own flow. The service and
        // the storage stay on the stack and outlive the task.
        auto *state = new BackupPageState(service, dialogs());
        m_password = QString();
        // A page still alive would share the archive, which gives the check for no shared paths
        // its meaning.
        m_shareOrSave = true;
        // The call runs up to the first point where the coroutine has to wait, and then returns
        // the task.
        auto task = state->onCreateBackupPressed();
        delete state;
        // The coroutine outlives the page and still has to run to its end. Whatever follows the
        // wait must notice that the page is gone before using any of its members.
        test::wait(std::move(task));
        ShareFacility::install(nullptr);
        QVERIFY(facility->paths.isEmpty());
        QVERIFY(toasts.texts(Toast::Info).isEmpty());
        QVERIFY(toasts.texts(Toast::Error).isEmpty());
        QCOMPARE(test::archivesInTemp(), QStringList());
    }
};

// The class with its Q_OBJECT is defined in this .cpp file, so the moc output has to be included
// after it for the signals and slots to link.
VANTI_REGISTER_TEST(TestBackupPageState)
#include "tst_backuppagestate.moc"
