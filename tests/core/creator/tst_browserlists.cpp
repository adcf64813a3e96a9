// The image browser's stored lists: the defaults for a first start, what a stored value gives,
// and the rule by which visits enter the history.
#include "tests/support/TestMain.h"

#include "core/creator/BrowserLists.h"
#include "core/platform/Clock.h"
#include "core/platform/PreferenceStore.h"
#include "tests/support/ShellFixture.h"

using namespace vanti;

namespace {
// Checks BrowserLists, which keeps bookmarks and history as JSON texts in the preferences and
// works on them as lists of records with url, title and timestamp. The load functions turn a
// stored text into such a list, saveHistory() writes one back, and recordVisit() changes a list in
// memory. Each test gets its own ShellFixture for the preferences and a fixed clock, so expected
// timestamps can be compared exactly. The helper below reduces a list to its addresses for
// comparing their order.
QStringList urls(const QList<Record> &list)
{
    QStringList out;
    for (const Record &r : list)
        out << json::getString(r, "url");
    return out;
}
} // namespace

class TestBrowserLists : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::ShellFixture> m_shell;
    PreferenceStore &prefs() { return *m_shell->prefs; }

private Q_SLOTS:
    void init()
    {
        m_shell = std::make_unique<test::ShellFixture>();
        Clock::setFixed(QDateTime(QDate(2026, 3, 7), QTime(9, 5)));
    }
    void cleanup()
    {
        // The fixed time is set through a static call and not held by this object, so it has to be
        // undone here or it would outlast the test.
        Clock::reset();
        m_shell.reset();
    }

    void absentBookmarksGiveTheDefaultsStoredAtOnce()
    {
        const QList<Record> list = BrowserLists::loadBookmarks(prefs());
        QCOMPARE(list.size(), 10);
        QCOMPARE(json::getString(list[0], "title"), QStringLiteral("Pixiv 插画"));
        QVERIFY(json::getString(list[0], "url").startsWith("https://"));
        QVERIFY(json::getString(list[0], "url").endsWith("/illustration"));
        QCOMPARE(json::getString(list[4], "title"), QStringLiteral("Civitai Images"));
        QCOMPARE(json::getString(list[9], "title"), QStringLiteral("Risuai"));
        for (const Record &r : list) {
            QCOMPARE(json::getInt(r, "timestamp"), Clock::nowMs());
            // The saved text follows this key order, which savedListsAreWrittenWhole() expects
            // letter by letter. Sorted keys would start with "timestamp".
            QCOMPARE(r.begin().key(), std::string("url")); // url, title, timestamp
        }
        const auto stored = json::tryParse(prefs().string(BrowserLists::bookmarksKey));
        QVERIFY(stored && stored->is_array());
        // Loading alone has written the defaults; no save call was made.
        QCOMPARE(*stored, BrowserLists::toJson(list));

        // The next start reads what was stored.
        QCOMPARE(BrowserLists::loadBookmarks(prefs()), list);
    }

    void storedValues_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("count");
        // An empty list counts as a stored value. The defaults come when the key is absent, so
        // bookmarks that were all removed do not return.
        QTest::newRow("empty list stays empty") << "[]" << 0;
        QTest::newRow("not JSON") << "{" << 0;
        // Valid JSON, but an object instead of a list, so it gives no entries.
        QTest::newRow("an object") << "{\"url\":\"x\"}" << 0;
        QTest::newRow("one entry") << "[{\"url\":\"https://a.b\",\"title\":\"A\",\"timestamp\":1}]" << 1;
    }
    void storedValues()
    {
        QFETCH(QString, stored);
        QFETCH(int, count);
        prefs().setStringLater(BrowserLists::bookmarksKey, stored);
        prefs().setStringLater(BrowserLists::historyKey, stored);
        QCOMPARE(BrowserLists::loadBookmarks(prefs()).size(), count);
        QCOMPARE(BrowserLists::loadHistory(prefs()).size(), count);
        // Whatever was there stays: no defaults over an unreadable value.
        QCOMPARE(prefs().string(BrowserLists::bookmarksKey), stored);
    }

    void absentHistoryIsEmpty()
    {
        QVERIFY(BrowserLists::loadHistory(prefs()).isEmpty());
        // Unlike the bookmarks, a missing history is not written when loaded.
        QVERIFY(!prefs().contains(BrowserLists::historyKey));
    }

    void importPresetsFollowTheDefaults()
    {
        const QList<Record> defaults = BrowserLists::defaultBookmarks();
        const QList<Record> presets = BrowserLists::importPresets();
        QCOMPARE(presets.size(), 8);
        // The presets are not simply the first eight defaults: 0 to 5 agree, preset 6 takes the
        // address of default 7 with its own expected title, and preset 7 equals default 8. Default
        // 6 is passed over.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(presets[i], defaults[i]);
        QCOMPARE(json::getString(presets[6], "url"), json::getString(defaults[7], "url"));
        QCOMPARE(json::getString(presets[6], "title"), QStringLiteral("Pygmalion"));
        QCOMPARE(presets[7], defaults[8]);
    }

    void visits_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("visited");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("new address on top") << QStringList{"https://a", "https://b"}
                                            << "https://c"
                                            << QStringList{"https://c", "https://a", "https://b"};
        // The repeated address is moved, not doubled: three entries stay three.
        QTest::newRow("repeat moves to the top")
            << QStringList{"https://a", "https://b", "https://c"} << "https://c"
            << QStringList{"https://c", "https://a", "https://b"};
        // Addresses are compared as plain text. Capitals in the host, which make no difference in
        // a URL, still give a second entry.
        QTest::newRow("exact text only") << QStringList{"https://a/"} << "https://A/"
                                         << QStringList{"https://A/", "https://a/"};
        QTest::newRow("into an empty list") << QStringList{} << "https://a"
                                            << QStringList{"https://a"};
    }
    void visits()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, visited);
        QFETCH(QStringList, after);
        QList<Record> history;
        for (const QString &url : before)
            history << BrowserLists::entry(url, QStringLiteral("old"), 1);
        BrowserLists::recordVisit(history, visited, QStringLiteral("New title"), 42);
        QCOMPARE(urls(history), after);
        // A repeated address takes the new title and time too; its old entry is not merely moved
        // up.
        QCOMPARE(history.first(), BrowserLists::entry(visited, QStringLiteral("New title"), 42));
        for (int i = 1; i < history.size(); ++i)
            QCOMPARE(json::getInt(history[i], "timestamp"), 1);
    }

    void historyIsCapped()
    {
        QList<Record> history;
        // Fills the list to exactly the cap, with number 0 on top.
        for (int i = 0; i < BrowserLists::kHistoryCap; ++i)
            history << BrowserLists::entry(QStringLiteral("https://e/%1").arg(i), {}, i);
        BrowserLists::recordVisit(history, QStringLiteral("https://new"), {}, 9999);
        QCOMPARE(history.size(), BrowserLists::kHistoryCap);
        QCOMPARE(json::getString(history.first(), "url"), QStringLiteral("https://new"));
        // The new entry pushes out the last one. With a cap of 3, for example, e/0, e/1, e/2 would
        // become new, e/0, e/1, and the last number is 3 - 2 = 1.
        QCOMPARE(json::getString(history.last(), "url"),
                 QStringLiteral("https://e/%1").arg(BrowserLists::kHistoryCap - 2));
    }

    void savedListsAreWrittenWhole()
    {
        QList<Record> list{BrowserLists::entry("https://a", "A", 5)};
        BrowserLists::saveHistory(prefs(), list);
        // Compared as text, so another key order or added blanks would fail even though the JSON
        // means the same.
        const QString expected =
            QStringLiteral("[{\"url\":\"https://a\",\"title\":\"A\",\"timestamp\":5}]");
        QCOMPARE(prefs().string(BrowserLists::historyKey), expected);
        QCOMPARE(BrowserLists::loadHistory(prefs()), list);
    }
};

VANTI_REGISTER_TEST(TestBrowserLists)
#include "tst_browserlists.moc"
