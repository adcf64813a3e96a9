#pragma once

#include <QList>
#include <QWidget>

class QFrame;
class QLabel;

namespace vanti {
class ChatSettingsState;
}

namespace vanti::ui {

class InjectedPromptsManager;
class TextareaWithFullScreen;
class ToggleSwitch;
struct SwitchRow;

// The Prompt tab of the chat settings page: the chat's own system prompt, the time prompt
// switch with the time variables it can use, and the manual injected prompts switched on for
// this chat, by group. Everything edits the page's state only; Save writes it.
class PromptTab : public QWidget
{
    Q_OBJECT
public:
    explicit PromptTab(ChatSettingsState &state, QWidget *parent = nullptr);
    ~PromptTab() override;

    // Shows the state anew (after the load, or a language change).
    void refresh();
    void retranslate();

    TextareaWithFullScreen *systemPromptField() const { return m_systemPrompt; }
    ToggleSwitch *timeSwitch() const;
    QFrame *injectionCard() const { return m_card; }
    InjectedPromptsManager *promptManager() const { return m_manager; }
    // The six time variable chips (variable, label).
    const QList<QLabel *> &timeChips() const { return m_timeChips; }

private:
    ChatSettingsState &m_state;
    TextareaWithFullScreen *m_systemPrompt = nullptr;
    std::unique_ptr<SwitchRow> m_time;
    QLabel *m_timeHeading = nullptr;
    QLabel *m_timeText = nullptr;
    QList<QLabel *> m_timeChips;
    QFrame *m_card = nullptr;
    QLabel *m_cardHeading = nullptr;
    InjectedPromptsManager *m_manager = nullptr;
};

} // namespace vanti::ui
