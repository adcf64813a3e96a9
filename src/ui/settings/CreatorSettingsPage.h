#pragma once

#include <QWidget>

class QCheckBox;

namespace vanti::ui {

// Creator Mode: the floating ball of the creator tools on or off ("floating_ball_enabled").
class CreatorSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit CreatorSettingsPage(QWidget *parent = nullptr);
    QCheckBox *floatingBallSwitch() const { return m_switch; }

private:
    QCheckBox *m_switch = nullptr;
};

} // namespace vanti::ui
