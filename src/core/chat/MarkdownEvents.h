#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>
#include <vector>

namespace vanti {

// One callback of the Markdown parser (md4c) in a form that is kept and handed on: the
// document writer takes these, whether they come straight from a parse or from a recording
// made earlier (a part of a long text replays the stretch of the whole text's one parse that
// it shows). Eight bytes, so that the events of a part cost less than its text.
struct MarkdownEvent
{
    enum Op : quint8
    {
        EnterBlock,
        LeaveBlock,
        EnterSpan,
        LeaveSpan,
        Text,
    };
    // Flags next to the op. On an EnterBlock: the block began before the recording (a part
    // that begins inside a long block replays the blocks it lies in first, flagged so). On a
    // LeaveBlock: the block goes on after it. On a Text: its text is one of the recording's
    // literals, not a stretch of the source.
    static constexpr quint8 Resumed = 0x80;
    static constexpr quint8 GoesOn = 0x40;
    static constexpr quint8 Literal = 0x20;
    static constexpr quint8 OpMask = 0x07;

    quint8 op = Text; // an Op and its flags
    quint8 type = 0;  // MD_BLOCKTYPE, MD_SPANTYPE or MD_TEXTTYPE
    // Text: its length in UTF-16 units. UL, OL: tight in the low byte, the mark above it. LI:
    // the task mark (0 for none). H: the level. TH, TD: the alignment. TABLE: the columns in
    // the low byte, the header rows above.
    quint16 small = 0;
    // Text: where it begins, in the source (relative to the recording's start) or in the
    // literals. OL: the number of its first item. TABLE: its body rows. A, IMG: the index of
    // the address in the attributes.
    quint32 value = 0;

    Op kind() const { return Op(op & OpMask); }
    bool has(quint8 flag) const { return (op & flag) != 0; }
    bool operator==(const MarkdownEvent &) const = default;
};
static_assert(sizeof(MarkdownEvent) == 8);

// The events of one parse (or a stretch of them) and what they refer to outside the source.
// Events are kept as a vector while they are worked on, or packed (a byte or three each: the
// kind and type in one byte, numbers and positions as small varints, a text's position from
// where the text before it ends) where they are kept long (the parts of long texts).
struct MarkdownRecording
{
    std::vector<MarkdownEvent> events;
    QByteArray packed;
    QString literals;       // texts the parser made up: line breaks of code, indents
    QStringList attributes; // link targets and image sources, decoded
    // A slice of a long table: the share of the width of each of its columns, the same in
    // every slice (the widest cell of each column of the whole table, in characters).
    QList<int> columnWeights;
    // Something stands before the recording in the text: its first block keeps the distance
    // the whole text has there.
    bool started = false;
    // What stands right before it in its flow is a frame (a code block, a quote, a table):
    // the block after it sits on the frame's edge.
    bool afterFrame = false;

    bool operator==(const MarkdownRecording &) const = default;

    // Parses a Markdown text with the flags every text is parsed with (GitHub's dialect, raw
    // HTML kept as text), its text events referring to `text` in UTF-16 positions. Empty when
    // the parser gives up (it does only when out of memory).
    static MarkdownRecording parse(QStringView text);
    // The same for a text given in UTF-8 (a stretch of a longer one): positions count from
    // its start in UTF-16 units.
    static MarkdownRecording parse(QByteArrayView utf8);
    // The text of a text event, given the source its positions count from.
    QStringView textOf(const MarkdownEvent &event, QStringView source) const
    {
        if (event.has(MarkdownEvent::Literal))
            return QStringView(literals).sliced(event.value, event.small);
        const qsizetype at = qsizetype(qint32(event.value));
        if (at < 0 || at + event.small > source.size())
            return {};
        return source.sliced(at, event.small);
    }
    // Packs the events (events is empty after it), or unpacks them.
    void pack();
    std::vector<MarkdownEvent> unpacked() const;
    // Calls f(const MarkdownEvent &) for each event, packed or not.
    template <typename F>
    void forEachEvent(F &&f) const
    {
        if (packed.isEmpty()) {
            for (const MarkdownEvent &e : events)
                f(e);
            return;
        }
        Reader reader(packed);
        MarkdownEvent e;
        while (reader.next(e))
            f(e);
    }

private:
    class Reader
    {
    public:
        explicit Reader(const QByteArray &bytes) : m_at(bytes.constData()), m_end(m_at + bytes.size()) {}
        bool next(MarkdownEvent &e);

    private:
        quint32 varint();
        const char *m_at;
        const char *m_end;
        qint64 m_textEnd = 0;
    };
};

// The flags md4c parses every text with.
unsigned markdownParserFlags();

} // namespace vanti
