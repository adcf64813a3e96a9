/*
 * Shows a fixed list of messages and a live log as two tabs of cards, with one copy button for
 * whichever is selected. The constructor copies the messages, counts their tokens and fills the
 * context list once; the log is fetched again from its callback whenever its tab is built or
 * copied. Tab clicks go through setSelectedTab to rebuild, which refreshes the log if needed, then
 * the heading and summary, and picks either the list or the empty-state label. Token counts have
 * to exist before the context list is built, and the log lines before the summary is written.
 */
#include "ui/ai/ContextDebugDialog.h"

#include "core/ai/tokens/TokenCounter.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Notifier.h"
#include "ui/ai/ContextCardDelegate.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Height in pixels of the blank row that ends a filled list.
constexpr int kEndMargin = 80;

// The first selector is the class name with each "::" written as "--", as Qt style sheets require,
// so renaming the class or its namespace silently drops that rule. The "#" selectors match the
// object names set in the constructor and in makeEmptyText, and [segment="true"] matches a dynamic
// property of the two tab buttons. The text is read as Latin-1, so keep it to plain ASCII.
const char *kStyle = R"(
vanti--ui--ContextDebugDialog { background: #101010; }
QWidget#appBar { background: #000000; }
QWidget#strip { background: #000000; border-top: 1px solid #202020; }
QLabel { color: #ffffff; }
QLabel#summary { color: #bdbdbd; }
QLabel#emptyText { color: #9e9e9e; font-size: 15px; }
QToolButton { color: #ffffff; background: transparent; border: none; padding: 6px 10px; font-size: 15px; }
QToolButton:hover { background: #222222; border-radius: 6px; }
QPushButton[segment="true"] { color: #bdbdbd; background: #1c1c1c; border: 1px solid #333333;
    padding: 6px 10px; font-weight: normal; }
QPushButton[segment="true"]:checked { color: #ffffff; background: #3a3a3a; font-weight: bold; }
QListView { background: #101010; border: none; }
QScrollBar:vertical { background: #101010; width: 12px; }
QScrollBar::handle:vertical { background: #5a5a5a; min-height: 32px; border-radius: 4px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
)";

QListView *makeList(QWidget *parent, QStandardItemModel *model)
{
    auto *view = new QListView(parent);
    view->setModel(model);
    // setItemDelegate does not take ownership, so the view is also made the delegate's parent and
    // deletes it.
    view->setItemDelegate(new ContextCardDelegate(view));
    // One card can be taller than the viewport; scrolling by whole items would make its lower part
    // hard to reach.
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // An always present scroll bar keeps the viewport's width constant. If it came and went, the
    // card heights, which depend on that width, would change with it.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lays the rows out again on a resize, so the delegate is asked for heights at the new width.
    view->setResizeMode(QListView::Adjust);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFocusPolicy(Qt::NoFocus);
    // Each card has its own height; with uniform sizes the view would apply one item's size to all
    // rows.
    view->setUniformItemSizes(false);
    view->setWordWrap(true);
    return view;
}

QLabel *makeEmptyText(QWidget *parent, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("emptyText"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// Only SpacerRole is set, which makes the delegate answer with this height and paint nothing.
// Without flags the row can be neither selected nor edited.
QStandardItem *spacerItem()
{
    auto *item = new QStandardItem;
    item->setData(kEndMargin, ContextCardDelegate::SpacerRole);
    item->setFlags(Qt::NoItemFlags);
    return item;
}

} // namespace

// The log source is only stored here, not called, since the context tab is shown first. It has to
// stay callable for as long as the dialog is open.
ContextDebugDialog::ContextDebugDialog(const QList<Record> &messages, LogSource logSource,
                                       QWidget *parent)
    : QDialog(parent), m_messages(messages), m_logSource(std::move(logSource))
{
    setObjectName(QStringLiteral("contextDebugDialog"));
    setModal(true);
    setWindowTitle(T::pick("上下文与推理日志", "Context and thinking log"));
    setStyleSheet(QString::fromLatin1(kStyle));
    setAttribute(Qt::WA_StyledBackground, true);

    // Each message is counted once, when the dialog opens.
    const TokenCounter &counter = TokenCounter::instance();
    // Entry i belongs to message i. The message list is const, so the two stay in step for the
    // dialog's lifetime.
    _messageTokens.reserve(m_messages.size());
    for (const Record &message : m_messages)
        _messageTokens.append(counter.countMessageTokens(json::getString(message, "role"),
                                                         json::getString(message, "content")));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *appBar = new QWidget(this);
    appBar->setObjectName(QStringLiteral("appBar"));
    appBar->setAttribute(Qt::WA_StyledBackground, true);
    auto *bar = new QHBoxLayout(appBar);
    bar->setContentsMargins(8, 6, 8, 6);
    // The stretches keep the buttons apart; the two tabs touch, as one segmented control, and
    // the bar fits a window of 400 px.
    bar->setSpacing(0);
    auto *closeButton = new QToolButton(appBar);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setText(QStringLiteral("✕"));
    closeButton->setToolTip(T::pick("关闭", "Close"));
    // Closing goes through reject(), which ends the exec() loop in show().
    connect(closeButton, &QToolButton::clicked, this, &QDialog::reject);

    auto *contextButton = new QPushButton(T::pick("上下文消息", "Context messages"), appBar);
    auto *logButton = new QPushButton(T::pick("推理日志", "Thinking log"), appBar);
    m_contextButton = contextButton;
    m_logButton = logButton;
    contextButton->setObjectName(QStringLiteral("contextTabButton"));
    logButton->setObjectName(QStringLiteral("logTabButton"));
    auto *segments = new QButtonGroup(this);
    segments->setExclusive(true);
    // The button ids are handed out in list order and must equal the Tab values: context gets 0,
    // log gets 1. setSelectedTab receives these ids directly, so reordering the list means
    // changing the enum too.
    int id = ContextTab;
    for (QPushButton *button : {contextButton, logButton}) {
        button->setProperty("segment", true);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        // Wide enough for the bold face it takes when selected.
        QFont bold = button->font();
        bold.setBold(true);
        // The extra 24 px cover the style sheet's 10 px padding and 1 px border on both sides, 22
        // px together. A label 100 px wide in bold gives a minimum of 124, so the text does not
        // shift or clip when the selection changes.
        button->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(button->text()) + 24);
        segments->addButton(button, id++);
    }
    contextButton->setChecked(true);
    // idClicked is emitted for user clicks only, so the setChecked call inside setSelectedTab does
    // not call back into it.
    connect(segments, &QButtonGroup::idClicked, this, &ContextDebugDialog::setSelectedTab);

    auto *copyButton = new QToolButton(appBar);
    copyButton->setObjectName(QStringLiteral("copyButton"));
    copyButton->setText(T::pick("复制", "Copy"));
    copyButton->setToolTip(T::pick("复制", "Copy"));
    connect(copyButton, &QToolButton::clicked, this, &ContextDebugDialog::copyCurrentTab);

    bar->addWidget(closeButton);
    bar->addStretch(1);
    bar->addWidget(contextButton);
    bar->addWidget(logButton);
    bar->addStretch(1);
    bar->addWidget(copyButton);
    root->addWidget(appBar);

    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("strip"));
    strip->setAttribute(Qt::WA_StyledBackground, true);
    auto *stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(16, 8, 16, 8);
    m_heading = new QLabel(strip);
    m_heading->setObjectName(QStringLiteral("heading"));
    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    m_heading->setFont(headingFont);
    m_summary = new QLabel(strip);
    m_summary->setObjectName(QStringLiteral("summary"));
    stripLayout->addWidget(m_heading);
    stripLayout->addStretch(1);
    stripLayout->addWidget(m_summary);
    root->addWidget(strip);

    m_pages = new QStackedWidget(this);
    m_contextModel = new QStandardItemModel(this);
    m_logModel = new QStandardItemModel(this);
    m_contextList = makeList(m_pages, m_contextModel);
    m_contextList->setObjectName(QStringLiteral("contextList"));
    m_logList = makeList(m_pages, m_logModel);
    m_logList->setObjectName(QStringLiteral("logList"));
    m_contextEmpty =
        makeEmptyText(m_pages, T::pick("没有可用的上下文记录，\n请发送消息后再查看",
                                       "No context messages, please send message first"));
    m_logEmpty = makeEmptyText(m_pages, T::pick("没有推理日志记录，\n请发送消息后再查看",
                                                "No thinking log, please send message first"));
    // The casts give the braced list one element type; a mix of QListView and QLabel pointers
    // could not be deduced.
    for (QWidget *page :
         {static_cast<QWidget *>(m_contextList), static_cast<QWidget *>(m_contextEmpty),
          static_cast<QWidget *>(m_logList), static_cast<QWidget *>(m_logEmpty)})
        m_pages->addWidget(page);
    root->addWidget(m_pages, 1);

    // Built once, because the messages cannot change. rebuild() then sets the labels and the
    // visible page, and must come last as it uses all the widgets created above.
    buildContextList();
    rebuild();
}

// The dialog lives on the stack and exec() blocks, so the messages and the source are needed only
// until this returns. Without a parent window there is no geometry to copy and a fixed size is
// used.
void ContextDebugDialog::show(QWidget *parent, const QList<Record> &messages, LogSource logSource)
{
    QWidget *window = parent ? parent->window() : nullptr;
    ContextDebugDialog dialog(messages, std::move(logSource), window);
    if (window)
        dialog.setGeometry(window->geometry());
    else
        dialog.resize(960, 720);
    dialog.exec();
}

void ContextDebugDialog::setSelectedTab(int tab)
{
    // Any value other than LogTab selects the context tab, so 7 is treated as 0. The button is
    // checked before the early return, which keeps it right for callers in code as well as for
    // clicks. Selecting the current tab again does not fetch the log anew.
    const int wanted = tab == LogTab ? LogTab : ContextTab;
    (wanted == LogTab ? m_logButton : m_contextButton)->setChecked(true);
    if (_selectedTab == wanted)
        return;
    _selectedTab = wanted;
    rebuild();
}

// The index must be valid for the message list: the fallback computes a count that was not stored,
// but still reads the message at i.
qsizetype ContextDebugDialog::tokensAt(qsizetype i) const
{
    if (i >= 0 && i < _messageTokens.size())
        return _messageTokens.at(i);
    const Record &message = m_messages.at(i);
    return TokenCounter::instance().countMessageTokens(json::getString(message, "role"),
                                                       json::getString(message, "content"));
}

// Asks the counter about the context as a whole instead of adding up the stored counts, so do not
// assume it equals the sum shown on the cards. It is computed anew on each call.
qsizetype ContextDebugDialog::totalTokens() const
{
    return TokenCounter::instance().countContextTokens(m_messages);
}

QString ContextDebugDialog::totalLine() const
{
    // Without the vocabulary the counts are estimates (bytes / 4), and the line says so.
    if (!TokenCounter::instance().hasEncoding())
        return T::pick("总tokens约为: %1 (估算值，cl100k_base不可用)",
                       "Total tokens: %1 (estimated, cl100k_base unavailable)")
            .arg(totalTokens());
    return T::pick("总tokens约为: %1 (按cl100k_base计算)", "Total tokens: %1 (cl100k_base)")
        .arg(totalTokens());
}

QString ContextDebugDialog::headingText() const
{
    return _selectedTab == LogTab ? T::pick("推理过程日志", "Thinking log proceed")
                                  : T::pick("最后消息上下文", "Last context");
}

// The log count is that of the last buildLogList(), not a fresh read of the source. Before the log
// tab is first shown, no lines are held.
QString ContextDebugDialog::summaryText() const
{
    if (_selectedTab == LogTab)
        return T::pick("%1条日志", "%1 logs").arg(m_logLines.size());
    return QStringLiteral("~ ") + totalLine();
}

void ContextDebugDialog::rebuild()
{
    // Has to run first: both the summary and the choice of page below read the lines it fetches.
    if (_selectedTab == LogTab)
        buildLogList();
    m_heading->setText(headingText());
    m_summary->setText(summaryText());
    // The cast gives both branches of the conditional a common type, as a label pointer and a list
    // pointer have none.
    if (_selectedTab == LogTab)
        m_pages->setCurrentWidget(m_logLines.isEmpty() ? static_cast<QWidget *>(m_logEmpty)
                                                       : m_logList);
    else
        m_pages->setCurrentWidget(m_messages.isEmpty() ? static_cast<QWidget *>(m_contextEmpty)
                                                       : m_contextList);
}

void ContextDebugDialog::buildContextList()
{
    m_contextModel->clear();
    const QString roleLabel = T::pick("角色：", "Role:");
    const QString contentLabel = T::pick("内容：", "Content:");
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        const Record &message = m_messages.at(i);
        // The item's text is its display role, which the delegate draws as the card's body.
        auto *item = new QStandardItem(contentLabel + QLatin1Char(' ') +
                                       json::getString(message, "content"));
        // The explicit QString matters where "+" yields a string builder expression, which setData
        // could not take as a QVariant.
        item->setData(QString(roleLabel + QLatin1Char(' ') + json::getString(message, "role")),
                      ContextCardDelegate::TitleRole);
        item->setData(QStringLiteral("tokens: %1").arg(tokensAt(i)), ContextCardDelegate::NoteRole);
        item->setFlags(Qt::ItemIsEnabled);
        m_contextModel->appendRow(item);
    }
    // With no messages the model stays empty, and rebuild() shows the empty-state label in place
    // of the list.
    if (!m_messages.isEmpty())
        m_contextModel->appendRow(spacerItem());
}

void ContextDebugDialog::buildLogList()
{
    // Calling an empty std::function throws, so a dialog without a source gets an empty log
    // instead.
    m_logLines = m_logSource ? m_logSource() : QStringList();
    const int scroll = m_logList->verticalScrollBar()->value();
    m_logModel->clear();
    for (const QString &line : std::as_const(m_logLines)) {
        auto *item = new QStandardItem(line);
        item->setFlags(Qt::ItemIsEnabled);
        m_logModel->appendRow(item);
    }
    if (!m_logLines.isEmpty())
        m_logModel->appendRow(spacerItem());
    m_logList->verticalScrollBar()->setValue(scroll);
}

// Gives one block per message, blocks separated by a blank line, and the total at the end. In
// English a block reads "Role: user", "Content: hi", "tokens: N" on three lines, with N taken from
// the same stored count as the card's note.
QString ContextDebugDialog::contextCopyText() const
{
    const QString roleLabel = T::pick("角色: ", "Role: ");
    const QString contentLabel = T::pick("内容: ", "Content: ");
    QStringList blocks;
    blocks.reserve(m_messages.size());
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        const Record &message = m_messages.at(i);
        blocks << roleLabel + json::getString(message, "role") + QLatin1Char('\n') + contentLabel +
                      json::getString(message, "content") + QLatin1Char('\n') +
                      QStringLiteral("tokens: %1").arg(tokensAt(i));
    }
    const QString joined = blocks.join(QStringLiteral("\n\n"));
    // Each block holds at least its labels, so the joined text is empty only when there are no
    // messages; the total line is then left out too.
    if (joined.isEmpty())
        return QString();
    return joined + QStringLiteral("\n\n") + totalLine();
}

void ContextDebugDialog::copyCurrentTab()
{
    if (_selectedTab == LogTab) {
        // Fetched again rather than taken from the shown lines, so the copy can hold lines added
        // since the tab was built.
        const QString logs = (m_logSource ? m_logSource() : QStringList()).join(QLatin1Char('\n'));
        // Tests the joined text, not the number of lines: a single blank line also counts as
        // nothing to copy. The clipboard keeps its content in that case, as it does for an empty
        // context below.
        if (logs.isEmpty()) {
            Notifier::instance().warning(
                T::pick("没有可复制的推理日志", "No thinking logs to copy"));
            return;
        }
        QGuiApplication::clipboard()->setText(logs);
        Notifier::instance().info(T::pick("已复制全部推理日志", "All thinking logs copied"));
        return;
    }
    const QString text = contextCopyText();
    if (text.isEmpty()) {
        Notifier::instance().warning(
            T::pick("没有可复制的上下文消息", "No context messages to copy"));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    Notifier::instance().info(T::pick("已复制全部上下文消息", "All context messages copied"));
}

} // namespace vanti::ui
