#pragma once

#include <QRectF>
#include <QString>

class QFileInfo;

namespace vanti::ui {

// How the media widgets read a stored media reference: a web address, or a stored file
// reference ("rel://…" under the documents folder, "file://…" absolute) or a plain path.
struct MediaSource
{
    // Begins with "http://" or "https://" (case-sensitive, as stored references are written).
    static bool isWebAddress(const QString &reference);

    // The absolute path of a stored file reference: "rel://x" → documents folder + "/x",
    // "file://x" → "x", anything else unchanged. A "rel://" reference that would lead out of
    // the documents folder ("rel://../x") gives an empty text, so it reads as a missing file.
    static QString localPath(const QString &reference);

    // A cache key for one version of a file: its path, size and modification time, so that a
    // file replaced under the same name is decoded again.
    static QString fileVersionKey(const QFileInfo &info);

    // Where to draw a picture of `source` size so that it covers `area`, centred, keeping its
    // aspect ratio (the parts outside the area are clipped by the caller).
    static QRectF coverRect(const QSizeF &source, const QRectF &area);
};

} // namespace vanti::ui
