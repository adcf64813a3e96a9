/*
 * Checks how character card JSON is recognised, turned into role fields and written back as a V2
 * card. Each data row holds a card as raw JSON text, which parsed() turns into a Record for the
 * static CharacterCard calls. The layout decides where the conversion looks: V2 and V3 cards are
 * read from data, V1 cards from the top level, and other objects give empty role fields.
 * Conversion errors are compared as text in the same way as results, and the last test goes from
 * role to card and back.
 */
#include "core/platform/VantiError.h"
#include "core/roles/CharacterCard.h"
#include "tests/core/roles/CardTestSupport.h"
#include "tests/support/TestMain.h"

using namespace vanti;

using test::cards::parsed;

class TestCharacterCard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    void layout_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<int>("layout");
        using L = CharacterCard::Layout;
        QTest::newRow("V2") << QByteArray("{\"spec\":\"chara_card_v2\",\"data\":{}}") << int(L::V2);
        QTest::newRow("V3") << QByteArray("{\"spec\":\"chara_card_v3\",\"data\":{}}") << int(L::V3);
        // This card would pass as V1 by its name and description, and it has no data object, yet
        // the spec alone makes it V2.
        QTest::newRow("V2 spec wins over flat fields")
            << QByteArray("{\"spec\":\"chara_card_v2\",\"name\":\"a\",\"description\":\"b\"}") << int(L::V2);
        QTest::newRow("V1") << QByteArray("{\"name\":\"a\",\"description\":\"b\"}") << int(L::V1);
        // V1 needs both keys to be present, whatever their values: a null description counts,
        // while the next row, without the key, is Other.
        QTest::newRow("V1 with null description") << QByteArray("{\"name\":\"a\",\"description\":null}") << int(L::V1);
        QTest::newRow("name without description") << QByteArray("{\"name\":\"a\"}") << int(L::Other);
        // An unknown spec does not fall back to V2, and the name inside data is no help, because
        // the V1 test looks for flat keys.
        QTest::newRow("unknown spec") << QByteArray("{\"spec\":\"chara_card_v4\",\"data\":{\"name\":\"a\"}}") << int(L::Other);
        QTest::newRow("not an object") << QByteArray("[1]") << int(L::Other);
    }

    void layout()
    {
        QFETCH(QByteArray, card);
        QFETCH(int, layout);
        QCOMPARE(int(CharacterCard::layoutOf(parsed(card.constData()))), layout);
    }

    void mapping_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QByteArray>("fields"); // the ten role keys in order, or the error
        QTest::newRow("V2 whole")
            << QByteArray("{\"spec\":\"chara_card_v2\",\"data\":{\"name\":\"Ann\",\"description\":\"D\","
                          "\"first_mes\":\"F\",\"personality\":\"P\",\"scenario\":\"S\",\"mes_example\":\"M\","
                          "\"system_prompt\":\"SP\",\"post_history_instructions\":\"PH\",\"creator_notes\":\"C\","
                          "\"alternate_greetings\":[\"a\",\"b\"],\"tags\":[1],\"extensions\":{}}}")
            << QByteArray("{\"name\":\"Ann\",\"desp\":\"D\",\"first_message\":\"F\",\"personality\":\"P\","
                          "\"scenario\":\"S\",\"mes_example\":\"M\",\"system_prompt\":\"SP\","
                          "\"post_history_instructions\":\"PH\",\"alternate_greetings\":\"a|||b\",\"creator_notes\":\"C\"}");
        // Null and absent fields both become empty text, and all ten keys are still written, so a
        // reader of the role fields finds each key.
        QTest::newRow("V3 with nulls and absent fields")
            << QByteArray("{\"spec\":\"chara_card_v3\",\"data\":{\"name\":\"V\",\"description\":null,\"alternate_greetings\":null}}")
            << QByteArray("{\"name\":\"V\",\"desp\":\"\",\"first_message\":\"\",\"personality\":\"\",\"scenario\":\"\","
                          "\"mes_example\":\"\",\"system_prompt\":\"\",\"post_history_instructions\":\"\","
                          "\"alternate_greetings\":\"\",\"creator_notes\":\"\"}");
        QTest::newRow("V1 flat, greetings text")
            << QByteArray("{\"name\":\"F\",\"description\":\"d\",\"alternate_greetings\":\"a\"}")
            << QByteArray("{\"name\":\"F\",\"desp\":\"d\",\"first_message\":\"\",\"personality\":\"\",\"scenario\":\"\","
                          "\"mes_example\":\"\",\"system_prompt\":\"\",\"post_history_instructions\":\"\","
                          "\"alternate_greetings\":\"a\",\"creator_notes\":\"\"}");
        // Items that are not text are taken in their JSON form and joined with |||: x, 2, true and
        // {"k":1} give x|||2|||true|||{"k":1}. The backslashes in the expected value come from
        // dumping that text as JSON once more.
        QTest::newRow("greetings in their text forms")
            << QByteArray("{\"name\":\"F\",\"description\":\"d\",\"alternate_greetings\":[\"x\",2,true,{\"k\":1}]}")
            << QByteArray("{\"name\":\"F\",\"desp\":\"d\",\"first_message\":\"\",\"personality\":\"\",\"scenario\":\"\","
                          "\"mes_example\":\"\",\"system_prompt\":\"\",\"post_history_instructions\":\"\","
                          "\"alternate_greetings\":\"x|||2|||true|||{\\\"k\\\":1}\",\"creator_notes\":\"\"}");
        // Greetings are more lenient than the text fields: a lone 7 becomes "7", while a number in
        // scenario is an error further down.
        QTest::newRow("greetings a number")
            << QByteArray("{\"spec\":\"chara_card_v2\",\"data\":{\"alternate_greetings\":7}}")
            << QByteArray("{\"name\":\"\",\"desp\":\"\",\"first_message\":\"\",\"personality\":\"\",\"scenario\":\"\","
                          "\"mes_example\":\"\",\"system_prompt\":\"\",\"post_history_instructions\":\"\","
                          "\"alternate_greetings\":\"7\",\"creator_notes\":\"\"}");
        // Without a description this is no V1 card, so nothing is read: the name is not taken
        // over, and the number in first_mes raises no error.
        QTest::newRow("other object: all empty")
            << QByteArray("{\"name\":\"only a name\",\"first_mes\":5}")
            << QByteArray("{\"name\":\"\",\"desp\":\"\",\"first_message\":\"\",\"personality\":\"\",\"scenario\":\"\","
                          "\"mes_example\":\"\",\"system_prompt\":\"\",\"post_history_instructions\":\"\","
                          "\"alternate_greetings\":\"\",\"creator_notes\":\"\"}");
        QTest::newRow("a number where text belongs")
            << QByteArray("{\"spec\":\"chara_card_v2\",\"data\":{\"name\":\"N\",\"scenario\":3}}")
            << QByteArray("error: Card field \"scenario\" is not text");
        QTest::newRow("a list where text belongs (V1)")
            << QByteArray("{\"name\":[\"N\"],\"description\":\"d\"}")
            << QByteArray("error: Card field \"name\" is not text");
        // layoutOf calls such a card V2 by its spec, but the conversion needs the data object and
        // does not use the top-level name in its place.
        QTest::newRow("V2 without data")
            << QByteArray("{\"spec\":\"chara_card_v2\",\"name\":\"N\"}")
            << QByteArray("error: Invalid role card format: missing data field");
    }

    void mapping()
    {
        QFETCH(QByteArray, card);
        QFETCH(QByteArray, fields);
        QByteArray got;
        // Success and failure end in the same variable, so a row that expects an error fails when
        // fields come back, and the other way round.
        try {
            const Record role = CharacterCard::toRoleFields(parsed(card.constData()));
            got = json::dumpUtf8(role);
            QStringList keys;
            for (auto it = role.begin(); it != role.end(); ++it)
                keys << QString::fromStdString(it.key());
            QCOMPARE(keys, CharacterCard::roleKeys());
        } catch (const VantiError &e) {
            got = "error: " + e.message().toUtf8();
        }
        QCOMPARE(got, fields);
    }

    void sameNameKey_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QString>("key");
        // V2 takes the name inside data and ignores the top-level one. V3 does the reverse, so its
        // inner name alone gives an empty key in the next row.
        QTest::newRow("V2: data name") << QByteArray("{\"spec\":\"chara_card_v2\",\"name\":\"top\",\"data\":{\"name\":\"inner\"}}") << "inner";
        QTest::newRow("V3: no top-level name") << QByteArray("{\"spec\":\"chara_card_v3\",\"data\":{\"name\":\"inner\"}}") << "";
        QTest::newRow("V3 with a top-level name") << QByteArray("{\"spec\":\"chara_card_v3\",\"name\":\"top\",\"data\":{\"name\":\"inner\"}}") << "top";
        QTest::newRow("V1") << QByteArray("{\"name\":\"flat\",\"description\":\"\"}") << "flat";
        // This object is Other by its layout, yet its top-level name still serves as the key.
        QTest::newRow("name only") << QByteArray("{\"name\":\"x\"}") << "x";
        QTest::newRow("none") << QByteArray("{\"description\":\"x\"}") << "";
    }

    void sameNameKey()
    {
        QFETCH(QByteArray, card);
        QFETCH(QString, key);
        QCOMPARE(CharacterCard::sameNameKey(parsed(card.constData())), key);
    }

    void worldBookData()
    {
        // A character_book key with a null value counts as a book, while a missing key does not.
        // In the V1 card below, the flat character_book is not looked at.
        QVERIFY(CharacterCard::worldBookData(parsed("{\"spec\":\"chara_card_v2\",\"data\":{\"character_book\":null}}")));
        QVERIFY(CharacterCard::worldBookData(parsed("{\"spec\":\"chara_card_v3\",\"data\":{\"character_book\":{}}}")));
        QVERIFY(!CharacterCard::worldBookData(parsed("{\"spec\":\"chara_card_v2\",\"data\":{}}")));
        QVERIFY(!CharacterCard::worldBookData(parsed("{\"name\":\"a\",\"description\":\"\",\"character_book\":{}}")));
    }

    // The written card: keys in order, every text written, greetings trimmed without empty
    // ones, compact UTF-8 with non-ASCII characters as they are.
    void buildV2()
    {
        Record role = Record::object();
        role["id"] = "r1";
        role["avatar"] = "rel://a.png";
        role["name"] = "Ann \"A\" 安";
        role["desp"] = "line\nbreak";
        role["first_message"] = "Hello";
        role["creator_notes"] = "cn";
        // The list given here supplies the greetings: the blank entry is dropped and " Yo " is
        // trimmed, which leaves Hi and Yo.
        const Record card = CharacterCard::buildV2(role, {QStringLiteral("Hi"), QStringLiteral("  "), QStringLiteral(" Yo ")});
        QCOMPARE(CharacterCard::toJsonBytes(card),
                 QByteArray("{\"spec\":\"chara_card_v2\",\"spec_version\":\"2.0\",\"data\":{\"name\":\"Ann \\\"A\\\" 安\","
                            "\"description\":\"line\\nbreak\",\"personality\":\"\",\"scenario\":\"\",\"first_mes\":\"Hello\","
                            "\"mes_example\":\"\",\"creator_notes\":\"cn\",\"system_prompt\":\"\","
                            "\"post_history_instructions\":\"\",\"alternate_greetings\":[\"Hi\",\"Yo\"]}}"));
        // From a stored role config: the joined greetings are split again.
        role["alternate_greetings"] = " Hi |||   ||| Yo";
        // Without a list, the role's own text is cut at |||: " Hi ", "   " and " Yo" give Hi and
        // Yo after trimming and dropping the blank piece.
        QCOMPARE(CharacterCard::buildV2(role)["data"]["alternate_greetings"], parsed("[\"Hi\",\"Yo\"]"));
        // Written and read back, the role fields are the same.
        const Record back = CharacterCard::toRoleFields(card);
        // The card was built before alternate_greetings was set on the role, so Hi|||Yo below
        // comes from the list passed to buildV2.
        QCOMPARE(json::getString(back, "name"), QStringLiteral("Ann \"A\" 安"));
        QCOMPARE(json::getString(back, "alternate_greetings"), QStringLiteral("Hi|||Yo"));
    }
};

VANTI_REGISTER_TEST(TestCharacterCard)
#include "tst_charactercard.moc"
