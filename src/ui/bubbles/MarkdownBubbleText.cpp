#include "ui/bubbles/MarkdownBubbleText.h"

#include "core/chat/MarkdownCutCache.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "ui/bubbles/LineJoint.h"
#include "ui/bubbles/LivePageCardWidget.h"
#include "ui/bubbles/MarkdownBubbleTextViews.h"
#include "ui/bubbles/MarkdownImages.h"
#include "ui/bubbles/MarkupBlockStates.h"
#include "ui/settings/SettingsHooks.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QTextCursor>
#include <QTextLayout>
#include <QUrl>
#include <limits>

namespace vanti::ui {

using namespace bubbletext;

MarkdownBubbleText::MarkdownBubbleText() : MarkdownBubbleText(Inputs{}) {}

MarkdownBubbleText::MarkdownBubbleText(Inputs inputs)
    : m_inputs(std::move(inputs)), m_theme(MarkdownTheme::current()),
      m_ownStates(std::make_unique<MarkupBlockStates>())
{
    resplit();
}

MarkdownBubbleText::~MarkdownBubbleText() = default;

void MarkdownBubbleText::setInputs(Inputs inputs)
{
    const bool contentChanged = inputs.content != m_inputs.content;
    const bool styleChanged = !(inputs.style == m_inputs.style) ||
                              inputs.selectable != m_inputs.selectable ||
                              inputs.plain != m_inputs.plain;
    const bool plainChanged = inputs.plain != m_inputs.plain;
    const bool streamingChanged = inputs.streaming != m_inputs.streaming;
    const bool cutOnWorkerChanged = inputs.cutOnWorker != m_inputs.cutOnWorker;
    const QString previous = m_inputs.content;
    m_inputs = std::move(inputs);
    if (cutOnWorkerChanged && !styleChanged) {
        if (streamingChanged)
            for (const auto &view : m_views)
                view->blocks.reset();
        resplit();
        return;
    }
    if (styleChanged) {
        if (plainChanged)
            m_views.clear();
        // A reply that ended (or started again) is cut afresh, for its new part length.
        if (streamingChanged)
            for (const auto &view : m_views)
                view->blocks.reset();
        if (contentChanged || plainChanged || streamingChanged || cutOnWorkerChanged)
            resplit();
        invalidate();
        return;
    }
    if (contentChanged)
        contentChangedFrom(previous);
    if (streamingChanged && (m_stretch || wantsStretch())) {
        resplit();
        return;
    }
    if (streamingChanged) {
        // The reply has ended (or started again): while it grew, only its tail was parsed
        // again; now the whole text is cut once more (the parts that stay keep what they built).
        for (const auto &view : m_views) {
            if (view->piece.kind == MarkupPiece::Kind::Markdown && view->blocks) {
                view->blocks = std::make_unique<MarkdownBlocks>(partLength(), m_inputs.plain);
                arrangeMarkdown(*view);
            }
            if (view->nested) {
                Inputs body = view->nested->inputs();
                body.streaming = m_inputs.streaming;
                view->nested->setInputs(std::move(body));
            }
        }
        m_dirty = true;
    }
}

void MarkdownBubbleText::setContent(const QString &content)
{
    if (content == m_inputs.content)
        return;
    const QString previous = std::exchange(m_inputs.content, content);
    contentChangedFrom(previous);
}

void MarkdownBubbleText::contentChangedFrom(const QString &previous)
{
    // A streaming reply grows at its end: when what was added can only lengthen the last
    // piece, only that piece is cut again, from where its parts can still change, and the
    // work of a tick follows what arrived instead of the length of the reply.
    // (A stretch, or a text that is to show one, is not the whole text's pieces to go on from.)
    if (m_inputs.plain || m_stretch || wantsStretch()) {
        resplit();
        return;
    }
    if (!m_growth)
        m_growth = MessageMarkup::growthOf(previous, m_pieces);
    std::optional<QList<MarkupPiece>> continued =
        MessageMarkup::splitContinued(m_pieces, previous, m_inputs.content, *m_growth);
    if (!continued || m_views.empty() || m_views.size() != size_t(continued->size())) {
        resplit();
        return;
    }
    m_pieces = std::move(*continued);
    PieceView &view = *m_views.back();
    view.piece = m_pieces.constLast();
    if (view.piece.kind == MarkupPiece::Kind::Markdown)
        arrangeMarkdown(view);
    else if (view.nested)
        view.nested->setContent(view.piece.text);
    m_anchor = m_focus = TextPos{};
    m_selecting = false;
    m_dirty = true;
}

qsizetype MarkdownBubbleText::partLength() const
{
    return m_inputs.streaming ? MarkdownBlocks::StreamPartLength : MarkdownBlocks::MaxPartLength;
}

void MarkdownBubbleText::arrangeMarkdown(PieceView &view, ChunkPool *spare)
{
    ChunkPool pool = spare ? std::move(*spare) : ChunkPool();
    for (const auto &chunk : view.chunks)
        pool.insert(fingerprint(chunk->part), chunk);
    if (!view.blocks)
        view.blocks = std::make_unique<MarkdownBlocks>(partLength(), m_inputs.plain);
    if (m_stretch) {
        // A stretch is short, and not the text the cache keeps. It is what a chat shows first
        // when it opens, before a worker has cut its long texts: it is cut in short parts, so
        // that the first screen builds little more than what it shows.
        if (view.blocks->text() != view.piece.text || view.blocks->parts().isEmpty())
            view.blocks->assign(view.piece.text,
                                MarkdownBlocks::cut(view.piece.text, Stretch::kPartLength));
    } else if (!m_inputs.streaming && !m_inputs.plain) {
        // A finished text is cut whole, once: a long one may have been cut already, on a
        // worker, when its page loaded.
        if (view.blocks->text() != view.piece.text || view.blocks->parts().isEmpty())
            view.blocks->assign(view.piece.text, MarkdownCutCache::cut(view.piece.text));
    } else {
        view.blocks->update(view.piece.text);
    }
    std::vector<std::shared_ptr<Chunk>> drawn;
    drawn.reserve(size_t(view.blocks->parts().size()));
    for (const MarkdownBlocks::Part &part : view.blocks->parts()) {
        drawn.push_back(takeChunk(part, pool));
        drawn.back()->plain = m_inputs.plain;
    }
    view.chunks = std::move(drawn);
    if (spare)
        *spare = std::move(pool);
}

void MarkdownBubbleText::setTheme(const MarkdownTheme &theme)
{
    const bool look = !theme.sameLook(m_theme);
    const bool height = theme.maxDetailsBodyHeight != m_theme.maxDetailsBodyHeight;
    m_theme = theme;
    if (look)
        invalidate();
    else if (height)
        m_dirty = true;
    for (const auto &view : m_views)
        if (view->nested)
            view->nested->setTheme(theme);
}

void MarkdownBubbleText::setStateKey(const QString &key, MarkupBlockStates *store)
{
    m_stateKey = key;
    m_store = key.isEmpty() ? nullptr : (store ? store : &MarkupBlockStates::shared());
    m_dirty = true;
    noteThinkingEnds();
}

MarkupBlockStates &MarkdownBubbleText::states() const
{
    if (m_stretch)
        return m_stretch->states;
    return m_store ? *m_store : *m_ownStates;
}

void MarkdownBubbleText::invalidate()
{
    dropBuilt();
    if (m_stretch)
        m_stretch->width = -1; // its estimate follows the style
    m_styleValid = false;
    m_dirty = true;
    m_selectable.clear();
    m_anchor = m_focus = TextPos{};
    m_selecting = false;
    m_selectionChild = m_activeChild = -1;
}

void MarkdownBubbleText::release()
{
    if (m_inputs.selectable && m_anchor.doc >= 0)
        return;
    for (const auto &view : m_views) {
        for (const auto &chunk : view->chunks) {
            chunk->doc.reset();
            chunk->built.decoratedFrames.clear();
            chunk->frameBoxes.clear();
        }
        if (view->nested)
            view->nested->release();
    }
    m_selectable.clear();
    m_released = true;
}

void MarkdownBubbleText::dropBuilt()
{
    // The split and the parts depend on the text alone: only what was built from them goes.
    for (const auto &view : m_views) {
        for (const auto &chunk : view->chunks) {
            chunk->doc.reset();
            chunk->built = MarkdownDocumentBuilder::Result{};
            chunk->frameBoxes.clear();
            chunk->laidWidth = -1;
            chunk->estimateWidth = -1;
        }
        view->chunkTops.clear();
        view->headerDoc.reset();
        view->nested.reset();
    }
}

void MarkdownBubbleText::resplit()
{
    if (m_inputs.plain) {
        m_stretch.reset();
        // A plain text is one piece, cut in parts of its own.
        MarkupPiece piece;
        piece.kind = MarkupPiece::Kind::Markdown;
        piece.text = m_inputs.content;
        m_growth = MessageMarkup::Growth{};
        setPieces({piece});
        return;
    }
    // Asked before the cache is: a cut that is done in between is seen at the next layout.
    const quint64 prepared = MarkdownCutCache::preparedCount();
    if (wantsStretch()) {
        // Nothing of it is read whole: the stretch is chosen when the text is laid out, where
        // it is seen.
        if (!m_stretch) {
            m_views.clear();
            m_stretch = std::make_unique<Stretch>();
        }
        m_cutSeen = prepared;
        m_stretch->width = -1;
        m_stretch->from = m_stretch->to = 0;
        m_stretch->laid = 0;
        m_growth = MessageMarkup::Growth{};
        setPieces({});
        return;
    }
    splitWhole();
}

void MarkdownBubbleText::splitWhole()
{
    if (m_stretch) {
        // What was built for the stretch is not the whole text's.
        m_stretch.reset();
        m_views.clear();
    }
    QList<MarkupPiece> pieces = m_inputs.streaming ? MessageMarkup::split(m_inputs.content)
                                                   : MarkdownCutCache::split(m_inputs.content);
    // What a text that grows needs to split again from what was added alone reads all of
    // it: a streaming reply needs it at the next tick, a finished text only if it grows again
    // (a reply continued), and is asked for then.
    m_growth.reset();
    if (m_inputs.streaming)
        m_growth = MessageMarkup::growthOf(m_inputs.content, pieces);
    setPieces(std::move(pieces));
}

bool MarkdownBubbleText::wantsStretch() const
{
    return m_inputs.cutOnWorker && !m_inputs.streaming && !m_inputs.plain &&
           MarkdownCutCache::isHeldLength(m_inputs.content.size()) &&
           !MarkdownCutCache::isPrepared(m_inputs.content);
}

bool MarkdownBubbleText::waitsForCut() const
{
    if (m_stretch)
        return true;
    for (const auto &view : m_views)
        if (view->expanded && view->nested && view->nested->waitsForCut())
            return true;
    return false;
}

void MarkdownBubbleText::takeCutIfReady()
{
    const quint64 prepared = MarkdownCutCache::preparedCount();
    if (prepared == m_cutSeen)
        return;
    m_cutSeen = prepared;
    // An open body that waits takes its cut when it is laid out again.
    for (const auto &view : m_views)
        if (view->expanded && view->nested && view->nested->waitsForCut())
            m_dirty = true;
    if (!m_stretch || !MarkdownCutCache::isPrepared(m_inputs.content))
        return;
    m_anchor = m_focus = TextPos{};
    m_selecting = false;
    m_selectionChild = m_activeChild = -1;
    resplit();
}

void MarkdownBubbleText::setPieces(QList<MarkupPiece> pieces)
{
    m_pieces = std::move(pieces);
    // The built parts of Markdown pieces are kept by their text, wherever the piece moved.
    ChunkPool pool;
    std::vector<std::unique_ptr<PieceView>> old = std::move(m_views);
    for (int i = 0; i < int(old.size()); ++i) {
        const bool carried = i < m_pieces.size() &&
                             old[size_t(i)]->piece.kind == MarkupPiece::Kind::Markdown &&
                             m_pieces[i].kind == MarkupPiece::Kind::Markdown;
        if (!carried)
            for (const auto &chunk : old[size_t(i)]->chunks)
                pool.insert(fingerprint(chunk->part), chunk);
    }
    m_views.clear();
    for (int i = 0; i < m_pieces.size(); ++i) {
        auto view = std::make_unique<PieceView>();
        view->piece = m_pieces[i];
        if (view->piece.kind == MarkupPiece::Kind::Markdown) {
            // The same piece in the same place goes on from where it was cut, and keeps the
            // documents of its parts.
            if (i < int(old.size()) && old[size_t(i)]->piece.kind == view->piece.kind) {
                PieceView &before = *old[size_t(i)];
                view->blocks = std::move(before.blocks);
                view->chunks = std::move(before.chunks);
            }
            arrangeMarkdown(*view, &pool);
        } else if (i < int(old.size()) && old[size_t(i)]->piece.kind == view->piece.kind) {
            // The same block in the same place keeps what it built.
            PieceView &before = *old[size_t(i)];
            if (before.piece.summary == view->piece.summary)
                view->headerDoc = std::move(before.headerDoc);
            view->nested = std::move(before.nested);
            if (view->nested)
                view->nested->setContent(view->piece.text);
        }
        m_views.push_back(std::move(view));
    }
    // A selection refers to documents that may be gone.
    m_anchor = m_focus = TextPos{};
    m_selecting = false;
    m_dirty = true;
    noteThinkingEnds();
}

void MarkdownBubbleText::noteThinkingEnds()
{
    for (int i = 0; i < m_pieces.size(); ++i) {
        const MarkupPiece &piece = m_pieces[i];
        if (piece.kind != MarkupPiece::Kind::Think)
            continue;
        if (!states().find(m_stateKey, i, piece.kind))
            continue;
        MarkupBlockStates::State &state = states().at(m_stateKey, i, piece.kind);
        // The closing tag has arrived: a block the user opened while the model was thinking
        // closes.
        if (state.thinking && !piece.thinking)
            state.expanded = false;
        state.thinking = piece.thinking;
    }
}

size_t MarkdownBubbleText::fingerprint(const MarkdownBlocks::Part &part)
{
    // The length and the ends of the text: cheap for a long reply, and the few parts that
    // share them are told apart by comparing.
    constexpr qsizetype kEnds = 32;
    const QStringView text = part.markdown();
    return qHashMulti(0, int(part.kind), part.inLine, text.size(),
                      text.first(std::min(kEnds, text.size())),
                      text.last(std::min(kEnds, text.size())));
}

std::shared_ptr<MarkdownBubbleText::Chunk> MarkdownBubbleText::takeChunk(MarkdownBlocks::Part part,
                                                                         ChunkPool &pool)
{
    const size_t key = fingerprint(part);
    for (auto it = pool.find(key); it != pool.end() && it.key() == key; ++it) {
        if ((*it)->part.buildsAs(part)) {
            std::shared_ptr<Chunk> found = std::move(*it);
            pool.erase(it);
            found->part = std::move(part);
            return found;
        }
    }
    auto chunk = std::make_shared<Chunk>();
    chunk->part = std::move(part);
    return chunk;
}

void MarkdownBubbleText::resolveStyle()
{
    if (m_styleValid)
        return;
    m_style = MarkdownStyle::resolve(m_inputs.style, m_theme.scheme, m_theme.bodySize,
                                     m_theme.fontFamily);
    QFont body;
    body.setFamilies({m_style.normalFamily});
    body.setPixelSize(int(qRound(m_inputs.plain ? thinkTextSize() : m_style.baseSize)));
    const QFontMetricsF metrics(body);
    m_charWidth = std::max<qreal>(1, metrics.averageCharWidth());
    m_lineHeight = std::max<qreal>(1, metrics.lineSpacing());
    m_styleValid = true;
}

namespace {

// The block of a document where a part's first (or last) text went, and that block's first
// (or last) line.
QTextBlock joinBlockOf(const QTextDocument &doc, int number, bool last)
{
    if (number >= 0)
        return doc.findBlockByNumber(number);
    return last ? doc.lastBlock() : doc.firstBlock();
}

} // namespace

void MarkdownBubbleText::ensureBuilt(Chunk &chunk, const Chunk *before, qreal width) const
{
    // A part that begins inside a line of the whole text begins its first line where the part
    // before ends its last: known once that one is laid out at this width (else what it was
    // laid out with before, corrected once the part before is laid out).
    // It begins with the blank before a word (the line gets a joint as wide as the part
    // before takes of it), or inside a word (the line begins with the character before the
    // cut drawn as nothing, so that the two are kerned as in the whole word).
    // The part's text is the whole text's, shared: read only (a write access would copy all
    // of it for this part).
    const QString &source = std::as_const(chunk.part.source);
    const QChar opening = chunk.part.start < source.size() ? source.at(chunk.part.start) : QChar();
    const bool joint = opening == u' ' || opening == u'\t' || opening == u'\n' || opening == u'\r';
    qreal indent = 0;
    if (chunk.part.inLine) {
        indent = before && before->isLaidFor(width) ? (joint ? before->lastEnd : before->lastCharX)
                 : chunk.isLaidFor(width)           ? chunk.indent
                                                    : 0;
        indent = std::clamp<qreal>(indent, 0, width);
    }
    if (chunk.isBuiltFor(width) && chunk.indent == indent)
        return;
    const bool fresh = !chunk.doc;
    // A new document gets its width, its layout and the layout's handlers while it is empty,
    // and is built in one edit: the layout lays it out once, when the edit ends. (A layout
    // made after the build lays the whole document out when it is made, and then again for a
    // part that joins the line before it or holds a picture: marked dirty for the objects
    // their handlers size.) A new indent is one edit too, laid out where it changed.
    std::optional<QTextCursor> edit;
    if (fresh) {
        chunk.doc = std::make_unique<QTextDocument>();
        chunk.doc->setTextWidth(width);
        QAbstractTextDocumentLayout *made = chunk.doc->documentLayout();
        made->registerHandler(MarkdownDocumentBuilder::ImageObjectType, &MarkdownImages::instance());
        made->registerHandler(LineJoint::ObjectType, &LineJoint::instance());
        edit.emplace(chunk.doc.get());
        edit->beginEditBlock();
        if (chunk.plain) {
            chunk.doc->setUndoRedoEnabled(false);
            chunk.doc->setDocumentMargin(0);
            chunk.doc->setDefaultFont(labelFont(thinkTextSize(), false));
            QTextOption option = chunk.doc->defaultTextOption();
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            chunk.doc->setDefaultTextOption(option);
            chunk.doc->setPlainText(chunk.plainText());
            chunk.built = MarkdownDocumentBuilder::Result{};
        } else {
            chunk.built = MarkdownBlocks::build(*chunk.doc, chunk.part, m_style);
        }
        chunk.joinChars = 0;
    }
    const bool reindent = chunk.part.inLine && (fresh || chunk.indent != indent);
    if (reindent && !edit) {
        edit.emplace(chunk.doc.get());
        edit->beginEditBlock();
    }
    if (reindent) {
        const QTextBlock first = joinBlockOf(*chunk.doc, chunk.built.firstTextBlock, false);
        if (first.isValid()) {
            QTextCursor cursor(first);
            QTextCharFormat textFormat = first.charFormat();
            if (!first.text().isEmpty())
                textFormat = first.begin().fragment().charFormat();
            if (joint) {
                QTextCharFormat format = textFormat;
                format.setObjectType(LineJoint::ObjectType);
                format.setProperty(LineJoint::WidthProperty, indent);
                if (fresh) {
                    // A word joiner after it gives the line the height of its text even when
                    // the word after the blank moves on to the next line (a line of blanks and
                    // objects alone has no height of text).
                    cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
                    cursor.insertText(QString(QChar(0x2060)), textFormat);
                    chunk.joinChars = 2;
                } else {
                    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
                    cursor.setCharFormat(format);
                }
            } else {
                if (fresh && chunk.part.start > 0) {
                    qsizetype from = chunk.part.start - 1;
                    if (from > 0 && source.at(from).isLowSurrogate() &&
                        source.at(from - 1).isHighSurrogate())
                        --from;
                    QTextCharFormat hidden = textFormat;
                    hidden.setForeground(Qt::transparent);
                    cursor.insertText(source.mid(from, chunk.part.start - from), hidden);
                    chunk.joinChars = int(chunk.part.start - from);
                }
                QTextBlockFormat format = first.blockFormat();
                format.setTextIndent(indent);
                QTextCursor(first).setBlockFormat(format);
            }
        }
    }
    chunk.indent = indent;
    if (edit)
        edit->endEditBlock();
    if (fresh) {
        chunk.fullWidth = !chunk.built.decoratedFrames.isEmpty() || chunk.built.hasRule ||
                          chunk.part.kind == MarkdownBlocks::Part::Kind::TableRows;
    } else if (chunk.laidWidth != width) {
        // (Setting a width lays the whole document out again, even the same width.)
        chunk.doc->setTextWidth(width);
    }
    chunk.laidWidth = width;
    const qreal before_ = chunk.size.height();
    chunk.size = chunk.doc->size();
    // Only what is drawn counts: not the empty blocks a document keeps around a frame or table.
    QAbstractTextDocumentLayout *docLayout = chunk.doc->documentLayout();
    qreal top = -1;
    qreal bottom = 0;
    const bool startsFrame = chunk.startsWithFrame;
    const bool endsFrame = chunk.endsWithFrame;
    chunk.startsWithFrame = chunk.endsWithFrame = false;
    bool endsWithTable = false;
    QTextTable *firstTable = nullptr;
    QTextTable *lastTable = nullptr;
    for (QTextFrame::iterator it = chunk.doc->rootFrame()->begin(); !it.atEnd(); ++it) {
        QRectF rect;
        QTextFrame *frame = it.currentFrame();
        if (frame) {
            rect = docLayout->frameBoundingRect(frame);
            if (auto *table = qobject_cast<QTextTable *>(frame)) {
                // A table's rectangle stands at its first cell's text (the layout adds the
                // cell's place to it), not at its border as the whole document has it; the
                // cell sits as far in from the top as from the left.
                const QTextTableFormat format = table->format();
                const qreal inset = rect.left() - format.leftMargin();
                if (top < 0)
                    rect.moveTop(rect.top() - inset - format.topMargin());
                if (!firstTable)
                    firstTable = table;
                lastTable = table;
            }
        } else {
            const QTextBlock block = it.currentBlock();
            if (block.length() <= 1 && !block.textList() &&
                !block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
                continue;
            rect = docLayout->blockBoundingRect(block);
        }
        if (top < 0) {
            top = rect.top();
            chunk.startsWithFrame = frame != nullptr;
        }
        chunk.endsWithFrame = frame != nullptr;
        endsWithTable = qobject_cast<QTextTable *>(frame) != nullptr;
        bottom = std::max(bottom, rect.bottom());
    }
    // A table's rectangle reaches below it by as much: one that ends the part ends where the
    // document does (only an empty block of no height follows it).
    if (endsWithTable)
        bottom = chunk.doc->size().height();
    // The spacing to the neighbours follows from these.
    if (chunk.startsWithFrame != startsFrame || chunk.endsWithFrame != endsFrame)
        m_heightsStale = true;
    if (top >= 0 && bottom > top) {
        chunk.trimTop = top;
        chunk.size.setHeight(bottom - top);
    } else {
        chunk.trimTop = 0;
    }
    // Where it joins the parts around it.
    constexpr qreal padding = MarkdownDocumentBuilder::FramePadding;
    chunk.contentBottom =
        chunk.size.height() - padding * qreal(chunk.built.continuedFrames.size());
    chunk.firstBaseline = chunk.lastBaseline = chunk.lastEnd = 0;
    const QTextBlock first = joinBlockOf(*chunk.doc, chunk.built.firstTextBlock, false);
    if (first.isValid() && first.layout() && first.layout()->lineCount() > 0) {
        const QTextLine line = first.layout()->lineAt(0);
        const qreal y = docLayout->blockBoundingRect(first).top() + line.y() - chunk.trimTop;
        chunk.firstBaseline = y + line.ascent();
    }
    const QTextBlock last = joinBlockOf(*chunk.doc, chunk.built.lastTextBlock, true);
    if (last.isValid() && last.layout() && last.layout()->lineCount() > 0) {
        const int count = last.layout()->lineCount();
        const QTextLine line = last.layout()->lineAt(count - 1);
        const qreal y = docLayout->blockBoundingRect(last).top() + line.y() - chunk.trimTop;
        chunk.lastBaseline = y + line.ascent();
        // From where the line begins: the first line of a block is indented by its own.
        const qreal begins = line.x() - (count == 1 ? last.blockFormat().textIndent() : 0);
        const int end = line.textStart() + line.textLength();
        chunk.lastEnd = line.cursorToX(end) - begins;
        chunk.lastCharX =
            line.cursorToX(std::max(line.textStart(), last.layout()->previousCursorPosition(end))) -
            begins;
    }
    // The rows of a table cut into slices.
    const auto rowText = [&](QTextTable *table, int row, qreal *bottomOfRow) {
        qreal rowTop = -1;
        qreal rowBottom = 0;
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            const QRectF from = docLayout->blockBoundingRect(cell.firstCursorPosition().block());
            const QRectF to = docLayout->blockBoundingRect(cell.lastCursorPosition().block());
            rowTop = rowTop < 0 ? from.top() : std::min(rowTop, from.top());
            rowBottom = std::max(rowBottom, to.bottom());
        }
        if (bottomOfRow)
            *bottomOfRow = rowBottom;
        return rowTop;
    };
    chunk.tableFirstRow = chunk.tableNextRow = 0;
    if (firstTable && chunk.built.resumesTable && firstTable->rows() > 0)
        chunk.tableFirstRow = rowText(firstTable, 0, nullptr) - chunk.trimTop;
    if (lastTable && chunk.built.continuesTable && lastTable->rows() > 0) {
        const int rows = lastTable->rows();
        qreal lastBottom = 0;
        const qreal lastTop = rowText(lastTable, rows - 1, &lastBottom);
        // What lies between one row's text and the next one's: its padding and rule.
        qreal between = 2 * lastTable->format().cellPadding() + lastTable->format().border();
        if (rows >= 2) {
            qreal previousBottom = 0;
            rowText(lastTable, rows - 2, &previousBottom);
            between = lastTop - previousBottom;
        }
        chunk.tableNextRow = lastBottom + between - chunk.trimTop;
    }
    chunk.natural = chunk.fullWidth ? width : chunk.doc->idealWidth();
    chunk.frameBoxes.clear();
    chunk.frameBoxes.reserve(size_t(chunk.built.decoratedFrames.size()));
    for (QTextFrame *frame : std::as_const(chunk.built.decoratedFrames))
        chunk.frameBoxes.push_back(
            {docLayout->frameBoundingRect(frame),
             frame->frameFormat().intProperty(MarkdownDocumentBuilder::FrameKind) ==
                 MarkdownDocumentBuilder::CodeBlockFrame});
    if (chunk.size.height() != before_)
        m_heightsStale = true;
}

void MarkdownBubbleText::estimateChunk(Chunk &chunk, qreal width) const
{
    if (chunk.estimateWidth == width)
        return;
    // Lines of average characters (a wide one counts twice), a blank line for the space
    // between blocks: close enough for a part nobody has seen yet, and linear in its text.
    qreal lines = 0;
    qreal widest = 0;
    qsizetype units = 0;
    const auto endLine = [&] {
        if (units == 0) {
            lines += 0.5;
            return;
        }
        const qreal w = qreal(units) * m_charWidth;
        lines += std::max<qreal>(1, std::ceil(w / width));
        widest = std::max(widest, std::min(w, width));
        units = 0;
    };
    for (const QChar c : chunk.part.markdown()) {
        if (c == QLatin1Char('\n'))
            endLine();
        else
            units += c.unicode() >= 0x1100 ? 2 : 1;
    }
    if (units > 0)
        endLine();
    chunk.estimate = QSizeF(widest, std::ceil(std::max<qreal>(1, lines) * m_lineHeight));
    chunk.estimateWidth = width;
}

QSizeF MarkdownBubbleText::layout(qreal maxWidth)
{
    return layout(maxWidth, std::numeric_limits<qreal>::lowest(), std::numeric_limits<qreal>::max());
}

QSizeF MarkdownBubbleText::layout(qreal maxWidth, qreal from, qreal to)
{
    maxWidth = std::max<qreal>(maxWidth, 1);
    takeCutIfReady();
    // Every part that lay in the range last time was laid out, at its place then, and nothing
    // moved since. (A range that moved is laid out again even when no part is an estimate: the
    // parts it left far behind are let go.)
    if (!m_dirty && !m_heightsStale && !m_released && maxWidth == m_width && m_laidFrom <= from &&
        to <= m_laidTo)
        return m_size;
    m_released = false;
    resolveStyle();
    if (m_stretch) {
        constexpr qreal lowest = std::numeric_limits<qreal>::lowest();
        if (from <= lowest && to >= std::numeric_limits<qreal>::max()) {
            // Everything is asked for: a stretch will not do.
            splitWhole();
        } else {
            placeStretch(maxWidth, from, to);
        }
    }
    m_width = maxWidth;
    m_laidFrom = from;
    m_laidTo = to;
    m_estimated = false;
    m_selectable.clear();
    qreal y = m_stretch ? m_stretch->top : 0;
    qreal natural = 0;
    bool first = true;
    for (int i = 0; i < int(m_views.size()); ++i) {
        PieceView &view = *m_views[size_t(i)];
        const bool blank = view.piece.kind == MarkupPiece::Kind::Markdown &&
                           view.piece.text.isEmpty();
        if (blank) {
            view.rect = QRectF(0, y, 0, 0);
            continue;
        }
        if (!first)
            y += kPieceSpacing;
        first = false;
        view.rect = QRectF(0, y, maxWidth, 0);
        qreal height = 0;
        switch (view.piece.kind) {
        case MarkupPiece::Kind::Markdown: height = layoutMarkdown(view, maxWidth, from, to); break;
        case MarkupPiece::Kind::Think: height = layoutThink(view, i, maxWidth, from, to); break;
        case MarkupPiece::Kind::Details:
            height = layoutDetails(view, i, maxWidth, from, to);
            break;
        case MarkupPiece::Kind::LivePage: height = layoutCard(view, maxWidth); break;
        }
        view.rect.setHeight(height);
        natural = std::max(natural, std::min(view.natural, maxWidth));
        y += height;
    }
    if (m_stretch) {
        // The rest of the text is estimated until its cut is here.
        m_stretch->laid = y - m_stretch->top;
        y += m_stretch->after;
        m_estimated = true;
    }
    m_size = QSizeF(std::ceil(natural), std::ceil(y));
    // Pieces answer clicks only where the text is drawn (a bubble is as wide as its text).
    for (const auto &view : m_views) {
        view->rect.setWidth(std::min(view->rect.width(), m_size.width()));
        if (!view->headerRect.isNull())
            view->headerRect.setWidth(std::min(view->headerRect.width(), m_size.width()));
    }
    m_dirty = false;
    // Heights found while laying out are in place now.
    m_heightsStale = false;
    return m_size;
}

namespace {

// Whether a line beginning at `at` opens or closes a code fence: its fence ("```", "~~~~"...),
// else an empty string.
QString fenceAt(const QString &text, qsizetype at)
{
    qsizetype i = at;
    while (i < text.size() && i - at < 3 && text[i] == u' ')
        ++i;
    if (i >= text.size() || (text[i] != u'`' && text[i] != u'~'))
        return {};
    const QChar mark = text[i];
    qsizetype end = i;
    while (end < text.size() && text[end] == mark)
        ++end;
    return end - i >= 3 ? QString(end - i, mark) : QString();
}

// Where a stretch that should begin near `at` begins: after a blank line, else after a line
// break, else after a blank, looking back at most `snap` characters; never inside a character.
qsizetype stretchStart(const QString &text, qsizetype at, qsizetype snap)
{
    if (at <= 0)
        return 0;
    const qsizetype limit = std::max<qsizetype>(0, at - snap);
    const QStringView view(text);
    for (const QStringView mark : {QStringView(u"\n\n"), QStringView(u"\n"), QStringView(u" ")}) {
        const qsizetype found = view.sliced(limit, at - limit).lastIndexOf(mark);
        if (found >= 0)
            return limit + found + mark.size();
    }
    return at < text.size() && text[at].isLowSurrogate() ? at - 1 : at;
}

// Where a stretch that should end near `at` ends: after a blank line, else after a line break,
// else after a blank, looking on at most `snap` characters; never inside a character.
qsizetype stretchEnd(const QString &text, qsizetype at, qsizetype snap)
{
    if (at >= text.size())
        return text.size();
    const qsizetype limit = std::min(text.size(), at + snap);
    const QStringView view(text);
    for (const QStringView mark : {QStringView(u"\n\n"), QStringView(u"\n"), QStringView(u" ")}) {
        const qsizetype found = view.sliced(at, limit - at).indexOf(mark);
        if (found >= 0)
            return at + found + mark.size();
    }
    return text[at].isLowSurrogate() ? at + 1 : at;
}

} // namespace

void MarkdownBubbleText::placeStretch(qreal width, qreal from, qreal to)
{
    Stretch &st = *m_stretch;
    const QString &text = m_inputs.content;
    const qsizetype step = Stretch::kStep;
    if (st.width != width) {
        // The whole text by lines of average characters (as estimateChunk), read once per
        // width without building anything; the fence open at each mark with it.
        st.width = width;
        st.marks.clear();
        st.fences.clear();
        st.marks.reserve(size_t(text.size() / step + 2));
        st.fences.reserve(size_t(text.size() / step + 2));
        qreal lines = 0;
        qsizetype units = 0;
        QString fence;
        const auto partial = [&] {
            return units == 0 ? 0 : std::floor(qreal(units) * m_charWidth / width);
        };
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (i % step == 0) {
                st.marks.push_back((lines + partial()) * m_lineHeight);
                st.fences.push_back(fence);
            }
            if (units == 0 && (i == 0 || text[i - 1] == u'\n')) {
                const QString mark = fenceAt(text, i);
                if (fence.isEmpty())
                    fence = mark;
                else if (!mark.isEmpty() && mark[0] == fence[0] && mark.size() >= fence.size())
                    fence.clear();
            }
            const QChar c = text[i];
            if (c == u'\n') {
                const qreal wrapped = std::ceil(qreal(units) * m_charWidth / width);
                lines += units == 0 ? 0.5 : std::max<qreal>(1, wrapped);
                units = 0;
            } else {
                units += c.unicode() >= 0x1100 ? 2 : 1;
            }
        }
        if (units > 0)
            lines += std::max<qreal>(1, std::ceil(qreal(units) * m_charWidth / width));
        st.marks.push_back(std::max<qreal>(1, lines) * m_lineHeight);
        st.fences.push_back(QString());
        // What was laid out belongs to the old width.
        st.to = st.from;
    }
    const qreal total = st.marks.back();
    // The estimated y of a character, and the character at an estimated y.
    const auto yOfChar = [&](qsizetype at) {
        if (at >= text.size())
            return total;
        const size_t mark = size_t(at / step);
        const qreal next = mark + 1 < st.marks.size() - 1 ? st.marks[mark + 1] : total;
        return st.marks[mark] + (next - st.marks[mark]) * qreal(at % step) / qreal(step);
    };
    const auto charAt = [&](qreal y) -> qsizetype {
        const auto it = std::upper_bound(st.marks.cbegin(), st.marks.cend() - 1, y);
        const qsizetype mark = std::max<qsizetype>(0, qsizetype(it - st.marks.cbegin()) - 1);
        return std::min(text.size(), mark * step);
    };
    if (st.to > st.from) {
        // What is asked for lies in what the stretch laid out (or past an end of the text that
        // the stretch reaches): it stays.
        const bool above = st.from == 0 || from >= st.top;
        const bool below = st.to >= text.size() || to <= st.top + st.laid;
        if (above && below) {
            st.top = yOfChar(st.from);
            st.after = total - yOfChar(st.to);
            return;
        }
    }
    // The asked range in the estimate's terms: below the stretch, everything stands off by what
    // laying it out changed.
    const qreal estimated = st.to > st.from ? yOfChar(st.to) - yOfChar(st.from) : 0;
    const auto toEstimate = [&](qreal y) {
        if (st.to <= st.from || y <= st.top)
            return y;
        if (y >= st.top + st.laid)
            return y - (st.laid - estimated);
        return st.top + (y - st.top) * (st.laid > 0 ? estimated / st.laid : 1);
    };
    qsizetype begin = charAt(std::max<qreal>(0, toEstimate(from)));
    qsizetype end = std::min(text.size(), charAt(std::max<qreal>(0, toEstimate(to))) + step);
    // Within the bound, centred on what is asked for; as much of it as the bound allows.
    const qsizetype middle = (begin + end) / 2;
    if (end - begin > Stretch::kLength) {
        begin = middle - Stretch::kLength / 2;
        end = begin + Stretch::kLength;
    }
    const qsizetype room = Stretch::kLength - (end - begin);
    begin = std::max<qsizetype>(0, begin - room / 2);
    end = std::min(text.size(), begin + Stretch::kLength);
    begin = std::max<qsizetype>(0, std::min(begin, end - Stretch::kLength));
    begin = stretchStart(text, begin, Stretch::kSnap);
    end = std::max(begin, stretchEnd(text, end, Stretch::kSnap));
    st.from = begin;
    st.to = end;
    st.top = yOfChar(begin);
    st.after = total - yOfChar(end);
    st.laid = 0;
    ++m_stretchSerial;
    // A stretch that begins inside a code block shows it as one: the fence open at the mark
    // before it, followed over the lines up to where it begins.
    QString fence = st.fences[size_t(begin / step)];
    for (qsizetype at = (begin / step) * step; at < begin;) {
        if (at == 0 || text[at - 1] == u'\n') {
            const QString mark = fenceAt(text, at);
            if (fence.isEmpty())
                fence = mark;
            else if (!mark.isEmpty() && mark[0] == fence[0] && mark.size() >= fence.size())
                fence.clear();
        }
        const qsizetype next = QStringView(text).sliced(at, begin - at).indexOf(u'\n');
        if (next < 0)
            break;
        at += next + 1;
    }
    QString shown = text.mid(begin, end - begin);
    if (!fence.isEmpty())
        shown.prepend(fence + u'\n');
    setPieces(MessageMarkup::split(shown));
}

qreal MarkdownBubbleText::spacingAbove(const PieceView &view, size_t c, qreal width) const
{
    using Kind = MarkdownBlocks::Part::Kind;
    constexpr qreal padding = MarkdownDocumentBuilder::FramePadding;
    if (c == 0)
        return 0;
    const Chunk &chunk = *view.chunks[c];
    const Chunk &before = *view.chunks[c - 1];
    if (chunk.part.inLine) {
        // On the line where the part before ends: their baselines meet.
        if (chunk.isLaidFor(width) && before.isLaidFor(width))
            return before.lastBaseline - before.size.height() - chunk.firstBaseline;
        return -m_lineHeight;
    }
    if (chunk.built.resumesTable && chunk.isLaidFor(width) && before.isLaidFor(width)) {
        // A table's rows follow each other across the cut as inside the table.
        return before.tableNextRow - before.size.height() - chunk.tableFirstRow;
    }
    if (chunk.plain)
        return 0;
    // The room the whole text has above its first block, less the frames' padding where the
    // part goes on inside frames of the part before (both draw their padding there).
    if (chunk.isLaidFor(width))
        return chunk.built.leading - 2 * padding * qreal(chunk.built.resumedFrames);
    if (chunk.part.continues)
        return chunk.part.kind == Kind::CodeLines ? -2 * padding : 0;
    return MarkdownDocumentBuilder::BlockSpacing;
}

qreal MarkdownBubbleText::layoutMarkdown(PieceView &view, qreal width, qreal from, qreal to)
{
    // A text laid out only in part lets go of the documents far from what is seen: their
    // heights are known, and they are built again when they come back. A text with a
    // selection keeps them (a selection refers to them).
    constexpr qreal everything = 1e300;
    const bool partly = from > -everything || to < everything;
    const bool drop = partly && !(m_inputs.selectable && m_anchor.doc >= 0);
    const qreal keep = partly ? std::max<qreal>(2000, 2 * (to - from)) : 0;
    qreal y = 0;
    view.natural = 0;
    view.chunkTops.clear();
    for (size_t c = 0; c < view.chunks.size(); ++c) {
        Chunk &chunk = *view.chunks[c];
        const Chunk *before = c > 0 ? view.chunks[c - 1].get() : nullptr;
        // The space above depends on how the part begins, known once it is built.
        qreal top = view.rect.top() + y + spacingAbove(view, c, width);
        qreal height = 0;
        if (chunk.laidWidth == width) {
            height = chunk.size.height();
        } else {
            estimateChunk(chunk, width);
            height = chunk.estimate.height();
        }
        const bool seen = top < to && top + height > from;
        // A part built already is laid out again where what it joins changed (the end of
        // the line the part before ends in).
        if (seen || (chunk.doc && chunk.part.inLine))
            ensureBuilt(chunk, before, width);
        y += spacingAbove(view, c, width);
        top = view.rect.top() + y;
        if (chunk.laidWidth == width) {
            height = chunk.size.height();
            view.natural = std::max(view.natural, chunk.natural);
        } else {
            m_estimated = true;
            view.natural = std::max(view.natural, chunk.estimate.width());
        }
        if (drop && chunk.doc && (top + height < from - keep || top > to + keep)) {
            chunk.doc.reset();
            chunk.built.decoratedFrames.clear();
            chunk.frameBoxes.clear();
        }
        view.chunkTops.push_back(y);
        if (m_inputs.selectable && chunk.doc && chunk.laidWidth == width) {
            // A part that goes on on a line shows the blank before its first word itself.
            m_selectable.push_back(SelectableDoc{
                chunk.doc.get(), view.rect.topLeft() + QPointF(0, y - chunk.trimTop),
                QRectF(view.rect.topLeft() + QPointF(0, y), chunk.size), c > 0 && chunk.part.inLine,
                chunk.joinChars > 0
                    ? joinBlockOf(*chunk.doc, chunk.built.firstTextBlock, false).position() + chunk.joinChars
                    : 0});
        }
        y += height;
    }
    return std::max<qreal>(0, y);
}

namespace {

// The top of the line that holds a character of a document, in the document's coordinates.
std::optional<qreal> lineTopOf(QTextDocument &doc, int position)
{
    position = std::clamp(position, 0, std::max(0, doc.characterCount() - 1));
    const QTextBlock block = doc.findBlock(position);
    const QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
    if (!layout || layout->lineCount() == 0)
        return std::nullopt;
    const QTextLine line = layout->lineForTextPosition(position - block.position());
    const qreal top = doc.documentLayout()->blockBoundingRect(block).top();
    return top + (line.isValid() ? line.y() : 0);
}

} // namespace

MarkdownBubbleText::Anchor MarkdownBubbleText::anchorAt(qreal y) const
{
    Anchor anchor;
    anchor.stretch = m_stretch ? m_stretchSerial : 0;
    for (int i = 0; i < int(m_views.size()); ++i) {
        const PieceView &view = *m_views[size_t(i)];
        if (view.rect.top() > y && anchor.piece >= 0)
            break;
        anchor.piece = i;
        anchor.chunk = -1;
        anchor.offset = y - view.rect.top();
        anchor.laid = true;
        anchor.position = -1;
        if (view.piece.kind != MarkupPiece::Kind::Markdown || view.chunkTops.empty())
            continue;
        const qreal inside = y - view.rect.top();
        const auto it = std::upper_bound(view.chunkTops.cbegin(), view.chunkTops.cend(), inside);
        const int chunk = std::max(0, int(it - view.chunkTops.cbegin()) - 1);
        anchor.chunk = chunk;
        anchor.offset = inside - view.chunkTops[size_t(chunk)];
        anchor.laid = size_t(chunk) < view.chunks.size() &&
                      view.chunks[size_t(chunk)]->laidWidth == m_width;
        if (size_t(chunk) >= view.chunks.size())
            continue;
        const Chunk &part = *view.chunks[size_t(chunk)];
        anchor.partHeight = anchor.laid ? part.size.height() : part.estimate.height();
        if (anchor.laid && part.doc) {
            const int position = part.doc->documentLayout()->hitTest(
                QPointF(0, anchor.offset + part.trimTop), Qt::FuzzyHit);
            if (const std::optional<qreal> lineTop =
                    position >= 0 ? lineTopOf(*part.doc, position) : std::nullopt) {
                anchor.position = position;
                anchor.lineTop = *lineTop;
                anchor.lineOffset = anchor.offset + part.trimTop - *lineTop;
            }
        }
    }
    return anchor;
}

std::optional<qreal> MarkdownBubbleText::yOf(const Anchor &anchor) const
{
    if (anchor.piece < 0 || anchor.piece >= int(m_views.size()))
        return std::nullopt;
    // Pieces of another stretch, or of the whole text, are not these.
    if (anchor.stretch != (m_stretch ? m_stretchSerial : 0))
        return std::nullopt;
    const PieceView &view = *m_views[size_t(anchor.piece)];
    if (anchor.chunk < 0)
        return view.rect.top() + anchor.offset;
    if (anchor.chunk >= int(view.chunkTops.size()) || anchor.chunk >= int(view.chunks.size()))
        return std::nullopt;
    const qreal top = view.rect.top() + view.chunkTops[size_t(anchor.chunk)];
    const Chunk &part = *view.chunks[size_t(anchor.chunk)];
    const bool laid = part.laidWidth == m_width;
    // Where the part is laid out at this width, the anchor's character says where its line is
    // (and the anchor lies as far below that line's top as it did).
    if (anchor.position >= 0 && laid && part.doc)
        if (const std::optional<qreal> lineTop = lineTopOf(*part.doc, anchor.position))
            return *lineTop == anchor.lineTop ? top + anchor.offset
                                              : top + *lineTop - part.trimTop + anchor.lineOffset;
    // Else as far into the part (laid out or estimated) as it was.
    const qreal height = laid ? part.size.height() : part.estimate.height();
    if (height == anchor.partHeight || anchor.partHeight <= 0)
        return top + anchor.offset;
    return top + anchor.offset * height / anchor.partHeight;
}

QFont MarkdownBubbleText::labelFont(qreal size, bool bold) const
{
    QFont font;
    font.setFamilies({m_style.normalFamily});
    font.setPixelSize(int(qRound(size)));
    font.setBold(bold);
    return font;
}

qreal MarkdownBubbleText::thinkTextSize() const
{
    return m_inputs.style.fontSize ? qreal(*m_inputs.style.fontSize) : m_theme.bodySize;
}

qreal MarkdownBubbleText::detailsHeaderSize() const
{
    return m_inputs.style.fontSize ? qreal(*m_inputs.style.fontSize) : m_theme.bodySize;
}

QColor MarkdownBubbleText::accentColor() const
{
    return m_inputs.style.textColor.value_or(m_theme.scheme.primary);
}

std::unique_ptr<MarkdownBubbleText> MarkdownBubbleText::makeBody(const QString &content,
                                                                 bool plain) const
{
    Inputs body;
    body.content = content;
    body.style = m_inputs.style;
    body.selectable = true;
    body.streaming = m_inputs.streaming;
    body.plain = plain;
    body.cutOnWorker = m_inputs.cutOnWorker;
    body.chatId = m_inputs.chatId;
    body.chatEnvironment = m_inputs.chatEnvironment;
    body.apiConfig = m_inputs.apiConfig;
    auto text = std::make_unique<MarkdownBubbleText>(std::move(body));
    text->setTheme(m_theme);
    return text;
}

qreal MarkdownBubbleText::layoutThink(PieceView &view, int index, qreal width, qreal from, qreal to)
{
    const QFont font = labelFont(thinkTextSize(), true);
    const QFontMetricsF metrics(font);
    const QString label = T::pick("内心独白", "Thinking");
    const qreal headerHeight = std::max(kHeaderMinHeight, metrics.height() + 6);
    view.headerRect = QRectF(view.rect.left(), view.rect.top(), width, headerHeight);
    view.natural = kIndent + metrics.horizontalAdvance(label) + 6 + 12;
    const MarkupBlockStates::State *state = states().find(m_stateKey, index, view.piece.kind);
    view.expanded = state && state->expanded;
    if (!view.expanded) {
        view.bodyRect = QRectF();
        return headerHeight;
    }
    // The open text is a plain text drawn from parts like any other (a long run of one word
    // costs a part at a time, not the square of its length).
    const QString shown =
        view.piece.thinking ? view.piece.text + QStringLiteral("...") : view.piece.text;
    if (!view.nested || !view.nested->inputs().plain)
        view.nested = makeBody(shown, true);
    else
        view.nested->setContent(shown);
    const qreal bodyWidth =
        std::max<qreal>(1, width - kIndent - (view.piece.thinking ? kThinkSpinnerRoom : 0));
    const qreal bodyTop = view.rect.top() + headerHeight + kBodyGap;
    const QSizeF body = view.nested->layout(bodyWidth, from - bodyTop, to - bodyTop);
    m_estimated = m_estimated || view.nested->hasEstimates();
    view.bodyContentHeight = body.height();
    view.bodyRect = QRectF(view.rect.left() + kIndent, bodyTop, bodyWidth, body.height());
    view.natural = std::max(view.natural, kIndent + body.width() +
                                              (view.piece.thinking ? kThinkSpinnerRoom : 0));
    return view.bodyRect.bottom() - view.rect.top();
}

qreal MarkdownBubbleText::layoutDetails(PieceView &view, int index, qreal width, qreal from,
                                        qreal to)
{
    if (!view.headerDoc) {
        view.headerDoc = std::make_unique<QTextDocument>();
        view.headerDoc->setUndoRedoEnabled(false);
        view.headerDoc->setDocumentMargin(0);
        view.headerDoc->setPlainText(view.piece.summary);
    }
    view.headerDoc->setDefaultFont(labelFont(detailsHeaderSize(), true));
    const qreal summaryWidth = std::max<qreal>(1, width - kIndent);
    if (view.headerDoc->textWidth() != summaryWidth)
        view.headerDoc->setTextWidth(summaryWidth);
    const QSizeF summary = view.headerDoc->size();
    const qreal headerHeight = std::max(kHeaderMinHeight, summary.height() + 4);
    view.headerRect = QRectF(view.rect.left(), view.rect.top(), width, headerHeight);
    view.natural = kIndent + view.headerDoc->idealWidth();
    const MarkupBlockStates::State *state = states().find(m_stateKey, index, view.piece.kind);
    view.expanded = state && state->expanded;
    if (!view.expanded) {
        view.bodyRect = QRectF();
        return headerHeight;
    }
    if (!view.nested || view.nested->inputs().plain) {
        view.nested = makeBody(view.piece.text, false);
        view.nested->setStateKey(m_stateKey + QLatin1Char('/') + QString::number(index), &states());
    }
    const qreal bodyWidth = std::max<qreal>(1, width - kIndent);
    const qreal bodyTop = view.rect.top() + headerHeight + kBodyGap;
    // Only what shows through the body's window (and the range asked for) is built.
    MarkupBlockStates::State &kept = states().at(m_stateKey, index, view.piece.kind);
    const qreal window = m_theme.maxDetailsBodyHeight;
    const qreal seenFrom = std::max(from - bodyTop, qreal(0)) + kept.scroll;
    const qreal seenTo = std::min(to - bodyTop, window) + kept.scroll;
    const QSizeF inner = view.nested->layout(bodyWidth, seenFrom, std::max(seenFrom, seenTo));
    m_estimated = m_estimated || view.nested->hasEstimates();
    view.bodyContentHeight = inner.height();
    const qreal visible = std::min(inner.height(), window);
    view.bodyRect = QRectF(view.rect.left() + kIndent, bodyTop, bodyWidth, visible);
    kept.scroll = std::clamp<qreal>(kept.scroll, 0, std::max<qreal>(0, inner.height() - visible));
    view.natural = std::max(view.natural, kIndent + inner.width() +
                                              (inner.height() > visible ? 2 * kScrollbarWidth : 0));
    return view.bodyRect.bottom() - view.rect.top();
}

qreal MarkdownBubbleText::layoutCard(PieceView &view, qreal width)
{
    view.card = LivePageConfigCache::instance().lookup(view.piece.slug);
    switch (view.card.state) {
    case LivePageConfigCache::State::Found:
        view.natural = width;
        return kCardHeight;
    case LivePageConfigCache::State::Pending:
        view.natural = std::min<qreal>(width, 220);
        return kStatusCardHeight;
    case LivePageConfigCache::State::Missing: {
        const QFontMetricsF metrics(labelFont(13, false));
        const QString text = LivePageCardWidget::notFoundText(view.piece.slug);
        view.natural = std::min(width, metrics.horizontalAdvance(text) + 52);
        return kStatusCardHeight;
    }
    }
    return kStatusCardHeight;
}

QRectF MarkdownBubbleText::pieceRect(int piece) const
{
    return piece >= 0 && piece < int(m_views.size()) ? m_views[size_t(piece)]->rect : QRectF();
}

QRectF MarkdownBubbleText::headerRect(int piece) const
{
    return piece >= 0 && piece < int(m_views.size()) ? m_views[size_t(piece)]->headerRect
                                                     : QRectF();
}

bool MarkdownBubbleText::isExpanded(int piece) const
{
    if (piece < 0 || piece >= m_pieces.size())
        return false;
    const MarkupBlockStates::State *state = states().find(m_stateKey, piece, m_pieces[piece].kind);
    return state && state->expanded;
}

void MarkdownBubbleText::setExpanded(int piece, bool expanded)
{
    if (piece < 0 || piece >= m_pieces.size())
        return;
    const MarkupPiece &p = m_pieces[piece];
    if (p.kind != MarkupPiece::Kind::Think && p.kind != MarkupPiece::Kind::Details)
        return;
    MarkupBlockStates::State &state = states().at(m_stateKey, piece, p.kind);
    state.expanded = expanded;
    state.thinking = p.thinking;
    if (!expanded && m_selectionChild == piece)
        m_selectionChild = -1;
    m_anchor = m_focus = TextPos{};
    m_dirty = true;
}

MarkdownBubbleText *MarkdownBubbleText::detailsBody(int piece) const
{
    if (piece < 0 || piece >= int(m_views.size()) || !isExpanded(piece))
        return nullptr;
    return m_views[size_t(piece)]->nested.get();
}

LivePageConfigCache::State MarkdownBubbleText::livePageState(int piece) const
{
    if (piece < 0 || piece >= int(m_views.size()))
        return LivePageConfigCache::State::Missing;
    return m_views[size_t(piece)]->card.state;
}

QList<QTextDocument *> MarkdownBubbleText::markdownDocuments(int piece) const
{
    QList<QTextDocument *> docs;
    if (piece >= 0 && piece < int(m_views.size()))
        for (const auto &chunk : m_views[size_t(piece)]->chunks)
            if (chunk->doc)
                docs.append(chunk->doc.get());
    return docs;
}

int MarkdownBubbleText::markdownPartCount(int piece) const
{
    return piece >= 0 && piece < int(m_views.size()) ? int(m_views[size_t(piece)]->chunks.size())
                                                     : 0;
}

QList<MarkdownBubbleText::PartState> MarkdownBubbleText::partStates(int piece) const
{
    QList<PartState> states;
    if (piece < 0 || piece >= int(m_views.size()))
        return states;
    const PieceView &view = *m_views[size_t(piece)];
    for (size_t c = 0; c < view.chunks.size() && c < view.chunkTops.size(); ++c) {
        const Chunk &chunk = *view.chunks[c];
        const qreal height =
            chunk.laidWidth == m_width ? chunk.size.height() : chunk.estimate.height();
        PartState state;
        state.rect = QRectF(view.rect.left(), view.rect.top() + view.chunkTops[c], m_width, height);
        state.built = chunk.isBuiltFor(m_width);
        state.painted = chunk.paintedSerial == m_paintSerial && m_paintSerial > 0;
        state.kind = chunk.part.kind;
        state.sharesText = chunk.part.source.isSharedWith(view.piece.text);
        states.append(state);
    }
    return states;
}

QList<MarkdownBubbleText::DrawnLine> MarkdownBubbleText::drawnLines()
{
    QList<DrawnLine> lines;
    if (m_width < 0)
        return lines;
    layout(m_width);
    for (int piece = 0; piece < int(m_views.size()); ++piece) {
        const auto &view = m_views[size_t(piece)];
        if (view->piece.kind == MarkupPiece::Kind::Markdown) {
            for (size_t c = 0; c < view->chunks.size() && c < view->chunkTops.size(); ++c) {
                Chunk &chunk = *view->chunks[c];
                ensureBuilt(chunk, c > 0 ? view->chunks[c - 1].get() : nullptr, m_width);
                const QPointF at =
                    view->rect.topLeft() + QPointF(0, view->chunkTops[c] - chunk.trimTop);
                QAbstractTextDocumentLayout *docLayout = chunk.doc->documentLayout();
                // A part that goes on on a line: its first line and the last of the part
                // before are one line of the text.
                bool join = c > 0 && chunk.part.inLine && !lines.isEmpty();
                for (QTextBlock block = chunk.doc->begin(); block.isValid();
                     block = block.next()) {
                    const QRectF rect = docLayout->blockBoundingRect(block);
                    const QTextLayout *layout = block.layout();
                    for (int l = 0; l < layout->lineCount(); ++l) {
                        const QTextLine line = layout->lineAt(l);
                        const QString text = block.text().mid(line.textStart(), line.textLength());
                        if (join) {
                            join = false;
                            DrawnLine &joined = lines.last();
                            joined.text += text.mid(chunk.joinChars);
                            joined.width = at.x() + rect.x() + line.x() +
                                           line.naturalTextWidth() - joined.x;
                            continue;
                        }
                        if (text.trimmed().isEmpty())
                            continue;
                        lines.append(DrawnLine{text, at.x() + rect.x() + line.x(),
                                               at.y() + rect.y() + line.y(), line.height(),
                                               line.naturalTextWidth(), piece,
                                               QTextCursor(block).currentTable() != nullptr});
                    }
                }
            }
        } else if (view->nested && view->expanded) {
            const QPointF at = view->bodyRect.topLeft();
            for (DrawnLine line : view->nested->drawnLines()) {
                line.x += at.x();
                line.top += at.y();
                line.piece = piece;
                lines.append(line);
            }
        }
    }
    return lines;
}

bool MarkdownBubbleText::imageUpdated(const QString &address)
{
    bool shown = false;
    for (const auto &view : m_views) {
        for (const auto &chunk : view->chunks) {
            if (chunk->built.imageSources.contains(address)) {
                // Laid out again at its width, it asks the pictures for their sizes anew.
                chunk->laidWidth = -1;
                shown = true;
            }
        }
        if (view->nested && view->nested->imageUpdated(address))
            shown = true;
    }
    if (shown)
        m_dirty = true;
    return shown;
}

bool MarkdownBubbleText::livePageResolved(const QString &slug)
{
    bool shown = false;
    for (const auto &view : m_views) {
        if (view->piece.kind == MarkupPiece::Kind::LivePage && view->piece.slug == slug)
            shown = true;
        if (view->nested && view->nested->livePageResolved(slug))
            shown = true;
    }
    if (shown)
        m_dirty = true;
    return shown;
}

bool MarkdownBubbleText::isAnimating() const
{
    for (const auto &view : m_views) {
        switch (view->piece.kind) {
        case MarkupPiece::Kind::Think:
            if (view->piece.thinking)
                return true;
            break;
        case MarkupPiece::Kind::LivePage:
            if (view->card.state == LivePageConfigCache::State::Pending)
                return true;
            break;
        case MarkupPiece::Kind::Markdown:
            for (const auto &chunk : view->chunks)
                for (const QString &address : chunk->built.imageSources)
                    if (MarkdownImages::instance().state(address) == MarkdownImages::State::Loading)
                        return true;
            break;
        case MarkupPiece::Kind::Details:
            if (view->expanded && view->nested && view->nested->isAnimating())
                return true;
            break;
        }
    }
    return false;
}

void MarkdownBubbleText::clearLivePageCache()
{
    LivePageConfigCache::instance().clear();
}

bool MarkdownBubbleText::launchUrl(const QString &href)
{
    if (href.isEmpty())
        return false;
    const QUrl url(href, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
                           scheme != QLatin1String("mailto"))) {
        // Model output can hold any target: only web and mail links leave the application.
        qCWarning(lcUi).noquote() << "Error launching URL: refused" << href.left(200);
        return false;
    }
    if (!SettingsHooks::openUrl(url.toString())) {
        qCWarning(lcUi).noquote() << "Error launching URL: could not open" << href.left(200);
        return false;
    }
    return true;
}

} // namespace vanti::ui
