/*
 * Sizes, paints and hit-tests the rows of the moments feed. Rows without a moment have fixed
 * heights; a moment's row gets a MomentLayout, cached by moment id and reused while width, text,
 * language and signature still match. Sizing, painting and hit-testing read that same layout, so
 * they agree on where each part lies. Rows not laid out yet can be given an estimated height from
 * a second cache, and the text of a row can be laid out for just the range in view. Geometry is
 * relative to the row's top left corner, and painting adds the row's position.
 */
#include "ui/moments/MomentsFeedDelegate.h"

#include "core/moments/MomentsFeedRules.h"
#include "core/moments/MomentsManager.h"
#include "core/moments/MomentsPageState.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/bubbles/MarkdownTheme.h"
#include "ui/bubbles/MessageColumn.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/NetworkImageLoader.h"
#include "ui/common/ShellTheme.h"
#include "ui/moments/MomentPictureGrid.h"
#include "ui/moments/MomentsFeedModel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTextLayout>
#include <cmath>
#include <vector>

namespace vanti::ui {

using MomentsFeedRules::Piece;

namespace {

// A moment's stored text (UTF-8), empty when it has none.
const std::string &storedContent(const Record &moment)
{
    // Returning a reference, to the record's own string or to this static one, lets each look-up
    // compare a long text without copying it.
    static const std::string none;
    const auto it = moment.is_object() ? moment.find("content") : moment.end();
    return it != moment.end() && it->is_string() ? it->get_ref<const std::string &>() : none;
}

constexpr int kPad = 16;
constexpr int kRowAvatar = 40;
// With the 16 of padding on the right this makes the 88 of MomentPictureGrid::kTextIndent, so text
// column and picture grid are equally wide. Change these together.
constexpr int kColumnX = kPad + kRowAvatar + kPad; // 72: the text column
constexpr int kMetaHeight = 28;
constexpr int kBoxPad = 8;
constexpr int kEmptyHeight = 150;
constexpr int kSpinnerHeight = 120;
constexpr int kLoadMoreHeight = 68;
constexpr int kLogoHeight = 120;
constexpr int kMoreSize = 24;

// One of the app's icons in a colour.
QPixmap glyph(const QString &name, const QColor &colour, int size)
{
    return ShellTheme::tintedIcon(QStringLiteral(":/common/assets/icons/") + name + QStringLiteral(".svg"), colour, size);
}

// The scale applies to the application's default font: at 10 points the default scale gives 9.
QFont smallFont(qreal scale = 0.9)
{
    QFont font;
    font.setPointSizeF(font.pointSizeF() * scale);
    return font;
}

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// A wrapped paragraph laid out once for a width.
std::unique_ptr<QTextLayout> wrapped(const QString &text, const QFont &font, int width,
                                     const QList<QTextLayout::FormatRange> &formats = {})
{
    auto layout = std::make_unique<QTextLayout>(text, font);
    // Formats and options have to be in place before beginLayout(), since line breaking depends on
    // them.
    layout->setFormats(formats);
    QTextOption option;
    // Breaks between words where it can and inside a word where it must, so a long address without
    // spaces still stays within the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        // A line has its final text and height only once its width is set, so the width comes
        // first and the height is added to y last.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    return layout;
}

// Rounded up, so a fraction of a pixel doesn't let the last line run into what follows.
int heightOf(const QTextLayout &layout)
{
    return int(std::ceil(layout.boundingRect().height()));
}

QString chipText(int count)
{
    return QString::number(count);
}

// Left margin 8, icon 16, gap 4, the count, right margin 10. paintMoment() draws the count at 28,
// the sum of the first three, so the two places must change together.
int chipWidth(int count)
{
    return 8 + 16 + 4 + QFontMetrics(smallFont()).horizontalAdvance(chipText(count)) + 10;
}

// An invalid colour, such as the default outline, means that part is not drawn. A radius of half
// the height makes the ends full half circles. The painter keeps the new pen and brush, so callers
// set their own afterwards.
void paintPill(QPainter &p, const QRectF &rect, const QColor &fill, const QColor &outline = {})
{
    p.setPen(outline.isValid() ? QPen(outline, 1) : Qt::NoPen);
    p.setBrush(fill.isValid() ? QBrush(fill) : Qt::NoBrush);
    p.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
}

// An icon and a label centred in rect; without an icon name, a turning spinner in its place.
void paintIconText(QPainter &p, const QRect &rect, const QString &icon, const QColor &colour, const QString &text,
                   const QFont &font)
{
    const int iconSize = 16;
    const QFontMetrics metrics(font);
    // Icon, gap and text are centred as one block: a text 60 wide makes 82, which begins 41 left
    // of the centre.
    const int width = iconSize + 6 + metrics.horizontalAdvance(text);
    const int x = rect.center().x() - width / 2;
    const QRect iconBox(x, rect.center().y() - iconSize / 2, iconSize, iconSize);
    if (icon.isEmpty())
        ChatPaint::spinner(p, QRectF(iconBox).adjusted(1, 1, -1, -1), colour, 2);
    else
        p.drawPixmap(iconBox, glyph(icon, colour, iconSize));
    p.setPen(colour);
    p.setFont(font);
    p.drawText(QRect(x + iconSize + 6, rect.top(), width, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

} // namespace

// The cached geometry of one moment's row. The rectangles are relative to the row, but likesAt,
// commentRects and typingAt are relative to the box, so moving the box moves its contents too. An
// invalid rectangle or a null pointer marks a part that the row doesn't have.
struct MomentsFeedDelegate::MomentLayout
{
    // The initial -1 matches no real row width.
    int width = -1;
    std::string content; // as stored: compared as it is at each look-up, never converted again
    QString signature; // likes, comments and typing: a change lays the row out again
    bool chinese = false;
    std::unique_ptr<MarkdownBubbleText> text;
    QRect textBox;
    QRect grid;
    int pictureCount = 0;
    QRect meta;
    QRect likeChip;
    QRect commentChip;
    QRect more;
    QRect box; // the likes and comments
    std::unique_ptr<QTextLayout> likes;
    QPoint likesAt;
    // Runs parallel to commentRects and ownComment: the same index means the same comment in all
    // three, and in the moment's own list.
    std::vector<std::unique_ptr<QTextLayout>> comments;
    QList<QRect> commentRects;
    QList<bool> ownComment;
    std::unique_ptr<QTextLayout> typing;
    QPoint typingAt;
    QRect input;
    int height = 0;
};

MomentsFeedDelegate::MomentsFeedDelegate(MomentsPageState *state, MomentsFeedModel *model, QObject *parent)
    : QStyledItemDelegate(parent), m_state(state), m_model(model)
{
}

MomentsFeedDelegate::~MomentsFeedDelegate() = default;

const QList<Record> &MomentsFeedDelegate::moments() const
{
    static const QList<Record> none;
    return m_state ? m_state->moments() : none;
}

// The row's index into the state's list is checked against the list as it is now, since the two
// may briefly differ in length. The pointer leads into that list and must not be kept once the
// list changes.
const Record *MomentsFeedDelegate::momentAt(const QModelIndex &index) const
{
    if (!m_state)
        return nullptr;
    const int i = index.data(MomentsFeedModel::MomentIndexRole).toInt();
    if (i < 0 || i >= m_state->moments().size())
        return nullptr;
    return &m_state->moments()[i];
}

// The estimate may stay, because estimatedHeight() checks it against width, text length and
// signature by itself. The text object goes with the layout, so a pointer from textOf() or
// laidTextOf() must not outlive this call.
void MomentsFeedDelegate::invalidate(const QString &momentId)
{
    m_layouts.remove(momentId);
}

void MomentsFeedDelegate::invalidateAll()
{
    m_layouts.clear();
    m_estimates.clear();
}

// Joins what affects the row's geometry besides text, width and language. The role's name is in it
// because the typing line shows it. The isLiked flag is not: it only changes colours, and
// paintMoment() reads it afresh. The state must exist; callers make sure by getting the moment
// from momentAt() first.
QString MomentsFeedDelegate::signatureOf(const Record &moment) const
{
    const QString id = json::getString(moment, "id");
    const bool typing = m_state->isReplying(id);
    const bool commenting = m_state->commentingMomentId() == id;
    return json::dumpQ(json::valueOrNull(moment, "likes")) +
           json::dumpQ(json::valueOrNull(moment, "comments")) +
           (typing ? QStringLiteral("t") : QString()) +
           (commenting ? QStringLiteral("c") : QString()) +
           json::getString(m_state->currentRoleConfig(), "name") +
           json::dumpQ(json::valueOrNull(moment, "images"));
}

// Gives the cached layout only if it still fits, and null otherwise, without building anything.
// The signature is compared last because it turns several lists into text, while a changed width
// is found at once.
MomentsFeedDelegate::MomentLayout *MomentsFeedDelegate::validLayout(const QModelIndex &index,
                                                                    int width) const
{
    const Record *moment = momentAt(index);
    if (!moment)
        return nullptr;
    const auto it = m_layouts.constFind(json::getString(*moment, "id"));
    if (it == m_layouts.constEnd())
        return nullptr;
    MomentLayout &l = **it;
    if (l.width != width || l.content != storedContent(*moment) || l.chinese != T::isChinese() ||
        l.signature != signatureOf(*moment))
        return nullptr;
    return &l;
}

namespace {
// Where a moment's text begins in its row.
constexpr int kTextTop = 14;

// Leaves room for the "more" button and a gap of 4: a row 600 wide gives 512 for the column and
// 484 for the text. Very narrow rows stop at 40 - 28 = 12, so the width stays positive.
int textWidthIn(int width)
{
    return std::max(40, width - MomentPictureGrid::kTextIndent) - kMoreSize - 4;
}
} // namespace

// A valid layout comes back untouched, so a click or a repaint doesn't disturb the range of text
// that layoutRow() has laid out. Only a missing or outdated one is built, with an empty range.
MomentsFeedDelegate::MomentLayout &MomentsFeedDelegate::layoutFor(const QModelIndex &index, int width) const
{
    if (MomentLayout *made = validLayout(index, width))
        return *made;
    // Nothing of the text is built: a view lays it out where it is seen.
    return layoutFor(index, width, 0, 0);
}

MomentsFeedDelegate::MomentLayout &MomentsFeedDelegate::layoutFor(const QModelIndex &index, int width,
                                                                  qreal from, qreal to) const
{
    // Stands in when the row has no moment: height 0, no text and invalid rectangles, so callers
    // get a usable reference.
    static MomentLayout none;
    const Record *moment = momentAt(index);
    if (!moment)
        return none;
    if (MomentLayout *made = validLayout(index, width)) {
        // Only the text's part in the range is laid out anew; what lies under the text moves
        // with its height.
        MomentLayout &l = *made;
        // The range comes in row coordinates and the text wants its own: 0 to 600 in the row is
        // -14 to 586 in the text.
        const QSizeF textSize = l.text->layout(textWidthIn(width), from - kTextTop, to - kTextTop);
        const QRect textBox(kColumnX, kTextTop, int(std::ceil(textSize.width())),
                            int(std::ceil(textSize.height())));
        // The first line is at least as high as the "more" button. Text growing from 100 to 160
        // moves the rest by 60, but growing from 10 to 20 moves nothing, as 24 holds in both
        // cases.
        const int shift = std::max(textBox.height(), kMoreSize) - std::max(l.textBox.height(), kMoreSize);
        l.textBox = textBox;
        if (shift != 0) {
            // The "more" button is left out because it hangs at the text's top. Parts the row
            // doesn't have stay invalid, and the contents of the box follow it by themselves.
            for (QRect *part : {&l.grid, &l.meta, &l.likeChip, &l.commentChip, &l.box, &l.input})
                if (part->isValid())
                    part->translate(0, shift);
            l.height += shift;
        }
        return l;
    }
    const QString id = json::getString(*moment, "id");
    const std::string &content = storedContent(*moment);
    const Record likes = json::valueOrNull(*moment, "likes");
    const Record comments = json::valueOrNull(*moment, "comments");
    const bool typing = m_state->isReplying(id);
    const bool commenting = m_state->commentingMomentId() == id;
    const QString signature = signatureOf(*moment);
    const bool chinese = T::isChinese();
    // An outdated layout is refilled in its slot rather than replaced, which lets the text object
    // survive a change of width, likes or comments.
    std::shared_ptr<MomentLayout> &slot = m_layouts[id];
    if (!slot)
        slot = std::make_shared<MomentLayout>();
    MomentLayout &l = *slot;
    // Counts full layouts only; adjusting the text range above returns before this.
    ++m_layoutsMade;
    const auto &s = ShellTheme::scheme();
    const int columnWidth = std::max(40, width - MomentPictureGrid::kTextIndent);
    l.width = width;
    l.signature = signature;
    l.chinese = chinese;
    // The text is converted and parsed again only when its content differs. Comparing must come
    // before l.content is overwritten below.
    if (!l.text || l.content != content) {
        MarkdownBubbleText::Inputs inputs;
        inputs.content = QString::fromStdString(content);
        inputs.style.fontSize = 15;
        inputs.style.textColor = s.onSurface;
        inputs.selectable = true;
        // The feed hands its long moments to the cut cache's worker.
        inputs.cutOnWorker = true;
        l.text = std::make_unique<MarkdownBubbleText>(inputs);
        l.text->setStateKey(id);
    }
    l.content = content;
    // Applied on every full pass, to a kept text object as well, and before the text is laid out
    // and measured.
    l.text->setTheme(MarkdownTheme::current());
    int y = kTextTop;
    const QSizeF textSize = l.text->layout(textWidthIn(width), from - kTextTop, to - kTextTop);
    l.textBox = QRect(kColumnX, y, int(std::ceil(textSize.width())), int(std::ceil(textSize.height())));
    l.more = QRect(width - kPad - kMoreSize, y, kMoreSize, kMoreSize);
    // A text shorter than the button still reserves the button's 24, so the next part begins at 14
    // + 24 + 8 = 46 at the earliest.
    y += std::max(l.textBox.height(), kMoreSize) + 8;

    const QStringList images = json::getStringList(*moment, "images");
    l.pictureCount = int(images.size());
    const int gridHeight = MomentPictureGrid::height(l.pictureCount, width);
    // Without pictures the grid is invalid and takes no gap either, so the meta row moves up
    // directly under the text.
    l.grid = gridHeight > 0 ? QRect(kColumnX, y, columnWidth, gridHeight) : QRect();
    if (gridHeight > 0)
        y += gridHeight + 8;

    l.meta = QRect(kColumnX, y, columnWidth, kMetaHeight);
    const int commentCount = comments.is_array() ? int(comments.size()) : 0;
    const int likeCount = likes.is_array() ? int(likes.size()) : 0;
    const int commentW = chipWidth(commentCount);
    const int likeW = chipWidth(likeCount);
    // Placed from the right edge: in a row 600 wide with both chips 45 wide, the comment chip
    // starts at 539 and the like chip at 486. A count with more digits thus widens its chip to the
    // left.
    l.commentChip = QRect(width - kPad - commentW, y, commentW, kMetaHeight);
    l.likeChip = QRect(l.commentChip.left() - 8 - likeW, y, likeW, kMetaHeight);
    y += kMetaHeight + 6;

    // The likes and comments box.
    l.likes.reset();
    // The slot may still hold an earlier pass. Since comments are appended, leftovers would stand
    // in front of the new ones and break the matching indices.
    l.comments.clear();
    l.commentRects.clear();
    l.ownComment.clear();
    l.typing.reset();
    const int inner = columnWidth - 2 * kBoxPad;
    // One of likes, comments or a reply being typed is enough for the box. From here on "by"
    // counts from the top of the box, not of the row.
    if (likeCount > 0 || commentCount > 0 || typing) {
        int by = kBoxPad;
        if (likeCount > 0) {
            QStringList names;
            for (const Record &name : likes)
                names << json::toText(name);
            // The 20 on the left is for the small heart. In a row 600 wide the inner width is 496,
            // so the names wrap at 476.
            l.likes = wrapped(names.join(QStringLiteral("、")), smallFont(), inner - 20);
            l.likesAt = QPoint(kBoxPad + 20, by);
            by += heightOf(*l.likes) + ((commentCount > 0 || typing) ? 6 : 0);
        }
        const QString own = MomentsManager::userFeedName();
        for (int i = 0; i < commentCount; ++i) {
            const Record &comment = comments[size_t(i)];
            const QString user = json::getString(comment, "user");
            const QString line = user + QStringLiteral(": ") + json::getString(comment, "content");
            QTextLayout::FormatRange name;
            // Only the user's name is coloured, not the colon after it; start and length count
            // QString characters, as the layout does.
            name.start = 0;
            name.length = int(user.size());
            name.format.setForeground(s.primary);
            name.format.setFontWeight(QFont::Medium);
            // The text is drawn 4 in from the left and 2 down within its line, so the width loses
            // 8 and the height gains 4 for equal margins on both sides.
            auto layout = wrapped(line, smallFont(), inner - 8, {name});
            // Measured before the layout is moved into the list, after which the local pointer is
            // empty.
            const int h = heightOf(*layout) + 4;
            l.commentRects << QRect(kBoxPad, by, inner, h);
            // A comment counts as the user's own by its name alone, and paintMoment() gives it a
            // tinted background.
            l.ownComment << (user == own);
            l.comments.push_back(std::move(layout));
            by += h + 2;
        }
        if (typing) {
            if (commentCount > 0)
                by += 4;
            QString roleName = json::getString(m_state->currentRoleConfig(), "name");
            if (roleName.isEmpty())
                roleName = QStringLiteral("AI");
            QFont italic = smallFont();
            italic.setItalic(true);
            // Wraps 24 short of the inner width, which leaves room for the spinner of 10 that
            // follows the text after a gap of 6.
            l.typing = wrapped(T::pick(roleName + QStringLiteral("正在输入"), roleName + QStringLiteral(" is typing")),
                               italic, inner - 24);
            l.typingAt = QPoint(kBoxPad, by);
            by += heightOf(*l.typing);
        }
        l.box = QRect(kColumnX, y, columnWidth, by + kBoxPad);
        y += l.box.height() + 8;
    } else {
        l.box = QRect();
    }
    // The field is 8 lower than the space reserved for it, and the difference becomes the gap
    // below. Without commenting the rectangle is invalid and takes no height.
    l.input = commenting ? QRect(kColumnX, y, columnWidth, kCommentInputHeight - 8) : QRect();
    if (commenting)
        y += kCommentInputHeight;
    l.height = y + 8;
    return l;
}

namespace {

// The height of a row that holds no moment.
int pieceHeight(Piece piece)
{
    switch (piece) {
    case Piece::Header: return MomentsFeedDelegate::kHeaderHeight;
    case Piece::Empty: return kEmptyHeight;
    case Piece::Spinner: return kSpinnerHeight;
    case Piece::LoadMore: return kLoadMoreHeight;
    // 20 above the logo, the logo itself and 40 below make 180; paintLogo() relies on the 20.
    case Piece::Logo: return kLogoHeight + 40 + 20;
    // Reached from estimatedHeight() when a moment's row no longer finds its record; such a row
    // has height 0.
    case Piece::Moment: break;
    }
    return 0;
}

} // namespace

QSize MomentsFeedDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The feed's own width comes first, then the width of the option, and 600 when neither is
    // known. The layout is cached for this width, so painting at another one would lay the row out
    // again.
    const int width = m_feedWidth > 0 ? m_feedWidth : option.rect.width() > 0 ? option.rect.width() : 600;
    const Piece piece = Piece(index.data(MomentsFeedModel::PieceRole).toInt());
    if (piece != Piece::Moment)
        return {width, pieceHeight(piece)};
    return {width, layoutFor(index, width).height};
}

// Follows the same steps as layoutFor() but with average character widths in place of real text
// layout, so a long feed can be sized without building its rows. The gaps and minimum heights used
// here should be kept in step with layoutFor().
int MomentsFeedDelegate::estimatedHeight(const QModelIndex &index, int width) const
{
    const Piece piece = Piece(index.data(MomentsFeedModel::PieceRole).toInt());
    const Record *moment = piece == Piece::Moment ? momentAt(index) : nullptr;
    if (!moment)
        return pieceHeight(piece);
    const QString id = json::getString(*moment, "id");
    const std::string_view text = storedContent(*moment);
    const QString signature = signatureOf(*moment);
    Estimate &estimate = m_estimates[id];
    // The text is represented by its length in bytes, so no second copy of it is held for the
    // comparison.
    if (estimate.width == width && estimate.length == qsizetype(text.size()) &&
        estimate.signature == signature)
        return estimate.height;
    // The text from its length (its UTF-8 bytes standing for characters); the pictures as they
    // are laid out; the meta row; the likes and comments a line each, longer comments from
    // their lengths.
    const MessageColumn::TextMetrics metrics = MessageColumn::TextMetrics::of(MarkdownTheme::current(), 15);
    const int columnWidth = std::max(40, width - MomentPictureGrid::kTextIndent);
    int y = kTextTop + std::max(int(metrics.height(text, textWidthIn(width))), kMoreSize) + 8;
    const int gridHeight = MomentPictureGrid::height(int(json::getStringList(*moment, "images").size()), width);
    if (gridHeight > 0)
        y += gridHeight + 8;
    y += kMetaHeight + 6;
    const Record likes = json::valueOrNull(*moment, "likes");
    const Record comments = json::valueOrNull(*moment, "comments");
    const MessageColumn::TextMetrics small{QFontMetricsF(smallFont()).averageCharWidth(),
                                           QFontMetricsF(smallFont()).lineSpacing()};
    int box = 0;
    if (likes.is_array() && !likes.empty())
        box += int(small.lineHeight) + 6;
    if (comments.is_array())
        for (const Record &comment : comments)
            box += int(small.height(json::getString(comment, "content"), columnWidth - 2 * kBoxPad - 8)) + 6;
    // Likes alone with a line height of 16 make 22 for the contents, then 16 of padding and a gap
    // of 8: 46 in all.
    if (box > 0)
        y += box + 2 * kBoxPad + 8;
    if (m_state && m_state->commentingMomentId() == id)
        y += kCommentInputHeight;
    estimate = Estimate{width, qsizetype(text.size()), signature, y + 8};
    return estimate.height;
}

// Answers only from a layout that is still valid and builds none; an empty result tells the caller
// that the row has no exact height yet.
std::optional<int> MomentsFeedDelegate::laidHeight(const QModelIndex &index, int width) const
{
    const Piece piece = Piece(index.data(MomentsFeedModel::PieceRole).toInt());
    if (piece != Piece::Moment)
        return pieceHeight(piece);
    if (const MomentLayout *l = validLayout(index, width))
        return l->height;
    return std::nullopt;
}

// Takes the range in row coordinates and returns the height after laying out, which can differ
// from before because the text's height is refined as more of it is laid out.
int MomentsFeedDelegate::layoutRow(const QModelIndex &index, int width, qreal from, qreal to) const
{
    const Piece piece = Piece(index.data(MomentsFeedModel::PieceRole).toInt());
    if (piece != Piece::Moment)
        return pieceHeight(piece);
    return layoutFor(index, width, from, to).height;
}

// The painters below change pen, brush, font and opacity freely; the save and restore around them
// keep that from the next row.
void MomentsFeedDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    switch (Piece(index.data(MomentsFeedModel::PieceRole).toInt())) {
    case Piece::Header:
        paintHeader(p, option.rect);
        break;
    case Piece::Empty:
        paintEmpty(p, option.rect);
        break;
    case Piece::Spinner:
        paintSpinner(p, option.rect);
        break;
    case Piece::LoadMore:
        paintLoadMore(p, option.rect);
        break;
    case Piece::Logo:
        paintLogo(p, option.rect);
        break;
    case Piece::Moment:
        paintMoment(p, option.rect, index);
        break;
    }
    p.restore();
}

QImage MomentsFeedDelegate::placeholderPicture(const QString &roleId, const QSize &size)
{
    // Soft overlapping circles over a two-colour sweep: a picture of its own for every role id,
    // made here rather than fetched (the id never leaves the machine).
    QRandomGenerator random(MomentsFeedRules::placeholderSeed(roleId));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The seed fixes the sequence of random numbers, so adding, removing or moving a draw changes
    // the picture of every role.
    const int hue = int(random.bounded(360));
    QLinearGradient sweep(0, 0, size.width(), size.height());
    sweep.setColorAt(0, QColor::fromHsl(hue, 150, 110));
    // The second hue lies 40 to 119 further on and wraps around the circle: 300 with a draw of 70
    // gives 410, hence 50.
    sweep.setColorAt(1, QColor::fromHsl((hue + 40 + int(random.bounded(80))) % 360, 140, 70));
    p.fillRect(image.rect(), sweep);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 7; ++i) {
        // The radius runs from 0.15 to just under 0.5 of the height, for a picture 280 high from
        // 42 to 139.
        const int r = int(size.height() * (0.15 + random.bounded(0.35)));
        const QPointF centre(random.bounded(size.width()), random.bounded(size.height()));
        p.setBrush(QColor::fromHsl((hue + int(random.bounded(120))) % 360, 160, 150, 70));
        p.drawEllipse(centre, r, r);
    }
    return image;
}

void MomentsFeedDelegate::fetchHeader(const QString &url) const
{
    // Painting asks again at each repaint until the picture is cached, and this lets one request
    // through. The address stays remembered after the load ends, so a picture that fails is not
    // requested with every repaint.
    if (m_headerFetching == url)
        return;
    m_headerFetching = url;
    // Painting is const, but the signal at the end needs a mutable object. The guarded pointer
    // turns null if the delegate goes away first.
    QPointer<MomentsFeedDelegate> self(const_cast<MomentsFeedDelegate *>(this));
    // Address and pointer are parameters, not captures: a coroutine copies its parameters into its
    // frame, while captures would die with this lambda as soon as fetchHeader() returns.
    auto load = [](QString address, QPointer<MomentsFeedDelegate> self) -> QCoro::Task<void> {
        // The page's delegate owns the fetch: a page closed before the picture arrives leaves
        // nothing running.
        auto loading = NetworkImageLoader::load(address, {}, self.data());
        const auto image = co_await std::move(loading);
        // After the wait the delegate may be gone or the load may have failed; in both cases
        // nothing is announced.
        if (self && image)
            Q_EMIT self->pictureArrived();
    };
    runDetached(load(url, self), lcUi, QStringLiteral("Loading the moments header picture failed:"));
}

void MomentsFeedDelegate::paintHeader(QPainter &p, const QRect &rect) const
{
    if (!m_state)
        return;
    const auto &s = ShellTheme::scheme();
    const Record &role = m_state->currentRoleConfig();
    QLinearGradient diagonal(rect.topLeft(), rect.bottomRight());
    diagonal.setColorAt(0, QColor(0x42, 0x42, 0x42));
    diagonal.setColorAt(1, QColor(0x21, 0x21, 0x21));
    p.fillRect(rect, diagonal);

    const QString header = json::getString(role, "headerImage");
    QImage picture;
    if (!header.isEmpty()) {
        // A picture not cached yet leaves only the dark gradient in this pass, while the fetch
        // goes on in the background.
        if (auto cached = NetworkImageLoader::cached(header))
            picture = *cached;
        else
            fetchHeader(header);
    } else {
        picture = placeholderPicture(json::getString(role, "id"), QSize(400, 280));
    }
    if (!picture.isNull()) {
        // Cover the whole header, cropped in the middle.
        const QSizeF scaled = QSizeF(picture.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        // The overhang is found at the scaled size and converted back to picture pixels. A picture
        // of 800 by 400 in a header of 400 by 300 scales to 600 by 300; the 100 cut on each side
        // are 133.3 picture pixels, leaving a source 533.3 wide and 400 high.
        const QRectF source((scaled.width() - rect.width()) / 2 * picture.width() / scaled.width(),
                            (scaled.height() - rect.height()) / 2 * picture.height() / scaled.height(),
                            rect.width() * picture.width() / scaled.width(),
                            rect.height() * picture.height() / scaled.height());
        // Faint over the dark gradient, so the white name and chip stay readable. The opacity is
        // put back at once, because the rest of the header is drawn with the same painter.
        p.setOpacity(0.3);
        p.drawImage(QRectF(rect), picture, source);
        p.setOpacity(1.0);
    }

    // An empty feed has its refresh button in the Empty row instead. hitTest() checks the same
    // condition, so the chip can't be hit while it isn't drawn.
    if (!m_state->moments().isEmpty()) {
        const QRect chip = refreshChipRect(rect.width()).translated(rect.topLeft());
        paintPill(p, chip, QColor(255, 255, 255, 50), QColor(255, 255, 255, 90));
        const bool busy = m_state->isGenerating();
        // Only ever switched on while painting, so a row without a spinner doesn't undo what
        // another row reported.
        m_paintedSpinner = m_paintedSpinner || busy;
        paintIconText(p, chip, busy ? QString() : QStringLiteral("auto_fix"), Qt::white,
                      busy ? T::pick("刷新中...", "Refreshing...") : T::pick("刷新动态", "Refresh moments"), smallFont());
    }

    const QString name = json::getString(role, "name");
    const QFontMetrics nameMetrics(smallFont(1.1));
    // The 6 extra are a white rim of 3 on each side of the avatar.
    const int ring = kAvatarSize + 6;
    // The 24 below the ring hold the name, which starts 4 under it and is 22 high.
    const QRect ringRect(rect.right() - kPad - ring, rect.bottom() - kPad - 24 - ring, ring, ring);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(ringRect);
    AvatarWidget::paint(p, QRectF(ringRect).adjusted(3, 3, -3, -3), json::getString(role, "avatar"), false, true);
    QFont bold = smallFont(1.1);
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(Qt::white);
    const QRect nameRect(rect.left() + kPad, ringRect.bottom() + 4, rect.width() - 2 * kPad, 22);
    p.drawText(nameRect, Qt::AlignRight | Qt::AlignVCenter, nameMetrics.elidedText(name, Qt::ElideRight, nameRect.width()));
    Q_UNUSED(s);
}

// Measured with the idle label even while refreshing, so the chip keeps its size when the text
// changes. A label 60 wide needs 114 and gets the minimum of 130. Painting and hit-testing both
// use this rectangle, relative to the row.
QRect MomentsFeedDelegate::refreshChipRect(int width) const
{
    Q_UNUSED(width);
    const QString label = T::pick("刷新动态", "Refresh moments");
    const int w = 16 + 16 + 6 + QFontMetrics(smallFont()).horizontalAdvance(label) + 16;
    return {kPad, kHeaderHeight - kPad - 36, std::max(w, 130), 36};
}

QRect MomentsFeedDelegate::emptyButtonRect(int width) const
{
    return {width / 2 - 80, 70, 160, 40};
}

// 14 above, 40 for the button and 14 below fill the 68 of kLoadMoreHeight; changing one means
// changing the other.
QRect MomentsFeedDelegate::loadMoreRect(int width) const
{
    return {width / 2 - 75, 14, 150, 40};
}

void MomentsFeedDelegate::paintEmpty(QPainter &p, const QRect &rect) const
{
    const auto &s = ShellTheme::scheme();
    p.setPen(s.onSurfaceVariant);
    p.setFont(QFont());
    p.drawText(QRect(rect.left(), rect.top() + 28, rect.width(), 28), Qt::AlignCenter, T::pick("暂无朋友圈动态", "No moments now"));
    const QRect button = emptyButtonRect(rect.width()).translated(rect.topLeft());
    const bool busy = m_state && m_state->isGenerating();
    m_paintedSpinner = m_paintedSpinner || busy;
    paintPill(p, button, busy ? s.surfaceContainerHigh : s.primaryContainer);
    paintIconText(p, button, busy ? QString() : QStringLiteral("auto_fix"),
                  busy ? s.onSurfaceVariant : s.onPrimaryContainer,
                  busy ? T::pick("刷新中...", "Refreshing...") : T::pick("刷新动态", "Refresh moments"), QFont());
}

void MomentsFeedDelegate::paintSpinner(QPainter &p, const QRect &rect) const
{
    m_paintedSpinner = true;
    ChatPaint::spinner(p, QRectF(rect.center().x() - 16, rect.center().y() - 16, 32, 32), ShellTheme::scheme().primary, 3);
}

void MomentsFeedDelegate::paintLoadMore(QPainter &p, const QRect &rect) const
{
    const auto &s = ShellTheme::scheme();
    const QRect button = loadMoreRect(rect.width()).translated(rect.topLeft());
    // Transparent fill, so only the outline shows.
    paintPill(p, button, Qt::transparent, s.outline);
    paintIconText(p, button, QStringLiteral("chevron-down"), s.primary, T::pick("加载更多", "Load more"), QFont());
}

void MomentsFeedDelegate::paintLogo(QPainter &p, const QRect &rect) const
{
    p.setOpacity(0.5);
    ShellTheme::paintLogo(p, QRectF(rect.left(), rect.top() + 20, rect.width(), kLogoHeight));
    p.setOpacity(1.0);
}

// Draws one moment from its layout, with the row's corner added to each rectangle. The width has
// to be the one the row was laid out for: another width would rebuild the layout with an empty
// text range.
void MomentsFeedDelegate::paintMoment(QPainter &p, const QRect &rect, const QModelIndex &index) const
{
    const Record *moment = momentAt(index);
    if (!moment || !m_state)
        return;
    const MomentLayout &l = layoutFor(index, rect.width());
    const auto &s = ShellTheme::scheme();
    const QPoint o = rect.topLeft();
    // Only what is in view is drawn: a long text or comment draws the lines there.
    const QRectF clip = p.hasClipping() ? p.clipBoundingRect().intersected(QRectF(rect)) : QRectF(rect);
    AvatarWidget::paint(p, QRectF(o.x() + kPad, o.y() + 14, kRowAvatar, kRowAvatar),
                        json::getString(m_state->currentRoleConfig(), "avatar"), false, false);
    const QPointF textAt(o + l.textBox.topLeft());
    // The clip moves into the text's own coordinates: for a row at 500 the text starts at 514, so
    // a view beginning at 600 draws the text from 86 on.
    const QRectF textClip = clip.intersected(QRectF(l.textBox.translated(o))).translated(-textAt);
    if (!textClip.isEmpty())
        l.text->paint(p, textAt, textClip);
    p.drawPixmap(l.more.translated(o).adjusted(4, 4, -4, -4), glyph(QStringLiteral("more"), s.onSurfaceVariant, 16));

    if (l.grid.isValid())
        MomentPictureGrid::paint(p, o + l.grid.topLeft(), json::getStringList(*moment, "images"), rect.width());

    // The meta row.
    p.setFont(smallFont(0.85));
    p.setPen(s.onSurfaceVariant);
    p.drawText(l.meta.translated(o), Qt::AlignLeft | Qt::AlignVCenter,
               MomentsFeedRules::formatMomentTime(json::getString(*moment, "timestamp")));
    // Read from the record at each paint and not from the layout, so the heart's colour is right
    // even if the layout was kept.
    const bool liked = json::getBool(*moment, "isLiked");
    const Record likes = json::valueOrNull(*moment, "likes");
    const Record comments = json::valueOrNull(*moment, "comments");
    const QRect like = l.likeChip.translated(o);
    if (liked)
        paintPill(p, like, withAlpha(s.error, 40));
    p.drawPixmap(QRect(like.left() + 8, like.center().y() - 8, 16, 16),
                 glyph(QStringLiteral("heart"), liked ? QColor(0xe5, 0x39, 0x35) : s.onSurfaceVariant, 16));
    p.setPen(s.onSurfaceVariant);
    p.setFont(smallFont());
    p.drawText(like.adjusted(28, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, chipText(likes.is_array() ? int(likes.size()) : 0));
    const QRect comment = l.commentChip.translated(o);
    if (m_state->commentingMomentId() == json::getString(*moment, "id"))
        paintPill(p, comment, withAlpha(s.primary, 50));
    p.drawPixmap(QRect(comment.left() + 8, comment.center().y() - 8, 16, 16),
                 glyph(QStringLiteral("chat"), s.onSurfaceVariant, 16));
    p.setPen(s.onSurfaceVariant);
    p.drawText(comment.adjusted(28, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               chipText(comments.is_array() ? int(comments.size()) : 0));

    if (l.box.isValid()) {
        const QRect box = l.box.translated(o);
        p.setPen(Qt::NoPen);
        p.setBrush(s.surfaceContainerHigh);
        ChatPaint::roundedBox(p, box, 6, clip);
        if (l.likes) {
            p.drawPixmap(QRect(box.left() + kBoxPad, box.top() + l.likesAt.y() + 1, 14, 14),
                         glyph(QStringLiteral("heart"), QColor(0xe5, 0x39, 0x35), 14));
            p.setPen(s.primary);
            l.likes->draw(&p, box.topLeft() + l.likesAt, {}, clip);
        }
        for (size_t i = 0; i < l.comments.size(); ++i) {
            // The rectangle is relative to the box, so the corner of the box already moved to its
            // place is added, not that of the row.
            const QRect line = l.commentRects[int(i)].translated(box.topLeft());
            if (l.ownComment[int(i)]) {
                p.setPen(Qt::NoPen);
                p.setBrush(withAlpha(s.primary, 28));
                p.drawRoundedRect(line, 4, 4);
            }
            p.setPen(s.onSurface);
            if (QRectF(line).intersects(clip))
                l.comments[i]->draw(&p, line.topLeft() + QPoint(4, 2), {}, clip);
        }
        if (l.typing) {
            p.setPen(s.onSurfaceVariant);
            const QPoint at = box.topLeft() + l.typingAt;
            l.typing->draw(&p, at);
            m_paintedSpinner = true;
            // The spinner follows the end of the first line's actual text, not its full width.
            ChatPaint::spinner(p, QRectF(at.x() + l.typing->lineAt(0).naturalTextWidth() + 6, at.y() + 3, 10, 10),
                               s.onSurfaceVariant, 1.5);
        }
    }
    // The divider under the moment.
    p.setPen(QPen(s.outlineVariant, 1));
    // On the last pixel row inside the rectangle, so the next row doesn't paint over it.
    p.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
}

// Expects the point relative to the row's top left corner. Tests the small controls first and the
// text last, and returns a default result when nothing was hit.
MomentsFeedDelegate::HitResult MomentsFeedDelegate::hitTest(const QModelIndex &index, const QPoint &pos, int width) const
{
    switch (Piece(index.data(MomentsFeedModel::PieceRole).toInt())) {
    case Piece::Header:
        if (m_state && !m_state->moments().isEmpty() && refreshChipRect(width).contains(pos))
            return {Hit::Refresh};
        return {};
    case Piece::Empty:
        return emptyButtonRect(width).contains(pos) ? HitResult{Hit::Refresh} : HitResult{};
    case Piece::LoadMore:
        return loadMoreRect(width).contains(pos) ? HitResult{Hit::LoadMore} : HitResult{};
    case Piece::Spinner:
    case Piece::Logo:
        return {};
    case Piece::Moment:
        break;
    }
    const MomentLayout &l = layoutFor(index, width);
    if (l.likeChip.contains(pos))
        return {Hit::Like};
    if (l.commentChip.contains(pos))
        return {Hit::Comment};
    if (l.more.contains(pos))
        return {Hit::More};
    if (l.grid.isValid() && l.grid.contains(pos)) {
        // A point in the gap between two pictures, or beside a single one, yields -1 and falls
        // through to the tests below.
        const int picture = MomentPictureGrid::indexAt(pos - l.grid.topLeft(), l.pictureCount, width);
        if (picture >= 0)
            return {Hit::Picture, picture};
    }
    if (l.box.isValid() && l.box.contains(pos)) {
        // The index found is also the comment's place in the moment's list. The likes, the typing
        // line and the padding of the box give no hit.
        for (int i = 0; i < l.commentRects.size(); ++i)
            if (l.commentRects[i].translated(l.box.topLeft()).contains(pos))
                return {Hit::CommentLine, i};
    }
    if (l.textBox.contains(pos))
        return {Hit::Text};
    return {};
}

QRect MomentsFeedDelegate::commentInputRect(const QModelIndex &index, int width) const
{
    return layoutFor(index, width).input;
}

QRect MomentsFeedDelegate::textRect(const QModelIndex &index, int width) const
{
    return layoutFor(index, width).textBox;
}

// Lays the row out if needed, with an empty range when it is new, and is null for a row without a
// moment. The layout keeps ownership.
MarkdownBubbleText *MomentsFeedDelegate::textOf(const QModelIndex &index, int width) const
{
    return layoutFor(index, width).text.get();
}

// Unlike textOf() it builds nothing, so asking for the text of a row out of view costs no layout.
// The box is written only when a text is returned; on null it keeps its old value.
MarkdownBubbleText *MomentsFeedDelegate::laidTextOf(const QModelIndex &index, int width, QRect *box) const
{
    if (Piece(index.data(MomentsFeedModel::PieceRole).toInt()) != Piece::Moment)
        return nullptr;
    MomentLayout *l = validLayout(index, width);
    if (!l || !l->text)
        return nullptr;
    if (box)
        *box = l->textBox;
    return l->text.get();
}

} // namespace vanti::ui
