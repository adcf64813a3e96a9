#pragma once

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QString>

class QToolButton;

namespace vanti::ui {

// The chat page's more menu: one row per entry with its icon and title and, for the ids that
// can be pinned, a star at the trailing end (filled white when pinned, outlined grey when
// not). A click on a row chooses it; a click on its star only asks to pin or unpin. Either
// closes the menu first. A disabled row (its page is not installed) keeps its title and star
// and chooses nothing.
class ChatMoreMenu : public QMenu
{
    Q_OBJECT
public:
    struct Entry
    {
        QString id;
        QString title;
        QIcon icon;
        bool hasStar = true;
        bool starred = false;
        bool enabled = true;
        bool dividerAfter = false;
    };

    explicit ChatMoreMenu(const QList<Entry> &entries, QWidget *parent = nullptr);

    QStringList ids() const;
    const Entry *entry(const QString &id) const;
    QWidget *row(const QString &id) const;
    QToolButton *star(const QString &id) const;

    // A click on the row, and on its star.
    void choose(const QString &id);
    void pressStar(const QString &id);

Q_SIGNALS:
    void chosen(const QString &id);
    void starPressed(const QString &id);

private:
    QList<Entry> m_entries;
    QList<QWidget *> m_rows;
};

} // namespace vanti::ui
