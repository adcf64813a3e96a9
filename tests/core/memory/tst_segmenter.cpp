// The Chinese word segmenter of the full-text index: words of ICU's dictionary in search mode,
// dictionary words inside longer words added in index mode. The expected words are ICU's
// dictionary's (Debian 12), written out by hand.
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/memory/ChineseSegmenter.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/platform/ThinkingLog.h"
#include "core/storage/DbService.h"

#include <QThread>
#include <QtConcurrent>

using namespace vanti;

class TestSegmenter : public QObject
{
    Q_OBJECT

    static QStringList cut(const QString &text, ChineseSegmenter::Mode mode)
    {
        // The instance is asked for at each call and not kept, since instance() throws while
        // creation is set to fail.
        return ChineseSegmenter::instance()->cut(text, mode);
    }

private Q_SLOTS:
    // The failure switch and the availability flag are static and outlive the test that changed
    // them. Left as they are, they would keep the segmenter failing and the index paused for later
    // tests.
    void cleanup()
    {
        ChineseSegmenter::failCreationForTests(false);
        PersistentMemoryService::setSegmenterAvailable(true);
        ThinkingLog::clear();
        test::resetGlobals();
    }

    void words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("search");
        QTest::addColumn<QStringList>("index");
        // Index mode adds 共和, found inside 共和国, and puts it before the longer word. 中华 and 人民 hold
        // no shorter word.
        QTest::newRow("sentence of dictionary words")
            << QStringLiteral("中华人民共和国") << QStringList{"中华", "人民", "共和国"}
            << QStringList{"中华", "人民", "共和", "共和国"};
        // The inner words may overlap: 大学 and 学生 share the middle character.
        QTest::newRow("word inside a word")
            << QStringLiteral("大学生") << QStringList{"大学生"}
            << QStringList{"大学", "学生", "大学生"};
        QTest::newRow("four characters, dictionary words inside")
            << QStringLiteral("一路平安") << QStringList{"一路平安"}
            << QStringList{"一路", "平安", "一路平安"};
        // Here both modes agree, as index mode adds dictionary words and not arbitrary pairs of
        // characters.
        QTest::newRow("no dictionary word inside")
            << QStringLiteral("天安门") << QStringList{"天安门"} << QStringList{"天安门"};
        // The blank is kept as an entry of its own rather than dropped between the words.
        QTest::newRow("ascii lower-cased, blank alone")
            << QStringLiteral("Hello World") << QStringList{"hello", " ", "world"}
            << QStringList{"hello", " ", "world"};
        // Though "elephant" ends in "ant", index mode does not look inside ascii words.
        QTest::newRow("ascii words get no substrings")
            << QStringLiteral("elephant") << QStringList{"elephant"} << QStringList{"elephant"};
        QTest::newRow("punctuation one character each")
            << QStringLiteral("猫！?,(a)") << QStringList{"猫", "！", "?", ",", "(", "a", ")"}
            << QStringList{"猫", "！", "?", ",", "(", "a", ")"};
        // The point and the apostrophe are cut out as single characters, so 3.14 gives three
        // entries and "don't" gives three more.
        QTest::newRow("number and apostrophe split")
            << QStringLiteral("3.14 don't") << QStringList{"3", ".", "14", " ", "don", "'", "t"}
            << QStringList{"3", ".", "14", " ", "don", "'", "t"};
        // Letters followed by digits stay one word, unlike the change from Chinese to Latin
        // letters in the next row.
        QTest::newRow("digits and letters together")
            << QStringLiteral("ABC123") << QStringList{"abc123"} << QStringList{"abc123"};
        QTest::newRow("scripts apart")
            << QStringLiteral("中文abc") << QStringList{"中文", "abc"} << QStringList{"中文", "abc"};
        // The words have one or two characters, and single characters inside a word are not added,
        // so index mode has nothing to add.
        QTest::newRow("sentence")
            << QStringLiteral("我昨天在咖啡馆见到了一只小猫")
            << QStringList{"我", "昨天", "在", "咖啡", "馆", "见到", "了", "一只", "小猫"}
            << QStringList{"我", "昨天", "在", "咖啡", "馆", "见到", "了", "一只", "小猫"};
        // A QString holds this emoji as two UTF-16 units, and cutting by unit would break it into
        // halves.
        QTest::newRow("emoji is one character, not two halves")
            << QStringLiteral("a😀b") << QStringList{"a", QStringLiteral("😀"), "b"}
            << QStringList{"a", QStringLiteral("😀"), "b"};
        QTest::newRow("empty") << QString() << QStringList{} << QStringList{};
    }
    void words()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, search);
        QFETCH(QStringList, index);
        QCOMPARE(cut(text, ChineseSegmenter::Mode::Search), search);
        QCOMPARE(cut(text, ChineseSegmenter::Mode::Index), index);
    }

    void threadsCutWithTheirOwnIterator()
    {
        // Several workers at once (the rebuild, the writer, searches): each with its own clone,
        // none sees another's text.
        const QString text = QStringLiteral("我昨天在咖啡馆见到了一只小猫 Hello 大学生");
        // Cut once before the workers start, so they compare with a result that no other thread
        // could have disturbed.
        const QStringList expected = cut(text, ChineseSegmenter::Mode::Index);
        QList<QFuture<bool>> runs;
        for (int i = 0; i < 4; ++i)
            runs << QtConcurrent::run([text, expected] {
                // 200 rounds in each of four runs make it likely that the cuts overlap.
                for (int n = 0; n < 200; ++n)
                    if (ChineseSegmenter::instance()->cut(text, ChineseSegmenter::Mode::Index) !=
                        expected)
                        return false;
                return true;
            });
        // result() waits for its run, and the check is made here on the test's own thread.
        for (auto &run : runs)
            QVERIFY(run.result());
    }

    void failedCreationPausesTheIndex()
    {
        // From here on instance() throws, even if earlier tests have already used it.
        ChineseSegmenter::failCreationForTests(true);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ChineseSegmenter::instance());

        const QString chat = QStringLiteral("paused-chat");
        // A row from before the failure, written straight into the table.
        PersistentMemoryService before;
        // Creation works again while this row is added, so the paused service below finds one
        // existing entry.
        ChineseSegmenter::failCreationForTests(false);
        test::wait(before.addMessageToIndex(chat, QStringLiteral("1"), QStringLiteral("user"),
                                            QStringLiteral("old words"), QString()));
        QCOMPARE(test::wait(before.getChatIndexCount(chat)), 1);

        // Must be on before initialize(), which is where the new service learns that the segmenter
        // is missing.
        ChineseSegmenter::failCreationForTests(true);
        // Emptied so that the messages checked below can come from the paused service alone.
        ThinkingLog::clear();
        PersistentMemoryService paused;
        test::wait(paused.initialize());
        // initialize() does not throw: it records the failure in the static flag and in the log.
        QVERIFY(!PersistentMemoryService::segmenterAvailable());
        QVERIFY2(ThinkingLog::getLogsAsString().contains(
                     QStringLiteral("the word segmenter failed to initialize: ")),
                 qPrintable(ThinkingLog::getLogsAsString()));

        test::wait(paused.addMessageToIndex(chat, QStringLiteral("2"), QStringLiteral("user"),
                                            QStringLiteral("new words"), QString()));
        // Adding is skipped without an error. The count stays at 1, so the older row is kept and
        // counting still works.
        QCOMPARE(test::wait(paused.getChatIndexCount(chat)), 1);
        // "words" occurs in the stored "old words", so the empty answer comes from the pause and
        // not from a lack of matches.
        QVERIFY(test::wait(paused.searchMessages(chat, QStringLiteral("words"), 10)).isEmpty());
        QVERIFY(ThinkingLog::logs().contains(
            QStringLiteral("Persistent memory is paused: the word segmenter is unavailable")));
        // Deleting still works during the pause, so a removed message does not remain in the
        // index.
        test::wait(paused.deleteMessageFromIndex(chat, QStringLiteral("1")));
        QCOMPARE(test::wait(paused.getChatIndexCount(chat)), 0);
    }
};

VANTI_REGISTER_TEST(TestSegmenter)
#include "tst_segmenter.moc"
