#include "core/chat/MessageMarkup.h"

#include "core/ai/filters/LivePageExtractor.h"
#include "core/ai/filters/StatusBarExtractor.h"
#include "core/platform/Log.h"
#include "core/platform/Regex.h"
#include "core/platform/Text.h"
#include "core/shell/GlobalLocalizationService.h"

namespace vanti {

namespace {

const QString kDetailsOpen = QStringLiteral("<details>");
const QString kDetailsClose = QStringLiteral("</details>");
const QString kSummaryOpen = QStringLiteral("<summary>");
const QString kSummaryClose = QStringLiteral("</summary>");
const QString kThinkOpen = QStringLiteral("<think>");
const QString kThinkClose = QStringLiteral("</think>");
const QString kAppendedClose = QStringLiteral("\n</details>");

// Whatever can change how the text before it splits, by the sign it starts with.
constexpr QStringView kMarkup[] = {u"<LivePage",   u"</LivePage>",  u"<details>", u"</details>",
                                   u"<summary>",   u"</summary>",   u"<think>",   u"</think>",
                                   u"<statusBar>", u"</statusBar>", u"```",       u"^^"};
constexpr qsizetype kLongestMarkup = 12;

// Where the markup that starts at `at` ends, or -1 when none starts there.
qsizetype markupAt(QStringView text, qsizetype at)
{
    for (const QStringView markup : kMarkup) {
        if (markup[0] == text[at] && text.sliced(at).startsWith(markup))
            return at + markup.size();
    }
    return -1;
}

bool mayStartMarkup(QChar c)
{
    return c == u'<' || c == u'`' || c == u'^';
}

// The "<details>" and "</details>" tags of a text in their order, found in one pass: every step
// of matching and repairing walks this list instead of searching the text again.
struct DetailsTags
{
    struct Tag
    {
        qsizetype at;
        bool open;
    };
    QList<Tag> tags;
    qsizetype opens = 0;

    explicit DetailsTags(QStringView text)
    {
        for (qsizetype pos = text.indexOf(u'<'); pos >= 0; pos = text.indexOf(u'<', pos)) {
            const QStringView rest = text.sliced(pos);
            if (rest.startsWith(kDetailsOpen)) {
                tags.append(Tag{pos, true});
                ++opens;
                pos += kDetailsOpen.size();
            } else if (rest.startsWith(kDetailsClose)) {
                tags.append(Tag{pos, false});
                pos += kDetailsClose.size();
            } else {
                ++pos;
            }
        }
    }

    qsizetype closes() const { return tags.size() - opens; }

    // Appends the closing tags that the text's opening tags lack, to the text and to the list.
    QString repair(const QString &text)
    {
        qsizetype missing = std::max<qsizetype>(opens - closes(), 0);
        // With enough closing tags, an opening tag after the last of them still needs one.
        if (missing == 0 && !tags.isEmpty() && tags.last().open)
            missing = 1;
        QString fixed = text;
        fixed.reserve(text.size() + missing * kAppendedClose.size());
        for (qsizetype i = 0; i < missing; ++i) {
            fixed += kAppendedClose;
            tags.append(Tag{fixed.size() - kDetailsClose.size(), false});
        }
        return fixed;
    }

    // The top-level blocks as pairs of their opening and matching closing tag's positions. A
    // closing tag outside any block is passed over; an opening tag left unmatched ends the
    // list.
    QList<std::pair<qsizetype, qsizetype>> topLevelBlocks() const
    {
        QList<std::pair<qsizetype, qsizetype>> blocks;
        qsizetype depth = 0;
        qsizetype start = 0;
        for (const Tag &tag : tags) {
            if (tag.open) {
                if (depth++ == 0)
                    start = tag.at;
            } else if (depth > 0 && --depth == 0) {
                blocks.append({start, tag.at});
            }
        }
        return blocks;
    }
};

} // namespace

QString MessageMarkup::defaultDetailsSummary()
{
    return currentLocalizations()->isChinese() ? QStringLiteral("详情")
                                               : QStringLiteral("Details tag label");
}

QList<MarkupPiece> MessageMarkup::split(const QString &content)
{
    QList<MarkupPiece> pieces;
    if (LivePageExtractor::hasLivePageTag(content)) {
        for (const Record &part : LivePageExtractor::splitContentWithLivePages(content)) {
            const QString text = json::getString(part, "content");
            if (json::getString(part, "type") == QLatin1String("livepage")) {
                MarkupPiece card;
                card.kind = MarkupPiece::Kind::LivePage;
                card.text = text;
                card.slug = json::getString(part, "slug");
                card.data = json::valueOrNull(part, "data");
                pieces.append(std::move(card));
            } else if (!text.trimmed().isEmpty()) {
                appendDetailsOrThink(pieces, text);
            }
        }
        if (!pieces.isEmpty())
            return pieces;
    }
    appendDetailsOrThink(pieces, content);
    return pieces;
}

qsizetype MessageMarkup::markupEnd(QStringView text)
{
    qsizetype end = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (mayStartMarkup(text[at]))
            end = std::max(end, markupAt(text, at));
    }
    return end;
}

namespace {

// The "^^" at `at` ends a recall marker ("^^recall slice N^^").
bool endsRecallMarker(QStringView text, qsizetype at)
{
    static constexpr QStringView kStart = u"^^recall slice ";
    qsizetype digits = at;
    while (digits > 0 && text[digits - 1].isDigit())
        --digits;
    return digits < at && digits >= kStart.size() &&
           text.sliced(digits - kStart.size(), kStart.size()) == kStart;
}

// Whether blanks and a closing live page tag stand before `at`: a fence there may take the tag
// out of a code fence.
bool followsLivePageClose(QStringView text, qsizetype at)
{
    static constexpr QStringView kClose = u"</LivePage>";
    while (at > 0 && text[at - 1].isSpace())
        --at;
    return text.first(at).endsWith(kClose);
}

} // namespace

MessageMarkup::Growth MessageMarkup::growthOf(const QString &content,
                                              const QList<MarkupPiece> &pieces)
{
    Growth growth;
    const QStringView text(content);
    // Openings that nothing closes leave the text as it is; one that is closed is followed by
    // its closing tag, which counts.
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (!mayStartMarkup(text[at]))
            continue;
        const qsizetype end = markupAt(text, at);
        if (end < 0)
            continue;
        const QStringView token = text.sliced(at, end - at);
        if (token == u"<LivePage")
            growth.livePageOpening = true;
        else if (token != u"<statusBar>" && (token != u"```" || followsLivePageClose(text, at)))
            growth.verbatimFrom = std::max(growth.verbatimFrom, end);
    }
    if (pieces.isEmpty())
        return growth;
    // (A thinking block before the last piece may belong to another part of the text: a live
    // page tag cuts the text in parts even when it is shown as text.)
    const MarkupPiece &last = pieces.constLast();
    if (last.kind == MarkupPiece::Kind::Markdown) {
        growth.statusBarOpen = last.text.contains(QLatin1String("<statusBar>"));
        growth.thinkingDecided = last.text.contains(kThinkClose);
    }
    return growth;
}

std::optional<QList<MarkupPiece>> MessageMarkup::splitContinued(const QList<MarkupPiece> &pieces,
                                                                const QString &previous,
                                                                const QString &content,
                                                                Growth &growth)
{
    if (pieces.isEmpty() || content.size() <= previous.size() ||
        !QStringView(content).startsWith(previous))
        return std::nullopt;
    const MarkupPiece &lastPiece = pieces.constLast();
    const bool thinking = lastPiece.kind == MarkupPiece::Kind::Think && lastPiece.thinking;
    if (!thinking && (lastPiece.kind != MarkupPiece::Kind::Markdown || lastPiece.text.isEmpty()))
        return std::nullopt;
    // A closing details tag at the end of the piece is one the repair added for a block left
    // open (the plain text cannot hold one): the added text would go before it.
    if (lastPiece.text.endsWith(kDetailsClose))
        return std::nullopt;
    // The previous text ends in what its last piece holds as it is: the piece reaches the end
    // (a closing tag would have ended it), and the blanks after it, trimmed off a Markdown
    // piece, come back between (past a block taken out they were not there).
    qsizetype textEnd = previous.size();
    while (textEnd > 0 && previous[textEnd - 1].isSpace())
        --textEnd;
    if (textEnd == 0 || textEnd <= growth.verbatimFrom)
        return std::nullopt;

    // The markup in what was added (and across the seam) must leave what stands before it as
    // it is, and go into the last piece as text.
    Growth grown = growth;
    const QStringView text(content);
    for (qsizetype at = std::max<qsizetype>(0, previous.size() - kLongestMarkup + 1);
         at < text.size(); ++at) {
        if (!mayStartMarkup(text[at]))
            continue;
        const qsizetype end = markupAt(text, at);
        if (end <= previous.size())
            continue;
        const QStringView token = text.sliced(at, end - at);
        if (token == u"<LivePage") {
            grown.livePageOpening = true; // a tag once something closes it
        } else if (token == u"</LivePage>") {
            if (grown.livePageOpening)
                return std::nullopt;
        } else if (token == u"```") {
            if (followsLivePageClose(text, at))
                return std::nullopt;
        } else if (token == kDetailsOpen || token == kDetailsClose) {
            return std::nullopt;
        } else if (token == kSummaryOpen || token == kSummaryClose) {
            // Only a details block reads them.
        } else if (thinking) {
            // The thought is taken as it is, up to its closing tag.
            if (token == kThinkClose)
                return std::nullopt;
        } else if (token == kThinkOpen) {
            if (!grown.thinkingDecided)
                return std::nullopt;
        } else if (token == kThinkClose) {
            grown.thinkingDecided = true;
        } else if (token == u"<statusBar>") {
            grown.statusBarOpen = true;
        } else if (token == u"</statusBar>") {
            if (grown.statusBarOpen)
                return std::nullopt;
        } else if (token == u"^^") {
            if (endsRecallMarker(text, at))
                return std::nullopt;
        }
    }

    QList<MarkupPiece> continued = pieces;
    MarkupPiece &last = continued.last();
    const QStringView added = text.sliced(previous.size());
    if (thinking) {
        last.text += added;
    } else {
        // The piece was trimmed: the blanks at the end of the previous text come back between.
        last.text += QStringView(previous).sliced(textEnd);
        last.text += added;
        qsizetype end = last.text.size();
        while (end > 0 && last.text[end - 1].isSpace())
            --end;
        last.text.truncate(end);
    }
    growth = grown;
    return continued;
}

void MessageMarkup::appendDetailsOrThink(QList<MarkupPiece> &pieces, const QString &text)
{
    if (text.contains(kDetailsOpen))
        appendDetails(pieces, text);
    else
        appendThink(pieces, text);
}

QString MessageMarkup::fixIncompleteDetailsTags(const QString &text)
{
    DetailsTags tags(text);
    return tags.repair(text);
}

qsizetype MessageMarkup::findMatchingDetailsEnd(const QString &text, qsizetype openIndex)
{
    const qsizetype from = openIndex + kDetailsOpen.size();
    if (from > text.size())
        return -1;
    // The tags after the opening one, with it counted as open.
    const DetailsTags tags(QStringView(text).sliced(from));
    int depth = 1;
    for (const DetailsTags::Tag &tag : tags.tags) {
        if (tag.open)
            ++depth;
        else if (--depth == 0)
            return from + tag.at;
    }
    return -1;
}

QList<MessageMarkup::DetailsBlock> MessageMarkup::parseDetailsBlocks(const QString &text)
{
    return detailsBlocks(text, DetailsTags(text).topLevelBlocks());
}

QList<MessageMarkup::DetailsBlock>
MessageMarkup::detailsBlocks(const QString &text,
                             const QList<std::pair<qsizetype, qsizetype>> &tagPairs)
{
    QList<DetailsBlock> blocks;
    for (const auto &[start, close] : tagPairs) {
        const qsizetype innerStart = start + kDetailsOpen.size();
        const QString inner = text.mid(innerStart, close - innerStart);
        DetailsBlock block;
        block.start = start;
        block.end = close + kDetailsClose.size();
        const qsizetype summaryOpen = inner.indexOf(kSummaryOpen);
        const qsizetype summaryClose = inner.indexOf(kSummaryClose);
        if (summaryOpen >= 0 && summaryClose >= 0) {
            const qsizetype summaryStart = summaryOpen + kSummaryOpen.size();
            if (summaryClose < summaryStart) {
                block.contradictory = true;
                block.content = text.mid(start, block.end - start);
            } else {
                block.summary = inner.mid(summaryStart, summaryClose - summaryStart);
                block.content = inner.mid(summaryClose + kSummaryClose.size());
            }
        } else {
            block.summary = defaultDetailsSummary();
            block.content = inner;
        }
        blocks.append(std::move(block));
    }
    return blocks;
}

void MessageMarkup::appendDetails(QList<MarkupPiece> &pieces, const QString &text)
{
    DetailsTags tags(text);
    const QString repaired = tags.repair(text);
    const QList<DetailsBlock> blocks = detailsBlocks(repaired, tags.topLevelBlocks());
    if (blocks.isEmpty()) {
        appendThink(pieces, repaired);
        return;
    }
    qsizetype pos = 0;
    for (const DetailsBlock &block : blocks) {
        const QString before = repaired.mid(pos, block.start - pos);
        if (!before.trimmed().isEmpty())
            appendThink(pieces, before);
        if (block.contradictory) {
            appendMarkdown(pieces, block.content);
        } else {
            MarkupPiece details;
            details.kind = MarkupPiece::Kind::Details;
            details.summary = block.summary;
            details.text = block.content;
            pieces.append(std::move(details));
        }
        pos = block.end;
    }
    const QString after = repaired.mid(pos);
    if (!after.trimmed().isEmpty())
        appendThink(pieces, after);
}

void MessageMarkup::appendThink(QList<MarkupPiece> &pieces, const QString &text)
{
    const qsizetype open = text.indexOf(kThinkOpen);
    if (open < 0) {
        appendMarkdown(pieces, text);
        return;
    }
    const qsizetype thinkStart = open + kThinkOpen.size();
    const qsizetype close = text.indexOf(kThinkClose);
    if (close >= 0 && close < thinkStart) {
        // The first closing tag stands before the first opening one: no block can be cut out
        // of that, so the text is shown as it is.
        appendMarkdown(pieces, text);
        return;
    }
    MarkupPiece think;
    think.kind = MarkupPiece::Kind::Think;
    QString tail;
    if (close >= 0) {
        think.text = text.mid(thinkStart, close - thinkStart);
        tail = text.mid(close + kThinkClose.size());
    } else {
        think.text = text.mid(thinkStart);
        think.thinking = true;
    }
    const QString before = text.left(open);
    if (!before.isEmpty())
        appendMarkdown(pieces, before);
    pieces.append(std::move(think));
    if (!tail.isEmpty())
        appendMarkdown(pieces, tail);
}

void MessageMarkup::appendMarkdown(QList<MarkupPiece> &pieces, const QString &text)
{
    MarkupPiece markdown;
    markdown.text = prepareMarkdown(text);
    pieces.append(std::move(markdown));
}

QString MessageMarkup::prepareMarkdown(const QString &text)
{
    return replaceRecallMarkers(StatusBarExtractor::removeStatusBarTags(text));
}

QString MessageMarkup::replaceRecallMarkers(const QString &text)
{
    if (!text.contains(QLatin1String("^^recall slice ")))
        return text;
    static const Regex marker(QStringLiteral("\\^\\^recall slice (\\d+)\\^\\^"));
    static const QChar superscripts[] = {u'¹', u'²', u'³', u'⁴', u'⁵', u'⁶', u'⁷', u'⁸', u'⁹'};
    try {
        return marker.replace(text, [](const RegexMatch &m) {
            const QString digits = m.captured(1);
            bool ok = false;
            const qlonglong n = digits.toLongLong(&ok);
            if (ok && n >= 1 && n <= 9)
                return QString(superscripts[n - 1]);
            return digits;
        });
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "Recall marker replacement failed:" << error.message();
        return text;
    }
}

} // namespace vanti
