#pragma once

#include <QHash>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vanti {
class BackupPageState;
}

namespace vanti::ui {

class BackupItemListView;
class CollapsibleSection;
class ToggleSwitch;

// The body of the backup page while a backup preview is loaded: what the picked backup holds
// (file name, time, size, database, memory files), one switch per category with the lists of
// its items to tick, and the Cancel and Restore Backup buttons. It is built once for a preview
// and holds no choice of its own: on every change of the page state it shows its switches,
// ticks and flags again (refresh), and every change goes to the page state. Lists start closed and keep their open or closed
// state across refreshes.
class BackupPreviewView : public QWidget
{
    Q_OBJECT
public:
    explicit BackupPreviewView(BackupPageState &state, QWidget *parent = nullptr);

    void refresh();

    ToggleSwitch *optionSwitch(const QString &category) const { return m_switches.value(category); }
    QLabel *optionSubtitle(const QString &category) const { return m_subtitles.value(category); }
    // The item list of a category, its select-all box and its collapsible section; null when
    // the preview holds no items for it.
    BackupItemListView *itemList(const QString &category) const { return m_lists.value(category); }
    QCheckBox *selectAllBox(const QString &category) const { return m_selectAll.value(category); }
    CollapsibleSection *itemSection(const QString &category) const
    {
        return m_sections.value(category);
    }
    CollapsibleSection *memorySection() const { return m_memorySection; }
    BackupItemListView *memoryList() const { return m_memoryList; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *restoreButton() const { return m_restore; }
    // Opens or closes every list (the memory files' too).
    void setAllListsOpen(bool open);

Q_SIGNALS:
    void cancelRequested();
    void restoreRequested();

private:
    QWidget *buildInfoCard();
    QWidget *buildContentCard();
    QWidget *buildItemArea(const QString &category, QWidget *parent);

    BackupPageState &m_state;
    QHash<QString, ToggleSwitch *> m_switches;
    QHash<QString, QLabel *> m_subtitles;
    QHash<QString, BackupItemListView *> m_lists;
    QHash<QString, QCheckBox *> m_selectAll;
    QHash<QString, CollapsibleSection *> m_sections;
    CollapsibleSection *m_memorySection = nullptr;
    BackupItemListView *m_memoryList = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_restore = nullptr;
};

} // namespace vanti::ui
