#include "settings/SettingsStore.h"

#include "platform/Bilingual.h"
#include "platform/Log.h"
#include "platform/PreferenceStore.h"
#include "platform/VantiError.h"

namespace vanti::ui {

namespace {

QList<Record> decodeList(const QString &text)
{
    auto parsed = json::tryParse(text);
    if (!parsed || !parsed->is_array())
        throw VantiError(T::pick("配置数据已损坏", "The stored configuration is damaged"));
    QList<Record> out;
    for (const auto &item : *parsed) {
        if (!item.is_object())
            throw VantiError(T::pick("配置数据已损坏", "The stored configuration is damaged"));
        out.append(item);
    }
    return out;
}

QString encodeList(const QList<Record> &list)
{
    Record array = Record::array();
    for (const auto &item : list)
        array.push_back(item);
    return json::dumpQ(array);
}

} // namespace

SettingsStore::SettingsStore(PreferenceStore &prefs) : m_prefs(prefs) {}

SettingsStore::SettingsStore() : m_prefs(PreferenceStore::instance()) {}

QList<Record> SettingsStore::getApiConfigs() const
{
    const auto text = m_prefs.getString(QStringLiteral("api_configs"));
    if (!text) {
        Record seed = Record::object();
        seed["id"] = "siliconflow";
        seed["name"] = "Swipe left to edit name and key";
        seed["apiKey"] = "";
        seed["apiBaseUrl"] = "https://api.siliconflow.cn/v1";
        seed["chatModel"] = "deepseek-ai/DeepSeek-V3";
        seed["isActive"] = "true";
        return {seed};
    }
    return decodeList(*text);
}

bool SettingsStore::saveApiConfigs(const QList<Record> &configs)
{
    return m_prefs.setString(QStringLiteral("api_configs"), encodeList(configs));
}

QList<Record> SettingsStore::getMaskConfigs() const
{
    const auto text = m_prefs.getString(QStringLiteral("mask_configs"));
    if (!text)
        return {};
    try {
        return decodeList(*text);
    } catch (const VantiError &) {
        qCWarning(lcStorage) << "mask_configs is not a list of objects";
        return {};
    }
}

bool SettingsStore::saveMaskConfigs(const QList<Record> &masks)
{
    return m_prefs.setString(QStringLiteral("mask_configs"), encodeList(masks));
}

bool SettingsStore::isLabEnabled() const
{
    return m_prefs.boolean(QStringLiteral("lab_enabled"), false);
}

bool SettingsStore::getGroupChatEnabled() const
{
    return m_prefs.boolean(QStringLiteral("group_chat_enabled"), false);
}

bool SettingsStore::saveGroupChatEnabled(bool enabled)
{
    return m_prefs.setBool(QStringLiteral("group_chat_enabled"), enabled);
}

bool SettingsStore::isFloatingBallEnabled() const
{
    return m_prefs.boolean(QStringLiteral("floating_ball_enabled"), false);
}

bool SettingsStore::setFloatingBallEnabled(bool enabled)
{
    return m_prefs.setBool(QStringLiteral("floating_ball_enabled"), enabled);
}

ChatSettingsValues SettingsStore::getChatSettings() const
{
    ChatSettingsValues v;
    v.systemPrompt = m_prefs.string(QStringLiteral("system_prompt"));
    v.historyCount = m_prefs.integer(QStringLiteral("history_count"), 10);
    v.maxTokens = m_prefs.integer(QStringLiteral("max_tokens"), 10000);
    v.enableTemperature = m_prefs.boolean(QStringLiteral("enable_temperature"), false);
    v.temperature = m_prefs.number(QStringLiteral("temperature"), 0.0);
    v.groupHistoryCount = m_prefs.integer(QStringLiteral("group_chat_history_count"), 20);
    v.groupMaxTokens = m_prefs.integer(QStringLiteral("group_chat_max_tokens"), 20000);
    v.messagePageSize = m_prefs.integer(QStringLiteral("chat_message_page_size"), 100);
    return v;
}

bool SettingsStore::saveChatSettings(const ChatSettingsValues &v)
{
    bool ok = m_prefs.setString(QStringLiteral("system_prompt"), v.systemPrompt);
    ok = m_prefs.setInt(QStringLiteral("history_count"), v.historyCount) && ok;
    ok = m_prefs.setInt(QStringLiteral("max_tokens"), v.maxTokens) && ok;
    ok = m_prefs.setBool(QStringLiteral("enable_temperature"), v.enableTemperature) && ok;
    ok = m_prefs.setDouble(QStringLiteral("temperature"), v.temperature) && ok;
    ok = m_prefs.setInt(QStringLiteral("group_chat_history_count"), v.groupHistoryCount) && ok;
    ok = m_prefs.setInt(QStringLiteral("group_chat_max_tokens"), v.groupMaxTokens) && ok;
    ok = m_prefs.setInt(QStringLiteral("chat_message_page_size"), v.messagePageSize) && ok;
    return ok;
}

std::optional<QString> SettingsStore::getHomeApiUrls() const
{
    return m_prefs.getString(QStringLiteral("home_api_urls"));
}

bool SettingsStore::saveHomeApiUrls(const QString &json)
{
    return m_prefs.setString(QStringLiteral("home_api_urls"), json);
}

} // namespace vanti::ui
