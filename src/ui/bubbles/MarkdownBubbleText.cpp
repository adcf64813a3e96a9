#include "ui/bubbles/MarkdownBubbleText.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "ui/bubbles/LivePageCardWidget.h"
#include "ui/bubbles/MarkdownBubbleTextViews.h"
#include "ui/bubbles/MarkdownImages.h"
#include "ui/bubbles/MarkdownLayoutWorker.h"
#include "ui/bubbles/MarkupBlockStates.h"
#include "ui/settings/SettingsHooks.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextCursor>
#include <QUrl>

namespace vanti::ui {

using namespace bubbletext;

MarkdownBubbleText::MarkdownBubbleText() : MarkdownBubbleText(Inputs{}) {}

MarkdownBubbleText::MarkdownBubbleText(Inputs inputs)
    : m_inputs(std::move(inputs)), m_theme(MarkdownTheme::current()),
      m_streamed(m_inputs.streaming), m_ownStates(std::make_unique<MarkupBlockStates>())
{
    resplit();
}

MarkdownBubbleText::~MarkdownBubbleText() = default;

void MarkdownBubbleText::setInputs(Inputs inputs)
{
    const bool contentChanged = inputs.content != m_inputs.content;
    const bool styleChanged = !(inputs.style == m_inputs.style) ||
                              inputs.selectable != m_inputs.selectable;
    const bool streamingChanged = inputs.streaming != m_inputs.streaming;
    const QString previous = m_inputs.content;
    m_inputs = std::move(inputs);
    m_streamed = m_streamed || m_inputs.streaming;
    if (styleChanged) {
        invalidate();
        return;
    }
    if (contentChanged)
        contentChangedFrom(previous);
    if (streamingChanged) {
        // The reply has ended (or started again): its regions are drawn whole, or in parts.
        for (const auto &view : m_views) {
            if (view->piece.kind == MarkupPiece::Kind::Markdown && view->chunker)
                arrangeMarkdown(*view);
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
    std::optional<QList<MarkupPiece>> continued =
        MessageMarkup::splitContinued(m_pieces, previous, m_inputs.content, m_growth);
    if (!continued || m_views.size() != size_t(continued->size())) {
        resplit();
        return;
    }
    m_pieces = std::move(*continued);
    PieceView &view = *m_views.back();
    view.piece = m_pieces.constLast();
    if (view.piece.kind == MarkupPiece::Kind::Markdown)
        arrangeMarkdown(view);
    m_anchor = m_focus = TextPos{};
    m_selecting = false;
    m_dirty = true;
}

namespace {

bool sameText(const QString &a, const QString &b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

} // namespace

void MarkdownBubbleText::arrangeMarkdown(PieceView &view, ChunkPool *spare)
{
    const QString &text = view.piece.text;
    ChunkPool pool = spare ? std::move(*spare) : ChunkPool();
    for (const auto &chunk : view.chunks)
        pool.insert(fingerprint(chunk->part), chunk);
    std::vector<std::shared_ptr<Chunk>> wholes = std::move(view.wholes);
    for (const auto &chunk : view.chunks)
        if (chunk->start >= 0)
            wholes.push_back(chunk);
    view.wholes.clear();
    std::vector<std::shared_ptr<Chunk>> drawn;

    if (!m_streamed) {
        // A finished text is drawn whole at once: one document per region.
        view.chunker.reset();
        QList<MarkdownChunker::Part> parts;
        if (MarkdownChunker::hasLinkDefinitions(text))
            parts.append(MarkdownChunker::Part{text, QString(), 0, true, false});
        else
            parts = MarkdownChunker::cut(text);
        for (MarkdownChunker::Part &part : parts)
            drawn.push_back(takeChunk(std::move(part), pool));
        view.chunks = std::move(drawn);
        if (spare)
            *spare = std::move(pool);
        return;
    }

    if (!view.chunker)
        view.chunker = std::make_unique<MarkdownChunker>();
    const bool continued = view.chunker->update(text);
    const QList<MarkdownChunker::Part> &parts = view.chunker->parts();
    QList<qsizetype> starts = view.chunker->regionStarts();
    const bool growing = m_inputs.streaming;
    if (!growing && MarkdownChunker::hasLinkDefinitions(text))
        starts = {0};
    qsizetype offset = 0;
    qsizetype p = 0;
    for (qsizetype r = 0; r < starts.size(); ++r) {
        const qsizetype begin = starts[r];
        const qsizetype end = r + 1 < starts.size() ? starts[r + 1] : text.size();
        const qsizetype first = p;
        while (p < parts.size() && (offset < end || p == first)) {
            offset += parts[p].text.size();
            ++p;
        }
        const bool complete = r + 1 < starts.size() || !growing;
        if (complete && p - first > 1) {
            // A region cut in parts while it grew is drawn whole once it is complete.
            std::shared_ptr<Chunk> whole;
            for (auto &kept : wholes) {
                if (kept && kept->start == begin && kept->end == end &&
                    (continued || sameText(kept->part.text, text.sliced(begin, end - begin)))) {
                    whole = std::move(kept);
                    break;
                }
            }
            if (!whole) {
                whole = std::make_shared<Chunk>();
                whole->part = MarkdownChunker::Part{text.mid(begin, end - begin), QString(), int(r),
                                                    true, false};
                whole->start = begin;
                whole->end = end;
            }
            // A short one is built with the layout, as a part is.
            if (whole->doc || end - begin <= MarkdownChunker::MaxPartLength) {
                drawn.push_back(std::move(whole));
                continue;
            }
            view.wholes.push_back(std::move(whole));
        }
        for (qsizetype i = first; i < p; ++i)
            drawn.push_back(takeChunk(parts[i], pool));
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
    return m_store ? *m_store : *m_ownStates;
}

void MarkdownBubbleText::invalidate()
{
    m_views.clear();
    m_styleValid = false;
    m_dirty = true;
    m_selectable.clear();
    m_anchor = m_focus = TextPos{};
    m_selectionChild = m_activeChild = -1;
    resplit();
}

void MarkdownBubbleText::resplit()
{
    m_pieces = MessageMarkup::split(m_inputs.content);
    m_growth = MessageMarkup::growthOf(m_inputs.content, m_pieces);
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
            // documents of its parts and regions.
            if (i < int(old.size()) && old[size_t(i)]->piece.kind == view->piece.kind) {
                PieceView &before = *old[size_t(i)];
                view->chunker = std::move(before.chunker);
                view->chunks = std::move(before.chunks);
                view->wholes = std::move(before.wholes);
            }
            arrangeMarkdown(*view, &pool);
        } else if (i < int(old.size()) && old[size_t(i)]->piece.kind == view->piece.kind) {
            // The same block in the same place keeps what it built.
            PieceView &before = *old[size_t(i)];
            view->bodyDoc = std::move(before.bodyDoc);
            view->bodyShown = std::move(before.bodyShown);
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

size_t MarkdownBubbleText::fingerprint(const MarkdownChunker::Part &part)
{
    // The length and the ends of the text: cheap for a long reply, and the few parts that
    // share them are told apart by comparing.
    constexpr qsizetype kEnds = 32;
    const QStringView text(part.text);
    return qHashMulti(0, text.size(), text.first(std::min(kEnds, text.size())),
                      text.last(std::min(kEnds, text.size())), part.opening);
}

std::shared_ptr<MarkdownBubbleText::Chunk> MarkdownBubbleText::takeChunk(MarkdownChunker::Part part,
                                                                         ChunkPool &pool)
{
    const size_t key = fingerprint(part);
    for (auto it = pool.find(key); it != pool.end() && it.key() == key; ++it) {
        const MarkdownChunker::Part &kept = (*it)->part;
        if ((*it)->start < 0 && sameText(kept.text, part.text) && kept.opening == part.opening) {
            std::shared_ptr<Chunk> found = std::move(*it);
            pool.erase(it);
            // What joins it to the part before may differ in the longer text.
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
    m_styleValid = true;
}

void MarkdownBubbleText::buildChunk(Chunk &chunk, qreal width) const
{
    chunk.doc = std::make_unique<QTextDocument>();
    // The layout is made only once the document is built and has its width: a layout lays the
    // whole document out when it is made, and follows every insertion after that.
    chunk.built = MarkdownDocumentBuilder::build(*chunk.doc, chunk.part.markdown(), m_style);
    chunk.doc->setTextWidth(width);
    chunk.doc->documentLayout()->registerHandler(MarkdownDocumentBuilder::ImageObjectType,
                                                 &MarkdownImages::instance());
    if (!chunk.built.imageSources.isEmpty())
        chunk.doc->markContentsDirty(0, chunk.doc->characterCount());
    chunk.fullWidth = !chunk.built.decoratedFrames.isEmpty() || chunk.built.hasRule;
    chunk.laidWidth = width;
    chunk.size = chunk.doc->size();
    chunk.natural = chunk.fullWidth ? width : chunk.doc->idealWidth();
}

void MarkdownBubbleText::layWhole(const std::shared_ptr<Chunk> &whole, qreal width) const
{
    whole->laying = true;
    const std::weak_ptr<Chunk> target = whole;
    MarkdownLayoutWorker::instance().lay(
        whole->part.markdown(), m_style, width, [target, width](MarkdownLayoutWorker::Laid laid) {
            const std::shared_ptr<Chunk> chunk = target.lock();
            if (!chunk)
                return;
            chunk->laying = false;
            if (!laid.doc)
                return;
            chunk->doc = std::move(laid.doc);
            chunk->built = std::move(laid.built);
            // Pictures are drawn (and asked for their sizes) on this thread only.
            chunk->doc->documentLayout()->registerHandler(MarkdownDocumentBuilder::ImageObjectType,
                                                          &MarkdownImages::instance());
            if (!chunk->built.imageSources.isEmpty())
                chunk->doc->markContentsDirty(0, chunk->doc->characterCount());
            chunk->fullWidth = !chunk->built.decoratedFrames.isEmpty() || chunk->built.hasRule;
            chunk->laidWidth = width;
            chunk->size = chunk->doc->size();
            chunk->natural = chunk->fullWidth ? width : chunk->doc->idealWidth();
        });
}

QSizeF MarkdownBubbleText::layout(qreal maxWidth)
{
    maxWidth = std::max<qreal>(maxWidth, 1);
    if (!m_dirty && maxWidth == m_width)
        return m_size;
    resolveStyle();
    m_width = maxWidth;
    m_selectable.clear();
    qreal y = 0;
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
        case MarkupPiece::Kind::Markdown: height = layoutMarkdown(view, maxWidth); break;
        case MarkupPiece::Kind::Think: height = layoutThink(view, i, maxWidth); break;
        case MarkupPiece::Kind::Details: height = layoutDetails(view, i, maxWidth); break;
        case MarkupPiece::Kind::LivePage: height = layoutCard(view, maxWidth); break;
        }
        view.rect.setHeight(height);
        natural = std::max(natural, std::min(view.natural, maxWidth));
        y += height;
    }
    m_size = QSizeF(std::ceil(natural), std::ceil(y));
    // Pieces answer clicks only where the text is drawn (a bubble is as wide as its text).
    for (const auto &view : m_views) {
        view->rect.setWidth(std::min(view->rect.width(), m_size.width()));
        if (!view->headerRect.isNull())
            view->headerRect.setWidth(std::min(view->headerRect.width(), m_size.width()));
    }
    m_dirty = false;
    return m_size;
}

qreal MarkdownBubbleText::layoutMarkdown(PieceView &view, qreal width)
{
    qreal y = 0;
    view.natural = 0;
    view.chunkTops.clear();
    for (size_t c = 0; c < view.chunks.size(); ++c) {
        Chunk &chunk = *view.chunks[c];
        if (!chunk.doc)
            buildChunk(chunk, width);
        if (chunk.laidWidth != width) {
            // (Setting a width lays the whole document out again, even the same width.)
            chunk.doc->setTextWidth(width);
            chunk.size = chunk.doc->size();
            chunk.natural = chunk.fullWidth ? width : chunk.doc->idealWidth();
            chunk.laidWidth = width;
        }
        // A part cut inside a line goes on right under the one before it.
        if (c > 0 && !chunk.part.insideLine)
            y += kChunkSpacing;
        view.chunkTops.push_back(y);
        if (m_inputs.selectable)
            m_selectable.push_back(
                SelectableDoc{chunk.doc.get(), view.rect.topLeft() + QPointF(0, y),
                              QRectF(view.rect.topLeft() + QPointF(0, y), chunk.size),
                              c > 0 && chunk.part.insideLine});
        y += chunk.size.height();
        view.natural = std::max(view.natural, chunk.natural);
    }
    for (const auto &whole : view.wholes)
        if (!whole->doc && !whole->laying)
            layWhole(whole, width);
    return y;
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

qreal MarkdownBubbleText::layoutThink(PieceView &view, int index, qreal width)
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
    const QString shown =
        view.piece.thinking ? view.piece.text + QStringLiteral("...") : view.piece.text;
    if (!view.bodyDoc) {
        view.bodyDoc = std::make_unique<QTextDocument>();
        view.bodyDoc->setUndoRedoEnabled(false);
        view.bodyDoc->setDocumentMargin(0);
        view.bodyShown.clear();
    }
    view.bodyDoc->setDefaultFont(labelFont(thinkTextSize(), false));
    if (shown != view.bodyShown) {
        // A streaming think text grows at its end: only the new tail goes in, so that only
        // the last paragraph is laid out again.
        qsizetype common = 0;
        const qsizetype limit = std::min(shown.size(), view.bodyShown.size());
        // Mostly the old text is the beginning of the new one (but for the dots shown while
        // thinking): compared at once, not character by character.
        const QStringView before(view.bodyShown);
        if (QStringView(shown).startsWith(before.first(limit)))
            common = limit;
        else if (limit >= 3 && QStringView(shown).startsWith(before.first(limit - 3)))
            common = limit - 3;
        while (common < limit && shown[common] == view.bodyShown[common])
            ++common;
        QTextCursor cursor(view.bodyDoc.get());
        if (view.bodyShown.isEmpty()) {
            view.bodyDoc->setPlainText(shown);
        } else {
            cursor.setPosition(int(common));
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.insertText(shown.mid(common));
        }
        view.bodyShown = shown;
    }
    const qreal bodyWidth =
        std::max<qreal>(1, width - kIndent - (view.piece.thinking ? kThinkSpinnerRoom : 0));
    view.bodyDoc->setTextWidth(bodyWidth);
    const QSizeF body = view.bodyDoc->size();
    view.bodyRect = QRectF(view.rect.left() + kIndent, view.rect.top() + headerHeight + kBodyGap,
                           bodyWidth, body.height());
    view.natural = std::max(view.natural, kIndent + view.bodyDoc->idealWidth() +
                                              (view.piece.thinking ? kThinkSpinnerRoom : 0));
    m_selectable.push_back(SelectableDoc{view.bodyDoc.get(), view.bodyRect.topLeft(), view.bodyRect});
    return view.bodyRect.bottom() - view.rect.top();
}

qreal MarkdownBubbleText::layoutDetails(PieceView &view, int index, qreal width)
{
    if (!view.headerDoc) {
        view.headerDoc = std::make_unique<QTextDocument>();
        view.headerDoc->setUndoRedoEnabled(false);
        view.headerDoc->setDocumentMargin(0);
        view.headerDoc->setPlainText(view.piece.summary);
    }
    view.headerDoc->setDefaultFont(labelFont(detailsHeaderSize(), true));
    const qreal summaryWidth = std::max<qreal>(1, width - kIndent);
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
    if (!view.nested) {
        Inputs body;
        body.content = view.piece.text;
        body.style = m_inputs.style;
        body.selectable = true;
        body.streaming = m_inputs.streaming;
        body.chatId = m_inputs.chatId;
        body.chatEnvironment = m_inputs.chatEnvironment;
        body.apiConfig = m_inputs.apiConfig;
        view.nested = std::make_unique<MarkdownBubbleText>(std::move(body));
        view.nested->setTheme(m_theme);
        view.nested->setStateKey(m_stateKey + QLatin1Char('/') + QString::number(index), &states());
    }
    const qreal bodyWidth = std::max<qreal>(1, width - kIndent);
    const QSizeF inner = view.nested->layout(bodyWidth);
    view.bodyContentHeight = inner.height();
    const qreal visible = std::min(inner.height(), m_theme.maxDetailsBodyHeight);
    view.bodyRect = QRectF(view.rect.left() + kIndent, view.rect.top() + headerHeight + kBodyGap,
                           bodyWidth, visible);
    MarkupBlockStates::State &kept = states().at(m_stateKey, index, view.piece.kind);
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

bool MarkdownBubbleText::imageUpdated(const QString &address)
{
    bool shown = false;
    for (const auto &view : m_views) {
        for (const auto &chunk : view->chunks) {
            if (chunk->doc && chunk->built.imageSources.contains(address)) {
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

bool MarkdownBubbleText::documentsLaidOut()
{
    bool shown = false;
    for (const auto &view : m_views) {
        const bool arrived = std::any_of(view->wholes.cbegin(), view->wholes.cend(),
                                         [](const auto &whole) { return bool(whole->doc); });
        if (arrived) {
            arrangeMarkdown(*view);
            shown = true;
        }
        if (view->nested && view->nested->documentsLaidOut())
            shown = true;
    }
    if (shown) {
        // A selection refers to the parts that went.
        m_anchor = m_focus = TextPos{};
        m_selecting = false;
        m_dirty = true;
    }
    return shown;
}

bool MarkdownBubbleText::isWaitingForLayout() const
{
    for (const auto &view : m_views) {
        if (!view->wholes.empty())
            return true;
        if (view->nested && view->nested->isWaitingForLayout())
            return true;
    }
    return false;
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
