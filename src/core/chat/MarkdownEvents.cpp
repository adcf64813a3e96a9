#include "core/chat/MarkdownEvents.h"

#include "core/chat/MarkdownDocumentBuilder.h"

#include <QByteArray>
#include <md4c.h>

namespace vanti {

namespace {
namespace recordevents {

// The longest text one event holds: a longer run is handed over in several.
constexpr qsizetype kMaxEventText = 0x8000;

bool isContinuationByte(char c)
{
    return (quint8(c) & 0xC0) == 0x80;
}

// The UTF-16 units of the UTF-8 characters that begin in bytes.
qsizetype unitsOf(const char *bytes, qsizetype size)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = quint8(bytes[i]);
        if ((c & 0xC0) != 0x80)
            n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

QString attributeText(const MD_ATTRIBUTE &attribute)
{
    QString text;
    if (!attribute.text || attribute.size == 0)
        return text;
    if (!attribute.substr_types)
        return QString::fromUtf8(attribute.text, qsizetype(attribute.size));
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
            e.small = d->is_task ? quint16(quint8(d->task_mark)) : 0;
            break;
        }
        case MD_BLOCK_H: e.small = quint16(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level); break;
        case MD_BLOCK_CODE:
            e.small = quint8(static_cast<MD_BLOCK_CODE_DETAIL *>(detail)->fence_char);
            break;
        case MD_BLOCK_TABLE: {
            const auto *d = static_cast<MD_BLOCK_TABLE_DETAIL *>(detail);
            e.small = quint16(std::min<unsigned>(d->col_count, 255) |
                              (std::min<unsigned>(d->head_row_count, 255) << 8));
            e.value = d->body_row_count;
            break;
        }
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            e.small = quint16(static_cast<MD_BLOCK_TD_DETAIL *>(detail)->align);
            break;
        default: break;
        }
        recording.events.push_back(e);
        return 0;
    }

    int leaveBlock(MD_BLOCKTYPE type)
    {
        MarkdownEvent e;
        e.op = MarkdownEvent::LeaveBlock;
        e.type = quint8(type);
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

    int leaveSpan(MD_SPANTYPE type)
    {
        MarkdownEvent e;
        e.op = MarkdownEvent::LeaveSpan;
        e.type = quint8(type);
        recording.events.push_back(e);
        return 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size)
    {
        if (size == 0 && type != MD_TEXT_NULLCHAR)
            return 0;
        const bool inSource = text >= m_base && text + size <= m_base + m_size;
        if (!inSource) {
            // A text the parser made up (a line break of a code block, an indent): kept once.
            const QString made = QString::fromUtf8(text, qsizetype(size));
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
    quint32 attribute(const MD_ATTRIBUTE &attribute)
    {
        recording.attributes.append(attributeText(attribute));
        return quint32(recording.attributes.size() - 1);
    }

    // The UTF-16 position of a byte offset: the parser hands its texts over in the order of
    // the source, so the walk from the last one is short.
    qsizetype unitAt(qsizetype byte)
    {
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
    const QByteArray utf8 = text.toUtf8();
    return parse(QByteArrayView(utf8));
}

MarkdownRecording MarkdownRecording::parse(QByteArrayView utf8)
{
    recordevents::Recorder recorder(utf8.data(), utf8.size());
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = markdownParserFlags();
    parser.enter_block = [](MD_BLOCKTYPE type, void *detail, void *r) {
        return static_cast<recordevents::Recorder *>(r)->enterBlock(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void *, void *r) {
        return static_cast<recordevents::Recorder *>(r)->leaveBlock(type);
    };
    parser.enter_span = [](MD_SPANTYPE type, void *detail, void *r) {
        return static_cast<recordevents::Recorder *>(r)->enterSpan(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void *, void *r) {
        return static_cast<recordevents::Recorder *>(r)->leaveSpan(type);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR *t, MD_SIZE size, void *r) {
        return static_cast<recordevents::Recorder *>(r)->text(type, t, size);
    };
    if (md_parse(utf8.data(), MD_SIZE(utf8.size()), &parser, &recorder) != 0)
        return {};
    return std::move(recorder.recording);
}

qsizetype MarkdownRecording::heldBytes() const
{
    qsizetype bytes = qsizetype(events.capacity() * sizeof(MarkdownEvent)) +
                      literals.capacity() * 2 + columnWeights.capacity() * qsizetype(sizeof(int));
    for (const QString &attribute : attributes)
        bytes += attribute.capacity() * 2 + qsizetype(sizeof(QString));
    return bytes;
}

} // namespace vanti
