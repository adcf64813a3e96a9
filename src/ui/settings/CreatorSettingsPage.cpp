#include "ui/settings/CreatorSettingsPage.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/settings/SettingsStore.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vanti::ui {

CreatorSettingsPage::CreatorSettingsPage(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(T::pick("创作者模式", "Creator Mode"));
    auto *layout = new QVBoxLayout(this);
    m_switch = new ToggleSwitch(this);
    m_switch->setText(T::pick("启用悬浮球", "Enable Floating Ball"));
    m_switch->setChecked(SettingsStore().isFloatingBallEnabled());
    layout->addWidget(m_switch);
    layout->addStretch(1);
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) {
        if (!SettingsStore().setFloatingBallEnabled(on)) {
            // The switch shows what is stored, never a choice that was lost.
            const QSignalBlocker block(m_switch);
            m_switch->setChecked(!on);
            ToastUtils::showError(T::pick("保存设置失败", "Saving the settings failed"));
            return;
        }
        SettingsHooks::setFloatingBallEnabled(on);
    });
}

} // namespace vanti::ui
