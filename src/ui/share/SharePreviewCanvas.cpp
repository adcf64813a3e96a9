#include "ui/share/SharePreviewCanvas.h"

#include "core/platform/Bilingual.h"
#include "core/share/SharedConversation.h"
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
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(rect, kPanelRadius, kPanelRadius);
    const qreal half = std::min(rect.height() / 2, kPanelRadius);
    path.addRect(roundBottom ? QRectF(rect.left(), rect.top(), rect.width(), half)
                             : QRectF(rect.left(), rect.bottom() - half, rect.width(), half));
    return path.simplified();
}

qreal wrappedHeight(const QString &text, const QFont &font, qreal width)
{
    return QFontMetricsF(font)
        .boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text)
        .height();
}

} // namespace

struct SharePreviewCanvas::Item
{
    Record message;
    bool user = false;
    bool system = false;
    bool ticked = false;
    QString name;
    MarkdownBubbleText text;
    bool shown = true;
    QRectF bubble;
    QRectF textRect;
    QRectF tag;
    QRectF tick;
    qreal top = 0;
    qreal bottom = 0;
};

SharePreviewCanvas::SharePreviewCanvas()
    : m_theme(MarkdownTheme::current()), m_roleName(SharedConversation::placeholderRoleName()),
      m_userName(SharedConversation::defaultUserName())
{
}

SharePreviewCanvas::~SharePreviewCanvas() = default;

void SharePreviewCanvas::setTheme(const MarkdownTheme &theme)
{
    m_theme = theme;
    for (auto &item : m_items)
        item->text.setTheme(theme);
    m_dirty = true;
}

void SharePreviewCanvas::setStyle(const SharePreviewStyle &style)
{
    if (style == m_style)
        return;
    m_style = style;
    rebuildTexts();
}

void SharePreviewCanvas::setRole(const QString &roleName, const QString &roleAvatar)
{
    m_roleName = roleName;
    m_roleAvatar = roleAvatar;
    for (auto &item : m_items)
        item->name = SharedConversation::senderName(item->message, m_userName, m_roleName);
    m_dirty = true;
}

void SharePreviewCanvas::setUserName(const QString &userName)
{
    m_userName = userName;
    for (auto &item : m_items)
        item->name = SharedConversation::senderName(item->message, m_userName, m_roleName);
    m_dirty = true;
}

void SharePreviewCanvas::setMessages(const QList<Record> &messages, const QList<bool> &ticks)
{
    m_items.clear();
    m_items.reserve(size_t(messages.size()));
    for (qsizetype i = 0; i < messages.size(); ++i) {
        auto item = std::make_unique<Item>();
        item->message = messages[i];
        const QString role = json::getString(item->message, "role");
        item->user = role == QLatin1String("user");
        item->system = role == QLatin1String("system");
        item->ticked = ticks.value(i, false);
        item->name = SharedConversation::senderName(item->message, m_userName, m_roleName);
        item->text.setTheme(m_theme);
        m_items.push_back(std::move(item));
    }
    rebuildTexts();
}

void SharePreviewCanvas::rebuildTexts()
{
    for (auto &item : m_items) {
        MarkdownBubbleText::Inputs inputs;
        inputs.content = json::getString(item->message, "content");
        inputs.style = textStyle(item->user);
        inputs.selectable = false;
        item->text.setInputs(std::move(inputs));
    }
    m_dirty = true;
}

void SharePreviewCanvas::setTicked(int index, bool ticked)
{
    if (index < 0 || index >= messageCount() || m_items[size_t(index)]->ticked == ticked)
        return;
    m_items[size_t(index)]->ticked = ticked;
    // Only capture mode lays ticks out differently.
    if (m_capture)
        m_dirty = true;
}

void SharePreviewCanvas::setCaptureMode(bool capture)
{
    if (capture == m_capture)
        return;
    m_capture = capture;
    m_dirty = true;
}

void SharePreviewCanvas::setBackgroundIndex(int index)
{
    m_background = std::clamp(index, 1, kTextureCount);
}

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

qreal SharePreviewCanvas::layout(qreal width)
{
    width = std::max<qreal>(width, 160);
    if (!m_dirty && width == m_width)
        return m_height;
    m_width = width;
    const qreal columnWidth = std::min(width, kMaxColumnWidth);
    // A whole number of pixels from the left, so that a capture at any ratio starts on a pixel.
    const qreal x0 = std::floor((width - columnWidth) / 2);

    // Header.
    const qreal titleWidth = columnWidth - 2 * kMargin;
    const qreal titleHeight = wrappedHeight(SharedConversation::title(m_roleName), boldFont(16),
                                            titleWidth);
    m_avatar = QRectF(x0 + (columnWidth - kAvatarSize) / 2, kHeaderTop, kAvatarSize, kAvatarSize);
    m_title = QRectF(x0 + kMargin, m_avatar.bottom() + kAvatarGap, titleWidth, titleHeight);
    m_header = QRectF(x0, 0, columnWidth, m_title.bottom() + kHeaderBottom);

    // Messages.
    const QFont tagFont = boldFont(12);
    const QFontMetricsF tagMetrics(tagFont);
    qreal y = m_header.bottom() + kListTop;
    const qreal left = x0 + kMargin;
    const qreal right = x0 + columnWidth - kMargin;
    for (auto &holder : m_items) {
        Item &item = *holder;
        item.shown = !m_capture || item.ticked;
        item.top = y;
        if (!item.shown) {
            item.bottom = y;
            item.bubble = item.textRect = item.tag = item.tick = QRectF();
            continue;
        }
        const qreal contentLeft = m_capture ? left : left + kTickSize + kTickGap;
        const qreal available = std::max<qreal>(right - contentLeft, 4 * kPadH);
        const qreal maxBubble = std::max<qreal>(available * kMaxBubbleFraction, 4 * kPadH);
        const QSizeF text = item.text.layout(std::max<qreal>(1, maxBubble - 2 * kPadH));
        const qreal tagWidth =
            std::min(tagMetrics.horizontalAdvance(item.name) + 2 * kTagPadding,
                     maxBubble - 2 * kTagInset);
        const qreal bubbleWidth =
            std::min(maxBubble, std::max(text.width() + 2 * kPadH, tagWidth + 2 * kTagInset));
        const qreal bubbleHeight = text.height() + kPadTop + kPadBottom;
        const qreal bubbleLeft = item.user ? right - bubbleWidth : contentLeft;
        item.bubble = QRectF(bubbleLeft, y + kItemTop, bubbleWidth, bubbleHeight);
        item.textRect = QRectF(item.bubble.topLeft() + QPointF(kPadH, kPadTop), text);
        item.tag = QRectF(item.user ? item.bubble.right() - kTagInset - tagWidth
                                    : item.bubble.left() + kTagInset,
                          item.bubble.top() - kTagHeight / 2, tagWidth, kTagHeight);
        item.tick = m_capture ? QRectF()
                              : QRectF(left,
                                       item.bubble.top() +
                                           (std::min<qreal>(bubbleHeight, 48) - kTickSize) / 2,
                                       kTickSize, kTickSize);
        item.bottom = item.bubble.bottom() + kItemGap;
        y = item.bottom;
    }

    // Footer.
    const QFont noticeFont = plainFont(10);
    const qreal noticeHeight = QFontMetricsF(noticeFont).height();
    const qreal footerTop = y + kFooterGap;
    m_logo = QRectF(x0 + (columnWidth - kLogoSize) / 2, footerTop + kFooterTop, kLogoSize, kLogoSize);
    m_notice = QRectF(x0 + kMargin, m_logo.bottom(), titleWidth, noticeHeight);
    m_footer = QRectF(x0, footerTop, columnWidth, m_notice.bottom() + kFooterBottom - footerTop);
    m_column = QRectF(x0, 0, columnWidth, std::ceil(m_footer.bottom()));
    m_height = m_column.height();
    m_dirty = false;
    return m_height;
}

QRectF SharePreviewCanvas::columnRect() const
{
    return m_column;
}

bool SharePreviewCanvas::imageUpdated(const QString &address)
{
    bool changed = false;
    for (auto &item : m_items)
        changed = item->text.imageUpdated(address) || changed;
    m_dirty = m_dirty || changed;
    return changed;
}

bool SharePreviewCanvas::livePageResolved(const QString &slug)
{
    bool changed = false;
    for (auto &item : m_items)
        changed = item->text.livePageResolved(slug) || changed;
    m_dirty = m_dirty || changed;
    return changed;
}

int SharePreviewCanvas::tickAt(const QPointF &pos) const
{
    if (m_capture)
        return -1;
    for (int i = 0; i < messageCount(); ++i) {
        const QRectF area = m_items[size_t(i)]->tick.adjusted(-6, -6, 6, 6);
        if (area.contains(pos))
            return i;
    }
    return -1;
}

QRectF SharePreviewCanvas::tickRect(int index) const
{
    return index >= 0 && index < messageCount() ? m_items[size_t(index)]->tick : QRectF();
}

QRectF SharePreviewCanvas::bubbleRect(int index) const
{
    return index >= 0 && index < messageCount() ? m_items[size_t(index)]->bubble : QRectF();
}

bool SharePreviewCanvas::isShown(int index) const
{
    return index >= 0 && index < messageCount() && m_items[size_t(index)]->shown;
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

QImage SharePreviewCanvas::texture(int index, qreal dpr)
{
    static QHash<QString, QImage> cache;
    index = std::clamp(index, 1, kTextureCount);
    const QString key = QStringLiteral("%1@%2").arg(index).arg(dpr);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return it.value();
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
    if (clip.intersects(m_header))
        paintHeader(painter);
    for (const auto &item : m_items) {
        if (!item->shown || item->bottom < clip.top() || item->top > clip.bottom())
            continue;
        paintItem(painter, *item, clip);
    }
    if (clip.intersects(m_footer))
        paintFooter(painter);
    painter.restore();
}

void SharePreviewCanvas::paintBackground(QPainter &painter, const QRectF &clip) const
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage tile = texture(m_background, dpr);
    const qreal side = kTextureSide;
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

void SharePreviewCanvas::paintItem(QPainter &painter, const Item &item, const QRectF &clip) const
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
            painter.drawEllipse(item.tick.adjusted(1, 1, -1, -1));
        }
    }

    SoftShadow::paintRoundedRect(painter, item.bubble, kBubbleRadius, withAlpha(Qt::black, 0.1),
                                 QPointF(0, 2), 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bubbleColorFor(item));
    painter.drawRoundedRect(item.bubble, kBubbleRadius, kBubbleRadius);
    const QRectF textClip = clip.intersected(item.textRect).translated(-item.textRect.topLeft());
    if (!textClip.isEmpty())
        item.text.paint(painter, item.textRect.topLeft(), textClip);

    painter.setPen(Qt::NoPen);
    painter.setBrush(item.user ? QColor(Qt::black) : m_theme.scheme.onPrimary);
    painter.drawRoundedRect(item.tag, kTagHeight / 2, kTagHeight / 2);
    const QFont tagFont = boldFont(12);
    painter.setFont(tagFont);
    painter.setPen(Qt::white);
    const QRectF tagText = item.tag.adjusted(kTagPadding, 0, -kTagPadding, 0);
    painter.drawText(tagText, Qt::AlignCenter,
                     QFontMetricsF(tagFont).elidedText(item.name, Qt::ElideRight, tagText.width()));
}

void SharePreviewCanvas::paintFooter(QPainter &painter) const
{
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
}

} // namespace vanti::ui
