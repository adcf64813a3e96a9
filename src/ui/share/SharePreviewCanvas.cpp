/*
 * Lays out and paints the picture of a shared chat as one column of rows: the header is row 0,
 * message i is row i + 1 and the footer comes last. The setters store new data and mark rows
 * stale; the column keeps the row tops, and layoutItem works out a message's rectangles in row
 * coordinates, which painting and hit tests shift by the row's top. A message counts as laid out
 * only while its laidWidth equals the column's width, and m_changes tells whether an earlier
 * measure still holds. Set a width and lay out the visible band before painting, because paint
 * skips messages without a current layout.
 */
#include "ui/share/SharePreviewCanvas.h"

#include "core/platform/Bilingual.h"
#include "core/share/SharedConversation.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/SoftShadow.h"

#include <QFontMetricsF>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextLayout>
#include <QTextOption>
#include <QCoroTimer>
#include <chrono>
#include <cmath>

// The resources of a static library are registered by hand, outside any namespace.
static void initShareResources()
{
    Q_INIT_RESOURCE(share);
}

namespace vanti::ui {

namespace {

constexpr qreal kMargin = 16;
constexpr qreal kHeaderTop = 24;
constexpr qreal kAvatarSize = 120;
constexpr qreal kAvatarGap = 24;
constexpr qreal kHeaderBottom = 24;
constexpr qreal kPanelRadius = 16;
constexpr qreal kListTop = 12;
constexpr qreal kTickSize = 24;
constexpr qreal kTickGap = 8;
constexpr qreal kTagHeight = 20;
constexpr qreal kTagPadding = 8;
constexpr qreal kTagInset = 12;
// The tag straddles the bubble's upper edge: 10 of its 20 pixels stand above it and 6 more stay
// free, so a bubble starts 16 below its row's top.
constexpr qreal kItemTop = kTagHeight / 2 + 6;
constexpr qreal kItemGap = 10;
constexpr qreal kPadH = 12;
constexpr qreal kPadTop = 14;
constexpr qreal kPadBottom = 10;
constexpr qreal kBubbleRadius = 12;
constexpr qreal kMaxBubbleFraction = 0.85;
constexpr qreal kFooterGap = 16;
constexpr qreal kFooterTop = 16;
constexpr qreal kLogoSize = 120;
constexpr qreal kFooterBottom = 20;
constexpr qreal kTextureSide = 256;

const QColor kShadeTop(0, 0, 0, 222); // 87 % black

QFont boldFont(qreal pixelSize)
{
    QFont font;
    font.setPixelSize(int(pixelSize));
    font.setBold(true);
    return font;
}

QFont plainFont(qreal pixelSize)
{
    QFont font;
    font.setPixelSize(int(pixelSize));
    return font;
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// A rectangle with only its lower (or upper) corners rounded.
QPainterPath panelPath(const QRectF &rect, bool roundBottom)
{
    QPainterPath path;
    // With the winding rule the overlap of the rounded rectangle and the plain band counts as
    // inside; the default odd-even rule would leave it as a hole. The band covers two of the
    // corners and so makes them square.
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(rect, kPanelRadius, kPanelRadius);
    const qreal half = std::min(rect.height() / 2, kPanelRadius);
    path.addRect(roundBottom ? QRectF(rect.left(), rect.top(), rect.width(), half)
                             : QRectF(rect.left(), rect.bottom() - half, rect.width(), half));
    return path.simplified();
}

// The rectangle is 1e6 high, so the width alone decides where lines break. layoutChrome and
// paintHeader must use the same font and text, or the title would not fit its box.
qreal wrappedHeight(const QString &text, const QFont &font, qreal width)
{
    return QFontMetricsF(font)
        .boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text)
        .height();
}

} // namespace

// One message and its last layout. The rectangles are valid only while laidWidth equals the
// column's width; -1 in laidWidth or estimateWidth marks a value as stale, as real widths are
// positive.
struct SharePreviewCanvas::Item
{
    Record message;
    QString content;
    bool user = false;
    bool system = false;
    bool ticked = false;
    QString name;
    MarkdownBubbleText::Inputs inputs;
    std::unique_ptr<MarkdownBubbleText> text; // made when the message is first laid out
    bool shown = true;
    qreal laidWidth = -1; // the canvas width it was laid out at
    qreal height = 0;     // of its row
    qreal estimateWidth = -1; // the text width `estimate` is for
    qreal estimate = 0;       // of its text
    // In the row's coordinates.
    QRectF bubble;
    QRectF textRect;
    QRectF tag;
    QRectF tick;
};

SharePreviewCanvas::SharePreviewCanvas()
    : m_theme(MarkdownTheme::current()), m_roleName(SharedConversation::placeholderRoleName()),
      m_userName(SharedConversation::defaultUserName())
{
    m_metrics = MessageColumn::TextMetrics::of(m_theme, m_style.fontSize);
    m_column.setKeys({QStringLiteral("header"), QStringLiteral("footer")});
}

// Defined here because m_items owns Item objects and Item is complete only in this file.
SharePreviewCanvas::~SharePreviewCanvas() = default;

// Marks the messages, header and footer stale without laying anything out itself. The new
// m_changes value also voids a finished measure.
void SharePreviewCanvas::relayoutItems()
{
    for (auto &item : m_items) {
        item->laidWidth = -1;
        item->estimateWidth = -1;
    }
    m_chromeWidth = -1;
    ++m_changes;
    m_column.heightsChanged();
}

// Texts not built yet need nothing here: textFor gives them m_theme when it makes them.
void SharePreviewCanvas::setTheme(const MarkdownTheme &theme)
{
    m_theme = theme;
    m_metrics = MessageColumn::TextMetrics::of(m_theme, m_style.fontSize);
    for (auto &item : m_items)
        if (item->text)
            item->text->setTheme(theme);
    relayoutItems();
}

void SharePreviewCanvas::setStyle(const SharePreviewStyle &style)
{
    if (style == m_style)
        return;
    m_style = style;
    m_metrics = MessageColumn::TextMetrics::of(m_theme, m_style.fontSize);
    rebuildTexts();
}

// The sender names sit in the tags and the role name in the title, so both the tag widths and the
// header height may change.
void SharePreviewCanvas::setRole(const QString &roleName, const QString &roleAvatar)
{
    m_roleName = roleName;
    m_roleAvatar = roleAvatar;
    for (auto &item : m_items)
        item->name = SharedConversation::senderName(item->message, m_userName, m_roleName);
    relayoutItems();
}

void SharePreviewCanvas::setUserName(const QString &userName)
{
    m_userName = userName;
    for (auto &item : m_items)
        item->name = SharedConversation::senderName(item->message, m_userName, m_roleName);
    relayoutItems();
}

// m_items and the column's keys must stay in step: n messages give n + 2 keys. The keys are
// positions, so message 0 of a new page has the same key as message 0 of the old one. A tick list
// shorter than the messages leaves the rest unticked.
void SharePreviewCanvas::setMessages(const QList<Record> &messages, const QList<bool> &ticks)
{
    m_items.clear();
    m_items.reserve(size_t(messages.size()));
    QStringList keys{QStringLiteral("header")};
    for (qsizetype i = 0; i < messages.size(); ++i) {
        auto item = std::make_unique<Item>();
        item->message = messages[i];
        item->content = json::getString(item->message, "content");
        const QString role = json::getString(item->message, "role");
        item->user = role == QLatin1String("user");
        item->system = role == QLatin1String("system");
        item->ticked = ticks.value(i, false);
        item->name = SharedConversation::senderName(item->message, m_userName, m_roleName);
        m_items.push_back(std::move(item));
        keys << QString::number(i);
    }
    keys << QStringLiteral("footer");
    m_column.setKeys(keys);
    rebuildTexts();
}

// Stores fresh inputs with each item and passes them to texts that exist already, so a style
// change reaches both built and unbuilt rows.
void SharePreviewCanvas::rebuildTexts()
{
    for (auto &item : m_items) {
        MarkdownBubbleText::Inputs inputs;
        inputs.content = item->content;
        inputs.style = textStyle(item->user);
        inputs.selectable = false;
        item->inputs = inputs;
        if (item->text)
            item->text->setInputs(std::move(inputs));
    }
    relayoutItems();
}

MarkdownBubbleText &SharePreviewCanvas::textFor(Item &item)
{
    if (!item.text) {
        item.text = std::make_unique<MarkdownBubbleText>(item.inputs);
        item.text->setTheme(m_theme);
    }
    return *item.text;
}

MarkdownBubbleText *SharePreviewCanvas::messageText(int index) const
{
    return index >= 0 && index < messageCount() ? m_items[size_t(index)]->text.get() : nullptr;
}

void SharePreviewCanvas::setTicked(int index, bool ticked)
{
    if (index < 0 || index >= messageCount() || m_items[size_t(index)]->ticked == ticked)
        return;
    m_items[size_t(index)]->ticked = ticked;
    // Only capture mode lays ticks out differently.
    if (m_capture) {
        // Ticking in capture mode shows or hides the row, so just that row, at index + 1, is
        // reported to the column.
        m_items[size_t(index)]->laidWidth = -1;
        ++m_changes;
        m_column.heightsChanged(index + 1);
    }
}

// The mode changes more than the unticked rows: without the space for tick boxes the bubbles may
// grow wider and their text wraps anew, so all rows become stale.
void SharePreviewCanvas::setCaptureMode(bool capture)
{
    if (capture == m_capture)
        return;
    m_capture = capture;
    relayoutItems();
}

void SharePreviewCanvas::setBackgroundIndex(int index)
{
    m_background = std::clamp(index, 1, kTextureCount);
}

// The text colour always ends up set, white by default, while the italic, bold and quote colours
// may stay unset. rebuildTexts passes only the user flag, so system messages get the role's
// colours.
MarkdownTextStyle SharePreviewCanvas::textStyle(bool user) const
{
    const SharePreviewStyle &s = m_style;
    MarkdownTextStyle style;
    style.fontSize = s.fontSize;
    if (user) {
        style.textColor = SharePreviewStyle::effective(s.userTextColor, s.useCustomUserTextColor)
                              .value_or(QColor(Qt::white));
        style.italicTextColor =
            SharePreviewStyle::effective(s.userItalicTextColor, s.useCustomUserItalicTextColor);
        style.boldTextColor =
            SharePreviewStyle::effective(s.userBoldTextColor, s.useCustomUserBoldTextColor);
        style.blockquoteBackgroundColor = SharePreviewStyle::effective(
            s.userBlockquoteBackgroundColor, s.useCustomUserBlockquoteBackgroundColor);
    } else {
        style.textColor = SharePreviewStyle::effective(s.roleTextColor, s.useCustomRoleTextColor)
                              .value_or(QColor(Qt::white));
        style.italicTextColor =
            SharePreviewStyle::effective(s.roleItalicTextColor, s.useCustomRoleItalicTextColor);
        style.boldTextColor =
            SharePreviewStyle::effective(s.roleBoldTextColor, s.useCustomRoleBoldTextColor);
        style.blockquoteBackgroundColor = SharePreviewStyle::effective(
            s.roleBlockquoteBackgroundColor, s.useCustomRoleBlockquoteBackgroundColor);
    }
    return style;
}

// A custom colour is given 80 % opacity whatever alpha it had, which lets the background show
// through. System messages ignore the custom colours.
QColor SharePreviewCanvas::bubbleColorFor(const Item &item) const
{
    if (item.system)
        return m_theme.scheme.surfaceContainerHigh;
    if (item.user) {
        const auto custom =
            SharePreviewStyle::effective(m_style.userBubbleColor, m_style.useCustomUserBubbleColor);
        return custom ? withAlpha(*custom, 0.8) : withAlpha(Qt::black, 0.6);
    }
    const auto custom =
        SharePreviewStyle::effective(m_style.roleBubbleColor, m_style.useCustomRoleBubbleColor);
    return custom ? withAlpha(*custom, 0.8) : m_theme.scheme.primaryContainer;
}

QString SharePreviewCanvas::initial() const
{
    return m_roleName.isEmpty() ? QStringLiteral("A") : m_roleName.left(1).toUpper();
}

// Widths under 160 are treated as 160, and columnRect applies the same minimum. The height
// returned may still rest on estimates for rows that were not laid out.
qreal SharePreviewCanvas::layout(qreal width)
{
    m_column.setWidth(std::max<qreal>(width, 160));
    return height();
}

qreal SharePreviewCanvas::height() const
{
    return columnRect().height();
}

// Header boxes are in canvas coordinates, while footer boxes are relative to the footer's row and
// shifted when painted. A title 20 high gives an avatar from 24 to 144, the title from 168 to 188
// and a header bottom of 212.
void SharePreviewCanvas::layoutChrome(qreal width)
{
    if (width == m_chromeWidth)
        return;
    m_chromeWidth = width;
    m_columnWidth = std::min(width, kMaxColumnWidth);
    // A whole number of pixels from the left, so that a capture at any ratio starts on a pixel.
    m_x0 = std::floor((width - m_columnWidth) / 2);

    // Header.
    const qreal titleWidth = m_columnWidth - 2 * kMargin;
    const qreal titleHeight = wrappedHeight(SharedConversation::title(m_roleName), boldFont(16),
                                            titleWidth);
    m_avatar = QRectF(m_x0 + (m_columnWidth - kAvatarSize) / 2, kHeaderTop, kAvatarSize, kAvatarSize);
    m_title = QRectF(m_x0 + kMargin, m_avatar.bottom() + kAvatarGap, titleWidth, titleHeight);
    m_header = QRectF(m_x0, 0, m_columnWidth, m_title.bottom() + kHeaderBottom);

    // Footer, in its row.
    const QFont noticeFont = plainFont(10);
    const qreal noticeHeight = QFontMetricsF(noticeFont).height();
    const qreal footerTop = kFooterGap;
    m_logo = QRectF(m_x0 + (m_columnWidth - kLogoSize) / 2, footerTop + kFooterTop, kLogoSize,
                    kLogoSize);
    m_notice = QRectF(m_x0 + kMargin, m_logo.bottom(), titleWidth, noticeHeight);
    m_footer = QRectF(m_x0, footerTop, m_columnWidth, m_notice.bottom() + kFooterBottom - footerTop);
}

// Guesses a message's height without building its text. The arithmetic must mirror layoutItem, or
// rows would shift more than needed once laid out. Header and footer return their exact height.
// For text estimated at 40 the row is 16 + 40 + 14 + 10 + 10 = 90.
qreal SharePreviewCanvas::estimatedHeight(int row, qreal width)
{
    if (row == 0 || row == footerRow())
        return layoutRow(row, width, 0, 0);
    const Item &item = *m_items[size_t(row - 1)];
    if (m_capture && !item.ticked)
        return 0;
    const qreal contentLeft = m_capture ? kMargin : kMargin + kTickSize + kTickGap;
    const qreal available =
        std::max<qreal>(std::min(width, kMaxColumnWidth) - kMargin - contentLeft, 4 * kPadH);
    const qreal maxBubble = std::max<qreal>(available * kMaxBubbleFraction, 4 * kPadH);
    Item &shown = *m_items[size_t(row - 1)];
    const qreal textWidth = std::max<qreal>(1, maxBubble - 2 * kPadH);
    // Keyed by the text width, which both capture mode and a new canvas width can alter; a canvas
    // that grows beyond kMaxColumnWidth keeps the text width and reuses the estimate.
    if (shown.estimateWidth != textWidth) {
        shown.estimate = m_metrics.height(shown.content, textWidth);
        shown.estimateWidth = textWidth;
    }
    return kItemTop + shown.estimate + kPadTop + kPadBottom + kItemGap;
}

// No value means the message has not been laid out at this width and only an estimate exists. A
// hidden message that was laid out gives 0, which is a real height.
std::optional<qreal> SharePreviewCanvas::laidHeight(int row, qreal width)
{
    if (row == 0 || row == footerRow())
        return layoutRow(row, width, 0, 0);
    const Item &item = *m_items[size_t(row - 1)];
    if (item.laidWidth != width)
        return std::nullopt;
    return item.height;
}

// layoutChrome must come first, because layoutItem reads m_x0 and m_columnWidth. The range is in
// the row's coordinates and matters only to messages.
qreal SharePreviewCanvas::layoutRow(int row, qreal width, qreal from, qreal to)
{
    layoutChrome(width);
    if (row == 0)
        return m_header.bottom() + kListTop;
    if (row == footerRow())
        return std::ceil(m_footer.bottom());
    return layoutItem(*m_items[size_t(row - 1)], width, from, to);
}

// Builds the text within the range and derives the other rectangles from its size. With a column
// 400 wide and ticks shown, available is 336 and maxBubble 285.6; in capture mode the tick's 32
// pixels are free, so available is 368 and maxBubble 312.8.
qreal SharePreviewCanvas::layoutItem(Item &item, qreal width, qreal from, qreal to)
{
    item.laidWidth = width;
    item.shown = !m_capture || item.ticked;
    if (!item.shown) {
        item.bubble = item.textRect = item.tag = item.tick = QRectF();
        item.height = 0;
        return 0;
    }
    const qreal left = m_x0 + kMargin;
    const qreal right = m_x0 + m_columnWidth - kMargin;
    const qreal contentLeft = m_capture ? left : left + kTickSize + kTickGap;
    const qreal available = std::max<qreal>(right - contentLeft, 4 * kPadH);
    const qreal maxBubble = std::max<qreal>(available * kMaxBubbleFraction, 4 * kPadH);
    // Only what lies in the range is built: the text begins under the tag and the padding.
    const qreal textTop = kItemTop + kPadTop;
    const QSizeF text = textFor(item).layout(std::max<qreal>(1, maxBubble - 2 * kPadH),
                                             from - textTop, to - textTop);
    const QFont tagFont = boldFont(12);
    // A long name is capped so that the tag stays 12 inside the bubble on both sides, and a short
    // text's bubble widens to hold the tag: a text 20 wide and a name 50 wide give a tag of 66 and
    // a bubble of max(44, 90) = 90.
    const qreal tagWidth =
        std::min(QFontMetricsF(tagFont).horizontalAdvance(item.name) + 2 * kTagPadding,
                 maxBubble - 2 * kTagInset);
    const qreal bubbleWidth =
        std::min(maxBubble, std::max(text.width() + 2 * kPadH, tagWidth + 2 * kTagInset));
    const qreal bubbleHeight = text.height() + kPadTop + kPadBottom;
    const qreal bubbleLeft = item.user ? right - bubbleWidth : contentLeft;
    item.bubble = QRectF(bubbleLeft, kItemTop, bubbleWidth, bubbleHeight);
    item.textRect = QRectF(item.bubble.topLeft() + QPointF(kPadH, kPadTop), text);
    item.tag = QRectF(item.user ? item.bubble.right() - kTagInset - tagWidth
                                : item.bubble.left() + kTagInset,
                      item.bubble.top() - kTagHeight / 2, tagWidth, kTagHeight);
    // Centred on at most the first 48 pixels of the bubble, so the box stays near the top of a
    // long message: a bubble 64 high puts it 12 below the bubble's top, one 44 high puts it 10
    // below.
    item.tick = m_capture ? QRectF()
                          : QRectF(left,
                                   item.bubble.top() +
                                       (std::min<qreal>(bubbleHeight, 48) - kTickSize) / 2,
                                   kTickSize, kTickSize);
    item.height = item.bubble.bottom() + kItemGap;
    return item.height;
}

// Hands out a text only with a geometry that matches the present width; origin is in row
// coordinates and is left untouched when the result is null.
const MarkdownBubbleText *SharePreviewCanvas::textOf(int row, QPointF &origin) const
{
    if (row <= 0 || row >= footerRow())
        return nullptr;
    const Item &item = *m_items[size_t(row - 1)];
    if (!item.text || item.laidWidth != m_column.width() || !item.shown)
        return nullptr;
    origin = item.textRect.topLeft();
    return item.text.get();
}

// laidWidth and height are not touched, so the row keeps its height in the column after its text
// lets go.
void SharePreviewCanvas::releaseRow(int row)
{
    if (row > 0 && row < footerRow() && m_items[size_t(row - 1)]->text)
        m_items[size_t(row - 1)]->text->release();
}

// Turns estimated heights into real ones, so contentHeight can change on each pass and is read
// anew by the loop. The anchor is put back after each band to keep what the reader sees in place
// while rows above it change height.
QCoro::Task<bool> SharePreviewCanvas::measure(std::function<bool()> alive)
{
    // A band of a few screens at a time: each builds what it lays out and lets go of what lies
    // far above it, so the memory held stays that of a few bands.
    constexpr qreal kBand = 3000;
    const quint64 changes = m_changes;
    const MessageColumn::Anchor seen = m_column.captureAnchor();
    for (qreal top = 0; top < m_column.contentHeight(); top += kBand) {
        m_column.layoutBand(top, top + kBand);
        m_column.restoreAnchor(seen);
        if (onHeightsChanged)
            onHeightsChanged();
        // Gives the event loop a turn between bands. The canvas may be destroyed meanwhile, so
        // alive is asked before any member is used again.
        auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await std::move(turn);
        if (!alive())
            co_return false;
    }
    // A change during the waits leaves some bands measured against old data, so the mark is
    // withheld: true then means that the pass ended, not that isMeasured() holds.
    if (m_changes == changes)
        m_measuredAt = changes;
    co_return true;
}

bool SharePreviewCanvas::isMeasured() const
{
    return m_measuredAt == m_changes;
}

void SharePreviewCanvas::layoutBand(const QRectF &band)
{
    m_column.layoutBand(band.top(), band.bottom());
}

// Repeats layoutChrome's arithmetic instead of reading m_x0, so it also works before the header
// and footer were laid out. The height is the bottom of the last row, rounded up to a whole pixel.
QRectF SharePreviewCanvas::columnRect() const
{
    const qreal width = std::max<qreal>(160, m_column.width());
    const qreal columnWidth = std::min(width, kMaxColumnWidth);
    const qreal x0 = std::floor((width - columnWidth) / 2);
    const qreal rows = m_column.count() > 0
                           ? m_column.rowTop(m_column.count() - 1) +
                                 m_column.rowHeight(m_column.count() - 1)
                           : 0;
    return QRectF(x0, 0, columnWidth, std::ceil(rows));
}

// The loop does not stop at the first hit, since several messages can show the same image; only
// those affected lose their layout. Texts not yet built have nothing to refresh.
bool SharePreviewCanvas::imageUpdated(const QString &address)
{
    bool changed = false;
    for (auto &item : m_items) {
        if (item->text && item->text->imageUpdated(address)) {
            item->laidWidth = -1;
            changed = true;
        }
    }
    if (changed) {
        ++m_changes;
        m_column.heightsChanged();
    }
    return changed;
}

bool SharePreviewCanvas::livePageResolved(const QString &slug)
{
    bool changed = false;
    for (auto &item : m_items) {
        if (item->text && item->text->livePageResolved(slug)) {
            item->laidWidth = -1;
            changed = true;
        }
    }
    if (changed) {
        ++m_changes;
        m_column.heightsChanged();
    }
    return changed;
}

int SharePreviewCanvas::tickAt(const QPointF &pos) const
{
    if (m_capture)
        return -1;
    // The tick's area reaches a little beyond its box, into the rows around.
    const int first = std::max(1, m_column.rowAt(pos.y() - 6));
    const int last = std::min(int(m_items.size()), m_column.rowAt(pos.y() + 6));
    for (int row = first; row <= last; ++row) {
        // A row without a current layout still has the tick rectangle of an older one, so it is
        // passed over.
        if (m_items[size_t(row - 1)]->laidWidth != m_column.width())
            continue;
        const QRectF area = tickRect(row - 1).adjusted(-6, -6, 6, 6);
        if (area.contains(pos))
            return row - 1;
    }
    return -1;
}

QRectF SharePreviewCanvas::tickRect(int index) const
{
    if (index < 0 || index >= messageCount())
        return {};
    const Item &item = *m_items[size_t(index)];
    return item.tick.isNull() ? QRectF() : item.tick.translated(0, m_column.rowTop(index + 1));
}

QRectF SharePreviewCanvas::bubbleRect(int index) const
{
    if (index < 0 || index >= messageCount())
        return {};
    const Item &item = *m_items[size_t(index)];
    return item.bubble.isNull() ? QRectF() : item.bubble.translated(0, m_column.rowTop(index + 1));
}

// Reads the mode and the tick directly instead of item.shown, which is brought up to date only by
// a layout.
bool SharePreviewCanvas::isShown(int index) const
{
    return index >= 0 && index < messageCount() && (!m_capture || m_items[size_t(index)]->ticked);
}

QString SharePreviewCanvas::nameOf(int index) const
{
    return index >= 0 && index < messageCount() ? m_items[size_t(index)]->name : QString();
}

QColor SharePreviewCanvas::bubbleColor(int index) const
{
    return index >= 0 && index < messageCount() ? bubbleColorFor(*m_items[size_t(index)])
                                                : QColor();
}

// Keeps each scaled tile for the life of the program under a key such as 2@3. At ratio 3 the tile
// is 768 pixels wide and still covers 256 logical pixels, because the ratio is set on the image.
QImage SharePreviewCanvas::texture(int index, qreal dpr)
{
    static QHash<QString, QImage> cache;
    index = std::clamp(index, 1, kTextureCount);
    const QString key = QStringLiteral("%1@%2").arg(index).arg(dpr);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return it.value();
    // Runs once, on the first cache miss, and before the first read of a texture path, which needs
    // the resource to be registered.
    static const bool registered = [] {
        initShareResources();
        return true;
    }();
    Q_UNUSED(registered);
    QImage tile(QStringLiteral(":/share/assets/bg.texture%1.jpg").arg(index));
    if (tile.isNull()) {
        // Never without a background: a plain dark tile when the texture cannot be read.
        tile = QImage(int(kTextureSide), int(kTextureSide), QImage::Format_RGB32);
        tile.fill(QColor(0x26, 0x26, 0x2b));
    }
    tile = tile.convertToFormat(QImage::Format_RGB32);
    const int side = int(std::lround(kTextureSide * dpr));
    if (tile.width() != side || tile.height() != side)
        tile = tile.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    tile.setDevicePixelRatio(dpr);
    cache.insert(key, tile);
    return tile;
}

void SharePreviewCanvas::paint(QPainter &painter, const QRectF &clip) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintBackground(painter, clip);
    if (m_chromeWidth >= 0 && clip.intersects(m_header))
        paintHeader(painter);
    // The rows in the clip, found by the column (binary search over their tops).
    for (int row = std::max(1, m_column.rowAt(clip.top())); row < footerRow(); ++row) {
        const qreal top = m_column.rowTop(row);
        if (top > clip.bottom())
            break;
        const Item &item = *m_items[size_t(row - 1)];
        // A message is drawn as laid out (the window or the band laid out what lies here).
        if (!item.shown || item.laidWidth != m_column.width() || !item.text)
            continue;
        paintItem(painter, item, top, clip);
    }
    const qreal footerTop = m_column.count() > 0 ? m_column.rowTop(footerRow()) : 0;
    if (m_chromeWidth >= 0 && clip.intersects(m_footer.translated(0, footerTop)))
        paintFooter(painter, footerTop);
    painter.restore();
}

void SharePreviewCanvas::paintBackground(QPainter &painter, const QRectF &clip) const
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage tile = texture(m_background, dpr);
    const qreal side = kTextureSide;
    // Tiles are placed on multiples of 256 from the canvas origin, not from the clip: a clip
    // starting at 600 begins with the tile at 512. Pieces painted separately therefore join
    // without a seam.
    const qreal x1 = std::floor(clip.left() / side) * side;
    const qreal y1 = std::floor(clip.top() / side) * side;
    for (qreal y = y1; y < clip.bottom(); y += side)
        for (qreal x = x1; x < clip.right(); x += side)
            painter.drawImage(QPointF(x, y), tile);
}

void SharePreviewCanvas::paintHeader(QPainter &painter) const
{
    QLinearGradient shade(m_header.topLeft(), m_header.bottomLeft());
    shade.setColorAt(0, kShadeTop);
    shade.setColorAt(1, Qt::transparent);
    painter.setPen(Qt::NoPen);
    painter.fillPath(panelPath(m_header, true), shade);

    SoftShadow::paintRoundedRect(painter, m_avatar, kAvatarSize / 2, withAlpha(Qt::black, 0.2),
                                 QPointF(0, 4), 8);
    if (m_roleAvatar.isEmpty()) {
        painter.setBrush(m_theme.scheme.primaryContainer);
        painter.drawEllipse(m_avatar);
        painter.setFont(boldFont(36));
        painter.setPen(m_theme.scheme.onPrimaryContainer);
        painter.drawText(m_avatar, Qt::AlignCenter, initial());
    } else {
        AvatarWidget::paint(painter, m_avatar, m_roleAvatar, false, false);
    }

    painter.setFont(boldFont(16));
    painter.setPen(Qt::white);
    painter.drawText(m_title, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     SharedConversation::title(m_roleName));
}

// The clip moves against the painter: with top 500, a clip from 600 to 900 becomes 100 to 400 in
// the row.
void SharePreviewCanvas::paintItem(QPainter &painter, const Item &item, qreal top,
                                   const QRectF &clip) const
{
    painter.save();
    painter.translate(0, top);
    paintItemAt(painter, item, clip.translated(0, -top));
    painter.restore();
}

// Works in row coordinates and needs item.text to exist, which paint has checked. The tag is drawn
// after the bubble because it covers part of the bubble's upper edge.
void SharePreviewCanvas::paintItemAt(QPainter &painter, const Item &item, const QRectF &clip) const
{
    if (!item.tick.isNull()) {
        if (item.ticked) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_theme.scheme.primary);
            painter.drawEllipse(item.tick);
            QPen check(m_theme.scheme.onPrimary, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter.setPen(check);
            painter.setBrush(Qt::NoBrush);
            const QRectF t = item.tick;
            const QPointF points[3] = {t.topLeft() + QPointF(6.5, 12.5),
                                       t.topLeft() + QPointF(10.5, 16.5),
                                       t.topLeft() + QPointF(17.5, 8.5)};
            painter.drawPolyline(points, 3);
        } else {
            painter.setPen(QPen(QColor(0x9e, 0x9e, 0x9e), 2));
            painter.setBrush(withAlpha(Qt::black, 0.25));
            // Pulled in by 1 so that the pen, 2 pixels wide, stays inside the tick's box.
            painter.drawEllipse(item.tick.adjusted(1, 1, -1, -1));
        }
    }

    // Of a long message's bubble, only what lies in the clip (and its shadow's reach).
    SoftShadow::paintRoundedRect(painter, ChatPaint::visiblePart(item.bubble, kBubbleRadius + 16, clip),
                                 kBubbleRadius, withAlpha(Qt::black, 0.1), QPointF(0, 2), 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bubbleColorFor(item));
    ChatPaint::roundedBox(painter, item.bubble, kBubbleRadius, clip);
    // The text paints in its own coordinates, so the part of the clip that lies over it is shifted
    // by textRect's corner; an empty overlap means there is no text to draw.
    const QRectF textClip = clip.intersected(item.textRect).translated(-item.textRect.topLeft());
    if (!textClip.isEmpty())
        item.text->paint(painter, item.textRect.topLeft(), textClip);

    painter.setPen(Qt::NoPen);
    painter.setBrush(item.user ? QColor(Qt::black) : m_theme.scheme.onPrimary);
    painter.drawRoundedRect(item.tag, kTagHeight / 2, kTagHeight / 2);
    const QFont tagFont = boldFont(12);
    painter.setFont(tagFont);
    painter.setPen(Qt::white);
    const QRectF tagText = item.tag.adjusted(kTagPadding, 0, -kTagPadding, 0);
    // layoutItem may have capped the tag's width, so a name that does not fit is shortened with an
    // ellipsis.
    painter.drawText(tagText, Qt::AlignCenter,
                     QFontMetricsF(tagFont).elidedText(item.name, Qt::ElideRight, tagText.width()));
}

// Mirrors the header: the shade darkens downwards and the rounded corners are the upper ones. The
// boxes are relative to the footer's row, hence the translation.
void SharePreviewCanvas::paintFooter(QPainter &painter, qreal top) const
{
    painter.save();
    painter.translate(0, top);
    QLinearGradient shade(m_footer.topLeft(), m_footer.bottomLeft());
    shade.setColorAt(0, Qt::transparent);
    shade.setColorAt(1, kShadeTop);
    painter.setPen(Qt::NoPen);
    painter.fillPath(panelPath(m_footer, false), shade);
    ShellTheme::paintLogo(painter, m_logo);
    painter.setFont(plainFont(10));
    painter.setPen(withAlpha(Qt::white, 0.3));
    painter.drawText(m_notice, Qt::AlignCenter,
                     T::pick("对话内容由AI生成", "Dialog content generated by AI"));
    painter.restore();
}

} // namespace vanti::ui
