#pragma once

#include "core/chatlist/ChatRecordForm.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;

namespace vanti::ui {

class ChoiceChip;
class EnhancedSlider;
class FlowLayout;
class PageTitleBar;
class TextareaWithFullScreen;
class ToggleSwitch;

// Creates a conversation: one role (or, with group chats switched on, two or more for a group
// room), an optional mask, an API config, an optional system prompt and a few switches. Save
// builds the complete record (NewChatRecordBuilder), stores it through ChatMetaManager, hands
// it to onSave and closes; a failed store goes to the uncaught-error handler and the dialog
// stays open. Nothing is stored before Save.
class ChatRecordDialog : public QDialog
{
    Q_OBJECT
public:
    using SaveCallback = std::function<void(const Record &record)>;

    ChatRecordDialog(SaveCallback onSave, const std::optional<QString> &initialRoleId = {},
                     QWidget *parent = nullptr);
    ~ChatRecordDialog() override;

    // Opens the dialog window-modal over `parent` and returns at once; it deletes itself once
    // closed.
    static ChatRecordDialog *open(QWidget *parent, SaveCallback onSave,
                                  const std::optional<QString> &initialRoleId = {});

    const ChatRecordForm &form() const { return m_form; }
    bool isSaving() const { return m_saving; }

    PageTitleBar *titleBar() const { return m_titleBar; }
    QPushButton *saveButton() const { return m_save; }
    QLabel *rolesLabel() const { return m_rolesLabel; }
    QList<ChoiceChip *> roleChips() const { return m_roleChips; }
    QList<ChoiceChip *> maskChips() const { return m_maskChips; }
    QList<ChoiceChip *> apiChips() const { return m_apiChips; }
    TextareaWithFullScreen *systemPromptField() const { return m_systemPrompt; }
    ToggleSwitch *rolePlaySwitch() const { return m_rolePlay; }
    ToggleSwitch *newTopicSwitch() const { return m_newTopic; }
    ToggleSwitch *memorySwitch() const { return m_memory; }
    EnhancedSlider *ratioSlider() const { return m_ratio; }
    QLabel *ratioText() const { return m_ratioText; }
    QWidget *groupNote() const { return m_groupNote; }

    // Save: builds and stores the record, then onSave and close. A second Save while one is
    // being stored does nothing.
    QCoro::Task<void> _handleSubmit();

Q_SIGNALS:
    // After each Save, stored or not (tests, and anything that waits for it).
    void submitFinished(bool stored);

private:
    void _initServices(const std::optional<QString> &initialRoleId);
    void buildUi();
    void buildChips();
    void sync();
    ChoiceChip *addChip(QWidget *host, FlowLayout *flow, const Record &config, bool withAvatar);

    SaveCallback m_onSave;
    ChatRecordForm m_form;
    bool m_saving = false;
    bool m_syncing = false;

    PageTitleBar *m_titleBar = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_rolesLabel = nullptr;
    QWidget *m_roleBox = nullptr;
    QLabel *m_masksLabel = nullptr;
    QWidget *m_maskBox = nullptr;
    QWidget *m_apiBox = nullptr;
    QList<ChoiceChip *> m_roleChips;
    QList<ChoiceChip *> m_maskChips;
    QList<ChoiceChip *> m_apiChips;
    TextareaWithFullScreen *m_systemPrompt = nullptr;
    QWidget *m_singleBox = nullptr;
    ToggleSwitch *m_rolePlay = nullptr;
    ToggleSwitch *m_newTopic = nullptr;
    ToggleSwitch *m_memory = nullptr;
    EnhancedSlider *m_ratio = nullptr;
    QLabel *m_ratioValue = nullptr;
    QLabel *m_ratioText = nullptr;
    QWidget *m_groupNote = nullptr;
};

} // namespace vanti::ui
