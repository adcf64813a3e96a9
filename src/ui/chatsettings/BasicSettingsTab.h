#pragma once

#include "core/chatsettings/ChatSettingsState.h"

#include <QList>
#include <QWidget>
#include <memory>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vanti::ui {

class EnhancedSlider;
class FlowLayout;
class ToggleSwitch;
struct SwitchRow;

// The Basic settings tab of the chat settings page: the chat id, the role, mask and API config
// chips (with add and edit on the spot), the title, role play, streaming and auto speech, the
// knowledge reference count, the chat's own context budget and the reset. Values go to the
// page's state; only the add and edit dialogs store (the config lists) at once.
class BasicSettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit BasicSettingsTab(ChatSettingsState &state, QWidget *parent = nullptr);
    ~BasicSettingsTab() override;

    // Checks the fields shown (the override fields while the switch is on) and shows their
    // messages; true when Save may go on.
    bool validate();
    void refresh();
    void retranslate();

    // What the chips and buttons do.
    void _showAddRoleDialog();
    void _showEditRoleDialog();
    void _showAddMaskDialog();
    void _showEditMaskDialog();
    void _showAddApiDialog();
    void _showEditApiDialog();

    QLineEdit *chatIdLabel() const { return m_chatId; }
    // Shows the chat's id from its start (a page opened by its route learns it late).
    void showChatId(const QString &chatId);
    QWidget *roleSection() const { return m_roleSection; }
    QWidget *maskSection() const { return m_maskSection; }
    // The chips of the configs in list order (checked when chosen).
    QList<QAbstractButton *> roleChips() const { return m_roleChips; }
    QList<QAbstractButton *> maskChips() const { return m_maskChips; }
    QList<QAbstractButton *> apiChips() const { return m_apiChips; }
    QToolButton *addRoleChip() const { return m_addRole; }
    QToolButton *editRoleChip() const { return m_editRole; }
    QToolButton *addMaskChip() const { return m_addMask; }
    QToolButton *editMaskChip() const { return m_editMask; }
    QToolButton *addApiChip() const { return m_addApi; }
    QToolButton *editApiChip() const { return m_editApi; }
    QLineEdit *titleField() const { return m_title; }
    ToggleSwitch *rolePlaySwitch() const;
    ToggleSwitch *streamSwitch() const;
    ToggleSwitch *autoSpeechSwitch() const;
    QLabel *autoSpeechSubtitle() const;
    EnhancedSlider *historySlider() const { return m_slider; }
    QLabel *historyCaption() const { return m_sliderCaption; }
    ToggleSwitch *overrideSwitch() const;
    QLineEdit *maxTokensField() const { return m_maxTokens; }
    QLineEdit *historyCountField() const { return m_historyCount; }
    QLabel *maxTokensError() const { return m_maxTokensError; }
    QLabel *historyCountError() const { return m_historyCountError; }
    QPushButton *resetButton() const { return m_reset; }

Q_SIGNALS:
    // "Reinitialize chat": the page asks for the typed confirmation.
    void resetRequested();

private:
    using Field = ChatSettingsState::OverrideField;

    QWidget *buildChipSection(QVBoxLayout *column, QLabel **caption, FlowLayout **flow,
                              QToolButton **add, QToolButton **edit, const QString &name);
    void rebuildChips();
    void openRoleEditor(bool edit);
    void openMaskEditor(bool edit);
    void openApiEditor(bool edit);
    void refreshSwitches();
    void showOverrideError(Field field, bool show);
    QLineEdit *overrideLine(Field field) const;
    QLabel *overrideErrorLabel(Field field) const;

    ChatSettingsState &m_state;
    QLabel *m_chatIdCaption = nullptr;
    QLineEdit *m_chatId = nullptr;

    QWidget *m_roleSection = nullptr;
    QLabel *m_roleCaption = nullptr;
    FlowLayout *m_roleFlow = nullptr;
    QToolButton *m_addRole = nullptr;
    QToolButton *m_editRole = nullptr;
    QList<QAbstractButton *> m_roleChips;

    QWidget *m_maskSection = nullptr;
    QLabel *m_maskCaption = nullptr;
    FlowLayout *m_maskFlow = nullptr;
    QToolButton *m_addMask = nullptr;
    QToolButton *m_editMask = nullptr;
    QList<QAbstractButton *> m_maskChips;

    QLabel *m_apiCaption = nullptr;
    FlowLayout *m_apiFlow = nullptr;
    QToolButton *m_addApi = nullptr;
    QToolButton *m_editApi = nullptr;
    QList<QAbstractButton *> m_apiChips;

    QLabel *m_titleCaption = nullptr;
    QLineEdit *m_title = nullptr;
    // A keystroke in the title field is being handed to the state.
    bool m_typingTitle = false;
    std::unique_ptr<SwitchRow> m_rolePlay;
    std::unique_ptr<SwitchRow> m_stream;
    std::unique_ptr<SwitchRow> m_autoSpeech;
    QLabel *m_sliderTitle = nullptr;
    EnhancedSlider *m_slider = nullptr;
    QLabel *m_sliderValue = nullptr;
    QLabel *m_sliderCaption = nullptr;
    std::unique_ptr<SwitchRow> m_override;
    QWidget *m_overrideFields = nullptr;
    QLabel *m_maxTokensLabel = nullptr;
    QLineEdit *m_maxTokens = nullptr;
    QLabel *m_maxTokensSuffix = nullptr;
    QLabel *m_maxTokensError = nullptr;
    QLabel *m_historyCountLabel = nullptr;
    QLineEdit *m_historyCount = nullptr;
    QLabel *m_historyCountSuffix = nullptr;
    QLabel *m_historyCountError = nullptr;
    QPushButton *m_reset = nullptr;
    // The chips shown were built for this state of lists and choices.
    QString m_chipKey;
};

} // namespace vanti::ui
