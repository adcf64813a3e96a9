// The event record's readings and number rules, and the rules every writer of a chat's event
// progress applies.
#include "core/events/EventData.h"
#include "core/events/EventRecord.h"
#include "core/platform/Bilingual.h"
#include "tests/support/TestMain.h"

using namespace vanti;

namespace {

// Pins down two layers of event data with table-driven Qt Test cases written as JSON text. The
// first half runs EventRecord over single events and event lists: reading and proposing numbers,
// finding clashes, and filling in or normalizing types. The second half runs EventData over a
// chat's progress, where eventBookId names the selected book and eventBooks holds, per book, a map
// from event id to flags. The two helpers build the inputs: one parses the JSON text of a row, the
// other makes books that carry only an id and an empty event list. Most checks compare whole
// records, so a key that is added, lost or left behind fails the test too.
Record json_(const QString &text)
{
    // QVERIFY contains a bare return and cannot be used in a function that returns a value, so
    // malformed JSON in a row ends the whole run through qFatal instead of failing one test.
    const std::optional<Record> parsed = json::tryParse(text);
    if (!parsed)
        qFatal("not JSON: %s", qPrintable(text));
    return *parsed;
}

QList<Record> library(const QStringList &ids)
{
    QList<Record> books;
    for (const QString &id : ids)
        books << Record{{"id", id.toStdString()}, {"events", Record::array()}};
    return books;
}

} // namespace

// Qt Test runs each private slot as a test, apart from cleanup and the _data slots. A slot ending
// in _data fills the table for the slot of the same name, which then runs once per row. Column
// names and types must match the QFETCH calls, or the test aborts.
class TestEventData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every data row, not just once per test function. The language that
    // completionDefaults switches is global state, for example.
    void cleanup() { test::resetGlobals(); }

    // ---- The record ----

    void eventNumber_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<qint64>("number");
        QTest::newRow("an integer") << "{\"number\":7}" << qint64(7);
        QTest::newRow("negative") << "{\"number\":-3}" << qint64(-3);
        QTest::newRow("absent") << "{}" << qint64(0);
        QTest::newRow("null") << "{\"number\":null}" << qint64(0);
        // The parser stores 2.0 as a float, so a reader that took only integers would give 0 here.
        // A float counts when its value is whole; 1.5 in the next row is not truncated to 1 but
        // reads as 0.
        QTest::newRow("2.0 is 2") << "{\"number\":2.0}" << qint64(2);
        QTest::newRow("1.5") << "{\"number\":1.5}" << qint64(0);
        QTest::newRow("text") << "{\"id\":\"t\",\"number\":\"10\"}" << qint64(0);
        QTest::newRow("a boolean") << "{\"number\":true}" << qint64(0);
        // This is 2^64 - 1, which the parser keeps as an unsigned integer. A plain cast to qint64
        // would turn it into -1, so the expected 0 shows that the range is checked first.
        QTest::newRow("past 64 bits") << "{\"number\":18446744073709551615}" << qint64(0);
        // 1e19 is a whole number but lies above the qint64 limit of about 9.22e18, so the
        // whole-value rule for floats needs a range check as well.
        QTest::newRow("a float past 64 bits") << "{\"number\":1e19}" << qint64(0);
        QTest::newRow("not a map") << "[1]" << qint64(0);
    }
    void eventNumber()
    {
        QFETCH(QString, event);
        QFETCH(qint64, number);
        QCOMPARE(EventRecord::eventNumber(json_(event)), number);
    }

    void nextNumber_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<qint64>("proposal");
        // The proposal is the next multiple of ten strictly above the highest number: 7 and 15
        // give 20, 29 gives 30, and 10 gives 20 rather than itself. An empty list and one with
        // only negatives both start at 10.
        QTest::newRow("empty book") << "[]" << qint64(10);
        QTest::newRow("1, 2, 3") << "[{\"number\":1},{\"number\":2},{\"number\":3}]" << qint64(10);
        QTest::newRow("10") << "[{\"number\":10}]" << qint64(20);
        QTest::newRow("7 and 15") << "[{\"number\":7},{\"number\":15}]" << qint64(20);
        QTest::newRow("29") << "[{\"number\":29}]" << qint64(30);
        QTest::newRow("only negatives") << "[{\"number\":-5},{\"number\":-30}]" << qint64(10);
        QTest::newRow("a number as text counts as 0") << "[{\"number\":\"90\"}]" << qint64(10);
    }
    void nextNumber()
    {
        QFETCH(QString, events);
        QFETCH(qint64, proposal);
        QCOMPARE(EventRecord::_getNextEventNumber(json_(events)), proposal);
    }

    void numberClash()
    {
        // Two events share 20 and one has no number, so the checks below can tell apart the first
        // match, the match left after excluding an id, and the missing number read as 0. The last
        // argument is the id of the event being edited, or nullopt for a new one.
        const Record events = json_("[{\"id\":\"a\",\"number\":10},{\"id\":\"b\",\"number\":20},{"
                                    "\"id\":\"c\"},{\"id\":\"d\",\"number\":20}]");
        QVERIFY(
            !EventRecord::_checkNumberExists(events, 10, QStringLiteral("a"))); // unchanged on edit
        const Record *clash = EventRecord::_checkNumberExists(events, 20, QStringLiteral("a"));
        QVERIFY(clash);
        QCOMPARE(json::getString(*clash, "id"), QStringLiteral("b")); // the first in list order
        // Excluding b skips only that event and does not end the search: d also holds 20 and is
        // still reported.
        QCOMPARE(json::getString(*EventRecord::_checkNumberExists(events, 20, QStringLiteral("b")),
                                 "id"),
                 QStringLiteral("d"));
        // An event without a number counts as 0, so a new event numbered 0 clashes with it.
        QCOMPARE(json::getString(*EventRecord::_checkNumberExists(events, 0, std::nullopt), "id"),
                 QStringLiteral("c"));
        QVERIFY(!EventRecord::_checkNumberExists(events, 30, std::nullopt));
    }

    void numberText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("number");
        QTest::newRow("blanks around") << " 12 " << true << qint64(12);
        QTest::newRow("signed") << "-5" << true << qint64(-5);
        QTest::newRow("plus") << "+7" << true << qint64(7);
        // The lowest qint64 has a magnitude one greater than the highest, so reading the digits as
        // a positive number and negating afterwards would overflow on this valid input.
        QTest::newRow("lowest") << "-9223372036854775808" << true
                                << std::numeric_limits<qint64>::min();
        // One above the highest qint64, 9223372036854775807. It is rejected, not clamped or
        // wrapped.
        QTest::newRow("past 64 bits") << "9223372036854775808" << false << qint64(0);
        QTest::newRow("letters") << "12a" << false << qint64(0);
        QTest::newRow("a fraction") << "1.5" << false << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("a sign only") << "-" << false << qint64(0);
        QTest::newRow("a blank inside") << "1 2" << false << qint64(0);
        // QChar::isDigit is true for these characters, so a check built on it would let them
        // through. Only ASCII digits are accepted.
        QTest::newRow("full-width digits") << "１２" << false << qint64(0);
    }
    void numberText()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(qint64, number);
        const std::optional<qint64> parsed = EventRecord::parseNumberText(text);
        QCOMPARE(parsed.has_value(), accepted);
        // The 0 in the rejected rows only fills the column. Dereferencing an empty optional is
        // undefined, so the number is compared only for accepted text.
        if (accepted)
            QCOMPARE(*parsed, number);
    }

    // The fallback for a missing condition depends on the type: events and status hold a list and
    // read as the text "[]", while keywords and none hold plain text and read as an empty string.
    // The missing types differ too: unlocking falls back to none, completion to prompt.
    void readingsOfAbsentKeys()
    {
        const Record bare = Record::object();
        QCOMPARE(EventRecord::unlockType(bare), QStringLiteral("none"));
        QCOMPARE(EventRecord::completeType(bare), QStringLiteral("prompt"));
        QCOMPARE(EventRecord::unlockCondition(bare), QString());
        QCOMPARE(EventRecord::unlockCondition(Record{{"unlockType", "events"}}),
                 QStringLiteral("[]"));
        QCOMPARE(EventRecord::unlockCondition(Record{{"unlockType", "status"}}),
                 QStringLiteral("[]"));
        QCOMPARE(EventRecord::unlockCondition(Record{{"unlockType", "keywords"}}), QString());
        // A condition list imported as JSON rather than as text reads as its JSON text.
        QCOMPARE(EventRecord::unlockCondition(
                     Record{{"unlockType", "events"}, {"unlockCondition", Record::array({"a"})}}),
                 QStringLiteral("[\"a\"]"));
    }

    void typesOnSave_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("saved");
        // The value events is valid for unlocking but not for completion. When a type is replaced
        // by none its condition is emptied with it, so the old id list does not linger under a
        // type that has no use for it.
        QTest::newRow("complete events becomes none")
            << "{\"unlockType\":\"none\",\"unlockCondition\":\"\",\"completeType\":\"events\","
               "\"compeletCondition\":\"[\\\"a\\\"]\"}"
            << "{\"unlockType\":\"none\",\"unlockCondition\":\"\",\"completeType\":\"none\","
               "\"compeletCondition\":\"\"}";
        // The two halves are normalized separately: the unknown unlock type loses its condition,
        // while the valid completion type beside it keeps "p".
        QTest::newRow("an unknown unlock type becomes none")
            << "{\"unlockType\":\"time\",\"unlockCondition\":\"x\",\"completeType\":\"prompt\","
               "\"compeletCondition\":\"p\"}"
            << "{\"unlockType\":\"none\",\"unlockCondition\":\"\",\"completeType\":\"prompt\","
               "\"compeletCondition\":\"p\"}";
        QTest::newRow("keywords kept with its text")
            << "{\"unlockType\":\"keywords\",\"unlockCondition\":\"red "
               "dragon\",\"completeType\":\"status\",\"compeletCondition\":\"[]\"}"
            << "{\"unlockType\":\"keywords\",\"unlockCondition\":\"red "
               "dragon\",\"completeType\":\"status\",\"compeletCondition\":\"[]\"}";
    }
    void typesOnSave()
    {
        QFETCH(QString, event);
        QFETCH(QString, saved);
        Record record = json_(event);
        EventRecord::normalizeTypes(record);
        QCOMPARE(record, json_(saved));
    }

    void completionDefaults_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("after"); // "DEFAULT" stands for the default prompt
        QTest::newRow("no type, no condition")
            << false << "{\"id\":\"a\"}"
            << "{\"id\":\"a\",\"completeType\":\"prompt\",\"compeletCondition\":\"DEFAULT\"}";
        QTest::newRow("no type, an empty condition, Chinese")
            << true << "{\"compeletCondition\":\"\"}"
            << "{\"compeletCondition\":\"DEFAULT\",\"completeType\":\"prompt\"}";
        // Only a missing or empty-text condition receives the default prompt. A null that is
        // present counts as a value and survives, although the missing type is still filled in.
        QTest::newRow("no type, a null condition stays null")
            << false << "{\"compeletCondition\":null}"
            << "{\"compeletCondition\":null,\"completeType\":\"prompt\"}";
        QTest::newRow("no type, a condition kept")
            << false << "{\"compeletCondition\":\"x\"}"
            << "{\"compeletCondition\":\"x\",\"completeType\":\"prompt\"}";
        // A type that is present switches the defaults off altogether, so no condition key is
        // added here, nor is the empty one in the next row filled.
        QTest::newRow("type none untouched") << false << "{\"completeType\":\"none\"}"
                                             << "{\"completeType\":\"none\"}";
        QTest::newRow("type status untouched")
            << false << "{\"completeType\":\"status\",\"compeletCondition\":\"\"}"
            << "{\"completeType\":\"status\",\"compeletCondition\":\"\"}";
    }
    void completionDefaults()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, event);
        QFETCH(QString, after);
        // Must come before applyCompletionDefaults, which takes the prompt in the language current
        // at the time of the call.
        T::setChinese(chinese);
        Record record = json_(event);
        const bool changed = EventRecord::applyCompletionDefaults(record);
        const QString prompt = chinese ? QString::fromUtf8(EventRecord::kDefaultCompletionPromptZh)
                                       : QString::fromUtf8(EventRecord::kDefaultCompletionPromptEn);
        // DEFAULT is replaced inside the JSON text before it is parsed. A default prompt
        // containing a double quote, a backslash or a line break would make that text invalid and
        // end the run in json_, unless it were escaped here first.
        QCOMPARE(record, json_(QString(after).replace(QStringLiteral("DEFAULT"), prompt)));
        // The record was edited in place, so the original is parsed again to decide whether the
        // returned flag should be true.
        QCOMPARE(changed, json_(event) != record);
    }

    // ---- The per-chat progress ----

    void load_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("loaded");
        // The legacy form keeps one events map directly beside eventBookId. Loading moves it under
        // eventBooks with that id as the key, so the states then belong to a named book.
        QTest::newRow("legacy with a book id")
            << "{\"eventData\":{\"eventBookId\":\"b1\",\"events\":{\"e1\":{\"is_complete\":true}}}}"
            << "{\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":{\"events\":{\"e1\":{\"is_"
               "complete\":true}}}}}";
        // Without an id there is no key to file the states under, so they stay where they are
        // rather than being dropped.
        QTest::newRow("legacy with a null book id is not moved")
            << "{\"eventData\":{\"eventBookId\":null,\"events\":{\"e1\":{}}}}"
            << "{\"eventBookId\":null,\"events\":{\"e1\":{}}}";
        QTest::newRow("a leftover events key beside eventBooks stays")
            << "{\"eventData\":{\"eventBookId\":\"b1\",\"events\":{},\"eventBooks\":{}}}"
            << "{\"eventBookId\":\"b1\",\"events\":{},\"eventBooks\":{}}";
        // The order matters: the states are filed under "gone" first, and only then is the
        // selection set to null. Clearing the id first would leave no key for the move, as in the
        // null row above.
        QTest::newRow("a deleted book is unselected, its legacy states moved")
            << "{\"eventData\":{\"eventBookId\":\"gone\",\"events\":{\"e\":{}}}}"
            << "{\"eventBookId\":null,\"eventBooks\":{\"gone\":{\"events\":{\"e\":{}}}}}";
        QTest::newRow("absent") << "{}"
                                << "{}";
        QTest::newRow("not a map") << "{\"eventData\":[1]}"
                                   << "{}";
    }
    void load()
    {
        QFETCH(QString, record);
        QFETCH(QString, loaded);
        const Record chat = json_(record);
        // The ids b1 and b2 make up the whole library for every row, so "gone" is the one selected
        // id that no book has.
        QCOMPARE(EventData::load(chat, library({"b1", "b2"})), json_(loaded));
    }

    void setFlag_data()
    {
        QTest::addColumn<QString>("states");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<bool>("value");
        QTest::addColumn<QString>("after");
        // At most one event in a book is active. Setting c writes is_active false into every state
        // already present, even b, which had no such key. Only c gains a new state; the book's
        // other events get none.
        QTest::newRow("active on one clears the others, creates no states")
            << "{\"a\":{\"is_active\":true},\"b\":{\"is_unlocked\":true}}"
            << "c"
            << "is_active" << true
            << "{\"a\":{\"is_active\":false},\"b\":{\"is_unlocked\":true,\"is_active\":false},"
               "\"c\":{\"is_active\":true}}";
        QTest::newRow("completing clears active")
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":true}}"
            << "a"
            << "is_complete" << true
            << "{\"a\":{\"is_unlocked\":true,\"is_active\":false,\"is_complete\":true}}";
        // Completing clears is_active, but the reverse does not restore it: the earlier active
        // value is not remembered anywhere.
        QTest::newRow("uncompleting does not make it active again")
            << "{\"a\":{\"is_active\":false,\"is_complete\":true}}"
            << "a"
            << "is_complete" << false << "{\"a\":{\"is_active\":false,\"is_complete\":false}}";
        QTest::newRow("unlocking changes only that flag")
            << "{\"a\":{\"is_active\":true}}"
            << "b"
            << "is_unlocked" << true << "{\"a\":{\"is_active\":true},\"b\":{\"is_unlocked\":true}}";
        QTest::newRow("a state that is not a map is replaced")
            << "{\"a\":5}"
            << "a"
            << "is_unlocked" << true << "{\"a\":{\"is_unlocked\":true}}";
    }
    void setFlag()
    {
        QFETCH(QString, states);
        QFETCH(QString, event);
        QFETCH(QString, flag);
        QFETCH(bool, value);
        QFETCH(QString, after);
        // Book b2 has an active event with the same id, a, that most rows use in b1. A writer that
        // cleared flags across all books would be caught by the b2 comparison below.
        Record data = json_("{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{\"b2\":{"
                            "\"events\":{\"a\":{\"is_active\":true}}}}}");
        // Indexing a non-const record with a missing key inserts it, so this line also creates the
        // b1 entry.
        data["eventBooks"]["b1"]["events"] = json_(states);
        QVERIFY(EventData::setFlag(data, event, flag, value));
        QCOMPARE(data["eventBooks"]["b1"]["events"], json_(after));
        // Another book's progress is not touched.
        QCOMPARE(data["eventBooks"]["b2"], json_("{\"events\":{\"a\":{\"is_active\":true}}}"));
        QVERIFY(EventData::canSave(data));
    }

    void setFlagOnLegacyAndWithoutBook()
    {
        Record legacy = json_("{\"eventBookId\":\"b1\",\"events\":{\"e\":{}}}");
        // The writer moves legacy states by itself, so a record that did not pass through load
        // first still ends up in the per-book form, with the flag set on the moved state.
        QVERIFY(
            EventData::setFlag(legacy, QStringLiteral("e"), QStringLiteral("is_unlocked"), true));
        QCOMPARE(legacy, json_("{\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":{\"events\":{\"e\":{"
                               "\"is_unlocked\":true}}}}}"));

        Record none = json_("{\"enabled\":true}");
        // With no book selected there is nowhere to store the flag, so the call returns false. It
        // still leaves an empty eventBooks map behind, which the next check expects.
        QVERIFY(!EventData::setFlag(none, QStringLiteral("e"), QStringLiteral("is_active"), true));
        QCOMPARE(none, json_("{\"enabled\":true,\"eventBooks\":{}}"));
        QVERIFY(!EventData::canSave(none));
    }

    void enableSelectAndSaveGate()
    {
        // Enabling with an empty library selects nothing: the save is refused.
        Record data = Record::object();
        EventData::enable(data, true, {});
        QCOMPARE(data, json_("{\"enabled\":true}"));
        QVERIFY(!EventData::canSave(data));
        QCOMPARE(EventData::saveRefusedText(), QStringLiteral("数据结构异常，保存失败"));

        // With books it selects the first and starts its progress.
        EventData::enable(data, true, library({"b1", "b2"}));
        QCOMPARE(data, json_("{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":{"
                             "\"events\":{}}}}"));
        QVERIFY(EventData::canSave(data));

        // Switching books keeps the first book's progress; off and on keeps the selection.
        QVERIFY(EventData::setFlag(data, QStringLiteral("e"), QStringLiteral("is_complete"), true));
        // Selecting a book creates its empty progress entry if there is none, which is why b2
        // appears in the expected record although no flag was set in it.
        EventData::selectBook(data, QStringLiteral("b2"));
        EventData::enable(data, false, library({"b1", "b2"}));
        EventData::enable(data, true, library({"b1", "b2"}));
        EventData::selectBook(data, QStringLiteral("b1"));
        // The is_active false on e comes from completing it: the flag is written even though the
        // state was new and had never been active.
        QCOMPARE(data,
                 json_("{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{"
                       "\"b1\":{\"events\":{\"e\":{\"is_active\":false,\"is_complete\":true}}},"
                       "\"b2\":{\"events\":{}}}}"));

        EventData::setAutoDetect(data, true);
        // Resetting empties the states of the selected book but keeps its entry with an events
        // map. The autoDetect key sits beside eventBooks, not inside a book, so it survives.
        EventData::resetBook(data);
        QCOMPARE(data["eventBooks"]["b1"], json_("{\"events\":{}}"));
        QCOMPARE(data["autoDetect"], Record(true));

        // A stale selection that the page unselected is refused until a book is chosen.
        Record stale = EventData::load(Record{{"eventData", data}}, library({"b2"}));
        QVERIFY(!EventData::canSave(stale));
        EventData::selectBook(stale, QStringLiteral("b2"));
        QVERIFY(EventData::canSave(stale));
    }

    void activeEvent()
    {
        // Both a and c are active, which setFlag would not produce but stored data may contain;
        // the later one in the map wins. The text "true" in b is not a boolean and does not count,
        // and d is not a map at all.
        const Record progress = json_("{\"a\":{\"is_active\":true},\"b\":{\"is_active\":\"true\"},"
                                      "\"c\":{\"is_active\":true},\"d\":7}");
        QCOMPARE(EventData::activeEventId(progress).value_or(QString()), QStringLiteral("c"));
        QVERIFY(!EventData::activeEventId(json_("{\"a\":{\"is_active\":false}}")));

        Record states = progress;
        // Completing c clears its own is_active and leaves the other states alone, so the search
        // now finds a, which was active all along.
        EventData::complete(states, QStringLiteral("c"));
        QCOMPARE(EventData::activeEventId(states).value_or(QString()), QStringLiteral("a"));
        QVERIFY(EventData::stateFlag(states, QStringLiteral("c"), "is_complete"));
        // A state that is not a map reads as false for a flag instead of failing.
        QVERIFY(!EventData::stateFlag(states, QStringLiteral("d"), "is_complete"));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included below
// it, where the full class definition is visible.
VANTI_REGISTER_TEST(TestEventData)
#include "tst_eventdata.moc"
