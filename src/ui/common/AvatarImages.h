#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace vanti::ui {

// What an avatar reference shows at this moment.
struct AvatarPicture
{
    enum class State
    {
        Pending,  // a local picture is being decoded: an empty circle for a moment
        Loading,  // a web picture is arriving: the progress ring
        Ready,    // the picture
        Fallback, // nothing to show or it cannot be shown: the application icon
    };
    State state = State::Fallback;
    QImage image;         // Ready: the picture; Fallback: the application icon
    double progress = -1; // Loading: the fraction received, or -1 while the total is unknown
};

// The pictures behind avatar references, shared by every avatar on screen: the avatar widget
// and the list delegates (chat list, role list, bubbles) that paint avatars without a widget
// per row. A reference is read as the records store it:
//   - absent or empty: the application icon;
//   - "file://…" or "rel://…": a stored file (PathUtils::getAbsolutePath);
//   - "data:image…" or any text holding "base64": inline Base64 data;
//   - anything else: a web address, loaded only when it is http or https.
// Files and inline data are decoded on a worker, once per reference (inline data) or per file
// version; those asked for during one turn of the event loop (a list's paint) share a few pool
// tasks. Web pictures come through NetworkImageLoader with their progress. What is kept is
// the central square of each picture (all a circle covering it shows), at most kMaxSide pixels
// wide (the largest avatar at twice the pixel ratio), in a memory cache shared by all avatars. Failures end in the icon and are remembered: inline
// data and a file version for good, a web address for a minute. UI thread only.
class AvatarImages : public QObject
{
    Q_OBJECT
public:
    enum class Kind
    {
        None,
        File,
        Inline,
        Network
    };
    static constexpr int kMaxSide = 320;

    static AvatarImages &instance();

    static Kind kindOf(const QString &avatar);
    // The Base64 text of inline data: after the first "base64," (up to a second "base64,"
    // when there is one), else the whole reference.
    static QString inlinePayload(const QString &avatar);
    // The application icon, kMaxSide pixels square.
    static QImage fallbackImage();

    // The picture of a reference now; starts loading it the first time it is asked for.
    AvatarPicture picture(const QString &avatar);

    // Inline decodes started since the cache was last cleared (tests: decoding happens once
    // per text).
    int inlineDecodeCount() const { return m_inlineDecodes; }
    // Pool tasks started to decode files and inline data since the cache was last cleared
    // (tests: the pictures a paint asks for share a few).
    int decodeTaskCount() const { return m_decodeTasks; }
    // Forgets every picture (tests).
    void clear();

Q_SIGNALS:
    // The picture of this reference changed (progress, loaded, failed). Also repeated while a
    // web picture loads, so that progress rings turn.
    void updated(const QString &avatar);

private:
    struct Entry
    {
        AvatarPicture::State state = AvatarPicture::State::Pending;
        QImage image;
        double progress = -1;
        qint64 failedAtMs = 0;
        QStringList waiting; // references to notify when this entry changes
    };
    using Store = QCache<QString, Entry>;
    // A file or inline picture waiting to be decoded.
    struct Decode
    {
        Kind kind;
        QString key;
        QString source; // the file's path or the inline reference
    };
    // Pictures decoded by one pool task: few enough that the first of them still shows soon.
    static constexpr qsizetype kDecodeBatch = 6;

    AvatarImages();
    AvatarPicture fromStore(Store &store, const QString &key, const QString &avatar, Kind kind,
                            const QString &path);
    void start(Kind kind, const QString &key, const QString &avatar, const QString &path);
    void finish(Kind kind, const QString &key, const QImage &image);
    void startQueuedDecodes();
    void notify(const Entry &entry);
    static AvatarPicture shown(const Entry &entry);
    Store &storeFor(Kind kind);

    Store m_inline;
    Store m_files;
    Store m_web;
    // Entries still loading are kept here, out of reach of the caches' eviction.
    QHash<QString, Entry> m_loading[3];
    QTimer m_tick;
    QList<Decode> m_queued; // asked for since the event loop last turned
    int m_inlineDecodes = 0;
    int m_decodeTasks = 0;
    quint64 m_generation = 0;
};

} // namespace vanti::ui
