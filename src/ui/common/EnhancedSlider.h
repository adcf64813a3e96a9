#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QSlider;
class QToolButton;

namespace vanti::ui {

class SliderInputDialog;

// The numeric slider of settings pages: [−] slider [+]. The buttons move the value by `step`
// and do nothing when that would leave the range (no clamping: with less than a step left,
// the button stays enabled and a press changes nothing). Right-click or double-click on the
// slider opens a small dialog in which the value is typed.
//
// The owner keeps the value: every new value is reported by valueChanged(); the slider shows
// it at once, and the owner may answer with setValue() to show something else.
class EnhancedSlider : public QWidget
{
    Q_OBJECT
public:
    explicit EnhancedSlider(QWidget *parent = nullptr);

    void setRange(double min, double max);
    // Number of discrete intervals, e.g. (max - min) / step; none gives a fine-grained slider.
    void setDivisions(std::optional<int> divisions);
    void setStep(double step);
    // Decimals of the value written into the input dialog.
    void setDecimalPlaces(int decimalPlaces);
    // Shown next to the handle while dragging and as the slider's tooltip ("20 条").
    void setLabel(const QString &label);
    void setValue(double value);

    double value() const { return m_value; }
    double minimum() const { return m_min; }
    double maximum() const { return m_max; }
    double step() const { return m_step; }

    QToolButton *minusButton() const { return m_minus; }
    QToolButton *plusButton() const { return m_plus; }
    QSlider *slider() const { return m_slider; }
    // The open input dialog, if any.
    SliderInputDialog *inputDialog() const;

    // "Input 0.0 - 2.0 between value": the dialog's hint and its warning.
    QString rangeHint() const;
    // Shortest text that reads back to the same number, with at least one decimal (5 -> "5.0").
    static QString formatBound(double value);

public Q_SLOTS:
    void _increment();
    void _decrement();
    void _showInputDialog();

Q_SIGNALS:
    void valueChanged(double value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void report(double value);
    void refresh();
    int positionOf(double value) const;
    double valueAt(int position) const;
    int intervals() const;

    double m_value = 0.0;
    double m_min = 0.0;
    double m_max = 1.0;
    std::optional<int> m_divisions;
    double m_step = 1.0;
    int m_decimalPlaces = 0;
    QString m_label;
    bool m_updatingSlider = false;
    QToolButton *m_minus = nullptr;
    QToolButton *m_plus = nullptr;
    QSlider *m_slider = nullptr;
};

} // namespace vanti::ui
