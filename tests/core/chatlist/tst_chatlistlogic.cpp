// What the chat list shows of the summaries: order, title search, preview and leading avatar.
#include "tests/support/TestMain.h"

#include "core/chatlist/ChatListLogic.h"
#include "core/platform/Bilingual.h"

using namespace vanti;

namespace {

// Test JSON is written with single quotes (no quote escapes in the tables).
Record parse(QString json)
{
    // Every single quote is replaced, so a test text cannot hold an apostrophe. A double quote
    // inside a JSON string is written in the tables with its backslash, which reaches the parser
    // as an ordinary JSON escape.
    json.replace(QLatin1Char('\''), QLatin1Char('"'));
    auto parsed = json::tryParse(json);
    // A typing mistake in a table aborts the whole run with the offending JSON, instead of showing
    // up as a puzzling comparison failure.
    if (!parsed)
        qFatal("bad test JSON: %s", qPrintable(json));
    return *parsed;
}

// Takes a JSON array and copies its elements in their written order, which is the input order that
// the sorting and filtering tests start from.
QList<Record> parseList(const QString &json)
{
    QList<Record> list;
    for (const Record &r : parse(json))
        list.append(r);
    return list;
}

// Reduces records to their ids, so that a failed comparison prints a short list and the tables
// need only name the expected order.
QStringList idsOf(const QList<Record> &records)
{
    QStringList ids;
    for (const Record &r : records)
        ids << json::getString(r, "id");
    return ids;
}

} // namespace

class TestChatListLogic : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and also after each data row, so global state
    // changed by one row is reset before the next.
    void cleanup() { test::resetGlobals(); }

    void order_data()
    {
        QTest::addColumn<QString>("summaries");
        QTest::addColumn<QStringList>("expected");
        // The pin outranks the time: p is a week older than u and still comes first.
        QTest::newRow("pinned a week ago above unpinned a minute ago")
            << "[{'id':'u','updated_at':'2024-05-08T10:00:00.000'},"
               "{'id':'p','updated_at':'2024-05-01T10:00:00.000','is_pinned':true}]"
            << QStringList{"p", "u"};
        QTest::newRow("newest first within each part")
            << "[{'id':'p-old','updated_at':'2024-05-01T10:00:00.000','is_pinned':true},"
               "{'id':'u-old','updated_at':'2024-05-02T10:00:00.000'},"
               "{'id':'p-new','updated_at':'2024-05-03T10:00:00.000','is_pinned':true},"
               "{'id':'u-new','updated_at':'2024-05-04T10:00:00.000'}]"
            << QStringList{"p-new", "p-old", "u-new", "u-old"};
        // Only a JSON boolean pins. The older chat carries the text 'true', so it would come first
        // if that text counted as a pin; instead the times decide and it comes last.
        QTest::newRow("the text true is not pinned")
            << "[{'id':'text','updated_at':'2024-05-01T10:00:00.000','is_pinned':'true'},"
               "{'id':'newer','updated_at':'2024-05-02T10:00:00.000'}]"
            << QStringList{"newer", "text"};
        // The time of 'new' has a blank instead of the T and no seconds, yet it must be read,
        // since it has to sort above 'old'. The two chats without a usable time are expected
        // behind, in their input order.
        QTest::newRow("unreadable or missing times go last, the rest stays ordered")
            << "[{'id':'bad','updated_at':'yesterday'},"
               "{'id':'old','updated_at':'2024-05-01T10:00:00.000'},"
               "{'id':'none'},"
               "{'id':'new','updated_at':'2024-05-02 10:00'}]"
            << QStringList{"new", "old", "bad", "none"};
        // Both times are equal down to the millisecond and differ only by 100 against 200
        // microseconds, so a comparison in milliseconds would see a tie.
        QTest::newRow("microseconds decide")
            << "[{'id':'a','updated_at':'2024-05-01T10:00:00.000100'},"
               "{'id':'b','updated_at':'2024-05-01T10:00:00.000200'}]"
            << QStringList{"b", "a"};
    }
    void order()
    {
        QFETCH(QString, summaries);
        QFETCH(QStringList, expected);
        QCOMPARE(idsOf(ChatListLogic::order(parseList(summaries))), expected);
    }

    // Equal times have no defined order between them; both stay, in their part.
    void equalTimesKeepBothInTheirPart()
    {
        const auto sorted = ChatListLogic::order(parseList(
            "[{'id':'u1','updated_at':'2024-05-01T10:00:00.000'},"
               "{'id':'p','updated_at':'2024-05-01T10:00:00.000','is_pinned':true},"
               "{'id':'u2','updated_at':'2024-05-01T10:00:00.000'}]"));
        const QStringList ids = idsOf(sorted);
        QCOMPARE(ids.first(), QStringLiteral("p"));
        // The first id is already checked, so it is left out here. Comparing the others as a set
        // accepts u1 and u2 in either order but fails if one is lost.
        QCOMPARE(QSet<QString>(ids.begin() + 1, ids.end()), (QSet<QString>{"u1", "u2"}));
    }

    void filter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // Chat 4 has no title key at all. Only a truly empty query keeps it, because no title has
        // to be matched then.
        QTest::newRow("empty query keeps all, untitled too")
            << "" << QStringList{"1", "2", "3", "4", "5", "6"};
        // The query is trimmed and compared without regard to case, so it finds 'Alma Tea Room'
        // and 'tea time'. Chat 4 has 'tea' only in its last message and stays out.
        QTest::newRow("capitals and blanks around") << "  TEA " << QStringList{"1", "2"};
        QTest::newRow("anywhere in the title") << "notes" << QStringList{"3"};
        // Blanks alone are not the empty query: a title is still required. Chat 4 drops out for
        // lack of one, while chat 5 stays because its title is present, though empty.
        QTest::newRow("blanks keep every titled chat")
            << "   " << QStringList{"1", "2", "3", "5", "6"};
        QTest::newRow("never the last message") << "secret" << QStringList{};
        // Trimming touches only the ends. The blank between the words must match too, so 'Alma Tea
        // Room' is no hit here.
        QTest::newRow("inner blanks count") << "tea time" << QStringList{"2"};
        QTest::newRow("Chinese") << "笔记" << QStringList{"6"};
    }
    void filter()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        const QList<Record> summaries = parseList(
            "[{'id':'1','title':'Alma Tea Room','last_message':'secret'},"
            " {'id':'2','title':'tea time'},"
            " {'id':'3','title':'Project Notes'},"
            " {'id':'4','last_message':'tea'},"
            " {'id':'5','title':''},"
            " {'id':'6','title':'读书笔记'}]");
        QCOMPARE(idsOf(ChatListLogic::filter(summaries, query)), expected);
        QStringList viaRows;
        // The rows are indexes into the list that was passed in, so they must be looked up in that
        // same list. Both ways of filtering have to agree for each query.
        for (int row : ChatListLogic::filterRows(summaries, query))
            viaRows << json::getString(summaries.at(row), "id");
        QCOMPARE(viaRows, expected);
    }

    void preview_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no last message") << "{'id':'a'}" << false << "No message";
        QTest::newRow("no last message, Chinese") << "{'id':'a'}" << true << "无消息";
        QTest::newRow("null last message") << "{'last_message':null}" << false << "No message";
        // The limit is 30 UTF-16 units: 26 letters and 4 digits just fit and get no dots.
        QTest::newRow("30 units whole")
            << "{'last_message':'abcdefghijklmnopqrstuvwxyz0123'}" << false
            << "abcdefghijklmnopqrstuvwxyz0123";
        // One unit more keeps the first 30 and adds three dots, so a cut preview can be 33 units
        // long.
        QTest::newRow("31 units cut")
            << "{'last_message':'abcdefghijklmnopqrstuvwxyz01234'}" << false
            << "abcdefghijklmnopqrstuvwxyz0123...";
        QTest::newRow("think only gives an empty line")
            << "{'last_message':'<think>pondering\\nmore</think>'}" << false << "";
        QTest::newRow("unclosed think to the end")
            << "{'last_message':'Answer <think>still thinking'}" << false << "Answer";
        // The ends are trimmed and each line break becomes one blank, without merging: the empty
        // line between 'second' and 'third' leaves two blanks.
        QTest::newRow("multi-line on one line")
            << "{'last_message':'  first\\nsecond\\n\\nthird  '}" << false
            << "first second  third";
        // The whole message is far longer than 30 units, but only 'short' is left to count once
        // the think block is gone, so nothing is cut.
        QTest::newRow("think removed before counting")
            << "{'last_message':'<think>long long long long long long long</think>short'}"
            << false << "short";
        // 29 letters and an emoji (two units) make 31 units: the emoji is not split.
        QTest::newRow("a pair of units is not split")
            << "{'last_message':'abcdefghijklmnopqrstuvwxyz012😀x'}" << false
            << "abcdefghijklmnopqrstuvwxyz012...";
        // A live page is a card in the chat: its tag is no part of the preview, wherever it
        // stands and however long its data.
        QTest::newRow("live page after text")
            << "{'last_message':'Here is your status panel: <LivePage slug=\\\"status\\\">"
               "{\\\"hp\\\": 10, \\\"mp\\\": 3}</LivePage>'}"
            << false << "Here is your status panel:";
        // Only the tag is taken out. The blank before it and the one after it both remain, hence
        // two blanks in the result.
        QTest::newRow("live page between texts")
            << "{'last_message':'Before <LivePage slug=\\\"s\\\">{}</LivePage> after'}" << false
            << "Before  after";
        QTest::newRow("live page only")
            << "{'last_message':'<LivePage slug=\\\"s\\\">{\\\"a\\\": 1}</LivePage>'}" << false
            << "";
        // The fence that holds the live page disappears with it, so no stray backticks are left
        // behind the text.
        QTest::newRow("live page in a code fence")
            << "{'last_message':'Panel:\\n```\\n<LivePage slug=\\\"s\\\">{}</LivePage>\\n```'}"
            << false << "Panel:";
        // A tag whose body is not an object stays text in the bubble, and so in the preview.
        QTest::newRow("broken live page stays text")
            << "{'last_message':'<LivePage slug=\\\"s\\\">oops</LivePage>'}" << false
            << "<LivePage slug=\"s\">oops</LiveP...";
        QTest::newRow("markup stays text")
            << "{'last_message':'<b>bold</b> & <i>x</i>'}" << false << "<b>bold</b> & <i>x</i>";
    }
    void preview()
    {
        QFETCH(QString, summary);
        QFETCH(bool, chinese);
        QFETCH(QString, expected);
        // Set for each row, English rows included, so the expected wording does not depend on
        // which row ran before.
        T::setChinese(chinese);
        QCOMPARE(ChatListLogic::preview(parse(summary)), expected);
    }

    void leadingAvatar_data()
    {
        using Kind = ChatListLogic::LeadingAvatar::Kind;
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QStringList>("members");
        // A member needs an avatar that is a string, and an empty string is enough: a and d stay.
        // The missing one, the null and the entry that is no object drop out. The chat's own role
        // is not used while such members exist.
        QTest::newRow("group with avatars: members that carry one, in order")
            << "{'is_group_chat':true,'roles':[{'id':'a','avatar':'rel://a.png'},"
               "{'id':'b'},{'id':'c','avatar':null},{'id':'d','avatar':''},'text'],"
               " 'role':{'avatar':'rel://r.png'}}"
            << int(Kind::Stacked) << "" << QStringList{"a", "d"};
        QTest::newRow("group without avatars falls back to its role")
            << "{'is_group_chat':true,'roles':[{'id':'a'}],'role':{'avatar':'rel://r.png'}}"
            << int(Kind::Role) << "rel://r.png" << QStringList{};
        QTest::newRow("group with an empty member list and no role")
            << "{'is_group_chat':true,'roles':[]}" << int(Kind::AppIcon) << ""
            << QStringList{};
        // As with pins, the text 'true' is not the boolean, so this is no group. Its member has an
        // avatar, but without a role the app icon is all that remains.
        QTest::newRow("roles of a chat that is not a group are ignored")
            << "{'is_group_chat':'true','roles':[{'id':'a','avatar':'x'}]}"
            << int(Kind::AppIcon) << "" << QStringList{};
        QTest::newRow("role avatar") << "{'role':{'avatar':'https://x/y.png'}}"
                                     << int(Kind::Role) << "https://x/y.png" << QStringList{};
        // Unlike a group member's, a role's avatar must not be empty, otherwise the app icon is
        // chosen.
        QTest::newRow("role with an empty avatar") << "{'role':{'avatar':''}}"
                                                   << int(Kind::AppIcon) << "" << QStringList{};
        QTest::newRow("no role") << "{'role':null}" << int(Kind::AppIcon) << ""
                                 << QStringList{};
    }
    void leadingAvatar()
    {
        QFETCH(QString, summary);
        QFETCH(int, kind);
        QFETCH(QString, avatar);
        QFETCH(QStringList, members);
        const auto chosen = ChatListLogic::leadingAvatar(parse(summary));
        QCOMPARE(int(chosen.kind), kind);
        QCOMPARE(chosen.avatar, avatar);
        QCOMPARE(idsOf(chosen.members), members);
    }

    void pinToggle_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("pinned");
        QTest::newRow("unpinned") << "{'id':'a'}" << true;
        QTest::newRow("pinned") << "{'id':'a','is_pinned':true}" << false;
        QTest::newRow("the text true counts as unpinned") << "{'is_pinned':'true'}" << true;
    }
    void pinToggle()
    {
        QFETCH(QString, stored);
        QFETCH(bool, pinned);
        // Compares the whole result, so it must hold the new flag and nothing else. For the first
        // row, the id of the stored record must not come back with it.
        QCOMPARE(ChatListLogic::pinToggle(parse(stored)), (Record{{"is_pinned", pinned}}));
    }
};

VANTI_REGISTER_TEST(TestChatListLogic)
#include "tst_chatlistlogic.moc"
