#include "ui/bubbles/MessageColumn.h"

#include <QFont>
#include <QFontMetricsF>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace vanti::ui {

namespace {

// Rows change height as they are laid out, which moves the window to keep its anchor, which
// brings other rows in: a few rounds settle what is seen.
constexpr int kLayoutRounds = 4;

} // namespace

MessageColumn::MessageColumn(Rows &rows) : m_rows(rows) {}

void MessageColumn::setKeys(const QStringList &keys)
{
    m_slots.clear();
    m_slots.reserve(size_t(keys.size()));
    m_index.clear();
    m_index.reserve(keys.size());
    for (const QString &key : keys) {
        m_index.insert(key, int(m_slots.size()));
        m_slots.push_back(Slot{key, 0, 0});
    }
    heightsChanged();
}

int MessageColumn::indexOf(const QString &key) const
{
    return m_index.value(key, -1);
}

qreal MessageColumn::heightOf(int row)
{
    if (const std::optional<qreal> laid = m_rows.laidHeight(row, m_width))
        return *laid;
    return m_rows.estimatedHeight(row, m_width);
}

void MessageColumn::heightsChanged(int row)
{
    if (row >= 0 && row < count()) {
        m_slots[size_t(row)].height = heightOf(row);
        restack(row);
        return;
    }
    for (int i = 0; i < count(); ++i)
        m_slots[size_t(i)].height = heightOf(i);
    restack();
}

void MessageColumn::restack(int from)
{
    qreal top = from > 0 && from <= count()
                    ? m_slots[size_t(from - 1)].top + m_slots[size_t(from - 1)].height
                    : m_lead;
    for (size_t i = size_t(std::max(0, from)); i < m_slots.size(); ++i) {
        m_slots[i].top = top;
        top += m_slots[i].height;
    }
}

void MessageColumn::setWidth(qreal width)
{
    width = std::max<qreal>(1, width);
    if (width == m_width)
        return;
    m_width = width;
    heightsChanged();
}

void MessageColumn::setSpace(qreal lead, qreal trail)
{
    if (lead == m_lead && trail == m_trail)
        return;
    m_lead = lead;
    m_trail = trail;
    restack();
}

void MessageColumn::setViewTop(qreal top)
{
    m_fromEnd = contentHeight() - m_viewHeight - top;
    m_held.reset();
}

void MessageColumn::setFromEnd(qreal fromEnd)
{
    m_fromEnd = fromEnd;
    m_held.reset();
}

qreal MessageColumn::layoutMargin() const
{
    return m_margin ? *m_margin : std::min<qreal>(100, m_viewHeight / 4.0);
}

qreal MessageColumn::contentHeight() const
{
    return (m_slots.empty() ? m_lead : m_slots.back().top + m_slots.back().height) + m_trail;
}

qreal MessageColumn::scrollRange() const
{
    return std::max<qreal>(0, std::ceil(contentHeight() - m_viewHeight));
}

void MessageColumn::clampView()
{
    m_fromEnd = std::clamp<qreal>(m_fromEnd, 0, scrollRange());
}

int MessageColumn::rowAt(qreal y) const
{
    if (m_slots.empty())
        return -1;
    const auto it = std::upper_bound(m_slots.begin(), m_slots.end(), y,
                                     [](qreal at, const Slot &slot) { return at < slot.top; });
    return it == m_slots.begin() ? 0 : int(it - m_slots.begin()) - 1;
}

int MessageColumn::rowUnder(qreal y) const
{
    const int row = rowAt(y);
    if (row < 0)
        return -1;
    const Slot &slot = m_slots[size_t(row)];
    return y >= slot.top && y < slot.top + slot.height ? row : -1;
}

MessageColumn::Anchor MessageColumn::pointAnchor(int row, qreal inRow, qreal viewY) const
{
    Anchor anchor;
    anchor.kind = Anchor::Kind::Point;
    anchor.key = keyAt(row);
    anchor.inRow = inRow;
    anchor.viewY = viewY;
    QPointF origin;
    if (const MarkdownBubbleText *text = m_rows.textOf(row, origin)) {
        const qreal inText = inRow - origin.y();
        if (inText >= 0 && inText < text->size().height())
            anchor.text = text->anchorAt(inText);
    }
    return anchor;
}

MessageColumn::Anchor MessageColumn::captureAnchor(qreal followEnd) const
{
    Anchor anchor;
    if (m_slots.empty() || m_fromEnd <= followEnd)
        return anchor;
    const qreal top = viewTop();
    if (m_keepsStart && top <= 0) {
        anchor.kind = Anchor::Kind::Start;
        return anchor;
    }
    if (m_held && m_fromEnd == m_heldFromEnd && indexOf(m_held->key) >= 0)
        return *m_held;
    // A point on something laid out (and so painted) stays put: the middle of the window, else
    // another point of it.
    std::optional<Anchor> fallback;
    for (const qreal at : {0.5, 0.25, 0.75, 0.0, 1.0}) {
        const qreal viewY =
            std::clamp<qreal>(m_viewHeight * at, 0, std::max<qreal>(0, m_viewHeight - 1));
        const qreal y = top + viewY;
        const int row = rowAt(y);
        if (row < 0)
            continue;
        const Slot &slot = m_slots[size_t(row)];
        // Laid out means its height is its own; where it holds a text, what lies at the point
        // of the text must be laid out too (not a part's estimate).
        Anchor candidate = pointAnchor(row, y - slot.top, viewY);
        const bool laid = candidate.text ? candidate.text->laid
                                         : m_rows.laidHeight(row, m_width).has_value();
        if (laid)
            return candidate;
        if (!fallback)
            fallback = std::move(candidate);
    }
    return fallback ? *fallback : anchor;
}

void MessageColumn::prepareAnchor(const Anchor &anchor)
{
    if (anchor.kind != Anchor::Kind::Point || !anchor.text)
        return;
    const int row = indexOf(anchor.key);
    if (row < 0 || m_rows.laidHeight(row, m_width))
        return;
    // Laid out at another width, the text knows where the anchor lay then, not where it lies
    // now. Laid out at this one with nothing built, it places every part by its estimate (and
    // lets go of what it built at the old width); then the part the anchor lies in is built,
    // so that the anchor's line is found in it.
    constexpr qreal kNowhere = -1e12;
    Slot &slot = m_slots[size_t(row)];
    m_holding.insert(slot.key);
    slot.height = m_rows.layoutRow(row, m_width, kNowhere, kNowhere);
    QPointF origin;
    if (const MarkdownBubbleText *text = m_rows.textOf(row, origin))
        if (const std::optional<qreal> inText = text->yOf(*anchor.text)) {
            const qreal at = origin.y() + *inText;
            slot.height = m_rows.layoutRow(row, m_width, at, at + 1);
        }
    restack(row);
}

void MessageColumn::restoreAnchor(const Anchor &anchor)
{
    switch (anchor.kind) {
    case Anchor::Kind::End: m_fromEnd = 0; return;
    case Anchor::Kind::Start: m_fromEnd = contentHeight() - m_viewHeight; break;
    case Anchor::Kind::Point: {
        const int row = indexOf(anchor.key);
        if (row < 0)
            return;
        const Slot &slot = m_slots[size_t(row)];
        qreal y = slot.top + anchor.inRow;
        QPointF origin;
        if (anchor.text)
            if (const MarkdownBubbleText *text = m_rows.textOf(row, origin))
                if (const std::optional<qreal> inText = text->yOf(*anchor.text))
                    y = slot.top + origin.y() + *inText;
        m_fromEnd = contentHeight() - m_viewHeight - (y - anchor.viewY);
        break;
    }
    }
    clampView();
}

int MessageColumn::layoutRange(qreal from, qreal to)
{
    int changed = -1;
    for (int i = std::max(0, rowAt(from)); i < count(); ++i) {
        Slot &slot = m_slots[size_t(i)];
        if (slot.top >= to)
            break;
        const qreal height = m_rows.layoutRow(i, m_width, from - slot.top, to - slot.top);
        m_holding.insert(slot.key);
        if (height != slot.height) {
            slot.height = height;
            if (changed < 0)
                changed = i;
        }
    }
    return changed;
}

void MessageColumn::releaseFar(qreal from, qreal to)
{
    // As far as a text keeps the parts around what it lays out (MarkdownBubbleText::layout).
    const qreal keep = std::max<qreal>(2000, 2 * (to - from));
    for (auto it = m_holding.begin(); it != m_holding.end();) {
        const int row = indexOf(*it);
        if (row < 0) {
            it = m_holding.erase(it);
            continue;
        }
        const Slot &slot = m_slots[size_t(row)];
        const qreal bottom = slot.top + slot.height;
        if (bottom < from - keep || slot.top > to + keep) {
            m_rows.releaseRow(row);
            it = m_holding.erase(it);
            continue;
        }
        // Near, but outside what was laid out now: what it built elsewhere (a long text's
        // parts at its far end) goes, and nothing is built (the range misses it).
        if (bottom <= from || slot.top >= to)
            m_rows.layoutRow(row, m_width, from - slot.top, to - slot.top);
        ++it;
    }
}

bool MessageColumn::layoutVisible(const Anchor &anchor)
{
    const qreal contentBefore = contentHeight();
    const qreal fromEndBefore = m_fromEnd;
    prepareAnchor(anchor);
    restoreAnchor(anchor);
    const qreal margin = layoutMargin();
    for (int round = 0; round < kLayoutRounds; ++round) {
        const int changed = layoutRange(viewTop() - margin, viewTop() + m_viewHeight + margin);
        if (changed < 0)
            break;
        restack(changed);
        restoreAnchor(anchor);
    }
    releaseFar(viewTop() - margin, viewTop() + m_viewHeight + margin);
    if (anchor.kind == Anchor::Kind::Point) {
        m_held = anchor;
        m_heldFromEnd = m_fromEnd;
    } else {
        m_held.reset();
    }
    return contentHeight() != contentBefore || m_fromEnd != fromEndBefore;
}

bool MessageColumn::layoutBand(qreal from, qreal to)
{
    const int changed = layoutRange(from, to);
    if (changed >= 0)
        restack(changed);
    releaseFar(from, to);
    return changed >= 0;
}

void MessageColumn::syncScrollBar(QScrollBar &bar) const
{
    const int range = int(scrollRange());
    bar.setPageStep(int(m_viewHeight));
    bar.setRange(0, range);
    bar.setValue(range - int(std::round(std::clamp<qreal>(m_fromEnd, 0, range))));
}

void MessageColumn::scrolledTo(const QScrollBar &bar)
{
    const qreal fromEnd = bar.maximum() - bar.value();
    if (fromEnd != m_fromEnd)
        setFromEnd(fromEnd);
}

namespace {

template <typename Text, typename Units>
qreal linesOf(const Text &text, qreal width, qreal charWidth, Units units)
{
    width = std::max<qreal>(1, width);
    qreal lines = 0;
    qreal run = 0;
    const auto endLine = [&] {
        lines += run == 0 ? 0.5 : std::max<qreal>(1, std::ceil(run * charWidth / width));
        run = 0;
    };
    for (const auto c : text) {
        if (c == u'\n')
            endLine();
        else
            run += units(c);
    }
    endLine();
    return lines;
}

} // namespace

qreal MessageColumn::estimatedLines(QStringView text, qreal width, qreal charWidth)
{
    return linesOf(text, width, charWidth,
                   [](QChar c) { return c.unicode() >= 0x1100 ? qreal(2) : qreal(1); });
}

qreal MessageColumn::estimatedLines(std::string_view utf8, qreal width, qreal charWidth)
{
    // A byte a unit: each line's length is its distance to the next line end, found by memchr
    // rather than a step per byte (a long message is estimated at every width it is seen at).
    width = std::max<qreal>(1, width);
    qreal lines = 0;
    size_t at = 0;
    for (;;) {
        const size_t end = utf8.find('\n', at);
        const size_t run = (end == std::string_view::npos ? utf8.size() : end) - at;
        lines += run == 0 ? 0.5 : std::max<qreal>(1, std::ceil(qreal(run) * charWidth / width));
        if (end == std::string_view::npos)
            return lines;
        at = end + 1;
    }
}

MessageColumn::TextMetrics MessageColumn::TextMetrics::of(const MarkdownTheme &theme,
                                                          std::optional<qreal> size)
{
    QFont body;
    body.setFamilies({theme.fontFamily});
    body.setPixelSize(std::max(1, int(qRound(size.value_or(theme.bodySize)))));
    const QFontMetricsF metrics(body);
    return {std::max<qreal>(1, metrics.averageCharWidth()), std::max<qreal>(1, metrics.lineSpacing())};
}

qreal MessageColumn::TextMetrics::height(QStringView text, qreal width) const
{
    return std::ceil(std::max<qreal>(1, estimatedLines(text, width, charWidth)) * lineHeight);
}

qreal MessageColumn::TextMetrics::height(std::string_view utf8, qreal width) const
{
    return std::ceil(std::max<qreal>(1, estimatedLines(utf8, width, charWidth)) * lineHeight);
}

} // namespace vanti::ui
