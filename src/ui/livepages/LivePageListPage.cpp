/*
 * Stacks a spinner, an empty state and the card list under one title bar, and runs every longer
 * action as a coroutine on the UI thread. The card list reports a row, the page looks up its
 * record and opens the editor or the delete dialog, and a change that succeeded ends in
 * _loadLivePages, which reads all records afresh instead of patching the model. The page can be
 * destroyed while an action waits, so each coroutine keeps a QPointer to it and tests that before
 * touching a member again. install() ties the page, its editor and its settings to route names.
 */
#include "ui/livepages/LivePageListPage.h"

#include "core/livepages/LivePageImport.h"
#include "core/livepages/LivePageManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/ChatPages.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/livepages/LivePageAiCreatePage.h"
#include "ui/livepages/LivePageListView.h"
#include "ui/livepages/LivePageSettingsPage.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kListColumnWidth = 760;

} // namespace

void LivePageListPage::install()
{
    // The factories hand a new page to the navigator at each call, so no page state is shared
    // between two visits.
    AppNavigator::registerRoute(kRoute, [](const QVariantMap &) { return new LivePageListPage; });
    AppNavigator::registerRoute(kEditorRoute, [](const QVariantMap &arguments) {
        // A missing "id" reads as an empty string and becomes nullopt, so pushing the route
        // without arguments creates a page, while {"id": "abc"} edits record abc.
        const QString id = arguments.value(QStringLiteral("id")).toString();
        return new LivePageAiCreatePage(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    });
    AppNavigator::registerRoute(kSettingsRoute,
                                [](const QVariantMap &) { return new LivePageSettingsPage; });
    // The opener looks for the navigator when it is called, not here. Without one the list gets a
    // window of its own, 900 by 700.
    ChatPages::setLivePageListOpener([] {
        if (AppNavigator *navigator = AppNavigator::instance())
            navigator->pushNamed(kRoute);
        else
            AppNavigator::pushOrShow(new LivePageListPage, QSize(900, 700));
    });
}

LivePageListPage::LivePageListPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("livePageListPage"));
    // Set before the title bar is built, since windowTitle() is what the bar is given to show.
    setWindowTitle(T::pick("LivePage 管理", "LivePage Management"));
    QVBoxLayout *content = PageTitleBar::layOutPage(this, windowTitle(), &m_bar);
    content->setContentsMargins(0, 0, 0, 0);
    m_refreshAction = m_bar->addAction(QStringLiteral("refresh"), T::pick("刷新", "Refresh"));
    m_refreshAction->setObjectName(QStringLiteral("refreshAction"));
    m_menuAction = m_bar->addAction(QStringLiteral("more"), T::pick("更多", "More"));
    m_menuAction->setObjectName(QStringLiteral("menuAction"));

    // The order of the addWidget calls is fixed: 0 is the spinner, 1 the empty state, 2 the list.
    // _loadLivePages picks 1 or 2 by number, so a page inserted between them would show the wrong
    // one.
    m_body = new QStackedWidget(this);
    m_loading = BusySpinner::loadingPage(m_body);
    m_body->addWidget(m_loading);

    QVBoxLayout *empty = nullptr;
    m_empty = cardlist::emptyPage(m_body, QStringLiteral("web_off"), 72,
                                  ShellTheme::scheme().onSurfaceVariant,
                                  T::pick("还没有 LivePage", "No LivePages yet"), &empty);
    m_empty->setObjectName(QStringLiteral("livePageEmptyState"));
    // Drawn in the button's own text colour: the text colour of pages would vanish on it.
    m_createFirst =
        new QPushButton(ShellTheme::icon(QStringLiteral("add"), ShellTheme::scheme().onPrimary),
                        T::pick("创建第一个 LivePage", "Create the first LivePage"), m_empty);
    m_createFirst->setObjectName(QStringLiteral("createFirstButton"));
    m_createFirst->setProperty("primary", true);
    // Both inserts go in front of the layout's last item. With 4 items the spacing lands at index
    // 3; the count is then 5, so the button lands at 4, below the spacing, and the former last
    // item stays last.
    empty->insertSpacing(empty->count() - 1, 12);
    empty->insertWidget(empty->count() - 1, m_createFirst, 0, Qt::AlignHCenter);
    m_body->addWidget(m_empty);

    auto *listPage = new QWidget(m_body);
    auto *listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(12, 8, 12, 8);
    QVBoxLayout *column = addReadableColumn(listLayout, listPage, kListColumnWidth);
    m_list = new LivePageListView(listPage);
    column->addWidget(m_list, 1);
    m_body->addWidget(listPage);
    content->addWidget(m_body, 1);

    // Returns a copy, because the deduced return type drops the reference. A reload may replace
    // the model's items while the delete dialog is open, and a reference would then dangle. The
    // row must exist in the model at the time of the call.
    const auto pageOf = [this](int row) { return m_list->pagesModel()->pages().at(row); };
    connect(m_list, &LivePageListView::openRequested, this,
            [this, pageOf](int row) { _navigateToCreatePage(pageOf(row).id); });
    connect(m_list, &LivePageListView::deleteRequested, this,
            [this, pageOf](int row) { _deleteLivePage(pageOf(row)); });
    connect(m_createFirst, &QPushButton::clicked, this, [this] { _navigateToCreatePage(); });
    // The returned task is dropped here and in the other handlers; a QCoro task runs on without
    // its handle.
    connect(m_refreshAction, &QToolButton::clicked, this, [this] { _loadLivePages(); });
    connect(m_menuAction, &QToolButton::clicked, this, &LivePageListPage::_showMenu);
    addSearchAndReloadKeys(this, {}, [this] { _loadLivePages(); });
    // Comes last, since the coroutine starts running at once and needs the stack and the list view
    // in place.
    _loadLivePages();
}

// Read from the stack itself, so no separate flag can disagree with what is on screen.
bool LivePageListPage::isLoading() const
{
    return m_body->currentWidget() == m_loading;
}

QCoro::Task<void> LivePageListPage::_loadLivePages()
{
    QPointer<LivePageListPage> self(this);
    m_body->setCurrentWidget(m_loading);
    // Both locals live in the coroutine's frame and so last through the wait. The manager is
    // declared second and is therefore destroyed before the storage it was built on.
    StorageService storage;
    LivePageManager manager(storage);
    // The manager answers an empty list on failure (and logs it).
    auto reading = manager.getAllLivePages();
    const QList<LivePageConfig> pages = co_await std::move(reading);
    if (!self)
        co_return;
    // The model is filled while the spinner still covers the list, so the former cards do not
    // flash up. As a failed read gives an empty list, it ends at the empty state too.
    m_list->pagesModel()->setPages(pages);
    m_body->setCurrentIndex(pages.isEmpty() ? 1 : 2);
    // Sent after the switch, so a listener already finds isLoading() false and the new rows in the
    // model.
    Q_EMIT loaded();
}

// Opens the editor for one record, or for a new one when id is nullopt, and waits until it closes.
// Does nothing when the page sits under no navigator.
QCoro::Task<void> LivePageListPage::_navigateToCreatePage(std::optional<QString> id)
{
    AppNavigator *navigator = AppNavigator::of(this);
    if (!navigator)
        co_return;
    QPointer<LivePageListPage> self(this);
    QVariantMap arguments;
    if (id)
        arguments.insert(QStringLiteral("id"), *id);
    auto pushing = navigator->pushNamedForResult(kEditorRoute, arguments);
    const std::optional<QVariant> result = co_await std::move(pushing);
    // No result, or one that reads as false, means nothing to show anew: the list keeps its cards
    // and needs no spinner.
    if (self && result && result->toBool())
        co_await self->_loadLivePages();
}

// The same wait as in _navigateToCreatePage, with no arguments: only a result of true reloads the
// list.
QCoro::Task<void> LivePageListPage::_navigateToApiSettings()
{
    AppNavigator *navigator = AppNavigator::of(this);
    if (!navigator)
        co_return;
    QPointer<LivePageListPage> self(this);
    auto pushing = navigator->pushNamedForResult(kSettingsRoute);
    const std::optional<QVariant> result = co_await std::move(pushing);
    if (self && result && result->toBool())
        co_await self->_loadLivePages();
}

// Takes the record by value: the parameter is kept in the coroutine's frame, so page.id is still
// valid after the dialog, whatever happened to the model meanwhile.
QCoro::Task<bool> LivePageListPage::_deleteLivePage(LivePageConfig page)
{
    QPointer<LivePageListPage> self(this);
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认删除", "Confirm Delete");
    texts.instruction = T::pick("请输入delete", "Please enter delete");
    // Not translated, since the instruction asks for the same word in both languages.
    texts.hint = QStringLiteral("delete");
    texts.mismatchWarning = T::pick("确认词不正确", "Incorrect confirm word");
    texts.confirmLabel = T::pick("删除", "Delete");
    texts.trimInput = true;
    auto *dialog = new TypedConfirmDialog(texts, this);
    dialog->setObjectName(QStringLiteral("livePageDeleteDialog"));
    // The dialog deletes itself once closed, so only the answer is used after the wait, not the
    // pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto waiting = openAndWait(dialog);
    const int answer = co_await std::move(waiting);
    if (!self || answer != QDialog::Accepted)
        co_return false;
    StorageService storage;
    LivePageManager manager(storage);
    auto deleting = manager.deleteLivePage(page.id);
    const bool deleted = co_await std::move(deleting);
    if (!self)
        co_return false;
    // On failure the list is left as it was, with the card still there for another try.
    if (!deleted) {
        ToastUtils::showError(T::pick("删除失败", "Delete failed"));
        co_return false;
    }
    ToastUtils::showInfo(T::pick("删除成功", "Delete success"));
    // Waited for, so a caller gets true only after the reload has ended. Nothing of the page is
    // touched after it, so the page may close during the reload.
    co_await self->_loadLivePages();
    co_return true;
}

QCoro::Task<void> LivePageListPage::_importLivePage()
{
    QPointer<LivePageListPage> self(this);
    FilePicker::Request request;
    request.title = T::pick("导入 LivePage", "Import LivePage");
    request.nameFilters = {QStringLiteral("JSON (*.json)")};
    auto picking = FilePicker::openFile(this, request);
    const QString path = co_await std::move(picking);
    // An empty path means there is no file to import; the action ends without a message.
    if (!self || path.isEmpty())
        co_return;
    // Holds the guarded pointer, not this, because the question may come up after the page is
    // gone. The answer is then false, so nothing is overwritten without consent. The slug is taken
    // by value to last through the wait.
    const auto askOverwrite = [self](QString slug) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto asking = askConfirm(self, QStringLiteral("livePageOverwriteQuestion"),
                                 T::pick("LivePage 已存在", "LivePage already exists"),
                                 QStringLiteral("Slug \"") + slug +
                                     T::pick("\" 已存在，是否覆盖？", "\" already exists. Overwrite?"),
                                 T::pick("覆盖", "Overwrite"));
        co_return co_await std::move(asking);
    };
    auto importing = LivePageImport::importFile(path, askOverwrite, QPointer<QObject>(this));
    const LivePageImport::Outcome outcome = co_await std::move(importing);
    if (!self)
        co_return;
    // Only Imported changed the records, so only it reloads. Cancelled stays silent, while the
    // other outcomes show their own text.
    switch (outcome.kind) {
    case LivePageImport::Outcome::Imported:
        ToastUtils::showInfo(outcome.text);
        co_await self->_loadLivePages();
        break;
    case LivePageImport::Outcome::Refused: ToastUtils::showWarning(outcome.text); break;
    case LivePageImport::Outcome::Failed: ToastUtils::showError(outcome.text); break;
    case LivePageImport::Outcome::Cancelled: break;
    }
}

void LivePageListPage::_showMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("livePageListMenu"));
    // A new menu is built for each click and deleted on closing; otherwise they would pile up as
    // children of the page.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *create = menu->addAction(ShellTheme::icon(QStringLiteral("add")),
                                      T::pick("创建 LivePage", "Create LivePage"));
    create->setObjectName(QStringLiteral("createAction"));
    QAction *import = menu->addAction(ShellTheme::icon(QStringLiteral("upload")),
                                      T::pick("导入 LivePage", "Import LivePage"));
    import->setObjectName(QStringLiteral("importAction"));
    QAction *settings = menu->addAction(ShellTheme::icon(QStringLiteral("settings")),
                                        T::pick("设置", "Settings"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    connect(create, &QAction::triggered, this, [this] { _navigateToCreatePage(); });
    connect(import, &QAction::triggered, this, [this] { _importLivePage(); });
    connect(settings, &QAction::triggered, this, [this] { _navigateToApiSettings(); });
    // Lines up the menu's right edge with the button's. With the button's lower right corner at
    // (832, 72) and a menu 150 wide, it opens at (682, 72). The size hint is read after the
    // actions are added, as they decide the width.
    const QPoint at = m_menuAction->mapToGlobal(QPoint(m_menuAction->width(), m_menuAction->height()));
    menu->popup(at - QPoint(menu->sizeHint().width(), 0));
}

} // namespace vanti::ui
