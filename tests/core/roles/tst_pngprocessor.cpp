/*
 * Tests the PNG side of the role card: reading big-endian numbers, building chunks with their CRC,
 * and replacing the card chunk in an existing picture. Fixture pictures go through embedJsonInPng,
 * and chunksOf() and describe() then break the result into raw chunks whose order and bytes are
 * compared with the source. Qt's image reader confirms the outcome independently. Broken input,
 * mainly cut or altered copies of a good picture, must end in the translated error.
 */
#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"
#include "core/roles/CharacterCard.h"
#include "core/roles/PngChunks.h"
#include "core/roles/PngProcessor.h"
#include "tests/core/roles/CardTestSupport.h"
#include "tests/support/TestMain.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <stdexcept>

using namespace vanti;
using namespace vanti::test::cards;

namespace {

Record sampleCard()
{
    Record role = Record::object();
    role["name"] = "Ann";
    role["desp"] = "A librarian who likes tea: 茶";
    return CharacterCard::buildV2(role, {QStringLiteral("Hi")});
}

// The path is passed along with the source, but the expected messages do not contain it. When
// nothing is thrown, the returned marker differs from the error texts and the comparison fails.
QString embedError(const QByteArray &source)
{
    try {
        PngProcessor::embedJsonInPng(source, sampleCard(), QStringLiteral("/pictures/x.png"));
    } catch (const VantiError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

} // namespace

class TestPngProcessor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Has to run between rows: refusesWhatIsNotAPng leaves the language on Chinese, and its next
    // row expects the English message first.
    void cleanup() { test::resetGlobals(); }

    void readUint32_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("offset");
        QTest::addColumn<qint64>("value"); // -1: range error
        QTest::addColumn<QString>("error");
        const QByteArray five("\x01\x02\x03\x04\xff", 5);
        QTest::newRow("start") << five << qsizetype(0) << qint64(0x01020304) << QString();
        // Offset 1 reads 02 03 04 ff, the last four bytes. The ff must count as 255; taken as a
        // signed char it would spoil the upper bytes.
        QTest::newRow("high bit") << five << qsizetype(1) << qint64(0x020304ffLL) << QString();
        QTest::newRow("three left") << five << qsizetype(2) << qint64(-1)
                                    << "Cannot read uint32 at offset 2, buffer length: 5";
        QTest::newRow("empty") << QByteArray() << qsizetype(0) << qint64(-1)
                               << "Cannot read uint32 at offset 0, buffer length: 0";
        QTest::newRow("negative") << five << qsizetype(-1) << qint64(-1)
                                  << "Cannot read uint32 at offset -1, buffer length: 5";
    }

    void readUint32()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, offset);
        QFETCH(qint64, value);
        QFETCH(QString, error);
        try {
            const quint32 read = PngProcessor::_readUint32(bytes, offset);
            // The quint32 is widened to qint64, so a value read where a range error was due cannot
            // equal -1 and the row fails here.
            QCOMPARE(qint64(read), value);
        } catch (const std::out_of_range &e) {
            QCOMPARE(value, qint64(-1));
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
    }

    // The chunk the fixture script wrote with Python's zlib is the chunk this code writes.
    void textChunkMatchesAnIndependentWriter()
    {
        const QList<RawChunk> chunks = chunksOf(fixture(QStringLiteral("v2_chara.png")));
        const RawChunk chara = chunks.at(2);
        QCOMPARE(chara.keyword, QByteArray("chara"));
        // Cuts the text out of the whole chunk: 8 bytes of length and type come first, then 6 for
        // chara and its NUL. The 12 is length, type and the closing CRC together, 4 bytes each.
        const QByteArray text = chara.bytes.mid(8 + 6, chara.bytes.size() - 12 - 6);
        QCOMPARE(PngProcessor::_createTextChunk(QByteArrayView("chara"), text), chara.bytes);
        QCOMPARE(PngProcessor::_createTextChunk(QStringLiteral("chara"), QString::fromLatin1(text)),
                 chara.bytes);
        // Layout: length of keyword + 1 + text, type, keyword, NUL, text (UTF-8), CRC.
        const QByteArray chunk = PngProcessor::_createTextChunk(QStringLiteral("k"), QStringLiteral("é"));
        // k, the NUL and the two UTF-8 bytes of é make 4. With length, type and CRC of 4 bytes
        // each the chunk has 16.
        QCOMPARE(chunk.left(4), QByteArray("\0\0\0\x04", 4));
        QCOMPARE(chunk.mid(4, 8), QByteArray("tEXtk\0\xc3\xa9", 8));
        QCOMPARE(chunk.size(), 16);
    }

    // A chunk without data: the CRC covers the type alone (IEND's is known by heart).
    void emptyChunkCrc()
    {
        QCOMPARE(png::chunkCrc("IEND", {}), quint32(0xAE426082));
        QCOMPARE(png::makeChunk("IEND", QByteArrayView()),
                 QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12));
    }

    void embed_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("expected");
        const QString card = QStringLiteral("tEXt:ccv3");
        QTest::newRow("V2 in chara") << "v2_chara.png"
                                     << QStringList{"IHDR", "IDAT", card, "IEND"};
        QTest::newRow("ccv3 and chara replaced, foreign kept")
            << "v3_ccv3_and_chara.png"
            << QStringList{"IHDR", "tEXt:Software", "IDAT", card, "IEND"};
        // Keywords are matched whole and with case: Chara and charaX stay although chara is
        // removed.
        QTest::newRow("only the listed keywords go")
            << "foreign_keywords.png"
            << QStringList{"IHDR", "tEXt:Software", "IDAT", "tEXt:Chara", "tEXt:charaX", card, "IEND"};
        QTest::newRow("compressed text is not a removed tEXt")
            << "ztxt_card.png" << QStringList{"IHDR", "zTXt:chara", "IDAT", card, "IEND"};
        QTest::newRow("EXIF kept") << "exif_card.png"
                                   << QStringList{"IHDR", "eXIf", "IDAT", card, "IEND"};
        // The card is inserted in front of IEND; without one there is no place for it, so the
        // other chunks come back with no card and no error.
        QTest::newRow("no IEND, no card") << "no_iend.png" << QStringList{"IHDR", "IDAT"};
        // The chunk behind IEND is kept behind it, while a chunk whose length runs past the end of
        // the data is left out.
        QTest::newRow("after IEND kept, overrun dropped")
            << "truncated_last_chunk.png"
            << QStringList{"IHDR", "IDAT", card, "IEND", "tEXt:after"};
        QTest::newRow("huge picture, no pixels read")
            << "huge_ihdr.png" << QStringList{"IHDR", "IDAT", card, "IEND"};
    }

    void embed()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, expected);
        const QByteArray source = fixture(file);
        const QByteArray out = PngProcessor::embedJsonInPng(source, sampleCard(), file);
        QVERIFY(out.startsWith("\x89PNG\r\n\x1a\n"));
        const QList<RawChunk> chunks = chunksOf(out);
        QCOMPARE(describe(chunks), expected);
        // Every chunk but the new card is one of the source's, byte for byte and in order.
        QList<QByteArray> kept;
        // The new card is the one ccv3 chunk in the output, so dropping that keyword leaves the
        // chunks that must come from the source.
        for (const RawChunk &c : chunks)
            if (c.keyword != "ccv3")
                kept << c.bytes;
        QList<QByteArray> fromSource;
        for (const RawChunk &c : chunksOf(source))
            if (kept.contains(c.bytes))
                fromSource << c.bytes;
        // fromSource is in the source's order and repeats duplicates, so this fails on a changed
        // byte, a swapped pair or a lost double.
        QCOMPARE(kept, fromSource);
        // The card chunk is exactly the text chunk of the card's Base64 JSON.
        if (expected.contains(QStringLiteral("tEXt:ccv3"))) {
            const qsizetype at = expected.indexOf(QStringLiteral("tEXt:ccv3"));
            QCOMPARE(chunks.at(at).bytes,
                     PngProcessor::_createTextChunk(QByteArrayView("ccv3"),
                                                    PngProcessor::cardText(sampleCard())));
        }
        // Embedding again keeps one card chunk.
        const QByteArray twice = PngProcessor::embedJsonInPng(out, sampleCard());
        QCOMPARE(describe(chunksOf(twice)), expected);
    }

    // A standard PNG reader verifies the chunk's CRC and finds the card text.
    void imageReaderSeesTheCard()
    {
        const Record card = sampleCard();
        const QByteArray out = PngProcessor::embedJsonInPng(fixture(QStringLiteral("v3_ccv3_and_chara.png")), card);
        QBuffer buffer;
        buffer.setData(out);
        QImageReader reader(&buffer, "png");
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.size(), QSize(2, 2));
        QCOMPARE(image.text(QStringLiteral("ccv3")).toLatin1(), PngProcessor::cardText(card));
        QCOMPARE(image.text(QStringLiteral("Software")), QStringLiteral("card tool"));
        // The fixture had a chara text too; if it stayed, a reader of that keyword would see the
        // old card.
        QVERIFY(image.text(QStringLiteral("chara")).isEmpty());
        // The Base64 holds the card's compact UTF-8 JSON.
        QCOMPARE(QByteArray::fromBase64(PngProcessor::cardText(card)), CharacterCard::toJsonBytes(card));
    }

    void refusesWhatIsNotAPng_data()
    {
        QTest::addColumn<QByteArray>("source");
        const QByteArray good = fixture(QStringLiteral("v2_chara.png"));
        QByteArray noSignature = good;
        noSignature[1] = 'Q';
        QByteArray zeroWidth = good;
        // The width starts at 16: 8 bytes of signature, 4 of length and 4 of type come before it.
        zeroWidth.replace(16, 4, QByteArray(4, '\0'));
        QByteArray longIhdr = good;
        // Byte 11 is the low byte of the IHDR length, so 13 becomes 14.
        longIhdr[11] = 14;
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("JPEG") << QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11);
        QTest::newRow("signature only") << good.left(8);
        QTest::newRow("bad signature") << noSignature;
        QTest::newRow("IHDR cut") << good.left(20);
        QTest::newRow("zero width") << zeroWidth;
        QTest::newRow("IHDR not 13 bytes") << longIhdr;
        // IHDR with its framing takes 4 + 4 + 13 + 4 = 25 bytes, so skipping to 33 puts the next
        // chunk right after the signature.
        QTest::newRow("first chunk not IHDR") << (good.left(8) + good.mid(33));
    }

    void refusesWhatIsNotAPng()
    {
        QFETCH(QByteArray, source);
        QCOMPARE(embedError(source), QStringLiteral("Failed to embed JSON in PNG: Invalid PNG file"));
        // The message is chosen when the error is raised, so the same source now reports in
        // Chinese.
        T::setChinese(true);
        QCOMPARE(embedError(source), QStringLiteral("写入角色卡失败: 无效的PNG文件"));
    }
};

VANTI_REGISTER_TEST(TestPngProcessor)
#include "tst_pngprocessor.moc"
