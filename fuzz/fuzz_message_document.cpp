// A message text as the chat shows it: cut into its pieces (details, thinking, live pages),
// each Markdown piece cut into regions (a finished message) or bounded parts (a streaming
// reply, also cut again as it grows) and built into a text document.
#include "fuzz/FuzzSupport.h"

#include "core/chat/MarkdownChunker.h"
#include "core/chat/MarkdownDocumentBuilder.h"
#include "core/chat/MarkdownStyle.h"
#include "core/chat/MessageMarkup.h"

#include <QTextDocument>

using namespace vanti;

VANTI_FUZZ_APPLICATION(true)

namespace {

QString joined(const QList<MarkdownChunker::Part> &parts)
{
    QString text;
    for (const MarkdownChunker::Part &part : parts)
        text += part.text;
    return text;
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
        const QList<MarkdownChunker::Part> whole = MarkdownChunker::cut(markdown);
        fuzz::require(joined(whole) == markdown, "the regions do not join to the text");
        // The parts a message is drawn from, each built into its document.
        const QList<MarkdownChunker::Part> drawn =
            MarkdownChunker::cut(markdown, 1500, MarkdownChunker::MaxPartLength);
        fuzz::require(joined(drawn) == markdown, "the parts do not join to the text");
        for (const MarkdownChunker::Part &part : drawn) {
            QTextDocument doc;
            const QString source = part.markdown();
            const auto built = MarkdownDocumentBuilder::build(doc, source, style);
            fuzz::require(built.decoratedFrames.size() <= source.size(),
                          "more frames than characters");
        }

        // Streamed in two pieces, cut with a small bound so that short inputs reach it: the
        // parts are bounded, join to the text, and are those of the text cut at once.
        constexpr qsizetype bound = 64;
        MarkdownChunker streamed(bound, 16);
        streamed.update(markdown.left(markdown.size() / 2));
        fuzz::require(streamed.update(markdown), "a longer text does not continue its beginning");
        MarkdownChunker atOnce(bound, 16);
        atOnce.update(markdown);
        fuzz::require(streamed.parts() == atOnce.parts(), "streamed parts differ from the whole");
        fuzz::require(joined(streamed.parts()) == markdown, "the parts do not join to the text");
        for (const MarkdownChunker::Part &part : streamed.parts())
            fuzz::require(part.text.size() <= bound, "a part longer than the bound");
    }
    return 0;
}
