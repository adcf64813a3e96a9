#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vanti {
class GroupChatSession;
}

namespace vanti::ui {

class ChoiceChip;
class EnhancedSlider;
class TextareaWithFullScreen;
class ToggleSwitch;
class TypedConfirmDialog;

// The settings of one group room. The mask and API chips change the room's record at once
// (stored with its next update); the sliders, the streaming switch and the system prompt are
// the page's own copies until Save, which stores them and closes the page. The history and
// budget of every group room are set in a dialog of their own; "Reinitialize chat" clears the
// room after the typed "reset".
class GroupChatSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit GroupChatSettingsPage(GroupChatSession &session, QWidget *parent = nullptr);

    // Pushes the page on the navigator of `from`, or shows it as a window of its own.
    static GroupChatSettingsPage *open(GroupChatSession &session, QWidget *from);

    QList<ChoiceChip *> maskChips() const { return m_maskChips; }
    QList<ChoiceChip *> apiChips() const { return m_apiChips; }
    EnhancedSlider *blurSlider() const { return m_blur; }
    EnhancedSlider *opacitySlider() const { return m_opacity; }
    ToggleSwitch *streamingSwitch() const { return m_streaming; }
    TextareaWithFullScreen *systemPrompt() const { return m_prompt; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *historyButton() const { return m_history; }
    QPushButton *resetButton() const { return m_reset; }
    QLabel *historySummary() const { return m_summary; }

    // The dialogs, open after a click on their buttons.
    QDialog *openHistoryDialog();
    TypedConfirmDialog *openResetDialog();
    // The history dialog's fields as stored: a field that is no number gives 5 and 5000.
    static std::pair<int, int> historyValues(const QString &count, const QString &budget);

Q_SIGNALS:
    // The page was saved and closes.
    void saved();

private:
    void buildUi();
    void pickMask(int index);
    void pickApi(int index);
    void refreshSummary();
    QCoro::Task<void> save();
    QCoro::Task<void> reset();
    void closePage();

    QPointer<GroupChatSession> m_session;
    QList<Record> m_masks;
    QList<Record> m_apis;
    QString m_maskId;
    QString m_apiId;
    QList<ChoiceChip *> m_maskChips;
    QList<ChoiceChip *> m_apiChips;
    EnhancedSlider *m_blur = nullptr;
    EnhancedSlider *m_opacity = nullptr;
    ToggleSwitch *m_streaming = nullptr;
    TextareaWithFullScreen *m_prompt = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_history = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_summary = nullptr;
    bool m_saving = false;
};

} // namespace vanti::ui
