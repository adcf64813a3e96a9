#include "core/chat/MessageMarkup.h"

#include "core/ai/filters/StatusBarExtractor.h"
#include "core/livepages/LivePageExtractor.h"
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

void MessageMarkup::appendDetailsOrThink(QList<MarkupPiece> &pieces, const QString &text)
{
    if (text.contains(kDetailsOpen))
        appendDetails(pieces, text);
    else
        appendThink(pieces, text);
}

QString MessageMarkup::fixIncompleteDetailsTags(const QString &text)
{
    QString fixed = text;
    const qsizetype opens = text.count(kDetailsOpen);
    const qsizetype closes = text.count(kDetailsClose);
    for (qsizetype i = closes; i < opens; ++i)
        fixed += QStringLiteral("\n</details>");
    // An opening tag with no closing tag after it (the closing tags all stand before it) gets
    // one more at the end.
    qsizetype pos = 0;
    while (pos < fixed.size()) {
        const qsizetype open = fixed.indexOf(kDetailsOpen, pos);
        if (open < 0)
            break;
        const qsizetype close = fixed.indexOf(kDetailsClose, open);
        if (close < 0) {
            fixed += QStringLiteral("\n</details>");
            break;
        }
        pos = close + kDetailsClose.size();
    }
    return fixed;
}

qsizetype MessageMarkup::findMatchingDetailsEnd(const QString &text, qsizetype openIndex)
{
    qsizetype pos = openIndex + kDetailsOpen.size();
    int depth = 1;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(kDetailsOpen, pos);
        const qsizetype close = text.indexOf(kDetailsClose, pos);
        if (close < 0)
            return -1;
        if (open < 0 || close < open) {
            if (depth == 1)
                return close;
            --depth;
            pos = close + kDetailsClose.size();
        } else {
            ++depth;
            pos = open + kDetailsOpen.size();
        }
    }
    return -1;
}

QList<MessageMarkup::DetailsBlock> MessageMarkup::parseDetailsBlocks(const QString &text)
{
    QList<DetailsBlock> blocks;
    qsizetype pos = 0;
    while (true) {
        const qsizetype start = text.indexOf(kDetailsOpen, pos);
        if (start < 0)
            break;
        const qsizetype close = findMatchingDetailsEnd(text, start);
        if (close < 0)
            break;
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
        pos = close + kDetailsClose.size();
    }
    return blocks;
}

void MessageMarkup::appendDetails(QList<MarkupPiece> &pieces, const QString &text)
{
    const QString repaired = fixIncompleteDetailsTags(text);
    const QList<DetailsBlock> blocks = parseDetailsBlocks(repaired);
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
