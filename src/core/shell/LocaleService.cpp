/*
 * Keeps the chosen locale in m_current, where no value means following the system, and turns it
 * into the locale in effect. Both initialize() and setLocale() change m_current first and then
 * call announce(), which passes the result to T and to the localeChanged listeners. setLocale()
 * does not wait for the preference write: if that fails later, its callback puts the earlier
 * choice back and announces again.
 */
#include "core/shell/LocaleService.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Notifier.h"
#include "core/platform/PreferenceRollback.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/VantiError.h"

#include <memory>

namespace vanti {

namespace {
LocaleService *g_localeInstance = nullptr;
std::unique_ptr<LocaleService> g_localeOwned;
QString g_systemOverride;

const QString kSelectedLocale = QStringLiteral("selected_locale");
const QString kSystem = QStringLiteral("system");

QString languageOf(const QLocale &locale)
{
    // Drops the territory: "zh_CN" becomes "zh", and a name without an underscore comes back
    // whole.
    return locale.name().section(u'_', 0, 0);
}
} // namespace

LocaleService &LocaleService::instance()
{
    if (!g_localeInstance) {
        g_localeOwned = std::make_unique<LocaleService>();
        g_localeInstance = g_localeOwned.get();
    }
    return *g_localeInstance;
}

void LocaleService::setInstance(LocaleService *service)
{
    if (service != g_localeOwned.get())
        g_localeOwned.reset();
    g_localeInstance = service;
}

LocaleService::LocaleService(QObject *parent) : QObject(parent) {}

void LocaleService::initialize()
{
    const PreferenceStore &prefs = PreferenceStore::instance();
    // A missing key and an unreadable value both give no value here and fall back to "system"; the
    // contains() check at the end tells them apart.
    const std::optional<QString> value = prefs.getString(kSelectedLocale);
    const QString stored = value.value_or(kSystem);
    if (stored.isEmpty() || stored == kSystem)
        m_current.reset();
    else
        m_current = QLocale(stored);
    announce();
    // Thrown last, so m_current is set and listeners have been told even when the caller gets the
    // exception.
    if (!value && prefs.contains(kSelectedLocale))
        throw VantiError(T::pick("语言设置的值无效", "The stored language choice is not a language"));
}

QFuture<bool> LocaleService::setLocale(const QString &code)
{
    PreferenceStore &prefs = PreferenceStore::instance();
    const bool followSystem = code == kSystem || code.isEmpty();
    // Copied before m_current changes below, because the failure callback needs the choice that
    // was in effect before this call.
    const std::optional<QLocale> previous = m_current;
    // The interface keeps the language that is really stored: a choice that cannot be written
    // goes back.
    QFuture<bool> written = afterWrite(
        writeOrRestore(prefs, kSelectedLocale, prefs.getString(kSelectedLocale),
                       followSystem ? kSystem : code,
                       [store = &prefs](const QString &v) {
                           return store->setStringLater(kSelectedLocale, v);
                       }),
        this, [this, previous](bool ok) {
            if (ok)
                return;
            qCWarning(lcShell) << "the language choice could not be stored";
            // Restore before announcing, since announce() reads m_current; the notification comes
            // last so that T::pick already uses the restored language.
            m_current = previous;
            announce();
            Q_EMIT promptTemplatesInvalidated();
            Notifier::instance().error(T::pick("保存语言设置失败", "Saving the language failed"));
        });
    if (followSystem)
        m_current.reset();
    else
        m_current = QLocale(code);
    announce();
    Q_EMIT promptTemplatesInvalidated();
    return written;
}

QLocale LocaleService::effectiveLocale() const
{
    // The system locale is worked out on each call and not stored in m_current, so following the
    // system stays distinct from having chosen the same language.
    return m_current ? *m_current : getSystemLocale();
}

bool LocaleService::isChinese() const
{
    return languageOf(effectiveLocale()) == QLatin1String("zh");
}

QLocale LocaleService::getSystemLocale()
{
    // The override is compared as a whole, so it has to be a bare code: "zh" selects Chinese,
    // while "zh_CN" would end up as English.
    const QString language =
        g_systemOverride.isEmpty() ? languageOf(QLocale::system()) : g_systemOverride;
    if (language == QLatin1String("zh"))
        return QLocale(QStringLiteral("zh"));
    return QLocale(QStringLiteral("en"));
}

void LocaleService::setSystemLanguageOverride(const QString &languageCode)
{
    g_systemOverride = languageCode;
}

void LocaleService::announce()
{
    // Code without a page context picks its texts through T; it follows the same rule.
    T::setChinese(isChinese());
    qCDebug(lcShell) << "locale choice" << (m_current ? m_current->name() : kSystem);
    // T is switched before this signal, so slots that pick texts through it get the new language.
    Q_EMIT localeChanged(effectiveLocale(), !m_current.has_value());
}

} // namespace vanti
