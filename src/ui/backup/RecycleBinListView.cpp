#include "ui/backup/RecycleBinListView.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/shell/TimeAgoUtils.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

namespace vanti::ui {

namespace {

constexpr int kRowHeight = 112;
constexpr int kCardGap = 4; // above and below each card
constexpr int kButtonSize = 36;
constexpr int kPadding = 16;

enum CardPart {
    NoPart = 0,
    RestorePart = 1,
    DeletePart = 2,
};

QRect cardRect(const QRect &item)
{
    return item.adjusted(0, kCardGap, 0, -kCardGap);
}

class RecycleBinCardDelegate : public QStyledItemDelegate
{
public:
    RecycleBinCardDelegate(const QPoint *hover, QObject *parent)
        : QStyledItemDelegate(parent), m_hover(hover)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {320, kRowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const ColorScheme &scheme = ShellTheme::scheme();
        const QRect card = cardRect(option.rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        cardlist::paintCard(*painter, card, option.state.testFlag(QStyle::State_MouseOver),
                            option.state.testFlag(QStyle::State_HasFocus));

        const QRect restore = RecycleBinListView::restoreRectIn(option.rect);
        const QRect remove = RecycleBinListView::deleteRectIn(option.rect);
        paintButton(*painter, restore, QStringLiteral("restore"), scheme.primary);
        paintButton(*painter, remove, QStringLiteral("close"), scheme.error);

        const int textLeft = card.left() + kPadding;
        const int textWidth = std::max(0, restore.left() - 8 - textLeft);
        QFont titleFont = option.font;
        titleFont.setBold(true);
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.05);
        QFont smallFont = option.font;
        smallFont.setPointSizeF(smallFont.pointSizeF() * 0.9);
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics textMetrics(option.font);
        const QFontMetrics smallMetrics(smallFont);

        const QStringList sub = cardlist::wrappedLines(
            index.data(RecycleBinListModel::SubtitleRole).toString(), option.font, textWidth, 2);
        const int block = titleMetrics.height() + 4 + int(sub.size()) * textMetrics.height() +
                          (sub.isEmpty() ? 0 : 4) + smallMetrics.height();
        int y = card.center().y() - block / 2 + 1;

        painter->setFont(titleFont);
        painter->setPen(scheme.onSurface);
        painter->drawText(QRect(textLeft, y, textWidth, titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                  Qt::ElideRight, textWidth));
        y += titleMetrics.height() + 4;
        painter->setFont(option.font);
        painter->setPen(scheme.onSurfaceVariant);
        for (const QString &line : sub) {
            painter->drawText(QRect(textLeft, y, textWidth, textMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
            y += textMetrics.height();
        }
        if (!sub.isEmpty())
            y += 4;
        painter->setFont(smallFont);
        painter->setPen(scheme.outline);
        painter->drawText(QRect(textLeft, y, textWidth, smallMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          smallMetrics.elidedText(
                              index.data(RecycleBinListModel::DeletedAtRole).toString(),
                              Qt::ElideRight, textWidth));
        painter->restore();
    }

private:
    void paintButton(QPainter &painter, const QRect &area, const QString &icon,
                     const QColor &ink) const
    {
        if (area.contains(*m_hover))
            cardlist::paintHalo(painter, area);
        ShellTheme::icon(icon, ink, 22).paint(&painter, area.adjusted(7, 7, -7, -7));
    }

    const QPoint *m_hover;
};

} // namespace

// ---- model ----

RecycleBinListModel::RecycleBinListModel(Kind kind, QObject *parent)
    : QAbstractListModel(parent), m_kind(kind)
{
}

void RecycleBinListModel::setEntries(const QList<Record> &entries)
{
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

int RecycleBinListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant RecycleBinListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Record &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return title(entry);
    case SubtitleRole:
        return subtitle(entry);
    case DeletedAtRole:
    case Qt::AccessibleDescriptionRole:
        return deletedAtLine(entry);
    default:
        return {};
    }
}

QString RecycleBinListModel::title(const Record &entry) const
{
    const char *key = m_kind == Kind::Conversations ? "title" : "name";
    const auto it = entry.find(key);
    if (it != entry.end() && !it->is_null()) {
        const QString text = json::toText(*it);
        if (!text.isEmpty())
            return text;
    }
    return m_kind == Kind::Conversations ? QStringLiteral("Untitled")
                                         : QStringLiteral("Unnamed Role");
}

QString RecycleBinListModel::subtitle(const Record &entry) const
{
    const auto it = entry.find(m_kind == Kind::Conversations ? "last_message" : "desp");
    return it != entry.end() && it->is_string() ? json::toText(*it) : QString();
}

QString RecycleBinListModel::deletedAtLine(const Record &entry)
{
    const QString stored = json::getString(entry, "deleted_at");
    const auto parsed = isotime::parse(stored);
    return T::pick("删除时间", "Deleted at") + QStringLiteral(": ") +
           (parsed ? TimeAgoUtils::format(parsed->time) : stored);
}

// ---- view ----

RecycleBinListView::RecycleBinListView(RecycleBinListModel::Kind kind, QWidget *parent)
    : QListView(parent), m_model(new RecycleBinListModel(kind, this))
{
    setModel(m_model);
    setItemDelegate(new RecycleBinCardDelegate(&m_hoverPos, this));
    cardlist::setUpView(this);
}

QRect RecycleBinListView::deleteRectIn(const QRect &item)
{
    const QRect card = cardRect(item);
    return {card.right() + 1 - 8 - kButtonSize, card.center().y() - kButtonSize / 2 + 1,
            kButtonSize, kButtonSize};
}

QRect RecycleBinListView::restoreRectIn(const QRect &item)
{
    return deleteRectIn(item).translated(-kButtonSize - 4, 0);
}

QRect RecycleBinListView::restoreRect(int row) const
{
    return restoreRectIn(visualRect(m_model->index(row)));
}

QRect RecycleBinListView::deleteRect(int row) const
{
    return deleteRectIn(visualRect(m_model->index(row)));
}

QString RecycleBinListView::restoreToolTip() const
{
    return m_model->kind() == RecycleBinListModel::Kind::Conversations
               ? T::pick("恢复对话", "Restore Conversation")
               : T::pick("恢复角色", "Restore Role");
}

QString RecycleBinListView::deleteToolTip()
{
    return T::pick("永久删除", "Delete Permanently");
}

QMenu *RecycleBinListView::makeMenu(int row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("recycleBinMenu"));
    const QPersistentModelIndex target(m_model->index(row));
    // The list may have been reloaded while the menu was open: then the entry does nothing.
    auto guarded = [this, target](void (RecycleBinListView::*signal)(int)) {
        return [this, target, signal] {
            if (target.isValid())
                Q_EMIT(this->*signal)(target.row());
        };
    };
    QAction *restore = menu->addAction(ShellTheme::icon(QStringLiteral("restore")), restoreToolTip());
    restore->setObjectName(QStringLiteral("restoreAction"));
    connect(restore, &QAction::triggered, this, guarded(&RecycleBinListView::restoreRequested));
    QAction *remove = menu->addAction(
        ShellTheme::icon(QStringLiteral("close"), ShellTheme::scheme().error), deleteToolTip());
    remove->setObjectName(QStringLiteral("deleteAction"));
    connect(remove, &QAction::triggered, this, guarded(&RecycleBinListView::deleteRequested));
    return menu;
}

void RecycleBinListView::mousePressEvent(QMouseEvent *event)
{
    m_pressedRow = -1;
    m_pressedPart = NoPart;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) {
        const QPoint at = event->position().toPoint();
        if (restoreRect(index.row()).contains(at))
            m_pressedPart = RestorePart;
        else if (deleteRect(index.row()).contains(at))
            m_pressedPart = DeletePart;
        if (m_pressedPart != NoPart) {
            m_pressedRow = index.row();
            setCurrentIndex(index);
            event->accept();
            return;
        }
    }
    QListView::mousePressEvent(event);
}

void RecycleBinListView::mouseReleaseEvent(QMouseEvent *event)
{
    const int row = std::exchange(m_pressedRow, -1);
    const int part = std::exchange(m_pressedPart, NoPart);
    if (event->button() == Qt::LeftButton && row >= 0 && row < m_model->rowCount()) {
        const QPoint at = event->position().toPoint();
        if (part == RestorePart && restoreRect(row).contains(at))
            Q_EMIT restoreRequested(row);
        else if (part == DeletePart && deleteRect(row).contains(at))
            Q_EMIT deleteRequested(row);
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void RecycleBinListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A card does nothing on a double click; a quick second click on a button is a click.
    mousePressEvent(event);
}

void RecycleBinListView::contextMenuEvent(QContextMenuEvent *event)
{
    cardlist::openContextMenu(
        this, event, [this](int row) { return deleteRect(row); },
        [this](int row) { return makeMenu(row, this); });
}

bool RecycleBinListView::viewportEvent(QEvent *event)
{
    const bool handled = cardlist::trackHoverAndTips(this, event, m_hoverPos, [this](int row) {
        return QList<QPair<QRect, QString>>{{restoreRect(row), restoreToolTip()},
                                            {deleteRect(row), deleteToolTip()}};
    });
    return handled || QListView::viewportEvent(event);
}

} // namespace vanti::ui
