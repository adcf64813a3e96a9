#pragma once

#include <QString>

namespace vanti {

// Messages about a stored setting in the user's words: a preference key ("role_configs") is the
// program's name for it and never reaches a message. Lists the user builds up (roles, masks,
// API configurations, prompts, common texts, knowledge book groups, ...) are named; any other
// key is "the settings".
class SettingNames
{
public:
    // "Saving the role list failed" / "保存角色列表失败"; "Saving the settings failed" /
    // "保存设置失败" for a key without a name of its own.
    static QString savingFailed(const QString &key);
    // "Cannot read the stored role list" / "无法读取已保存的角色列表"; "Cannot read the stored
    // settings" / "无法读取已保存的设置" for a key without a name of its own.
    static QString cannotRead(const QString &key);
};

} // namespace vanti
