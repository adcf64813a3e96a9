#include "core/memory/VectorBook.h"

#include "core/platform/VantiError.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vanti {

namespace {

// Collects chunks into a book; a chunk is begun, filled and ended.
class ChunkSink
{
public:
    explicit ChunkSink(VectorBook &book) : m_book(book) {}

    void begin()
    {
        m_values.clear();
        m_hasContent = m_contentIsText = m_hasEmbeddings = false;
        m_embeddingsOk = true;
        m_content.clear();
    }
    void content(std::string text)
    {
        m_hasContent = true;
        m_contentIsText = true;
        m_content = std::move(text);
    }
    void contentOfOtherKind()
    {
        m_hasContent = true;
        m_contentIsText = false;
    }
    // A later "embeddings" of the same object replaces an earlier one.
    void beginEmbeddings()
    {
        m_values.clear();
        m_hasEmbeddings = true;
        m_embeddingsOk = true;
    }
    void value(double v)
    {
        if (keeping())
            m_values.push_back(float(v));
    }
    void embeddingsOfOtherKind()
    {
        beginEmbeddings();
        m_embeddingsOk = false;
    }
    void badEmbeddingValue() { m_embeddingsOk = false; }

    // isObject false: an element that is not an object.
    void end(bool isObject)
    {
        const qsizetype index = m_book.chunkCount;
        if (!keeping()) {
            ++m_book.chunkCount;
            return;
        }
        const bool ok =
            isObject && m_hasContent && m_contentIsText && m_hasEmbeddings && m_embeddingsOk;
        if (!ok) {
            ++m_book.chunkCount;
            m_book.firstMalformed = index;
            return;
        }
        m_book.append(std::move(m_content), m_values.data(), m_values.size());
    }

    void finish() { m_book.shrinkToFit(); }

private:
    // Nothing after the first bad chunk is kept: a search stops there.
    bool keeping() const { return m_book.firstMalformed < 0; }

    VectorBook &m_book;
    std::vector<float> m_values; // the vector of the chunk being read
    std::string m_content;
    bool m_hasContent = false;
    bool m_contentIsText = false;
    bool m_hasEmbeddings = false;
    bool m_embeddingsOk = true;
};

// SAX events of the file: depth 1 is inside the top array, depth 2 inside one element, depth 3
// inside the value of one of its keys.
class VectorFileHandler : public nlohmann::json_sax<Record>
{
public:
    explicit VectorFileHandler(VectorBook &book) : m_sink(book) {}

    bool notList = false;

    bool null() override { return scalar(Kind::Other); }
    bool boolean(bool) override { return scalar(Kind::Other); }
    bool number_integer(number_integer_t v) override { return number(double(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(double(v)); }
    bool number_float(number_float_t v, const string_t &) override { return number(v); }
    bool string(string_t &v) override
    {
        if (m_depth == 2 && m_elementIsObject && m_key == Key::Content) {
            m_sink.content(std::move(v));
            return true;
        }
        return scalar(Kind::Other);
    }
    bool binary(binary_t &) override { return scalar(Kind::Other); }

    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t &k) override
    {
        if (m_depth == 2)
            m_key = k == "content"      ? Key::Content
                    : k == "embeddings" ? Key::Embeddings
                                        : Key::Other;
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

    void finish() { m_sink.finish(); }

private:
    enum class Key { Other, Content, Embeddings };
    enum class Kind { Number, Other };

    bool number(double v)
    {
        if (m_depth == 3 && m_inEmbeddings) {
            m_sink.value(v);
            return true;
        }
        return scalar(Kind::Number);
    }

    bool scalar(Kind)
    {
        switch (m_depth) {
        case 0:
            notList = true;
            return false;
        case 1: // an element that is not an object
            m_sink.begin();
            m_sink.end(false);
            return true;
        case 2:
            if (!m_elementIsObject)
                return true;
            if (m_key == Key::Content)
                m_sink.contentOfOtherKind();
            else if (m_key == Key::Embeddings)
                m_sink.embeddingsOfOtherKind();
            return true;
        case 3:
            if (m_inEmbeddings)
                m_sink.badEmbeddingValue();
            return true;
        default:
            return true;
        }
    }

    bool open(bool isArray)
    {
        switch (m_depth) {
        case 0:
            if (!isArray) {
                notList = true;
                return false;
            }
            break;
        case 1:
            m_sink.begin();
            m_elementIsObject = !isArray;
            m_key = Key::Other;
            break;
        case 2:
            if (!m_elementIsObject)
                break;
            if (m_key == Key::Content) {
                m_sink.contentOfOtherKind();
            } else if (m_key == Key::Embeddings) {
                if (isArray) {
                    m_sink.beginEmbeddings();
                    m_inEmbeddings = true;
                } else {
                    m_sink.embeddingsOfOtherKind();
                }
            }
            break;
        case 3:
            if (m_inEmbeddings)
                m_sink.badEmbeddingValue();
            break;
        default:
            break;
        }
        ++m_depth;
        return true;
    }

    bool close()
    {
        --m_depth;
        if (m_depth == 2)
            m_inEmbeddings = false;
        else if (m_depth == 1)
            m_sink.end(m_elementIsObject);
        return true;
    }

    ChunkSink m_sink;
    int m_depth = 0;
    bool m_elementIsObject = false;
    bool m_inEmbeddings = false;
    Key m_key = Key::Other;
};

// The common shape of a vector file read in one pass: a list of objects whose members are
// texts, numbers, true, false or null, or (under "embeddings") a list of numbers. Numbers are
// read by std::from_chars: the general decoder reads each through a token buffer and strtod,
// and a large book holds millions of them. It feeds the sink exactly as the general decoder
// does; anything else (nested values elsewhere, a number out of range, invalid text) stops it,
// and the general decoder reads the file instead, failing where it fails.
class FastVectorScanner
{
public:
    FastVectorScanner(const char *data, std::size_t size, VectorBook &book)
        : m_at(data), m_end(data + size), m_sink(book)
    {
    }

    // False: the file is not of the common shape (or not valid); nothing read counts.
    bool run()
    {
        skipBlanks();
        if (!take('['))
            return false;
        skipBlanks();
        if (!take(']')) {
            do {
                if (!element())
                    return false;
                skipBlanks();
            } while (take(','));
            if (!take(']'))
                return false;
        }
        skipBlanks();
        if (m_at != m_end)
            return false;
        m_sink.finish();
        return true;
    }

private:
    enum class Key { Other, Content, Embeddings };

    void skipBlanks()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }
    bool take(char c)
    {
        if (m_at < m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool peek(char c) const { return m_at < m_end && *m_at == c; }

    bool element()
    {
        skipBlanks();
        if (!take('{'))
            return false; // an element that is not an object: the general decoder counts it
        m_sink.begin();
        skipBlanks();
        if (!take('}')) {
            do {
                skipBlanks();
                std::string name;
                if (!string(name))
                    return false;
                skipBlanks();
                if (!take(':'))
                    return false;
                skipBlanks();
                const Key key = name == "content"      ? Key::Content
                                : name == "embeddings" ? Key::Embeddings
                                                       : Key::Other;
                if (!member(key))
                    return false;
                skipBlanks();
            } while (take(','));
            if (!take('}'))
                return false;
        }
        m_sink.end(true);
        return true;
    }

    bool member(Key key)
    {
        if (peek('"')) {
            std::string text;
            if (!string(text))
                return false;
            if (key == Key::Content)
                m_sink.content(std::move(text));
            else if (key == Key::Embeddings)
                m_sink.embeddingsOfOtherKind();
            return true;
        }
        if (peek('[')) {
            if (key != Key::Embeddings)
                return false;
            ++m_at;
            m_sink.beginEmbeddings();
            skipBlanks();
            if (take(']'))
                return true;
            do {
                skipBlanks();
                double value = 0;
                if (!number(value))
                    return false;
                m_sink.value(value);
                skipBlanks();
            } while (take(','));
            return take(']');
        }
        if (peek('{'))
            return false;
        // A number, true, false or null.
        double ignored = 0;
        if (!literal() && !number(ignored))
            return false;
        if (key == Key::Content)
            m_sink.contentOfOtherKind();
        else if (key == Key::Embeddings)
            m_sink.embeddingsOfOtherKind();
        return true;
    }

    bool literal()
    {
        for (const std::string_view word : {std::string_view("true"), std::string_view("false"),
                                            std::string_view("null")}) {
            if (std::size_t(m_end - m_at) >= word.size() &&
                std::memcmp(m_at, word.data(), word.size()) == 0) {
                m_at += word.size();
                return true;
            }
        }
        return false;
    }

    // A JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(double &value)
    {
        const char *start = m_at;
        const char *p = m_at;
        const auto digit = [this](const char *q) { return q < m_end && *q >= '0' && *q <= '9'; };
        if (p < m_end && *p == '-')
            ++p;
        if (!digit(p))
            return false;
        if (*p == '0')
            ++p;
        else
            while (digit(p))
                ++p;
        bool integer = true;
        if (p < m_end && *p == '.') {
            ++p;
            if (!digit(p))
                return false;
            while (digit(p))
                ++p;
            integer = false;
        }
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < m_end && (*p == '+' || *p == '-'))
                ++p;
            if (!digit(p))
                return false;
            while (digit(p))
                ++p;
            integer = false;
        }
        const std::from_chars_result read = std::from_chars(start, p, value);
        if (read.ec != std::errc() || read.ptr != p)
            return false; // out of range: the general decoder's reading holds
        // An integer is read as one: "-0" is zero, not negative zero.
        if (integer && value == 0)
            value = 0;
        m_at = p;
        return true;
    }

    // A JSON text, its escapes and UTF-8 checked by the general decoder.
    bool string(std::string &out)
    {
        if (!peek('"'))
            return false;
        const char *start = m_at;
        const char *p = m_at + 1;
        while (p < m_end && *p != '"')
            p += *p == '\\' && p + 1 < m_end ? 2 : 1;
        if (p >= m_end)
            return false;
        m_at = p + 1;
        std::optional<Record> text =
            json::tryParse(std::string_view(start, std::size_t(m_at - start)));
        if (!text || !text->is_string())
            return false;
        out = std::move(text->get_ref<std::string &>());
        return true;
    }

    const char *m_at;
    const char *m_end;
    ChunkSink m_sink;
};

} // namespace

std::size_t VectorBook::bytes() const
{
    std::size_t total = (high.capacity() + low.capacity()) * sizeof(std::uint16_t) +
                        offsets.capacity() * sizeof(std::uint64_t) +
                        dims.capacity() * sizeof(std::uint32_t) +
                        (norms.capacity() + cutNorms.capacity()) * sizeof(double) +
                        contents.capacity() * sizeof(std::string);
    for (const std::string &text : contents)
        total += text.capacity() > 15 ? text.capacity() + 1 : 0;
    return total;
}

void VectorBook::append(std::string content, const float *values, std::size_t count)
{
    const std::size_t start = high.size();
    high.resize(start + count);
    low.resize(start + count);
    double sum = 0;
    double cutSum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = values[i];
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        high[start + i] = std::uint16_t(bits >> 16);
        low[start + i] = std::uint16_t(bits);
        // What the upper half leaves out: exact in single precision, as the value and its cut
        // form share their exponent and sign.
        const std::uint32_t upperBits = bits & 0xffff0000u;
        float upper;
        std::memcpy(&upper, &upperBits, sizeof upper);
        const double cut = double(v - upper);
        sum += double(v) * double(v);
        cutSum += cut * cut;
    }
    contents.push_back(std::move(content));
    offsets.push_back(start);
    dims.push_back(std::uint32_t(count));
    norms.push_back(std::sqrt(sum));
    cutNorms.push_back(std::sqrt(cutSum));
    ++chunkCount;
}

void VectorBook::copyVector(qsizetype chunk, float *out) const
{
    const std::size_t start = offsets[std::size_t(chunk)];
    const std::uint32_t count = dims[std::size_t(chunk)];
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t bits = std::uint32_t(high[start + i]) << 16 | low[start + i];
        std::memcpy(out + i, &bits, sizeof bits);
    }
}

void VectorBook::shrinkToFit()
{
    high.shrink_to_fit();
    low.shrink_to_fit();
    contents.shrink_to_fit();
    offsets.shrink_to_fit();
    dims.shrink_to_fit();
    norms.shrink_to_fit();
    cutNorms.shrink_to_fit();
}

VectorBook VectorBook::decode(const char *data, std::size_t size)
{
    // The common shape's reader refuses a NUL byte wherever it stands (outside a text it is no
    // JSON, inside one json::tryParse refuses it): the text is searched for one only when the
    // general decoder reads it, instead of in a pass of its own over tens of megabytes.
    if (VectorBook fast; FastVectorScanner(data, size, fast).run())
        return fast;
    VectorBook book;
    VectorFileHandler handler(book);
    const bool ok = Record::sax_parse(data, data + size, &handler);
    if (handler.notList)
        throw VantiError(QStringLiteral("not a list"));
    // The decoder takes a NUL byte for the end of its input: a file damaged past one would
    // read as whole up to it. No JSON text holds a NUL byte.
    if (!ok || std::memchr(data, 0, size) != nullptr)
        throw VantiError(QStringLiteral("invalid JSON"));
    handler.finish();
    return book;
}

VectorBook VectorBook::fromChunks(const Record &chunks)
{
    VectorBook book;
    if (!chunks.is_array())
        return book;
    ChunkSink sink(book);
    for (const Record &chunk : chunks) {
        sink.begin();
        if (!chunk.is_object()) {
            sink.end(false);
            continue;
        }
        if (const auto content = chunk.find("content"); content != chunk.end()) {
            if (content->is_string())
                sink.content(content->get<std::string>());
            else
                sink.contentOfOtherKind();
        }
        if (const auto embeddings = chunk.find("embeddings"); embeddings != chunk.end()) {
            if (!embeddings->is_array()) {
                sink.embeddingsOfOtherKind();
            } else {
                sink.beginEmbeddings();
                for (const Record &v : *embeddings) {
                    if (v.is_number())
                        sink.value(v.get<double>());
                    else
                        sink.badEmbeddingValue();
                }
            }
        }
        sink.end(true);
    }
    sink.finish();
    return book;
}

} // namespace vanti
