#pragma once

#include "core/platform/Json.h"

#include <QFuture>
#include <QList>
#include <QString>

namespace vanti {

class PreferenceStore;

// The image browser's two lists, bookmarks ("browser_bookmarks") and visits
// ("browser_history"), each stored as one JSON list of entries {"url", "title", "timestamp"}.
// Reading answers from the store's memory; writes go through its batched writes, so nothing
// here waits for the disk.
class BrowserLists
{
public:
    static const QString bookmarksKey;
    static const QString historyKey;
    // Visits kept: the oldest go beyond it.
    static constexpr int kHistoryCap = 500;

    // An entry with its keys in the order url, title, timestamp.
    static Record entry(const QString &url, const QString &title, qint64 timestamp);

    // The ten built-in bookmarks, stamped now.
    static QList<Record> defaultBookmarks();
    // The eight presets the bookmark manager imports, each stamped as it is built.
    static QList<Record> importPresets();
    // The web search address the browser appends encoded input to.
    static QString searchAddress();
    // The first default bookmark's host ("www.pixiv.net") and that host without its first
    // label ("pixiv.net"): the domains of the browser's built-in hiding rules.
    static QString firstSiteHost();
    static QString firstSiteDomain();

    // The bookmarks: absent → the defaults, stored at once; a stored list as it is; anything
    // else (not a JSON list, or a failed read) → empty, logged, and nothing stored.
    static QList<Record> loadBookmarks(PreferenceStore &store);
    // The visits: absent → empty; not a JSON list → empty, logged.
    static QList<Record> loadHistory(PreferenceStore &store);
    // Whole lists written without waiting; a refused write is logged. The futures tell it too.
    static QFuture<bool> saveBookmarks(PreferenceStore &store, const QList<Record> &list);
    static QFuture<bool> saveHistory(PreferenceStore &store, const QList<Record> &list);

    // A visit of `url`: an entry of that exact address moves to the top with the new title and
    // time (never two entries of one address), a new one goes on top, and the list keeps the
    // newest kHistoryCap entries.
    static void recordVisit(QList<Record> &history, const QString &url, const QString &title,
                            qint64 timestamp);

    static Record toJson(const QList<Record> &list);

    // Local times as the browser shows them: "3/7 9:05" (month/day hour:minute) and "9:05";
    // only the minutes have a leading zero.
    static QString monthDayTime(qint64 timestamp);
    static QString hourMinute(qint64 timestamp);
};

} // namespace vanti
