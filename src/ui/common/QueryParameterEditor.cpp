/*
 * Keeps a parameter text in a single line field, which is the only store of the value: the rows
 * dialog is filled by parsing that text and its result is built back into it. Typing and a
 * confirmed dialog both end in textEdited(), while setText() stays silent, so an owner can push
 * its value in without hearing it back.
 */
#include "ui/common/QueryParameterEditor.h"

#include "core/platform/Bilingual.h"
#include "ui/common/ParameterEditorDialog.h"
#include "ui/common/ShellTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

QueryParameterEditor::QueryParameterEditor(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_label = new QLabel(this);
    m_label->setVisible(false);
    layout->addWidget(m_label);

    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("queryField"));
    m_label->setBuddy(m_field);
    m_editButton = new QToolButton(this);
    m_editButton->setObjectName(QStringLiteral("editParameters"));
    m_editButton->setIcon(ShellTheme::icon(QStringLiteral("edit")));
    m_editButton->setToolTip(T::pick("编辑参数", "Edit parameters"));
    m_editButton->setAccessibleName(m_editButton->toolTip());
    row->addWidget(m_field, 1);
    row->addWidget(m_editButton);
    layout->addLayout(row);

    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    m_note->setVisible(false);
    m_note->setStyleSheet(QStringLiteral("color: %1; font-size: small;")
                              .arg(ShellTheme::scheme().onSurfaceVariant.name()));
    layout->addWidget(m_note);

    // QLineEdit emits textEdited for user edits only, not for setText(); with textChanged instead,
    // the owner's own updates would be reported back to it.
    connect(m_field, &QLineEdit::textEdited, this, &QueryParameterEditor::textEdited);
    connect(m_editButton, &QToolButton::clicked, this, &QueryParameterEditor::_showParameterEditor);
}

void QueryParameterEditor::setLabel(const QString &label)
{
    m_label->setText(label);
    m_label->setVisible(!label.isEmpty());
}

void QueryParameterEditor::setHint(const QString &hint)
{
    m_field->setPlaceholderText(hint);
}

void QueryParameterEditor::setNote(const QString &note)
{
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
}

ParameterEditorDialog *QueryParameterEditor::dialog() const
{
    return m_dialog.data();
}

QString QueryParameterEditor::text() const
{
    return m_field->text();
}

void QueryParameterEditor::setText(const QString &text)
{
    // Writing an equal text would still move the cursor to the end, which would disturb typing
    // when the owner answers each edit by setting the same value.
    if (m_field->text() != text)
        m_field->setText(text);
}

void QueryParameterEditor::_showParameterEditor()
{
    // One dialog at a time: a second click while it is visible must not open another on the same
    // text.
    if (m_dialog && m_dialog->isVisible())
        return;
    m_dialog = new ParameterEditorDialog(QueryParameters::parse(m_field->text()), this);
    // Closing deletes the dialog, and the QPointer then turns null, so dialog() does not hand out
    // a dangling pointer.
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The handler holds its own dialog rather than reading m_dialog, which a later opening may
    // replace. Deletion on close is deferred to the event loop, so result() can still be read
    // here.
    connect(m_dialog, &QDialog::accepted, this, [this, dialog = m_dialog] {
        const QString text = QueryParameters::build(dialog->result());
        m_field->setText(text);
        // Emitted by hand because the setText() above does not trigger the field's textEdited.
        Q_EMIT textEdited(text);
    });
    m_dialog->open();
}

} // namespace vanti::ui
