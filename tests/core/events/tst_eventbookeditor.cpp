// The event book editor's working state on a temporary documents folder: load, save, the
// visible list, selection, deletion, merging and the export text.
#include "core/events/EventBookEditorState.h"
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

Record jsonOf(const QString &text)
{
    const std::optional<Record> parsed = json::tryParse(text);
    if (!parsed)
        qFatal("not JSON: %s", qPrintable(text));
    return *parsed;
}

QString bookFile(const QString &id)
{
    return AppPaths::documentsSubdir(QStringLiteral("eventbooks")) + QLatin1Char('/') + id +
           QStringLiteral(".json");
}

void storeBook(const QString &events)
{
    Record book{{"id", "b1"}, {"meta", {{"name", "Quest"}}}, {"events", jsonOf(events)}};
    const DiskGuard::Allowed preparing("a test's own preparation");
    QVERIFY(StorageService().saveEventBook(book).done);
}

QStringList idsOf(const QList<Record> &events)
{
    QStringList ids;
    for (const Record &event : events)
        ids << json::getString(event, "id");
    return ids;
}

const char *const kThree = "[{\"id\":\"c\",\"number\":30,\"title\":\"Storm\",\"desp\":\"Rain 10\"},"
                           "{\"id\":\"a\",\"title\":\"Start\",\"desp\":\"the Gate\"},"
                           "{\"id\":\"b\",\"number\":10,\"title\":\"gate 1\"}]";

} // namespace

class TestEventBookEditor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QDir(AppPaths::documentsSubdir(QStringLiteral("eventbooks"))).removeRecursively();
    }
    void cleanup() { test::resetGlobals(); }

    // An unknown id opens an empty, unnamed book; the first save creates its file.
    void unknownBookIsWrittenByTheFirstSave()
    {
        EventBookEditorState state(QStringLiteral("fresh"));
        test::wait(state._loadEventBook());
        QVERIFY(!state.loading());
        QCOMPARE(state.bookName(), QStringLiteral("Unnamed Event Book"));
        QVERIFY(state.events().isEmpty());
        QVERIFY(!QFileInfo::exists(bookFile(QStringLiteral("fresh"))));

        state.events().append(Record{{"id", "e1"}, {"number", 10}, {"title", "One"}});
        const EventBookStoreResult saved = test::wait(state._saveEventBook());
        QVERIFY(saved.done);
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
        QTest::newRow("all, by number, missing first") << "" << QStringList{"a", "b", "c"};
        QTest::newRow("titles and scenes, ignoring case") << " GATE " << QStringList{"a", "b"};
        QTest::newRow("numbers are not searched") << "30" << QStringList{};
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
        QVERIFY(state.offersBulkActions());

        state._toggleMultiSelectMode();
        state._toggleEventSelection(QStringLiteral("c"));
        state._toggleEventSelection(QStringLiteral("a"));
        state._toggleEventSelection(QStringLiteral("c"));
        state._toggleEventSelection(QStringLiteral("b"));
        QCOMPARE(state.selectedIds(), (QStringList{"a", "b"}));
        QVERIFY(test::wait(state._deleteSelectedEvents()).done);
        QVERIFY(!state.multiSelectMode());
        QVERIFY(state.selectedIds().isEmpty());
        QCOMPARE(idsOf(state.events()), QStringList{"c"});
        QVERIFY(!state.offersBulkActions()); // one event: only export and merge

        QVERIFY(test::wait(state._deleteEvent(QStringLiteral("c"))).done);
        QVERIFY(state.events().isEmpty());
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
        AtomicFile::failNextWriteBeforeCommitForTests();
        const EventBookStoreResult cleared = test::wait(state._clearEvents());
        QVERIFY(!cleared.done);
        QVERIFY(!cleared.error.isEmpty());
        QCOMPARE(state.events().size(), 3);
    }

    void mergeSource_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("name");
        QTest::newRow("a list") << QByteArray("[{\"id\":\"x\"}]") << "Invalid event book format"
                                << "";
        QTest::newRow("no events") << QByteArray("{\"name\":\"N\"}") << "Invalid event book format"
                                   << "";
        QTest::newRow("events []") << QByteArray("{\"events\":[]}") << "No events in imported book"
                                   << "";
        QTest::newRow("events null")
            << QByteArray("{\"events\":null}") << "No events in imported book"
            << "";
        QTest::newRow("meta name")
            << QByteArray("{\"meta\":{\"name\":\"M\"},\"name\":\"T\",\"events\":[{}]}") << ""
            << "M";
        QTest::newRow("top name") << QByteArray("{\"name\":\"T\",\"events\":[{}]}") << ""
                                  << "T";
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
        if (warning.isEmpty())
            QCOMPARE(source.name, name);
    }

    void mergeSourceFailures()
    {
        QVERIFY_THROWS_EXCEPTION(std::exception, EventBookEditorState::readMergeSource("{broken"));
        QVERIFY_THROWS_EXCEPTION(VantiError,
                                 EventBookEditorState::readMergeSource("{\"events\":[1]}"));
    }

    void mergeAddsOnlyNewEvents()
    {
        storeBook("[{\"id\":\"a\",\"number\":10,\"title\":\"A\"}]");
        EventBookEditorState state(QStringLiteral("b1"));
        test::wait(state._loadEventBook());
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
        QCOMPARE(
            fresh[0],
            jsonOf("{\"id\":\"n1\",\"number\":10,\"title\":\"New\",\"completeType\":\"prompt\","
                   "\"compeletCondition\":\"" +
                   prompt + "\"}"));
        QCOMPARE(fresh[1],
                 jsonOf("{\"id\":\"n2\",\"completeType\":\"status\",\"compeletCondition\":\"\"}"));
        QCOMPARE(fresh[2],
                 jsonOf("{\"id\":\"n3\",\"compeletCondition\":null,\"completeType\":\"prompt\"}"));
        QCOMPARE(json::getString(fresh[3], "id").size(), 36); // a new id
        QVERIFY(state.newEventsOf({jsonOf("{\"id\":\"a\"}")}).isEmpty());

        QVERIFY(test::wait(state.mergeEvents(fresh)).done);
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
            const DiskGuard::Allowed preparing("a test's own preparation");
            QVERIFY(StorageService().saveEventBook(named).done);
        }
        EventBookEditorState other(QStringLiteral("b2"));
        test::wait(other._loadEventBook());
        QCOMPARE(other.exportFileName(1700000000000),
                 QStringLiteral("My_book_part_1_1700000000000.json"));
    }
};

VANTI_REGISTER_TEST(TestEventBookEditor)
#include "tst_eventbookeditor.moc"
