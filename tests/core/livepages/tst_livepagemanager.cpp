/*
 * Runs LivePageManager against a real database at the default path. Before each test, init()
 * closes the shared database, removes its files, fixes the clock at m_now and builds a new storage
 * service and manager. The tests wait for each asynchronous result through test::wait and move
 * time by changing m_now. Where a wrong write could stay hidden behind the manager's answers,
 * rowCount() looks at the table itself.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include "core/livepages/LivePageManager.h"
#include "core/platform/Clock.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

using namespace vanti;

namespace {

// Only the slug and name vary between tests. The data definition is left unset, which
// createAndRead() expects to read back as nullopt.
LivePageManager::NewPage newPage(const char *slug, const char *name = "Page")
{
    LivePageManager::NewPage page;
    page.name = QString::fromUtf8(name);
    page.slug = QString::fromUtf8(slug);
    page.htmlCode = QStringLiteral("<p>hi</p>");
    page.icon = QStringLiteral("🎲");
    page.dataDemo = QStringLiteral("{\"a\":1}");
    return page;
}

} // namespace

class TestLivePageManager : public QObject
{
    Q_OBJECT

    QString m_path;
    // Declared before the manager, which is built from a reference to it: members are destroyed in
    // reverse order, so the storage goes last.
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<LivePageManager> m_manager;
    // The current time as the clock source reports it. Stored stamps are a thousandth of it, so
    // adding 5,000,000 here moves a stamp by 5000.
    qint64 m_now = 0;

    // Counts through a DbService of its own instead of asking the manager, so a second row with
    // the same slug would show even if a lookup returned just one.
    int rowCount()
    {
        DbService db;
        return test::countRowsOf(*test::wait(db.database()), "live_pages");
    }

private Q_SLOTS:
    void initTestCase() { m_path = DbService::getDatabasePath(); }

    void init()
    {
        // Closing comes before deleting, so that no connection from an earlier test goes on using
        // the removed files. Doing both here as well as in cleanup() also covers files left by a
        // run that was cut short.
        test::closeSharedDatabase(m_path);
        test::removeDatabaseFiles(m_path);
        m_now = 1'700'000'000'000'000;
        // The lambda reads the field on every call, so a test can advance time without setting the
        // source again.
        Clock::setSource([this] { return m_now; });
        m_storage = std::make_unique<StorageService>();
        m_manager = std::make_unique<LivePageManager>(*m_storage);
    }

    void cleanup()
    {
        // The manager goes before the storage it refers to, and both go before the database is
        // closed and its files are removed.
        m_manager.reset();
        m_storage.reset();
        test::closeSharedDatabase(m_path);
        test::removeDatabaseFiles(m_path);
        // rmdir removes a directory only if it is empty. The result is ignored, so finding none
        // there is fine.
        QDir().rmdir(m_path);
        test::resetGlobals();
    }

    void createAndRead()
    {
        QVERIFY(test::wait(m_manager->createLivePage(newPage("dice"))));
        const auto page = test::wait(m_manager->getLivePageBySlug(QStringLiteral("dice")));
        QVERIFY(page);
        // newPage() supplies no id, so this one was assigned during creation.
        QCOMPARE(page->id.size(), 36);
        QCOMPARE(page->createdAt, m_now / 1000);
        QCOMPARE(page->updatedAt, m_now / 1000);
        QCOMPARE(page->dataDefine, std::nullopt);
        QCOMPARE(page->icon, QStringLiteral("🎲"));
        const auto byId = test::wait(m_manager->getLivePageById(page->id));
        QVERIFY(byId);
        QCOMPARE(byId->toJson(), page->toJson());
        QCOMPARE(test::wait(m_manager->getLivePageById(QStringLiteral("nope"))), std::nullopt);
    }

    void createWithTakenSlugStoresNothing()
    {
        QVERIFY(test::wait(m_manager->createLivePage(newPage("dice", "First"))));
        QVERIFY(!test::wait(m_manager->createLivePage(newPage("dice", "Second"))));
        // The false result alone would not prove that nothing was written. The count rules out a
        // second row, and the name below rules out an overwritten first one.
        QCOMPARE(rowCount(), 1);
        QCOMPARE(test::wait(m_manager->getLivePageBySlug(QStringLiteral("dice")))->name,
                 QStringLiteral("First"));
    }

    void racingCreatesLeaveOneRecord()
    {
        // Both start before either has stored: the second must not replace the first.
        auto first = m_manager->createLivePage(newPage("a", "First"));
        auto second = m_manager->createLivePage(newPage("a", "Second"));
        const bool one = test::wait(std::move(first));
        const bool two = test::wait(std::move(second));
        // Exactly one create may succeed, but the test does not fix which: 1 + 0 and 0 + 1 both
        // pass.
        QCOMPARE(int(one) + int(two), 1);
        QCOMPARE(rowCount(), 1);
    }

    void updateKeepsCreationAndStampsNow()
    {
        QVERIFY(test::wait(m_manager->createLivePage(newPage("dice"))));
        LivePageConfig page = *test::wait(m_manager->getLivePageBySlug(QStringLiteral("dice")));
        const qint64 created = page.createdAt;
        // The page passed to the update still carries its old updatedAt, so the later stamp
        // checked below can only come from the manager.
        m_now += 5'000'000;
        page.name = QStringLiteral("Renamed");
        QVERIFY(test::wait(m_manager->updateLivePage(page)));
        const LivePageConfig stored = *test::wait(m_manager->getLivePageById(page.id));
        QCOMPARE(stored.name, QStringLiteral("Renamed"));
        QCOMPARE(stored.createdAt, created);
        QCOMPARE(stored.updatedAt, created + 5000);
    }

    void updateTakingAnotherSlugChangesNothing()
    {
        QVERIFY(test::wait(m_manager->createLivePage(newPage("a", "A"))));
        QVERIFY(test::wait(m_manager->createLivePage(newPage("b", "B"))));
        const QList<LivePageConfig> before = test::wait(m_manager->getAllLivePages());
        LivePageConfig b = *test::wait(m_manager->getLivePageBySlug(QStringLiteral("b")));
        b.slug = QStringLiteral("a");
        // The name changes along with the slug, so an update that was refused only in part would
        // show in the comparison.
        b.name = QStringLiteral("B as A");
        // Moves the stamp by 1 (1000 / 1000), enough for a touched updatedAt to make the JSON
        // differ.
        m_now += 1000;
        QVERIFY(!test::wait(m_manager->updateLivePage(b)));
        const QList<LivePageConfig> after = test::wait(m_manager->getAllLivePages());
        QCOMPARE(after.size(), 2);
        // Pages are compared by position, so both listings must also come in the same order,
        // although the two pages share one creation time.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(after[i].toJson(), before[i].toJson());
    }

    void deleteOfUnknownIdSucceeds()
    {
        // Success means that the page is absent afterwards, not that a row was removed.
        QVERIFY(test::wait(m_manager->deleteLivePage(QStringLiteral("unknown"))));
        QVERIFY(test::wait(m_manager->createLivePage(newPage("a"))));
        const QString id = test::wait(m_manager->getLivePageBySlug(QStringLiteral("a")))->id;
        QVERIFY(test::wait(m_manager->deleteLivePage(id)));
        QCOMPARE(rowCount(), 0);
    }

    void validSlug_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<bool>("valid");
        QTest::newRow("hyphen") << "status-panel" << true;
        QTest::newRow("underscore, digits") << "task_list2" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("upper case") << "Status" << false;
        QTest::newRow("blank") << "a b" << false;
        QTest::newRow("dot") << "a.b" << false;
        QTest::newRow("CJK") << "页面" << false;
        // In a Perl-style pattern, a closing $ also matches before a final line break. This row
        // catches a check that is not tied to the very end of the text.
        QTest::newRow("trailing line break") << "ab\n" << false;
        QTest::newRow("separator") << "../x" << false;
    }
    void validSlug()
    {
        QFETCH(QString, slug);
        QFETCH(bool, valid);
        QCOMPARE(LivePageManager::isValidSlug(slug), valid);
    }

    void slugAvailability()
    {
        // An invalid form is answered without opening the database.
        QVERIFY(!test::wait(m_manager->isSlugAvailable(QStringLiteral("Status"))));
        // init() closed the shared database, so finding none here also shows that building the
        // storage and the manager opens nothing.
        QVERIFY(!Database::findShared(m_path));

        QVERIFY(test::wait(m_manager->isSlugAvailable(QStringLiteral("a"))));
        QVERIFY(test::wait(m_manager->createLivePage(newPage("a"))));
        const QString id = test::wait(m_manager->getLivePageBySlug(QStringLiteral("a")))->id;
        QVERIFY(!test::wait(m_manager->isSlugAvailable(QStringLiteral("a"))));
        // With a page's own id passed along, its slug counts as available, so an edited page can
        // keep the slug it has.
        QVERIFY(test::wait(m_manager->isSlugAvailable(QStringLiteral("a"), id)));
    }

    void unopenableDatabaseGivesNeutralResults()
    {
        // The file must be in place before the first manager call, while the database is still
        // unopened.
        test::writeFile(m_path, QByteArray(4096, 'x'));
        QVERIFY(test::wait(m_manager->getAllLivePages()).isEmpty());
        QVERIFY(!test::wait(m_manager->createLivePage(newPage("a"))));
        QCOMPARE(test::wait(m_manager->getLivePageBySlug(QStringLiteral("a"))), std::nullopt);
        // Deleting an unknown id normally succeeds, so false here reports the failed database
        // rather than a missing page.
        QVERIFY(!test::wait(m_manager->deleteLivePage(QStringLiteral("a"))));
        // The slug is well formed and no page has it, yet an availability that cannot be checked
        // is answered with false.
        QVERIFY(!test::wait(m_manager->isSlugAvailable(QStringLiteral("a"))));
    }
};

VANTI_REGISTER_TEST(TestLivePageManager)
#include "tst_livepagemanager.moc"
