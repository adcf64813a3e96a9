/*
 * Feeds PNG bytes to the card reader and checks which embedded card wins, which candidates are
 * passed over and which error remains when none is left. Most tests go through readName(), which
 * turns either outcome into one comparable text; the file test waits on a coroutine instead. Where
 * no fixture fits, chunks are built by hand and inserted right behind the header or right before
 * the end chunk, since the outcome can depend on their order. The message language is global and
 * is reset after every test.
 */
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/roles/CardReader.h"
#include "core/roles/CharacterCard.h"
#include "core/roles/PngChunks.h"
#include "core/roles/PngProcessor.h"
#include "tests/core/roles/CardTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/NestedJson.h"
#include "tests/support/TestMain.h"

#include <QImage>
#include <QTemporaryDir>

using namespace vanti;
using namespace vanti::test::cards;

namespace {

// The name of the card read from the bytes, or the error text.
QString readName(const QByteArray &bytes, Record *card = nullptr)
{
    try {
        Record read = CardReader::extractFromPng(bytes);
        // Written only on success. After an error the caller's record stays null, and
        // extractionOrder() relies on that.
        if (card)
            *card = read;
        return cardName(read);
    } catch (const VantiError &e) {
        // The prefix keeps an error text from being mistaken for a card name, as both share one
        // column.
        return QStringLiteral("error: ") + e.message();
    }
}

QByteArray b64(const QByteArray &json)
{
    return json.toBase64();
}

} // namespace

class TestCardReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    void extractionOrder_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("notice");
        QTest::newRow("V2 in chara") << "v2_chara.png" << "Ann" << false;
        QTest::newRow("ccv3 before chara") << "v3_ccv3_and_chara.png" << "Vera" << false;
        // The only row with the notice: a "ccv3" chunk is present but unreadable, and the card
        // comes from "chara".
        QTest::newRow("bad ccv3 falls back to chara, with the V3 notice")
            << "bad_ccv3_good_chara.png" << "Bea" << true;
        // A list is valid JSON but not a card, so the search goes on. The notice stays off
        // although "ccv3" was unreadable here too.
        QTest::newRow("ccv3 array skipped, persona read")
            << "ccv3_array.png" << "Flat Fay" << false;
        QTest::newRow("Chara never, asset skipped, charaX read")
            << "foreign_keywords.png" << "Suffix Sid" << false;
        QTest::newRow("zTXt") << "ztxt_card.png" << "Zed" << false;
        QTest::newRow("iTXt") << "itxt_card.png" << "Ida" << false;
        QTest::newRow("EXIF before text chunks") << "exif_card.png" << "Exif Ann" << false;
        QTest::newRow("no IEND") << "no_iend.png" << "Open Otto" << false;
        QTest::newRow("truncated last chunk") << "truncated_last_chunk.png" << "Cut Cora" << false;
        // The header claims 10,000,000,000 pixels. The card must be found without decoding the
        // image, which would need gigabytes of memory.
        QTest::newRow("100000 x 100000 pixels") << "huge_ihdr.png" << "Huge Hal" << false;
        QTest::newRow("no card") << "no_card.png" << "error: No role data found" << false;
    }

    void extractionOrder()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(bool, notice);
        Record card;
        QCOMPARE(readName(fixture(file), &card), name);
        // The "no card" row ends here, since there are no fields to look at.
        if (card.is_null())
            return;
        const QString notes = json::getString(CharacterCard::toRoleFields(card), "creator_notes");
        // One comparison covers both directions: the notice must be there when expected and absent
        // otherwise.
        QCOMPARE(notes.endsWith(QStringLiteral("\n\n") + CardReader::v3Notice()), notice);
        // The exact text holds for the single row with a notice. Another such row would need its
        // own expected notes.
        if (notice)
            QCOMPARE(notes, QStringLiteral("notes of Bea\n\n") + CardReader::v3Notice());
    }

    void notAPng_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("{\"name\":\"x\"}");
        // The eight signature bytes alone, with no chunk after them, are not enough to count as a
        // PNG.
        QTest::newRow("signature only") << QByteArray("\x89PNG\r\n\x1a\n", 8);
    }

    void notAPng()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(readName(bytes), QStringLiteral("error: Failed to decode PNG file"));
        T::setChinese(true);
        QCOMPARE(readName(bytes), QStringLiteral("error: 无法解码PNG图片"));
        // A valid PNG without a card gives a different error from bytes that are no PNG at all.
        QCOMPARE(readName(fixture(QStringLiteral("no_card.png"))), QStringLiteral("error: 未找到角色数据"));
    }

    // The notice is in the language of the moment, appended to empty or absent notes.
    void noticeOnAbsentNotes()
    {
        T::setChinese(true);
        Record v2 = CharacterCard::buildV2(Record::object(), {});
        v2["data"]["name"] = "N";
        // Removes the key itself, so the notice has to cope with absent notes and not just empty
        // ones.
        v2["data"].erase("creator_notes");
        QByteArray png = fixture(QStringLiteral("v2_chara.png"));
        // A readable V2 in "chara" next to an unreadable "ccv3".
        png = PngProcessor::embedJsonInPng(png, Record::array()); // "ccv3" holding a list
        // The end chunk is 12 bytes: length, type and checksum of 4 bytes each, with no data.
        // Inserting at size - 12 puts the new chunk right before it, provided that nothing follows
        // the end chunk.
        png.insert(png.size() - 12, PngProcessor::_createTextChunk(QByteArrayView("chara"), PngProcessor::cardText(v2)));
        Record card;
        QCOMPARE(readName(png, &card), QStringLiteral("N"));
        // With no notes before it, the notice still begins with its two line breaks.
        QCOMPARE(json::getString(card["data"], "creator_notes"),
                 QStringLiteral("\n\n注意：这是一个 Character Card V3 角色卡，但目前以 V2 格式加载。请使用支持 V3 格式的应用程序以获得完整功能。"));
    }

    void twoCcv3ChunksFirstReadableWins()
    {
        QByteArray png = fixture(QStringLiteral("no_card.png"));
        // "%%%" is not Base64, so this chunk is unreadable. Expecting "Second" rules out both
        // giving up at the first chunk and taking the last.
        const QByteArray first = PngProcessor::_createTextChunk(QByteArrayView("ccv3"), QByteArrayView("%%%"));
        const QByteArray second = PngProcessor::_createTextChunk(
            QByteArrayView("ccv3"), b64("{\"name\":\"Second\",\"description\":\"\"}"));
        const QByteArray third = PngProcessor::_createTextChunk(
            QByteArrayView("ccv3"), b64("{\"name\":\"Third\",\"description\":\"\"}"));
        png.insert(png.size() - 12, first + second + third);
        QCOMPARE(readName(png), QStringLiteral("Second"));
    }

    // Only Base64 of a JSON object counts as a card; other valid JSON, such as a list, a number or
    // null, gives no value.
    void cardText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("card");
        QTest::newRow("object") << b64("{\"a\":1}") << true;
        QTest::newRow("array") << b64("[1]") << false;
        QTest::newRow("number") << b64("5") << false;
        QTest::newRow("null") << b64("null") << false;
        QTest::newRow("not JSON") << b64("{a:1}") << false;
        QTest::newRow("malformed UTF-8") << b64("{\"a\":\"\xff\xfe\"}") << false;
        // "e30" is Base64 for "{}", so a lenient decoder that drops the stray "*" would accept
        // this text. The row requires strict decoding.
        QTest::newRow("not Base64") << QByteArray("e30*") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void cardText()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, card);
        QCOMPARE(CardReader::decodeCardText(text).has_value(), card);
    }

    // Cards written by the app read back; the file road runs on a worker.
    void roundTripThroughAFile()
    {
        Record role = Record::object();
        role["name"] = "Zoë 北";
        role["desp"] = "d";
        role["alternate_greetings"] = "Hi|||Yo";
        const Record card = CharacterCard::buildV2(role);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("card.png"));
        // The target picture already holds a card of its own, "Suffix Sid" in
        // extractionOrder_data(). Reading back the new card shows that the old one does not win.
        test::writeFile(path, PngProcessor::embedJsonInPng(fixture(QStringLiteral("foreign_keywords.png")), card));
        const Record read = test::wait(CardReader::extractFromPngFile(path));
        QCOMPARE(read, card);
        const Record fields = CharacterCard::toRoleFields(read);
        // The greetings must come back in the same "|||" form that the role had before it became a
        // card.
        QCOMPARE(fields["alternate_greetings"], Record("Hi|||Yo"));

        try {
            // Throwing is the expected path; QFAIL is reached only when the call returns. Just the
            // start of the message is compared, because the cause after it may vary.
            test::wait(CardReader::extractFromPngFile(dir.filePath(QStringLiteral("missing.png"))));
            QFAIL("a missing file was read");
        } catch (const VantiError &e) {
            QVERIFY(e.message().startsWith(QStringLiteral("Reading the file failed: ")));
        }
        // Overwrites the good card at the same path, so this read must report the new content.
        test::writeFile(path, fixture(QStringLiteral("no_card.png")));
        try {
            test::wait(CardReader::extractFromPngFile(path));
            QFAIL("a picture without a card gave one");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("No role data found"));
        }
    }

    // A compressed text chunk that inflates past the cap is skipped, however good its card.
    void inflateCap()
    {
        QByteArray json("{\"name\":\"Bomb\",\"description\":\"");
        // Base64 turns every 3 bytes into 4 characters, so 13 MiB of filler become about 17.3 MiB
        // of text.
        json.append(QByteArray(13 * 1024 * 1024, 'x')).append("\"}");
        const QByteArray text = json.toBase64();
        // Guards the test itself: if the cap were raised above this size, the chunk would no
        // longer exceed it.
        QVERIFY(text.size() > png::kMaxInflatedText);
        QByteArray data("chara");
        // The first zero byte ends the keyword and the second is the compression method of a zTXt
        // chunk. qCompress() puts a 4-byte length before its stream, which PNG does not use, hence
        // mid(4).
        data.append('\0').append('\0').append(qCompress(text, 9).mid(4)); // the zlib stream
        QByteArray file = fixture(QStringLiteral("v2_chara.png"));
        // 33 is the 8-byte signature plus the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4
        // checksum), so the new chunk lands right behind the header.
        file.insert(33, png::makeChunk("zTXt", data)); // before the good card
        QCOMPARE(readName(file), QStringLiteral("Ann"));
    }

    // A card nested deeper than any record may nest is no card: one millions deep, from a
    // compressed chunk of a few kilobytes, is skipped like any malformed card.
    void deeplyNestedCard_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<QString>("name");
        QTest::newRow("at the limit") << json::kMaxDepth << "Deep";
        // Past the limit the deep card is skipped and the fixture's own card, "Ann", is read
        // instead.
        QTest::newRow("one deeper") << json::kMaxDepth + 1 << "Ann";
        QTest::newRow("four million deep") << 4'000'000 << "Ann";
    }
    // The depth counts every level of the card. The outer object and "data" use two of them, so
    // depth - 2 arrays are added: at the limit that is kMaxDepth - 2 arrays inside two objects.
    void deeplyNestedCard()
    {
        QFETCH(int, depth);
        QFETCH(QString, name);
        // The deep member comes first: growing the object after it once copied it.
        const QByteArray card = "{\"spec\":\"chara_card_v2\",\"data\":{\"x\":" +
                                test::nestedArrays(depth - 2) + ",\"name\":\"Deep\"}}";
        QByteArray data("chara");
        data.append('\0').append('\0').append(qCompress(card.toBase64(), 9).mid(4));
        // Shows how cheap such a card is: four million levels need at least eight million
        // brackets, yet their repeating Base64 shrinks to under 16 KiB. The size of a chunk says
        // nothing about the depth inside it.
        QVERIFY(data.size() < 16 * 1024);
        QByteArray file = fixture(QStringLiteral("v2_chara.png"));
        file.insert(33, png::makeChunk("zTXt", data)); // before the good card
        QCOMPARE(readName(file), name);
    }
};

VANTI_REGISTER_TEST(TestCardReader)
#include "tst_cardreader.moc"
