/*
 * Puts one chat's settings on screen as a row of tabs around a single ChatSettingsState and passes
 * rewritten records to the opener's callback. A table of builder functions yields the tabs, and
 * the constructor adds them so that the tab bar, the stack and m_shownTabs agree index for index.
 * Edits either wait in the state until Save or leave at once through immediateSave; both ways end
 * in handOver, which starts a detached coroutine. Given a chat id instead of a record, the page is
 * first built around an empty record and filled later by openStored, which then starts the load
 * that enables Save.
 */
#include "ui/chatsettings/ChatManagementPage.h"

#include "core/chatsettings/ChatSettingsState.h"
#include "core/memory/MemoryService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/StorageService.h"
#include "ui/chatsettings/BasicSettingsTab.h"
#include "ui/chatsettings/InterfaceTab.h"
#include "ui/chatsettings/MemoryTab.h"
#include "ui/chatsettings/PromptTab.h"
#include "ui/chatsettings/SyncTab.h"
#include "ui/chatsettings/ToolsTab.h"
#include "ui/chatsettings/TopicTab.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/common/WrappingTabBar.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Hands a record to the opener without waiting; a failure is shown (the page may be gone).
QCoro::Task<void> handOverDetached(ChatManagementPage::SaveCallback onSave, Record record,
                                   QString failurePrefix)
{
    // No one awaits this task, so an exception has to end here. The callback is called inside the
    // try as well, which also covers one that throws before it returns its task.
    try {
        // The callback and the record are by-value parameters and live in the coroutine frame.
        // They have to, because _handleSubmit closes the page right after starting the store.
        auto saving = onSave(std::move(record));
        co_await std::move(saving);
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "The chat settings could not be stored:" << describeError(e);
        if (failurePrefix.isEmpty())
            failurePrefix = T::pick("保存对话设置失败: ", "Failed to save chat settings: ");
        ToastUtils::showError(failurePrefix + describeError(e));
    }
}

} // namespace

// The table is built once and shared by all pages, so each builder gets its page as an argument.
// Labels are kept in both languages and picked when a tab is labelled, which lets retranslate
// reuse them.
const QList<ChatManagementPage::TabEntry> &ChatManagementPage::tabEntries()
{
    using Tab = ChatSettingsTab;
    static const QList<TabEntry> entries{
        {Tab::Basic, "基本设置", "Basic settings",
         [](ChatManagementPage &page) -> QWidget * {
             // The builders create their tab without a parent; addWidget in the constructor hands
             // it to the stack, which then owns it.
             auto *tab = new BasicSettingsTab(page.state());
             connect(tab, &BasicSettingsTab::resetRequested, &page,
                     &ChatManagementPage::_confirmReset);
             return tab;
         }},
        {Tab::Interface, "界面", "Interface",
         [](ChatManagementPage &page) -> QWidget * {
             return new InterfaceTab(page.state(),
                                     [&page](std::string_view key, const Record &value) {
                                         page.immediateSave(key, value);
                                     });
         }},
        {Tab::Topic, "话题", "Topic",
         [](ChatManagementPage &page) -> QWidget * {
             auto *tab = new TopicTab(nullptr, page.state().chatId());
             // topicLoaded goes out before closePage, so a listener hears of the topic before it
             // hears finished.
             connect(tab, &TopicTab::topicLoaded, &page, [&page] {
                 Q_EMIT page.topicLoaded();
                 page.closePage();
             });
             return tab;
         }},
        {Tab::Memory, "记忆", "Memory",
         [](ChatManagementPage &page) -> QWidget * {
             // The tab gets a getter, not the service itself: it is built inside the page's
             // constructor, before an opener can call setMemoryService.
             return new MemoryTab(page.state(), [&page] { return page.memoryService(); });
         }},
        {Tab::Prompt, "提示词", "Prompt",
         [](ChatManagementPage &page) -> QWidget * { return new PromptTab(page.state()); }},
        {Tab::Tools, "工具", "Tools",
         [](ChatManagementPage &page) -> QWidget * {
             return new ToolsTab(page.state(), [&page](std::string_view key, const Record &value,
                                                       const QString &failurePrefix) {
                 page.immediateSave(key, value, failurePrefix);
             });
         }},
        {Tab::Sync, "同步", "Sync",
         [](ChatManagementPage &page) -> QWidget * {
             // This tab starts from the record rather than the state, so the connections below
             // keep the two in step: valuesChanged copies its values into the state, and loaded
             // gives it the state's record again.
             auto *tab = new SyncTab(page.state().record());
             tab->setImmediateSave([&page](const QString &key, const Record &value) {
                 page.immediateSave(key.toStdString(), value);
             });
             // The page's Save writes what the tab holds; the time only through Save.
             connect(tab, &SyncTab::valuesChanged, &page, [&page, tab] {
                 Record values = Record::object();
                 tab->writeInto(values);
                 for (auto it = values.begin(); it != values.end(); ++it) {
                     // A null value counts as not set by the tab and leaves the state's own value
                     // alone.
                     if (!it.value().is_null())
                         page.state().setValue(it.key(), it.value());
                 }
             });
             connect(&page.state(), &ChatSettingsState::loaded, tab,
                     [&page, tab] { tab->setRecord(page.state().record()); });
             return tab;
         }},
    };
    return entries;
}

// The state is created in the initializer list because the tab builders reach it through
// page.state(). Loading starts last, once the signals are connected, so that a result arriving at
// once is not missed.
ChatManagementPage::ChatManagementPage(Record record, ResetCallback onReset, SaveCallback onSave,
                                       std::shared_ptr<StorageService> storage, QWidget *parent)
    : QWidget(parent),
      m_state(std::make_unique<ChatSettingsState>(std::move(record), std::move(storage))),
      m_onReset(std::move(onReset)), m_onSave(std::move(onSave)),
      m_memoryService(std::make_shared<MemoryService>())
{
    setObjectName(QStringLiteral("chatManagementPage"));
    QVBoxLayout *content = PageTitleBar::layOutPage(this, title(), &m_titleBar);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    m_save = m_titleBar->addTextAction(T::pick("保存", "Save"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setEnabled(false);
    connect(m_save, &QPushButton::clicked, this, &ChatManagementPage::_handleSubmit);

    // Seven tabs do not fit one row of the narrow default window: they wrap onto a second row
    // rather than hiding behind scroll arrows.
    m_tabBar = new WrappingTabBar(this);
    m_tabBar->setObjectName(QStringLiteral("chatManagementTabs"));
    content->addWidget(m_tabBar);
    m_stack = new QStackedWidget(this);
    content->addWidget(m_stack, 1);
    for (const TabEntry &entry : tabEntries()) {
        // A skipped entry takes up no index. If the second entry had no builder, the third would
        // sit at index 1 in the stack, the tab bar and m_shownTabs alike.
        if (!entry.build)
            continue;
        QWidget *tab = entry.build(*this);
        m_stack->addWidget(tab);
        m_tabBar->addTab(T::pick(entry.zh, entry.en));
        m_shownTabs << entry.tab;
    }
    connect(m_tabBar, &WrappingTabBar::currentChanged, m_stack, &QStackedWidget::setCurrentIndex);

    connect(m_state.get(), &ChatSettingsState::loaded, this, [this] {
        m_save->setEnabled(true);
        // qobject_cast passes null through, so a tab that is not shown needs no separate check.
        if (auto *prompt = qobject_cast<PromptTab *>(tabWidget(ChatSettingsTab::Prompt)))
            prompt->refresh();
    });
    connect(m_state.get(), &ChatSettingsState::loadFailed, this, [](const QString &error) {
        ToastUtils::showError(T::pick("加载对话设置失败: ", "Failed to load chat settings: ") +
                              error);
    });
    connect(m_state.get(), &ChatSettingsState::storeFailed, this,
            [](const QString &message) { ToastUtils::showError(message); });
    if (json::getString(m_state->record(), "id").isEmpty())
        return; // the stored record follows (openStored)
    // A QCoro task runs from the call on, and dropping the handle does not cancel it.
    auto loading = m_state->load();
    Q_UNUSED(loading);
}

// Delegates with an empty record, so the tabs and the state already exist when openStored runs.
ChatManagementPage::ChatManagementPage(const QString &chatId, ResetCallback onReset,
                                       SaveCallback onSave, QWidget *parent)
    : ChatManagementPage(Record::object(), std::move(onReset), std::move(onSave), {}, parent)
{
    auto opening = openStored(chatId);
    Q_UNUSED(opening);
}

// The id is taken by value because the coroutine can outlive the caller's string.
QCoro::Task<void> ChatManagementPage::openStored(QString chatId)
{
    // The page can be destroyed while the read is suspended; members may be touched afterwards
    // only if this pointer is still set.
    QPointer<ChatManagementPage> self(this);
    Record record;
    try {
        auto reading = ChatMetaManager::instance().getLatestChatRecord(chatId);
        record = co_await std::move(reading);
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "Chat" << chatId << "could not be read:" << describeError(e);
        ToastUtils::showError(T::pick("加载对话设置失败: ", "Failed to load chat settings: ") +
                              describeError(e));
        co_return; // Save stays disabled
    }
    if (!self)
        co_return;
    record.erase("messages");
    m_state->setRecord(std::move(record));
    // These two tabs were built while the chat id was still empty, so it is passed to them now.
    if (auto *basic = qobject_cast<BasicSettingsTab *>(tabWidget(ChatSettingsTab::Basic)))
        basic->showChatId(m_state->chatId());
    if (auto *topic = qobject_cast<TopicTab *>(tabWidget(ChatSettingsTab::Topic)))
        topic->setChatId(m_state->chatId());
    // Comes last so that the load works on the record just set.
    m_state->loadNow();
}

// Defined here because the header only forward-declares ChatSettingsState, and the unique_ptr
// needs the full type to delete it.
ChatManagementPage::~ChatManagementPage() = default;

QString ChatManagementPage::title()
{
    return T::pick("对话管理", "Chat management");
}

QWidget *ChatManagementPage::tabWidget(ChatSettingsTab tab) const
{
    const int index = int(m_shownTabs.indexOf(tab));
    return index < 0 ? nullptr : m_stack->widget(index);
}

// Moves only the tab bar; the stack follows through currentChanged. A tab that is not shown is
// ignored.
void ChatManagementPage::showTab(ChatSettingsTab tab)
{
    const int index = int(m_shownTabs.indexOf(tab));
    if (index >= 0)
        m_tabBar->setCurrentIndex(index);
}

// value() returns None for an index out of range, such as -1 when no tab is selected.
ChatSettingsTab ChatManagementPage::currentTab() const
{
    return m_shownTabs.value(m_tabBar->currentIndex(), ChatSettingsTab::None);
}

void ChatManagementPage::_handleSubmit()
{
    // This method is public, so a disabled button alone does not keep it from being called.
    if (!m_state->canSave())
        return;
    // Only the fields of the tab on screen take part.
    if (auto *basic = qobject_cast<BasicSettingsTab *>(m_stack->currentWidget()))
        if (!basic->validate())
            return;
    // The record is taken before closePage, after which the page may no longer be usable. A failed
    // validation returns earlier and leaves the page open.
    handOver(m_state->savedRecord());
    closePage();
}

void ChatManagementPage::immediateSave(std::string_view key, const Record &value,
                                       const QString &failurePrefix)
{
    handOver(m_state->immediateSave(key, value), failurePrefix);
}

// Null is refused and the constructor creates a service, so memoryService() does not return null.
void ChatManagementPage::setMemoryService(std::shared_ptr<MemoryService> service)
{
    if (service)
        m_memoryService = std::move(service);
}

void ChatManagementPage::handOver(Record record, const QString &failurePrefix)
{
    if (!m_onSave)
        return;
    // The callback is copied, not moved, since one page can hand over many records.
    auto saving = handOverDetached(m_onSave, std::move(record), failurePrefix);
    Q_UNUSED(saving);
}

// Opens the dialog without blocking and returns it; it deletes itself on closing, so the pointer
// must not be kept. The word to type is the same in both languages and has to match the one named
// in the texts.
TypedConfirmDialog *ChatManagementPage::_confirmReset()
{
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认重置", "Confirm Reset");
    texts.instruction = T::pick("请输入\"reset\"以确认重置对话：",
                                "Please enter \"reset\" to confirm reset conversation: ");
    texts.hint = T::pick("请输入\"reset\"", "Please enter 'reset'");
    texts.mismatchWarning = T::pick("输入不正确", "Input incorrect");
    texts.word = QStringLiteral("reset");
    texts.confirmLabel = T::pick("重置", "Reset");
    auto *dialog = new TypedConfirmDialog(texts, this);
    dialog->setObjectName(QStringLiteral("resetConfirmDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this] {
        if (m_onReset)
            m_onReset();
        closePage();
    });
    dialog->open();
    return dialog;
}

// Emits finished while the page still exists, then leaves. The navigator is popped only when this
// page is on top, since pop would otherwise remove another page; in the other cases the widget
// just closes.
void ChatManagementPage::closePage()
{
    Q_EMIT finished();
    if (AppNavigator *navigator = AppNavigator::of(this); navigator && navigator->top() == this)
        navigator->pop();
    else
        close();
}

void ChatManagementPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void ChatManagementPage::retranslate()
{
    // Labels only: what was edited stays.
    m_titleBar->setTitle(title());
    m_save->setText(T::pick("保存", "Save"));
    // Counts built entries only, matching the indexes the constructor gave out.
    int index = 0;
    for (const TabEntry &entry : tabEntries())
        if (entry.build)
            m_tabBar->setTabText(index++, T::pick(entry.zh, entry.en));
    m_state->relabel();
    // InterfaceTab handles LanguageChange in its own changeEvent and is therefore not called here.
    if (auto *basic = qobject_cast<BasicSettingsTab *>(tabWidget(ChatSettingsTab::Basic)))
        basic->retranslate();
    if (auto *prompt = qobject_cast<PromptTab *>(tabWidget(ChatSettingsTab::Prompt))) {
        prompt->retranslate();
        prompt->refresh();
    }
}

} // namespace vanti::ui
