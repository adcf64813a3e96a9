#include "core/platform/Json.h"

#include "core/platform/JsonMeasuring.h"
#include "core/platform/JsonMembers.h"
#include "core/platform/Text.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <streambuf>

namespace vanti::json {

namespace {

// Passes the decoder's events on to the builder of the value and stops the parse at the first
// array or object deeper than kMaxDepth, and at the first value past the allowed count: the
// decoder itself reads without recursing, so nothing deeper, and nothing past the count, is ever
// built.
template <typename Builder>
class DepthLimited
{
public:
    using number_integer_t = Record::number_integer_t;
    using number_unsigned_t = Record::number_unsigned_t;
    using number_float_t = Record::number_float_t;
    using string_t = Record::string_t;
    using binary_t = Record::binary_t;

    // The values it may build are `allowance` (taken one by one), which the caller may raise
    // while the parse runs.
    template <typename... Args>
    explicit DepthLimited(bool throwing, qint64 &allowance, Args &&...args)
        : m_builder(std::forward<Args>(args)...), m_throwing(throwing), m_valuesLeft(allowance)
    {
    }

    bool null() { return counted() && m_builder.null(); }
    bool boolean(bool v) { return counted() && m_builder.boolean(v); }
    bool number_integer(number_integer_t v) { return counted() && m_builder.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return counted() && m_builder.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t &s)
    {
        return counted() && m_builder.number_float(v, s);
    }
    bool string(string_t &v) { return counted() && m_builder.string(v); }
    bool binary(binary_t &v) { return counted() && m_builder.binary(v); }
    bool key(string_t &v) { return m_builder.key(v); }
    bool start_object(std::size_t n) { return counted() && enter() && m_builder.start_object(n); }
    bool end_object()
    {
        --m_depth;
        return m_builder.end_object();
    }
    bool start_array(std::size_t n) { return counted() && enter() && m_builder.start_array(n); }
    bool end_array()
    {
        --m_depth;
        return m_builder.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string &token, const Exception &error)
    {
        return m_builder.parse_error(position, token, error);
    }

    bool errored() const { return m_builder.is_errored() || m_tooDeep || m_tooMany; }
    bool tooMany() const { return m_tooMany; }

private:
    bool enter()
    {
        if (++m_depth <= kMaxDepth)
            return true;
        m_tooDeep = true;
        if (m_throwing)
            throw Record::parse_error::create(
                101, 0, "nested deeper than " + std::to_string(kMaxDepth) + " levels", nullptr);
        return false;
    }
    bool counted()
    {
        if (--m_valuesLeft >= 0) [[likely]]
            return true;
        m_tooMany = true;
        if (m_throwing)
            throw Record::parse_error::create(101, 0, "more values than allowed", nullptr);
        return false;
    }

    Builder m_builder;
    bool m_throwing;
    int m_depth = 0;
    bool m_tooDeep = false;
    qint64 &m_valuesLeft;
    bool m_tooMany = false;
};

// Hands the decoder text that a reader gives piece by piece; one piece is held at a time. Each
// piece raises the values the text may hold: kFreeValues, then one for every kBytesPerValue
// bytes read, up to maxValues.
class PulledText : public std::streambuf
{
public:
    PulledText(const TextReader &read, qint64 maxValues)
        : m_read(read), m_piece(std::make_unique_for_overwrite<char[]>(kPieceBytes)),
          m_maxValues(maxValues), m_granted(std::min(maxValues, kFreeValues)),
          m_allowance(m_granted)
    {
    }

    // The values not yet taken of those granted so far.
    qint64 &allowance() { return m_allowance; }
    // Whether a piece read so far held a NUL byte (see holdsNul).
    bool heldNul() const { return m_heldNul; }

protected:
    int_type underflow() override
    {
        const qint64 n = std::min(m_read(m_piece.get(), kPieceBytes), kPieceBytes);
        if (n <= 0)
            return traits_type::eof();
        m_bytes += n;
        const qint64 granted = std::min(m_maxValues, kFreeValues + m_bytes / kBytesPerValue);
        m_allowance += granted - m_granted;
        m_granted = granted;
        char *begin = m_piece.get();
        m_heldNul = m_heldNul || std::memchr(begin, 0, size_t(n)) != nullptr;
        setg(begin, begin, begin + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    static constexpr qint64 kPieceBytes = 64 * 1024;
    const TextReader &m_read;
    std::unique_ptr<char[]> m_piece;
    qint64 m_maxValues;
    qint64 m_bytes = 0;
    qint64 m_granted;
    qint64 m_allowance;
    bool m_heldNul = false;
};

// The decoder takes a NUL byte for the end of its input (as a C string ends), so a text that
// goes on past one would read as whole up to it: `123\0garbage`, or a file damaged past its
// first NUL. No JSON text holds a NUL byte (inside a string it must be escaped), so a text that
// holds one is malformed.
bool holdsNul(std::string_view text)
{
    return std::memchr(text.data(), 0, text.size()) != nullptr;
}
// A stream here is always text pulled in pieces; the pieces read are all that can hold the NUL
// that ended a parse.
bool holdsNul(std::istream &text)
{
    return static_cast<const PulledText *>(text.rdbuf())->heldNul();
}

using DomBuilder = nlohmann::detail::json_sax_dom_parser<Record>;

// Builds the listed members of a top-level object and only follows the nesting of the rest.
class MemberPicker
{
public:
    using string_t = Record::string_t;

    MemberPicker(Record &result, std::initializer_list<std::string_view> keys)
        : m_result(result), m_keys(keys)
    {
    }

    bool null() { return scalar([](DomBuilder &b) { return b.null(); }); }
    bool boolean(bool v) { return scalar([v](DomBuilder &b) { return b.boolean(v); }); }
    bool number_integer(Record::number_integer_t v)
    {
        return scalar([v](DomBuilder &b) { return b.number_integer(v); });
    }
    bool number_unsigned(Record::number_unsigned_t v)
    {
        return scalar([v](DomBuilder &b) { return b.number_unsigned(v); });
    }
    bool number_float(Record::number_float_t v, const string_t &s)
    {
        return scalar([&](DomBuilder &b) { return b.number_float(v, s); });
    }
    bool string(string_t &v)
    {
        return scalar([&](DomBuilder &b) { return b.string(v); });
    }
    bool binary(Record::binary_t &v)
    {
        return scalar([&](DomBuilder &b) { return b.binary(v); });
    }
    bool key(string_t &k)
    {
        if (m_member)
            return m_member->key(k);
        if (m_depth == 1 && std::find(m_keys.begin(), m_keys.end(), std::string_view(k)) !=
                                m_keys.end()) {
            // A repeated key replaces the value, as the full parse does.
            Record &slot = m_result[k];
            slot = Record();
            m_member.emplace(slot, /*allow_exceptions=*/false);
        }
        return true;
    }
    bool start_object(std::size_t n)
    {
        if (m_depth++ == 0) {
            m_result = Record::object();
            return true;
        }
        return !m_member || m_member->start_object(n);
    }
    bool end_object() { return end([](DomBuilder &b) { return b.end_object(); }); }
    bool start_array(std::size_t n)
    {
        if (m_depth++ == 0) {
            m_result = Record(); // not an object
            return true;
        }
        return !m_member || m_member->start_array(n);
    }
    bool end_array() { return end([](DomBuilder &b) { return b.end_array(); }); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &)
    {
        m_errored = true;
        return false;
    }

    bool is_errored() const { return m_errored || (m_member && m_member->is_errored()); }

private:
    // A value that is not an array or object: the member's whole value when it is one.
    template <typename Event>
    bool scalar(Event event)
    {
        if (!m_member)
            return true; // the top-level value (null stays), or inside what is read past
        const bool ok = event(*m_member);
        if (m_depth == 1)
            finishMember();
        return ok;
    }
    template <typename Event>
    bool end(Event event)
    {
        --m_depth;
        if (!m_member)
            return true;
        const bool ok = event(*m_member);
        if (m_depth == 1)
            finishMember();
        return ok;
    }
    void finishMember()
    {
        m_errored = m_errored || m_member->is_errored();
        m_member.reset();
    }

    Record &m_result;
    std::initializer_list<std::string_view> m_keys;
    std::optional<DomBuilder> m_member; // building the value of a listed member
    int m_depth = 0;
    bool m_errored = false;
};
using FilteredDomBuilder = nlohmann::detail::json_sax_dom_callback_parser<Record>;

// Takes every event and builds nothing: a parse that only checks the text and its bounds.
class NothingBuilt
{
public:
    using string_t = Record::string_t;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Record::number_integer_t) { return true; }
    bool number_unsigned(Record::number_unsigned_t) { return true; }
    bool number_float(Record::number_float_t, const string_t &) { return true; }
    bool string(string_t &) { return true; }
    bool binary(Record::binary_t &) { return true; }
    bool key(string_t &) { return true; }
    bool start_object(std::size_t) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    template <class Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &)
    {
        m_errored = true;
        return false;
    }

    bool is_errored() const { return m_errored; }

private:
    bool m_errored = false;
};

constexpr qint64 kUnbounded = std::numeric_limits<qint64>::max();

// Runs the decoder over input (text or a stream) into the builder, with `allowance` values to
// build. False when it is malformed, nests too deep or holds more values than allowed (then
// *tooMany is set).
template <typename Builder, typename Input, typename... Args>
bool readInto(Input &&input, bool throwing, qint64 &allowance, bool *tooMany, Args &&...args)
{
    DepthLimited<Builder> reader(throwing, allowance, std::forward<Args>(args)...);
    const bool ok = Record::sax_parse(input, &reader);
    if (tooMany)
        *tooMany = reader.tooMany();
    if (!ok || reader.errored())
        return false;
    if (holdsNul(input)) {
        if (throwing)
            throw Record::parse_error::create(101, 0, "unexpected NUL byte", nullptr);
        return false;
    }
    return true;
}

template <typename Builder, typename... Args>
bool parseInto(std::string_view text, bool throwing, Args &&...args)
{
    qint64 allowance = kUnbounded;
    return readInto<Builder>(text, throwing, allowance, nullptr, std::forward<Args>(args)...);
}

template <typename Input>
std::optional<Record> boundedParse(Input &&input, qint64 &allowance, Refusal *why)
{
    Record value;
    bool tooMany = false;
    if (readInto<DomBuilder>(std::forward<Input>(input), false, allowance, &tooMany, value,
                             /*allow_exceptions=*/false))
        return value;
    if (why)
        *why = tooMany ? Refusal::TooLarge : Refusal::Malformed;
    return std::nullopt;
}

} // namespace

std::optional<Record> tryParse(std::string_view text)
{
    Record value;
    if (!parseInto<DomBuilder>(text, false, value, /*allow_exceptions=*/false))
        return std::nullopt;
    return value;
}

std::optional<Record> tryParseBounded(std::string_view text, qint64 maxValues, Refusal *why)
{
    return boundedParse(text, maxValues, why);
}

std::optional<Record> tryParseBounded(const TextReader &read, qint64 maxValues, Refusal *why)
{
    PulledText text(read, maxValues);
    std::istream stream(&text);
    return boundedParse(stream, text.allowance(), why);
}

bool readsBounded(const TextReader &read, qint64 maxValues, Refusal *why)
{
    PulledText text(read, maxValues);
    std::istream stream(&text);
    bool tooMany = false;
    if (readInto<NothingBuilt>(stream, false, text.allowance(), &tooMany))
        return true;
    if (why)
        *why = tooMany ? Refusal::TooLarge : Refusal::Malformed;
    return false;
}

std::optional<Record> tryParseWithoutDepthLimitForMeasuring(std::string_view text)
{
    Record value;
    DomBuilder builder(value, /*allow_exceptions=*/false);
    if (!Record::sax_parse(text.begin(), text.end(), &builder) || builder.is_errored() ||
        holdsNul(text))
        return std::nullopt;
    return value;
}

std::optional<Record> tryParse(std::string_view text, const Record::parser_callback_t &filter)
{
    Record value;
    if (!parseInto<FilteredDomBuilder>(text, false, value, filter, /*allow_exceptions=*/false))
        return std::nullopt;
    if (value.is_discarded())
        value = nullptr;
    return value;
}

std::optional<Record> tryParseMembers(std::string_view text,
                                      std::initializer_list<std::string_view> keys,
                                      qint64 maxValues, Refusal *why)
{
    Record value;
    bool tooMany = false;
    if (!readInto<MemberPicker>(text, false, maxValues, &tooMany, value, keys)) {
        if (why)
            *why = tooMany ? Refusal::TooLarge : Refusal::Malformed;
        return std::nullopt;
    }
    return value;
}

Record parse(std::string_view text)
{
    Record value;
    // Every fault throws on its way out; a parse that stopped without one is malformed all the same.
    if (!parseInto<DomBuilder>(text, true, value, /*allow_exceptions=*/true))
        throw Record::parse_error::create(101, 0, "invalid JSON", nullptr);
    return value;
}

Record parse(const QByteArray &utf8)
{
    return parse(std::string_view(utf8.constData(), size_t(utf8.size())));
}

Record parse(const QString &text)
{
    return parse(text.toUtf8());
}

std::optional<Record> tryParse(const QByteArray &utf8)
{
    return tryParse(std::string_view(utf8.constData(), size_t(utf8.size())));
}

std::optional<Record> tryParse(const QString &text)
{
    return tryParse(text.toUtf8());
}

QString parseErrorText(const std::exception &e)
{
    QString text = QString::fromUtf8(e.what());
    if (text.startsWith(u'[')) {
        const qsizetype end = text.indexOf(QStringLiteral("] "));
        if (end > 0)
            text = text.mid(end + 2);
    }
    return text;
}

std::string dump(const Record &value)
{
    return value.dump(-1, ' ', false, Record::error_handler_t::replace);
}

QString dumpQ(const Record &value)
{
    return toQ(dump(value));
}

QByteArray dumpUtf8(const Record &value)
{
    const std::string s = dump(value);
    return QByteArray(s.data(), qsizetype(s.size()));
}

QString dumpPretty(const Record &value, int indent)
{
    return toQ(value.dump(indent, ' ', false, Record::error_handler_t::replace));
}

static const Record *field(const Record &obj, std::string_view key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

QString getString(const Record &obj, std::string_view key, const QString &fallback)
{
    const Record *v = field(obj, key);
    return v && v->is_string() ? toQ(v->get_ref<const std::string &>()) : fallback;
}

bool getBool(const Record &obj, std::string_view key, bool fallback)
{
    const Record *v = field(obj, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

qint64 getInt(const Record &obj, std::string_view key, qint64 fallback)
{
    const Record *v = field(obj, key);
    if (!v || !v->is_number())
        return fallback;
    if (v->is_number_float())
        return qint64(v->get<double>());
    return v->get<qint64>();
}

double getDouble(const Record &obj, std::string_view key, double fallback)
{
    const Record *v = field(obj, key);
    return v && v->is_number() ? v->get<double>() : fallback;
}

QStringList getStringList(const Record &obj, std::string_view key)
{
    QStringList out;
    const Record *v = field(obj, key);
    if (!v || !v->is_array())
        return out;
    for (const auto &item : *v) {
        if (item.is_string())
            out << toQ(item.get_ref<const std::string &>());
    }
    return out;
}

Record valueOrNull(const Record &obj, std::string_view key)
{
    if (!obj.is_object())
        return Record();
    const auto it = obj.find(key);
    return it == obj.end() ? Record() : *it;
}

QString toText(const Record &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return toQ(value.get_ref<const std::string &>());
    return dumpQ(value);
}

Record fromStringList(const QStringList &list)
{
    Record arr = Record::array();
    for (const QString &s : list)
        arr.push_back(toStd(s));
    return arr;
}

} // namespace vanti::json
