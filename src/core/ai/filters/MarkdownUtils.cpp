#include "core/ai/filters/MarkdownUtils.h"

#include "core/platform/Log.h"
#include "core/platform/Regex.h"

namespace vanti {

QString MarkdownUtils::cleanCodeBlocks(const QString &text)
{
    if (text.isEmpty())
        return text;
    static const Regex fence(QStringLiteral(
        "```(?:json|xml|javascript|java|swift|dart|kotlin|python|ruby|csharp|cpp|c|php|go|html|"
        "css|yaml|markdown|md|bash|shell|)?(?:\\s*\\n)?([\\s\\S]*?)```"));
    try {
        return fence.replace(text, [](const RegexMatch &m) { return m.captured(1); }).trimmed();
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "Code fence cleaning failed:" << error.message();
        return text;
    }
}

} // namespace vanti
