/*
 * Shows the knowledge books as a page of group chips, a card list and a bar for bulk deletion, and
 * carries out what the user picks. The list reports clicks and keys by row; the page turns the row
 * into a file name and starts a coroutine, which asks its questions, works through the state
 * object and usually ends in a toast and refresh(). What is drawn comes from that one state, which
 * the model and the delegate refer to as well. The page can close during any wait, so code that
 * resumes afterwards goes through a guarded page pointer and its own share of the state.
 */
#include "ui/knowledge/KnowledgeBookSettingsPage.h"

#include "core/memory/KnowledgeLibraryRules.h"
#include "core/memory/KnowledgeLibraryState.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/FilePicker.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/knowledge/KnowledgeBookDialogs.h"
#include "ui/knowledge/KnowledgeBookList.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace rules = KnowledgeLibraryRules;

namespace {

// Passed to addReadableColumn() for the column that holds the chips, the list and the selection
// bar.
constexpr int kBookLibraryColumnWidth = 960;

// A function, not a constant, so that retranslate() gets the title in the language of that moment.
QString pageTitle()
{
    return T::pick("知识库设置", "Knowledge Book Settings");
}

// Shared by the sparkle click in rowClicked() and the check inside vectorizeBook(), so both
// refusals read the same.
QString noEmbeddingModel()
{
    return T::pick("请先在API设置中配置Embedding模型",
                   "Please configure embedding model in API settings");
}

// Serves as the question in toggleGlobalSelection() and as the plain warning in
// previewVectorContent().
QString notVectorizedQuestion()
{
    return T::pick("该文件尚未向量化，是否立即开始向量化？",
                   "The file has not been vectorized, do you want to start vectorization now?");
}

// Joins the labels with a comma and a space in the order of the records, so two roles labelled A
// and B give "A, B". An empty list gives an empty string, but cleanRoles() returns before it gets
// that far.
QString roleLabels(const QList<Record> &roles)
{
    QStringList labels;
    for (const Record &role : roles)
        labels << rules::roleLabel(role);
    return labels.join(QStringLiteral(", "));
}

} // namespace

// The state is made first because the list, the model and the delegate all take a reference to it.
// It is held by a shared pointer so that an operation still running when the page closes can keep
// it alive.
KnowledgeBookSettingsPage::KnowledgeBookSettingsPage(QWidget *parent)
    : QWidget(parent), m_state(std::make_shared<KnowledgeLibraryState>())
{
    setObjectName(QStringLiteral("knowledgeBookSettingsPage"));
    QVBoxLayout *content = PageTitleBar::layOutPage(this, pageTitle(), &m_titleBar);
    content->setContentsMargins(0, 0, 0, 0);
    buildTitleBar();

    QWidget *column = nullptr;
    QVBoxLayout *columnLayout = addReadableColumn(content, this, kBookLibraryColumnWidth, &column);

    m_groups = new GroupSelector(GroupSelector::Config{}, column);
    m_groups->setObjectName(QStringLiteral("groupSelector"));
    columnLayout->addWidget(m_groups);

    // The colour is read once here; neither retranslate() nor refresh() sets it again.
    const ColorScheme &s = ShellTheme::scheme();
    m_body = new QStackedWidget(column);
    m_empty = new QLabel(m_body);
    m_empty->setObjectName(QStringLiteral("emptyText"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(s.outline.name()));
    m_body->addWidget(m_empty);

    // The list, its delegate and its model must all get this same state object. Given different
    // ones, they would disagree about ticks, vector marks and selection.
    m_list = new KnowledgeBookListView(*m_state, m_body);
    m_list->setObjectName(QStringLiteral("knowledgeBookList"));
    m_model = new KnowledgeBookModel(*m_state, this);
    m_delegate = new KnowledgeBookDelegate(*m_state, m_list);
    m_list->setRowDelegate(m_delegate);
    m_list->setModel(m_model);
    // The view knows rows but not operations, so it asks the page for a menu each time one is to
    // open.
    m_list->setMenuFactory([this](int row) { return rowMenu(row); });
    m_body->addWidget(m_list);
    columnLayout->addWidget(m_body, 1);

    // rowClicked() takes the part as an int and casts it back to the enum, so the two conversions
    // must stay a pair.
    connect(m_list, &KnowledgeBookListView::partClicked, this,
            [this](int row, KnowledgeRowPart part) { rowClicked(row, int(part)); });
    // The row is turned into a file name at once. The operation may outlast the present order of
    // the rows, while the name still points at the same book.
    connect(m_list, &KnowledgeBookListView::previewRequested, this,
            [this](int row) { start(previewBookContent(m_model->fileName(row))); });
    connect(m_list, &KnowledgeBookListView::editRequested, this,
            [this](int row) { start(editBook(m_model->fileName(row))); });
    connect(m_list, &KnowledgeBookListView::deleteRequested, this, [this](int row) {
        startDelete(m_model->fileName(row));
    });

    buildBottomBar(column);
    columnLayout->addWidget(m_bottomBar);
    // The empty second argument leaves the search key without an action here; only the reload key
    // is given one.
    addSearchAndReloadKeys(this, {}, [this] { start(reload()); });

    // The buttons were made without texts, so this fills them in. It also runs the first
    // refresh(), which needs every widget above to exist and draws the page as not yet loaded.
    retranslate();
    // The lambda captures nothing and takes the page and the state as parameters. Parameters are
    // copied into the coroutine's frame, whereas captures would be gone with the temporary lambda
    // once the first wait suspends it.
    start([](QPointer<KnowledgeBookSettingsPage> self,
             std::shared_ptr<KnowledgeLibraryState> state) -> QCoro::Task<void> {
        auto initialising = state->init();
        co_await std::move(initialising);
        if (self) {
            // Must be set before refresh(), which leaves the empty text blank until then. If
            // init() throws, neither line runs and the text stays blank.
            self->m_loaded = true;
            self->refresh();
        }
    }(this, m_state));
}

KnowledgeBookSettingsPage::~KnowledgeBookSettingsPage() = default;

// Common entry for the page's operations: runs a task without anyone waiting for it and emits
// operationFinished() when it ends, by success or by exception. A QCoro task starts running as
// soon as it is created, so the operation has already reached its first wait, or its end, when it
// arrives here.
void KnowledgeBookSettingsPage::start(QCoro::Task<void> task)
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    runDetached(
        [](QCoro::Task<void> task, QPointer<KnowledgeBookSettingsPage> self) -> QCoro::Task<void> {
            // The signal goes out before the rethrow, so listeners hear of a failed operation too,
            // and runDetached() still receives the exception. The page is checked in both branches
            // because it may have been destroyed while the task ran.
            try {
                co_await std::move(task);
            } catch (...) {
                if (self)
                    Q_EMIT self->operationFinished();
                throw;
            }
            if (self)
                Q_EMIT self->operationFinished();
        }(std::move(task), self),
        lcUi, QStringLiteral("Knowledge book page:"));
}

// start() takes a task without a result, so this wraps deleteBook() and drops its bool. Nothing is
// lost to the user, since deleteBook() and cleanRoles() show their own toasts.
void KnowledgeBookSettingsPage::startDelete(const QString &fileName)
{
    start([](QCoro::Task<bool> deleting) -> QCoro::Task<void> {
        co_await std::move(deleting);
    }(deleteBook(fileName)));
}

// The actions get empty texts here; retranslate() sets their tooltips and accessible names, so a
// new button needs an entry there as well.
void KnowledgeBookSettingsPage::buildTitleBar()
{
    m_selectModeButton = m_titleBar->addAction(QStringLiteral("select_all"), QString());
    m_selectModeButton->setObjectName(QStringLiteral("selectModeButton"));
    connect(m_selectModeButton, &QToolButton::clicked, this,
            &KnowledgeBookSettingsPage::toggleSelectionMode);
    m_uploadButton = m_titleBar->addAction(QStringLiteral("upload"), QString());
    m_uploadButton->setObjectName(QStringLiteral("uploadButton"));
    connect(m_uploadButton, &QToolButton::clicked, this, [this] { start(pickAndAddBook()); });
    m_createButton = m_titleBar->addAction(QStringLiteral("add"), QString());
    m_createButton->setObjectName(QStringLiteral("createButton"));
    connect(m_createButton, &QToolButton::clicked, this, [this] { start(createNewBook()); });
}

void KnowledgeBookSettingsPage::buildBottomBar(QWidget *host)
{
    m_bottomBar = new QWidget(host);
    m_bottomBar->setObjectName(QStringLiteral("selectionBar"));
    auto *layout = new QHBoxLayout(m_bottomBar);
    layout->setContentsMargins(16, 8, 16, 8);
    m_selectedLabel = new QLabel(m_bottomBar);
    m_selectedLabel->setObjectName(QStringLiteral("selectedLabel"));
    layout->addWidget(m_selectedLabel, 1);
    m_deleteSelected = new QPushButton(m_bottomBar);
    m_deleteSelected->setObjectName(QStringLiteral("deleteSelectedButton"));
    m_deleteSelected->setProperty("destructive", true);
    // An auto-default button inside a dialog can be triggered by Enter; this one starts a deletion
    // and must be pressed on purpose.
    m_deleteSelected->setAutoDefault(false);
    layout->addWidget(m_deleteSelected);
    connect(m_deleteSelected, &QPushButton::clicked, this,
            [this] { start(deleteSelectedBooks()); });
    // Stays hidden until refreshBars() finds selection mode on and at least one book ticked.
    m_bottomBar->hide();
}

// Sets each text that depends on the language and is not rebuilt on every refresh. The rest, such
// as the empty text and the count of ticked books, follows from the refresh() at the end.
void KnowledgeBookSettingsPage::retranslate()
{
    m_titleBar->setTitle(pageTitle());
    const auto tip = [](QToolButton *button, const QString &text) {
        button->setToolTip(text);
        button->setAccessibleName(text);
    };
    tip(m_selectModeButton, T::pick("多选", "Select"));
    tip(m_uploadButton, T::pick("选择文件", "Select File"));
    tip(m_createButton, T::pick("创建知识库", "Create Knowledge Book"));
    m_deleteSelected->setText(T::pick("删除", "Delete"));
    m_list->setAccessibleName(T::pick("知识库", "Knowledge books"));
    refresh();
}

void KnowledgeBookSettingsPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The null test covers a language change that comes before the list exists, as retranslate()
    // uses its widgets without checking them.
    if (m_list && event->type() == QEvent::LanguageChange)
        retranslate();
}

// Builds a fresh menu for one row, with the page as its parent. Returns null for a row outside the
// model, which can happen when the list has shrunk since the row was hit.
QMenu *KnowledgeBookSettingsPage::rowMenu(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return nullptr;
    // The book as it was when the menu opened: the list may change before the pick.
    const QString fileName = m_model->fileName(row);
    const ColorScheme &s = ShellTheme::scheme();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenu"));
    QAction *preview = menu->addAction(ShellTheme::icon(QStringLiteral("eye"), s.onSurface, 20),
                                       T::pick("预览", "Preview"));
    // The data names the action independently of the display language, whereas its text changes
    // with it.
    preview->setData(QStringLiteral("preview"));
    connect(preview, &QAction::triggered, this,
            [this, fileName] { start(previewBookContent(fileName)); });
    QAction *edit = menu->addAction(ShellTheme::icon(QStringLiteral("edit"), s.primary, 20),
                                    T::pick("编辑", "Edit"));
    edit->setData(QStringLiteral("edit"));
    connect(edit, &QAction::triggered, this, [this, fileName] { start(editBook(fileName)); });
    QAction *remove = menu->addAction(ShellTheme::icon(QStringLiteral("delete"), s.error, 20),
                                      T::pick("删除", "Delete"));
    remove->setData(QStringLiteral("delete"));
    connect(remove, &QAction::triggered, this, [this, fileName] {
        startDelete(fileName);
    });
    return menu;
}

// ---- Drawing the state ----

void KnowledgeBookSettingsPage::refresh()
{
    // Redraws everything from the state: rows, chips, empty text, then the bars. It starts no
    // loading, so a caller must have updated the state first; reload() is the one that loads.
    const KnowledgeLibraryState &state = *m_state;
    // Reloading the model can move the view, so the position is taken before and put back after
    // the rows are in place.
    const int scroll = m_list->verticalScrollBar()->value();
    m_model->reload();
    GroupSelector::Config config;
    // Nothing but "All": no chips.
    if (state.groups().size() > 1)
        config.orderedGroups = state.groups();
    config.selectedGroup = state.selectedGroup();
    // Choosing a chip changes the state and then runs this whole function again, which hands the
    // selector a new config with the new group marked.
    config.onGroupSelected = [this](const QString &group) {
        m_state->selectGroup(group);
        refresh();
    };
    m_groups->setConfig(std::move(config));
    m_groups->setVisible(state.groups().size() > 1);
    // Nothing is said about an empty library before the first listing.
    m_empty->setText(m_loaded ? T::pick("暂无知识库文件", "No knowledge book files") : QString());
    // The two branches have different widget types, so one is cast to the common base to give the
    // expression a single type.
    m_body->setCurrentWidget(state.books().isEmpty() ? static_cast<QWidget *>(m_empty) : m_list);
    // The scroll bar limits the value to its range: with an old position of 900 and a maximum of
    // 600, it lands on 600.
    m_list->verticalScrollBar()->setValue(scroll);
    refreshBars();
}

// Updates only what depends on the mode and the ticks. rowClicked() calls it alone after a tick,
// so the rows are not rebuilt and the scroll position is left as it is.
void KnowledgeBookSettingsPage::refreshBars()
{
    const KnowledgeLibraryState &state = *m_state;
    const bool selecting = state.selectionMode();
    m_titleBar->setLeading(selecting ? PageTitleBar::Leading::Close : PageTitleBar::Leading::Back);
    // In selection mode the leading cross leaves the mode; otherwise the usual back step runs.
    if (!selecting && m_closeModeConnection) {
        disconnect(m_closeModeConnection);
        m_closeModeConnection = {};
    } else if (selecting && !m_closeModeConnection) {
        // Made only when no connection is held. This function runs on each tick and refresh, and
        // with two connections one click on the cross would switch the mode off and on again.
        m_closeModeConnection = connect(m_titleBar, &PageTitleBar::backRequested, this,
                                        &KnowledgeBookSettingsPage::toggleSelectionMode);
    }
    // Ticking several books makes sense from two books on, so with none or one the button stays
    // away.
    m_selectModeButton->setVisible(!selecting && state.books().size() > 1);
    m_uploadButton->setVisible(!selecting);
    m_createButton->setVisible(!selecting);
    const qsizetype ticked = state.ticked().size();
    // With nothing ticked the bar is hidden and its delete button out of reach. Ticking a first
    // book brings it in, and unticking the last takes it away.
    m_bottomBar->setVisible(selecting && ticked > 0);
    m_selectedLabel->setText(T::isChinese() ? QStringLiteral("已选择 %1 项").arg(ticked)
                                            : QStringLiteral("Selected %1 items").arg(ticked));
    Q_EMIT refreshed();
}

void KnowledgeBookSettingsPage::rowClicked(int row, int partValue)
{
    const auto part = KnowledgeRowPart(partValue);
    const QString fileName = m_model->fileName(row);
    // An empty name stands for a row without a book, and nothing below could act on it.
    if (fileName.isEmpty())
        return;
    switch (part) {
    case KnowledgeRowPart::Check:
    // Both parts tick the book in selection mode. In normal mode a click on the bare card does
    // nothing, since a double click there is reported separately as a preview request.
    case KnowledgeRowPart::Row:
        if (m_state->selectionMode()) {
            m_state->toggleTicked(fileName);
            // Only the tick marks differ, so the rows are repainted rather than reloaded.
            m_model->allChanged();
            refreshBars();
        }
        return;
    case KnowledgeRowPart::Select:
        start(toggleGlobalSelection(fileName));
        return;
    case KnowledgeRowPart::Title:
        if (m_state->isVectorized(fileName))
            start(previewVectorContent(fileName));
        return;
    case KnowledgeRowPart::Chip:
        // The group comes from the model's row, so a click on a chip narrows the list to that
        // book's group, as the selector above would.
        m_state->selectGroup(m_model->group(row));
        refresh();
        return;
    case KnowledgeRowPart::Vectorize:
        // Tested before starting so that no operation runs just to be refused. vectorizeBook()
        // tests again because the edit offer and toggleGlobalSelection() call it directly.
        if (m_state->embeddingReady())
            start(vectorizeBook(fileName));
        else
            ToastUtils::showWarning(noEmbeddingModel());
        return;
    // The menu of this button comes from the factory given to the list, so no action is left for
    // the page.
    case KnowledgeRowPart::More:
    case KnowledgeRowPart::None:
        return;
    }
}

// ---- Operations ----

QCoro::Task<void> KnowledgeBookSettingsPage::reload()
{
    // Both are taken before the wait. Once it is over the page may be gone, so its members are
    // reached only through the guard, while the local share keeps the state alive until loading
    // has ended.
    QPointer<KnowledgeBookSettingsPage> self(this);
    const std::shared_ptr<KnowledgeLibraryState> state = m_state;
    auto loading = state->loadBooks();
    co_await std::move(loading);
    if (self)
        self->refresh();
}

// Serves both the select button and the cross that replaces the back arrow, so one function enters
// and leaves the mode.
void KnowledgeBookSettingsPage::toggleSelectionMode()
{
    m_state->setSelectionMode(!m_state->selectionMode());
    refresh();
}

// Selects or deselects a book through the state, or offers to vectorise it when the state answers
// that it has no vectors yet. The name is taken by value because the coroutine outlives the
// caller's string.
QCoro::Task<void> KnowledgeBookSettingsPage::toggleGlobalSelection(QString fileName)
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    const std::shared_ptr<KnowledgeLibraryState> state = m_state;
    auto toggling = state->toggleGlobalSelection(fileName);
    const auto toggled = co_await std::move(toggling);
    if (!self)
        co_return;
    if (toggled == KnowledgeLibraryState::SelectionToggle::NeedsVectorizing) {
        auto asking = askConfirm(this, QStringLiteral("notVectorizedDialog"),
                                 T::pick("文件未向量化", "File not vectorized"),
                                 notVectorizedQuestion());
        // The answer alone is not enough: the page may have closed while the question was open.
        const bool yes = co_await std::move(asking);
        if (yes && self) {
            // Vectorised or not, this tap selects nothing: the next one does.
            auto running = self->vectorizeBook(fileName);
            co_await std::move(running);
        }
        co_return;
    }
    // The case of missing vectors has returned above, so whatever is not Selected here is reported
    // as deselected.
    ToastUtils::showInfo(KnowledgeLibraryState::selectionToast(
        fileName, toggled == KnowledgeLibraryState::SelectionToggle::Selected));
    m_model->allChanged();
}

// Checks the model, asks about a large file, asks again if vectors already exist, and only then
// runs. Each question is a wait, so the page is tested after it, and a no ends the operation with
// nothing changed.
QCoro::Task<void> KnowledgeBookSettingsPage::vectorizeBook(QString fileName)
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    const std::shared_ptr<KnowledgeLibraryState> state = m_state;
    if (!state->embeddingReady()) {
        ToastUtils::showWarning(noEmbeddingModel());
        co_return;
    }
    auto measuring = state->bookSize(fileName);
    const qint64 size = co_await std::move(measuring);
    if (!self)
        co_return;
    // The rule gives a size in KB only when the question is due; an empty result skips straight to
    // the next check.
    if (const auto kb = rules::sizeQuestionKb(size)) {
        auto asking = askConfirm(
            this, QStringLiteral("fileTooLargeDialog"), T::pick("文件较大", "File too large"),
            T::isChinese()
                ? QStringLiteral("该文件大小为 %1 KB，向量化可能需要较长时间。建议将文件拆分为多个小文件。是否继续？")
                      .arg(*kb)
                : QStringLiteral("The file size is %1 KB, vectorization may take a long time. Do "
                                 "you want to continue?")
                      .arg(*kb),
            T::pick("继续", "Continue"));
        const bool go = co_await std::move(asking);
        if (!go || !self)
            co_return;
    }
    // Looked up after the size question rather than at the start, so it reflects the state at this
    // point and not before the user's pause.
    if (state->isVectorized(fileName)) {
        auto asking = askConfirm(this, QStringLiteral("revectorizeDialog"),
                                 T::pick("文件已向量化", "File already vectorized"),
                                 T::pick("该文件已经向量化，是否重新向量化？",
                                         "The file has already been vectorized, do you want to "
                                         "re-vectorize it?"),
                                 T::pick("重新向量化", "Re-vectorize"));
        const bool go = co_await std::move(asking);
        if (!go || !self)
            co_return;
    }
    // This run's own dialog: only this run's progress moves it.
    auto dialog = std::make_shared<QPointer<VectorizeProgressDialog>>();
    // The first callback opens the dialog once the total is known, the second moves it: a total of
    // 40 opens it for 40 steps, and a later call with 10 sets it to 10. They share one slot, still
    // empty when both are created, and it clears itself if the dialog is destroyed. When the page
    // is gone no dialog opens, but the run goes on.
    auto running = state->vectorize(
        fileName,
        [self, dialog](qsizetype total, bool marker) {
            if (!self)
                return;
            auto *opened = new VectorizeProgressDialog(total, marker, self);
            opened->setWindowModality(Qt::WindowModal);
            *dialog = opened;
            self->m_progress = opened;
            opened->show();
        },
        [dialog](int done) {
            if (*dialog)
                (*dialog)->setDone(done);
        });
    const KnowledgeLibraryState::VectorizeOutcome outcome = co_await std::move(running);
    // Comes before the outcome is looked at, so the dialog is finished after a failed run too. The
    // slot is empty if the run ended before reporting a total.
    if (*dialog)
        (*dialog)->finish();
    // A failed run is told through the outcome and its error text, not only by an exception, so it
    // needs this test of its own.
    if (!outcome.saved) {
        ToastUtils::showError(T::pick("向量化失败: ", "Vectorizing failed: ") + outcome.error);
        co_return;
    }
    if (self)
        self->refresh();
    ToastUtils::showInfo(KnowledgeLibraryState::completionToast(outcome.total, outcome.marker));
}

QCoro::Task<void> KnowledgeBookSettingsPage::previewBookContent(QString fileName)
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    QString text;
    try {
        // The lambda copies the name and makes its own StorageService, so the reading touches
        // nothing of the page and can go on after the page is closed.
        auto reading =
            worker::run([fileName] { return StorageService().readKnowledgeBookContent(fileName); });
        text = co_await std::move(reading);
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("读取文件内容失败: ", "Failed to read file content: ") +
                              describeError(e));
        co_return;
    }
    if (!self)
        co_return;
    auto showing = self->showText(QStringLiteral("contentPreviewDialog"),
                                  T::pick("文件内容预览 - ", "File content preview - ") + fileName,
                                  text);
    co_await std::move(showing);
}

// Opens a read dialog and waits until it is closed. After the wait only the guarded dialog is used
// and no member of the page, so no page guard is needed here.
QCoro::Task<void> KnowledgeBookSettingsPage::showText(QString objectName, QString title,
                                                      QString text)
{
    // Guarded: closing the page deletes its open dialog.
    QPointer<KnowledgeTextDialog> dialog(new KnowledgeTextDialog(title, text, this));
    dialog->setObjectName(objectName);
    auto showing = openAndWait(dialog);
    co_await std::move(showing);
    if (dialog)
        dialog->deleteLater();
}

QCoro::Task<void> KnowledgeBookSettingsPage::previewVectorContent(QString fileName)
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    const std::shared_ptr<KnowledgeLibraryState> state = m_state;
    // rowClicked() makes the same test before starting this; here it protects the reading below
    // for any other caller.
    if (!state->isVectorized(fileName)) {
        ToastUtils::showWarning(notVectorizedQuestion());
        co_return;
    }
    KnowledgeLibraryState::VectorPreview preview;
    try {
        auto reading = state->vectorPreview(fileName);
        preview = co_await std::move(reading);
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("读取向量内容失败：", "Failed to read vector content: ") +
                              describeError(e));
        co_return;
    }
    if (!self)
        co_return;
    const QString title =
        T::isChinese()
            ? QStringLiteral("向量内容预览 - %1 (共%2段)").arg(fileName).arg(preview.count)
            : QStringLiteral("Vector content preview - %1 (total %2 segments)")
                  .arg(fileName)
                  .arg(preview.count);
    auto showing = self->showText(QStringLiteral("vectorPreviewDialog"), title, preview.text);
    co_await std::move(showing);
}

// Shared by createNewBook() and editBook(). It uses nothing of the page after the wait, so the
// callers must test their own page guard once the answer is in.
QCoro::Task<bool> KnowledgeBookSettingsPage::confirmOverwrite(QString fileName)
{
    auto asking = askConfirm(
        this, QStringLiteral("overwriteDialog"), T::pick("文件已存在", "File already exists"),
        T::isChinese() ? QStringLiteral("文件 %1 已存在，是否覆盖？").arg(fileName)
                       : QStringLiteral("File %1 already exists, do you want to overwrite it?")
                             .arg(fileName),
        T::pick("覆盖", "Overwrite"), true);
    co_return co_await std::move(asking);
}

QCoro::Task<void> KnowledgeBookSettingsPage::pickAndAddBook()
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    const std::shared_ptr<KnowledgeLibraryState> state = m_state;
    FilePicker::Request request;
    request.title = T::pick("选择文件", "Select File");
    request.nameFilters = {T::pick("文本文件 (*.txt *.md *.json)", "Text files (*.txt *.md *.json)")};
    auto picking = FilePicker::openFile(this, request);
    const QString path = co_await std::move(picking);
    // An empty path means that no file was picked, and the group is not asked for then.
    if (path.isEmpty() || !self)
        co_return;
    QPointer<KnowledgeGroupDialog> dialog(new KnowledgeGroupDialog(this));
    auto asking = openAndWait(dialog);
    const int code = co_await std::move(asking);
    // The dialog is a child of the page, so if the page closes while it is open the guard turns
    // null and there is no group to read.
    if (!dialog)
        co_return;
    const QString group = dialog->group();
    // Placed before the result is checked, so that the dialog is released after a cancel as well
    // as after an accept.
    dialog->deleteLater();
    if (code != QDialog::Accepted || !self)
        co_return;
    try {
        // From here on only the state is used, so the book is added and the toast shown even if
        // the page closes meanwhile; just the redraw depends on the page.
        auto adding = state->addFromFile(path, group);
        co_await std::move(adding);
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("添加失败: ", "Add failed: ") + describeError(e));
        co_return;
    }
    ToastUtils::showInfo(T::pick("添加成功", "Add success"));
    if (self)
        self->refresh();
}

QCoro::Task<void> KnowledgeBookSettingsPage::createNewBook()
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    const std::shared_ptr<KnowledgeLibraryState> state = m_state;
    QPointer<KnowledgeBookForm> form(
        new KnowledgeBookForm(KnowledgeBookForm::Kind::Create, {}, {}, {}, this));
    auto asking = openAndWait(form);
    const int code = co_await std::move(asking);
    if (!form)
        co_return;
    // Copied out of the form before it is released, as the overwrite question and the saving below
    // wait again and the form will be gone by then.
    const QString title = form->title(), group = form->group(), content = form->content();
    form->deleteLater();
    if (code != QDialog::Accepted || !self)
        co_return;
    // The clash is tested on the file name made from the title, because that is what identifies a
    // book, not the title as typed.
    if (state->clashes(rules::fileNameForTitle(title))) {
        auto confirming = confirmOverwrite(rules::fileNameForTitle(title));
        // The operands run from left to right, so the page is tested after the answer has come.
        // The other way round, the test would say nothing about the time spent waiting.
        if (!co_await std::move(confirming) || !self)
            co_return;
    }
    try {
        auto creating = state->create(title, content, group);
        co_await std::move(creating);
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("创建失败: ", "Create failed: ") + describeError(e));
        co_return;
    }
    ToastUtils::showInfo(T::pick("创建成功", "Create success"));
    if (self)
        self->refresh();
}

// Reads the book, shows it in the form, asks about overwriting if needed and saves. When the state
// reports that the vectors no longer match, it ends with an offer to vectorise anew instead of a
// plain toast.
QCoro::Task<void> KnowledgeBookSettingsPage::editBook(QString fileName)
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    const std::shared_ptr<KnowledgeLibraryState> state = m_state;
    KnowledgeLibraryState::EditSource source;
    try {
        auto reading = state->editSource(fileName);
        source = co_await std::move(reading);
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("编辑失败: ", "Edit failed: ") + describeError(e));
        co_return;
    }
    if (!self)
        co_return;
    QPointer<KnowledgeBookForm> form(new KnowledgeBookForm(
        KnowledgeBookForm::Kind::Edit, fileName, source.group, source.content, this));
    auto asking = openAndWait(form);
    const int code = co_await std::move(asking);
    if (!form)
        co_return;
    const QString title = form->title(), group = form->group(), content = form->content();
    form->deleteLater();
    if (code != QDialog::Accepted || !self)
        co_return;
    const QString newName = rules::fileNameForTitle(title);
    // The book's present name is passed along because an unchanged title leads back to the same
    // file, which is not another book in the way.
    if (state->clashes(newName, fileName)) {
        auto confirming = confirmOverwrite(newName);
        if (!co_await std::move(confirming) || !self)
            co_return;
    }
    KnowledgeLibraryState::EditOutcome outcome;
    try {
        auto saving = state->saveEdit(fileName, title, content, group);
        outcome = co_await std::move(saving);
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("保存失败: ", "Save failed: ") + describeError(e));
        // The save may have failed partway, so the books are loaded again rather than redrawn from
        // memory. It is started as an operation of its own because C++ does not allow co_await
        // inside a catch block.
        if (self)
            self->start(self->reload());
        co_return;
    }
    if (self)
        self->refresh();
    // Without the page there is nothing to own the box, so a save that calls for new vectors gets
    // the plain toast as well.
    if (!outcome.offerVectorizing || !self) {
        ToastUtils::showInfo(T::pick("保存成功", "Save success"));
        co_return;
    }
    // The box is not waited for: this operation ends while it is still open. The callback
    // therefore keeps its own page guard and the name after saving, which differs from the old one
    // if the title was changed.
    openConfirmBox(self, QStringLiteral("revectorizeOfferDialog"), T::pick("保存成功", "Save success"),
                   T::pick("由于文件内容已更改，需要重新向量化才能使用。",
                           "The file content has been changed, please re-vectorize to use it."),
                   T::pick("稍后", "Later"), T::pick("立即向量化", "Vectorize now"),
                   [self, name = outcome.fileName] {
                       if (self)
                           self->start(self->vectorizeBook(name));
                   });
}

// Returns true only if the dialog was accepted; closing it in another way counts as a no.
QCoro::Task<bool> KnowledgeBookSettingsPage::confirmDeleteWord(QString message)
{
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认删除", "Confirm Delete");
    texts.message = message;
    texts.hint = T::pick("请输入delete确认", "Please enter the delete word");
    texts.mismatchWarning = T::pick("输入的确认词不正确", "The input confirmation word is incorrect");
    // The word is the same in both languages, and the hint above names it in each.
    texts.word = QStringLiteral("delete");
    texts.confirmLabel = T::pick("删除", "Delete");
    QPointer<TypedConfirmDialog> dialog(new TypedConfirmDialog(texts, this));
    dialog->setObjectName(QStringLiteral("typedDeleteDialog"));
    auto asking = openAndWait(dialog);
    const int code = co_await std::move(asking);
    if (dialog)
        dialog->deleteLater();
    co_return code == QDialog::Accepted;
}

// Tells the caller whether the deletion may go on: true if no role uses the books or they have
// been removed from the roles, false if the user refused or the removal failed. Both false cases
// have already shown a toast, so callers just stop.
QCoro::Task<bool> KnowledgeBookSettingsPage::cleanRoles(QStringList fileNames, bool several)
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    const std::shared_ptr<KnowledgeLibraryState> state = m_state;
    const QList<Record> users = state->rolesUsing(fileNames);
    if (users.isEmpty())
        co_return true;
    const QString names = roleLabels(users);
    // The flag only picks the wording for one book or several; the roles found and the removal
    // depend on the names alone.
    const QString text =
        several ? T::pick(QStringLiteral("部分选中的知识库被以下角色使用：%1。\n是否同时从这些角色中移除？"),
                          QStringLiteral("Some selected knowledge books are attached to roles: "
                                         "%1.\nDo you want to remove them from those roles as well?"))
                      .arg(names)
                : T::pick(QStringLiteral("该知识库被以下角色使用：%1。\n是否同时从这些角色中移除？"),
                          QStringLiteral("This knowledge book is attached to roles: %1.\nDo you "
                                         "want to remove it from those roles as well?"))
                      .arg(names);
    auto asking = askConfirm(this, QStringLiteral("roleQuestionDialog"), T::pick("确定", "Confirm"),
                             text);
    const bool yes = co_await std::move(asking);
    if (!yes) {
        ToastUtils::showWarning(
            several ? T::pick("已取消删除。请在角色配置中手动移除这些知识库。",
                              "Deletion cancelled. Please manually remove these knowledge books "
                              "in role configurations.")
                    : T::pick("已取消删除。请在角色配置中手动移除该知识库。",
                              "Deletion cancelled. Please manually remove this knowledge book in "
                              "role configurations."));
        co_return false;
    }
    try {
        // A yes is carried out on the state even if the page has closed since, as nothing here
        // needs the page.
        auto cleaning = state->removeBooksFromRoles(fileNames);
        co_await std::move(cleaning);
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("删除失败: ", "Delete failed: ") + describeError(e));
        co_return false;
    }
    co_return true;
}

// Asks for the typed word, clears the roles, then deletes. The result is true only when the book
// was really deleted; each refusal or error returns false.
QCoro::Task<bool> KnowledgeBookSettingsPage::deleteBook(QString fileName)
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    const std::shared_ptr<KnowledgeLibraryState> state = m_state;
    auto confirming = confirmDeleteWord(
        T::isChinese() ? QStringLiteral("确定要删除 %1 吗？").arg(fileName)
                       : QStringLiteral("Are you sure you want to delete %1?").arg(fileName));
    if (!co_await std::move(confirming) || !self)
        co_return false;
    // Done before the deletion so that no role is left pointing at a book that no longer exists.
    auto cleaning = cleanRoles({fileName}, false);
    if (!co_await std::move(cleaning))
        co_return false;
    try {
        auto deleting = state->deleteBooks({fileName});
        co_await std::move(deleting);
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("删除失败: ", "Delete failed: ") + describeError(e));
        co_return false;
    }
    ToastUtils::showInfo(T::pick("删除成功", "Delete success"));
    if (self)
        self->refresh();
    co_return true;
}

QCoro::Task<void> KnowledgeBookSettingsPage::deleteSelectedBooks()
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    const std::shared_ptr<KnowledgeLibraryState> state = m_state;
    // A copy taken once: the number in the question, the search for roles and the deletion all use
    // it. With 3 books ticked, the user confirms 3 and exactly those 3 are handed on, whatever
    // happens to the ticks during the waits.
    const QStringList names = state->ticked();
    if (names.isEmpty())
        co_return;
    auto confirming = confirmDeleteWord(
        T::isChinese()
            ? QStringLiteral("确定要删除选中 %1 个文件吗？").arg(names.size())
            : QStringLiteral("Are you sure you want to delete %1 selected files?").arg(names.size()));
    if (!co_await std::move(confirming) || !self)
        co_return;
    auto cleaning = cleanRoles(names, true);
    if (!co_await std::move(cleaning))
        co_return;
    try {
        auto deleting = state->deleteBooks(names);
        co_await std::move(deleting);
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("删除失败: ", "Delete failed: ") + describeError(e));
        // Some of the files may be gone before the error, so the list is loaded again, in a
        // separate operation because a catch block cannot wait. Selection mode stays on.
        if (self)
            self->start(self->reload());
        co_return;
    }
    // Left only after success, and before refresh(), so that a single redraw shows the shorter
    // list together with the normal title bar.
    state->setSelectionMode(false);
    ToastUtils::showInfo(T::pick("删除成功", "Delete success"));
    if (self)
        self->refresh();
}

} // namespace vanti::ui
