/*
 * Reads and writes settings through StorageService, and the home address list directly through
 * PreferenceStore; both must work on the same store. Saves through the facade run inside
 * written(), which turns a thrown exception into a finished false, so callers have a single result
 * to wait for. The two switches also go through writeOrRestore, which gets the earlier value to
 * return to. The chat settings are set one group after another and then flushed together.
 */
#include "ui/settings/SettingsStore.h"

#include "core/platform/Log.h"
#include "core/platform/PreferenceRollback.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"

#include <algorithm>
#include <limits>

namespace vanti::ui {

namespace {

const QString kHomeApiUrls = QStringLiteral("home_api_urls");

// Runs a facade save; one refused before anything changed is logged and answered as a
// finished false.
template<typename Write>
QFuture<bool> written(const char *what, Write &&write)
{
    // Catches only what is thrown while the save is being started. A write that fails later
    // reports it through the result of the returned future.
    try {
        return write();
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "saving" << what << "failed:" << e.what();
        return QtFuture::makeReadyFuture(false);
    }
}

// The stored counts are 32-bit; the dialog accepts up to the largest 64-bit integer. A larger
// count is kept as the largest the store holds rather than wrapped into a negative one.
int storedCount(qint64 count)
{
    // Example: 3000000000 becomes 2147483647, where a plain conversion would give -1294967296. The
    // explicit qint64 makes all three values one type, so the comparison happens before anything
    // is narrowed.
    return int(std::clamp<qint64>(count, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

} // namespace

SettingsStore::SettingsStore(PreferenceStore &prefs)
    : m_prefs(prefs), m_storage(std::make_unique<StorageService>())
{
    // The home address list goes through m_prefs and the rest through m_storage; with two
    // different stores, one flush would not cover both. The check runs only in builds with
    // assertions on.
    Q_ASSERT(&m_prefs == &m_storage->prefs());
}

SettingsStore::SettingsStore() : SettingsStore(PreferenceStore::instance()) {}

// Defined here because StorageService is only declared in the header, and the unique_ptr needs the
// complete type to delete it.
SettingsStore::~SettingsStore() = default;

QList<Record> SettingsStore::getApiConfigs() const
{
    return m_storage->getApiConfigs();
}

QFuture<bool> SettingsStore::saveApiConfigs(const QList<Record> &configs)
{
    return written("api_configs", [&] { return m_storage->saveApiConfigs(configs); });
}

QList<Record> SettingsStore::getMaskConfigs() const
{
    // An unreadable list is logged and answered as an empty one, so the caller cannot tell the two
    // apart. getApiConfigs() lets the exception through instead.
    try {
        return m_storage->getMaskConfigs();
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "mask_configs unreadable:" << e.what();
        return {};
    }
}

QFuture<bool> SettingsStore::saveMaskConfigs(const QList<Record> &masks)
{
    return written("mask_configs", [&] { return m_storage->saveMaskConfigs(masks); });
}

bool SettingsStore::isLabEnabled() const
{
    return m_storage->isLabEnabled();
}

bool SettingsStore::getGroupChatEnabled() const
{
    return m_storage->getGroupChatEnabled();
}

QFuture<bool> SettingsStore::saveGroupChatEnabled(bool enabled)
{
    return written("group_chat_enabled", [&] {
        // The current value is read before the save and is what comes back if the write fails:
        // with false stored and true asked for, a failure restores false. The lambda makes its own
        // StorageService and captures nothing, so it does not depend on this object, which
        // LabSettingsPage creates as a temporary.
        return writeOrRestore(m_prefs, QStringLiteral("group_chat_enabled"),
                              m_prefs.getBool(QStringLiteral("group_chat_enabled")), enabled,
                              [](bool on) { return StorageService().saveGroupChatEnabled(on); });
    });
}

bool SettingsStore::isFloatingBallEnabled() const
{
    return m_storage->isFloatingBallEnabled();
}

QFuture<bool> SettingsStore::setFloatingBallEnabled(bool enabled)
{
    return written("floating_ball_enabled", [&] {
        return writeOrRestore(m_prefs, QStringLiteral("floating_ball_enabled"),
                              m_prefs.getBool(QStringLiteral("floating_ball_enabled")), enabled,
                              [](bool on) { return StorageService().setFloatingBallEnabled(on); });
    });
}

ChatSettingsValues SettingsStore::getChatSettings() const
{
    ChatSettingsValues v;
    // A prompt that was never stored reads as empty text, the same as one stored empty.
    v.systemPrompt = m_storage->getSystemPrompt().value_or(QString());
    v.historyCount = m_storage->getHistoryCount();
    v.maxTokens = m_storage->getMaxTokens();
    v.enableTemperature = m_storage->getEnableTemperature();
    v.temperature = m_storage->getTemperature();
    v.groupHistoryCount = m_storage->getGroupChatHistoryCount();
    v.groupMaxTokens = m_storage->getGroupChatMaxTokens();
    v.messagePageSize = m_storage->getChatMessagePageSize();
    return v;
}

QFuture<bool> SettingsStore::saveChatSettings(const ChatSettingsValues &v)
{
    return written("chat settings", [&] {
        // These calls come before the flush so that the write it starts holds all the values. The
        // counts are limited to the 32-bit range on the way; the temperature and its switch pass
        // unchanged.
        m_storage->saveSystemPrompt(v.systemPrompt, storedCount(v.historyCount),
                                    storedCount(v.maxTokens), v.enableTemperature, v.temperature);
        m_storage->saveGroupChatSettings(storedCount(v.groupHistoryCount),
                                         storedCount(v.groupMaxTokens));
        m_storage->setChatMessagePageSize(storedCount(v.messagePageSize));
        // All of them in the one write that starts now.
        return m_prefs.flushAsync();
    });
}

std::optional<QString> SettingsStore::getHomeApiUrls() const
{
    return m_prefs.getString(kHomeApiUrls);
}

QFuture<bool> SettingsStore::saveHomeApiUrls(const QString &json)
{
    // The value must be set before the flush, or the write would start without it. The flush's own
    // future is the answer.
    m_prefs.setStringLater(kHomeApiUrls, json);
    return m_prefs.flushAsync();
}

} // namespace vanti::ui
