/*
 * Keeps a graphical picker and a hex text field on one shared colour, with m_pickerColor and
 * m_lastValidHex as the state both sides write. Picker changes flow through
 * updateColorFromPicker() into the text; typed text flows through updateColorFromText() into the
 * picker. Neither path echoes back, because setColor() does not emit and setText() does not raise
 * textEdited. pick() wraps the dialog in a coroutine and turns its result into an optional colour.
 */
#include "ui/common/ColorPickerDialog.h"

#include "core/platform/Bilingual.h"
#include "ui/common/ColorPickerWidget.h"

#include <QCoroSignal>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace vanti::ui {

ColorPickerDialog::ColorPickerDialog(const QString &title, const QColor &initialColor,
                                     const QColor &defaultColor, QWidget *parent)
    : QDialog(parent), m_pickerColor(initialColor), m_defaultColor(defaultColor),
      m_lastValidHex(colorToHex(initialColor))
{
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);

    auto *heading = new QLabel(title, this);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.15);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    m_picker = new ColorPickerWidget(this);
    m_picker->setColor(initialColor);
    layout->addWidget(m_picker, 0, Qt::AlignHCenter);

    auto *fieldLabel = new QLabel(T::pick("颜色值", "Color value"), this);
    m_hexField = new QLineEdit(QLatin1Char('#') + m_lastValidHex, this);
    m_hexField->setPlaceholderText(QStringLiteral("#AARRGGBB"));
    m_hexField->setMaxLength(16);
    m_hexField->setFont(QFont(QStringLiteral("monospace")));
    fieldLabel->setBuddy(m_hexField);
    layout->addWidget(fieldLabel);
    layout->addWidget(m_hexField);

    auto *buttons = new QHBoxLayout;
    m_resetButton = new QPushButton(T::pick("重置", "Reset"), this);
    m_cancelButton = new QPushButton(T::pick("取消", "Cancel"), this);
    m_confirmButton = new QPushButton(T::pick("确定", "Confirm"), this);
    // Enter belongs to the text field (it corrects the text); it must not close the dialog.
    for (QPushButton *button : {m_resetButton, m_cancelButton, m_confirmButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    buttons->addWidget(m_resetButton);
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_confirmButton);
    layout->addLayout(buttons);

    connect(m_picker, &ColorPickerWidget::colorChanged, this,
            &ColorPickerDialog::updateColorFromPicker);
    // textEdited reports the user's edits but not setText(), so text written from the picker is
    // not parsed again.
    connect(m_hexField, &QLineEdit::textEdited, this, &ColorPickerDialog::updateColorFromText);
    connect(m_hexField, &QLineEdit::returnPressed, this, &ColorPickerDialog::validateAndCorrectInput);
    // The signal goes out before reject(), so a reset callback has run by the time pick() resumes
    // with no colour.
    connect(m_resetButton, &QPushButton::clicked, this, [this] {
        Q_EMIT resetRequested(m_defaultColor);
        reject();
    });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirmButton, &QPushButton::clicked, this, &QDialog::accept);
}

// The arguments are taken by value because the coroutine outlives the call that started it;
// references could dangle by the time the dialog closes.
QCoro::Task<std::optional<QColor>>
ColorPickerDialog::pick(QWidget *parent, QString title, QColor initialColor, QColor defaultColor,
                        std::function<void(const QColor &)> onReset)
{
    // The parent owns the dialog and may delete it during the wait. The QPointer then turns null,
    // and the check after the wait skips the dead dialog and answers nothing.
    QPointer<ColorPickerDialog> dialog =
        new ColorPickerDialog(title, initialColor, defaultColor, parent);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (onReset)
        connect(dialog, &ColorPickerDialog::resetRequested, dialog, onReset);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    std::optional<QColor> answer;
    if (dialog) {
        // pickerColor() holds the last valid colour, so confirming with half-typed text in the
        // field still gives a usable answer.
        if (result == QDialog::Accepted)
            answer = dialog->pickerColor();
        dialog->deleteLater();
    }
    co_return answer;
}

// Packs alpha, red, green and blue from the highest byte down, then pads to eight digits so that a
// low alpha keeps its leading zeros: alpha 0 with 51, 102, 153 gives "00336699".
QString ColorPickerDialog::colorToHex(const QColor &color)
{
    const QColor rgb = color.toRgb();
    const quint32 value = (quint32(rgb.alpha()) << 24) | (quint32(rgb.red()) << 16) |
                          (quint32(rgb.green()) << 8) | quint32(rgb.blue());
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

bool ColorPickerDialog::isValidHexColor(const QString &text)
{
    static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]+$"));
    if (!text.startsWith(u'#'))
        return false;
    const QString digits = text.mid(1);
    return (digits.size() == 6 || digits.size() == 8) && hexDigits.match(digits).hasMatch();
}

void ColorPickerDialog::updateColorFromPicker(const QColor &color)
{
    // The colour came from the picker, which already shows it, so just the text has to follow.
    m_pickerColor = color;
    updateTextController();
}

void ColorPickerDialog::updateTextController()
{
    m_lastValidHex = colorToHex(m_pickerColor);
    m_hexField->setText(QLatin1Char('#') + m_lastValidHex);
}

// Runs on each edit and leaves the field itself alone, so the cursor stays put. Typing "#80336699"
// passes through "#803366", which briefly selects that colour as opaque; the seventh digit makes
// the text invalid and is ignored, and the eighth selects 336699 at alpha 0x80.
void ColorPickerDialog::updateColorFromText(const QString &text)
{
    if (!isValidHexColor(text))
        return;
    const QString digits = text.mid(1);
    bool ok = false;
    const uint argb = (digits.size() == 6 ? QStringLiteral("FF") + digits : digits).toUInt(&ok, 16);
    if (!ok) {
        _restoreLastValidValue();
        return;
    }
    m_pickerColor = QColor::fromRgba(argb);
    // Padding on the left with F gives six digits an opaque alpha, as in "336699" to "FF336699";
    // eight digits pass unchanged.
    m_lastValidHex = digits.toUpper().rightJustified(8, u'F');
    m_picker->setColor(m_pickerColor);
}

// Needs to touch neither the colour nor the picker, since updateColorFromText() applied a valid
// text while it was typed. For example "#3366cc" is rewritten to "#FF3366CC", and a text already
// in that form is left as it is.
void ColorPickerDialog::validateAndCorrectInput()
{
    const QString text = m_hexField->text();
    if (!isValidHexColor(text)) {
        _restoreLastValidValue();
        return;
    }
    const QString digits = text.mid(1).toUpper();
    const QString normal = QLatin1Char('#') + (digits.size() == 6 ? QStringLiteral("FF") : QString()) + digits;
    if (text != normal)
        replaceTextLater(normal);
}

void ColorPickerDialog::_restoreLastValidValue()
{
    const QString last = QLatin1Char('#') + m_lastValidHex;
    if (m_hexField->text() != last)
        replaceTextLater(last);
}

void ColorPickerDialog::replaceTextLater(const QString &text)
{
    // With this as the timer's context, a dialog destroyed before the timer fires drops the call.
    // The text is captured by value because the caller's string is gone by then.
    QTimer::singleShot(0, this, [this, text] { m_hexField->setText(text); });
}

} // namespace vanti::ui
