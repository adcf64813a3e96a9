/*
 * Covers choosing a font per text style: the selector shows the current families and opens a
 * picker dialog, and the dialog's answer comes back as a changed signal carrying the family and a
 * custom flag. "Default" is a reserved name that stands for no custom font and travels with the
 * flag false. The answer reaches the selector through the event loop, so tests wait for it or
 * process events before judging the spy. The last test also runs the font service, from adding a
 * font file to deleting it through the dialog.
 */
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Notifier.h"
#include "core/shell/FontManagerService.h"
#include "ui/common/FontFamilies.h"
#include "ui/common/FontPickerDialog.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextStyleFontSelector.h"

#include <QCoroTask>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {
// A system font used as sample data; the test that needs it is skipped where the file is absent.
const QString kSerif = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, not an error.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestFontSelector : public QObject
{
    Q_OBJECT

    static FontPickerDialog *openPicker(TextStyleFontSelector &selector,
                                        TextStyleFontSelector::Style style)
    {
        // Returns with the dialog open and the selector still waiting for its answer. The dialog
        // is then found as the selector's child, and the result is null if none was opened.
        selector.showFontPicker(style);
        return selector.findChild<FontPickerDialog *>();
    }

    static void clickPresetRow(FontPickerDialog *dialog, const QString &family)
    {
        // Rows are matched by the family stored in their item data, not by the label shown.
        // itemClicked is emitted by hand since selecting a row in code does not send it. An
        // unknown family emits nothing.
        QListWidget *list = dialog->presetList();
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole + 1).toString() == family)
                Q_EMIT list->itemClicked(list->item(i));
    }

private Q_SLOTS:
    void cleanup()
    {
        // The font service is a singleton, so it is reset here to keep fonts added by one test out
        // of the next.
        FontManagerService::instance().resetForTests();
        test::resetGlobals();
    }

    void defaultStyleShowsDefaultNameAndOneChip()
    {
        TextStyleFontSelector selector(QStringLiteral("User"));
        // With all styles at default there is still one chip, counted while the selector is
        // collapsed.
        QCOMPARE(selector.visibleChipCount(), 1);
        selector.setExpanded(true);
        QCOMPARE(selector.rowBox(TextStyleFontSelector::Normal)->text(),
                 QStringLiteral("Default Font"));
        // A default style must draw in the selector's own family and not look for a font called
        // "Default".
        QCOMPARE(selector.rowBox(TextStyleFontSelector::Bold)->font().family(),
                 selector.font().family());
        QCOMPARE(selector.availableFonts().mid(0, 3),
                 QStringList({"Default", "Noto Sans CJK SC", "Noto Serif CJK SC"}));
        selector.resize(420, 200);
        VANTI_VERIFY_PICTURE(&selector, QStringLiteral("fontselector"), {"User", "Default Font"});
    }

    void fallbackListWhenInstalledFontsFail()
    {
        // nullopt means the installed fonts could not be read, which brings in the fixed list of
        // 15. An empty list, as passed in manualTabAndTabSwitches, is a successful read that found
        // none.
        const QStringList fonts = TextStyleFontSelector::buildAvailableFonts(std::nullopt);
        QCOMPARE(fonts.size(), 15);
        QCOMPARE(fonts.at(3), QStringLiteral("Roboto"));
        QCOMPARE(fonts.last(), QStringLiteral("fantasy"));
    }

    void confirmReportsTheFamilyAndFlag_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("custom");
        QTest::newRow("default") << "Default" << false;
        QTest::newRow("preset") << "Noto Serif CJK SC" << true;
    }
    void confirmReportsTheFamilyAndFlag()
    {
        QFETCH(QString, family);
        QFETCH(bool, custom);
        TextStyleFontSelector selector(QStringLiteral("t"));
        // Starts from a third family, so both rows, "Default" included, are a change from the
        // current font.
        selector.setNormalFont(QStringLiteral("Noto Sans CJK SC"));
        QSignalSpy spy(&selector, &TextStyleFontSelector::normalFontChanged);
        FontPickerDialog *dialog = openPicker(selector, TextStyleFontSelector::Normal);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select normal text font"));
        clickPresetRow(dialog, family);
        QCOMPARE(dialog->previewFont(), family);
        dialog->confirm();
        // confirm only closes the dialog with an answer; the waiting selector may pick it up on a
        // later pass of the event loop.
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), family);
        QCOMPARE(spy.at(0).at(1).toBool(), custom);
    }

    void manualTabAndTabSwitches()
    {
        // Built without a selector, so the preview and the answer can be read straight from the
        // dialog.
        FontPickerDialog dialog(QStringLiteral("t"), QStringLiteral("Noto Sans CJK SC"),
                                TextStyleFontSelector::buildAvailableFonts(QStringList()), {},
                                false);
        clickPresetRow(&dialog, QStringLiteral("Noto Serif CJK SC"));
        dialog.selectTab(FontPickerDialog::Manual);
        // Entering the manual tab copies the previewed family into the field, so typing starts
        // from the last choice.
        QCOMPARE(dialog.fontNameField()->text(), QStringLiteral("Noto Serif CJK SC"));
        // The name is trimmed before use: blanks alone become empty and mean "Default", and "
        // Arial " becomes "Arial".
        dialog.fontNameField()->setText(QStringLiteral("   "));
        QCOMPARE(dialog.previewFont(), QStringLiteral("Default"));
        dialog.fontNameField()->setText(QStringLiteral("  Arial "));
        QCOMPARE(dialog.previewFont(), QStringLiteral("Arial"));
        dialog.selectTab(FontPickerDialog::Preset);
        // Going back to the preset tab returns to the family the dialog was opened with. Both the
        // typed Arial and the serif row clicked earlier are dropped.
        QCOMPARE(dialog.previewFont(), QStringLiteral("Noto Sans CJK SC"));
        dialog.selectTab(FontPickerDialog::Manual);
        dialog.fontNameField()->clear();
        dialog.confirm();
        // An empty name can be confirmed and answers "Default", never an empty string.
        QCOMPARE(dialog.answer(), QStringLiteral("Default"));
    }

    void titleResetReportsAndStaysOpen()
    {
        TextStyleFontSelector selector(QStringLiteral("t"));
        selector.setBoldFont(QStringLiteral("Noto Sans CJK SC"));
        QSignalSpy spy(&selector, &TextStyleFontSelector::boldFontChanged);
        FontPickerDialog *dialog = openPicker(selector, TextStyleFontSelector::Bold);
        dialog->resetKeepingOpen();
        // Counted without running the event loop, so the reset must report at once and not wait
        // for the dialog to close.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Default"));
        QCOMPARE(spy.at(0).at(1).toBool(), false);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->previewFont(), QStringLiteral("Default"));
        dialog->reject();
        // Lets the waiting selector see the rejection. The count must stay at 1, since cancelling
        // neither repeats nor undoes the reset.
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), 1);
    }

    void cancelReportsNothing()
    {
        TextStyleFontSelector selector(QStringLiteral("t"));
        QSignalSpy spy(&selector, &TextStyleFontSelector::italicFontChanged);
        FontPickerDialog *dialog = openPicker(selector, TextStyleFontSelector::Italic);
        dialog->reject();
        // Without this pass the spy would be read before the selector had handled the rejection,
        // and the check would prove nothing.
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), 0);
    }

    void deletingThePreviewedCustomFont()
    {
        if (!QFile::exists(kSerif))
            QSKIP("fonts-dejavu-core is not installed");
        FontManagerService &service = FontManagerService::instance();
        // Adding a font is asynchronous, so it is run to its end before the dialog is opened and
        // lists the custom fonts.
        QVERIFY(QCoro::waitFor(service.addFontFromBytes(readAll(kSerif), QStringLiteral("my_font"),
                                                        QStringLiteral("my_font.ttf"))));
        ShellTheme::apply(QColor::fromRgba(0xFFD4AF37));
        TextStyleFontSelector selector(QStringLiteral("t"));
        FontPickerDialog *dialog = openPicker(selector, TextStyleFontSelector::Normal);
        dialog->selectTab(FontPickerDialog::Custom);
        QCOMPARE(dialog->localCustomFonts(), QStringList({"my_font"}));
        // Rows are found by an object name built from the family, so renaming that pattern breaks
        // this lookup.
        auto *row = dialog->findChild<QWidget *>(QStringLiteral("customRow:my_font"));
        QVERIFY(row);
        dialog->resize(560, 680);
        auto *choose = row->findChild<QToolButton *>(QStringLiteral("choose"));
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(dialog->previewFont(), QStringLiteral("my_font"));
        // The chosen custom font stays highlighted, in bold.
        QVERIFY(choose->isChecked());
        QVERIFY(choose->font().bold());
        VANTI_VERIFY_PICTURE(dialog, QStringLiteral("fontpicker-custom"), {"my_font"});

        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        row->findChild<QToolButton *>(QStringLiteral("delete"))->click();
        // The click has returned and the question is already a child of the dialog, so it must be
        // opened without blocking.
        auto *ask = dialog->findChild<QMessageBox *>();
        QVERIFY(ask);
        QCOMPARE(ask->text(), QStringLiteral("确定要删除字体 \"my_font\" 吗？此操作不可撤销。"));
        // The button is picked by its label. If that label changes, the question stays unanswered
        // and the wait below times out.
        for (QAbstractButton *button : ask->buttons())
            if (button->text() == QStringLiteral("Delete"))
                button->click();
        // The toast marks the end of the deletion, so the checks on service, list, preview and
        // file have to come after it.
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(1).toString(), QStringLiteral("Font deleted successfully"));
        QVERIFY(service.getCustomFonts().isEmpty());
        QVERIFY(dialog->localCustomFonts().isEmpty());
        // The deleted font was the one being previewed, so the preview must let go of it and fall
        // back.
        QCOMPARE(dialog->previewFont(), QStringLiteral("Default"));
        QVERIFY(!QFile::exists(AppPaths::documentsDir() + "/custom_fonts/my_font.ttf"));
        dialog->reject();
        QCoreApplication::processEvents(); // lets the waiting picker finish
    }
};

VANTI_REGISTER_TEST(TestFontSelector)
#include "tst_fontselector.moc"
