/*
 * Lays out the context rows with placeholder counts, then has the token counts made on a worker
 * thread and written into the labels when they come back. The labels, the count list and the row
 * list share one order, so index i means the same row in all three. "Copy all" does not wait for
 * the worker: if the counts are not there yet, it makes them itself on the UI thread and shows
 * them before it builds the text.
 */
#include "ui/groupchat/GroupContextDialog.h"

#include "core/ai/tokens/TokenCounter.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace vanti::ui {

namespace {

// The token counts, the cards and the copied text all take the content from here, so they work on
// the same string.
QString contentOf(const Record &row)
{
    return json::toText(json::valueOrNull(row, "content"));
}

} // namespace

// Touches no member of the dialog, which lets it run on the worker. An early click on "Copy all"
// can run it on the UI thread at the same time, so whatever it calls has to stand two callers.
GroupContextDialog::Counts GroupContextDialog::count(const QList<Record> &rows)
{
    const TokenCounter &counter = TokenCounter::instance();
    Counts counts;
    for (const Record &row : rows)
        counts.rows << counter.countMessageTokens(json::getString(row, "role"), contentOf(row));
    // The total comes from a call over the whole list, not from adding up the row counts, so the
    // two need not agree.
    counts.total = counter.countContextTokens(rows);
    return counts;
}

QString GroupContextDialog::copyText(const QList<Record> &rows, const Counts &counts)
{
    QStringList parts;
    for (int i = 0; i < rows.size(); ++i) {
        // value(i) gives 0 where the counts hold no entry for a row, so counts shorter than the
        // rows do not fail here.
        parts << T::pick("角色: ", "Role: ") + json::getString(rows[i], "role") +
                     T::pick("\n内容: ", "\nContent: ") + contentOf(rows[i]) +
                     QStringLiteral("\ntokens: ") + QString::number(counts.rows.value(i));
    }
    const QString joined = parts.join(QStringLiteral("\n\n"));
    // Without rows nothing is joined, and the total line is left off too; copyAll() takes the
    // empty text as its sign to warn.
    if (joined.isEmpty())
        return {};
    return joined + QStringLiteral("\n\n") + T::pick("总tokens约为: ", "Total tokens: ") +
           QString::number(counts.total) + T::pick(" (按cl100k_base计算)", " (cl100k_base)");
}

GroupContextDialog::GroupContextDialog(QList<Record> rows, QWidget *parent)
    : QDialog(parent), m_rows(std::move(rows))
{
    setObjectName(QStringLiteral("groupContextDialog"));
    setWindowTitle(T::pick("最后消息上下文", "Last context"));
    resize(560, 640);
    auto *layout = new QVBoxLayout(this);

    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(T::pick("最后消息上下文", "Last context"), this);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    titleRow->addWidget(title, 1);
    m_total = new QLabel(QStringLiteral("~ … Tokens"), this);
    m_total->setObjectName(QStringLiteral("totalTokens"));
    m_total->setForegroundRole(QPalette::PlaceholderText);
    titleRow->addWidget(m_total);
    layout->addLayout(titleRow);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(500);
    auto *content = new QWidget;
    m_cards = new QVBoxLayout(content);
    if (m_rows.isEmpty()) {
        auto *empty = new QLabel(T::pick("没有可用的上下文记录，\n请发送消息后再查看",
                                         "No context messages, please send message first"),
                                 content);
        empty->setObjectName(QStringLiteral("emptyContext"));
        empty->setAlignment(Qt::AlignCenter);
        m_cards->addWidget(empty, 1);
    }
    for (const Record &row : std::as_const(m_rows)) {
        auto *card = new QFrame(content);
        card->setObjectName(QStringLiteral("contextCard"));
        card->setFrameShape(QFrame::StyledPanel);
        auto *cardLayout = new QVBoxLayout(card);
        auto *head = new QHBoxLayout;
        // The label is rich text for the bold role, so the role is escaped; a "<" in it would
        // otherwise be read as markup.
        auto *role = new QLabel(T::pick("角色：", "Role:") + QStringLiteral(" <b>") +
                                    json::getString(row, "role").toHtmlEscaped() +
                                    QStringLiteral("</b>"),
                                card);
        role->setTextFormat(Qt::RichText);
        head->addWidget(role, 1);
        auto *tokens = new QLabel(QStringLiteral("tokens: …"), card);
        // Appended in row order, because showCounts() finds the label of row i at index i.
        m_rowCounts << tokens;
        head->addWidget(tokens);
        cardLayout->addLayout(head);
        auto *text = new QLabel(T::pick("内容：", "Content:") + u' ' + contentOf(row), card);
        // Message text may hold tags; a label left to detect the format itself could render them
        // instead of showing them.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        cardLayout->addWidget(text);
        m_cards->addWidget(card);
    }
    m_cards->addStretch(1);
    // Set after the cards are in the layout; the scroll area then owns the content widget, which
    // was made without a parent.
    scroll->setWidget(content);
    layout->addWidget(scroll);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_copy = new QPushButton(T::pick("复制全部", "Copy all"), this);
    m_copy->setObjectName(QStringLiteral("copyAllButton"));
    auto *close = new QPushButton(T::pick("关闭", "Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(m_copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(m_copy, &QPushButton::clicked, this, &GroupContextDialog::copyAll);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // Started last, when the labels it will fill exist. Dropping the task does not cancel the
    // coroutine.
    auto counting = countRows();
    Q_UNUSED(counting);
}

QCoro::Task<void> GroupContextDialog::countRows()
{
    // The dialog can be deleted while the worker counts, so no member may be touched after the
    // wait until this pointer is checked.
    QPointer<GroupContextDialog> self(this);
    // The worker gets a list of its own and does not depend on the dialog's member staying alive.
    const QList<Record> rows = m_rows;
    auto future = QtConcurrent::run([rows] { return count(rows); });
    Counts counts = co_await std::move(future);
    if (!self)
        co_return;
    m_counts = std::move(counts);
    // If "Copy all" has counted in the meantime, this writes the labels again and counted() is
    // emitted a second time.
    showCounts();
}

// Expects m_counts to be filled already; the flag set here keeps copyAll() from counting again.
void GroupContextDialog::showCounts()
{
    m_counted = true;
    m_total->setText(QStringLiteral("~ ") + QString::number(m_counts.total) +
                     QStringLiteral(" Tokens"));
    for (int i = 0; i < m_rowCounts.size(); ++i)
        m_rowCounts[i]->setText(QStringLiteral("tokens: ") + QString::number(m_counts.rows.value(i)));
    Q_EMIT counted();
}

void GroupContextDialog::copyAll()
{
    // Counts in place when the worker has not finished. With no rows this is skipped, and the
    // empty text leads to the warning.
    if (!m_counted && !m_rows.isEmpty()) {
        m_counts = count(m_rows);
        showCounts();
    }
    const QString text = copyText(m_rows, m_counts);
    if (text.isEmpty()) {
        ToastUtils::showWarning(T::pick("没有可复制的上下文消息", "No context messages to copy"));
        return;
    }
    QApplication::clipboard()->setText(text);
    ToastUtils::showInfo(T::pick("已复制全部上下文消息", "All context messages copied"));
}

} // namespace vanti::ui
