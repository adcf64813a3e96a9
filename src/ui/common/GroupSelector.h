#pragma once

#include <QMargins>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace vanti::ui {

// The row of group filter chips above a list whose items carry an optional group name (role
// editor's knowledge books, injected prompts, knowledge books, notebook, regex rules). It
// shows the groups as chips, marks the chosen one, reports a tap on another one, and can carry
// a menu for the whole current group. It keeps no state of its own: the owner holds the groups
// and the choice, filters its own list and sets the selector again when either changes.
class GroupSelector : public QWidget
{
    Q_OBJECT
public:
    struct Config
    {
        QSet<QString> groups;
        QString selectedGroup; // when not among the groups, no chip is chosen
        std::function<void(const QString &group)> onGroupSelected;
        std::optional<QMargins> insets; // default 16 left and right, 8 above and below
        std::function<void()> onEnableAll;
        std::function<void()> onDisableAll;
        std::function<void()> onExport;
        std::function<void()> onImport;
        // The owner's own menu button; taken over, and shown instead of the built-in menu.
        QPointer<QWidget> menuButton;
        // Instead of `groups`: the entries in the owner's order, shown as given (the per-chat
        // prompt picker shows its groups in order of first occurrence).
        QStringList orderedGroups;
    };

    explicit GroupSelector(Config config, QWidget *parent = nullptr);

    // Builds the row again from a new configuration.
    void setConfig(Config config);
    const Config &config() const { return m_config; }

    // The selector's own "All" entry in the current language: "全部" / "All".
    static QString allLabel();
    // The entries in the order shown: allLabel() first, the rest by UTF-16 code units.
    static QStringList sortedEntries(const QSet<QString> &groups);
    // The entries of a configuration as shown: the ordered ones when given, else sorted.
    static QStringList entriesOf(const Config &config);

    // The chips as shown (empty when the selector shows nothing).
    QList<QPushButton *> chips() const { return m_chips; }
    // The built-in menu button, or null (none, or the owner's own is shown).
    QToolButton *menuButton() const { return m_menuButton; }
    // The built-in menu's entries, built as when it opens: (value, label) pairs.
    QList<QPair<QString, QString>> menuEntries();
    // What picking a menu entry does.
    void pickMenuEntry(const QString &value);

private:
    void rebuild();
    // Checks the chip of the selected group (with its mark) and scrolls it into view.
    void markChosen();
    void chipClicked(QPushButton *chip);
    void fillMenu(QMenu *menu);

    Config m_config;
    QHBoxLayout *m_layout = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_row = nullptr;
    QList<QPushButton *> m_chips;
    QToolButton *m_menuButton = nullptr;
};

} // namespace vanti::ui
