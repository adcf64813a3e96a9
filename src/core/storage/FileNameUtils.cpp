/*
 * Builds the name in one pass over the text, then trims its ends and replaces results that cannot
 * name a file.
 */
#include "core/storage/FileNameUtils.h"

namespace vanti {

QString FileNameUtils::sanitizeFileName(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    bool lastWasUnderscore = false;
    // For example "a / b?.txt" becomes "a_b_.txt": the three units between a and b share one "_".
    // A character outside the 16-bit range is two units and so also gives a single "_".
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                          (u >= u'0' && u <= u'9') || u == u'.' || (u >= 0x4E00 && u <= 0x9FA5);
        if (keep) {
            out += c;
            lastWasUnderscore = false;
        } else if (!lastWasUnderscore) {
            // "_" itself, and every replaced unit, collapse into one "_".
            out += QLatin1Char('_');
            lastWasUnderscore = true;
        }
    }
    while (out.startsWith(QLatin1Char('_')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('_')))
        out.chop(1);
    // "." and ".." name folders, not files.
    if (out.isEmpty() || out.count(QLatin1Char('.')) == out.size())
        return QStringLiteral("unnamed_file");
    return out;
}

} // namespace vanti
