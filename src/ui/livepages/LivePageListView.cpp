#include "ui/livepages/LivePageListView.h"

#include "core/platform/Bilingual.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

namespace vanti::ui {

namespace {

constexpr int kCardGap = 4; // above and below each card
constexpr int kMoreSize = 36;
constexpr int kCardPadding = 16;
constexpr int kLeadingSize = 44;

QRect pageCardRect(const QRect &item)
{
    return item.adjusted(0, kCardGap, 0, -kCardGap);
}

QString moreToolTip()
{
    return T::pick("更多", "More");
}

class LivePageCardDelegate : public QStyledItemDelegate
{
public:
    LivePageCardDelegate(const QPoint *hover, QObject *parent)
        : QStyledItemDelegate(parent), m_hover(hover)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {320, LivePageListView::kRowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const ColorScheme &scheme = ShellTheme::scheme();
        const QRect card = pageCardRect(option.rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        cardlist::paintCard(*painter, card, option.state.testFlag(QStyle::State_MouseOver),
                            option.state.testFlag(QStyle::State_HasFocus));

        const QRect more = LivePageListView::moreRectIn(option.rect);
        if (more.contains(*m_hover))
            cardlist::paintHalo(*painter, more);
        ShellTheme::icon(QStringLiteral("more"), scheme.onSurfaceVariant, 22)
            .paint(painter, more.adjusted(7, 7, -7, -7));

        // The page's own icon text at 32, else the default page icon.
        const QRect leading(card.left() + kCardPadding, card.center().y() - kLeadingSize / 2 + 1,
                            kLeadingSize, kLeadingSize);
        const QString iconText = index.data(LivePageListModel::IconTextRole).toString();
        if (!iconText.isEmpty()) {
            QFont iconFont = option.font;
            iconFont.setPixelSize(32);
            painter->setFont(iconFont);
            painter->setPen(scheme.onSurface);
            painter->drawText(leading, Qt::AlignCenter | Qt::TextSingleLine, iconText);
        } else {
            ShellTheme::icon(QStringLiteral("web"), scheme.primary, 32)
                .paint(painter, leading.adjusted(6, 6, -6, -6));
        }

        const int textLeft = leading.right() + 1 + 12;
        const int textWidth = std::max(0, more.left() - 8 - textLeft);
        QFont titleFont = option.font;
        titleFont.setBold(true);
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.05);
        QFont smallFont = option.font;
        smallFont.setPointSizeF(smallFont.pointSizeF() * 0.9);
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics smallMetrics(smallFont);
        const QStringList note = cardlist::wrappedLines(
            index.data(LivePageListModel::NoteRole).toString(), smallFont, textWidth, 2);
        const int block = titleMetrics.height() + 2 + smallMetrics.height() +
                          (note.isEmpty() ? 0 : 2 + int(note.size()) * smallMetrics.height());
        int y = card.center().y() - block / 2 + 1;

        painter->setFont(titleFont);
        painter->setPen(scheme.onSurface);
        painter->drawText(QRect(textLeft, y, textWidth, titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                  Qt::ElideRight, textWidth));
        y += titleMetrics.height() + 2;
        painter->setFont(smallFont);
        painter->setPen(scheme.primary);
        painter->drawText(QRect(textLeft, y, textWidth, smallMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          smallMetrics.elidedText(
                              index.data(LivePageListModel::SlugLineRole).toString(),
                              Qt::ElideRight, textWidth));
        y += smallMetrics.height() + 2;
        painter->setPen(scheme.onSurfaceVariant);
        for (const QString &line : note) {
            painter->drawText(QRect(textLeft, y, textWidth, smallMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
            y += smallMetrics.height();
        }
        painter->restore();
    }

private:
    const QPoint *m_hover;
};

} // namespace

// ---- model ----

void LivePageListModel::setPages(const QList<LivePageConfig> &pages)
{
    beginResetModel();
    m_pages = pages;
    endResetModel();
}

int LivePageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_pages.size());
}

QVariant LivePageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_pages.size())
        return {};
    const LivePageConfig &page = m_pages.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return page.name;
    case SlugLineRole:
    case Qt::AccessibleDescriptionRole:
        return QString(QStringLiteral("slug: ") + page.slug);
    case NoteRole:
        return page.note.value_or(QString());
    case IconTextRole:
        return page.showIcon ? page.icon.value_or(QString()).trimmed() : QString();
    default:
        return {};
    }
}

// ---- view ----

LivePageListView::LivePageListView(QWidget *parent)
    : QListView(parent), m_model(new LivePageListModel(this))
{
    setObjectName(QStringLiteral("livePageList"));
    setModel(m_model);
    setItemDelegate(new LivePageCardDelegate(&m_hoverPos, this));
    cardlist::setUpView(this);
}

QRect LivePageListView::moreRectIn(const QRect &item)
{
    const QRect card = pageCardRect(item);
    return {card.right() + 1 - 8 - kMoreSize, card.center().y() - kMoreSize / 2 + 1, kMoreSize,
            kMoreSize};
}

QRect LivePageListView::moreRect(int row) const
{
    return moreRectIn(visualRect(m_model->index(row)));
}

QMenu *LivePageListView::makeMenu(int row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("livePageRowMenu"));
    const QPersistentModelIndex target(m_model->index(row));
    // The list may have been reloaded while the menu was open: then the entry does nothing.
    auto guarded = [this, target](void (LivePageListView::*signal)(int)) {
        return [this, target, signal] {
            if (target.isValid())
                Q_EMIT(this->*signal)(target.row());
        };
    };
    QAction *edit = menu->addAction(ShellTheme::icon(QStringLiteral("edit")), T::pick("编辑", "Edit"));
    edit->setObjectName(QStringLiteral("editAction"));
    connect(edit, &QAction::triggered, this, guarded(&LivePageListView::openRequested));
    QAction *remove = menu->addAction(
        ShellTheme::icon(QStringLiteral("delete"), ShellTheme::scheme().error), T::pick("删除", "Delete"));
    remove->setObjectName(QStringLiteral("deleteAction"));
    connect(remove, &QAction::triggered, this, guarded(&LivePageListView::deleteRequested));
    return menu;
}

void LivePageListView::mousePressEvent(QMouseEvent *event)
{
    m_pressedRow = -1;
    m_pressedMore = false;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) {
        m_pressedRow = index.row();
        m_pressedMore = moreRect(index.row()).contains(event->position().toPoint());
        setCurrentIndex(index);
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void LivePageListView::mouseReleaseEvent(QMouseEvent *event)
{
    const int row = std::exchange(m_pressedRow, -1);
    const bool more = std::exchange(m_pressedMore, false);
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && row >= 0 && row < m_model->rowCount() &&
        indexAt(at).row() == row) {
        event->accept();
        if (!more) {
            Q_EMIT openRequested(row);
        } else if (moreRect(row).contains(at)) {
            const QRect button = moreRect(row);
            cardlist::popUp(makeMenu(row, this), viewport()->mapToGlobal(button.bottomLeft()));
        }
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void LivePageListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        Q_EMIT openRequested(current.row());
        return;
    }
    if (current.isValid() && event->key() == Qt::Key_Delete) {
        Q_EMIT deleteRequested(current.row());
        return;
    }
    QListView::keyPressEvent(event);
}

void LivePageListView::contextMenuEvent(QContextMenuEvent *event)
{
    cardlist::openContextMenu(
        this, event, [this](int row) { return moreRect(row); },
        [this](int row) { return makeMenu(row, this); });
}

bool LivePageListView::viewportEvent(QEvent *event)
{
    const bool handled = cardlist::trackHoverAndTips(this, event, m_hoverPos, [this](int row) {
        return QList<QPair<QRect, QString>>{{moreRect(row), moreToolTip()}};
    });
    return handled || QListView::viewportEvent(event);
}

} // namespace vanti::ui
