#pragma once

#include <QCoroTask>
#include <QImage>
#include <QString>
#include <optional>

class QNetworkAccessManager;

namespace vanti::ui {

// Web images for the widgets that show them: fetched once, decoded off the UI thread, kept in
// a memory cache (about 64 MiB of pixels) so that a page opened again shows them at once. One
// fetch per address at a time; later callers share it. UI thread only.
class NetworkImageLoader
{
public:
    // The decoded image, or nullopt when the address cannot be fetched or decoded.
    static QCoro::Task<std::optional<QImage>> load(QString url);
    // An image already in memory, without fetching.
    static std::optional<QImage> cached(const QString &url);
    static void clearMemoryCache();

private:
    static QNetworkAccessManager &network();
    static QCoro::Task<std::optional<QImage>> fetch(QString url);
};

} // namespace vanti::ui
