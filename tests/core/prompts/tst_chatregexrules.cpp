// The regex rules of a chat: loading from the chat record's config copies, the history and
// reply rewrites, replacement templates, and rules whose matching runs away.
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include "core/platform/Text.h"
#include "core/prompts/ChatRegexRules.h"

#include <QDir>
#include <QFuture>
#include <QtConcurrent>

using namespace vanti;

namespace {

// A fixture that is missing or is not a JSON object ends the whole run through qFatal, because no
// comparison against it would mean anything.
Record readChatFixture(const QString &name)
{
    const QString path = test::fixturePath(QStringLiteral("regex/") + name);
    const std::optional<Record> parsed = json::tryParse(test::readFile(path));
    if (!parsed || !parsed->is_object())
        qFatal("unreadable fixture %s", qPrintable(path));
    return *parsed;
}

// Copies the elements of a JSON array into the list type that the apply methods take.
QList<Record> messageList(const Record &array)
{
    QList<Record> list;
    for (const Record &message : array)
        list << message;
    return list;
}

// Turns a whole list into one string, so a comparison covers every field of every message and
// their order, not just the content.
QString dumpMessages(const QList<Record> &messages)
{
    Record array = Record::array();
    for (const Record &message : messages)
        array.push_back(message);
    return json::dumpQ(array);
}

Record textMessage(const QString &role, const QString &content)
{
    return Record{{"role", toStd(role)}, {"content", toStd(content)}};
}

// A chat whose API config copy holds these rules with its switch on.
Record chatWithRules(const QList<RegexScript> &rules)
{
    Record list = Record::array();
    for (const RegexScript &rule : rules)
        list.push_back(rule.toJson());
    // The switch is the string "true", not a boolean, and the rules are a JSON array dumped to
    // text inside the record, so load() has to parse them a second time.
    return Record{{"id", "chat"},
                  {"api", {{"regexEnabled", "true"}, {"regexSettings", json::dump(list)}}}};
}

// The id doubles as the script name, so a test can find a rule's warning by its id. The default
// placement makes a rule act on the history sent out; beforeToDatabase makes it act on a single
// reply instead.
RegexScript chatRule(const QString &id, const QString &find, const QString &replace,
                     RegexPlacement placement = RegexPlacement::beforeToApi)
{
    return RegexScript{.id = id,
                       .scriptName = id,
                       .findRegex = find,
                       .replaceString = replace,
                       .placement = placement};
}

} // namespace

// Each test builds its set through ChatRegexRules::load from a chat record, never from rules
// directly, so the parsing of the stored form is exercised along with the rewriting.
class TestChatRegexRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fixtures_data()
    {
        QTest::addColumn<QString>("file");
        const QStringList files = QDir(test::fixturePath(QStringLiteral("regex")))
                                      .entryList({QStringLiteral("*.json")}, QDir::Files);
        // Without this check, a missing or empty folder would leave the test with no rows and
        // nothing compared.
        QVERIFY(!files.isEmpty());
        for (const QString &file : files)
            QTest::newRow(qPrintable(file)) << file;
    }
    void fixtures()
    {
        QFETCH(QString, file);
        const Record fixture = readChatFixture(file);
        // Refers into fixture, which therefore has to outlive it.
        const Record &expected = fixture["expected"];
        const ChatRegexRules rules = ChatRegexRules::load(fixture["chat"]);

        QCOMPARE(rules.isEnabled(), expected["enabled"].get<bool>());
        QStringList ids;
        for (const RegexScript &script : rules.scripts())
            ids << script.id;
        // Compares the order as well as the ids, since rules apply one after another and a later
        // one sees the text an earlier one left.
        QCOMPARE(ids, json::getStringList(expected, "ruleIds"));

        const QList<Record> history = messageList(fixture["history"]);
        // Taken as text before the rules run, so it cannot change along with the list.
        const QString before = dumpMessages(history);
        QCOMPARE(dumpMessages(rules.applyRegexRules(history)), json::dumpQ(expected["history"]));
        QCOMPARE(dumpMessages(history), before); // the list handed in is unchanged

        const QString reply = json::getString(fixture, "reply");
        QCOMPARE(rules.applyRegexRules(reply), json::getString(expected, "reply"));
    }

    void replacementTemplates_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // The pattern has one group, so $2 names none and becomes empty: "ab" gives "[ab]" and
        // "cd" gives "[cd]".
        QTest::newRow("[$1] with $2 empty") << "(\\w+)"
                                            << "[$1]$2"
                                            << "ab cd"
                                            << "[ab] [cd]";
        QTest::newRow("$0 is the whole match") << "\\d+"
                                               << "<$0>"
                                               << "a1b22"
                                               << "a<1>b<22>";
        // Both digits are read as group 12, which does not exist, so "ab" becomes "[]". Reading it
        // as $1 followed by a 2 would give "x[a2]y".
        QTest::newRow("$12 with two groups") << "(a)(b)"
                                             << "[$12]"
                                             << "xaby"
                                             << "x[]y";
        // A backslash before the dollar keeps the reference from being filled in, and the
        // backslash itself stays in the output.
        QTest::newRow("\\$1 stays as written") << "(a)"
                                               << "\\$1"
                                               << "bab"
                                               << "b\\$1b";
        QTest::newRow("without $, literal") << "o"
                                            << "\\1[x]"
                                            << "foo"
                                            << "f\\1[x]\\1[x]";
        // $x is no reference and is kept, while $1 becomes "o", so "fo" turns into "f$xo".
        QTest::newRow("$ before a letter stays") << "(o)"
                                                 << "$x$1"
                                                 << "fo"
                                                 << "f$xo";
        // The dot matches the line break, and ^ and $ match at each line, so the first and last
        // "a\nb" become "-". The middle pair starts with a capital A and is left alone.
        QTest::newRow("multi-line, dot-all, case-sensitive") << "^a.b$"
                                                             << "-"
                                                             << "a\nb\nA\nb\na\nb"
                                                             << "-\nA\nb\n-";
    }
    void replacementTemplates()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, replacement);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // The same rule is loaded once per placement, and each call below must use just one of
        // them. If both ran, "a1b22" in the $0 row would become "a<<1>>b<<22>>".
        const ChatRegexRules rules = ChatRegexRules::load(
            chatWithRules({chatRule("db", pattern, replacement, RegexPlacement::beforeToDatabase),
                           chatRule("api", pattern, replacement)}));
        QCOMPARE(rules.applySingleTextRegex(input), expected);
        const QList<Record> out = rules.applyMessagesRegex({textMessage("user", input)});
        QCOMPARE(json::getString(out.at(0), "content"), expected);
    }

    // 200 messages on which "(a+)+$" backtracks without end: the rule is stopped once for the
    // whole history, the rule after it still applies to every message, one log line names it.
    void aRunawayRuleIsStoppedOncePerHistory()
    {
        const ChatRegexRules rules = ChatRegexRules::load(
            chatWithRules({chatRule("runaway", "(a+)+$", "x"), chatRule("bang", "!", "?")}));
        // The "!" keeps $ from matching after the run of a's, and 40 a's can be split among the
        // repeated groups in 2^39 ways, which the matcher would try before giving up.
        const QString text = QString(40, QLatin1Char('a')) + QLatin1Char('!');
        QList<Record> history;
        for (int i = 0; i < 200; ++i)
            history << textMessage(i % 2 ? "assistant" : "user", text);

        const QRegularExpression line(QStringLiteral("Regex rule \"runaway\""));
        // Together these two lines demand exactly one such warning: ignoreMessage uses up the
        // first and fails if none comes, and failOnWarning fails the test on any further one.
        QTest::ignoreMessage(QtWarningMsg, line);
        QTest::failOnWarning(line);
        const QList<Record> out = rules.applyMessagesRegex(history);
        QCOMPARE(out.size(), 200);
        // The a's are untouched because the stopped rule rewrote nothing; the final "?" shows that
        // the second rule reached each message.
        const QString expected = QString(40, QLatin1Char('a')) + QLatin1Char('?');
        for (const Record &message : out)
            QCOMPARE(json::getString(message, "content"), expected);
    }

    void aRunawayRuleSkipsOnlyItselfOnAReply()
    {
        // The runaway rule stands between two harmless ones. "calm" turns "!" into ".", which
        // still blocks the match at the end, and "bee" then turns the 40 a's into b's, so the
        // result proves that both neighbours ran.
        const ChatRegexRules rules = ChatRegexRules::load(
            chatWithRules({chatRule("calm", "!", ".", RegexPlacement::beforeToDatabase),
                           chatRule("runaway", "(a+)+$", "x", RegexPlacement::beforeToDatabase),
                           chatRule("bee", "a", "b", RegexPlacement::beforeToDatabase)}));
        const QRegularExpression line(QStringLiteral("Regex rule \"runaway\""));
        QTest::ignoreMessage(QtWarningMsg, line);
        QTest::failOnWarning(line);
        QCOMPARE(rules.applySingleTextRegex(QString(40, QLatin1Char('a')) + QLatin1Char('!')),
                 QString(40, QLatin1Char('b')) + QLatin1Char('.'));
    }

    // The rule runs from the newest message back; where it runs out, what it already rewrote
    // stays, and the older messages keep their text.
    void aRuleThatRunsOutKeepsWhatItRewrote()
    {
        const ChatRegexRules rules =
            ChatRegexRules::load(chatWithRules({chatRule("nested", "(a+)+$", "x")}));
        const QString runaway = QString(40, QLatin1Char('a')) + QLatin1Char('!');
        const QList<Record> history = {textMessage("user", "aaa"),
                                       textMessage("assistant", runaway),
                                       textMessage("user", "aaa")};
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Regex rule \"nested\"")));
        const QList<Record> out = rules.applyMessagesRegex(history);
        // The newest message comes first: the pattern takes all of "aaa" and leaves "x".
        QCOMPARE(json::getString(out.at(2), "content"), QStringLiteral("x"));
        QCOMPARE(json::getString(out.at(1), "content"), runaway);
        // This text would have matched just like the newest one. It stays because the rule had
        // already been stopped at the message after it.
        QCOMPARE(json::getString(out.at(0), "content"), QStringLiteral("aaa"));
    }

    void everyRuleDisabledGivesEqualCopies()
    {
        RegexScript off = chatRule("off", "a", "b");
        off.enabled = false;
        const ChatRegexRules rules = ChatRegexRules::load(chatWithRules({off}));
        // The set counts as active although its only rule is off, so isActive() does not promise
        // that a text will change.
        QVERIFY(rules.isActive());
        // The extra id field shows that the copies carry over fields the rules have no use for.
        const QList<Record> history = {Record{{"role", "user"}, {"content", "aaa"}, {"id", 4}}};
        QCOMPARE(dumpMessages(rules.applyRegexRules(history)), dumpMessages(history));
        QCOMPARE(rules.applyRegexRules(QStringLiteral("aaa")), QStringLiteral("aaa"));
    }

    void aChatWithoutConfigsHasNoRules()
    {
        // Three shapes that load() must accept without throwing: no configs at all, configs that
        // are a string or null, and a chat that is not even an object.
        for (const Record &chat :
             {Record::object(), Record{{"api", "text"}, {"role", nullptr}}, Record("chat")}) {
            const ChatRegexRules rules = ChatRegexRules::load(chat);
            QVERIFY(!rules.isEnabled());
            QVERIFY(rules.scripts().isEmpty());
        }
    }

    // One loaded set applied from several worker threads at once gives what one thread gives.
    void oneSetServesSeveralThreads()
    {
        // The two history rules run in order: "left-right x 0" becomes "right-left x 0" and then
        // "right-left X 0". The third acts only on the reply, turning "a-b" into "a+b".
        const ChatRegexRules rules = ChatRegexRules::load(
            chatWithRules({chatRule("swap", "(\\w+)-(\\w+)", "$2-$1"), chatRule("window", "x", "X"),
                           chatRule("reply", "-", "+", RegexPlacement::beforeToDatabase)}));
        QList<Record> history;
        for (int i = 0; i < 100; ++i)
            history << textMessage("user", QStringLiteral("left-right x %1").arg(i));
        const QString serial = dumpMessages(rules.applyMessagesRegex(history));

        QList<QFuture<QString>> runs;
        for (int i = 0; i < 4; ++i) {
            // Captured by reference, so the threads work on one shared set and one shared history
            // rather than on copies.
            runs << QtConcurrent::run([&rules, &history] {
                QString last;
                // Repeating the work makes it likelier that the threads overlap; only the last
                // round's text is returned.
                for (int round = 0; round < 20; ++round)
                    last = dumpMessages(rules.applyMessagesRegex(history)) +
                           rules.applySingleTextRegex("a-b");
                return last;
            });
        }
        // result() blocks until that run is done, and each must equal the single-thread text
        // followed by the rewritten reply.
        for (QFuture<QString> &run : runs)
            QCOMPARE(run.result(), QString(serial + QStringLiteral("a+b")));
    }
};

VANTI_REGISTER_TEST(TestChatRegexRules)
#include "tst_chatregexrules.moc"
