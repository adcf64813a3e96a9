#pragma once

#include "core/platform/Json.h"
#include "core/share/SharePreviewStyle.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/bubbles/MarkdownTheme.h"
#include "ui/bubbles/MessageColumn.h"

#include <QCoroTask>
#include <QList>
#include <QRectF>
#include <QString>
#include <functional>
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
// It is a layout object over a MessageColumn (the header, each message, the footer): the
// preview's region shows the column's window, laying out what comes into it, and the long
// screenshot lays the column out band by band (measure()) before it paints it strip by strip at
// a higher pixel ratio. A message is laid out only where it is seen or drawn, so a preview of
// long replies opens without laying any of them out whole.
class SharePreviewCanvas : private MessageColumn::Rows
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

    // Sets the width the canvas is laid out for and answers its height, the messages not laid
    // out yet counted with heights estimated from their texts (nothing is laid out here: the
    // column's window, a band or measure() lays out what it needs).
    qreal layout(qreal width);
    qreal width() const { return m_column.width(); }
    qreal height() const;
    // The rows: the header, the messages (row index + 1) and the footer.
    MessageColumn &column() { return m_column; }
    const MessageColumn &column() const { return m_column; }
    // Lays every row out once, band after band from the top, with a turn of the event loop
    // between bands (the window keeps answering, and what each band built is let go again), so
    // that every height is the row's own; what is seen stays in the window. False when `alive`
    // answers false after a turn.
    QCoro::Task<bool> measure(std::function<bool()> alive);
    // Every height is the row's own (measure() has run since the last change).
    bool isMeasured() const;
    // Lays out the rows in a band (canvas coordinates) before it is painted.
    void layoutBand(const QRectF &band);
    // Told when heights changed outside the window's own layout (a measure's bands).
    std::function<void()> onHeightsChanged;
    // The captured region: the column from the top of the header to the bottom of the footer.
    QRectF columnRect() const;
    // Paints what lies in clip (canvas coordinates), as laid out.
    void paint(QPainter &painter, const QRectF &clip) const;

    // A picture in a message arrived: true when a text shows it (the layout is then dropped).
    bool imageUpdated(const QString &address);
    bool livePageResolved(const QString &slug);

    int messageCount() const { return int(m_items.size()); }
    // The text of a message as far as it is laid out (nullptr before it is first seen; tests).
    MarkdownBubbleText *messageText(int index) const;
    // The message whose tick box lies at pos (-1 when none, and always in capture mode).
    int tickAt(const QPointF &pos) const;
    // Where a message's tick box and bubble lie (canvas coordinates), once it is laid out.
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
    qreal estimatedHeight(int row, qreal width) override;
    std::optional<qreal> laidHeight(int row, qreal width) override;
    qreal layoutRow(int row, qreal width, qreal from, qreal to) override;
    const MarkdownBubbleText *textOf(int row, QPointF &origin) const override;
    void releaseRow(int row) override;
    // The header and footer for the column's width (they hold no message).
    void layoutChrome(qreal width);
    qreal layoutItem(Item &item, qreal width, qreal from, qreal to);
    // Every message is to be laid out again (names, ticks, style, theme changed).
    void relayoutItems();
    MarkdownBubbleText &textFor(Item &item);
    void rebuildTexts();
    MarkdownTextStyle textStyle(bool user) const;
    QColor bubbleColorFor(const Item &item) const;
    int footerRow() const { return int(m_items.size()) + 1; }
    void paintBackground(QPainter &painter, const QRectF &clip) const;
    void paintHeader(QPainter &painter) const;
    void paintItem(QPainter &painter, const Item &item, qreal top, const QRectF &clip) const;
    void paintItemAt(QPainter &painter, const Item &item, const QRectF &clip) const;
    void paintFooter(QPainter &painter, qreal top) const;

    MarkdownTheme m_theme;
    SharePreviewStyle m_style;
    QString m_roleName;
    QString m_roleAvatar;
    QString m_userName;
    std::vector<std::unique_ptr<Item>> m_items;
    bool m_capture = false;
    int m_background = 1;
    MessageColumn m_column{*this};
    MessageColumn::TextMetrics m_metrics;
    quint64 m_measuredAt = 0; // the change the last measure saw (m_changes)
    quint64 m_changes = 1;

    // The header and footer, laid out for m_chromeWidth: the header at the top, the footer in
    // its row's coordinates.
    qreal m_chromeWidth = -1;
    qreal m_x0 = 0;
    qreal m_columnWidth = 0;
    QRectF m_header;
    QRectF m_avatar;
    QRectF m_title;
    QRectF m_footer;
    QRectF m_logo;
    QRectF m_notice;
};

} // namespace vanti::ui
