// API, role and mask configs: lists of text maps under one preference key each.
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/ApiConfigList.h"
#include "core/storage/JsonPreference.h"
#include "core/storage/RecycleBinHook.h"
#include "core/storage/StorageHelpers.h"
#include "core/storage/StorageService.h"

#include <QCoroFuture>
#include <atomic>

namespace vanti {

using namespace storage_detail;
using Shape = JsonPreference::Shape;

namespace {
const QString kApiConfigs = QStringLiteral("api_configs");
const QString kRoleConfigs = QStringLiteral("role_configs");
const QString kMaskConfigs = QStringLiteral("mask_configs");

// The list read from a key's value (nothing: no such key), or VantiError when the stored value
// cannot be read. Touches no shared state: may run on a worker.
std::optional<QList<Record>> configListFrom(JsonPreference::Read read, bool exists,
                                            const QString &key)
{
    if (!read.present && !exists)
        return std::nullopt;
    if (!read.present) { // stored as an empty text
        qCWarning(lcStorage) << "stored" << key << "unreadable: an empty text";
        throw VantiError(SettingNames::cannotRead(key));
    }
    if (!read.value) {
        qCWarning(lcStorage) << "stored" << key << "unreadable:" << read.error;
        throw VantiError(SettingNames::cannotRead(key));
    }
    return toList(std::move(*read.value));
}

// A list of text maps, or VantiError when the stored value cannot be read.
std::optional<QList<Record>> readConfigList(const PreferenceStore &store, const QString &key)
{
    return configListFrom(JsonPreference::read(store, key, Shape::ListOfTextMaps),
                          store.contains(key), key);
}

bool sameId(const Record &config, const QString &id)
{
    const auto it = config.find("id");
    return it != config.end() && it->is_string() && toQ(it->get_ref<const std::string &>()) == id;
}
} // namespace

// ---- API configs ----

QList<Record> StorageService::getApiConfigs() const
{
    if (auto stored = readConfigList(prefs(), kApiConfigs))
        return *stored;
    // Nothing saved yet: the seed is rebuilt on every read so that it is never stored by a read.
    return {ApiConfigList::seedConfig()};
}

Record StorageService::getActiveApiConfig() const
{
    for (const Record &config : getApiConfigs())
        if (ApiConfigList::isActive(config))
            return config;
    return Record::object();
}

Record StorageService::getDefaultApiConfig() const
{
    const QList<Record> configs = getApiConfigs();
    if (configs.isEmpty())
        throw VantiError(T::pick("暂无API配置", "No API configs"));
    for (const Record &config : configs)
        if (ApiConfigList::isActive(config))
            return config;
    return configs.first();
}

QFuture<bool> StorageService::saveApiConfigs(const QList<Record> &configs)
{
    return writtenLater(
        JsonPreference::writeLater(prefs(), kApiConfigs, toArray(configs), Shape::ListOfTextMaps),
        kApiConfigs);
}

// ---- Role configs ----

QList<Record> StorageService::getRoleConfigs() const
{
    return readConfigList(prefs(), kRoleConfigs).value_or(QList<Record>());
}

std::optional<Record> StorageService::getRoleConfig(const std::optional<QString> &id) const
{
    if (!id)
        return std::nullopt;
    for (const Record &role : getRoleConfigs())
        if (sameId(role, *id))
            return role;
    return std::nullopt;
}

QFuture<bool> StorageService::saveRoleConfigs(const QList<Record> &roles)
{
    return writtenLater(
        JsonPreference::writeLater(prefs(), kRoleConfigs, toArray(roles), Shape::ListOfTextMaps),
        kRoleConfigs);
}

QCoro::Task<bool> StorageService::changeRoleConfigs(std::function<bool(QList<Record> &)> change,
                                                    WriteWait wait)
{
    auto changed = std::make_shared<std::atomic<bool>>(false);
    auto changing = JsonPreference::changeReadOnWorker(
        prefs(), kRoleConfigs, Shape::ListOfTextMaps,
        [change = std::move(change), changed](JsonPreference::Read &read,
                                              bool exists) -> std::optional<Record> {
            QList<Record> roles =
                configListFrom(std::move(read), exists, kRoleConfigs).value_or(QList<Record>());
            changed->store(change(roles));
            if (!changed->load())
                return std::nullopt;
            return toArray(roles);
        });
    const std::optional<QFuture<bool>> written = co_await changing;
    if (written && wait == WriteWait::InMemory) {
        writtenLater(*written, kRoleConfigs);
    } else if (written) {
        // Completes once a refused list has left memory again.
        QFuture<bool> outcome = *written;
        if (!co_await outcome) {
            qCWarning(lcStorage) << "preference write failed:" << kRoleConfigs;
            throw VantiError(SettingNames::savingFailed(kRoleConfigs));
        }
    }
    co_return changed->load();
}

QCoro::Task<void> StorageService::deleteRoleConfig(QString id)
{
    try {
        const std::optional<Record> role = getRoleConfig(id);
        if (!role) {
            qCInfo(lcStorage).noquote() << QStringLiteral("RoleConfigs - Role not found: ") + id;
            co_return;
        }
        // The copy must be safe on disk before the role leaves the list.
        co_await RecycleBinHook::keep(*role, RecycleBinHook::Kind::Role);
        // Read again: the list may have changed while the copy was written.
        QList<Record> roles = getRoleConfigs();
        roles.removeIf([&](const Record &r) { return sameId(r, id); });
        saveRoleConfigs(roles);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("RoleConfigs - Error deleting role config: ") + toQ(e.what());
    }
}

// ---- Mask configs ----

QList<Record> StorageService::getMaskConfigs() const
{
    return readConfigList(prefs(), kMaskConfigs).value_or(QList<Record>());
}

QFuture<bool> StorageService::saveMaskConfigs(const QList<Record> &masks)
{
    return writtenLater(
        JsonPreference::writeLater(prefs(), kMaskConfigs, toArray(masks), Shape::ListOfTextMaps),
        kMaskConfigs);
}

} // namespace vanti
