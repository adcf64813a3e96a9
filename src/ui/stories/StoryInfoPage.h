#pragma once

#include "core/platform/Json.h"
#include "core/stories/StoryData.h"

#include <QWidget>
#include <functional>

class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace vanti {
class StoryInfoState;
}

namespace vanti::ui {

class EnhancedSlider;
class FlowLayout;
class TextareaWithFullScreen;

// The story settings page: name, author, description, link and story prompt, the cast (add,
// edit for this story, main role, remove), the API config and the context count used by
// generation. Save writes them into the story file and the opener's story config; leaving the
// page any other way drops the edits. "Restart story" is there when the reader opened it.
class StoryInfoPage : public QWidget
{
    Q_OBJECT
public:
    StoryInfoPage(StoryConfigRef story, const Record &storyMeta,
                  std::function<void()> onRestart = {},
                  std::function<void(const Record &saved)> onSave = {}, QWidget *parent = nullptr);
    ~StoryInfoPage() override;

    StoryInfoState *state() const { return m_state; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *openLinkButton() const { return m_openLink; }
    QPushButton *restartButton() const { return m_restart; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *linkField() const { return m_link; }
    TextareaWithFullScreen *promptField() const { return m_prompt; }
    EnhancedSlider *contextSlider() const { return m_slider; }

    // The dialogs (tests reach them here).
    QDialog *showAddRoleDialog();
    QDialog *showEditRoleDialog(int position);
    void confirmRemoveRole(int position);
    void openLink();
    void save();

private:
    void rebuildCast();
    void rebuildApiChips();
    void refreshSaveButton();
    void closePage();

    StoryInfoState *m_state;
    std::function<void()> m_onRestart;
    QPushButton *m_save = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_author = nullptr;
    QPlainTextEdit *m_detail = nullptr;
    QLineEdit *m_link = nullptr;
    TextareaWithFullScreen *m_prompt = nullptr;
    QPushButton *m_openLink = nullptr;
    QPushButton *m_restart = nullptr;
    QVBoxLayout *m_castColumn = nullptr;
    QWidget *m_generation = nullptr;
    QWidget *m_chipBox = nullptr;
    FlowLayout *m_chips = nullptr;
    QLabel *m_noApi = nullptr;
    QLabel *m_contextValue = nullptr;
    EnhancedSlider *m_slider = nullptr;
    bool m_saving = false;
};

} // namespace vanti::ui
