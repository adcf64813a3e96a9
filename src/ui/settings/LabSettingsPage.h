#pragma once

#include <QWidget>

class QCheckBox;

namespace vanti::ui {

// Experimental switches: group chats on or off ("group_chat_enabled").
class LabSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit LabSettingsPage(QWidget *parent = nullptr);
    QCheckBox *groupChatSwitch() const { return m_switch; }

private:
    QCheckBox *m_switch = nullptr;
};

} // namespace vanti::ui
