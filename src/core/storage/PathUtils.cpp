#include "core/storage/PathUtils.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"

#include <QDir>
#include <QRegularExpression>

namespace vanti {

namespace {

// Empty means not set. Both are stored cleaned, because getRelativePath compares them with paths
// as plain text, and a trailing "/" or a ".." would spoil the match.
QString g_documents;
QString g_cache;

const QString kRel = QStringLiteral("rel://");
const QString kFile = QStringLiteral("file://");

QString notInitialisedMessage()
{
    return QStringLiteral("PathUtils 未初始化，请先调用 PathUtils.init()");
}

// Documents folders of the app's builds on other systems, as they appear in references copied
// from there (backups, synced chats). Only the file name survives such a move.
const QRegularExpression &foreignLayouts()
{
    // The patterns are not anchored, so a match anywhere in the path counts. Each needs the
    // separator after the documents folder, so the bare folder does not match.
    static const QRegularExpression re(
        QStringLiteral(R"((/data/user/\d+/[^/]+/app_flutter/)|)"
                       R"((/data/Containers/Data/Application/[^/]+/Documents/)|)"
                       R"((/Users/[^/]+/Library/Containers/[^/]+/Data/Documents/)|)"
                       R"((C:\\Users\\[^\\]+\\AppData\\Roaming\\[^\\]+\\))"));
    return re;
}

} // namespace

void PathUtils::init()
{
    const QString documents = AppPaths::documentsDir();
    const QString cache = AppPaths::temporaryDir();
    // Both folders are checked before either is stored, so a failed init changes nothing and
    // isInitialised can look at the documents folder alone.
    if (documents.isEmpty() || cache.isEmpty()) {
        qCWarning(lcStorage) << "初始化路径工具错误: "
                             << "no documents or temporary folder";
        return;
    }
    g_documents = QDir::cleanPath(documents);
    g_cache = QDir::cleanPath(cache);
}

bool PathUtils::isInitialised()
{
    return !g_documents.isEmpty();
}

QString PathUtils::documentsPath()
{
    if (g_documents.isEmpty())
        throw VantiError(notInitialisedMessage());
    return g_documents;
}

QString PathUtils::cachePath()
{
    if (g_cache.isEmpty())
        throw VantiError(notInitialisedMessage());
    return g_cache;
}

QString PathUtils::speechCachePath()
{
    const QString path = cachePath() + QStringLiteral("/speech_cache");
    // A failure is only logged and the path is still returned, so the caller must expect that the
    // folder may be missing. Before init, cachePath throws instead.
    if (!QDir().mkpath(path))
        qCWarning(lcStorage) << "cannot create the speech cache folder" << path;
    return path;
}

QString PathUtils::getRelativePath(const QString &path)
{
    if (path.startsWith(kRel) || path.startsWith(kFile))
        return path;

    // The documents folder itself or something below it; "/docs2/x" is not below "/docs".
    if (!g_documents.isEmpty()) {
        if (path == g_documents)
            return kRel;
        if (path.startsWith(g_documents + QLatin1Char('/'))) {
            QString rest = path.mid(g_documents.size());
            if (rest.startsWith(QLatin1Char('/')))
                rest.remove(0, 1);
            return kRel + rest;
        }
    }

    if (foreignLayouts().match(path).hasMatch()) {
        // The file name only: the Windows layout separates with "\", the others with "/".
        const qsizetype cut =
            std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
        return kRel + path.mid(cut + 1);
    }
    return kFile + path;
}

QString PathUtils::getAbsolutePath(const QString &reference)
{
    if (reference.isEmpty())
        return {};
    if (reference.startsWith(kFile))
        return reference.mid(kFile.size());
    if (!reference.startsWith(kRel))
        return reference;

    const QString rest = reference.mid(kRel.size());
    if (g_documents.isEmpty()) {
        qCWarning(lcStorage).noquote() << QStringLiteral("路径转换错误: ") +
                                              notInitialisedMessage() + QStringLiteral(", 路径: ") +
                                              reference;
        return {};
    }
    // A stored reference may name sub-folders, but never climb out of the documents folder.
    const QStringList segments = rest.split(QLatin1Char('/'));
    // Whole segments are compared, so "a..b.png" passes, while "a/../b.png" is refused although it
    // would end up inside.
    if (rest.contains(QChar(0)) || segments.contains(QStringLiteral(".."))) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("路径转换错误: refused a reference that leaves the documents folder")
            << QStringLiteral(", 路径: ") + reference;
        return {};
    }
    const QString absolute = g_documents + QLatin1Char('/') + rest;
    if (!isInside(g_documents, absolute)) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("路径转换错误: refused a reference that leaves the documents folder")
            << QStringLiteral(", 路径: ") + reference;
        return {};
    }
    return absolute;
}

// Both separators are refused on every system, so a name accepted on one is not a path on another.
bool PathUtils::isSafeName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0));
}

bool PathUtils::isInside(const QString &folder, const QString &path)
{
    const QString base = QDir::cleanPath(folder);
    const QString target = QDir::cleanPath(path);
    if (base.isEmpty() || target.isEmpty())
        return false;
    if (target == base)
        return true;
    // The added "/" keeps "/docs2/x" from passing as a child of "/docs". A root folder already
    // ends in "/" and must not get a second one.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return target.startsWith(prefix);
}

QString PathUtils::childPath(const QString &folder, const QString &name)
{
    const QString path = folder + QLatin1Char('/') + name;
    // isInside also accepts the folder itself, but a child has to lie below it, hence the last
    // comparison.
    if (!isSafeName(name) || !isInside(folder, path) ||
        QDir::cleanPath(path) == QDir::cleanPath(folder)) {
        qCWarning(lcStorage) << "refused a file name that would leave its folder:" << name << "in"
                             << folder;
        throw VantiError(T::pick("无效的文件名: ", "Invalid file name: ") + name);
    }
    return path;
}

// Either root may be left empty to test one that is not set; its getter then throws.
void PathUtils::setRootsForTests(const QString &documents, const QString &cache)
{
    g_documents = documents.isEmpty() ? QString() : QDir::cleanPath(documents);
    g_cache = cache.isEmpty() ? QString() : QDir::cleanPath(cache);
}

void PathUtils::resetForTests()
{
    g_documents.clear();
    g_cache.clear();
}

} // namespace vanti
