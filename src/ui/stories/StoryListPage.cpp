/*
 * Shows the user's stories as a list of painted cards and starts what can be done with them: open,
 * edit settings, delete, import, scan or create. StoryListPage holds a StoryListState; the state's
 * changed signal runs showList(), which copies the filtered stories into the model, and the
 * delegate paints them through the model's roles. Clicks and keys travel the other way: the view
 * emits a row number, and the page looks up its story before opening a page or dialog. Row numbers
 * refer to the filtered list and hold only until the next setStories(). Loading, importing and
 * deleting run as coroutines, so code that resumes after a wait checks a QPointer to the page
 * first.
 */
#include "ui/stories/StoryListPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/stories/StoryListState.h"
#include "core/stories/StoryStore.h"
#include "ui/chatsettings/SubPage.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/QRScanPage.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/common/StackedAvatars.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/stories/ClickableCard.h"
#include "ui/stories/StoryCreationPage.h"
#include "ui/stories/StoryDetailPage.h"
#include "ui/stories/StoryInfoPage.h"

#include <QCache>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

namespace vanti::ui {

namespace {

constexpr int kStoryRowHeight = 92;
constexpr int kStoryPadding = 14;
constexpr double kStoryAvatarSize = 32;
constexpr double kStoryAvatarOverlap = 0.5;
constexpr int kStoryMoreSize = 32;
// The number of the "…" button among a row's clickable parts: buttons() hands it out and
// partClicked() compares against it.
constexpr int kMorePart = 1;

// The card inside its row, leaving a gap of 12 at the sides and 4 above and below. A row of 400 x
// 92 at (0, 0) gives a card of 376 x 84 at (12, 4). Painting and the button's hit area both start
// from this rectangle.
QRect storyCardRect(const QRect &item)
{
    return item.adjusted(12, 4, -12, -4);
}

QString storyShownTitle(const Record &story)
{
    const QString title = json::getString(story, "title");
    return title.isEmpty() ? T::pick("未命名故事", "Unnamed Story") : title;
}

// The first `lines` lines of `text` wrapped to `width`, the last one cut with an ellipsis.
QStringList wrappedLines(const QString &text, const QFont &font, int width, int lines)
{
    QStringList out;
    QString flat = text;
    // One character replaces one character, so offsets into `flat` are offsets into `text` too,
    // and a description of several paragraphs flows on as one.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font);
    layout.beginLayout();
    int consumed = 0;
    // Only the first `lines - 1` lines are wrapped here; what remains is elided as a whole below.
    // With `lines` = 2 the loop lays out one line: if that takes 30 of 50 characters, `consumed`
    // is 30 and the other 20 become the second line.
    while (out.size() < lines - 1) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before textLength() is read, because it decides how many
        // characters the line takes.
        line.setLineWidth(width);
        out << flat.mid(line.textStart(), line.textLength()).trimmed();
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    // A text that fits in the wrapped lines leaves nothing over, so no empty last line is added.
    if (consumed < flat.size())
        out << QFontMetrics(font).elidedText(flat.mid(consumed).trimmed(), Qt::ElideRight, width);
    return out;
}

// Paints a whole card from the model's roles, without a widget per row. The button's place comes
// from StoryListView::moreRectIn(), so the painted button and the clickable one stay together.
class StoryCardDelegate : public CardDelegate
{
public:
    explicit StoryCardDelegate(StoryListView *view) : CardDelegate(view, kStoryRowHeight, 360) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const ColorScheme &scheme = ShellTheme::scheme();
        const QRect card = storyCardRect(option.rect);
        const bool onCard = hovered(option.rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        cardlist::paintCard(*painter, card, onCard, option.state.testFlag(QStyle::State_HasFocus));

        // `textLeft` moves right as things are placed: it starts at the card's padding and, when
        // there are avatars, goes past their box plus a gap of 12. A story without avatars has its
        // text at the padding.
        int textLeft = card.left() + kStoryPadding;
        const QStringList avatars = index.data(StoryListModel::AvatarsRole).toStringList();
        if (!avatars.isEmpty()) {
            const QSizeF box = StackedAvatars::boxSize(int(avatars.size()), kStoryAvatarSize,
                                                       kStoryAvatarOverlap);
            // QRect::center() rounds down for the card's even height, hence the + 1: in a row at y
            // = 0 the card's centre is 45, and a box 32 high starts at 30, level with the "…"
            // button.
            StackedAvatars::paint(*painter,
                                  QPointF(textLeft, card.center().y() + 1 - box.height() / 2),
                                  avatars, kStoryAvatarSize, kStoryAvatarOverlap);
            textLeft += int(box.width()) + 12;
        }
        const QRect more = StoryListView::moreRectIn(option.rect);
        if (onCard && hovered(more))
            cardlist::paintHalo(*painter, more);
        // The button is 32 wide; 6 off each side leaves 20 x 20, the size the icon is asked for.
        ShellTheme::icon(QStringLiteral("more"), scheme.onSurfaceVariant, 20)
            .paint(painter, more.adjusted(6, 6, -6, -6));

        // The text ends 8 before the button. In a row 400 wide without avatars that is 347 - 8 -
        // 26 = 313. On a narrow card with many avatars the difference can go below zero, which
        // max() turns into an empty width.
        const int textWidth = std::max(0, more.left() - 8 - textLeft);
        QFont titleFont = option.font;
        titleFont.setBold(true);
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics bodyMetrics(option.font);
        const QStringList lines = descriptionLines(
            index.data(StoryListModel::DescriptionRole).toString(), option.font, textWidth);
        // Title and description are centred as one block, so a story without a description has its
        // title in the middle of the card: with a title height of 20 in a row at y = 0, `y` is 45
        // - 10 = 35.
        const int block = titleMetrics.height() +
                          int(lines.size()) * (bodyMetrics.height() + (lines.isEmpty() ? 0 : 2));
        int y = card.center().y() - block / 2;
        // Texts of story files are drawn as plain text.
        painter->setFont(titleFont);
        painter->setPen(scheme.onSurface);
        painter->drawText(QRect(textLeft, y, textWidth, titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                  Qt::ElideRight, textWidth));
        y += titleMetrics.height() + 2;
        painter->setFont(option.font);
        painter->setPen(scheme.onSurfaceVariant);
        for (const QString &line : lines) {
            painter->drawText(QRect(textLeft, y, textWidth, bodyMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
            y += bodyMetrics.height();
        }
        painter->restore();
    }

private:
    // A card is painted again each time one of its pictures arrives and on every hover move:
    // its two description lines are laid out once per width.
    QStringList descriptionLines(const QString &description, const QFont &font, int width) const
    {
        if (description.isEmpty())
            return {};
        // Everything the layout depends on is in the key: width, font and text. Resizing the
        // window, changing the font or editing the description therefore misses the old entry, and
        // nothing has to be cleared by hand.
        const QString key = QString::number(width) + QLatin1Char('\n') + font.key() +
                            QLatin1Char('\n') + description;
        if (const QStringList *lines = m_lines.object(key))
            return *lines;
        const QStringList lines = wrappedLines(description, font, width, 2);
        // The cache owns the inserted copy and may delete it on a later insert, so callers get a
        // list of their own and not a pointer into the cache.
        m_lines.insert(key, new QStringList(lines));
        return lines;
    }

    // Mutable because paint() is const. Entries have the default cost of 1, so 256 is the number
    // of layouts kept; the least recently used go first.
    mutable QCache<QString, QStringList> m_lines{256};
};

} // namespace

// ---- model ----

StoryListModel::StoryListModel(QObject *parent) : QAbstractListModel(parent)
{
    // A write gives the story's config its new avatars.
    connect(&StoryStore::instance(), &StoryStore::writeEnded, this, [this](const QString &id) {
        // The kept list goes before the signal is sent, so a reader that reacts to dataChanged
        // finds nothing kept and reads the story's config again. The loop does not stop at the
        // first match, so each shown row with this id is renewed.
        for (int row = 0; row < m_stories.size(); ++row) {
            if (json::getString(*m_stories.at(row), "id") == id) {
                m_avatars.remove(row);
                Q_EMIT dataChanged(index(row), index(row), {AvatarsRole});
            }
        }
    });
}

// Replaces the whole list. The reset also drops the view's current row and selection, and
// invalidates indexes taken earlier.
void StoryListModel::setStories(const QList<StoryConfigRef> &stories)
{
    beginResetModel();
    m_stories = stories;
    // Avatars are kept by row number, and after a filter or reload the same row can hold another
    // story. Without the clear, a card could show its predecessor's pictures.
    m_avatars.clear();
    endResetModel();
}

int StoryListModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children: only the invalid root index has rows, as Qt's item models require.
    return parent.isValid() ? 0 : int(m_stories.size());
}

QVariant StoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_stories.size())
        return {};
    const Record &story = *m_stories.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return storyShownTitle(story);
    case DescriptionRole:
        return json::getString(story, "description");
    case IdRole:
        return json::getString(story, "id");
    case AvatarsRole: {
        // Read with the story on a worker, and again after each write of it.
        if (const QStringList *kept = m_avatars.object(index.row()))
            return *kept;
        const QStringList avatars = json::getStringList(story, "avatars");
        qsizetype bytes = 0;
        for (const QString &avatar : avatars)
            bytes += avatar.size() * qsizetype(sizeof(QChar));
        // The cost is the text's size in KiB, at least 1 so that short references count as well.
        // An inline picture of 700,000 characters takes 1,400,000 bytes and costs 1367, so five
        // such lists fit into the limit of 8192. QCache deletes a list that costs more than the
        // whole limit at once, which is why the local copy is returned and not the inserted one.
        m_avatars.insert(index.row(), new QStringList(avatars), std::max<qsizetype>(1, bytes / 1024));
        return avatars;
    }
    default:
        return {};
    }
}

// ---- view ----

StoryListView::StoryListView(QWidget *parent)
    : CardListView(parent), m_model(new StoryListModel(this))
{
    setObjectName(QStringLiteral("storyList"));
    setModel(m_model);
    setItemDelegate(new StoryCardDelegate(this));
    cardlist::setUpView(this);
    setCardClicks(true);
    setAccessibleName(T::pick("剧本列表", "Story list"));
}

// The square of the "…" button within a row's rectangle. It is static so that the delegate can
// call it with the rectangle it paints and moreRect() with the one on screen. For a row of 400 x
// 92 at (0, 0) the card's right edge is 387, so the button is at x = 387 - 8 - 32 = 347 and y = 45
// - 16 + 1 = 30.
QRect StoryListView::moreRectIn(const QRect &item)
{
    const QRect card = storyCardRect(item);
    return QRect(card.right() - 8 - kStoryMoreSize, card.center().y() - kStoryMoreSize / 2 + 1, kStoryMoreSize,
                 kStoryMoreSize);
}

QRect StoryListView::moreRect(int row) const
{
    return moreRectIn(visualRect(m_model->index(row)));
}

QList<CardListView::Button> StoryListView::buttons(int row) const
{
    return {{kMorePart, moreRect(row), {}}};
}

// The "…" button opens the row's menu below its lower left corner; a click with another part
// number opens the story. The rectangle is in viewport coordinates, so the viewport has to map it
// to the screen, not the view with its frame.
void StoryListView::partClicked(int row, int part)
{
    if (part == kMorePart)
        cardlist::popUp(makeMenu(row, this), viewport()->mapToGlobal(moreRect(row).bottomLeft()));
    else
        Q_EMIT openRequested(row);
}

// The actions only emit signals; StoryListPage does the work. They pass on the row they are called
// with (`at`), not the `row` the menu was built for.
QMenu *StoryListView::makeMenu(int row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("storyMenu"));
    addRowAction(menu, row, ShellTheme::icon(QStringLiteral("settings")),
                 T::pick("故事设置", "Story settings"), QStringLiteral("settingsAction"),
                 [this](int at) { Q_EMIT settingsRequested(at); });
    addRowAction(menu, row, ShellTheme::icon(QStringLiteral("delete"), ShellTheme::scheme().error),
                 T::pick("删除", "Delete"), QStringLiteral("deleteAction"),
                 [this](int at) { Q_EMIT deleteRequested(at); });
    return menu;
}

void StoryListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // Keys from the numeric keypad carry KeypadModifier, so it is masked out and the keypad's
    // Enter works like Return. With Ctrl, Shift or Alt held, or without a current row, the key
    // goes on to QListView.
    if (current.isValid() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            Q_EMIT openRequested(current.row());
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Delete) {
            Q_EMIT deleteRequested(current.row());
            event->accept();
            return;
        }
    }
    QListView::keyPressEvent(event);
}

// ---- the add page ----

namespace {

// One of the add page's cards: an icon, a title and a line of text.
ClickableCard *addCard(const QString &icon, const QString &title, const QString &text,
                       std::function<void()> action, QWidget *parent)
{
    // The card's texts sit in child labels, so the card itself is given the title as its
    // accessible name.
    auto *card = new ClickableCard(std::move(action), parent);
    card->setAccessibleName(title);
    const ColorScheme &scheme = ShellTheme::scheme();
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(14);
    auto *iconLabel = new QLabel(card);
    iconLabel->setPixmap(ShellTheme::icon(icon, scheme.primary, 28).pixmap(28, 28));
    row->addWidget(iconLabel, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    auto *titleLabel = new QLabel(title, card);
    titleLabel->setTextFormat(Qt::PlainText);
    QFont font = titleLabel->font();
    font.setBold(true);
    titleLabel->setFont(font);
    column->addWidget(titleLabel);
    auto *textLabel = new QLabel(text, card);
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setWordWrap(true);
    textLabel->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
    column->addWidget(textLabel);
    row->addLayout(column, 1);
    return card;
}

} // namespace

// ---- page ----

StoryListPage::StoryListPage(QWidget *parent) : QWidget(parent), m_state(new StoryListState(this))
{
    setObjectName(QStringLiteral("StoryListPage"));
    QVBoxLayout *content =
        PageTitleBar::layOutPage(this, T::pick("剧本列表", "Story list"), &m_bar);
    m_bar->setLeading(PageTitleBar::Leading::None);
    m_searchButton = m_bar->addAction(QStringLiteral("search"), T::pick("搜索", "Search"));
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    connect(m_searchButton, &QToolButton::clicked, this, &StoryListPage::openSearch);
    QToolButton *refreshButton =
        m_bar->addAction(QStringLiteral("refresh"), T::pick("刷新 (F5)", "Refresh (F5)"));
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    connect(refreshButton, &QToolButton::clicked, this, &StoryListPage::refresh);
    m_addButton = m_bar->addAction(QStringLiteral("add"), T::pick("添加故事", "Add story"));
    m_addButton->setObjectName(QStringLiteral("addButton"));
    connect(m_addButton, &QToolButton::clicked, this, [this] { showAddPage(); });
    auto *f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 reloads only while the focus is in this page or one of its children, which leaves the key
    // free for other pages in the same window.
    f5->setContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QShortcut::activated, this, &StoryListPage::refresh);

    m_searchBar = new SlidingSearchBar(this);
    m_searchBar->setObjectName(QStringLiteral("searchBar"));
    m_searchField = m_searchBar->field();
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(T::pick("搜索故事...", "Search story..."));
    connect(m_searchBar, &SlidingSearchBar::closeRequested, this, &StoryListPage::closeSearch);
    connect(m_searchField, &QLineEdit::textChanged, m_state, &StoryListState::setSearchText);
    content->addWidget(m_searchBar);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("storyListBody"));
    // The first widget added to a stack becomes the current one, so the spinner is what the stack
    // starts with. body() tells the three children apart by pointer, so their order has no other
    // meaning.
    m_loading = new QWidget(m_body);
    auto *loadingColumn = new QVBoxLayout(m_loading);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(new BusySpinner(m_loading), 0, Qt::AlignCenter);
    loadingColumn->addStretch(1);
    m_body->addWidget(m_loading);
    m_view = new StoryListView(m_body);
    m_body->addWidget(m_view);
    m_empty = new QLabel(m_body);
    m_empty->setObjectName(QStringLiteral("emptyText"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    m_body->addWidget(m_empty);
    content->addWidget(m_body, 1);

    connect(m_view, &StoryListView::openRequested, this, [this](int row) { openStory(row); });
    connect(m_view, &StoryListView::settingsRequested, this,
            [this](int row) { openSettings(row); });
    connect(m_view, &StoryListView::deleteRequested, this, [this](int row) { confirmDelete(row); });
    connect(m_state, &StoryListState::changed, this, &StoryListPage::showList);

    // The state asks here when an imported story's id already exists: true overwrites the existing
    // story, false creates a new one and nullopt cancels. The titles are taken by value because
    // the coroutine outlives the call that started it, and references could dangle across the
    // wait. Closing the dialog with Escape gives 0, QDialog::Rejected, and so counts as Cancel.
    m_state->setDuplicateDialog([self = QPointer<StoryListPage>(this)](
                                    QString existing,
                                    QString incoming) -> QCoro::Task<std::optional<bool>> {
        if (!self)
            co_return std::nullopt;
        const int answer = co_await openAndWait(makeDuplicateDialog(existing, incoming, self));
        if (answer == 1)
            co_return true;
        if (answer == 2)
            co_return false;
        co_return std::nullopt;
    });
    // showList() puts the body into step with the state before anything is loaded. refresh() comes
    // last because a QCoro task starts running at once: the changed connection and the duplicate
    // dialog must already be in place.
    showList();
    refresh();
}

StoryListPage::~StoryListPage() = default;

StoryListPage::Body StoryListPage::body() const
{
    if (m_body->currentWidget() == m_loading)
        return Body::Loading;
    return m_body->currentWidget() == m_view ? Body::List : Body::Empty;
}

// Starts a load and returns without waiting for it. The result reaches the page through the
// state's changed signal, and a failure is handled by runDetached() under the given prefix.
void StoryListPage::refresh()
{
    runDetached(m_state->load(), lcUi, QStringLiteral("Error loading stories: "));
}

void StoryListPage::showList()
{
    if (!m_state->loaded()) {
        m_body->setCurrentWidget(m_loading);
        return;
    }
    const QList<StoryConfigRef> shown = m_state->filteredStories();
    // The model is set even when the list is empty, so rows from an earlier filter do not stay
    // behind the empty text, where storyAt() would still find them.
    m_view->storiesModel()->setStories(shown);
    if (shown.isEmpty()) {
        m_empty->setText(m_state->emptyText());
        m_body->setCurrentWidget(m_empty);
    } else {
        m_body->setCurrentWidget(m_view);
    }
}

void StoryListPage::openSearch()
{
    m_searchBar->slideOpen();
    m_searchButton->hide();
}

void StoryListPage::closeSearch()
{
    m_searchBar->slideShut();
    // The filter is cleared in the state directly, so the full list returns whether or not closing
    // the bar empties the field.
    m_state->setSearchText(QString());
    m_searchButton->show();
}

StoryDetailPage *StoryListPage::openStory(int row)
{
    // QList::value() gives a null reference for a row outside the list, so with three stories both
    // -1 and 3 end in nullptr and no page is opened. openSettings() and confirmDelete() rely on
    // the same check.
    const StoryConfigRef story = m_view->storiesModel()->storyAt(row);
    if (!story)
        return nullptr;
    auto *page = new StoryDetailPage(story);
    showSubPage(page, this);
    return page;
}

// Opens the settings with the metadata found in the story's content. When saved, the record goes
// back to the state through the callback, which holds the state by QPointer because the settings
// page may outlive it.
StoryInfoPage *StoryListPage::openSettings(int row)
{
    const StoryConfigRef story = m_view->storiesModel()->storyAt(row);
    if (!story)
        return nullptr;
    Record meta = story::meta(story::decode(json::getString(*story, "content")));
    // Content without metadata is described by the story's own fields instead, under the names
    // used in the metadata: title becomes "name", description becomes "detail".
    if (meta.empty()) {
        meta["name"] = toStd(json::getString(*story, "title"));
        meta["author"] = toStd(json::getString(*story, "author"));
        meta["detail"] = toStd(json::getString(*story, "description"));
    }
    auto *page = new StoryInfoPage(story, meta, {},
                                   [state = QPointer<StoryListState>(m_state)](const Record &saved) {
                                       if (state)
                                           state->replaceStory(saved);
                                   });
    showSubPage(page, this);
    return page;
}

// Opens the dialog without blocking and returns it at once; the deletion starts only when the
// dialog is accepted. The dialog deletes itself on closing, so the returned pointer must not be
// kept beyond that.
TypedConfirmDialog *StoryListPage::confirmDelete(int row)
{
    const StoryConfigRef story = m_view->storiesModel()->storyAt(row);
    if (!story)
        return nullptr;
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认删除", "Confirm Delete");
    texts.message = T::pick("确定要删除这个故事吗？", "Confirm delete story");
    texts.instruction =
        T::pick("请输入'delete'以确认删除:", "Please enter 'delete' to confirm deletion:");
    // Both instructions name the same word, so it is not translated.
    texts.hint = QStringLiteral("delete");
    texts.mismatchWarning = T::pick("输入的确认词不正确", "Incorrect confirmation word");
    texts.confirmLabel = T::pick("删除", "Delete");
    texts.trimInput = true;
    auto *dialog = new TypedConfirmDialog(texts, this);
    dialog->setObjectName(QStringLiteral("deleteStoryDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The id is taken now, not the row on acceptance: a reload or a new filter can put another
    // story at this row while the dialog is open.
    const QString id = json::getString(*story, "id");
    connect(dialog, &QDialog::accepted, this, [this, id] {
        runDetached(m_state->deleteStory(id), lcUi, QStringLiteral("Delete story failed: "));
    });
    dialog->open();
    return dialog;
}

QWidget *StoryListPage::showAddPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("StoryAddPage"));
    PageTitleBar *bar = nullptr;
    QVBoxLayout *column = PageTitleBar::layOutPage(page, T::pick("添加故事", "Add story"), &bar);
    bar->setLeading(PageTitleBar::Leading::Close);
    QPointer<StoryListPage> self(this);
    // Wraps a card's action so that the add page closes first and the picker, scanner or creation
    // page is then started from the list page. If the list page is gone by then, the action is
    // dropped.
    const auto closeThen = [page, self](std::function<void(StoryListPage *)> action) {
        return [page, self, action] {
            closeSubPage(page);
            if (self)
                action(self);
        };
    };
    auto *importCard = addCard(
        QStringLiteral("import"), T::pick("导入", "Import"),
        T::pick("从文件导入故事配置，支持JSON格式",
                "Import story config from file, support JSON format"),
        closeThen([](StoryListPage *p) {
            runDetached(p->handleImport(), lcUi, QStringLiteral("Error picking file: "));
        }),
        page);
    importCard->setObjectName(QStringLiteral("importCard"));
    column->addWidget(importCard);
    auto *scanCard = addCard(
        QStringLiteral("qr"), T::pick("扫描二维码", "Scan QR Code"),
        T::pick("扫描二维码导入故事(链接)", "Scan QR code to import story (link)"),
        closeThen([](StoryListPage *p) {
            runDetached(p->handleScan(), lcUi, QStringLiteral("Scan QR code error: "));
        }),
        page);
    scanCard->setObjectName(QStringLiteral("scanCard"));
    column->addWidget(scanCard);
    auto *createCard = addCard(
        QStringLiteral("edit"), T::pick("创作故事", "Story creation"),
        T::pick("创建新故事，选择角色并编写大纲", "Create new story, select role and write outline"),
        closeThen([](StoryListPage *p) { p->showStoryCreation(); }), page);
    createCard->setObjectName(QStringLiteral("creationCard"));
    column->addWidget(createCard);
    column->addStretch(1);
    showSubPage(page, this);
    return page;
}

StoryCreationPage *StoryListPage::showStoryCreation()
{
    // The creation page calls this back to have the list reloaded; the QPointer turns it into a
    // no-op once the list page is gone.
    auto *page = new StoryCreationPage([self = QPointer<StoryListPage>(this)] {
        if (self)
            self->refresh();
    });
    showSubPage(page, this);
    return page;
}

QCoro::Task<void> StoryListPage::handleImport()
{
    // Taken before the first wait, because the page can be destroyed while the picker is open.
    // After the wait, `this` and m_state may be used only if `self` is still set.
    QPointer<StoryListPage> self(this);
    QString path;
    try {
        FilePicker::Request request;
        request.title = T::pick("导入", "Import");
        request.nameFilters = {QStringLiteral("JSON (*.json)")};
        path = co_await FilePicker::openFile(this, request);
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(T::pick("选择文件时发生错误: ", "Error picking file: ") +
                                  describeError(e));
        co_return;
    }
    // An empty path means that no file was chosen, and the import ends without a message. The
    // processing below is outside the try block, so its exceptions reach runDetached() and are not
    // reported as a picker error.
    if (!self || path.isEmpty())
        co_return;
    co_await m_state->processJsonFile(path);
}

QCoro::Task<void> StoryListPage::handleScan()
{
    QPointer<StoryListPage> self(this);
    std::optional<QString> text;
    try {
        auto *scanner = new QRScanPage(this);
        // The scanned text is read after the page has closed, so closing must not delete it;
        // deleteLater() does that once the text is taken. As a child of this page the scanner can
        // still go with it, which `guard` detects.
        scanner->setAttribute(Qt::WA_DeleteOnClose, false);
        QPointer<QRScanPage> guard(scanner);
        co_await openAndWait(scanner);
        if (guard) {
            text = guard->scannedText();
            guard->deleteLater();
        }
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(T::pick("扫描二维码时发生错误: ", "Scan QR code error: ") +
                                  describeError(e));
        co_return;
    }
    if (!self || !text)
        co_return;
    co_await m_state->processUrlResource(*text);
}

// Builds the dialog and leaves opening it to the caller. Its result is the answer: 0 for cancel, 1
// for overwriting, 2 for a new story. These numbers must match the ones tested in the callback set
// by the constructor.
QDialog *StoryListPage::makeDuplicateDialog(const QString &existingTitle, const QString &newTitle,
                                            QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("duplicateStoryDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("发现重复故事", "Found duplicate story"));
    const ColorScheme &scheme = ShellTheme::scheme();
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto *title = new QLabel(T::pick("发现重复故事", "Found duplicate story"), dialog);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    column->addWidget(title);
    auto *lead = new QLabel(T::pick("检测到相同ID的故事已存在：", "Detected duplicate story by ID"),
                            dialog);
    lead->setWordWrap(true);
    column->addWidget(lead);
    auto *box = new QFrame(dialog);
    box->setObjectName(QStringLiteral("titlesBox"));
    QColor tint = scheme.primary;
    tint.setAlphaF(0.14);
    // QLabel is itself a QFrame, so without the object name in the selector the labels inside
    // would get the background and round corners too. HexArgb is needed because the plain colour
    // name leaves out the alpha.
    box->setStyleSheet(QStringLiteral("QFrame#titlesBox { background: %1; border-radius: 8px; }")
                           .arg(tint.name(QColor::HexArgb)));
    auto *boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(12, 10, 12, 10);
    const auto titleRow = [box, boxColumn](const QString &label, const QString &value,
                                           const QString &name, bool bold) {
        auto *row = new QLabel(box);
        row->setObjectName(name);
        // Rich text is needed for the bold title, so label and title are escaped first: a story
        // called "<b>A" is shown with those very characters and not as markup.
        row->setTextFormat(Qt::RichText);
        row->setWordWrap(true);
        const QString shown = value.toHtmlEscaped();
        row->setText(label.toHtmlEscaped() +
                     (bold ? QStringLiteral("<b>%1</b>").arg(shown) : shown));
        boxColumn->addWidget(row);
    };
    titleRow(T::pick("现有故事: ", "Existing story: "), existingTitle, QStringLiteral("existingTitle"),
             true);
    titleRow(T::pick("新导入故事: ", "New imported story: "), newTitle, QStringLiteral("newTitle"),
             false);
    column->addWidget(box);
    column->addWidget(new QLabel(T::pick("您希望如何处理？", "How to handle?"), dialog));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const auto button = [dialog, buttons](const QString &text, const QString &name, int result,
                                          bool primary) {
        auto *b = new QPushButton(text, dialog);
        b->setObjectName(name);
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter would press one
        // of them. Switched off, overwriting takes a deliberate click or Space.
        b->setAutoDefault(false);
        if (primary)
            b->setProperty("primary", true);
        QObject::connect(b, &QPushButton::clicked, dialog, [dialog, result] { dialog->done(result); });
        buttons->addWidget(b);
        return b;
    };
    button(T::pick("取消", "Cancel"), QStringLiteral("cancelButton"), 0, false);
    button(T::pick("创建新故事", "Create new story"), QStringLiteral("createNewButton"), 2, false);
    button(T::pick("覆盖现有故事", "Overwrite existing story"), QStringLiteral("overwriteButton"), 1,
           true);
    column->addLayout(buttons);
    return dialog;
}

} // namespace vanti::ui
