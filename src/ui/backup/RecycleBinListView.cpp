/*
 * Shows deleted conversations or roles as cards with a restore and a delete button, and turns the
 * user's choice into a signal that carries the row. The model reads each JSON record on demand,
 * and its kind decides which fields supply the title and subtitle. The delegate paints those texts
 * and takes its button rectangles from the view's static functions, which also supply the areas
 * returned by buttons(), so the drawn and reported positions agree. Clicks and menu entries end in
 * the same two signals; acting on the record is left to whoever receives them.
 */
#include "ui/backup/RecycleBinListView.h"

#include "core/chatlist/ChatListLogic.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/shell/TimeAgoUtils.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"

#include <QMenu>
#include <QPainter>

namespace vanti::ui {

namespace {

constexpr int kBinRowHeight = 112;
constexpr int kBinButtonSize = 36;
constexpr int kBinPadding = 16;

// Ids that tie the two ends together: buttons() attaches them to rectangles, and partClicked()
// maps them back to a signal.
enum BinCardPart {
    RestorePart = 1,
    DeletePart = 2,
};

class RecycleBinCardDelegate : public CardDelegate
{
public:
    explicit RecycleBinCardDelegate(RecycleBinListView *view)
        : CardDelegate(view, kBinRowHeight, 320)
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const ColorScheme &scheme = ShellTheme::scheme();
        const QRect card = cardlist::cardArea(option.rect);
        // The font, pen and antialiasing set below would otherwise carry over to whatever is
        // painted next with this painter, so the matching restore() must stay the last step.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        cardlist::paintCard(*painter, card, option.state.testFlag(QStyle::State_MouseOver),
                            option.state.testFlag(QStyle::State_HasFocus));

        const QRect restore = RecycleBinListView::restoreRectIn(option.rect);
        const QRect remove = RecycleBinListView::deleteRectIn(option.rect);
        paintIconButton(*painter, restore, QStringLiteral("restore"), scheme.primary,
                        hovered(restore));
        paintIconButton(*painter, remove, QStringLiteral("close"), scheme.error, hovered(remove));

        const int textLeft = card.left() + kBinPadding;
        // Text ends 8 pixels before the restore button, the leftmost of the two. With the button
        // at 300 and text starting at 24, the width is 268; in a very narrow view the difference
        // turns negative and is clamped to 0.
        const int textWidth = std::max(0, restore.left() - 8 - textLeft);
        QFont titleFont = option.font;
        titleFont.setBold(true);
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.05);
        QFont smallFont = option.font;
        smallFont.setPointSizeF(smallFont.pointSizeF() * 0.9);
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics textMetrics(option.font);
        const QFontMetrics smallMetrics(smallFont);

        // Wrapped before anything is drawn, because the number of lines decides the height of the
        // block and so where the title starts.
        const QStringList sub = cardlist::wrappedLines(
            index.data(RecycleBinListModel::SubtitleRole).toString(), option.font, textWidth, 2);
        // Must add up the same heights and gaps as the drawing steps below, or the text sits off
        // centre. Title 20, two subtitle lines of 16 and a last line of 14 give 20 + 4 + 32 + 4 +
        // 14 = 74; without a subtitle its gap goes too, leaving 38.
        const int block = titleMetrics.height() + 4 + int(sub.size()) * textMetrics.height() +
                          (sub.isEmpty() ? 0 : 4) + smallMetrics.height();
        // QRect::center() rounds towards the top for an even height, which the extra pixel makes
        // up for. A card from 0 with height 100 has its centre at 49, so a block of 74 starts at
        // 13 and leaves 13 below.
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
};

} // namespace

// ---- model ----

RecycleBinListModel::RecycleBinListModel(Kind kind, QObject *parent)
    : CardListModel(parent), m_kind(kind)
{
}

// The accessible roles return the same strings that are painted, so a screen reader gets the title
// and the deletion time. An index without a record, or a role not listed, yields an empty
// QVariant.
QVariant RecycleBinListModel::data(const QModelIndex &index, int role) const
{
    const Record *found = itemAt(index);
    if (!found)
        return {};
    const Record &entry = *found;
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

// A missing, null or empty value falls through to the placeholder, so a card is never without a
// title.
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

// Unlike the title, a value that is not a string is dropped rather than converted. The empty
// result makes the delegate leave out the subtitle and its gap.
QString RecycleBinListModel::subtitle(const Record &entry) const
{
    const auto it = entry.find(m_kind == Kind::Conversations ? "last_message" : "desp");
    if (it == entry.end() || !it->is_string())
        return {};
    // A deleted chat's last message reads as in the chat list: no live page tags, no thinking.
    return m_kind == Kind::Conversations ? ChatListLogic::previewText(json::toText(*it))
                                         : json::toText(*it);
}

QString RecycleBinListModel::deletedAtLine(const Record &entry)
{
    // The stored text is kept because it is shown unchanged when it can't be parsed as a time.
    const QString stored = json::getString(entry, "deleted_at");
    const auto parsed = isotime::parse(stored);
    return T::pick("删除时间", "Deleted at") + QStringLiteral(": ") +
           (parsed ? TimeAgoUtils::format(parsed->time) : stored);
}

// ---- view ----

RecycleBinListView::RecycleBinListView(RecycleBinListModel::Kind kind, QWidget *parent)
    : CardListView(parent), m_model(new RecycleBinListModel(kind, this))
{
    setModel(m_model);
    setItemDelegate(new RecycleBinCardDelegate(this));
    cardlist::setUpView(this);
}

// Works from the item rectangle alone, so the delegate can call it with option.rect and the view
// with visualRect().
QRect RecycleBinListView::deleteRectIn(const QRect &item)
{
    return cardlist::trailingButton(cardlist::cardArea(item), kBinButtonSize);
}

QRect RecycleBinListView::restoreRectIn(const QRect &item)
{
    // Placed relative to the delete button: 36 for the width plus a gap of 4 moves it 40 pixels to
    // the left.
    return deleteRectIn(item).translated(-kBinButtonSize - 4, 0);
}

// The result is in viewport coordinates and goes stale on scrolling or resizing, so ask again
// rather than keep it.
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

QList<CardListView::Button> RecycleBinListView::buttons(int row) const
{
    return {{RestorePart, restoreRect(row), restoreToolTip()},
            {DeletePart, deleteRect(row), deleteToolTip()}};
}

// A part that is neither of the two ids is ignored.
void RecycleBinListView::partClicked(int row, int part)
{
    if (part == RestorePart)
        Q_EMIT restoreRequested(row);
    else if (part == DeletePart)
        Q_EMIT deleteRequested(row);
}

// The menu belongs to the given parent and is only built here, not shown. Its actions emit the
// same signals as the card's buttons, using the row passed to the callback rather than capturing
// one.
QMenu *RecycleBinListView::makeMenu(int row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("recycleBinMenu"));
    addRowAction(menu, row, ShellTheme::icon(QStringLiteral("restore")), restoreToolTip(),
                 QStringLiteral("restoreAction"), [this](int at) { Q_EMIT restoreRequested(at); });
    addRowAction(menu, row, ShellTheme::icon(QStringLiteral("close"), ShellTheme::scheme().error),
                 deleteToolTip(), QStringLiteral("deleteAction"),
                 [this](int at) { Q_EMIT deleteRequested(at); });
    return menu;
}

} // namespace vanti::ui
