// Moments settings: the global moments config and the per-role auto config.
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/JsonPreference.h"
#include "core/storage/StorageHelpers.h"
#include "core/storage/StorageService.h"

#include <QCoroFuture>
#include <QFuture>

namespace vanti {

using namespace storage_detail;

namespace {
const QString kMaxChatRecords = QStringLiteral("moments_max_chat_records");
const QString kEnableImages = QStringLiteral("moments_enable_image_generation");
const QString kUnsplashKey = QStringLiteral("moments_unsplash_access_key");
const QString kSelectedApi = QStringLiteral("moments_selected_api_id");
const QString kSelectedChat = QStringLiteral("moments_selected_chat_id");

// Each role has its own preference: role "r1" uses "moments_auto_config_r1".
QString autoConfigKey(const QString &roleId)
{
    return QStringLiteral("moments_auto_config_") + roleId;
}

// Keeps "not set" apart from "set to empty": nullopt becomes JSON null, an empty string stays "".
Record textOrNull(const std::optional<QString> &value)
{
    return value ? Record(toStd(*value)) : Record();
}
} // namespace

// Assembled from the single getters, so their fallbacks apply here too. The two selected ids are
// null when their keys are absent, while the access key is then an empty string.
Record StorageService::getMomentsConfig() const
{
    Record config = Record::object();
    config["maxChatRecords"] = getMomentsMaxChatRecords();
    config["enableImageGeneration"] = getMomentsEnableImageGeneration();
    config["unsplashAccessKey"] = toStd(getMomentsUnsplashAccessKey());
    config["selectedApiId"] = textOrNull(getMomentsSelectedApiId());
    config["selectedChatId"] = textOrNull(getMomentsSelectedChatId());
    return config;
}

// The values are taken by value, so they outlive the caller's object while the coroutine waits.
QCoro::Task<void> StorageService::saveMomentsConfig(MomentsConfigValues values)
{
    PreferenceStore &store = prefs();
    // All five changes are handed to the store before the first wait, in the order listed. A
    // failure noticed later therefore does not stop the remaining ones from being submitted. An
    // empty chat id removes its key, whereas an empty API id is stored as it is.
    const QList<std::pair<QString, QFuture<bool>>> writes{
        {kEnableImages, store.setBoolLater(kEnableImages, values.enableImageGeneration)},
        {kMaxChatRecords, store.setIntLater(kMaxChatRecords, values.maxChatRecords)},
        {kSelectedApi, values.selectedApiId ? store.setStringLater(kSelectedApi, *values.selectedApiId)
                                            : store.removeLater(kSelectedApi)},
        {kSelectedChat, values.selectedChatId && !values.selectedChatId->isEmpty()
                            ? store.setStringLater(kSelectedChat, *values.selectedChatId)
                            : store.removeLater(kSelectedChat)},
        {kUnsplashKey, store.setStringLater(kUnsplashKey, values.unsplashAccessKey)},
    };
    for (const auto &[key, write] : writes) {
        // The list is const, so a copy is awaited; copies of a QFuture share the same result.
        QFuture<bool> written = write;
        // The key goes along so that each result is checked against the preference it belongs to.
        requireWritten(co_await written, key);
    }
}

int StorageService::getMomentsMaxChatRecords() const
{
    // 20 is the fallback handed to the store for when it has no number to give.
    return int(prefs().integer(kMaxChatRecords, 20));
}

void StorageService::saveMomentsMaxChatRecords(int value)
{
    writtenLater(prefs().setIntLater(kMaxChatRecords, value), kMaxChatRecords);
}

bool StorageService::getMomentsEnableImageGeneration() const
{
    return prefs().boolean(kEnableImages, false);
}

void StorageService::saveMomentsEnableImageGeneration(bool value)
{
    writtenLater(prefs().setBoolLater(kEnableImages, value), kEnableImages);
}

QString StorageService::getMomentsUnsplashAccessKey() const
{
    return prefs().string(kUnsplashKey, QString());
}

void StorageService::saveMomentsUnsplashAccessKey(const QString &value)
{
    writtenLater(prefs().setStringLater(kUnsplashKey, value), kUnsplashKey);
}

std::optional<QString> StorageService::getMomentsSelectedApiId() const
{
    return prefs().getString(kSelectedApi);
}

// Only nullopt removes the key. An empty string is stored, so the getter can return an empty id
// that is still a set value.
void StorageService::saveMomentsSelectedApiId(const std::optional<QString> &value)
{
    if (!value)
        writtenLater(prefs().removeLater(kSelectedApi), kSelectedApi);
    else
        writtenLater(prefs().setStringLater(kSelectedApi, *value), kSelectedApi);
}

std::optional<QString> StorageService::getMomentsSelectedChatId() const
{
    return prefs().getString(kSelectedChat);
}

// Here an empty id counts as no selection and removes the key, as in saveMomentsConfig, so neither
// path stores an empty chat id.
void StorageService::saveMomentsSelectedChatId(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        writtenLater(prefs().removeLater(kSelectedChat), kSelectedChat);
    else
        writtenLater(prefs().setStringLater(kSelectedChat, *value), kSelectedChat);
}

// Three groups at 9.0, 13.0 and 20.0, each switched off, with notification on and no last run. The
// outer switch is off as well, so a role without a stored config starts disabled.
Record StorageService::defaultMomentsAutoConfig()
{
    Record groups = Record::array();
    for (double hour : {9.0, 13.0, 20.0})
        groups.push_back(
            Record{{"hour", hour}, {"enabled", false}, {"notify", true}, {"lastRunDate", nullptr}});
    return Record{{"enabled", false}, {"groups", groups}};
}

// The default is returned when no config could be read, but it is not saved. A stored config is
// returned whole and not merged with the default, so a key it lacks stays missing.
Record StorageService::getMomentsAutoConfig(const QString &roleId) const
{
    const auto read =
        JsonPreference::read(prefs(), autoConfigKey(roleId), JsonPreference::Shape::Object);
    if (!read.readable())
        qCWarning(lcStorage) << "moments auto config of" << roleId << "unreadable:" << read.error;
    return read.value ? *read.value : defaultMomentsAutoConfig();
}

void StorageService::saveMomentsAutoConfig(const QString &roleId, const Record &config)
{
    // Built once, so the write and the key reported with it cannot differ.
    const QString key = autoConfigKey(roleId);
    writtenLater(JsonPreference::writeLater(prefs(), key, config, JsonPreference::Shape::Object), key);
}

} // namespace vanti
