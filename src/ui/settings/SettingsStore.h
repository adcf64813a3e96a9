#pragma once

#include "core/platform/Json.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <optional>

#include <memory>

namespace vanti {
class PreferenceStore;
class StorageService;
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

// The one place where the settings pages read and write preferences. Each accessor delegates
// to the storage facade operation of the same name; the adapter turns the facade's thrown
// write failures into a logged `false`, so that a page can report them without a try block.
class SettingsStore
{
public:
    // `prefs` must be the process-wide store: the storage facade always works on that one.
    explicit SettingsStore(PreferenceStore &prefs);
    // Over the process-wide preference store.
    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    PreferenceStore &prefs() const { return m_prefs; }

    // "api_configs": a JSON list of text maps; a one-entry seed list when absent. Throws
    // VantiError when the stored value is not a list of objects.
    QList<Record> getApiConfigs() const;
    // Every save is in memory at once and written with the preference store's next write, off
    // the UI thread; the future completes with whether it reached the disk (false at once for
    // a save refused before anything changed).
    QFuture<bool> saveApiConfigs(const QList<Record> &configs);

    // "mask_configs": a JSON list of text maps, empty when absent or unreadable (an unreadable
    // list is kept aside by the storage before anything overwrites it).
    QList<Record> getMaskConfigs() const;
    QFuture<bool> saveMaskConfigs(const QList<Record> &masks);

    bool isLabEnabled() const;
    bool getGroupChatEnabled() const;
    // A switch that cannot be written goes back in memory too, so that no later write keeps a
    // choice the user was told was lost.
    QFuture<bool> saveGroupChatEnabled(bool enabled);
    bool isFloatingBallEnabled() const;
    QFuture<bool> setFloatingBallEnabled(bool enabled);

    ChatSettingsValues getChatSettings() const;
    // Writes the single-role settings, the group ones and the page size, at once, in one write.
    QFuture<bool> saveChatSettings(const ChatSettingsValues &values);

    // "home_api_urls": the stored text, none when absent.
    std::optional<QString> getHomeApiUrls() const;
    // Written at once, on the preference store's worker; completes with whether it was.
    QFuture<bool> saveHomeApiUrls(const QString &json);

private:
    PreferenceStore &m_prefs;
    std::unique_ptr<StorageService> m_storage;
};

} // namespace vanti::ui
