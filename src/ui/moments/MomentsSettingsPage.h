#pragma once

#include "core/moments/MomentsAutoSettings.h"
#include "core/moments/MomentsPageState.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace vanti::ui {

class ChoiceChip;
class EnhancedSlider;
class FlowLayout;
class PageTitleBar;
class ToggleSwitch;
class TypedConfirmDialog;

// The moments settings of one role, pushed by its moments page. It edits two things stored in
// two ways: the moments config (API config, source chat, chat records, pictures and their
// access key), handed back through the save callback on Save only; and the role's auto config
// (a master switch and three time groups), which the page stores itself as it changes, an
// hour once the user has stopped moving its slider. It also opens the background log and
// clears all moments of the role through the moments page.
class MomentsSettingsPage : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        MomentsPageState::Settings settings;
        QString roleKey;  // the role's id, else its name: the key of the stored auto config
        QString roleName; // which chats are the role's; the auto config's older key
        // Receives the edited moments config on Save; the page does not wait for it.
        std::function<void(MomentsPageState::Settings)> onSave;
        // The moments page's clear of all the role's moments, after the typed confirmation.
        std::function<void()> onClearAll;
    };

    explicit MomentsSettingsPage(Inputs inputs, QWidget *parent = nullptr);
    ~MomentsSettingsPage() override;

    // Pushes the page on the navigator of `from` (a window of its own without one).
    static MomentsSettingsPage *open(Inputs inputs);

    // ---- State ----
    const MomentsPageState::Settings &settings() const { return m_settings; }
    const MomentsAutoSettings &autoSettings() const { return m_auto; }
    const QList<Record> &apiConfigs() const { return m_apiConfigs; }
    // {"id", "title"} of each chat of the role, once loaded.
    const QList<Record> &roleChats() const { return m_roleChats; }
    bool roleChatsLoaded() const { return m_chatsLoaded; }
    bool hourSavePending() const;

    // ---- Controls ----
    PageTitleBar *titleBar() const { return m_bar; }
    QPushButton *saveButton() const { return m_save; }
    QList<ChoiceChip *> apiChips() const { return m_apiChips; }
    QLabel *noApiConfigsLabel() const { return m_noApiConfigs; }
    QComboBox *chatBox() const { return m_chatBox; }
    EnhancedSlider *recordsSlider() const { return m_recordsSlider; }
    ToggleSwitch *imageSwitch() const { return m_imageSwitch; }
    QLineEdit *keyField() const { return m_keyField; }
    QLabel *keyError() const { return m_keyError; }
    ToggleSwitch *autoSwitch() const { return m_autoSwitch; }
    ToggleSwitch *groupSwitch(int group) const { return m_groups[group].enabled; }
    ToggleSwitch *notifySwitch(int group) const { return m_groups[group].notify; }
    EnhancedSlider *hourSlider(int group) const { return m_groups[group].slider; }
    QLabel *timeLabel(int group) const { return m_groups[group].time; }
    QFrame *groupCard(int group) const { return m_groups[group].card; }
    QPushButton *logButton() const { return m_logButton; }
    QPushButton *clearButton() const { return m_clearButton; }

    // ---- Actions ----
    void _handleSubmit();
    // Opens the typed confirmation of clearing all moments (answered by the dialog).
    TypedConfirmDialog *_showClearDialog();
    // Opens the background log page.
    QWidget *_showAutoLog();
    // Stores the auto config as the page shows it now.
    void _saveAutoGenConfig();

Q_SIGNALS:
    // The role's chats were read (or their read failed): the drop-down shows its final list.
    void roleChatsLoadedChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct GroupControls
    {
        QFrame *card = nullptr;
        QLabel *status = nullptr;
        ToggleSwitch *enabled = nullptr;
        QWidget *details = nullptr;
        QLabel *time = nullptr;
        EnhancedSlider *slider = nullptr;
        ToggleSwitch *notify = nullptr;
    };

    void buildApiSection(QVBoxLayout *column);
    void buildSourceSection(QVBoxLayout *column);
    void buildRecordsSection(QVBoxLayout *column);
    void buildImageSection(QVBoxLayout *column);
    void buildAutoSection(QVBoxLayout *column);
    QFrame *buildGroupCard(int index);
    void _loadApiConfigs();
    void _loadAutoGenConfig();
    QCoro::Task<void> _loadRoleChats();
    void showApiConfigs();
    void showRoleChats();
    void showRecords();
    void showImageBlock();
    void showAutoBlock();
    void showGroup(int index);
    // Saved now, then the toast.
    void autoConfigChanged();
    void _debouncedAutoSave();
    // Leaves the page: a pending hour save is dropped.
    void leave();
    void dropPendingSave();

    Inputs m_inputs;
    MomentsPageState::Settings m_settings;
    MomentsAutoSettings m_auto;
    QList<Record> m_apiConfigs;
    QList<Record> m_roleChats;
    bool m_chatsLoaded = false;
    bool m_watchingNavigator = false;

    PageTitleBar *m_bar = nullptr;
    QPushButton *m_save = nullptr;
    QWidget *m_chipBox = nullptr;
    FlowLayout *m_chipFlow = nullptr;
    QList<ChoiceChip *> m_apiChips;
    QLabel *m_noApiConfigs = nullptr;
    QComboBox *m_chatBox = nullptr;
    QLabel *m_recordsLine = nullptr;
    EnhancedSlider *m_recordsSlider = nullptr;
    ToggleSwitch *m_imageSwitch = nullptr;
    QWidget *m_keyBlock = nullptr;
    QLineEdit *m_keyField = nullptr;
    QLabel *m_keyError = nullptr;
    ToggleSwitch *m_autoSwitch = nullptr;
    QWidget *m_autoBlock = nullptr;
    GroupControls m_groups[MomentsAutoSettings::kGroupCount];
    QPushButton *m_logButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QTimer *m_hourSave = nullptr;
};

} // namespace vanti::ui
