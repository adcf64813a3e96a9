#pragma once

#include <QDialog>
#include <QStringList>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;

namespace vanti::ui {

// "Select model (N models)": the names of a model list, searchable (ignoring case) once there
// are more than ten; each row copies its name on a button, and a click on a row closes the
// dialog as accepted with selected().
class ModelPickerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ModelPickerDialog(const QStringList &models, QWidget *parent = nullptr);

    std::optional<QString> selected() const { return m_selected; }
    // The names shown for the current search text, in list order.
    QStringList visibleModels() const { return m_visible; }
    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    QLabel *emptyLabel() const { return m_empty; }
    void choose(const QString &model);
    void copyModelName(const QString &model);

private:
    void filter(const QString &text);

    QStringList m_models;
    QStringList m_visible;
    QLineEdit *m_search = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_empty = nullptr;
    std::optional<QString> m_selected;
};

} // namespace vanti::ui
