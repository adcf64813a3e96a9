/*
 * Two browser pages, one for bookmarks and one for visited addresses, each working on its own copy
 * of a record list. Lists and callbacks reach them through a route's argument map, and a clicked
 * entry closes the page with its address as the result. A change goes into the record list first,
 * then refresh() rebuilds the painted rows and picks the visible stack page, and then the callback
 * gets the whole list. Rows carry list positions instead of records, so they hold good just until
 * the next change and must be rebuilt after it. Dialogs and confirm boxes act later, from their
 * button handlers, which check the page and the position again.
 */
#include "ui/creator/BrowserManagers.h"

#include "core/creator/BrowserLists.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/DialogButtonRow.h"
#include "ui/common/PageTitle.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/creator/BrowserEntryList.h"

#include <QDateTime>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>

namespace vanti::ui {

const QString BookmarkManager::routeName = QStringLiteral("/creator/browser/bookmarks");
const QString HistoryManager::routeName = QStringLiteral("/creator/browser/history");

namespace {

// The writer and both readers of the argument map share these keys; a key changed on one side
// alone would give an empty list or an empty callback, with no error.
const char *const kBrowserListArgument = "list";
const char *const kBrowserCallbackArgument = "onChanged";

// The list travels as one JSON value and the callback as a std::function inside a QVariant, which
// works because the header declares its type with Q_DECLARE_METATYPE.
QVariantMap browserListArguments(const QList<Record> &list, BrowserListChanged onChanged)
{
    return {{QString::fromLatin1(kBrowserListArgument), QVariant::fromValue(BrowserLists::toJson(list))},
            {QString::fromLatin1(kBrowserCallbackArgument), QVariant::fromValue(std::move(onChanged))}};
}

// Reads back what browserListArguments() packed. A missing value, one of another type or JSON that
// is not an array all end as an empty list, so the page then opens in its empty state.
QList<Record> browserListArgument(const QVariantMap &arguments)
{
    const QVariant given = arguments.value(QString::fromLatin1(kBrowserListArgument));
    const Record array = given.canConvert<Record>() ? given.value<Record>() : Record::array();
    QList<Record> list;
    if (array.is_array())
        for (const Record &item : array)
            list << item;
    return list;
}

// With the key missing, value() yields a default-constructed, empty std::function. Calling that
// would throw, which is why the pages test m_onChanged before each call.
BrowserListChanged browserCallbackArgument(const QVariantMap &arguments)
{
    return arguments.value(QString::fromLatin1(kBrowserCallbackArgument)).value<BrowserListChanged>();
}

// The centred picture and texts of an empty list; `extra` (a button) goes under them.
QWidget *browserEmptyState(QWidget *parent, const QString &icon, QLabel **text, QLabel **hint,
                    QWidget *extra = nullptr)
{
    const ColorScheme &scheme = ShellTheme::scheme();
    auto *host = new QWidget(parent);
    auto *column = new QVBoxLayout(host);
    // This stretch and its twin at the end share the spare height, which keeps the picture and
    // texts in the vertical middle.
    column->addStretch(1);
    auto *picture = new QLabel(host);
    picture->setPixmap(ShellTheme::icon(icon, scheme.outline, 80).pixmap(80, 80));
    column->addWidget(picture, 0, Qt::AlignHCenter);
    *text = new QLabel(host);
    (*text)->setObjectName(QStringLiteral("emptyText"));
    (*text)->setAlignment(Qt::AlignCenter);
    (*text)->setWordWrap(true);
    (*text)->setStyleSheet(QStringLiteral("color: %1; font-size: 16px;").arg(scheme.outline.name()));
    column->addWidget(*text);
    // A null `hint` means no second line, as for the history's search without matches. `text` has
    // no such check and must point to a label pointer.
    if (hint) {
        *hint = new QLabel(host);
        (*hint)->setObjectName(QStringLiteral("emptyHint"));
        (*hint)->setAlignment(Qt::AlignCenter);
        (*hint)->setWordWrap(true);
        (*hint)->setStyleSheet(
            QStringLiteral("color: %1; font-size: 13px;").arg(scheme.outline.name()));
        column->addWidget(*hint);
    }
    if (extra) {
        column->addSpacing(16);
        // Adding `extra` to the layout also makes `host` its parent, so a button created without a
        // parent is owned from here on.
        column->addWidget(extra, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return host;
}

// The page's field text as a line edit of a dialog shows and changes it.
QLineEdit *browserBoundField(QDialog *dialog, QVBoxLayout *layout, const QString &name,
                      const QString &label, const QString &hint, QString *text)
{
    auto *caption = new QLabel(label, dialog);
    layout->addWidget(caption);
    // The field takes its first text in the constructor, before the connection below exists, so
    // showing the kept text does not write it back.
    auto *field = new QLineEdit(*text, dialog);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    caption->setBuddy(field);
    QObject::connect(field, &QLineEdit::textChanged, dialog,
                     [text](const QString &now) { *text = now; });
    layout->addWidget(field);
    return field;
}

} // namespace

// ---- BookmarkManager ----

QVariantMap BookmarkManager::routeArguments(const QList<Record> &bookmarks,
                                            BrowserListChanged onChanged)
{
    return browserListArguments(bookmarks, std::move(onChanged));
}

// Widgets are created without texts here. The order of the stack's pages matters, since Body
// values serve as their indexes: the empty state goes in first, the list second.
BookmarkManager::BookmarkManager(QList<Record> bookmarks, BrowserListChanged onChanged,
                                 QWidget *parent)
    : QWidget(parent), m_bookmarks(std::move(bookmarks)), m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("bookmarkManager"));
    QVBoxLayout *column = PageTitleBar::layOutPage(this, QString(), &m_bar);
    m_add = m_bar->addAction(QStringLiteral("add"), QString());
    m_add->setObjectName(QStringLiteral("addButton"));
    connect(m_add, &QToolButton::clicked, this, [this] { _addBookmark(); });

    m_stack = new QStackedWidget(this);
    m_import = new QPushButton(
        ShellTheme::icon(QStringLiteral("download"), ShellTheme::scheme().onPrimary), QString());
    m_import->setObjectName(QStringLiteral("importButton"));
    m_import->setProperty("primary", true);
    connect(m_import, &QPushButton::clicked, this, &BookmarkManager::_import);
    m_stack->addWidget(browserEmptyState(m_stack, QStringLiteral("bookmark_border"), &m_emptyText,
                                  &m_emptyHint, m_import));
    m_view = new BrowserEntryView(BrowserEntryView::Kind::Bookmarks, m_stack);
    m_stack->addWidget(m_view);
    column->addWidget(m_stack, 1);

    connect(m_view, &BrowserEntryView::opened, this, &BookmarkManager::_open);
    connect(m_view, &BrowserEntryView::editRequested, this, [this](int i) { _editBookmark(i); });
    connect(m_view, &BrowserEntryView::deleteRequested, this,
            [this](int i) { _deleteBookmark(i); });
    connect(m_view, &BrowserEntryView::moveRequested, this, &BookmarkManager::_reorder);
    connect(m_view, &BrowserEntryView::menuRequested, this, &BookmarkManager::showRowMenu);
    // Comes last because it touches the bar, the labels, the buttons, the view and the stack. It
    // fills in all the texts and, through refresh(), shows the list for the first time.
    retranslate();
}

BookmarkManager::Body BookmarkManager::body() const
{
    return m_bookmarks.isEmpty() ? Body::Empty : Body::List;
}

// Rebuilds all rows from m_bookmarks. There are no headers here, so a row's number and its
// position are the same.
void BookmarkManager::refresh()
{
    QList<BrowserEntryRow> rows;
    for (int i = 0; i < m_bookmarks.size(); ++i) {
        const Record &r = m_bookmarks[i];
        BrowserEntryRow row;
        row.title = json::getString(r, "title");
        row.url = json::getString(r, "url");
        row.detail = T::pick("添加于", "Added at") + QLatin1Char(' ')
                   + BrowserLists::monthDayTime(json::getInt(r, "timestamp"));
        row.position = i;
        rows << row;
    }
    m_view->entries()->setRows(std::move(rows));
    // Body::Empty is 0 and Body::List is 1, matching the order in which the constructor added the
    // stack's pages. A new Body value needs its page at the same index.
    m_stack->setCurrentIndex(int(body()));
}

void BookmarkManager::retranslate()
{
    m_bar->setTitle(T::pick("书签管理", "Bookmark manager"));
    m_add->setToolTip(T::pick("添加书签", "Add bookmark"));
    m_add->setAccessibleName(m_add->toolTip());
    m_emptyText->setText(T::pick("暂无书签", "No bookmark"));
    m_emptyHint->setText(T::pick("点击右上角 + 号添加书签", "Click the plus sign to add bookmark"));
    m_import->setText(T::pick("导入", "Import"));
    // The rows hold translated text too (the "Added at" line), so they have to be built again when
    // the language changes.
    refresh();
}

void BookmarkManager::changeEvent(QEvent *event)
{
    // T::pick() chooses a text at the moment it is called, so labels already set keep the old
    // language until retranslate() sets them again.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

// The common end of add, edit, delete, reorder and import: the page is redrawn first, then the
// owner gets the list. Code that alters m_bookmarks has to call this afterwards, or the view and
// the owner keep the old list.
void BookmarkManager::changed()
{
    refresh();
    if (m_onChanged)
        m_onChanged(m_bookmarks);
}

// Builds the dialog for both uses: a negative `index` adds, any other edits that bookmark. The
// fields start with whatever m_titleText and m_urlText hold, so _editBookmark() fills them
// beforehand. The dialog is shown with open(), which returns at once; the work happens in the
// button handlers, and the returned pointer is good only until the dialog closes, as it deletes
// itself then.
QDialog *BookmarkManager::openDialog(int index)
{
    const bool editing = index >= 0;
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("bookmarkDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = editing ? T::pick("编辑书签", "Edit bookmark")
                                  : T::pick("添加书签", "Add bookmark");
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(8);
    layout->addWidget(makePageTitle(title, dialog));
    QLineEdit *titleField = browserBoundField(
        dialog, layout, QStringLiteral("titleField"), T::pick("网站名称", "Website name"),
        T::pick("请输入网站名称", "Please input website name"), &m_titleText);
    titleField->setFocus();
    QLineEdit *urlField = browserBoundField(
        dialog, layout, QStringLiteral("urlField"), T::pick("网站地址", "Website address"),
        T::pick("请输入网站地址", "Please input website address"), &m_urlText);
    layout->addSpacing(8);
    const DialogButtonRow buttons =
        addDialogButtonRow(dialog, layout, editing ? T::pick("保存", "Save") : T::pick("添加", "Add"),
                           editing ? QStringLiteral("saveButton") : QStringLiteral("addButton"));
    // Cancel empties the fields; Escape or closing the window keeps them for the next dialog.
    connect(buttons.cancel, &QPushButton::clicked, this, [this] {
        m_titleText.clear();
        m_urlText.clear();
    });
    // The dialog is a child of the window, not of the page, and so can still be there when the
    // page is gone; the pointer turns null in that case.
    QPointer<BookmarkManager> self(this);
    // Read now, while `index` is known to fit, so that saving an edit keeps the time the bookmark
    // was added.
    const qint64 keptTimestamp =
        editing ? json::getInt(m_bookmarks[index], "timestamp") : qint64(0);
    connect(buttons.primary, &QPushButton::clicked, dialog,
            [self, dialog, index, editing, keptTimestamp] {
                if (!self)
                    return;
                const QString title = self->m_titleText.trimmed();
                QString url = self->m_urlText.trimmed();
                // Both texts are trimmed first, so a field holding only spaces counts as empty.
                // Returning here leaves the dialog open with its text and the list untouched.
                if (title.isEmpty() || url.isEmpty()) {
                    ToastUtils::showError(T::pick("请填写完整信息", "Please fill in all information"));
                    return;
                }
                if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
                    url.prepend(QLatin1String("https://"));
                // The record is built anew rather than altered, so after an edit it holds exactly
                // title, url and timestamp.
                Record record = Record::object();
                record["title"] = title.toStdString();
                record["url"] = url.toStdString();
                // The list may have become shorter while the dialog was open. If `index` no longer
                // fits, the text is not lost: it goes to the top as a new bookmark with the
                // current time.
                if (editing && index < self->m_bookmarks.size()) {
                    record["timestamp"] = keptTimestamp;
                    self->m_bookmarks[index] = record;
                } else {
                    record["timestamp"] = Clock::nowMs();
                    self->m_bookmarks.prepend(record);
                }
                self->changed();
                self->m_titleText.clear();
                self->m_urlText.clear();
                dialog->accept();
                ToastUtils::showInfo(editing
                                         ? T::pick("书签更新成功", "Bookmark update success")
                                         : T::pick("书签添加成功", "Add bookmark success"));
            });
    // Enter in either field does what the dialog's button does.
    for (QLineEdit *field : {titleField, urlField})
        connect(field, &QLineEdit::returnPressed, buttons.primary, &QPushButton::click);
    dialog->setMinimumWidth(420);
    dialog->open();
    return dialog;
}

QDialog *BookmarkManager::_addBookmark()
{
    return openDialog(-1);
}

QDialog *BookmarkManager::_editBookmark(int index)
{
    if (index < 0 || index >= m_bookmarks.size())
        return nullptr;
    // The fields show the page's two kept texts, so these must be replaced before the dialog is
    // built; text left over from an earlier dialog is overwritten here.
    m_titleText = json::getString(m_bookmarks[index], "title");
    m_urlText = json::getString(m_bookmarks[index], "url");
    return openDialog(index);
}

// Returns as soon as the box is open; the bookmark is removed only in the handler given to it. An
// `index` outside the list opens nothing and gives null.
QMessageBox *BookmarkManager::_deleteBookmark(int index)
{
    if (index < 0 || index >= m_bookmarks.size())
        return nullptr;
    const QString title = json::getString(m_bookmarks[index], "title");
    QPointer<BookmarkManager> self(this);
    return openConfirmBox(
        window(), QStringLiteral("deleteBookmarkConfirm"), T::pick("删除书签", "Delete bookmark"),
        T::isChinese() ? QStringLiteral("确定要删除书签「%1」吗？").arg(title)
                       : QStringLiteral("Confirm delete bookmark \"%1\"?").arg(title),
        T::pick("取消", "Cancel"), T::pick("删除", "Delete"), [self, index] {
            // Time has passed since the box opened: the page may be gone, or the list too short
            // for `index`. The lower bound was checked before and cannot have changed.
            if (!self || index >= self->m_bookmarks.size())
                return;
            self->m_bookmarks.removeAt(index);
            self->changed();
            ToastUtils::showInfo(T::pick("书签删除成功", "Bookmark delete success"));
        });
}

void BookmarkManager::_reorder(int oldIndex, int newIndex)
{
    // `newIndex` may equal the list's length, which means behind the last bookmark; `oldIndex` may
    // not, as it has to name an existing one.
    if (oldIndex < 0 || oldIndex >= m_bookmarks.size() || newIndex < 0
        || newIndex > m_bookmarks.size())
        return;
    // QList::move() wants the final index, but `newIndex` counts with the moved record still in
    // place. Moving down therefore takes one off: in a list of four, 0 dropped before 2 becomes
    // move(0, 1), and 0 dropped at the end (4) becomes move(0, 3). Moving up needs no change,
    // since nothing before the target shifts.
    if (oldIndex < newIndex)
        --newIndex;
    m_bookmarks.move(oldIndex, newIndex);
    changed();
}

void BookmarkManager::_import()
{
    // The import replaces the whole list, so it must do nothing once there is a bookmark to lose.
    if (!m_bookmarks.isEmpty())
        return;
    // The presets keep their keys in the order url, title, timestamp.
    m_bookmarks = BrowserLists::importPresets();
    changed();
    ToastUtils::showInfo(T::pick("导入成功", "Import Success"));
}

void BookmarkManager::_open(int index)
{
    if (index < 0 || index >= m_bookmarks.size())
        return;
    AppNavigator::popWithResult(this, json::getString(m_bookmarks[index], "url"));
}

void BookmarkManager::showRowMenu(int index, const QPoint &globalPos)
{
    if (index < 0 || index >= m_bookmarks.size())
        return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("bookmarkMenu"));
    QAction *edit = menu->addAction(ShellTheme::icon(QStringLiteral("edit")), T::pick("编辑", "Edit"));
    edit->setObjectName(QStringLiteral("editAction"));
    QAction *remove =
        menu->addAction(ShellTheme::icon(QStringLiteral("delete")), T::pick("删除", "Delete"));
    remove->setObjectName(QStringLiteral("deleteAction"));
    menu->addSeparator();
    QAction *up = menu->addAction(ShellTheme::icon(QStringLiteral("chevron-up")),
                                  T::pick("上移", "Move up"));
    up->setObjectName(QStringLiteral("moveUpAction"));
    // The first bookmark cannot go up and the last cannot go down. The two conditions also keep
    // the positions computed below within what _reorder() accepts.
    up->setEnabled(index > 0);
    QAction *down = menu->addAction(ShellTheme::icon(QStringLiteral("chevron-down")),
                                    T::pick("下移", "Move down"));
    down->setObjectName(QStringLiteral("moveDownAction"));
    down->setEnabled(index + 1 < m_bookmarks.size());
    // The menu is modal in effect: the list cannot change while it is open.
    connect(edit, &QAction::triggered, this, [this, index] { _editBookmark(index); });
    connect(remove, &QAction::triggered, this, [this, index] { _deleteBookmark(index); });
    connect(up, &QAction::triggered, this, [this, index] { _reorder(index, index - 1); });
    // Moving down by one means landing before the card after the next one, hence + 2. With five
    // bookmarks, index 1 calls _reorder(1, 3), which ends as move(1, 2); index 3 passes 5, the
    // list's length, and ends last.
    connect(down, &QAction::triggered, this, [this, index] { _reorder(index, index + 2); });
    cardlist::popUp(menu, globalPos);
}

// ---- HistoryManager ----

QVariantMap HistoryManager::routeArguments(const QList<Record> &history,
                                           BrowserListChanged onChanged)
{
    return browserListArguments(history, std::move(onChanged));
}

// Three pages go into the stack in the order of Body: empty history, list, no match. The view's
// edit and move signals stay unconnected, as a visit can only be opened or deleted.
HistoryManager::HistoryManager(QList<Record> history, BrowserListChanged onChanged,
                               QWidget *parent)
    : QWidget(parent), m_history(std::move(history)), m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("historyManager"));
    QVBoxLayout *column = PageTitleBar::layOutPage(this, QString(), &m_bar);
    m_clearAll = m_bar->addAction(QStringLiteral("delete_sweep"), QString());
    m_clearAll->setObjectName(QStringLiteral("clearAllButton"));
    connect(m_clearAll, &QToolButton::clicked, this, [this] { _clearAllHistory(); });

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->addAction(ShellTheme::icon(QStringLiteral("search"),
                                         ShellTheme::scheme().onSurfaceVariant),
                        QLineEdit::LeadingPosition);
    // Its clear button shows only while the field holds text.
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumHeight(40);
    column->addWidget(m_search);
    connect(m_search, &QLineEdit::textChanged, this, &HistoryManager::_filterHistory);

    m_stack = new QStackedWidget(this);
    m_stack->addWidget(browserEmptyState(m_stack, QStringLiteral("history"), &m_emptyText, &m_emptyHint));
    m_view = new BrowserEntryView(BrowserEntryView::Kind::History, m_stack);
    m_stack->addWidget(m_view);
    m_stack->addWidget(browserEmptyState(m_stack, QStringLiteral("search_off"), &m_noMatchText, nullptr));
    column->addWidget(m_stack, 1);

    connect(m_view, &BrowserEntryView::opened, this, &HistoryManager::_open);
    connect(m_view, &BrowserEntryView::deleteRequested, this,
            [this](int position) { _deleteHistoryItem(position); });
    connect(m_view, &BrowserEntryView::menuRequested, this,
            [this](int position, const QPoint &at) {
                auto *menu = new QMenu(this);
                menu->setObjectName(QStringLiteral("historyMenu"));
                QAction *remove = menu->addAction(ShellTheme::icon(QStringLiteral("delete")),
                                                  T::pick("删除", "Delete"));
                remove->setObjectName(QStringLiteral("deleteAction"));
                connect(remove, &QAction::triggered, this,
                        [this, position] { _deleteHistoryItem(position); });
                cardlist::popUp(menu, at);
            });
    // Fills m_filtered with all positions. Without this step a history with records would show the
    // "no match" page, because refresh() draws only what m_filtered names. It already ends in
    // refresh(), so the view, the stack and the clear button must exist by now.
    _filterHistory(QString());
    retranslate();
}

HistoryManager::Body HistoryManager::body() const
{
    // An empty history is tested first: m_filtered is empty then as well, and the page should say
    // that there is no history, not that the search found nothing.
    if (m_history.isEmpty())
        return Body::Empty;
    return m_filtered.isEmpty() ? Body::NoMatch : Body::List;
}

// Recomputes m_filtered from the whole history, so it serves both a new search text and an
// unchanged one after a deletion. A record stays if its title or its address contains the text in
// any letter case: "git" finds "GitHub". The text is not trimmed, so spaces in it count.
void HistoryManager::_filterHistory(const QString &query)
{
    // Kept so that _deleteHistoryItem() can run the same search again.
    m_query = query;
    m_filtered.clear();
    const QString wanted = query.toLower();
    for (int i = 0; i < m_history.size(); ++i) {
        if (!query.isEmpty()
            && !json::getString(m_history[i], "title").toLower().contains(wanted)
            && !json::getString(m_history[i], "url").toLower().contains(wanted))
            continue;
        m_filtered << i;
    }
    refresh();
}

// Sorts the filtered positions into days through a map whose key order is the display order.
// Within a day, positions keep the order they have in the history; they are not sorted by time.
QList<QPair<QString, QList<int>>> HistoryManager::_groupHistoryByDate() const
{
    // Both this date and those of the visits below are in local time, so a day starts at the
    // user's midnight.
    const QDate today = Clock::now().toLocalTime().date();
    // Today first, Yesterday next, then the other days newest first.
    std::map<std::pair<int, qint64>, QPair<QString, QList<int>>> groups;
    for (int position : m_filtered) {
        const QDate date =
            QDateTime::fromMSecsSinceEpoch(json::getInt(m_history[position], "timestamp")).date();
        // The first number ranks the kind of day (0 today, 1 yesterday, 2 other), the second
        // orders the other days. The map sorts upwards, so the day number is negated to put newer
        // days first: 5 March 2024 is day 2460375 and 4 March is 2460374, and -2460375 comes
        // before -2460374.
        std::pair<int, qint64> key;
        QString label;
        if (date == today) {
            key = {0, 0};
            label = T::pick("今天", "Today");
        } else if (date == today.addDays(-1)) {
            key = {1, 0};
            label = T::pick("昨天", "Yesterday");
        } else {
            key = {2, -date.toJulianDay()};
            label = T::isChinese() ? QStringLiteral("%1年%2月%3日")
                                         .arg(date.year())
                                         .arg(date.month())
                                         .arg(date.day())
                                   : QStringLiteral("%1/%2/%3")
                                         .arg(date.year())
                                         .arg(date.month())
                                         .arg(date.day());
        }
        auto &group = groups[key];
        group.first = label;
        group.second << position;
    }
    QList<QPair<QString, QList<int>>> out;
    for (auto &entry : groups)
        out << entry.second;
    return out;
}

// Flattens the day groups into one row list. Positions {0, 1} for today and {2} for yesterday give
// five rows: header, 0, 1, header, 2. A row's number therefore differs from its position, and the
// signals have to report the latter.
void HistoryManager::refresh()
{
    QList<BrowserEntryRow> rows;
    for (const auto &group : _groupHistoryByDate()) {
        // A header keeps the default position -1, which the range checks in _open() and
        // _deleteHistoryItem() turn away.
        BrowserEntryRow header;
        header.header = true;
        header.label = group.first;
        rows << header;
        for (int position : group.second) {
            const Record &r = m_history[position];
            BrowserEntryRow row;
            row.title = json::getString(r, "title");
            if (row.title.isEmpty())
                row.title = T::pick("无标题", "No title");
            row.url = json::getString(r, "url");
            // The time of day is enough, because the header above the row names the date.
            row.detail = BrowserLists::hourMinute(json::getInt(r, "timestamp"));
            row.position = position;
            rows << row;
        }
    }
    m_view->entries()->setRows(std::move(rows));
    m_stack->setCurrentIndex(int(body()));
    m_clearAll->setVisible(!m_history.isEmpty());
}

void HistoryManager::retranslate()
{
    m_bar->setTitle(T::pick("浏览历史", "Browsing History"));
    m_clearAll->setToolTip(T::pick("清空所有历史", "Clear all history"));
    m_clearAll->setAccessibleName(m_clearAll->toolTip());
    m_search->setPlaceholderText(T::pick("搜索历史记录...", "Search history record..."));
    m_emptyText->setText(T::pick("暂无浏览历史", "No browser history"));
    m_emptyHint->setText(T::pick("开始浏览网页后会显示历史记录",
                                 "Start browsing websites will display history records"));
    m_noMatchText->setText(T::pick("未找到匹配的历史记录", "No matching history records"));
    refresh();
}

void HistoryManager::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

// Asks first and deletes in the box's handler, like the bookmark page. `position` counts in the
// whole history, not in the filtered list.
QMessageBox *HistoryManager::_deleteHistoryItem(int position)
{
    if (position < 0 || position >= m_history.size())
        return nullptr;
    QPointer<HistoryManager> self(this);
    return openConfirmBox(
        window(), QStringLiteral("deleteHistoryConfirm"),
        T::pick("删除历史记录", "Delete history record"),
        T::pick("确定要删除这条历史记录吗？", "Are you sure you want to delete this history record?"),
        T::pick("取消", "Cancel"), T::pick("删除", "Delete"), [self, position] {
            if (!self || position >= self->m_history.size())
                return;
            self->m_history.removeAt(position);
            // Removing a record shifts all later positions down by one, so m_filtered is out of
            // date: with {0, 2, 5}, deleting 2 makes 5 into 4. The search has to run again before
            // anything is drawn, and it redraws the page itself.
            self->_filterHistory(self->m_query);
            if (self->m_onChanged)
                self->m_onChanged(self->m_history);
            ToastUtils::showInfo(T::pick("历史记录已删除", "History record deleted"));
        });
}

QMessageBox *HistoryManager::_clearAllHistory()
{
    QPointer<HistoryManager> self(this);
    return openConfirmBox(
        window(), QStringLiteral("clearHistoryConfirm"), T::pick("清空所有历史", "Clear all history"),
        T::pick("确定要清空所有历史记录吗？", "Are you sure you want to clear all history records?"),
        T::pick("取消", "Cancel"), T::pick("清空所有历史", "Clear all history"), [self] {
            if (!self)
                return;
            // The search text stays in the field.
            self->m_history.clear();
            // Must be emptied together with the history, since refresh() looks up m_history at
            // each position in m_filtered and would reach past the end.
            self->m_filtered.clear();
            // Now shows the empty state, even with text in the search field, and hides the clear
            // button.
            self->refresh();
            if (self->m_onChanged)
                self->m_onChanged(self->m_history);
            ToastUtils::showInfo(T::pick("历史记录已删除", "History record deleted"));
        });
}

// Closes the page with the visit's address as its result; the list is unchanged, so the callback
// is not called.
void HistoryManager::_open(int position)
{
    if (position < 0 || position >= m_history.size())
        return;
    AppNavigator::popWithResult(this, json::getString(m_history[position], "url"));
}

// ---- routes ----

void installBrowserManagerRoutes()
{
    // Both factories build their page from the argument map alone. A map without the expected keys
    // still gives a working page: an empty list whose changes are reported to no one.
    AppNavigator::registerRoute(BookmarkManager::routeName, [](const QVariantMap &arguments) {
        return new BookmarkManager(browserListArgument(arguments), browserCallbackArgument(arguments));
    });
    AppNavigator::registerRoute(HistoryManager::routeName, [](const QVariantMap &arguments) {
        return new HistoryManager(browserListArgument(arguments), browserCallbackArgument(arguments));
    });
}

} // namespace vanti::ui
