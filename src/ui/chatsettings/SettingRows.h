#pragma once

#include <QString>

class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace vanti::ui {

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
};

// The scrolling column of a tab: a frameless scroll area filling `tab`, and the column inside
// it with the tabs' margins.
QVBoxLayout *addScrollingColumn(QWidget *tab);

// A small caption above a group of controls.
QLabel *addCaption(QWidget *parent, QVBoxLayout *column, const QString &text);

} // namespace vanti::ui
