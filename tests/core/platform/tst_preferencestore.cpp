/*
 * Exercises a preference store that keeps typed values in one JSON file, from plain round trips to
 * batched writes, failed writes and recovery of damaged files. Each test works on its own path
 * from init() and mostly proves what reached the disk by opening a second store on that path.
 * Immediate setters return whether the write succeeded, while the "Later" setters return a future
 * that is answered once the batch has been tried. Synchronous writes run under the allowance in
 * m_syncWrites, which two tests give up to use the worker alone. The end of the file adds a
 * child-process mode, which one test starts and kills in the middle of a write.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Intervals.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Worker.h"

#include <optional>

using namespace vanti;

class TestPreferenceStore : public QObject
{
    Q_OBJECT

    QString m_path;
    // These tests drive the store's synchronous writes themselves, on this thread.
    std::optional<DiskGuard::Allowed> m_syncWrites;

    // Gives an empty array for a file that cannot be opened as well as for an empty one, so two
    // equal reads do not by themselves prove that the files exist.
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Replaces the whole content behind the store's back. A failing check in here marks the test
    // as failed but returns only from this helper, so the calling test goes on.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    // Lists the files beside m_path that carry its name plus ".corrupt-". The paths are built from
    // the absolute folder so that they can be compared as text with recovery().damagedFile.
    QStringList damagedCopies() const
    {
        const QFileInfo info(m_path);
        QStringList out;
        for (const QString &name :
             QDir(info.absolutePath()).entryList({info.fileName() + ".corrupt-*"}, QDir::Files))
            out << info.absolutePath() + "/" + name;
        return out;
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() before every test function and every data row, so the counter gives
        // even the rows of one test separate files: prefs-1.json, prefs-2.json and so on.
        static int n = 0;
        m_path = AppPaths::configDir() + QStringLiteral("/prefs-%1.json").arg(++n);
        m_syncWrites.emplace("the store's own synchronous writes");
    }
    void cleanup()
    {
        test::resetGlobals();
        // Resetting an empty optional does nothing, so tests that already gave up the allowance
        // can end here as well.
        m_syncWrites.reset();
    }

    void roundTripsEveryType()
    {
        {
            // The inner scope closes this store before the next one opens, so the values below can
            // only come from the file.
            PreferenceStore store(m_path);
            QVERIFY(store.setString("s", QStringLiteral("héllo 你好")));
            QVERIFY(store.setBool("b", true));
            // Too large for 32 bits, so a value narrowed on its way to or from the file would
            // show.
            QVERIFY(store.setInt("i", 1234567890123LL));
            QVERIFY(store.setDouble("d", 1.0));
            // The empty string in the middle must survive; dropping it would shorten the list from
            // three entries to two.
            QVERIFY(store.setStringList("l", {"a", "", "c"}));
            QVERIFY(store.setStringList("empty", {}));
        }
        PreferenceStore store(m_path);
        QCOMPARE(store.getString("s"), QStringLiteral("héllo 你好"));
        QCOMPARE(store.getBool("b"), true);
        QCOMPARE(store.getInt("i"), 1234567890123LL);
        QCOMPARE(store.getDouble("d"), 1.0);
        QCOMPARE(store.getStringList("l"), QStringList({"a", "", "c"}));
        QCOMPARE(store.getStringList("empty"), QStringList());
        // Keys come back in the order they were first set, not sorted, and an empty list still
        // counts as a present key.
        QCOMPARE(store.keys(), QStringList({"s", "b", "i", "d", "l", "empty"}));
        // A double stays a double (1.0), not an integer.
        QVERIFY(!store.getInt("d"));
        QVERIFY(readAll(m_path).contains("1.0"));
    }

    void wrongKindsAndAbsentKeysGiveNullopt()
    {
        PreferenceStore store(m_path);
        store.setString("s", QStringLiteral("1"));
        // The text "1" is not converted to a number or a truth value: a getter answers only for
        // the kind that was stored.
        QVERIFY(!store.getInt("s"));
        QVERIFY(!store.getBool("s"));
        QVERIFY(!store.getString("missing"));
        QCOMPARE(store.string("missing", QStringLiteral("def")), QStringLiteral("def"));
        QCOMPARE(store.boolean("missing", true), true);
        store.setInt("i", 3);
        // The conversion goes one way: the integer 3 reads as 3.0, while roundTripsEveryType shows
        // that the double 1.0 does not read as an integer.
        QCOMPARE(store.getDouble("i"), 3.0); // integers read as doubles
    }

    void removeAndClearPersist()
    {
        {
            PreferenceStore store(m_path);
            store.setString("a", QStringLiteral("1"));
            store.setString("b", QStringLiteral("2"));
            store.remove("a");
        }
        {
            PreferenceStore store(m_path);
            QVERIFY(!store.contains("a"));
            QVERIFY(store.contains("b"));
            store.clear();
        }
        // A third store, opened after the second has closed, shows that the cleared state was
        // written too.
        QVERIFY(PreferenceStore(m_path).keys().isEmpty());
    }

    void fileIsOwnerOnly()
    {
        PreferenceStore store(m_path);
        store.setString("apiKey", QStringLiteral("secret"));
        const auto perms = QFile::permissions(m_path);
        QVERIFY(perms.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // Every permission bit for group and others; a single one left set on the file fails the
        // test, since the file can hold keys in plain text.
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QVERIFY((perms & others) == 0);
    }

    void notifiesChanges()
    {
        PreferenceStore store(m_path);
        QSignalSpy spy(&store, &PreferenceStore::changed);
        store.setBool("x", true);
        store.remove("x");
        store.remove("never-there");
        // One signal for setting x and one for removing it. Removing a key that was never there
        // changes nothing and is not announced.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("x"));
    }

    void interruptedWriteKeepsOldFile()
    {
        PreferenceStore store(m_path);
        store.setString("k", QStringLiteral("old"));
        const QByteArray before = readAll(m_path);

        // Applies to the next write only: the setBool() further down succeeds without anything
        // being switched back.
        AtomicFile::failNextWriteBeforeCommitForTests();
        QVERIFY(!store.setString("k", QStringLiteral("new")));
        QCOMPARE(readAll(m_path), before);
        // The two stores now disagree on purpose: the new one reads "old" from disk while the
        // first still holds "new" in memory.
        QCOMPARE(PreferenceStore(m_path).getString("k"), QStringLiteral("old"));
        // No temporary file is left behind in the folder, only the last good copy.
        const QStringList files = QDir(QFileInfo(m_path).absolutePath())
                                      .entryList({QFileInfo(m_path).fileName() + "*"}, QDir::Files);
        // entryList() sorts by name, so the file comes before its copy. The exact list makes any
        // leftover temporary file fail the test, and a pattern such as prefs-1.json* does not
        // catch prefs-10.json.
        QCOMPARE(files, (QStringList{QFileInfo(m_path).fileName(),
                                     QFileInfo(m_path).fileName() + ".last-good"}));

        // The value stays in memory and the next good write persists it.
        QCOMPARE(store.getString("k"), QStringLiteral("new"));
        // Setting another key is enough to save "k" as well, because a write carries the store's
        // whole state.
        QVERIFY(store.setBool("other", true));
        QCOMPARE(PreferenceStore(m_path).getString("k"), QStringLiteral("new"));
    }

    void killedWriterLeavesOldFile()
    {
        // A real crash: a child process starts rewriting the file and is killed mid-write.
        {
            PreferenceStore store(m_path);
            store.setString("k", QStringLiteral("old"));
        }
        const QByteArray before = readAll(m_path);
        QProcess child;
        // The child is this same test program; the --crash-writer argument leads it to
        // crashWriter() at the end of the file instead of the tests.
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--crash-writer"), m_path});
        child.start();
        QVERIFY(child.waitForStarted());
        // It says when it is mid-write; a sanitized process can take most of a minute to
        // start on a busy machine.
        QVERIFY(child.waitForReadyRead(120'000));
        // The child gets no chance to clean up or commit. This has to happen within the 30 seconds
        // it sleeps, or it would replace the file.
        child.kill();
        // The child must be gone before the file is compared, or it could still be changing the
        // folder.
        child.waitForFinished();
        QCOMPARE(readAll(m_path), before);
        QCOMPARE(PreferenceStore(m_path).getString("k"), QStringLiteral("old"));
    }

    void corruptFileIsKeptAsideAndDefaultsUsed_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"a\": \"b");
        // Valid JSON, but preferences need an object at the top, so it is treated as damaged like
        // unreadable text.
        QTest::newRow("not an object") << QByteArray("[1,2,3]");
        // The length is given because the first byte is zero; taken as a C string, the content
        // would be empty.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02", 3);
    }
    void corruptFileIsKeptAsideAndDefaultsUsed()
    {
        QFETCH(QByteArray, content);
        {
            QFile f(m_path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Written directly, without any store, so there is no last good copy to fall back on
            // and the defaults are used.
            f.write(content);
        }
        // This must come before the store is constructed, since loading happens there. Qt Test
        // also fails the test if the announced warning never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("damaged"));
        PreferenceStore store(m_path);
        QVERIFY(store.recoveredFromCorruptFile());
        QVERIFY(store.keys().isEmpty());
        const QFileInfo info(m_path);
        const QStringList aside =
            QDir(info.absolutePath()).entryList({info.fileName() + ".corrupt-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(info.absolutePath() + "/" + aside.first()), content);
        // The store works from defaults and writes a good file again.
        QVERIFY(store.setString("a", QStringLiteral("b")));
        QCOMPARE(PreferenceStore(m_path).getString("a"), QStringLiteral("b"));
    }

    void batchedWritesCoalesceIntoOneFileWrite()
    {
        PreferenceStore store(m_path);
        store.setBatchInterval(50);
        QSignalSpy changed(&store, &PreferenceStore::changed);
        QFuture<bool> last;
        // The i-th value is i letters long, so a length of 100 identifies the last one. Only the
        // last future is kept, as all the changes share one batch.
        for (int i = 1; i <= 100; ++i)
            last = store.setStringLater("draft", QString(i, QLatin1Char('x')));
        // In memory at once, on disk not yet.
        QCOMPARE(store.string("draft").size(), 100);
        // Listeners hear of all 100 changes, though they lead to a single file write.
        QCOMPARE(changed.count(), 100);
        QCOMPARE(store.fileWrites(), 0);
        QVERIFY(!QFile::exists(m_path));
        QTRY_VERIFY(last.isFinished());
        QCOMPARE(last.result(), true);
        QCOMPARE(store.fileWrites(), 1);
        QVERIFY(!store.hasPendingWrites());
        QCOMPARE(PreferenceStore(m_path).string("draft").size(), 100);
        QVERIFY((QFile::permissions(m_path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) == 0);
    }

    // Every way a value changes gives its key a revision never seen before; reads keep it.
    void revisionFollowsEveryChange_data()
    {
        // The number selects the case in the switch of the test function, so a new row needs a new
        // case there.
        QTest::addColumn<int>("how");
        QTest::newRow("set") << 0;
        QTest::newRow("set later") << 1;
        QTest::newRow("set later, same text") << 2;
        QTest::newRow("prepared") << 3;
        QTest::newRow("remove") << 4;
        QTest::newRow("clear") << 5;
        QTest::newRow("reload") << 6;
        QTest::newRow("another store of the same file") << 7;
    }
    void revisionFollowsEveryChange()
    {
        QFETCH(int, how);
        PreferenceStore store(m_path);
        // Zero stands for an absent key, which is why a stored value must never have it as its
        // revision.
        QCOMPARE(store.revision("k"), quint64(0));
        QVERIFY(store.setString("k", "one"));
        const quint64 before = store.revision("k");
        QVERIFY(before != 0);
        QCOMPARE(store.string("k"), QStringLiteral("one"));
        // Taking the prepared form is a read like string(), so the revision must be the same
        // afterwards.
        QVERIFY(store.prepared("k"));
        QCOMPARE(store.revision("k"), before);
        QVERIFY(store.setString("other", "x"));
        QCOMPARE(store.revision("k"), before); // another key's change is not this key's
        quint64 after = 0;
        switch (how) {
        case 0:
            store.setString("k", "two");
            break;
        case 1:
            store.setStringLater("k", "two");
            break;
        case 2:
            // Setting the text it already has still counts as a change: the revision tells that a
            // write took place, not that the text differs.
            store.setStringLater("k", "one");
            break;
        case 3:
            store.setPreparedLater(PreferenceStore::prepareString("k", "two"));
            break;
        case 4:
            store.remove("k");
            break;
        case 5:
            store.clear();
            break;
        case 6:
            store.reload();
            break;
        case 7:
            // A second store loads the same unchanged value yet gives it another number, so a
            // revision from one store cannot be mistaken for one from another.
            after = PreferenceStore(m_path).revision("k");
            QVERIFY(after != 0);
            break;
        }
        // Case 7 has already taken its number from the other store; the first store's own revision
        // has not moved and would fail the next check.
        if (how != 7)
            after = store.revision("k");
        QVERIFY(after != before);
        // A key that is gone reads as 0 again, the same as one that was never set.
        if (how == 4 || how == 5)
            QCOMPARE(after, quint64(0));
        QVERIFY(store.flush());
    }

    // A value prepared off the store's thread is stored, written and read back as the same
    // text set directly would be, and it takes its place among batched writes in order.
    void preparedValueIsStoredAsTheSameText()
    {
        // The text mixes a non-ASCII character, quotes, backslashes and a raw tab, so each kind of
        // escaping has to agree between the two ways of storing it.
        const QString text = QStringLiteral("[{\"name\": \"Lin \u6797\\n\\\"quoted\\\"\"}, \"\t\"]");
        // This store writes the same text in the ordinary way to its own file, which serves as the
        // reference for the byte comparisons below.
        PreferenceStore direct(m_path + ".direct");
        QVERIFY(direct.setString("list", text));
        PreferenceStore::Prepared prepared;
        auto preparing = worker::run(
            [text] { return PreferenceStore::prepareString("list", text.toStdString()); });
        prepared = test::wait(std::move(preparing));
        PreferenceStore store(m_path);
        store.setBatchInterval(50);
        QSignalSpy changed(&store, &PreferenceStore::changed);
        store.setStringLater("list", "older");
        // Set after "older" in the same batch, so it must win. Both changes are announced, but
        // they make one file write.
        QFuture<bool> written = store.setPreparedLater(std::move(prepared));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(store.string("list"), text);
        QVERIFY(test::written(written));
        QCOMPARE(store.fileWrites(), 1);
        // Comparing the files byte for byte also covers escaping and layout, which comparing the
        // values read back would not show.
        QCOMPARE(readAll(m_path), readAll(m_path + ".direct"));
        QCOMPARE(PreferenceStore(m_path).string("list"), text);
        // The value as it stands, with its line, puts it back exactly.
        const std::optional<PreferenceStore::Prepared> current = store.prepared("list");
        QVERIFY(current);
        store.setStringLater("list", "newer");
        // Goes in after "newer" and replaces it, so the file ends up equal to the reference again.
        store.setPreparedLater(*current);
        QVERIFY(store.flush());
        QCOMPARE(readAll(m_path), readAll(m_path + ".direct"));
        QVERIFY(!store.prepared("absent"));
    }

    void immediateWriteCarriesPendingBatch()
    {
        PreferenceStore store(m_path);
        // A minute is far longer than the test runs, so the batch timer cannot be what writes the
        // file.
        store.setBatchInterval(60'000);
        QFuture<bool> later = store.setIntLater("a", 1);
        store.setBoolLater("b", true);
        QVERIFY(store.setString("c", QStringLiteral("now")));
        // One write holds a, b and c: the immediate one took the two waiting changes along.
        QCOMPARE(store.fileWrites(), 1);
        // Checked without waiting in the event loop: the immediate write must have answered the
        // batched caller before setString() returned.
        QVERIFY(later.isFinished());
        QCOMPARE(later.result(), true);
        PreferenceStore reread(m_path);
        QCOMPARE(reread.getInt("a"), 1);
        QCOMPARE(reread.getBool("b"), true);
        QCOMPARE(reread.getString("c"), QStringLiteral("now"));
        QCOMPARE(reread.keys(), QStringList({"a", "b", "c"}));
    }

    void refusedBatchedWriteReachesTheCaller()
    {
        // The file's folder is a plain file: every write is refused.
        const QString blocker = QFileInfo(m_path).absolutePath() + QStringLiteral("/blocker");
        {
            QFile f(blocker);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // "blocker" is a file, so nothing can be created beneath it. Opening the store still
        // works, as a missing file is a fresh start.
        PreferenceStore store(blocker + QStringLiteral("/prefs.json"));
        store.setBatchInterval(10);
        QFuture<bool> written = store.setStringLater("k", QStringLiteral("v"));
        QTRY_VERIFY(written.isFinished());
        QCOMPARE(written.result(), false);
        // The value stays in memory, still pending; an immediate write says so as well.
        QCOMPARE(store.getString("k"), QStringLiteral("v"));
        QVERIFY(store.hasPendingWrites());
        // A flush tries the pending value again and reports the refusal, as the folder is still
        // unusable.
        QVERIFY(!store.flush());
        QVERIFY(!store.setBool("other", true));
    }

    void failedBatchIsWrittenByTheNextWrite()
    {
        PreferenceStore store(m_path);
        store.setBatchInterval(10);
        AtomicFile::failNextWriteBeforeCommitForTests();
        QFuture<bool> first = store.setStringLater("k", QStringLiteral("v1"));
        QTRY_VERIFY(first.isFinished());
        QCOMPARE(first.result(), false);
        // The caller has its answer, false, but the change stays pending so that a later write can
        // still save it.
        QVERIFY(store.hasPendingWrites());
        // A retry of the same state is not mistaken for a stale one.
        QVERIFY(store.flush());
        QCOMPARE(PreferenceStore(m_path).getString("k"), QStringLiteral("v1"));
    }

    void newChangeAfterAFailureIsTriedWithoutWaitingForTheRetry()
    {
        // A failed batch waits long before it is tried again on its own; a change the user
        // makes meanwhile is tried at the batch's pace, so its outcome is told at once.
        Intervals slowRetry = Intervals::current();
        // Ten minutes, or 600,000 ms: if the second change waited for this retry, the check on its
        // future would time out.
        slowRetry.preferenceRetryMs = 10 * 60 * 1000;
        // Set before the store is created, so the long delay is in force from its first write.
        Intervals::set(slowRetry);
        PreferenceStore store(m_path);
        store.setBatchInterval(10);
        AtomicFile::failNextWriteBeforeCommitForTests();
        QFuture<bool> first = store.setStringLater("k", QStringLiteral("v1"));
        QTRY_VERIFY(first.isFinished());
        QCOMPARE(first.result(), false);
        QFuture<bool> second = store.setStringLater("k", QStringLiteral("v2"));
        QTRY_VERIFY(second.isFinished());
        QCOMPARE(second.result(), true);
        QVERIFY(!store.hasPendingWrites());
        QCOMPARE(PreferenceStore(m_path).getString("k"), QStringLiteral("v2"));
    }

    void aWriteInFlightAnswersItsCallersWhenTheStoreCloses()
    {
        // The worker writes the file, but its report would reach the store through the event
        // loop, which does not run before the store closes: the callers get their answer all
        // the same, never a future without a result.
        QFuture<bool> later;
        // Both futures are declared outside the block because they are read after the store is
        // gone.
        QFuture<bool> flushed;
        {
            PreferenceStore store(m_path);
            later = store.setStringLater("k", QStringLiteral("v"));
            // Starts the write, and the block ends straight after it, so closing the store has to
            // deal with a write that may still be running.
            flushed = store.flushAsync();
        }
        for (const QFuture<bool> &future : {later, flushed}) {
            // A plain check, not one that waits: the answer must be there as soon as the
            // destructor has returned.
            QVERIFY(future.isFinished());
            // A promise dropped without an answer leaves its future cancelled, finished but with
            // no result to read, so this is checked before result().
            QVERIFY(!future.isCanceled());
            QCOMPARE(future.result(), true);
        }
        QCOMPARE(PreferenceStore(m_path).getString("k"), QStringLiteral("v"));
    }

    void destroyingTheStoreWritesWhatIsPending()
    {
        {
            PreferenceStore store(m_path);
            // With a minute to go on the timer, only the destructor can write the value.
            store.setBatchInterval(60'000);
            store.setStringLater("k", QStringLiteral("kept"));
            // Removing a key that does not exist must not disturb the value waiting in the same
            // batch.
            store.removeLater("never");
        }
        QCOMPARE(PreferenceStore(m_path).getString("k"), QStringLiteral("kept"));
    }

    void damagedFileIsReplacedByItsLastGoodCopy_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::newRow("truncated") << QByteArray("{\"role_configs\": \"[");
        QTest::newRow("not an object") << QByteArray("\"text\"");
        // A file of zero bytes counts as damaged, unlike a missing file, which
        // lastGoodCopyFollowsTheFile shows to be a fresh start.
        QTest::newRow("empty") << QByteArray();
    }
    void damagedFileIsReplacedByItsLastGoodCopy()
    {
        QFETCH(QByteArray, damage);
        {
            PreferenceStore store(m_path);
            QVERIFY(store.setString("role_configs", QStringLiteral("[{\"id\":\"r1\"}]")));
            QVERIFY(store.setString("k", QStringLiteral("v")));
        }
        // The copy must match before the damage is done; otherwise the recovery below would have
        // nothing sound to read.
        QCOMPARE(readAll(m_path + ".last-good"), readAll(m_path));
        writeFile(m_path, damage);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("damaged.*last good copy is used"));
        PreferenceStore store(m_path);
        QCOMPARE(store.recovery().kind, PreferenceStore::Recovery::FromLastGood);
        QCOMPARE(store.getString("role_configs"), QStringLiteral("[{\"id\":\"r1\"}]"));
        QCOMPARE(store.getString("k"), QStringLiteral("v"));
        // The damaged file is kept aside, where the user is told it is.
        QCOMPARE(damagedCopies(), QStringList{store.recovery().damagedFile});
        QCOMPARE(readAll(store.recovery().damagedFile), damage);
        // A good file is back without any change made: the next start has nothing to recover.
        QTRY_VERIFY(!store.hasPendingWrites());
        const PreferenceStore reopened(m_path);
        QCOMPARE(reopened.recovery().kind, PreferenceStore::Recovery::None);
        QCOMPARE(reopened.getString("k"), QStringLiteral("v"));
    }

    void bothDamagedStartsFromDefaults()
    {
        writeFile(m_path, "{\"a\": ");
        // Valid JSON but not an object, so the copy is held to the same rule as the file itself.
        writeFile(m_path + ".last-good", "[]");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("damaged.*defaults are used"));
        PreferenceStore store(m_path);
        QCOMPARE(store.recovery().kind, PreferenceStore::Recovery::Defaults);
        QVERIFY(store.keys().isEmpty());
        // What is kept aside is the content of the main file, not that of its copy.
        QCOMPARE(readAll(store.recovery().damagedFile), QByteArray("{\"a\": "));
    }

    void lastGoodCopyFollowsTheFile()
    {
        // A file written by hand (or by an older version) gets its copy when it is read at start.
        writeFile(m_path, "{\n\t\"k\": \"hand\"\n}\n");
        {
            PreferenceStore store(m_path);
            QCOMPARE(store.recovery().kind, PreferenceStore::Recovery::None);
            // The copy of a file found at start is not promised to exist when the constructor
            // returns, so this waits for it.
            QTRY_COMPARE(readAll(m_path + ".last-good"), readAll(m_path));
            // And after each write.
            store.setBatchInterval(10);
            QFuture<bool> written = store.setStringLater("k", QStringLiteral("batched"));
            QTRY_VERIFY(written.isFinished());
            QVERIFY(written.result());
        }
        QVERIFY(readAll(m_path + ".last-good").contains("batched"));
        QCOMPARE(readAll(m_path + ".last-good"), readAll(m_path));
        // A missing file is a fresh start, not a damaged one: the copy is not taken.
        QVERIFY(QFile::remove(m_path));
        // Only the main file was removed; the last good copy still holds "k", and the next check
        // shows that it is not brought back.
        QCOMPARE(PreferenceStore(m_path).recovery().kind, PreferenceStore::Recovery::None);
        QVERIFY(!PreferenceStore(m_path).contains("k"));
    }

    void flushAsyncWritesAtOnceOnTheWorker()
    {
        // From here on this thread no longer holds the allowance for synchronous writes, so the
        // store has to write through the worker.
        m_syncWrites.reset();
        PreferenceStore store(m_path);
        store.setBatchInterval(60'000);
        store.setStringLater("draft", QStringLiteral("sent"));
        QFuture<bool> written = store.flushAsync();
        QTRY_VERIFY(written.isFinished());
        QVERIFY(written.result());
        QCOMPARE(store.fileWrites(), 1);
        QCOMPARE(PreferenceStore(m_path).getString("draft"), QStringLiteral("sent"));
        // Nothing pending: nothing written.
        QVERIFY(store.flushAsync().isFinished());
        QCOMPARE(store.fileWrites(), 1);
    }

    void asideCopiesAreWrittenBeforeTheFile()
    {
        m_syncWrites.reset();
        // The test never creates this folder, so writing the first aside copy has to create it.
        const QString folder = QFileInfo(m_path).absolutePath() + QStringLiteral("/aside-%1")
                                                                      .arg(QFileInfo(m_path).baseName());
        PreferenceStore store(m_path);
        store.setStringLater("k", QStringLiteral("old"));
        QVERIFY(test::written(store.flushAsync()));
        // Two copies of one name in one write: neither replaces the other.
        store.keepAsideBeforeNextWrite(folder + "/k.txt", "old one");
        store.keepAsideBeforeNextWrite(folder + "/k.txt", "old two");
        store.setStringLater("k", QStringLiteral("new"));
        QVERIFY(test::written(store.flushAsync()));
        QCOMPARE(readAll(folder + "/k.txt"), QByteArray("old one"));
        // The first copy took k.txt, so the second gets a number before the extension and both
        // texts survive.
        QCOMPARE(readAll(folder + "/k-1.txt"), QByteArray("old two"));
        QCOMPARE(PreferenceStore(m_path).getString("k"), QStringLiteral("new"));

        // A copy that cannot be written keeps the file as it was.
        writeFile(folder + "/blocker", "");
        // The parent "blocker" is a plain file, so this copy cannot be created.
        store.keepAsideBeforeNextWrite(folder + "/blocker/k.txt", "old");
        store.setStringLater("k", QStringLiteral("newer"));
        QVERIFY(!test::written(store.flushAsync()));
        // The copy comes first, so when it fails the file is not touched: it still says "new", not
        // "newer".
        QCOMPARE(PreferenceStore(m_path).getString("k"), QStringLiteral("new"));
    }

    void instanceLivesInConfigFolder()
    {
        PreferenceStore &store = PreferenceStore::instance();
        QCOMPARE(store.filePath(), AppPaths::configDir() + "/preferences.json");
        QVERIFY(store.filePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    }
};

// Child-process mode for killedWriterLeavesOldFile: rewrite the file slowly with a large body.
static int crashWriter(const QString &path)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so killing
    // the process before that leaves the target as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(QByteArray(1 << 20, 'x'));
    // Hands the megabyte to the system, so that the temporary file really has content when the
    // parent is told.
    file.flush();
    fputs("mid-write\n", stdout);
    // Output to a pipe is held back in a buffer; without this the parent would not see the line
    // before the sleep ends.
    fflush(stdout);
    // Gives the parent 30 seconds to kill the process. If it does not, commit() replaces the
    // preferences with a body of x's and the parent's comparison fails.
    QThread::sleep(30);
    file.commit();
    return 0;
}

namespace {
// The variable exists for its initialiser, which registers the mode during start-up, before the
// arguments are looked at; nothing reads its value.
[[maybe_unused]] const bool crashWriterMode =
    vanti::test::registerChildMode("--crash-writer", [](int argc, char **argv) {
        // The program name, the flag and the path make three; exit code 2 tells wrong arguments
        // from the 1 of a file that cannot be opened.
        if (argc != 3)
            return 2;
        QCoreApplication app(argc, argv);
        return crashWriter(QString::fromLocal8Bit(argv[2]));
    });
} // namespace

VANTI_REGISTER_TEST(TestPreferenceStore)
#include "tst_preferencestore.moc"
