#pragma once

#include <QCoroTask>
#include <QColor>
#include <QDialog>
#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace vanti::ui {

class ColorPickerWidget;

// Chooses one colour with its opacity: a graphical picker and, under it, the colour as text
// "#AARRGGBB" ("#RRGGBB" is read as opaque). The two stay in step: the picker rewrites the
// text, a valid text moves the picker at once; an invalid text is ignored while typing and
// replaced by the last valid value on Enter. Confirm answers the last valid colour; Reset
// hands the caller's default colour to resetRequested / the onReset callback and answers
// nothing.
class ColorPickerDialog : public QDialog
{
    Q_OBJECT
public:
    ColorPickerDialog(const QString &title, const QColor &initialColor, const QColor &defaultColor,
                      QWidget *parent = nullptr);

    // Opens the dialog (window-modal, not blocking) and completes when it closes: the confirmed
    // colour, or nothing after Cancel, Reset or Esc. onReset runs on Reset only.
    static QCoro::Task<std::optional<QColor>>
    pick(QWidget *parent, QString title, QColor initialColor, QColor defaultColor,
         std::function<void(const QColor &)> onReset = {});

    QColor pickerColor() const { return m_pickerColor; }
    QString lastValidHex() const { return m_lastValidHex; }
    QLineEdit *hexField() const { return m_hexField; }
    ColorPickerWidget *picker() const { return m_picker; }
    QPushButton *resetButton() const { return m_resetButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *confirmButton() const { return m_confirmButton; }

    // Eight upper-case hexadecimal digits AARRGGBB, without "#".
    static QString colorToHex(const QColor &color);
    // "#" followed by 6 or 8 hexadecimal digits.
    static bool isValidHexColor(const QString &text);

    void updateColorFromPicker(const QColor &color);
    void updateColorFromText(const QString &text);
    // On Enter: rewrites a valid text to its normal form, an invalid one to the last valid.
    void validateAndCorrectInput();

Q_SIGNALS:
    void resetRequested(const QColor &defaultColor);

private:
    void updateTextController();
    void _restoreLastValidValue();
    // Replaces the field's text once the current event is handled, so that the correction
    // never fights the field's own update of this event.
    void replaceTextLater(const QString &text);

    QColor m_pickerColor;
    QColor m_defaultColor;
    QString m_lastValidHex;
    ColorPickerWidget *m_picker = nullptr;
    QLineEdit *m_hexField = nullptr;
    QPushButton *m_resetButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_confirmButton = nullptr;
};

} // namespace vanti::ui
