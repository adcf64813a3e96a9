/*
 * Shows a story's talks as painted rows in a scrolling column and turns clicks on them into
 * requests to the reader state. Model signals bring m_rows in line with the model, index for
 * index, and placeRows() then hands the keys to the column, which asks back for heights and
 * layouts. Heights come from a cheap estimate until layoutRow() has measured the text. Painting
 * and hit tests share bubbleIn(), moreIn() and actionIn(), so what is drawn and what takes a click
 * agree. A click reaches the state first; its menuChanged signal comes back to drive
 * m_menuProgress, which is part of each row's height.
 */
#include "ui/stories/StoryTalkView.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Intervals.h"
#include "core/stories/StoryReaderState.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/common/AvatarImages.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/ShellTheme.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace vanti::ui {

namespace {
constexpr qreal kTalkMargin = 12; // around the list
constexpr qreal kSpacing = 14;  // between talks
constexpr qreal kAvatar = 40;
constexpr qreal kGap = 8;       // avatar to bubble
constexpr qreal kPadding = 10;  // inside a bubble
constexpr qreal kNameHeight = 20;
constexpr qreal kMoreSize = 24; // the "…" button
// actionIn() starts the pills 4 below the row and makes them 30 high, so 6 of these 40 remain
// beneath them.
constexpr qreal kActionHeight = 40;
constexpr qreal kAsideOpacity = 0.6;

// Numbers past 1 get the last label. actionIn() measures these same strings, so the pills' widths
// follow the language.
QString actionLabel(int button)
{
    switch (button) {
    case 0:
        return T::pick("复制", "Copy");
    case 1:
        return T::pick("重写本句", "Rewrite sentence");
    default:
        return T::pick("重写后续", "Rewrite subsequent");
    }
}
} // namespace

// One model row with its cached layout. The first seven fields are copied by makeRow(); the rest
// start as "not measured", so putting a fresh Row in place of an old one also drops its layout.
struct StoryTalkView::Row
{
    // Also the key of m_menuProgress and the name the state knows the talk by. The index may
    // shift, so calls to the state use this.
    QString identity;
    QString text;
    QString name;
    QString avatar;
    bool aside = false;
    bool main = false;
    bool busy = false;
    // Null until layoutRow() first needs it. It is built with the text, colours and theme of that
    // moment, so a change of any of these must drop it.
    std::unique_ptr<MarkdownBubbleText> layout;
    qreal laidOutWidth = -1; // the text's width it was laid out at
    QSizeF textSize;  // of the laid-out text
    qreal height = -1; // without the action row; -1: not laid out
    qreal estimateWidth = -1; // the text's width `estimate` is for
    qreal estimate = 0;       // of the text
};

// The column calls back into this object for its rows. m_metrics has to be set before rebuild(),
// because the estimated heights are computed from it.
StoryTalkView::StoryTalkView(StoryReaderState *state, QWidget *parent)
    : MessageColumnView(static_cast<MessageColumn::Rows &>(*this), parent), m_state(state)
{
    setObjectName(QStringLiteral("storyTalkList"));
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral(
        "QAbstractScrollArea, QAbstractScrollArea > QWidget { background: transparent; }"));
    // Without tracking, Qt sends move events only while a button is held, and the hover row would
    // not follow the mouse.
    viewport()->setMouseTracking(true);
    setSpace(kTalkMargin, kTalkMargin);
    m_metrics = MessageColumn::TextMetrics::of(MarkdownTheme::current(this));

    m_menuAnimation.setStartValue(0.0);
    m_menuAnimation.setEndValue(1.0);
    m_menuAnimation.setDuration(Intervals::current().motionMs);
    m_menuAnimation.setEasingCurve(QEasingCurve::InOutCubic);
    // The opening row takes the eased value and the closing row its complement: at 0.25 they stand
    // at 0.25 and 0.75. The column is laid out again at each step because the progress is part of
    // the row's height.
    connect(&m_menuAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const qreal t = v.toReal();
        if (!m_animatedOpen.isEmpty())
            m_menuProgress[m_animatedOpen] = t;
        if (!m_animatedClosed.isEmpty())
            m_menuProgress[m_animatedClosed] = 1.0 - t;
        relayout();
    });
    // A closed row needs no entry, as menuProgress() reads a missing one as 0. The opened row's
    // entry stays, holding it open.
    connect(&m_menuAnimation, &QVariantAnimation::finished, this, [this] {
        if (!m_animatedClosed.isEmpty())
            m_menuProgress.remove(m_animatedClosed);
        m_animatedOpen.clear();
        m_animatedClosed.clear();
    });

    StoryTalkListModel *model = m_state->model();
    connect(model, &QAbstractItemModel::modelReset, this, &StoryTalkView::rebuild);
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { onRowsInserted(first, last); });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { onRowsRemoved(first, last); });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &a, const QModelIndex &b) { onDataChanged(a.row(), b.row()); });
    connect(m_state, &StoryReaderState::menuChanged, this, &StoryTalkView::onMenuChanged);
    // An avatar has a fixed 40 by 40 place, so a new picture changes no height and a repaint is
    // enough.
    connect(&AvatarImages::instance(), &AvatarImages::updated, viewport(),
            qOverload<>(&QWidget::update));
    rebuild();
}

// Defined here, where Row is complete; the header only declares it, and destroying the vector of
// rows needs the full type.
StoryTalkView::~StoryTalkView() = default;

StoryTalkView::Row StoryTalkView::makeRow(int modelRow) const
{
    const QModelIndex index = m_state->model()->index(modelRow);
    Row row;
    row.identity = index.data(StoryTalkListModel::IdentityRole).toString();
    row.text = index.data(StoryTalkListModel::TextRole).toString();
    row.name = index.data(StoryTalkListModel::RoleNameRole).toString();
    row.avatar = index.data(StoryTalkListModel::AvatarRole).toString();
    row.aside = index.data(StoryTalkListModel::IsAsideRole).toBool();
    row.main = index.data(StoryTalkListModel::IsMainRole).toBool();
    row.busy = index.data(StoryTalkListModel::IsBusyRole).toBool();
    return row;
}

// Repeated identities get a number so that the keys stay distinct: a, b, a become a, b, a#1.
// Callers take `seen` before they touch m_rows, while it still describes what is on screen.
void StoryTalkView::placeRows(const MessageColumn::Anchor &seen)
{
    QStringList keys;
    keys.reserve(qsizetype(m_rows.size()));
    QHash<QString, int> repeats;
    QStringList texts;
    for (const Row &row : m_rows) {
        const int repeat = repeats[row.identity]++;
        keys << (repeat == 0 ? row.identity : row.identity + QLatin1Char('#') + QString::number(repeat));
        texts << row.text;
    }
    // Long talks are cut on a worker (shown from a stretch until then).
    prepareCuts(texts);
    setRowKeys(keys, seen);
}

// Used for the first fill and for a model reset. Nothing of the old rows is kept, neither layouts
// nor a half-open action row.
void StoryTalkView::rebuild()
{
    const MessageColumn::Anchor seen = seenAnchor();
    m_rows.clear();
    const int count = m_state->model()->rowCount();
    m_rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        m_rows.push_back(makeRow(i));
    m_menuProgress.clear();
    // The talk whose menu the state holds open appears fully open at once, without an animation.
    if (!m_state->openMenu().isEmpty())
        m_menuProgress[m_state->openMenu()] = 1.0;
    placeRows(seen);
    // Comes after placeRows(), so a reset ends at the last talk and not at the place seen before.
    scrollToEnd();
}

void StoryTalkView::onRowsInserted(int first, int last)
{
    const MessageColumn::Anchor seen = seenAnchor();
    // The model already holds the new rows. Going upwards puts each one at its final index: for 2
    // to 3, row 2 goes in first and row 3 then lands right behind it.
    for (int i = first; i <= last; ++i)
        m_rows.insert(m_rows.begin() + i, makeRow(i));
    placeRows(seen);
}

void StoryTalkView::onRowsRemoved(int first, int last)
{
    const MessageColumn::Anchor seen = seenAnchor();
    // `last` is inclusive in the model's signal but erase() wants the end past it, hence the + 1.
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
    placeRows(seen);
}

// Replaces just the rows whose look or size changed. The bounds keep the loop inside m_rows even
// if the signal's range is wider or an index is invalid (row -1).
void StoryTalkView::onDataChanged(int first, int last)
{
    const MessageColumn::Anchor seen = seenAnchor();
    for (int i = std::max(0, first); i <= last && i < int(m_rows.size()); ++i) {
        Row fresh = makeRow(i);
        Row &row = m_rows[size_t(i)];
        // `busy` is left out on purpose: it affects the "…" but no size, so the layout can stay. A
        // change of `aside` or `main` alters the width or the text colour and needs a new layout.
        if (fresh.text == row.text && fresh.name == row.name && fresh.avatar == row.avatar &&
            fresh.aside == row.aside && fresh.main == row.main) {
            row.busy = fresh.busy;
            row.identity = fresh.identity;
            continue;
        }
        row = std::move(fresh);
    }
    // A talk rewritten keeps its place in the column (its key), its height asked again.
    placeRows(seen);
}

void StoryTalkView::onMenuChanged(const QString &identity, bool open)
{
    // Jumping to the end delivers the last value and `finished` synchronously, so the earlier row
    // lands fully open or shut and both names are empty before the new identity is stored.
    if (m_menuAnimation.state() == QAbstractAnimation::Running)
        m_menuAnimation.setCurrentTime(m_menuAnimation.duration()); // ends it
    if (open)
        m_animatedOpen = identity;
    else
        m_animatedClosed = identity;
    // The starting point is written before the animation runs, so a frame painted in between shows
    // the row as it was.
    m_menuProgress[identity] = open ? 0.0 : 1.0;
    // Both changes of one toggle arrive before the next frame: one animation runs them.
    if (m_menuAnimation.state() != QAbstractAnimation::Running)
        m_menuAnimation.start();
}

// For a page 400 wide, a dialogue bubble gets min(320, 304) = 304 and its text 284; an aside's
// text gets 400 - 24 - 80 = 296. The floor of 60 keeps the width positive in a very narrow view.
qreal StoryTalkView::textWidthFor(const Row &row, qreal width) const
{
    if (row.aside)
        return std::max<qreal>(60, width - 2 * kTalkMargin - 2 * kAvatar);
    // The bubble is at most the page width less 80.
    const qreal bubble = std::min(width - 80, width - 2 * kTalkMargin - kAvatar - kGap - kMoreSize);
    return std::max<qreal>(60, bubble - 2 * kPadding);
}

// An exact comparison is enough, since both widths come from textWidthFor(). After a resize this
// is false until layoutRow() has run again, and the row's rectangles are empty until then.
bool StoryTalkView::isLaidOut(const Row &row) const
{
    return row.layout && row.height >= 0 &&
           row.laidOutWidth == textWidthFor(row, column().width());
}

qreal StoryTalkView::menuProgress(const Row &row) const
{
    return m_menuProgress.value(row.identity, 0.0);
}

// A dialogue text 50 high, half open, makes 20 + max(40, 70) + 20 + 14 = 124; a closed aside of
// the same text makes 70 + 14 = 84. The gap below belongs to the row itself. A one-line bubble is
// still given the avatar's 40.
qreal StoryTalkView::heightAround(const Row &row, qreal textHeight) const
{
    const qreal base = row.aside ? textHeight + 2 * kPadding
                                 : kNameHeight + std::max(kAvatar, textHeight + 2 * kPadding);
    return base + kActionHeight * menuProgress(row) + kSpacing;
}

// Only the text's part is cached, per text width. The action row and the gap are added on each
// call, so an animation step does not measure the text again.
qreal StoryTalkView::estimatedHeight(int row, qreal width)
{
    Row &r = m_rows[size_t(row)];
    const qreal textWidth = textWidthFor(r, width);
    if (r.estimateWidth != textWidth) {
        r.estimate = m_metrics.height(r.text, textWidth);
        r.estimateWidth = textWidth;
    }
    return heightAround(r, r.estimate);
}

// An empty result means the row has no measured height for this width and the estimate has to do.
// The action row is added at read time, so opening it leaves the layout valid.
std::optional<qreal> StoryTalkView::laidHeight(int row, qreal width)
{
    const Row &r = m_rows[size_t(row)];
    if (!r.layout || r.height < 0 || r.laidOutWidth != textWidthFor(r, width))
        return std::nullopt;
    return r.height + kActionHeight * menuProgress(r) + kSpacing;
}

// `from` and `to` are the wanted stretch, counted from the row's top; layoutRow() returns the full
// height including the action row and the gap. It may run again for another stretch of a row
// already measured.
qreal StoryTalkView::layoutRow(int row, qreal width, qreal from, qreal to)
{
    Row &r = m_rows[size_t(row)];
    const qreal textWidth = textWidthFor(r, width);
    // The inputs are set once per layout object. New text or another role arrives as a new Row,
    // and a theme change resets the pointer, so they need no comparing here.
    if (!r.layout) {
        r.layout = std::make_unique<MarkdownBubbleText>();
        r.layout->setTheme(MarkdownTheme::current(this));
        MarkdownBubbleText::Inputs inputs;
        inputs.content = r.text;
        inputs.selectable = false;
        inputs.cutOnWorker = true;
        const ColorScheme &scheme = ShellTheme::scheme();
        inputs.style.textColor = r.aside  ? scheme.onSurface
                                 : r.main ? scheme.primary
                                          : QColor(Qt::white);
        r.layout->setInputs(std::move(inputs));
    }
    // Counts a first layout or one at a new width; asking for another stretch at the same width
    // does not count.
    if (r.laidOutWidth != textWidth || r.height < 0)
        ++m_layouts;
    // Only what lies in the range is built: the text begins under the name and the padding.
    const qreal textTop = (r.aside ? 0 : kNameHeight) + kPadding;
    // The stretch is moved into the text's own coordinates: for dialogue, whose text starts at 30,
    // 100 to 700 of the row becomes 70 to 670 of the text.
    r.textSize = r.layout->layout(textWidth, from - textTop, to - textTop);
    r.laidOutWidth = textWidth;
    const qreal height = heightAround(r, r.textSize.height());
    // Takes off what heightAround() added for the moment: 124 in the half-open example is stored
    // as 90, which stays right while the action row moves.
    r.height = height - kActionHeight * menuProgress(r) - kSpacing;
    return height;
}

// `origin` is counted from the row's top, not the viewport's. A stale row gives null, because its
// textSize, which places centred and right-hand bubbles, belongs to another width.
const MarkdownBubbleText *StoryTalkView::textOf(int row, QPointF &origin) const
{
    const Row &r = m_rows[size_t(row)];
    if (!isLaidOut(r))
        return nullptr;
    origin = bubbleIn(r, 0).topLeft() + QPointF(kPadding, kPadding);
    return r.layout.get();
}

// The measured sizes stay in the Row, so laidHeight() still answers and the column does not fall
// back to an estimate.
void StoryTalkView::releaseRow(int row)
{
    if (m_rows[size_t(row)].layout)
        m_rows[size_t(row)].layout->release();
}

// Points above the first row or below the last are given to that end row, and -1 means an empty
// list. A hit therefore still has to be checked against a rectangle.
int StoryTalkView::rowAt(qreal contentY) const
{
    if (m_rows.empty())
        return -1;
    return std::clamp(column().rowAt(contentY), 0, int(m_rows.size()) - 1);
}

// The result is relative to `y`, the row's top, and uses the measured textSize. In a viewport 400
// wide, a text 100 wide gives a 120 wide box at x 140 for an aside, 220 for the main role and 60
// for the others.
QRectF StoryTalkView::bubbleIn(const Row &row, qreal y) const
{
    const qreal width = viewport()->width();
    const QSizeF text = row.textSize;
    if (row.aside) {
        const qreal w = text.width() + 2 * kPadding;
        return QRectF((width - w) / 2, y, w, text.height() + 2 * kPadding);
    }
    const qreal w = text.width() + 2 * kPadding;
    const qreal h = text.height() + 2 * kPadding;
    const qreal top = y + kNameHeight;
    if (row.main)
        return QRectF(width - kTalkMargin - kAvatar - kGap - w, top, w, h);
    return QRectF(kTalkMargin + kAvatar + kGap, top, w, h);
}

// Centred on the first 40 of the bubble, so on a long talk it stays beside the avatar: a bubble 70
// high puts it (40 - 24) / 2 = 8 below the bubble's top.
QRectF StoryTalkView::moreIn(const Row &row, qreal y) const
{
    const QRectF bubble = bubbleIn(row, y);
    const qreal top = bubble.top() + (std::min(bubble.height(), kAvatar) - kMoreSize) / 2;
    if (row.main || row.aside)
        return QRectF(bubble.left() - kMoreSize - 4, top, kMoreSize, kMoreSize);
    return QRectF(bubble.right() + 4, top, kMoreSize, kMoreSize);
}

// `button` must be 0 to 2. With labels 30, 100 and 120 wide, the pills are 54, 124 and 144 and the
// group is 338 with its two gaps; for an aside in a viewport 400 wide it starts at 31 and the
// second pill at 93.
QRectF StoryTalkView::actionIn(const Row &row, qreal y, int button) const
{
    const qreal rowTop = y + std::max<qreal>(0, row.height) + 4;
    const qreal width = viewport()->width();
    const QFontMetricsF metrics(font());
    qreal total = 0;
    QList<qreal> widths;
    for (int i = 0; i < 3; ++i) {
        widths << metrics.horizontalAdvance(actionLabel(i)) + 24;
        total += widths.last();
    }
    total += 2 * 8;
    qreal x = row.aside  ? (width - total) / 2
              : row.main ? width - kTalkMargin - kAvatar - kGap - total
                         : kTalkMargin + kAvatar + kGap;
    for (int i = 0; i < button; ++i)
        x += widths[i] + 8;
    return QRectF(x, rowTop, widths[button], 30);
}

// `y` is the row's top in the viewport. The row must have been through layoutRow(), since its
// layout is used without a check.
void StoryTalkView::paintRow(QPainter &painter, Row &row, qreal y, bool moreShown,
                             const QRectF &clip)
{
    const ColorScheme &scheme = ShellTheme::scheme();
    const QRectF bubble = bubbleIn(row, y);
    const QPointF textAt = bubble.topLeft() + QPointF(kPadding, kPadding);
    // Only what the view shows of the text is drawn (a clip that misses it draws none).
    const QRectF textClip = clip.intersected(bubble).translated(-textAt);
    painter.save();
    if (row.aside) {
        painter.setOpacity(kAsideOpacity);
        if (!textClip.isEmpty())
            row.layout->paint(painter, textAt, textClip);
        // Back to full opacity, so that the "…" and the action row of an aside are not dimmed with
        // its text.
        painter.setOpacity(1.0);
    } else {
        QFont nameFont = font();
        nameFont.setBold(true);
        painter.setFont(nameFont);
        painter.setPen(QColor(Qt::white));
        const qreal width = viewport()->width();
        const QRectF nameRect(kTalkMargin, y, width - 2 * kTalkMargin, kNameHeight);
        painter.drawText(nameRect, (row.main ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                         row.name);
        const QRectF avatar(row.main ? width - kTalkMargin - kAvatar : kTalkMargin, y + kNameHeight,
                            kAvatar, kAvatar);
        AvatarWidget::paint(painter, avatar, row.avatar, row.main, !row.main);
        QColor fill = row.main ? scheme.onPrimary : QColor(0x42, 0x42, 0x42);
        fill.setAlphaF(0.92f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        ChatPaint::roundedBox(painter, bubble, 12, clip);
        if (!textClip.isEmpty())
            row.layout->paint(painter, textAt, textClip);
    }
    // The "…" of the talk's menu, a round button where the mouse is (a bare "…" beside every
    // talk and the narration read as stray text); a busy talk shows a spinner dot instead.
    if (moreShown) {
        const QRectF more = moreIn(row, y);
        if (!row.busy) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 40));
            painter.drawEllipse(more);
        }
        painter.setPen(QColor(255, 255, 255, row.busy ? 90 : 230));
        QFont moreFont = font();
        moreFont.setBold(true);
        painter.setFont(moreFont);
        painter.drawText(more, Qt::AlignCenter,
                         row.busy ? QStringLiteral("⋯") : QStringLiteral("…"));
    }

    const qreal progress = menuProgress(row);
    if (progress > 0) {
        // The clip uncovers the pills from the top: half open, 20 of the 40 show, which is the gap
        // of 4 and 16 of a pill. It replaces the painter's clip, and restore() below brings the
        // old one back for the next row.
        painter.setClipRect(QRectF(0, y + row.height, viewport()->width(), kActionHeight * progress));
        // Without a generation the two rewrite pills are dimmed and Copy is not;
        // mouseReleaseEvent() follows the same rule.
        const bool canRewrite = m_state->generation() != nullptr;
        for (int i = 0; i < 3; ++i) {
            const QRectF r = actionIn(row, y, i);
            QPainterPath pill;
            pill.addRoundedRect(r, r.height() / 2, r.height() / 2);
            const bool enabled = i == 0 || canRewrite;
            QColor bg = scheme.primaryContainer;
            bg.setAlphaF(enabled ? 0.95f : 0.45f);
            painter.fillPath(pill, bg);
            QColor ink = scheme.onPrimaryContainer;
            ink.setAlphaF(enabled ? 1.0f : 0.5f);
            painter.setPen(ink);
            painter.setFont(font());
            painter.drawText(r, Qt::AlignCenter, actionLabel(i));
        }
    }
    painter.restore();
}

void StoryTalkView::paintFrame(QPainter &painter)
{
    // Comes before any position is read, because laying out replaces estimated heights and so
    // moves the rows below.
    prepareFrame();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal top = viewTop();
    const qreal bottom = top + viewport()->height();
    const QRectF clip(viewport()->rect());
    // An empty list gives -1, which becomes 0 and ends the loop at once.
    for (int i = std::max(0, rowAt(top)); i < int(m_rows.size()); ++i) {
        const qreal y = column().rowTop(i);
        if (y > bottom)
            break;
        Row &row = m_rows[size_t(i)];
        // Laid out where it is seen (prepareFrame); the same range again is no work.
        layoutRow(i, column().width(), top - y, bottom - y);
        paintRow(painter, row, y - top, isMoreShown(i), clip);
    }
}

void StoryTalkView::paintEvent(QPaintEvent *)
{
    // In a scroll area the paint event belongs to the viewport, so the painter must open on that
    // and not on the view.
    QPainter painter(viewport());
    paintFrame(painter);
}

void StoryTalkView::changeEvent(QEvent *event)
{
    MessageColumnView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange) {
        // The estimates depend on the theme's text metrics, and the layouts hold colours and
        // fonts, so both are dropped for every row, seen or not.
        m_metrics = MessageColumn::TextMetrics::of(MarkdownTheme::current(this));
        for (Row &row : m_rows) {
            row.layout.reset();
            row.height = -1;
            row.estimateWidth = -1;
        }
        relayout();
    }
}

// Viewport coordinates, rounded outwards to whole pixels. The empty rectangle returned for a bad
// index or a stale layout contains no point, so hit tests simply miss.
QRect StoryTalkView::bubbleRect(int row) const
{
    if (row < 0 || row >= int(m_rows.size()) || !isLaidOut(m_rows[size_t(row)]))
        return {};
    const qreal y = column().rowTop(row) - viewTop();
    return bubbleIn(m_rows[size_t(row)], y).toAlignedRect();
}

// Gives the pill's place even while the action row is shut; whoever tests clicks must look at
// menuProgress() as well.
QRect StoryTalkView::actionRect(int row, int button) const
{
    if (row < 0 || row >= int(m_rows.size()) || !isLaidOut(m_rows[size_t(row)]))
        return {};
    const qreal y = column().rowTop(row) - viewTop();
    return actionIn(m_rows[size_t(row)], y, button).toAlignedRect();
}

QRect StoryTalkView::moreRect(int row) const
{
    if (row < 0 || row >= int(m_rows.size()) || !isLaidOut(m_rows[size_t(row)]))
        return {};
    const qreal y = column().rowTop(row) - viewTop();
    return moreIn(m_rows[size_t(row)], y).toAlignedRect();
}

bool StoryTalkView::isMoreShown(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return false;
    const Row &r = m_rows[size_t(row)];
    return row == m_hoverRow || r.busy || menuProgress(r) > 0;
}

void StoryTalkView::setHoverRow(int row)
{
    // Moves within one row end here and cost no repaint.
    if (row == m_hoverRow)
        return;
    m_hoverRow = row;
    viewport()->update();
}

void StoryTalkView::mouseMoveEvent(QMouseEvent *event)
{
    setHoverRow(rowAt(event->position().y() + viewTop()));
    MessageColumnView::mouseMoveEvent(event);
}

bool StoryTalkView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave) {
        setHoverRow(-1);
    } else if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int row = rowAt(help->pos().y() + viewTop());
        if (row >= 0 && moreRect(row).contains(help->pos())) {
            QToolTip::showText(help->globalPos(), T::pick("更多", "More"), viewport(),
                               moreRect(row));
            return true;
        }
        // Off the "…" there is no tooltip: one still showing is hidden, and the event stops here
        // without reaching the base.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return MessageColumnView::viewportEvent(event);
}

qreal StoryTalkView::actionRowOpening(int row) const
{
    return row < 0 || row >= int(m_rows.size()) ? 0.0 : menuProgress(m_rows[size_t(row)]);
}

void StoryTalkView::mousePressEvent(QMouseEvent *event)
{
    const qreal contentY = event->position().y() + viewTop();
    // Any other button stores -1, so its release cannot count as a click on a talk.
    m_pressedRow = event->button() == Qt::LeftButton ? rowAt(contentY) : -1;
    MessageColumnView::mousePressEvent(event);
}

void StoryTalkView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    const int row = rowAt(pos.y() + viewTop());
    const int pressed = m_pressedRow;
    // Cleared before the early return, so a press that ended on another row leaves nothing behind
    // for the next click.
    m_pressedRow = -1;
    MessageColumnView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || row < 0 || row != pressed)
        return;
    const Row &r = m_rows[size_t(row)];
    // A copy, because the calls below may change the model and with it m_rows, leaving `r`
    // dangling.
    const QString identity = r.identity;
    // The pills take clicks once fully open; before that the click goes on to the tests below.
    if (menuProgress(r) >= 1.0) {
        for (int button = 0; button < 3; ++button) {
            if (!actionRect(row, button).contains(pos.toPoint()))
                continue;
            if (button == 0)
                m_state->copyTalk(identity);
            else if (m_state->generation() == nullptr)
                return; // nothing to rewrite with yet
            else if (button == 1)
                m_state->rewriteSingle(identity);
            else
                m_state->rewriteFrom(identity);
            return;
        }
    }
    // Has to precede the bubble test: for dialogue that one accepts the full width above the
    // bubble's bottom, which includes the "…".
    if (moreRect(row).contains(pos.toPoint())) {
        showTalkMenu(row, viewport()->mapToGlobal(moreRect(row).bottomLeft()));
        return;
    }
    // An aside toggles on its box alone. Dialogue also toggles on the name, the avatar and the
    // empty side, but not on the action row or the gap below.
    if (bubbleRect(row).contains(pos.toPoint()) ||
        (!r.aside && isLaidOut(r) && pos.y() < bubbleRect(row).bottom()))
        m_state->toggleMenu(identity);
}

void StoryTalkView::contextMenuEvent(QContextMenuEvent *event)
{
    const int row = rowAt(event->pos().y() + viewTop());
    if (row < 0)
        return;
    showTalkMenu(row, event->globalPos());
}

// popup() returns at once, so the actions hold the identity by value: rows may have moved by the
// time one is chosen. The callbacks are looked up at that moment too, and an unset one does
// nothing.
void StoryTalkView::showTalkMenu(int row, const QPoint &globalPos)
{
    const QString identity = m_rows[size_t(row)].identity;
    if (m_state->isBusy(identity)) {
        // Same answer as a click: the talk is being rewritten.
        m_state->toggleMenu(identity);
        return;
    }
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("talkMenu"));
    // Each call makes a new menu, which would otherwise pile up as children of the view.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *edit = menu->addAction(T::pick("编辑", "Edit"));
    edit->setObjectName(QStringLiteral("editTalk"));
    QAction *remove = menu->addAction(T::pick("删除", "Delete"));
    remove->setObjectName(QStringLiteral("deleteTalk"));
    connect(edit, &QAction::triggered, this, [this, identity] {
        if (onEdit)
            onEdit(identity);
    });
    connect(remove, &QAction::triggered, this, [this, identity] {
        if (onDelete)
            onDelete(identity);
    });
    menu->popup(globalPos);
    Q_EMIT contextMenuShown();
}

} // namespace vanti::ui
