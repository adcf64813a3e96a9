/*
 * Stateless helpers that sort a stored media reference by its prefix, turn it into a file path,
 * key a file's version and fit a picture over an area.
 */
#include "ui/common/MediaSource.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace vanti::ui {

bool MediaSource::isWebAddress(const QString &reference)
{
    return reference.startsWith(QLatin1String("http://")) ||
           reference.startsWith(QLatin1String("https://"));
}

QString MediaSource::localPath(const QString &reference)
{
    static const QLatin1String rel("rel://");
    static const QLatin1String file("file://");
    if (reference.startsWith(file))
        return reference.mid(file.size());
    if (!reference.startsWith(rel))
        return reference;
    const QString root = QDir::cleanPath(AppPaths::documentsDir());
    const QString path = QDir::cleanPath(root + QLatin1Char('/') + reference.mid(rel.size()));
    // Both paths are cleaned first, so ".." is already folded in; the added slash keeps a sibling
    // such as "/docs2" from matching root "/docs".
    if (path != root && !path.startsWith(root + QLatin1Char('/'))) {
        qCWarning(lcUi) << "stored reference leads out of the documents folder:" << reference;
        return {};
    }
    return path;
}

QString MediaSource::fileVersionKey(const QFileInfo &info)
{
    return info.absoluteFilePath() + QLatin1Char('|') + QString::number(info.size()) +
           QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch());
}

QRectF MediaSource::coverRect(const QSizeF &source, const QRectF &area)
{
    if (source.width() <= 0 || source.height() <= 0 || area.isEmpty())
        return area;
    // A 400x200 source over a 100x100 area becomes 200x100, then centring leaves 50 over on the
    // left and right.
    const QSizeF scaled = source.scaled(area.size(), Qt::KeepAspectRatioByExpanding);
    QRectF rect(QPointF(), scaled);
    rect.moveCenter(area.center());
    return rect;
}

} // namespace vanti::ui
