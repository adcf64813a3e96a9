/*
 * Runs md4c over Markdown and records what its callbacks report as a flat list of events, which
 * can then be packed into a compact byte string and read back one by one. Text that lies in the
 * source isn't copied: its event holds a UTF-16 position and a length, while text the parser makes
 * up goes to a shared string of literals and addresses go to a list of attributes, both found by
 * index. Packing and reading mirror each other field by field and both track where the last source
 * text ended, so a change to one needs the same change in the other.
 */
#include "core/chat/MarkdownEvents.h"

#include "core/chat/MarkdownDocumentBuilder.h"

#include <QByteArray>
#include <md4c.h>

namespace vanti {

namespace {
namespace recordevents {

// The longest text one event holds: a longer run is handed over in several.
constexpr qsizetype kMaxEventText = 0x8000;

// True for the bytes 10xxxxxx, which never begin a character: in "é" (C3 A9) that is A9. text()
// uses it to keep its cuts between characters.
bool isContinuationByte(char c)
{
    return (quint8(c) & 0xC0) == 0x80;
}

// The UTF-16 units of the UTF-8 characters that begin in bytes.
qsizetype unitsOf(const char *bytes, qsizetype size)
{
    // A character counts where its first byte lies, so the counts of adjoining ranges add up. A
    // first byte of 0xF0 or more begins a four-byte character, a surrogate pair in UTF-16: "é" and
    // an emoji, six bytes, give 1 + 2 = 3.
    qsizetype n = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = quint8(bytes[i]);
        if ((c & 0xC0) != 0x80)
            n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

// Joins the pieces md4c splits an attribute into, decoding the entities: "a&amp;b" comes with the
// offsets 0, 1, 6, 7 and gives "a&b".
QString attributeText(const MD_ATTRIBUTE &attribute)
{
    QString text;
    if (!attribute.text || attribute.size == 0)
        return text;
    if (!attribute.substr_types)
        return QString::fromUtf8(attribute.text, qsizetype(attribute.size));
    // There is one offset more than there are types, and the last equals the size: it ends the
    // loop and makes reading i + 1 valid for the last piece.
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET from = attribute.substr_offsets[i];
        const MD_OFFSET to = attribute.substr_offsets[i + 1];
        const QString part = QString::fromUtf8(attribute.text + from, qsizetype(to - from));
        switch (attribute.substr_types[i]) {
        case MD_TEXT_NULLCHAR: text += QChar(QChar::ReplacementCharacter); break;
        case MD_TEXT_ENTITY: text += MarkdownDocumentBuilder::decodeEntity(part); break;
        default: text += part; break;
        }
    }
    return text;
}

// Receives the parser's callbacks. It keeps only a pointer to the UTF-8 text, which must outlive
// it, and each callback returns 0 because any other value makes md4c stop.
class Recorder
{
public:
    Recorder(const char *base, qsizetype size) : m_base(base), m_size(size)
    {
        // About one event per 8 bytes of Markdown (a short block is four): growing a vector of
        // a million events step by step costs more than the parse.
        recording.events.reserve(size_t(size / 8 + 16));
    }

    MarkdownRecording recording;

    int enterBlock(MD_BLOCKTYPE type, void *detail)
    {
        MarkdownEvent e;
        e.op = MarkdownEvent::EnterBlock;
        e.type = quint8(type);
        switch (type) {
        case MD_BLOCK_UL: {
            const auto *d = static_cast<MD_BLOCK_UL_DETAIL *>(detail);
            // Bit 0 tells a tight list, the upper byte holds the mark: a tight list with '-' gives
            // 0x2D01.
            e.small = quint16((d->is_tight != 0 ? 1 : 0) | (quint8(d->mark) << 8));
            break;
        }
        case MD_BLOCK_OL: {
            const auto *d = static_cast<MD_BLOCK_OL_DETAIL *>(detail);
            e.small = quint16((d->is_tight != 0 ? 1 : 0) | (quint8(d->mark_delimiter) << 8));
            e.value = d->start;
            break;
        }
        case MD_BLOCK_LI: {
            const auto *d = static_cast<MD_BLOCK_LI_DETAIL *>(detail);
            // An open task has a space as its mark (0x20), so 0 is left to mean an item that is no
            // task.
            e.small = d->is_task ? quint16(quint8(d->task_mark)) : 0;
            break;
        }
        case MD_BLOCK_H: e.small = quint16(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level); break;
        case MD_BLOCK_CODE:
            e.small = quint8(static_cast<MD_BLOCK_CODE_DETAIL *>(detail)->fence_char);
            break;
        case MD_BLOCK_TABLE: {
            const auto *d = static_cast<MD_BLOCK_TABLE_DETAIL *>(detail);
            // Both counts share 16 bits and are capped at 255 so that neither spills into the
            // other: 3 columns and 1 header row give 0x0103, 300 columns are recorded as 255. The
            // body rows have the whole of value.
            e.small = quint16(std::min<unsigned>(d->col_count, 255) |
                              (std::min<unsigned>(d->head_row_count, 255) << 8));
            e.value = d->body_row_count;
            break;
        }
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            // md4c hands header and body cells the same detail struct, so one cast serves both.
            e.small = quint16(static_cast<MD_BLOCK_TD_DETAIL *>(detail)->align);
            break;
        default: break;
        }
        recording.events.push_back(e);
        return 0;
    }

    // A block's or a span's end: its kind and type alone.
    int leave(MarkdownEvent::Op op, quint8 type)
    {
        MarkdownEvent e;
        e.op = op;
        e.type = type;
        recording.events.push_back(e);
        return 0;
    }

    int enterSpan(MD_SPANTYPE type, void *detail)
    {
        MarkdownEvent e;
        e.op = MarkdownEvent::EnterSpan;
        e.type = quint8(type);
        if (type == MD_SPAN_A) {
            e.value = attribute(static_cast<MD_SPAN_A_DETAIL *>(detail)->href);
        } else if (type == MD_SPAN_IMG) {
            e.value = attribute(static_cast<MD_SPAN_IMG_DETAIL *>(detail)->src);
        }
        recording.events.push_back(e);
        return 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size)
    {
        // A null character is kept even without a size, as its type alone carries the meaning.
        if (size == 0 && type != MD_TEXT_NULLCHAR)
            return 0;
        // Where the pointer lies decides: text inside the parsed buffer can be given by position,
        // anything else has to be stored.
        const bool inSource = text >= m_base && text + size <= m_base + m_size;
        if (!inSource) {
            // A text the parser made up (a line break of a code block, an indent): kept once.
            const QString made = QString::fromUtf8(text, qsizetype(size));
            // A match anywhere in literals will do: with "\n" and four spaces stored, a text of
            // two spaces is found at 1 and adds nothing.
            qsizetype at = made.isEmpty() ? 0 : recording.literals.indexOf(made);
            if (at < 0) {
                at = recording.literals.size();
                recording.literals += made;
            }
            MarkdownEvent e;
            e.op = quint8(MarkdownEvent::Text | MarkdownEvent::Literal);
            e.type = quint8(type);
            e.small = quint16(made.size());
            e.value = quint32(at);
            recording.events.push_back(e);
            return 0;
        }
        // A long run goes in several events, none ending inside a character.
        qsizetype from = qsizetype(text - m_base);
        const qsizetype end = from + qsizetype(size);
        while (from < end) {
            // The limit is in bytes, and UTF-16 never needs more units than UTF-8 has bytes, so
            // the length fits the 16 bits of small. A run of 70000 ASCII bytes becomes events of
            // 32768, 32768 and 4464.
            qsizetype to = std::min(end, from + kMaxEventText);
            while (to < end && isContinuationByte(m_base[to]))
                --to;
            MarkdownEvent e;
            e.op = MarkdownEvent::Text;
            e.type = quint8(type);
            const qsizetype at = unitAt(from);
            e.value = quint32(qint32(at));
            e.small = quint16(unitAt(to) - at);
            recording.events.push_back(e);
            from = to;
        }
        return 0;
    }

private:
    // Returns the index of the new entry. An empty address is stored too, so each index handed out
    // is valid.
    quint32 attribute(const MD_ATTRIBUTE &attribute)
    {
        recording.attributes.append(attributeText(attribute));
        return quint32(recording.attributes.size() - 1);
    }

    // The UTF-16 position of a byte offset: the parser hands its texts over in the order of
    // the source, so the walk from the last one is short.
    qsizetype unitAt(qsizetype byte)
    {
        // m_unit is the number of UTF-16 units before m_byte, and the two must change together. A
        // step back subtracts the units in between, so the result doesn't depend on the order of
        // calls.
        if (byte >= m_byte) {
            m_unit += unitsOf(m_base + m_byte, byte - m_byte);
        } else {
            m_unit -= unitsOf(m_base + byte, m_byte - byte);
        }
        m_byte = byte;
        return m_unit;
    }

    const char *m_base;
    qsizetype m_size;
    qsizetype m_byte = 0;
    qsizetype m_unit = 0;
};

} // namespace recordevents
} // namespace

unsigned markdownParserFlags()
{
    return MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
}

MarkdownRecording MarkdownRecording::parse(QStringView text)
{
    // The UTF-8 copy may go when this returns: the recorded positions count UTF-16 units, so they
    // fit the caller's text.
    const QByteArray utf8 = text.toUtf8();
    return parse(QByteArrayView(utf8));
}

MarkdownRecording MarkdownRecording::parse(QByteArrayView utf8)
{
    recordevents::Recorder recorder(utf8.data(), utf8.size());
    // Zeroed so that the callbacks not set below are null. The lambdas capture nothing, as md4c
    // takes plain function pointers; the recorder reaches them as the last argument.
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = markdownParserFlags();
    parser.enter_block = [](MD_BLOCKTYPE type, void *detail, void *r) {
        return static_cast<recordevents::Recorder *>(r)->enterBlock(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void *, void *r) {
        return static_cast<recordevents::Recorder *>(r)->leave(MarkdownEvent::LeaveBlock,
                                                               quint8(type));
    };
    parser.enter_span = [](MD_SPANTYPE type, void *detail, void *r) {
        return static_cast<recordevents::Recorder *>(r)->enterSpan(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void *, void *r) {
        return static_cast<recordevents::Recorder *>(r)->leave(MarkdownEvent::LeaveSpan,
                                                               quint8(type));
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR *t, MD_SIZE size, void *r) {
        return static_cast<recordevents::Recorder *>(r)->text(type, t, size);
    };
    // On failure the events gathered so far are dropped, and the caller gets an empty recording.
    if (md_parse(utf8.data(), MD_SIZE(utf8.size()), &parser, &recorder) != 0)
        return {};
    return std::move(recorder.recording);
}

namespace {
namespace recordevents {

// The packed kinds: an event's kind with the flag it may carry, in three bits; its type in the
// five above.
enum Packed : quint8
{
    // These numbers are the packed format, shared by pack() and Reader::next(). Eight kinds use up
    // the three bits, so a ninth needs another layout.
    EnterBlock,
    EnterResumed,
    LeaveBlock,
    LeaveGoesOn,
    EnterSpan,
    LeaveSpan,
    SourceText,
    LiteralText,
};

// Seven bits a byte, lowest first, the top bit set while more follow: 300 becomes AC 02. Values
// below 128 take one byte.
void putVarint(QByteArray &out, quint32 n)
{
    while (n >= 0x80) {
        out.append(char(quint8(n) | 0x80));
        n >>= 7;
    }
    out.append(char(n));
}

// Folds the sign into the lowest bit, so that small steps either way stay short: 0, -1, 1, -2
// become 0, 1, 2, 3.
quint32 zigzag(qint64 n)
{
    return quint32((n << 1) ^ (n >> 63));
}

qint64 unzigzag(quint32 n)
{
    // The lowest bit selects whether all bits are flipped: 5 gives 2 ^ -1 = -3.
    return qint64(n >> 1) ^ -qint64(n & 1);
}

} // namespace recordevents
} // namespace

// Moves the events into packed and empties the list, so it is to be called once, when recording is
// done. literals and attributes stay, since the packed indices point into them.
void MarkdownRecording::pack()
{
    using namespace recordevents;
    QByteArray out;
    out.reserve(qsizetype(events.size()) * 3);
    qint64 textEnd = 0;
    for (const MarkdownEvent &e : events) {
        quint8 kind = 0;
        switch (e.kind()) {
        case MarkdownEvent::EnterBlock: kind = e.has(MarkdownEvent::Resumed) ? EnterResumed : EnterBlock; break;
        case MarkdownEvent::LeaveBlock: kind = e.has(MarkdownEvent::GoesOn) ? LeaveGoesOn : LeaveBlock; break;
        case MarkdownEvent::EnterSpan: kind = Packed::EnterSpan; break;
        case MarkdownEvent::LeaveSpan: kind = Packed::LeaveSpan; break;
        case MarkdownEvent::Text: kind = e.has(MarkdownEvent::Literal) ? LiteralText : SourceText; break;
        }
        // The type has five bits, so it must stay below 32: type 9 with kind 0 gives 0x48.
        out.append(char(quint8(kind | (e.type << 3))));
        switch (kind) {
        case Packed::EnterBlock:
        case EnterResumed:
            putVarint(out, e.small);
            putVarint(out, e.value);
            break;
        case Packed::EnterSpan: putVarint(out, e.value); break;
        case SourceText: {
            // Positions are stored as the distance from the end of the last source text, mostly a
            // single byte: after a text ending at 7, one at 9 is stored as zigzag(2) = 4. The cast
            // brings back the sign of the position.
            const qint64 at = qint32(e.value);
            putVarint(out, zigzag(at - textEnd));
            putVarint(out, e.small);
            textEnd = at + e.small;
            break;
        }
        case LiteralText:
            putVarint(out, e.value);
            putVarint(out, e.small);
            break;
        // The end of a block or a span is its head byte alone.
        default: break;
        }
    }
    out.squeeze();
    packed = std::move(out);
    events.clear();
    // clear() alone would keep the memory that packing is meant to save.
    events.shrink_to_fit();
}

quint32 MarkdownRecording::Reader::varint()
{
    quint32 n = 0;
    // Ends after five bytes, enough for 32 bits, or where the data ends; a number cut short gives
    // the bits read so far.
    for (int shift = 0; m_at < m_end && shift < 35; shift += 7) {
        const auto byte = quint8(*m_at++);
        n |= quint32(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            break;
    }
    return n;
}

// Reads one event and moves on; at the end it returns false and leaves e as it was.
bool MarkdownRecording::Reader::next(MarkdownEvent &e)
{
    using namespace recordevents;
    if (m_at >= m_end)
        return false;
    const auto head = quint8(*m_at++);
    // Resets the fields that the coming kind doesn't store, which would otherwise keep the values
    // of the event before.
    e = MarkdownEvent{};
    e.type = quint8(head >> 3);
    switch (Packed(head & 0x07)) {
    case Packed::EnterBlock:
    case EnterResumed:
        e.op = quint8(MarkdownEvent::EnterBlock |
                      ((head & 0x07) == EnterResumed ? MarkdownEvent::Resumed : 0));
        // Each varint() call moves the reader, so the fields must be read in the order pack()
        // wrote them: small first here, value first for a literal.
        e.small = quint16(varint());
        e.value = varint();
        break;
    case Packed::LeaveBlock:
    case LeaveGoesOn:
        e.op = quint8(MarkdownEvent::LeaveBlock |
                      ((head & 0x07) == LeaveGoesOn ? MarkdownEvent::GoesOn : 0));
        break;
    case Packed::EnterSpan:
        e.op = MarkdownEvent::EnterSpan;
        e.value = varint();
        break;
    case Packed::LeaveSpan: e.op = MarkdownEvent::LeaveSpan; break;
    case SourceText: {
        e.op = MarkdownEvent::Text;
        const qint64 at = m_textEnd + unzigzag(varint());
        e.small = quint16(varint());
        e.value = quint32(qint32(at));
        // Advances just as pack() does, and only for source texts: a literal in between leaves the
        // next distance unchanged.
        m_textEnd = at + e.small;
        break;
    }
    case LiteralText:
        e.op = quint8(MarkdownEvent::Text | MarkdownEvent::Literal);
        e.value = varint();
        e.small = quint16(varint());
        break;
    }
    return true;
}

std::vector<MarkdownEvent> MarkdownRecording::unpacked() const
{
    // Holds all the events at full size at once; forEachEvent hands them over singly.
    std::vector<MarkdownEvent> all;
    forEachEvent([&all](const MarkdownEvent &e) { all.push_back(e); });
    return all;
}

} // namespace vanti
