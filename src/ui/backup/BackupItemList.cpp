/*
 * Paints a list of backup entries, each with a title, detail lines and, when the model has a
 * BackupPageState, a check box. The delegate measures and draws the rows and turns clicks and keys
 * into setData calls. The model passes such a change on to the state and does not alter its own
 * marks; these follow when syncChoices() is given the current item map, and its dataChanged signal
 * repaints the boxes. Without a state the same list is read-only. sizeHint() and paint() must stay
 * in step, because each works out the row layout on its own.
 */
#include "ui/backup/BackupItemList.h"

#include "core/backup/BackupPageState.h"
#include "core/backup/RestoreSelection.h"
#include "core/platform/Text.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <algorithm>
#include <unordered_map>

namespace vanti::ui {

namespace {

constexpr int kPadX = 12;
constexpr int kPadY = 8;
constexpr int kLineGap = 2;
constexpr int kCheckSize = 20;
// The view grows with its content up to this height and scrolls beyond it.
constexpr int kMaxListHeight = 420;

// Plain shares the fallback after the switch, which also catches a value outside the enum.
QColor toneColor(BackupItemLine::Tone tone)
{
    const ColorScheme &scheme = ShellTheme::scheme();
    switch (tone) {
    case BackupItemLine::Secondary:
        return scheme.secondary;
    case BackupItemLine::Green:
        return QColor(0x66, 0xBB, 0x6A);
    case BackupItemLine::Orange:
        return QColor(0xFF, 0xA7, 0x26);
    case BackupItemLine::Blue:
        return QColor(0x42, 0xA5, 0xF5);
    case BackupItemLine::Plain:
        break;
    }
    return scheme.onSurfaceVariant;
}

QFont titleFontOf(const QFont &base)
{
    QFont font = base;
    font.setBold(true);
    return font;
}

// Detail lines are slightly smaller than the base font: 10 points become 9.2.
QFont lineFontOf(const QFont &base, const BackupItemLine &line)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.92);
    font.setItalic(line.italic);
    return font;
}

QFont tagFontOf(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.8);
    return font;
}

class BackupItemDelegate : public QStyledItemDelegate
{
public:
    explicit BackupItemDelegate(BackupItemListView *view) : QStyledItemDelegate(view), m_view(view) {}

    // Adds up the heights that paint() will use. With a title 18 pixels high and two single lines
    // of 16, a row needs 2 * 8 + 18 + 2 * (2 + 16) = 70 pixels. Text is wrapped to the viewport
    // width here and to the row width in paint(), so the two agree while rows fill the viewport.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const BackupItemRow &row = m_view->itemsModel()->row(index.row());
        const int width = textWidth(m_view->viewport()->width());
        int height = kPadY * 2 + QFontMetrics(titleFontOf(option.font)).height();
        for (const BackupItemLine &line : row.lines) {
            const QFont font = lineFontOf(option.font, line);
            // Wrapping may yield no pieces for a line; it still counts as one so that its space is
            // kept.
            const int lines =
                line.maxLines > 1
                    ? std::max<int>(1, int(cardlist::wrappedLines(line.text, font, width,
                                                                  line.maxLines)
                                               .size()))
                    : 1;
            height += kLineGap + lines * QFontMetrics(font).height();
        }
        return {200, height};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const ColorScheme &scheme = ShellTheme::scheme();
        const BackupItemListModel *model = m_view->itemsModel();
        const BackupItemRow &row = model->row(index.row());
        const QRect area = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Hover is marked only where a click has an effect.
        if (option.state.testFlag(QStyle::State_MouseOver) && model->checkable())
            painter->fillRect(area, scheme.surfaceContainerHigh);
        if (option.state.testFlag(QStyle::State_HasFocus) && m_view->hasFocus()) {
            painter->setPen(QPen(scheme.primary, 1));
            // The half-pixel inset puts the one-pixel pen on pixel centers, so the frame stays
            // sharp and inside the row.
            painter->drawRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5));
        }
        painter->setPen(scheme.outlineVariant);
        painter->drawLine(area.left() + kPadX, area.bottom(), area.right() - kPadX, area.bottom());

        const int width = textWidth(area.width());
        const int left = area.left() + kPadX;
        int y = area.top() + kPadY;
        const QFont titleFont = titleFontOf(option.font);
        const QFontMetrics titleMetrics(titleFont);
        painter->setFont(titleFont);
        painter->setPen(scheme.onSurface);
        painter->drawText(QRect(left, y, width, titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          titleMetrics.elidedText(row.title, Qt::ElideRight, width));
        y += titleMetrics.height();
        for (const BackupItemLine &line : row.lines) {
            y += kLineGap;
            const QFont font = lineFontOf(option.font, line);
            const QFontMetrics metrics(font);
            painter->setFont(font);
            painter->setPen(toneColor(line.tone));
            const QStringList texts =
                line.maxLines > 1 ? cardlist::wrappedLines(line.text, font, width, line.maxLines)
                                  : QStringList{line.text};
            for (const QString &text : texts) {
                // A wrapped piece can still be too wide, as can a line that was never wrapped, so
                // each is cut to the text width.
                const QString shown = metrics.elidedText(text, Qt::ElideRight, width);
                painter->drawText(QRect(left, y, width, metrics.height()),
                                  Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
                if (!line.tag.isEmpty())
                    paintTag(*painter, line, option.font,
                             QPoint(left + metrics.horizontalAdvance(shown) + 8, y),
                             metrics.height());
                y += metrics.height();
            }
            // Matches the minimum of one line in sizeHint(); without it the following lines would
            // move up.
            if (texts.isEmpty())
                y += metrics.height();
        }
        if (model->checkable())
            paintCheck(*painter, BackupItemListView::checkRectIn(area),
                       index.data(Qt::CheckStateRole).toInt() == Qt::Checked);
        painter->restore();
    }

    // The whole row acts as the check box, not just the painted square. Returning false for other
    // events leaves them to the view.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (!(index.flags() & Qt::ItemIsUserCheckable))
            return false;
        bool toggle = false;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // A left press that is released outside the row does not toggle it.
            toggle = mouse->button() == Qt::LeftButton &&
                     option.rect.contains(mouse->position().toPoint());
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            toggle = key == Qt::Key_Space || key == Qt::Key_Select;
        }
        if (!toggle)
            return false;
        const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

private:
    static int textWidth(int rowWidth)
    {
        // Keeps room for the check box even in a read-only list, so text lines up the same in
        // both. A row of 400 pixels leaves 400 - 24 - 20 - 12 = 344 for text; very narrow rows
        // still get 40.
        return std::max(40, rowWidth - 2 * kPadX - kCheckSize - 12);
    }

    static void paintTag(QPainter &painter, const BackupItemLine &line, const QFont &base,
                         QPoint at, int height)
    {
        const QFont font = tagFontOf(base);
        const QFontMetrics metrics(font);
        const QColor ink = toneColor(line.tagTone);
        // The extra 12 pixels give the centered text 6 on either side, and the box stays one pixel
        // clear of the line's top and bottom.
        const QRectF box(at.x(), at.y() + 1, metrics.horizontalAdvance(line.tag) + 12, height - 2);
        QColor tint = ink;
        tint.setAlphaF(0.15);
        painter.setPen(QPen(ink, 1));
        painter.setBrush(tint);
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.setFont(font);
        painter.drawText(box, Qt::AlignCenter, line.tag);
        painter.setBrush(Qt::NoBrush);
    }

    static void paintCheck(QPainter &painter, const QRect &box, bool checked)
    {
        const ColorScheme &scheme = ShellTheme::scheme();
        const QRectF square = QRectF(box).adjusted(1, 1, -1, -1);
        if (checked) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(scheme.primary);
            painter.drawRoundedRect(square, 4, 4);
            // The tick is placed by fractions of the square, so it scales with kCheckSize. For a
            // 20-pixel box at the origin the square runs from 1 to 19, and the tick goes from
            // about (5, 10) through (8.6, 14.3) to (15.4, 6).
            QPainterPath mark;
            mark.moveTo(square.left() + square.width() * 0.22, square.center().y());
            mark.lineTo(square.left() + square.width() * 0.42, square.bottom() - square.height() * 0.26);
            mark.lineTo(square.right() - square.width() * 0.2, square.top() + square.height() * 0.28);
            painter.setPen(QPen(scheme.onPrimary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(mark);
        } else {
            painter.setPen(QPen(scheme.onSurfaceVariant, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
    }

    BackupItemListView *m_view;
};

} // namespace

// ---- model ----

BackupItemListModel::BackupItemListModel(QString category, QList<BackupItemRow> rows,
                                         BackupPageState *state, QObject *parent)
    : QAbstractListModel(parent), m_category(std::move(category)), m_rows(std::move(rows)),
      m_state(state), m_chosen(size_t(m_rows.size()), 1)
{
    // Rows count as uniform only if no line may wrap and all rows have as many lines as the first.
    // Rows with 2, 2 and 3 lines are not uniform, and neither are rows where one line allows two.
    for (const BackupItemRow &row : std::as_const(m_rows)) {
        for (const BackupItemLine &line : row.lines)
            m_uniform = m_uniform && line.maxLines == 1;
        m_uniform = m_uniform && row.lines.size() == m_rows.first().lines.size();
    }
}

int BackupItemListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant BackupItemListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const BackupItemRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.title;
    // The lines are painted by the delegate, so this is how assistive tools get their text, with
    // each tag after its line.
    case Qt::AccessibleDescriptionRole: {
        QStringList lines;
        for (const BackupItemLine &line : row.lines)
            lines << (line.tag.isEmpty() ? line.text : line.text + QLatin1Char(' ') + line.tag);
        return lines.join(QLatin1Char('\n'));
    }
    case Qt::CheckStateRole:
        // Without a state there is no check value at all, rather than an unchecked one.
        if (!m_state)
            return {};
        return m_chosen[size_t(index.row())] ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

// A true result means the choice was handed to the state, not that m_chosen has changed.
bool BackupItemListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!m_state || role != Qt::CheckStateRole || !index.isValid() ||
        index.row() >= m_rows.size())
        return false;
    // The state redraws the page, whose sync brings this box (and any row of an equal key)
    // in line.
    m_state->setItemChosen(m_category, toQ(m_rows.at(index.row()).key),
                           value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags BackupItemListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The checkable flag is what editorEvent() tests, so a list without a state ignores clicks and
    // keys.
    return m_state ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::ItemIsEnabled;
}

// Brings the marks in line with the item map. A key missing from the map counts as chosen, and so
// does every row if the map is not an object. With rows a, b, a all chosen and only a set to not
// chosen, the marks become 0, 1, 0 and one signal covers rows 0 to 2, including the unchanged b.
void BackupItemListModel::syncChoices(const Record &itemMap)
{
    if (!m_state || m_rows.isEmpty())
        return;
    std::unordered_map<std::string, bool> chosen;
    if (itemMap.is_object()) {
        chosen.reserve(itemMap.size());
        for (auto it = itemMap.begin(); it != itemMap.end(); ++it)
            chosen[it.key()] = RestoreSelection::isChosen(it.value());
    }
    int first = -1;
    int last = -1;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        const auto found = chosen.find(m_rows.at(i).key);
        const char now = found == chosen.end() || found->second ? 1 : 0;
        if (m_chosen[size_t(i)] != now) {
            m_chosen[size_t(i)] = now;
            if (first < 0)
                first = i;
            last = i;
        }
    }
    // No signal when nothing changed, which spares a repaint on each needless sync.
    if (first >= 0)
        Q_EMIT dataChanged(index(first), index(last), {Qt::CheckStateRole});
}

// ---- view ----

BackupItemListView::BackupItemListView(BackupItemListModel *model, QWidget *parent)
    : QListView(parent), m_model(model)
{
    // The view takes ownership, so the model is destroyed with it.
    m_model->setParent(this);
    setModel(m_model);
    setItemDelegate(new BackupItemDelegate(this));
    cardlist::setUpView(this);
    // Lets the view measure a single row for all, which is right only if their heights are equal.
    setUniformItemSizes(m_model->uniformRows());
    // Lays the rows out again on resize, which wrapped lines need as their height depends on the
    // width.
    setResizeMode(QListView::Adjust);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMaximumHeight(kMaxListHeight);
    setAccessibleName(m_model->category());
}

QRect BackupItemListView::checkRectIn(const QRect &item)
{
    // QRect::right() is the last pixel inside, hence the + 1. For an item at the origin, 400 wide
    // and 40 high, the box starts at x = 399 + 1 - 12 - 20 = 368 and y = 19 - 10 + 1 = 10.
    return {item.right() + 1 - kPadX - kCheckSize, item.center().y() - kCheckSize / 2 + 1,
            kCheckSize, kCheckSize};
}

// Uses the same geometry as paint(), so the result matches the box on screen, in viewport
// coordinates.
QRect BackupItemListView::checkRect(int row) const
{
    return checkRectIn(visualRect(m_model->index(row)));
}

} // namespace vanti::ui
