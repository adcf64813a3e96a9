/*
 * Drives the slider and its typed-input dialog through their buttons, the inner QSlider and the
 * text field, and watches valueChanged with a QSignalSpy. The rule behind the tests is that a
 * change made by the user is reported, while a value set by the owner is not. Step and drag tests
 * use the slider alone, the filter tests a bare dialog, and the range test both, from typed text
 * to either a report or a warning toast. The last test checks the layout and where the handle
 * stands.
 */
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Notifier.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/SliderInputDialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

class TestEnhancedSlider : public QObject
{
    Q_OBJECT

    static std::unique_ptr<EnhancedSlider> make(double value, double min, double max, double step,
                                                int decimals = 1)
    {
        auto slider = std::make_unique<EnhancedSlider>();
        // The value goes in last, once range, step and decimals are in place. Callers attach their
        // spies after this returns, so signals sent during setup are not counted.
        slider->setRange(min, max);
        slider->setStep(step);
        slider->setDecimalPlaces(decimals);
        slider->setValue(value);
        return slider;
    }

private Q_SLOTS:
    // QtTest runs this after each data row as well as each plain test, and also when a failed
    // QCOMPARE has left the test early.
    void cleanup() { test::resetGlobals(); }

    void stepButtons_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("step");
        QTest::addColumn<bool>("plus"); // press plus, else minus
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QVariant>("reported"); // invalid: nothing reported
        // 0.95 + 0.1 = 1.05 would pass the maximum of 1.0. The button stays enabled because the
        // value is still below the maximum, yet the press reports nothing and does not pull the
        // value up to 1.0.
        QTest::newRow("plus less than a step left") << 0.95 << 0.0 << 1.0 << 0.1 << true << true << QVariant();
        QTest::newRow("plus at max") << 1.0 << 0.0 << 1.0 << 0.1 << true << false << QVariant();
        QTest::newRow("minus at min") << 0.0 << 0.0 << 1.0 << 0.1 << false << false << QVariant();
        // The expectation is written as the subtraction itself, because 0.3 - 0.1 in doubles is
        // not exactly 0.2.
        QTest::newRow("minus unrounded") << 0.3 << 0.0 << 1.0 << 0.1 << false << true << QVariant(0.3 - 0.1);
        // 495 + 5 lands exactly on the maximum, which still counts as inside the range.
        QTest::newRow("plus to max") << 495.0 << 5.0 << 500.0 << 5.0 << true << true << QVariant(500.0);
        QTest::newRow("minus to min") << 10.0 << 5.0 << 500.0 << 5.0 << false << true << QVariant(5.0);
    }
    void stepButtons()
    {
        QFETCH(double, value);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, step);
        QFETCH(bool, plus);
        QFETCH(bool, enabled);
        QFETCH(QVariant, reported);
        auto slider = make(value, min, max, step);
        QSignalSpy spy(slider.get(), &EnhancedSlider::valueChanged);
        QToolButton *button = plus ? slider->plusButton() : slider->minusButton();
        QCOMPARE(button->isEnabled(), enabled);
        if (enabled)
            button->click();
        else
            plus ? slider->_increment() : slider->_decrement(); // the keyboard path too
        // Rows that expect no report end here: no signal may have been sent and the value must be
        // the one the test started with.
        if (!reported.isValid() || !enabled) {
            QCOMPARE(spy.size(), enabled && reported.isValid() ? 1 : 0);
            QCOMPARE(slider->value(), value);
            return;
        }
        QCOMPARE(spy.size(), 1);
        // Handed over exactly as computed, not rounded to the step.
        QCOMPARE(spy.at(0).at(0).toDouble(), reported.toDouble());
    }

    void dragReportsMappedValues()
    {
        auto slider = make(5, 5, 500, 5);
        // (500 - 5) / 5 = 99 divisions gives the inner slider one position per step, so position p
        // stands for 5 + 5p: 99 maps to 500 and 1 maps to 10.
        slider->setDivisions(99);
        QSignalSpy spy(slider.get(), &EnhancedSlider::valueChanged);
        // Moving the inner QSlider takes the same signal route as a drag, which is why this
        // reports and setValue on the outer widget does not.
        slider->slider()->setValue(99);
        QCOMPARE(spy.last().at(0).toDouble(), 500.0);
        slider->slider()->setValue(1);
        QCOMPARE(spy.last().at(0).toDouble(), 10.0);
        QCOMPARE(spy.size(), 2);
        slider->setValue(250); // the owner's value: no report
        QCOMPARE(spy.size(), 2);
        // (250 - 5) / 5 = 49. The handle followed the owner's value although nothing was reported,
        // so syncing the inner slider must not be mistaken for a drag.
        QCOMPARE(slider->slider()->value(), 49);
    }

    void boundsAreWrittenWithADecimal_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("whole") << 5.0 << "5.0";
        QTest::newRow("fraction") << 0.05 << "0.05";
        QTest::newRow("large") << 4096.0 << "4096.0";
    }
    void boundsAreWrittenWithADecimal()
    {
        // Whole numbers gain a ".0", while a fraction keeps its own digits. The function is static
        // and takes just the value, so the slider's decimal places have no part in it.
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(EnhancedSlider::formatBound(value), text);
    }

    void inputFieldKeepsTheNumericPrefix_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("two points") << "1.2.3" << "1.2";
        QTest::newRow("sign after") << "5-" << "5";
        // The text is cut at the first character that does not fit, and here that is the very
        // first one, so nothing is left.
        QTest::newRow("sign in front") << "-5" << "";
        QTest::newRow("letter") << "12a4" << "12";
        QTest::newRow("blank") << "3 4" << "3";
        // A lone point survives because it may be the start of ".5". It is not yet a number, and
        // confirming it is refused in confirmChecksTheRange.
        QTest::newRow("lone point") << "." << ".";
    }
    void inputFieldKeepsTheNumericPrefix()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        SliderInputDialog dialog(0, 10, QString(), QString());
        // setText delivers the whole string in a single change, so the filter has to cut a
        // complete text and not just judge the last key.
        dialog.field()->setText(typed); // one edit, as a paste
        QCOMPARE(dialog.field()->text(), kept);
    }

    void keystrokesAreFilteredOneByOne()
    {
        SliderInputDialog dialog(0, 10, QStringLiteral("5"), QString());
        QLineEdit *field = dialog.field();
        // Puts the cursor behind the 5, so the sign arrives as "5-" and is dropped.
        field->setCursorPosition(1);
        QTest::keyClicks(field, QStringLiteral("-"));
        QCOMPARE(field->text(), QStringLiteral("5"));
        // The keys give "5.", "5.2", then "5.2." which is cut back to "5.2", then "5.23". This
        // works only if the cursor is still at the end after the refused point.
        QTest::keyClicks(field, QStringLiteral(".2.3"));
        QCOMPARE(field->text(), QStringLiteral("5.23")); // the second point was refused
        field->setCursorPosition(0);
        QTest::keyClicks(field, QStringLiteral("-"));
        QCOMPARE(field->text(), QString()); // a sign in front empties the field
    }

    void inputDialogOpensWithTheValueAndHint()
    {
        auto slider = make(0.7, 0, 2, 0.1, 2);
        QSlider *bar = slider->slider();
        // The event goes to the inner QSlider, which covers most of the widget, so a right click
        // there has to reach the outer slider's dialog.
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5), bar->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(bar, &rightClick);
        // sendEvent has already returned, so the dialog must be open without blocking in a nested
        // event loop.
        SliderInputDialog *dialog = slider->inputDialog();
        QVERIFY(dialog);
        // The value follows the two decimal places given to make, whereas the bounds in the hint
        // keep the formatBound form, "2.0" and not "2.00".
        QCOMPARE(dialog->field()->text(), QStringLiteral("0.70"));
        QCOMPARE(dialog->field()->placeholderText(), QStringLiteral("Input 0.0 - 2.0 between value"));
        // The hint is asked for again after the switch, so rangeHint must build its text in the
        // language of the moment.
        T::setChinese(true);
        QCOMPARE(slider->rangeHint(), QStringLiteral("输入 0.0 - 2.0 之间的数值"));
        dialog->reject();
    }

    void confirmChecksTheRange_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("upper bound") << "2.0" << true;
        QTest::newRow("above") << "2.01" << false;
        // 0.333 is no multiple of the 0.1 step. Typed values are checked against the range only
        // and are reported as typed.
        QTest::newRow("unsnapped") << "0.333" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("lone point") << "." << false;
        QTest::newRow("lower bound") << "0" << true;
    }
    void confirmChecksTheRange()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        // The start value 1 differs from each accepted entry, so every accepted row is a real
        // change.
        auto slider = make(1, 0, 2, 0.1);
        QSignalSpy changed(slider.get(), &EnhancedSlider::valueChanged);
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        slider->_showInputDialog();
        SliderInputDialog *dialog = slider->inputDialog();
        QVERIFY(dialog);
        dialog->field()->setText(typed);
        dialog->confirmButton()->click();
        if (accepted) {
            QCOMPARE(changed.size(), 1);
            QCOMPARE(changed.at(0).at(0).toDouble(), typed.toDouble());
            QVERIFY(dialog->isHidden());
            QCOMPARE(toasts.size(), 0);
        } else {
            QCOMPARE(changed.size(), 0);
            // A refused entry keeps the dialog open for correction and raises one warning that
            // repeats the range hint.
            QVERIFY(dialog->isVisible());
            QCOMPARE(toasts.size(), 1);
            QCOMPARE(toasts.at(0).at(0).toInt(), int(Notifier::Warning));
            QCOMPARE(toasts.at(0).at(1).toString(), slider->rangeHint());
            dialog->reject();
        }
    }

    // Laid out in one row: minus at the start, plus at the end, the slider between them with
    // its handle where the value stands.
    void screenshot()
    {
        auto slider = make(0.7, 0, 2, 0.1);
        slider->resize(320, 40);
        VANTI_VERIFY_PICTURE(slider.get(), QStringLiteral("enhancedslider"), {});
        const QRect minus = slider->minusButton()->geometry();
        const QRect plus = slider->plusButton()->geometry();
        const QRect track = slider->slider()->geometry();
        QVERIFY(minus.right() < track.left() && track.right() < plus.left());
        QVERIFY(minus.left() >= 0 && plus.right() < slider->width());
        QVERIFY(track.width() > slider->width() / 2);
        // The option is filled by hand because QSlider::initStyleOption is protected. The style
        // needs range and position from it to place the handle.
        QStyleOptionSlider option;
        option.initFrom(slider->slider());
        option.orientation = Qt::Horizontal;
        option.minimum = slider->slider()->minimum();
        option.maximum = slider->slider()->maximum();
        option.sliderPosition = slider->slider()->sliderPosition();
        option.sliderValue = slider->slider()->value();
        const QRect handle = slider->slider()->style()->subControlRect(QStyle::CC_Slider, &option,
                                                                       QStyle::SC_SliderHandle, slider->slider());
        const QRect groove = slider->slider()->style()->subControlRect(QStyle::CC_Slider, &option,
                                                                       QStyle::SC_SliderGroove, slider->slider());
        const double at = double(handle.center().x() - groove.left()) / groove.width();
        // 0.7 in a range of 0 to 2 is 0.35 of the way. The tolerance is needed because the
        // handle's centre travels less than the full groove, by about the handle's own width.
        QVERIFY2(qAbs(at - 0.35) < 0.08, qPrintable(QString::number(at)));
    }
};

// Q_OBJECT is used in a .cpp file, so the generated moc source has to be included below the class.
VANTI_REGISTER_TEST(TestEnhancedSlider)
#include "tst_enhancedslider.moc"
