#include "ui/settings/LabSettingsPage.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/SettingsStore.h"

#include <QCheckBox>
#include <QSignalBlocker>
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
    m_switch = new ToggleSwitch(this);
    m_switch->setText(T::pick("群聊功能", "Group Chat"));
    m_switch->setChecked(SettingsStore().getGroupChatEnabled());
    layout->addWidget(m_switch);
    auto *sub = new QLabel(T::pick("开启后可以创建包含多个角色的群聊",
                                   "Enable group chat, you can create group chats with multiple roles"),
                           this);
    sub->setWordWrap(true);
    layout->addWidget(sub);
    layout->addStretch(1);
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) {
        if (!SettingsStore().saveGroupChatEnabled(on)) {
            // The switch shows what is stored, never a choice that was lost.
            const QSignalBlocker block(m_switch);
            m_switch->setChecked(!on);
            ToastUtils::showError(T::pick("保存设置失败", "Saving the settings failed"));
        }
    });
}

} // namespace vanti::ui
