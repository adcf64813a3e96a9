/*
 * Keeps the new chat dialog's choices consistent as the user changes them. load comes first and
 * fills the lists and preselections; after that, chooseRole and releaseRole edit the selected ids
 * and let _updateSettingsBasedOnSelectedRoles adjust the dependent settings. Nothing is signalled,
 * so a caller has to read the fields again after each call.
 */
#include "core/chatlist/ChatRecordForm.h"

#include "core/platform/Bilingual.h"

namespace vanti {

namespace {

bool isActiveConfig(const Record &config)
{
    // Configs mark the active one with the text "true", whereas the chat summaries use a JSON
    // boolean for their flags.
    return json::getString(config, "isActive") == QLatin1String("true");
}

std::optional<QString> configIdOf(const Record &config)
{
    // A config without an id yields no value rather than an empty text, so it can never become a
    // selection that matches nothing.
    const auto it = config.find("id");
    if (it == config.end() || it->is_null())
        return std::nullopt;
    return json::toText(*it);
}

} // namespace

void ChatRecordForm::load(QList<Record> roleConfigs, QList<Record> maskConfigs, QList<Record> apis,
                          bool groupChats, const std::optional<QString> &initialRoleId,
                          const std::optional<Record> &displayDefaults)
{
    roles = std::move(roleConfigs);
    masks = std::move(maskConfigs);
    apiConfigs = std::move(apis);
    groupChatEnabled = groupChats;
    rolePlayEnabled = initialRoleId.has_value();
    if (initialRoleId)
        selectedRoleIds = {*initialRoleId};

    selectedApiId.reset();
    for (const Record &api : apiConfigs) {
        if (isActiveConfig(api)) {
            selectedApiId = configIdOf(api);
            break;
        }
    }
    // Also covers an active config without an id, since the loop stops there with nothing
    // selected.
    if (!selectedApiId && !apiConfigs.isEmpty())
        selectedApiId = configIdOf(apiConfigs.first());

    selectedMaskId.reset();
    for (const Record &mask : masks) {
        if (isActiveConfig(mask)) {
            selectedMaskId = configIdOf(mask);
            break;
        }
    }

    // A value of the wrong type leaves the field as it was. The size rules are not applied during
    // load, so these defaults hold until the role selection changes.
    if (displayDefaults && displayDefaults->is_object()) {
        const auto ratio = displayDefaults->find("chat_display_ratio");
        if (ratio != displayDefaults->end() && ratio->is_number())
            chatDisplayRatio = ratio->get<double>();
        const auto topic = displayDefaults->find("allow_new_topic");
        if (topic != displayDefaults->end() && topic->is_boolean())
            allowNewTopic = topic->get<bool>();
    }
}

void ChatRecordForm::chooseRole(const QString &id)
{
    // In single mode the old choice is cleared first, so the list never grows past one by this
    // path.
    if (!groupChatEnabled)
        selectedRoleIds.clear();
    // Choosing a role twice keeps it once, at its first position.
    if (!selectedRoleIds.contains(id))
        selectedRoleIds.append(id);
    rolePlayEnabled = true;
    _updateSettingsBasedOnSelectedRoles();
}

void ChatRecordForm::releaseRole(const QString &id)
{
    selectedRoleIds.removeAll(id);
    if (selectedRoleIds.isEmpty()) {
        rolePlayEnabled = false;
        allowNewTopic = true;
    }
    _updateSettingsBasedOnSelectedRoles();
}

void ChatRecordForm::_updateSettingsBasedOnSelectedRoles()
{
    // Exactly one role matches neither branch and leaves the settings alone. With a default ratio
    // of 70, the first role keeps 70, a second sets 100, going back to one stays at 100, and
    // releasing the last gives 50.
    if (selectedRoleIds.size() >= 2) {
        chatDisplayRatio = 100;
        longTermMemoryEnabled = false;
        allowNewTopic = false;
    } else if (selectedRoleIds.isEmpty()) {
        chatDisplayRatio = 50;
        longTermMemoryEnabled = false;
        allowNewTopic = true;
    }
}

void ChatRecordForm::setRolePlayEnabled(bool enabled)
{
    rolePlayEnabled = enabled;
    // The chosen roles stay in the list, so switching role play on again finds them.
    if (!enabled)
        allowNewTopic = true;
}

void ChatRecordForm::chooseMask(const QString &id)
{
    selectedMaskId = id;
}

void ChatRecordForm::releaseMask(const QString &id)
{
    // Only the current mask can be released: after choosing "a" and then "b", a release of "a"
    // leaves "b" in place.
    if (selectedMaskId == id)
        selectedMaskId.reset();
}

void ChatRecordForm::chooseApi(const QString &id)
{
    selectedApiId = id;
}

QString ChatRecordForm::rolesLabel() const
{
    if (!groupChatEnabled)
        return T::pick("选择角色（单选）", "Select roles (single)");
    if (isGroup()) {
        const QString n = QString::number(selectedRoleIds.size());
        return T::pick(QStringLiteral("选择群聊角色（已选择") + n + QStringLiteral("个，群聊模式）"),
                       QStringLiteral("Select group chat roles (selected ") + n +
                           QStringLiteral(" people, group chat mode)"));
    }
    return T::pick("选择角色（单选或多选）", "Select roles (single or multi)");
}

QString ChatRecordForm::displayRatioText() const
{
    if (chatDisplayRatio == 100)
        return T::pick("聊天占据全部屏幕空间", "Chat occupies all screen space");
    // The cast drops the fraction, so 66.7 shows as 66, and 99.9 shows as 99 rather than as the
    // full-screen text.
    const QString n = QString::number(qint64(chatDisplayRatio));
    return T::pick(QStringLiteral("聊天占据 ") + n + QStringLiteral("% 的屏幕空间"),
                   QStringLiteral("Chat occupies ") + n + QStringLiteral("% of the screen space"));
}

} // namespace vanti
