/*
 * Shows the stored event books as a list of cards and edits their meta in a modal form. The page
 * keeps no books of its own: the list, search text, expanded cards and ticked ids live in a shared
 * state object, and refresh() redraws the bars and cards from it. A change goes to the state as a
 * task that yields a result with `done` and `error`, and the list is then loaded again through
 * reload(). Tasks hold the state by shared pointer and watch the page by QPointer, because the
 * page can be destroyed while a dialog, file read or write is pending. After each wait the page
 * must be checked before its members are touched.
 */
#include "ui/events/EventBookSettingsPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/UserFile.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitle.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/events/EventBookEditorPage.h"
#include "ui/events/EventPageParts.h"
#include "ui/settings/SettingsHooks.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kLibraryColumnWidth = 960;
constexpr int kDespLines = 10;
// Upper bound handed to the import's file read: 16 * 1024 * 1024 = 16777216 bytes. The product is
// computed as int, where it fits, and widened to qint64 afterwards.
constexpr qint64 kMaxBookBytes = 16 * 1024 * 1024;
// Side of the square import button in pixels. The button's size, its position and the free room
// below the last card are all derived from it, so they stay in step when it changes.
constexpr int kImportButtonSize = 56;

using Library = EventBookLibraryState;

// Makes one line edit of the form. The parent owns it, and `name` becomes the object name, read as
// Latin-1, so it must stay plain ASCII or Latin-1 text.
QLineEdit *formField(const QString &text, const QString &hint, const char *name, QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(QLatin1String(name));
    field->setPlaceholderText(hint);
    return field;
}

} // namespace

// ---- The add and edit form ----

EventBookForm::EventBookForm(const std::optional<Record> &book, Write write, QWidget *parent)
    : QDialog(parent), m_write(std::move(write))
{
    setObjectName(QStringLiteral("eventBookForm"));
    const bool adding = !book.has_value();
    // The callback holds a bare `this`. It starts save() as a detached task, since a plain
    // callback cannot wait for the write to end.
    const FormScreenParts parts = layOutFormScreen(
        this,
        adding ? T::pick("添加事件书", "Add Event Book") : T::pick("编辑事件书", "Edit Event Book"),
        QSize(820, 640), QSize(480, 420), 760,
        [this] { runDetached(save(), lcUi, QStringLiteral("Saving an event book")); });
    m_save = parts.save;
    m_save->setText(T::pick("保存", "Save"));
    QWidget *column = parts.column;
    QVBoxLayout *form = parts.form;
    // An empty record stands in for the missing book, so the fields below can be filled the same
    // way in both forms. It has to be a named local: `shown` is a reference, and both branches of
    // the choice must be existing objects for it to bind without a copy.
    const Record none = Record::object();
    const Record &shown = adding ? none : *book;

    // The book's name, in both forms: "Event Name" is the label of an event's own name.
    form->addWidget(makeBoldLabel(T::pick("名称", "Name"), column));
    m_name = formField(adding ? QString() : Library::metaText(shown, "name"),
                       T::pick("请输入事件书名称", "Please enter the event book name"), "nameField",
                       column);
    form->addWidget(m_name);
    form->addWidget(makeBoldLabel(T::pick("作者", "Author"), column));
    m_author = formField(Library::metaText(shown, "author"),
                         T::pick("请输入作者名称（可选）", "Please enter the author name (optional)"),
                         "authorField", column);
    form->addWidget(m_author);
    form->addWidget(makeBoldLabel(T::pick("作者链接", "Author Link"), column));
    m_link = formField(Library::metaText(shown, "author_link"),
                       T::pick("请输入作者链接（HTTP或mailto）",
                               "Please enter the author link (HTTP or mailto)"),
                       "linkField", column);
    form->addWidget(m_link);
    const QString despLabel = T::pick("事件书说明", "Event Book Description");
    m_desp = new TextareaWithFullScreen(column);
    m_desp->setObjectName(QStringLiteral("despArea"));
    m_desp->setLabel(despLabel);
    m_desp->setHint(T::pick("请输入事件书说明", "Please enter the event book description"));
    m_desp->setMaxLines(kDespLines);
    m_desp->setText(Library::metaText(shown, "desp"));
    form->addWidget(m_desp);
    form->addStretch(1);
    m_name->setFocus();
}

// Takes the texts exactly as typed, without trimming. save() passes this one snapshot to both the
// check and the writer, so typing during the write cannot change what is being written.
EventBookLibraryState::Form EventBookForm::form() const
{
    return {m_name->text(), m_author->text(), m_link->text(), m_desp->text()};
}

// Checks the fields, then waits for the writer and closes the form only on success. A call made
// while a write is running returns at once and emits nothing; the other paths emit saveFinished()
// as long as the form still exists.
QCoro::Task<void> EventBookForm::save()
{
    if (m_saving)
        co_return;
    const EventBookLibraryState::Form fields = form();
    const QString warning = Library::checkForm(fields);
    if (!warning.isEmpty()) {
        ToastUtils::showWarning(warning);
        Q_EMIT saveFinished();
        co_return;
    }
    // Set after the check, so a refused form can be saved again straight away. From here until the
    // result arrives, further presses of the button are dropped.
    m_saving = true;
    QPointer<EventBookForm> self(this);
    auto writing = m_write(fields);
    const EventBookStoreResult written = co_await std::move(writing);
    // The form may have been destroyed during the write. In that case even m_saving is gone, so
    // the task ends without touching any member or emitting a signal.
    if (!self)
        co_return;
    // Cleared before the result is looked at, so that after a failed write the user can correct
    // the fields and press the button again.
    m_saving = false;
    if (written.done)
        accept();
    else
        ToastUtils::showError(T::pick("保存失败: ", "Save failed: ") + written.error);
    Q_EMIT saveFinished();
}

// ---- The library page ----

EventBookSettingsPage::EventBookSettingsPage(QWidget *parent)
    : EventListPage(parent), m_state(std::make_shared<EventBookLibraryState>())
{
    setObjectName(QStringLiteral("eventBookSettingsPage"));
    QVBoxLayout *content = PageTitleBar::layOutPage(
        this, T::pick("事件书管理", "Event Book Management"), &m_titleBar);
    content->setContentsMargins(0, 0, 0, 0);
    buildTitleBar();

    QWidget *column = nullptr;
    QVBoxLayout *columnLayout = addReadableColumn(content, this, kLibraryColumnWidth, &column);
    Setup setup;
    setup.listName = QStringLiteral("eventBookList");
    setup.cardsName = QStringLiteral("eventBookCards");
    setup.emptyText = T::pick("没有事件书", "No event book");
    setup.searchHint = T::pick("搜索事件书...", "Search event book...");
    // Room under the last card, so that the import button does not cover it.
    setup.roomBelowCards = kImportButtonSize + 32;
    buildList(m_titleBar, column, columnLayout, setup);

    const ColorScheme &s = ShellTheme::scheme();
    // The floating import button; on the desktop its long press is its tooltip.
    m_importButton = new QToolButton(this);
    m_importButton->setObjectName(QStringLiteral("importButton"));
    m_importButton->setIcon(ShellTheme::icon(QStringLiteral("import"), s.onPrimary));
    m_importButton->setIconSize(QSize(26, 26));
    m_importButton->setFixedSize(kImportButtonSize, kImportButtonSize);
    m_importButton->setToolTip(T::pick("导入JSON创建新的事件书", "Import as new event book"));
    m_importButton->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border-radius: 16px; }")
            .arg(s.primary.name()));
    connect(m_importButton, &QToolButton::clicked, this,
            [this] { start(_importAsNewEventBook()); });

    refresh();
    start(reload());
}

EventBookSettingsPage::~EventBookSettingsPage() = default;

// Adds the buttons once; refreshBars() decides later which of them show. The handlers that return
// a task go through start(), while the mode switch and the search are plain calls.
void EventBookSettingsPage::buildTitleBar()
{
    m_multiSelectButton =
        m_titleBar->addAction(QStringLiteral("select_all"), T::pick("多选模式", "Multi Select Mode"));
    m_multiSelectButton->setObjectName(QStringLiteral("multiSelectButton"));
    connect(m_multiSelectButton, &QToolButton::clicked, this,
            &EventBookSettingsPage::_toggleMultiSelectMode);
    m_clearButton =
        m_titleBar->addAction(QStringLiteral("delete_sweep"), T::pick("清空", "Clear All"));
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    connect(m_clearButton, &QToolButton::clicked, this, [this] { start(_clearEventBooks()); });
    m_addButton = m_titleBar->addAction(QStringLiteral("add"), T::pick("添加事件书", "Add Event Book"));
    m_addButton->setObjectName(QStringLiteral("addButton"));
    connect(m_addButton, &QToolButton::clicked, this, [this] { start(_addEventBook()); });
    m_searchButton = m_titleBar->addAction(QStringLiteral("search"), T::pick("搜索", "Search"));
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    connect(m_searchButton, &QToolButton::clicked, this, &EventBookSettingsPage::showSearch);
}

void EventBookSettingsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeImportButton();
}

// Puts the button 24 pixels from the right and bottom edges, above the bottom bar if that is
// visible. In a page of 1000 by 700 it lands at (920, 620); with a bar 60 high it moves up to
// (920, 560). It has no layout to hold it, so this must run again after each change of the page's
// size or of the bar.
void EventBookSettingsPage::placeImportButton()
{
    const QWidget *bar = bottomBar();
    const int bottom = bar->isVisible() ? bar->height() : 0;
    m_importButton->move(width() - kImportButtonSize - 24,
                         height() - kImportButtonSize - 24 - bottom);
    // The list is a sibling laid over the same area, so the button is brought to the top of the
    // stacking order to stay visible and clickable.
    m_importButton->raise();
}

// Loads the books into the state and redraws twice, before and after the wait. The local copy of
// the shared pointer keeps the state alive until loading ends, even if the page is destroyed
// meanwhile.
QCoro::Task<void> EventBookSettingsPage::reload()
{
    QPointer<EventBookSettingsPage> self(this);
    const std::shared_ptr<EventBookLibraryState> state = m_state;
    // A QCoro task starts running when it is called, not when it is awaited. The refresh on the
    // next line therefore comes after the load has begun and can find the state loading.
    auto loading = state->_loadEventBooks();
    refresh(); // the spinner while the store is read
    co_await std::move(loading);
    if (!self)
        co_return;
    m_loaded = true;
    refresh();
}

// Serves for both entering and leaving the mode, as leaveSelectMode() ends here too. It flips the
// mode, so a caller that wants to leave must be sure the mode is on.
void EventBookSettingsPage::_toggleMultiSelectMode()
{
    m_state->_toggleMultiSelectMode();
    refresh();
}

QString EventBookSettingsPage::listQuery() const
{
    return m_state->query();
}

// Stores the text without redrawing; the new filter takes effect in the list at the next
// refresh().
void EventBookSettingsPage::setListQuery(const QString &query)
{
    m_state->setQuery(query);
}

// Derives the visibility of every title button from the state. In multi-select mode all four are
// hidden and the selection display takes over; outside it, the two bulk buttons also need the
// state's consent and the search button hides while the search bar is open.
void EventBookSettingsPage::refreshBars()
{
    const bool selecting = m_state->multiSelectMode();
    const bool bulk = !selecting && m_state->offersBulkActions();
    m_multiSelectButton->setVisible(bulk);
    m_clearButton->setVisible(bulk);
    m_addButton->setVisible(!selecting);
    m_searchButton->setVisible(!selecting && !searchBar()->isOpen());
    const qsizetype ticked = m_state->selectedIds().size();
    showSelection(selecting,
                  T::isChinese() ? QStringLiteral("已选择 %1 项").arg(ticked)
                                 : QStringLiteral("Selected %1 items").arg(ticked),
                  ticked);
    // Must follow showSelection(), because the button's height on the page depends on whether the
    // bottom bar is visible.
    placeImportButton();
}

// The bars are updated first, so they are current even when loading ends the method early.
// Otherwise the filtered books are drawn with one kind of card for the whole list, chosen by the
// mode.
void EventBookSettingsPage::refresh()
{
    refreshBars();
    if (m_state->loading()) {
        showLoading();
        return;
    }
    const bool selecting = m_state->multiSelectMode();
    QWidget *host = listHost();
    showCards(m_state->_getFilteredEventBooks(), [&](const Record &book) {
        return selecting ? makeSelectCard(book, host) : makeCard(book, host);
    });
}

QMenu *EventBookSettingsPage::cardMenu(const QString &bookId)
{
    return editDeleteMenu(
        this, QStringLiteral("eventBookCardMenu"),
        [this, bookId] {
            // The book is looked up when the entry is chosen, not when the menu is built, so an
            // edit starts from the record the state holds at that moment. If the id is no longer
            // there, nothing happens.
            if (const Record *book = m_state->bookWithId(bookId))
                start(_editEventBook(*book));
        },
        [this, bookId] { start(deleteBook(bookId)); });
}

// Builds a card from the record and the state's expanded flag. Collapsed cards get just the header
// row. The handlers capture the id and link by value, since the `book` reference need not outlive
// this call.
QWidget *EventBookSettingsPage::makeCard(const Record &book, QWidget *parent)
{
    const ColorScheme &s = ShellTheme::scheme();
    const QString id = Library::bookId(book);
    const bool expanded = m_state->isExpanded(id);
    auto *card = new EventCard(parent);
    card->setProperty("bookId", id);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 8, 8, 10);

    auto *header = new QHBoxLayout;
    auto *name = new QLabel(card);
    name->setObjectName(QStringLiteral("bookName"));
    // A QLabel guesses by default whether its text is rich text. Forcing plain text makes a name
    // such as "<b>x</b>" appear as written.
    name->setTextFormat(Qt::PlainText);
    name->setText(Library::bookName(book));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    header->addWidget(name, 1);
    header->addWidget(cardMenuButton(card, [this, id] { return cardMenu(id); }));
    auto *open = new QToolButton(card);
    open->setObjectName(QStringLiteral("openEditorButton"));
    open->setIcon(ShellTheme::icon(QStringLiteral("forward")));
    open->setAutoRaise(true);
    open->setToolTip(T::pick("编辑事件", "Edit Events"));
    connect(open, &QToolButton::clicked, this, [this, id] { openEditor(id); });
    header->addWidget(open);
    layout->addLayout(header);

    if (expanded) {
        const QString author = Library::metaText(book, "author");
        const QString link = Library::metaText(book, "author_link");
        auto iconLabel = [&](const char *icon) {
            auto *mark = new QLabel(card);
            mark->setPixmap(ShellTheme::icon(QLatin1String(icon), s.outline, 18).pixmap(18, 18));
            return mark;
        };
        // Captures by reference, which is fine because it is called within makeCard(). The click
        // handler inside it outlives the call and so copies `link`.
        auto linkButton = [&](const QString &text, bool elide) {
            auto *button = new QPushButton(card);
            button->setObjectName(QStringLiteral("authorLink"));
            button->setFlat(true);
            button->setCursor(Qt::PointingHandCursor);
            // A link shown as its own text is cut to 600 pixels with "…" at the end, so a long
            // address cannot stretch the card. The tooltip and the click still use the full link.
            const QString shownText =
                elide ? QFontMetrics(button->font()).elidedText(text, Qt::ElideRight, 600) : text;
            button->setText(shownText);
            PlainText::setToolTip(button, link);
            button->setStyleSheet(
                QStringLiteral("QPushButton { color: %1; text-decoration: underline; border: none;"
                               " padding: 0; text-align: left; }")
                    .arg(s.primary.name()));
            connect(button, &QPushButton::clicked, this, [this, link] { _launchURL(link); });
            return button;
        };
        // Three cases share the row: with author and link, the author's name is the clickable
        // text; with an author alone it is a plain label; with a link alone the link itself is
        // shown. With neither, the row is left out.
        if (!author.isEmpty() || !link.isEmpty()) {
            auto *row = new QHBoxLayout;
            row->addWidget(iconLabel("open_in"));
            if (!author.isEmpty() && !link.isEmpty()) {
                row->addWidget(linkButton(author, false));
            } else if (!author.isEmpty()) {
                auto *label = wrappedLabel(T::pick("作者: ", "Author: ") + QStringLiteral(": ") + author,
                                           card);
                label->setObjectName(QStringLiteral("authorLine"));
                row->addWidget(label);
            } else {
                row->addWidget(linkButton(link, true));
            }
            row->addStretch(1);
            layout->addLayout(row);
        }
        const QString desp = Library::metaText(book, "desp");
        if (!desp.isEmpty()) {
            auto *row = new QHBoxLayout;
            row->addWidget(iconLabel("list"), 0, Qt::AlignTop);
            auto *label = wrappedLabel(desp, card);
            label->setObjectName(QStringLiteral("bookDescription"));
            row->addWidget(label, 1);
            layout->addLayout(row);
        }
    }
    // The click changes the state and then asks for the redraw through refreshLater(), instead of
    // calling refresh() from inside the handler of a card that the redraw concerns.
    card->onClick = [this, id] {
        m_state->_toggleExpand(id);
        refreshLater();
    };
    card->onMenu = [this, id](const QPoint &at) { cardlist::popUp(cardMenu(id), at); };
    return card;
}

// The multi-select form of a card, with just a check box and the name. The tick is taken from the
// state when the card is built, so the selection survives a redraw.
QWidget *EventBookSettingsPage::makeSelectCard(const Record &book, QWidget *parent)
{
    const QString id = Library::bookId(book);
    auto *card = new EventCard(parent);
    card->setProperty("bookId", id);
    auto *row = new QHBoxLayout(card);
    auto *box = new QCheckBox(card);
    box->setObjectName(QStringLiteral("selectBox"));
    box->setChecked(m_state->selectedIds().contains(id));
    row->addWidget(box);
    auto *name = new QLabel(card);
    name->setTextFormat(Qt::PlainText);
    name->setText(Library::bookName(book));
    row->addWidget(name, 1);
    auto toggle = [this, id] {
        m_state->_toggleEventBookSelection(id);
        refreshLater();
    };
    // The box and the rest of the card share one handler, which toggles the id in the state.
    // `clicked` reports user clicks and not setChecked(), so setting the initial tick can never
    // toggle the selection.
    connect(box, &QCheckBox::clicked, this, toggle);
    card->onClick = toggle;
    return card;
}

void EventBookSettingsPage::openEditor(const QString &bookId)
{
    auto *editor = new EventBookEditorPage(bookId);
    // The library reads its books again when the editor is gone.
    connect(editor, &QObject::destroyed, this, [this] { start(reload()); });
    Q_EMIT editorOpened(editor);
    AppNavigator::pushOrShow(editor, size());
}

// Opens the form, waits until it closes and reloads if it was accepted. Without a book it is the
// add form, with one the edit form.
QCoro::Task<void> EventBookSettingsPage::showForm(std::optional<Record> book)
{
    QPointer<EventBookSettingsPage> self(this);
    const std::shared_ptr<EventBookLibraryState> state = m_state;
    // The form writes before it closes, so that a failed write leaves what was typed on screen.
    EventBookForm::Write write = [state, book](EventBookLibraryState::Form fields) {
        return book ? state->editBook(*book, std::move(fields)) : state->addBook(std::move(fields));
    };
    QPointer<EventBookForm> form = new EventBookForm(book, std::move(write), this);
    Q_EMIT formOpened(form);
    auto asking = openAndWait(form);
    const int code = co_await std::move(asking);
    // The form is a child of the page and may already have been deleted with it, hence the check.
    // It stands before the early return, so a cancelled form is released too.
    if (form)
        form->deleteLater();
    if (!self || code != QDialog::Accepted)
        co_return;
    auto reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<void> EventBookSettingsPage::_addEventBook()
{
    auto showing = showForm(std::nullopt);
    co_await std::move(showing);
}

// Takes the record by value: the caller passes one found inside the state, and this copy stays
// valid if the list is loaded again while the form is open.
QCoro::Task<void> EventBookSettingsPage::_editEventBook(Record book)
{
    auto showing = showForm(std::move(book));
    co_await std::move(showing);
}

// Shared path of the single, selected and clear deletions. All three use the same failure prefix
// and hand the reload to writeIfConfirmed() as the step that follows.
QCoro::Task<void>
EventBookSettingsPage::writeAfter(QCoro::Task<bool> asking,
                                  std::function<QCoro::Task<EventBookStoreResult>()> write)
{
    QPointer<EventBookSettingsPage> self(this);
    auto writing =
        writeIfConfirmed(QPointer<QWidget>(this), std::move(asking), std::move(write),
                         T::pick("删除失败: ", "Delete failed: "), [self]() -> QCoro::Task<void> {
                             if (!self)
                                 co_return;
                             auto reloading = self->reload();
                             co_await std::move(reloading);
                         });
    co_await std::move(writing);
}

QCoro::Task<void> EventBookSettingsPage::deleteBook(QString bookId)
{
    const std::shared_ptr<EventBookLibraryState> state = m_state;
    auto deleting = writeAfter(
        askTypedWord(
            this, T::pick("确认删除", "Confirm Delete"), QString(),
            T::pick("请输入 \"delete\" 以确认删除", "Please enter \"delete\" to confirm deleting"),
            QStringLiteral("delete"), T::pick("删除", "Delete"),
            T::pick("输入的确认词不正确", "The input confirmation word is incorrect")),
        [state, bookId] { return state->deleteBook(bookId); });
    co_await std::move(deleting);
}

QCoro::Task<void> EventBookSettingsPage::_deleteSelectedEventBooks()
{
    const std::shared_ptr<EventBookLibraryState> state = m_state;
    // Counted before the question and used for its text alone. The write passes no ids; which
    // books go is left to the state's own selection when it runs.
    const qsizetype count = state->selectedIds().size();
    auto deleting = writeAfter(
        askConfirm(
            this, QStringLiteral("deleteSelectedDialog"), T::pick("确认删除", "Confirm Delete"),
            T::isChinese()
                ? QStringLiteral("确定要删除选中的 %1 本事件书吗？").arg(count)
                : QStringLiteral("Are you sure you want to delete the selected %1 event books?")
                      .arg(count),
            T::pick("确定", "Confirm")),
        [state] { return state->_deleteSelectedEventBooks(); });
    co_await std::move(deleting);
}

QCoro::Task<void> EventBookSettingsPage::_clearEventBooks()
{
    const std::shared_ptr<EventBookLibraryState> state = m_state;
    auto clearing = writeAfter(
        askTypedWord(
            this, T::pick("确认清空", "Confirm Clear"),
            T::pick("清空将删除所有数据，此操作不可恢复。",
                    "Clearing will delete all data, this operation cannot be restored."),
            T::pick("请输入 \"clear\" 以确认清空", "Please enter \"clear\" to confirm clearing"),
            QStringLiteral("clear"), T::pick("确定", "Confirm"),
            T::pick("确认词不正确", "Incorrect confirm word")),
        [state] { return state->_clearEventBooks(); });
    co_await std::move(clearing);
}

// Picks a file, reads it off the page's code path in a worker, asks with the name and event count,
// then writes and reloads. Cancelling the picker or the question ends quietly, and a warning from
// the parsed file ends it with a toast. Errors thrown on the way share the handler at the end.
QCoro::Task<void> EventBookSettingsPage::_importAsNewEventBook()
{
    // Both are declared outside the try block because the handler needs `self` as well.
    QPointer<EventBookSettingsPage> self(this);
    const std::shared_ptr<EventBookLibraryState> state = m_state;
    try {
        FilePicker::Request request;
        request.title = T::pick("导入JSON创建新的事件书", "Import as new event book");
        request.nameFilters = {T::pick("JSON 文件 (*.json)", "JSON files (*.json)")};
        auto picking = FilePicker::openFile(this, request);
        const QString path = co_await std::move(picking);
        if (!self || path.isEmpty())
            co_return;
        // The worker gets its own copy of the path and touches no widget or page member, so it
        // does not depend on the page staying alive.
        auto reading = worker::run([path] {
            const UserFile::Reading file = UserFile::readNow(path, kMaxBookBytes);
            if (!file.ok())
                throw VantiError(file.error);
            return Library::readImport(file.bytes);
        });
        Library::ImportSource source = co_await std::move(reading);
        if (!self)
            co_return;
        if (!source.warning.isEmpty()) {
            ToastUtils::showWarning(source.warning);
            co_return;
        }
        auto asking = askConfirm(
            this, QStringLiteral("importDialog"), T::pick("创建新事件书", "Create New Event Book"),
            T::pick("事件书: ", "Event Book: ") + source.name + QLatin1Char('\n') +
                T::pick("事件数量", "Event Count") + QStringLiteral(": ") +
                QString::number(source.eventCount) + QLatin1Char('\n') +
                T::pick("确定要使用导入的JSON创建一个新的事件书吗？新的事件书将使用名称: ",
                        "Are you sure you want to create a new event book using the imported "
                        "JSON? The new event book will be created with the name: ") +
                source.name,
            T::pick("确定", "Confirm"));
        // The wait is evaluated before `self`, so the page is checked as it is after the dialog
        // closed. Swapping the two operands would test it too early.
        if (!co_await std::move(asking) || !self)
            co_return;
        // The book is moved out of `source`, so this has to come after the question, and
        // `source.book` must not be used again.
        auto importing = state->importAsNew(std::move(source.book));
        const EventBookStoreResult written = co_await std::move(importing);
        if (!self)
            co_return;
        // Turns a reported failure into an exception, so that it gets the same log line, message
        // and reload as a failed read.
        if (!written.done)
            throw VantiError(written.error);
        ToastUtils::showInfo(T::pick("成功创建新事件书", "Successfully created new event book"));
        auto reloading = reload();
        co_await std::move(reloading);
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "An event book could not be imported:" << describeError(e);
        ToastUtils::showError(T::pick("导入失败: ", "Import failed: ") + describeError(e));
        // C++ does not allow co_await inside a catch handler, so the reload is started as a task
        // of its own. The message above appears even if the page is gone, but the reload needs the
        // page.
        if (self)
            start(reload());
    }
}

// Two failures are told apart: openUrl() returning false names the link, while an exception, from
// working out the target or from opening it, gives its own reason. Neither leaves this method,
// which runs from a button's click handler.
void EventBookSettingsPage::_launchURL(const QString &link)
{
    try {
        if (!SettingsHooks::openUrl(Library::launchTarget(link)))
            ToastUtils::showError(T::pick("无法打开链接: ", "Cannot open link: ") + link);
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("打开链接出错: ", "Open link error: ") + describeError(e));
    }
}

} // namespace vanti::ui
