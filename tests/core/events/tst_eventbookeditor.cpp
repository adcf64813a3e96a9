// The event book editor's working state on a temporary documents folder: load, save, the
// visible list, selection, deletion, merging and the export text.
#include "core/events/EventBookEditorState.h"
#include "core/events/EventEditState.h"
#include "core/events/EventRecord.h"
#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>

using namespace vanti;

namespace {

// Runs the editor's and the event dialog's working state against real JSON files and compares
// lists, outcomes and file bytes. The usual path is storeBook writing book "b1", an
// EventBookEditorState loading it through _loadEventBook, an operation, then a look at events() or
// at the file. The load must be waited for first, since the dialog state takes its number proposal
// and its edited event from the loaded list. Dialog tests share the editor through a shared_ptr
// and save through it. The folder is removed before a test and globals are reset after it, so the
// reused id "b1" starts fresh.
Record jsonOf(const QString &text)
{
    const std::optional<Record> parsed = json::tryParse(text);
    // qFatal ends the whole run, so a typo in a fixture stops here instead of feeding a test a
    // wrong record.
    if (!parsed)
        qFatal("not JSON: %s", qPrintable(text));
    return *parsed;
}

// The id is used as the file name unchanged: "b1" gives eventbooks/b1.json. Tests use this path to
// look at the disk without going through the editor.
QString bookFile(const QString &id)
{
    return AppPaths::documentsSubdir(QStringLiteral("eventbooks")) + QLatin1Char('/') + id +
           QStringLiteral(".json");
}

// Stores the given event list under the fixed id "b1". The meta part holds a name and nothing
// else, which is why exportText later shows author, author_link and desp as empty strings.
void storeBook(const QString &events)
{
    Record book{{"id", "b1"}, {"meta", {{"name", "Quest"}}}, {"events", jsonOf(events)}};
    // A named object, not a temporary, so it lives until the function returns and covers the save
    // on the next line.
    const DiskGuard::Allowed preparing("a test's own preparation");
    QVERIFY(StorageService().saveEventBook(book).done);
}

// Keeps the list order, so one comparison checks both which events are present and how they are
// sorted.
QStringList idsOf(const QList<Record> &events)
{
    QStringList ids;
    for (const Record &event : events)
        ids << json::getString(event, "id");
    return ids;
}

// The stored order c, a, b differs from the number order, and "a" has no number. The digits 10
// appear as the number of "b" and in the scene text of "c", which lets a query show which fields
// are searched.
const char *const kThree = "[{\"id\":\"c\",\"number\":30,\"title\":\"Storm\",\"desp\":\"Rain 10\"},"
                           "{\"id\":\"a\",\"title\":\"Start\",\"desp\":\"the Gate\"},"
                           "{\"id\":\"b\",\"number\":10,\"title\":\"gate 1\"}]";

} // namespace

// Qt Test runs the private slots as tests. A slot with a _data twin runs once per row, with init
// and cleanup around every row.
class TestEventBookEditor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Nearly all tests store their book as "b1", so a file left by an earlier row would be
        // loaded as if the current one had written it.
        QDir(AppPaths::documentsSubdir(QStringLiteral("eventbooks"))).removeRecursively();
    }
    // Qt Test calls this after a failed test too, so the reset does not depend on a test reaching
    // its last line.
    void cleanup() { test::resetGlobals(); }

    // An unknown id opens an empty, unnamed book; the first save creates its file.
    void unknownBookIsWrittenByTheFirstSave()
    {
        EventBookEditorState state(QStringLiteral("fresh"));
        test::wait(state._loadEventBook());
        QVERIFY(!state.loading());
        QCOMPARE(state.bookName(), QStringLiteral("Unnamed Event Book"));
        QVERIFY(state.events().isEmpty());
        // Loading does not write: the default name exists in memory alone until the save below.
        QVERIFY(!QFileInfo::exists(bookFile(QStringLiteral("fresh"))));

        // events() hands out the working list itself, so the append changes the editor directly
        // and reaches the disk with _saveEventBook.
        state.events().append(Record{{"id", "e1"}, {"number", 10}, {"title", "One"}});
        const EventBookStoreResult saved = test::wait(state._saveEventBook());
        QVERIFY(saved.done);
        // Compares bytes, not parsed records, which pins the key order, the compact form and the
        // unquoted number as well as the values.
        QCOMPARE(test::readFile(bookFile(QStringLiteral("fresh"))),
                 QByteArray(
                     "{\"id\":\"fresh\",\"meta\":{\"name\":\"Unnamed Event Book\",\"author\":\"\","
                     "\"author_link\":\"\",\"desp\":\"\"},\"events\":[{\"id\":\"e1\",\"number\":10,"
                     "\"title\":\"One\"}]}"));
    }

    void visibleList_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        // A missing number sorts before 10, and 10 before 30, which turns the stored c, a, b into
        // a, b, c.
        QTest::newRow("all, by number, missing first") << "" << QStringList{"a", "b", "c"};
        // The query is trimmed and compared without case: "gate" is found in the scene of "a"
        // ("the Gate") and in the title of "b" ("gate 1").
        QTest::newRow("titles and scenes, ignoring case") << " GATE " << QStringList{"a", "b"};
        // 30 is the number of "c", but neither "Storm" nor "Rain 10" contains it, so nothing is
        // shown.
        QTest::newRow("numbers are not searched") << "30" << QStringList{};
        // "b" has the number 10 and stays hidden; "c" is shown because its scene reads "Rain 10".
        QTest::newRow("a number found in a scene") << "10" << QStringList{"c"};
    }
    void visibleList()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        storeBook(QString::fromLatin1(kThree));
        EventBookEditorState state(QStringLiteral("b1"));
        test::wait(state._loadEventBook());
        state.setQuery(query);
        // This call has to come before the look at events() below, because sorting the working
        // list is its side effect.
        QCOMPARE(idsOf(state._getFilteredEvents()), shown);
        // Only the unfiltered list sorts the working list, so that a save writes that order.
        const QStringList stored =
            query.isEmpty() ? QStringList{"a", "b", "c"} : QStringList{"c", "a", "b"};
        QCOMPARE(idsOf(state.events()), stored);
    }

    void deletionAndSelection()
    {
        storeBook(QString::fromLatin1(kThree));
        EventBookEditorState state(QStringLiteral("b1"));
        test::wait(state._loadEventBook());
        // Three events are enough for the bulk actions; the single event left after the deletion
        // is not.
        QVERIFY(state.offersBulkActions());

        state._toggleMultiSelectMode();
        // A second toggle removes an id and the rest keep the order of ticking: c, then c a, then
        // a, then a b.
        state._toggleEventSelection(QStringLiteral("c"));
        state._toggleEventSelection(QStringLiteral("a"));
        state._toggleEventSelection(QStringLiteral("c"));
        state._toggleEventSelection(QStringLiteral("b"));
        QCOMPARE(state.selectedIds(), (QStringList{"a", "b"}));
        QVERIFY(test::wait(state._deleteSelectedEvents()).done);
        // A successful deletion also leaves the selection mode and empties the selection, so no id
        // of a deleted event stays ticked.
        QVERIFY(!state.multiSelectMode());
        QVERIFY(state.selectedIds().isEmpty());
        QCOMPARE(idsOf(state.events()), QStringList{"c"});
        QVERIFY(!state.offersBulkActions()); // one event: only export and merge

        QVERIFY(test::wait(state._deleteEvent(QStringLiteral("c"))).done);
        QVERIFY(state.events().isEmpty());
        // Reads the file back: an emptied book is stored with an empty array, not with null or
        // without the key.
        QCOMPARE(
            jsonOf(QString::fromUtf8(test::readFile(bookFile(QStringLiteral("b1")))))["events"],
            Record::array());
    }

    // A write that fails is answered; the list shows the book as stored.
    void aFailedSaveIsAnswered()
    {
        storeBook(QString::fromLatin1(kThree));
        EventBookEditorState state(QStringLiteral("b1"));
        test::wait(state._loadEventBook());
        // Armed after the book is stored and loaded, because the failure hits the next write and
        // storeBook would otherwise use it up.
        AtomicFile::failNextWriteBeforeCommitForTests();
        const EventBookStoreResult cleared = test::wait(state._clearEvents());
        QVERIFY(!cleared.done);
        QVERIFY(!cleared.error.isEmpty());
        // The clearing did not reach the disk, so the working list has to hold the three stored
        // events again, not the emptied list.
        QCOMPARE(state.events().size(), 3);
    }

    void mergeSource_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("name");
        // The top level must be an object with "events"; a bare list is refused even though its
        // member looks like an event.
        QTest::newRow("a list") << QByteArray("[{\"id\":\"x\"}]") << "Invalid event book format"
                                << "";
        // A missing "events" key counts as a wrong format, while a key that holds [] or null is a
        // valid book with nothing to merge and gets the other warning.
        QTest::newRow("no events") << QByteArray("{\"name\":\"N\"}") << "Invalid event book format"
                                   << "";
        QTest::newRow("events []") << QByteArray("{\"events\":[]}") << "No events in imported book"
                                   << "";
        QTest::newRow("events null")
            << QByteArray("{\"events\":null}") << "No events in imported book"
            << "";
        // The name under meta wins over the one at the top level, so "M" is taken and "T" ignored.
        // A single empty object is enough to count as an event here.
        QTest::newRow("meta name")
            << QByteArray("{\"meta\":{\"name\":\"M\"},\"name\":\"T\",\"events\":[{}]}") << ""
            << "M";
        QTest::newRow("top name") << QByteArray("{\"name\":\"T\",\"events\":[{}]}") << ""
                                  << "T";
        // With neither name present a placeholder stands in, so the caller has something to show.
        QTest::newRow("no name") << QByteArray("{\"events\":[{}]}") << ""
                                 << "未知";
    }
    void mergeSource()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, warning);
        QFETCH(QString, name);
        const EventBookEditorState::MergeSource source =
            EventBookEditorState::readMergeSource(file);
        QCOMPARE(source.warning, warning);
        // A refused source is judged by its warning alone; its name is not part of the check.
        if (warning.isEmpty())
            QCOMPARE(source.name, name);
    }

    void mergeSourceFailures()
    {
        // Text that is not JSON, and a list with a member that is not an object, throw instead of
        // filling in a warning. A caller has to handle both ways of refusal.
        QVERIFY_THROWS_EXCEPTION(VantiError, EventBookEditorState::readMergeSource("{broken"));
        QVERIFY_THROWS_EXCEPTION(VantiError,
                                 EventBookEditorState::readMergeSource("{\"events\":[1]}"));
    }

    void mergeAddsOnlyNewEvents()
    {
        storeBook("[{\"id\":\"a\",\"number\":10,\"title\":\"A\"}]");
        EventBookEditorState state(QStringLiteral("b1"));
        test::wait(state._loadEventBook());
        // Six events go in and four come out. "a" is dropped because the book has it and the
        // second "n1" because the first one came earlier in the source; n1, n2, n3 and the event
        // without an id remain.
        const QList<Record> source{
            jsonOf("{\"id\":\"a\",\"title\":\"again\"}"),
            jsonOf("{\"id\":\"n1\",\"number\":10,\"title\":\"New\"}"),
            jsonOf("{\"id\":\"n1\",\"title\":\"repeated\"}"),
            jsonOf("{\"id\":\"n2\",\"completeType\":\"status\",\"compeletCondition\":\"\"}"),
            jsonOf("{\"id\":\"n3\",\"compeletCondition\":null}"),
            jsonOf("{\"title\":\"no id\"}")};
        const QList<Record> fresh = state.newEventsOf(source);
        QCOMPARE(fresh.size(), 4);
        const QString prompt = QString::fromUtf8(EventRecord::kDefaultCompletionPromptEn);
        // "n1" has neither completion field, so it gets the type "prompt" together with the
        // default prompt text.
        QCOMPARE(
            fresh[0],
            jsonOf("{\"id\":\"n1\",\"number\":10,\"title\":\"New\",\"completeType\":\"prompt\","
                   "\"compeletCondition\":\"" +
                   prompt + "\"}"));
        // Fields that are present stay as they are, so the empty condition of "n2" is not replaced
        // by the default prompt.
        QCOMPARE(fresh[1],
                 jsonOf("{\"id\":\"n2\",\"completeType\":\"status\",\"compeletCondition\":\"\"}"));
        // A null condition counts as present: the type is added, the default text is not.
        QCOMPARE(fresh[2],
                 jsonOf("{\"id\":\"n3\",\"compeletCondition\":null,\"completeType\":\"prompt\"}"));
        // The generated id cannot be predicted, so its length is compared instead of its value.
        QCOMPARE(json::getString(fresh[3], "id").size(), 36); // a new id
        // A source holding nothing but known ids gives an empty list, which tells the caller there
        // is nothing to merge.
        QVERIFY(state.newEventsOf({jsonOf("{\"id\":\"a\"}")}).isEmpty());

        QVERIFY(test::wait(state.mergeEvents(fresh)).done);
        // One stored event plus the four new ones. newEventsOf picks and completes the events;
        // mergeEvents is what adds them to the book.
        QCOMPARE(state.events().size(), 5);
    }

    void exportTextAndFileName()
    {
        storeBook("[{\"id\":\"b\",\"number\":20},{\"id\":\"a\",\"number\":10,\"completeType\":"
                  "\"none\"}]");
        EventBookEditorState state(QStringLiteral("b1"));
        test::wait(state._loadEventBook());
        state._getFilteredEvents(); // sorts the working list; the export keeps the stored order
        const QString prompt = QString::fromUtf8(EventRecord::kDefaultCompletionPromptEn);
        // "b" stays before "a" although its number is higher. "b" has no type and receives the
        // default type and prompt; "a" has the type "none" and gets no condition key.
        QCOMPARE(state.exportText(),
                 "{\"id\":\"b1\",\"meta\":{\"name\":\"Quest\",\"author\":\"\",\"author_link\":\"\","
                 "\"desp\":\"\"},"
                 "\"events\":[{\"id\":\"b\",\"number\":20,\"completeType\":\"prompt\","
                 "\"compeletCondition\":\"" +
                     prompt + "\"},{\"id\":\"a\",\"number\":10,\"completeType\":\"none\"}]}");
        // The defaults are in memory: a later save writes them.
        QCOMPARE(json::getString(state.events()[1], "completeType"), QStringLiteral("prompt"));

        Record named{
            {"id", "b2"}, {"meta", {{"name", "My book: part 1!"}}}, {"events", Record::array()}};
        {
            // The inner block ends the guard right after the preparation, so the editor below
            // loads without it.
            const DiskGuard::Allowed preparing("a test's own preparation");
            QVERIFY(StorageService().saveEventBook(named).done);
        }
        EventBookEditorState other(QStringLiteral("b2"));
        test::wait(other._loadEventBook());
        // Blanks and punctuation do not survive in the file name: ": " becomes one underscore, and
        // "!" leaves no second one before the time. The time is passed in, which keeps the result
        // predictable.
        QCOMPARE(other.exportFileName(1700000000000),
                 QStringLiteral("My_book_part_1_1700000000000.json"));
    }

    // The export of a stored book (odd key orders, an old event, a null condition) against
    // the file the export must produce, byte for byte.
    void exportMatchesTheGoldenFile()
    {
        // The fixture folder comes from the environment, so a run started by hand needs this
        // variable set.
        const QString fixtures = qEnvironmentVariable("VANTI_TEST_FIXTURES_DIR");
        const QByteArray stored = test::readFile(fixtures + "/events/book_stored.json");
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            // The fixture is parsed and saved through the storage service, so the editor loads
            // what the service wrote and not the fixture's own bytes.
            Record book = json::parse(stored);
            QVERIFY(StorageService().saveEventBook(book).done);
        }
        // The id has to match the one inside book_stored.json, because the stored file is found by
        // it.
        EventBookEditorState state(QStringLiteral("golden"));
        test::wait(state._loadEventBook());
        state._getFilteredEvents();
        // Trimming drops a line break at the end of the fixture file; the exported text has none.
        const QString expected =
            QString::fromUtf8(test::readFile(fixtures + "/events/book_exported.json")).trimmed();
        QCOMPARE(state.exportText(), expected);
    }

    // ---- The event dialog's working state ----

    void numberProposal_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("proposal");
        // The proposal is the next multiple of ten above the highest number, starting at 10. A
        // highest number of 3 gives 10, 15 gives 20, and 10 itself gives 20 because it is taken.
        QTest::newRow("empty book") << "[]" << "10";
        QTest::newRow("1 to 3") << "[{\"id\":\"a\",\"number\":1},{\"id\":\"b\",\"number\":3}]"
                                << "10";
        QTest::newRow("10") << "[{\"id\":\"a\",\"number\":10}]" << "20";
        QTest::newRow("7 and 15") << "[{\"id\":\"a\",\"number\":7},{\"id\":\"b\",\"number\":15}]"
                                  << "20";
        // The next multiple of ten above -40 would be -30; the proposal does not go below 10.
        QTest::newRow("only negatives") << "[{\"id\":\"a\",\"number\":-40}]" << "10";
    }
    void numberProposal()
    {
        QFETCH(QString, events);
        QFETCH(QString, proposal);
        storeBook(events);
        auto editor = std::make_shared<EventBookEditorState>(QStringLiteral("b1"));
        test::wait(editor->_loadEventBook());
        // Built without an event, the state stands for a new one. The constructor works out the
        // proposal, so the editor has to be loaded before this line.
        const EventEditState state(editor);
        QVERIFY(state.isNew());
        QCOMPARE(state.numberText, proposal);
        QCOMPARE(state.unlockType, QStringLiteral("none"));
        QCOMPARE(state.completeType, QStringLiteral("prompt"));
        QCOMPARE(state.completionPromptText, EventRecord::defaultCompletionPrompt());
    }

    void saveChecks_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        // The kinds travel as int because a data column needs a type known to Qt's meta-type
        // system, which int is without registration.
        const int warning = int(EventEditState::SaveOutcome::Kind::warning);
        const int saved = int(EventEditState::SaveOutcome::Kind::saved);
        const int conflict = int(EventEditState::SaveOutcome::Kind::conflict);
        const QString integer = QStringLiteral("Event number must be an integer");
        // The number text is trimmed before it is parsed, so " 12 " is stored as 12.
        QTest::newRow("blanks around") << " 12 " << "T" << saved << "";
        QTest::newRow("12a") << "12a" << "T" << warning << integer;
        QTest::newRow("1.5") << "1.5" << "T" << warning << integer;
        QTest::newRow("empty number") << "" << "T" << warning << integer;
        // The number is checked before the title: with both wrong, the warning is about the
        // number.
        QTest::newRow("bad number, empty title") << "x" << "" << warning << integer;
        QTest::newRow("empty title") << "12" << "" << warning
                                     << QStringLiteral("Event title cannot be empty");
        // The title is not trimmed: three blanks pass and are stored as typed, while an empty
        // string is refused.
        QTest::newRow("title of blanks") << "12" << "   " << saved << "";
        // A clash has its own kind and an empty message; the event holding the number is handed
        // back in the outcome.
        QTest::newRow("another event's number") << "10" << "T" << conflict << "";
    }
    void saveChecks()
    {
        QFETCH(QString, number);
        QFETCH(QString, title);
        QFETCH(int, kind);
        QFETCH(QString, message);
        storeBook("[{\"id\":\"a\",\"number\":10,\"title\":\"Gate\"}]");
        auto editor = std::make_shared<EventBookEditorState>(QStringLiteral("b1"));
        test::wait(editor->_loadEventBook());
        EventEditState state(editor);
        state.numberText = number;
        state.titleText = title;
        const EventEditState::SaveOutcome outcome = test::wait(state.save());
        QCOMPARE(int(outcome.kind), kind);
        QCOMPARE(outcome.message, message);
        if (outcome.kind == EventEditState::SaveOutcome::Kind::conflict)
            QCOMPARE(json::getString(outcome.conflicting, "title"), QStringLiteral("Gate"));
        // A warning or a clash must leave the book with its one event; a save adds the second.
        const int stored = outcome.kind == EventEditState::SaveOutcome::Kind::saved ? 2 : 1;
        QCOMPARE(editor->events().size(), stored);
        if (stored == 2) {
            const Record &added = editor->events().last();
            // Comparing with Record(12) demands an integer, so the text "12" in the file would
            // fail here.
            QCOMPARE(added["number"], Record(12));
            QCOMPARE(json::getString(added, "title"), title);
        }
    }

    // Editing keeps the event's own number; the new number of another event clashes.
    void editKeepsItsNumber()
    {
        storeBook("[{\"id\":\"a\",\"number\":10,\"title\":\"Gate\"},"
                  "{\"id\":\"b\",\"number\":\"20\",\"title\":\"Odd\"}]");
        auto editor = std::make_shared<EventBookEditorState>(QStringLiteral("b1"));
        test::wait(editor->_loadEventBook());
        // Passing an event makes the state edit that event instead of proposing a new one.
        EventEditState odd(editor, editor->events()[1]);
        QCOMPARE(odd.numberText, QStringLiteral("0")); // a number stored as text reads as 0
        odd.numberText = QStringLiteral("30");
        QCOMPARE(test::wait(odd.save()).kind, EventEditState::SaveOutcome::Kind::saved);
        QCOMPARE(editor->events()[1]["number"], Record(30)); // written as an integer

        EventEditState gate(editor, editor->events()[0]);
        gate.titleText = QStringLiteral("Gate 2");
        // The number text is still 10, the event's own number, and the event is not counted as
        // clashing with itself.
        QCOMPARE(test::wait(gate.save()).kind, EventEditState::SaveOutcome::Kind::saved);
        // The edited event replaces its old version in place; nothing is appended.
        QCOMPARE(editor->events().size(), 2);
        QCOMPARE(json::getString(editor->events()[0], "title"), QStringLiteral("Gate 2"));
        QCOMPARE(json::getString(editor->events()[0], "id"), QStringLiteral("a"));

        EventEditState clash(editor, editor->events()[0]);
        // "b" was given 30 by the first save of this test, so this clash exists only once that
        // save has gone through.
        clash.numberText = QStringLiteral("30");
        const auto outcome = test::wait(clash.save());
        QCOMPARE(outcome.kind, EventEditState::SaveOutcome::Kind::conflict);
        QCOMPARE(json::getString(outcome.conflicting, "id"), QStringLiteral("b"));
    }

    void storedConditions_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("unlockType");
        QTest::addColumn<QString>("unlockCondition");
        QTest::addColumn<QString>("completeType");
        QTest::addColumn<QString>("completeCondition");
        // The type "events" with an empty tick list is kept; it does not fall back to "none".
        QTest::newRow("events with nothing ticked")
            << "{\"unlockType\":\"events\",\"unlockCondition\":\"[]\",\"completeType\":\"none\"}"
            << "events" << "[]" << "none" << "";
        // The completion side does not keep the type "events", so the type becomes "none" and the
        // stored condition is dropped. The missing unlock type also reads as "none".
        QTest::newRow("complete events becomes none")
            << "{\"completeType\":\"events\",\"compeletCondition\":\"[\\\"a\\\"]\"}" << "none" << ""
            << "none" << "";
        // An unlock type the dialog does not know is saved as "none", and its condition goes with
        // it.
        QTest::newRow("an unknown unlock type")
            << "{\"unlockType\":\"time\",\"unlockCondition\":\"x\",\"completeType\":\"none\"}"
            << "none" << "" << "none" << "";
        // Keywords are kept as one text, including the leading blank.
        QTest::newRow("keywords kept")
            << "{\"unlockType\":\"keywords\",\"unlockCondition\":\" rain, storm\","
               "\"completeType\":\"none\"}"
            << "keywords" << " rain, storm" << "none" << "";
        // The condition is JSON inside a JSON string, hence the doubled escapes. It has to come
        // out with the same keys in the same order.
        QTest::newRow("status copied")
            << "{\"unlockType\":\"status\",\"unlockCondition\":"
               "\"[{\\\"key\\\":\\\"hp\\\",\\\"op\\\":\\\"gt\\\",\\\"value\\\":\\\"3\\\"}]\","
               "\"completeType\":\"prompt\",\"compeletCondition\":\"done\"}"
            << "status" << "[{\"key\":\"hp\",\"op\":\"gt\",\"value\":\"3\"}]" << "prompt"
            << "done";
    }
    void storedConditions()
    {
        QFETCH(QString, event);
        QFETCH(QString, unlockType);
        QFETCH(QString, unlockCondition);
        QFETCH(QString, completeType);
        QFETCH(QString, completeCondition);
        Record edited = jsonOf(event);
        // Rows carry the condition fields only. An id, a free number and a title are added so that
        // the save passes its checks.
        edited["id"] = "e";
        edited["number"] = 20;
        edited["title"] = "Edited";
        Record events = Record::array();
        events.push_back(Record{{"id", "a"}, {"number", 10}, {"title", "A"}});
        events.push_back(edited);
        storeBook(json::dumpQ(events));
        auto editor = std::make_shared<EventBookEditorState>(QStringLiteral("b1"));
        test::wait(editor->_loadEventBook());
        EventEditState state(editor, editor->events()[1]);
        // Saved without touching a field, so a difference in the result comes from reading the
        // event into the dialog and writing it back.
        QCOMPARE(test::wait(state.save()).kind, EventEditState::SaveOutcome::Kind::saved);
        // Taken after the save, because the save reloads the editor's list and a reference from
        // before could dangle.
        const Record &saved = editor->events()[1];
        QCOMPARE(json::getString(saved, "unlockType"), unlockType);
        QCOMPARE(json::getString(saved, "unlockCondition"), unlockCondition);
        QCOMPARE(json::getString(saved, "completeType"), completeType);
        QCOMPARE(json::getString(saved, "compeletCondition"), completeCondition);
    }

    // Ticks survive a switch of type, only the chosen type is stored, the background is
    // trimmed and the keys come in the record's order.
    void typeSwitchesKeepTheirInput()
    {
        storeBook("[{\"id\":\"a\",\"number\":10,\"title\":\"A\"},"
                  "{\"id\":\"b\",\"number\":21,\"title\":\"B\"}]");
        auto editor = std::make_shared<EventBookEditorState>(QStringLiteral("b1"));
        test::wait(editor->_loadEventBook());
        EventEditState state(editor);
        // The highest number is 21, and the next multiple of ten is 30.
        QCOMPARE(state.numberText, QStringLiteral("30"));
        state.titleText = QStringLiteral("C");
        state.unlockType = QStringLiteral("events");
        // "b" is ticked before "a", against the order of the book, so the stored condition shows
        // which order is used.
        EventEditState::toggle(state.unlockSelection, editor->events()[1]);
        EventEditState::toggle(state.unlockSelection, editor->events()[0]);
        // Ticks and status conditions live in separate fields, so changing the type hides one
        // input without clearing it.
        state.unlockType = QStringLiteral("status");
        state.unlockConditions.append(EventEditState::newCondition());
        state.unlockType = QStringLiteral("events");
        QCOMPARE(state.unlockSelection.size(), 2);
        state.backgroundText = QStringLiteral("  https://x/y.png ");
        Record built = state.buildEvent(30);
        // The ticked ids are written as the text of a JSON array in ticking order. The status
        // condition added in between leaves no trace while the type is "events".
        QCOMPARE(json::getString(built, "unlockCondition"), QStringLiteral("[\"b\",\"a\"]"));
        QCOMPARE(json::getString(built, "backgroundImage"), QStringLiteral("https://x/y.png"));
        QStringList keys;
        for (auto it = built.begin(); it != built.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"id", "number", "title", "desp", "processPrompt", "unlockType",
                                    "unlockCondition", "completeType", "compeletCondition",
                                    "backgroundImage"}));
        state.unlockType = QStringLiteral("status");
        built = state.buildEvent(30);
        // A condition that was added but not filled in is still stored, with the operator "eq" and
        // an empty key and value.
        QCOMPARE(json::getString(built, "unlockCondition"),
                 QStringLiteral("[{\"key\":\"\",\"op\":\"eq\",\"value\":\"\"}]"));
        // "b" is already ticked, so this toggle removes it and one tick remains.
        EventEditState::toggle(state.unlockSelection, editor->events()[1]);
        QCOMPARE(state.unlockSelection.size(), 1);
    }

    void searchMatches_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("matches");
        // The dialog's search looks into the number's digits, so 210 matches "1". The editor's own
        // list search does not look at numbers.
        QTest::newRow("number holds 1") << "{\"number\":210}" << "1" << true;
        QTest::newRow("title holds 1") << "{\"number\":20,\"title\":\"Act 1\"}" << "1" << true;
        QTest::newRow("scene holds 1") << "{\"number\":20,\"desp\":\"day 1\"}" << "1" << true;
        QTest::newRow("no 1") << "{\"number\":20,\"title\":\"Two\"}" << "1" << false;
        QTest::newRow("case-blind title") << "{\"title\":\"The GATE\"}" << "gate" << true;
        // The search text is used with its blanks, unlike the editor's query, so " gate" is not
        // found in "gate".
        QTest::newRow("not trimmed") << "{\"title\":\"gate\"}" << " gate" << false;
        // An empty search matches even an event without fields, which lets the full list appear
        // before the user types.
        QTest::newRow("empty search") << "{}" << "" << true;
    }
    void searchMatches()
    {
        QFETCH(QString, event);
        QFETCH(QString, search);
        QFETCH(bool, matches);
        QCOMPARE(EventEditState::searchMatches(jsonOf(event), search), matches);
    }

    // The only event of the book offers nothing to select; a new event lists it.
    void otherEvents()
    {
        storeBook("[{\"id\":\"a\",\"number\":10,\"title\":\"A\"}]");
        auto editor = std::make_shared<EventBookEditorState>(QStringLiteral("b1"));
        test::wait(editor->_loadEventBook());
        // The edited event is left out of its own choices, so a book holding just that event has
        // nothing to offer.
        QVERIFY(!EventEditState(editor, editor->events()[0]).hasOtherEvents());
        const EventEditState fresh(editor);
        QVERIFY(fresh.hasOtherEvents());
        QCOMPARE(fresh.selectableEvents(QString()).size(), 1);
    }

    // A write that fails keeps the dialog's state and answers the store's reason.
    // The edit page and the editor close while the event is being written: the write and the
    // editor's reload still end, and the closed pages' states are not touched.
    void closedWhileTheEventIsWritten()
    {
        storeBook("[{\"id\":\"a\",\"number\":10,\"title\":\"Gate\"}]");
        auto editor = std::make_shared<EventBookEditorState>(QStringLiteral("b1"));
        test::wait(editor->_loadEventBook());
        auto state = std::make_unique<EventEditState>(editor);
        // The title is the one field to fill in: the number is already proposed as 20, which does
        // not clash with 10.
        state->titleText = QStringLiteral("Added");
        // The task is kept without waiting for it, so that the two resets below happen between the
        // start of the save and its result.
        auto saving = state->save();
        state.reset();
        // The dialog state shared ownership of the editor, so both resets are needed before the
        // test holds no reference to it.
        editor.reset();
        QCOMPARE(test::wait(std::move(saving)).kind, EventEditState::SaveOutcome::Kind::saved);
        // The first editor is gone, so a second one reads the book from disk to show that the
        // write arrived.
        EventBookEditorState reopened(QStringLiteral("b1"));
        test::wait(reopened._loadEventBook());
        QCOMPARE(idsOf(reopened.events()).size(), 2);
        QCOMPARE(json::getString(reopened.events().last(), "title"), QStringLiteral("Added"));
    }

    void aFailedEventSaveKeepsTheState()
    {
        storeBook("[]");
        auto editor = std::make_shared<EventBookEditorState>(QStringLiteral("b1"));
        test::wait(editor->_loadEventBook());
        EventEditState state(editor);
        state.titleText = QStringLiteral("Kept");
        // Armed after storeBook, which would otherwise receive the failure itself.
        AtomicFile::failNextWriteBeforeCommitForTests();
        const EventEditState::SaveOutcome outcome = test::wait(state.save());
        QCOMPARE(outcome.kind, EventEditState::SaveOutcome::Kind::failed);
        QVERIFY(!outcome.message.isEmpty());
        QCOMPARE(state.titleText, QStringLiteral("Kept"));
        QVERIFY(editor->events().isEmpty()); // read back as stored
        // The failure applies to one write, so the same state can save again without new input. A
        // single event afterwards shows that the failed attempt left no copy behind.
        QCOMPARE(test::wait(state.save()).kind, EventEditState::SaveOutcome::Kind::saved);
        QCOMPARE(editor->events().size(), 1);
    }
};

// The include below is needed because a class with Q_OBJECT is defined in this source file, and
// its generated code has to be compiled along with it.
VANTI_REGISTER_TEST(TestEventBookEditor)
#include "tst_eventbookeditor.moc"
