#pragma once

#include <QWidget>
#include <functional>

class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vanti {
class StoryCreationState;
}

namespace vanti::ui {

class BusySpinner;

// The form that starts a new story: title, optional author, description, the cast chosen from
// the user's roles, and an optional story prompt. "Create" writes the story, calls
// onStoryCreated and closes the page.
class StoryCreationPage : public QWidget
{
    Q_OBJECT
public:
    explicit StoryCreationPage(std::function<void()> onStoryCreated, QWidget *parent = nullptr);
    ~StoryCreationPage() override;

    StoryCreationState *state() const { return m_state; }
    QLineEdit *titleField() const { return m_title; }
    QLineEdit *authorField() const { return m_author; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    QPlainTextEdit *promptField() const { return m_prompt; }
    QPushButton *createButton() const { return m_create; }
    QLabel *titleError() const { return m_titleError; }
    QLabel *descriptionError() const { return m_descriptionError; }
    QWidget *roleCard() const { return m_roleCard; }

    QDialog *showRoleSelectionDialog();
    void createStory();

private:
    void showState();
    void showErrors();
    void rebuildRoleCard();

    StoryCreationState *m_state = nullptr;
    std::function<void()> m_onStoryCreated;
    bool m_submitted = false;
    QPushButton *m_create = nullptr;
    BusySpinner *m_busy = nullptr;
    QStackedWidget *m_body = nullptr;
    QLineEdit *m_title = nullptr;
    QLineEdit *m_author = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QPlainTextEdit *m_prompt = nullptr;
    QLabel *m_titleError = nullptr;
    QLabel *m_descriptionError = nullptr;
    QWidget *m_roleCard = nullptr;
    QVBoxLayout *m_roleCardLayout = nullptr;
};

} // namespace vanti::ui
