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

Record StatusBarExtractor::extractFromText(const QString &content)
{
    Record fields = Record::object();
    const QString cleaned = MarkdownUtils::cleanCodeBlocks(content);
    const std::optional<MarkupScan::Block> block = MarkupScan::firstBlock(cleaned, kBlock);
    if (!block)
        return fields;
    const QStringView inner =
        QStringView(cleaned).sliced(block->bodyStart, block->bodyEnd - block->bodyStart).trimmed();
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

Record StatusBarExtractor::Reader::read(const QString &content)
{
    // Without code fences the text is read as it is: its first block starts at its first
    // opening tag and ends at the first closing tag after it, and once closed it stays.
    const QStringView text(content);
    const bool continues = m_valid && text.size() >= m_text.size() && text.startsWith(m_text);
    const qsizetype seam =
        continues ? std::max<qsizetype>(0, m_text.size() - kBlock.close.size()) : 0;
    if (!continues || MarkupScan::indexOf(text, kCodeFence, seam) >= 0) {
        m_valid = MarkupScan::indexOf(text, kCodeFence, 0) < 0;
        m_text = content;
        m_fields = extractFromText(content);
        if (m_valid) {
            m_open = MarkupScan::indexOf(text, kBlock.open, 0);
            m_closed = m_open >= 0 &&
                       MarkupScan::indexOf(text, kBlock.close, m_open + kBlock.open.size()) >= 0;
        }
        return m_fields;
    }
    m_text = content;
    if (m_closed)
        return m_fields;
    if (m_open < 0)
        m_open = MarkupScan::indexOf(text, kBlock.open, seam);
    if (m_open >= 0 &&
        MarkupScan::indexOf(text, kBlock.close, std::max(seam, m_open + kBlock.open.size())) >= 0) {
        m_closed = true;
        m_fields = extractFromText(content);
    }
    return m_fields;
}

} // namespace vanti
