/*
 * Builds a page with a single switch card and ties the switch to the stored group chat setting.
 * The stored value is shown before the toggled handler is connected; from then on a toggle starts
 * a save, and a save that fails puts the switch back and shows an error.
 */
#include "ui/settings/LabSettingsPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsStore.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QLabel>
#include <QVBoxLayout>

namespace vanti::ui {

LabSettingsPage::LabSettingsPage(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(T::pick("实验室设置", "Lab Settings"));
    setObjectName(QStringLiteral("LabSettingsPage"));
    QVBoxLayout *layout = PageTitleBar::layOutPage(this, windowTitle());
    auto *heading = new QLabel(T::pick("实验室设置", "Lab Settings"), this);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    layout->addWidget(heading);
    m_switch = addSwitchCard(this, layout, T::pick("群聊功能", "Group Chat"),
                             T::pick("开启后可以创建包含多个角色的群聊",
                                     "Enable group chat, you can create group chats with multiple roles"));
    m_switch->setObjectName(QStringLiteral("groupChatSwitch"));
    // Set before the connect below, so that showing the stored value does not itself start a save.
    m_switch->setChecked(SettingsStore().getGroupChatEnabled());
    layout->addStretch(1);
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) {
        afterWrite(SettingsStore().saveGroupChatEnabled(on), this, [this, on](bool written) {
            if (written)
                return;
            // The switch shows what is stored, never a choice that was lost.
            const QSignalBlocker block(m_switch);
            // With the signals blocked this does not run the toggled handler again, which would
            // start another save. Example: switching on fails, so on is true and the switch
            // returns to off.
            m_switch->setChecked(!on);
            ToastUtils::showError(T::pick("保存设置失败", "Saving the settings failed"));
        });
    });
}

} // namespace vanti::ui
