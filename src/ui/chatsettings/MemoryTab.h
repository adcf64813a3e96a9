#pragma once

#include "core/chatsettings/ChatSettingsState.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class QDialog;
class QLabel;
class QMessageBox;
class QPushButton;

namespace vanti {
class MemoryIndexState;
class MemoryService;
} // namespace vanti

namespace vanti::ui {

class EnhancedSlider;
class ToggleSwitch;
struct SwitchRow;

// The Memory tab of the chat settings page: long-term memory (switches, extraction sliders
// and the chat's memory page) and persistent memory (switches, the context slider and the
// chat's full-text index with its count, rebuild and clear). Switches and sliders change only
// the page's state; rebuild and clear act on the stored index at once.
class MemoryTab : public QWidget
{
    Q_OBJECT
public:
    // Answers the memory service the page was given, handed on to the memory page.
    using MemoryServiceSource = std::function<std::shared_ptr<MemoryService>()>;

    MemoryTab(ChatSettingsState &state, MemoryServiceSource memoryService,
              QWidget *parent = nullptr);
    ~MemoryTab() override;

    void refresh();

    MemoryIndexState &index() const { return *m_index; }
    // The modal progress dialog, then the rebuild; the dialog closes when it ends.
    QCoro::Task<void> _rebuildPersistentMemoryIndex();
    // The confirmation; Confirm clears the index.
    QMessageBox *_clearPersistentMemoryIndex();
    // Opens the chat's memory page (when one is installed).
    void _openMemoryManagement();

    ToggleSwitch *toggle(std::string_view key) const;
    QWidget *longTermGroup() const { return m_longTermGroup; }
    QWidget *persistentGroup() const { return m_persistentGroup; }
    EnhancedSlider *triggerSlider() const { return m_trigger; }
    EnhancedSlider *minimumSlider() const { return m_minimum; }
    EnhancedSlider *maxMemoriesSlider() const { return m_maxMemories; }
    EnhancedSlider *contextSlider() const { return m_context; }
    QLabel *triggerHint() const { return m_triggerHint; }
    QLabel *minimumHint() const { return m_minimumHint; }
    QLabel *contextHint() const { return m_contextHint; }
    QPushButton *manageButton() const { return m_manage; }
    QPushButton *clearButton() const { return m_clear; }
    QPushButton *rebuildButton() const { return m_rebuild; }
    // The rebuild dialog while it is open.
    QDialog *rebuildDialog() const { return m_rebuildDialog; }

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Switch
    {
        const char *key;
        std::unique_ptr<SwitchRow> row;
    };
    struct SliderRow
    {
        QLabel *heading = nullptr;
        EnhancedSlider *slider = nullptr;
        QLabel *value = nullptr;
    };

    Switch &addSwitch(QWidget *body, class QVBoxLayout *column, const char *key);
    EnhancedSlider *addIntegerSlider(QWidget *body, class QVBoxLayout *column, const char *key,
                                     const QString &name, int min, int max, int divisions,
                                     int step, int decimals, QLabel **heading, QLabel **value);
    void refreshIndex();
    void retranslate();

    ChatSettingsState &m_state;
    MemoryServiceSource m_memoryService;
    MemoryIndexState *m_index = nullptr;
    std::vector<Switch> m_switches;
    QWidget *m_longTermGroup = nullptr;
    QWidget *m_persistentGroup = nullptr;
    QLabel *m_triggerHeading = nullptr;
    EnhancedSlider *m_trigger = nullptr;
    QLabel *m_triggerValue = nullptr;
    QLabel *m_triggerHint = nullptr;
    QLabel *m_minimumHeading = nullptr;
    EnhancedSlider *m_minimum = nullptr;
    QLabel *m_minimumValue = nullptr;
    QLabel *m_minimumHint = nullptr;
    QLabel *m_maxHeading = nullptr;
    EnhancedSlider *m_maxMemories = nullptr;
    QLabel *m_maxValue = nullptr;
    QPushButton *m_manage = nullptr;
    QLabel *m_contextHeading = nullptr;
    EnhancedSlider *m_context = nullptr;
    QLabel *m_contextValue = nullptr;
    QLabel *m_contextHint = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_rebuild = nullptr;
    QDialog *m_rebuildDialog = nullptr;
    QLabel *m_rebuildText = nullptr;
};

} // namespace vanti::ui
