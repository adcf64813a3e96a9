#include "core/livepages/LivePageExtractor.h"

#include "core/platform/Log.h"
#include "core/platform/Regex.h"

namespace vanti {

QString LivePageExtractor::removeLivePageTags(const QString &text)
{
    if (text.isEmpty())
        return text;
    static const Regex tag(
        QStringLiteral("<LivePage\\s+slug=\"[^\"]+\"\\s*>[\\s\\S]*?</LivePage>"));
    try {
        return tag.remove(text).trimmed();
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "Live page tag removal failed:" << error.message();
        return text.trimmed();
    }
}

} // namespace vanti
