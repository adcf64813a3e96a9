/*
 * Converts the browser's bookmarks and visits between lists of JSON records and text in the
 * preference store. Loading goes through readList, which tells a missing value from an unusable
 * one; saving goes through saveList, which writes the whole list again. recordVisit changes only
 * the list it is given, so the caller has to pass that list to saveHistory to keep the visit.
 */
#include "core/creator/BrowserLists.h"

#include "core/creator/BrowserSites.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"

#include <QDateTime>

namespace vanti {

const QString BrowserLists::bookmarksKey = QStringLiteral("browser_bookmarks");
const QString BrowserLists::historyKey = QStringLiteral("browser_history");

Record BrowserLists::entry(const QString &url, const QString &title, qint64 timestamp)
{
    Record record = Record::object();
    record["url"] = url.toStdString();
    record["title"] = title.toStdString();
    record["timestamp"] = timestamp;
    return record;
}

QList<Record> BrowserLists::defaultBookmarks()
{
    // Read once, so that all defaults carry the same timestamp.
    const qint64 now = Clock::nowMs();
    QList<Record> list;
    for (const browser::Site &site : browser::kDefaultSites)
        list << entry(browser::siteAddress(site), QString::fromUtf8(site.title), now);
    return list;
}

QList<Record> BrowserLists::importPresets()
{
    QList<Record> list;
    for (const browser::Preset &preset : browser::kImportPresets) {
        // A preset names its site by index, so reordering kDefaultSites changes what is imported.
        // {7, "Pygmalion"} takes the address of the "Pygmalion Chat" entry under its own shorter
        // title; a null title keeps the site's.
        const browser::Site &site = browser::kDefaultSites[size_t(preset.site)];
        const char *title = preset.title ? preset.title : site.title;
        list << entry(browser::siteAddress(site), QString::fromUtf8(title), Clock::nowMs());
    }
    return list;
}

QString BrowserLists::searchAddress()
{
    return QString::fromLatin1(browser::kSearchAddress);
}

QString BrowserLists::firstSiteHost()
{
    return QString::fromUtf8(browser::kDefaultSites[0].host);
}

QString BrowserLists::firstSiteDomain()
{
    const QString host = firstSiteHost();
    const qsizetype dot = host.indexOf(QLatin1Char('.'));
    // A host without a dot is returned whole.
    return dot < 0 ? host : host.mid(dot + 1);
}

namespace {

// The stored list, or nothing when there is no value (`present` false) or it is no list.
std::optional<QList<Record>> readList(PreferenceStore &store, const QString &key, bool *present)
{
    *present = store.contains(key);
    // An absent value gives an empty list rather than nullopt, so that loadBookmarks can treat
    // never stored and unreadable differently.
    if (!*present)
        return QList<Record>{};
    const std::optional<QString> text = store.getString(key);
    if (!text) {
        qCWarning(lcStorage) << "browser list" << key << "is not stored as text; shown empty";
        return std::nullopt;
    }
    const std::optional<Record> parsed = json::tryParse(*text);
    if (!parsed || !parsed->is_array()) {
        qCWarning(lcStorage) << "browser list" << key << "is not a JSON list; shown empty";
        return std::nullopt;
    }
    QList<Record> list;
    list.reserve(qsizetype(parsed->size()));
    for (const Record &item : *parsed)
        list << item;
    return list;
}

QFuture<bool> saveList(PreferenceStore &store, const QString &key, const QList<Record> &list)
{
    const QString text = json::dumpQ(BrowserLists::toJson(list));
    return afterWrite(store.setStringLater(key, text), &store, [key](bool ok) {
        if (!ok)
            qCWarning(lcStorage) << "browser list" << key << "could not be stored";
    });
}

} // namespace

QList<Record> BrowserLists::loadBookmarks(PreferenceStore &store)
{
    bool present = false;
    std::optional<QList<Record>> list = readList(store, bookmarksKey, &present);
    if (!list)
        return {};
    // A stored "[]" counts as present and comes back empty, so a user who removed every bookmark
    // does not get the defaults again.
    if (!present) {
        QList<Record> defaults = defaultBookmarks();
        saveBookmarks(store, defaults);
        return defaults;
    }
    return *list;
}

QList<Record> BrowserLists::loadHistory(PreferenceStore &store)
{
    bool present = false;
    return readList(store, historyKey, &present).value_or(QList<Record>{});
}

QFuture<bool> BrowserLists::saveBookmarks(PreferenceStore &store, const QList<Record> &list)
{
    return saveList(store, bookmarksKey, list);
}

QFuture<bool> BrowserLists::saveHistory(PreferenceStore &store, const QList<Record> &list)
{
    return saveList(store, historyKey, list);
}

void BrowserLists::recordVisit(QList<Record> &history, const QString &url, const QString &title,
                               qint64 timestamp)
{
    const std::string key = url.toStdString();
    history.removeIf([&key](const Record &item) {
        // readList takes list elements of whatever type, so the tests must run in this order:
        // operator[] on a const object needs the key to exist, and get_ref throws when the value
        // is not a string.
        return item.is_object() && item.contains("url") && item["url"].is_string()
            && item["url"].get_ref<const std::string &>() == key;
    });
    history.prepend(entry(url, title, timestamp));
    // A new address in a list of 500 makes 501 entries, and the cut drops the last one. A repeated
    // address was removed first, so the list stays at 500.
    if (history.size() > kHistoryCap)
        history.resize(kHistoryCap);
}

Record BrowserLists::toJson(const QList<Record> &list)
{
    Record array = Record::array();
    for (const Record &item : list)
        array.push_back(item);
    return array;
}

QString BrowserLists::hourMinute(qint64 timestamp)
{
    const QTime time = QDateTime::fromMSecsSinceEpoch(timestamp).time();
    // Minute 5 is padded to "05", while the hour is left bare and runs from 0 to 23.
    return QStringLiteral("%1:%2").arg(time.hour()).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

QString BrowserLists::monthDayTime(qint64 timestamp)
{
    const QDate date = QDateTime::fromMSecsSinceEpoch(timestamp).date();
    return QStringLiteral("%1/%2 ").arg(date.month()).arg(date.day()) + hourMinute(timestamp);
}

} // namespace vanti
