/*
 * Fills the numbered moment placeholders of a prompt with rendered moments, then hands the text to
 * PromptTemplates::evalWithTime() with the caller's values. The placeholders are collected from
 * the text as given, before anything is replaced, and each asks for its own number of items, so
 * one prompt may hold lists of different lengths. Nothing is kept between calls.
 */
#include "core/chat/MomentPromptItems.h"

#include "core/platform/Text.h"

namespace vanti {

namespace {

const QLatin1String kPlaceholderStart("{{moment_items_");

struct Placeholder
{
    QString text;
    int count;
};

// The placeholders of the text, left to right: the start, one or more ASCII digits, "}}".
QList<Placeholder> placeholdersOf(const QString &text)
{
    QList<Placeholder> found;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(kPlaceholderStart, from);
        if (start < 0)
            break;
        qsizetype end = start + kPlaceholderStart.size();
        while (end < text.size() && text[end] >= u'0' && text[end] <= u'9')
            ++end;
        // For "{{moment_items_12}}" at position 0 the start takes 15 characters, end stops at 17
        // and digits is 2.
        const qsizetype digits = end - start - kPlaceholderStart.size();
        if (digits > 0 && QStringView(text).mid(end, 2) == QLatin1String("}}")) {
            // A number too large for an int leaves ok false, and the placeholder then asks for 1
            // item.
            bool ok = false;
            const int count =
                QStringView(text).mid(start + kPlaceholderStart.size(), digits).toInt(&ok);
            found.append({text.mid(start, end + 2 - start), ok ? count : 1});
            from = end + 2;
        } else {
            // Only one character is skipped, so a valid placeholder that begins inside a broken
            // one is still found.
            from = start + 1;
        }
    }
    return found;
}

} // namespace

QString MomentPromptItems::momentItem(const Record &moment, bool chinese)
{
    QString item = json::getString(moment, "content");
    const QString timestamp = json::getString(moment, "timestamp");
    if (!timestamp.isEmpty())
        item += (chinese ? QStringLiteral("(发布时间: ") : QStringLiteral("(Published time: ")) +
                timestamp + QLatin1Char(')');
    const auto images = moment.is_object() ? moment.find("images") : moment.end();
    if (moment.is_object() && images != moment.end() && images->is_array() && !images->empty()) {
        const QString n = QString::number(images->size());
        item += chinese ? QStringLiteral("[包含") + n + QStringLiteral("张图片]")
                        : QStringLiteral("[Contains ") + n + QStringLiteral(" images]");
    }
    return item;
}

QStringList MomentPromptItems::getMomentItems(const QList<Record> &moments, int count,
                                              bool chinese)
{
    QStringList items;
    // A count of 0 gives an empty list, which turns the placeholder into empty text; too few
    // moments give a shorter list.
    for (qsizetype i = 0; i < moments.size() && i < count; ++i)
        items << momentItem(moments[i], chinese);
    return items;
}

QString MomentPromptItems::processPromptWithMomentItems(const QString &text,
                                                        const TemplateValues &values,
                                                        const QList<Record> &moments, bool chinese)
{
    QString working = text;
    for (const Placeholder &placeholder : placeholdersOf(text)) {
        const QStringList items = getMomentItems(moments, placeholder.count, chinese);
        QStringList lines;
        for (qsizetype i = 0; i < items.size(); ++i)
            lines << QString::number(i + 1) + QStringLiteral(". ") + items[i];
        // replace() swaps every occurrence at once, so a placeholder used twice is filled in on
        // its first pass.
        working.replace(placeholder.text, lines.join(u'\n'));
    }
    return PromptTemplates::evalWithTime(working, values);
}

} // namespace vanti
