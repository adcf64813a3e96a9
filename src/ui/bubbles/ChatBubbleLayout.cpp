/*
 * Works out where the parts of a chat bubble go, paints them and tells which part lies under a
 * point. Setters store the new state and mark the geometry dirty, and updateText hands content and
 * style to m_text. layout then turns a width into rectangles in the bubble's own coordinates,
 * which paint, partAt, partRect and avatarAt read. Those rectangles date from the last layout
 * while names, marks and colours are read from the current inputs, so a layout has to run between
 * a setter that dirties it and the next paint or hit test.
 */
#include "ui/bubbles/ChatBubbleLayout.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/bubbles/MarkupBlockStates.h"
#include "ui/common/AvatarWidget.h"

#include <QAnyStringView>
#include <QFontMetricsF>
#include <QPainter>
#include <limits>

namespace vanti::ui {

namespace {

constexpr qreal kOuterH = 8;
constexpr qreal kOuterV = 4;
constexpr qreal kAvatarSize = 30;
constexpr qreal kAvatarGap = 8;
constexpr qreal kPadding = 12;
constexpr qreal kBoxRadius = 8;
// Smaller than kLabelHeight, so the label overlaps the box: the label spans y 4 to 24 while the
// box starts at 20.
constexpr qreal kLabelShift = 16; // the box moves down this far under a name label
constexpr qreal kLabelHeight = 20;
constexpr qreal kRowHeight = 40;
constexpr qreal kButtonHeight = 28;
constexpr qreal kMoreSize = 24;
constexpr qreal kMaxBoxFraction = 0.85;
constexpr qreal kSpinnerSize = 20;
constexpr qreal kSyncedSize = 8;
constexpr qreal kVoiceSize = 12;

// The small texts of a bubble: name labels (bold) and action buttons.
QFont smallFont(bool bold)
{
    QFont font;
    font.setPixelSize(12);
    font.setBold(bold);
    return font;
}

// Tests the optional before reading it, so an absent record counts the same as one whose value is
// empty.
bool hasText(const std::optional<Record> &record, const char *key)
{
    return record && !json::getString(*record, key).isEmpty();
}

} // namespace

ChatBubbleLayout::ChatBubbleLayout(ChatBubbleInputs inputs, ChatBubbleCallbacks callbacks,
                                   bool cloudSyncEnabled)
    : m_inputs(std::move(inputs)), m_callbacks(std::move(callbacks)),
      m_theme(MarkdownTheme::current()), m_cloudSyncEnabled(cloudSyncEnabled)
{
    // colors() reads m_inputs and m_theme, so the text can be filled only once the initializers
    // have set both.
    updateText();
}

void ChatBubbleLayout::setInputs(ChatBubbleInputs inputs)
{
    m_inputs = std::move(inputs);
    updateText();
    m_dirty = true;
}

void ChatBubbleLayout::setCallbacks(ChatBubbleCallbacks callbacks)
{
    // A callback that appears or goes changes the action buttons and the width kept for the "…"
    // button, so the geometry has to be worked out again.
    m_callbacks = std::move(callbacks);
    m_dirty = true;
}

void ChatBubbleLayout::setTheme(const MarkdownTheme &theme)
{
    // Compared before m_theme is overwritten; afterwards the two would always match. The text gets
    // the theme either way, but restyling and a new layout happen only when the look differs.
    const bool look = !theme.sameLook(m_theme);
    m_theme = theme;
    m_text.setTheme(theme);
    if (look) {
        updateText();
        m_dirty = true;
    }
}

void ChatBubbleLayout::setCloudSyncEnabled(bool enabled)
{
    // The synced mark takes part in the label's width, and the label's width can widen the box.
    m_cloudSyncEnabled = enabled;
    m_dirty = true;
}

void ChatBubbleLayout::updateText()
{
    MarkdownBubbleText::Inputs text;
    // New inputs mostly bring the same text (new settings, a row that changed elsewhere): it
    // is compared where it stands, and read whole again only when it changed.
    const Record &message = m_inputs.message;
    // A message that isn't an object, or has no "content", yields end(), which isContent rejects
    // before it dereferences the iterator.
    const auto content = message.is_object() ? message.find("content") : message.end();
    const auto isContent = [&](const QString &read) {
        // Compares UTF-16 with the stored UTF-8 directly, without building a converted string. An
        // empty text never matches, so empty content goes through json::getString below.
        return content != message.end() && content->is_string() && !read.isEmpty() &&
               QAnyStringView::equal(QStringView(read),
                                     QUtf8StringView(content->get_ref<const std::string &>()));
    };
    // Cheapest source first: the string m_text already holds, then the one read ahead by the host,
    // and last a fresh read from the record. A contentText that doesn't equal the message's
    // content is ignored.
    const QString &shown = m_text.inputs().content;
    if (isContent(shown))
        text.content = shown;
    else if (isContent(m_inputs.contentText))
        text.content = m_inputs.contentText;
    else
        text.content = json::getString(message, "content");
    text.style = colors().textStyle();
    text.selectable = false;
    text.streaming = m_inputs.isStreaming;
    text.cutOnWorker = m_inputs.cutOnWorker;
    text.chatId = m_inputs.chatId;
    text.chatEnvironment = m_inputs.chatEnvironment;
    text.apiConfig = m_inputs.apiConfig;
    m_text.setInputs(std::move(text));
    // The open think and details blocks belong to the message, whatever layout shows it.
    const Record id = json::valueOrNull(m_inputs.message, "id");
    // A message without an id gets an empty key and no shared store, so its open blocks aren't
    // mixed with those of other messages that lack an id.
    const QString key = id.is_null() ? QString() : QStringLiteral("message:") + json::toText(id);
    if (key != m_text.stateKey())
        m_text.setStateKey(key, key.isEmpty() ? nullptr : &MarkupBlockStates::shared());
}

bool ChatBubbleLayout::hasEditActions() const
{
    return !isSimple() && (m_callbacks.onEdit || m_callbacks.onDelete);
}

bool ChatBubbleLayout::isSpeechAvailable() const
{
    // Needs both a speech model in the API config and language parameters in the role; either one
    // missing or empty turns speech off.
    return hasText(m_inputs.apiConfig, "speechModel") && hasText(m_inputs.role, "language_params");
}

bool ChatBubbleLayout::showsNameLabel() const
{
    if (isSimple())
        return false;
    // A role's label also appears with names switched off when speech is available, since it then
    // carries the voice icon; nameLabelText returns an empty string in that case.
    return m_inputs.isUser ? m_inputs.showRoleName
                           : (m_inputs.showRoleName || isSpeechAvailable());
}

bool ChatBubbleLayout::showsSyncedMark() const
{
    return m_cloudSyncEnabled && _isMessageSynced(m_inputs.message);
}

QString ChatBubbleLayout::nameLabelText() const
{
    if (m_inputs.isUser) {
        // The name stored in the message itself wins over the chat's current mask, and the generic
        // word comes last.
        const QString userMask = json::getString(m_inputs.message, "user_mask");
        if (!userMask.isEmpty())
            return userMask;
        if (hasText(m_inputs.mask, "name"))
            return json::getString(*m_inputs.mask, "name");
        return T::pick("我", "ME");
    }
    if (!m_inputs.showRoleName)
        return QString();
    if (hasText(m_inputs.role, "name"))
        return json::getString(*m_inputs.role, "name");
    return T::pick("助手", "Assistant");
}

QList<ChatBubbleLayout::Part> ChatBubbleLayout::actionButtons() const
{
    QList<Part> parts{Part::Copy};
    // Continue depends on Backtrack: without onBacktrack neither is offered, even if onContinue is
    // set.
    if (!m_inputs.isUser && m_callbacks.onBacktrack) {
        parts << Part::Backtrack;
        if (m_callbacks.onContinue)
            parts << Part::Continue;
    }
    return parts;
}

bool ChatBubbleLayout::_isMessageSynced(const Record &message)
{
    // The flag may come under either spelling and as a number, string or boolean. The second key
    // is read only when the first is absent or null. 0, "0" and an empty string mean not synced, 1
    // and "1" mean synced, and a value of another type, such as a fraction or an array, counts as
    // not synced.
    Record value = json::valueOrNull(message, "is_synced");
    if (value.is_null())
        value = json::valueOrNull(message, "Is_synced");
    if (value.is_null())
        return false;
    if (value.is_number_integer())
        return value.get<qint64>() != 0;
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        return !text.empty() && text != "0";
    }
    if (value.is_boolean())
        return value.get<bool>();
    return false;
}

void ChatBubbleLayout::setRowProgress(qreal progress)
{
    // Clamped so an easing curve that overshoots, say to 1.2, can't make the row taller than
    // kRowHeight. The row is part of the bubble's height, hence the new layout for each step.
    m_rowProgress = std::clamp<qreal>(progress, 0, 1);
    m_dirty = true;
}

bool ChatBubbleLayout::showsMoreButton() const
{
    return hasEditActions() && (m_hovered || m_showBottomIcons);
}

qreal ChatBubbleLayout::labelWidth() const
{
    // Must add up what paintLabel draws, with the same font, sizes and gaps. A name 40 wide plus
    // the synced mark gives 12 + 40 + 8 + 4 = 64; the voice icon alone gives 12 + 12 = 24, with no
    // gap.
    qreal width = 12; // the padding on both sides
    int parts = 0;
    const QString name = nameLabelText();
    if (!name.isEmpty()) {
        width += QFontMetricsF(smallFont(true)).horizontalAdvance(name);
        ++parts;
    }
    if (!m_inputs.isUser && isSpeechAvailable()) {
        width += kVoiceSize;
        ++parts;
    }
    if (showsSyncedMark()) {
        width += kSyncedSize;
        ++parts;
    }
    return width + 4 * std::max(0, parts - 1);
}

qreal ChatBubbleLayout::heightForWidth(qreal width)
{
    layout(width);
    return m_height;
}

void ChatBubbleLayout::layout(qreal width)
{
    // An unbounded range asks for the whole text, so the height doesn't rest on a visible part.
    layout(width, std::numeric_limits<qreal>::lowest(), std::numeric_limits<qreal>::max());
}

bool ChatBubbleLayout::isLaidOutFor(qreal width) const
{
    // Applies the same minimum of 80 as layout. Otherwise a width of 50, stored as 80, would never
    // count as laid out.
    return !m_dirty && std::max<qreal>(width, 80) == m_width && m_text.isLaidOut();
}

void ChatBubbleLayout::layout(qreal width, qreal from, qreal to)
{
    width = std::max<qreal>(width, 80);
    if (!m_dirty && width == m_width && m_text.isLaidOut()) {
        if (m_inputs.isLoading)
            return;
        // Laid out for this width: only the text's range moves (it builds what came into it
        // and lets go of what it left far behind); the bubble follows only a new text size.
        const qreal textTop = m_textRect.top();
        // from and to are in the bubble's coordinates and the text wants its own, hence the shift
        // by textTop. An unchanged size leaves the other rectangles valid; a changed one falls
        // through to the full pass.
        if (m_text.layout(m_textWidth, from - textTop, to - textTop) == m_textRect.size())
            return;
    }
    m_width = width;
    const bool simple = isSimple();
    const bool user = m_inputs.isUser;
    const bool roleAvatar = !simple && !user && m_inputs.showRoleAvatar;
    const bool maskAvatar = !simple && user && m_inputs.showMaskAvatar && hasText(m_inputs.mask, "avatar");
    const qreal left = kOuterH + (roleAvatar ? kAvatarSize + kAvatarGap : 0);
    const qreal right = kOuterH + (maskAvatar ? kAvatarSize + kAvatarGap : 0);
    // Reserved whenever editing is possible, not just while the button shows, so hovering doesn't
    // move or resize the box.
    const qreal more = hasEditActions() ? kMoreSize + 4 : 0;
    // With a role avatar and the "…" button, a width of 400 leaves 400 - 46 - 8 - 28 = 318, which
    // is below 85% (340), so the box may be 318 and its text 294 wide. At the minimum width of 80
    // the same sum is -2, and the floor of 32 keeps 8 for the text.
    const qreal available = std::max<qreal>(2 * kPadding + 8, width - left - right - more);
    const qreal maxBox = std::min(width * kMaxBoxFraction, available);
    const bool label = showsNameLabel();
    const qreal top = kOuterV + (label ? kLabelShift : 0);

    QSizeF content;
    m_textWidth = std::max<qreal>(1, maxBox - 2 * kPadding);
    if (m_inputs.isLoading)
        content = QSizeF(kSpinnerSize, kSpinnerSize);
    else
        content = m_text.layout(m_textWidth, from - (top + kPadding), to - (top + kPadding));
    qreal boxWidth = content.width() + 2 * kPadding;
    const qreal labelW = label ? labelWidth() : 0;
    // The box shrinks to its text but widens to carry the label; maxBox has the last word.
    boxWidth = std::min(maxBox, std::max(boxWidth, labelW));
    const qreal boxHeight = content.height() + 2 * kPadding;
    // User bubbles hang from the right edge, the others from the left, so a narrower box keeps its
    // outer side in place.
    const qreal boxLeft = user ? width - right - boxWidth : left;
    m_box = QRectF(boxLeft, top, boxWidth, boxHeight);
    m_textRect = QRectF(m_box.topLeft() + QPointF(kPadding, kPadding), content);
    m_label = label ? QRectF(user ? m_box.right() - labelW : m_box.left(), kOuterV, labelW,
                             kLabelHeight)
                    : QRectF();
    m_roleAvatar = roleAvatar ? QRectF(kOuterH, kOuterV, kAvatarSize, kAvatarSize) : QRectF();
    m_maskAvatar =
        maskAvatar ? QRectF(width - kOuterH - kAvatarSize, kOuterV, kAvatarSize, kAvatarSize) : QRectF();
    m_more = hasEditActions()
                 ? QRectF(user ? m_box.left() - 4 - kMoreSize : m_box.right() + 4, m_box.top(),
                          kMoreSize, kMoreSize)
                 : QRectF();

    // The action row.
    m_buttons.clear();
    const qreal rowHeight = simple ? 0 : kRowHeight * m_rowProgress;
    m_row = QRectF(m_box.left(), m_box.bottom(), m_box.width(), rowHeight);
    if (!simple) {
        const QFontMetricsF metrics(smallFont(false));
        QList<Button> buttons;
        for (Part part : actionButtons()) {
            Button b{part, {}, {}, {}};
            switch (part) {
            case Part::Copy:
                b.icon = QStringLiteral("copy");
                b.label = T::pick("复制", "Copy");
                break;
            case Part::Backtrack:
                b.icon = QStringLiteral("backtrack");
                b.label = T::pick("回溯", "Backtrack");
                break;
            case Part::Continue:
                b.icon = QStringLiteral("forward");
                b.label = T::pick("继续", "Continue");
                break;
            default: break;
            }
            // Left padding, icon, gap, label and right padding; paintRow places the icon and the
            // label by the same numbers. Positions follow later, because a right-aligned row needs
            // the total width first.
            b.rect.setSize(QSizeF(10 + 14 + 4 + metrics.horizontalAdvance(b.label) + 10, kButtonHeight));
            buttons.append(b);
        }
        qreal total = 0;
        for (const Button &b : buttons)
            total += b.rect.width() + 6;
        // total counts a gap of 6 after the last button as well; taking it off lines that button
        // up with the box's right edge.
        qreal x = user ? m_box.right() - (total - 6) : m_box.left();
        // Doesn't depend on the progress: the buttons stay 6 under the box and the growing row
        // uncovers them. At 0.5 the row is 20 high and shows the top 14 of their 28.
        const qreal y = m_box.bottom() + (kRowHeight - kButtonHeight) / 2;
        for (Button &b : buttons) {
            b.rect.moveTopLeft(QPointF(x, y));
            x += b.rect.width() + 6;
        }
        m_buttons = buttons;
        // The row can be wider than a short message's box. With a box of 100 and a total of 200,
        // it reaches 100 past the box, to the left for the user and to the right for the others.
        // paintRow clips to it, so a row as narrow as the box would cut buttons off.
        m_row = QRectF(std::min(m_box.left(), user ? m_box.right() - total : m_box.left()),
                       m_box.bottom(), std::max(m_box.width(), total), rowHeight);
    }
    qreal bottom = m_box.bottom() + rowHeight;
    // An avatar can reach below a very low box: it ends at y 34, so a bubble that shows one is at
    // least 38 high.
    if (!m_roleAvatar.isNull())
        bottom = std::max(bottom, m_roleAvatar.bottom());
    if (!m_maskAvatar.isNull())
        bottom = std::max(bottom, m_maskAvatar.bottom());
    m_height = std::ceil(bottom + kOuterV);
    m_dirty = false;
}

bool ChatBubbleLayout::isAnimating() const
{
    return m_inputs.isLoading || m_text.isAnimating();
}

QRectF ChatBubbleLayout::partRect(Part part) const
{
    switch (part) {
    case Part::Box: return m_box;
    case Part::Text: return m_textRect;
    case Part::NameLabel: return m_label;
    case Part::More: return showsMoreButton() ? m_more : QRectF();
    default: break;
    }
    for (const Button &b : m_buttons)
        if (b.part == part)
            return m_rowProgress > 0 ? b.rect.intersected(m_row) : QRectF();
    return {};
}

bool ChatBubbleLayout::avatarAt(const QPointF &pos) const
{
    return (!m_roleAvatar.isNull() && m_roleAvatar.contains(pos)) ||
           (!m_maskAvatar.isNull() && m_maskAvatar.contains(pos));
}

ChatBubbleLayout::Part ChatBubbleLayout::partAt(const QPointF &pos) const
{
    // Goes from the topmost part down: the label overlaps the box, and the text lies inside it, so
    // testing the box first would hide both.
    if (!m_label.isNull() && m_label.contains(pos))
        return Part::NameLabel;
    if (showsMoreButton() && m_more.contains(pos))
        return Part::More;
    // Buttons take clicks once the row is more than half open, and then only on their uncovered
    // part.
    if (m_rowProgress > 0.5)
        for (const Button &b : m_buttons)
            if (b.rect.contains(pos) && m_row.contains(pos))
                return b.part;
    // Comes down to "not loading", as a loading bubble is always simple. System messages still
    // report their text, while a spinner counts as the box.
    if (!isSimple() || !m_inputs.isLoading)
        if (m_textRect.contains(pos))
            return Part::Text;
    if (m_box.contains(pos))
        return Part::Box;
    return Part::None;
}

void ChatBubbleLayout::paint(QPainter &painter, const QPointF &origin, const QRectF &clip) const
{
    painter.save();
    // From here on everything is drawn in the bubble's coordinates; clip is expected in them too,
    // and a null clip means no limit.
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);
    const ChatBubbleColors palette = colors();

    // The role's avatar shows even when the role has none (the default picture then).
    if (!m_roleAvatar.isNull())
        AvatarWidget::paint(painter, m_roleAvatar,
                            m_inputs.role ? json::getString(*m_inputs.role, "avatar") : QString(),
                            false, true);
    // mask is read without a test because layout sets this rectangle only when the mask has an
    // avatar.
    if (!m_maskAvatar.isNull())
        AvatarWidget::paint(painter, m_maskAvatar, json::getString(*m_inputs.mask, "avatar"), false,
                            true);

    painter.setPen(Qt::NoPen);
    painter.setBrush(isSimple() ? palette.simpleBubbleColor() : palette.bubbleColor());
    ChatPaint::roundedBox(painter, m_box, kBoxRadius, clip);

    if (m_inputs.isLoading) {
        ChatPaint::spinner(painter, QRectF(m_textRect.topLeft(), QSizeF(kSpinnerSize, kSpinnerSize)),
                           Qt::white, 2);
    } else if (clip.isNull() || clip.intersects(m_textRect)) {
        // (A clip that misses the text draws none of it: an empty intersection is a null
        // rectangle, which the text takes for "everything", every part of a long reply built
        // and drawn for a frame that shows only the bubble's edge.)
        const QRectF textClip =
            clip.isNull() ? QRectF() : clip.intersected(m_textRect).translated(-m_textRect.topLeft());
        m_text.paint(painter, m_textRect.topLeft(), textClip);
    }

    if (!m_label.isNull())
        paintLabel(painter);
    else if (m_inputs.isUser && showsSyncedMark())
        ChatPaint::icon(painter,
                        QRectF(m_box.right() - 4 - kSyncedSize, m_box.top() + 4, kSyncedSize, kSyncedSize),
                        QStringLiteral("cloud_done"), Qt::white);

    if (m_row.height() > 0)
        paintRow(painter);

    if (showsMoreButton()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 110));
        painter.drawEllipse(m_more);
        ChatPaint::icon(painter, m_more.adjusted(4, 4, -4, -4), QStringLiteral("more"), Qt::white);
    }
    painter.restore();
}

void ChatBubbleLayout::paintLabel(QPainter &painter) const
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors().nameLabelColor());
    painter.drawRoundedRect(m_label, 4, 4);
    // Walks the same sequence as labelWidth: 6 of padding, then name, voice icon and synced mark,
    // each followed by a gap of 4. A part added here has to be added there too.
    qreal x = m_label.left() + 6;
    const qreal mid = m_label.center().y();
    const QString name = nameLabelText();
    if (!name.isEmpty()) {
        const QFont font = smallFont(true);
        const qreal w = QFontMetricsF(font).horizontalAdvance(name);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(x, m_label.top(), w + 1, m_label.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, name);
        x += w + 4;
    }
    if (!m_inputs.isUser && isSpeechAvailable()) {
        ChatPaint::icon(painter, QRectF(x, mid - kVoiceSize / 2, kVoiceSize, kVoiceSize),
                        QStringLiteral("volume"), Qt::white);
        x += kVoiceSize + 4;
    }
    if (showsSyncedMark())
        ChatPaint::icon(painter, QRectF(x, mid - kSyncedSize / 2, kSyncedSize, kSyncedSize),
                        QStringLiteral("cloud_done"), Qt::white);
}

void ChatBubbleLayout::paintRow(QPainter &painter) const
{
    painter.save();
    // Intersected with the clip already set, so the row can't paint outside the area the host
    // allowed; the restore at the end lifts it again.
    painter.setClipRect(m_row, Qt::IntersectClip);
    const QFont font = smallFont(false);
    painter.setFont(font);
    for (const Button &b : m_buttons) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 90));
        painter.drawRoundedRect(b.rect, kButtonHeight / 2, kButtonHeight / 2);
        ChatPaint::icon(painter, QRectF(b.rect.left() + 10, b.rect.center().y() - 7, 14, 14), b.icon,
                        Qt::white);
        painter.setPen(Qt::white);
        // The right inset is 8 where the button's width counted 10, leaving the label 2 more than
        // its measured width so rounding doesn't cut the last letter.
        painter.drawText(b.rect.adjusted(10 + 14 + 4, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         b.label);
    }
    painter.restore();
}

} // namespace vanti::ui
