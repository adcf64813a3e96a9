// The pieces every chat session is built from: the coalesced stream writer, the reply stream's
// write cadence, the record update queue, the counted busy flags, the lifetime token and the
// session registry.
#include "core/ai/AIChatStream.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatSessionBase.h"
#include "core/chat/ChatTopicRules.h"
#include "core/chat/CoalescedTextWriter.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/chat/ReplyStream.h"
#include "core/chat/RequestCycles.h"
#include "core/platform/LifetimeToken.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "tests/core/chat/ChatTurnFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/WorkerGate.h"

#include <QElapsedTimer>
#include <QThread>
#include <qcoro/qcorotimer.h>

using namespace vanti;
using namespace vanti::test;

namespace {

// A write that takes `ms` and records what it wrote and how many ran at once.
struct WriteLog
{
    QStringList texts;
    QList<bool> finals;
    int running = 0;
    int mostAtOnce = 0;
    QString failOn;
};

CoalescedTextWriter::Write loggedWrite(WriteLog &log, int ms)
{
    return [&log, ms](QString text, bool final) -> QCoro::Task<void> {
        ++log.running;
        log.mostAtOnce = std::max(log.mostAtOnce, log.running);
        co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
        --log.running;
        if (!log.failOn.isEmpty() && text == log.failOn)
            throw VantiError(QStringLiteral("write refused"));
        log.texts << text;
        log.finals << final;
    };
}

} // namespace

class TestSessionParts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { resetTurnState(); }
    void cleanup() { test::resetGlobals(); }

    // ---- Coalesced writer ----

    void newestTextWinsAndOneWriteRunsAtATime()
    {
        WriteLog log;
        auto writer = CoalescedTextWriter::create(loggedWrite(log, 20), 0);
        QString text;
        for (int i = 0; i < 200; ++i) {
            text += QLatin1Char('a' + i % 26);
            writer->request(text);
            // The text grows over time, as a stream's does: writes end between requests.
            if (i % 10 == 0)
                QTest::qWait(3);
        }
        wait(writer->finish(text));
        QCOMPARE(log.mostAtOnce, 1);
        QVERIFY2(log.texts.size() < 60, qPrintable(QString::number(log.texts.size())));
        QCOMPARE(log.texts.last(), text);
        QVERIFY(log.finals.last());
        QCOMPARE(log.finals.count(true), 1);
        // Every write carried a newer text than the one before.
        for (qsizetype i = 1; i < log.texts.size(); ++i)
            QVERIFY(log.texts[i].size() >= log.texts[i - 1].size());
    }

    void writesArePaced()
    {
        WriteLog log;
        auto writer = CoalescedTextWriter::create(loggedWrite(log, 0), 50);
        QElapsedTimer clock;
        clock.start();
        QString text;
        while (clock.elapsed() < 400) {
            text += QLatin1Char('x');
            writer->request(text);
            QTest::qWait(1); // a request each millisecond or so: the time is the point
        }
        wait(writer->finish(text));
        // At most one write per 50 ms, and the final one.
        QVERIFY2(writer->stats().writes <= 400 / 50 + 1, qPrintable(QString::number(writer->stats().writes)));
        QVERIFY(writer->stats().writes >= 3);
        QCOMPARE(writer->stats().maxInFlight, 1);
        QCOMPARE(log.texts.last(), text);
    }

    void slowWritesLeaveTheThreadHalfTheTime()
    {
        // A write that holds the thread (as a database write on it does) for 20 ms.
        int writes = 0;
        auto writer = CoalescedTextWriter::create(
            [&](QString, bool) -> QCoro::Task<void> {
                QThread::msleep(20);
                ++writes;
                co_return;
            },
            5);
        QElapsedTimer clock;
        clock.start();
        QString text;
        while (clock.elapsed() < 400) {
            text += QLatin1Char('x');
            writer->request(text);
            QTest::qWait(1); // a request each millisecond or so: the time is the point
        }
        // Each 20 ms write is followed by a 20 ms pause: at most one write per 40 ms.
        QVERIFY2(writes <= 400 / 40 + 1, qPrintable(QString::number(writes)));
        QVERIFY(writes >= 4);
    }

    void aFailedWriteIsSkippedButTheFinalOneThrows()
    {
        WriteLog log;
        log.failOn = QStringLiteral("ab");
        auto writer = CoalescedTextWriter::create(loggedWrite(log, 0), 0);
        writer->request(QStringLiteral("ab"));
        QTRY_VERIFY(!writer->isWriting());
        writer->request(QStringLiteral("abc"));
        QTRY_COMPARE(log.texts, QStringList{"abc"});
        log.failOn = QStringLiteral("abcd");
        bool threw = false;
        try {
            wait(writer->finish(QStringLiteral("abcd")));
        } catch (const VantiError &) {
            threw = true;
        }
        QVERIFY(threw);
        writer->request(QStringLiteral("abcde")); // nothing after the end
        QTest::qWait(10); // nothing may be written within this period (a longer one only slows)
        QCOMPARE(log.texts, QStringList{"abc"});
    }

    void finishWaitsForTheWriteInFlight()
    {
        WriteLog log;
        auto writer = CoalescedTextWriter::create(loggedWrite(log, 60), 0);
        writer->request(QStringLiteral("early"));
        QVERIFY(writer->isWriting());
        writer->request(QStringLiteral("dropped"));
        wait(writer->finish(QStringLiteral("final")));
        QCOMPARE(log.texts, (QStringList{"early", "final"}));
        QCOMPARE(log.mostAtOnce, 1);
    }

    void finishOutlivesItsOwner_data()
    {
        QTest::addColumn<bool>("inFlightFails");
        QTest::addColumn<bool>("finalAtOnce"); // the final write ends without waiting
        QTest::newRow("the write in flight succeeds") << false << false;
        QTest::newRow("the write in flight fails") << true << false;
        QTest::newRow("the final write ends at once") << false << true;
    }
    void finishOutlivesItsOwner()
    {
        // The owner lets go of the writer and of the finishing task while the final write still
        // waits for the write in flight: the final write lands all the same, once, and nothing
        // touches what the owner let go of (the last reference may go inside the writer's own
        // signal when the final write ends at once).
        QFETCH(bool, inFlightFails);
        QFETCH(bool, finalAtOnce);
        WriteLog log;
        auto write = [&log, inFlightFails, finalAtOnce](QString text, bool final) -> QCoro::Task<void> {
            if (!final || !finalAtOnce)
                co_await QCoro::sleepFor(std::chrono::milliseconds(30));
            if (!final && inFlightFails)
                throw VantiError(QStringLiteral("write refused"));
            log.texts << text;
            log.finals << final;
        };
        std::weak_ptr<CoalescedTextWriter> left;
        {
            auto writer = CoalescedTextWriter::create(write, 0);
            left = writer;
            writer->request(QStringLiteral("early"));
            QVERIFY(writer->isWriting());
            auto finishing = writer->finish(QStringLiteral("final"));
            Q_UNUSED(finishing);
        }
        QVERIFY(!left.expired()); // the writes under way keep it
        QTRY_VERIFY(left.expired());
        QCOMPARE(log.texts, inFlightFails ? QStringList{"final"} : (QStringList{"early", "final"}));
        QCOMPARE(log.finals.count(true), 1);
    }

    // ---- Reply stream ----

    void writeCadenceFollowsTheTextLength_data()
    {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QStringList>("requested");
        QTest::newRow("1, 3, 4 and 6 characters") << QStringList{"a", "bc", "d", "ef"}
                                                  << QStringList{"abc", "abcdef"};
        QTest::newRow("one, then threes: nothing before the end")
            << QStringList{"a", "bcd", "efg", "hij"} << QStringList{};
        QTest::newRow("empty pieces change nothing") << QStringList{"abc", "", "d"} << QStringList{"abc"};
    }
    void writeCadenceFollowsTheTextLength()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QStringList, requested);
        WriteLog log;
        auto writer = CoalescedTextWriter::create(loggedWrite(log, 0), 0);
        auto *stream = new AIChatStream;
        ReplyStream reply(stream, writer, ReplyStream::Options{});
        QStringList shown;
        connect(&reply, &ReplyStream::textChanged, this, [&](const QString &t) { shown << t; });
        // What the stream asks of the writer; how many of those writes run depends on the
        // writer's pacing, which has tests of its own.
        QStringList asked;
        connect(&reply, &ReplyStream::writeRequested, this, [&] { asked << reply.text(); });
        for (const QString &piece : pieces) {
            stream->push(AIStreamChatResponse{piece, false});
            QCoreApplication::processEvents();
            QTRY_VERIFY(!writer->isWriting());
        }
        stream->close();
        QCOMPARE(wait(reply.run()), ReplyStream::End::Completed);
        QCOMPARE(asked, requested);
        QCOMPARE(reply.text(), pieces.join(QString()));
        QCOMPARE(shown.size(), pieces.size() - pieces.count(QString()));
    }

    // The pieces at hand together are told of once, with all their text, and before the end:
    // a receiver keeps what it is told, and each telling of a shared text made the next piece
    // copy the whole reply.
    void piecesAtHandAreToldOnce()
    {
        WriteLog log;
        auto writer = CoalescedTextWriter::create(loggedWrite(log, 0), 0);
        auto *stream = new AIChatStream;
        ReplyStream reply(stream, writer, ReplyStream::Options{{}, 0, {}});
        QStringList shown;
        bool endedFirst = false;
        connect(&reply, &ReplyStream::textChanged, this, [&](const QString &t) { shown << t; });
        connect(&reply, &ReplyStream::ended, this, [&] { endedFirst = shown.isEmpty(); });
        for (const QString &piece : {QStringLiteral("one "), QStringLiteral("two "), QStringLiteral("three")})
            stream->push(AIStreamChatResponse{piece, false});
        stream->close();
        QCOMPARE(wait(reply.run()), ReplyStream::End::Completed);
        QCOMPARE(shown, QStringList{QStringLiteral("one two three")});
        QVERIFY(!endedFirst);
    }

    void failureAndCancellation()
    {
        WriteLog log;
        {
            auto writer = CoalescedTextWriter::create(loggedWrite(log, 0), 0);
            auto *stream = new AIChatStream;
            ReplyStream reply(stream, writer, ReplyStream::Options{ReplyStream::chatIgnoredErrors(), 3, {}});
            stream->push(AIStreamChatResponse{QStringLiteral("ab"), false});
            stream->fail(AIError::make(AIError::Kind::Provider, QStringLiteral("quota exceeded")));
            QCOMPARE(wait(reply.run()), ReplyStream::End::Failed);
            QCOMPARE(reply.error()->message, QStringLiteral("quota exceeded"));
        }
        {
            auto writer = CoalescedTextWriter::create(loggedWrite(log, 0), 0);
            auto *stream = new AIChatStream;
            ReplyStream reply(stream, writer, ReplyStream::Options{});
            stream->push(AIStreamChatResponse{QStringLiteral("kept"), false});
            reply.cancel(true);
            QVERIFY(stream->isCancelled());
            QCOMPARE(wait(reply.run()), ReplyStream::End::Cancelled);
            QTRY_COMPARE(log.texts, QStringList{"kept"});
            QCOMPARE(log.finals, QList<bool>{true});
        }
    }

    // ---- Record update queue ----

    void changesAreStoredInOrderOverTheNewestRecord()
    {
        QList<Record> stored;
        auto store = [&](Record r) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(15));
            stored << r;
        };
        auto none = [](QString) -> QCoro::Task<std::optional<Record>> { co_return std::nullopt; };
        auto queue = RecordUpdateQueue::create(Record{{"id", "c"}, {"a", 0}, {"messages", Record::array()}},
                                               store, none);
        QVERIFY(!queue->record().contains("messages"));
        detach(queue->update(Record{{"a", 1}}));
        detach(queue->update(Record{{"b", 2}}));
        const Record last = wait(queue->update(Record{{"a", 3}}));
        QCOMPARE(stored.size(), 3);
        QCOMPARE(json::getInt(stored[1], "a"), 1); // the second change kept the first one's key
        QCOMPARE(json::getInt(stored[1], "b"), 2);
        QCOMPARE(json::getInt(last, "a"), 3);
        QCOMPARE(json::getInt(last, "b"), 2);
        QVERIFY(last.contains("updated_at"));
        QCOMPARE(json::dumpQ(queue->record()), json::dumpQ(last));
    }

    void manyWaitingChangesAreEachStoredOnce()
    {
        // A store that takes a while: every change after the first waits, and all of them are
        // woken by each store that ends.
        QList<Record> stored;
        auto store = [&](Record r) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            stored << r;
        };
        auto none = [](QString) -> QCoro::Task<std::optional<Record>> { co_return std::nullopt; };
        auto queue = RecordUpdateQueue::create(Record{{"id", "c"}, {"config", {{"keep", 1}}}},
                                               store, none);
        for (int i = 1; i <= 4; ++i)
            detach(queue->update(Record{{"k" + std::to_string(i), i}}));
        // A change inside "config" applies to the newest record when its turn comes.
        const Record last = wait(queue->updateWith([](Record &record) {
            record["config"]["enabledPromptIds"] = Record::array({"p"});
        }));
        QCOMPARE(stored.size(), 5);
        for (int i = 1; i <= 4; ++i)
            QCOMPARE(json::getInt(stored[i - 1], "k" + std::to_string(i)), i);
        QCOMPARE(json::getInt(last, "k4"), 4);
        QCOMPARE(last["config"], (Record{{"keep", 1}, {"enabledPromptIds", {"p"}}}));
        QCOMPARE(queue->pendingCount(), 0);
    }

    void aFailedStoreLeavesTheRecordAndTheQueueGoesOn()
    {
        int calls = 0;
        auto store = [&](Record) -> QCoro::Task<void> {
            if (++calls == 1)
                throw VantiError(QStringLiteral("Update chat config failed: locked"));
            co_return;
        };
        auto none = [](QString) -> QCoro::Task<std::optional<Record>> { co_return std::nullopt; };
        auto queue = RecordUpdateQueue::create(Record{{"id", "c"}, {"a", 0}}, store, none);
        bool threw = false;
        try {
            wait(queue->update(Record{{"a", 1}}));
        } catch (const VantiError &) {
            threw = true;
        }
        QVERIFY(threw);
        QCOMPARE(json::getInt(queue->record(), "a"), 0);
        wait(queue->update(Record{{"b", 1}}));
        QCOMPARE(json::getInt(queue->record(), "b"), 1);
        QCOMPARE(json::getInt(queue->record(), "a"), 0);
    }

    // Reading the stored record again waits for the changes asked for before it: an older read
    // never replaces a change that was being stored, and a change asked for later is kept.
    void reloadWaitsForTheChangesBeforeIt()
    {
        Record stored{{"id", "c"}, {"a", 0}};
        int loads = 0;
        auto store = [&](Record r) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            stored = r;
        };
        auto load = [&](QString) -> QCoro::Task<std::optional<Record>> {
            ++loads;
            co_return stored;
        };
        auto queue = RecordUpdateQueue::create(stored, store, load);
        detach(queue->update(Record{{"a", 1}}));
        QCOMPARE(queue->pendingCount(), 1);
        wait(queue->reload());
        QCOMPARE(json::getInt(queue->record(), "a"), 1);
        QCOMPARE(loads, 2); // the change's own read, then the reload's

        stored["outside"] = "x"; // written by another part of the app
        detach(queue->reload());
        const Record last = wait(queue->update(Record{{"b", 2}}));
        QCOMPARE(json::getInt(last, "b"), 2);
        QCOMPARE(json::getString(queue->record(), "outside"), QStringLiteral("x"));
        QCOMPARE(json::getInt(queue->record(), "b"), 2);
        QCOMPARE(queue->pendingCount(), 0);
    }

    // A record that is not stored, or cannot be read, leaves the held one; the queue goes on.
    void reloadWithoutAStoredRecordKeepsTheHeldOne()
    {
        bool fail = true;
        auto store = [](Record) -> QCoro::Task<void> { co_return; };
        auto load = [&](QString) -> QCoro::Task<std::optional<Record>> {
            if (fail)
                throw VantiError(QStringLiteral("database is locked"));
            co_return std::nullopt;
        };
        auto queue = RecordUpdateQueue::create(Record{{"id", "c"}, {"a", 1}}, store, load);
        bool threw = false;
        try {
            wait(queue->reload());
        } catch (const VantiError &) {
            threw = true;
        }
        QVERIFY(threw);
        fail = false;
        wait(queue->reload());
        QCOMPARE(json::getInt(queue->record(), "a"), 1);
        wait(queue->update(Record{{"b", 2}}));
        QCOMPARE(json::getInt(queue->record(), "b"), 2);
    }

    void storedKeysAreNotSetBack()
    {
        // Storing a message rewrites "last_message" of the stored record: a change made by the
        // session afterwards keeps it.
        LoopbackServer server;
        const Record record = storeTurnChat(server);
        auto queue = RecordUpdateQueue::create(record);
        StorageService storage;
        wait(storage.appendChatMessage(kTurnChat, Record{{"role", "user"}, {"content", "fresh words"}}));
        wait(queue->update(Record{{"show_top_icons", false}}));
        const std::optional<Record> stored = wait(DbService().getChatRecordData(kTurnChat));
        QCOMPARE(json::getString(*stored, "last_message"), QStringLiteral("fresh words"));
        QCOMPARE((*stored)["show_top_icons"], Record(false));
        // The list's preview is not the session's: its record never holds it.
        QVERIFY(!queue->record().contains("last_message"));
        QCOMPARE(queue->record()["show_top_icons"], Record(false));
    }

    // Two writers of one stored record: the session's change and the message store's
    // "last_message". The writer is held while the message's key change waits on it and the
    // session asks for its change, and every read of the record on the workers ends before
    // it goes on: neither change sets the other back.
    void twoWritersOfOneRecordKeepBothKeys()
    {
        LoopbackServer server;
        const Record record = storeTurnChat(server);
        auto queue = RecordUpdateQueue::create(record);
        WorkerGate writer(DbService::writerPool());
        auto touching = DbService().touchChatRecord(kTurnChat, QStringLiteral("2030-01-01T00:00:00.000"),
                                                    QStringLiteral("fresh words"));
        auto updating = queue->update(Record{{"show_top_icons", false}});
        DbService::workerPool().waitForDone();
        QCoreApplication::processEvents();
        writer.open();
        wait(std::move(touching));
        const Record last = wait(std::move(updating));
        const std::optional<Record> stored = wait(DbService().getChatRecordData(kTurnChat));
        QCOMPARE(json::getString(*stored, "last_message"), QStringLiteral("fresh words"));
        QCOMPARE((*stored)["show_top_icons"], Record(false));
        QVERIFY(!last.contains("last_message"));
        QVERIFY(!queue->record().contains("last_message"));
    }

    // A stored record that holds a key twice (a restored row can) is read with the key's last
    // value: a new last message and change time are what the readers then see, and the record
    // holds each key once.
    void repeatedKeyTakesTheNewLastMessage()
    {
        LoopbackServer server;
        storeTurnChat(server);
        auto writing = DbService().onWriter([](Database &db) {
            Statement st(db, "UPDATE chats SET data = ? WHERE id = ?");
            st.bind(1, std::string_view(R"({"id":"turn-chat","last_message":"first",)"
                                        R"("updated_at":"2020-01-01T00:00:00.000",)"
                                        R"("last_message":"second",)"
                                        R"("updated_at":"2020-01-02T00:00:00.000"})"));
            st.bind(2, kTurnChat);
            st.exec();
        });
        wait(std::move(writing));
        QCOMPARE(json::getString(*wait(DbService().getChatRecordData(kTurnChat)), "last_message"),
                 QStringLiteral("second"));
        wait(DbService().touchChatRecord(kTurnChat, QStringLiteral("2030-01-01T00:00:00.000"),
                                         QStringLiteral("newest")));
        const std::optional<Record> stored = wait(DbService().getChatRecordData(kTurnChat));
        QCOMPARE(json::getString(*stored, "last_message"), QStringLiteral("newest"));
        QCOMPARE(json::getString(*stored, "updated_at"), QStringLiteral("2030-01-01T00:00:00.000"));
        auto reading = DbService().onWorker([](Database &db) {
            Statement st(db, "SELECT data FROM chats WHERE id = ?");
            st.bind(1, kTurnChat);
            return st.step() ? st.text(0) : QString();
        });
        QCOMPARE(wait(std::move(reading)).count(QStringLiteral("\"last_message\"")), 1);
    }

    // ---- Busy flags, lifetime, registry ----

    void cyclesCountOverlappingRequests()
    {
        RequestCycles cycles;
        int changes = 0;
        connect(&cycles, &RequestCycles::changed, this, [&] { ++changes; });
        const auto first = cycles.open();
        cycles.setLoading(first, false);
        QVERIFY(cycles.isRequesting() && !cycles.isLoading());
        const auto second = cycles.open();
        QVERIFY(cycles.isLoading());
        cycles.close(first);
        QVERIFY(cycles.isRequesting() && cycles.isLoading());
        cycles.close(first); // twice: nothing
        cycles.setLoading(first, true);
        QVERIFY(cycles.isOpen(second) && !cycles.isOpen(first));
        cycles.close(second);
        QVERIFY(!cycles.isRequesting() && !cycles.isLoading());
        QCOMPARE(changes, 4); // closing the first cycle changed neither flag
    }

    void lifetimeGuards()
    {
        LifetimeToken::Guard guard;
        QVERIFY(!guard);
        {
            LifetimeToken token;
            guard = token.guard();
            QVERIFY(guard);
            token.end();
            QVERIFY(!guard);
            QVERIFY(!token.guard());
        }
        QVERIFY(!guard);
    }

    // A chat opened from the list: the row's record holds the preview of the last reply, which
    // can be as long as the reply. The session keeps none of it. A change made from the
    // session's record, as the settings page makes one (every key it was given), leaves the
    // stored preview as the message store last wrote it.
    void theSessionHoldsNoPreviewOfTheLastReply()
    {
        LoopbackServer server;
        Record listed = storeTurnChat(server);
        listed["last_message"] = std::string(200000, 'x');
        auto session = std::make_unique<ChatSession>(listed);
        QVERIFY(!session->chatRecord().contains("last_message"));
        QCOMPARE(session->chatRecord()["id"], listed["id"]);
        wait(StorageService().appendChatMessage(kTurnChat,
                                                Record{{"role", "user"}, {"content", "fresh words"}}));
        const Record edited = session->chatRecord();
        const ChatTopicRules::ManagedRecordChange change =
            ChatTopicRules::managedRecordChange(session->chatRecord(), edited);
        const Record written = wait(session->recordQueue().update(change.changes, change.removed));
        QVERIFY(!written.contains("last_message"));
        QVERIFY(!session->chatRecord().contains("last_message"));
        const std::optional<Record> stored = wait(DbService().getChatRecordData(kTurnChat));
        QCOMPARE(json::getString(*stored, "last_message"), QStringLiteral("fresh words"));
        session->dispose();
    }

    void registryKnowsOpenSessions()
    {
        LoopbackServer server;
        auto session = std::make_unique<ChatSession>(storeTurnChat(server));
        QCOMPARE(ChatSessionRegistry::find(kTurnChat), session.get());
        QVERIFY(!ChatSessionRegistry::anyRequesting());
        const auto cycle = session->cycles().open();
        QVERIFY(ChatSessionRegistry::anyRequesting());
        session->cycles().close(cycle);
        session->dispose();
        QVERIFY(!ChatSessionRegistry::find(kTurnChat));
        QVERIFY(session->isDisposed());
        session.reset();
        QVERIFY(ChatSessionRegistry::sessions().isEmpty());
    }
};

VANTI_REGISTER_TEST(TestSessionParts)
#include "tst_sessionparts.moc"
