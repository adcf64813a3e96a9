/*
 * Turns query-string parameter texts into nested records, gives their text leaves JSON types, and
 * writes records as compact JSON. A request runs parse() and then
 * convertMapValuesToAppropriateTypes(), which rebuilds the tree and hands each text leaf to
 * convertToAppropriateType(). compactJson() stands apart from that path and accepts typed or
 * untyped records alike. Nothing is kept between calls, and bad input is reported by throwing
 * VantiError.
 */
#include "core/voice/SpeechParams.h"

#include "core/ai/AIServiceFactory.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

#include <QList>
#include <algorithm>
#include <limits>

namespace vanti {

namespace {

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A percent sign not followed by two hex digits: form decoding would have to guess.
void checkPercentEscapes(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        // The bounds test comes first so that the two look-aheads stay inside the text: in "a%4"
        // the sign is at 1 and 1 + 2 reaches the size 3, so it throws and quotes "%4".
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
            throw VantiError(T::pick("参数中的百分号转义无效: ", "Invalid percent escape in parameters: ")
                             + text.mid(i, 3));
        i += 2;
    }
}

// Accepts ASCII digits alone, not those of other scripts. Empty text is refused, which is what
// keeps "-", "1." and ".5" from passing as numbers.
bool allDigits(QStringView text)
{
    return !text.isEmpty()
           && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Works byte by byte on UTF-8. The bytes of a multi-byte character are all 0x80 or above, so they
// match no case and are copied through unchanged.
void appendEscaped(QByteArray &out, const std::string &utf8)
{
    out.append('"');
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        default:
            if (c < 0x20)
                out.append(QByteArrayLiteral("\\u00") + QByteArray::number(c, 16).rightJustified(2, '0'));
            else
                out.append(ch);
        }
    }
    out.append('"');
}

// Iterative, so that no depth of input can exhaust the stack.
void writeCompact(QByteArray &out, const Record &root, bool sortKeys)
{
    struct Frame
    {
        // Points into the record being written, so root must stay alive and unchanged until the
        // loop ends.
        const Record *container;
        QList<std::pair<QString, const Record *>> members; // objects
        size_t next = 0;
    };
    QList<Frame> stack;
    // Writes a scalar completely, but for a container writes just the opening bracket and pushes a
    // frame. The loop below then writes the members and the closing bracket.
    auto open = [&](const Record &value) {
        if (value.is_object()) {
            Frame frame{&value, {}, 0};
            for (auto it = value.begin(); it != value.end(); ++it)
                frame.members.append({toQ(it.key()), &it.value()});
            // QString compares by UTF-16 code unit, not by locale, so "Z" comes before "a" on
            // every machine.
            if (sortKeys)
                std::stable_sort(frame.members.begin(), frame.members.end(),
                                 [](const auto &a, const auto &b) { return a.first < b.first; });
            out.append('{');
            stack.append(std::move(frame));
        } else if (value.is_array()) {
            out.append('[');
            stack.append(Frame{&value, {}, 0});
        } else if (value.is_string()) {
            appendEscaped(out, value.get_ref<const std::string &>());
        } else {
            out.append(json::dumpUtf8(value));
        }
    };
    open(root);
    while (!stack.isEmpty()) {
        Frame &top = stack.last();
        const bool isObject = top.container->is_object();
        const size_t size = isObject ? size_t(top.members.size()) : top.container->size();
        // Also true at once for an empty container, which gives {} or [] with no comma.
        if (top.next >= size) {
            out.append(isObject ? '}' : ']');
            stack.removeLast();
            continue;
        }
        if (top.next > 0)
            out.append(',');
        // The position moves on before open() runs, because afterwards the frame may have been
        // relocated and could not be updated through this reference.
        const size_t index = top.next++;
        if (isObject) {
            const auto member = top.members[qsizetype(index)];
            appendEscaped(out, toStd(member.first));
            out.append(':');
            open(*member.second); // may grow the stack: `top` is not used after this
        } else {
            open((*top.container)[index]);
        }
    }
}

// Appends a member the object does not hold yet.
void appendNewMember(Record &object, std::string key, Record value)
{
    object.get_ref<Record::object_t &>().emplace(std::move(key), std::move(value));
}

// Builds a new record and leaves the input untouched. The root counts as depth 0, so an object at
// depth 64 is still copied and one at depth 65 throws.
Record typedCopy(const Record &params, int depth)
{
    // The parsed parameters nest only as deep as their dotted keys; the limit keeps a hostile
    // stored text from recursing without end.
    if (depth > 64)
        throw VantiError(T::pick("参数嵌套过深", "Parameters nest too deeply"));
    Record out = Record::object();
    for (auto it = params.begin(); it != params.end(); ++it) {
        const Record &value = it.value();
        if (value.is_object())
            appendNewMember(out, it.key(), typedCopy(value, depth + 1));
        else if (value.is_string())
            appendNewMember(
                out, it.key(),
                SpeechParams::convertToAppropriateType(toQ(value.get_ref<const std::string &>())));
        else
            appendNewMember(out, it.key(), value);
    }
    return out;
}

} // namespace

Record SpeechParams::parse(const QString &text)
{
    // Checked before parsing, since the decoder would otherwise meet the broken escapes. The depth
    // check follows, also ahead of the parser that builds the nesting.
    checkPercentEscapes(text);
    if (AIServiceFactory::paramsNestTooDeep(text))
        throw VantiError(AIServiceFactory::paramsTooDeepText());
    std::optional<Record> parsed = AIServiceFactory::parseNestedQueryString(text);
    if (!parsed)
        throw VantiError(T::pick("参数格式错误：带点的键位于一个文本值之下: ",
                                 "Malformed parameters: a dotted key lies under a plain value: ")
                         + text);
    return std::move(*parsed);
}

Record SpeechParams::convertMapValuesToAppropriateTypes(const Record &params)
{
    // Anything but an object has no members to type and is handed back as it came.
    if (!params.is_object())
        return params;
    return typedCopy(params, 0);
}

Record SpeechParams::convertToAppropriateType(const QString &text)
{
    // The sign is dropped for the shape tests alone. The conversions below read the whole text, so
    // "-2" is tested as "2" and becomes -2.
    const QStringView body = text.startsWith(u'-') ? QStringView(text).mid(1) : QStringView(text);
    if (allDigits(body)) {
        bool ok = false;
        const qlonglong value = text.toLongLong(&ok);
        // Digits that do not fit are an error rather than text or a rounded double:
        // 9223372036854775808 throws, while -9223372036854775808 still fits.
        if (!ok)
            throw VantiError(T::pick("参数中的整数超出范围: ", "Integer out of range in parameters: ")
                             + text);
        return Record(static_cast<std::int64_t>(value));
    }
    const qsizetype point = body.indexOf(u'.');
    // Needs digits on both sides of the first point. "1.0" splits into "1" and "0" and becomes a
    // double; "1.2.3" leaves "2.3" on the right, which is not all digits, and stays text.
    if (point > 0 && allDigits(body.left(point)) && allDigits(body.mid(point + 1)))
        return Record(text.toDouble());
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return Record(true);
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return Record(false);
    return Record(toStd(text));
}

QByteArray SpeechParams::compactJson(const Record &value, bool sortKeys)
{
    QByteArray out;
    writeCompact(out, value, sortKeys);
    return out;
}

} // namespace vanti
