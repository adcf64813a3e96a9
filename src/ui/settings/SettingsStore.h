#pragma once

#include "platform/Json.h"

#include <QList>
#include <QString>
#include <optional>

namespace vanti {
class PreferenceStore;
}

namespace vanti::ui {

// The eight global chat settings edited by the chat settings dialog.
struct ChatSettingsValues
{
    QString systemPrompt;
    qint64 historyCount = 10;
    qint64 maxTokens = 10000;
    bool enableTemperature = false;
    double temperature = 0.0;
    qint64 groupHistoryCount = 20;
    qint64 groupMaxTokens = 20000;
    qint64 messagePageSize = 100;
};

// The one place where the settings pages read and write preferences. Each accessor mirrors
// the storage facade operation of the same name, so that it can delegate to it later.
class SettingsStore
{
public:
    explicit SettingsStore(PreferenceStore &prefs);
    // Over the process-wide preference store.
    SettingsStore();

    PreferenceStore &prefs() const { return m_prefs; }

    // "api_configs": a JSON list of text maps; a one-entry seed list when absent. Throws
    // VantiError when the stored value is not a list of objects.
    QList<Record> getApiConfigs() const;
    bool saveApiConfigs(const QList<Record> &configs);

    // "mask_configs": a JSON list of text maps, empty when absent or unreadable.
    QList<Record> getMaskConfigs() const;
    bool saveMaskConfigs(const QList<Record> &masks);

    bool isLabEnabled() const;
    bool getGroupChatEnabled() const;
    bool saveGroupChatEnabled(bool enabled);
    bool isFloatingBallEnabled() const;
    bool setFloatingBallEnabled(bool enabled);

    ChatSettingsValues getChatSettings() const;
    // Writes the single-role settings, then the group ones, then the page size.
    bool saveChatSettings(const ChatSettingsValues &values);

    // "home_api_urls": the stored text, none when absent.
    std::optional<QString> getHomeApiUrls() const;
    bool saveHomeApiUrls(const QString &json);

private:
    PreferenceStore &m_prefs;
};

} // namespace vanti::ui
