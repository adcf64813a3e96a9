/*
 * Stores MCP server rows and live pages in the database, and the live page settings in the
 * preference store. The database methods first await ensureDatabaseInitialized and then forward to
 * dbService, so callers need not open the database themselves. The settings are set in the store
 * and then flushed, and a failed flush becomes an exception. Reading them back is synchronous and
 * does not involve the database.
 */
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

#include <QCoroFuture>

namespace vanti {

namespace {

const QString kEnvVariablesKey = QStringLiteral("livepage_env_variables");
const QString kApiConfigIdKey = QStringLiteral("livepage_api_config_id");

// Both setting writers end here after logging their own name, so the user sees one message while
// the log tells them apart.
[[noreturn]] void throwWriteFailed()
{
    throw VantiError(T::pick("保存设置失败", "Save settings failed"));
}

} // namespace

QCoro::Task<QList<Record>> StorageService::getAllMcpServers()
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().getAllMcpServers();
}

// The row is a reference and is used only after the first suspension, so the caller must keep it
// alive until the task has finished. The same holds for the other reference parameters here.
QCoro::Task<void> StorageService::insertMcpServer(const Record &row)
{
    co_await ensureDatabaseInitialized();
    co_await dbService().insertMcpServer(row);
}

QCoro::Task<void> StorageService::updateMcpServer(const QString &id, const Record &row)
{
    co_await ensureDatabaseInitialized();
    co_await dbService().updateMcpServer(id, row);
}

QCoro::Task<void> StorageService::deleteMcpServer(const QString &id)
{
    co_await ensureDatabaseInitialized();
    co_await dbService().deleteMcpServer(id);
}

QCoro::Task<QList<Record>> StorageService::getLivePages()
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().getLivePages();
}

QCoro::Task<std::optional<Record>> StorageService::getLivePageById(const QString &id)
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().getLivePageById(id);
}

QCoro::Task<std::optional<Record>> StorageService::getLivePageBySlug(const QString &slug)
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().getLivePageBySlug(slug);
}

QCoro::Task<void> StorageService::saveLivePage(const Record &row)
{
    co_await ensureDatabaseInitialized();
    co_await dbService().saveLivePage(row);
}

QCoro::Task<void> StorageService::deleteLivePage(const QString &id)
{
    co_await ensureDatabaseInitialized();
    co_await dbService().deleteLivePage(id);
}

// The optional id is taken by value, so it lives in the coroutine and can be moved on after the
// wait.
QCoro::Task<bool> StorageService::livePageSlugExists(const QString &slug,
                                                     std::optional<QString> excludeId)
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().livePageSlugExists(slug, std::move(excludeId));
}

QCoro::Task<void> StorageService::saveLivePageEnvVariables(const Record &variables)
{
    prefs().setStringLater(kEnvVariablesKey, json::dumpQ(variables));
    // Written at once, on the store's worker.
    auto writing = prefs().flushAsync();
    // The flush result is a bool, so a failure has to be turned into an exception here. By then
    // the new value has already been handed to the store.
    if (!co_await writing) {
        qCWarning(lcStorage) << "StorageService.saveLivePageEnvVariables - write failed";
        throwWriteFailed();
    }
}

// Absent, empty or malformed content gives an empty object, never an exception for bad JSON.
Record StorageService::getLivePageEnvVariables() const
{
    Record out = Record::object();
    const auto stored = prefs().getString(kEnvVariablesKey);
    if (!stored || stored->isEmpty())
        return out;
    const auto parsed = json::tryParse(*stored);
    if (!parsed || !parsed->is_object()) {
        qCWarning(lcStorage) << "StorageService.getLivePageEnvVariables - not a JSON object";
        return out;
    }
    // Every value leaves as a string. Strings are copied without quotes and others are dumped as
    // JSON: {"A": "x", "B": 5} becomes {"A": "x", "B": "5"}.
    for (const auto &[name, value] : parsed->items())
        out[name] = value.is_string() ? value.get<std::string>() : json::dump(value);
    return out;
}

QCoro::Task<void> StorageService::setLivePageApiConfigId(const QString &id)
{
    prefs().setStringLater(kApiConfigIdKey, id);
    auto writing = prefs().flushAsync();
    if (!co_await writing) {
        qCWarning(lcStorage) << "StorageService.setLivePageApiConfigId - write failed";
        throwWriteFailed();
    }
}

std::optional<QString> StorageService::getLivePageApiConfigId() const
{
    return prefs().getString(kApiConfigIdKey);
}

// The active config is the fallback in three cases: no id is stored, no config has that id, or the
// matching config is empty.
Record StorageService::getLivePageApiConfig() const
{
    if (const auto id = getLivePageApiConfigId()) {
        for (const Record &config : getApiConfigs()) {
            if (json::getString(config, "id") == *id) {
                if (!config.empty())
                    return config;
                // The first match settles it; a later config with the same id is not considered.
                break;
            }
        }
    }
    return getActiveApiConfig();
}

} // namespace vanti
