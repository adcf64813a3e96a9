/*
 * Drives the colour dialog through its text field, its picker area and its buttons, and checks
 * that these stay in step. Text is written as #AARRGGBB; typing a valid colour moves the picker at
 * once, while Enter rewrites the field in its full form or puts the last valid colour back. A
 * press in the picker travels the other way and rewrites the text. The later tests start the
 * awaitable `pick()`, find the dialog beneath the parent, click a button and only then wait for
 * the answer, which is empty unless the colour was confirmed.
 */
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"

#include "ui/common/ColorPickerDialog.h"
#include "ui/common/ColorPickerWidget.h"

#include <QCoroTask>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

using namespace vanti;
using namespace vanti::ui;

class TestColorPicker : public QObject
{
    Q_OBJECT

    static void typeAndEnter(ColorPickerDialog &dialog, const QString &text)
    {
        // Select, then Backspace, leaves the field really empty even when `text` is empty, as in
        // the "empty" row, where `keyClicks()` types nothing and Return is pressed on a blank
        // field.
        QLineEdit *field = dialog.hexField();
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    void opensWithTheColourAsText()
    {
        ColorPickerDialog dialog(QStringLiteral("Select color"), QColor(255, 0, 0), Qt::white);
        // Alpha comes first: opaque red is FF, then FF0000. `colorToHex()` leaves out the hash and
        // pads each channel to two digits, so (1, 2, 3) with alpha 0 gives 00010203.
        QCOMPARE(dialog.hexField()->text(), QStringLiteral("#FFFF0000"));
        QCOMPARE(ColorPickerDialog::colorToHex(QColor(1, 2, 3, 0)), QStringLiteral("00010203"));
        dialog.resize(dialog.sizeHint());
        VANTI_VERIFY_PICTURE(&dialog, QStringLiteral("colorpickerdialog"), {"Select color", "#FFFF0000"});
    }

    void textField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("afterEnter");
        QTest::addColumn<QString>("colour"); // AARRGGBB of the picker colour
        // Six digits carry no alpha and are taken as opaque, so 00ff00 becomes FF00FF00. Eight
        // digits keep their own alpha, even 00.
        QTest::newRow("six digits") << "#00ff00" << "#FF00FF00" << "FF00FF00";
        QTest::newRow("eight digits") << "#80ff0000" << "#80FF0000" << "80FF0000";
        QTest::newRow("transparent") << "#00123456" << "#00123456" << "00123456";
        // From here on the text is refused, and Enter brings back the opening blue, FF0000FF.
        QTest::newRow("five digits") << "#12345" << "#FF0000FF" << "FF0000FF";
        QTest::newRow("not hex") << "#GGGGGG" << "#FF0000FF" << "FF0000FF";
        QTest::newRow("no hash") << "00ff00" << "#FF0000FF" << "FF0000FF";
        QTest::newRow("blank inside") << "#00 ff00" << "#FF0000FF" << "FF0000FF";
        QTest::newRow("empty") << "" << "#FF0000FF" << "FF0000FF";
    }
    void textField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, afterEnter);
        QFETCH(QString, colour);
        // No accepted row results in this blue, so finding it afterwards means the typed text was
        // rejected.
        ColorPickerDialog dialog(QStringLiteral("t"), QColor(0, 0, 255), Qt::white);
        typeAndEnter(dialog, typed);
        QCOMPARE(dialog.hexField()->text(), afterEnter);
        QCOMPARE(ColorPickerDialog::colorToHex(dialog.pickerColor()), colour);
        // The dialog and its picker widget each report a colour; both must have followed the text.
        QCOMPARE(ColorPickerDialog::colorToHex(dialog.picker()->color()), colour);
    }

    void validTextMovesThePickerWhileTyping()
    {
        ColorPickerDialog dialog(QStringLiteral("t"), QColor(255, 0, 0), Qt::white);
        dialog.hexField()->selectAll();
        QTest::keyClicks(dialog.hexField(), QStringLiteral("#00ff00"));
        QCOMPARE(dialog.pickerColor(), QColor(0, 255, 0));
        // The lower-case digits and the missing alpha show that the field was left alone, while
        // `lastValidHex()` already holds the normalised form.
        QCOMPARE(dialog.hexField()->text(), QStringLiteral("#00ff00")); // not rewritten yet
        QCOMPARE(dialog.lastValidHex(), QStringLiteral("FF00FF00"));
    }

    void pickerRewritesTheText()
    {
        ColorPickerDialog dialog(QStringLiteral("t"), QColor(255, 0, 0), Qt::white);
        dialog.resize(dialog.sizeHint());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        ColorPickerWidget *picker = dialog.picker();
        // Bottom-left corner of the area: value 0, i.e. black.
        const QPointF corner(0, 239);
        QMouseEvent press(QEvent::MouseButtonPress, corner, picker->mapToGlobal(corner),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // On a release the set of buttons still held is empty, although the left button is the one
        // that caused the event.
        QMouseEvent release(QEvent::MouseButtonRelease, corner, picker->mapToGlobal(corner),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(picker, &press);
        QApplication::sendEvent(picker, &release);
        QCOMPARE(dialog.hexField()->text(), QStringLiteral("#FF000000"));
        // Picking a point changes the colour but keeps the opaque alpha the dialog was opened
        // with.
        QCOMPARE(dialog.pickerColor().alpha(), 255);
    }

    void confirmAnswersTheLastValidColour()
    {
        QWidget parent;
        auto task = ColorPickerDialog::pick(&parent, QStringLiteral("t"), QColor(255, 0, 0),
                                            Qt::white);
        // The dialog can be looked up straight away, because `pick()` runs up to its first wait
        // before it returns the task.
        auto *dialog = parent.findChild<ColorPickerDialog *>();
        QVERIFY(dialog);
        dialog->hexField()->selectAll();
        QTest::keyClicks(dialog->hexField(), QStringLiteral("#80112233"));
        // The field now reads #80112233zz. Confirming must answer the colour from before the two
        // stray letters, not fail and not return the opening red.
        QTest::keyClicks(dialog->hexField(), QStringLiteral("zz")); // invalid again
        dialog->confirmButton()->click();
        const std::optional<QColor> answer = QCoro::waitFor(std::move(task));
        QVERIFY(answer);
        QCOMPARE(ColorPickerDialog::colorToHex(*answer), QStringLiteral("80112233"));
    }

    void resetCallsBackAndAnswersNothing()
    {
        QWidget parent;
        // Starts as an invalid colour, so it can equal black only if the callback ran. It is
        // declared before the task because the callback holds a reference to it.
        QColor resetTo;
        auto task = ColorPickerDialog::pick(&parent, QStringLiteral("t"), QColor(255, 0, 0),
                                            Qt::black, [&](const QColor &c) { resetTo = c; });
        parent.findChild<ColorPickerDialog *>()->resetButton()->click();
        QVERIFY(!QCoro::waitFor(std::move(task)));
        // The callback receives the reset colour passed to `pick()`, not the red the dialog opened
        // with.
        QCOMPARE(resetTo, QColor(Qt::black));
    }

    void cancelAnswersNothing()
    {
        QWidget parent;
        auto task = ColorPickerDialog::pick(&parent, QStringLiteral("t"), QColor(255, 0, 0),
                                            Qt::black);
        // Cancelling gives the same empty answer as resetting, so a caller tells the two apart
        // only by the reset callback.
        parent.findChild<ColorPickerDialog *>()->cancelButton()->click();
        QVERIFY(!QCoro::waitFor(std::move(task)));
    }
};

VANTI_REGISTER_TEST(TestColorPicker)
#include "tst_colorpicker.moc"
