#include "ui/shell/AppStartup.h"

#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/ErrorHooks.h"
#include "core/shell/GlobalLocalizationService.h"
#include "core/shell/LocaleService.h"
#include "core/shell/ThemeService.h"
#include "core/storage/PathUtils.h"

#include <QDir>

namespace vanti::ui {

namespace {
void recordFailure(AppStartup::Result &result, const QString &step)
{
    const QString error = ErrorHooks::describe(std::current_exception());
    qCCritical(lcShell).noquote() << step + QStringLiteral(": ") + error;
    if (!result.error)
        result.error = ErrorDetails{error, step};
}

void recordFallback(AppStartup::Result &result, const QString &step)
{
    const QString error = ErrorHooks::describe(std::current_exception());
    qCWarning(lcShell).noquote() << step + QStringLiteral(" failed, using the default: ") + error;
    result.fellBack.append(step);
}
} // namespace

void AppStartup::openPreferences(Result &result)
{
    try {
        PreferenceStore &prefs = PreferenceStore::instance();
        if (prefs.recoveredFromCorruptFile())
            qCWarning(lcShell) << "the preference file was damaged; defaults are in use";
    } catch (...) {
        recordFailure(result, QStringLiteral("preference store"));
    }
}

void AppStartup::loadThemeColor(Result &result)
{
    try {
        ThemeService theme(PreferenceStore::instance());
        result.seedColor = theme.getThemeColor();
    } catch (...) {
        result.seedColor = QColor::fromRgba(ThemeService::kDefaultColor);
        recordFallback(result, QStringLiteral("theme colour"));
    }
    ThemeService::notifyThemeColorChanged(result.seedColor);
}

void AppStartup::initPathRoots(Result &result)
{
    try {
        // The roots that "rel://" references and the temporary caches resolve against.
        const QString documents = AppPaths::documentsDir();
        const QString temporary = AppPaths::temporaryDir();
        if (documents.isEmpty() || !QDir(documents).exists())
            throw std::runtime_error("the documents folder cannot be created: " +
                                     documents.toStdString());
        if (temporary.isEmpty() || !QDir(temporary).exists())
            throw std::runtime_error("the temporary folder cannot be created: " +
                                     temporary.toStdString());
        PathUtils::init();
    } catch (...) {
        recordFailure(result, QStringLiteral("data folders"));
    }
}

void AppStartup::initLocale(Result &result)
{
    try {
        // The prompt template set follows the language: drop the cached set on every change.
        QObject::connect(&LocaleService::instance(), &LocaleService::promptTemplatesInvalidated,
                         [] { PromptTemplates::clearCache(); });
        LocaleService::instance().initialize();
    } catch (...) {
        recordFallback(result, QStringLiteral("locale"));
    }
}

void AppStartup::initLocalization(Result &result)
{
    try {
        GlobalLocalizationService::instance().initialize();
    } catch (...) {
        recordFallback(result, QStringLiteral("localisation"));
    }
}

void AppStartup::preInitializePersistentMemoryService()
{
    // No database layer is linked into the shell yet: nothing to open or index here. The
    // check runs after start-up, catches everything and logs
    // "永久记忆服务预初始化失败: " + error on failure.
}

void AppStartup::initializeMomentAutoScheduler()
{
    try {
        // The moments scheduler registers itself here once it exists.
    } catch (...) {
        qCWarning(lcShell).noquote()
            << QStringLiteral("Failed to initialize MomentAutoScheduler: ") +
                   ErrorHooks::describe(std::current_exception());
    }
}

} // namespace vanti::ui
