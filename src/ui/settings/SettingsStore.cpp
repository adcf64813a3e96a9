#include "ui/settings/SettingsStore.h"

#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"

#include <algorithm>
#include <limits>

namespace vanti::ui {

namespace {

const QString kHomeApiUrls = QStringLiteral("home_api_urls");

// Runs a facade write; a refused write is logged and answered as false.
template<typename Write>
bool written(const char *what, Write &&write)
{
    try {
        write();
        return true;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "saving" << what << "failed:" << e.what();
        return false;
    }
}

// The stored counts are 32-bit; the dialog accepts up to the largest 64-bit integer. A larger
// count is kept as the largest the store holds rather than wrapped into a negative one.
int storedCount(qint64 count)
{
    return int(std::clamp<qint64>(count, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

} // namespace

SettingsStore::SettingsStore(PreferenceStore &prefs)
    : m_prefs(prefs), m_storage(std::make_unique<StorageService>())
{
    Q_ASSERT(&m_prefs == &m_storage->prefs());
}

SettingsStore::SettingsStore() : SettingsStore(PreferenceStore::instance()) {}

SettingsStore::~SettingsStore() = default;

QList<Record> SettingsStore::getApiConfigs() const
{
    return m_storage->getApiConfigs();
}

bool SettingsStore::saveApiConfigs(const QList<Record> &configs)
{
    return written("api_configs", [&] { m_storage->saveApiConfigs(configs); });
}

QList<Record> SettingsStore::getMaskConfigs() const
{
    try {
        return m_storage->getMaskConfigs();
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "mask_configs unreadable:" << e.what();
        return {};
    }
}

bool SettingsStore::saveMaskConfigs(const QList<Record> &masks)
{
    return written("mask_configs", [&] { m_storage->saveMaskConfigs(masks); });
}

bool SettingsStore::isLabEnabled() const
{
    return m_storage->isLabEnabled();
}

bool SettingsStore::getGroupChatEnabled() const
{
    return m_storage->getGroupChatEnabled();
}

bool SettingsStore::saveGroupChatEnabled(bool enabled)
{
    return written("group_chat_enabled", [&] { m_storage->saveGroupChatEnabled(enabled); });
}

bool SettingsStore::isFloatingBallEnabled() const
{
    return m_storage->isFloatingBallEnabled();
}

bool SettingsStore::setFloatingBallEnabled(bool enabled)
{
    return written("floating_ball_enabled", [&] { m_storage->setFloatingBallEnabled(enabled); });
}

ChatSettingsValues SettingsStore::getChatSettings() const
{
    ChatSettingsValues v;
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

bool SettingsStore::saveChatSettings(const ChatSettingsValues &v)
{
    // Strictly in this order; a refused write stops the chain so that nothing after it claims
    // to be stored.
    return written("chat settings", [&] {
        m_storage->saveSystemPrompt(v.systemPrompt, storedCount(v.historyCount),
                                    storedCount(v.maxTokens), v.enableTemperature, v.temperature);
        m_storage->saveGroupChatSettings(storedCount(v.groupHistoryCount),
                                         storedCount(v.groupMaxTokens));
        m_storage->setChatMessagePageSize(storedCount(v.messagePageSize));
    });
}

std::optional<QString> SettingsStore::getHomeApiUrls() const
{
    return m_prefs.getString(kHomeApiUrls);
}

bool SettingsStore::saveHomeApiUrls(const QString &json)
{
    return m_prefs.setString(kHomeApiUrls, json);
}

} // namespace vanti::ui
