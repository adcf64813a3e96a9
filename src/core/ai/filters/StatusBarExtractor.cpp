#include "core/ai/filters/StatusBarExtractor.h"

#include "core/ai/filters/MarkdownUtils.h"
#include "core/platform/MarkupScan.h"
#include "core/platform/Text.h"

namespace vanti {

namespace {

// A block is <statusBar>[\s\S]*?</statusBar>, a field <([^>]+)>([\s\S]*?)</\1>: both read by
// scans linear in the text, since the reply streams in and is read again at every stored write.
const MarkupScan::Tags kBlock{u"<statusBar>", u"</statusBar>"};
constexpr QStringView kCodeFence = u"```";

} // namespace

QString StatusBarExtractor::removeStatusBarTags(const QString &text)
{
    if (text.isEmpty())
        return text;
    return MarkupScan::removeBlocks(text, kBlock).trimmed();
}

Record StatusBarExtractor::extractFromMessages(const QList<Record> &messages)
{
    if (messages.isEmpty())
        return Record::object();
    const Record &last = messages.constLast();
    QString content;
    if (last.is_object()) {
        const auto it = last.find("content");
        if (it != last.end())
            content = json::toText(*it);
    }
    return extractFromText(content);
}

namespace {

Record fieldsOf(QStringView inner)
{
    Record fields = Record::object();
    inner = inner.trimmed();
    MarkupScan::forEachElement(
        inner, MarkupScan::Names::anyText(), [&](const MarkupScan::Element &field) {
            const QString name =
                inner.sliced(field.nameStart, field.nameEnd - field.nameStart).trimmed().toString();
            const QString value =
                inner.sliced(field.bodyStart, field.bodyEnd - field.bodyStart).trimmed().toString();
            if (!name.isEmpty() && !value.isEmpty())
                fields[toStd(name)] = toStd(value); // a repeated name keeps its first position
            return true;
        });
    return fields;
}

} // namespace

Record StatusBarExtractor::extractFromText(const QString &content)
{
    const QString cleaned = MarkdownUtils::cleanCodeBlocks(content);
    const std::optional<MarkupScan::Block> block = MarkupScan::firstBlock(cleaned, kBlock);
    if (!block)
        return Record::object();
    return fieldsOf(
        QStringView(cleaned).sliced(block->bodyStart, block->bodyEnd - block->bodyStart));
}

void StatusBarExtractor::Reader::restart()
{
    m_fields = Record::object();
    m_final = false;
    m_ticks.clear();
    m_ticksRead = 0;
    m_next = 0;
    m_blanksRead = -1;
    m_lastLineFeed = -1;
    m_cleaned.clear();
    m_copied = 0;
    m_open = -1;
    m_cleanedRead = 0;
    m_restFor = -1;
}

bool StatusBarExtractor::Reader::takeOutFences(QStringView text)
{
    // The places of "```" (they may overlap) added since the last read.
    for (qsizetype at = text.indexOf(kCodeFence, std::max<qsizetype>(0, m_ticksRead - 2)); at >= 0;
         at = text.indexOf(kCodeFence, at + 1)) {
        if (m_ticks.empty() || at > m_ticks.back())
            m_ticks.push_back(at);
    }
    m_ticksRead = text.size();
    // A fence is taken out, as cleanCodeBlocks does, once its body start is settled and its
    // closing fence has come: then nothing after it changes what it gave.
    bool moved = false;
    while (m_next < m_ticks.size()) {
        const qsizetype start = m_ticks[m_next];
        if (start < m_copied) {
            ++m_next;
            m_blanksRead = -1;
            continue;
        }
        bool settled = false;
        qsizetype body = MarkdownUtils::fenceLanguageEnd(text, start + 3, &settled);
        if (!settled)
            break;
        if (m_blanksRead < body) {
            m_blanksRead = body;
            m_lastLineFeed = -1;
        }
        while (m_blanksRead < text.size() && MarkdownUtils::isFenceBlank(text[m_blanksRead])) {
            if (text[m_blanksRead] == u'\n')
                m_lastLineFeed = m_blanksRead;
            ++m_blanksRead;
        }
        if (m_blanksRead == text.size())
            break; // the blanks may go on to another line feed
        if (m_lastLineFeed >= 0)
            body = m_lastLineFeed + 1;
        const auto close =
            std::lower_bound(m_ticks.begin() + qsizetype(m_next) + 1, m_ticks.end(), body);
        if (close == m_ticks.end())
            break; // no closing fence yet: until one comes the text stays as it is
        m_cleaned += text.sliced(m_copied, start - m_copied);
        m_cleaned += text.sliced(body, *close - body);
        m_copied = *close + 3;
        m_next = size_t(std::lower_bound(close, m_ticks.end(), m_copied) - m_ticks.begin());
        m_blanksRead = -1;
        moved = true;
    }
    return moved;
}

namespace {

// The cleaned text as the reader holds it: the part cleaned for good, then the text after it
// as it stands. Every position the reader keeps is a position in this joined text, and every
// search and every slice of it goes through here, so that a tag or a body that spans the seam
// (a tag whose middle was a fence taken out) is read as one.
class JoinedText
{
public:
    JoinedText(QStringView head, QStringView tail) : m_head(head), m_tail(tail) {}

    qsizetype size() const { return m_head.size() + m_tail.size(); }
    qsizetype headSize() const { return m_head.size(); }

    // The first `needle` at or after `from`, -1 when there is none.
    qsizetype indexOf(QStringView needle, qsizetype from) const
    {
        from = std::max<qsizetype>(from, 0);
        if (from < m_head.size()) {
            const qsizetype at = m_head.indexOf(needle, from);
            if (at >= 0)
                return at;
            // Across the seam: the needle's start in the head's last characters.
            const qsizetype seamStart = std::max(from, m_head.size() - needle.size() + 1);
            const QString seam =
                slice(seamStart, std::min(size(), m_head.size() + needle.size() - 1));
            const qsizetype inSeam = seam.indexOf(needle);
            if (inSeam >= 0)
                return seamStart + inSeam;
            from = m_head.size();
        }
        if (from - m_head.size() > m_tail.size())
            return -1;
        const qsizetype at = m_tail.indexOf(needle, from - m_head.size());
        return at < 0 ? -1 : m_head.size() + at;
    }

    // The characters [from, to).
    QString slice(qsizetype from, qsizetype to) const
    {
        Q_ASSERT(0 <= from && from <= to && to <= size());
        QString out;
        out.reserve(to - from);
        if (from < m_head.size())
            out += m_head.sliced(from, std::min(to, m_head.size()) - from);
        if (to > m_head.size()) {
            const qsizetype tailFrom = std::max(from, m_head.size()) - m_head.size();
            out += m_tail.sliced(tailFrom, to - m_head.size() - tailFrom);
        }
        return out;
    }

private:
    QStringView m_head;
    QStringView m_tail;
};

} // namespace

Record StatusBarExtractor::Reader::read(const QString &content)
{
    const QStringView text(content);
    if (!m_valid || text.size() < m_text.size() || !text.startsWith(m_text))
        restart();
    m_valid = true;
    m_text = content;
    if (m_final)
        return m_fields;
    takeOutFences(text);
    const JoinedText cleaned(m_cleaned, text.sliced(m_copied));
    const qsizetype cleanedSize = cleaned.headSize();
    const qsizetype openSize = kBlock.open.size();
    const qsizetype closeSize = kBlock.close.size();

    // What lies in m_cleaned is found for good.
    if (m_open < 0) {
        const qsizetype at = QStringView(m_cleaned).indexOf(
            kBlock.open, std::max<qsizetype>(0, m_cleanedRead - openSize + 1));
        m_open = at;
        m_cleanedRead = at >= 0 ? at + openSize : cleanedSize;
    }
    if (m_open >= 0) {
        const qsizetype close = QStringView(m_cleaned).indexOf(
            kBlock.close, std::max(m_open + openSize, m_cleanedRead - closeSize + 1));
        if (close >= 0) {
            m_fields = fieldsOf(
                QStringView(m_cleaned).sliced(m_open + openSize, close - m_open - openSize));
            m_final = true;
            return m_fields;
        }
        m_cleanedRead = cleanedSize;
    }

    // Past m_cleaned the text may still change where a fence is left open; what was found
    // there holds as long as m_copied stays.
    if (m_restFor != m_copied) {
        m_restFor = m_copied;
        m_restOpen = m_restClose = -1;
        m_restRead = cleanedSize;
        m_fields = Record::object();
    }
    if (m_open < 0 && m_restOpen < 0) {
        m_restOpen = cleaned.indexOf(kBlock.open, m_restRead - openSize + 1);
        if (m_restOpen < 0) {
            m_restRead = cleaned.size();
            return m_fields;
        }
        m_restRead = m_restOpen + openSize;
    }
    const qsizetype opened = m_open >= 0 ? m_open : m_restOpen;
    if (m_restClose < 0) {
        m_restClose = cleaned.indexOf(kBlock.close,
                                      std::max(opened + openSize, m_restRead - closeSize + 1));
        if (m_restClose < 0) {
            m_restRead = cleaned.size();
            return m_fields;
        }
        // The block as the cleaned text holds it now.
        m_fields = fieldsOf(cleaned.slice(opened + openSize, m_restClose));
        // Before the next fence nothing can change it.
        const qsizetype end = m_copied + (m_restClose + closeSize - cleanedSize);
        m_final = m_next >= m_ticks.size() || m_ticks[m_next] >= end;
    }
    return m_fields;
}

} // namespace vanti
