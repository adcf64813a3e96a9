/*
 * Holds the text catalogue that matches the effective locale and swaps it when that locale
 * changes. initialize() subscribes to LocaleService::localeChanged and then loads once by hand;
 * from there each signal runs through updateLocalizations(), which replaces the shared pointer
 * before emitting localizationChanged, so slots calling current() already get the new texts.
 */
#include "core/shell/GlobalLocalizationService.h"

#include "core/shell/LocaleService.h"

namespace vanti {

namespace {
GlobalLocalizationService *g_localizationInstance = nullptr;
std::unique_ptr<GlobalLocalizationService> g_localizationOwned;
} // namespace

GlobalLocalizationService &GlobalLocalizationService::instance()
{
    if (!g_localizationInstance) {
        g_localizationOwned = std::make_unique<GlobalLocalizationService>();
        g_localizationInstance = g_localizationOwned.get();
    }
    return *g_localizationInstance;
}

void GlobalLocalizationService::setInstance(GlobalLocalizationService *service)
{
    // The built-in instance survives only when it is itself passed in, since resetting it then
    // would leave the pointer below dangling. After null, the next instance() builds a new one.
    if (service != g_localizationOwned.get())
        g_localizationOwned.reset();
    g_localizationInstance = service;
}

GlobalLocalizationService::GlobalLocalizationService(QObject *parent) : QObject(parent) {}

void GlobalLocalizationService::initialize()
{
    LocaleService &locale = LocaleService::instance();
    // A second initialize() must not connect again, or one locale change would emit
    // localizationChanged twice.
    if (!m_following) {
        m_following = true;
        connect(&locale, &LocaleService::localeChanged, this,
                [this](const QLocale &effective, bool) { updateLocalizations(effective); });
    }
    updateLocalizations(locale.effectiveLocale());
}

std::shared_ptr<const AppLocalizations> GlobalLocalizationService::current() const
{
    if (m_current)
        return m_current;
    static const auto english = std::make_shared<const AppLocalizationsEn>();
    return english;
}

void GlobalLocalizationService::updateLocalizations(const QLocale &locale)
{
    // Only "zh" is Chinese; every other language gets the English catalogue.
    if (locale.name().section(u'_', 0, 0) == QLatin1String("zh"))
        m_current = std::make_shared<const AppLocalizationsZh>();
    else
        m_current = std::make_shared<const AppLocalizationsEn>();
    Q_EMIT localizationChanged();
}

} // namespace vanti
