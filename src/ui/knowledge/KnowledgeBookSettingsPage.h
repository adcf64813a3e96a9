#pragma once

#include <QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vanti {
class KnowledgeLibraryState;
}

namespace vanti::ui {

class GroupSelector;
class KnowledgeBookDelegate;
class KnowledgeBookListView;
class KnowledgeBookModel;
class PageTitleBar;
class VectorizeProgressDialog;

// The knowledge book library: every book as a card with its global selection mark, its name
// (a vectorised one opens its vector preview), its group chip (filters by it) and its
// vectorise sparkle; a row's menu (right click or its "…" button) previews, edits or deletes
// the book, and a double click previews its text. The title bar adds a book from a file,
// creates one, and from two books on enters selection mode, whose bottom bar deletes the ticked
// books. The state and every change belong to KnowledgeLibraryState; the page draws it and
// asks the questions before each step.
class KnowledgeBookSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit KnowledgeBookSettingsPage(QWidget *parent = nullptr);
    ~KnowledgeBookSettingsPage() override;

    KnowledgeLibraryState &state() { return *m_state; }
    bool hasLoaded() const { return m_loaded; }
    PageTitleBar *titleBar() const { return m_titleBar; }
    QToolButton *selectModeButton() const { return m_selectModeButton; }
    QToolButton *uploadButton() const { return m_uploadButton; }
    QToolButton *createButton() const { return m_createButton; }
    GroupSelector *groupSelector() const { return m_groups; }
    KnowledgeBookListView *listView() const { return m_list; }
    KnowledgeBookModel *model() const { return m_model; }
    QLabel *emptyLabel() const { return m_empty; }
    QWidget *bottomBar() const { return m_bottomBar; }
    QLabel *selectedLabel() const { return m_selectedLabel; }
    QPushButton *deleteSelectedButton() const { return m_deleteSelected; }
    // The progress dialog of the running vectorisation, if any.
    VectorizeProgressDialog *progressDialog() const { return m_progress; }

    // A row's menu: "preview", "edit" and "delete".
    QMenu *rowMenu(int row);

    // ---- What the controls do ----
    QCoro::Task<void> reload();
    void toggleSelectionMode();
    QCoro::Task<void> toggleGlobalSelection(QString fileName);
    QCoro::Task<void> vectorizeBook(QString fileName);
    QCoro::Task<void> previewBookContent(QString fileName);
    QCoro::Task<void> previewVectorContent(QString fileName);
    QCoro::Task<void> pickAndAddBook();
    QCoro::Task<void> createNewBook();
    QCoro::Task<void> editBook(QString fileName);
    QCoro::Task<bool> deleteBook(QString fileName);
    QCoro::Task<void> deleteSelectedBooks();

Q_SIGNALS:
    // The page was drawn anew from the state.
    void refreshed();
    // An operation the page started has ended (done, declined or failed).
    void operationFinished();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildTitleBar();
    void buildBottomBar(QWidget *host);
    void retranslate();
    void refresh();
    void refreshBars();
    void rowClicked(int row, int part);
    // A read-only text in its dialog, awaited until closed.
    QCoro::Task<void> showText(QString objectName, QString title, QString text);
    // Asks before a book of that name is replaced; true to go on.
    QCoro::Task<bool> confirmOverwrite(QString fileName);
    // The typed "delete" question; true when confirmed.
    QCoro::Task<bool> confirmDeleteWord(QString message);
    // The role question and clean-up before books go; false when declined or failed.
    QCoro::Task<bool> cleanRoles(QStringList fileNames, bool several);
    // Starts a task from a click; its end is reported by operationFinished.
    void start(QCoro::Task<void> task);
    void startDelete(const QString &fileName);

    std::shared_ptr<KnowledgeLibraryState> m_state;
    bool m_loaded = false;
    PageTitleBar *m_titleBar = nullptr;
    QMetaObject::Connection m_closeModeConnection;
    QToolButton *m_selectModeButton = nullptr;
    QToolButton *m_uploadButton = nullptr;
    QToolButton *m_createButton = nullptr;
    GroupSelector *m_groups = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_empty = nullptr;
    KnowledgeBookListView *m_list = nullptr;
    KnowledgeBookModel *m_model = nullptr;
    KnowledgeBookDelegate *m_delegate = nullptr;
    QWidget *m_bottomBar = nullptr;
    QLabel *m_selectedLabel = nullptr;
    QPushButton *m_deleteSelected = nullptr;
    QPointer<VectorizeProgressDialog> m_progress;
};

} // namespace vanti::ui
