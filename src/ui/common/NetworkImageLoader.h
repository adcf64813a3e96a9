#pragma once

#include <QCoroTask>
#include <QImage>
#include <QString>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QObject;

namespace vanti::ui {

// Web images for the widgets that show them: fetched once, decoded off the UI thread, kept in
// a memory cache (about 64 MiB of pixels) so that a page opened again shows them at once. One
// fetch per address at a time; later callers share it. Only http and https addresses reach the
// network: any other text (file paths, "file://", "ftp://", ...) is refused at once, so a
// stored reference can never make the loader read local files. UI thread only.
class NetworkImageLoader
{
public:
    // Bytes received so far and the expected total (-1 when the server gives no length).
    using Progress = std::function<void(qint64 received, qint64 total)>;

    // Whether an address may be fetched: an http or https URL with a host.
    static bool isFetchable(const QString &url);
    // The decoded image, or nullopt when the address is refused or cannot be fetched or
    // decoded. `progress` is told of the bytes as they arrive (also when joining a fetch that
    // is already running); it is not called for a cached image.
    // A caller that names an `owner` (the widget that shows the picture) wants the picture only
    // while the owner lives: once the owners of every caller waiting for a fetch are gone, the
    // fetch is aborted and its loads end with nullopt, so nothing stays pending for a page the
    // user has left. A caller without an owner keeps its fetch going to the end.
    static QCoro::Task<std::optional<QImage>> load(QString url, Progress progress = {},
                                                   const QObject *owner = nullptr);
    // An image already in memory, without fetching.
    static std::optional<QImage> cached(const QString &url);
    static void clearMemoryCache();
    // Aborts every request still running: each load ends at once (with nullopt), before this
    // returns, so no caller is left waiting. Called when the application closes.
    static void abortAll();

private:
    static QNetworkAccessManager &network();
    static QCoro::Task<std::optional<QImage>> fetch(QString url);
};

} // namespace vanti::ui
