#include "settings/CreatorSettingsPage.h"

#include "platform/Bilingual.h"
#include "settings/SettingsHooks.h"
#include "settings/SettingsStore.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace vanti::ui {

CreatorSettingsPage::CreatorSettingsPage(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(T::pick("创作者模式", "Creator Mode"));
    auto *layout = new QVBoxLayout(this);
    m_switch = new QCheckBox(T::pick("启用悬浮球", "Enable Floating Ball"), this);
    m_switch->setChecked(SettingsStore().isFloatingBallEnabled());
    layout->addWidget(m_switch);
    layout->addStretch(1);
    connect(m_switch, &QCheckBox::toggled, this, [](bool on) {
        SettingsStore().setFloatingBallEnabled(on);
        SettingsHooks::setFloatingBallEnabled(on);
    });
}

} // namespace vanti::ui
