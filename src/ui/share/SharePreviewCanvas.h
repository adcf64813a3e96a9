#pragma once

#include "core/platform/Json.h"
#include "core/share/SharePreviewStyle.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/bubbles/MarkdownTheme.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <memory>
#include <vector>

class QPainter;

namespace vanti::ui {

// The picture a conversation is shared as, laid out for painting: a background texture over
// the whole width and, in a centred column, a header with the role's avatar and the title, the
// messages as bubbles with their senders' names, and a footer with the logo and the notice that
// the content is AI-generated. Outside capture mode each message has a tick box; in capture
// mode the boxes are gone and unticked messages take no space.
//
// It is a layout object: the preview's region widget paints the part on screen, and the long
// screenshot paints the column strip by strip at a higher pixel ratio. Message texts are laid
// out once per column width.
class SharePreviewCanvas
{
public:
    static constexpr qreal kMaxColumnWidth = 600;
    static constexpr int kTextureCount = 14;

    SharePreviewCanvas();
    ~SharePreviewCanvas();
    SharePreviewCanvas(const SharePreviewCanvas &) = delete;
    SharePreviewCanvas &operator=(const SharePreviewCanvas &) = delete;

    void setTheme(const MarkdownTheme &theme);
    void setStyle(const SharePreviewStyle &style);
    void setRole(const QString &roleName, const QString &roleAvatar);
    void setUserName(const QString &userName);
    // The messages of the page (oldest first) and their ticks (same order).
    void setMessages(const QList<Record> &messages, const QList<bool> &ticks);
    void setTicked(int index, bool ticked);
    void setCaptureMode(bool capture);
    bool captureMode() const { return m_capture; }
    // 1 to kTextureCount.
    void setBackgroundIndex(int index);
    int backgroundIndex() const { return m_background; }

    // Lays the canvas out for a width; answers its height. Nothing is done when it is laid out
    // for that width already.
    qreal layout(qreal width);
    qreal width() const { return m_width; }
    qreal height() const { return m_height; }
    // The captured region: the column from the top of the header to the bottom of the footer.
    QRectF columnRect() const;
    // Paints what lies in clip (canvas coordinates).
    void paint(QPainter &painter, const QRectF &clip) const;

    // A picture in a message arrived: true when a text shows it (the layout is then dropped).
    bool imageUpdated(const QString &address);
    bool livePageResolved(const QString &slug);

    int messageCount() const { return int(m_items.size()); }
    // The message whose tick box lies at pos (-1 when none, and always in capture mode).
    int tickAt(const QPointF &pos) const;
    QRectF tickRect(int index) const;
    QRectF bubbleRect(int index) const;
    // Whether the message takes space (not an unticked one in capture mode).
    bool isShown(int index) const;
    QString nameOf(int index) const;
    QColor bubbleColor(int index) const;
    QRectF avatarRect() const { return m_avatar; }
    // What the header circle shows when there is no avatar: the name's first character
    // upper-cased, "A" for an empty name.
    QString initial() const;

    // The texture tile as drawn at a pixel ratio (cached).
    static QImage texture(int index, qreal dpr);

private:
    struct Item;
    void rebuildTexts();
    MarkdownTextStyle textStyle(bool user) const;
    QColor bubbleColorFor(const Item &item) const;
    void paintBackground(QPainter &painter, const QRectF &clip) const;
    void paintHeader(QPainter &painter) const;
    void paintItem(QPainter &painter, const Item &item, const QRectF &clip) const;
    void paintFooter(QPainter &painter) const;

    MarkdownTheme m_theme;
    SharePreviewStyle m_style;
    QString m_roleName;
    QString m_roleAvatar;
    QString m_userName;
    std::vector<std::unique_ptr<Item>> m_items;
    bool m_capture = false;
    int m_background = 1;

    bool m_dirty = true;
    qreal m_width = -1;
    qreal m_height = 0;
    QRectF m_column;
    QRectF m_header;
    QRectF m_avatar;
    QRectF m_title;
    QRectF m_footer;
    QRectF m_logo;
    QRectF m_notice;
};

} // namespace vanti::ui
