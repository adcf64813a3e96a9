/*
 * Builds the messages for a setting that could not be saved or read. Both functions look the
 * preference key up in one table and put the name found there into a sentence in either language;
 * a key the table lacks gets a general sentence.
 */
#include "core/storage/SettingNames.h"

#include "core/platform/Bilingual.h"

#include <QLatin1StringView>

namespace vanti {

namespace {

// The names are placed in the middle of both sentences, so the English one has to read well after
// "Saving the " and "Cannot read the stored ".
struct Name
{
    const char *key; // a key, or the start of a family of keys ending in "_"
    const char *zh;
    const char *en;
};

// What the user made and would miss: the lists and the choices among them. Single switches and
// numbers stay "the settings".
constexpr Name kNames[] = {
    {"role_configs", "角色列表", "role list"},
    {"mask_configs", "面具列表", "mask list"},
    {"api_configs", "API配置", "API configurations"},
    {"injected_prompts", "注入提示词", "injected prompts"},
    {"custom_prompts", "自定义提示词", "custom prompts"},
    {"common_texts", "常用语", "common texts"},
    {"shortcut_favorites", "快捷方式", "shortcuts"},
    {"knowledge_books_meta", "知识库分组", "knowledge book groups"},
    {"selected_knowledge_books", "已选知识库", "selected knowledge books"},
    {"default_display_settings", "默认显示设置", "default display settings"},
    {"draft_messages", "草稿", "drafts"},
    {"search_keyword_history", "搜索记录", "search history"},
    {"moments_auto_config_", "朋友圈自动发布设置", "moments auto posting settings"},
};

// A table key ending in "_" matches by its start, any other only as a whole:
// "moments_auto_config_7" is found, "role_configs_old" is not. The first match wins, and null
// means the key has no name of its own.
const Name *nameOf(const QString &key)
{
    for (const Name &name : kNames) {
        const QLatin1StringView known(name.key);
        if (known.endsWith(u'_') ? key.startsWith(known) : key == known)
            return &name;
    }
    return nullptr;
}

} // namespace

QString SettingNames::savingFailed(const QString &key)
{
    if (const Name *name = nameOf(key))
        return T::pick(QStringLiteral("保存") + QString::fromUtf8(name->zh) +
                           QStringLiteral("失败"),
                       QStringLiteral("Saving the ") + QString::fromUtf8(name->en) +
                           QStringLiteral(" failed"));
    return T::pick("保存设置失败", "Saving the settings failed");
}

QString SettingNames::cannotRead(const QString &key)
{
    if (const Name *name = nameOf(key))
        return T::pick(QStringLiteral("无法读取已保存的") + QString::fromUtf8(name->zh),
                       QStringLiteral("Cannot read the stored ") + QString::fromUtf8(name->en));
    return T::pick("无法读取已保存的设置", "Cannot read the stored settings");
}

} // namespace vanti
