#pragma once

#include <QLocale>
#include <QString>

namespace vanti {

// Qt's own texts in the app's language: the scroll bar's menu ("Scroll here", "Top", ...), the
// text fields' menu, the file dialog and the other texts Qt itself draws. Qt ships them as
// catalogues ("qt_zh_CN.qm", which brings "qtbase_zh_CN.qm" and the other modules' along) in
// its translations folder; its texts are English, so English needs none.
class QtTranslations
{
public:
    // Installs the catalogue of `locale` in place of the previous language's (none for
    // English). Answers whether the installed catalogue changed: installing or removing one
    // sends the application a LanguageChange, so the caller need not send another.
    static bool follow(const QLocale &locale);
    // Where the catalogues are looked for: Qt's translations folder.
    static QString folder();
    // The name of the installed catalogue's language ("zh_CN"); empty when none is installed.
    static QString installedLanguage();
};

} // namespace vanti
