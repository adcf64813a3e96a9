#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace vanti {

// Cuts a Markdown text into regions that draw as the whole text does, and, when bounded, each
// region into parts of bounded length.
//
// A region ends only before a line that follows a blank line, starts in the first column with
// something other than a list marker, and lies outside code fences, and a region is at least
// minLength long (but the last): the text on either side of such a place draws the same alone
// as in the whole (as long as the text defines no link references, which a whole text resolves
// across such places; see hasLinkDefinitions). Without a bound each region is one part.
//
// With a bound (a reply that streams in) a region that reaches maxLength without such a place
// is cut before its next line wherever that is (inside a code fence or a table the next part
// carries the fence's or the table's opening), and a line longer than maxLength is cut inside:
// no part is longer, so that laying out the last part again costs a bounded time whatever the
// shape of the text.
//
// With a bound a part also ends before a code block or a quote that would be its
// MaxBlocksPerPart + 1st (a document places its frames in time that grows with their count
// times its blocks): a cut there draws as the whole does.
//
// A text that continues the one cut last (the same text with more at its end) is read only from
// where its parts can still change: the line it ended in, and no more of that line than is new,
// so that the work of a growing text follows what was added.
class MarkdownChunker
{
public:
    // Parts of a bounded text are at most this long.
    static constexpr qsizetype MaxPartLength = 8000;
    // Parts of a bounded text begin at most this many code blocks and quotes.
    static constexpr qsizetype MaxBlocksPerPart = 48;
    static constexpr qsizetype Unbounded = 0;

    struct Part
    {
        QString text;
        // Drawn before the text without being part of it: the line that opened the code fence a
        // part was cut inside of, or the header and delimiter rows of its table.
        QString opening;
        int region = 0;
        // The part starts where a region starts: the parts from here on are those of the rest
        // alone.
        bool fresh = true;
        // The part starts inside a line that the part before it ends in.
        bool insideLine = false;
        // The part starts before a code block or a quote because the one before it held
        // MaxBlocksPerPart of them.
        bool blockCut = false;

        QString markdown() const { return opening + text; }
        bool operator==(const Part &) const = default;
    };

    explicit MarkdownChunker(qsizetype maxLength = MaxPartLength, qsizetype minLength = 1500);

    // Cuts `text` (see the class comment). Answers whether it continued the text cut last
    // (the parts before the line that text ended in are then the same).
    bool update(const QString &text);
    // The parts of the text, in order; joined, their texts are the text.
    const QList<Part> &parts() const { return m_parts; }
    // Where each region starts in the text; a region is complete once another follows it.
    const QList<qsizetype> &regionStarts() const { return m_regionStarts; }
    const QString &text() const { return m_text; }

    // The parts of a whole text at once.
    static QList<Part> cut(const QString &text, qsizetype minLength = 1500,
                           qsizetype maxLength = Unbounded);

    // Whether the text may define link references ("[label]: target"), which resolve across
    // the whole text: such a text is drawn as one region.
    static bool hasLinkDefinitions(QStringView text);

private:
    // What is known of the line being read, from its characters read so far.
    struct LineFacts
    {
        enum Phase {
            Indent, // up to three spaces
            Run,    // a run of backticks or tildes (a fence when three or longer)
            Rest,
        };
        qsizetype start = 0;
        qsizetype read = 0;    // the characters before this have been looked at
        bool complete = false; // a line feed ends it, at `read`
        Phase phase = Indent;
        qsizetype spaces = 0;
        QChar mark; // the character of the run, if any
        qsizetype run = 0;
        bool blankAfterRun = true;  // only blanks follow the run
        qsizetype firstSolid = -1;  // the first character that is not blank, or -1
        bool delimiterChars = true; // only dashes, colons, pipes and blanks
        bool dash = false;
        bool pipe = false;
    };

    // The part being cut.
    struct Chunk
    {
        qsizetype start = 0;
        QString opening;
        int region = 0;
        bool fresh = true;
        bool insideLine = false;
        qsizetype regionStart = 0;
        qsizetype blocks = 0; // code blocks and quotes begun in it
        bool blockCut = false;
    };

    // The scan before a line.
    struct LineStart
    {
        qsizetype pos = 0; // where the line starts
        qsizetype chunkStart = 0;
        QString chunkOpening;
        int chunkRegion = 0;
        bool chunkFresh = true;
        bool chunkInsideLine = false;
        qsizetype regionStart = 0;
        qsizetype chunkBlocks = 0;
        bool chunkBlockCut = false;
        bool previousBlank = false;
        QChar fence;
        qsizetype fenceLength = 0;
        QString fenceOpening;
        QString tableOpening;
        qsizetype previousLineStart = 0;
        qsizetype previousLineEnd = 0;
        bool previousLinePipe = false;
        qsizetype committed = 0; // parts cut before the line
        qsizetype regions = 1;   // regions started before the line
    };

    // What the cuts made in the line being read were decided from: while it stays the same as
    // the line grows, those cuts stay and only the new part of the line is cut.
    struct LineCuts
    {
        bool valid = false;
        bool cutAtStart = false;
        bool quiet = false;
        bool blank = false;
        bool crowded = false;
    };

    void reset();
    void readLine(QStringView text);
    void cutLine(QStringView text);
    void cutAt(qsizetype at, QString nextOpening, bool fresh, bool insideLine,
               bool blockCut = false);
    bool isBlank() const { return m_line.firstSolid < 0; }
    QChar fenceMark() const;
    bool opensBlock(QStringView text) const;
    bool isListItem(QStringView line) const;

    qsizetype m_maxLength;
    qsizetype m_minLength;
    QString m_text;
    QList<Part> m_parts;
    bool m_openPart = false; // the last part is the one still open (it ends with the text)
    QList<qsizetype> m_regionStarts;
    LineStart m_at;
    LineFacts m_line;
    LineCuts m_cuts;
    Chunk m_chunk;
};

} // namespace vanti
