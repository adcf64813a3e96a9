// The full-text message index on the test's own database file: what is indexed, what a query
// finds and in which order, the deletions and the rebuild's reports.
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/memory/ChineseSegmenter.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/storage/DbService.h"

using namespace vanti;

namespace {

// The number becomes the seconds, padded to two digits: 7 gives 10:00:07.000. It has to stay below
// 60 to be a valid time, and a larger number is a later message.
QString ts(int i)
{
    return QStringLiteral("2024-01-01T10:00:%1.000").arg(i, 2, 10, QLatin1Char('0'));
}

} // namespace

// The tests work on one shared database through services of their own and are kept apart by chat
// id. What is indexed is read straight from the table with SQL, so it is checked independently of
// the search. What a query finds goes through searchMessages, with the log as a second witness.
class TestFullTextIndex : public QObject
{
    Q_OBJECT

    int m_chat = 0;
    QString m_chatId;

    // The chat's rows as message id -> processed_content.
    QMap<QString, QString> rows(const QString &chatId)
    {
        auto db = test::wait(DbService().database());
        Statement st(*db, "SELECT message_id, processed_content FROM fts_messages WHERE chat_id = ?");
        // Parameters are counted from 1 but columns from 0, as in SQLite itself.
        st.bind(1, chatId);
        QMap<QString, QString> found;
        while (st.step())
            found.insert(st.text(0), st.text(1));
        return found;
    }

    // Ids and times both count from 1 in the order of the list, so the first text is message 1 at
    // second 1. Later entries are thus later messages, which decides the order between equal
    // scores.
    void add(PersistentMemoryService &index, const QString &chatId, const QStringList &contents)
    {
        for (int i = 0; i < contents.size(); ++i)
            test::wait(index.addMessageToIndex(chatId, QString::number(i + 1),
                                               QStringLiteral("user"), contents[i], ts(i + 1)));
    }

    static QStringList contentsOf(const QList<Record> &hits)
    {
        QStringList out;
        for (const Record &hit : hits)
            out << json::getString(hit, "content");
        return out;
    }

    bool searchFailed() const
    {
        return ThinkingLog::getLogsAsString().contains(QStringLiteral("search failed"));
    }

private Q_SLOTS:
    void init()
    {
        // Every test on a chat of its own.
        m_chatId = QStringLiteral("chat-%1").arg(++m_chat);
        // The log is shared as well: an old line would mislead searchFailed and the line count in
        // overlappingFirstCallsShareOneRun.
        ThinkingLog::clear();
    }
    void cleanup()
    {
        // Both switches are static, so a setting left behind would reach the tests that follow.
        ChineseSegmenter::failCreationForTests(false);
        PersistentMemoryService::setSegmenterAvailable(true);
        test::resetGlobals();
    }

    void indexedText_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("processed");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("emoji only") << QStringLiteral("😀🎉") << QString();
        QTest::newRow("punctuation only") << QStringLiteral("?!…（）") << QString();
        // The blank is kept as a word and the words are joined with blanks, so three blanks stand
        // between hello and world.
        QTest::newRow("words, blanks kept as words")
            << QStringLiteral("Hello World") << QStringLiteral("hello   world");
        // The think block goes with its content, while the bold tags go alone. The Chinese word is
        // stored as its parts and as a whole, so a query for 学生 finds it too.
        QTest::newRow("tags and think blocks gone")
            << QStringLiteral("<think>secret plan</think><b>大学生</b>")
            << QStringLiteral("大学 学生 大学生");
    }
    void indexedText()
    {
        QFETCH(QString, content);
        QFETCH(QString, processed);
        PersistentMemoryService index;
        test::wait(index.addMessageToIndex(m_chatId, QStringLiteral("1"), QStringLiteral("user"),
                                           content, ts(1)));
        QCOMPARE(rows(m_chatId).value(QStringLiteral("1")), processed);
        // The static function has to give the same text that addMessageToIndex stored.
        QCOMPARE(PersistentMemoryService::indexedText(content), processed);
        // A message without any words cannot be found, not even by its own text. In the first data
        // row that query is empty and must give an empty list too.
        if (processed.isEmpty())
            for (const QString &query : {content, QStringLiteral("anything"), QStringLiteral("的")})
                QVERIFY(test::wait(index.searchMessages(m_chatId, query, 10)).isEmpty());
    }

    void search_data()
    {
        QTest::addColumn<QStringList>("contents");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        // Equal scores: the later message first.
        QTest::newRow("short English words dropped")
            << QStringList{"the dog", "one cat", "a a a"} << QStringLiteral("the cat a")
            << QStringList{"one cat", "the dog"};
        // English words of one or two letters are dropped from the query, so ab finds nothing
        // although a message contains it. The row above shows that three letters are enough: the
        // finds its message. With no word left, the result is empty.
        QTest::newRow("every word dropped") << QStringList{"a b", "ab"} << QStringLiteral("a b ab")
                                           << QStringList{};
        QTest::newRow("only question marks") << QStringList{"what ???"} << QStringLiteral("???")
                                            << QStringList{};
        QTest::newRow("capitals") << QStringList{"hello there", "bye"} << QStringLiteral("HELLO")
                                  << QStringList{"hello there"};
        // The length limit does not apply to Chinese, where a single character can be a whole
        // word.
        QTest::newRow("one Chinese character kept")
            << QStringList{"猫在睡觉", "狗"} << QStringLiteral("猫") << QStringList{"猫在睡觉"};
        // The query as a whole does not occur in the message. Cutting both into words is what
        // brings them together, for instance at 小猫.
        QTest::newRow("word inside a sentence")
            << QStringList{"我昨天在咖啡馆见到了一只小猫", "今天下雨"}
            << QStringLiteral("小猫和咖啡") << QStringList{"我昨天在咖啡馆见到了一只小猫"};
        // The first result holds both words, one of them twice; the next holds each once; the last
        // has only one of them.
        QTest::newRow("more words first")
            << QStringList{"purple elephant", "purple", "elephant purple elephant"}
            << QStringLiteral("purple elephant")
            << QStringList{"elephant purple elephant", "purple elephant", "purple"};
        // A word counts where it is a whole word, not inside a longer one.
        QTest::newRow("whole words counted")
            << QStringList{"cat cat", "cat catalog catalog", "catcat cat"}
            << QStringLiteral("cat") << QStringList{"cat cat", "catcat cat", "cat catalog catalog"};
        // Query syntax is only words: the phrases are quoted.
        QTest::newRow("NEAR(") << QStringList{"near the end", "plain"} << QStringLiteral("NEAR(")
                               << QStringList{"near the end"};
        // chat_id is also a column of the table. Unquoted, the name with its colon would be read
        // as a filter on that column instead of as a word to look for.
        QTest::newRow("column filter")
            << QStringList{"chat_id here", "plain"} << QStringLiteral("chat_id:")
            << QStringList{"chat_id here"};
        QTest::newRow("quote") << QStringList{"say \"hi\""} << QStringLiteral("\"") << QStringList{};
        // The star does not start a prefix search: pre would have to stand as a word of its own,
        // and prefix is a different word.
        QTest::newRow("star") << QStringList{"prefix words"} << QStringLiteral("pre*")
                              << QStringList{};
        // OR is neither an operator nor a search word here: with two letters it is dropped, and
        // that alone is looked for.
        QTest::newRow("OR") << QStringList{"this or that", "neither"} << QStringLiteral("that OR")
                            << QStringList{"this or that"};
    }
    void search()
    {
        QFETCH(QStringList, contents);
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        PersistentMemoryService index;
        add(index, m_chatId, contents);
        // The limit of 10 is above the number of messages in any data row, so it cuts nothing off.
        QCOMPARE(contentsOf(test::wait(index.searchMessages(m_chatId, query, 10))), found);
        // Rows that expect no result would also pass if the query broke the search, so the log has
        // to be checked separately.
        QVERIFY2(!searchFailed(), qPrintable(ThinkingLog::getLogsAsString()));
    }

    void resultColumnsAndScore()
    {
        PersistentMemoryService index;
        test::wait(index.addMessageToIndex(
            m_chatId, QStringLiteral("7"), QStringLiteral("assistant"),
            QStringLiteral("猫 猫 咖啡<details><fakecot/>thinking</details>"), ts(7)));
        const QList<Record> hits = test::wait(index.searchMessages(m_chatId, QStringLiteral("猫 咖啡"), 5));
        QCOMPARE(hits.size(), 1);
        const Record &hit = hits[0];
        QStringList keys;
        for (auto it = hit.begin(); it != hit.end(); ++it)
            keys << QString::fromStdString(it.key());
        // The comparison covers the order of the keys too. It is not alphabetical, so Record has
        // to keep keys in the order they were added.
        QCOMPARE(keys, (QStringList{"chat_id", "message_id", "role", "content", "processed_content",
                                    "timestamp", "relevance_score", "match_count",
                                    "total_matches"}));
        // The id comes back as text, not as a number.
        QCOMPARE(hit["message_id"], Record("7"));
        // The fake chain of thought is not shown; its text is indexed all the same, since the
        // index text is cleaned of tags before the details blocks are looked for.
        QCOMPARE(json::getString(hit, "content"), QStringLiteral("猫 猫 咖啡"));
        QVERIFY(json::getString(hit, "processed_content").contains(QStringLiteral("thinking")));
        // The score must be stored as a floating-point number even when its value is whole.
        QVERIFY(hit["relevance_score"].is_number_float());
        QCOMPARE(hit["relevance_score"].get<double>(), 23.0);
        // Two different query words are found, which gives 2 here; 猫 stands twice and 咖啡 once,
        // which makes 3 matches in total.
        QCOMPARE(hit["match_count"], Record(2));
        QCOMPARE(hit["total_matches"], Record(3));
    }

    void limitKeepsTheBest()
    {
        PersistentMemoryService index;
        add(index, m_chatId, {"apple", "apple apple", "apple pear", "pear"});
        // The best match is the third message stored, and the runner-up the second. Cutting to two
        // before sorting would lose one of them, whether the cut kept the oldest or the newest.
        QCOMPARE(contentsOf(test::wait(index.searchMessages(m_chatId, QStringLiteral("apple pear"), 2))),
                 (QStringList{"apple pear", "apple apple"}));
        // A limit of 0 means no results, not an unlimited number.
        QVERIFY(test::wait(index.searchMessages(m_chatId, QStringLiteral("apple"), 0)).isEmpty());
    }

    void chatsNeverSeeEachOther()
    {
        PersistentMemoryService index;
        // Ids whose words overlap, an id holding another's words and more, and a word that the
        // index keeps joined to a letter outside ASCII ("ék" is one token, "k" none).
        const QStringList chats{"k-1", "k_1", "K 1", "k-1-x", "ék-1", "---", "猫"};
        // The message id is 1 in all of these chats, so a row is identified only by chat and
        // message together.
        for (const QString &chat : chats)
            test::wait(index.addMessageToIndex(chat, QStringLiteral("1"), QStringLiteral("user"),
                                               QStringLiteral("shared words of ") + chat, ts(1)));
        for (const QString &chat : chats) {
            const QList<Record> hits =
                test::wait(index.searchMessages(chat, QStringLiteral("shared words"), 10));
            // The query words stand in every one of these chats, so a leak would show as a second
            // hit. An id without a letter or digit, such as ---, must still find its own message.
            QCOMPARE(hits.size(), 1);
            QCOMPARE(json::getString(hits[0], "chat_id"), chat);
            QCOMPARE(test::wait(index.getChatIndexCount(chat)), 1);
        }
    }

    void updates()
    {
        PersistentMemoryService index;
        add(index, m_chatId, {"first draft"});
        // While a reply streams in only the shown content changes.
        test::wait(index.updateMessageInIndex(m_chatId, QStringLiteral("1"),
                                              QStringLiteral("streamed reply"), false));
        // With false as the last argument the indexed words stay as they were: the old word still
        // finds the message, but the content returned is already the new one.
        QCOMPARE(contentsOf(test::wait(index.searchMessages(m_chatId, QStringLiteral("draft"), 5))),
                 QStringList{"streamed reply"});
        // Without that argument the words are indexed anew, so draft stops matching and final
        // starts to.
        test::wait(index.updateMessageInIndex(m_chatId, QStringLiteral("1"),
                                              QStringLiteral("final reply")));
        QVERIFY(test::wait(index.searchMessages(m_chatId, QStringLiteral("draft"), 5)).isEmpty());
        QCOMPARE(contentsOf(test::wait(index.searchMessages(m_chatId, QStringLiteral("final"), 5))),
                 QStringList{"final reply"});
    }

    void deleteSince_data()
    {
        QTest::addColumn<QString>("since");
        QTest::addColumn<QStringList>("kept");
        // Ids are compared as numbers, and only greater ones go: 16 and 100 are deleted, while 15
        // itself stays. Compared as text, 9 would be deleted and 100 kept.
        QTest::newRow("integer") << QStringLiteral("15") << QStringList{"15", "9"};
        // An id that is no integer makes the call throw before anything is deleted, so all four
        // rows remain.
        QTest::newRow("not an integer") << QStringLiteral("abc")
                                        << QStringList{"100", "15", "16", "9"};
    }
    void deleteSince()
    {
        QFETCH(QString, since);
        QFETCH(QStringList, kept);
        PersistentMemoryService index;
        for (const char *id : {"9", "15", "16", "100"})
            test::wait(index.addMessageToIndex(m_chatId, QString::fromLatin1(id),
                                               QStringLiteral("user"), QStringLiteral("text"), ts(1)));
        add(index, QStringLiteral("other"), {"text"});
        bool threw = false;
        // The exception is caught here so that the rows can still be examined after the failed
        // call.
        try {
            test::wait(index.deleteChatIndexSince(m_chatId, since));
        } catch (const std::exception &) {
            threw = true;
        }
        QCOMPARE(threw, since == QLatin1String("abc"));
        // QMap sorts its keys as text, so 100 comes before 15 and 9 comes last; the expected lists
        // are written in that order.
        QCOMPARE(rows(m_chatId).keys(), kept);
        QCOMPARE(rows(QStringLiteral("other")).size(), 1);
    }

    void rebuild_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("reports");
        // Messages are indexed in batches of 100, so 250 make three. A report comes before each
        // batch with the number done so far, 0, 100 and 200, and a last one at the end. The 1/3 in
        // the text counts batches.
        QTest::newRow("250 messages")
            << 250
            << QStringList{"0/250 Preparing to clean existing index... 250 messages",
                           "0/250 Preparing to rebuild index... 1/3 messages",
                           "100/250 Preparing to rebuild index... 2/3 messages",
                           "200/250 Preparing to rebuild index... 3/3 messages",
                           "250/250 Rebuild persistent memory index success"};
        // Without messages there is no batch to report, but the cleaning and the success still
        // are.
        QTest::newRow("no messages")
            << 0
            << QStringList{"0/0 Preparing to clean existing index... 0 messages",
                           "0/0 Rebuild persistent memory index success"};
    }
    void rebuild()
    {
        QFETCH(int, count);
        QFETCH(QStringList, reports);
        PersistentMemoryService index;
        // This row is there before the rebuild. In the case without messages the chat must end up
        // with 0 rows, which shows that old rows are removed even when nothing replaces them.
        add(index, m_chatId, {"stale row"});
        QList<Record> messages;
        // Ids are numbers starting at 1 while the texts count from 0, so message 250 contains the
        // number 249.
        for (int i = 0; i < count; ++i)
            messages << Record{{"id", i + 1}, {"role", "user"},
                               {"content", toStd(QStringLiteral("message %1 大学生").arg(i))}};
        QStringList seen;
        // The callback writes to seen through a reference, which holds because wait returns only
        // after the rebuild has ended.
        const IndexRebuildOutcome outcome = test::wait(index.rebuildChatIndexWithProgress(
            m_chatId, messages, [&seen](int done, int total, const QString &text) {
                seen << QStringLiteral("%1/%2 %3").arg(done).arg(total).arg(text);
            }));
        QVERIFY(outcome.ok());
        QCOMPARE(seen, reports);
        const auto indexed = rows(m_chatId);
        QCOMPARE(indexed.size(), count);
        if (count) {
            QCOMPARE(indexed.value(QStringLiteral("250")),
                     QStringLiteral("message   249   大学 学生 大学生"));
            // The limit of 500 lies above the 250 messages, so all of them can be returned.
            QCOMPARE(test::wait(index.searchMessages(m_chatId, QStringLiteral("学生"), 500)).size(),
                     count);
        }
    }

    void overlappingFirstCallsShareOneRun()
    {
        // The forced failure makes the initialization leave a log line, and that line is what
        // tells how often it ran.
        ChineseSegmenter::failCreationForTests(true);
        PersistentMemoryService index;
        // Both tasks are started before either is waited for. If they did not share the run, the
        // count would start an initialization of its own and log a second line.
        QCoro::Task<void> first = index.initialize();
        QCoro::Task<int> counting = index.getChatIndexCount(m_chatId);
        test::wait(std::move(first));
        // The count is still answered after the failed initialization: 0, as this chat has no
        // messages.
        QCOMPARE(test::wait(std::move(counting)), 0);
        test::wait(index.initialize());
        // One run, one line: later calls neither retry nor log again.
        QCOMPARE(ThinkingLog::logs().size(), 1);
        QVERIFY(ThinkingLog::logs().constFirst().contains(QStringLiteral("failed to initialize")));
    }
};

VANTI_REGISTER_TEST(TestFullTextIndex)
#include "tst_fulltextindex.moc"
