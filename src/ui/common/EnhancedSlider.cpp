/*
 * Puts a range of doubles on an integer QSlider between a minus and a plus button. m_value is the
 * value that counts: positionOf derives the slider's position from it, and valueAt turns a user's
 * move back into a value. Slider moves, step buttons and the input dialog all end in report, which
 * stores the value, refreshes the controls and emits valueChanged; the setters emit nothing.
 */
#include "ui/common/EnhancedSlider.h"

#include "core/platform/Bilingual.h"
#include "ui/common/SliderInputDialog.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QToolTip>
#include <cmath>

namespace vanti::ui {

namespace {
// The number of slider intervals when no divisions are set: over a range of 0 to 2, one interval
// is 0.002.
constexpr int kFineIntervals = 1000;

QToolButton *makeStepButton(const QString &text, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tip);
    button->setMinimumSize(32, 32);
    button->setAutoRaise(true);
    QFont font = button->font();
    font.setPixelSize(20);
    button->setFont(font);
    return button;
}
} // namespace

EnhancedSlider::EnhancedSlider(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_minus = makeStepButton(QStringLiteral("−"), T::pick("减小", "Decrease"), this);
    m_plus = makeStepButton(QStringLiteral("+"), T::pick("增大", "Increase"), this);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->installEventFilter(this);
    layout->addWidget(m_minus);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_plus);

    connect(m_minus, &QToolButton::clicked, this, &EnhancedSlider::_decrement);
    connect(m_plus, &QToolButton::clicked, this, &EnhancedSlider::_increment);
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        // refresh moves the slider too, and without this guard its rounding would overwrite the
        // value: with 10 divisions over 0 to 1, setValue(0.25) lands on position 3 and would come
        // back as 0.3.
        if (m_updatingSlider)
            return;
        report(valueAt(position));
        if (m_slider->isSliderDown() && !m_label.isEmpty()) {
            QStyleOptionSlider option;
            option.initFrom(m_slider);
            const QRect handle = m_slider->style()->subControlRect(
                QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, m_slider);
            QToolTip::showText(m_slider->mapToGlobal(handle.topLeft()), m_label, m_slider);
        }
    });
    refresh();
}

void EnhancedSlider::setRange(double min, double max)
{
    m_min = min;
    m_max = max;
    refresh();
}

void EnhancedSlider::setDivisions(std::optional<int> divisions)
{
    // A count of zero or less means no divisions, so intervals() is at least 1.
    m_divisions = divisions && *divisions > 0 ? divisions : std::nullopt;
    refresh();
}

void EnhancedSlider::setStep(double step)
{
    m_step = step;
}

void EnhancedSlider::setDecimalPlaces(int decimalPlaces)
{
    m_decimalPlaces = std::max(0, decimalPlaces);
}

void EnhancedSlider::setLabel(const QString &label)
{
    m_label = label;
    refresh();
}

void EnhancedSlider::setValue(double value)
{
    // The value is kept as given, even outside the range; only the handle stops at the nearer end.
    m_value = value;
    refresh();
}

int EnhancedSlider::intervals() const
{
    return m_divisions.value_or(kFineIntervals);
}

int EnhancedSlider::positionOf(double value) const
{
    // An empty or reversed range has no width to divide by, so the handle stays at the start.
    if (m_max <= m_min)
        return 0;
    const double fraction = std::clamp((value - m_min) / (m_max - m_min), 0.0, 1.0);
    // With a range of 0 to 2 and 4 divisions, 1.3 is 0.65 of the way, 2.6 intervals, so position
    // 3, which valueAt reads as 1.5.
    return int(std::lround(fraction * intervals()));
}

double EnhancedSlider::valueAt(int position) const
{
    // Both ends answer the exact bounds, since rounding in the formula below could miss them by a
    // hair and leave a step button enabled at the end.
    if (position <= 0)
        return m_min;
    if (position >= intervals())
        return m_max;
    return m_min + (m_max - m_min) * position / intervals();
}

void EnhancedSlider::refresh()
{
    m_updatingSlider = true;
    m_slider->setRange(0, intervals());
    m_slider->setSingleStep(1);
    // A page is a tenth of the track: 100 of 1000 intervals, and at least one when there are fewer
    // than ten.
    m_slider->setPageStep(std::max(1, intervals() / 10));
    m_slider->setValue(positionOf(m_value));
    m_updatingSlider = false;
    m_minus->setEnabled(m_value > m_min);
    m_plus->setEnabled(m_value < m_max);
    m_slider->setToolTip(
        (m_label.isEmpty() ? QString() : m_label + QLatin1Char('\n')) +
        T::pick("右键或双击可输入数值", "Right-click or double-click to type a value"));
}

void EnhancedSlider::report(double value)
{
    // Stored and shown before the signal goes out, so a handler that calls setValue has the last
    // word.
    m_value = value;
    refresh();
    Q_EMIT valueChanged(value);
}

void EnhancedSlider::_increment()
{
    const double next = m_value + m_step;
    // A step past the maximum is not shortened to fit: from 0.9 with a step of 0.3 and a maximum
    // of 1, the value stays 0.9.
    if (next <= m_max)
        report(next);
}

void EnhancedSlider::_decrement()
{
    const double next = m_value - m_step;
    if (next >= m_min)
        report(next);
}

QString EnhancedSlider::formatBound(double value)
{
    // Whole numbers get a decimal, so 5 reads "5.0" while 0.25 stays as it is; the letters tested
    // for keep exponents, "nan" and "inf" from getting one.
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') &&
        !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

QString EnhancedSlider::rangeHint() const
{
    return T::pick(QStringLiteral("输入 ") + formatBound(m_min) + QStringLiteral(" - ") +
                       formatBound(m_max) + QStringLiteral(" 之间的数值"),
                   QStringLiteral("Input ") + formatBound(m_min) + QStringLiteral(" - ") +
                       formatBound(m_max) + QStringLiteral(" between value"));
}

SliderInputDialog *EnhancedSlider::inputDialog() const
{
    // The open dialog is found among the children, so there is no pointer to reset when it deletes
    // itself on closing.
    return findChild<SliderInputDialog *>(QString(), Qt::FindDirectChildrenOnly);
}

void EnhancedSlider::_showInputDialog()
{
    if (inputDialog())
        return;
    auto *dialog = new SliderInputDialog(m_min, m_max, QString::number(m_value, 'f', m_decimalPlaces),
                                         rangeHint(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The confirmed value goes to report as it comes, without being rounded to a slider position.
    connect(dialog, &SliderInputDialog::valueConfirmed, this, &EnhancedSlider::report);
    dialog->open();
}

bool EnhancedSlider::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_slider &&
        (event->type() == QEvent::ContextMenu || event->type() == QEvent::MouseButtonDblClick)) {
        _showInputDialog();
        // The event stops here, so the slider does not act on the double-click as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vanti::ui
