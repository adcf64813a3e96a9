/*
 * Displays one archived topic over its role's background and lets the user copy texts or load the
 * topic back into the chat. The record is held once, as a shared constant, and the message view
 * points into it instead of owning a copy. Loading back runs from the title bar button through a
 * confirmation to the callback given by the opener, after which the page reports finished and
 * closes.
 */
#include "ui/chatsettings/ChatHistoryViewerPage.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "ui/chatsettings/SubPage.h"
#include "ui/chatsettings/TopicMessageView.h"
#include "ui/common/BackgroundImage.h"
#include "ui/common/PageTitleBar.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Copies the messages out for the callback. A missing or non-array "messages" gives an empty list,
// and entries that are not objects are skipped: an array of two objects and a null yields two.
QList<Record> messagesOf(const Record &history)
{
    QList<Record> messages;
    const auto it = history.find("messages");
    if (it != history.end() && it->is_array()) {
        for (const Record &m : *it) {
            if (m.is_object())
                messages.append(m);
        }
    }
    return messages;
}

// Takes the background from the role stored inside the archive, not from the chat's present role.
// Without a role object the result is empty and the constructor sets no image.
QString backgroundOf(const Record &history)
{
    const auto role = history.find("role");
    if (role == history.end() || !role->is_object())
        return {};
    return json::getString(*role, "background");
}

} // namespace

ChatHistoryViewerPage::ChatHistoryViewerPage(Record history, LoadCallback onLoad, QWidget *parent)
    : QWidget(parent), m_history(std::make_shared<const Record>(std::move(history))),
      m_onLoad(std::move(onLoad))
{
    setObjectName(QStringLiteral("chatHistoryViewerPage"));
    auto *stack = new QStackedLayout(this);
    // StackAll keeps both layers visible at once; the default mode would hide the background
    // behind the current widget.
    stack->setStackingMode(QStackedLayout::StackAll);
    m_background = new BackgroundImage(this);
    const QString background = backgroundOf(*m_history);
    if (!background.isEmpty())
        m_background->setImagePath(PathUtils::getAbsolutePath(background));
    auto *front = new QWidget(this);
    front->setAttribute(Qt::WA_TranslucentBackground);
    PageTitleBar *bar = nullptr;
    QVBoxLayout *content = PageTitleBar::layOutPage(
        front, T::pick("历史聊天记录", "History chat record"), &bar, !background.isEmpty());
    content->setContentsMargins(0, 0, 0, 0);
    m_reload = bar->addAction(QStringLiteral("refresh"),
                              T::pick("重新载入此历史记录", "Reload history record"));
    m_reload->setObjectName(QStringLiteral("reloadHistory"));
    connect(m_reload, &QToolButton::clicked, this, [this] { confirmReload(); });
    // Read from the archive where it stands: a topic of long messages is not copied to open it.
    static const Record none = Record::array();
    // The view keeps the address of what is chosen here, so the fallback has to be static: a local
    // array would be gone when the constructor returns.
    const auto found = m_history->find("messages");
    const Record &messages = found != m_history->end() ? *found : none;
    // This shared_ptr points at the messages but shares ownership of the whole record, so the
    // array stays valid for as long as the view holds it.
    m_view = new TopicMessageView(std::shared_ptr<const Record>(m_history, &messages), front);
    connect(m_view, &TopicMessageView::copyRequested, this, &ChatHistoryViewerPage::copyToClipboard);
    content->addWidget(m_view, 1);
    stack->addWidget(front);
    stack->addWidget(m_background);
    stack->setCurrentWidget(front);
    front->raise();
}

void ChatHistoryViewerPage::copyToClipboard(const QString &text)
{
    QApplication::clipboard()->setText(text);
    ToastUtils::showInfo(T::pick("已复制到剪贴板", "Copy to clipboard success"));
}

// On consent the callback goes first, then the signal, then the closing, so the page still exists
// while its history is read. A page created without a callback just reports and closes.
QWidget *ChatHistoryViewerPage::confirmReload()
{
    return askConfirmation(this, QStringLiteral("confirmReloadHistory"),
                           T::pick("确认重新载入", "Confirm reload"),
                           T::pick("确定要重新载入此历史记录吗？这将替换当前对话。",
                                   "Are you sure you want to reload this history record? "
                                   "This will replace the current conversation."),
                           T::pick("确定", "Confirm"), [this] {
                               // Not waited for: the reload goes on in the history page.
                               if (m_onLoad)
                                   m_onLoad(messagesOf(*m_history));
                               Q_EMIT finished(true);
                               closeSubPage(this);
                           });
}

} // namespace vanti::ui
