/*
 * Builds a list of font names from the files in three fixed folders and keeps it in a static list
 * shared by names() and resetCacheForTests(). names() scans only while that list is empty;
 * scanFolders() itself keeps no state and can be run on other folders.
 */
#include "core/shell/InstalledFonts.h"

#include <QDir>
#include <QFileInfo>

namespace vanti {

namespace {
QStringList &cache()
{
    static QStringList names;
    return names;
}
} // namespace

QStringList InstalledFonts::defaultFolders()
{
    return {QStringLiteral("/usr/share/fonts/"), QStringLiteral("/usr/local/share/fonts/"),
            qEnvironmentVariable("HOME") + QStringLiteral("/.local/share/fonts/")};
}

QStringList InstalledFonts::scanFolders(const QStringList &folders)
{
    QStringList names;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        // NoSort leaves the entries in whatever order the directory yields them, so only the order
        // between folders is fixed.
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo &entry : entries) {
            const QString fileName = entry.fileName();
            if (!fileName.endsWith(QLatin1String(".ttf")) && !fileName.endsWith(QLatin1String(".otf")))
                continue;
            // Cutting at the last dot keeps earlier ones: "My.Font.ttf" gives "My.Font".
            const QString name = fileName.left(fileName.lastIndexOf(u'.'));
            // The same name can come from another folder or from a .ttf and .otf pair; the first
            // one keeps its place.
            if (!names.contains(name))
                names.append(name);
        }
    }
    return names;
}

QStringList InstalledFonts::names()
{
    QStringList &names = cache();
    // An empty result is not remembered, so the next call scans the folders again.
    if (names.isEmpty())
        names = scanFolders(defaultFolders());
    return names;
}

QStringList InstalledFonts::fallbackNames()
{
    return {QStringLiteral("Roboto"),      QStringLiteral("Arial"),     QStringLiteral("Helvetica"),
            QStringLiteral("Times New Roman"), QStringLiteral("Georgia"), QStringLiteral("Verdana"),
            QStringLiteral("Courier New"), QStringLiteral("monospace"), QStringLiteral("serif"),
            QStringLiteral("sans-serif"),  QStringLiteral("cursive"),   QStringLiteral("fantasy")};
}

void InstalledFonts::resetCacheForTests()
{
    cache().clear();
}

} // namespace vanti
