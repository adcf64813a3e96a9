// Combo boxes, spin boxes and sliders take the mouse wheel only when focused: over an unfocused
// one the wheel scrolls the page around it, as the app's one rule for every field says.
#include "tests/support/TestMain.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/WheelGuard.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QVBoxLayout>

using namespace vanti::ui;

namespace {

// A long form in a scroll area, with the field near its top.
struct Form
{
    QScrollArea area;
    QWidget *content = new QWidget;
    QLineEdit *other = new QLineEdit(content);
    QWidget *field = nullptr;
    // The widget that takes the focus and the wheel: the field itself, or the slider inside an
    // EnhancedSlider.
    QWidget *target = nullptr;

    explicit Form(const QString &kind)
    {
        auto *layout = new QVBoxLayout(content);
        layout->addWidget(other);
        if (kind == QLatin1String("combo")) {
            auto *combo = new QComboBox(content);
            for (int i = 0; i < 10; ++i)
                combo->addItem(QString::number(i));
            combo->setCurrentIndex(5);
            field = combo;
        } else if (kind == QLatin1String("spin")) {
            auto *spin = new QSpinBox(content);
            spin->setRange(0, 100);
            spin->setValue(50);
            field = spin;
        } else if (kind == QLatin1String("double spin")) {
            auto *spin = new QDoubleSpinBox(content);
            spin->setRange(0, 2);
            spin->setValue(1);
            field = spin;
        } else if (kind == QLatin1String("slider")) {
            auto *slider = new QSlider(Qt::Horizontal, content);
            slider->setRange(0, 100);
            slider->setValue(50);
            field = slider;
        } else if (kind == QLatin1String("enhanced slider")) {
            // As the settings pages use it: a background opacity from 0 to 1.
            auto *slider = new EnhancedSlider(content);
            slider->setRange(0, 1);
            slider->setValue(1);
            field = slider;
        } else {
            auto *combo = new QComboBox(content);
            combo->setEditable(true);
            combo->addItems({"a", "b", "c"});
            combo->setCurrentIndex(1);
            field = combo;
        }
        layout->addWidget(field);
        auto *enhanced = qobject_cast<EnhancedSlider *>(field);
        target = enhanced ? enhanced->slider() : field;
        layout->addSpacing(3000);
        area.setWidget(content);
        area.setWidgetResizable(true);
        area.resize(320, 300);
        area.show();
    }

    QVariant value() const
    {
        if (auto *combo = qobject_cast<QComboBox *>(field))
            return combo->currentIndex();
        if (auto *spin = qobject_cast<QSpinBox *>(field))
            return spin->value();
        if (auto *slider = qobject_cast<QSlider *>(field))
            return slider->value();
        if (auto *enhanced = qobject_cast<EnhancedSlider *>(field))
            return enhanced->value();
        return qobject_cast<QDoubleSpinBox *>(field)->value();
    }

    // One notch down, delivered as the window system delivers it: to the widget under the
    // pointer, handed on to the parents while nobody takes it.
    void turnWheel()
    {
        const QPoint at = target->rect().center();
        QWidget *under = target->childAt(at) ? target->childAt(at) : target;
        const QPoint local = under->mapFrom(target, at);
        QWheelEvent wheel(local, under->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        // (sendEvent would deliver it as one the program made, which is not handed on.)
        qApp->notify(under, &wheel);
    }
};

} // namespace

class TestWheelGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { vanti::test::resetGlobals(); }

    void wheelChangesOnlyAFocusedField_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("focused");
        for (const char *kind :
             {"combo", "editable combo", "spin", "double spin", "slider", "enhanced slider"}) {
            QTest::addRow("%s, unfocused", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("%s, focused", kind) << QString::fromLatin1(kind) << true;
        }
    }
    void wheelChangesOnlyAFocusedField()
    {
        QFETCH(QString, kind);
        QFETCH(bool, focused);
        Form form(kind);
        form.area.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form.area));
        if (focused)
            form.target->setFocus(Qt::MouseFocusReason);
        else
            form.other->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(focused ? form.target->hasFocus() : form.other->hasFocus());
        const QVariant before = form.value();
        QScrollBar *page = form.area.verticalScrollBar();
        QCOMPARE(page->value(), 0);

        form.turnWheel();
        if (focused) {
            QVERIFY(form.value() != before);
            QCOMPARE(page->value(), 0);
        } else {
            // The value stays and the page scrolls; the wheel did not take the focus either.
            QCOMPARE(form.value(), before);
            QVERIFY(page->value() > 0);
            QVERIFY(form.other->hasFocus());
        }
    }

    void guardsValueFieldsOnly()
    {
        QComboBox combo;
        QSpinBox spin;
        QDoubleSpinBox doubleSpin;
        QSlider slider;
        QScrollBar scrollBar;
        QLineEdit line;
        QVERIFY(WheelGuard::guards(&combo));
        QVERIFY(WheelGuard::guards(&spin));
        QVERIFY(WheelGuard::guards(&doubleSpin));
        QVERIFY(WheelGuard::guards(&slider));
        // The wheel over a scroll bar scrolls, focused or not.
        QVERIFY(!WheelGuard::guards(&scrollBar));
        QVERIFY(!WheelGuard::guards(&line));
        // A click or Tab still focuses them; the wheel does not.
        combo.ensurePolished();
        QCOMPARE(combo.focusPolicy(), Qt::StrongFocus);
    }
};

VANTI_REGISTER_TEST(TestWheelGuard)
#include "tst_wheelguard.moc"
