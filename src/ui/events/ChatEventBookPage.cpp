/*
 * Builds the event book settings of one chat and keeps the controls in step with a shared
 * ChatEventBookState, which holds the data and does the saving. A user's click starts a coroutine
 * that calls the state, redraws the page from it and reports the outcome when the save ends.
 * refresh() carries the state into the widgets and builds the event rows anew. The coroutines hold
 * the state by shared pointer and watch the page through a QPointer, because the page can close
 * while a save is still running.
 */
#include "ui/events/ChatEventBookPage.h"

#include "core/events/EventChecker.h"
#include "core/events/EventRecord.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/common/UrlImagePreview.h"
#include "ui/events/EventPageParts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace vanti::ui {

namespace {

constexpr int kChatPageWidth = 900;
constexpr int kRowPreviewSize = 28;

// A switch with its label at the left.
QWidget *switchRow(const QString &label, const QString &subtitle, ToggleSwitch *toggle,
                   QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    auto *texts = new QVBoxLayout;
    auto *title = new QLabel(label, row);
    texts->addWidget(title);
    if (!subtitle.isEmpty()) {
        auto *sub = new QLabel(subtitle, row);
        sub->setWordWrap(true);
        sub->setStyleSheet(
            QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
        texts->addWidget(sub);
    }
    layout->addLayout(texts, 1);
    // The callers make the switch without a parent; from here on the row owns it and deletes it
    // with itself.
    toggle->setParent(row);
    layout->addWidget(toggle);
    return row;
}

} // namespace

ChatEventBookPage::ChatEventBookPage(Record chatRecord, std::function<void()> onClosed,
                                     QWidget *parent)
    : QWidget(parent), m_state(std::make_shared<ChatEventBookState>(std::move(chatRecord))),
      m_onClosed(std::move(onClosed))
{
    setObjectName(QStringLiteral("chatEventBookPage"));
    QVBoxLayout *content =
        PageTitleBar::layOutPage(this, T::pick("事件书设置", "Event book settings"), &m_titleBar);
    content->setContentsMargins(0, 0, 0, 0);
    m_reset = m_titleBar->addAction(QStringLiteral("restore"),
                                    T::pick("重置事件记录", "Reset event record"));
    m_reset->setObjectName(QStringLiteral("resetButton"));
    connect(m_reset, &QToolButton::clicked, this, [this] { start(askReset()); });

    QWidget *column = nullptr;
    QVBoxLayout *columnLayout = addReadableColumn(content, this, kChatPageWidth, &column);
    m_body = new QStackedWidget(column);
    m_loading = new QWidget(m_body);
    (new QVBoxLayout(m_loading))->addWidget(new BusySpinner(m_loading), 0, Qt::AlignCenter);
    m_body->addWidget(m_loading);

    auto *scroll = new QScrollArea(m_body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_content = new QWidget(scroll);
    auto *form = new QVBoxLayout(m_content);
    form->setContentsMargins(16, 8, 16, 16);
    m_enable = new ToggleSwitch;
    m_enable->setObjectName(QStringLiteral("enableSwitch"));
    form->addWidget(switchRow(T::pick("启用事件书", "Enable event book"), QString(), m_enable,
                              m_content));
    // `clicked` comes only from the user, whereas `toggled` would also follow the setChecked()
    // calls in refresh() and turn each redraw into another save. The other switches of the page
    // are connected in the same way for the same reason.
    connect(m_enable, &QCheckBox::clicked, this, [this](bool on) { start(setEnabled(on)); });

    // Everything that matters only with the event book switched on sits in this one widget, so
    // refresh() hides or shows it with a single call.
    m_enabledPart = new QWidget(m_content);
    auto *enabled = new QVBoxLayout(m_enabledPart);
    enabled->setContentsMargins(0, 0, 0, 0);
    m_autoDetect = new ToggleSwitch;
    m_autoDetect->setObjectName(QStringLiteral("autoDetectSwitch"));
    enabled->addWidget(switchRow(T::pick("AI检测事件完成", "AI detect event complete"),
                                 T::pick("调用总结模型判断，会多一次AI调用",
                                         "Call summary model to determine, will call AI once"),
                                 m_autoDetect, m_enabledPart));
    connect(m_autoDetect, &QCheckBox::clicked, this,
            [this](bool on) { start(setAutoDetect(on)); });
    m_noBook = new QLabel(T::pick("没有可用的事件书，请先创建事件书",
                                  "No event book available, please create event book first"),
                          m_enabledPart);
    m_noBook->setObjectName(QStringLiteral("noBookText"));
    m_noBook->setWordWrap(true);
    enabled->addWidget(m_noBook);
    m_pickerLabel = new QLabel(T::pick("选择事件书", "Select event book"), m_enabledPart);
    enabled->addWidget(m_pickerLabel);
    m_books = new QComboBox(m_enabledPart);
    m_books->setObjectName(QStringLiteral("bookPicker"));
    m_books->setFocusPolicy(Qt::StrongFocus);
    // `activated` reports only a choice made by the user, so refilling the picker in refresh()
    // selects no book. The item's data is the book id that refresh() stored with the name.
    connect(m_books, &QComboBox::activated, this, [this](int index) {
        start(selectBook(m_books->itemData(index).toString()));
    });
    enabled->addWidget(m_books);
    m_events = new QWidget(m_enabledPart);
    m_events->setObjectName(QStringLiteral("eventRows"));
    auto *rows = new QVBoxLayout(m_events);
    rows->setContentsMargins(0, 8, 0, 0);
    rows->setSpacing(8);
    enabled->addWidget(m_events);
    form->addWidget(m_enabledPart);
    form->addStretch(1);
    scroll->setWidget(m_content);
    // The scroll area must be the second page of the stack, after the spinner: refresh() turns to
    // it by index 1.
    m_body->addWidget(scroll);
    columnLayout->addWidget(m_body, 1);

    // m_loaded is still false here, so this call only shows the spinner and hides the reset
    // button. The form appears with the second refresh, after open() has ended.
    refresh();
    QPointer<ChatEventBookPage> self(this);
    const std::shared_ptr<ChatEventBookState> state = m_state;
    // The lambda captures nothing and takes both pointers as parameters, because a coroutine
    // copies its parameters into its own frame. Captures would stay in the lambda object, which is
    // gone at the end of this statement while the coroutine may still be waiting.
    start([](std::shared_ptr<ChatEventBookState> state,
             QPointer<ChatEventBookPage> self) -> QCoro::Task<void> {
        auto opening = state->open();
        co_await std::move(opening);
        if (!self)
            co_return;
        self->m_loaded = true;
        self->refresh();
    }(state, self));
}

ChatEventBookPage::~ChatEventBookPage()
{
    // Exactly once, whatever happened while the page was open.
    if (auto closed = std::exchange(m_onClosed, {}))
        closed();
}

void ChatEventBookPage::start(QCoro::Task<void> task)
{
    startPageStep(this, std::move(task), {});
}

void ChatEventBookPage::tell(const ChatEventBookState::Saved &saved)
{
    if (saved.refused)
        ToastUtils::showWarning(saved.text);
    else
        ToastUtils::showInfo(saved.text);
}

// Takes a save that is already under way: a QCoro task runs from the moment it is made up to its
// first wait. The page must be alive at the call; after the wait it may be gone, so it is tested
// again before any use.
QCoro::Task<void> ChatEventBookPage::run(QCoro::Task<ChatEventBookState::Saved> saving)
{
    QPointer<ChatEventBookPage> self(this);
    // The save goes on in the state when the page closes meanwhile: it is held until it ends.
    const std::shared_ptr<ChatEventBookState> state = m_state;
    // Comes before the wait, so the controls show at once what the state has changed so far and do
    // not lag until the save ends.
    refresh();
    ChatEventBookState::Saved saved;
    try {
        saved = co_await std::move(saving);
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "The event book settings were not stored:"
                                  << describeError(e);
        // An error is logged and shown even when the page has closed meanwhile, as neither step
        // needs the page; only the signal does.
        ToastUtils::showError(T::pick("保存失败: ", "Save failed: ") + describeError(e));
        if (self)
            Q_EMIT saveFinished();
        co_return;
    }
    if (!self)
        co_return;
    tell(saved);
    Q_EMIT saveFinished();
}

QCoro::Task<void> ChatEventBookPage::setEnabled(bool on)
{
    auto running = run(m_state->setEnabled(on));
    co_await std::move(running);
}

QCoro::Task<void> ChatEventBookPage::setAutoDetect(bool on)
{
    auto running = run(m_state->setAutoDetect(on));
    co_await std::move(running);
}

QCoro::Task<void> ChatEventBookPage::selectBook(QString bookId)
{
    QPointer<ChatEventBookPage> self(this);
    const std::shared_ptr<ChatEventBookState> state = m_state;
    auto selecting = state->selectBook(std::move(bookId));
    if (self)
        refresh();
    // Stays empty when the save throws, so the error toast is not followed by a toast about the
    // outcome.
    std::optional<ChatEventBookState::Saved> saved;
    try {
        saved = co_await std::move(selecting);
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("保存失败: ", "Save failed: ") + describeError(e));
    }
    if (saved)
        tell(*saved);
    if (self && saved)
        Q_EMIT saveFinished();
}

QCoro::Task<void> ChatEventBookPage::setFlag(QString eventId, QString flag, bool value)
{
    auto running = run(m_state->setFlag(std::move(eventId), std::move(flag), value));
    co_await std::move(running);
}

// Resets in three steps: the user types the word, the state may still refuse, and only then are
// the records cleared. Leaving at either of the first two steps changes nothing.
QCoro::Task<void> ChatEventBookPage::askReset()
{
    QPointer<ChatEventBookPage> self(this);
    const std::shared_ptr<ChatEventBookState> state = m_state;
    const QString name = state->selectedBookName();
    const QString quote = QStringLiteral("\"");
    auto asking = askTypedWord(
        this, T::pick("确认重置", "Confirm Reset"),
        T::isChinese() ? QStringLiteral("您即将重置事件书") + quote + name + quote +
                             QStringLiteral("的所有事件记录，重置后进度将会丢失")
                       : QStringLiteral("You are about to reset all event records for event book ") +
                             quote + name + quote +
                             QStringLiteral(", resetting will result in lost progress"),
        T::isChinese() ? QStringLiteral("请输入\"reset\"以确认重置")
                       : QStringLiteral("Please enter \"reset\" to confirm reset"),
        QStringLiteral("reset"), T::pick("重置", "Reset"), T::pick("输入不正确", "Input incorrect"));
    // The wait for the dialog comes first in this test, so `self` is read after it and tells
    // whether the page outlived the question.
    if (!co_await std::move(asking) || !self)
        co_return;
    // Asked after the dialog and not before it, because the state may have changed while the
    // question was open.
    const QString refusal = state->resetRefusal();
    if (!refusal.isEmpty()) {
        ToastUtils::showWarning(refusal);
        co_return;
    }
    // The reset starts on this line. Its toast follows without waiting for the save, and run()
    // then redraws the rows and reports how the save went.
    auto resetting = state->resetBook();
    ToastUtils::showInfo(T::pick("事件记录已重置", "Event record reset success"));
    auto running = run(std::move(resetting));
    co_await std::move(running);
}

void ChatEventBookPage::refresh()
{
    const ChatEventBookState &state = *m_state;
    if (!m_loaded) {
        m_body->setCurrentWidget(m_loading);
        m_reset->hide();
        return;
    }
    m_body->setCurrentIndex(1);
    m_reset->setVisible(state.selectedBookId().has_value());
    m_enable->setChecked(state.enabled());
    m_enabledPart->setVisible(state.enabled());
    m_autoDetect->setChecked(state.autoDetect());
    const bool noBooks = state.books().isEmpty();
    m_noBook->setVisible(noBooks);
    m_books->setVisible(!noBooks);
    m_pickerLabel->setVisible(!noBooks);
    {
        // Clearing and refilling moves the current index several times. The blocker keeps those
        // steps from anyone listening to the picker, and the braces lift it once the right book is
        // set.
        const QSignalBlocker blocker(m_books);
        m_books->clear();
        for (const Record &book : state.books()) {
            // The tests go from the outside in, so each key is read only after its holder has been
            // found. A book with no `meta`, a `meta` that is not an object or a null name gets the
            // unnamed label.
            const bool named = book.contains("meta") && book["meta"].is_object() &&
                               book["meta"].contains("name") && !book["meta"]["name"].is_null();
            m_books->addItem(named ? EventRecord::text(book["meta"], "name")
                                   : T::pick("未命名事件书", "Unnamed Event Book"),
                             EventRecord::textId(book));
        }
        const std::optional<QString> selected = state.selectedBookId();
        // findData() answers -1 for an id that is not in the list, so a selected book that no
        // longer exists leaves the picker blank, just as no selection does.
        m_books->setCurrentIndex(selected ? m_books->findData(*selected) : -1);
    }
    // Rows last only until the next refresh. What must outlive them, such as which ones are open,
    // is therefore kept by event id in m_expanded and not in the widgets.
    clearLayout(m_events->layout());
    for (const Record &event : state.events())
        m_events->layout()->addWidget(makeRow(event, m_events));
    // Hidden when there are no events, so that its top margin takes up no room in the form.
    m_events->setVisible(!state.events().isEmpty());
    // Sent only after a full redraw; the early return for the spinner skips it.
    Q_EMIT refreshed();
}

QWidget *ChatEventBookPage::makeRow(const Record &event, QWidget *parent)
{
    const ColorScheme &s = ShellTheme::scheme();
    const ChatEventBookState &state = *m_state;
    const QString id = EventRecord::textId(event);
    // The flags are looked up in the state by event id, while the title, texts and conditions come
    // from the event record itself.
    const bool active = state.flag(id, "is_active");
    const bool complete = state.flag(id, "is_complete");
    auto *card = new EventCard(parent);
    card->setProperty("eventId", id);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 8, 14, 10);
    auto *header = new QHBoxLayout;
    auto *badge = new QLabel(QLatin1Char('#') + QString::number(EventRecord::eventNumber(event)),
                             card);
    badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px;"
                                        "padding: 1px 6px; font-weight: bold;")
                             .arg(s.primaryContainer.name(), s.onPrimaryContainer.name()));
    header->addWidget(badge);
    auto *title = new QLabel(card);
    title->setObjectName(QStringLiteral("eventTitle"));
    // Without this a QLabel guesses the format, and a title that looks like markup would be
    // rendered instead of shown as written.
    title->setTextFormat(Qt::PlainText);
    title->setText(EventRecord::text(event, "title"));
    QFont font = title->font();
    font.setBold(active);
    title->setFont(font);
    if (complete)
        title->setStyleSheet(QStringLiteral("color: %1;").arg(s.outline.name()));
    header->addWidget(title, 1);
    layout->addLayout(header);
    auto *subtitle = PlainText::label(state.subtitle(id), card);
    subtitle->setObjectName(QStringLiteral("eventSubtitle"));
    subtitle->setStyleSheet(
        QStringLiteral("color: %1;").arg((active ? s.primary : s.outline).name()));
    layout->addWidget(subtitle);

    if (m_expanded.contains(id)) {
        // Only the two condition texts need the whole list as one array, so it is put together for
        // open rows alone.
        Record bookEvents = Record::array();
        for (const Record &e : state.events())
            bookEvents.push_back(e);
        layout->addWidget(wrappedLabel(EventRecord::text(event, "desp"), card));
        auto line = [&](const char *icon, const char *name, const QString &text) {
            auto *row = new QHBoxLayout;
            auto *mark = new QLabel(card);
            mark->setPixmap(ShellTheme::icon(QLatin1String(icon), s.primary, 18).pixmap(18, 18));
            row->addWidget(mark, 0, Qt::AlignTop);
            auto *label = wrappedLabel(text, card);
            label->setObjectName(QLatin1String(name));
            row->addWidget(label, 1);
            layout->addLayout(row);
        };
        line("lock_open", "unlockLine",
             T::pick("解锁条件: ", "Unlock Condition: ") +
                 EventChecker::getUnlockConditionText(event, bookEvents));
        line("check_circle", "completeLine",
             T::pick("完成条件: ", "Complete Condition: ") +
                 EventChecker::getCompleteConditionText(event, bookEvents));
        const QString background = EventRecord::text(event, "backgroundImage");
        if (!background.isEmpty()) {
            auto *preview = new UrlImagePreview(background, kRowPreviewSize,
                                                T::pick("背景图片:", "Background Image:"), card);
            preview->setObjectName(QStringLiteral("backgroundPreview"));
            layout->addWidget(preview);
        }
        // This helper runs only inside makeRow, so it may capture by reference. The click handler
        // within it lives as long as the switch and so copies `id` and `flag`; `flag` is a bare
        // pointer, which stays valid because the callers pass string literals.
        auto flagSwitch = [&](const QString &label, const char *flag, const char *name) {
            auto *toggle = new ToggleSwitch;
            toggle->setObjectName(QLatin1String(name));
            toggle->setChecked(state.flag(id, flag));
            connect(toggle, &QCheckBox::clicked, this, [this, id, flag](bool on) {
                start(setFlag(id, QLatin1String(flag), on));
            });
            return switchRow(label, QString(), toggle, card);
        };
        auto *pair = new QHBoxLayout;
        pair->addWidget(flagSwitch(T::pick("已解锁", "Unlocked"), "is_unlocked", "unlockedSwitch"));
        pair->addWidget(flagSwitch(T::pick("已完成", "Completed"), "is_complete", "completeSwitch"));
        layout->addLayout(pair);
        layout->addWidget(flagSwitch(T::pick("进行中", "In progress"), "is_active", "activeSwitch"));
    }
    card->onClick = [this, id] {
        // remove() tells whether the id was in the set: an open row closes here, and a closed one
        // falls through to the insert and opens.
        if (!m_expanded.remove(id))
            m_expanded.insert(id);
        // The refresh replaces the rows, including the card whose click is being handled, so it is
        // queued until the handler has returned. With the page as context, the call is dropped if
        // the page is destroyed first.
        QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
    };
    return card;
}

} // namespace vanti::ui
