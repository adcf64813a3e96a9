// A chat's event book page state over a record queue with a store of the test's own: opening,
// the switches, the book choice, the flags, the reset, and the saves as key changes stored in
// the order they were started.
#include "core/chat/ChatEventBookState.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/platform/AppPaths.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <qcoro/qcorotimer.h>

using namespace vanti;

namespace {

// Saves a book through the real storage service, so a state under test finds it when it opens.
// QVERIFY returns from this helper alone: after a failed save the test is marked failed, but its
// body runs on.
void storeBook(const QString &id, const QString &name, const Record &events)
{
    Record book{{"id", toStd(id)}, {"meta", {{"name", toStd(name)}}}, {"events", events}};
    // A named object, so the permission lasts until the helper returns and covers the save below;
    // an unnamed temporary would be gone before it.
    const DiskGuard::Allowed preparing("a test's own preparation");
    QVERIFY(StorageService().saveEventBook(book).done);
}

// Neither event carries a flag, so any flag a test later finds under "e1" or "e2" was put there
// through the state.
Record twoEvents()
{
    return Record::array({Record{{"id", "e1"}, {"number", 10}, {"title", "Gate"}},
                          Record{{"id", "e2"}, {"number", 20}, {"title", "Storm"}}});
}

// A queue whose stores take a while and are recorded.
struct Stored
{
    // One entry for each finished store, in the order they finished; the tests read its size as
    // the number of saves.
    QList<Record> records;
    // Shared with the state built on it, so the queue outlives a state that is destroyed early.
    std::shared_ptr<RecordUpdateQueue> queue;

    // Both lambdas capture this, so a Stored must stay where it was built and outlive every store
    // still running. Tests therefore declare it before the state.
    explicit Stored(const Record &record, int delayMs = 0)
    {
        // The record is taken by value: it then lives in the coroutine's frame and survives the
        // sleep, where a reference could dangle.
        auto store = [this, delayMs](Record r) -> QCoro::Task<void> {
            if (delayMs > 0) // a slow disk, so that saves overlap
                co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
            // Appended after the sleep, so a change that has only been started does not show up in
            // the list yet.
            records << r;
        };
        // Answers with the newest stored record, or with nothing before the first store; the
        // starting record is handed to the queue directly instead.
        auto load = [this](QString) -> QCoro::Task<std::optional<Record>> {
            if (records.isEmpty())
                co_return std::nullopt;
            co_return records.last();
        };
        queue = RecordUpdateQueue::create(record, store, load);
    }
};

} // namespace

class TestChatEventBook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test and every data row, so no book is left over from an earlier one;
    // enabling() relies on starting with none.
    void init() { QDir(AppPaths::documentsSubdir(QStringLiteral("eventbooks"))).removeRecursively(); }
    void cleanup() { test::resetGlobals(); }

    void opening_data()
    {
        QTest::addColumn<QString>("eventData");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("events");
        QTest::newRow("no event data") << "" << false << "" << 0;
        QTest::newRow("a selected book") << "{\"enabled\":true,\"eventBookId\":\"b1\"}" << true
                                         << "b1" << 2;
        // Zero events with a book still selected, which keeps an empty book apart from no book.
        QTest::newRow("a book without events")
            << "{\"enabled\":true,\"eventBookId\":\"b2\"}" << true << "b2" << 0;
        // No book "gone" is stored: the selection is dropped on opening, while the enabled switch
        // stays on.
        QTest::newRow("a stale book id")
            << "{\"enabled\":true,\"eventBookId\":\"gone\"}" << true << "" << 0;
    }
    void opening()
    {
        QFETCH(QString, eventData);
        QFETCH(bool, enabled);
        QFETCH(QString, selected);
        QFETCH(int, events);
        storeBook("b1", "One", twoEvents());
        storeBook("b2", "Two", Record::array());
        Record record{{"id", "c1"}};
        // The row without event data leaves the key out of the record altogether.
        if (!eventData.isEmpty())
            record["eventData"] = json::parse(eventData);
        Stored stored(record);
        ChatEventBookState state(record, stored.queue);
        test::wait(state.open());
        QVERIFY(!state.loading());
        QCOMPARE(state.enabled(), enabled);
        QCOMPARE(state.selectedBookId().value_or(QString()), selected);
        QCOMPARE(int(state.events().size()), events);
        // Only the stale row gets here: the first row has no selection either, but is not enabled.
        if (selected.isEmpty() && enabled) {
            // Saves are refused until a book is chosen.
            const auto saved = test::wait(state.setAutoDetect(true));
            QVERIFY(saved.refused);
            QCOMPARE(saved.text, QStringLiteral("数据结构异常，保存失败"));
            QVERIFY(stored.records.isEmpty());
            // A value from selectBook means that a save was made, here the first one to reach the
            // store.
            QVERIFY(test::wait(state.selectBook(QStringLiteral("b2"))).has_value());
            QCOMPARE(stored.records.size(), 1);
        }
    }

    // The page (and its state) goes while a change waits for its store: the change is still
    // stored, and the state is not touched after it has gone.
    void closedWhileAChangeIsStored_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("enable") << "enable";
        QTest::newRow("auto detect") << "auto detect";
    }
    void closedWhileAChangeIsStored()
    {
        QFETCH(QString, change);
        storeBook("b1", "One", twoEvents());
        const Record record{{"id", "c1"}};
        Stored stored(record, 50);
        // Held by pointer so that the test can destroy it in the middle of a save.
        auto state = std::make_unique<ChatEventBookState>(record, stored.queue);
        test::wait(state->open());
        const bool enabling = change == QLatin1String("enable");
        // Auto detect needs a chosen book, and enabling selects b1. This save is waited for, so
        // that row ends with two records and the "enable" row with one.
        if (!enabling)
            QVERIFY(!test::wait(state->setEnabled(true)).refused);
        // The call starts the change at once; with the 50 ms store it is still pending when the
        // state is destroyed on the next line.
        auto saving = enabling ? state->setEnabled(true) : state->setAutoDetect(true);
        state.reset();
        // Waiting also keeps the store from running on after Stored, which it writes to, has gone.
        QVERIFY(!test::wait(std::move(saving)).refused);
        QCOMPARE(stored.records.size(), enabling ? 1 : 2);
        QCOMPARE(json::getString(stored.records.last()["eventData"], "eventBookId"), QStringLiteral("b1"));
    }

    // Enabling with two books selects the first and saves; with none it is refused.
    void enabling()
    {
        Record record{{"id", "c1"}};
        {
            // No book exists yet in this block. The second half builds a new queue and state, so
            // nothing carries over from the refusal.
            Stored stored(record);
            ChatEventBookState state(record, stored.queue);
            test::wait(state.open());
            const auto saved = test::wait(state.setEnabled(true));
            QVERIFY(saved.refused);
            QCOMPARE(saved.text, QStringLiteral("数据结构异常，保存失败"));
            QVERIFY(stored.records.isEmpty());
        }
        storeBook("b1", "One", twoEvents());
        storeBook("b2", "Two", Record::array());
        Stored stored(record);
        ChatEventBookState state(record, stored.queue);
        test::wait(state.open());
        const auto saved = test::wait(state.setEnabled(true));
        QVERIFY(!saved.refused);
        QCOMPARE(saved.text, QStringLiteral("事件书设置已保存"));
        QCOMPARE(state.selectedBookId().value_or(QString()), QStringLiteral("b1"));
        QCOMPARE(state.events().size(), 2);
        QCOMPARE(stored.records.size(), 1);
        QCOMPARE(json::getString(stored.records[0]["eventData"], "eventBookId"),
                 QStringLiteral("b1"));
        // The book already selected: no save.
        QVERIFY(!test::wait(state.selectBook(QStringLiteral("b1"))).has_value());
        QCOMPARE(stored.records.size(), 1);
    }

    // The subtitles after flags and after a reset.
    void flagsAndReset()
    {
        storeBook("b1", "One", twoEvents());
        // No "eventBooks" key here: the first flag has to create the entry for b1.
        const Record record{{"id", "c1"},
                            {"eventData", {{"enabled", true}, {"eventBookId", "b1"}}}};
        Stored stored(record);
        ChatEventBookState state(record, stored.queue);
        test::wait(state.open());
        test::wait(state.setFlag(QStringLiteral("e1"), QStringLiteral("is_unlocked"), true));
        test::wait(state.setFlag(QStringLiteral("e1"), QStringLiteral("is_complete"), true));
        // The two flags on e1 change all three parts, while is_active on e2 below changes just the
        // last one.
        QCOMPARE(state.subtitle(QStringLiteral("e1")),
                 QStringLiteral("Unlocked | Completed | Completed"));
        // In progress on a locked event keeps it locked.
        test::wait(state.setFlag(QStringLiteral("e2"), QStringLiteral("is_active"), true));
        QCOMPARE(state.subtitle(QStringLiteral("e2")), QStringLiteral("Locked | Pending | In progress"));
        // An empty text means that the reset may go ahead.
        QCOMPARE(state.resetRefusal(), QString());
        test::wait(state.resetBook());
        for (const QString &id : {QStringLiteral("e1"), QStringLiteral("e2")})
            QCOMPARE(state.subtitle(id), QStringLiteral("Locked | Pending | Pending"));
        // The reset leaves b1's entry in place with an empty events object.
        QCOMPARE(stored.records.last()["eventData"]["eventBooks"]["b1"]["events"], Record::object());
    }

    // Three quick changes, each started before the last was stored, and a key stored through
    // the queue meanwhile: the stored record holds all of them.
    void quickChangesAreAllStored()
    {
        storeBook("b1", "One", twoEvents());
        const Record record{{"id", "c1"},
                            {"eventData",
                             {{"enabled", true},
                              {"eventBookId", "b1"},
                              {"eventBooks", {{"b1", {{"events", Record::object()}}}}}}}};
        // Each store takes 20 ms, so the four changes below are all started before the first is
        // stored.
        Stored stored(record, 20);
        ChatEventBookState state(record, stored.queue);
        test::wait(state.open());
        auto first = state.setAutoDetect(true);
        auto second = state.setFlag(QStringLiteral("e1"), QStringLiteral("is_unlocked"), true);
        // Goes past the state, whose own record knows nothing of the new title. The third change
        // starts after it, so saving the state's whole record would lose "Renamed"; a change of
        // keys keeps it.
        auto meanwhile = stored.queue->update(Record{{"title", "Renamed"}});
        auto third = state.setFlag(QStringLiteral("e2"), QStringLiteral("is_active"), true);
        test::wait(std::move(first));
        test::wait(std::move(second));
        test::wait(std::move(meanwhile));
        test::wait(std::move(third));
        // Four changes give four stores: none is merged with another or dropped.
        QCOMPARE(stored.records.size(), 4);
        // A reference into the list, good only while nothing more is appended; all four changes
        // have been waited for by now.
        const Record &last = stored.records.last();
        QCOMPARE(json::getString(last, "title"), QStringLiteral("Renamed"));
        const Record &data = last["eventData"];
        QVERIFY(data["autoDetect"].get<bool>());
        QVERIFY(data["eventBooks"]["b1"]["events"]["e1"]["is_unlocked"].get<bool>());
        QVERIFY(data["eventBooks"]["b1"]["events"]["e2"]["is_active"].get<bool>());
    }
};

// The moc include below has to follow the class, since a Q_OBJECT class declared in a .cpp file
// needs its generated code in the same file.
VANTI_REGISTER_TEST(TestChatEventBook)
#include "tst_chateventbook.moc"
