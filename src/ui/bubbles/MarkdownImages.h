#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTextObjectInterface>
#include <optional>

namespace vanti::ui {

// The pictures of Markdown image links in message texts, and their drawing inside a text
// document. An address is read as:
//   - "rel://image_cache/…": a picture the user attached, in the documents folder's
//     "image_cache" (never outside it);
//   - an http or https address: fetched through NetworkImageLoader;
//   - anything else ("file://", absolute paths, data addresses, other schemes): never read or
//     fetched, only the placeholder.
// Files are decoded on a worker. A loading picture is a box 100 high with a spinner; a missing
// or failing one the placeholder (light grey, a broken-image icon); a loaded one fits the
// text's width, with rounded corners, cropped when it is very tall. UI thread only.
class MarkdownImages : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    enum class State
    {
        Loading,
        Ready,
        Failed,
    };
    static constexpr qreal kBoxHeight = 100;
    static constexpr qreal kMaxHeight = 400;

    static MarkdownImages &instance();

    // What the address shows now; starts its load the first time it is asked for.
    State state(const QString &address);
    QImage image(const QString &address) const;
    // The file of a "rel://image_cache/" address when it exists; none for other addresses,
    // for a missing file and for a name that would lead out of the folder.
    static std::optional<QString> localImagePath(const QString &address);
    // Forgets every picture (tests).
    void clear();

    QSizeF intrinsicSize(QTextDocument *doc, int posInDocument, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *doc, int posInDocument,
                    const QTextFormat &format) override;

Q_SIGNALS:
    // The address has loaded or failed: texts that show it need a new layout.
    void updated(const QString &address);

private:
    MarkdownImages() = default;
    void finish(const QString &address, quint64 generation, const std::optional<QImage> &image);

    QCache<QString, QImage> m_images{48 * 1024}; // cost in KiB
    QHash<QString, State> m_states;
    quint64 m_generation = 0;
};

} // namespace vanti::ui
