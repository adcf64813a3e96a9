#pragma once

#include "core/prompts/RegexScript.h"

#include <QList>
#include <QListView>
#include <QRect>
#include <QString>

namespace vanti::ui {

// The rule tiles of the regex rules editor: one painted card per shown rule (name, group, depth
// and placement badges, the rule's switch and a "…" button; the find and replace texts below),
// drawn by one view however long the list is. The list takes the height of all its tiles, so
// that the form it sits in scrolls it; only visible tiles are painted.
//
// It only reports what the user did; the editor changes the list and sets the tiles again.
// Mouse: the switch, the "…" button and the group badge act on release, a double click edits,
// a right click opens the tile's menu. Keys: Space switches, Delete deletes, Enter or F2 edits,
// the menu key opens the menu.
class RegexRuleTileList : public QListView
{
    Q_OBJECT
public:
    enum class Part { None, Tile, Switch, More, GroupBadge };

    explicit RegexRuleTileList(QWidget *parent = nullptr);
    ~RegexRuleTileList() override;

    // The shown rules, each with the position in the full list it acts on; group badges are
    // drawn only when asked (under the All selection).
    void setTiles(const QList<RegexScript> &rules, const QList<int> &positions, bool groupBadges);

    int count() const;
    RegexScript ruleAt(int row) const;
    int positionAt(int row) const;
    // "regex_" + name + "_" + position: the tile's identity.
    QString identityKey(int row) const;

    // Where a part of a row is drawn, in viewport coordinates (empty when the row has none).
    QRect partRect(int row, Part part) const;
    // The part under a viewport point, and its row (-1 when none).
    Part partAt(const QPoint &point, int *row = nullptr) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void switchToggled(int row, bool enabled);
    void menuRequested(int row, const QPoint &globalPos);
    void editRequested(int row);
    void deleteRequested(int row);
    void groupBadgeClicked(const QString &group);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    // The list never scrolls itself: the wheel goes on to the form around it.
    void wheelEvent(QWheelEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    class Model;
    class Delegate;
    void fitHeight();
    void setHover(int row, Part part);

    Model *m_model = nullptr;
    Delegate *m_delegate = nullptr;
    int m_pressedRow = -1;
    Part m_pressedPart = Part::None;
    int m_contentHeight = 0;
};

} // namespace vanti::ui
