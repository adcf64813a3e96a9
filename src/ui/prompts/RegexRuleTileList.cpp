/*
 * Paints the regex rules as cards in one list view and turns mouse and key input on them into
 * signals. setTiles() fills the model, and the view then fixes its own height to the sum of the
 * row heights. The delegate works out one geometry per row, and painting, partRect() and partAt()
 * all read it, so that a click lands on what is drawn. Hover lives in the delegate, while the
 * pressed part is kept in the view between press and release. No rule is changed here: a switch
 * shows its new state once setTiles() brings the changed list.
 */
#include "ui/prompts/RegexRuleTileList.h"

#include "core/platform/Bilingual.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"

#include <QAbstractListModel>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace vanti::ui {

namespace {

constexpr int kTileGap = 8;   // below each tile
constexpr int kTilePad = 12;  // inside a tile
constexpr int kLineGap = 4;   // between the text lines
constexpr int kBadgeGap = 6;  // between the badges of the first line
constexpr int kRuleMoreSize = 28; // the "…" button
constexpr int kIconSize = 20;
constexpr int kRadius = 10;

// One line of a rule text as a tile shows it: line breaks and tabs drawn as marks.
QString singleLine(QString text)
{
    // The text is a copy, so the rule keeps its own line breaks. Each character is swapped for one
    // other: a CR LF pair becomes a space followed by the line break mark.
    text.replace(u'\n', u'\u21b5');
    text.replace(u'\r', u' ');
    text.replace(u'\t', u'\u2192');
    return text;
}

// A missing lower bound reads as 0 and a missing upper bound as the infinity sign. A rule with
// only a minimum of 2 gives "Depth: 2-∞", one with only a maximum of 5 gives "Depth: 0-5".
QString depthText(const RegexScript &rule)
{
    return QStringLiteral("Depth: ") + QString::number(rule.minDepth.value_or(0)) +
           QLatin1Char('-') +
           (rule.maxDepth ? QString::number(*rule.maxDepth) : QStringLiteral("\u221e"));
}

struct TileBadge
{
    QRect rect;
    QString text;
    QColor background;
    QColor foreground;
    QColor border;
    // The group badge is the one badge that takes hover and clicks; paint(), partRect() and
    // partAt() find it by this flag.
    bool isGroup = false;
};

// Where everything of one tile is drawn; computed alike for painting and for hit tests.
struct TileGeometry
{
    QRect card;
    QRect name;
    // Already on one line and cut to the room left for it, so paint() draws it as it is.
    QString nameText;
    QList<TileBadge> badges;
    QRect toggle;
    QRect more;
    QRect findLine;
    // Stays empty for a rule without a replacement, which is how paint() knows to draw one text
    // line only.
    QRect replaceLine;
};

} // namespace

// ---- Model ----

class RegexRuleTileList::Model : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // The two lists run in parallel: positions[i] belongs to rules[i]. All fields change inside
    // one reset, so the view never reads new rules with old positions.
    void setTiles(const QList<RegexScript> &rules, const QList<int> &positions, bool groupBadges)
    {
        beginResetModel();
        m_rules = rules;
        m_positions = positions;
        m_groupBadges = groupBadges;
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // The list is flat, so a row has no children of its own.
        return parent.isValid() ? 0 : int(m_rules.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rules.size())
            return {};
        const RegexScript &rule = m_rules.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        // The painting reads the rule itself; the name given here serves what asks the model, such
        // as screen readers.
        case Qt::AccessibleTextRole:
            return rule.scriptName;
        case Qt::ToolTipRole: {
            // Built from the rule's own texts, not from the shortened lines of the tile, so it can
            // show what the tile cuts off.
            QString tip = rule.scriptName + u'\n' + T::pick("查找", "Find") + QStringLiteral(": ") +
                          rule.findRegex;
            if (!rule.replaceString.isEmpty())
                tip +=
                    u'\n' + T::pick("替换", "Replace") + QStringLiteral(": ") + rule.replaceString;
            return PlainText::toolTip(tip);
        }
        default:
            return {};
        }
    }

    // The row must exist. The view's methods check it against count() first, and the delegate gets
    // it from a model index.
    const RegexScript &rule(int row) const { return m_rules.at(row); }
    // A row without a position reads as -1, which the editor takes as "no rule to act on".
    int position(int row) const { return m_positions.value(row, -1); }
    bool groupBadges() const { return m_groupBadges; }

private:
    QList<RegexScript> m_rules;
    QList<int> m_positions;
    bool m_groupBadges = false;
};

// ---- Delegate ----

class RegexRuleTileList::Delegate : public QStyledItemDelegate
{
public:
    Delegate(RegexRuleTileList *view, Model *model)
        : QStyledItemDelegate(view), m_view(view), m_model(model)
    {
    }

    // Must add up to what geometry() lays out. With a first line of 28 and text lines of 16, a
    // rule without replacement takes 12 + 28 + 4 + 16 + 12 + 8 = 80 pixels; a replacement adds a
    // line and a gap, making 100.
    int rowHeight(const RegexScript &rule) const
    {
        const QFontMetrics fm(m_view->font(), m_view->viewport());
        const int lines = rule.replaceString.isEmpty() ? 1 : 2;
        return kTilePad + firstLineHeight() + kLineGap + lines * fm.height() +
               (lines - 1) * kLineGap + kTilePad + kTileGap;
    }

    // Shares rowHeight() with fitHeight(). If the two differed, the view's fixed height would cut
    // the last tile or leave a blank strip below it.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        return {200, rowHeight(m_model->rule(index.row()))};
    }

    // Measured on the device the tile is painted on (a grab's pixmap may measure text apart
    // from the window); hit tests measure on the viewport.
    TileGeometry geometry(const QRect &rowRect, int row, const QPaintDevice *device = nullptr) const
    {
        if (!device)
            device = m_view->viewport();
        const RegexScript &rule = m_model->rule(row);
        TileGeometry g;
        // The gap belongs to the row but not to the card, so a point in it hits no part.
        g.card = rowRect.adjusted(0, 0, 0, -kTileGap);
        const QRect inner = g.card.adjusted(kTilePad, kTilePad, -kTilePad, -kTilePad);
        const int line1 = firstLineHeight();
        const QFontMetrics fm(m_view->font(), device);
        const QFontMetrics bold(boldFont(), device);
        const QFontMetrics small(badgeFont(), device);

        // Laid out from the right edge inwards: the button, then the switch, then the room for
        // text. QRect::right() is the last pixel inside, hence the + 1: with a right of 387 the
        // button covers 360 to 387.
        g.more = QRect(inner.right() - kRuleMoreSize + 1, inner.top() + (line1 - kRuleMoreSize) / 2,
                       kRuleMoreSize, kRuleMoreSize);
        const QSize track = ToggleSwitch::trackSize();
        g.toggle = QRect(g.more.left() - 8 - track.width(),
                         inner.top() + (line1 - track.height()) / 2, track.width(), track.height());
        const int textRight = g.toggle.left() - 10;

        // Badges first: they keep their width; the name takes what is left.
        const ColorScheme &s = ShellTheme::scheme();
        QList<TileBadge> badges;
        // An empty group name counts as no group and gets no badge.
        if (m_model->groupBadges() && rule.group && !rule.group->isEmpty())
            badges << TileBadge{{}, *rule.group, Qt::transparent, s.primary, s.primary, true};
        if (rule.minDepth || rule.maxDepth)
            badges << TileBadge{
                {},   depthText(rule), s.surfaceContainer, s.onSurfaceVariant, s.outlineVariant,
                false};
        if (rule.placement == RegexPlacement::beforeToApi)
            badges << TileBadge{{},
                                rule.placement.displayName(),
                                s.primaryContainer,
                                s.onPrimaryContainer,
                                Qt::transparent,
                                false};
        else
            badges << TileBadge{{},
                                rule.placement.displayName(),
                                s.secondaryContainer,
                                s.onSecondaryContainer,
                                Qt::transparent,
                                false};
        // Three pixels above and three below the badge text.
        const int badgeHeight = small.height() + 6;
        int badgesWidth = 0;
        for (TileBadge &badge : badges) {
            // Rounded up: an advance rounded down would elide the text it measured.
            const int width = std::min(
                int(std::ceil(QFontMetricsF(badgeFont(), device).horizontalAdvance(badge.text))) +
                    17,
                160);
            // The left edge is a placeholder, as the name's width isn't known yet; only the width
            // counts here. The 17 added to the text covers the 8 pixels paint() leaves on each
            // side plus one spare: a text of 40.2 gives 41 + 17 = 58, and paint() elides at 58 -
            // 15 = 43, so it stays whole. Longer texts stop at 160 and are elided.
            badge.rect = QRect(0, inner.top() + (line1 - badgeHeight) / 2, width, badgeHeight);
            badgesWidth += width + kBadgeGap;
        }
        // The name keeps at least 40 pixels even when the badges ask for everything; they are then
        // cut in the loop below. With 288 pixels of room and two badges of 60, the name gets 288 -
        // 2 * 66 = 156.
        const int nameRoom = std::max(40, textRight - inner.left() - badgesWidth);
        g.nameText = bold.elidedText(singleLine(rule.scriptName), Qt::ElideRight, nameRoom);
        // A short name takes just its own width, so the badges follow right after it instead of
        // standing at the far end.
        g.name = QRect(inner.left(), inner.top(),
                       std::min(nameRoom, bold.horizontalAdvance(g.nameText)), line1);
        int x = g.name.right() + 1 + kBadgeGap + 2;
        for (TileBadge &badge : badges) {
            badge.rect.moveLeft(x);
            // A badge past the switch is cut at it rather than drawn under it.
            if (badge.rect.right() > textRight)
                badge.rect.setRight(textRight);
            // A badge cut to 12 pixels or less has no room for text and is left out. Once one was
            // cut, x stands 7 pixels past textRight, so the badges after it get a negative width
            // and are dropped too.
            if (badge.rect.width() > 12)
                g.badges << badge;
            x += badge.rect.width() + kBadgeGap;
        }
        const int y2 = inner.top() + line1 + kLineGap;
        g.findLine = QRect(inner.left(), y2, inner.width(), fm.height());
        if (!rule.replaceString.isEmpty())
            g.replaceLine =
                QRect(inner.left(), y2 + fm.height() + kLineGap, inner.width(), fm.height());
        return g;
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const int row = index.row();
        const RegexScript &rule = m_model->rule(row);
        const TileGeometry g = geometry(option.rect, row, painter->device());
        const ColorScheme &s = ShellTheme::scheme();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);

        const bool hovered = row == m_hoverRow;
        // The frame marks the tile the keys act on, so it shows only while the list has the focus.
        const bool current = m_view->hasFocus() && m_view->currentIndex() == index;
        QColor card = s.surfaceContainerHigh;
        if (hovered)
            card = card.lighter(112);
        painter->setPen(QPen(current ? s.primary : s.outlineVariant, current ? 1.5 : 1));
        painter->setBrush(card);
        // The half pixel inset puts the middle of a one pixel pen on pixel centres; without it the
        // smoothed outline would spread over two pixels and reach outside the card.
        painter->drawRoundedRect(QRectF(g.card).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);

        painter->setFont(boldFont());
        painter->setPen(s.onSurface);
        painter->drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          g.nameText);

        // Set before the metrics are read: fontMetrics() reports the painter's current font, and
        // the badge texts are elided with it.
        painter->setFont(badgeFont());
        const QFontMetrics small = painter->fontMetrics();
        for (const TileBadge &badge : g.badges) {
            QColor background = badge.background;
            if (badge.isGroup && hovered && m_hoverPart == Part::GroupBadge)
                background = s.primary.darker(300);
            // A border with zero alpha means no outline, as for the placement badges.
            painter->setPen(badge.border.alpha() ? QPen(badge.border, 1) : Qt::NoPen);
            painter->setBrush(background);
            painter->drawRoundedRect(QRectF(badge.rect).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            painter->setPen(badge.foreground);
            painter->drawText(
                badge.rect.adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextSingleLine,
                small.elidedText(badge.text, Qt::ElideRight, badge.rect.width() - 15));
        }

        // Draws the stored state of the rule, so a click changes the picture only when the new
        // list arrives.
        ToggleSwitch::paintTrack(*painter, QRectF(g.toggle), rule.enabled, true);
        if (hovered && m_hoverPart == Part::More) {
            painter->setPen(Qt::NoPen);
            QColor hover = s.onSurface;
            hover.setAlpha(28);
            painter->setBrush(hover);
            painter->drawRoundedRect(QRectF(g.more), 8, 8);
        }
        const QIcon more = ShellTheme::icon(QStringLiteral("more"), s.onSurfaceVariant, kIconSize);
        more.paint(painter, g.more.adjusted(4, 4, -4, -4));

        // drawTextLine() measures with the painter's font, so the badge font has to be replaced
        // first.
        painter->setFont(m_view->font());
        drawTextLine(painter, g.findLine, T::pick("查找", "Find") + QStringLiteral(": "),
                     rule.findRegex);
        if (!g.replaceLine.isEmpty())
            drawTextLine(painter, g.replaceLine, T::pick("替换", "Replace") + QStringLiteral(": "),
                         rule.replaceString);
        painter->restore();
    }

    // Only stores the values. The caller repaints the rows concerned, or resets the model, which
    // repaints everything.
    void setHover(int row, Part part)
    {
        m_hoverRow = row;
        m_hoverPart = part;
    }
    int hoverRow() const { return m_hoverRow; }
    Part hoverPart() const { return m_hoverPart; }

private:
    // The tallest of name, switch and button, so never below 28 pixels. The shorter ones are
    // centred in it.
    int firstLineHeight() const
    {
        const QFontMetrics bold(boldFont(), m_view->viewport());
        return std::max({bold.height(), ToggleSwitch::trackSize().height(), kRuleMoreSize});
    }

    QFont boldFont() const
    {
        QFont font = m_view->font();
        font.setBold(true);
        return font;
    }

    QFont badgeFont() const
    {
        QFont font = m_view->font();
        // A font sized in pixels reports a point size of -1, and 9 points stand in for it. A 10
        // point font gives 8.5.
        font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 0.85 : 9);
        return font;
    }

    void drawTextLine(QPainter *painter, const QRect &rect, const QString &label,
                      const QString &text) const
    {
        const ColorScheme &s = ShellTheme::scheme();
        const QFontMetrics fm = painter->fontMetrics();
        // The label keeps its full width and only the rule text is shortened: a label of 36 pixels
        // in a line of 376 leaves 340 for the text.
        const int labelWidth = fm.horizontalAdvance(label);
        painter->setPen(s.onSurfaceVariant);
        painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
        painter->setPen(s.onSurface);
        const QRect rest = rect.adjusted(labelWidth, 0, 0, 0);
        painter->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          fm.elidedText(singleLine(text), Qt::ElideRight, rest.width()));
    }

    RegexRuleTileList *m_view;
    Model *m_model;
    int m_hoverRow = -1;
    Part m_hoverPart = Part::None;
};

// ---- View ----

RegexRuleTileList::RegexRuleTileList(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("regexRuleTiles"));
    // Model and delegate come first, since fitHeight() needs both and a font change may call it
    // through changeEvent(). As children of the view they are deleted with it.
    m_model = new Model(this);
    m_delegate = new Delegate(this, m_model);
    setModel(m_model);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With its height fixed to the whole content the list has nothing to scroll.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setResizeMode(QListView::Adjust);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, moves would arrive only while a button is held, and the hover marks would
    // not follow the mouse.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral(
        "QListView#regexRuleTiles { background: transparent; border: none; padding: 0; }"
        "QListView#regexRuleTiles::item { padding: 0; }"));
    viewport()->setAutoFillBackground(false);
    fitHeight();
}

RegexRuleTileList::~RegexRuleTileList() = default;

void RegexRuleTileList::setTiles(const QList<RegexScript> &rules, const QList<int> &positions,
                                 bool groupBadges)
{
    // Read before the reset, which clears the current index.
    const int current = currentIndex().row();
    // Hover and press refer to rows of the old list. Dropping the press means a release after the
    // change triggers nothing on the tile that took the row's place.
    m_delegate->setHover(-1, Part::None);
    m_pressedRow = -1;
    m_model->setTiles(rules, positions, groupBadges);
    // Restores the row number, not the rule: after deleting row 1 the rule that moved up becomes
    // current. If the last row was deleted, no row is current.
    if (current >= 0 && current < count())
        setCurrentIndex(m_model->index(current));
    fitHeight();
}

int RegexRuleTileList::count() const
{
    return m_model->rowCount();
}

RegexScript RegexRuleTileList::ruleAt(int row) const
{
    return row >= 0 && row < count() ? m_model->rule(row) : RegexScript();
}

int RegexRuleTileList::positionAt(int row) const
{
    return row >= 0 && row < count() ? m_model->position(row) : -1;
}

// The position keeps rules of the same name apart: "Trim" at position 4 gives "regex_Trim_4".
QString RegexRuleTileList::identityKey(int row) const
{
    return QStringLiteral("regex_") + ruleAt(row).scriptName + QLatin1Char('_') +
           QString::number(positionAt(row));
}

QRect RegexRuleTileList::partRect(int row, Part part) const
{
    if (row < 0 || row >= count())
        return {};
    const QRect rowRect = visualRect(m_model->index(row));
    if (!rowRect.isValid())
        return {};
    const TileGeometry g = m_delegate->geometry(rowRect, row);
    switch (part) {
    case Part::Tile:
        return g.card;
    case Part::Switch:
        return g.toggle;
    case Part::More:
        return g.more;
    case Part::GroupBadge:
        for (const TileBadge &badge : g.badges) {
            if (badge.isGroup)
                return badge.rect;
        }
        // No badge is drawn when the rule has no group, when badges are switched off, or when
        // there was too little room.
        return {};
    case Part::None:
        break;
    }
    return {};
}

RegexRuleTileList::Part RegexRuleTileList::partAt(const QPoint &point, int *row) const
{
    const QModelIndex index = indexAt(point);
    // Set first for all outcomes; a point in the gap under a card puts it back to -1 at the end.
    if (row)
        *row = index.isValid() ? index.row() : -1;
    if (!index.isValid())
        return Part::None;
    const TileGeometry g = m_delegate->geometry(visualRect(index), index.row());
    // The switch takes clicks 4 pixels around it. It stands 8 pixels from the button and at least
    // 10 from the badges, so the wider area overlaps neither.
    if (g.toggle.adjusted(-4, -4, 4, 4).contains(point))
        return Part::Switch;
    if (g.more.contains(point))
        return Part::More;
    for (const TileBadge &badge : g.badges) {
        if (badge.isGroup && badge.rect.contains(point))
            return Part::GroupBadge;
    }
    if (g.card.contains(point))
        return Part::Tile;
    if (row)
        *row = -1;
    return Part::None;
}

QSize RegexRuleTileList::sizeHint() const
{
    return {QListView::sizeHint().width(), m_contentHeight};
}

QSize RegexRuleTileList::minimumSizeHint() const
{
    return {100, m_contentHeight};
}

void RegexRuleTileList::fitHeight()
{
    int height = 0;
    for (int row = 0; row < count(); ++row)
        height += m_delegate->rowHeight(m_model->rule(row));
    // Stored before updateGeometry(), because the layout then asks sizeHint() and
    // minimumSizeHint(), which return it. Two tiles of 80 and 100 give 180; an empty list gives 0.
    m_contentHeight = height;
    setFixedHeight(height);
    updateGeometry();
}

void RegexRuleTileList::setHover(int row, Part part)
{
    // Mouse moves come in a stream; staying on the same part costs no repaint.
    if (row == m_delegate->hoverRow() && part == m_delegate->hoverPart())
        return;
    const int before = m_delegate->hoverRow();
    m_delegate->setHover(row, part);
    // Only the row left and the row entered look different, so only these are repainted. Either
    // can be -1.
    for (int r : {before, row}) {
        if (r >= 0 && r < count())
            viewport()->update(visualRect(m_model->index(r)));
    }
    const bool clickable = part == Part::Switch || part == Part::More || part == Part::GroupBadge;
    viewport()->setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void RegexRuleTileList::mousePressEvent(QMouseEvent *event)
{
    int row = -1;
    const Part part = partAt(event->position().toPoint(), &row);
    // Only remembers the part; the action waits for the release. The base class doesn't see this
    // press, so the current row and the focus are set here, which lets the keys go on from the
    // clicked tile.
    if (event->button() == Qt::LeftButton &&
        (part == Part::Switch || part == Part::More || part == Part::GroupBadge)) {
        m_pressedRow = row;
        m_pressedPart = part;
        setCurrentIndex(m_model->index(row));
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    // Other buttons and presses elsewhere drop a remembered part, so their release can't trigger
    // it.
    m_pressedRow = -1;
    m_pressedPart = Part::None;
    QListView::mousePressEvent(event);
}

void RegexRuleTileList::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pressedRow < 0) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    int row = -1;
    const Part part = partAt(event->position().toPoint(), &row);
    const int pressedRow = m_pressedRow;
    const Part pressedPart = m_pressedPart;
    // Cleared before the signals go out: a handler may set new tiles or open a menu, and must not
    // meet a press that is already used up.
    m_pressedRow = -1;
    m_pressedPart = Part::None;
    event->accept();
    // Only a release on the part that was pressed counts, as with a button.
    if (row != pressedRow || part != pressedPart)
        return;
    switch (part) {
    case Part::Switch:
        // Sends the state wanted, the opposite of the stored one.
        Q_EMIT switchToggled(row, !m_model->rule(row).enabled);
        break;
    case Part::More:
        Q_EMIT menuRequested(row, viewport()->mapToGlobal(partRect(row, Part::More).bottomLeft()));
        break;
    case Part::GroupBadge:
        // value_or() makes a copy, so the group name outlives the rule list that the handler may
        // replace while it runs.
        Q_EMIT groupBadgeClicked(m_model->rule(row).group.value_or(QString()));
        break;
    default:
        break;
    }
}

void RegexRuleTileList::mouseDoubleClickEvent(QMouseEvent *event)
{
    int row = -1;
    const Part part = partAt(event->position().toPoint(), &row);
    // Only the plain card area edits. The first click has already gone through press and release,
    // without effect on this part.
    if (event->button() == Qt::LeftButton && part == Part::Tile) {
        event->accept();
        Q_EMIT editRequested(row);
        return;
    }
    // A quick second click on the switch or the button counts as a click of its own.
    mousePressEvent(event);
}

void RegexRuleTileList::mouseMoveEvent(QMouseEvent *event)
{
    int row = -1;
    const Part part = partAt(event->position().toPoint(), &row);
    setHover(row, part);
    QListView::mouseMoveEvent(event);
}

void RegexRuleTileList::leaveEvent(QEvent *event)
{
    setHover(-1, Part::None);
    QListView::leaveEvent(event);
}

void RegexRuleTileList::keyPressEvent(QKeyEvent *event)
{
    // Without a current row, every key goes to the base class, as do the keys not handled here,
    // such as the arrows.
    const int row = currentIndex().row();
    if (row >= 0 && row < count()) {
        switch (event->key()) {
        case Qt::Key_Space:
            Q_EMIT switchToggled(row, !m_model->rule(row).enabled);
            return;
        case Qt::Key_Delete:
            Q_EMIT deleteRequested(row);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F2:
            Q_EMIT editRequested(row);
            return;
        default:
            break;
        }
    }
    QListView::keyPressEvent(event);
}

void RegexRuleTileList::contextMenuEvent(QContextMenuEvent *event)
{
    int row = -1;
    // The menu key has no mouse point to go by, so the menu opens under the current tile's "…"
    // button, as a click on that button does.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        row = currentIndex().row();
        if (row < 0 || row >= count())
            return;
        Q_EMIT menuRequested(row, viewport()->mapToGlobal(partRect(row, Part::More).bottomLeft()));
        return;
    }
    // Only the row matters here; a point in the gap or below the last tile leaves -1 and opens
    // nothing.
    partAt(event->pos(), &row);
    if (row < 0)
        return;
    setCurrentIndex(m_model->index(row));
    Q_EMIT menuRequested(row, event->globalPos());
}

void RegexRuleTileList::wheelEvent(QWheelEvent *event)
{
    // An event left ignored is passed on to the parent widget.
    event->ignore();
}

void RegexRuleTileList::changeEvent(QEvent *event)
{
    QListView::changeEvent(event);
    // Row heights come from the font, so both the fixed height and the item layout have to be
    // worked out anew.
    if (event->type() == QEvent::FontChange) {
        fitHeight();
        scheduleDelayedItemsLayout();
    }
}

} // namespace vanti::ui
