#pragma once

#include <QFuture>
#include <QLocale>
#include <QObject>
#include <QString>
#include <optional>

namespace vanti {

class PreferenceStore;

// The user's language choice: "system", or a language code ("en", "zh"), kept in the preference
// "selected_locale". One rule serves the whole app: the chosen language, or the system's when
// the choice is "system"; "zh" means Chinese and every other code English.
class LocaleService : public QObject
{
    Q_OBJECT
public:
    static LocaleService &instance();
    // Replaces the process-wide service (tests). Not owned; null restores a fresh default.
    static void setInstance(LocaleService *service);

    explicit LocaleService(QObject *parent = nullptr);

    // Reads the stored choice and announces it. A stored value that is not text is read as
    // "system" and reported with VantiError after the announcement.
    void initialize();
    // Stores and announces a choice: "system" or a language code. It is in effect at once and
    // written with the preference store's next batch; when it cannot be written, the previous
    // choice comes back (announced), the user is told, and the future completes with false.
    QFuture<bool> setLocale(const QString &code);

    // The current choice; none means: follow the system.
    std::optional<QLocale> currentLocale() const { return m_current; }
    // The locale in effect: the choice, or the system's when there is none.
    QLocale effectiveLocale() const;
    bool isChinese() const;

    // The supported locale (en, then zh) matching the platform's language, else English.
    static QLocale getSystemLocale();
    // Overrides the platform language that getSystemLocale reads (tests); empty restores it.
    static void setSystemLanguageOverride(const QString &languageCode);

Q_SIGNALS:
    // Every announced choice; an invalid QLocale (default-constructed C locale) never appears:
    // `followsSystem` is true when the choice is none.
    void localeChanged(const QLocale &effective, bool followsSystem);
    // The prompt template set of the previous language must be dropped.
    void promptTemplatesInvalidated();

private:
    void announce();

    std::optional<QLocale> m_current;
};

} // namespace vanti
