/*
 * Carries out the separate steps of start-up and turns exceptions thrown inside their try blocks
 * into log lines or entries in the Result passed from step to step. A step with a default behind
 * it adds its name to fellBack, while the preference store and the data folders have none and set
 * error instead. The theme colour is read through the same PreferenceStore that openPreferences
 * opens. What opening it found stays in the Result until there is a window for
 * tellPreferencesRecovery to show it over.
 */
#include "ui/shell/AppStartup.h"

#include "core/ai/templates/PromptTemplates.h"
#include "core/moments/MomentAutoScheduler.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/ErrorHooks.h"
#include "core/shell/GlobalLocalizationService.h"
#include "core/shell/LocaleService.h"
#include "core/shell/ThemeService.h"
#include "core/storage/PathUtils.h"
#include "ui/common/ConfirmBox.h"

#include <QDir>

namespace vanti::ui {

namespace {
// Call this while an exception is being handled, since std::current_exception() is null otherwise.
// The first failure is the one kept: if the preference store and then the data folders fail, both
// are logged, but result.error still names "preference store".
void recordFailure(AppStartup::Result &result, const QString &step)
{
    const QString error = ErrorHooks::describe(std::current_exception());
    qCCritical(lcShell).noquote() << step + QStringLiteral(": ") + error;
    if (!result.error)
        result.error = ErrorDetails{error, step};
}

// Needs a current exception too. It leaves result.error alone, so a start that merely fell back
// does not lead to the error view.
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
        result.preferences = prefs.recovery();
    } catch (...) {
        recordFailure(result, QStringLiteral("preference store"));
    }
}

QWidget *AppStartup::tellPreferencesRecovery(QWidget *window,
                                             const PreferenceStore::Recovery &recovery)
{
    QString title;
    QString text;
    switch (recovery.kind) {
    case PreferenceStore::Recovery::None:
        return nullptr;
    case PreferenceStore::Recovery::FromLastGood:
        title = T::pick("偏好设置已恢复", "Preferences restored");
        text = T::pick(QStringLiteral("偏好设置文件已损坏，已改用上次完好的副本。损坏的文件保存在：\n%1"),
                       QStringLiteral("The preferences file was damaged, so its last good copy is "
                                      "in use. The damaged file is kept at:\n%1"));
        break;
    case PreferenceStore::Recovery::Defaults:
        title = T::pick("偏好设置已重置", "Preferences reset");
        text = T::pick(QStringLiteral("偏好设置文件及其上次完好的副本都已损坏，已使用默认设置启动。"
                                      "损坏的文件保存在：\n%1"),
                       QStringLiteral("The preferences file and its last good copy were both "
                                      "damaged, so the app started with default settings. The "
                                      "damaged file is kept at:\n%1"));
        break;
    }
    // `window` must not be null from here on, as it is dereferenced below; for None the function
    // has already returned.
    auto showing = showNotice(window, QStringLiteral("preferencesRecoveredNotice"), title,
                              text.arg(recovery.damagedFile));
    Q_UNUSED(showing);
    // The notice is looked up by the object name passed to showNotice, so the two literals must
    // stay equal or the caller gets null.
    return window->findChild<QWidget *>(QStringLiteral("preferencesRecoveredNotice"));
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
    // Outside the try, so the colour is announced whether it was read or replaced by the default.
    ThemeService::notifyThemeColorChanged(result.seedColor);
}

void AppStartup::initPathRoots(Result &result)
{
    try {
        // The roots that "rel://" references and the temporary caches resolve against.
        const QString documents = AppPaths::documentsDir();
        const QString temporary = AppPaths::temporaryDir();
        // The empty path needs its own test: QDir takes an empty string as the current directory,
        // which would pass exists().
        if (documents.isEmpty() || !QDir(documents).exists())
            throw std::runtime_error("the documents folder cannot be created: " +
                                     documents.toStdString());
        if (temporary.isEmpty() || !QDir(temporary).exists())
            throw std::runtime_error("the temporary folder cannot be created: " +
                                     temporary.toStdString());
        // Reached only when both folders exist. A throw above lands in the catch below and becomes
        // the recorded "data folders" error.
        PathUtils::init();
    } catch (...) {
        recordFailure(result, QStringLiteral("data folders"));
    }
}

// The connection is made before initialize(), so a signal sent during it already clears the cache.
// It has no receiver object to end it, and a second call would add a second connection.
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
        // It only records and starts a timer: the task is done when the call returns.
        auto starting = MomentAutoScheduler::initialize();
        // waitFor rethrows the exception a task ended with, so the wait has to stay inside the
        // try.
        QCoro::waitFor(std::move(starting));
    } catch (...) {
        qCWarning(lcShell).noquote()
            << QStringLiteral("Failed to initialize MomentAutoScheduler: ") +
                   ErrorHooks::describe(std::current_exception());
    }
}

} // namespace vanti::ui
