#include "core/ai/filters/StatusBarExtractor.h"

#include "core/ai/filters/MarkdownUtils.h"
#include "core/platform/Log.h"
#include "core/platform/Regex.h"
#include "core/platform/Text.h"

namespace vanti {

QString StatusBarExtractor::removeStatusBarTags(const QString &text)
{
    if (text.isEmpty())
        return text;
    static const Regex block(QStringLiteral("<statusBar>[\\s\\S]*?</statusBar>"));
    try {
        return block.remove(text).trimmed();
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "Status bar removal failed:" << error.message();
        return text.trimmed();
    }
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
    static const Regex block(QStringLiteral("<statusBar>([\\s\\S]*?)</statusBar>"));
    static const Regex field(QStringLiteral("<([^>]+)>([\\s\\S]*?)</\\1>"));
    Record fields = Record::object();
    try {
        const QString cleaned = MarkdownUtils::cleanCodeBlocks(content);
        const std::optional<RegexMatch> found = block.match(cleaned);
        if (!found)
            return fields;
        const QString inner = found->capturedView(1).trimmed().toString();
        field.forEachMatch(inner, [&fields](const RegexMatch &m) {
            const QString name = m.capturedView(1).trimmed().toString();
            const QString value = m.capturedView(2).trimmed().toString();
            if (!name.isEmpty() && !value.isEmpty())
                fields[toStd(name)] = toStd(value); // a repeated name keeps its first position
            return true;
        });
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "Status bar reading failed:" << error.message();
    }
    return fields;
}

} // namespace vanti
