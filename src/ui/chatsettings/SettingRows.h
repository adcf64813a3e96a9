#pragma once

#include <QString>
#include <string_view>

class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace vanti::ui {

class EnhancedSlider;
class ToggleSwitch;

// A settings card with a switch, as the chat settings tabs show them: a title, a line under it
// (its text may change, as the auto speech line does) and the switch at the end.
struct SwitchRow
{
    QFrame *card = nullptr;
    QLabel *title = nullptr;
    QLabel *subtitle = nullptr;
    ToggleSwitch *toggle = nullptr;

    static SwitchRow add(QWidget *parent, QVBoxLayout *column, const QString &title,
                         const QString &subtitle);
    void setTexts(const QString &titleText, const QString &subtitleText) const;

    // The switch of the row stored under `key` in a tab's list of keyed rows (entries with a
    // `key` text and a `row` pointer); null when no row has that key.
    template <typename Entries>
    static ToggleSwitch *toggleFor(const Entries &entries, std::string_view key)
    {
        for (const auto &entry : entries)
            if (entry.key == key)
                return entry.row->toggle;
        return nullptr;
    }
};

// The scrolling column of a tab: a frameless scroll area filling `tab`, and the column inside
// it with the tabs' margins.
QVBoxLayout *addScrollingColumn(QWidget *tab);

// A small caption above a group of controls.
QLabel *addCaption(QWidget *parent, QVBoxLayout *column, const QString &text);

// A slider of the tabs: its range, number of track positions, the step of its minus and plus
// buttons and the decimals of its typed-value dialog.
EnhancedSlider *makeSlider(QWidget *parent, double min, double max, int divisions, double step,
                           int decimals);
// The value text at the end of a slider row.
QLabel *valueLabel(QWidget *parent);
// A caption (its text set later), then a row of a slider and its value text.
EnhancedSlider *addSliderRow(QWidget *parent, QVBoxLayout *column, QLabel **heading,
                             QLabel **value, const QString &name, double min, double max,
                             int divisions, double step, int decimals);
// Shows a value: the slider moves only when it shows another number; the label serves as the
// slider's label and as the value text.
void showSlider(EnhancedSlider *slider, QLabel *value, double number, const QString &label);

} // namespace vanti::ui
