#include "core/shell/QtTranslations.h"

#include "core/platform/Log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace vanti {

namespace {

// The one installed catalogue. A meta-catalogue ("qt_zh_CN") loads its modules into the same
// translator, so one install or removal is one LanguageChange.
struct Installed
{
    std::unique_ptr<QTranslator> translator;
    QString language;
    // The language that was looked for last, found or not: a missing catalogue is reported once.
    QString wanted;
};

Installed &installed()
{
    static Installed state;
    return state;
}

bool remove(Installed &state)
{
    if (!state.translator)
        return false;
    QCoreApplication::removeTranslator(state.translator.get());
    state.translator.reset();
    state.language.clear();
    return true;
}

} // namespace

QString QtTranslations::folder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

QString QtTranslations::installedLanguage()
{
    return installed().language;
}

bool QtTranslations::follow(const QLocale &locale)
{
    if (!QCoreApplication::instance())
        return false;
    Installed &state = installed();
    const bool english = locale.language() == QLocale::English || locale.language() == QLocale::C;
    const QString wanted = english ? QString() : locale.name();
    if (wanted == state.wanted)
        return false;
    state.wanted = wanted;
    bool changed = remove(state);
    if (wanted.isEmpty())
        return changed;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"), folder())) {
        qCWarning(lcShell) << "Qt's own texts stay English: no catalogue for" << wanted << "in"
                           << folder() << "(Debian ships them in qt6-translations-l10n)";
        return changed;
    }
    if (!QCoreApplication::installTranslator(translator.get()))
        return changed;
    state.translator = std::move(translator);
    state.language = wanted;
    return true;
}

} // namespace vanti
