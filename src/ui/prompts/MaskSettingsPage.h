#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QWidget>
#include <memory>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace vanti {
class StorageService;
}

namespace vanti::ui {

class MaskConfigDialog;
class MaskListView;
class PageTitleBar;
class TypedConfirmDialog;

// The user's masks (personas): one card per mask, new ones first; at most one is active, and
// the new-chat dialog preselects it. Add opens the mask form; each card's indicator switches
// it on or off, its "…" button and context menu offer Edit and Delete (confirmed by typing
// "delete").
//
// Every change is written whole at once. A write that fails is reported and the page keeps
// the list as stored. A stored list that cannot be read is reported and leaves the page
// read-only, so that nothing written from here replaces the unreadable list.
class MaskSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit MaskSettingsPage(QWidget *parent = nullptr);
    ~MaskSettingsPage() override;

    const QList<Record> &masks() const { return m_masks; }
    bool isReadOnly() const { return m_readOnly; }

    PageTitleBar *titleBar() const { return m_titleBar; }
    QToolButton *addButton() const { return m_add; }
    MaskListView *listView() const { return m_list; }
    QLabel *emptyText() const { return m_empty; }

    // Switches the mask at `index` on (every other one off) or, when it is the active one, off.
    void _toggleActive(int index);
    // Opens the mask form for a new mask, or for the mask at `index`; the form.
    MaskConfigDialog *_handleAddMask();
    MaskConfigDialog *_handleEditMask(int index);
    // Asks for "delete" and removes the mask at `index` on confirmation; the dialog.
    TypedConfirmDialog *confirmDelete(int index);

Q_SIGNALS:
    // After each change that was stored.
    void masksChanged();

private:
    void _initStorageService();
    // Stores `next` in place of the list; on success the page shows it, on failure the page
    // keeps the stored list and says why.
    bool commit(const QList<Record> &next);
    void refresh();

    std::unique_ptr<StorageService> _storageService;
    QList<Record> m_masks;
    bool m_readOnly = false;

    PageTitleBar *m_titleBar = nullptr;
    QToolButton *m_add = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_empty = nullptr;
    MaskListView *m_list = nullptr;
};

} // namespace vanti::ui
