/*
 * Drives a collapsible colour tile through its row swatches and checks what its signals report. A
 * swatch click opens a ColorPickerDialog that becomes a child of the selector; the dialog then
 * ends by its confirm, reset or cancel button. A report carries the colour and a flag: true for a
 * confirmed colour, false for a reset to the default, and a cancel sends no report at all. The
 * spies must exist before the dialog is ended, since they record only signals sent after their
 * creation.
 */
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"

#include "ui/common/ColorPickerDialog.h"
#include "ui/common/TextStyleColorSelector.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

using Row = TextStyleColorSelector::Row;

class TestTextStyleColorSelector : public QObject
{
    Q_OBJECT

    static ColorPickerDialog *openPicker(TextStyleColorSelector &selector, Row row)
    {
        // The click has to return while the dialog is still open, because the tests go on to press
        // its buttons themselves. findChild hands back the first match, so each test builds its
        // own selector and opens one picker on it.
        selector.rowSwatch(row)->click();
        return selector.findChild<ColorPickerDialog *>();
    }

private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    void closedTileShowsCustomSwatchesOnly()
    {
        TextStyleColorSelector selector(QStringLiteral("User messages"));
        selector.setNormalColor(QColor(10, 20, 30));
        selector.setBlockquoteBackgroundColor(QColor(40, 50, 60));
        // Blockquote follows normal directly, as bold has not been switched to a custom colour
        // yet.
        QCOMPARE(selector.headerSwatchColors(),
                 QList<QColor>({QColor(10, 20, 30), QColor(40, 50, 60)}));
        // With the bold flag on, red lands between the two earlier swatches, so the list follows a
        // fixed row order and not the order of the setter calls.
        selector.setUseCustomBoldColor(true);
        selector.setBoldColor(Qt::red);
        QCOMPARE(selector.headerSwatchColors(),
                 QList<QColor>({QColor(10, 20, 30), QColor(Qt::red), QColor(40, 50, 60)}));
        QVERIFY(!selector.isExpanded());
        selector.resize(420, 60);
        VANTI_VERIFY_PICTURE(&selector, QStringLiteral("colorselector-closed"), {"User messages"});
        selector.setExpanded(true);
        selector.resize(420, 260);
        VANTI_VERIFY_PICTURE(&selector, QStringLiteral("colorselector-open"), {"User messages"});
        // In Qt a child counts as visible only while its ancestors are shown too, so this check
        // depends on the selector being on screen by now.
        QVERIFY(selector.rowSwatch(TextStyleColorSelector::Italic)->isVisible());
    }

    void confirmReportsCustomEvenForTheDefault()
    {
        TextStyleColorSelector selector(QStringLiteral("t"));
        selector.setNormalColor(Qt::red);
        selector.setExpanded(true);
        QSignalSpy spy(&selector, &TextStyleColorSelector::normalColorChanged);
        ColorPickerDialog *dialog = openPicker(selector, TextStyleColorSelector::Normal);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select normal text color"));
        QCOMPARE(dialog->pickerColor(), QColor(Qt::red));
        // Selects the red value already in the field so that the typed text replaces it instead of
        // being inserted into it.
        dialog->hexField()->selectAll();
        // White is also what the normal row resets to in the reset test, so here only the flag can
        // tell a deliberate choice from the default.
        QTest::keyClicks(dialog->hexField(), QStringLiteral("#FFFFFF"));
        dialog->confirmButton()->click();
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).value<QColor>(), QColor(Qt::white));
        QCOMPARE(spy.at(0).at(1).toBool(), true);
    }

    void resetReportsTheDefaultOnItsOwnRow_data()
    {
        // The row travels through the table as an int and is cast back with Row(row) when the
        // picker is opened.
        QTest::addColumn<int>("row");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("normal") << int(TextStyleColorSelector::Normal) << QColor(Qt::white);
        QTest::newRow("nickname") << int(TextStyleColorSelector::Nickname) << QColor(Qt::black);
    }
    void resetReportsTheDefaultOnItsOwnRow()
    {
        QFETCH(int, row);
        QFETCH(QColor, expected);
        TextStyleColorSelector selector(QStringLiteral("t"));
        QSignalSpy normal(&selector, &TextStyleColorSelector::normalColorChanged);
        QSignalSpy nickname(&selector, &TextStyleColorSelector::nicknameBackgroundChanged);
        QSignalSpy blockquote(&selector, &TextStyleColorSelector::blockquoteBackgroundChanged);
        ColorPickerDialog *dialog = openPicker(selector, Row(row));
        dialog->resetButton()->click();
        QCoreApplication::processEvents();
        // Both spies watch in every data row; the row under test decides which must hold one
        // report and which must stay empty.
        QSignalSpy &mine = row == TextStyleColorSelector::Normal ? normal : nickname;
        QSignalSpy &other = row == TextStyleColorSelector::Normal ? nickname : normal;
        QCOMPARE(mine.size(), 1);
        QCOMPARE(mine.at(0).at(0).value<QColor>(), expected);
        QCOMPARE(mine.at(0).at(1).toBool(), false);
        QCOMPARE(other.size(), 0);
        QCOMPARE(blockquote.size(), 0);
    }

    void cancelReportsNothing()
    {
        TextStyleColorSelector selector(QStringLiteral("t"));
        QSignalSpy spy(&selector, &TextStyleColorSelector::boldColorChanged);
        ColorPickerDialog *dialog = openPicker(selector, TextStyleColorSelector::Bold);
        QTest::keyClicks(dialog->hexField(), QStringLiteral("#FF00FF00"));
        dialog->cancelButton()->click();
        // Lets queued signals arrive first, so that a count of zero means no report and not a late
        // one.
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), 0);
    }
};

VANTI_REGISTER_TEST(TestTextStyleColorSelector)
#include "tst_textstylecolorselector.moc"
