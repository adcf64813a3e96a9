#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <optional>

namespace vanti {

// One piece of a message text, in the order the renderer shows them.
struct MarkupPiece
{
    enum class Kind
    {
        Markdown, // text for the Markdown renderer
        Think,    // a "<think>" block: the model's reasoning
        Details,  // a "<details>" block: a header that opens a body
        LivePage, // a live page tag: a card
    };
    Kind kind = Kind::Markdown;
    // Markdown: the text with its status-bar blocks removed and recall markers replaced.
    // Think: the text between the tags, untrimmed. Details: the body, with its reply markup
    // left in (the body is split again when it is shown). LivePage: the whole tag.
    QString text;
    QString summary;       // Details: the header text, untrimmed
    bool thinking = false; // Think: the closing tag has not arrived yet
    QString slug;          // LivePage
    Record data;           // LivePage: the tag's data object

    bool operator==(const MarkupPiece &) const = default;
};

// Cuts the text of a message into its pieces: live page tags, top-level "<details>" blocks,
// the first "<think>" block and Markdown text. Pure and linear in the text's length, since it
// runs again on every chunk of a streaming reply. A message never fails to split: text whose
// tags contradict each other stays Markdown text.
class MessageMarkup
{
public:
    // One top-level details block of a (repaired) text.
    struct DetailsBlock
    {
        qsizetype start = 0; // index of its "<details>"
        qsizetype end = 0;   // just past its matching "</details>"
        QString summary;
        QString content;
        // The first "</summary>" stands before the first "<summary>": the block is shown as
        // the text it is.
        bool contradictory = false;
    };

    static QList<MarkupPiece> split(const QString &content);

    // What a caller that splits a growing text again keeps of it between two splits.
    struct Growth
    {
        // From here on the text stands in its last piece as it is (no markup before it that
        // changes the text, but for openings that nothing has closed).
        qsizetype verbatimFrom = 0;
        bool livePageOpening = false; // the text holds "<LivePage"
        bool statusBarOpen = false;   // the last piece holds a "<statusBar>" nothing closed
        // The last part of the text already had its thinking block (or a closing tag before
        // any): another opening tag is text.
        bool thinkingDecided = false;
    };
    static Growth growthOf(const QString &content, const QList<MarkupPiece> &pieces);

    // A text that grows at its end (a streaming reply) split again from what was added alone:
    // the pieces of `content`, given the pieces of `previous` (a beginning of it) and what
    // growthOf tells of it (brought up to date here). It serves when the previous text ended in
    // its last piece, a Markdown piece or a thinking block still open, and what was added can
    // only lengthen that piece: plain text, and markup that changes nothing before it (an
    // opening tag that nothing closes yet, a closing tag that closes nothing, a code fence); the
    // work is then what was added. Nothing otherwise (the text is to be split as a whole). The
    // pieces are those split() gives.
    static std::optional<QList<MarkupPiece>> splitContinued(const QList<MarkupPiece> &pieces,
                                                            const QString &previous,
                                                            const QString &content, Growth &growth);
    // Just past the last markup of a text (0 when it holds none): the tags of live pages,
    // details, summaries, thinking and status bars, code fences and the ends of recall
    // markers, whatever can change how the text before it splits.
    static qsizetype markupEnd(QStringView text);

    // The header of a details block without a summary, in the current localisation.
    static QString defaultDetailsSummary();

    // The steps, for tests and for callers that need one of them.
    // Appends the closing tags that a text's opening tags lack.
    static QString fixIncompleteDetailsTags(const QString &text);
    // The top-level blocks, nested ones left inside their outer block's content.
    static QList<DetailsBlock> parseDetailsBlocks(const QString &text);
    // The index of the "</details>" that closes the "<details>" at openIndex, or -1.
    static qsizetype findMatchingDetailsEnd(const QString &text, qsizetype openIndex);
    // A Markdown piece's text: status-bar blocks removed (which trims it), recall markers
    // replaced by their numbers.
    static QString prepareMarkdown(const QString &text);
    // "^^recall slice N^^" becomes the superscript digit of N (1 to 9) or N's digits.
    static QString replaceRecallMarkers(const QString &text);

private:
    // The blocks of a repaired text from the positions of their opening and closing tags.
    static QList<DetailsBlock> detailsBlocks(const QString &text,
                                             const QList<std::pair<qsizetype, qsizetype>> &tagPairs);
    static void appendDetailsOrThink(QList<MarkupPiece> &pieces, const QString &text);
    static void appendDetails(QList<MarkupPiece> &pieces, const QString &text);
    static void appendThink(QList<MarkupPiece> &pieces, const QString &text);
    static void appendMarkdown(QList<MarkupPiece> &pieces, const QString &text);
};

} // namespace vanti
