/*
 * Shows the background log as a stack of two pages, an empty notice and a list with a line count.
 * The constructor builds the widgets, fills them with the lines at hand and then starts an
 * asynchronous read whose result replaces them. Every change of the shown lines goes through
 * showLines(), which also picks the page of the stack.
 */
#include "ui/moments/MomentsAutoLogPage.h"

#include "core/moments/MomentsAutoLog.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

MomentsAutoLogPage::MomentsAutoLogPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("momentsAutoLogPage"));
    setWindowTitle(T::pick("后台生成朋友圈日志", "Background Moments logs"));
    PageTitleBar *bar = nullptr;
    QVBoxLayout *content = PageTitleBar::layOutPage(this, windowTitle(), &bar);
    m_clear = bar->addAction(QStringLiteral("close"), T::pick("清空", "Clear"));
    m_clear->setObjectName(QStringLiteral("clearLogButton"));
    connect(m_clear, &QToolButton::clicked, this, [this] { clearLog(); });

    m_stack = new QStackedWidget(this);
    content->addWidget(m_stack, 1);

    m_empty = new QLabel(T::pick("暂无后台日志", "No background logs"), m_stack);
    m_empty->setObjectName(QStringLiteral("emptyLogLabel"));
    m_empty->setAlignment(Qt::AlignCenter);
    QPalette grey = m_empty->palette();
    grey.setColor(QPalette::WindowText, ShellTheme::scheme().onSurfaceVariant);
    m_empty->setPalette(grey);
    m_stack->addWidget(m_empty);

    auto *list = new QWidget(m_stack);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(4);
    m_count = new QLabel(list);
    m_count->setObjectName(QStringLiteral("logCountLabel"));
    m_count->setAlignment(Qt::AlignRight);
    m_count->setPalette(grey);
    QFont small = m_count->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_count->setFont(small);
    listLayout->addWidget(m_count);
    // One line per row, selectable and copyable as text.
    m_view = new QPlainTextEdit(list);
    m_view->setObjectName(QStringLiteral("logLines"));
    m_view->setReadOnly(true);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont lineFont = m_view->font();
    lineFont.setPointSize(13);
    m_view->setFont(lineFont);
    listLayout->addWidget(m_view, 1);
    m_stack->addWidget(list);

    // The lines available now fill the page at once, before the slower read ends. Both calls stand
    // last because showLines() uses the stack, the count label and the text view made above.
    showLines(MomentsAutoLog::latest());
    runDetached(load(), lcUi, QStringLiteral("Reading the moments auto log failed:"));
}

MomentsAutoLogPage *MomentsAutoLogPage::open()
{
    auto *page = new MomentsAutoLogPage;
    AppNavigator::pushOrShow(page, QSize(820, 640));
    return page;
}

QCoro::Task<void> MomentsAutoLogPage::load()
{
    QPointer<MomentsAutoLogPage> self(this);
    // The file is read on the log's own worker; the page shows what it holds once it has been.
    auto reading = MomentsAutoLog::latestLoaded();
    const QStringList lines = co_await std::move(reading);
    // The page can be closed while the read is suspended; no member may be touched after the await
    // until this check has passed.
    if (!self)
        co_return;
    showLines(lines);
    // Set before the signal, so a slot that asks isLoaded() already gets true.
    m_loaded = true;
    Q_EMIT loaded();
}

void MomentsAutoLogPage::showLines(const QStringList &lines)
{
    // Kept for shownLines() in the empty case too, so it matches what the page shows.
    m_lines = lines;
    if (lines.isEmpty()) {
        // The count label is left as it is, since it sits on the page that is hidden now. The view
        // is emptied so that no old lines stay in it.
        m_view->clear();
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    m_count->setText(T::pick(QString::number(lines.size()) + QStringLiteral("条日志"),
                             QString::number(lines.size()) + QStringLiteral(" logs")));
    m_view->setPlainText(lines.join(QLatin1Char('\n')));
    // Index 1 is the list page, because the empty label was added to the stack first; a page
    // inserted before it would break this number.
    m_stack->setCurrentIndex(1);
}

void MomentsAutoLogPage::clearLog()
{
    // The log itself is emptied first, then the page and the notice follow. There is no question
    // to confirm.
    MomentsAutoLog::clear();
    showLines({});
    ToastUtils::showInfo(T::pick("推理日志已清空", "Thinking log cleared"));
}

} // namespace vanti::ui
