/*
 * Lists a chat's archived topics and runs renaming, deleting, clearing and opening them. The
 * constructor starts the first load; loadChatHistories replaces m_histories and has showList
 * rebuild the rows from it, so a row's number is its index in that list. Actions take a row number
 * and turn it into a history id before they wait, because a reload may replace the list meanwhile.
 * The coroutines run detached, so they hold a QPointer to the page and test it after waiting.
 * Opening a topic fetches its whole record and hands the viewer a callback that ends in
 * loadHistoryMessages, which closes this page.
 */
#include "ui/chatsettings/ChatHistoryPage.h"

#include "core/chat/MessageManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/chatsettings/ChatHistoryViewerPage.h"
#include "ui/chatsettings/SubPage.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/TypedConfirmDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// The generic title stands in for a missing or null one. An empty string is kept as it is, since
// editTitle lets the user store one.
QString historyTitle(const Record &history)
{
    const auto it = history.find("title");
    if (it == history.end() || it->is_null())
        return T::pick("历史记录", "History record");
    return json::toText(*it);
}

// Joins the date and the message count: a created_at that parses to 9:05 on 3 March 2024 with 12
// messages gives "2024-03-03 09:05 · Message count: 12". A date that does not parse is shown as
// stored.
QString historySubtitle(const Record &history)
{
    const QString created = json::getString(history, "created_at");
    const auto parsed = isotime::parse(created);
    QString text = (parsed ? parsed->time.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : created) +
        QStringLiteral(" · ");
    const auto count = history.find("message_count");
    if (count != history.end() && !count->is_null())
        text += T::pick("消息数: ", "Message count: ") + json::toText(*count);
    return text;
}

// The texts passed in end with their own colon and space, because the reason is appended directly.
QString errorText(const char *zh, const char *en, const std::exception &e)
{
    return T::pick(zh, en) + describeError(e);
}

} // namespace

// Builds the three stacked views, shows the spinner and starts the load without waiting for it, so
// the page appears before its rows do.
ChatHistoryPage::ChatHistoryPage(StorageService *storage, QString chatId, QWidget *parent)
    : QWidget(parent), m_storage(storage), m_chatId(std::move(chatId))
{
    setObjectName(QStringLiteral("chatHistoryPage"));
    QVBoxLayout *content = PageTitleBar::layOutPage(this, QString(), &m_bar);
    m_clearAll = m_bar->addAction(QStringLiteral("delete"), T::pick("清空所有历史", "Clear all history"));
    m_clearAll->setObjectName(QStringLiteral("clearAllHistory"));
    connect(m_clearAll, &QToolButton::clicked, this, [this] { showClearAllDialog(); });

    m_stack = new QStackedWidget(this);
    content->addWidget(m_stack, 1);
    auto *loading = new QWidget(m_stack);
    auto *loadingColumn = new QVBoxLayout(loading);
    auto *spinner = new QProgressBar(loading);
    // An empty range turns the bar into a busy indicator, as the length of the load is not known.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    loadingColumn->addStretch(1);
    auto *empty = new QLabel(T::pick("暂无历史记录", "No history record"), m_stack);
    empty->setObjectName(QStringLiteral("noHistory"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    m_list = new QListWidget(m_stack);
    m_list->setObjectName(QStringLiteral("historyList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(2);
    // Without this policy the list would not emit customContextMenuRequested, which the row menu
    // depends on.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; border: none; }"
                                         "QListWidget::item { border-radius: 8px; }"
                                         "QListWidget::item:hover { background: %1; }")
                              .arg(ShellTheme::scheme().surfaceContainerHigh.name()));
    // Dropping the returned task does not cancel it: a QCoro task starts at once and runs on after
    // its handle is gone.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        auto task = viewHistoryDetails(m_list->row(item));
        Q_UNUSED(task);
    });
    connect(m_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // Over empty space itemAt gives null and row() gives -1, so no menu opens there.
        const int row = m_list->row(m_list->itemAt(pos));
        if (row >= 0)
            rowMenu(row)->popup(m_list->viewport()->mapToGlobal(pos));
    });
    // The order of these three calls fixes the stack indexes: 0 is the spinner, 1 the empty
    // notice, 2 the list. setLoading and showList use the bare numbers.
    m_stack->addWidget(loading);
    m_stack->addWidget(empty);
    m_stack->addWidget(m_list);
    // Must come before the load starts: loadChatHistories sets just the flag, and a load that
    // finished without suspending would otherwise have its rows covered by the spinner again.
    setLoading(true);
    auto task = loadChatHistories();
    Q_UNUSED(task);
}

ChatHistoryPage::~ChatHistoryPage() = default;

// Loading wins over the list's content, so during a reload this reports Loading although the
// earlier rows are still on screen.
ChatHistoryPage::State ChatHistoryPage::state() const
{
    if (m_loading)
        return State::Loading;
    return m_histories.isEmpty() ? State::Empty : State::List;
}

// Passing true swaps the page to the spinner, which the constructor does once. Reloads set
// m_loading directly and call this with false at the end, so the old rows stay visible while the
// new ones are fetched.
void ChatHistoryPage::setLoading(bool loading)
{
    m_loading = loading;
    if (loading) {
        m_bar->setTitle(T::pick("历史聊天记录", "History chat record"));
        m_clearAll->hide();
        m_stack->setCurrentIndex(0);
    } else {
        showList();
    }
}

// Rebuilds the rows from m_histories, which must therefore be up to date before the call. It also
// runs after a failed load, and then shows the previous list again, or the empty notice if there
// was none.
void ChatHistoryPage::showList()
{
    m_bar->setTitle(T::pick("聊天记录", "Chat History"));
    m_clearAll->setVisible(!m_histories.isEmpty());
    m_list->clear();
    for (int i = 0; i < m_histories.size(); ++i) {
        auto *item = new QListWidgetItem(m_list);
        auto *row = new QWidget(m_list);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(12, 8, 4, 8);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new QLabel(historyTitle(m_histories[i]), row);
        title->setObjectName(QStringLiteral("historyTitle"));
        // Titles are free text; with Qt's automatic format one that contains markup would be
        // rendered instead of shown as typed.
        title->setTextFormat(Qt::PlainText);
        auto *subtitle = PlainText::label(historySubtitle(m_histories[i]), row);
        subtitle->setObjectName(QStringLiteral("historySubtitle"));
        subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
        texts->addWidget(title);
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        auto *more = new QToolButton(row);
        more->setObjectName(QStringLiteral("historyMore"));
        more->setIcon(ShellTheme::icon(QStringLiteral("more")));
        more->setToolTip(T::pick("更多", "More"));
        more->setAutoRaise(true);
        // Capturing the index is enough here, because the buttons are recreated whenever the list
        // is rebuilt, so i matches the entry the row was made from.
        connect(more, &QToolButton::clicked, this, [this, more, i] {
            rowMenu(i)->popup(more->mapToGlobal(QPoint(0, more->height())));
        });
        line->addWidget(more);
        // The 20 covers the margins of 8 above and 8 below and the 2 between the lines, with 2 to
        // spare: two labels of 16 give a row of 52.
        row->setMinimumHeight(title->sizeHint().height() + subtitle->sizeHint().height() + 20);
        // minimumSizeHint comes from the layout and ignores the minimum height set above, so the
        // larger of the two is taken: a hint of 50 against a minimum of 52 gives 52. The list
        // sizes a row by this hint, not by the widget placed on it.
        item->setSizeHint(row->minimumSizeHint().expandedTo(QSize(0, row->minimumHeight())));
        m_list->setItemWidget(item, row);
    }
    m_stack->setCurrentIndex(m_histories.isEmpty() ? 1 : 2);
}

// Reads the label back by its object name, so it returns what is on screen rather than what
// m_histories holds. The row must exist.
QString ChatHistoryPage::rowTitle(int row) const
{
    return m_list->itemWidget(m_list->item(row))->findChild<QLabel *>(QStringLiteral("historyTitle"))->text();
}

QString ChatHistoryPage::rowSubtitle(int row) const
{
    return m_list->itemWidget(m_list->item(row))->findChild<QLabel *>(QStringLiteral("historySubtitle"))->text();
}

// The caller shows the menu with popup(), which returns at once; the menu therefore lives on the
// heap and deletes itself on closing.
QMenu *ChatHistoryPage::rowMenu(int row)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(ShellTheme::icon(QStringLiteral("edit")), T::pick("编辑标题", "Edit title"), this,
                    [this, row] { editTitle(row); });
    menu->addAction(ShellTheme::icon(QStringLiteral("delete")), T::pick("删除", "Delete"), this,
                    [this, row] { confirmDelete(row); });
    return menu;
}

// Fetches the list and redraws the page. Failures are caught and shown here, so a caller that
// awaits this continues normally in either case; m_histories then keeps its previous content.
QCoro::Task<void> ChatHistoryPage::loadChatHistories()
{
    QPointer<ChatHistoryPage> self(this);
    m_loading = true;
    try {
        // The copy lives in the coroutine frame, so the id stays valid during the wait even if the
        // page is destroyed.
        const QString chatId = m_chatId;
        QList<Record> list = co_await m_storage->getChatHistories(chatId);
        if (!self)
            co_return;
        // Assigned before setLoading, which draws the rows from it.
        m_histories = std::move(list);
        setLoading(false);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        setLoading(false);
        ToastUtils::showError(errorText("加载历史记录失败: ", "Load history record failed: ", e));
    }
    // Emitted after success and failure alike, but not when the page has gone during the wait.
    Q_EMIT loaded();
}

// The id is read now and captured, so a reload while the question is open cannot turn the answer
// on a different topic. value() yields a default Record for a row out of range.
QWidget *ChatHistoryPage::confirmDelete(int row)
{
    const QString id = json::getString(m_histories.value(row), "id");
    return askConfirmation(this, QStringLiteral("confirmDeleteHistory"),
                           T::pick("确认删除", "Confirm delete"),
                           T::pick("确定要删除这条历史记录吗？",
                                   "Are you sure you want to delete this history record?"),
                           T::pick("删除", "Delete"),
                           [this, id] {
                               auto task = deleteHistory(id);
                               Q_UNUSED(task);
                           },
                           true);
}

// The storage call runs before the first suspension, so m_chatId needs no copy. The catch serves
// the deletion: a failed reload shows its own message and the notice of the deletion still
// follows.
QCoro::Task<void> ChatHistoryPage::deleteHistory(QString historyId)
{
    QPointer<ChatHistoryPage> self(this);
    try {
        m_storage->deleteChatHistory(m_chatId, historyId);
        co_await loadChatHistories();
        if (self)
            ToastUtils::showInfo(T::pick("历史记录已删除", "History record deleted"));
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(errorText("删除历史记录失败: ", "Delete history record failed: ", e));
    }
}

// Opens the dialog without blocking and returns it. Saving goes through saveTitle, which accepts
// the dialog once the title is stored; that acceptance is what triggers the reload.
QWidget *ChatHistoryPage::editTitle(int row)
{
    const Record history = m_histories.value(row);
    const QString id = json::getString(history, "id");
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("editHistoryTitle"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("编辑标题", "Edit title"));
    dialog->setMinimumWidth(420);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    auto *heading = new QLabel(T::pick("编辑标题", "Edit title"), dialog);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    heading->setFont(bold);
    column->addWidget(heading);
    auto *field = new TextareaWithFullScreen(dialog);
    field->setLabel(T::pick("标题", "Title"));
    field->setHint(T::pick("请输入新的标题", "Please enter new title"));
    field->setMaxLines(3);
    // The title stored in the record goes in here, not the generic one that historyTitle puts in
    // its place for display.
    field->setText(json::getString(history, "title"));
    field->setAutofocus(true);
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *save = buttons->addButton(T::pick("保存", "Save"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveTitle"));
    save->setProperty("primary", true);
    // Just the rejected signal is wired to the dialog. The Save button does not close it by
    // itself, so it stays open until the storage has answered.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, dialog, [this, dialog, field, id] {
        // Exactly as typed: an empty text is an empty title.
        auto task = saveTitle(id, field->text(), dialog);
        Q_UNUSED(task);
    });
    connect(dialog, &QDialog::accepted, this, [this] {
        auto task = loadChatHistories();
        Q_UNUSED(task);
    });
    column->addWidget(buttons);
    dialog->open();
    return dialog;
}

// The strings are taken by value because the coroutine outlives the click that started it. Page
// and dialog are tracked separately, since the user may close the dialog while the save is still
// running.
QCoro::Task<void> ChatHistoryPage::saveTitle(QString historyId, QString title, QWidget *dialog)
{
    QPointer<ChatHistoryPage> self(this);
    QPointer<QDialog> box(qobject_cast<QDialog *>(dialog));
    try {
        const QString chatId = m_chatId;
        co_await m_storage->updateChatHistoryTitle(chatId, historyId, title);
        if (self && box)
            box->accept();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        // Closed first: the reason shows on the page, not on the dialog as it goes.
        if (box)
            box->reject();
        ToastUtils::showError(errorText("更新标题失败: ", "Update title failed: ", e));
    }
}

// Clearing starts from the dialog's accepted signal; cancelling leaves the archive untouched.
TypedConfirmDialog *ChatHistoryPage::showClearAllDialog()
{
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认清空", "Confirm clear all");
    texts.instruction = T::pick("确定要清空所有历史记录吗？", "Are you sure you want to clear all history records?");
    texts.hint = T::pick("请输入clean", "Please enter clean");
    texts.mismatchWarning = T::pick("输入的确认词不正确", "Input confirmation word is incorrect");
    // The word is the same in both languages and must stay in step with the one named in the hint.
    texts.word = QStringLiteral("clean");
    texts.confirmLabel = T::pick("清空", "Clear");
    auto *dialog = new TypedConfirmDialog(texts, this);
    dialog->setObjectName(QStringLiteral("clearAllHistoryDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { clearAll(dialog); });
    dialog->open();
    return dialog;
}

// The storage call is synchronous and the reload is merely started, so the notice appears while
// the old rows are still shown. If clearing throws, no reload takes place and the list stays.
void ChatHistoryPage::clearAll(TypedConfirmDialog *)
{
    try {
        m_storage->clearAllChatHistories(m_chatId);
        ToastUtils::showInfo(T::pick("所有历史记录已清空", "All history records cleared"));
        auto task = loadChatHistories();
        Q_UNUSED(task);
    } catch (const std::exception &e) {
        ToastUtils::showError(errorText("清空历史记录失败: ", "Clear history record failed: ", e));
    }
}

// Fetches the complete record by id and opens the viewer on it. There are two ways to fail: an
// exception from the storage, and an empty result for a topic that no longer exists, which gets
// its own message.
QCoro::Task<void> ChatHistoryPage::viewHistoryDetails(int row)
{
    QPointer<ChatHistoryPage> self(this);
    const QString id = json::getString(m_histories.value(row), "id");
    const QString chatId = m_chatId;
    // The list holds the topics without their messages: the viewer gets the whole archive.
    std::optional<Record> history;
    try {
        history = co_await m_storage->getChatHistory(chatId, id);
    } catch (const std::exception &e) {
        // Damaged, or too large to open.
        if (self)
            ToastUtils::showError(
                errorText("加载历史记录失败: ", "Load history record failed: ", e));
        co_return;
    }
    if (!self)
        co_return;
    if (!history) {
        ToastUtils::showError(T::pick("加载历史记录失败: ", "Load history record failed: ") +
                              T::pick("历史记录不存在", "History record not found"));
        co_return;
    }
    // The viewer's messages are ignored, because loadHistoryMessages has the manager read the
    // topic again by its id. Capturing the QPointer makes the callback do nothing once this page
    // is gone.
    auto *viewer = new ChatHistoryViewerPage(std::move(*history), [self, id](const QList<Record> &) {
        if (self) {
            auto task = self->loadHistoryMessages(id);
            Q_UNUSED(task);
        }
    });
    showSubPage(viewer, this);
}

// Has the chat's message manager reload from the topic, then reports success and closes the page.
// If it fails, the page stays open, so another topic can be picked.
QCoro::Task<void> ChatHistoryPage::loadHistoryMessages(QString historyId)
{
    QPointer<ChatHistoryPage> self(this);
    try {
        // The shared pointer held in the coroutine frame keeps the manager alive until the reload
        // ends, even if the page closes first.
        const std::shared_ptr<MessageManager> manager = MessageManager::forChat(m_chatId);
        co_await manager->reloadFromChatHistory(historyId);
        if (!self)
            co_return;
        // Listeners are told before the page is closed, as closing may be the end of this object.
        Q_EMIT finished(true);
        closeSubPage(this);
    } catch (const std::exception &e) {
        // Logged before the page is tested, so a failure leaves a trace even when there is no page
        // left to show it.
        qCWarning(lcUi).noquote() << "ChatHistoryPage - topic not loaded:" << describeError(e);
        if (self)
            ToastUtils::showError(errorText("加载历史记录失败: ", "Load history record failed: ", e));
    }
}

} // namespace vanti::ui
