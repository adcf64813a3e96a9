/*
 * Shows the request log of a shared ChatSyncOperations object as read-only text. The constructor
 * and the clear action both end in refresh, which reads the log anew; later syncs do not update
 * the view by themselves.
 */
#include "ui/chatsettings/SyncLogPage.h"

#include "core/backup/ChatSyncOperations.h"
#include "core/platform/Bilingual.h"
#include "ui/common/PageTitleBar.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

SyncLogPage::SyncLogPage(std::shared_ptr<ChatSyncOperations> operations, QWidget *parent)
    : QWidget(parent), m_operations(std::move(operations))
{
    setObjectName(QStringLiteral("syncLogPage"));
    PageTitleBar *bar = nullptr;
    QVBoxLayout *content = PageTitleBar::layOutPage(this, T::pick("云同步日志", "Cloud Sync Log"), &bar);
    m_clear = bar->addAction(QStringLiteral("close"), T::pick("关闭", "Close"));
    m_clear->setObjectName(QStringLiteral("clearSyncLog"));
    connect(m_clear, &QToolButton::clicked, this, [this] {
        // After clearing, the refresh asks again, so the view shows whatever the operations still
        // report, or the hint.
        m_operations->clearLastRawSyncRequests();
        refresh();
    });
    m_view = new QPlainTextEdit(this);
    m_view->setReadOnly(true);
    // Must follow setReadOnly, which sets interaction flags itself and would drop the keyboard
    // selection.
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    m_view->setFont(mono);
    content->addWidget(m_view, 1);
    // Needs m_view, so it comes last.
    refresh();
}

void SyncLogPage::refresh()
{
    const auto log = m_operations->getLastSyncRequestLog();
    m_view->setPlainText(log ? *log
                             : T::pick("没有可用的日志，请进行一次同步后再查看",
                                       "No sync log available, please sync first"));
}

} // namespace vanti::ui
