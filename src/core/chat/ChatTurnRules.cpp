/*
 * Works out what a chat turn stores, shows and sends from JSON records and a few plain values,
 * keeping no state between calls. Lookups check the shape of what they read, so a missing or
 * mistyped field mostly ends in a default instead of an error; an unreadable temperature is the
 * exception and throws. The sentinel test underlies both the filtering of messages and the
 * greeting decision. One function edits its argument, taking a leading assistant row out of the
 * caller's context; the others return new values.
 */
#include "core/chat/ChatTurnRules.h"

#include "core/ai/ContextRows.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Regex.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/RoleGreetings.h"

#include <algorithm>

namespace vanti {

using context_rows::hasMember;
using context_rows::textAt;

const QString ChatTurnRules::continueSentinel = QStringLiteral("<Continue the Chat/>");
const QString ChatTurnRules::deepSeekApiRoot = QStringLiteral("https://api.deepseek.com/");

namespace {

// The code point of UTF-8 text that begins at `at`, and its length (a stray byte stands for
// itself).
std::pair<char32_t, size_t> codePointAt(std::string_view text, size_t at)
{
    // Plain char may be signed, so without the cast a lead byte such as 0xE3 could compare as
    // negative and count as ASCII.
    const auto byte = [&](size_t i) { return uchar(text[i]); };
    const uchar lead = byte(at);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || at + length > text.size())
        return {lead, 1};
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for two, three or
    // four bytes. The ideographic space E3 80 80 gives 3, then 0xC0, then 0x3000, which the
    // trimming recognises as a blank.
    char32_t code = lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return {lead, 1};
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    return {code, length};
}

// Where the code point that ends at `end` begins.
size_t codePointStart(std::string_view text, size_t end)
{
    // Needs end > 0. Steps back over at most three continuation bytes, then decodes forwards: if
    // the length found there does not reach exactly to `end`, the last byte stands alone, so a
    // backward scan still moves by at least one byte.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (uchar(text[start]) & 0xC0) == 0x80)
        --start;
    return codePointAt(text, start).second == end - start ? start : end - 1;
}

} // namespace

bool ChatTurnRules::isContinueMessage(const Record &message)
{
    const auto content = message.is_object() ? message.find("content") : message.end();
    if (content == message.end() || !content->is_string())
        return false;
    // The stored text, trimmed as QString::trimmed() does, compared without decoding it: a
    // reply of megabytes costs what its blanks at the ends cost.
    const std::string_view text = content->get_ref<const std::string &>();
    // The half-open range [from, to) shrinks from both ends. Text that is empty or all blanks
    // leaves it empty, which does not equal the sentinel.
    size_t from = 0;
    size_t to = text.size();
    while (from < to) {
        const auto [code, length] = codePointAt(text, from);
        if (!QChar::isSpace(code))
            break;
        from += length;
    }
    while (to > from) {
        const size_t start = codePointStart(text, to);
        if (!QChar::isSpace(codePointAt(text, start).first))
            break;
        to = start;
    }
    static const std::string sentinel = continueSentinel.toStdString();
    return text.substr(from, to - from) == sentinel;
}

QList<Record> ChatTurnRules::filterContinueMessages(const QList<Record> &messages)
{
    // Most lists hold none: they are handed on as they are, without a copy of their (long) texts.
    if (std::none_of(messages.cbegin(), messages.cend(), isContinueMessage))
        return messages;
    QList<Record> out;
    // An upper bound, since at least one message is dropped from here on.
    out.reserve(messages.size());
    for (const Record &message : messages) {
        if (!isContinueMessage(message))
            out.append(message);
    }
    return out;
}

QString ChatTurnRules::userContent(const QString &text, const QStringList &imageReferences)
{
    if (imageReferences.isEmpty())
        return text;
    QStringList lines;
    for (const QString &reference : imageReferences)
        lines << QStringLiteral("![Image](") + reference + u')';
    // "Hi" with a.png and b.png becomes "Hi", a blank line, "![Image](a.png)" and
    // "![Image](b.png)"; with empty text the result starts at the first picture.
    return (text.isEmpty() ? QString() : text + QStringLiteral("\n\n")) + lines.join(u'\n');
}

Record ChatTurnRules::userMessage(const QString &text, const QStringList &imageReferences,
                                  const QString &timestamp)
{
    Record message{{"role", "user"},
                   {"content", toStd(userContent(text, imageReferences))},
                   {"timestamp", toStd(timestamp)}};
    // The key is left out when there are no pictures, and hasImages() treats a missing list like
    // an empty one.
    if (!imageReferences.isEmpty())
        message["images"] = json::fromStringList(imageReferences);
    return message;
}

QString ChatTurnRules::removePatTags(const QString &text)
{
    // Compiled once and reused. The slash is accepted after the name but not before it, so
    // "</pat>" stays in the text.
    static const Regex pattern(QStringLiteral("<pat\\s*/?>"), Regex::CaseInsensitive);
    return pattern.remove(text);
}

bool ChatTurnRules::hasImages(const QList<Record> &context)
{
    for (const Record &row : context) {
        if (!row.is_object())
            continue;
        const auto it = row.find("images");
        if (it != row.end() && it->is_array() && !it->empty())
            return true;
    }
    return false;
}

bool ChatTurnRules::streamingEnabled(const Record &chatRecord)
{
    if (!chatRecord.is_object())
        return true;
    const auto it = chatRecord.find("stream_enabled");
    // Just a real boolean false switches streaming off; the string "false" still streams.
    return it == chatRecord.end() || !it->is_boolean() || it->get<bool>();
}

QString ChatTurnRules::modelFor(const Record &chatRecord, bool withImages)
{
    const Record *api = context_rows::mapAt(chatRecord, "api");
    // A turn with pictures falls through to the chat model when the config has no vision model, so
    // the request still gets a model name.
    if (api && withImages && hasMember(*api, "visionModel"))
        return textAt(*api, "visionModel");
    if (api && hasMember(*api, "chatModel"))
        return textAt(*api, "chatModel");
    return QStringLiteral("gpt-4o-mini");
}

std::optional<double> ChatTurnRules::temperatureFor(const Record &chatRecord, bool globalEnabled,
                                                    double globalTemperature)
{
    const Record *api = context_rows::mapAt(chatRecord, "api");
    if (api && textAt(*api, "enableTemperature") == QLatin1String("true")
        && hasMember(*api, "temperature")) {
        const QString text = textAt(*api, "temperature");
        bool ok = false;
        // Blanks around the number are tolerated and the decimal sign is a point in any locale: "
        // 0.7 " gives 0.7, while "0,7" throws. A bad text does not fall back to the global
        // temperature, and no range is checked here.
        const double value = text.trimmed().toDouble(&ok);
        if (!ok)
            throw VantiError(T::pick("温度设置不是数字: ", "The temperature is not a number: ")
                             + text);
        return value;
    }
    if (globalEnabled)
        return globalTemperature;
    return std::nullopt;
}

bool ChatTurnRules::applyLeadingAssistantFix(QList<Record> &context, const Record &chatRecord)
{
    const Record *api = context_rows::mapAt(chatRecord, "api");
    if (!api)
        return false;
    const auto url = api->find("apiBaseUrl");
    // The type is tested before get_ref, which throws on a value that is not a string.
    if (url == api->end() || !url->is_string()
        || !toQ(url->get_ref<const std::string &>()).startsWith(deepSeekApiRoot))
        return false;
    // Points into the list, so it must not be used once the list changes. Iterating through
    // as_const avoids detaching a shared list.
    const Record *first = nullptr;
    for (const Record &row : std::as_const(context)) {
        if (textAt(row, "role") != QLatin1String("system")) {
            first = &row;
            break;
        }
    }
    if (!first || textAt(*first, "role") != QLatin1String("assistant"))
        return false;
    // Copies, so that the comparisons below do not depend on `first` while non-const indexing or
    // the removal touches the list.
    const Record content = json::valueOrNull(*first, "content");
    const Record timestamp = json::valueOrNull(*first, "timestamp");
    for (qsizetype i = 0; i < context.size(); ++i) {
        const Record &row = context[i];
        if (textAt(row, "role") == QLatin1String("assistant")
            && json::valueOrNull(row, "content") == content
            && json::valueOrNull(row, "timestamp") == timestamp) {
            // Removal shifts the later rows, so the loop has to end here; one call takes out at
            // most one row.
            context.removeAt(i);
            return true;
        }
    }
    return false;
}

QStringList ChatTurnRules::alternateGreetings(const Record &chatRecord)
{
    if (!chatRecord.is_object())
        return {};
    const auto role = chatRecord.find("role");
    if (role == chatRecord.end() || !role->is_object())
        return {};
    const auto value = role->find("alternate_greetings");
    if (value == role->end())
        return {};
    if (value->is_array()) {
        QStringList out;
        for (const Record &item : *value) {
            // Trimming serves the blank test alone; the entry is added with its own spacing.
            const QString text = json::toText(item);
            if (!text.trimmed().isEmpty())
                out << text;
        }
        return out;
    }
    if (value->is_string())
        return RoleGreetings::split(toQ(value->get_ref<const std::string &>()));
    return {};
}

bool ChatTurnRules::showGreetingPicker(const Record &chatRecord, const QList<Record> &messages,
                                       const QStringList &alternateGreetings)
{
    if (!chatRecord.is_object())
        return false;
    const auto rolePlay = chatRecord.find("role_play_enabled");
    // Unlike streaming, role play counts as off when the field is missing or not a boolean.
    if (rolePlay == chatRecord.end() || !rolePlay->is_boolean() || !rolePlay->get<bool>())
        return false;
    // Also true for an empty list, so a new chat passes, as does one that holds nothing but
    // continue turns.
    if (!std::all_of(messages.cbegin(), messages.cend(), isContinueMessage))
        return false;
    // The parameter hides the static function of the same name, hence the qualified call.
    return !ChatTurnRules::alternateGreetings(chatRecord).isEmpty()
           && !alternateGreetings.isEmpty();
}

} // namespace vanti
