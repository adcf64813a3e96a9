/*
 * Shows one event book's events as a list of cards and lets the user add, edit, delete, clear,
 * merge in and export them. The data, the search text, the expanded cards and the ticked events
 * live in a shared state object; user actions change that state, and a refresh then rebuilds the
 * bars and cards from it. Work that waits runs as coroutines, which hold their own reference to
 * the state and check a guarded pointer before they touch the page again, since the page may be
 * closed meanwhile. Deleting and clearing pass through one shared path that asks for a typed word
 * first. Merging and exporting do their file work on a worker and report failures as toasts.
 */
#include "ui/events/EventBookEditorPage.h"

#include "core/events/EventBookEditorState.h"
#include "core/events/EventChecker.h"
#include "core/events/EventRecord.h"
#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/ShareUtils.h"
#include "core/platform/UserFile.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/shell/SystemOpenUtils.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/common/UrlImagePreview.h"
#include "ui/events/EventEditPage.h"
#include "ui/events/EventPageParts.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// The readable column is laid out with this width, and the one-line descriptions of selection mode
// are shortened against it, so changing it affects both.
constexpr int kColumnWidth = 960;
constexpr int kCardPreviewSize = 28;
// Upper limit handed to the reader of an import file: 16 * 1024 * 1024 = 16,777,216 bytes.
constexpr qint64 kMaxImportBytes = 16 * 1024 * 1024;

// Shared by the bulk delete and the clear dialogs; deleting a single event passes its own,
// differently worded text.
QString wrongWord()
{
    return T::pick("输入的确认词不正确", "The input confirmation word is incorrect");
}

} // namespace

// The order matters: the title bar must exist before buildTitleBar() adds actions to it and before
// buildList() receives it, and the first refresh() needs the bar's buttons, the list and the state
// in place.
EventBookEditorPage::EventBookEditorPage(QString bookId, QWidget *parent)
    : EventListPage(parent), m_state(std::make_shared<EventBookEditorState>(std::move(bookId)))
{
    setObjectName(QStringLiteral("eventBookEditorPage"));
    QVBoxLayout *content = PageTitleBar::layOutPage(this, QString(), &m_titleBar);
    content->setContentsMargins(0, 0, 0, 0);
    buildTitleBar();

    QWidget *column = nullptr;
    QVBoxLayout *columnLayout = addReadableColumn(content, this, kColumnWidth, &column);
    Setup setup;
    setup.listName = QStringLiteral("eventList");
    setup.cardsName = QStringLiteral("eventCards");
    setup.emptyText = T::pick("暂无事件", "No events now");
    buildList(m_titleBar, column, columnLayout, setup);
    // A second way to add an event, placed in the empty view; it starts the same coroutine as the
    // title bar's add button.
    auto *emptyAdd = new QPushButton(ShellTheme::icon(QStringLiteral("add")),
                                     T::pick("添加事件", "Add Event"), emptyView());
    emptyAdd->setObjectName(QStringLiteral("emptyAddButton"));
    connect(emptyAdd, &QPushButton::clicked, this, [this] { start(_addEvent()); });
    addToEmptyView(emptyAdd);

    // Draws the state as it is now, which is the loading view if the state reports that it is
    // loading; reload() then fetches the book and draws again.
    refresh();
    start(reload());
}

EventBookEditorPage::~EventBookEditorPage() = default;

// Stores the three buttons in members because refreshBars() shows and hides them later, so this
// has to run before the first refresh().
void EventBookEditorPage::buildTitleBar()
{
    m_searchButton = m_titleBar->addAction(QStringLiteral("search"), T::pick("搜索", "Search"));
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    connect(m_searchButton, &QToolButton::clicked, this, &EventBookEditorPage::showSearch);
    m_addButton = m_titleBar->addAction(QStringLiteral("add"), T::pick("添加事件", "Add Event"));
    m_addButton->setObjectName(QStringLiteral("addButton"));
    connect(m_addButton, &QToolButton::clicked, this, [this] { start(_addEvent()); });
    m_menuButton = m_titleBar->addAction(QStringLiteral("more"), T::pick("更多", "More"));
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    // The menu is built anew on each click, so its entries fit the state at that moment. The point
    // (0, button height) is the button's lower left corner, which makes the menu open just beneath
    // it.
    connect(m_menuButton, &QToolButton::clicked, this, [this] {
        cardlist::popUp(makeMenu(),
                        m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
}

// Builds the title bar's menu as a child of the page. Each entry carries a fixed, untranslated
// value as its data, so it can be told apart whatever language its text is in.
QMenu *EventBookEditorPage::makeMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("eventBookMenu"));
    // The step is connected with the page as context object, so Qt drops the connection when the
    // page is destroyed and the captured `this` is not used after that.
    auto add = [this, menu](const QString &text, const char *value, auto step) {
        QAction *action = menu->addAction(text);
        action->setData(QLatin1String(value));
        connect(action, &QAction::triggered, this, step);
    };
    // Multi select and clear, along with the separator after them, appear only when the state
    // offers bulk actions; export and import are there either way.
    if (m_state->offersBulkActions()) {
        add(T::pick("多选模式", "Multi Select Mode"), "multi_select",
            [this] { _toggleMultiSelectMode(); });
        add(T::pick("清空事件", "Clear Events"), "clear", [this] { start(_clearEvents()); });
        menu->addSeparator();
    }
    add(T::pick("导出事件书", "Export Event Book"), "export",
        [this] { start(_exportEventBook()); });
    add(T::pick("合并导入事件", "Import and Merge Events"), "import",
        [this] { start(_importAndMergeEvents()); });
    return menu;
}

// Used by the card's menu button and by its context menu. The callbacks keep just the id, not the
// record, so they act on the event as it stands when the entry is chosen.
QMenu *EventBookEditorPage::cardMenu(const QString &eventId)
{
    return editDeleteMenu(
        this, QStringLiteral("eventCardMenu"),
        [this, eventId] {
            // Searches the current events for the id. If the event has gone since the menu was
            // built, the loop ends without a match and no dialog opens.
            for (const Record &event : std::as_const(*m_state).events()) {
                if (EventRecord::textId(event) == eventId) {
                    // _editEvent() takes the record by value, so the coroutine owns a copy and
                    // does not depend on this loop's reference while the dialog is open.
                    start(_editEvent(event));
                    return;
                }
            }
        },
        [this, eventId] { start(_deleteEvent(eventId)); });
}

// Loads the book through the state, then marks the page as loaded and redraws it.
QCoro::Task<void> EventBookEditorPage::reload()
{
    QPointer<EventBookEditorPage> self(this);
    // This copy keeps the state alive until the load has ended, even if the page and its own
    // reference are destroyed during the wait.
    const std::shared_ptr<EventBookEditorState> state = m_state;
    auto loading = state->_loadEventBook();
    co_await std::move(loading);
    // Past this wait the page may no longer exist, so the guard has to be checked before any
    // member is used.
    if (!self)
        co_return;
    m_loaded = true;
    refresh();
}

// A full refresh is needed, because the mode decides both which bars are visible and which kind of
// card is built.
void EventBookEditorPage::_toggleMultiSelectMode()
{
    m_state->_toggleMultiSelectMode();
    refresh();
}

// The search text is kept in the state and not in the page; this and setListQuery() are the list's
// way to it.
QString EventBookEditorPage::listQuery() const
{
    return m_state->query();
}

// Only stores the text; the cards are not redrawn here.
void EventBookEditorPage::setListQuery(const QString &query)
{
    m_state->setQuery(query);
}

// Brings the title, the three buttons and the selection bar in line with the state. It runs on
// every refresh(), also while the book is loading.
void EventBookEditorPage::refreshBars()
{
    const bool selecting = m_state->multiSelectMode();
    m_titleBar->setTitle(T::pick("事件管理 - ", "Event Management - ") + m_state->bookName());
    // The search button gives way to the open search bar and, like the other two buttons, to
    // selection mode.
    m_searchButton->setVisible(!selecting && !searchBar()->isOpen());
    m_addButton->setVisible(!selecting);
    m_menuButton->setVisible(!selecting);
    // Counts the ids ticked in the state, not the ticked cards in view. With three ids selected
    // the bar reads "Selected 3 events".
    const qsizetype ticked = m_state->selectedIds().size();
    showSelection(selecting,
                  T::isChinese() ? QStringLiteral("已选择 %1 项").arg(ticked)
                                 : QStringLiteral("Selected %1 events").arg(ticked),
                  ticked);
}

// The single place that redraws the page from the state: bars first, then either the loading view
// or a new set of cards. Call it, or refreshLater(), after a change to the state that should be
// seen.
void EventBookEditorPage::refresh()
{
    refreshBars();
    // While loading, the function ends here, so no cards are made from a book that is not ready.
    if (m_state->loading()) {
        showLoading();
        return;
    }
    const bool selecting = m_state->multiSelectMode();
    QWidget *host = listHost();
    // Only events that pass the state's filter get a card, and the mode read above picks the same
    // kind of card for the whole pass.
    showCards(m_state->_getFilteredEvents(), [&](const Record &event) {
        return selecting ? makeSelectCard(event, host) : makeCard(event, host);
    });
}

// Builds the normal card: number, title and description, plus both conditions and the background
// preview when expanded. The handlers capture the id by value, because the `event` reference need
// not outlive this call.
QWidget *EventBookEditorPage::makeCard(const Record &event, QWidget *parent)
{
    const ColorScheme &s = ShellTheme::scheme();
    const QString id = EventRecord::textId(event);
    const bool expanded = m_state->isExpanded(id);
    auto *card = new EventCard(parent);
    card->setProperty("eventId", id);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 10, 10, 12);

    auto *header = new QHBoxLayout;
    auto *badge = new QLabel(QLatin1Char('#') + QString::number(EventRecord::eventNumber(event)),
                             card);
    badge->setObjectName(QStringLiteral("eventBadge"));
    badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px;"
                                        "padding: 2px 8px; font-weight: bold;")
                             .arg(s.primaryContainer.name(), s.onPrimaryContainer.name()));
    header->addWidget(badge);
    auto *title = new QLabel(card);
    title->setObjectName(QStringLiteral("eventTitle"));
    // Event text is shown literally; with Qt's automatic format, a title containing markup could
    // be rendered as rich text.
    title->setTextFormat(Qt::PlainText);
    title->setText(EventRecord::text(event, "title"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    // Qt returns -1 as the point size of a font set in pixels, and scaling that would give an
    // invalid size, so such a font is only made bold. A 10 pt font becomes 11.5 pt.
    if (titleFont.pointSizeF() > 0)
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    auto *indicator = new QLabel(card);
    indicator->setObjectName(QStringLiteral("expandIndicator"));
    indicator->setText(expanded ? QStringLiteral("▲") : QStringLiteral("▼"));
    indicator->setStyleSheet(QStringLiteral("color: %1;").arg(s.outline.name()));
    header->addWidget(indicator);
    header->addWidget(cardMenuButton(card, [this, id] { return cardMenu(id); }));
    layout->addLayout(header);

    const QString desp = EventRecord::text(event, "desp");
    auto *description = wrappedLabel(desp, card);
    description->setObjectName(QStringLiteral("eventDescription"));
    if (!expanded) {
        // Two lines at most while collapsed.
        const QFontMetrics metrics(description->font());
        // Limits the label to two lines and 2 spare pixels: with a line spacing of 16 the maximum
        // is 16 * 2 + 2 = 34 pixels. Since the rest is cut off, the full text goes into a tooltip.
        description->setMaximumHeight(metrics.lineSpacing() * 2 + 2);
        PlainText::setToolTip(description, desp);
    }
    // An event without a description gets no empty line in its card.
    description->setVisible(!desp.isEmpty());
    layout->addWidget(description);

    if (expanded) {
        // The condition texts below are made from the event together with the whole book, not the
        // filtered list, so the events are copied into one array. This happens for expanded cards
        // only, which spares collapsed ones the copy.
        const Record events = [this] {
            Record list = Record::array();
            for (const Record &e : std::as_const(*m_state).events())
                list.push_back(e);
            return list;
        }();
        // Adds one row with an icon and selectable text to the card. It captures by reference,
        // which works because it is called only within this block, while those locals exist.
        auto line = [&](const char *icon, const char *name, const QString &text) {
            auto *row = new QHBoxLayout;
            auto *mark = new QLabel(card);
            mark->setPixmap(ShellTheme::icon(QLatin1String(icon), s.primary, 18).pixmap(18, 18));
            row->addWidget(mark, 0, Qt::AlignTop);
            auto *label = wrappedLabel(text, card);
            label->setObjectName(QLatin1String(name));
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            row->addWidget(label, 1);
            layout->addLayout(row);
        };
        line("lock_open", "unlockLine",
             T::pick("解锁条件: ", "Unlock Condition: ") + EventRecord::text(event, "unlockCondition") +
                 QStringLiteral(": ") + EventChecker::getUnlockConditionText(event, events));
        // The key "compeletCondition" must match the spelling used in the record; altering it here
        // alone would make the lookup miss the stored value.
        line("check_circle", "completeLine",
             T::pick("完成条件: ", "Complete Condition: ") +
                 EventRecord::text(event, "compeletCondition") + QStringLiteral(": ") +
                 EventChecker::getCompleteConditionText(event, events));
        const auto background = event.find("backgroundImage");
        // The order of the tests matters: the iterator may be dereferenced only if the key was
        // found, and get_ref() throws if the value is not a string. An empty string gets no
        // preview.
        if (background != event.end() && background->is_string() && !background->get_ref<const std::string &>().empty()) {
            auto *preview = new UrlImagePreview(EventRecord::text(event, "backgroundImage"),
                                                kCardPreviewSize,
                                                T::pick("背景图片:", "Background Image:"), card);
            preview->setObjectName(QStringLiteral("backgroundPreview"));
            layout->addWidget(preview);
        }
    }

    // A refresh builds new cards, so it is put off with refreshLater() and not run from inside the
    // click handler of the card being replaced.
    card->onClick = [this, id] {
        m_state->_toggleExpand(id);
        refreshLater();
    };
    card->onMenu = [this, id](const QPoint &at) { cardlist::popUp(cardMenu(id), at); };
    return card;
}

// Builds the card for selection mode: a tick box, number with title, and a one-line description.
// It has no menu and does not expand; a click on the card ticks or unticks the event.
QWidget *EventBookEditorPage::makeSelectCard(const Record &event, QWidget *parent)
{
    const QString id = EventRecord::textId(event);
    auto *card = new EventCard(parent);
    card->setProperty("eventId", id);
    auto *row = new QHBoxLayout(card);
    auto *box = new QCheckBox(card);
    box->setObjectName(QStringLiteral("selectBox"));
    box->setChecked(m_state->selectedIds().contains(id));
    row->addWidget(box, 0, Qt::AlignTop);
    auto *text = new QVBoxLayout;
    auto *title = new QLabel(card);
    title->setTextFormat(Qt::PlainText);
    title->setText(QLatin1Char('#') + QString::number(EventRecord::eventNumber(event)) +
                   QLatin1Char(' ') + EventRecord::text(event, "title"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    text->addWidget(title);
    auto *desp = new QLabel(card);
    desp->setTextFormat(Qt::PlainText);
    // simplified() turns line breaks and runs of spaces into single spaces, so the description
    // fits on one line before it is shortened.
    const QString full = EventRecord::text(event, "desp").simplified();
    // The text is cut with an ellipsis at a fixed 960 - 120 = 840 pixels, whatever width the card
    // really has; the tooltip holds the whole text.
    desp->setText(QFontMetrics(desp->font()).elidedText(full, Qt::ElideRight, kColumnWidth - 120));
    PlainText::setToolTip(desp, full);
    text->addWidget(desp);
    row->addLayout(text, 1);
    auto toggle = [this, id] {
        m_state->_toggleEventSelection(id);
        refreshLater();
    };
    // clicked is emitted for user clicks and not by setChecked(). The box accepts the mouse click
    // itself, so it does not also reach the card, where it would toggle the selection back.
    connect(box, &QCheckBox::clicked, this, toggle);
    card->onClick = toggle;
    return card;
}

// Opens the event dialog and waits for it to close: without a record it is for a new event, with
// one it edits that event. The dialog shares the page's state object.
QCoro::Task<void> EventBookEditorPage::showEventDialog(std::optional<Record> event)
{
    QPointer<EventBookEditorPage> self(this);
    // The dialog is a child of the page, so closing the page during the wait destroys both; hence
    // each has a guarded pointer that is checked afterwards.
    QPointer<EventEditPage> dialog = new EventEditPage(m_state, std::move(event), this);
    Q_EMIT eventDialogOpened(dialog);
    auto showing = openAndWait(dialog);
    co_await std::move(showing);
    if (dialog)
        dialog->deleteLater();
    // Redraws however the dialog was closed, because its outcome is not passed back here.
    if (self)
        refresh();
}

QCoro::Task<void> EventBookEditorPage::_addEvent()
{
    auto showing = showEventDialog(std::nullopt);
    co_await std::move(showing);
}

QCoro::Task<void> EventBookEditorPage::_editEvent(Record event)
{
    auto showing = showEventDialog(std::move(event));
    co_await std::move(showing);
}

// Common path of the delete and clear actions. `asking` is a task that the caller has already
// started, as QCoro tasks run at once, while `write` is a function, so the write begins only when
// it is called after the question.
QCoro::Task<void>
EventBookEditorPage::writeAfter(QCoro::Task<bool> asking,
                                std::function<QCoro::Task<EventBookStoreResult>()> write)
{
    QPointer<EventBookEditorPage> self(this);
    auto writing =
        writeIfConfirmed(QPointer<QWidget>(this), std::move(asking), std::move(write),
                         T::pick("保存失败: ", "Save failed: "), [self]() -> QCoro::Task<void> {
                             // The page may be gone by the time this runs. The body never
                             // suspends; it is a coroutine only to match the expected return type.
                             if (self)
                                 self->refresh();
                             co_return;
                         });
    co_await std::move(writing);
}

// Asks for the typed word "delete" before removing one event.
QCoro::Task<void> EventBookEditorPage::_deleteEvent(QString eventId)
{
    // The write callback captures this reference and the id by value, so it depends on neither the
    // page nor the card that started it.
    const std::shared_ptr<EventBookEditorState> state = m_state;
    auto deleting =
        writeAfter(askTypedWord(this, T::pick("确认删除", "Confirm Delete"), QString(),
                                T::pick("请输入delete确认", "Please enter the delete word"),
                                QStringLiteral("delete"), T::pick("删除", "Delete"),
                                T::pick("确认词不正确", "Incorrect confirm word")),
                   [state, eventId] { return state->_deleteEvent(eventId); });
    co_await std::move(deleting);
}

QCoro::Task<void> EventBookEditorPage::_deleteSelectedEvents()
{
    const std::shared_ptr<EventBookEditorState> state = m_state;
    // The number is taken before the dialog opens and serves only the question. The write passes
    // no ids: it deletes what the state holds as selected at that time.
    const qsizetype count = state->selectedIds().size();
    auto deleting = writeAfter(
        askTypedWord(
            this, T::pick("确认删除", "Confirm Delete"),
            T::isChinese()
                ? QStringLiteral("确定要删除选中的%1个事件吗？").arg(count)
                : QStringLiteral("Are you sure you want to delete the selected %1 events?")
                      .arg(count),
            T::pick("请输入\"delete\"以确认删除", "Please enter \"delete\" to confirm deletion"),
            QStringLiteral("delete"), T::pick("删除", "Delete"), wrongWord()),
        [state] { return state->_deleteSelectedEvents(); });
    co_await std::move(deleting);
}

// Same path as deleting, but the word to type is "clear" and all events go, whether or not the
// current search shows them.
QCoro::Task<void> EventBookEditorPage::_clearEvents()
{
    const std::shared_ptr<EventBookEditorState> state = m_state;
    auto clearing = writeAfter(
        askTypedWord(
            this, T::pick("确认清空", "Confirm Clear"),
            T::pick("清空将删除所有事件，此操作不可恢复。",
                    "Clearing will delete all events, this operation cannot be restored."),
            T::pick("请输入\"clear\"以确认清空", "Please enter \"clear\" to confirm clearing"),
            QStringLiteral("clear"), T::pick("清空", "Clear"), wrongWord()),
        [state] { return state->_clearEvents(); });
    co_await std::move(clearing);
}

// Runs in steps that can each end the import: pick a file, read and decode it, ask, keep the
// events that are new, store them. Exceptions from any step end in the one handler at the bottom.
QCoro::Task<void> EventBookEditorPage::_importAndMergeEvents()
{
    QPointer<EventBookEditorPage> self(this);
    const std::shared_ptr<EventBookEditorState> state = m_state;
    const QString failed = T::pick("导入失败", "Import Failed") + QStringLiteral(": ");
    try {
        FilePicker::Request request;
        request.title = T::pick("合并导入事件", "Import and Merge Events");
        request.nameFilters = {T::pick("JSON 文件 (*.json)", "JSON files (*.json)")};
        auto picking = FilePicker::openFile(this, request);
        const QString path = co_await std::move(picking);
        // An empty path means that no file was chosen, so the import ends without a message.
        if (!self || path.isEmpty())
            co_return;
        // The file is read and decoded on a worker: a large book never holds the window.
        auto reading = worker::run([path] {
            // This runs off the window's thread, so it uses only the copied path and a static
            // function of the state class, never the page or its state object.
            const UserFile::Reading file = UserFile::readNow(path, kMaxImportBytes);
            if (!file.ok())
                throw VantiError(file.error);
            return EventBookEditorState::readMergeSource(file.bytes);
        });
        const EventBookEditorState::MergeSource source = co_await std::move(reading);
        if (!self)
            co_return;
        // A source with a warning is not merged: the warning is shown and the question never
        // appears.
        if (!source.warning.isEmpty()) {
            ToastUtils::showWarning(source.warning);
            co_return;
        }

        auto *box = new QMessageBox(
            QMessageBox::Question, T::pick("合并事件", "Merge Events"),
            T::pick("来源事件书", "Source Event Book") + QStringLiteral(": ") + source.name +
                QLatin1Char('\n') + T::pick("事件数量", "Event Count") + QStringLiteral(": ") +
                QString::number(source.events.size()) + QLatin1Char('\n') +
                T::pick("只导入新事件", "Only import new events"),
            QMessageBox::NoButton, this);
        box->setObjectName(QStringLiteral("mergeDialog"));
        // The source book's name comes from the imported file, so the text is shown literally and
        // not read as markup.
        box->setTextFormat(Qt::PlainText);
        box->addButton(T::pick("取消", "Cancel"), QMessageBox::RejectRole)
            ->setObjectName(QStringLiteral("cancelButton"));
        QPushButton *merge = box->addButton(T::pick("合并", "Merge"), QMessageBox::AcceptRole);
        merge->setObjectName(QStringLiteral("mergeButton"));
        QPointer<QMessageBox> guard(box);
        auto asking = openAndWait(box);
        co_await std::move(asking);
        // Anything but the merge button counts as a no, including a box that was destroyed with
        // the page.
        const bool yes = guard && guard->clickedButton() == merge;
        if (guard)
            guard->deleteLater();
        if (!self || !yes)
            co_return;

        // Compared after the answer, so against the book as it is now. The question gives the size
        // of the whole source: with 10 events of which 4 are new, it says 10 and the success toast
        // says 4.
        const QList<Record> fresh = state->newEventsOf(source.events);
        if (fresh.isEmpty()) {
            ToastUtils::showInfo(T::pick("没有新的事件需要导入", "No new events to import"));
            co_return;
        }
        auto merging = state->mergeEvents(fresh);
        const EventBookStoreResult written = co_await std::move(merging);
        // The list is redrawn before the result is examined, so it reflects the state after a
        // refused save too.
        if (self)
            refresh();
        if (!written.done) {
            ToastUtils::showError(T::pick("保存失败: ", "Save failed: ") + written.error);
            co_return;
        }
        ToastUtils::showInfo(T::pick("导入成功", "Import Success") + QLatin1Char(' ') +
                             QString::number(fresh.size()) + QLatin1Char(' ') +
                             T::pick("新事件", "new events"));
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "Events could not be merged:" << describeError(e);
        ToastUtils::showError(failed + describeError(e));
    }
}

// Writes the book to a temporary file, reveals it in the system's file view, then offers it for
// sharing. It never touches the page after a wait, so it needs the state reference but no guard on
// the page.
QCoro::Task<void> EventBookEditorPage::_exportEventBook()
{
    const std::shared_ptr<EventBookEditorState> state = m_state;
    try {
        // The text, name and file name are fixed before the first wait, so later edits to the book
        // cannot mix into this export.
        const QString text = state->exportText();
        const QString name = state->bookName();
        const QString path =
            QDir(AppPaths::temporaryDir()).filePath(state->exportFileName(Clock::nowMs()));
        auto writing = worker::run([path, text] {
            QString error;
            // If the write fails without giving a reason, the path stands in as the message, so
            // the failure toast is not left blank.
            if (!AtomicFile::write(path, text.toUtf8(), std::nullopt, &error))
                throw VantiError(error.isEmpty() ? path : error);
        });
        co_await std::move(writing);
        auto revealing = SystemOpenUtils::revealFile(path);
        co_await std::move(revealing);
        ShareOptions options;
        options.text = T::pick("事件书: ", "Event Book: ") + name;
        QList<ShareFile> files{ShareFile::fromFile(path)};
        auto sharing = ShareUtils::shareFiles(std::move(files), std::move(options));
        const ShareResult shared = co_await std::move(sharing);
        // Only a completed share earns the success toast; any other status ends quietly, although
        // the file has been written by then.
        if (shared.status == ShareResultStatus::success)
            ToastUtils::showInfo(T::pick("导出成功", "Export Success"));
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "The event book could not be exported:" << describeError(e);
        ToastUtils::showError(T::pick("导出失败", "Export Failed") + QStringLiteral(": ") +
                              describeError(e));
    }
}

} // namespace vanti::ui
