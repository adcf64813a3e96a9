// A message text as the chat shows it: cut into its pieces (details, thinking, live pages),
// each Markdown piece cut into the parts it is drawn from (at once for a finished message, as
// it grows for a streaming reply) and each part built into a text document from its stretch of
// the whole text's one parse.
#include "fuzz/FuzzSupport.h"

#include "core/chat/MarkdownBlocks.h"
#include "core/chat/MarkdownDocumentBuilder.h"
#include "core/chat/MarkdownStyle.h"
#include "core/chat/MessageMarkup.h"

#include <QTextDocument>
#include <algorithm>
#include <md4c.h>

using namespace vanti;

VANTI_FUZZ_APPLICATION(true)

namespace {

// The parts lie one after the other over the whole text, each inside it and none empty.
void requireTiled(const QList<MarkdownBlocks::Part> &parts, const QString &text)
{
    qsizetype at = 0;
    for (const MarkdownBlocks::Part &part : parts) {
        fuzz::require(part.start == at, "a part does not start where the one before it ended");
        fuzz::require(part.end > part.start, "an empty part");
        at = part.end;
    }
    fuzz::require(at == text.size(), "the parts do not cover the text");
}

// Every part bounded, whatever the text (a part deep inside many blocks by a bound that grows
// with them: it opens them all again): but for what is never cut (a table's row, an image's
// text), the text a part draws is at most the bound, and a word too long for a part as far into
// it as it takes to cut it where it draws as the whole word does. (Marks alone are not drawn:
// thousands of nested quotes around one letter are one part of one letter.)
void requireBounded(const QList<MarkdownBlocks::Part> &parts, qsizetype bound)
{
    for (const MarkdownBlocks::Part &part : parts) {
        if (!part.recording)
            continue;
        bool whole = false;
        qsizetype drawn = 0;
        qsizetype levels = 0; // the blocks and spans it lies in, opened again
        part.recording->forEachEvent([&](const MarkdownEvent &e) {
            if (e.has(MarkdownEvent::Resumed) || (drawn == 0 && e.kind() == MarkdownEvent::EnterSpan))
                ++levels;
            if ((e.kind() == MarkdownEvent::EnterBlock && e.type == MD_BLOCK_TABLE) ||
                (e.kind() == MarkdownEvent::EnterSpan && e.type == MD_SPAN_IMG))
                whole = true;
            if (e.kind() == MarkdownEvent::Text)
                drawn += e.small;
        });
        if (whole)
            continue;
        const qsizetype partBound = std::max(bound, levels * MarkdownBlocks::LevelCost);
        fuzz::require(drawn <= 2 * partBound + MarkdownBlocks::MinWordPrefix + 512,
                      "a part past its bound");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const MarkdownStyle style = MarkdownStyle::resolve(
        {}, ColorScheme::darkFromSeed(QColor(0x67, 0x50, 0xA4)), 14.0, QStringLiteral("Noto Sans"));
    const QString text = fuzz::text(data, size);
    for (const MarkupPiece &piece : MessageMarkup::split(text)) {
        const QString markdown = piece.kind == MarkupPiece::Kind::Markdown ? piece.text
                                                                           : piece.text + piece.summary;
        if (markdown.isEmpty())
            continue;
        // The parts a message is drawn from, each built into its document, with a small
        // bound so that short inputs are cut too; a long input into a few hundred parts at
        // most, so that one input is checked in seconds (every part is built, and the text is
        // cut a dozen times as it streams).
        const qsizetype bound = std::max<qsizetype>(64, markdown.size() / 256);
        const QList<MarkdownBlocks::Part> drawn = MarkdownBlocks::cut(markdown, bound);
        requireTiled(drawn, markdown);
        requireBounded(drawn, bound);
        for (const MarkdownBlocks::Part &part : drawn) {
            QTextDocument doc;
            const auto built = MarkdownBlocks::build(doc, part, style);
            fuzz::require(built.decoratedFrames.size() <= part.markdown().size() + 64,
                          "more frames than characters");
            fuzz::require(built.resumedFrames <= built.decoratedFrames.size(),
                          "more frames resumed than built");
            for (const int frame : built.continuedFrames)
                fuzz::require(frame >= 0 && frame < built.decoratedFrames.size(),
                              "a frame going on that was not built");
        }
        requireTiled(MarkdownBlocks::cutPlain(markdown, bound), markdown);

        // Streamed: in two pieces, and in steps of a few characters, the growing text is cut
        // over the same text, and its parts cover it and build.
        MarkdownBlocks streamed(bound);
        streamed.update(markdown.left(markdown.size() / 2));
        streamed.update(markdown);
        requireTiled(streamed.parts(), markdown);
        MarkdownBlocks stepped(bound);
        const qsizetype step = std::max<qsizetype>(7, markdown.size() / 9);
        for (qsizetype at = step; at < markdown.size() + step; at += step) {
            const QString shown = markdown.left(std::min(at, markdown.size()));
            stepped.update(shown);
            requireTiled(stepped.parts(), shown);
        }
        for (const MarkdownBlocks::Part &part : stepped.parts()) {
            QTextDocument doc;
            MarkdownBlocks::build(doc, part, style);
        }
    }
    return 0;
}
