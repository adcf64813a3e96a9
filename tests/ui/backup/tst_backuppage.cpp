// The backup page offscreen: the preview view's texts, counts and ticks over hand-made
// previews, the page's flows over real archives (the pick, the restore's flags, a create that
// leaves the window answering), the way in from the settings tile, and the page's look in
// English and Chinese.
#include "core/backup/BackupPageState.h"
#include "core/backup/BackupService.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/shell/SystemOpenUtils.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/BackupFixtures.h"
#include "tests/support/CoroWait.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/SettleWorkers.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/WorkerGate.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/backup/SettingsPageChecks.h"
#include "ui/backup/BackupItemList.h"
#include "ui/backup/BackupPreviewTexts.h"
#include "ui/backup/BackupPreviewView.h"
#include "ui/backup/BackupSettingsPage.h"
#include "ui/common/CollapsibleSection.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ToggleSwitch.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {

// The text goes to the parser as a string_view, so the raw literals of this file can be passed as
// they are. Tests that fetch their preview from a QString column call json::parse themselves.
Record parsed(const char *text)
{
    return json::parse(std::string_view(text));
}

// A page state over a hand-made preview, for the view alone (no flow runs).
struct PreviewHolder
{
    // The preview is shown in the constructor, so a BackupPreviewView built on the state
    // afterwards finds it already there. The last part of the path, vanti_backup_1.zip, is what
    // fileSize() expects in the file name label. The tests that use this holder only show the
    // preview and start no restore from it.
    explicit PreviewHolder(const Record &preview)
    {
        state.showPreview(QStringLiteral("/home/user/backups/vanti_backup_1.zip"), preview);
    }
    // The order of these three members matters. They are built from top to bottom, so the storage
    // exists before the service that takes it and the service before the state, and they are
    // destroyed the other way round.
    StorageService storage;
    BackupService service{storage};
    BackupPageState state{service, {}};
};

// A preview with items in every category, as the screenshots show it.
Record fullPreview()
{
    // Several entries lack fields on purpose, so that the fallback texts appear beside full rows:
    // the memory c9.json has no chat title and no count, a2 has no name and c3 has no title.
    // memoryFiles() relies on there being two memories, in this order. The escaped slashes in the
    // url are ordinary JSON and read as plain ones.
    return parsed(R"({
        "timestamp": "2024-03-05T14:07:00", "size": 5347737, "hasDatabase": true,
        "dbChatCount": 4, "fileChatIds": ["c1", "c2"],
        "memories": [{"chatTitle": "Trip planning", "fileName": "c1.json", "count": 12},
                     {"fileName": "c9.json"}],
        "apiConfigs": [{"id": "a1", "name": "Work key", "chatModel": "model-large"},
                       {"id": "a2"}],
        "roleConfigs": [{"id": "r1", "name": "Captain", "description": "Sails the coast and tells long stories about every harbour on the way, from the north to the south and back again.", "avatar": "media/r1.png"},
                        {"id": "r2", "name": "Scribe"}],
        "maskConfigs": [{"id": "m1", "name": "Traveller", "description": "Curious"}],
        "chats": [{"id": "c1", "title": "Trip planning", "messageCount": 120, "fromDatabase": true, "fromFile": true},
                  {"id": "c2", "title": "Recipes", "messageCount": 8, "fromDatabase": true},
                  {"id": "c3", "messageCount": 3, "fromFile": true}],
        "stories": [{"id": "s1", "title": "The lighthouse", "author": "Mia", "description": "A keeper and a storm"}],
        "knowledgeBooks": [{"id": "k1", "fileName": "k1.json", "type": "json", "size": "12 KB"}],
        "injectedPrompts": [{"id": "p1", "name": "Be brief"}],
        "eventBooks": [{"id": "e1", "name": "Harbour events", "description": "", "eventCount": 4}],
        "homeSettings": [{"id": "h1", "url": "https:\/\/example.org/cards"}],
        "kvdata": [{"id": 1, "name": "shopping"}, {"id": 2, "name": "ideas"}],
        "momentsConfigs": [{"id": "moments_config", "name": "Moments settings", "maxChatRecords": 20, "enableImageGeneration": true, "selectedApiId": "a1"},
                           {"id": "moments_data", "name": "Moments data", "totalMoments": 31, "roleStats": [{"r": 1}, {"r": 2}]}]
    })");
}

// Flattens a row's lines so that one QStringList comparison covers both text and tag. A line with
// the text "Message count: 4" and the tag "Database and File" becomes "Message count: 4 [Database
// and File]", and a line without a tag stays as it is.
QStringList linesOf(const BackupItemRow &row)
{
    QStringList out;
    for (const BackupItemLine &line : row.lines)
        out << (line.tag.isEmpty() ? line.text : line.text + QStringLiteral(" [") + line.tag + ']');
    return out;
}

// A missing label gives a null string, which compares equal to an empty one. databaseLines() uses
// this to let an empty column mean "no such line". A test that must tell a missing label from an
// empty one has to look at findChild itself.
QString labelText(QWidget *root, const QString &name)
{
    auto *label = root->findChild<QLabel *>(name);
    return label ? label->text() : QString();
}

// Enters a password into the page's password dialog once it shows, and continues.
void answerPassword(QWidget *page, const QString &password)
{
    // The dialog is made by the page's own flow, so it may not exist yet when this is called. A
    // failed check returns from this helper only, and the calling test goes on to its next line.
    QDialog *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = page->findChild<QDialog *>("backupPasswordDialog")) &&
                                 dialog->isVisible(),
                             vanti::test::kWaitMs);
    dialog->findChild<QLineEdit *>("passwordField")->setText(password);
    dialog->findChild<QPushButton *>("continueButton")->click();
}

// Sends a real mouse click to the middle of the row instead of changing the model, so the list's
// own input handling is covered. visualRect() answers in viewport coordinates, which is why the
// viewport gets the click. The list has to be visible and laid out first, or the rectangle is of
// no use.
void clickRow(BackupItemListView *list, int row)
{
    const QRect rect = list->visualRect(list->itemsModel()->index(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// A row without a check state reads as unticked here, since an invalid variant turns into 0. Where
// the absence of a tick box is the point, as in memoryFiles(), the variant's validity is tested
// instead.
bool rowChecked(BackupItemListView *list, int row)
{
    return list->itemsModel()->index(row).data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

} // namespace

// Each test function and each data row runs between init() and cleanup(), which make and drop the
// shell and the global state. The two temporary folders live as long as the object, so whatever a
// test leaves in them is still there for the next one.
class TestBackupPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::ShellFixture> m_shell;
    // Holds the archives the tests pick: picked.zip, damaged.zip and left-out.zip. It is shared by
    // all tests, so a name is used again on later rows and its old file has to be replaced.
    QTemporaryDir m_dir;
    // Paths the reveal hook was given during the current test. init() empties the list, so a test
    // can claim that nothing was revealed.
    QStringList m_revealed;
    // Stands in for the user's download folder through the user-dirs file written in
    // initTestCase(). windowAnswersWhileCreating() expects exactly one file in it, so tests that
    // save a backup here remove it again.
    QTemporaryDir m_downloads;

    // A real archive of a filled documents folder, picked by the page through the file picker.
    QString makeArchive()
    {
        // The documents have to be there before the backup is made, because the tests that pick
        // this archive expect it to hold chats, for example when they ask for the "chats" list of
        // the preview.
        test::fillDocuments();
        StorageService storage;
        BackupService service(storage);
        const QString archive = m_dir.filePath(QStringLiteral("picked.zip"));
        // QFile::rename() does not replace an existing file, so the picked.zip of an earlier test
        // has to go first. Without this line the second call would keep the old archive.
        QFile::remove(archive);
        // Only a warning is possible here: QVERIFY returns without a value, which a method that
        // returns a QString cannot do. If the move fails, the test that picks the archive is the
        // one to notice.
        if (!QFile::rename(test::wait(service.createBackup({})), archive))
            qWarning("the archive could not be moved");
        return archive;
    }

    // The page is shown at a fixed size. Showing it is needed because isVisible() is false for
    // each child of a hidden window, and the fixed size keeps the screenshots comparable between
    // runs.
    std::unique_ptr<BackupSettingsPage> openPage()
    {
        auto page = std::make_unique<BackupSettingsPage>();
        page->resize(1000, 700);
        page->show();
        return page;
    }

    void pick(BackupSettingsPage *page, const QString &archive)
    {
        // The hook answers only a request whose filters name *.zip; another request gets an empty
        // list, as if nothing was chosen. So the pick also proves that the page asks for ZIP
        // files. The path is captured by value because the hook stays set after this method
        // returns, until cleanup() removes it.
        FilePicker::setHookForTests([archive](const FilePicker::Request &request) {
            return request.nameFilters.join(' ').contains("*.zip") ? QStringList{archive}
                                                                  : QStringList{};
        });
        // The spy is connected before the click so that no signal can be missed, even if the flow
        // were to finish during the click itself. It counts this pick only. A test that goes on to
        // restore makes its own spy afterwards and starts again from zero.
        QSignalSpy finished(page, &BackupSettingsPage::flowFinished);
        page->pickButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
        // The hook keeps a pointer to this object, so cleanupTestCase() has to take it away again.
        // Paths are collected in m_revealed, where the tests can look at them.
        SystemOpenUtils::setRevealHookForTests([this](const QString &path) { m_revealed << path; });
        // The download folder the desktop names in its user-dirs file.
        test::writeFile(
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"),
            QStringLiteral("XDG_DOWNLOAD_DIR=\"%1\"\n").arg(m_downloads.path()).toUtf8());
    }
    void init()
    {
        test::resetGlobals();
        // English is set before each test because many expected texts are plain English. A Chinese
        // data row that ran before would otherwise leave its language behind. Tests with a
        // language column switch after this.
        T::setChinese(false);
        m_shell = std::make_unique<test::ShellFixture>();
        m_revealed.clear();
    }
    void cleanup()
    {
        // Taken away first, since the hook set by pick() belongs to the test that has just ended
        // and would answer the next test with its archive.
        FilePicker::setHookForTests({});
        // Jobs still on the worker threads are brought to an end before the shell and the global
        // state go, so that none of them goes on working while these are torn down. Keep this
        // order when adding steps.
        test::settleWorkers();
        m_shell.reset();
        test::resetGlobals();
    }
    void cleanupTestCase()
    {
        SystemOpenUtils::setRevealHookForTests({});
        test::clearDocuments();
        // archivesInTemp() gives bare file names, so the temporary folder is put in front before
        // each one is removed. Backups are collected here once at the end rather than by each
        // test.
        for (const QString &name : test::archivesInTemp())
            QFile::remove(AppPaths::temporaryDir() + QLatin1Char('/') + name);
    }

    void subtitles_data()
    {
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("category");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("subtitle");
        // The expected texts fix the spacing and the full-width brackets exactly. Home settings
        // put a space after the number when the list is present, so three entries give "（3 ）",
        // while the notepad rows below have no such space.
        QTest::newRow("home settings, 3") << R"({"homeSettings": [{}, {}, {}]})"
                                          << "homeSettings" << false << "Home settings: （3 ）";
        QTest::newRow("home settings, 3, zh") << R"({"homeSettings": [{}, {}, {}]})"
                                              << "homeSettings" << true << "发现页设置: （3 ）";
        QTest::newRow("home settings, empty")
            << R"({"homeSettings": []})" << "homeSettings" << false << "Home settings: （0 ）";
        // An absent list and an empty one both count as 0 but are written differently: with the
        // key missing the text is "（0）", with an empty list it is "（0 ）". The two rows keep these
        // cases apart.
        QTest::newRow("home settings, absent")
            << "{}" << "homeSettings" << false << "Home settings: （0）";
        QTest::newRow("notepad, 3") << R"({"kvdata": [{"id": 1}, {"id": 2}, {"id": 3}]})"
                                    << "kvdata" << false << "Notepad data: （3）";
        QTest::newRow("notepad, absent") << "{}" << "kvdata" << false << "Notepad data: （0）";
        // A value that is no list counts as no items: the 7 is neither shown as a count nor
        // allowed to stop the view from being built.
        QTest::newRow("notepad, not a list")
            << R"({"kvdata": 7})" << "kvdata" << false << "Notepad data: （0）";
        QTest::newRow("chats with database")
            << R"({"chats": [{"id": "c1"}], "hasDatabase": true, "dbChatCount": 7})" << "chats"
            << false << "Chat record count: 1 (database record: 7)";
        // dbChatCount counts only when hasDatabase is true. Here it says 7, but the flag is false,
        // so the text has to show 0. The next row shows the same for a preview where the flag is
        // missing.
        QTest::newRow("chats, database false")
            << R"({"chats": [{"id": "c1"}], "hasDatabase": false, "dbChatCount": 7})" << "chats"
            << false << "Chat record count: 1 (database record: 0)";
        QTest::newRow("chats, no database key")
            << R"({"chats": [], "dbChatCount": 7})" << "chats" << false
            << "Chat record count: 0 (database record: 0)";
        QTest::newRow("chats, zh")
            << R"({"chats": [{"id": "c1"}], "hasDatabase": true, "dbChatCount": 2})" << "chats"
            << true << "聊天记录条数: 1 (数据库记录: 2)";
        QTest::newRow("api configs") << R"({"apiConfigs": [{"id": "a"}, {"id": "b"}]})"
                                     << "apiConfigs" << false << "API count: 2";
        QTest::newRow("moments, absent")
            << "{}" << "momentsConfigs" << false << "Moments config count: 0";
        // This category has no item list. Its subtitle is a fixed sentence, so it shows even for
        // an empty preview.
        QTest::newRow("system prompt") << "{}" << "systemPrompt" << false
                                       << "Contains history record count and token limit settings";
    }
    void subtitles()
    {
        QFETCH(QString, preview);
        QFETCH(QString, category);
        QFETCH(bool, chinese);
        QFETCH(QString, subtitle);
        // The language is chosen before the view is built, so that the labels made in its
        // constructor are already in that language.
        T::setChinese(chinese);
        PreviewHolder holder(json::parse(preview));
        BackupPreviewView view(holder.state);
        // The subtitle is looked up by category key, the same key that names the switch. The loop
        // below runs on every data row, so even an empty preview has to offer all the switches.
        QCOMPARE(view.optionSubtitle(category)->text(), subtitle);
        // Every category has its switch, in the content card's order, all on at first.
        for (const QString &key : backuppreview::contentOrder())
            QVERIFY(view.optionSwitch(key) && view.optionSwitch(key)->isChecked());
    }

    // A megabyte is 1048576 bytes and the text has two decimals: 1572864 / 1048576 is 1.5 and
    // shows as "1.50 MB", while 5347737 / 1048576 is just under 5.1 and rounds to "5.10 MB". A
    // missing size reads as 0.
    void fileSize_data()
    {
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("size");
        QTest::newRow("one MB") << R"({"size": 1048576})" << "1.00 MB";
        QTest::newRow("nothing") << R"({"size": 0})" << "0.00 MB";
        QTest::newRow("absent") << "{}" << "0.00 MB";
        QTest::newRow("a part") << R"({"size": 1572864})" << "1.50 MB";
        QTest::newRow("rounded") << R"({"size": 5347737})" << "5.10 MB";
    }
    void fileSize()
    {
        QFETCH(QString, preview);
        QFETCH(QString, size);
        PreviewHolder holder(json::parse(preview));
        BackupPreviewView view(holder.state);
        QCOMPARE(labelText(&view, "fileSizeValue"), size);
        QCOMPARE(labelText(&view, "fileNameValue"), QStringLiteral("vanti_backup_1.zip"));
    }

    void createTime()
    {
        // The stamp is made from a local time and written in UTC, so the expected label is the
        // same in whatever time zone the test runs. At two hours ahead of UTC the preview holds
        // 12:07, and the view has to turn it back into 14:07. A fixed UTC text here would pass in
        // one zone only.
        const QDateTime local(QDate(2024, 3, 5), QTime(14, 7));
        PreviewHolder holder(Record{{"timestamp", toStd(local.toUTC().toString(Qt::ISODateWithMs))}});
        BackupPreviewView view(holder.state);
        QCOMPARE(labelText(&view, "createTimeValue"), QStringLiteral("2024-03-05 14:07"));
    }

    // hasDatabase has three cases, not two: without the key there is no database line, false gives
    // "No", and true gives "Yes" together with the note and the box among the chats. The warning
    // is a separate matter and depends on the counts.
    void databaseLines_data()
    {
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("database"); // the info line's value, empty: no line
        QTest::addColumn<bool>("note");
        QTest::addColumn<QString>("warning"); // empty: none
        QTest::newRow("no key") << R"({"chats": [{"id": "c1"}], "dbChatCount": 5})" << ""
                                << false << "";
        QTest::newRow("false") << R"({"chats": [{"id": "c1"}], "hasDatabase": false})" << "No"
                               << false << "";
        // The file side of the warning is the length of fileChatIds, not of chats. One chat is
        // listed here but there are no file ids, so the text says 5 against 0. In the next row 2
        // stands against two ids, and no warning appears.
        QTest::newRow("more in the database")
            << R"({"chats": [{"id": "c1"}], "hasDatabase": true, "dbChatCount": 5})" << "Yes"
            << true << "Database has 5 chats, file system has 0 chats";
        QTest::newRow("as many files")
            << R"({"chats": [{"id": "c1"}], "hasDatabase": true, "dbChatCount": 2,
                   "fileChatIds": ["c1", "c2"]})"
            << "Yes" << true << "";
    }
    void databaseLines()
    {
        QFETCH(QString, preview);
        QFETCH(QString, database);
        QFETCH(bool, note);
        QFETCH(QString, warning);
        PreviewHolder holder(json::parse(preview));
        BackupPreviewView view(holder.state);
        QCOMPARE(labelText(&view, "databaseValue"), database);
        // The note and the box are tested for existence and not for text, because an empty label
        // would look the same as a missing one to labelText(). Both have to come and go together.
        QCOMPARE(view.findChild<QLabel *>("databaseNote") != nullptr, note);
        QCOMPARE(view.findChild<QWidget *>("chatDatabaseBox") != nullptr, note);
        QCOMPARE(labelText(&view, "chatCountWarning"), warning);
    }

    // The key column is the id, a colon and the item's name or title, with "unnamed" where there
    // is none. The title shown to the user has its own fallback for each category, so the key does
    // not follow it: "Unnamed API" still gives "a1:unnamed".
    void itemRows_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("key");
        QTest::newRow("api, no model") << "apiConfigs" << R"({"id": "a1"})" << "Unnamed API"
                                       << QStringList{"Model: Unknown Model"} << "a1:unnamed";
        QTest::newRow("role with picture")
            << "roleConfigs" << R"({"id": "r1", "name": "Ann", "description": "d", "avatar": "x.png"})"
            << "Ann" << QStringList{"d", "Contains Avatar"} << "r1:Ann";
        // For a mask, an empty description and an empty avatar count as absent and give no line at
        // all. Event books behave differently, as the rows further down show.
        QTest::newRow("mask, empty description")
            << "maskConfigs" << R"({"id": "m1", "description": "", "avatar": ""})"
            << "Unnamed Mask" << QStringList{} << "m1:unnamed";
        // The tag depends on both origin flags: with the two set it is "Database and File", with
        // one of them it names that one alone. A missing messageCount is written as 0.
        QTest::newRow("chat from both")
            << "chats" << R"({"id": "c1", "title": "T", "messageCount": 4, "fromDatabase": true, "fromFile": true})"
            << "T" << QStringList{"Message count: 4 [Database and File]"} << "c1:T";
        QTest::newRow("chat from the database")
            << "chats" << R"({"id": "c2", "fromDatabase": true})" << "Unknown Chat"
            << QStringList{"Message count: 0 [Only Database]"} << "c2:unnamed";
        QTest::newRow("chat from a file") << "chats" << R"({"id": "c3", "fromFile": true})"
                                          << "Unknown Chat"
                                          << QStringList{"Message count: 0 [Only File]"}
                                          << "c3:unnamed";
        QTest::newRow("story") << "stories" << R"({"id": "s1", "title": "S", "description": "x"})"
                               << "S" << QStringList{"Author: Unknown Author", "x"} << "s1:S";
        // A knowledge book has no name field here, so its file name serves as the title and as the
        // second half of the key.
        QTest::newRow("knowledge book")
            << "knowledgeBooks" << R"({"id": "k1", "fileName": "k1.json", "size": "2 KB"})"
            << "k1.json" << QStringList{"Size: 2 KB"} << "k1:k1.json";
        // An event book keeps an empty description as an empty line, and drops the line only when
        // the key is missing, as in the next row. A change that treats both alike would break one
        // of the two.
        QTest::newRow("event book, empty description")
            << "eventBooks" << R"({"id": "e1", "name": "E", "description": ""})" << "E"
            << QStringList{"", "Event count: 0"} << "e1:E";
        QTest::newRow("event book, no description")
            << "eventBooks" << R"({"id": "e1", "name": "E", "eventCount": 3})" << "E"
            << QStringList{"Event count: 3"} << "e1:E";
        // Home settings without a url still have their one line, which is then empty, and they
        // share the title "Unnamed API" with the API configs.
        QTest::newRow("home settings") << "homeSettings" << R"({"id": "h1"})" << "Unnamed API"
                                       << QStringList{""} << "h1:unnamed";
        // The id is a number here, while the other categories use strings. It has to come out as
        // plain digits both in the line and in the key, "12:list".
        QTest::newRow("notepad") << "kvdata" << R"({"id": 12, "name": "list"})" << "list"
                                 << QStringList{"ID: 12"} << "12:list";
        // Moments rows choose their lines by id. moments_config lists the settings with 0 and
        // false for missing values and leaves the API line out when the selected id is empty.
        // moments_data shows totals and a note, and leaves out the role line when roleStats is
        // empty. Another id gives no lines.
        QTest::newRow("moments config")
            << "momentsConfigs" << R"({"id": "moments_config", "name": "C", "selectedApiId": ""})"
            << "C" << QStringList{"Max chat records: 0", "Enable image generation: false"}
            << "moments_config:C";
        QTest::newRow("moments data")
            << "momentsConfigs" << R"({"id": "moments_data", "totalMoments": 9, "roleStats": []})"
            << "Unnamed Config"
            << QStringList{"Total moments: 9", "Note: Moments data will be restored from the database"}
            << "moments_data:unnamed";
        QTest::newRow("moments, other id") << "momentsConfigs" << R"({"id": "x", "name": "N"})"
                                           << "N" << QStringList{} << "x:N";
    }
    void itemRows()
    {
        QFETCH(QString, category);
        QFETCH(QString, item);
        QFETCH(QString, title);
        QFETCH(QStringList, lines);
        QFETCH(QString, key);
        // itemRow() is called directly, without a view or a page state, so a failure here points
        // at the texts and not at the widgets.
        const BackupItemRow row = backuppreview::itemRow(category, json::parse(item));
        QCOMPARE(row.title, title);
        QCOMPARE(linesOf(row), lines);
        QCOMPARE(QString::fromStdString(row.key), key);
    }

    void ticksFollowTheState()
    {
        // The first and the third chat have the same id and title and so the same key, "c1:A". The
        // second is "c2:B". The notepad entry is there to give a second section that has to stay
        // closed while the chats section is used.
        PreviewHolder holder(parsed(R"({"chats": [
            {"id": "c1", "title": "A"}, {"id": "c2", "title": "B"}, {"id": "c1", "title": "A"}],
            "kvdata": [{"id": 1, "name": "n"}]})"));
        BackupPreviewView view(holder.state);
        view.resize(700, 900);
        // The view has to be shown because the test clicks rows with the mouse and asks widgets
        // whether they are visible.
        view.show();
        CollapsibleSection *section = view.itemSection("chats");
        QVERIFY(section && !section->isOpen());
        QVERIFY(!view.itemSection("kvdata")->isOpen());
        QVERIFY(!view.itemSection("stories")); // no items, no list
        // The section starts closed, so its list is hidden until the header is clicked. The test
        // waits for the list to be visible before it clicks a row, since the row's position is
        // needed for that.
        section->header()->click();
        BackupItemListView *list = view.itemList("chats");
        QTRY_VERIFY(list->isVisible());
        QCheckBox *all = view.selectAllBox("chats");
        QVERIFY(all->isChecked());
        QVERIFY(rowChecked(list, 0) && rowChecked(list, 1) && rowChecked(list, 2));

        // One click is checked in three places: the state no longer holds "c2:B" as chosen, the
        // row redraws as unticked, and the "select all" box goes off because not every row is
        // chosen any more.
        clickRow(list, 1);
        QVERIFY(!holder.state.itemChosen("chats", "c2:B"));
        QVERIFY(!rowChecked(list, 1));
        QVERIFY(!all->isChecked());
        // Rows of one key are one choice.
        clickRow(list, 0);
        // Row 0 was clicked, yet row 2 is checked here: the choice is stored by key and both rows
        // have "c1:A". A tick kept by row number would fail at this point.
        QVERIFY(!rowChecked(list, 2));
        // The list stays open across redraws, the others stay closed.
        QVERIFY(section->isOpen());
        QVERIFY(!view.itemSection("kvdata")->isOpen());

        // None of the rows is ticked now, so this click has to tick them all. That includes row 1,
        // whose key must be chosen again in the state and not merely drawn as ticked.
        all->click();
        QVERIFY(all->isChecked());
        for (int row = 0; row < 3; ++row)
            QVERIFY(rowChecked(list, row));
        QVERIFY(holder.state.itemChosen("chats", "c2:B"));

        // Space on the current row ticks it too.
        list->setFocus();
        // The space key works on the current row, so that is set to row 1 before the key is sent.
        // The untick made here is also what the switch test below looks for.
        list->setCurrentIndex(list->itemsModel()->index(1));
        QTest::keyClick(list, Qt::Key_Space);
        QVERIFY(!holder.state.itemChosen("chats", "c2:B"));

        // A switch and its ticks are apart: off and on again leaves the ticks.
        view.optionSwitch("chats")->click();
        QVERIFY(!holder.state.restoreOption("chats"));
        QVERIFY(!view.optionSwitch("chats")->isChecked());
        view.optionSwitch("chats")->click();
        QVERIFY(holder.state.restoreOption("chats"));
        // Row 1 was unticked with the space key and row 0 is still ticked from "select all". A
        // switch that cleared or refilled the ticks would change one of the two.
        QVERIFY(!rowChecked(list, 1) && rowChecked(list, 0));
    }

    void memoryFiles()
    {
        // The list shows the two memories of fullPreview() in their order. The first takes its
        // title from the chat, the second has no chat title and falls back to its file name.
        PreviewHolder holder(fullPreview());
        BackupPreviewView view(holder.state);
        QCOMPARE(labelText(&view, "memoryNote"),
                 QStringLiteral("This backup contains 2 long term memory files, it will be "
                                "restored with the chat records."));
        QVERIFY(!view.memorySection()->isOpen());
        BackupItemListModel *model = view.memoryList()->itemsModel();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->index(0).data().toString(), QStringLiteral("Trip planning"));
        QCOMPARE(model->index(1).data().toString(), QStringLiteral("c9.json"));
        QCOMPARE(linesOf(model->row(1)), QStringList{"Memory count: 0"});
        // Memory rows have no check state at all, not an unticked one. They are restored with the
        // chat records and cannot be chosen one by one, so the role has to be invalid.
        QVERIFY(!model->index(0).data(Qt::CheckStateRole).isValid());

        // An empty memories list gives neither the section nor the note, so there is no heading
        // over nothing.
        PreviewHolder none(parsed(R"({"memories": []})"));
        BackupPreviewView bare(none.state);
        QVERIFY(!bare.memorySection());
        QVERIFY(!bare.findChild<QLabel *>("memoryNote"));
    }

    void pickShowsPreviewAndCancelReturns()
    {
        const QString archive = makeArchive();
        auto page = openPage();
        QVERIFY(page->startView()->isVisible());
        pick(page.get(), archive);
        // pick() returns once the flow has finished, so the preview must exist by now. Only its
        // becoming visible is waited for.
        QVERIFY(page->previewView());
        QTRY_VERIFY(page->previewView()->isVisible());
        QVERIFY(!page->startView()->isVisible());
        QVERIFY(!page->isShowingSpinner());
        QCOMPARE(labelText(page->previewView(), "fileNameValue"), QStringLiteral("picked.zip"));
        QVERIFY(page->previewView()->itemList("chats"));

        // Cancelling must do more than hide the preview: the page gives the view up, the start
        // view returns, and the state forgets the picked file, so nothing is left to restore. The
        // view's removal is waited for because it need not happen within the click.
        page->previewView()->cancelButton()->click();
        QTRY_VERIFY(!page->previewView());
        QVERIFY(page->startView()->isVisible());
        QVERIFY(!page->state().selectedBackupFile());
    }

    void restoreDisabledWhileRestoring()
    {
        const QString archive = makeArchive();
        auto page = openPage();
        pick(page.get(), archive);
        BackupPreviewView *view = page->previewView();
        QVERIFY(view);
        // Made after pick(), so the pick's own signal is not counted and a size of 1 means that
        // the restore flow has ended.
        QSignalSpy finished(page.get(), &BackupSettingsPage::flowFinished);
        view->restoreButton()->click();
        QMessageBox *box = nullptr;
        // While the question is open the restore flow is waiting for its answer, so the state
        // stays still and can be checked. The restore already counts as running at this point,
        // before the user has agreed to anything, which keeps a second click from starting
        // another.
        QTRY_VERIFY_WITH_TIMEOUT((box = page->findChild<QMessageBox *>("restoreConfirmBox")),
                                 vanti::test::kWaitMs);
        QVERIFY(page->state().isRestoring());
        QVERIFY(!view->restoreButton()->isEnabled());
        // The preview's cancel button stays usable while the question is open; only the restore
        // button is blocked.
        QVERIFY(view->cancelButton()->isEnabled());
        QVERIFY(page->progressBar()->isVisible());
        QCOMPARE(page->statusLabel()->text(), QStringLiteral("Preparing restore backup..."));
        test::answerBox(page.get(), "restoreConfirmBox", "cancelButton");
        // Declining the question is still an end of the flow, so flowFinished has to come and the
        // flag, the button and the progress bar have to go back to their idle state. Without that
        // the page would stay blocked after a "Cancel".
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
        QVERIFY(!page->state().isRestoring());
        QVERIFY(view->restoreButton()->isEnabled());
        QVERIFY(!page->progressBar()->isVisible());
    }

    // The restore's question offers "Cancel" first, then "Confirm", in either language.
    void restoreConfirmButtonsInOrder_data() { test::addLanguageRows(); }
    void restoreConfirmButtonsInOrder()
    {
        QFETCH(bool, chinese);
        // The archive is made before the language is switched, so both rows pick one made under
        // the same English setting and only the page differs.
        const QString archive = makeArchive();
        test::useLanguage(chinese);
        auto page = openPage();
        pick(page.get(), archive);
        QVERIFY(page->previewView());
        QSignalSpy finished(page.get(), &BackupSettingsPage::flowFinished);
        page->previewView()->restoreButton()->click();
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (box = page->findChild<QMessageBox *>("restoreConfirmBox")) && box->isVisible(),
            vanti::test::kWaitMs);
        QCOMPARE(box->windowTitle(),
                 chinese ? QStringLiteral("恢复备份") : QStringLiteral("Restore Backup"));
        auto *cancel = box->findChild<QAbstractButton *>(QStringLiteral("cancelButton"));
        auto *confirm = box->findChild<QAbstractButton *>(QStringLiteral("confirmButton"));
        QVERIFY(cancel && confirm);
        QCOMPARE(cancel->text(), chinese ? QStringLiteral("取消") : QStringLiteral("Cancel"));
        QCOMPARE(confirm->text(), chinese ? QStringLiteral("确定") : QStringLiteral("Confirm"));
        // The order of message box buttons usually depends on the platform's style, so it is
        // measured rather than assumed. Both positions are mapped to the box, since the buttons
        // may sit in a nested widget, and the right edge of "Cancel" must not pass the left edge
        // of "Confirm".
        QVERIFY(cancel->mapTo(box, QPoint(0, 0)).x() + cancel->width() <=
                confirm->mapTo(box, QPoint(0, 0)).x());
        // saveScreenshot() gives the path of the picture, and an empty path counts as a failure.
        // The box is still open here, so the picture has to be taken before the click below.
        QVERIFY(
            !test::saveScreenshot(box, QStringLiteral("backup-restore-confirm-") +
                                           (chinese ? QStringLiteral("zh") : QStringLiteral("en")))
                 .isEmpty());
        cancel->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
        QVERIFY(!page->state().isRestoring());
    }

    void windowAnswersWhileCreating()
    {
        test::fillDocuments();
        test::ToastLog toasts;
        auto page = openPage();
        QSignalSpy finished(page.get(), &BackupSettingsPage::flowFinished);
        // The gate holds the backup worker pool until it is reset, so the create cannot finish
        // while the page is being checked. It has to be in place before the button is clicked;
        // otherwise a fast machine might be done before the first check.
        auto gate = std::make_unique<test::WorkerGate>(BackupService::workerPool());
        page->createButton()->click();
        // A password of blanks only counts as no password. The test proves it at the end, where
        // the saved copy is read without giving one.
        answerPassword(page.get(), QStringLiteral("  "));
        QTRY_VERIFY(page->state().isCreatingBackup());
        QCOMPARE(page->statusLabel()->text(), QStringLiteral("Packaging data..."));
        QVERIFY(page->progressBar()->isVisible());
        QVERIFY(!page->createButton()->isEnabled());
        QVERIFY(!page->pickButton()->isEnabled());

        // A click goes through the event loop while the archive is being written.
        QToolButton *back = PageTitleBar::visibleIn(page.get())->backButton();
        QSignalSpy backs(PageTitleBar::visibleIn(page.get()), &PageTitleBar::backRequested);
        const QPoint centre = back->rect().center();
        // The press and the release are posted and not sent directly, so they arrive only if the
        // event loop really runs. A page that blocked while writing would never deliver them. The
        // release has no button in its set of held buttons because the left one is no longer down.
        // Qt takes ownership of both events.
        QCoreApplication::postEvent(back, new QMouseEvent(QEvent::MouseButtonPress, centre,
                                                          back->mapToGlobal(centre),
                                                          Qt::LeftButton, Qt::LeftButton, {}));
        QCoreApplication::postEvent(back, new QMouseEvent(QEvent::MouseButtonRelease, centre,
                                                          back->mapToGlobal(centre),
                                                          Qt::LeftButton, Qt::NoButton, {}));
        QTRY_COMPARE(backs.size(), 1);
        // The click on the back button was answered, yet the backup is still running and its flow
        // has not ended, so the answer came during the work and not after it.
        QVERIFY(page->state().isCreatingBackup());
        QVERIFY(finished.isEmpty());

        // Lets the worker go on. Until this line the "completed" box cannot appear, so the answer
        // below has to come after it.
        gate.reset();
        test::answerBox(page.get(), "backupCompletedBox",
                        "cancelButton"); // save to download directory
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
        // Saving to the download folder only writes the file; it does not reveal it in the file
        // manager.
        QVERIFY(m_revealed.isEmpty());
        // Hidden files are listed too, so a half-written helper file left beside the copy would
        // make the count differ from 1.
        const QStringList saved = QDir(m_downloads.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(saved.size(), 1);
        const QString copy = m_downloads.filePath(saved[0]);
        QVERIFY(!test::readArchive(copy).isEmpty()); // the blank password: a plain one
        // The toast names the saved file twice, first its name and then its full path on a second
        // line. Both are taken from the folder's listing, so the text has to match the file that
        // is really there.
        QVERIFY(toasts.texts(Toast::Info)
                    .contains(QStringLiteral("Backup file saved to download directory: ") +
                              saved[0] + QStringLiteral("\nPath: ") + copy));
        QCOMPARE(page->statusLabel()->text(), QStringLiteral("Backup completed!"));
        QVERIFY(!page->progressBar()->isVisible());
        QVERIFY(page->createButton()->isEnabled());
        // The download folder is shared by the whole test object, so the copy is removed to leave
        // it empty for the next test.
        QFile::remove(copy);
    }

    void passwordDialog()
    {
        QWidget parent;
        parent.show();
        // The two levels mean different things. The outer one is empty until the coroutine has
        // ended; the inner one holds the password, or nothing if the user cancelled. With a single
        // optional, "not answered yet" and "cancelled" would look alike.
        std::optional<std::optional<QString>> answer;
        // The lambda captures nothing and takes all it needs as parameters. A coroutine's frame
        // keeps its own copies of parameters, while captures belong to the lambda object and are
        // lost with it.
        auto asking = [](QWidget *p, std::optional<std::optional<QString>> *out,
                         BackupPageState::PasswordUse use =
                             BackupPageState::PasswordUse::Create) -> QCoro::Task<void> {
            *out = co_await BackupSettingsPage::askPassword(p, use);
        };
        auto task = asking(&parent, &answer);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = parent.findChild<QDialog *>("backupPasswordDialog")));
        auto *field = dialog->findChild<QLineEdit *>("passwordField");
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        // The eye button switches the field from hidden to readable text. Only the display
        // changes, so the field can be filled afterwards as usual.
        dialog->findChild<QToolButton *>("eyeButton")->click();
        QCOMPARE(field->echoMode(), QLineEdit::Normal);
        field->setText(QStringLiteral("  secret  "));
        dialog->findChild<QPushButton *>("continueButton")->click();
        QTRY_VERIFY(answer.has_value());
        // The blanks around the password are cut off: "  secret  " is taken as "secret".
        QCOMPARE(*answer, std::optional<QString>(QStringLiteral("secret")));

        // Emptied so that the next wait is for the second dialog's answer and is not met at once
        // by the first one's.
        answer.reset();
        auto cancelled = asking(&parent, &answer);
        QTRY_VERIFY((dialog = parent.findChild<QDialog *>("backupPasswordDialog")));
        dialog->findChild<QPushButton *>("cancelButton")->click();
        QTRY_VERIFY(answer.has_value());
        // Cancelling still ends the coroutine, so the outer level is filled, but the inner one is
        // empty. That differs from an empty password, which is a string.
        QCOMPARE(*answer, std::optional<QString>());
    }

    // A new backup's password that other ZIP tools would read differently is refused in the
    // dialog, by the button and by Enter: it stays open with the typed text and says why, in the
    // user's language, until the text is mended. Opening takes any password (earlier backups
    // were made with such letters).
    void refusedPasswordStaysInTheDialog_data() { test::addLanguageRows(); }
    void refusedPasswordStaysInTheDialog()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        QWidget parent;
        parent.resize(480, 320);
        parent.show();
        std::optional<std::optional<QString>> answer;
        auto asking = [](QWidget *p, std::optional<std::optional<QString>> *out,
                         BackupPageState::PasswordUse use) -> QCoro::Task<void> {
            *out = co_await BackupSettingsPage::askPassword(p, use);
        };
        auto task = asking(&parent, &answer, BackupPageState::PasswordUse::Create);
        QDialog *dialog = nullptr;
        // Visibility is waited for, not just existence, because the dialog's height is measured
        // below and is settled only once it shows.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = parent.findChild<QDialog *>("backupPasswordDialog")) &&
                                     dialog->isVisible(),
                                 vanti::test::kWaitMs);
        auto *field = dialog->findChild<QLineEdit *>("passwordField");
        auto *error = dialog->findChild<QLabel *>("passwordError");
        QVERIFY(field && error);
        QVERIFY(!error->isVisible());
        // Taken while the reason is hidden. It is compared again near the end, to prove that the
        // dialog shrinks back after it had to grow.
        const int plainHeight = dialog->height();
        const QString typed = QStringLiteral("p\u00e4ssword");
        field->insert(typed); // as typed (key clicks take ASCII only)
        dialog->findChild<QPushButton *>("continueButton")->click();
        QVERIFY(dialog->isVisible());
        QVERIFY(error->isVisible());
        // The text is compared with what the service says and then with the start of a fixed
        // sentence. The first check alone would pass in the wrong language, as both sides would be
        // wrong together.
        QCOMPARE(error->text(), BackupService::refusedPasswordText());
        QVERIFY(error->text().startsWith(chinese ? QStringLiteral("备份密码只能包含")
                                                 : QStringLiteral("Backup password may contain")));
        // A refusal must not cost the user the typed text, so the field still holds all of it.
        QCOMPARE(field->text(), typed);
        // Every line of the reason shows: the dialog grew to hold it.
        QTRY_VERIFY_WITH_TIMEOUT(error->height() >= error->heightForWidth(error->width()),
                                 vanti::test::kWaitMs);
        QVERIFY(
            !test::saveScreenshot(dialog, QStringLiteral("backup-password-refused-") +
                                              (chinese ? QStringLiteral("zh") : QStringLiteral("en")))
                 .isEmpty());
        // Enter has to go through the same check as the button. The text has not changed, so the
        // dialog stays open and no answer is given.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QVERIFY(!answer.has_value());
        // Mended: the refusal goes, and the password is taken.
        field->setText(QStringLiteral("password"));
        // Changing the text is enough to take the reason away; the user does not have to press
        // "Continue" first.
        QVERIFY(!error->isVisible());
        // ... and the dialog is its plain size again, not the taller one with a gap where the
        // reason stood.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->height(), plainHeight, vanti::test::kWaitMs);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), vanti::test::kWaitMs);
        QCOMPARE(*answer, std::optional<QString>(QStringLiteral("password")));

        answer.reset();
        // The same text that was refused above is asked for again, this time to open a backup. The
        // answer must be the text unchanged, which shows that the rule belongs to creating only.
        auto opening = asking(&parent, &answer, BackupPageState::PasswordUse::Open);
        QTRY_VERIFY_WITH_TIMEOUT((dialog = parent.findChild<QDialog *>("backupPasswordDialog")) &&
                                     dialog->isVisible(),
                                 vanti::test::kWaitMs);
        dialog->findChild<QLineEdit *>("passwordField")->setText(typed);
        dialog->findChild<QPushButton *>("continueButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), vanti::test::kWaitMs);
        QCOMPARE(*answer, std::optional<QString>(typed));
    }

    // Creating offers an optional password; opening an encrypted backup asks for its own.
    void passwordDialogWords_data()
    {
        // The placeholder tells the user that the field may stay empty. This holds only for
        // creating, so the two opening rows expect no placeholder.
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<bool>("opening");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("create, en") << false << false << "Backup Password (Optional)"
                                    << "Leave empty to proceed without password";
        QTest::newRow("create, zh") << true << false << "备份密码（可选）"
                                    << "不填写密码也可继续进行备份";
        QTest::newRow("open, en") << false << true << "Password of this backup"
                                  << "";
        QTest::newRow("open, zh") << true << true << "此备份的密码"
                                  << "";
    }
    void passwordDialogWords()
    {
        QFETCH(bool, chinese);
        QFETCH(bool, opening);
        QFETCH(QString, label);
        QFETCH(QString, placeholder);
        test::useLanguage(chinese);
        QWidget parent;
        parent.resize(480, 320);
        parent.show();
        std::optional<std::optional<QString>> answer;
        auto asking = [](QWidget *p, std::optional<std::optional<QString>> *out,
                         bool open) -> QCoro::Task<void> {
            *out = co_await BackupSettingsPage::askPassword(
                p,
                open ? BackupPageState::PasswordUse::Open : BackupPageState::PasswordUse::Create);
        };
        auto task = asking(&parent, &answer, opening);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = parent.findChild<QDialog *>("backupPasswordDialog")) &&
                    dialog->isVisible());
        QCOMPARE(dialog->findChild<QLabel *>("passwordLabel")->text(), label);
        QCOMPARE(dialog->findChild<QLineEdit *>("passwordField")->placeholderText(), placeholder);
        // Only the opening dialog is pictured here; looks() takes the picture of the one for
        // creating.
        if (opening)
            QVERIFY(!test::saveScreenshot(dialog, QStringLiteral("backup-open-password-") +
                                                      (chinese ? "zh" : "en"))
                         .isEmpty());
        // The dialog is cancelled and the answer waited for so that the coroutine ends inside the
        // test. It writes through a pointer to a local variable and works on the local parent, and
        // both are gone after the return.
        dialog->findChild<QPushButton *>("cancelButton")->click();
        QTRY_VERIFY(answer.has_value());
    }

    // What the backup holds that cannot be restored is shown in the preview before the user
    // chooses, in their language; a restore that fails says why.
    void damagedBackupIsTold_data() { test::addLanguageRows(); }
    void damagedBackupIsTold()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        const QString archive = m_dir.filePath(QStringLiteral("damaged.zip"));
        // One value more than the parser allows: the repeated part gives kMaxValues zeros and the
        // last one is added before the bracket. With a limit of 3 this would be [0,0,0,0]. It is
        // valid JSON, so it is turned down for its number of values and not for its form.
        const QByteArray tooMany = "[" + QByteArray("0,").repeated(json::kMaxValues) + "0]";
        // Two faults are put into one archive: chats/big.json holds too many values, and the last
        // entry lies a hundred folders deep. chats/ok.json is a good file beside them and shows
        // that the rest of the backup remains usable.
        test::writeRawArchive(
            archive,
            {{QStringLiteral("index.json"),
              R"({"files":["chats/big.json","chats/ok.json"]})",
              false,
              0100644,
              {}},
             {QStringLiteral("chats/big.json"), tooMany, true, 0100644, {}},
             {QStringLiteral("chats/ok.json"), R"({"id":"ok","title":"Kept"})", false, 0100644, {}},
             {QStringLiteral("d/").repeated(100) + QStringLiteral("x.png"),
              "png",
              false,
              0100644,
              {}}});
        test::ToastLog toasts;
        auto page = openPage();
        pick(page.get(), archive);
        QVERIFY(page->previewView());
        QStringList shown;
        for (QLabel *label : page->previewView()->findChildren<QLabel *>("previewWarning"))
            shown << label->text();
        // The order is fixed too: first the entries that will not be restored, with the reason in
        // brackets, then the files that cannot be read, with their names. Each stands in its own
        // label.
        const QStringList expected =
            chinese ? QStringList{"未恢复的备份条目：1 个（名称过深或过长：1 个）",
                                  "备份中已损坏或过大而无法读取的文件：1 个（chats/big.json）"}
                    : QStringList{"Entries of the backup not restored: 1 (names too deep or too "
                                  "long: 1).",
                                  "Files of the backup that are damaged or too large to read: 1 "
                                  "(chats/big.json)."};
        QCOMPARE(shown, expected);
        // Only ok.json gives a row. The unreadable chat is not offered for restoring, although the
        // index names it.
        QCOMPARE(page->previewView()->itemList("chats")->itemsModel()->rowCount(), 1);
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("backup-preview-warnings-") + lang)
                     .isEmpty());

        // The file changes under the page: the restore refuses it and says why.
        const quint64 half = (quint64(1) << 63) + 5;
        test::writeRawArchive(archive, {{QStringLiteral("index.json"), "{}", false, 0100644, {}},
                                        {QStringLiteral("a.bin"), "a", false, 0100644, half},
                                        {QStringLiteral("b.bin"), "b", false, 0100644, half}});
        // The picture of the file on disk has changed since the preview was built, so this flow
        // has to read it afresh. The spy is new and counts the restore only.
        QSignalSpy finished(page.get(), &BackupSettingsPage::flowFinished);
        page->previewView()->restoreButton()->click();
        test::answerBox(page.get(), "restoreConfirmBox", "confirmButton");
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
        // The whole list of error toasts is compared, so the failure has to be told once, with its
        // reason. The status line carries only the short form.
        QCOMPARE(toasts.texts(Toast::Error),
                 QStringList{chinese ? "恢复失败！备份文件已损坏：条目声明的大小无法成立"
                                     : "Restore failed! The backup file is damaged: its entries "
                                       "declare impossible sizes"});
        QCOMPARE(page->statusLabel()->text(),
                 chinese ? QStringLiteral("恢复失败！") : QStringLiteral("Restore failed!"));
    }

    // A file of the backup the app cannot read is named at the end of the restore, in the
    // user's language (the toast and the restart notice), not only in the preview: one that is
    // no JSON, one of empty strings past what a read earns, and one whose copy would have met
    // the user's own, which stays as it was.
    void leftOutFilesAreToldAtTheEnd_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QByteArray>("backupCopy"); // chats/c1.json
        QTest::addColumn<QByteArray>("local");      // the user's chats/c1.json; empty: none
        const QByteArray notJson = "not JSON at all";
        // This makes 1,400,001 empty strings in about 4.2 million bytes, at three bytes for each
        // string with its comma. It is valid JSON, so the file is left out for its cost when read
        // and not for its form.
        const QByteArray emptyStrings = "[" + QByteArray("\"\",").repeated(1'400'000) + "\"\"]";
        // Three cases in two languages give six rows. The language comes first in the row's name,
        // and the test uses the "clash" names later to decide when to take a picture.
        for (const bool chinese : {false, true}) {
            const char *lang = chinese ? "zh" : "en";
            QTest::addRow("%s: not JSON", lang) << chinese << notJson << QByteArray();
            QTest::addRow("%s: empty strings", lang) << chinese << emptyStrings << QByteArray();
            QTest::addRow("%s: clash", lang)
                << chinese << notJson << QByteArray(R"({"id":"c1","title":"Mine"})");
        }
    }
    void leftOutFilesAreToldAtTheEnd()
    {
        QFETCH(bool, chinese);
        QFETCH(QByteArray, backupCopy);
        QFETCH(QByteArray, local);
        test::useLanguage(chinese);
        const QString archive = m_dir.filePath(QStringLiteral("left-out.zip"));
        test::writeRawArchive(
            archive,
            {{QStringLiteral("index.json"), R"({"files":["chats/c1.json","chats/ok.json"]})"},
             {QStringLiteral("chats/c1.json"), backupCopy, true},
             {QStringLiteral("chats/ok.json"), R"({"id":"ok","title":"Kept"})"}});
        const QString mine = AppPaths::documentsDir() + QStringLiteral("/chats/c1.json");
        // The chats folder is cleared so that a c1.json or ok.json from an earlier test or row
        // cannot decide the checks at the end. The user's own file is written after this, and only
        // for the rows that have one.
        QDir(AppPaths::documentsDir() + QStringLiteral("/chats")).removeRecursively();
        if (!local.isEmpty())
            test::writeFile(mine, local);

        test::ToastLog toasts;
        auto page = openPage();
        pick(page.get(), archive);
        QVERIFY(page->previewView());
        QSignalSpy finished(page.get(), &BackupSettingsPage::flowFinished);
        page->previewView()->restoreButton()->click();
        test::answerBox(page.get(), "restoreConfirmBox", "confirmButton");
        QMessageBox *box = nullptr;
        // This wait has its own limit of 60000 milliseconds, because the whole restore runs
        // between the confirmation and this notice.
        QTRY_VERIFY_WITH_TIMEOUT(
            (box = page->findChild<QMessageBox *>(QStringLiteral("restartNoticeBox"))) &&
                box->isVisible(),
            60000);
        // The same sentence is expected in the restart notice and in the toast, so it is built
        // once. It names c1.json only, since ok.json is restored.
        const QString named =
            chinese ? QStringLiteral("备份中已损坏或过大而无法读取的文件：1 个（chats/c1.json）")
                    : QStringLiteral("Files of the backup that are damaged or too "
                                     "large to read: 1 (chats/c1.json).");
        // The notice's own sentences are expected in English for both languages; only the added
        // sentence about the unreadable file follows the user's language.
        QCOMPARE(box->text(), QStringLiteral("Backup restored successfully!\n\nPlease close and "
                                             "restart the application manually to apply all "
                                             "changes.\n\n") +
                                  named);
        // The restore counts as completed, so the toast is a warning and not an error. The Chinese
        // text has no space after its full-width exclamation mark, while the English one needs it
        // before the next sentence.
        QCOMPARE(toasts.texts(Toast::Warning),
                 QStringList{(chinese ? QStringLiteral("恢复完成！")
                                      : QStringLiteral("Restore completed! ")) +
                             named});
        // One picture for each language is enough, so only the "clash" rows take it. The other
        // rows would write the same notice under the same name.
        if (QTest::currentDataTag() == QLatin1String(chinese ? "zh: clash" : "en: clash"))
            QVERIFY(!test::saveScreenshot(box, QStringLiteral("backup-restore-left-out-") +
                                                   (chinese ? "zh" : "en"))
                         .isEmpty());
        // The flow waits for the notice to be answered, so flowFinished comes only after this
        // click.
        box->findChild<QAbstractButton *>(QStringLiteral("confirmButton"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
        // Without a local file the unreadable copy must not leave one behind, and with one the
        // user's bytes must be unchanged. In both cases ok.json has to have arrived, so one bad
        // file does not stop the others.
        if (local.isEmpty())
            QVERIFY(!QFileInfo::exists(mine));
        else
            QCOMPARE(test::readFile(mine), local);
        QVERIFY(QFileInfo::exists(AppPaths::documentsDir() + QStringLiteral("/chats/ok.json")));
    }

    void settingsTileOpensThePage()
    {
        // The tile is searched by its English title, which works because init() sets English. The
        // helper also expects the tile to be unusable at first, so the page must not be installed
        // by anything that runs before this.
        test::checkSettingsTileOpens<BackupSettingsPage>(QStringLiteral("Backup & Restore"),
                                                         QStringLiteral("BackupSettingsPage"));
    }

    void looks_data()
    {
        test::addLanguageRows();
    }
    void looks()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        test::fillDocuments();
        auto page = openPage();
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("backup-start-") + lang).isEmpty());

        {
            // The block gives the gate and the spy a short life. The gate keeps the backup from
            // finishing, so the picture of the running state does not depend on how fast the
            // machine is.
            auto gate = std::make_unique<test::WorkerGate>(BackupService::workerPool());
            QSignalSpy finished(page.get(), &BackupSettingsPage::flowFinished);
            page->createButton()->click();
            QDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = page->findChild<QDialog *>("backupPasswordDialog")) &&
                        dialog->isVisible());
            // The dialog is pictured before answerPassword() fills and closes it. That helper
            // looks the same dialog up again by its name.
            QVERIFY(!test::saveScreenshot(dialog, QStringLiteral("backup-password-") + lang)
                         .isEmpty());
            answerPassword(page.get(), QString());
            QTRY_VERIFY(page->state().isCreatingBackup());
            QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("backup-creating-") + lang)
                         .isEmpty());
            gate.reset();
            QMessageBox *box = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT(
                (box = page->findChild<QMessageBox *>(QStringLiteral("backupCompletedBox"))) &&
                    box->isVisible(),
                vanti::test::kWaitMs);
            // "Save to download directory" first, then "Share".
            auto *save = box->findChild<QAbstractButton *>(QStringLiteral("cancelButton"));
            auto *share = box->findChild<QAbstractButton *>(QStringLiteral("confirmButton"));
            QCOMPARE(save->text(), chinese ? QStringLiteral("保存到下载目录")
                                           : QStringLiteral("Save to download directory"));
            QCOMPARE(share->text(), chinese ? QStringLiteral("分享") : QStringLiteral("Share"));
            // The saving button is named cancelButton and the sharing one confirmButton, so their
            // names do not tell what they do. The test fixes both the words and the order from
            // left to right.
            QVERIFY(save->mapTo(box, QPoint(0, 0)).x() < share->mapTo(box, QPoint(0, 0)).x());
            QVERIFY(
                !test::saveScreenshot(box, QStringLiteral("backup-completed-") + lang).isEmpty());
            save->click();
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
            // The saved copy is removed so that the next language row finds the download folder
            // empty.
            for (const QString &name : QDir(m_downloads.path()).entryList(QDir::Files))
                QFile::remove(m_downloads.filePath(name));
        }

        // The preview is put into the page's state directly, without picking a file, so the
        // picture shows every category with known contents. The page has to build its preview view
        // from the state's change alone.
        page->state().showPreview(QStringLiteral("/home/user/vanti_backup_1710000000000.zip"),
                                  fullPreview());
        QVERIFY(page->previewView());
        page->previewView()->setAllListsOpen(true);
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("backup-preview-") + lang).isEmpty());
        // The whole view, every list open, at the width the page gives it.
        BackupPreviewView *view = page->previewView();
        // Resizing the view to its full hinted height lets the picture hold every open list and
        // not just the part that fits in the window. The width is kept, so lines wrap as they do
        // for the user.
        view->resize(view->width(), view->sizeHint().height());
        QVERIFY(!test::saveScreenshot(view, QStringLiteral("backup-preview-open-") + lang).isEmpty());
    }
};

// The class is declared in this .cpp file and uses Q_OBJECT, so the generated moc file has to be
// included below, after the class is complete.
VANTI_REGISTER_TEST(TestBackupPage)
#include "tst_backuppage.moc"
