// A message text as the chat shows it: cut into its pieces (details, thinking, live pages),
// each Markdown piece cut into the parts it is drawn from (at once for a finished message, as
// it grows for a streaming reply) and each part built into a text document.
#include "fuzz/FuzzSupport.h"

#include "core/chat/MarkdownBlocks.h"
#include "core/chat/MarkdownDocumentBuilder.h"
#include "core/chat/MarkdownStyle.h"
#include "core/chat/MessageMarkup.h"

#include <QTextDocument>

using namespace vanti;

VANTI_FUZZ_APPLICATION(true)

namespace {

// The parts lie one after the other over the whole text, each inside it.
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
        // bound so that short inputs are cut too.
        constexpr qsizetype bound = 64;
        const QList<MarkdownBlocks::Part> drawn = MarkdownBlocks::cut(markdown, bound);
        requireTiled(drawn, markdown);
        for (const MarkdownBlocks::Part &part : drawn) {
            QTextDocument doc;
            const auto built = MarkdownBlocks::build(doc, part, style);
            fuzz::require(built.decoratedFrames.size() <= part.markdown.size(),
                          "more frames than characters");
        }
        requireTiled(MarkdownBlocks::cutPlain(markdown, bound), markdown);

        // Streamed in two pieces: the growing text is cut over the same text, and its parts
        // cover it.
        MarkdownBlocks streamed(bound);
        streamed.update(markdown.left(markdown.size() / 2));
        streamed.update(markdown);
        requireTiled(streamed.parts(), markdown);
    }
    return 0;
}
