#include "ui/settings/CreatorSettingsPage.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/settings/SettingsStore.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vanti::ui {

CreatorSettingsPage::CreatorSettingsPage(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(T::pick("创作者模式", "Creator Mode"));
    setObjectName(QStringLiteral("CreatorSettingsPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new PageTitleBar(windowTitle(), this));
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(16, 8, 16, 16);
    outer->addLayout(layout, 1);
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("settingsCard"));
    card->setStyleSheet(QStringLiteral("QFrame#settingsCard { background: %1; border-radius: 12px; }")
                            .arg(ShellTheme::scheme().surfaceContainerHigh.name()));
    card->setMinimumHeight(52);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 8, 12, 8);
    auto *label = new QLabel(T::pick("启用悬浮球", "Enable Floating Ball"), card);
    row->addWidget(label, 1);
    m_switch = new ToggleSwitch(card);
    m_switch->setObjectName(QStringLiteral("floatingBallSwitch"));
    m_switch->setAccessibleName(label->text());
    label->setBuddy(m_switch);
    m_switch->setChecked(SettingsStore().isFloatingBallEnabled());
    row->addWidget(m_switch);
    layout->addWidget(card);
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
