#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QScrollArea;
class QToolButton;

namespace vanti {
class ChatMenuState;
}

namespace vanti::ui {

class ChatMoreMenu;

// The right end of the chat page's app bar: the row of pinned action buttons and the more menu
// button (three vertical dots). The row is as wide as the window minus 96 pixels, packs its
// buttons to the right and starts scrolled to its right end, so that with many pins the last
// ones show and the user scrolls left for the first. While the top icons are hidden the row is
// empty; the more button always stays.
//
// The menu and the row read the chat's menu state each time they are built; what an id does is
// the page's (Callbacks::run). An id whose page is not installed shows disabled, with its title.
class ChatAppBarActions : public QWidget
{
    Q_OBJECT
public:
    struct Callbacks
    {
        std::function<void(const QString &id)> run;
        std::function<bool(const QString &id)> isAvailable;
        std::function<void(const QString &id)> togglePin;
        std::function<void()> toggleTopIcons;
    };

    explicit ChatAppBarActions(vanti::ChatMenuState &state, QWidget *parent = nullptr);

    void setCallbacks(Callbacks callbacks);
    // Builds the pinned row again from the state (cheap when nothing changed).
    void refresh();
    // The width of the window the bar spans.
    void setWindowWidth(int width);

    QToolButton *moreButton() const { return m_more; }
    QScrollArea *pinnedRow() const { return m_scroll; }
    // The ids of the pinned buttons shown, in their order.
    QStringList pinnedIds() const { return m_shownIds; }
    QToolButton *pinnedButton(const QString &id) const;
    // Opens the more menu below its button (built from the current state) and answers it.
    ChatMoreMenu *openMenu();
    ChatMoreMenu *currentMenu() const { return m_menu; }

private:
    void rebuildRow();

    vanti::ChatMenuState &m_state;
    Callbacks m_callbacks;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_rowContent = nullptr;
    QHBoxLayout *m_rowLayout = nullptr;
    QToolButton *m_more = nullptr;
    QList<QToolButton *> m_buttons;
    QStringList m_shownIds;
    QString m_rowKey;
    QPointer<ChatMoreMenu> m_menu;
    bool m_scrollToEnd = false;
};

} // namespace vanti::ui
