/*
 * Builds a popup menu from row widgets wrapped in widget actions, so a row and the star inside it
 * can answer separate clicks. Row clicks and triggered actions lead to choose, star clicks to
 * pressStar; each looks its entry up by id, checks that it may act, closes the menu and then emits
 * a signal. The entry list and the row list are filled in the same order, so an index found in one
 * is used in the other.
 */
#include "ui/chat/ChatMoreMenu.h"

#include "ui/chat/HoverRow.h"
#include "ui/common/ShellTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QWidgetAction>

namespace vanti::ui {

namespace {

constexpr int kMoreMenuIconSize = 20;

// One row of the menu: icon, title and, for an id that can be pinned, its star.
class MoreMenuRow : public HoverRow
{
public:
    MoreMenuRow(ChatMoreMenu *menu, const ChatMoreMenu::Entry &entry)
    {
        setObjectName(QStringLiteral("menuRow_") + entry.id);
        setMinimumWidth(240);
        setCursor(entry.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        onClicked = [menu, id = entry.id] { menu->choose(id); };
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(14, 6, 8, 6);
        layout->setSpacing(12);
        auto *icon = new QLabel(this);
        icon->setPixmap(entry.icon.pixmap(QSize(kMoreMenuIconSize, kMoreMenuIconSize),
                                          entry.enabled ? QIcon::Normal : QIcon::Disabled));
        icon->setFixedSize(kMoreMenuIconSize, kMoreMenuIconSize);
        layout->addWidget(icon);
        auto *title = new QLabel(entry.title, this);
        title->setObjectName(QStringLiteral("menuTitle"));
        title->setTextFormat(Qt::PlainText);
        // A disabled title is drawn at 45% opacity. HexArgb is needed to carry that alpha into the
        // style sheet, as the default colour name drops it.
        QColor ink = ShellTheme::scheme().onSurface;
        if (!entry.enabled)
            ink.setAlphaF(0.45F);
        title->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name(QColor::HexArgb)));
        layout->addWidget(title, 1);
        // Without a star the row reserves the star's 32 pixels, and m_star stays null, which
        // star() passes on.
        if (!entry.hasStar) {
            layout->addSpacing(32);
            return;
        }
        m_star = new QToolButton(this);
        m_star->setObjectName(QStringLiteral("pinStar"));
        m_star->setAutoRaise(true);
        m_star->setCursor(Qt::PointingHandCursor);
        m_star->setFixedSize(32, 32);
        m_star->setIconSize(QSize(kMoreMenuIconSize, kMoreMenuIconSize));
        m_star->setIcon(pinStarIcon(entry.starred, kMoreMenuIconSize));
        m_star->setProperty("starred", entry.starred);
        QObject::connect(m_star, &QToolButton::clicked, menu,
                         [menu, id = entry.id] { menu->pressStar(id); });
        layout->addWidget(m_star);
    }

    QToolButton *star() const { return m_star; }

private:
    QToolButton *m_star = nullptr;
};

} // namespace

ChatMoreMenu::ChatMoreMenu(const QList<Entry> &entries, QWidget *parent)
    : QMenu(parent), m_entries(entries)
{
    setObjectName(QStringLiteral("chatMoreMenu"));
    // The menu deletes itself after closing, so it must be created on the heap and callers must
    // not keep its pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    for (const Entry &entry : std::as_const(m_entries)) {
        auto *action = new QWidgetAction(this);
        auto *row = new MoreMenuRow(this, entry);
        action->setDefaultWidget(row);
        action->setText(entry.title);
        connect(action, &QAction::triggered, this, [this, id = entry.id] { choose(id); });
        addAction(action);
        m_rows << row;
        if (entry.dividerAfter)
            addSeparator();
    }
}

QStringList ChatMoreMenu::ids() const
{
    QStringList out;
    for (const Entry &entry : m_entries)
        out << entry.id;
    return out;
}

// Returns the first entry with this id, or null. The pointer leads into m_entries and ends with
// the menu.
const ChatMoreMenu::Entry *ChatMoreMenu::entry(const QString &id) const
{
    for (const Entry &e : m_entries) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

QWidget *ChatMoreMenu::row(const QString &id) const
{
    const qsizetype index = ids().indexOf(id);
    return index >= 0 ? m_rows.at(index) : nullptr;
}

QToolButton *ChatMoreMenu::star(const QString &id) const
{
    // The cast holds because the constructor puts only MoreMenuRow objects into m_rows; a null row
    // stays null.
    auto *r = static_cast<MoreMenuRow *>(row(id));
    return r ? r->star() : nullptr;
}

void ChatMoreMenu::choose(const QString &id)
{
    const Entry *e = entry(id);
    if (!e || !e->enabled)
        return;
    // Closing only schedules the deletion, so the menu still exists when the signal is emitted.
    close();
    Q_EMIT chosen(id);
}

void ChatMoreMenu::pressStar(const QString &id)
{
    // Only hasStar is checked, not enabled: the star of a disabled entry still reports its press.
    const Entry *e = entry(id);
    if (!e || !e->hasStar)
        return;
    close();
    Q_EMIT starPressed(id);
}

} // namespace vanti::ui
