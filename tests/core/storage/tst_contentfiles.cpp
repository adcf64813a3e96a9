#include "core/memory/MemoryService.h"
#include "core/memory/VectorBookCache.h"
#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/VantiError.h"
#include "core/storage/ContentFiles.h"
#include "core/storage/KnowledgeVectorFiles.h"
#include "core/storage/StorageService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

using namespace vanti;

namespace {
QString docs()
{
    return AppPaths::documentsDir();
}

QList<Record> messages(int n)
{
    QList<Record> out;
    for (int i = 1; i <= n; ++i)
        out.append(Record{{"id", std::to_string(i)},
                          {"role", "user"},
                          {"content", "m"},
                          {"uuid", "u" + std::to_string(i)}});
    return out;
}

void advanceClock(qint64 &ms, qint64 by = 1000)
{
    ms += by;
    Clock::setFixed(QDateTime::fromMSecsSinceEpoch(ms));
}
} // namespace

class TestContentFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    // The storage calls under test wait for the disk; they are made on this thread.
    std::optional<DiskGuard::Allowed> m_fileCalls;

private Q_SLOTS:
    void init()
    {
        m_fileCalls.emplace("these tests drive the content files' reads and writes themselves");
        m_prefs = std::make_unique<test::FreshPreferences>();
        for (const char *folder : {"chats", "eventbooks", "stories"})
            QDir(docs() + "/" + folder).removeRecursively();
    }
    void cleanup()
    {
        m_prefs.reset();
        test::resetGlobals();
        m_fileCalls.reset();
    }

    // ---- Topic archives ----

    void archivesListNewestFirst()
    {
        StorageService s;
        QVERIFY(test::wait(s.getChatHistories("c1")).isEmpty());
        s.clearAllChatHistories("c1"); // no folder: completes

        qint64 ms = 1700000000000;
        advanceClock(ms);
        const QString first = test::wait(s.saveChatHistory("c1", messages(2), "first"));
        advanceClock(ms);
        const QString second = test::wait(s.saveChatHistory("c1", messages(3), "second"));
        advanceClock(ms);
        const QString third = test::wait(s.saveChatHistory("c1", {}, "third"));
        QCOMPARE(first, QString::number(1700000001000));

        // Not listed: other files and sub-folders.
        test::writeFile(docs() + "/chats/c1/history/notes.txt", "x");
        QDir().mkpath(docs() + "/chats/c1/history/sub.json");

        const QList<Record> list = test::wait(s.getChatHistories("c1"));
        QCOMPARE(list.size(), 3);
        QCOMPARE(json::getString(list[0], "id"), third);
        QCOMPARE(json::getString(list[1], "id"), second);
        QCOMPARE(json::getString(list[2], "id"), first);
        const Record &h = list[1];
        QCOMPARE(json::getString(h, "chat_id"), QStringLiteral("c1"));
        QCOMPARE(json::getString(h, "title"), QStringLiteral("second"));
        QCOMPARE(json::getInt(h, "message_count"), 3);
        // The list shows what the topic list needs; the messages are read with the archive.
        QStringList keys;
        for (auto it = h.begin(); it != h.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"id", "chat_id", "title", "created_at", "message_count"}));

        Record whole = *test::wait(s.getChatHistory("c1", second));
        QCOMPARE(whole["messages"].size(), size_t(3));
        whole.erase("messages");
        QCOMPARE(whole, list[1]);
        QVERIFY(!test::wait(s.getChatHistory("c1", "404")));
    }

    void archivesOfTheSameMillisecondDoNotOverwrite()
    {
        StorageService s;
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000000));
        const QString a = test::wait(s.saveChatHistory("c1", messages(1), "a"));
        const QString b = test::wait(s.saveChatHistory("c1", messages(2), "b"));
        QVERIFY(a != b);
        QCOMPARE(json::getString(*test::wait(s.getChatHistory("c1", a)), "title"), QStringLiteral("a"));
        QCOMPARE(json::getString(*test::wait(s.getChatHistory("c1", b)), "title"), QStringLiteral("b"));
        const QList<Record> list = test::wait(s.getChatHistories("c1"));
        QCOMPARE(list.size(), 2);
        QCOMPARE(json::getString(list[0], "id"), b); // the later one first
    }

    void corruptArchiveIsSkipped()
    {
        StorageService s;
        qint64 ms = 1700000000000;
        advanceClock(ms);
        test::wait(s.saveChatHistory("c1", messages(1), "good"));
        test::writeFile(docs() + "/chats/c1/history/1.json", "{\"id\": \"1\", \"messa");
        test::writeFile(docs() + "/chats/c1/history/2.json", "[1,2]");
        const QList<Record> list = test::wait(s.getChatHistories("c1"));
        QCOMPARE(list.size(), 1);
        QCOMPARE(json::getString(list[0], "title"), QStringLiteral("good"));
        // Opened, a damaged archive is told as such, not taken for a missing one.
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(s.getChatHistory("c1", "1")));

        // An archive without a usable date is skipped too; the others stay listed.
        test::writeFile(docs() + "/chats/c1/history/3.json", R"({"id":"3","title":"no date"})");
        test::writeFile(docs() + "/chats/c1/history/4.json", R"({"id":"4","created_at":"yesterday"})");
        QCOMPARE(test::wait(s.getChatHistories("c1")).size(), 1);
    }

    void renameDeleteAndClear()
    {
        StorageService s;
        qint64 ms = 1700000000000;
        advanceClock(ms);
        const QString id = test::wait(s.saveChatHistory("c1", messages(2), "old"));
        const QByteArray before = test::readFile(docs() + "/chats/c1/history/" + id + ".json");
        test::wait(s.updateChatHistoryTitle("c1", id, "new"));
        const Record renamed = *test::wait(s.getChatHistory("c1", id));
        QCOMPARE(json::getString(renamed, "title"), QStringLiteral("new"));
        Record original = *json::tryParse(before);
        original["title"] = "new";
        QCOMPARE(renamed, original); // every other field and the key order unchanged

        s.deleteChatHistory("c1", id);
        s.deleteChatHistory("c1", id); // gone already: no error
        try {
            test::wait(s.updateChatHistoryTitle("c1", id, "again"));
            QFAIL("renaming a deleted history must fail");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("History record not found"));
        }

        advanceClock(ms);
        test::wait(s.saveChatHistory("c1", messages(1), "x"));
        advanceClock(ms);
        test::wait(s.saveChatHistory("c1", messages(1), "y"));
        test::writeFile(docs() + "/chats/c1/history/keep.txt", "x");
        s.clearAllChatHistories("c1");
        QCOMPARE(QDir(docs() + "/chats/c1/history").entryList(QDir::Files),
                 QStringList{"keep.txt"});
    }

    void archiveIdsGoThroughTheGuard_data()
    {
        QTest::addColumn<QString>("chatId");
        QTest::addColumn<QString>("historyId");
        QTest::newRow("chat id climbs") << "../../x"
                                        << "1";
        QTest::newRow("history id climbs") << "c1"
                                           << "../../../evil";
        QTest::newRow("chat id is a path") << "/tmp"
                                           << "1";
        QTest::newRow("chat id dot dot") << ".."
                                         << "1";
    }
    void archiveIdsGoThroughTheGuard()
    {
        QFETCH(QString, chatId);
        QFETCH(QString, historyId);
        StorageService s;
        if (chatId != QLatin1String("c1"))
            QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(s.saveChatHistory(chatId, messages(1), "t")));
        QVERIFY(!test::wait(s.getChatHistory(chatId, historyId)));
        QVERIFY(test::wait(s.getChatHistories(chatId)).isEmpty());
        QVERIFY_THROWS_EXCEPTION(VantiError, s.deleteChatHistory(chatId, historyId));
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(s.updateChatHistoryTitle(chatId, historyId, "t")));
        if (chatId != QLatin1String("c1"))
            QVERIFY_THROWS_EXCEPTION(VantiError, s.clearAllChatHistories(chatId));
        // Nothing was written next to the documents folder.
        QVERIFY(QDir(docs() + "/..").entryList({"*evil*", "x"}).isEmpty());
    }

    // A content file past the bounds of its read (one of more values than its size earns, one
    // larger than a content file may be) is told as damaged where it is opened: never decoded
    // whole, never written over.
    void contentFilesPastTheirBoundAreToldDamaged_data()
    {
        QTest::addColumn<bool>("dense");
        QTest::newRow("too many values") << true;
        QTest::newRow("too large to read") << false;
    }
    void contentFilesPastTheirBoundAreToldDamaged()
    {
        QFETCH(bool, dense);
        QDir(docs() + "/memories").removeRecursively();
        QDir(docs() + "/vectorBook").removeRecursively();
        const auto place = [dense](const QString &relative, const QByteArray &head,
                                   const QByteArray &tail, qint64 values = 400000) {
            const QString path = docs() + QLatin1Char('/') + relative;
            if (dense) {
                // A value for every three bytes: past what a read earns within its first
                // megabyte, and past the count given.
                test::writeFile(path, head + QByteArray("\"\",").repeated(values) + "\"\"" + tail);
                return;
            }
            // Sparse: past the size bound without the disk it names.
            test::writeFile(path, head);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite) &&
                    file.resize(content_files::kMaxBookBytes + 1));
        };
        const QString damaged = content_files::unreadableText();
        StorageService s;

        // A topic archive: opened, loaded or renamed, it is said to be damaged; the list still
        // shows it when its messages alone are past the bound (they are never built there).
        place(
            "chats/c1/history/5.json",
            R"({"id":"5","chat_id":"c1","title":"Big","created_at":"2024-01-01T00:00:00.000Z","messages":[)",
            "]}");
        const QByteArray archive = test::readFile(docs() + "/chats/c1/history/5.json");
        try {
            test::wait(s.getChatHistory("c1", "5"));
            QFAIL("an archive past the bound was opened");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), damaged);
        }
        try {
            test::wait(s.updateChatHistoryTitle("c1", "5", "renamed"));
            QFAIL("an archive past the bound was renamed");
        } catch (const VantiError &e) {
            QVERIFY2(e.message().endsWith(damaged), qPrintable(e.message()));
        }
        QVERIFY(test::readFile(docs() + "/chats/c1/history/5.json") == archive);
        const QList<Record> topics = test::wait(s.getChatHistories("c1"));
        QCOMPARE(topics.size(), dense ? 1 : 0);
        if (dense)
            QCOMPARE(json::getString(topics[0], "title"), QStringLiteral("Big"));

        // The memories of a chat: unreadable, with why.
        place("memories/c1.json", "[", "]");
        const MemoryReadResult memories = test::wait(MemoryService().readMemoryItems("c1"));
        QVERIFY(memories.unreadable);
        QCOMPARE(memories.error, damaged);

        // A vector file: its read fails and says why. The search's own reader keeps only
        // the chunks, nothing of a text of tiny values, so only the size bounds it.
        place("vectorBook/n.txt.vector.json", "[", "]");
        try {
            test::wait(KnowledgeVectorFiles::read(QStringLiteral("n.txt")));
            QFAIL("a vector file past the bound was read");
        } catch (const VantiError &e) {
            QVERIFY2(e.message().endsWith(damaged), qPrintable(e.message()));
        }
        if (!dense)
            QCOMPARE(VectorBookCache::readFile(docs() + "/vectorBook/n.txt.vector.json").error,
                     damaged);

        // Event books and stories: left out of their lists, the others listed. A story counts
        // the values of its talks too, which its list passes over.
        test::writeFile(docs() + "/eventbooks/ok.json", R"({"id":"ok","meta":{"name":"Ok"}})");
        place("eventbooks/big.json", R"({"id":"big","events":[)", "]}");
        QCOMPARE(test::idsOf(s.getEventBooks()), QStringList{"ok"});
        test::writeFile(docs() + "/stories/ok.json", R"({"meta":{"name":"Ok"}})");
        place("stories/big.json", R"({"meta":{"name":"Big"},"talks":[)", "]}",
              json::kMaxValues + 1);
        QCOMPARE(test::idsOf(s.getStoryConfigs()), QStringList{"ok"});

        // A knowledge book's text, read whole where it is shown, edited or split: past the
        // bound of a content file's text it is told as damaged, and such a file is not added.
        if (!dense) {
            place("vectorBook/big.txt", "text", {});
            try {
                s.readKnowledgeBookContent(QStringLiteral("big.txt"));
                QFAIL("a book past the bound was read");
            } catch (const VantiError &e) {
                QVERIFY2(e.message().endsWith(damaged), qPrintable(e.message()));
            }
            const QString outside = AppPaths::temporaryDir() + QStringLiteral("/huge.txt");
            test::writeFile(outside, "text");
            QFile file(outside);
            QVERIFY(file.open(QIODevice::ReadWrite) &&
                    file.resize(content_files::kMaxBookBytes + 1));
            file.close();
            try {
                test::wait(s.addKnowledgeBook(outside));
                QFAIL("a book past the bound was added");
            } catch (const VantiError &e) {
                QVERIFY2(e.message().endsWith(damaged), qPrintable(e.message()));
            }
            QFile::remove(outside);
            QVERIFY(!s.getKnowledgeBooks().contains(QStringLiteral("huge.txt")));
        }
    }

    // A content file damaged past a NUL byte is damaged: what comes before the NUL is not read
    // as the whole file.
    void contentFileCutShortByANulIsDamaged()
    {
        QDir(docs() + "/memories").removeRecursively();
        const QByteArray tail = QByteArray(64, '\0') + "\xff{not json";
        StorageService s;
        test::writeFile(
            docs() + "/chats/c1/history/5.json",
            R"({"id":"5","chat_id":"c1","title":"T","created_at":"2024-01-01T00:00:00.000Z","messages":[]})" +
                tail);
        try {
            test::wait(s.getChatHistory("c1", "5"));
            QFAIL("an archive cut short by a NUL was opened");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), content_files::unreadableText());
        }
        QCOMPARE(test::wait(s.getChatHistories("c1")).size(), 0);
        test::writeFile(docs() + "/memories/c1.json", "[]" + tail);
        const MemoryReadResult memories = test::wait(MemoryService().readMemoryItems("c1"));
        QVERIFY(memories.unreadable);
        test::writeFile(docs() + "/eventbooks/ok.json", R"({"id":"ok","meta":{"name":"Ok"}})");
        test::writeFile(docs() + "/eventbooks/cut.json", R"({"id":"cut","events":[]})" + tail);
        QCOMPARE(test::idsOf(s.getEventBooks()), QStringList{"ok"});
        test::writeFile(docs() + "/stories/ok.json", R"({"meta":{"name":"Ok"}})");
        test::writeFile(docs() + "/stories/cut.json", R"({"meta":{"name":"Cut"}})" + tail);
        QCOMPARE(test::idsOf(s.getStoryConfigs()), QStringList{"ok"});
    }

    // The bound leaves room for real archives: a topic of 200,000 messages of a group chat,
    // each with every field the app stores, lists and opens.
    void largeRealArchiveOpens()
    {
        constexpr int kMessages = 200000;
        QByteArray text = R"({"id":"7","chat_id":"g1","title":"Years","created_at":)"
                          R"("2024-01-01T00:00:00.000Z","message_count":200000,"messages":[)";
        for (int i = 0; i < kMessages; ++i) {
            if (i > 0)
                text += ',';
            text += QStringLiteral(R"({"id":"%1","role":"%2","content":"line %1 of the talk",)"
                                   R"("timestamp":"%3","sender":"Ann","sender_avatar":"a.png",)"
                                   R"("is_synced":1})")
                        .arg(i + 1)
                        .arg(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                             test::stampAt(i % 3600))
                        .toUtf8();
        }
        text += "]}";
        test::writeFile(docs() + "/chats/g1/history/7.json", text);
        StorageService s;
        QCOMPARE(test::idsOf(test::wait(s.getChatHistories("g1"))), QStringList{"7"});
        const std::optional<Record> archive = test::wait(s.getChatHistory("g1", "7"));
        QVERIFY(archive);
        QCOMPARE((*archive)["messages"].size(), size_t(kMessages));
    }

    // ---- Event books ----

    void eventBookIsCompletedAndWrittenExactly()
    {
        StorageService s;
        Record book{{"id", "b1"}, {"name", "Quest"}, {"extra", 1}};
        const EventBookStoreResult saved = s.saveEventBook(book);
        QVERIFY(saved.done);
        QVERIFY(saved.error.isEmpty());
        QCOMPARE(
            test::readFile(docs() + "/eventbooks/b1.json"),
            QByteArray(
                R"({"id":"b1","meta":{"name":"Quest","author":"","author_link":"","desp":""},"events":[]})"));
        QVERIFY(book.contains("meta")); // completed in place

        Record kept{{"id", "b2"},
                    {"meta", {{"name", ""}, {"desp", "d"}}},
                    {"author", "top"},
                    {"events", Record::array({Record{{"x", 1.5}, {"n", 2}}})}};
        s.updateEventBook(kept);
        QCOMPARE(
            test::readFile(docs() + "/eventbooks/b2.json"),
            QByteArray(
                R"({"id":"b2","meta":{"name":"","desp":"d","author":"top","author_link":""},"events":[{"x":1.5,"n":2}]})"));

        T::setChinese(true);
        Record unnamed{{"id", "b3"}};
        s.saveEventBook(unnamed);
        QCOMPARE(json::getString(unnamed["meta"], "name"), QStringLiteral("未命名事件书"));
        T::setChinese(false);

        // Refused ids write nothing and say why.
        Record noId{{"name", "x"}};
        Record numericId{{"id", 5}};
        Record evil{{"id", "../../evil"}};
        for (Record *refused : {&noId, &numericId, &evil}) {
            const EventBookStoreResult result = s.saveEventBook(*refused);
            QVERIFY(!result.done);
            QVERIFY(!result.error.isEmpty());
        }
        QCOMPARE(QDir(docs() + "/eventbooks").entryList(QDir::Files),
                 QStringList({"b1.json", "b2.json", "b3.json"}));
    }

    void eventBooksListing()
    {
        StorageService s;
        test::writeFile(docs() + "/eventbooks/a.json", R"({"id":"inner","name":"Flat","author":"me"})");
        test::writeFile(docs() + "/eventbooks/b.json", R"({"id":"b","meta":{"name":"M"},"events":[1]})");
        test::writeFile(docs() + "/eventbooks/c.json", "[1,2]");
        test::writeFile(docs() + "/eventbooks/d.json", "{broken");
        test::writeFile(docs() + "/eventbooks/e.txt", "{}");
        const QList<Record> books = s.getEventBooks();
        QCOMPARE(books.size(), 2);
        QCOMPARE(
            json::dumpQ(books[0]),
            QString(
                R"({"id":"inner","meta":{"name":"Flat","author":"me","author_link":"","desp":""},"events":[]})"));
        // An existing meta is passed through without completion.
        QCOMPARE(json::dumpQ(books[1]), QString(R"({"id":"b","meta":{"name":"M"},"events":[1]})"));

        // Deleting by the inner id looks for the file named after it; a missing file counts as
        // removed.
        QVERIFY(s.deleteEventBook("inner").done);
        QVERIFY(QFileInfo::exists(docs() + "/eventbooks/a.json"));
        QVERIFY(s.deleteEventBook("b").done);
        QVERIFY(!QFileInfo::exists(docs() + "/eventbooks/b.json"));
        const EventBookStoreResult refused = s.deleteEventBook("../../../x");
        QVERIFY(!refused.done);
        QVERIFY(!refused.error.isEmpty());

        QVERIFY(s.clearEventBooks().done);
        QVERIFY(QFileInfo(docs() + "/eventbooks").isDir());
        QVERIFY(QDir(docs() + "/eventbooks").isEmpty());
        QDir(docs() + "/eventbooks").removeRecursively();
        QVERIFY(s.clearEventBooks().done);
        QVERIFY(QFileInfo(docs() + "/eventbooks").isDir());
    }

    // A write that fails is answered with its reason, and the stored book stays as it was. (The
    // tests may run as root, whom a read-only folder does not stop: the write is made to fail.)
    void aFailedEventBookWriteIsAnswered()
    {
        StorageService s;
        Record book{{"id", "b1"}, {"meta", {{"name", "Before"}}}};
        QVERIFY(s.saveEventBook(book).done);
        const QByteArray before = test::readFile(docs() + "/eventbooks/b1.json");

        book["meta"]["name"] = "After";
        AtomicFile::failNextWriteBeforeCommitForTests();
        const EventBookStoreResult result = s.updateEventBook(book);
        QVERIFY(!result.done);
        QVERIFY(!result.error.isEmpty());
        QCOMPARE(test::readFile(docs() + "/eventbooks/b1.json"), before);
        QCOMPARE(QDir(docs() + "/eventbooks").entryList(QDir::Files), QStringList{"b1.json"});

        // A folder that cannot hold files: the store's folder is a file.
        QDir(docs() + "/eventbooks").removeRecursively();
        test::writeFile(docs() + "/eventbooks", "not a folder");
        QVERIFY(!s.saveEventBook(book).done);
        QVERIFY(!s.clearEventBooks().done);
    }

    // ---- Stories ----

    void storyFiles()
    {
        StorageService s;
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000000));
        s.addStoryConfig(Record::object());
        QCOMPARE(test::readFile(docs() + "/stories/1700000000000.json"), QByteArray("{}"));

        const QByteArray content =
            R"({"meta":{"name":"A","detail":"B","author":7},"talks":[1.0,2]})";
        s.addStoryConfig(Record{{"id", "s1"}, {"content", content.toStdString()}});
        QCOMPARE(test::readFile(docs() + "/stories/s1.json"), content); // unchanged, numbers as given
        test::writeFile(docs() + "/stories/s2.json", R"({"title":"T","description":"D"})");
        test::writeFile(docs() + "/stories/x.json.json", R"({"meta":{"name":"X"}})");
        test::writeFile(docs() + "/stories/list.json", "[1]");
        test::writeFile(docs() + "/stories/textmeta.json", R"({"meta":"no"})");
        test::writeFile(docs() + "/stories/broken.json", "{");

        QMap<QString, Record> byId;
        for (const Record &r : s.getStoryConfigs())
            byId.insert(json::getString(r, "id"), r);
        QCOMPARE(byId.keys(), QStringList({"1700000000000", "s1", "s2", "x.json"}));
        QCOMPARE(
            json::dumpQ(byId["1700000000000"]),
            QString(
                R"({"id":"1700000000000","content":"{}","title":"","author":"","description":""})"));
        QCOMPARE(json::getString(byId["s1"], "title"), QStringLiteral("A"));
        QCOMPARE(json::getString(byId["s1"], "description"), QStringLiteral("B"));
        QCOMPARE(json::getString(byId["s1"], "author"), QStringLiteral("7"));
        QCOMPARE(json::getString(byId["s1"], "content"), QString::fromUtf8(content));
        QCOMPARE(json::getString(byId["s2"], "title"), QStringLiteral("T"));
        QCOMPARE(json::getString(byId["s2"], "description"), QStringLiteral("D"));
        QCOMPARE(json::getString(byId["x.json"], "title"), QStringLiteral("X"));

        // An id ending in ".json" is listed as itself, so saving the listed story again
        // rewrites its own file instead of making a second one.
        s.addStoryConfig(Record{{"id", "a.json"}, {"content", R"({"v":1})"}});
        Record listed;
        for (const Record &r : s.getStoryConfigs()) {
            if (json::getString(r, "id").startsWith("a."))
                listed = r;
        }
        QCOMPARE(json::getString(listed, "id"), QStringLiteral("a.json"));
        listed["content"] = R"({"v":2})";
        s.addStoryConfig(listed);
        QCOMPARE(QDir(docs() + "/stories").entryList({"a.*"}, QDir::Files),
                 QStringList({"a.json.json"}));
        QCOMPARE(test::readFile(docs() + "/stories/a.json.json"), QByteArray(R"({"v":2})"));

        try {
            s.deleteStoryConfig(Record{{"content", "{}"}});
            QFAIL("a story without id cannot be deleted");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("Story ID is null"));
        }
        s.deleteStoryConfig(Record{{"id", "nothing-here"}});
        s.deleteStoryConfig(Record{{"id", "s1"}});
        QVERIFY(!QFileInfo::exists(docs() + "/stories/s1.json"));
        QVERIFY_THROWS_EXCEPTION(VantiError, s.addStoryConfig(Record{{"id", "../evil"}}));
        QVERIFY_THROWS_EXCEPTION(VantiError, s.deleteStoryConfig(Record{{"id", "../stories"}}));
        QVERIFY(QFileInfo(docs() + "/stories").isDir());
    }
};

VANTI_REGISTER_TEST(TestContentFiles)
#include "tst_contentfiles.moc"
