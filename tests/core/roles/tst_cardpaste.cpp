// Card JSON pasted into the role editor: fields from "data", greetings from a list or lines,
// creator notes kept, V1 and bad values refused without touching the editor.
#include "core/platform/Bilingual.h"
#include "core/roles/CardPaste.h"
#include "core/roles/RoleEditorState.h"
#include "tests/support/NestedJson.h"
#include "tests/support/TestMain.h"

using namespace vanti;

// Each test applies pasted text to a fresh RoleEditorState and reads the fields back. apply()
// returns an empty optional on success and the message to show on refusal.
class TestCardPaste : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected messages are English, so the language is set rather than assumed.
    void init() { T::setChinese(false); }
    void cleanup() { test::resetGlobals(); }

    void fillsTheFieldsAndKeepsCreatorNotes()
    {
        RoleEditorState state;
        // Both fields are filled beforehand so that "kept" and "cleared" can be told apart from
        // "never set".
        state.setText(QStringLiteral("creator_notes"), QStringLiteral("mine"));
        state.setText(QStringLiteral("scenario"), QStringLiteral("old"));
        // The blanks around the JSON must be tolerated. The greetings arrive as one text with
        // escaped line breaks: "one", an empty line and " two " become two entries, with the empty
        // line dropped and the blanks trimmed.
        const auto error = CardPaste::apply(
            state, QStringLiteral("  {\"spec\":\"chara_card_v3\",\"data\":{\"name\":\"Ann\","
                                  "\"description\":\"tall\",\"first_mes\":\"hi\",\"scenario\":null,"
                                  "\"creator_notes\":\"theirs\","
                                  "\"alternate_greetings\":\"one\\n\\n two \"}}  "));
        QCOMPARE(error, std::nullopt);
        QCOMPARE(state.text(QStringLiteral("name")), QStringLiteral("Ann"));
        QCOMPARE(state.text(QStringLiteral("desp")), QStringLiteral("tall"));
        QCOMPARE(state.text(QStringLiteral("first_message")), QStringLiteral("hi"));
        // A null in the card still counts as a value and empties the field, while creator_notes
        // below ignores even a real text.
        QCOMPARE(state.text(QStringLiteral("scenario")), QString());
        QCOMPARE(state.text(QStringLiteral("creator_notes")), QStringLiteral("mine"));
        QCOMPARE(state.alternateGreetingsAsList(), (QStringList{"one", "two"}));
    }

    void takesACardNestedAtTheLimit()
    {
        RoleEditorState state;
        // The outer object is one level itself, so kMaxDepth - 1 arrays inside it reach exactly
        // kMaxDepth. The "nested one too deep" row uses one array more.
        const QByteArray text =
            "{\"x\":" + test::nestedArrays(json::kMaxDepth - 1) + ",\"data\":{\"name\":\"Deep\"}}";
        QCOMPARE(CardPaste::apply(state, QString::fromLatin1(text)), std::optional<QString>());
        QCOMPARE(state.text(QStringLiteral("name")), QStringLiteral("Deep"));
    }

    void refuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("V1 card") << "{\"name\":\"Flat\",\"description\":\"d\"}"
                                 << "Invalid role card format: missing data field";
        // A null "data" is treated like an absent one, with the same message.
        QTest::newRow("null data") << "{\"data\":null}"
                                   << "Invalid role card format: missing data field";
        QTest::newRow("not JSON") << "{nope" << "Parse JSON failed: Invalid JSON data";
        // Nested deeper than any record may nest: malformed, however good the fields after it.
        QTest::newRow("nested one too deep")
            << QString::fromLatin1(QByteArray("{\"x\":" + test::nestedArrays(json::kMaxDepth) +
                                              ",\"data\":{\"name\":\"A\"}}"))
            << "Parse JSON failed: Invalid JSON data";
        // Far past the limit the answer must be the same plain refusal, without exhausting the
        // stack.
        QTest::newRow("nested 20000 deep")
            << QString::fromLatin1(QByteArray("{\"x\":" + test::nestedArrays(20000) + ",\"data\":{}}"))
            << "Parse JSON failed: Invalid JSON data";
        // A number is not converted to the text "5"; the message names the offending field.
        QTest::newRow("number name") << "{\"data\":{\"name\":5}}"
                                     << "Parse JSON failed: Exception: Field is not text: name";
        // The name here is valid, yet refuses() expects the old one to survive. Greetings must
        // therefore be checked before any field is written.
        QTest::newRow("number greeting") << "{\"data\":{\"name\":\"A\",\"alternate_greetings\":[1]}}"
                                         << "Parse JSON failed: Exception: An alternate greeting is not text";
    }
    void refuses()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        RoleEditorState state;
        // This value shows whether a refused paste changed the editor.
        state.setText(QStringLiteral("name"), QStringLiteral("Kept"));
        QCOMPARE(CardPaste::apply(state, text), std::optional<QString>(error));
        QCOMPARE(state.text(QStringLiteral("name")), QStringLiteral("Kept"));
    }
};

VANTI_REGISTER_TEST(TestCardPaste)
#include "tst_cardpaste.moc"
