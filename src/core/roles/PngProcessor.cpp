/*
 * Builds a new PNG from a source picture and a card. embedJsonInPng checks the structure, encodes
 * the card, then copies the source chunk by chunk, dropping earlier card text on the way; the
 * source bytes stay unchanged. Standard exceptions raised during the copy leave as VantiError.
 */
#include "core/roles/PngProcessor.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/roles/PngChunks.h"

#include <stdexcept>

namespace vanti {

QByteArray PngProcessor::cardText(const Record &card)
{
    // Base64 is plain ASCII, so names in any script survive in a "tEXt" chunk, whose text is
    // Latin-1.
    return json::dumpUtf8(card).toBase64();
}

QByteArray PngProcessor::_createTextChunk(const QString &keyword, const QString &text)
{
    return _createTextChunk(QByteArrayView(keyword.toUtf8()), QByteArrayView(text.toUtf8()));
}

QByteArray PngProcessor::_createTextChunk(QByteArrayView keyword, QByteArrayView text)
{
    QByteArray data;
    data.reserve(keyword.size() + 1 + text.size());
    data.append(keyword);
    data.append('\0');
    data.append(text);
    return png::makeChunk("tEXt", data);
}

quint32 PngProcessor::_readUint32(QByteArrayView bytes, qsizetype offset)
{
    // Subtracting avoids the overflow that offset + 4 could cause. With 10 bytes, offset 6 is read
    // and offset 7 throws.
    if (offset < 0 || bytes.size() - offset < 4)
        throw std::out_of_range(QStringLiteral("Cannot read uint32 at offset %1, buffer length: %2")
                                    .arg(offset)
                                    .arg(bytes.size())
                                    .toStdString());
    return png::readBigEndian32(bytes, offset);
}

bool PngProcessor::isReplacedKeyword(QByteArrayView keyword)
{
    return keyword == QByteArrayView("chara") || keyword == QByteArrayView("ccv3") ||
           keyword.startsWith(QByteArrayView("chara-ext-asset_:"));
}

QByteArray PngProcessor::embedJsonInPng(const QByteArray &source, const Record &card,
                                        const QString &picturePath)
{
    // Logs the cause and returns the exception instead of throwing it, so call sites write "throw
    // fail(...)".
    const auto fail = [&](const QString &cause) {
        qCWarning(lcRoles) << "cannot embed a card into" << picturePath << ":" << cause;
        return VantiError(T::pick("写入角色卡失败: ", "Failed to embed JSON in PNG: ") + cause);
    };
    // The structure is checked instead of decoding the pixels (see PngChunks.h).
    if (!png::looksLikePng(source))
        throw fail(T::pick("无效的PNG文件", "Invalid PNG file"));

    try {
        const QByteArray cardChunk = _createTextChunk(QByteArrayView("ccv3"), cardText(card));
        QByteArray out;
        out.reserve(source.size() + cardChunk.size());
        out.append(png::signature());
        png::forEachChunk(source, [&](const png::Chunk &chunk) {
            if (chunk.type == QByteArrayView("tEXt")) {
                const auto keyword = png::textKeyword(source, chunk);
                // Answering true without appending drops this chunk and goes on; false would end
                // the walk and lose the rest of the picture.
                if (keyword && isReplacedKeyword(*keyword))
                    return true;
            }
            // The card goes in before IEND is copied, because IEND has to be the last chunk of a
            // PNG.
            if (chunk.type == QByteArrayView("IEND"))
                out.append(cardChunk);
            // A chunk that runs past the end of the picture is left out.
            if (chunk.complete)
                out.append(chunk.whole(source));
            return true;
        });
        return out;
    } catch (const std::exception &e) {
        throw fail(QString::fromUtf8(e.what()));
    }
}

} // namespace vanti
