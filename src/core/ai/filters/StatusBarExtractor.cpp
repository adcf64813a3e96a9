#include "core/ai/filters/StatusBarExtractor.h"

#include "core/ai/filters/MarkdownUtils.h"
#include "core/platform/MarkupScan.h"
#include "core/platform/Text.h"

namespace vanti {

namespace {

// A block is <statusBar>[\s\S]*?</statusBar>, a field <([^>]+)>([\s\S]*?)</\1>: both read by
// scans linear in the text, since the reply streams in and is read again at every stored write.
const MarkupScan::Tags kBlock{u"<statusBar>", u"</statusBar>"};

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
    MarkupScan::forEachElement(inner, MarkupScan::Names::anyText(),
                               [&](const MarkupScan::Element &field) {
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

} // namespace vanti
