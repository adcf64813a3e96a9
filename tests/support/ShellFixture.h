/*
 * Creates a preference store and two locale services and installs each as the process-wide
 * instance until destruction. Destruction sets the instances to null, not back to earlier ones, so
 * two fixtures must not overlap. startLanguage() is left to the test, which can change preferences
 * or the system language before it.
 */
#pragma once

#include "core/platform/AppPaths.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/GlobalLocalizationService.h"
#include "core/shell/LocaleService.h"

#include <QDir>
#include <QFile>
#include <memory>

namespace vanti::test {

// A fresh preference file and fresh locale services for one test function.
class ShellFixture
{
public:
    ShellFixture()
    {
        // The first fixture of a process uses shell-prefs-1.json, the next shell-prefs-2.json.
        static int n = 0;
        // In this process's own folder: test executables run side by side.
        m_path = QDir(AppPaths::temporaryDir()).filePath(QStringLiteral("shell-prefs-%1.json").arg(++n));
        QFile::remove(m_path);
        prefs = std::make_unique<PreferenceStore>(m_path);
        PreferenceStore::setInstance(prefs.get());
        locale = std::make_unique<LocaleService>();
        LocaleService::setInstance(locale.get());
        localization = std::make_unique<GlobalLocalizationService>();
        GlobalLocalizationService::setInstance(localization.get());
        LocaleService::setSystemLanguageOverride(QStringLiteral("en"));
    }
    ~ShellFixture()
    {
        // The members are destroyed after this body, so no instance points to a deleted service.
        GlobalLocalizationService::setInstance(nullptr);
        LocaleService::setInstance(nullptr);
        LocaleService::setSystemLanguageOverride({});
        PreferenceStore::setInstance(nullptr);
    }
    // Start-up's language steps.
    void startLanguage()
    {
        locale->initialize();
        localization->initialize();
    }
    QString path() const { return m_path; }

    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<LocaleService> locale;
    std::unique_ptr<GlobalLocalizationService> localization;

private:
    QString m_path;
};

} // namespace vanti::test
