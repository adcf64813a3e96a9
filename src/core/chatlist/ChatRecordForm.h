#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// The choices of the new chat dialog and the rules that tie them together, without widgets:
// which roles, mask and API config are chosen, the switches, the display ratio and the system
// prompt. The selection is a group room exactly when two or more roles are chosen.
struct ChatRecordForm
{
    QList<Record> roles;
    QList<Record> masks;
    QList<Record> apiConfigs;
    bool groupChatEnabled = false;

    QStringList selectedRoleIds; // in the order chosen
    std::optional<QString> selectedMaskId;
    std::optional<QString> selectedApiId;
    bool rolePlayEnabled = false;
    bool longTermMemoryEnabled = false;
    double chatDisplayRatio = 50;
    bool allowNewTopic = false;
    QString systemPrompt;

    // The lists as loaded when the dialog opens, and the preselections: the given role (role
    // play on), the first active API config (else the first), the first active mask (else
    // none), and the stored defaults' "chat_display_ratio" and "allow_new_topic" when they
    // hold values.
    void load(QList<Record> roleConfigs, QList<Record> maskConfigs, QList<Record> apis,
              bool groupChats, const std::optional<QString> &initialRoleId,
              const std::optional<Record> &displayDefaults);

    bool isGroup() const { return selectedRoleIds.size() >= 2; }
    bool isRoleSelected(const QString &id) const { return selectedRoleIds.contains(id); }

    // A role chip chosen: without group chats it replaces the chosen one; role play goes on.
    void chooseRole(const QString &id);
    // A role chip released: with no role left, role play goes off and the new topic button on.
    void releaseRole(const QString &id);
    // The switches and the ratio follow the size of the selection (two or more: a group).
    void _updateSettingsBasedOnSelectedRoles();
    // Off also turns the new topic button on.
    void setRolePlayEnabled(bool enabled);
    void chooseMask(const QString &id);
    void releaseMask(const QString &id);
    // Releasing the chosen API config changes nothing: one always stays chosen.
    void chooseApi(const QString &id);

    // The label over the role chips.
    QString rolesLabel() const;
    // The line under the display ratio slider.
    QString displayRatioText() const;
};

} // namespace vanti
