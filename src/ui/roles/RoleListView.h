#pragma once

#include "core/platform/Json.h"

#include <QAbstractListModel>
#include <QListView>

namespace vanti::ui {

// The roles as painted cards (no widget per row): the background picture darkened, the
// avatar, the name, and the chat, pin, edit and delete buttons. A click on the card enters
// the chat; the buttons, the context menu (mouse or menu key) and Enter reach the actions.
class RoleListView : public QListView
{
    Q_OBJECT
public:
    enum class Button { None, Moments, Chat, Pin, Edit, Delete };

    explicit RoleListView(QWidget *parent = nullptr);

    void setRoles(const QList<Record> &roles);
    const QList<Record> &roles() const { return m_roles; }
    // The button of a row at a point of the viewport (None: the card itself).
    Button buttonAt(int row, const QPoint &pos) const;
    QRect buttonRect(int row, Button button) const;
    // The moments button shows only for a role with an id once its page is installed.
    bool showsMoments(int row) const;

Q_SIGNALS:
    void momentsRequested(const QString &roleId);
    void chatRequested(const QString &roleId);
    void pinRequested(const QString &roleId);
    void editRequested(const QString &roleId);
    void deleteRequested(const QString &roleId);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void trigger(int row, Button button);

    QList<Record> m_roles;
};

} // namespace vanti::ui
