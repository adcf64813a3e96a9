#include "ui/settings/LabSettingsPage.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/SettingsStore.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QLabel>
#include <QVBoxLayout>

namespace vanti::ui {

LabSettingsPage::LabSettingsPage(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(T::pick("实验室设置", "Lab Settings"));
    setObjectName(QStringLiteral("LabSettingsPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new PageTitleBar(windowTitle(), this));
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(16, 8, 16, 16);
    outer->addLayout(layout, 1);
    auto *heading = new QLabel(T::pick("实验室设置", "Lab Settings"), this);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    layout->addWidget(heading);
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("settingsCard"));
    card->setStyleSheet(QStringLiteral("QFrame#settingsCard { background: %1; border-radius: 12px; }")
                            .arg(ShellTheme::scheme().surfaceContainerHigh.name()));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 10, 12, 10);
    auto *texts = new QVBoxLayout;
    auto *title = new QLabel(T::pick("群聊功能", "Group Chat"), card);
    auto *sub = new QLabel(T::pick("开启后可以创建包含多个角色的群聊",
                                   "Enable group chat, you can create group chats with multiple roles"),
                           card);
    sub->setWordWrap(true);
    sub->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    texts->addWidget(title);
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    m_switch = new ToggleSwitch(card);
    m_switch->setObjectName(QStringLiteral("groupChatSwitch"));
    m_switch->setAccessibleName(title->text());
    title->setBuddy(m_switch);
    m_switch->setChecked(SettingsStore().getGroupChatEnabled());
    row->addWidget(m_switch);
    layout->addWidget(card);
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
