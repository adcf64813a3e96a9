#pragma once

#include "core/platform/Json.h"

#include <QWidget>
#include <memory>

class QDialog;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vanti {
class StorageService;
}

namespace vanti::ui {

class CommonTextEditPage;
class CommonTextsModel;
class CommonTextsView;
class PageTitleBar;

// The user's saved phrases: create, edit, copy (which moves the phrase to the top, so the
// list orders itself by use), delete, clear all, and a multi-select mode that deletes the
// ticked phrases. The list is stored whole in "common_texts" after every change.
class CommonTextsPage : public QWidget
{
    Q_OBJECT
public:
    enum class Body { Loading, Empty, List };

    explicit CommonTextsPage(QWidget *parent = nullptr);
    ~CommonTextsPage() override;

    Body body() const;
    bool isLoaded() const { return m_loaded; }
    CommonTextsModel *model() const { return m_model; }
    CommonTextsView *listView() const { return m_view; }
    PageTitleBar *titleBar() const { return m_bar; }
    QToolButton *addButton() const { return m_add; }
    QToolButton *menuButton() const { return m_menuButton; }
    QFrame *bottomBar() const { return m_bottomBar; }
    QLabel *selectedCountLabel() const { return m_count; }
    QPushButton *deleteSelectedButton() const { return m_deleteSelected; }

    // The menu of the top bar as it would open now (entries only for a non-empty list).
    QMenu *makeMenu();

    // The page's operations; rows are positions as shown now.
    CommonTextEditPage *_openCreateDialog();
    CommonTextEditPage *_openEditDialog(int row);
    void _copyAndPromote(int row);
    // Asks first; the row's record (not its position) goes once confirmed.
    QDialog *_confirmDelete(int row);
    void _toggleSelect(int row);
    void _toggleMultiSelectMode();
    void _deleteSelected();
    QDialog *_clearAllDialog();

protected:
    void changeEvent(QEvent *event) override;

private:
    void load();
    void _save();
    void refreshBody();
    void retranslate();
    CommonTextEditPage *openTextDialog(const Record &record, quint64 editKey);
    void showRowMenu(int row, const QPoint &globalPos);
    // The floating panel is hidden while the page's own dialogs are open, and shown again after
    // them only when it was open before.
    static bool closePanel();
    static void reopenPanelAfter(QDialog *dialog, bool panelWasOpen);

    std::unique_ptr<StorageService> m_storage;
    bool m_loaded = false;
    CommonTextsModel *m_model = nullptr;
    CommonTextsView *m_view = nullptr;
    PageTitleBar *m_bar = nullptr;
    QToolButton *m_add = nullptr;
    QToolButton *m_menuButton = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_empty = nullptr;
    QFrame *m_bottomBar = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_deleteSelected = nullptr;
};

} // namespace vanti::ui
