#pragma once

#include "core/prompts/NotebookState.h"

#include <QCoroTask>
#include <QDialog>
#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace vanti {
class NotebookStore;
} // namespace vanti

namespace vanti::ui {

class TextareaWithFullScreen;

// The form in which one notebook entry is written: its key, its category (typed, or picked
// from the usual categories and the chat's own) and its value. It stores nothing: Save closes
// it with the trimmed entry (result()); leaving it by the back button, Escape or the window's
// close gives none. A new entry starts in the category "character".
class NotebookDataEditScreen : public QDialog
{
    Q_OBJECT
public:
    NotebookDataEditScreen(const QString &title, const std::optional<NotebookEntry> &data,
                           const QString &chatId, std::shared_ptr<NotebookStore> store,
                           QWidget *parent = nullptr);

    const std::optional<NotebookEntry> &result() const { return m_result; }

    QLineEdit *keyField() const { return m_key; }
    QLineEdit *categoryField() const { return m_category; }
    QToolButton *categoryButton() const { return m_categoryButton; }
    TextareaWithFullScreen *valueArea() const { return m_value; }
    QPushButton *saveButton() const { return m_save; }
    // The category choices, empty until they are read.
    const QStringList &categoryChoices() const { return m_choices; }
    // Puts a choice into the category field, as picking it from the drop-down does.
    void chooseCategory(const QString &category);
    // Completes once the choices have been read.
    QCoro::Task<void> waitForChoices();

public Q_SLOTS:
    // Checks the key and the value, then closes with the result.
    void _save();

Q_SIGNALS:
    void choicesLoaded();

private:
    QCoro::Task<void> _loadAvailableCategories(QString chatId, std::shared_ptr<NotebookStore> store);
    void fillCategoryMenu();

    QStringList m_choices;
    bool m_choicesLoaded = false;
    std::optional<NotebookEntry> m_result;
    QLineEdit *m_key = nullptr;
    QLineEdit *m_category = nullptr;
    QToolButton *m_categoryButton = nullptr;
    TextareaWithFullScreen *m_value = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace vanti::ui
