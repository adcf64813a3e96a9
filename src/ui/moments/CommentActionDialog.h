#pragma once

#include "core/platform/Json.h"

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vanti::ui {

class TextareaWithFullScreen;

// What can be done with one comment of a moment: view it, edit it, let the role write it again
// (only the role's own comments) or delete it (at once, without a further question). The
// comment is named by its row id, so the dialog acts on that comment wherever it stands when
// the user confirms.
class CommentActionDialog : public QDialog
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void(qint64 commentId)> remove;
        std::function<void(qint64 commentId, QString text)> saveEdit;
        std::function<void(qint64 commentId)> regenerate;
    };

    // `roleName`: the role's "name" (empty when it has none).
    CommentActionDialog(Record comment, const QString &roleName, Actions actions, QWidget *parent = nullptr);

    // Whether the comment is the role's: written under its name (or "角色" / "Role" without
    // one) and not under the user's feed name.
    static bool offersRegenerate(const QString &user, const QString &roleName);

    bool isEditing() const;
    QPushButton *editButton() const { return m_edit; }
    QPushButton *regenerateButton() const { return m_regenerate; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelEditButton() const { return m_cancelEdit; }
    TextareaWithFullScreen *editor() const { return m_editor; }

    void startEditing();
    void saveEdit();

private:
    Record m_comment;
    Actions m_actions;
    QLabel *m_title = nullptr;
    QStackedWidget *m_modes = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_regenerate = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancelEdit = nullptr;
    TextareaWithFullScreen *m_editor = nullptr;
};

} // namespace vanti::ui
