#pragma once

#include "core/apiconfig/QueryParameters.h"

#include <QDialog>
#include <QList>

class QLineEdit;
class QVBoxLayout;

namespace vanti::ui {

// The parameters of a query text as rows of name and value. Confirm closes the dialog as
// accepted with result(): rows in order, trimmed, rows without a name dropped, a repeated name
// taking the later value at the earlier place. Cancel closes it with no result.
class ParameterEditorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ParameterEditorDialog(const QueryParameters::List &parameters, QWidget *parent = nullptr);

    QueryParameters::List result() const { return m_result; }

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    QLineEdit *nameField(int row) const;
    QLineEdit *valueField(int row) const;

public Q_SLOTS:
    void _addParameter();
    void _removeParameter(int index);
    void _handleSave();

private:
    struct Row
    {
        QWidget *card = nullptr;
        QLineEdit *name = nullptr;
        QLineEdit *value = nullptr;
    };
    void _rebuildParameterItems();
    void appendRow(const QString &name, const QString &value);

    QueryParameters::List _parameters;
    QList<Row> m_rows;
    QVBoxLayout *m_rowsLayout = nullptr;
    QueryParameters::List m_result;
};

} // namespace vanti::ui
