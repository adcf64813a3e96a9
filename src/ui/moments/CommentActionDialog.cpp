/*
 * Shows one moment comment in a dialog and lets the user delete it, edit its text or, for the
 * role's own comments, have it rewritten. The constructor builds two stacked pages, viewing at
 * index 0 and editing at index 1, under one shared title, and switching pages means changing both
 * the index and that title. Nothing is stored here: the chosen button closes the dialog with
 * accept() and then hands the comment's row id, plus the new text for an edit, to the matching
 * callback in Actions.
 */
#include "ui/moments/CommentActionDialog.h"

#include "core/moments/MomentsManager.h"
#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Comment text and user names are data, so the format is fixed to plain text; QLabel's default
// would detect markup such as "<b>hi</b>" and render it instead of showing it literally.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Accepts an id held as a number or as text: 42 and "42" both give 42. Text that does not parse,
// such as "abc", gives -1, which the callbacks then receive like any other id.
qint64 rowIdOf(const Record &comment)
{
    const Record id = json::valueOrNull(comment, "id");
    if (id.is_number())
        return id.get<qint64>();
    bool ok = false;
    const qint64 parsed = json::toText(id).toLongLong(&ok);
    return ok ? parsed : -1;
}

} // namespace

// True only when the comment's author matches the role by exact name. An empty role name falls
// back to the localized placeholder, so with English text a comment by "Role" qualifies. The
// user's feed name is excluded first, so a role that shares it gets no button.
bool CommentActionDialog::offersRegenerate(const QString &user, const QString &roleName)
{
    const QString name = roleName.isEmpty() ? T::pick("角色", "Role") : roleName;
    return user != MomentsManager::userFeedName() && user == name;
}

CommentActionDialog::CommentActionDialog(Record comment, const QString &roleName, Actions actions, QWidget *parent)
    : QDialog(parent), m_comment(std::move(comment)), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("commentActionDialog"));
    setWindowTitle(T::pick("评论操作", "Comment operation"));
    resize(520, 300);
    const QString user = json::getString(m_comment, "user");
    const QString content = json::getString(m_comment, "content");
    // Read once here and captured by value in the button handlers below; saveEdit() derives it
    // again from the same record.
    const qint64 id = rowIdOf(m_comment);
    const auto &s = ShellTheme::scheme();

    auto *column = new QVBoxLayout(this);
    m_title = new QLabel(windowTitle(), this);
    QFont bold = m_title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    m_title->setFont(bold);
    column->addWidget(m_title);
    m_modes = new QStackedWidget(this);
    column->addWidget(m_modes, 1);

    // Viewing.
    auto *viewing = new QWidget(m_modes);
    auto *view = new QVBoxLayout(viewing);
    view->setContentsMargins(0, 0, 0, 0);
    view->addWidget(plainLabel(T::pick(QStringLiteral("对 ") + user + QStringLiteral(" 的这条评论进行操作："),
                                       QStringLiteral("Comment operation for ") + user),
                               viewing));
    QLabel *quoted = plainLabel(QStringLiteral("\"") + content + QStringLiteral("\""), viewing);
    quoted->setObjectName(QStringLiteral("commentQuote"));
    quoted->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 6px; padding: 8px; font-style: italic; }")
                              .arg(s.surfaceContainerHigh.name()));
    view->addWidget(quoted);
    view->addStretch(1);
    auto *viewButtons = new QHBoxLayout;
    auto *cancel = new QPushButton(T::pick("取消", "Cancel"), viewing);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    m_edit = new QPushButton(T::pick("编辑", "Edit"), viewing);
    m_edit->setObjectName(QStringLiteral("editButton"));
    viewButtons->addWidget(cancel);
    viewButtons->addWidget(m_edit);
    // m_regenerate is created only in this branch, so code that uses it must allow for comments
    // without the button.
    if (offersRegenerate(user, roleName)) {
        m_regenerate = new QPushButton(T::pick("重写", "Regenerate"), viewing);
        m_regenerate->setObjectName(QStringLiteral("regenerateButton"));
        viewButtons->addWidget(m_regenerate);
        connect(m_regenerate, &QPushButton::clicked, this, [this, id] {
            // The dialog is closed before the callback runs, so whatever the callback shows does
            // not appear beneath it. An unset callback just closes the dialog.
            accept();
            if (m_actions.regenerate)
                m_actions.regenerate(id);
        });
    }
    m_delete = new QPushButton(T::pick("删除", "Delete"), viewing);
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    m_delete->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(s.error.name()));
    viewButtons->addWidget(m_delete);
    view->addLayout(viewButtons);
    // Added first, which makes it index 0 and the page shown initially; the cancel handler returns
    // to that number.
    m_modes->addWidget(viewing);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_edit, &QPushButton::clicked, this, &CommentActionDialog::startEditing);
    connect(m_delete, &QPushButton::clicked, this, [this, id] {
        accept();
        if (m_actions.remove)
            m_actions.remove(id);
    });

    // Editing.
    auto *editing = new QWidget(m_modes);
    auto *edit = new QVBoxLayout(editing);
    edit->setContentsMargins(0, 0, 0, 0);
    edit->addWidget(plainLabel(T::pick(QStringLiteral("编辑 ") + user + QStringLiteral(" 的评论："),
                                       QStringLiteral("Edit ") + user + QStringLiteral("'s comment")),
                               editing));
    m_editor = new TextareaWithFullScreen(editing);
    m_editor->setObjectName(QStringLiteral("commentEditor"));
    m_editor->setMaxLines(5);
    m_editor->setHint(T::pick("请输入评论内容...", "Please enter comment content..."));
    m_editor->setText(content);
    edit->addWidget(m_editor, 1);
    auto *editButtons = new QHBoxLayout;
    editButtons->addStretch(1);
    m_cancelEdit = new QPushButton(T::pick("取消", "Cancel"), editing);
    m_cancelEdit->setObjectName(QStringLiteral("cancelEditButton"));
    m_save = new QPushButton(T::pick("保存", "Save"), editing);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setProperty("primary", true);
    editButtons->addWidget(m_cancelEdit);
    editButtons->addWidget(m_save);
    edit->addLayout(editButtons);
    // Added second, hence index 1, which isEditing() and startEditing() rely on. Inserting a page
    // before it would break both.
    m_modes->addWidget(editing);
    // Drops the draft by restoring the original text, so the next edit starts from the stored
    // comment. The dialog stays open on the viewing page, and the title is reset by hand because
    // it sits outside the stack.
    connect(m_cancelEdit, &QPushButton::clicked, this, [this, content] {
        m_editor->setText(content);
        m_modes->setCurrentIndex(0);
        m_title->setText(T::pick("评论操作", "Comment operation"));
    });
    connect(m_save, &QPushButton::clicked, this, &CommentActionDialog::saveEdit);
}

bool CommentActionDialog::isEditing() const
{
    return m_modes->currentIndex() == 1;
}

void CommentActionDialog::startEditing()
{
    m_modes->setCurrentIndex(1);
    m_title->setText(T::pick("编辑评论", "Edit comment"));
    // Focus is set after the page switch, since a widget on a hidden page cannot take it yet.
    m_editor->field()->setFocus();
}

void CommentActionDialog::saveEdit()
{
    // Surrounding whitespace is cut before the checks, so a text of only spaces or line breaks
    // counts as empty. That case warns and leaves the dialog open with the draft intact.
    const QString text = m_editor->text().trimmed();
    if (text.isEmpty()) {
        ToastUtils::showWarning(T::pick("评论内容不能为空", "Comment content cannot be empty"));
        return;
    }
    if (text == json::getString(m_comment, "content")) {
        // Closed first: the message shows on the feed, not on this dialog as it goes.
        accept();
        ToastUtils::showInfo(T::pick("评论内容没有变化", "Comment content no change"));
        return;
    }
    const qint64 id = rowIdOf(m_comment);
    accept();
    if (m_actions.saveEdit)
        m_actions.saveEdit(id, text);
}

} // namespace vanti::ui
