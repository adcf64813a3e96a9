#include "ui/events/EventBookSettingsPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/UserFile.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitle.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/events/EventBookEditorPage.h"
#include "ui/events/EventPageParts.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/shell/AppNavigator.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kLibraryColumnWidth = 960;
constexpr int kDespLines = 10;
constexpr qint64 kMaxBookBytes = 16 * 1024 * 1024;
constexpr int kImportButtonSize = 56;

using Library = EventBookLibraryState;

QLineEdit *formField(const QString &text, const QString &hint, const char *name, QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(QLatin1String(name));
    field->setPlaceholderText(hint);
    return field;
}

} // namespace

// ---- The add and edit form ----

EventBookForm::EventBookForm(const std::optional<Record> &book, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("eventBookForm"));
    const bool adding = !book.has_value();
    const FormScreenParts parts = layOutFormScreen(
        this, adding ? T::pick("添加事件书", "Add Event Book") : T::pick("编辑事件书", "Edit Event Book"),
        QSize(820, 640), QSize(480, 420), 760, [this] { save(); });
    m_save = parts.save;
    m_save->setText(T::pick("保存", "Save"));
    QWidget *column = parts.column;
    QVBoxLayout *form = parts.form;
    const Record none = Record::object();
    const Record &shown = adding ? none : *book;

    form->addWidget(makeBoldLabel(adding ? T::pick("名称", "Name") : T::pick("事件名称", "Event Name"),
                                  column));
    m_name = formField(adding ? QString() : Library::metaText(shown, "name"),
                       adding ? T::pick("请输入事件书名称", "Please enter the event book name")
                              : T::pick("请输入事件名称", "Please enter the event name"),
                       "nameField", column);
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

EventBookLibraryState::Form EventBookForm::form() const
{
    return {m_name->text(), m_author->text(), m_link->text(), m_desp->text()};
}

void EventBookForm::save()
{
    const QString warning = Library::checkForm(form());
    if (!warning.isEmpty()) {
        ToastUtils::showWarning(warning);
        return;
    }
    accept();
}

// ---- The library page ----

EventBookSettingsPage::EventBookSettingsPage(QWidget *parent)
    : QWidget(parent), m_state(std::make_shared<EventBookLibraryState>())
{
    setObjectName(QStringLiteral("eventBookSettingsPage"));
    QVBoxLayout *content = PageTitleBar::layOutPage(
        this, T::pick("事件书管理", "Event Book Management"), &m_titleBar);
    content->setContentsMargins(0, 0, 0, 0);
    buildTitleBar();

    QWidget *column = nullptr;
    QVBoxLayout *columnLayout = addReadableColumn(content, this, kLibraryColumnWidth, &column);
    m_searchBar = new SlidingSearchBar(column);
    m_searchBar->field()->setPlaceholderText(T::pick("搜索事件书...", "Search event book..."));
    connect(m_searchBar, &SlidingSearchBar::closeRequested, this,
            &EventBookSettingsPage::hideSearch);
    connect(m_searchBar->field(), &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text == m_state->query())
            return;
        m_state->setQuery(text);
        refresh();
    });
    columnLayout->addWidget(m_searchBar);

    const ColorScheme &s = ShellTheme::scheme();
    m_body = new QStackedWidget(column);
    m_loading = new QWidget(m_body);
    m_loading->setObjectName(QStringLiteral("loadingView"));
    (new QVBoxLayout(m_loading))->addWidget(new BusySpinner(m_loading), 0, Qt::AlignCenter);
    m_body->addWidget(m_loading);
    m_empty = new QWidget(m_body);
    m_empty->setObjectName(QStringLiteral("emptyView"));
    auto *emptyLayout = new QVBoxLayout(m_empty);
    auto *emptyText = new QLabel(T::pick("没有事件书", "No event book"), m_empty);
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(s.outline.name()));
    emptyLayout->addWidget(emptyText);
    m_body->addWidget(m_empty);
    auto *scroll = new QScrollArea(m_body);
    scroll->setObjectName(QStringLiteral("eventBookList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_cards = new QWidget(scroll);
    m_cards->setObjectName(QStringLiteral("eventBookCards"));
    auto *cardsLayout = new QVBoxLayout(m_cards);
    // Room under the last card, so that the import button does not cover it.
    cardsLayout->setContentsMargins(12, 8, 12, kImportButtonSize + 32);
    cardsLayout->setSpacing(8);
    scroll->setWidget(m_cards);
    m_listView = scroll;
    m_body->addWidget(scroll);
    columnLayout->addWidget(m_body, 1);

    m_bottomBar = new QWidget(column);
    m_bottomBar->setObjectName(QStringLiteral("selectionBar"));
    auto *row = new QHBoxLayout(m_bottomBar);
    m_selectedLabel = new QLabel(m_bottomBar);
    m_selectedLabel->setObjectName(QStringLiteral("selectedLabel"));
    row->addWidget(m_selectedLabel, 1);
    m_deleteSelected = new QPushButton(T::pick("删除", "Delete"), m_bottomBar);
    m_deleteSelected->setObjectName(QStringLiteral("deleteSelectedButton"));
    m_deleteSelected->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                                        .arg(s.error.name(), s.onError.name()));
    connect(m_deleteSelected, &QPushButton::clicked, this,
            [this] { start(_deleteSelectedEventBooks()); });
    row->addWidget(m_deleteSelected);
    columnLayout->addWidget(m_bottomBar);
    m_bottomBar->hide();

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

    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, &EventBookSettingsPage::showSearch);

    refresh();
    start(reload());
}

EventBookSettingsPage::~EventBookSettingsPage() = default;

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

void EventBookSettingsPage::placeImportButton()
{
    const int bottom = m_bottomBar->isVisible() ? m_bottomBar->height() : 0;
    m_importButton->move(width() - kImportButtonSize - 24,
                         height() - kImportButtonSize - 24 - bottom);
    m_importButton->raise();
}

void EventBookSettingsPage::start(QCoro::Task<void> task)
{
    startPageStep(this, std::move(task), [this] { Q_EMIT operationFinished(); });
}

void EventBookSettingsPage::tellWrite(const EventBookStoreResult &written)
{
    if (!written.done)
        ToastUtils::showError(T::pick("保存失败: ", "Save failed: ") + written.error);
}

QCoro::Task<void> EventBookSettingsPage::reload()
{
    QPointer<EventBookSettingsPage> self(this);
    const std::shared_ptr<EventBookLibraryState> state = m_state;
    auto loading = state->_loadEventBooks();
    refresh(); // the spinner while the store is read
    co_await std::move(loading);
    if (!self)
        co_return;
    m_loaded = true;
    refresh();
}

void EventBookSettingsPage::showSearch()
{
    m_searchBar->slideOpen();
    refreshBars();
}

void EventBookSettingsPage::hideSearch()
{
    m_searchBar->slideShut();
    m_state->setQuery(QString());
    refresh();
}

void EventBookSettingsPage::_toggleMultiSelectMode()
{
    m_state->_toggleMultiSelectMode();
    refresh();
}

void EventBookSettingsPage::refreshBars()
{
    const bool selecting = m_state->multiSelectMode();
    m_titleBar->setLeading(selecting ? PageTitleBar::Leading::Close : PageTitleBar::Leading::Back);
    if (!selecting && m_closeModeConnection) {
        disconnect(m_closeModeConnection);
        m_closeModeConnection = {};
    } else if (selecting && !m_closeModeConnection) {
        m_closeModeConnection = connect(m_titleBar, &PageTitleBar::backRequested, this,
                                        &EventBookSettingsPage::_toggleMultiSelectMode);
    }
    const bool bulk = !selecting && m_state->offersBulkActions();
    m_multiSelectButton->setVisible(bulk);
    m_clearButton->setVisible(bulk);
    m_addButton->setVisible(!selecting);
    m_searchButton->setVisible(!selecting && !m_searchBar->isOpen());
    const qsizetype ticked = m_state->selectedIds().size();
    m_bottomBar->setVisible(selecting && ticked > 0);
    m_selectedLabel->setText(T::isChinese() ? QStringLiteral("已选择 %1 项").arg(ticked)
                                            : QStringLiteral("Selected %1 items").arg(ticked));
    placeImportButton();
}

void EventBookSettingsPage::refresh()
{
    refreshBars();
    if (m_state->loading()) {
        m_body->setCurrentWidget(m_loading);
        return;
    }
    QLayout *layout = m_cards->layout();
    clearLayout(layout);
    const QList<Record> shown = m_state->_getFilteredEventBooks();
    if (shown.isEmpty()) {
        m_body->setCurrentWidget(m_empty);
        Q_EMIT refreshed();
        return;
    }
    const bool selecting = m_state->multiSelectMode();
    for (const Record &book : shown)
        layout->addWidget(selecting ? makeSelectCard(book, m_cards) : makeCard(book, m_cards));
    static_cast<QVBoxLayout *>(layout)->addStretch(1);
    m_body->setCurrentWidget(m_listView);
    Q_EMIT refreshed();
}

QMenu *EventBookSettingsPage::cardMenu(const QString &bookId)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("eventBookCardMenu"));
    QAction *edit = menu->addAction(ShellTheme::icon(QStringLiteral("edit")), T::pick("编辑", "Edit"));
    edit->setData(QStringLiteral("edit"));
    connect(edit, &QAction::triggered, this, [this, bookId] {
        if (const Record *book = m_state->bookWithId(bookId))
            start(_editEventBook(*book));
    });
    QAction *remove =
        menu->addAction(ShellTheme::icon(QStringLiteral("delete")), T::pick("删除", "Delete"));
    remove->setData(QStringLiteral("delete"));
    connect(remove, &QAction::triggered, this, [this, bookId] { start(deleteBook(bookId)); });
    return menu;
}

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
    name->setTextFormat(Qt::PlainText);
    name->setText(Library::bookName(book));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    header->addWidget(name, 1);
    auto *more = new QToolButton(card);
    more->setObjectName(QStringLiteral("cardMenuButton"));
    more->setIcon(ShellTheme::icon(QStringLiteral("more")));
    more->setAutoRaise(true);
    more->setToolTip(T::pick("更多", "More"));
    connect(more, &QToolButton::clicked, this, [this, more, id] {
        cardlist::popUp(cardMenu(id), more->mapToGlobal(QPoint(0, more->height())));
    });
    header->addWidget(more);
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
        auto linkButton = [&](const QString &text, bool elide) {
            auto *button = new QPushButton(card);
            button->setObjectName(QStringLiteral("authorLink"));
            button->setFlat(true);
            button->setCursor(Qt::PointingHandCursor);
            const QString shownText =
                elide ? QFontMetrics(button->font()).elidedText(text, Qt::ElideRight, 600) : text;
            button->setText(shownText);
            button->setToolTip(link);
            button->setStyleSheet(
                QStringLiteral("QPushButton { color: %1; text-decoration: underline; border: none;"
                               " padding: 0; text-align: left; }")
                    .arg(s.primary.name()));
            connect(button, &QPushButton::clicked, this, [this, link] { _launchURL(link); });
            return button;
        };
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
    card->onClick = [this, id] {
        m_state->_toggleExpand(id);
        QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
    };
    card->onMenu = [this, id](const QPoint &at) { cardlist::popUp(cardMenu(id), at); };
    return card;
}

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
        QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
    };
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

QCoro::Task<void> EventBookSettingsPage::showForm(std::optional<Record> book)
{
    QPointer<EventBookSettingsPage> self(this);
    const std::shared_ptr<EventBookLibraryState> state = m_state;
    QPointer<EventBookForm> form = new EventBookForm(book, this);
    Q_EMIT formOpened(form);
    auto asking = openAndWait(form);
    const int code = co_await std::move(asking);
    if (!form || code != QDialog::Accepted) {
        if (form)
            form->deleteLater();
        co_return;
    }
    const EventBookLibraryState::Form fields = form->form();
    form->deleteLater();
    auto writing = book ? state->editBook(*book, fields) : state->addBook(fields);
    const EventBookStoreResult written = co_await std::move(writing);
    if (!self)
        co_return;
    tellWrite(written);
    auto reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<void> EventBookSettingsPage::_addEventBook()
{
    auto showing = showForm(std::nullopt);
    co_await std::move(showing);
}

QCoro::Task<void> EventBookSettingsPage::_editEventBook(Record book)
{
    auto showing = showForm(std::move(book));
    co_await std::move(showing);
}

QCoro::Task<void> EventBookSettingsPage::deleteBook(QString bookId)
{
    QPointer<EventBookSettingsPage> self(this);
    const std::shared_ptr<EventBookLibraryState> state = m_state;
    auto asking = askTypedWord(
        this, T::pick("确认删除", "Confirm Delete"), QString(),
        T::pick("请输入 \"delete\" 以确认删除", "Please enter \"delete\" to confirm deleting"),
        QStringLiteral("delete"), T::pick("删除", "Delete"),
        T::pick("输入的确认词不正确", "The input confirmation word is incorrect"));
    if (!co_await std::move(asking) || !self)
        co_return;
    auto deleting = state->deleteBook(bookId);
    const EventBookStoreResult removed = co_await std::move(deleting);
    if (!self)
        co_return;
    if (!removed.done)
        ToastUtils::showError(T::pick("删除失败: ", "Delete failed: ") + removed.error);
    auto reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<void> EventBookSettingsPage::_deleteSelectedEventBooks()
{
    QPointer<EventBookSettingsPage> self(this);
    const std::shared_ptr<EventBookLibraryState> state = m_state;
    const qsizetype count = state->selectedIds().size();
    auto asking = askConfirm(
        this, QStringLiteral("deleteSelectedDialog"), T::pick("确认删除", "Confirm Delete"),
        T::isChinese()
            ? QStringLiteral("确定要删除选中的 %1 本事件书吗？").arg(count)
            : QStringLiteral("Are you sure you want to delete the selected %1 event books?")
                  .arg(count),
        T::pick("确定", "Confirm"));
    if (!co_await std::move(asking) || !self)
        co_return;
    auto deleting = state->_deleteSelectedEventBooks();
    const EventBookStoreResult removed = co_await std::move(deleting);
    if (!self)
        co_return;
    if (!removed.done)
        ToastUtils::showError(T::pick("删除失败: ", "Delete failed: ") + removed.error);
    auto reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<void> EventBookSettingsPage::_clearEventBooks()
{
    QPointer<EventBookSettingsPage> self(this);
    const std::shared_ptr<EventBookLibraryState> state = m_state;
    auto asking = askTypedWord(
        this, T::pick("确认清空", "Confirm Clear"),
        T::pick("清空将删除所有数据，此操作不可恢复。",
                "Clearing will delete all data, this operation cannot be restored."),
        T::pick("请输入 \"clear\" 以确认清空", "Please enter \"clear\" to confirm clearing"),
        QStringLiteral("clear"), T::pick("确定", "Confirm"),
        T::pick("确认词不正确", "Incorrect confirm word"));
    if (!co_await std::move(asking) || !self)
        co_return;
    auto clearing = state->_clearEventBooks();
    const EventBookStoreResult cleared = co_await std::move(clearing);
    if (!self)
        co_return;
    if (!cleared.done)
        ToastUtils::showError(T::pick("删除失败: ", "Delete failed: ") + cleared.error);
    auto reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<void> EventBookSettingsPage::_importAsNewEventBook()
{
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
        if (!co_await std::move(asking) || !self)
            co_return;
        auto importing = state->importAsNew(std::move(source.book));
        const EventBookStoreResult written = co_await std::move(importing);
        if (!self)
            co_return;
        if (!written.done)
            throw VantiError(written.error);
        ToastUtils::showInfo(T::pick("成功创建新事件书", "Successfully created new event book"));
        auto reloading = reload();
        co_await std::move(reloading);
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "An event book could not be imported:" << describeError(e);
        ToastUtils::showError(T::pick("导入失败: ", "Import failed: ") + describeError(e));
        if (self)
            start(reload());
    }
}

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
