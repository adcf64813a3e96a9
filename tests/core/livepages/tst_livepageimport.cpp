/*
 * Checks the import of a live page from a JSON file, from reading and validation to the stored
 * record. Most tests run importFile on a fixture with an Asker in place of the overwrite question,
 * then look at both the outcome and the database. The question comes only after the file has
 * passed its checks and only when the slug is taken, so the recorded slugs show how far an import
 * got. Cleanup deletes the database after each test, so a test that needs an existing page stores
 * it first.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include "core/livepages/LivePageEditorState.h"
#include "core/livepages/LivePageImport.h"
#include "core/livepages/LivePageManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"

#include <QTemporaryDir>

using namespace vanti;
using Outcome = LivePageImport::Outcome;

namespace importtest {

// Answers the overwrite question with `answer`, noting the slug it was asked for.
struct Asker
{
    bool answer = false;
    QStringList asked;
    LivePageImport::AskOverwrite callback()
    {
        // The lambda keeps a pointer to this Asker, so the Asker must outlive the import. The slug
        // is taken by value because a coroutine copies its parameters into its frame, where a
        // reference could dangle.
        return [this](QString slug) -> QCoro::Task<bool> {
            asked << slug;
            co_return answer;
        };
    }
};

// Reads through a storage object of its own, so the tests see what was really stored and not what
// the import reports. Empty if no page has the slug.
std::optional<LivePageConfig> bySlug(const QString &slug)
{
    StorageService storage;
    LivePageManager manager(storage);
    return test::wait(manager.getLivePageBySlug(slug));
}

int pageCount()
{
    StorageService storage;
    LivePageManager manager(storage);
    return int(test::wait(manager.getAllLivePages()).size());
}

} // namespace importtest

using namespace importtest;

class TestLivePageImport : public QObject
{
    Q_OBJECT

    QString m_dbPath;
    QTemporaryDir m_files;

    static Outcome importFixture(const char *name, Asker &asker)
    {
        return test::wait(LivePageImport::importFile(
            test::fixturePath(QStringLiteral("livepages/") + QLatin1String(name)), asker.callback()));
    }

    // Stores a page under the same slug as no_showicon.json, so importing that fixture runs into
    // the overwrite question. Returns the id the page was given.
    static QString storePanel()
    {
        StorageService storage;
        LivePageManager manager(storage);
        LivePageManager::NewPage page;
        page.name = QStringLiteral("Old panel");
        page.slug = QStringLiteral("status-panel");
        page.htmlCode = QStringLiteral("<p>old</p>");
        page.note = QStringLiteral("old note");
        test::wait(manager.createLivePage(page));
        return bySlug(QStringLiteral("status-panel"))->id;
    }

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
        m_dbPath = DbService::getDatabasePath();
    }

    void cleanup()
    {
        test::closeSharedDatabase(m_dbPath);
        test::removeDatabaseFiles(m_dbPath);
        test::resetGlobals();
    }

    // The text column holds just the start of the message, since a read or type error adds its own
    // reason after the colon. A bad slug is Refused; a file that can't be used at all is Failed.
    void refusedFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        const QString slugRule = QStringLiteral("Slug 只能包含小写字母、数字、下划线、连字符");
        QTest::newRow("array") << "array.json" << int(Outcome::Failed) << "文件格式错误";
        QTest::newRow("no htmlCode")
            << "no_html.json" << int(Outcome::Failed) << "缺少必要字段 (name, slug, htmlCode)";
        QTest::newRow("bad slug") << "bad_slug.json" << int(Outcome::Refused) << slugRule;
        QTest::newRow("empty slug") << "empty_slug.json" << int(Outcome::Refused) << slugRule;
        QTest::newRow("name a number") << "name_number.json" << int(Outcome::Failed) << "导入失败: ";
        QTest::newRow("no such file") << "missing.json" << int(Outcome::Failed) << "导入失败: ";
    }
    void refusedFiles()
    {
        QFETCH(QString, file);
        QFETCH(int, kind);
        QFETCH(QString, text);
        T::setChinese(true);
        // The answer is yes on purpose: if a bad file did reach the question, the import would go
        // on, and the checks below would notice.
        Asker asker{true};
        const Outcome outcome = importFixture(file.toLatin1().constData(), asker);
        QCOMPARE(int(outcome.kind), kind);
        QVERIFY2(outcome.text.startsWith(text), qPrintable(outcome.text));
        // Refused before any question, and nothing stored.
        QVERIFY(asker.asked.isEmpty());
        QCOMPARE(pageCount(), 0);
    }

    // A file past the size limit is refused with the reason before it is read, like the
    // other imports; one at the limit is imported.
    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("kind");
        QTest::newRow("at the limit") << LivePageImport::maxImportBytes << int(Outcome::Imported);
        QTest::newRow("one byte more")
            << LivePageImport::maxImportBytes + 1 << int(Outcome::Failed);
    }
    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(int, kind);
        T::setChinese(false);
        const QByteArray head = "{\"name\":\"Big\",\"slug\":\"big\",\"htmlCode\":\"";
        const QByteArray tail = "\"}";
        // Fills the file to exactly the wanted size. Head and tail take 39 + 2 = 41 bytes, so the
        // page gets size - 41; the limit applies to the whole file, not to htmlCode alone.
        const QByteArray html(size - head.size() - tail.size(), 'x');
        const QString path =
            test::writeFile(m_files.filePath(QStringLiteral("big.json")), head + html + tail);
        Asker asker{true};
        const Outcome outcome = test::wait(LivePageImport::importFile(path, asker.callback()));
        QCOMPARE(int(outcome.kind), kind);
        if (kind == int(Outcome::Failed)) {
            QCOMPARE(outcome.text,
                     QStringLiteral("Import failed: The file is too large (at most 4 MB)"));
            QCOMPARE(pageCount(), 0);
        } else {
            QCOMPARE(bySlug(QStringLiteral("big"))->htmlCode.size(), html.size());
        }
    }

    // A field of the wrong type is rejected, not converted: showIcon must be a boolean, and icon
    // and htmlCode must be text. dataDefine is looser and may be another JSON value, such as an
    // array.
    void valueTypes_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("showIcon a text") << QByteArray(R"({"name":"a","slug":"a","htmlCode":"x","showIcon":"yes"})") << false;
        QTest::newRow("icon a number") << QByteArray(R"({"name":"a","slug":"a","htmlCode":"x","icon":3})") << false;
        QTest::newRow("htmlCode null") << QByteArray(R"({"name":"a","slug":"a","htmlCode":null})") << false;
        QTest::newRow("not JSON") << QByteArray("{\"name\":") << false;
        QTest::newRow("data an array") << QByteArray(R"({"name":"a","slug":"a","htmlCode":"x","dataDefine":[1, 2]})") << true;
    }
    void valueTypes()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, accepted);
        const LivePageImport::Parsed parsed = LivePageImport::parse(file);
        QCOMPARE(parsed.page.has_value(), accepted);
        // Exactly one of the two is set: a page without an error, or an error without a page.
        QCOMPARE(parsed.error.isEmpty(), accepted);
    }

    // The default Asker would answer no, yet the import succeeds, because a free slug raises no
    // question. A file without showIcon gives a page that shows its icon.
    void newRecordWithDefaults()
    {
        Asker asker;
        const Outcome outcome = importFixture("no_showicon.json", asker);
        QCOMPARE(int(outcome.kind), int(Outcome::Imported));
        QCOMPARE(outcome.text, QStringLiteral("Import Success"));
        QVERIFY(asker.asked.isEmpty());
        const auto page = bySlug(QStringLiteral("status-panel"));
        QVERIFY(page);
        QVERIFY(page->showIcon);
        QCOMPARE(page->icon, QStringLiteral("📊"));
        QCOMPARE(page->dataDemo, QStringLiteral(R"({"hp":80,"tags":["a","b"]})"));
        // The blank after the colon must survive, while dataDemo above is compact; the two texts
        // are not brought to one format.
        QCOMPARE(page->dataDefine, QStringLiteral(R"({"type": "object"})"));
    }

    // A number or boolean in a data field is stored as its JSON text, so 12.5 becomes "12.5" and
    // true becomes "true". Icon and note end up with no value at all, which differs from empty
    // text.
    void plainValuesBecomeText()
    {
        Asker asker;
        QCOMPARE(int(importFixture("plain_values.json", asker).kind), int(Outcome::Imported));
        const auto page = bySlug(QStringLiteral("values"));
        QVERIFY(page->showIcon);
        QCOMPARE(page->icon, std::nullopt);
        QCOMPARE(page->dataDefine, QStringLiteral("12.5"));
        QCOMPARE(page->dataDemo, QStringLiteral("true"));
        QCOMPARE(page->note, std::nullopt);
    }

    void exportImportExportKeepsTheBytes()
    {
        Asker asker;
        QCOMPARE(int(importFixture("no_showicon.json", asker).kind), int(Outcome::Imported));
        const QString id = bySlug(QStringLiteral("status-panel"))->id;
        // The editor state only knows the id until start has run, so start has to finish before
        // the export is written.
        LivePageEditorState first(id);
        test::wait(first.start());
        QTemporaryDir one;
        const QByteArray exported = test::readFile(test::wait(first.writeExportFile(one.path())));
        // The data is stored as text but exported as a nested object, not as a quoted string.
        // Otherwise each round trip could add another layer of quoting.
        QVERIFY(exported.contains(R"("dataDemo":{"hp":80,"tags":["a","b"]})"));

        // Imported again over the same slug, then exported again.
        asker.answer = true;
        const Outcome again = test::wait(LivePageImport::importFile(
            one.filePath(QStringLiteral("vanti_livepage_status-panel.json")), asker.callback()));
        QCOMPARE(int(again.kind), int(Outcome::Imported));
        // A new state on the same id reads the record again. This relies on the overwrite keeping
        // the id.
        LivePageEditorState second(id);
        test::wait(second.start());
        QTemporaryDir two;
        QCOMPARE(test::readFile(test::wait(second.writeExportFile(two.path()))), exported);
    }

    void overwriteKeepsTheId()
    {
        const QString id = storePanel();
        // One hour ahead, so the new time can't be mistaken for the one storePanel stored. The
        // clock source counts in microseconds, hence the factor 1000 in the next line.
        const qint64 now = Clock::nowMs() + 3'600'000;
        Clock::setSource([now] { return now * 1000; });
        Asker asker{true};
        const Outcome outcome = importFixture("no_showicon.json", asker);
        QCOMPARE(int(outcome.kind), int(Outcome::Imported));
        QCOMPARE(asker.asked, QStringList{QStringLiteral("status-panel")});
        const auto page = bySlug(QStringLiteral("status-panel"));
        QCOMPARE(page->id, id);
        QCOMPARE(page->name, QStringLiteral("Status panel"));
        QCOMPARE(page->note, QStringLiteral("Health"));
        // The overwrite keeps the id but sets createdAt anew. The fixed clock makes an exact
        // comparison possible.
        QCOMPARE(page->createdAt, now);
        QCOMPARE(pageCount(), 1);
    }

    // Saying no is an outcome of its own, neither Failed nor Refused, and the question is asked
    // just once.
    void cancelLeavesTheRecord()
    {
        storePanel();
        Asker asker{false};
        QCOMPARE(int(importFixture("no_showicon.json", asker).kind), int(Outcome::Cancelled));
        QCOMPARE(asker.asked.size(), 1);
        const auto page = bySlug(QStringLiteral("status-panel"));
        QCOMPARE(page->name, QStringLiteral("Old panel"));
        QCOMPARE(page->note, QStringLiteral("old note"));
    }

    // The answer is yes, so only the dead owner can stop the import. The guard must therefore be
    // checked after the question returns and before anything is written.
    void closedOwnerStoresNothing()
    {
        storePanel();
        auto owner = std::make_unique<QObject>();
        // A QPointer turns null by itself when its object is destroyed, which is how the import
        // can tell that the owner is gone.
        QPointer<QObject> guard(owner.get());
        Asker asker{true};
        // The owner goes while the question is open: the answer comes too late.
        const auto ask = [&owner, &asker](QString slug) -> QCoro::Task<bool> {
            owner.reset();
            // The temporary callback lives until the end of this full expression, and so through
            // the co_await; the inner coroutine still needs it to reach the Asker.
            co_return co_await asker.callback()(slug);
        };
        const Outcome outcome = test::wait(LivePageImport::importFile(
            test::fixturePath(QStringLiteral("livepages/no_showicon.json")), ask, guard));
        QCOMPARE(int(outcome.kind), int(Outcome::Cancelled));
        QCOMPARE(bySlug(QStringLiteral("status-panel"))->name, QStringLiteral("Old panel"));
    }
};

VANTI_REGISTER_TEST(TestLivePageImport)
#include "tst_livepageimport.moc"
