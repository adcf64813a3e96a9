// The long-term memory file of a chat as the context and the memory extraction use it:
// reading (older array of texts included) and appending with the cap, the add-time suffix and
// the "update" flag, and a damaged file that is never written over; the changes of the memory
// page (edit, switch, reorder, delete, clear), setting an unreadable file aside, and changes of
// several instances that overlap.
#include "core/memory/MemoryService.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/ThinkingLog.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <vector>

using namespace vanti;

namespace {

// The service gets this id and memoryFile() builds the path from it, so both meet at the same
// file.
const QString kChat = QStringLiteral("3f2a7c1e-0000-4000-8000-000000000001");

// Repeats the service's own naming, folder "memories" and then id plus ".json". If that naming
// changes, this must change with it, or the tests prepare and inspect a file the service does not
// use.
QString memoryFile(const QString &chatId = kChat)
{
    return AppPaths::documentsSubdir(QStringLiteral("memories")) + QLatin1Char('/') + chatId +
           QStringLiteral(".json");
}

// Takes raw bytes, so that truncated JSON and the older form can be put in place without going
// through the service.
void writeMemoryFile(const QByteArray &json)
{
    test::writeFile(memoryFile(), json);
}

// Content that does not parse gives an empty Record, which differs from each expected array, so a
// broken file fails the comparison instead of ending the test. Comparing parsed values also leaves
// the spacing of the file out of it.
Record storedFile()
{
    return json::tryParse(test::readFile(memoryFile())).value_or(Record());
}

// Five memories, "x" twice: the first (order 2, enabled) before the second (order 7, off).
const QByteArray kShared("[{\"content\":\"y\",\"enabled\":true,\"order\":0},"
                         "{\"content\":\"x\",\"enabled\":false,\"order\":7},"
                         "{\"content\":\"x\",\"enabled\":true,\"order\":2},"
                         "{\"content\":\"z\",\"enabled\":false,\"order\":4},"
                         "{\"content\":\"w\",\"enabled\":true,\"order\":9}]");

// A change by name, answered as "written" and "error" (saveMemory's `saved` as written).
MemoryChangeResult runChange(MemoryService &memory, const QString &change, const QString &chatId)
{
    // The save adds the text without a time suffix. Its update flag has no place in
    // MemoryChangeResult and is dropped.
    if (change == u"save") {
        const MemorySaveResult saved =
            test::wait(memory.saveMemory(chatId, {QStringLiteral("new")}, false));
        return {saved.saved, saved.error};
    }
    // This and the switch, reorder and delete below look for the content "a". kShared has no such
    // memory, while the truncated file holds it in its complete first element; the callers rely on
    // both.
    if (change == u"update")
        return test::wait(memory.updateMemory(chatId, QStringLiteral("a"), QStringLiteral("b")));
    if (change == u"switch")
        return test::wait(memory.updateMemoryEnabled(chatId, QStringLiteral("a"), false));
    if (change == u"reorder")
        return test::wait(memory.updateMemoryOrder(chatId, {QStringLiteral("a")}));
    if (change == u"delete")
        return test::wait(memory.deleteMemory(chatId, QStringLiteral("a")));
    if (change == u"clear")
        return test::wait(memory.clearMemories(chatId));
    if (change == u"set aside")
        return test::wait(memory.setAsideUnreadable(chatId));
    // Ends the process, so a misspelt name cannot pass as a change that wrote nothing.
    qFatal("unknown change");
}

// Each name here needs a branch in runChange(). The tests for truncated files and for foreign ids
// build their rows from this list, so a change added here is covered by both.
const QStringList kChanges{QStringLiteral("save"),   QStringLiteral("update"),
                           QStringLiteral("switch"), QStringLiteral("reorder"),
                           QStringLiteral("delete"), QStringLiteral("clear"),
                           QStringLiteral("set aside")};

// Hidden files are listed too, so a leftover under a hidden name would show. Sorting by name gives
// the comparisons a fixed sequence.
QStringList memoryFolderEntries()
{
    return QDir(AppPaths::documentsSubdir(QStringLiteral("memories")))
        .entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// The tests share one service while init() removes the folder beneath it. What they expect
// therefore has to come from the file as it is at the moment, not from anything an earlier test
// left in the service.
class TestMemoryService : public QObject
{
    Q_OBJECT

    MemoryService m_memory;

private Q_SLOTS:
    void init()
    {
        QDir(AppPaths::documentsSubdir(QStringLiteral("memories"))).removeRecursively();
        // The fixed time feeds both the add-time suffix and the number in the name of a file set
        // aside, which makes the two predictable.
        Clock::setFixed(QDateTime(QDate(2024, 5, 1), QTime(13, 5, 42)));
        // The language decides the wording of the add-time suffix, and addTime() switches it.
        T::setChinese(false);
        ThinkingLog::clear();
    }
    // Runs after a failed test as well, so neither the fixed clock nor the Chinese language
    // reaches the tests that follow.
    void cleanup()
    {
        Clock::reset();
        T::setChinese(false);
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("enabled");
        // Sorted by order, "a" (0) comes before "b" (5), although the file has them the other way
        // round. "a" has no enabled key and counts as enabled.
        QTest::newRow("in order, disabled left out")
            << QByteArray("[{\"content\":\"b\",\"enabled\":true,\"order\":5},"
                          "{\"content\":\"off\",\"enabled\":false,\"order\":1},"
                          "{\"content\":\"a\",\"order\":0}]")
            << QStringList{QStringLiteral("a"), QStringLiteral("b")};
        QTest::newRow("an object") << QByteArray("{\"content\":\"a\"}") << QStringList();
        // One element of the wrong kind makes the whole file unreadable: "a" is not answered on
        // its own.
        QTest::newRow("object then text")
            << QByteArray("[{\"content\":\"a\",\"order\":0},\"b\"]") << QStringList();
        // The order is required, unlike the enabled flag, which the first row leaves out without
        // harm.
        QTest::newRow("an element without order")
            << QByteArray("[{\"content\":\"a\",\"order\":0},{\"content\":\"b\"}]") << QStringList();
        QTest::newRow("not JSON") << QByteArray("[{") << QStringList();
        // The older form counts only when the elements are all texts. A mixed array is neither
        // converted nor read in part.
        QTest::newRow("older texts then an object")
            << QByteArray("[\"a\",{\"content\":\"b\",\"order\":1}]") << QStringList();
    }
    void reading()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, enabled);
        writeMemoryFile(file);
        QCOMPARE(test::wait(m_memory.getEnabledMemories(kChat)), enabled);
        QCOMPARE(test::readFile(memoryFile()), file); // reading alone never rewrites it
    }

    // Reading is what converts: no save is needed for the new form to reach the disk. The position
    // in the old array becomes the order, so "likes tea" gets 0 and "lives in Oslo" gets 1, and
    // both start enabled.
    void olderArrayOfTextsIsConvertedAtOnce()
    {
        writeMemoryFile("[\"likes tea\",\"lives in Oslo\"]");
        QCOMPARE(test::wait(m_memory.getEnabledMemories(kChat)),
                 (QStringList{QStringLiteral("likes tea"), QStringLiteral("lives in Oslo")}));
        QCOMPARE(storedFile(),
                 Record::parse("[{\"content\":\"likes tea\",\"enabled\":true,\"order\":0},"
                               "{\"content\":\"lives in Oslo\",\"enabled\":true,\"order\":1}]"));
    }

    void noFileAndNothingToSave()
    {
        QVERIFY(test::wait(m_memory.getEnabledMemories(kChat)).isEmpty());
        const MemorySaveResult result = test::wait(m_memory.saveMemory(kChat, {}, false));
        // Saving an empty list succeeds and still creates the file, as an empty array.
        QVERIFY(result.saved);
        // The JSON form carries the update flag alone. The saved flag and the error are for
        // callers in C++.
        QCOMPARE(result.toJson(), Record::parse("{\"update\":false}"));
        QCOMPARE(test::readFile(memoryFile()), QByteArray("[]"));
    }

    void appending_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("cap");
        QTest::addColumn<bool>("update");
        QTest::addColumn<QByteArray>("expected");
        // Numbering goes on from the largest order, not from the count: the disabled "b" has 5, so
        // "d" gets 6 and "e" gets 7. The file is also written back sorted by order, which moves
        // "c" (1) ahead of "b" (5).
        QTest::newRow("after the largest order")
            << QByteArray("[{\"content\":\"a\",\"enabled\":true,\"order\":0},"
                          "{\"content\":\"b\",\"enabled\":false,\"order\":5},"
                          "{\"content\":\"c\",\"enabled\":true,\"order\":1}]")
            << QStringList{QStringLiteral("d"), QStringLiteral("e")} << 1000 << false
            << QByteArray("[{\"content\":\"a\",\"enabled\":true,\"order\":0},"
                          "{\"content\":\"c\",\"enabled\":true,\"order\":1},"
                          "{\"content\":\"b\",\"enabled\":false,\"order\":5},"
                          "{\"content\":\"d\",\"enabled\":true,\"order\":6},"
                          "{\"content\":\"e\",\"enabled\":true,\"order\":7}]");
        // Three memories and two new ones make five with orders 0 to 4. A cap of 3 drops orders 0
        // and 1, and the rest keep 2, 3 and 4 without being renumbered.
        QTest::newRow("the cap drops the lowest orders")
            << QByteArray("[{\"content\":\"a\",\"enabled\":true,\"order\":0},"
                          "{\"content\":\"b\",\"enabled\":true,\"order\":1},"
                          "{\"content\":\"c\",\"enabled\":true,\"order\":2}]")
            << QStringList{QStringLiteral("d"), QStringLiteral("e")} << 3 << false
            << QByteArray("[{\"content\":\"c\",\"enabled\":true,\"order\":2},"
                          "{\"content\":\"d\",\"enabled\":true,\"order\":3},"
                          "{\"content\":\"e\",\"enabled\":true,\"order\":4}]");
        // The update flag reports that the text was there before, even disabled. The text is
        // appended all the same: the old entry stays off and a second one, enabled, gets order 1.
        QTest::newRow("a text already remembered")
            << QByteArray("[{\"content\":\"a\",\"enabled\":false,\"order\":0}]")
            << QStringList{QStringLiteral("a")} << 1000 << true
            << QByteArray("[{\"content\":\"a\",\"enabled\":false,\"order\":0},"
                          "{\"content\":\"a\",\"enabled\":true,\"order\":1}]");
    }
    void appending()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, texts);
        QFETCH(int, cap);
        QFETCH(bool, update);
        QFETCH(QByteArray, expected);
        writeMemoryFile(file);
        const MemorySaveResult result = test::wait(m_memory.saveMemory(kChat, texts, false, cap));
        QVERIFY(result.saved);
        QCOMPARE(result.update, update);
        // Compared as parsed values, in the sequence of the file, so a wrong sort order fails here
        // too.
        QCOMPARE(storedFile(), Record::parse(expected.constData()));
    }

    void addTime_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("stored");
        // From 13:05:42 the English suffix keeps hours and minutes, and the seconds are dropped.
        QTest::newRow("English")
            << false
            << QStringLiteral("likes tea ( Recorded at real world time: 2024/05/01 13:05)");
        // The Chinese suffix stops at the hour, so 13:05 is stored as 13点.
        QTest::newRow("Chinese") << true
                                 << QStringLiteral(
                                        "likes tea ( 记录于现实世界时间：2024年05月01日13点)");
    }
    void addTime()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, stored);
        // Must come before the save: the suffix becomes part of the stored content at that moment.
        T::setChinese(chinese);
        test::wait(m_memory.saveMemory(kChat, {QStringLiteral("likes tea")}, true));
        QCOMPARE(test::wait(m_memory.getEnabledMemories(kChat)), QStringList{stored});
        // The stored text carries its suffix: the same fact saved again is not "already known".
        const MemorySaveResult again =
            test::wait(m_memory.saveMemory(kChat, {QStringLiteral("likes tea")}, true));
        QVERIFY(!again.update);
    }

    // A file that exists but cannot be read is left for the user: nothing is saved over it.
    void aDamagedFileIsNotOverwritten()
    {
        // The first element is complete, so "a" could be picked out of it. The save must refuse
        // nevertheless, since writing back just that part would lose the rest.
        const QByteArray damaged("[{\"content\":\"a\",\"order\":0},{\"content\":");
        writeMemoryFile(damaged);
        const MemorySaveResult result =
            test::wait(m_memory.saveMemory(kChat, {QStringLiteral("new")}, false));
        QVERIFY(!result.saved);
        QVERIFY(!result.error.isEmpty());
        // This is the same JSON a successful save of nothing gives, so a failure can be told from
        // saved and error but not from here.
        QCOMPARE(result.toJson(), Record::parse("{\"update\":false}"));
        QCOMPARE(test::readFile(memoryFile()), damaged);
    }

    // A chat id that would lead out of the memories folder reads nothing and writes nothing.
    void anIdOutsideTheFolderIsRefused()
    {
        const QString outside = QStringLiteral("../escaped");
        // The read has no way to report an error here, so a refused id looks like a chat without
        // memories.
        QVERIFY(test::wait(m_memory.getEnabledMemories(outside)).isEmpty());
        const MemorySaveResult result =
            test::wait(m_memory.saveMemory(outside, {QStringLiteral("x")}, false));
        QVERIFY(!result.saved);
        // This is where the id would lead if it were joined to the memories folder as it stands.
        QVERIFY(!QFile::exists(AppPaths::documentsDir() + QStringLiteral("/escaped.json")));
    }

    // Memories are found by content: a delete takes every match, an edit and a switch only the
    // first in ascending order, whatever the order of the file.
    void sharedContent_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("expected");
        // Both "x" go, orders 2 and 7. The others keep 0, 4 and 9: a delete leaves gaps and does
        // not renumber.
        QTest::newRow("deleted twice")
            << QStringLiteral("delete")
            << QByteArray("[{\"content\":\"y\",\"enabled\":true,\"order\":0},"
                          "{\"content\":\"z\",\"enabled\":false,\"order\":4},"
                          "{\"content\":\"w\",\"enabled\":true,\"order\":9}]");
        // The "x" with order 7 stands earlier in the file, but the one with order 2 is changed. It
        // keeps its enabled flag and its order, and the file comes out sorted.
        QTest::newRow("updated once")
            << QStringLiteral("update")
            << QByteArray("[{\"content\":\"y\",\"enabled\":true,\"order\":0},"
                          "{\"content\":\"x2\",\"enabled\":true,\"order\":2},"
                          "{\"content\":\"z\",\"enabled\":false,\"order\":4},"
                          "{\"content\":\"x\",\"enabled\":false,\"order\":7},"
                          "{\"content\":\"w\",\"enabled\":true,\"order\":9}]");
        // The "x" with order 2 goes off and the one with order 7 was off already. Picking the
        // wrong one would leave an enabled "x" behind.
        QTest::newRow("switched once")
            << QStringLiteral("switch")
            << QByteArray("[{\"content\":\"y\",\"enabled\":true,\"order\":0},"
                          "{\"content\":\"x\",\"enabled\":false,\"order\":2},"
                          "{\"content\":\"z\",\"enabled\":false,\"order\":4},"
                          "{\"content\":\"x\",\"enabled\":false,\"order\":7},"
                          "{\"content\":\"w\",\"enabled\":true,\"order\":9}]");
    }
    void sharedContent()
    {
        QFETCH(QString, change);
        QFETCH(QByteArray, expected);
        writeMemoryFile(kShared);
        const QString x = QStringLiteral("x");
        MemoryChangeResult result;
        // The changes are called directly, not through runChange(), because they have to name "x"
        // and not "a".
        if (change == u"delete")
            result = test::wait(m_memory.deleteMemory(kChat, x));
        else if (change == u"update")
            result = test::wait(m_memory.updateMemory(kChat, x, QStringLiteral("x2")));
        else
            result = test::wait(m_memory.updateMemoryEnabled(kChat, x, false));
        QVERIFY(result.written);
        QCOMPARE(storedFile(), Record::parse(expected.constData()));
    }

    void reorder_data()
    {
        QTest::addColumn<QStringList>("contents");
        QTest::addColumn<QByteArray>("expected"); // empty: the file stays as it was
        // The given list replaces the stored one: "z" and "w" are renumbered from 0 with their
        // flags kept, and "y" and both "x", which it does not name, are removed.
        QTest::newRow("disabled 4 and enabled 9, others left out")
            << QStringList{QStringLiteral("z"), QStringLiteral("w")}
            << QByteArray("[{\"content\":\"z\",\"enabled\":false,\"order\":0},"
                          "{\"content\":\"w\",\"enabled\":true,\"order\":1}]");
        // Each mention takes the next unused match in ascending order. The first "x" is the
        // enabled one with order 2 and becomes 0, the second is the disabled one with order 7 and
        // becomes 2.
        QTest::newRow("a shared content keeps both flags")
            << QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("x")}
            << QByteArray("[{\"content\":\"x\",\"enabled\":true,\"order\":0},"
                          "{\"content\":\"y\",\"enabled\":true,\"order\":1},"
                          "{\"content\":\"x\",\"enabled\":false,\"order\":2}]");
        // "y" would match, but one unknown content refuses the whole list, so a list that no
        // longer fits the file removes nothing.
        QTest::newRow("an unmatched content writes nothing")
            << QStringList{QStringLiteral("y"), QStringLiteral("gone")} << QByteArray();
    }
    void reorder()
    {
        QFETCH(QStringList, contents);
        QFETCH(QByteArray, expected);
        writeMemoryFile(kShared);
        const MemoryChangeResult result = test::wait(m_memory.updateMemoryOrder(kChat, contents));
        QCOMPARE(result.written, !expected.isEmpty());
        if (expected.isEmpty()) {
            // Here an unmatched content is an error, while an edit, a switch or a delete without a
            // match answers no error.
            QVERIFY(!result.error.isEmpty());
            // Compared byte for byte, so even rewriting the same memories in sorted order would
            // fail.
            QCOMPARE(test::readFile(memoryFile()), kShared);
        } else {
            QCOMPARE(storedFile(), Record::parse(expected.constData()));
        }
    }

    // A content that no memory has changes nothing and is no failure.
    void unmatchedChangesWriteNothing()
    {
        writeMemoryFile(kShared);
        // runChange() looks for "a", and kShared holds just w, x, y and z. Reorder is left out
        // because it answers an error in this case.
        for (const QString &change : {QStringLiteral("update"), QStringLiteral("switch"),
                                      QStringLiteral("delete")}) {
            const MemoryChangeResult result = runChange(m_memory, change, kChat);
            // Written false with an empty error is how a caller tells "nothing matched" from
            // "failed".
            QVERIFY2(!result.written && result.error.isEmpty(), qPrintable(change));
        }
        QCOMPARE(test::readFile(memoryFile()), kShared);
    }

    void clearMemories()
    {
        // Without a file: nothing to do.
        const MemoryChangeResult none = test::wait(m_memory.clearMemories(kChat));
        QVERIFY(!none.written);
        QVERIFY(none.error.isEmpty());
        writeMemoryFile(kShared);
        QVERIFY(test::wait(m_memory.clearMemories(kChat)).written);
        // Clearing removes the file itself instead of leaving an empty array, and the read below
        // shows that a missing file counts as no memories.
        QVERIFY(!QFile::exists(memoryFile()));
        QVERIFY(test::wait(m_memory.getMemoryItems(kChat)).isEmpty());
    }

    // Only clearing and setting aside touch a truncated file; every other change leaves its
    // bytes and answers the failure.
    void changesOnATruncatedFile_data()
    {
        QTest::addColumn<QString>("change");
        // Leaves five rows: save, update, switch, reorder and delete.
        for (const QString &change : kChanges)
            if (change != u"clear" && change != u"set aside")
                QTest::newRow(qPrintable(change)) << change;
    }
    void changesOnATruncatedFile()
    {
        QFETCH(QString, change);
        // Cut off inside the second element. The first one is the "a" that runChange() asks for,
        // so the error comes from the damage and not from a missing match.
        const QByteArray damaged("[{\"content\":\"a\",\"enabled\":true,\"order\":0},{\"con");
        writeMemoryFile(damaged);
        const MemoryChangeResult result = runChange(m_memory, change, kChat);
        QVERIFY(!result.written);
        QVERIFY(!result.error.isEmpty());
        QCOMPARE(test::readFile(memoryFile()), damaged);
        const MemoryReadResult read = test::wait(m_memory.readMemoryItems(kChat));
        // readMemoryItems() tells a damaged file from an empty one. The item list alone would look
        // the same for both.
        QVERIFY(read.unreadable);
        QVERIFY(read.items.isEmpty());
    }

    void settingAnUnreadableFileAside()
    {
        const QByteArray damaged("[{\"content\":\"a\",\"order\":0},");
        // The clock is fixed, so the service sees this same millisecond when it builds the name of
        // the aside file.
        const qint64 ms = Clock::nowMs();
        const QString base = kChat + QStringLiteral(".json.unreadable-");
        // The first name is taken by an earlier aside file: the next millisecond is used.
        test::writeFile(memoryFile() + QStringLiteral(".unreadable-") + QString::number(ms),
                        "older");
        writeMemoryFile(damaged);

        const MemoryChangeResult result = test::wait(m_memory.setAsideUnreadable(kChat));
        QVERIFY(result.written);
        // The file is moved and not copied, which frees its name for a new start.
        QVERIFY(!QFile::exists(memoryFile()));
        const QString aside = memoryFile() + QStringLiteral(".unreadable-") +
                              QString::number(ms + 1);
        QCOMPARE(test::readFile(aside), damaged);
        // The earlier aside file is still there next to the new one, and nothing else is left in
        // the folder.
        QCOMPARE(memoryFolderEntries(),
                 (QStringList{base + QString::number(ms), base + QString::number(ms + 1)}));
        // The log names the file, which tells the user where the old contents went.
        QVERIFY(ThinkingLog::getLogsAsString().contains(base + QString::number(ms + 1)));

        const MemoryReadResult empty = test::wait(m_memory.readMemoryItems(kChat));
        // With the file out of the way the chat reads as one without memories, no longer as
        // damaged.
        QVERIFY(!empty.unreadable);
        // Saving, refused on a damaged file, works again and begins a new file with "fresh" alone.
        QVERIFY(test::wait(m_memory.saveMemory(kChat, {QStringLiteral("fresh")}, false)).saved);
        QCOMPARE(test::wait(m_memory.getMemories(kChat)), QStringList{QStringLiteral("fresh")});
        QCOMPARE(test::readFile(aside), damaged);
    }

    // A readable file, or none, is never moved.
    void settingAsideLeavesAReadableFile()
    {
        // Without a file there is nothing to move, so nothing counts as written.
        QVERIFY(!test::wait(m_memory.setAsideUnreadable(kChat)).written);
        writeMemoryFile(kShared);
        const MemoryChangeResult result = test::wait(m_memory.setAsideUnreadable(kChat));
        QVERIFY(!result.written);
        QCOMPARE(memoryFolderEntries(), QStringList{kChat + QStringLiteral(".json")});
    }

    // An id that names a file outside the folder is refused by every change; nothing is
    // written anywhere under the documents folder.
    void idsOutsideTheFolder_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("change");
        // Two ids times seven changes make 14 rows. The id is part of the row name, so the names
        // stay distinct.
        for (const QString &id : {QStringLiteral("a/b"), QStringLiteral("..")})
            for (const QString &change : kChanges)
                QTest::newRow(qPrintable(id + QLatin1Char(' ') + change)) << id << change;
    }
    void idsOutsideTheFolder()
    {
        QFETCH(QString, id);
        QFETCH(QString, change);
        const MemoryChangeResult result = runChange(m_memory, change, id);
        QVERIFY(!result.written);
        // A refused id always comes with an error here, even for changes that would be silent when
        // nothing matches.
        QVERIFY(!result.error.isEmpty());
        QVERIFY(test::wait(m_memory.readMemoryItems(id)).items.isEmpty());
        QVERIFY(memoryFolderEntries().isEmpty());
        // Writing "a/b" would need a folder "a", and memoryFolderEntries() lists files alone, so
        // the folder is checked separately.
        QVERIFY(!QFileInfo::exists(AppPaths::documentsSubdir(QStringLiteral("memories")) +
                                   QStringLiteral("/a")));
    }

    // Appends of one instance and switches of another, all asked for before any finished,
    // land one after another: nothing is lost and the last switch holds.
    void overlappingChangesOfTwoInstances()
    {
        // The switches need an existing memory to act on, and its order 0 makes the first appended
        // fact number 1.
        writeMemoryFile("[{\"content\":\"seed\",\"enabled\":true,\"order\":0}]");
        // Two separate services work on one chat, so the changes have to be lined up across
        // instances and not just within one.
        MemoryService engine;
        MemoryService page;
        // A QCoro task starts running when it is called. Keeping the tasks and waiting later puts
        // all 100 changes under way before the first is awaited.
        std::vector<QCoro::Task<MemorySaveResult>> saves;
        std::vector<QCoro::Task<MemoryChangeResult>> switches;
        for (int i = 1; i <= 50; ++i) {
            saves.push_back(engine.saveMemory(kChat, {QStringLiteral("fact %1").arg(i)}, false));
            // Odd rounds switch the seed off and even ones on. Round 50 is the last, so it must
            // end enabled.
            switches.push_back(page.updateMemoryEnabled(kChat, QStringLiteral("seed"), i % 2 == 0));
        }
        // Waiting for the saves first does not set the order of the writes: that follows the order
        // in which the changes were asked for.
        for (auto &save : saves)
            QVERIFY(test::wait(std::move(save)).saved);
        for (auto &change : switches)
            QVERIFY(test::wait(std::move(change)).written);

        const QList<MemoryItem> items = test::wait(m_memory.getMemoryItems(kChat));
        // The seed and 50 facts. A save or switch that wrote back an outdated list would lose
        // facts and lower this count.
        QCOMPARE(items.size(), 51);
        QCOMPARE(items.front(), (MemoryItem{QStringLiteral("seed"), true, 0}));
        // Fact i has order i, so the appends kept the order of the calls and no number was given
        // twice.
        for (int i = 1; i <= 50; ++i)
            QCOMPARE(items[i], (MemoryItem{QStringLiteral("fact %1").arg(i), true, i}));
    }
};

VANTI_REGISTER_TEST(TestMemoryService)
#include "tst_memoryservice.moc"
