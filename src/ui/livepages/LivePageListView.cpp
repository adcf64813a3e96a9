/*
 * Paints each LivePage as a card and turns clicks and keys into requests, leaving the work to the
 * owner of the view. The model translates a record into texts by role, the delegate draws those
 * texts, and the view emits openRequested or deleteRequested with a row number. Drawing and
 * clicking share one calculation of the "…" button's place, moreRectIn, so the button reacts where
 * it is seen.
 */
#include "ui/livepages/LivePageListView.h"

#include "core/platform/Bilingual.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

namespace vanti::ui {

namespace {

constexpr int kMoreSize = 36;
constexpr int kCardPadding = 16;
constexpr int kLeadingSize = 44;
// The number of the "…" button among a card's parts. partClicked treats every other part as the
// card itself.
constexpr int kMorePart = 1;

QString moreToolTip()
{
    return T::pick("更多", "More");
}

class LivePageCardDelegate : public CardDelegate
{
public:
    explicit LivePageCardDelegate(LivePageListView *view)
        : CardDelegate(view, LivePageListView::kRowHeight, 320)
    {
    }

    // Lays out a card from the outside in: the button at the right and the icon at the left come
    // first, and the texts get the width between them.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const ColorScheme &scheme = ShellTheme::scheme();
        const QRect card = cardlist::cardArea(option.rect);
        // The painter is shared by all rows, so the font, pen and render hint set here must be
        // undone at the end or they would carry over to the next card.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        cardlist::paintCard(*painter, card, option.state.testFlag(QStyle::State_MouseOver),
                            option.state.testFlag(QStyle::State_HasFocus));

        const QRect more = LivePageListView::moreRectIn(option.rect);
        paintIconButton(*painter, more, QStringLiteral("more"), scheme.onSurfaceVariant,
                        hovered(more));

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
            // Insetting the 44 pixel square by 6 on each side leaves 32, the size the icon is made
            // for.
            ShellTheme::icon(QStringLiteral("web"), scheme.primary, 32)
                .paint(painter, leading.adjusted(6, 6, -6, -6));
        }

        // QRect::right() is the last pixel inside, hence the + 1 before the gap of 12. With the
        // card's left edge at 0 the icon covers 16 to 59 and the text starts at 72.
        const int textLeft = leading.right() + 1 + 12;
        // Stops 8 pixels short of the button. On a very narrow card the difference would be
        // negative, so it is held at 0.
        const int textWidth = std::max(0, more.left() - 8 - textLeft);
        QFont titleFont = option.font;
        titleFont.setBold(true);
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.05);
        QFont smallFont = option.font;
        smallFont.setPointSizeF(smallFont.pointSizeF() * 0.9);
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics smallMetrics(smallFont);
        // Wrapped before anything is placed, because the number of lines decides the height of the
        // text block.
        const QStringList note = cardlist::wrappedLines(
            index.data(LivePageListModel::NoteRole).toString(), smallFont, textWidth, 2);
        const int block = titleMetrics.height() + 2 + smallMetrics.height() +
                          (note.isEmpty() ? 0 : 2 + int(note.size()) * smallMetrics.height());
        // Centres the block on the card. On a card 88 high starting at 0 the centre is 43, so a
        // block of 69 starts at 43 - 34 + 1 = 10 and leaves 9 below.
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
        // Runs zero times for an empty note, so the gap added just before has no visible effect
        // then.
        for (const QString &line : note) {
            painter->drawText(QRect(textLeft, y, textWidth, smallMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
            y += smallMetrics.height();
        }
        painter->restore();
    }
};

} // namespace

// ---- model ----

QVariant LivePageListModel::data(const QModelIndex &index, int role) const
{
    // There is no record for an index outside the list; the answer is then an invalid QVariant.
    const LivePageConfig *found = itemAt(index);
    if (!found)
        return {};
    const LivePageConfig &page = *found;
    switch (role) {
    // Screen readers get the same name and slug line that are painted, as the delegate draws no
    // widgets they could read.
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return page.name;
    case SlugLineRole:
    case Qt::AccessibleDescriptionRole:
        return QString(QStringLiteral("slug: ") + page.slug);
    case NoteRole:
        return page.note.value_or(QString());
    case IconTextRole:
        // Trimmed, so an icon of nothing but spaces counts as empty and the delegate falls back to
        // the default icon.
        return page.showIcon ? page.icon.value_or(QString()).trimmed() : QString();
    default:
        return {};
    }
}

// ---- view ----

LivePageListView::LivePageListView(QWidget *parent)
    : CardListView(parent), m_model(new LivePageListModel(this))
{
    setObjectName(QStringLiteral("livePageList"));
    setModel(m_model);
    setItemDelegate(new LivePageCardDelegate(this));
    cardlist::setUpView(this);
    setCardClicks(true);
}

QRect LivePageListView::moreRectIn(const QRect &item)
{
    return cardlist::trailingButton(cardlist::cardArea(item), kMoreSize);
}

QRect LivePageListView::moreRect(int row) const
{
    // visualRect follows scrolling, so the result holds only until the view moves; it is worked
    // out anew at each call.
    return moreRectIn(visualRect(m_model->index(row)));
}

QList<CardListView::Button> LivePageListView::buttons(int row) const
{
    return {{kMorePart, moreRect(row), moreToolTip()}};
}

void LivePageListView::partClicked(int row, int part)
{
    // The rectangle is in viewport coordinates, so it is mapped from the viewport and not from the
    // view. The menu opens at the button's lower left corner.
    if (part == kMorePart)
        cardlist::popUp(makeMenu(row, this), viewport()->mapToGlobal(moreRect(row).bottomLeft()));
    else
        Q_EMIT openRequested(row);
}

// Edit sends the same signal as a click on the card, and Delete only asks: the confirmation is up
// to the receiver.
QMenu *LivePageListView::makeMenu(int row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("livePageRowMenu"));
    addRowAction(menu, row, ShellTheme::icon(QStringLiteral("edit")), T::pick("编辑", "Edit"),
                 QStringLiteral("editAction"), [this](int at) { Q_EMIT openRequested(at); });
    addRowAction(menu, row, ShellTheme::icon(QStringLiteral("delete"), ShellTheme::scheme().error),
                 T::pick("删除", "Delete"), QStringLiteral("deleteAction"),
                 [this](int at) { Q_EMIT deleteRequested(at); });
    return menu;
}

void LivePageListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // Return and the keypad's Enter are two different keys in Qt. Handled keys do not go on to the
    // base class, which could act on them a second time.
    if (current.isValid() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        Q_EMIT openRequested(current.row());
        return;
    }
    if (current.isValid() && event->key() == Qt::Key_Delete) {
        Q_EMIT deleteRequested(current.row());
        return;
    }
    // Everything else, including Enter and Delete when no row is current, goes to QListView, which
    // moves the current row with the arrow keys.
    QListView::keyPressEvent(event);
}

} // namespace vanti::ui
