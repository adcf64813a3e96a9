/*
 * Shows the collected thinking log as a column of selectable text cards under a count, with
 * buttons to copy or clear it all. The constructor builds the frame once and rebuild() fills the
 * list, so the cards are a snapshot of the log at that moment. Copying reads the log itself and
 * not the cards, so it can include lines added since. Clearing goes through a confirmation whose
 * callback empties the log and then calls rebuild() again. The wording comes in as a Texts value,
 * while the log is the shared ThinkingLog.
 */
#include "ui/stories/ThinkingLogDialog.h"

#include "core/platform/Bilingual.h"
#include "core/platform/ThinkingLog.h"
#include "core/shell/ToastUtils.h"
#include "ui/chatsettings/SubPage.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

// The values are matched to the fields of Texts by position, so the order matters. The count's
// suffix carries its own leading space, as rebuild() joins it straight to the number: 3 gives "3
// logs". The language is picked when this is called and does not change in an open dialog.
ThinkingLogDialog::Texts ThinkingLogDialog::storyTexts()
{
    return {T::pick("故事推理日志", "Story thinking log"),
            T::pick("故事生成和重写推理过程", "Story generation and rewrite thinking process"),
            T::pick(" 条日志", " logs"),
            T::pick("没有推理日志记录，\n请生成故事内容或重写故事后再查看",
                    "No thinking log record, please generate story content or rewrite story first"),
            T::pick("确定要清空所有推理日志吗？", "Are you sure you want to clear all thinking logs?"),
            T::pick("清空推理日志", "Clear thinking log")};
}

// `texts` is moved into m_texts, so the body must read the member; the parameter is left in a
// moved-from state.
ThinkingLogDialog::ThinkingLogDialog(QWidget *parent, Texts texts) : QDialog(parent), m_texts(std::move(texts))
{
    setObjectName(QStringLiteral("ThinkingLogDialog"));
    setWindowTitle(m_texts.title);
    // Over the whole window it is opened from.
    if (parent && parent->window())
        resize(parent->window()->size());
    else
        resize(900, 700);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageTitleBar *bar = PageTitleBar::forDialog(this, m_texts.title);
    column->addWidget(bar);
    m_copy = bar->addAction(QStringLiteral("copy"), T::pick("复制全部", "Copy all"));
    m_copy->setObjectName(QStringLiteral("copyButton"));
    connect(m_copy, &QToolButton::clicked, this, &ThinkingLogDialog::copyAll);
    m_clear = bar->addAction(QStringLiteral("delete_sweep"), T::pick("清空推理日志", "Clear thinking log"));
    m_clear->setObjectName(QStringLiteral("clearButton"));
    connect(m_clear, &QToolButton::clicked, this, &ThinkingLogDialog::confirmClear);

    const ColorScheme &scheme = ShellTheme::scheme();
    auto *header = new QWidget(this);
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(24, 8, 24, 8);
    auto *heading = new QLabel(m_texts.heading, header);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    headerColumn->addWidget(heading);
    m_count = new QLabel(header);
    m_count->setObjectName(QStringLiteral("countLabel"));
    m_count->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
    headerColumn->addWidget(m_count);
    column->addWidget(header);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list take the viewport's width; otherwise the wrapped lines would not follow the
    // dialog when it is resized.
    scroll->setWidgetResizable(true);
    m_list = new QWidget(scroll);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(24, 4, 24, 48);
    m_rows->setSpacing(8);
    scroll->setWidget(m_list);
    column->addWidget(scroll, 1);
    // Last, because it writes to m_count, m_list and m_rows, which are created above.
    rebuild();
}

void ThinkingLogDialog::rebuild()
{
    // takeAt() hands over the layout item but not its widget, so the two are freed separately. The
    // stretches are items without a widget, hence the check.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    const QStringList lines = ThinkingLog::logs();
    m_count->setText(QString::number(lines.size()) + m_texts.countSuffix);
    const ColorScheme &scheme = ShellTheme::scheme();
    if (lines.isEmpty()) {
        auto *empty = new QLabel(m_texts.empty, m_list);
        empty->setObjectName(QStringLiteral("emptyText"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
        // Equal stretches above and below keep the notice in the middle of the free height.
        m_rows->addStretch(1);
        m_rows->addWidget(empty);
        m_rows->addStretch(1);
        return;
    }
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const QString &line : lines) {
        auto *card = new QLabel(line, m_list);
        // The style sheet below selects by this name, so the two must change together.
        card->setObjectName(QStringLiteral("logLine"));
        // Left to itself, a QLabel guesses the format, and a log line containing tags would be
        // rendered as rich text instead of shown as written.
        card->setTextFormat(Qt::PlainText);
        card->setWordWrap(true);
        card->setFont(mono);
        card->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        card->setStyleSheet(QStringLiteral("QLabel#logLine { background: %1; border-radius: 8px; "
                                           "padding: 10px; }")
                                .arg(scheme.surfaceContainer.name()));
        m_rows->addWidget(card);
    }
    // Takes up the spare height, so a few cards stay at the top and are not spread over the
    // dialog.
    m_rows->addStretch(1);
}

void ThinkingLogDialog::copyAll()
{
    const QString text = ThinkingLog::getLogsAsString();
    // An empty log ends here, leaving the clipboard with what it held before.
    if (text.isEmpty()) {
        ToastUtils::showWarning(T::pick("没有可复制的推理日志", "No thinking logs to copy"));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    ToastUtils::showInfo(T::pick("已复制全部推理日志", "All thinking logs copied"));
}

// Nothing is removed by the button itself; the log is emptied in the callback handed to
// askConfirmation().
void ThinkingLogDialog::confirmClear()
{
    askConfirmation(this, QStringLiteral("clearThinkingLog"),
                    T::pick("清空推理日志", "Clear thinking log"),
                    m_texts.confirmText, m_texts.confirmAction,
                    [this] {
                        ThinkingLog::clear();
                        // Must follow the clearing: it reads the log again, and with no lines left
                        // it sets the count to 0 and puts the notice in place of the cards.
                        rebuild();
                        ToastUtils::showInfo(T::pick("推理日志已清空", "Thinking log cleared"));
                    },
                    true);
}

} // namespace vanti::ui
