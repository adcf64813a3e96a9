/*
 * Shows one switch for the floating ball. A click applies the choice through SettingsHooks first
 * and stores it afterwards, and a refused write undoes both the hook call and the switch.
 */
#include "ui/settings/CreatorSettingsPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/settings/SettingsStore.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vanti::ui {

CreatorSettingsPage::CreatorSettingsPage(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(T::pick("创作者模式", "Creator Mode"));
    setObjectName(QStringLiteral("CreatorSettingsPage"));
    QVBoxLayout *layout = PageTitleBar::layOutPage(this, windowTitle());
    m_switch = addSwitchCard(this, layout, T::pick("启用悬浮球", "Enable Floating Ball"));
    m_switch->setObjectName(QStringLiteral("floatingBallSwitch"));
    // Set before the connection below, so that opening the page neither calls the hook nor writes
    // the setting.
    m_switch->setChecked(SettingsStore().isFloatingBallEnabled());
    layout->addStretch(1);
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) {
        SettingsHooks::setFloatingBallEnabled(on);
        afterWrite(SettingsStore().setFloatingBallEnabled(on), this, [this, on](bool written) {
            if (written)
                return;
            // The switch shows what is stored, never a choice that was lost.
            SettingsHooks::setFloatingBallEnabled(!on);
            // Without the blocker, setting the switch back would emit toggled and start another
            // write. A refused switch to on calls the hook with false and unchecks the box.
            const QSignalBlocker block(m_switch);
            m_switch->setChecked(!on);
            ToastUtils::showError(T::pick("保存设置失败", "Saving the settings failed"));
        });
    });
}

} // namespace vanti::ui
