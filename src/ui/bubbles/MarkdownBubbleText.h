#pragma once

#include "core/chat/MarkdownBlocks.h"
#include "core/chat/MarkdownDocumentBuilder.h"
#include "core/chat/MarkdownStyle.h"
#include "core/chat/MessageMarkup.h"
#include "core/livepages/LivePageConfigCache.h"
#include "core/platform/Json.h"
#include "ui/bubbles/LivePageCardWidget.h"
#include "ui/bubbles/MarkdownTheme.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QTextDocument;

namespace vanti::ui {

class MarkupBlockStates;

// The text of one message laid out for painting: the pieces of its markup (Markdown, think
// and details blocks, live page cards) stacked in a column as tall and wide as they need.
//
// It is a layout object, not a widget: a list delegate keeps one per row and paints it, and
// MarkdownBubbleTextWidget wraps one for the few places that want a widget. The layout is
// cached for the width it was made for and kept until something it depends on changes: the
// content (only the Markdown pieces whose text changed are built again), the style inputs,
// the theme, or an explicit invalidate(). Pictures and live page lookups that finish later are
// announced by MarkdownImages::updated and LivePageConfigCache::resolved; hosts pass them on
// (imageUpdated, livePageResolved) and lay out again when told to.
//
// A Markdown piece is drawn from parts (see MarkdownBlocks): whole top-level blocks as the
// Markdown parser ends them, and slices of a block too long for one part, each part a small
// document of its own joined to the one before with the spacing the whole document has there.
// An open think body is a plain text drawn the same way, from parts of its own (a nested text),
// and an open details body is a nested text too. The text splits at once, on this thread
// (parsing is cheap; only shaping costs, and that is done part by part).
//
// The text is the one owner of what is laid out. layout(width, from, to) builds the parts that
// lie between from and to and gives the others a height estimated from their text (corrected
// once they are built); parts far from the range are let go again (their height kept). Paint
// takes every part it draws through the same owner, which builds it for the current width
// first when it is not: nothing is drawn that is not built for the width it is drawn at, so a
// part that comes into view by any path (a scroll, a jump, a resize, a block opened, a
// stream) is never blank and never shows lines of another width. A change of content, width,
// style or theme drops or re-lays what it affects before the next paint.
//
// Whether a think or details block is open is kept in a MarkupBlockStates store under the
// text's key, so it survives new layouts and new layout objects of the same message. A think
// block closes when its closing tag arrives. The think text and the body of an open details
// block can be selected (the Markdown text too when `selectable` is set); an open details
// body is at most maxDetailsBodyHeight tall and scrolls.
class MarkdownBubbleText
{
public:
    struct Inputs
    {
        QString content;
        MarkdownTextStyle style;
        bool selectable = false;
        // The content is a reply that still streams in.
        bool streaming = false;
        // The content is plain text (a think body), not Markdown.
        bool plain = false;
        // A finished text long enough for MarkdownCutCache that is not prepared there yet is
        // not split or cut whole here: until a worker has done that, the text shows a stretch
        // of itself around what layout() is asked for (split and cut alone, placed where the
        // whole would have it by estimate), and takes the whole cut at the first layout after
        // MarkdownCutCache::notifier() told of it. The host prepares the text and lays out
        // again when told. A layout of everything takes the whole cut at once.
        bool cutOnWorker = false;
        // Handed to live page cards.
        QString chatId;
        std::optional<Record> chatEnvironment;
        std::optional<Record> apiConfig;
    };

    // What the host does after an input event.
    struct Action
    {
        enum Kind
        {
            None,
            Repaint,  // the look changed (selection)
            Relayout, // the size may have changed (a block opened or closed)
            Link,     // a link was clicked: open `link` (launchUrl)
            LivePage, // a live page card was clicked
        };
        Kind kind = None;
        QString link;
        QString slug; // LivePage: the card's slug
        // LivePage: what the card shows and hands to its page (its record, the tag's data
        // object and the text's chat, environment and API config).
        std::optional<LivePageCardWidget::Inputs> card;
        int piece = -1;
        // A press that the text handles itself (a header, a link, a card, a selection): the
        // host should not treat it as a click on what lies around the text.
        bool consumed = false;
    };

    MarkdownBubbleText();
    explicit MarkdownBubbleText(Inputs inputs);
    ~MarkdownBubbleText();
    MarkdownBubbleText(const MarkdownBubbleText &) = delete;
    MarkdownBubbleText &operator=(const MarkdownBubbleText &) = delete;

    const Inputs &inputs() const { return m_inputs; }
    void setInputs(Inputs inputs);
    void setContent(const QString &content);
    void setTheme(const MarkdownTheme &theme);
    const MarkdownTheme &theme() const { return m_theme; }
    // Keeps the open state of blocks in `store` under `key` (a message id). Without a key the
    // text keeps it itself, for as long as it lives.
    void setStateKey(const QString &key, MarkupBlockStates *store = nullptr);
    QString stateKey() const { return m_stateKey; }

    // Lays the text out for a width (nothing is done when it is laid out for it already) and
    // answers its size: at most maxWidth wide, as wide as its widest piece.
    QSizeF layout(qreal maxWidth);
    // The same, but only the documents that lie between from and to (the text's y) are built
    // and laid out; the height of the others is estimated (see the class comment).
    QSizeF layout(qreal maxWidth, qreal from, qreal to);
    QSizeF size() const { return m_size; }
    bool isLaidOut() const { return !m_dirty && !m_heightsStale && m_width >= 0; }
    // Some part's height is still an estimate.
    bool hasEstimates() const { return m_estimated; }
    // It (or an open body in it) shows a stretch of itself while a worker cuts it.
    bool waitsForCut() const;
    // A place in the text that stays with its content when the parts around it are laid out,
    // also at another width: the part at y, how far into it, and (where the part is laid out)
    // the character at the start of the line there, so that a width change finds the same
    // line rather than the same distance from the part's top.
    struct Anchor
    {
        int piece = -1;
        int chunk = -1;
        qreal offset = 0;
        bool laid = false; // what lies there is laid out (not an estimate)
        quint64 stretch = 0; // taken in this stretch of the text (0: in the whole text)
        int position = -1;    // in the part's document; -1 when it was not laid out
        qreal lineTop = 0;    // of that character's line then, in the document
        qreal lineOffset = 0; // of the anchor below that line's top
        qreal partHeight = 0; // the part's height then (laid out or estimated)
    };
    Anchor anchorAt(qreal y) const;
    // Where the anchor lies now (its y), or nullopt when its part is gone.
    std::optional<qreal> yOf(const Anchor &anchor) const;
    // Drops the layout and every built document.
    void invalidate();
    // Lets go of every built document and keeps the heights they were laid out at (the text
    // lies far from what is seen); what comes into view again is built again. A text with a
    // selection keeps them (a selection refers to them).
    void release();

    // Paints the laid-out text with its top left corner at origin; `clip` (in the text's
    // coordinates) limits the work to what is visible.
    void paint(QPainter &painter, const QPointF &origin, const QRectF &clip = QRectF()) const;
    // Something on it turns (a spinner): the host repaints it every ChatPaint interval.
    bool isAnimating() const;

    // A picture or a live page lookup finished: true when this text shows it (its layout is
    // then dropped and the host should lay it out again).
    bool imageUpdated(const QString &address);
    bool livePageResolved(const QString &slug);

    // Input, in the text's coordinates.
    Action press(const QPointF &pos);
    Action drag(const QPointF &pos);
    Action release(const QPointF &pos);
    // Scrolls an open details body under pos; true when something moved.
    bool wheel(const QPointF &pos, qreal deltaY);
    // Whether pos lies on something clickable (a link, a header, a card).
    bool isClickable(const QPointF &pos) const;
    bool isOverSelectableText(const QPointF &pos) const;
    bool hasSelection() const;
    QString selectedText() const;
    void clearSelection();

    // The pieces, as last split.
    const QList<MarkupPiece> &pieces() const { return m_pieces; }
    QRectF pieceRect(int piece) const;
    // Where a think or details block's header lies (for clicks), in the text's coordinates.
    QRectF headerRect(int piece) const;
    bool isExpanded(int piece) const;
    void setExpanded(int piece, bool expanded);
    // The body of an open details block.
    MarkdownBubbleText *detailsBody(int piece) const;
    LivePageConfigCache::State livePageState(int piece) const;
    // The documents a Markdown piece is drawn from, as far as they are built (tests).
    QList<QTextDocument *> markdownDocuments(int piece) const;
    // How many parts a Markdown piece is drawn from, built or not (tests).
    int markdownPartCount(int piece) const;
    // The parts of a Markdown piece where they stand now (in the text's coordinates), whether
    // each is built for the current width, and whether the last paint drew it (tests).
    struct PartState
    {
        QRectF rect;
        bool built = false;
        bool painted = false;
        MarkdownBlocks::Part::Kind kind = MarkdownBlocks::Part::Kind::Blocks;
        // It reads its characters from the piece's text, not from a copy of its own.
        bool sharesText = false;
    };
    QList<PartState> partStates(int piece) const;
    // The lines the Markdown pieces, think and details bodies are drawn with, each part built
    // and laid out (in the text's coordinates; tests).
    struct DrawnLine
    {
        QString text;
        qreal x = 0;
        qreal top = 0;
        qreal height = 0;
        qreal width = 0;
        int piece = -1;
        bool inTable = false; // a line of a table's cell
    };
    QList<DrawnLine> drawnLines();

    // Forgets the live page records looked up so far (the chat page and the group chat room
    // call it when they open).
    static void clearLivePageCache();
    // Opens a link target of a message: http, https and mailto through the app's URL opener;
    // every other scheme, and a target that is no address, does nothing (logged).
    static bool launchUrl(const QString &href);

private:
    struct Chunk;
    struct PieceView;
    struct Stretch;
    struct TextPos
    {
        int doc = -1;
        int pos = 0;
        bool operator==(const TextPos &) const = default;
    };
    struct SelectableDoc
    {
        QTextDocument *doc = nullptr;
        QPointF origin;
        QRectF rect;
        bool insideLine = false; // its text goes on the line the one before it ends in
        int textStart = 0;       // where its own text begins (after a LineJoint)
    };
    enum class HitKind
    {
        None,
        Link,
        Header,
        Card,
        Text,
        DetailsBody,
    };
    struct Hit
    {
        HitKind kind = HitKind::None;
        int piece = -1;
        QString link;
        bool operator==(const Hit &) const = default;
    };

    void resplit();
    // Splits the whole text (and cuts it, in setPieces), whatever it is.
    void splitWhole();
    // Builds the views of these pieces, keeping what was built for the same texts.
    void setPieces(QList<MarkupPiece> pieces);
    void contentChangedFrom(const QString &previous);
    // Whether the text is to show a stretch of itself until a worker has cut it.
    bool wantsStretch() const;
    // Takes the whole split and cuts once a worker has made them.
    void takeCutIfReady();
    // Shows the stretch of the text that lies around from..to (the text's y) at this width.
    void placeStretch(qreal width, qreal from, qreal to);
    using ChunkPool = QMultiHash<size_t, std::shared_ptr<Chunk>>;
    // Decides what a Markdown piece is drawn from (its parts and regions), keeping what was
    // built for the same text; `spare` holds other documents that may serve.
    void arrangeMarkdown(PieceView &view, ChunkPool *spare = nullptr);
    // The length of the parts a Markdown piece is cut into.
    qsizetype partLength() const;
    void resolveStyle();
    MarkupBlockStates &states() const;
    void noteThinkingEnds();
    static size_t fingerprint(const MarkdownBlocks::Part &part);
    static std::shared_ptr<Chunk> takeChunk(MarkdownBlocks::Part part, ChunkPool &pool);
    // The one place a part is built: for `width`, when it is not built for it yet (or, for a
    // part that goes on on the line where `before` ends, not for where that line ends now).
    void ensureBuilt(Chunk &chunk, const Chunk *before, qreal width) const;
    // The space between part c and the one before it (negative where they overlap).
    qreal spacingAbove(const PieceView &view, size_t c, qreal width) const;
    void estimateChunk(Chunk &chunk, qreal width) const;
    qreal layoutMarkdown(PieceView &view, qreal width, qreal from, qreal to);
    void dropBuilt();
    std::unique_ptr<MarkdownBubbleText> makeBody(const QString &content, bool plain) const;
    qreal layoutThink(PieceView &view, int index, qreal width, qreal from, qreal to);
    qreal layoutDetails(PieceView &view, int index, qreal width, qreal from, qreal to);
    qreal layoutCard(PieceView &view, qreal width);
    void paintMarkdown(QPainter &painter, const PieceView &view, const QRectF &clip) const;
    void paintThink(QPainter &painter, const PieceView &view, const QRectF &clip) const;
    void paintDetails(QPainter &painter, const PieceView &view, int index,
                      const QRectF &clip) const;
    void paintCard(QPainter &painter, const PieceView &view) const;
    void paintDocument(QPainter &painter, QTextDocument &doc, const QPointF &at,
                       const QRectF &clip, const QColor &text, int selectableIndex) const;
    Hit hitTest(const QPointF &pos) const;
    int selectableIndexOf(const QTextDocument *doc) const;
    TextPos textPosAt(const QPointF &pos, bool clampToAnchorDoc) const;
    qreal detailsScroll(int piece) const;
    // The open body of a details block, and pos in its coordinates.
    MarkdownBubbleText *bodyAt(int piece, const QPointF &pos, QPointF &inner) const;
    QFont labelFont(qreal size, bool bold) const;
    qreal thinkTextSize() const;
    qreal detailsHeaderSize() const;
    QColor accentColor() const;

    Inputs m_inputs;
    MarkdownTheme m_theme;
    MarkdownStyle m_style;
    bool m_styleValid = false;
    QList<MarkupPiece> m_pieces;
    // What splitting the content again needs of it (none: not asked for yet).
    std::optional<MessageMarkup::Growth> m_growth;
    std::vector<std::unique_ptr<PieceView>> m_views;
    QString m_stateKey;
    MarkupBlockStates *m_store = nullptr;
    std::unique_ptr<MarkupBlockStates> m_ownStates;
    std::unique_ptr<Stretch> m_stretch; // set while a stretch of the text is shown
    quint64 m_stretchSerial = 0;        // counts the stretches shown
    quint64 m_cutSeen = 0; // MarkdownCutCache::preparedCount() when last asked for a cut
    qreal m_width = -1;
    QSizeF m_size;
    bool m_dirty = true;
    bool m_estimated = false; // some part's height is an estimate
    qreal m_laidFrom = 0;     // the range every part in was laid out for
    qreal m_laidTo = 0;
    qreal m_charWidth = 1;    // of the body text, for estimates
    qreal m_lineHeight = 1;
    // A part drawn by paint came out of another height than laid out for: lay out again.
    mutable bool m_heightsStale = false;
    // release() let go of the documents: the next layout finds what is built anew.
    bool m_released = false;
    mutable quint64 m_paintSerial = 0;
    std::vector<SelectableDoc> m_selectable;

    // Input state.
    Hit m_pressHit;
    QPointF m_pressPos;
    bool m_dragged = false;
    bool m_selecting = false;
    int m_activeChild = -1;    // a press went into this details body: it gets the input
    int m_selectionChild = -1; // the details body that holds the selection
    TextPos m_anchor;
    TextPos m_focus;
};

} // namespace vanti::ui
