/*
 * Shows a chat as one scrolling column of message bubbles and pill rows, and turns pointer, wheel
 * and key input into actions on them. Model signals lead to rebuildRows when rows come, go or
 * move, and to onRowsChanged when a message's data changes. Bubbles are made on first need in
 * layoutFor and kept by message id, so layout, painting and input share them across rebuilds. Rows
 * not yet laid out have estimated heights. Long texts are handed to m_cuts, whose results come
 * back through the prepared signal. The row list must match the keys given to the column, since
 * heights are asked for by index.
 */
#include "ui/chat/ChatMessageList.h"

#include "core/chat/ChatEnvironment.h"
#include "core/chat/ChatMessageListModel.h"
#include "core/chat/MarkdownCutCache.h"
#include "core/livepages/LivePageConfigCache.h"
#include "core/platform/Bilingual.h"
#include "core/platform/FreedMemory.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/Worker.h"
#include "core/storage/StorageService.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/bubbles/MarkdownBubbleTextWidget.h"
#include "ui/bubbles/MarkdownImages.h"
#include "ui/chat/ChatBubble.h"
#include "ui/common/AvatarImages.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace vanti::ui {

namespace {

// Part of a message's height both when it is estimated and when it is laid out; if only one of
// them had it, rows would shift as they come into view.
constexpr qreal kListRowGap = 4;
// Estimate and layout both return this for a pill row, so its height does not change when it is
// seen.
constexpr qreal kPillRowHeight = 44;
// The two fades are pixel distances from the viewport's ends; paintFrame turns them into gradient
// positions.
constexpr qreal kFadeTop = 50;
constexpr qreal kFadeBottom = 32;
// A reader at most this far above the newest message is taken along by new messages and a
// growing reply; one scrolled further back stays where they are.
constexpr qreal kNearBottom = 150;

// Gives a copy of a nested object. A missing key, a null or a value of another type gives nothing,
// so callers need not tell these apart.
std::optional<Record> mapAt(const Record &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_object())
        return std::nullopt;
    return *it;
}

// The pill's width is measured from this text, so painting and the press test must both take it
// from here. A message row paints a bubble instead and gives an empty string.
QString pillText(ChatPageRules::ListItem kind)
{
    switch (kind) {
    case ChatPageRules::ListItem::LoadMore: return T::pick("加载更多后续消息", "Load more messages");
    case ChatPageRules::ListItem::HistoryButton:
        return T::pick("设置和查看历史话题", "Set or view topics");
    case ChatPageRules::ListItem::AiNotice:
        return T::pick("内容由AI生成，使用时请遵守当地法律", "AI-generated · May contain mistakes");
    case ChatPageRules::ListItem::Message: break;
    }
    return {};
}

} // namespace

// The base receives this object as its row source before m_rows and the other members exist. The
// rows are first filled by rebuildRows at the end of the constructor.
ChatMessageList::ChatMessageList(ChatMessageListModel *model, QWidget *parent)
    : MessageColumnView(static_cast<MessageColumn::Rows &>(*this), parent), m_model(model)
{
    setObjectName(QStringLiteral("chatMessageList"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFollowEnd(kNearBottom);
    setAttribute(Qt::WA_TranslucentBackground);
    // Nothing is filled behind the rows, so what lies under the list shows between the bubbles and
    // through the faded ends.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, move events come only while a button is held, and neither the hover state
    // nor the cursor shape would follow the pointer.
    viewport()->setMouseTracking(true);
    // A click gives the list the focus it needs for keyPressEvent to copy the selection.
    setFocusPolicy(Qt::ClickFocus);

    m_rowAnimation.setDuration(Intervals::current().motionMs);
    m_rowAnimation.setEasingCurve(QEasingCurve::InOutCubic);
    // The bubble is looked up by id at each step, as rebuildRows may have dropped it while the
    // animation runs; the step then does nothing.
    connect(&m_rowAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (ChatBubbleLayout *b = bubble(m_animatedId)) {
            b->setRowProgress(value.toReal());
            relayoutHeights();
        }
    });
    m_spin.setInterval(ChatPaint::kAnimationIntervalMs);
    // Steps the spinners by repainting, with no new layout. paintFrame decides after each frame
    // whether the timer is still needed.
    connect(&m_spin, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));

    // Row numbers can shift on any of these signals, so the row list is made anew. Bubbles of
    // messages still loaded are kept, as they are found by id.
    const auto structural = [this] { rebuildRows(); };
    connect(m_model, &QAbstractItemModel::rowsInserted, this, structural);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, structural);
    connect(m_model, &QAbstractItemModel::modelReset, this, structural);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, structural);
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &first, const QModelIndex &last) {
                onRowsChanged(first.row(), last.row());
            });
    connect(&MarkdownImages::instance(), &MarkdownImages::updated, this,
            [this](const QString &address) {
                // In the loop the call stands before "|| changed" so that every bubble is told;
                // the other way round, the first one that changed would keep the rest from hearing
                // of it.
                bool changed = false;
                for (const auto &b : std::as_const(m_bubbles))
                    changed = b->text().imageUpdated(address) || changed;
                if (changed)
                    relayoutHeights();
            });
    connect(&LivePageConfigCache::instance(), &LivePageConfigCache::resolved, this,
            [this](const QString &slug) {
                // The call comes first in the loop here too, so that one changed bubble does not
                // stop the others from being told.
                bool changed = false;
                for (const auto &b : std::as_const(m_bubbles))
                    changed = b->text().livePageResolved(slug) || changed;
                if (changed)
                    relayoutHeights();
            });
    // A repaint is enough here: the handler leaves the row heights as they are.
    connect(&AvatarImages::instance(), &AvatarImages::updated, viewport(),
            qOverload<>(&QWidget::update));
    connect(MarkdownCutCache::notifier(), &MarkdownCutNotifier::prepared, this, [this] {
        // A text shown from a stretch takes its whole cut at its next layout.
        bool waiting = false;
        // One waiting bubble is enough to ask for a new layout, so the test may stop at the first.
        for (const auto &b : std::as_const(m_bubbles))
            waiting = waiting || b->text().waitsForCut();
        // A reply that finished streaming takes its whole cut once it is made.
        bool finished = false;
        // Skipped when no reply is held back, and left as soon as the last one is handled, because
        // onRowsChanged takes the id out of m_finishing.
        for (int r = 0; !m_finishing.isEmpty() && r < m_model->rowCount(); ++r) {
            if (!m_finishing.contains(m_model->messageId(r)))
                continue;
            const QString content = json::getString(m_model->message(r), "content");
            // The signal may be about another text, so a reply whose own cut is still being made
            // keeps waiting.
            if (!MarkdownCutCache::isPending(content)) {
                // With false the new inputs are taken at once. With true, a text that is neither
                // pending nor prepared would be held back and asked for again.
                onRowsChanged(r, r, false);
                finished = true;
            }
        }
        // What is on screen stays where it is (a reader near the newest end is not pulled
        // down to it: nothing new arrived).
        if (waiting && !finished)
            relayout(-1, column().captureAnchor());
    });
    // The model may hold messages already, for which no signal will come.
    rebuildRows();
}

ChatMessageList::~ChatMessageList()
{
    // A chat that is left gives back what it took: its texts, cuts and documents (freed with
    // the page) leave the allocator's heaps too.
    FreedMemory::giveBackSoon();
}

void ChatMessageList::setChatRecord(const Record &chatRecord)
{
    if (chatRecord == m_chatRecord)
        return;
    // Anything but an object becomes an empty one, so the lookups in inputsFor fall back to their
    // defaults.
    m_chatRecord = chatRecord.is_object() ? chatRecord : Record::object();
    // The environment is built before the loop below, as inputsFor reads both it and m_chatRecord.
    m_environment = ChatEnvironment::build(m_chatRecord);
    m_cloudSyncEnabled = StorageService().getCloudChatSyncEnabled();
    // Bubbles not made yet need nothing here: layoutFor gives them the new record and sync flag
    // when it creates them.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        auto it = m_bubbles.find(m_model->messageId(row));
        if (it != m_bubbles.end()) {
            (*it)->setInputs(inputsFor(m_model->message(row)));
            (*it)->setCloudSyncEnabled(m_cloudSyncEnabled);
        }
    }
    relayoutHeights();
}

// The first two flags decide which pill rows there are. The third changes how the LoadMore row is
// painted and whether a click on it counts.
void ChatMessageList::setFlags(bool hasChatHistories, bool hasMoreMessages, bool isLoadingMore)
{
    if (hasChatHistories == m_hasChatHistories && hasMoreMessages == m_hasMore
        && isLoadingMore == m_isLoadingMore)
        return;
    m_hasChatHistories = hasChatHistories;
    m_hasMore = hasMoreMessages;
    m_isLoadingMore = isLoadingMore;
    rebuildRows();
}

void ChatMessageList::setCallbacks(ChatBubbleCallbacks callbacks)
{
    // Kept as well as passed on, since bubbles made later take their callbacks from here.
    m_callbacks = std::move(callbacks);
    for (const auto &b : std::as_const(m_bubbles))
        b->setCallbacks(m_callbacks);
    relayoutHeights();
}

void ChatMessageList::setBottomSpace(int pixels)
{
    if (pixels == m_bottomSpace)
        return;
    // Asked before the space changes, because the new space can alter the distance to the end. A
    // reader 100 px above it could be 180 px away after 80 px are added, past the limit of 150,
    // and would not be taken along.
    const bool atBottom = isNearBottom();
    m_bottomSpace = pixels;
    setSpace(0, pixels);
    relayoutHeights();
    if (atBottom)
        scrollToBottom();
}

ChatBubbleInputs ChatMessageList::inputsFor(const Record &message) const
{
    ChatBubbleInputs in;
    in.message = message;
    // A text read ahead goes along with the message, so that the bubble has it already decoded.
    // Without one, contentText stays unset.
    if (const auto read = m_readTexts.constFind(ChatMessageListModel::idOf(message));
        read != m_readTexts.constEnd())
        in.contentText = *read;
    in.role = mapAt(m_chatRecord, "role");
    in.apiConfig = mapAt(m_chatRecord, "api");
    in.mask = mapAt(m_chatRecord, "mask");
    const QString role = json::getString(message, "role");
    in.isUser = role == QLatin1String("user");
    in.isSystem = role == QLatin1String("system");
    // Read without decoding it: a streaming reply's content is long and changes every frame.
    const auto content = message.is_object() ? message.find("content") : message.end();
    // A message that is not an object was given end() above, so it counts as having no content. A
    // value that is neither null nor a string counts as content.
    const bool noContent =
        content == message.end() || content->is_null() ||
        (content->is_string() && content->get_ref<const std::string &>().empty());
    // An empty message from anyone but the user is taken as a reply that has yet to arrive.
    in.isLoading = !in.isUser && noContent;
    in.isStreaming = m_model->isStreaming(ChatMessageListModel::idOf(message));
    in.cutOnWorker = true;
    // Runs before the settings below, so that those hold over whatever it sets.
    in.applyChatRecord(m_chatRecord);
    // The list shows avatars and names unless the chat turns them off.
    in.showRoleAvatar = json::getBool(m_chatRecord, "show_role_avatar", true);
    in.showMaskAvatar = json::getBool(m_chatRecord, "show_mask_avatar", true);
    in.showRoleName = json::getBool(m_chatRecord, "show_role_name", true);
    in.chatId = json::getString(m_chatRecord, "id");
    in.chatEnvironment = m_environment;
    return in;
}

// Finds the bubble of a model row or makes it. The reference holds until rebuildRows drops the
// bubble, so keep the id, not the reference, across events.
ChatBubbleLayout &ChatMessageList::layoutFor(int modelRow)
{
    const QString id = m_model->messageId(modelRow);
    auto it = m_bubbles.find(id);
    if (it == m_bubbles.end()) {
        auto layout = std::make_shared<ChatBubbleLayout>(inputsFor(m_model->message(modelRow)),
                                                         m_callbacks, m_cloudSyncEnabled);
        layout->setTheme(m_theme);
        it = m_bubbles.insert(id, std::move(layout));
        // Counts the bubbles created, not those alive: dropping one in rebuildRows leaves the
        // number as it is.
        ++m_layouts;
    }
    return **it;
}

// Looks a bubble up without making one. Null means that the message is unknown, was dropped or has
// not been laid out yet, and callers must expect it.
ChatBubbleLayout *ChatMessageList::bubble(const QString &messageId) const
{
    const auto it = m_bubbles.constFind(messageId);
    return it == m_bubbles.constEnd() ? nullptr : it->get();
}

QList<ChatMessageList::ListItem> ChatMessageList::itemsFromBottom() const
{
    QList<ListItem> out;
    // m_rows runs from top to bottom, so it is walked backwards.
    for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it)
        out << it->kind;
    return out;
}

void ChatMessageList::refreshTheme()
{
    m_theme = MarkdownTheme::current(this);
    m_themeValid = true;
    m_metrics = MessageColumn::TextMetrics::of(m_theme);
    // An estimate is matched by width and text length alone, so those made with the old font would
    // still be taken as valid.
    m_estimates.clear();
    for (const auto &b : std::as_const(m_bubbles))
        b->setTheme(m_theme);
}

void ChatMessageList::rebuildRows()
{
    // Heights are estimated with m_metrics, which refreshTheme fills, so the theme must be there
    // before the column asks for them.
    if (!m_themeValid)
        refreshTheme();
    // What is on screen stays where it is.
    const MessageColumn::Anchor seen = seenAnchor();
    const int n = m_model->rowCount();
    // This list starts at the newest end, while m_rows and the model start at the top; the loop
    // below walks it in reverse.
    const QList<ListItem> items =
        ChatPageRules::listItemsFromBottom(n, m_hasChatHistories, m_hasMore);
    m_rows.clear();
    m_rows.reserve(size_t(items.size()));
    QStringList keys;
    keys.reserve(items.size());
    // Top to bottom; the message rows are the model's rows, oldest first.
    int modelRow = 0;
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        Row row;
        row.kind = *it;
        if (row.kind == ListItem::Message) {
            // Counts messages alone: with one pill above two messages, the pill takes no number
            // and the messages get 0 and 1.
            row.modelRow = modelRow++;
            row.id = m_model->messageId(row.modelRow);
        } else {
            // The key depends on the kind alone, so a pill row is known again after a rebuild. Two
            // rows of one kind would share a key.
            row.id = QStringLiteral("#%1").arg(int(row.kind));
        }
        keys << row.id;
        m_rows.push_back(row);
    }
    // Layouts of messages no longer loaded go.
    if (m_bubbles.size() > n) {
        // Reached when there are more bubbles than messages, which means that some are stale. With
        // 8 bubbles and 10 messages a stale one stays until a later rebuild.
        QSet<QString> ids;
        for (int r = 0; r < n; ++r)
            ids.insert(m_model->messageId(r));
        for (auto it = m_bubbles.begin(); it != m_bubbles.end();) {
            if (ids.contains(it.key()))
                ++it;
            else
                it = m_bubbles.erase(it);
        }
        for (auto it = m_estimates.begin(); it != m_estimates.end();) {
            if (ids.contains(it.key()))
                ++it;
            else
                it = m_estimates.erase(it);
        }
    }
    // The long texts go to a worker first: what is laid out now shows a stretch of them, and
    // takes their whole cut when it is done.
    prepareLongMessages();
    // Handed over last: the height functions index m_rows by the column's row numbers, so both
    // lists must already agree in length and order.
    setRowKeys(keys, seen);
}

namespace {

// A text read ahead, when it is still what the message holds (0.1 ms a megabyte to tell).
bool isStoredText(const QString &read, const std::string &stored)
{
    // Compares across the two encodings without decoding the stored text into another string. An
    // empty text does not count as read.
    return !read.isEmpty() && QAnyStringView::equal(QStringView(read), QUtf8StringView(stored));
}

} // namespace

// Reads long contents on workers and stores them in m_readTexts for inputsFor and
// prepareLongMessages. The list is taken by value because the coroutine still needs it after the
// caller has gone on.
QCoro::Task<void> ChatMessageList::readLongTexts(QList<Record> messages)
{
    // The widget can be destroyed while a read is awaited; after each wait this pointer tells
    // whether members may still be touched.
    QPointer<ChatMessageList> self(this);
    std::vector<std::pair<QString, QCoro::Task<QString>>> reads;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const Record &message = messages.at(i); // shared with the session: never detached
        const auto content = message.is_object() ? message.find("content") : message.end();
        if (content == message.end() || !content->is_string() ||
            qsizetype(content->get_ref<const std::string &>().size()) < MarkdownCutCache::MinLength)
            continue;
        // Each on a worker of its own; the list is shared with them, its texts not copied.
        auto reading =
            worker::run([messages, i] { return json::getString(messages.at(i), "content"); });
        // The id is noted now, since rows may shift while the reads run and the result is stored
        // by message.
        reads.emplace_back(ChatMessageListModel::idOf(message), std::move(reading));
    }
    // All reads have been started before the first is awaited, so they overlap instead of running
    // one after another.
    for (auto &read : reads) {
        // A text that could not be read ahead is read where it is laid out, as without this.
        QString text;
        try {
            text = co_await std::move(read.second);
        } catch (const std::exception &e) {
            qCWarning(lcUi) << "A long message was not read ahead:" << e.what();
        }
        if (!self)
            co_return;
        // After a failed read the text is still null and is not stored, so inputsFor finds none
        // for this message.
        if (!text.isNull())
            m_readTexts.insert(read.first, std::move(text));
    }
}

// Asks for cuts of the long texts that are new or changed. It can be called after any change,
// because m_prepared remembers what was asked for.
void ChatMessageList::prepareLongMessages()
{
    QList<int> rows;
    QStringList readTexts;
    // Built afresh on each call, so a message that the loop does not enter drops out of m_prepared
    // when this replaces it.
    QHash<QString, size_t> prepared;
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const Record &message = m_model->message(r);
        const auto content = message.is_object() ? message.find("content") : message.end();
        if (content == message.end() || !content->is_string())
            continue;
        const std::string &text = content->get_ref<const std::string &>();
        if (qsizetype(text.size()) < MarkdownCutCache::MinLength)
            continue;
        const QString id = m_model->messageId(r);
        // Streaming (cut as it grows), or handed over as it is.
        if (m_model->isStreaming(id))
            continue;
        const QByteArrayView bytes(text);
        // A fingerprint from the size and at most 128 bytes, so that a long text is not hashed
        // whole on each call. Taking 64 bytes from either end relies on MinLength being no smaller
        // than that.
        const size_t seen = qHashMulti(0, bytes.size(), bytes.first(64), bytes.last(64));
        // Entered before the test below, so that an unchanged text stays known although nothing is
        // asked for it.
        prepared.insert(id, seen);
        const auto asked = m_prepared.constFind(id);
        if (asked != m_prepared.constEnd() && *asked == seen)
            continue;
        // A text read ahead is handed over as it is (the worker reads it no more); else the
        // worker reads it from the model's list: the long texts are not copied for it. One the
        // message no longer holds is let go.
        const auto read = m_readTexts.find(id);
        if (read != m_readTexts.end() && isStoredText(*read, text)) {
            readTexts << *read;
        } else {
            if (read != m_readTexts.end())
                m_readTexts.erase(read);
            rows << r;
        }
    }
    // Messages no longer loaded (or streaming again) are forgotten, and so are their texts read
    // ahead (their cuts stay kept until the chat is left).
    m_prepared = std::move(prepared);
    // Must follow the assignment above, as the test looks into the new map.
    m_readTexts.removeIf([this](const auto &read) { return !m_prepared.contains(read.key()); });
    if (!readTexts.isEmpty())
        m_cuts.prepare(readTexts);
    if (!rows.isEmpty())
        m_cuts.prepare(m_model->messages(), rows);
}

qreal ChatMessageList::estimatedMessageHeight(int modelRow, qreal width)
{
    const Record &message = m_model->message(modelRow);
    const auto content = message.is_object() ? message.find("content") : message.end();
    const std::string *text = content != message.end() && content->is_string()
                                  ? &content->get_ref<const std::string &>()
                                  : nullptr;
    const size_t length = text ? text->size() : 0;
    // Creates an empty entry for a message not met before; it is filled further down.
    Estimate &estimate = m_estimates[m_model->messageId(modelRow)];
    // The text's length stands in for its content: an edit that keeps the length keeps the
    // estimate, which is good enough until the row is laid out.
    if (estimate.width == width && estimate.length == length)
        return estimate.height;
    // Lines of average characters in a bubble of the widest kind, around its text the bubble's
    // own room: close enough for a row nobody has seen yet, and linear in its text (bytes
    // stand for characters: a wide character counts about twice in either).
    const qreal textWidth = std::max<qreal>(40, width * 0.85 - 24);
    // At a width of 800 the text gets 800 * 0.85 - 24 = 656 px. At 60 that would be 27, so the
    // lower limit of 40 is used.
    estimate.width = width;
    estimate.length = length;
    // Whatever the text, 56 + 4 = 60 px are added to its height.
    estimate.height = m_metrics.height(text ? std::string_view(*text) : std::string_view(), textWidth) +
                      56 + kListRowGap;
    return estimate.height;
}

qreal ChatMessageList::estimatedHeight(int row, qreal width)
{
    const Row &r = m_rows[size_t(row)];
    return r.kind == ListItem::Message ? estimatedMessageHeight(r.modelRow, width) : kPillRowHeight;
}

// Tells the height only if it is known without work. It looks the bubble up with bubble(), so
// asking does not create layouts for unseen rows; no value means that an estimate has to do.
std::optional<qreal> ChatMessageList::laidHeight(int row, qreal width)
{
    const Row &r = m_rows[size_t(row)];
    if (r.kind != ListItem::Message)
        return kPillRowHeight;
    // A row laid out at this width keeps its height; any other is estimated until it is seen.
    const ChatBubbleLayout *b = bubble(r.id);
    if (b && b->isLaidOutFor(width))
        return b->height() + kListRowGap;
    return std::nullopt;
}

// Does the real work for a row, creating its bubble if needed. The range from..to is the stretch
// in view, measured from the row's own top.
qreal ChatMessageList::layoutRow(int row, qreal width, qreal from, qreal to)
{
    const Row &r = m_rows[size_t(row)];
    if (r.kind != ListItem::Message)
        return kPillRowHeight;
    ChatBubbleLayout &b = layoutFor(r.modelRow);
    b.layout(width, from, to);
    return b.height() + kListRowGap;
}

// Null for pills and for bubbles not laid out at the present width, whose text rectangle would
// belong to another width. The origin is relative to the row and is left untouched when null is
// returned.
const MarkdownBubbleText *ChatMessageList::textOf(int row, QPointF &origin) const
{
    const Row &r = m_rows[size_t(row)];
    const ChatBubbleLayout *b = r.kind == ListItem::Message ? bubble(r.id) : nullptr;
    if (!b || !b->isLaidOutFor(column().width()))
        return nullptr;
    origin = b->textRect().topLeft();
    return &b->text();
}

void ChatMessageList::releaseRow(int row)
{
    // Pill rows and messages without a bubble have nothing to release. The bubble itself stays in
    // m_bubbles.
    if (ChatBubbleLayout *b = bubble(m_rows[size_t(row)].id))
        b->text().release();
}

void ChatMessageList::relayoutHeights(int modelRow)
{
    // Only that message's height can have changed: the other rows keep theirs.
    int row = -1;
    // Pill rows shift the numbers: with one pill on top, model row 0 is column row 1. If nothing
    // matches, row stays -1, as when no message is named.
    if (modelRow >= 0)
        for (size_t i = 0; i < m_rows.size() && row < 0; ++i)
            if (m_rows[i].modelRow == modelRow)
                row = int(i);
    relayout(row);
}

void ChatMessageList::scrollToBottom()
{
    scrollToEnd();
}

bool ChatMessageList::isNearBottom() const
{
    return column().fromEnd() <= kNearBottom;
}

QRectF ChatMessageList::itemRect(int fromBottom) const
{
    // Counts from 0 at the newest end: of 5 rows, 0 is row 4 and 4 is row 0.
    return rowRectInView(int(m_rows.size()) - 1 - fromBottom);
}

// Passes changed messages to their bubbles. With waitForCut set, a long reply that has just ended
// can be held back until its whole cut is ready.
void ChatMessageList::onRowsChanged(int first, int last, bool waitForCut)
{
    // A text that changed (an edit) is cut on a worker too; its bubble shows a stretch of it
    // until then.
    prepareLongMessages();
    for (int r = first; r <= last && r < m_model->rowCount(); ++r) {
        const QString id = m_model->messageId(r);
        auto it = m_bubbles.find(id);
        // Without a bubble there is nothing to update: layoutFor reads the message as it is when
        // the bubble is made.
        if (it == m_bubbles.end())
            continue;
        // Comes after prepareLongMessages, which lets go of a read-ahead text found to differ from
        // the message; inputsFor would pass it on.
        ChatBubbleInputs inputs = inputsFor(m_model->message(r));
        // Each change is judged anew: if the reply still has to wait, its id is put back below.
        m_finishing.remove(id);
        if (waitForCut && (*it)->inputs().isStreaming && !inputs.isStreaming) {
            // A long reply that has just finished is cut whole again, which reads all of it:
            // that is done on a worker, and until it is back the reply stays drawn as it
            // streamed in (all of it, already laid out).
            const QString content = json::getString(inputs.message, "content");
            if (MarkdownCutCache::isHeldLength(content.size()) &&
                !MarkdownCutCache::isPrepared(content)) {
                // The id lets the prepared handler find this row again. Until then the bubble
                // keeps its old inputs, still marked as streaming.
                m_finishing.insert(id);
                m_cuts.prepare(QStringList{content});
                continue;
            }
        }
        (*it)->setInputs(std::move(inputs));
    }
    // A change to a single row leaves the other heights alone; a longer range has them all looked
    // at.
    relayoutHeights(first == last ? first : -1);
}

void ChatMessageList::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange
        || event->type() == QEvent::StyleChange || event->type() == QEvent::LanguageChange) {
        // The theme goes first, since the new heights are worked out with its fonts.
        refreshTheme();
        relayoutHeights();
    }
    MessageColumnView::changeEvent(event);
}

bool ChatMessageList::viewportEvent(QEvent *event)
{
    // The pointer events belong to the viewport, so its Leave arrives here. No move event follows
    // it, and the last bubble would otherwise stay hovered.
    if (event->type() == QEvent::Leave && !m_hoveredId.isEmpty()) {
        if (ChatBubbleLayout *b = bubble(m_hoveredId))
            b->setHovered(false);
        m_hoveredId.clear();
        viewport()->update();
    }
    return MessageColumnView::viewportEvent(event);
}

void ChatMessageList::leaveEvent(QEvent *event)
{
    MessageColumnView::leaveEvent(event);
}

// ---- Painting ----

QRectF ChatMessageList::pillRect(const QRectF &rowRect, const QString &text) const
{
    // The font must match the one in paintPill, or the text would not fit its pill. A text 100 px
    // wide gives a pill of 124 by 26; in a row of 800 by 44 it starts at x 400 - 62 = 338 and y 22
    // - 13 = 9.
    QFont f = font();
    f.setPixelSize(12);
    const qreal w = QFontMetricsF(f).horizontalAdvance(text) + 24;
    return QRectF(rowRect.center().x() - w / 2, rowRect.center().y() - 13, w, 26);
}

void ChatMessageList::paintPill(QPainter &painter, const QRectF &rowRect, const QString &text,
                                bool button) const
{
    const QRectF pill = pillRect(rowRect, text);
    painter.setPen(Qt::NoPen);
    // An alpha of 77 out of 255 is about 30 %, so the background stays visible through the pill.
    painter.setBrush(m_theme.dark ? QColor(0, 0, 0, 77) : QColor(255, 255, 255, 77));
    // A radius of 13 is half the pill's height of 26, which makes its ends fully round.
    painter.drawRoundedRect(pill, 13, 13);
    QFont f = font();
    f.setPixelSize(12);
    painter.setFont(f);
    // Plain ink marks a notice; the primary colour marks a pill that can be pressed.
    QColor ink = m_theme.dark ? QColor(255, 255, 255, 220) : QColor(0, 0, 0, 200);
    if (button)
        ink = m_theme.scheme.primary;
    painter.setPen(ink);
    painter.drawText(pill, Qt::AlignCenter, text);
}

void ChatMessageList::paintRow(QPainter &painter, int index, qreal y, const QRectF &clip)
{
    const Row &row = m_rows[size_t(index)];
    const qreal width = column().width();
    const QRectF rect(0, y, width, column().rowHeight(index));
    switch (row.kind) {
    case ListItem::Message: {
        // The range is the viewport seen from the row: with its top 300 px above a viewport 600 px
        // high, y is -300 and the range is 300 to 900.
        ChatBubbleLayout &b = layoutFor(row.modelRow);
        // Laid out where it is seen (prepareFrame); the same range again is no work.
        b.layout(width, -y, viewport()->height() - y);
        // The bubble paints in its own coordinates, so the clip is shifted by the row's position.
        b.paint(painter, QPointF(0, y), clip.translated(0, -y));
        break;
    }
    case ListItem::LoadMore:
        if (m_isLoadingMore) {
            const QRectF spin(rect.center().x() - 10, rect.center().y() - 10, 20, 20);
            ChatPaint::spinner(painter, spin, QColor(150, 150, 150), 2);
        } else {
            paintPill(painter, rect, pillText(row.kind), true);
        }
        break;
    case ListItem::HistoryButton: paintPill(painter, rect, pillText(row.kind), true); break;
    case ListItem::AiNotice: paintPill(painter, rect, pillText(row.kind), false); break;
    }
}

void ChatMessageList::paintFrame(QPainter &target, const QRect &rect)
{
    if (!m_themeValid)
        refreshTheme();
    // An empty rectangle would give a null image, which cannot be painted on.
    if (rect.isEmpty())
        return;
    const qreal dpr = viewport()->devicePixelRatioF();
    // Rows are painted into a transparent image first, so that the fade acts on them alone and not
    // on what the target already holds. The image is sized in device pixels: 400 by 300 at a ratio
    // of 2 becomes 800 by 600.
    QImage buffer(rect.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    buffer.setDevicePixelRatio(dpr);
    buffer.fill(Qt::transparent);
    // What came into view is laid out before it is painted.
    prepareFrame();
    bool animating = m_isLoadingMore && m_hasMore;
    int painted = 0;
    {
        // The painter lives in a block of its own so that it has finished with the image before
        // that is drawn onto the target.
        QPainter painter(&buffer);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const qreal top = viewTop();
        const qreal height = viewport()->height();
        // Starts at the first row in view; a negative answer from rowAt is raised to 0.
        for (int i = std::max(0, column().rowAt(top)); i < int(m_rows.size()); ++i) {
            const Row &row = m_rows[size_t(i)];
            if (column().rowTop(i) >= top + height)
                break;
            const qreal y = column().rowTop(i) - top;
            paintRow(painter, i, y, QRectF(0, 0, column().width(), height));
            if (row.kind == ListItem::Message)
                animating = animating || layoutFor(row.modelRow).isAnimating();
            ++painted;
        }
        // The ends fade out.
        const qreal h = std::max<qreal>(1, height);
        QLinearGradient fade(0, 0, 0, h);
        fade.setColorAt(0, Qt::transparent);
        // At a height of 500 the full strength runs from 50 / 500 = 0.1 to 1 - 32 / 500 = 0.936.
        // In a viewport lower than a fade the position would leave 0..1, which a gradient does not
        // accept, hence the clamp.
        fade.setColorAt(std::clamp(kFadeTop / h, 0.0, 1.0), Qt::black);
        fade.setColorAt(std::clamp(1 - kFadeBottom / h, 0.0, 1.0), Qt::black);
        fade.setColorAt(1, Qt::transparent);
        // Keeps what is painted in proportion to the gradient's alpha, so black stands for "keep"
        // and its colour does not show.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.fillRect(QRectF(0, 0, rect.width(), h), fade);
    }
    target.drawImage(rect.topLeft(), buffer);
    m_lastPainted = painted;
    MarkdownBubbleTextWidget::keepAnimating(m_spin, animating);
}

void ChatMessageList::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(viewport());
    // Paints the whole viewport whatever region was asked for, as the fade is measured over the
    // full height.
    paintFrame(painter, viewport()->rect());
}

// ---- Input ----

ChatBubbleLayout *ChatMessageList::bubbleAt(const QPointF &pos, QPointF &inBubble, int *rowIndex)
{
    // From viewport to column coordinates; the horizontal position is the same in both.
    const qreal y = viewTop() + pos.y();
    const int index = column().rowAt(y);
    // Set even when no bubble is found, so that a press can still tell which pill row it met.
    if (rowIndex)
        *rowIndex = index;
    if (index < 0 || index >= int(m_rows.size()))
        return nullptr;
    const Row &row = m_rows[size_t(index)];
    // The row's lower edge is tested as well, so a point beyond it does not count as inside.
    if (y >= column().rowTop(index) + column().rowHeight(index) || row.kind != ListItem::Message)
        return nullptr;
    inBubble = QPointF(pos.x(), y - column().rowTop(index));
    return &layoutFor(row.modelRow);
}

void ChatMessageList::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return MessageColumnView::mousePressEvent(event);
    QPointF in;
    int index = -1;
    ChatBubbleLayout *b = bubbleAt(event->position(), in, &index);
    // The earlier press is forgotten first, also when this one meets nothing.
    m_pressedExtra = -1;
    m_pressedId.clear();
    m_pressed = ChatBubbleLayout::Part::None;
    if (!b) {
        if (index >= 0 && index < int(m_rows.size())) {
            const Row &row = m_rows[size_t(index)];
            const QRectF rect = rowRectInView(index);
            // The pill itself must be hit, not just its row, and the notice is no button.
            if (row.kind != ListItem::Message && row.kind != ListItem::AiNotice
                && pillRect(rect, pillText(row.kind)).contains(event->position()))
                m_pressedExtra = index;
        }
        return;
    }
    // Kept as an id because the bubble may be gone by the time of the drag, the release or the
    // copy key.
    m_pressedId = json::toText(json::valueOrNull(b->inputs().message, "id"));
    m_pressed = b->partAt(in);
    // Turns true once the text has used the press or a drag; the release then does not toggle the
    // icons.
    m_textConsumed = false;
    if (m_pressed == ChatBubbleLayout::Part::Text) {
        // The text takes positions relative to its own top left corner, hence the subtraction here
        // and in the drag and release.
        const auto action = b->text().press(in - b->textRect().topLeft());
        m_textConsumed = action.consumed;
        MarkdownBubbleTextWidget::perform(action, viewport());
    } else if (b->text().hasSelection()) {
        b->text().clearSelection();
        viewport()->update();
    }
}

void ChatMessageList::mouseMoveEvent(QMouseEvent *event)
{
    QPointF in;
    ChatBubbleLayout *b = bubbleAt(event->position(), in);
    const QString id = b ? json::toText(json::valueOrNull(b->inputs().message, "id")) : QString();
    // Hover is compared by id, so moving within one bubble causes no repaint, and a bubble dropped
    // meanwhile is simply not found.
    if (id != m_hoveredId) {
        if (ChatBubbleLayout *old = bubble(m_hoveredId))
            old->setHovered(false);
        if (b)
            b->setHovered(true);
        m_hoveredId = id;
        viewport()->update();
    }
    if ((event->buttons() & Qt::LeftButton) && m_pressed == ChatBubbleLayout::Part::Text) {
        if (ChatBubbleLayout *pressed = bubble(m_pressedId)) {
            // Drags measure from the pressed bubble, also when the pointer leaves it.
            const QRectF rect = rowRectInView(column().indexOf(m_pressedId));
            const QPointF inPressed = event->position() - rect.topLeft();
            const auto action = pressed->text().drag(inPressed - pressed->textRect().topLeft());
            m_textConsumed = m_textConsumed || action.consumed;
            MarkdownBubbleTextWidget::perform(action, viewport());
        }
        // While a selection is dragged the cursor keeps its shape.
        return;
    }
    const ChatBubbleLayout::Part part = b ? b->partAt(in) : ChatBubbleLayout::Part::None;
    // Tested before the plain text case, because a clickable place is part of the text too and
    // would get the I-beam.
    if (part == ChatBubbleLayout::Part::Text && b->text().isClickable(in - b->textRect().topLeft()))
        viewport()->setCursor(Qt::PointingHandCursor);
    else if (part == ChatBubbleLayout::Part::Text)
        viewport()->setCursor(Qt::IBeamCursor);
    else if (part != ChatBubbleLayout::Part::None)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}

void ChatMessageList::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return MessageColumnView::mouseReleaseEvent(event);
    if (m_pressedExtra >= 0) {
        const int index = std::exchange(m_pressedExtra, -1);
        // The rows may have been rebuilt between press and release, so the index is checked again.
        if (index < int(m_rows.size())) {
            const ListItem kind = m_rows[size_t(index)].kind;
            if (kind == ListItem::LoadMore && !m_isLoadingMore && onLoadMore)
                onLoadMore();
            else if (kind == ListItem::HistoryButton && onOpenChatManagement)
                onOpenChatManagement();
        }
        return;
    }
    QPointF in;
    ChatBubbleLayout *b = bubbleAt(event->position(), in);
    // Cleared before anything else, so that later moves no longer drag. m_pressedId stays, as
    // keyPressEvent needs it to copy the selection.
    const ChatBubbleLayout::Part pressed = std::exchange(m_pressed, ChatBubbleLayout::Part::None);
    ChatBubbleLayout *pressedBubble = bubble(m_pressedId);
    if (!pressedBubble)
        return;
    if (pressed == ChatBubbleLayout::Part::Text) {
        const bool same = b == pressedBubble;
        const QPointF inText = in - pressedBubble->textRect().topLeft();
        // Released over another bubble or none, the position does not belong to this text, so a
        // point outside it is passed instead.
        const auto action = pressedBubble->text().release(same ? inText : QPointF(-1, -1));
        MarkdownBubbleTextWidget::perform(action, viewport());
        if (action.kind == MarkdownBubbleText::Action::Relayout) {
            // A block opened or closed: its header stays under the pointer, also where the
            // view would otherwise hold on to the newest end (the body would push the header
            // up and out of sight).
            const int row = column().indexOf(m_pressedId);
            relayout(-1, same && row >= 0
                             ? column().pointAnchor(row, in.y(), event->position().y())
                             : column().captureAnchor(followEnd()));
        }
        // Only a plain click toggles the icons: pressed and released on the text of one bubble,
        // with neither the press, a drag nor the release used by the text.
        if (same && !m_textConsumed && !action.consumed
            && b->partAt(in) == ChatBubbleLayout::Part::Text)
            toggleBottomIcons(*b);
        return;
    }
    // Like a button: the release must meet the same part of the same bubble as the press.
    if (pressed != ChatBubbleLayout::Part::None && b == pressedBubble && b->partAt(in) == pressed)
        activate(*b, pressed);
}

void ChatMessageList::toggleBottomIcons(ChatBubbleLayout &b)
{
    if (b.isSimple())
        return;
    // One animation serves all bubbles, so the one still moving is set to its end state first, or
    // it would stay half open. This holds for the same bubble too: clicked at 0.4 while opening,
    // it goes to 1 and closes from there.
    if (!m_animatedId.isEmpty() && m_rowAnimation.state() == QAbstractAnimation::Running) {
        if (ChatBubbleLayout *old = bubble(m_animatedId))
            old->setRowProgress(old->showBottomIcons() ? 1 : 0);
    }
    const bool show = !b.showBottomIcons();
    b.setShowBottomIcons(show);
    // Set before the animation starts, since its handler finds the bubble by this id.
    m_animatedId = json::toText(json::valueOrNull(b.inputs().message, "id"));
    m_rowAnimation.stop();
    m_rowAnimation.setStartValue(b.rowProgress());
    m_rowAnimation.setEndValue(show ? 1.0 : 0.0);
    m_rowAnimation.start();
}

void ChatMessageList::activate(ChatBubbleLayout &b, ChatBubbleLayout::Part part)
{
    // A copy, so that a callback which replaces the callbacks or drops the bubble does not destroy
    // the function that is running.
    const ChatBubbleCallbacks callbacks = b.callbacks();
    switch (part) {
    case ChatBubbleLayout::Part::Box: toggleBottomIcons(b); break;
    case ChatBubbleLayout::Part::NameLabel:
        if (callbacks.onSpeak)
            callbacks.onSpeak(b.inputs().message);
        break;
    case ChatBubbleLayout::Part::Copy: ChatBubble::copyMessage(b); break;
    case ChatBubbleLayout::Part::Backtrack: ChatBubble::backtrack(b); break;
    case ChatBubbleLayout::Part::Continue:
        toggleBottomIcons(b);
        if (callbacks.onContinue)
            callbacks.onContinue();
        break;
    case ChatBubbleLayout::Part::More: {
        QMenu *menu = ChatBubble::buildMenu(b, this);
        // popup() returns before anything is chosen, so a menu that is shown must outlive this
        // call; an empty one is deleted at once.
        if (menu->isEmpty())
            delete menu;
        else
            menu->popup(QCursor::pos());
        break;
    }
    default: break;
    }
}

void ChatMessageList::wheelEvent(QWheelEvent *event)
{
    // An open details body under the pointer scrolls first.
    QPointF in;
    // A wheel notch of 120 becomes 48 px, and a half step of -60 becomes -24. If the text does not
    // take the movement, the column scrolls.
    if (ChatBubbleLayout *b = bubbleAt(event->position(), in);
        b && b->textRect().contains(in)
        && b->text().wheel(in - b->textRect().topLeft(), event->angleDelta().y() / 120.0 * 48)) {
        viewport()->update();
        event->accept();
        return;
    }
    MessageColumnView::wheelEvent(event);
}

void ChatMessageList::keyPressEvent(QKeyEvent *event)
{
    ChatBubbleLayout *pressed = bubble(m_pressedId);
    // The selection belongs to the bubble pressed last, which may have been dropped since. Without
    // a selection the key goes on to the base.
    if (event->matches(QKeySequence::Copy) && pressed && pressed->text().hasSelection()) {
        QApplication::clipboard()->setText(pressed->text().selectedText());
        return;
    }
    MessageColumnView::keyPressEvent(event);
}

void ChatMessageList::contextMenuEvent(QContextMenuEvent *event)
{
    QPointF in;
    // Forwarded from the viewport: the position is the viewport's.
    ChatBubbleLayout *b = bubbleAt(event->pos(), in);
    if (!b)
        return;
    // Without a handler for avatars, a click on one falls through to the message's own menu.
    if (onAvatarContextMenu && b->avatarAt(in)) {
        onAvatarContextMenu(b->inputs().message);
        return;
    }
    QMenu *menu = ChatBubble::buildMenu(*b, this);
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    // Uses the event's position rather than the cursor's, since the menu can also be asked for
    // from the keyboard.
    menu->popup(event->globalPos());
}

} // namespace vanti::ui
