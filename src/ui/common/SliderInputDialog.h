#pragma once

#include <QDialog>
#include <optional>

class QLineEdit;
class QPushButton;

namespace vanti::ui {

// The typed-value dialog of EnhancedSlider: one field that keeps only digits with at most one
// decimal point ("1.2.3" -> "1.2"; a sign or a letter after the digits is dropped, one in
// front of them empties the field). Confirm accepts a number within min..max (both ends
// included) exactly as typed; anything else shows a warning toast and keeps the dialog open.
class SliderInputDialog : public QDialog
{
    Q_OBJECT
public:
    SliderInputDialog(double min, double max, const QString &text, const QString &hint,
                      QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The value confirmed, once the dialog was accepted.
    std::optional<double> acceptedValue() const { return m_accepted; }

    // The leading part of a text that is digits, an optional point and more digits.
    static QString keepNumericPrefix(const QString &text);

public Q_SLOTS:
    void confirm();

Q_SIGNALS:
    void valueConfirmed(double value);

private:
    void filterText(const QString &text);

    double m_min;
    double m_max;
    QString m_hint;
    std::optional<double> m_accepted;
    QLineEdit *m_field = nullptr;
    QPushButton *m_confirm = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace vanti::ui
