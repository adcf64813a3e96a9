// A message text as the chat shows it: cut into its pieces (details, thinking, live pages),
// each Markdown piece cut into chunks and built into a text document.
#include "fuzz/FuzzSupport.h"

#include "core/chat/MarkdownDocumentBuilder.h"
#include "core/chat/MarkdownStyle.h"
#include "core/chat/MessageMarkup.h"

#include <QTextDocument>

using namespace vanti;

VANTI_FUZZ_APPLICATION(true)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const MarkdownStyle style = MarkdownStyle::resolve(
        {}, ColorScheme::darkFromSeed(QColor(0x67, 0x50, 0xA4)), 14.0, QStringLiteral("Noto Sans"));
    const QString text = fuzz::text(data, size);
    for (const MarkupPiece &piece : MessageMarkup::split(text)) {
        const QString markdown = piece.kind == MarkupPiece::Kind::Markdown ? piece.text
                                                                           : piece.text + piece.summary;
        QString joined;
        for (const MarkdownDocumentBuilder::Chunk &chunk :
             MarkdownDocumentBuilder::chunks(markdown)) {
            fuzz::require(chunk.text.size() <= MarkdownDocumentBuilder::MaxChunkLength,
                          "a chunk longer than the bound");
            joined += chunk.text;
            QTextDocument doc;
            const auto built = MarkdownDocumentBuilder::build(doc, chunk.markdown(), style);
            fuzz::require(built.decoratedFrames.size() <= MarkdownDocumentBuilder::MaxFrames,
                          "more frames than the limit");
        }
        fuzz::require(joined == markdown, "the chunks do not join to the text");
    }
    return 0;
}
