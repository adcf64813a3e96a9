#pragma once

#include "core/platform/Json.h"

#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>
#include <memory>
#include <optional>
#include <utility>

class QTextLayout;

namespace vanti {
class MomentsPageState;
}

namespace vanti::ui {

class MarkdownBubbleText;
class MomentsFeedModel;

// Paints every row of the moments feed (no widget per row). Each moment keeps one layout of its
// own (text through MarkdownBubbleText, picture grid, meta row, likes and comments), made when
// the row is first laid out for a width and made again when the width, the theme or the
// moment's content changes. Its text is laid out only in the part that is seen (the feed's
// view says which, layoutRow); until then it counts with a height estimated from its length.
class MomentsFeedDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 280;
    static constexpr int kAvatarSize = 80;
    // Room below the open comment input's row for the input itself.
    static constexpr int kCommentInputHeight = 132;

    enum class Hit
    {
        None,
        Refresh,     // the header's refresh chip or the empty block's button
        LoadMore,
        Like,
        Comment,     // the comment chip
        Picture,     // `index`: the picture
        CommentLine, // `index`: the comment
        More,        // the moment's "…" button
        Text,        // the moment's text (selection, links)
    };
    struct HitResult
    {
        Hit hit = Hit::None;
        int index = -1;
    };

    MomentsFeedDelegate(MomentsPageState *state, MomentsFeedModel *model, QObject *parent = nullptr);
    ~MomentsFeedDelegate() override;

    // Paints a row as laid out; a painter's clip limits what a moment's text draws.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The row's height as laid out (a moment not laid out yet is laid out without building its
    // text).
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The rows as the feed's view lays them out (see MessageColumn::Rows): a height estimated
    // from a moment's text, the height of a row laid out for a width, and a row laid out with
    // the part of its text between from and to (the row's y) built.
    int estimatedHeight(const QModelIndex &index, int width) const;
    std::optional<int> laidHeight(const QModelIndex &index, int width) const;
    int layoutRow(const QModelIndex &index, int width, qreal from, qreal to) const;

    // What lies under a point given relative to the row's top left corner.
    HitResult hitTest(const QModelIndex &index, const QPoint &pos, int width) const;
    // Where the open comment input goes in a moment row (row coordinates).
    QRect commentInputRect(const QModelIndex &index, int width) const;
    // The moment's text box in row coordinates and its layout (selection, links).
    QRect textRect(const QModelIndex &index, int width) const;
    MarkdownBubbleText *textOf(const QModelIndex &index, int width) const;
    // The moment's text and its box in the row when it is laid out for the width (nullptr when
    // it is not).
    MarkdownBubbleText *laidTextOf(const QModelIndex &index, int width, QRect *box) const;

    // The feed's width: every row is as wide (the view measures rows without one).
    void setFeedWidth(int width) { m_feedWidth = width; }
    int feedWidth() const { return m_feedWidth; }

    // A moment's layout is made again at its next measure.
    void invalidate(const QString &momentId);
    void invalidateAll();
    // How many moment layouts exist (each made once while it stays valid).
    int layoutCount() const { return int(m_layouts.size()); }
    int layoutsMade() const { return m_layoutsMade; }

    // Whether a turning spinner was painted since the last call: a view that keeps one on
    // screen repaints while this answers true.
    bool takePaintedSpinner() const { return std::exchange(m_paintedSpinner, false); }

    // The header picture of a role without one: drawn here, seeded by the role id.
    static QImage placeholderPicture(const QString &roleId, const QSize &size);

    // The moment a row shows (nullptr for the feed's other rows).
    const Record *momentAt(const QModelIndex &index) const;
    // Every moment of the feed, in the state's order.
    const QList<Record> &moments() const;

Q_SIGNALS:
    // A picture the rows show has arrived: repaint.
    void pictureArrived();

private:
    struct MomentLayout;
    // The moment's layout for the width: the one made, or a new one whose text is not built.
    MomentLayout &layoutFor(const QModelIndex &index, int width) const;
    // The same, its text laid out between from and to (the row's y).
    MomentLayout &layoutFor(const QModelIndex &index, int width, qreal from, qreal to) const;
    // Whether the moment's layout was made for this width and still shows what it holds.
    MomentLayout *validLayout(const QModelIndex &index, int width) const;
    QString signatureOf(const Record &moment) const;
    void paintHeader(QPainter &p, const QRect &rect) const;
    void paintEmpty(QPainter &p, const QRect &rect) const;
    void paintSpinner(QPainter &p, const QRect &rect) const;
    void paintLoadMore(QPainter &p, const QRect &rect) const;
    void paintLogo(QPainter &p, const QRect &rect) const;
    void paintMoment(QPainter &p, const QRect &rect, const QModelIndex &index) const;
    QRect refreshChipRect(int width) const;
    QRect emptyButtonRect(int width) const;
    QRect loadMoreRect(int width) const;
    void fetchHeader(const QString &url) const;

    QPointer<MomentsPageState> m_state;
    MomentsFeedModel *m_model;
    mutable QHash<QString, std::shared_ptr<MomentLayout>> m_layouts;
    // Heights estimated for moments not laid out yet, by id, for what they were estimated from.
    struct Estimate
    {
        int width = -1;
        qsizetype length = -1;
        QString signature;
        int height = 0;
    };
    mutable QHash<QString, Estimate> m_estimates;
    mutable int m_layoutsMade = 0;
    mutable QString m_headerFetching;
    mutable bool m_paintedSpinner = false;
    int m_feedWidth = 0;
};

} // namespace vanti::ui
