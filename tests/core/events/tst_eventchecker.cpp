// The event rules: status conditions, the status values, the unlock and activation passes, the
// condition texts in both languages, and the AI judge against the loopback server (OpenAI wire
// format).
#include "core/ai/AIServiceFactory.h"
#include "core/events/EventChecker.h"
#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"

using namespace vanti;
using namespace vanti::test;

namespace {

// The parse result is dereferenced without a check, so the text must be valid JSON. Broken JSON
// belongs in rows that hand the raw text to the checker itself, as "not JSON" does.
Record parsed(const char *text)
{
    return *json::tryParse(std::string_view(text));
}

// Progress is not part of this record. Tests that need it write it afterwards under
// eventBooks.b1.events, the same path that progress() reads back.
Record chatWith(const char *eventData)
{
    return Record{{"id", "c1"}, {"eventData", parsed(eventData)}};
}

// The book id is fixed to b1, so a chat reaches this book only when its eventBookId is b1. The
// "unknown book" row relies on that by asking for b9.
QList<Record> bookList(const char *events)
{
    return {Record{{"id", "b1"}, {"events", parsed(events)}}};
}

// The record is const, so indexing cannot create a missing level. Call this only on a record whose
// whole path down to b1 exists, as the unlock and activation tests ensure by writing the states
// first.
Record progress(const Record &record)
{
    return record["eventData"]["eventBooks"]["b1"]["events"];
}

// The verdict travels as text inside the reply: content is a JSON string even when that text is
// itself JSON. The judge therefore has to parse twice, and this helper can also carry prose, an
// empty reply or fenced text unchanged.
QByteArray verdictReply(const QString &content)
{
    Record choice{{"index", 0}, {"message", {{"role", "assistant"}, {"content", toStd(content)}}}};
    // Record::array spells out the list, because plain braces around a single record can be taken
    // as a copy of that record instead of a list of one.
    return json::dumpUtf8(Record{{"choices", Record::array({choice})}});
}

} // namespace

// QtTest pairs each test with the function of the same name ending in _data and runs it once per
// row. Rows hold events, states and conditions as JSON text, since a condition is itself JSON text
// inside an event, and this lets a row carry malformed input as easily as good input. Expected
// values are given in full, so a flag or key added by a pass makes the comparison fail.
class TestEventChecker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this after every test function and also after every data row. Tests here switch
    // the interface language, store a prompt template and read the thinking log, all of them
    // process-wide, so this is the place where such state is put back.
    void cleanup() { resetGlobals(); }

    // Each row judges one condition map against a map of status texts. A condition without an op
    // is judged as eq, which the rows "eq 50 matches 50" and "eq true" use.
    void statusCondition_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("values");
        QTest::addColumn<bool>("holds");

        // With a bar in the value, the part after the first bar is compared: "Health|0" gives 0,
        // and 0 lte 0 holds.
        QTest::newRow("second part of a bar value") << "{\"key\":\"HP\",\"op\":\"lte\",\"value\":0}"
                                                    << "{\"HP\":\"Health|0\"}" << true;
        // With three parts it is still the second that counts. Here 80 gte 80 holds, and the bound
        // is included; the trailing 100 plays no part.
        QTest::newRow("HP|80|100 gte 80") << "{\"key\":\"HP\",\"op\":\"gte\",\"value\":80}"
                                          << "{\"HP\":\"HP|80|100\"}" << true;
        // A value that cannot be read as a number makes a numeric comparison false here. The check
        // made after a reply treats the same case differently, see completionCheckAbandons.
        QTest::newRow("a word under gt") << "{\"key\":\"mood\",\"op\":\"gt\",\"value\":5}"
                                         << "{\"mood\":\"high\"}" << false;
        // 0x10 is read as 16, and 16 is greater than 15.
        QTest::newRow("hex is a number") << "{\"key\":\"n\",\"op\":\"gt\",\"value\":15}"
                                         << "{\"n\":\"0x10\"}" << true;
        // The spaces around the 2 are ignored and the target may be text. An integer and a decimal
        // can be mixed: 2 is less than 2.5.
        QTest::newRow("integer then decimal") << "{\"key\":\"n\",\"op\":\"lt\",\"value\":\"2.5\"}"
                                              << "{\"n\":\" 2 \"}" << true;
        QTest::newRow("eq 50 matches 50") << "{\"key\":\"n\",\"value\":50}" << "{\"n\":\"50\"}" << true;
        // Equality compares texts, not numbers. The float 50.0 is written as "50.0", which differs
        // from "50", although gte or lte would see the same number on both sides.
        QTest::newRow("eq 50.0 needs 50.0") << "{\"key\":\"n\",\"op\":\"eq\",\"value\":50.0}"
                                            << "{\"n\":\"50\"}" << false;
        // A target that is not text is compared through its JSON spelling, so the boolean true
        // equals the text "true" and, in the next row, null equals the text "null".
        QTest::newRow("eq true") << "{\"key\":\"b\",\"value\":true}" << "{\"b\":\"true\"}" << true;
        QTest::newRow("eq null") << "{\"key\":\"b\",\"value\":null}" << "{\"b\":\"null\"}" << true;
        QTest::newRow("neq") << "{\"key\":\"a\",\"op\":\"neq\",\"value\":\"x\"}" << "{\"a\":\"y\"}" << true;
        // The search respects case: "the key" does not contain "Key".
        QTest::newRow("contains is case-sensitive")
            << "{\"key\":\"a\",\"op\":\"contains\",\"value\":\"Key\"}" << "{\"a\":\"the key\"}" << false;
        QTest::newRow("notcontains") << "{\"key\":\"a\",\"op\":\"notcontains\",\"value\":\"x\"}"
                                     << "{\"a\":\"abc\"}" << true;
        // A missing key counts as empty. It is the one operator among these rows that holds
        // without a value; notcontains and neq, which might seem true of nothing, are false on a
        // missing key.
        QTest::newRow("empty on a missing key") << "{\"key\":\"zz\",\"op\":\"empty\"}" << "{\"a\":\"1\"}"
                                                << true;
        QTest::newRow("notcontains on a missing key")
            << "{\"key\":\"zz\",\"op\":\"notcontains\",\"value\":\"x\"}" << "{\"a\":\"1\"}" << false;
        QTest::newRow("empty value") << "{\"key\":\"a\",\"op\":\"empty\"}" << "{\"a\":\"\"}" << true;
        QTest::newRow("notempty") << "{\"key\":\"a\",\"op\":\"notempty\"}" << "{\"a\":\"x\"}" << true;
        QTest::newRow("unknown op") << "{\"key\":\"a\",\"op\":\"like\",\"value\":\"x\"}" << "{\"a\":\"x\"}"
                                    << false;
        QTest::newRow("abc gt 5") << "{\"key\":\"a\",\"op\":\"gt\",\"value\":5}"
                                  << "{\"a\":\"abc\"}" << false;
        QTest::newRow("eq 50.0 matches 50.0") << "{\"key\":\"n\",\"value\":50.0}"
                                              << "{\"n\":\"50.0\"}" << true;
        // Splitting "a|" at the bar leaves an empty second part, and that part is the value. The
        // label in front does not make it non-empty, so empty holds and so does equality with the
        // empty text.
        QTest::newRow("a| reads as empty") << "{\"key\":\"a\",\"op\":\"empty\"}"
                                           << "{\"a\":\"a|\"}" << true;
        QTest::newRow("a| equals the empty text") << "{\"key\":\"a\",\"value\":\"\"}"
                                                  << "{\"a\":\"a|\"}" << true;
        QTest::newRow("missing key under neq") << "{\"key\":\"zz\",\"op\":\"neq\",\"value\":\"x\"}"
                                               << "{\"a\":\"1\"}" << false;
        // The value is 10^20 - 1 and the target is the largest signed 64-bit integer. An integer
        // parse that clamped or refused the larger number would make the two equal or the value
        // unreadable, and gt would fail.
        QTest::newRow("integers beyond 64 bits compare as numbers")
            << "{\"key\":\"n\",\"op\":\"gt\",\"value\":\"9223372036854775807\"}"
            << "{\"n\":\"99999999999999999999\"}" << true;
        // Any ordered comparison with NaN is false, so gte does not hold whether "nan" is read as
        // a number or rejected as a word.
        QTest::newRow("NaN never compares") << "{\"key\":\"a\",\"op\":\"gte\",\"value\":1}"
                                            << "{\"a\":\"nan\"}" << false;
    }
    void statusCondition()
    {
        QFETCH(QString, condition);
        QFETCH(QString, values);
        QFETCH(bool, holds);
        QCOMPARE(EventChecker::statusConditionHolds(*json::tryParse(condition), *json::tryParse(values)),
                 holds);
    }

    // Every row is judged against the same two values, a = 1 and b = 2, which statusConditionList
    // supplies.
    void statusConditionList_data()
    {
        QTest::addColumn<QString>("conditions");
        QTest::addColumn<bool>("holds");
        // With nothing to fail, an empty list holds here. The unlock pass is stricter about the
        // same text: there an empty status list needs at least one status value to exist.
        QTest::newRow("empty list") << "[]" << true;
        QTest::newRow("all must hold") << "[{\"key\":\"a\",\"value\":\"1\"},{\"key\":\"b\",\"value\":\"3\"}]" << false;
        // The 5 and the "x" are passed over and the remaining map decides. The unlock pass does
        // not share this leniency: a status list of [5] keeps its event locked.
        QTest::newRow("entries that are not maps are skipped")
            << "[5,\"x\",{\"key\":\"a\",\"value\":\"1\"}]" << true;
        // A single condition outside a list is not accepted, even though a = 1 would hold. Like
        // broken JSON in the next row, it yields false and not an exception.
        QTest::newRow("not a list") << "{\"key\":\"a\",\"value\":\"1\"}" << false;
        QTest::newRow("not JSON") << "[{" << false;
    }
    void statusConditionList()
    {
        QFETCH(QString, conditions);
        QFETCH(bool, holds);
        QCOMPARE(EventChecker::statusConditionsHold(conditions, parsed("{\"a\":\"1\",\"b\":\"2\"}")), holds);
    }

    // After a reply a side that is not a number abandons the check, even behind a failing
    // condition's neighbours; a plain failure is an answer.
    void completionCheckAbandons_data()
    {
        // Three outcomes are needed because "not met" and "could not be judged" differ here. The
        // rows use the values a = 1 and w = word.
        QTest::addColumn<QString>("conditions");
        QTest::addColumn<int>("outcome"); // -1 abandoned, 0 false, 1 true
        QTest::newRow("holds") << "[{\"key\":\"a\",\"op\":\"gte\",\"value\":1}]" << 1;
        // 1 is not greater than 1, so this is a real answer of false, not an abandoned check.
        QTest::newRow("fails") << "[{\"key\":\"a\",\"op\":\"gt\",\"value\":1}]" << 0;
        QTest::newRow("a word under a numeric operator")
            << "[{\"key\":\"w\",\"op\":\"lt\",\"value\":1}]" << -1;
        // The target side is held to the same rule as the value side: "x" is no number, so lt
        // cannot be answered.
        QTest::newRow("a word as the target") << "[{\"key\":\"a\",\"op\":\"lt\",\"value\":\"x\"}]" << -1;
        // zz has no value at all, so there is no word to stumble over, and the condition simply
        // does not hold.
        QTest::newRow("a missing key fails, not abandons")
            << "[{\"key\":\"zz\",\"op\":\"lt\",\"value\":1}]" << 0;
        // The text is valid JSON but a map, not a list. statusConditionsHold answers false to a
        // map, while this check gives no answer.
        QTest::newRow("not a list") << "{}" << -1;
    }
    void completionCheckAbandons()
    {
        QFETCH(QString, conditions);
        QFETCH(int, outcome);
        const std::optional<bool> result =
            EventChecker::statusCompletionCheck(conditions, parsed("{\"a\":\"1\",\"w\":\"word\"}"));
        // An empty optional becomes -1 and a bool becomes 0 or 1, so one int column can state all
        // three outcomes.
        QCOMPARE(result ? int(*result) : -1, outcome);
    }

    // Status bar, then live pages, then notebook rows; a later source wins an equal name.
    void statusValues()
    {
        // The last status bar also sets livepage.p.hp and notebook.mood to "bar". Those names
        // collide on purpose with a live page field and a notebook row, so the expected "3" and
        // "calm" show which source wins. HP appears in both messages, and the later 40 is
        // expected.
        const QList<Record> messages{
            Record{{"role", "assistant"}, {"content", "old <statusBar><HP>1</HP></statusBar>"}},
            Record{{"role", "assistant"},
                   {"content", "<statusBar><HP>40</HP><livepage.p.hp>bar</livepage.p.hp>"
                               "<notebook.mood>bar</notebook.mood></statusBar>"}}};
        // Each kind of JSON value is present because all status values end up as text: 3.0 keeps
        // its point, null and true become words, lists and maps become compact JSON. The page q is
        // not a map and contributes nothing.
        const Record livePages = parsed(
            "{\"p\":{\"hp\":3,\"ratio\":2.5,\"whole\":3.0,\"on\":true,\"none\":null,"
            "\"items\":[1,\"a\"],\"map\":{\"k\":1}},\"q\":\"not a map\"}");
        // Only the first row reaches the result. The second has a value that is not text and the
        // third a key that is not text, and neither appears in the expected map.
        const QList<Record> notebook{Record{{"key", "mood"}, {"value", "calm"}},
                                     Record{{"key", "n"}, {"value", 5}},
                                     Record{{"key", 7}, {"value", "x"}}};
        const Record values = EventChecker::statusValues(messages, livePages, notebook);
        QCOMPARE(values, parsed("{\"HP\":\"40\",\"livepage.p.hp\":\"3\",\"notebook.mood\":\"calm\","
                                "\"livepage.p.ratio\":\"2.5\",\"livepage.p.whole\":\"3.0\","
                                "\"livepage.p.on\":\"true\",\"livepage.p.none\":\"null\","
                                "\"livepage.p.items\":\"[1,\\\"a\\\"]\",\"livepage.p.map\":\"{\\\"k\\\":1}\"}"));
        // With no source the map is empty, which is the case that keeps an event with an empty
        // status list locked in the unlock rows.
        QVERIFY(EventChecker::statusValues({}, Record::object(), {}).empty());
    }

    // A row describes one whole unlock pass: the book's events, the chat's progress so far, the
    // three sources of status values and the ids newly unlocked. The list of ids is compared in
    // order.
    void unlock_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("states");
        QTest::addColumn<QString>("lastMessage"); // empty: no messages
        QTest::addColumn<QString>("livePages");
        QTest::addColumn<QString>("notebookValue"); // of the key "k", empty: no row
        QTest::addColumn<QString>("unlocked");

        // The same text serves as "no progress" in the states column and as "no live pages" in the
        // livePages column.
        const QString none = QStringLiteral("{}");
        // e0 already has is_unlocked, so it is left out of the result, which reports new unlocks
        // only. e1 shows that an absent unlockType acts as none.
        QTest::newRow("none, absent type, already unlocked skipped")
            << "[{\"id\":\"e0\"},{\"id\":\"e1\"},{\"id\":\"e3\",\"unlockType\":\"none\"}]"
            << "{\"e0\":{\"is_unlocked\":true}}" << "" << none << "" << "[\"e1\",\"e3\"]";
        // An events condition that names no event has nothing to wait for, so both an empty list
        // and an absent condition unlock. An empty status list behaves differently, as the status
        // [] rows show.
        QTest::newRow("events [] and absent unlock at once")
            << "[{\"id\":\"a\",\"unlockType\":\"events\",\"unlockCondition\":\"[]\"},"
               "{\"id\":\"b\",\"unlockType\":\"events\"}]"
            << none << "" << none << "" << "[\"a\",\"b\"]";
        QTest::newRow("events: complete in this chat")
            << "[{\"id\":\"a\",\"unlockType\":\"events\",\"unlockCondition\":\"[\\\"x\\\",\\\"y\\\"]\"}]"
            << "{\"x\":{\"is_complete\":true},\"y\":{\"is_complete\":true}}" << "" << none << ""
            << "[\"a\"]";
        // Being unlocked is not enough for a listed event: y has no is_complete, so a stays locked
        // although x is complete.
        QTest::newRow("events: one listed event incomplete")
            << "[{\"id\":\"a\",\"unlockType\":\"events\",\"unlockCondition\":\"[\\\"x\\\",\\\"y\\\"]\"}]"
            << "{\"x\":{\"is_complete\":true},\"y\":{\"is_unlocked\":true}}" << "" << none << ""
            << "[]";
        // Completion is looked up in this chat's progress. An id with no entry there counts as
        // incomplete and does not raise an error.
        QTest::newRow("events: an id of another book")
            << "[{\"id\":\"a\",\"unlockType\":\"events\",\"unlockCondition\":\"[\\\"elsewhere\\\"]\"}]"
            << none << "" << none << "" << "[]";
        // The condition "[x" cannot be parsed. Its event stays locked, but the pass goes on and
        // still unlocks b.
        QTest::newRow("events: not JSON locks only its event")
            << "[{\"id\":\"a\",\"unlockType\":\"events\",\"unlockCondition\":\"[x\"},{\"id\":\"b\"}]"
            << none << "" << none << "" << "[\"b\"]";
        // An empty status list asks for at least one status value from any source. The message
        // carries no status bar and the other sources are empty, so s stays locked. The next three
        // rows supply one value from each source in turn.
        QTest::newRow("status []: no value anywhere")
            << "[{\"id\":\"s\",\"unlockType\":\"status\",\"unlockCondition\":\"[]\"}]" << none
            << "no bar here" << none << "" << "[]";
        QTest::newRow("status []: a status-bar value")
            << "[{\"id\":\"s\",\"unlockType\":\"status\",\"unlockCondition\":\"[]\"}]" << none
            << "<statusBar><HP>3</HP></statusBar>" << none << "" << "[\"s\"]";
        // The condition is absent here, not an empty list, and is treated the same way.
        QTest::newRow("status []: a live page value")
            << "[{\"id\":\"s\",\"unlockType\":\"status\"}]" << none << "" << "{\"p\":{\"x\":1}}" << ""
            << "[\"s\"]";
        QTest::newRow("status []: a notebook row")
            << "[{\"id\":\"s\",\"unlockType\":\"status\"}]" << none << "" << none << "v" << "[\"s\"]";
        // The bar's text "HP|40|100" gives 40, and 40 is less than 50. The target is the text
        // "50", so numeric operators accept text targets in this pass too.
        QTest::newRow("status: HP lt 50 from the status bar")
            << "[{\"id\":\"s\",\"unlockType\":\"status\",\"unlockCondition\":"
               "\"[{\\\"key\\\":\\\"HP\\\",\\\"op\\\":\\\"lt\\\",\\\"value\\\":\\\"50\\\"}]\"}]"
            << none << "<statusBar><HP>HP|40|100</HP></statusBar>" << none << "" << "[\"s\"]";
        // The two conditions draw on different sources and both must hold. The list [1,2] is
        // compared as its compact JSON text, so a target written with spaces would not equal it,
        // and "open" contains "ope".
        QTest::newRow("status: all conditions, live page and notebook")
            << "[{\"id\":\"s\",\"unlockType\":\"status\",\"unlockCondition\":"
               "\"[{\\\"key\\\":\\\"livepage.p.items\\\",\\\"value\\\":\\\"[1,2]\\\"},"
               "{\\\"key\\\":\\\"notebook.k\\\",\\\"op\\\":\\\"contains\\\",\\\"value\\\":\\\"ope\\\"}]\"}]"
            << none << "" << "{\"p\":{\"items\":[1,2]}}" << "open" << "[\"s\"]";
        QTest::newRow("status: one condition fails")
            << "[{\"id\":\"s\",\"unlockType\":\"status\",\"unlockCondition\":"
               "\"[{\\\"key\\\":\\\"notebook.k\\\",\\\"value\\\":\\\"a\\\"},"
               "{\\\"key\\\":\\\"notebook.k\\\",\\\"value\\\":\\\"b\\\"}]\"}]"
            << none << "" << none << "a" << "[]";
        // The notebook row provides a value, so the locks do not come from a lack of status
        // values. The list [5] has an entry that is not a map and "{}" is not a list; each holds
        // back its own event while n unlocks.
        QTest::newRow("status: an entry that is not a map locks only its event")
            << "[{\"id\":\"s\",\"unlockType\":\"status\",\"unlockCondition\":\"[5]\"},"
               "{\"id\":\"t\",\"unlockType\":\"status\",\"unlockCondition\":\"{}\"},{\"id\":\"n\"}]"
            << none << "" << none << "v" << "[\"n\"]";
        QTest::newRow("status: an unknown operator never holds")
            << "[{\"id\":\"s\",\"unlockType\":\"status\",\"unlockCondition\":"
               "\"[{\\\"key\\\":\\\"notebook.k\\\",\\\"op\\\":\\\"like\\\",\\\"value\\\":\\\"v\\\"}]\"}]"
            << none << "" << none << "v" << "[]";
        QTest::newRow("keywords: the phrase in lower case")
            << "[{\"id\":\"k\",\"unlockType\":\"keywords\",\"unlockCondition\":\"red dragon\"}]" << none
            << "A red dragon, sleeping." << none << "" << "[\"k\"]";
        // The keyword is not found when only its first letter differs in case, so "Dragon" does
        // not satisfy "dragon".
        QTest::newRow("keywords: only capitalised")
            << "[{\"id\":\"k\",\"unlockType\":\"keywords\",\"unlockCondition\":\"dragon\"}]" << none
            << "A Dragon." << none << "" << "[]";
        // The comma is an ordinary character of the keyword. The message would have to contain
        // "red,dragon" exactly, and having both words is not enough.
        QTest::newRow("keywords: not split into words")
            << "[{\"id\":\"k\",\"unlockType\":\"keywords\",\"unlockCondition\":\"red,dragon\"}]" << none
            << "red dragon" << none << "" << "[]";
        // Every text contains the empty text, so a plain search would unlock these events on any
        // message. An empty or absent keyword must be ruled out before searching.
        QTest::newRow("keywords: an empty keyword never")
            << "[{\"id\":\"k\",\"unlockType\":\"keywords\",\"unlockCondition\":\"\"},"
               "{\"id\":\"j\",\"unlockType\":\"keywords\"}]"
            << none << "anything" << none << "" << "[]";
        QTest::newRow("keywords: no messages")
            << "[{\"id\":\"k\",\"unlockType\":\"keywords\",\"unlockCondition\":\"a\"}]" << none << ""
            << none << "" << "[]";
        QTest::newRow("an unknown type stays locked")
            << "[{\"id\":\"u\",\"unlockType\":\"time\"}]" << none << "x" << none << "v" << "[]";
        // The keyword is not in the message, yet the flag from the states survives. The pass adds
        // unlocks and does not take one back when its condition does not hold, and the event is
        // not reported as new.
        QTest::newRow("unlocked by hand stays unlocked")
            << "[{\"id\":\"k\",\"unlockType\":\"keywords\",\"unlockCondition\":\"never\"}]"
            << "{\"k\":{\"is_unlocked\":true}}" << "x" << none << "" << "[]";
    }
    void unlock()
    {
        QFETCH(QString, events);
        QFETCH(QString, states);
        QFETCH(QString, lastMessage);
        QFETCH(QString, livePages);
        QFETCH(QString, notebookValue);
        QFETCH(QString, unlocked);
        Record record = chatWith("{\"enabled\":true,\"eventBookId\":\"b1\"}");
        // The parent maps do not exist yet in chatWith's record; indexing the mutable record
        // creates them on the way down.
        record["eventData"]["eventBooks"]["b1"]["events"] = *json::tryParse(states);
        const Record before = record;
        QList<Record> messages;
        // A user message comes first, so the text under test is the last message of the chat and
        // not its only one.
        if (!lastMessage.isEmpty())
            messages << Record{{"role", "user"}, {"content", "first"}}
                     << Record{{"role", "assistant"}, {"content", toStd(lastMessage)}};
        QList<Record> notebook;
        if (!notebookValue.isEmpty())
            notebook << Record{{"key", "k"}, {"value", toStd(notebookValue)}};
        const Record result = EventChecker::autoUnlockEventsSync(
            record, {Record{{"id", "b1"}, {"events", *json::tryParse(events)}}},
            *json::tryParse(livePages), messages, notebook);

        QCOMPARE(result["unlocked"], *json::tryParse(unlocked));
        // The expected progress is the given states plus is_unlocked on each reported id and
        // nothing else. From {} and the result ["a","b"] it becomes a map of two entries, each
        // holding only is_unlocked. A lost is_complete or an extra flag would show up here.
        Record expected = *json::tryParse(states);
        for (const Record &id : result["unlocked"])
            expected[id.get<std::string>()]["is_unlocked"] = true;
        QCOMPARE(progress(result["record"]), expected);
        QCOMPARE(record, before); // the given record is left alone
    }

    // Conditions are parsed once per text and kept: an edited condition is judged by its new
    // text, and a pass never changes what a later pass reads.
    void editedConditionIsJudgedByItsNewText()
    {
        const Record record = chatWith("{\"enabled\":true,\"eventBookId\":\"b1\"}");
        const QList<Record> notebook{Record{{"key", "k"}, {"value", "open"}}};
        // Each call builds the book anew with the same book id and event id; only the condition
        // text changes. What is remembered about a condition must therefore depend on its text,
        // not on the event it belongs to.
        const auto pass = [&](const char *value) {
            // An unlockCondition is JSON kept as text inside the event, so the list is dumped to a
            // string before it goes in.
            const Record condition =
                Record::array({Record{{"key", "notebook.k"}, {"op", "eq"}, {"value", value}}});
            const QList<Record> books{
                Record{{"id", "b1"},
                       {"events", Record::array({Record{{"id", "s"},
                                                        {"unlockType", "status"},
                                                        {"unlockCondition", condition.dump()}}})}}};
            return EventChecker::autoUnlockEventsSync(record, books, Record::object(), {},
                                                      notebook)["unlocked"];
        };
        // The first round meets each text for the first time and the second meets both again.
        // "shut" must give no unlock straight after "open" did, and "open" must still unlock after
        // "shut" was judged.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(pass("open"), Record::array({"s"}));
            QCOMPARE(pass("shut"), Record::array());
        }
    }

    void gateKeepsEverything_data()
    {
        QTest::addColumn<QString>("eventData");
        QTest::addColumn<QString>("events");
        // This event has no unlock condition, so it would unlock at once if the pass ran. An empty
        // result therefore shows that the gate stopped it.
        const QString one = QStringLiteral("[{\"id\":\"e1\"}]");
        QTest::newRow("disabled") << "{\"enabled\":false,\"eventBookId\":\"b1\"}" << one;
        // Only the boolean true enables events; the text "true" does not.
        QTest::newRow("enabled as text") << "{\"enabled\":\"true\",\"eventBookId\":\"b1\"}" << one;
        QTest::newRow("no book id") << "{\"enabled\":true}" << one;
        QTest::newRow("null book id") << "{\"enabled\":true,\"eventBookId\":null}" << one;
        QTest::newRow("unknown book") << "{\"enabled\":true,\"eventBookId\":\"b9\"}" << one;
        // Here the chat is enabled and the book is found, but the book has no events, and that too
        // must leave the record without new entries.
        QTest::newRow("a book without events") << "{\"enabled\":true,\"eventBookId\":\"b1\"}" << "[]";
    }
    void gateKeepsEverything()
    {
        QFETCH(QString, eventData);
        QFETCH(QString, events);
        const Record record{{"id", "c1"}, {"eventData", *json::tryParse(eventData)}};
        // The buffer behind qPrintable lives only until the end of this statement. That is enough
        // because bookList parses the text at once and keeps no pointer to it.
        const QList<Record> books = bookList(qPrintable(events));
        const Record unlocked = EventChecker::autoUnlockEventsSync(record, books, Record::object(), {}, {});
        QCOMPARE(unlocked["record"], record);
        QVERIFY(unlocked["unlocked"].empty());
        // Activation goes through the same gate. It reports null for no event, while the unlock
        // pass reports an empty list.
        const Record activated = EventChecker::autoActivateEventSync(record, books);
        QCOMPARE(activated["record"], record);
        QVERIFY(activated["activated"].is_null());
    }

    void malformedDataThrows()
    {
        // The event id is a number where a text is needed. The first call below fails on its
        // eventData, which is a text and not a map; the second passes valid eventData, so that the
        // id is what it fails on.
        const QList<Record> books = bookList("[{\"id\":7}]");
        QVERIFY_THROWS_EXCEPTION(VantiError, EventChecker::autoUnlockEventsSync(
                                                 Record{{"eventData", "x"}}, books, {}, {}, {}));
        QVERIFY_THROWS_EXCEPTION(
            VantiError, EventChecker::autoUnlockEventsSync(
                            chatWith("{\"enabled\":true,\"eventBookId\":\"b1\"}"), books, {}, {}, {}));
    }

    // An empty text in the activated column means that no event was activated. The after column is
    // the complete progress, including the is_active flags written as false.
    void activation_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("states");
        QTest::addColumn<QString>("activated");
        QTest::addColumn<QString>("after");

        // a and b are unlocked and incomplete, so they compete, and number 2 beats 5. c is
        // complete and no candidate, though its absent number would not stop it otherwise. When a
        // winner is picked the others get is_active false, even c, which had no such flag.
        QTest::newRow("lowest number wins over two active")
            << "[{\"id\":\"a\",\"number\":5},{\"id\":\"b\",\"number\":2},{\"id\":\"c\"}]"
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":true},\"b\":{\"is_unlocked\":true,\"is_active\":true},\"c\":{\"is_unlocked\":true,\"is_complete\":true}}"
            << "b"
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":false},\"b\":{\"is_unlocked\":true,\"is_active\":true},\"c\":{\"is_unlocked\":true,\"is_complete\":true,\"is_active\":false}}";
        // The states name b first, but the book names a first. With equal numbers the book's order
        // decides, so the sort must keep ties in place.
        QTest::newRow("equal numbers keep book order")
            << "[{\"id\":\"a\",\"number\":1},{\"id\":\"b\",\"number\":1}]"
            << "{\"b\":{\"is_unlocked\":true},\"a\":{\"is_unlocked\":true}}" << "a"
            << "{\"b\":{\"is_unlocked\":true,\"is_active\":false},\"a\":{\"is_unlocked\":true,\"is_active\":true}}";
        // Exactly one active event means there is nothing to settle, even if it is complete and b
        // is waiting. The states come back unchanged: b does not even gain is_active false.
        QTest::newRow("one active and complete stays")
            << "[{\"id\":\"a\"},{\"id\":\"b\"}]"
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":true,\"is_complete\":true},\"b\":{\"is_unlocked\":true}}"
            << "a"
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":true,\"is_complete\":true},\"b\":{\"is_unlocked\":true}}";
        QTest::newRow("nothing unlocked, nothing active")
            << "[{\"id\":\"a\"}]" << "{}" << "" << "{}";
        // a has no progress entry and is not given one. Only events already in the progress have
        // their flags written.
        QTest::newRow("one unlocked becomes active")
            << "[{\"id\":\"a\"},{\"id\":\"b\"}]" << "{\"b\":{\"is_unlocked\":true}}" << "b"
            << "{\"b\":{\"is_unlocked\":true,\"is_active\":true}}";
        // Numbers that are not integers: one imported event must not stop the story.
        QTest::newRow("a number as text counts as 0")
            << "[{\"id\":\"a\",\"number\":5},{\"id\":\"b\",\"number\":\"10\"}]"
            << "{\"a\":{\"is_unlocked\":true},\"b\":{\"is_unlocked\":true}}" << "b"
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":false},\"b\":{\"is_unlocked\":true,\"is_active\":true}}";
        // 1.5 is not cut or rounded. Cut to 1 it would tie with a, which comes first in the book,
        // and rounded to 2 it would come after a. Only as 0 does b win.
        QTest::newRow("a fraction counts as 0")
            << "[{\"id\":\"a\",\"number\":1},{\"id\":\"b\",\"number\":1.5}]"
            << "{\"a\":{\"is_unlocked\":true},\"b\":{\"is_unlocked\":true}}" << "b"
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":false},\"b\":{\"is_unlocked\":true,\"is_active\":true}}";
        // A whole float keeps its value. Were 2.0 counted as 0, like 1.5, a would win here over
        // number 1. The next row shows that it still sorts before 3.
        QTest::newRow("2.0 is 2, after 1")
            << "[{\"id\":\"a\",\"number\":2.0},{\"id\":\"b\",\"number\":1}]"
            << "{\"a\":{\"is_unlocked\":true},\"b\":{\"is_unlocked\":true}}" << "b"
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":false},\"b\":{\"is_unlocked\":true,\"is_active\":true}}";
        QTest::newRow("2.0 is 2, before 3")
            << "[{\"id\":\"a\",\"number\":3},{\"id\":\"b\",\"number\":2.0}]"
            << "{\"a\":{\"is_unlocked\":true},\"b\":{\"is_unlocked\":true}}" << "b"
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":false},\"b\":{\"is_unlocked\":true,\"is_active\":true}}";
        // Neither event is unlocked, so there is no candidate to replace them, and both active
        // flags stay as they were.
        QTest::newRow("two active and no candidate stay")
            << "[{\"id\":\"a\"},{\"id\":\"b\"}]"
            << "{\"a\":{\"is_active\":true},\"b\":{\"is_active\":true}}" << ""
            << "{\"a\":{\"is_active\":true},\"b\":{\"is_active\":true}}";
    }
    void activation()
    {
        QFETCH(QString, events);
        QFETCH(QString, states);
        QFETCH(QString, activated);
        QFETCH(QString, after);
        Record record = chatWith("{\"enabled\":true,\"eventBookId\":\"b1\"}");
        record["eventData"]["eventBooks"]["b1"]["events"] = *json::tryParse(states);
        const QList<Record> books{Record{{"id", "b1"}, {"events", *json::tryParse(events)}}};
        const Record result = EventChecker::autoActivateEventSync(record, books);
        QCOMPARE(json::toText(result["activated"]), activated);
        QCOMPARE(progress(result["record"]), *json::tryParse(after));
    }

    // The event column is a whole event as JSON text and the which column selects the unlock or
    // the completion wording. Both languages are checked for each row.
    void conditionTexts_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        // dumpQ escapes the quotes of the condition, so the rows can write it as plain JSON and
        // not as JSON escaped inside JSON.
        const auto status = [](const char *condition) {
            Record event{{"unlockType", "status"}, {"unlockCondition", condition}};
            return json::dumpQ(event);
        };
        QTest::newRow("hp lt 30") << "unlock" << status("[{\"key\":\"hp\",\"op\":\"lt\",\"value\":30}]")
                                  << "hp 小于 30" << "hp Less than 30";
        // empty and notempty use a sentence of their own without a target, so the 30 given here is
        // not shown.
        QTest::newRow("empty: no value shown") << "unlock"
                                               << status("[{\"key\":\"hp\",\"op\":\"empty\",\"value\":30}]")
                                               << "键hp为空" << "Key hp is empty";
        QTest::newRow("notempty") << "unlock" << status("[{\"key\":\"hp\",\"op\":\"notempty\"}]")
                                  << "键hp不为空" << "Key hp is not empty";
        QTest::newRow("op absent, a fraction") << "unlock" << status("[{\"key\":\"hp\",\"value\":2.5}]")
                                               << "hp 等于 2.5" << "hp Equal to 2.5";
        // The text falls back to "Equal to" for an unknown operator, although such a condition
        // does not hold when judged. The absent value leaves the trailing space.
        QTest::newRow("an unknown op, value absent") << "unlock" << status("[{\"key\":\"hp\",\"op\":\"like\"}]")
                                                     << "hp 等于 " << "hp Equal to ";
        QTest::newRow("key absent, a whole float") << "unlock"
                                                  << status("[{\"op\":\"gte\",\"value\":3.0}]")
                                                  << " 大于等于 3.0" << " Greater than or equal to 3.0";
        QTest::newRow("status []") << "unlock" << status("[]") << "无状态条件" << "No status condition";
        QTest::newRow("status absent") << "unlock" << "{\"unlockType\":\"status\"}" << "无状态条件"
                                       << "No status condition";
        // The count is the length of the list, so the 5 is counted although it is not a condition.
        // As the only entry, something that is not a map gives the parse error instead.
        QTest::newRow("two conditions") << "unlock" << status("[{\"key\":\"a\"},5]") << "满足2个状态条件"
                                        << "Status condition multiple: 2";
        QTest::newRow("status not JSON") << "unlock" << status("[{") << "状态条件解析错误"
                                         << "Status condition parse error";
        QTest::newRow("status: its only entry not a map") << "unlock" << status("[true]")
                                                          << "状态条件解析错误" << "Status condition parse error";
        const auto events = [](const char *condition) {
            return json::dumpQ(Record{{"unlockType", "events"}, {"unlockCondition", condition}});
        };
        QTest::newRow("one event") << "unlock" << events("[\"e10\"]") << "完成事件: #10 Gate"
                                   << "Complete event: #10 Gate";
        // The book used by the test stores this number as the text "5". It is shown as #0, in line
        // with activation, where a number given as text counts as 0.
        QTest::newRow("an event with a number as text") << "unlock" << events("[\"odd\"]")
                                                        << "完成事件: #0 Odd" << "Complete event: #0 Odd";
        QTest::newRow("an unknown event id") << "unlock" << events("[\"gone\"]")
                                             << "完成事件: #? 未命名事件" << "Complete event: #? Unknown event";
        // 10 is the number of the event e10, but conditions refer to ids. The 10 is not matched
        // against event numbers, so the event is shown as unknown.
        QTest::newRow("a number id matches no text id") << "unlock" << events("[10]")
                                                        << "完成事件: #? 未命名事件"
                                                        << "Complete event: #? Unknown event";
        // With more than one id only the count is shown, and an id that is not in the book is
        // counted as well.
        QTest::newRow("two events") << "unlock" << events("[\"e10\",\"gone\"]") << "完成多个事件: 2个"
                                    << "Complete multiple events: 2 events";
        QTest::newRow("events []") << "unlock" << events("[]") << "没有可选择的其他事件"
                                   << "No other events to select";
        QTest::newRow("events absent") << "unlock" << "{\"unlockType\":\"events\"}"
                                       << "没有可选择的其他事件" << "No other events to select";
        QTest::newRow("events not JSON") << "unlock" << events("e10") << "完成其他事件（解析错误）"
                                         << "Complete other events (parse error)";
        QTest::newRow("unlock none") << "unlock" << "{\"unlockType\":\"none\",\"unlockCondition\":\"x\"}"
                                     << "无需条件，可直接触发" << "No condition direct trigger";
        QTest::newRow("unlock type absent") << "unlock" << "{}" << "无需条件，可直接触发"
                                            << "No condition direct trigger";
        QTest::newRow("keywords empty") << "unlock" << "{\"unlockType\":\"keywords\",\"unlockCondition\":\"\"}"
                                        << "无关键词条件" << "No keywords condition";
        QTest::newRow("keywords null") << "unlock" << "{\"unlockType\":\"keywords\",\"unlockCondition\":null}"
                                       << "无关键词条件" << "No keywords condition";
        // The first 20 characters, a to t, are kept and an ellipsis is added. The next row has
        // exactly 20 and is shown whole, so the cut applies only above that length.
        QTest::newRow("keywords of 25") << "unlock"
                                        << "{\"unlockType\":\"keywords\",\"unlockCondition\":\"abcdefghijklmnopqrstuvwxy\"}"
                                        << "关键词匹配: abcdefghijklmnopqrst…"
                                        << "Keywords match: abcdefghijklmnopqrst…";
        QTest::newRow("keywords of 20") << "unlock"
                                        << "{\"unlockType\":\"keywords\",\"unlockCondition\":\"abcdefghijklmnopqrst\"}"
                                        << "关键词匹配: abcdefghijklmnopqrst"
                                        << "Keywords match: abcdefghijklmnopqrst";
        // An empty unlockType is a type that is not known, while an absent one means none. The two
        // must not be merged.
        QTest::newRow("an unknown type") << "unlock" << "{\"unlockType\":\"\"}" << "未知条件"
                                         << "Unknown condition";
        // The completion condition is read from the key compeletCondition, spelled this way. With
        // no type, or the type none, its content is ignored.
        QTest::newRow("complete none") << "complete" << "{\"completeType\":\"none\",\"compeletCondition\":\"x\"}"
                                       << "手动完成，由用户标记" << "Manual complete";
        QTest::newRow("complete type absent") << "complete" << "{\"compeletCondition\":\"x\"}"
                                              << "手动完成，由用户标记" << "Manual complete";
        QTest::newRow("a prompt of 25") << "complete"
                                        << "{\"completeType\":\"prompt\",\"compeletCondition\":\"abcdefghijklmnopqrstuvwxy\"}"
                                        << "提示词识别: abcdefghijklmnopqrst…"
                                        << "Prompt recognition: abcdefghijklmnopqrst…";
        // 19 units, then a character of two units that the cut at 20 would split.
        const QString pair = QStringLiteral("abcdefghijklmnopqrs") + QString::fromUcs4(U"\U0001F409") + "z";
        // The text has 19 + 2 + 1 = 22 units, so it must be cut. Cutting at 20 would keep half of
        // the pair, so the cut moves back to 19 and the whole character is dropped.
        QTest::newRow("a surrogate pair at unit 20")
            << "complete"
            << json::dumpQ(Record{{"completeType", "prompt"}, {"compeletCondition", toStd(pair)}})
            << "提示词识别: abcdefghijklmnopqrs…" << "Prompt recognition: abcdefghijklmnopqrs…";
        QTest::newRow("a prompt empty") << "complete" << "{\"completeType\":\"prompt\",\"compeletCondition\":\"\"}"
                                        << "无提示词条件" << "No prompt condition";
        QTest::newRow("complete status") << "complete"
                                         << "{\"completeType\":\"status\",\"compeletCondition\":\"[{\\\"key\\\":\\\"hp\\\",\\\"op\\\":\\\"lte\\\",\\\"value\\\":\\\"0\\\"}]\"}"
                                         << "hp 小于等于 0" << "hp Less than or equal to 0";
        QTest::newRow("complete events") << "complete" << "{\"completeType\":\"events\",\"compeletCondition\":\"[]\"}"
                                         << "没有可选择的其他事件" << "No other events to select";
    }
    void conditionTexts()
    {
        QFETCH(QString, which);
        QFETCH(QString, event);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        // One event has a proper number and the other a number stored as text. Ids that rows use
        // beyond these two, such as "gone", are meant to be unknown.
        const Record book = parsed("[{\"id\":\"e10\",\"number\":10,\"title\":\"Gate\"},"
                                   "{\"id\":\"odd\",\"number\":\"5\",\"title\":\"Odd\"}]");
        const Record record = *json::tryParse(event);
        // The text is built anew on each call because it depends on the current language. Calling
        // it once and keeping the result would compare one language twice.
        const auto line = [&] {
            return which == QLatin1String("unlock") ? EventChecker::getUnlockConditionText(record, book)
                                                    : EventChecker::getCompleteConditionText(record, book);
        };
        T::setChinese(true);
        QCOMPARE(line(), zh);
        T::setChinese(false);
        QCOMPARE(line(), en);
    }

    // The reply column is the text the model answers with, and status is the HTTP status of the
    // response. The event counts as complete only for a JSON map whose completion_status is the
    // boolean true.
    void judge_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("completed");
        // Models often wrap JSON in a Markdown fence, so the fence has to be removed before
        // parsing.
        QTest::newRow("fenced verdict")
            << "```json\n{\"completion_status\": true, \"reasoning\": \"found\"}\n```" << 200 << true;
        QTest::newRow("false") << "{\"completion_status\": false}" << 200 << false;
        QTest::newRow("text true does not count") << "{\"completion_status\": \"true\"}" << 200 << false;
        QTest::newRow("a list") << "[true]" << 200 << false;
        QTest::newRow("prose") << "Yes, it is complete." << 200 << false;
        QTest::newRow("bare, without reasoning") << "{\"completion_status\": true}" << 200 << true;
        QTest::newRow("the text true") << "true" << 200 << false;
        QTest::newRow("no completion_status") << "{\"reasoning\": \"x\"}" << 200 << false;
        // reasoning may be missing, but if present it must be text. A wrong type voids the whole
        // verdict, even though completion_status is true.
        QTest::newRow("reasoning not text") << "{\"completion_status\": true, \"reasoning\": 5}" << 200
                                            << false;
        QTest::newRow("an empty reply") << "" << 200 << false;
        // A failed request ends as "not completed" and not as an exception that reaches the
        // caller.
        QTest::newRow("server error") << "" << 500 << false;
    }
    void judge()
    {
        QFETCH(QString, reply);
        QFETCH(int, status);
        QFETCH(bool, completed);
        LoopbackServer server;
        // The api's base URL already ends in /v1, so the service adds only the rest of this path.
        server.route("POST", "/v1/chat/completions", ScriptedReply::json(verdictReply(reply), status));
        // Both models are set so that the request shows which one is used. The role's name stands
        // for {{char}} and the mask's name for {{user}}.
        const Record record{{"api",
                             {{"apiKey", "sk-test"},
                              {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
                              {"chatModel", "chat-m"},
                              {"summaryModel", "sum-m"}}},
                            {"role", {{"name", "Mia"}}},
                            {"mask", {{"name", "Tom"}}}};
        QList<Record> messages;
        // Odd messages come from the user and even ones from the assistant. Of the twelve, the
        // last ten are m3 to m12.
        for (int i = 1; i <= 12; ++i)
            messages << Record{{"role", i % 2 ? "user" : "assistant"},
                               {"content", toStd(QStringLiteral("m%1").arg(i))}};
        std::shared_ptr<AIService> service = AIServiceFactory::createSummaryService(record["api"]);
        const Record event{{"title", "The key"}, {"desp", "Find it"}};
        const bool verdict = wait(EventChecker::checkPromptTypeEventCompletion(
            record, QStringLiteral("{{user}} gives {{char}} the key"), event, messages, service));
        QCOMPARE(verdict, completed);

        // One request is expected in every row, including the one with status 500, so a failed
        // check is not tried again.
        QCOMPARE(server.requests().size(), 1);
        const Record body = *json::tryParse(server.requests().first().body);
        QCOMPARE(json::getString(body, "model"), QStringLiteral("sum-m"));
        QVERIFY(!json::getBool(body, "stream"));
        // The whole prompt, chat history included, is sent as a single system message; the chat's
        // messages are not passed on as messages of their own.
        QCOMPARE(body["messages"].size(), size_t(1));
        QCOMPARE(json::getString(body["messages"][0], "role"), QStringLiteral("system"));
        const QString prompt = json::getString(body["messages"][0], "content");
        QVERIFY(prompt.contains(QLatin1String("Event Title: The key")));
        QVERIFY(prompt.contains(QLatin1String("Completion Condition: Tom gives Mia the key")));
        // The last ten messages, each with its speaker, a blank line apart.
        QVERIFY(prompt.contains(QLatin1String("Mia: m4\n\nTom: m5")));
        QVERIFY(prompt.contains(QLatin1String("Tom: m11\n\nMia: m12")));
        // If m2 were in the history, a blank line would follow it. The line break is part of the
        // search because a bare m2 is also found inside m12.
        QVERIFY(!prompt.contains(QLatin1String("m2\n")));
    }

    // Eleven messages: the first is left out. Without a mask or a role name the default
    // names are the Chinese words, in the English interface too. A stored template is used.
    void judgeHistoryNamesAndStoredTemplate()
    {
        LoopbackServer server;
        server.route("POST", "/v1/chat/completions",
                     openAiWhole(QStringLiteral("{\"completion_status\": false}")));
        // The template is one entry of a JSON map kept as text under custom_prompts. Its four
        // placeholders let the test compare the entire prompt, not just fragments of it.
        PreferenceStore::instance().setStringLater(
            QStringLiteral("custom_prompts"),
            QStringLiteral("{\"eventCompletePrompt\":\"JUDGE {{event_title}} / {{event_desp}} / "
                           "{{complete_condition}}\\n{{chat_history}}\"}"));
        // The api holds nothing but the address, so the model has to come from the default, which
        // the request body is checked for below.
        const Record record{{"api", {{"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))}}}};
        QList<Record> messages;
        // The other speaker has the role system here, not assistant, and is still written with the
        // character's default name.
        for (int i = 1; i <= 11; ++i)
            messages << Record{{"role", i % 2 ? "user" : "system"},
                               {"content", toStd(QStringLiteral("m%1").arg(i))}};
        std::shared_ptr<AIService> service = AIServiceFactory::createSummaryService(record["api"]);
        QVERIFY(!wait(EventChecker::checkPromptTypeEventCompletion(
            record, QStringLiteral("{{user}} meets {{char}}"), Record::object(), messages, service)));

        QCOMPARE(server.requests().size(), 1);
        const Record body = *json::tryParse(server.requests().first().body);
        QCOMPARE(json::getString(body, "model"), QStringLiteral("gpt-4o-mini"));
        QStringList history;
        for (int i = 2; i <= 11; ++i)
            history << (i % 2 ? QStringLiteral("用户: m%1") : QStringLiteral("助手: m%1")).arg(i);
        // The event is empty, so the title falls back to "Unknown event" and the description to
        // nothing, which leaves two spaces between the slashes. The names in the condition are
        // replaced as well as those in the history.
        QCOMPARE(json::getString(body["messages"][0], "content"),
                 QStringLiteral("JUDGE Unknown event /  / 用户 meets 助手\n") + history.join("\n\n"));
    }

    void judgeLogsItsVerdict_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("line");
        QTest::newRow("English") << false << "{\"completion_status\": true, \"reasoning\": \"met\"}"
                                 << "Event Gate completed status: true, reasoning: met";
        // A negative verdict is logged too. With no reasoning in the reply the line ends right
        // after its label, trailing space included.
        QTest::newRow("Chinese, no reasoning") << true << "{\"completion_status\": false}"
                                               << "事件Gate完成状态: false, 原因: ";
    }
    void judgeLogsItsVerdict()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, reply);
        QFETCH(QString, line);
        // The language is set before the check runs, since the logged line is expected in that
        // language.
        T::setChinese(chinese);
        ThinkingLog::clear();
        LoopbackServer server;
        server.route("POST", "/v1/chat/completions", openAiWhole(reply));
        const Record record{{"api", {{"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))}}}};
        std::shared_ptr<AIService> service = AIServiceFactory::createSummaryService(record["api"]);
        // The verdict itself is not compared here; judge covers that. Only the line left in the
        // log matters.
        wait(EventChecker::checkPromptTypeEventCompletion(
            record, QStringLiteral("x"), Record{{"title", "Gate"}},
            {Record{{"role", "user"}, {"content", "hi"}}}, service));
        QVERIFY(ThinkingLog::logs().contains(line));
    }

    void judgeWithoutMessagesOrApi()
    {
        LoopbackServer server;
        // The service gets a working address of its own, separate from the api in the records
        // below, so a request would reach the server if one were sent.
        std::shared_ptr<AIService> service = AIServiceFactory::createSummaryService(
            Record{{"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))}});
        const QList<Record> one{Record{{"role", "user"}, {"content", "x"}}};
        // First case: the api is a map but there are no messages to judge. The second case has a
        // message but an api that is not a map.
        QVERIFY(!wait(EventChecker::checkPromptTypeEventCompletion(
            Record{{"api", Record::object()}}, QStringLiteral("x"), Record::object(), {}, service)));
        QVERIFY(!wait(EventChecker::checkPromptTypeEventCompletion(
            Record{{"api", "text"}}, QStringLiteral("x"), Record::object(), one, service)));
        // A failed request also gives false, so the verdicts alone do not show that the check
        // stopped early. The empty request list does.
        QVERIFY(server.requests().isEmpty());
    }

    // The summary model comes first, then the chat model, then the default. An empty name is
    // passed over just like an absent one, as the last two rows show.
    void summaryModel_data()
    {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("model");
        QTest::newRow("summary") << "{\"summaryModel\":\"s\",\"chatModel\":\"c\"}" << "s";
        QTest::newRow("empty summary, chat") << "{\"summaryModel\":\"\",\"chatModel\":\"c\"}" << "c";
        QTest::newRow("default") << "{\"chatModel\":\"\"}" << "gpt-4o-mini";
    }
    void summaryModel()
    {
        QFETCH(QString, api);
        QFETCH(QString, model);
        QCOMPARE(EventChecker::summaryModelOf(*json::tryParse(api)), model);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included below,
// after the class is complete.
VANTI_REGISTER_TEST(TestEventChecker)
#include "tst_eventchecker.moc"
