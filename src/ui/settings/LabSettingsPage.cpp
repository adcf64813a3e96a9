#include "settings/LabSettingsPage.h"

#include "platform/Bilingual.h"
#include "settings/SettingsStore.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace vanti::ui {

LabSettingsPage::LabSettingsPage(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(T::pick("实验室设置", "Lab Settings"));
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(T::pick("实验室设置", "Lab Settings"), this);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    layout->addWidget(heading);
    m_switch = new QCheckBox(T::pick("群聊功能", "Group Chat"), this);
    m_switch->setChecked(SettingsStore().getGroupChatEnabled());
    layout->addWidget(m_switch);
    auto *sub = new QLabel(T::pick("开启后可以创建包含多个角色的群聊",
                                   "Enable group chat, you can create group chats with multiple roles"),
                           this);
    sub->setWordWrap(true);
    layout->addWidget(sub);
    layout->addStretch(1);
    connect(m_switch, &QCheckBox::toggled, this,
            [](bool on) { SettingsStore().saveGroupChatEnabled(on); });
}

} // namespace vanti::ui
