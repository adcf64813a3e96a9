// The chat page's topic, message and record operations: the dialogs in front of them and the
// settings page's callbacks. The work itself is the session's (ChatTopics, ChatMessageActions).
#include "ui/chat/ChatDetailPage.h"

#include "core/chat/ChatMessageActions.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatTopics.h"
#include "core/platform/Json.h"
#include "ui/chat/ChatTopicDialogs.h"
#include "ui/common/ChatPages.h"

#include <QPointer>

namespace vanti::ui {

namespace {

// The settings page hands its record back after it closed: the chat page may have gone.
QCoro::Task<void> saveManagedRecord(QPointer<ChatDetailPage> page, Record edited)
{
    // Two separate endings are checked: the QPointer turns null once the page is deleted, while
    // isDisposed() catches a page that dispose() has ended but whose widget still exists. In both
    // cases the edited record is dropped unsaved.
    if (!page || page->isDisposed())
        co_return;
    auto saving = page->messageActions()._saveManagedRecord(std::move(edited));
    // The page may be deleted while the save is awaited, so nothing after this point may use it
    // without checking the pointer again.
    co_await std::move(saving);
}

} // namespace

void ChatDetailPage::confirmAndStartNewTopic()
{
    // Checked before the dialog opens, so the user is not asked for a title when there is no
    // conversation to archive or the messages may not be replaced now.
    if (m_disposed || !m_topics->hasConversation() || !ChatTopics::mayReplaceMessages(*m_session))
        return;
    // A record without the key counts as false, so its dialog is built without the index switch.
    const bool withIndexSwitch =
        json::getBool(m_session->chatRecord(), "persistent_memory_enabled", false);
    auto *dialog = new NewTopicDialog(withIndexSwitch, this);
    // open() returns at once, so the dialog must outlive this function and delete itself on
    // closing. That deletion is deferred to the event loop, which lets the accepted handler still
    // read its fields.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // The page can be disposed while the dialog is open, so the check made on entry no longer
        // holds here.
        if (m_disposed)
            return;
        // std::nullopt means no message to keep the conversation up to; backtrackFrom() passes an
        // id in its place. The QCoro task starts at once and runs on after its handle is
        // destroyed, so the slot need not wait.
        auto starting = m_topics->_startNewTopic(std::nullopt, dialog->title(), dialog->clearIndex());
        Q_UNUSED(starting);
    });
    dialog->open();
}

void ChatDetailPage::startNewTopicWithTitle(const QString &title)
{
    if (m_disposed)
        return;
    auto starting = m_topics->_startNewTopic(std::nullopt, title);
    Q_UNUSED(starting);
}

void ChatDetailPage::backtrackFrom(const QString &messageId)
{
    if (m_disposed || !m_topics->hasConversation() || !ChatTopics::mayReplaceMessages(*m_session))
        return;
    // The answer comes through a plain callback, which Qt does not disconnect when the page dies,
    // hence the QPointer. The id is copied because the caller's reference may be gone by then.
    openBacktrackConfirm(this, [self = QPointer<ChatDetailPage>(this), messageId] {
        if (!self || self->m_disposed)
            return;
        auto starting = self->m_topics->_startNewTopic(messageId);
        Q_UNUSED(starting);
    });
}

void ChatDetailPage::offerMemorySummary(const QList<Record> &archived)
{
    if (m_disposed || !isVisible())
        return;
    openMemorySummaryOffer(this, [self = QPointer<ChatDetailPage>(this), archived] {
        // Visibility is tested again because the user may have left the page while the offer was
        // open; the archived messages are then not summarized.
        if (!self || self->m_disposed || !self->isVisible())
            return;
        auto summarizing = self->m_topics->_summarizeAndAddToMemory(archived);
        Q_UNUSED(summarizing);
    });
}

void ChatDetailPage::resetChat()
{
    if (m_disposed)
        return;
    auto resetting = m_actions->_resetChat();
    Q_UNUSED(resetting);
}

void ChatDetailPage::editMessage(const Record &message)
{
    if (m_disposed)
        return;
    auto *dialog = new EditMessageDialog(json::getString(message, "content"), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The message is captured by value, since the caller's reference need not last until the
    // dialog is accepted.
    connect(dialog, &QDialog::accepted, this, [this, dialog, message] {
        if (m_disposed)
            return;
        auto editing = m_actions->_editMessage(message, dialog->text());
        Q_UNUSED(editing);
    });
    dialog->open();
}

void ChatDetailPage::deleteMessage(const Record &message)
{
    if (m_disposed)
        return;
    auto deleting = m_actions->_deleteMessage(message);
    Q_UNUSED(deleting);
}

void ChatDetailPage::openChatManagement()
{
    if (m_disposed || !ChatPages::hasManagementOpener())
        return;
    const QPointer<ChatDetailPage> self(this);
    ChatPages::ManagementCallbacks callbacks;
    // Only null is tested here because resetChat() itself returns on a disposed page.
    callbacks.onReset = [self] {
        if (self)
            self->resetChat();
    };
    // Unlike the other two callbacks, this one returns its task, so the settings page can wait for
    // the save to finish.
    callbacks.onSave = [self](Record edited) { return saveManagedRecord(self, std::move(edited)); };
    callbacks.onTopicLoaded = [self] {
        if (!self || self->m_disposed)
            return;
        auto reloading = self->m_actions->_reloadMessages();
        Q_UNUSED(reloading);
    };
    ChatPages::openManagement(m_session->chatRecord(), std::move(callbacks));
}

} // namespace vanti::ui
