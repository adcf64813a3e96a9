// The small rules of a group room's turn: who a message mentions, speaker tags, the stored
// user message, the user's name in the prompts and the background choice.
#include "core/groupchat/GroupTurnRules.h"
#include "core/platform/Regex.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "tests/support/PieceTexts.h"
#include "tests/support/TestMain.h"

using namespace vanti;

// Feeds GroupTurnRules with plain texts and records and compares what comes back by value, so no
// server, session or database is set up here. Slots ending in _data fill a table, and Qt Test runs
// the slot of the same name once for each row. Tag removal is checked twice: by chosen rows and by
// generated texts against a reference pattern. The slots share no state, so their order does not
// matter.
class TestGroupRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Who a message addresses, in a room whose names hold blanks and prefixes of each other.
    void mentionsMatchWholeNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("mentioned");
        QTest::newRow("a name with a blank, as the picker writes it")
            << QStringLiteral("@Bérénice 小红 hello")
            << QStringList{QStringLiteral("Bérénice 小红")};
        QTest::newRow("the longest name that fits") << "@Ann Lee hi" << QStringList{"Ann Lee"};
        // "Ann Lee" is followed by "w", so it is not a whole name here. "Ann" is followed by a
        // blank and wins.
        QTest::newRow("the shorter name where the longer does not fit")
            << "@Ann Leeway hi" << QStringList{"Ann"};
        QTest::newRow("both, each by its whole name")
            << "@Ann hi @Ann Lee" << QStringList{"Ann", "Ann Lee"};
        QTest::newRow("a single word") << "@Cato hi" << QStringList{"Cato"};
        QTest::newRow("a name at the very end")
            << QStringLiteral("hi @Bérénice 小红") << QStringList{QStringLiteral("Bérénice 小红")};
        QTest::newRow("an ideographic space ends a name")
            << QStringLiteral("@Ann Lee\u3000你好") << QStringList{"Ann Lee"};
        QTest::newRow("an ideographic space inside a name")
            << QStringLiteral("@林\u3000一 在吗") << QStringList{QStringLiteral("林\u3000一")};
        // The role's name holds U+3000 and the text an ordinary blank. Blanks are compared
        // exactly, so nobody is mentioned.
        QTest::newRow("another blank is another name")
            << QStringLiteral("@林 一 在吗") << QStringList();
        QTest::newRow("an unknown name, then a known one")
            << "@Zed hi @Cato" << QStringList{"Cato"};
        // A comma or full stop does not end a name; only a blank or the end of the text does in
        // these rows.
        QTest::newRow("punctuation after a name") << "@Ann, hi @Cato." << QStringList();
        // The second "@Cato" adds nothing: the place of the first mention counts.
        QTest::newRow("mention order, each once")
            << "@Cato @Ann Lee @Cato" << QStringList{"Cato", "Ann Lee"};
        // The lone "@" at the end must not match the role whose name is empty.
        QTest::newRow("a sign inside a word still mentions") << "x@Cato @" << QStringList{"Cato"};
        QTest::newRow("no sign") << "Ann Lee" << QStringList();
    }
    void mentionsMatchWholeNames()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, mentioned);
        // "Ann" is a prefix of "Ann Lee", so the order of the roles must not decide which one
        // matches. The last two, with an empty name and with no name key, must never turn up in a
        // result.
        const QList<Record> roles{Record{{"name", "Ann"}},           Record{{"name", "Ann Lee"}},
                                  Record{{"name", "Bérénice 小红"}}, Record{{"name", "Cato"}},
                                  Record{{"name", "林\u3000一"}},    Record{{"name", ""}},
                                  Record{{"id", "nameless"}}};
        QCOMPARE(GroupTurnRules::findMentionedRoles(text, roles), mentioned);
    }

    void speakerTagsAreRemoved_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("filtered");
        QTest::newRow("leading tag with colon and blanks")
            << QStringLiteral("【Ayla】:  Hi") << "Hi";
        QTest::newRow("tag without colon") << QStringLiteral("【Ayla】Hi") << "Hi";
        // The blank before the tag stays and the one after it goes, which leaves exactly one
        // between the words.
        QTest::newRow("tag in the middle")
            << QStringLiteral("Hi 【Bram（assistant）】: there") << "Hi there";
        // A greedy match would run from the first opening bracket to the last closing one and
        // leave just "y".
        QTest::newRow("shortest run between brackets") << QStringLiteral("【A】x【B】y") << "xy";
        // The pattern wants at least one character between the brackets, and no later closing
        // bracket follows that could end a longer match.
        QTest::newRow("empty brackets stay")
            << QStringLiteral("【】: x") << QStringLiteral("【】: x");
        QTest::newRow("ideographic space after a tag") << QStringLiteral("【A】:\u3000x") << "x";
        QTest::newRow("no tag") << "plain"
                                << "plain";
    }
    void speakerTagsAreRemoved()
    {
        QFETCH(QString, text);
        QFETCH(QString, filtered);
        QCOMPARE(GroupTurnRules::filterRolePrefix(text), filtered);
    }

    // Texts of tag signs, line breaks, blanks and broken surrogates: the scan removes what the
    // pattern 【.+?】:?\s* (on code points, Unicode blanks) removed.
    void speakerTagScanAgreesWithThePattern()
    {
        // The reference for the comparison; static, so it is compiled once.
        static const Regex tag(QStringLiteral("【.+?】:?\\s*"), Regex::UnicodeClasses);
        // Near misses matter most here: the full-width colon, which the pattern does not take, and
        // U+180E, U+200B and U+FEFF, which look blank but are not Unicode white space. The emoji
        // takes two UTF-16 units but is one code point.
        const QStringList pieces = {"【", "】",     ":",      "：",     " ",      "\u3000", "\n",
                                    "\r", "\u2028", "\u0085", "\u00a0", "\t",     "x",      "名",
                                    "😀",  "\u180e", "\u200b", "\ufeff", "\u1680", "\u202f", "\v"};
        // One high and one low surrogate. Alone each is broken; put together in that order they
        // form one valid code point.
        QStringList withBroken = pieces;
        withBroken << QString(QChar(0xd800)) << QString(QChar(0xdc00));
        for (const QString &text : test::pieceTexts(withBroken, 4000))
            QCOMPARE(GroupTurnRules::filterRolePrefix(text), tag.remove(text));
    }

    void userMessageCarriesTheMask_data()
    {
        QTest::addColumn<Record>("record");
        QTest::addColumn<Record>("expected");
        const Record base{{"role", "user"}, {"content", "hi"}, {"timestamp", "t"}};
        // A mask adds exactly two keys. The records are compared whole, so a further key would
        // fail the row.
        Record masked = base;
        masked["user_mask"] = "Mage";
        masked["user_avatar"] = "rel://m.png";
        QTest::newRow("no mask") << Record{{"id", "c"}} << base;
        // A mask object without keys counts as no mask: neither user key is written, not even
        // empty.
        QTest::newRow("empty mask") << Record{{"mask", Record::object()}} << base;
        QTest::newRow("mask") << Record{{"mask", {{"name", "Mage"}, {"avatar", "rel://m.png"}}}}
                              << masked;
    }
    void userMessageCarriesTheMask()
    {
        QFETCH(Record, record);
        QFETCH(Record, expected);
        QCOMPARE(GroupTurnRules::userMessage(QStringLiteral("hi"), record, QStringLiteral("t")),
                 expected);
    }

    void userNameForThePrompts()
    {
        QCOMPARE(GroupTurnRules::userNameFor(Record::object(), false), QStringLiteral("ME"));
        QCOMPARE(GroupTurnRules::userNameFor(Record::object(), true), QStringLiteral("我"));
        // A mask without a name falls back just as a missing mask does.
        const Record nameless{{"mask", {{"id", "m"}}}};
        QCOMPARE(GroupTurnRules::userNameFor(nameless, false), QStringLiteral("ME"));
        const Record named{{"mask", {{"name", "Mage"}}}};
        QCOMPARE(GroupTurnRules::userNameFor(named, true), QStringLiteral("Mage"));
    }

    // A record without an API map fails the request; the model falls back.
    void requestNeedsTheApiMap()
    {
        QVERIFY_THROWS_EXCEPTION(VantiError,
                                 GroupTurnRules::request(Record::object(), {}, false, 0));
        // An empty API map is enough to build a request. The think block is cut from the content,
        // so "<think>x</think>s" is sent as "s".
        const AIChatRequest request = GroupTurnRules::request(
            Record{{"api", Record::object()}},
            {Record{{"role", "system"}, {"content", "<think>x</think>s"}}}, true, 0.5);
        QCOMPARE(request.model, QStringLiteral("gpt-4o-mini"));
        QCOMPARE(request.temperature, std::optional<double>(0.5));
        QCOMPARE(request.messages.size(), 1);
        QCOMPARE(request.messages[0].content, QStringLiteral("s"));
    }

    void backgroundIsOneOfTheRoles()
    {
        // B's picture is empty, so only A and C can be chosen.
        const QList<Record> roles{Record{{"name", "A"}, {"background", "rel://a.jpg"}},
                                  Record{{"name", "B"}, {"background", ""}},
                                  Record{{"name", "C"}, {"background", "rel://c.jpg"}}};
        // The results fit a remainder over the two usable pictures: 4 % 2 = 0 gives A's, 5 % 2 = 1
        // gives C's. Over all three roles, 4 % 3 = 1 would land on B.
        QCOMPARE(GroupTurnRules::backgroundFor(roles, 4), QStringLiteral("rel://a.jpg"));
        QCOMPARE(GroupTurnRules::backgroundFor(roles, 5), QStringLiteral("rel://c.jpg"));
        // Without a usable picture the result is an empty string, whatever the number.
        QCOMPARE(GroupTurnRules::backgroundFor({Record{{"name", "A"}}}, 5), QString());
    }
};

VANTI_REGISTER_TEST(TestGroupRules)
#include "tst_grouprules.moc"
