#pragma once

#include "core/apiconfig/QueryParameters.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace vanti::ui {

class ParameterEditorDialog;

// A one-line field for parameters in query form ("max_tokens=4096&top_p=0.9") with a button
// that opens the same parameters as editable name/value rows. Either way the owner receives
// the whole text through textEdited(); setText() (the owner's value changed from outside, as
// by an import) does not report.
class QueryParameterEditor : public QWidget
{
    Q_OBJECT
public:
    explicit QueryParameterEditor(QWidget *parent = nullptr);

    void setLabel(const QString &label);
    void setHint(const QString &hint);
    // A line under the field (the owner's note).
    void setNote(const QString &note);

    QString text() const;
    // Takes the owner's value when it differs from the field's text.
    void setText(const QString &text);

    QLineEdit *field() const { return m_field; }
    QToolButton *editButton() const { return m_editButton; }
    // The open rows dialog, if any.
    ParameterEditorDialog *dialog() const;

public Q_SLOTS:
    // Opens the rows dialog on the field's current text; a confirmed dialog writes back the
    // canonical text and reports it, a cancelled one changes nothing.
    void _showParameterEditor();

Q_SIGNALS:
    void textEdited(const QString &text);

private:
    QLabel *m_label = nullptr;
    QLineEdit *m_field = nullptr;
    QToolButton *m_editButton = nullptr;
    QLabel *m_note = nullptr;
    QPointer<ParameterEditorDialog> m_dialog;
};

} // namespace vanti::ui
