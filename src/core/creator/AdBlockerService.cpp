/*
 * Keeps hiding rules in memory and picks the CSS selectors that apply to a page address. One
 * shared instance holds the switch and the rules: initialize takes the switch from the
 * preferences, addTestRule fills the list, and getCssRulesForUrl splits each rule at its separator
 * and tests the domain part.
 */
#include "core/creator/AdBlockerService.h"

#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"

#include <QUrl>

namespace vanti {

namespace {
const QString kSeparator = QStringLiteral("##");
const QString kEnabledKey = QStringLiteral("ad_blocker_enabled");
} // namespace

AdBlockerService &AdBlockerService::instance()
{
    static AdBlockerService service;
    return service;
}

QCoro::Task<void> AdBlockerService::initialize()
{
    // The store answers from memory; nothing here waits.
    _loadSettings();
    co_return;
}

void AdBlockerService::_loadSettings()
{
    const PreferenceStore &store = PreferenceStore::instance();
    if (!store.contains(kEnabledKey)) {
        m_enabled = true;
        return;
    }
    if (const std::optional<bool> stored = store.getBool(kEnabledKey))
        m_enabled = *stored;
    else
        qCWarning(lcShell) << "ad blocker: \"ad_blocker_enabled\" is not a bool; kept"
                           << m_enabled;
}

void AdBlockerService::addTestRule(const QString &rule)
{
    if (!rule.contains(kSeparator) || m_rules.contains(rule))
        return;
    m_rules << rule;
}

QStringList AdBlockerService::getCssRulesForUrl(const QString &url) const
{
    QStringList selectors;
    if (!m_enabled || url.isEmpty())
        return selectors;
    for (const QString &rule : m_rules) {
        // For example "pixiv.net###top" splits into "pixiv.net" and "#top". A rule with another
        // "##" further on gives three parts and is passed over.
        const QStringList parts = rule.split(kSeparator);
        if (parts.size() != 2)
            continue;
        if (_isDomainMatch(url, parts[0]))
            selectors << parts[1];
    }
    return selectors;
}

bool AdBlockerService::_isDomainMatch(const QString &url, const QString &domain)
{
    if (domain.isEmpty())
        return true;
    const QString wanted = domain.toLower();
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return url.toLower().contains(wanted);
    const QString host = parsed.host().toLower();
    return host == wanted || host.endsWith(QLatin1Char('.') + wanted);
}

void AdBlockerService::resetForTests()
{
    m_enabled = true;
    m_rules.clear();
}

} // namespace vanti
