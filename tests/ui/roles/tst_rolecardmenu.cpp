// The role editor's card entries: the paste dialog and the three exports, on real files.
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/roles/CardLinkImport.h"
#include "core/roles/CardReader.h"
#include "core/shell/SystemOpenUtils.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "tests/support/CoroWait.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/support/ui/ToastFrame.h"
#include "ui/common/FilePicker.h"
#include "ui/roles/RoleCardMenu.h"
#include "ui/roles/RoleConfigDialog.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace vanti;
using namespace vanti::ui;

namespace rolecardmenutest {

QString picture(const QString &name, const char *format)
{
    QImage image(24, 24, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    test::writeFile(AppPaths::documentsDir() + QLatin1Char('/') + name, bytes);
    return QStringLiteral("rel://") + name;
}

// The save callback does nothing: these tests read the editor's state and the exported files, not
// a stored role.
std::unique_ptr<RoleConfigDialog> editorFor(const Record &config)
{
    return std::make_unique<RoleConfigDialog>(config, [](const Record &, RoleSaveKind) {});
}

} // namespace rolecardmenutest

using namespace rolecardmenutest;

// The exports and the import run on a real editor, while the outside world is replaced by hooks:
// the file picker returns a prepared path, and revealing a file just records it. Outcomes are read
// from the toast, the files and the editor's fields.
class TestRoleCardMenu : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::ShellFixture> m_shell;
    // Paths the export asked to reveal, in order. Cleared in `init`, because the same object
    // serves all tests.
    QStringList m_revealed;

private Q_SLOTS:
    void init()
    {
        test::resetGlobals();
        m_shell = std::make_unique<test::ShellFixture>();
        PathUtils::setRootsForTests(AppPaths::documentsDir(), AppPaths::temporaryDir());
        ToastUtils::clearSnackBars();
        m_revealed.clear();
        SystemOpenUtils::setRevealHookForTests([this](const QString &path) { m_revealed.append(path); });
    }
    void cleanup()
    {
        SystemOpenUtils::setRevealHookForTests({});
        // Some tests install a picker hook that captures their local variables by reference. It
        // must not outlive the test, or the next use of the picker would read dead variables.
        FilePicker::setHookForTests({});
        ToastUtils::clearSnackBars();
        m_shell.reset();
        test::resetGlobals();
    }

    void jsonExportNamesTheFile()
    {
        // The file name contains the current time in milliseconds, so the clock is fixed before
        // the export. "Two words" becomes "Two_words", giving "Two_words_1700000000000.json".
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000000));
        auto editor = editorFor(Record{{"id", "r1"}, {"name", "Two words"}, {"avatar", ""}});
        test::wait(RoleCardMenu::exportAsJson(editor.get()));
        const QString path = AppPaths::documentsDir() + QStringLiteral("/Two_words_1700000000000.json");
        QVERIFY(QFile::exists(path));
        // Comparing the whole list checks that the file was revealed exactly once, and under its
        // full path.
        QCOMPARE(m_revealed, QStringList{path});
        QCOMPARE(test::toastText(), QStringLiteral("Role card exported to: Two_words_1700000000000.json"));
    }

    // The "webp" and "JPG" rows hold the same kind of JPEG data under different names. One is
    // refused and the other accepted, so the extension decides, and its case does not matter.
    void pngExportFromTheBackground_data()
    {
        QTest::addColumn<QString>("background");
        QTest::addColumn<QString>("toast");
        QTest::newRow("missing") << QString()
                                 << "Failed to export PNG role card: Exception: Please select background image first";
        QTest::newRow("webp") << "bg.webp"
                              << "Failed to export PNG role card: Exception: Unsupported image format, please select PNG or JPG file";
        QTest::newRow("capital JPG converted") << "bg.JPG"
                                               << "PNG role card exported successfully: Pia_1700000000001.png";
    }
    void pngExportFromTheBackground()
    {
        QFETCH(QString, background);
        QFETCH(QString, toast);
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000001));
        Record config{{"id", "r1"}, {"name", "Pia"}, {"avatar", ""}};
        // The "missing" row leaves the key out of the config altogether instead of storing an
        // empty text.
        if (!background.isEmpty())
            config["background"] = toStd(picture(background, "JPG"));
        auto editor = editorFor(config);
        test::wait(RoleCardMenu::exportAsPng(editor.get()));
        QCOMPARE(test::toastText(), toast);
    }

    void avatarExport_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("saved") << false;
    }
    void avatarExport()
    {
        QFETCH(bool, cancel);
        const QString target = AppPaths::temporaryDir() + QStringLiteral("/avatar-card.png");
        // A file left by an earlier row or run would make the existence check below meaningless.
        QFile::remove(target);
        // An empty list stands for a cancelled picker; otherwise it holds the path to save to.
        FilePicker::setHookForTests([&](const FilePicker::Request &) {
            return cancel ? QStringList{} : QStringList{target};
        });
        auto editor = editorFor(Record{{"id", "r1"}, {"name", "Ava"}, {"desp", "kind"},
                                       {"avatar", toStd(picture("ava.png", "PNG"))}});
        test::wait(RoleCardMenu::exportAvatarAsPng(editor.get()));
        QCOMPARE(QFile::exists(target), !cancel);
        if (cancel) {
            // Cancelling is silent: no file, no success message and no error.
            QCOMPARE(test::toastText(), QString());
            return;
        }
        // Reads the card back out of the PNG, which shows that the role was embedded and not just
        // the picture copied. The role's "desp" must appear as "description" under "data".
        const Record card = test::wait(CardReader::extractFromPngFile(target));
        QCOMPARE(json::getString(card["data"], "name"), QStringLiteral("Ava"));
        QCOMPARE(json::getString(card["data"], "description"), QStringLiteral("kind"));
    }

    // `greetings` also tells the rows apart: an empty list means the import is refused. A new
    // successful row therefore needs at least one greeting.
    void pasteDialog_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QStringList>("greetings");
        QTest::newRow("V1 refused") << "{\"name\":\"Flat\"}"
                                    << "Invalid role card format: missing data field" << QStringList{};
        // The greetings come as one text instead of an array. "hi", a blank line and "yo" must
        // give two entries, with the blank line dropped.
        QTest::newRow("greetings text")
            << "{\"data\":{\"name\":\"Ann\",\"alternate_greetings\":\"hi\\n\\nyo\"}}"
            << "Role card import success" << QStringList{"hi", "yo"};
    }
    void pasteDialog()
    {
        QFETCH(QString, text);
        QFETCH(QString, toast);
        QFETCH(QStringList, greetings);
        test::ToastFrame frame;
        auto editor = editorFor(Record{{"id", "r1"}, {"name", "Old"}, {"avatar", ""}});
        editor->show();
        QPointer<RoleCardImportDialog> dialog = new RoleCardImportDialog(editor.get());
        // open() returns at once, unlike exec(), so the test can go on to fill the field and start
        // the import.
        dialog->open();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        dialog->textField()->setPlainText(text);
        dialog->importText();
        QCOMPARE(test::toastText(), toast);
        // On a refusal this also shows that the editor was left without greetings.
        QCOMPARE(editor->state().alternateGreetingsAsList(), greetings);
        const bool imported = !greetings.isEmpty();
        // The dialog counts as accepted just when the import worked; a refused text leaves it open
        // for correction.
        QCOMPARE(dialog->result() == QDialog::Accepted, imported);
        if (imported)
            QCOMPARE(editor->nameField()->text(), QStringLiteral("Ann"));
        // A refusal shows on the dialog, which stays open; the success on the editor, as the
        // dialog closes (a toast on the closing dialog would go with it).
        ToastOverlay *shown = frame.shownLayer();
        QVERIFY(shown);
        QCOMPARE(shown->window(), imported ? static_cast<QWidget *>(editor.get()) : dialog.data());
        QVERIFY(shown->isVisible());
    }

    // "Select File" reads the chosen card on a worker, up to the size a card downloaded by its
    // link may have; a larger file is refused before it is read, in the user's language, and
    // the field keeps what it held.
    void selectFileIsBounded_data()
    {
        QTest::addColumn<qint64>("size"); // -1: no such file
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("toast"); // empty: the file's text fills the field
        // Taken from the constant, so the rows follow the limit if it changes. The "32 MB" in the
        // expected messages is fixed text and would have to be changed by hand.
        const qint64 cap = CardLinkImport::kMaxBodyBytes;
        // Sizes from 0 up to the card's own length leave the file as written; 0 does not mean an
        // empty file.
        QTest::newRow("a card") << qint64(0) << false << QString();
        // One byte over the limit, the smallest size that must be refused.
        QTest::newRow("past the limit")
            << cap + 1 << false << QStringLiteral("The file is too large (at most 32 MB)");
        QTest::newRow("past the limit, Chinese")
            << cap + 1 << true << QString::fromUtf8("文件过大（最多 32 MB）");
        QTest::newRow("no such file") << qint64(-1) << false
                                      << QStringLiteral("Read file failed: No such file or directory");
    }
    void selectFileIsBounded()
    {
        QFETCH(qint64, size);
        QFETCH(bool, chinese);
        QFETCH(QString, toast);
        // Set before the dialog is built and the file is picked, so the refusal comes in the row's
        // language.
        T::setChinese(chinese);
        const QString path = AppPaths::temporaryDir() + QStringLiteral("/picked-card.json");
        // The row without a file depends on this, since an earlier row uses the same path.
        QFile::remove(path);
        const QByteArray card = "{\"data\":{\"name\":\"Ann\"}}";
        if (size >= 0) {
            test::writeFile(path, card);
            // Grown without writing (a sparse file): the size counts, not what was written.
            if (size > card.size()) {
                // ReadWrite keeps the card text at the start, where WriteOnly alone would truncate
                // it. The file object closes at the end of this block, before the dialog reads the
                // path.
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(size));
            }
        }
        FilePicker::setHookForTests([&](const FilePicker::Request &) { return QStringList{path}; });
        auto editor = editorFor(Record{{"id", "r1"}, {"name", "Old"}, {"avatar", ""}});
        auto *dialog = new RoleCardImportDialog(editor.get());
        // A known text that differs from the card, so the last check can tell a field left alone
        // from one that was filled.
        dialog->textField()->setPlainText(QStringLiteral("kept"));
        test::wait(dialog->selectFile());
        QCOMPARE(test::toastText(), toast);
        QCOMPARE(dialog->textField()->toPlainText(),
                 toast.isEmpty() ? QString::fromUtf8(card) : QStringLiteral("kept"));
        // The enlarged file is removed right away, so it does not stay behind in the temporary
        // directory.
        QFile::remove(path);
    }

    void pasteDialogScreenshots_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("en") << false;
        QTest::newRow("zh") << true;
    }
    void pasteDialogScreenshots()
    {
        QFETCH(bool, chinese);
        // Comes before the editor and dialog are built, so both take their texts in this language.
        T::setChinese(chinese);
        auto editor = editorFor(Record{{"id", "r1"}, {"name", "Ann"}, {"avatar", ""}});
        editor->resize(700, 600);
        auto *dialog = new RoleCardImportDialog(editor.get());
        // A fixed size keeps the layout the same from run to run, which a picture comparison
        // needs.
        dialog->resize(560, 380);
        dialog->textField()->setPlainText(QStringLiteral("{\"spec\":\"chara_card_v2\",\"data\":{\"name\":\"Ann\"}}"));
        VANTI_VERIFY_PICTURE(dialog, QStringLiteral("rolecard_import_") + QString::fromLatin1(chinese ? "zh" : "en"),
                             {"chara_card_v2"});
    }
};

VANTI_REGISTER_TEST(TestRoleCardMenu)
#include "tst_rolecardmenu.moc"
