/*
 * Scans a reply for details blocks and drops those that contain the marker, returning the input
 * unchanged if the regex fails.
 */
#include "core/ai/filters/CotFilter.h"

#include "core/platform/Log.h"
#include "core/platform/MarkupScan.h"
#include "core/platform/Regex.h"

namespace vanti {

QString filterCotDetails(const QString &text)
{
    if (text.isEmpty())
        return text;
    // <details[^>]*>.*?</details>, any letter case, read by a scan linear in the text.
    static const MarkupScan::Tags details{u"<details", u"</details>", true, Qt::CaseInsensitive};
    static const Regex marker(QStringLiteral("<fakecot\\s*/?>"), Regex::CaseInsensitive);
    const QStringView view(text);
    try {
        // The offsets of a block refer to the original text, which the view covers.
        // "A<details><fakecot/>x</details>B" gives "AB"; without the marker the block is put back
        // as it was.
        return MarkupScan::replaceBlocks(text, details, [&view](const MarkupScan::Block &found) {
            const QStringView block = view.sliced(found.start, found.end - found.start);
            return marker.contains(block) ? QString() : block.toString();
        });
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "Chain-of-thought filter failed:" << error.message();
        return text;
    }
}

} // namespace vanti
