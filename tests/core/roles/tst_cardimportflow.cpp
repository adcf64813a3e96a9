// The card import roads without widgets: files, links against the loopback server, the
// same-name question, the world book offer and the editor hand-over.
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Notifier.h"
#include "core/platform/VantiError.h"
#include "core/roles/CardImportFlow.h"
#include "core/roles/CardLinkImport.h"
#include "core/storage/StorageService.h"
#include "tests/support/KnowledgeLibraryFiles.h"
#include "tests/core/roles/CardTestSupport.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QSignalSpy>

using namespace vanti;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {

// Answers the flow's questions as told and records what it was asked and what it opened.
struct ImportProbe
{
    // The roles the flow takes as stored. The hook reads the list when it is called, so a test may
    // fill it at any time before the import.
    QList<Record> roles;
    // Both answers start as a refusal, so a test that leaves them alone takes the cancel road.
    bool overwriteAnswer = false;
    bool worldBookAnswer = false;
    // The questions in the order they came: "overwrite:" with the role name, or "worldbook".
    QStringList asked;
    QList<Record> opened;
    // Runs parallel to opened: entry i is the confirmed flag that came with opened[i].
    QList<bool> openedConfirmed;
    int successShown = 0;
    // Built together with the probe. The tests declare their FreshPreferences first, so the
    // service is created and destroyed while those are in force.
    std::unique_ptr<StorageService> storage = std::make_unique<StorageService>();

    // The hooks hold a pointer to this probe, so it must stay in place and outlive the flow. The
    // tests declare the probe before the flow for that reason.
    CardImportFlow flow()
    {
        CardImportFlow::Hooks hooks;
        hooks.loaded = [] { return true; };
        hooks.roles = [this] { return roles; };
        // The name is taken by value because a coroutine keeps its parameters in its own frame; a
        // reference could outlive the caller's string.
        hooks.askOverwrite = [this](QString name) -> QCoro::Task<bool> {
            asked.append(QStringLiteral("overwrite:") + name);
            co_return overwriteAnswer;
        };
        hooks.askWorldBook = [this]() -> QCoro::Task<bool> {
            asked.append(QStringLiteral("worldbook"));
            co_return worldBookAnswer;
        };
        hooks.showWorldBookImported = [this]() -> QCoro::Task<void> {
            ++successShown;
            co_return;
        };
        hooks.openEditor = [this](Record fields, bool confirmed) {
            opened.append(fields);
            openedConfirmed.append(confirmed);
        };
        // The return type is spelled out because a lambda would otherwise deduce a plain
        // StorageService and try to copy it.
        hooks.storage = [this]() -> StorageService & { return *storage; };
        return CardImportFlow(std::move(hooks));
    }
};

// All the files go into one sub-folder, which cleanup() removes as a whole. The returned path is
// what the flow is given.
QString writeFixture(const QString &name, const QByteArray &bytes)
{
    return test::writeFile(AppPaths::temporaryDir() + QStringLiteral("/import-test/") + name, bytes);
}

// The text is the second argument of toastRequested. The order of the toasts is kept, so a test
// can compare the whole list and notice an extra one.
QStringList toastTexts(const QSignalSpy &spy)
{
    QStringList texts;
    for (const auto &call : spy)
        texts.append(call.at(1).toString());
    return texts;
}

QStringList importedCopies()
{
    return QDir(AppPaths::documentsDir())
        .entryList({QStringLiteral("imported_*.png")}, QDir::Files, QDir::Name);
}

// Three entries with the middle one disabled, so an import must bring "one" and "three" and leave
// out "two". The names Lia and Lore both turn up in the name of the knowledge book.
const char *kBookCard =
    "{\"spec\":\"chara_card_v2\",\"data\":{\"name\":\"Lia\",\"description\":\"d\","
    "\"character_book\":{\"name\":\"Lore\",\"entries\":["
    "{\"keys\":[\"a\"],\"content\":\"one\",\"enabled\":true},"
    "{\"keys\":[\"b\"],\"content\":\"two\",\"enabled\":false},"
    "{\"keys\":[\"c\"],\"content\":\"three\",\"enabled\":true}]}}}";

} // namespace

// The tests share one pattern: prepare a probe, run one road of the flow to its end with
// test::wait, then look at what the probe and the toast spy recorded. Failures differ by road: a
// bad file or scan result ends in a toast, while a bad link throws.
class TestCardImportFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected toasts are the English ones.
    void init() { T::setChinese(false); }
    void cleanup()
    {
        QDir(AppPaths::temporaryDir() + QStringLiteral("/import-test")).removeRecursively();
        test::resetGlobals();
    }

    // No same-name question on the JSON road, even when the name is taken: the editor's own
    // overwrite question decides on save.
    void jsonFileOpensTheEditorWithoutAsking()
    {
        test::FreshPreferences prefs;
        ImportProbe probe;
        probe.roles = {test::cards::parsed("{\"id\":\"r1\",\"name\":\"Ann\"}")};
        // The extension is in capitals on purpose: it must be recognised whatever its case.
        const QString path = writeFixture(
            "card.JSON", "{\"spec\":\"chara_card_v2\",\"data\":{\"name\":\"Ann\","
                         "\"description\":\"tall\",\"alternate_greetings\":[\"hi\",\"yo\"]}}");
        auto flow = probe.flow();
        test::wait(flow.importFile(path));
        QCOMPARE(probe.asked, QStringList{});
        QCOMPARE(probe.opened.size(), 1);
        QCOMPARE(json::getString(probe.opened[0], "name"), QStringLiteral("Ann"));
        QCOMPARE(json::getString(probe.opened[0], "desp"), QStringLiteral("tall"));
        // The two greetings become one string, joined by "|||".
        QCOMPARE(json::getString(probe.opened[0], "alternate_greetings"), QStringLiteral("hi|||yo"));
        // Only a card that came in a picture brings imported_image. The missing id keeps the new
        // card from passing for the stored role r1.
        QVERIFY(!probe.opened[0].contains("imported_image"));
        QVERIFY(!probe.opened[0].contains("id"));
        // No question was asked, so nothing counts as confirmed yet.
        QCOMPARE(probe.openedConfirmed, QList<bool>{false});
    }

    void badFilesShowTheirToast_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("toast");
        // The extension alone picks the reader: "plain" is reported as a bad PNG because of its
        // name, and the valid JSON in x.txt is left alone without a toast.
        QTest::newRow("invalid json") << "x.json" << QByteArray("{oops")
                                      << "Process JSON file error: Exception: Invalid JSON data";
        QTest::newRow("not a png") << "x.png" << QByteArray("plain")
                                   << "Process PNG file error: Exception: Failed to decode PNG file";
        QTest::newRow("other extension does nothing") << "x.txt" << QByteArray("{}") << QString();
    }
    void badFilesShowTheirToast()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, toast);
        test::FreshPreferences prefs;
        ImportProbe probe;
        // The spy must exist before the import starts, since it records only what is emitted after
        // it is connected.
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        auto flow = probe.flow();
        test::wait(flow.importFile(writeFixture(name, bytes)));
        QCOMPARE(toastTexts(toasts), toast.isEmpty() ? QStringList{} : QStringList{toast});
        QVERIFY(probe.opened.isEmpty());
    }

    // A card file is read as every JSON reader of the app reads text: a leading byte-order mark
    // is passed over; text that is no UTF-8, or that a NUL byte cuts short, is refused.
    void cardTextForms_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("toast"); // empty: the editor opens with the card
        const QByteArray card = R"({"spec":"chara_card_v2","data":{"name":"Ann"}})";
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" + card) << QString();
        QTest::newRow("byte-order mark, then spaces")
            << QByteArray("\xEF\xBB\xBF \n" + card) << QString();
        // Only one mark is passed over; the second counts as text before the brace and spoils the
        // JSON.
        QTest::newRow("two byte-order marks")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" + card)
            << "Process JSON file error: Exception: Invalid JSON data";
        // The byte ff cannot occur in UTF-8. It gets a message of its own, not the one for invalid
        // JSON.
        QTest::newRow("not UTF-8")
            << QByteArray("{\"data\":{\"name\":\"\xff\"}}")
            << "Process JSON file error: Exception: The file is not UTF-8 text";
        // The part before the NUL is a complete card, so a reader that stopped there would open
        // Ann instead of refusing the file.
        QTest::newRow("NUL, then another card")
            << QByteArray(card + '\0' + R"({"data":{"name":"Bo"}})")
            << "Process JSON file error: Exception: Invalid JSON data";
    }
    void cardTextForms()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, toast);
        test::FreshPreferences prefs;
        ImportProbe probe;
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        auto flow = probe.flow();
        test::wait(flow.importFile(writeFixture(QStringLiteral("card.json"), bytes)));
        QCOMPARE(toastTexts(toasts), toast.isEmpty() ? QStringList{} : QStringList{toast});
        QCOMPARE(probe.opened.size(), toast.isEmpty() ? 1 : 0);
        if (toast.isEmpty())
            QCOMPARE(json::getString(probe.opened[0], "name"), QStringLiteral("Ann"));
    }

    // A card file larger than a card link may bring is refused by its size, unread.
    void oversizedCardFilesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("toast");
        QTest::newRow("json") << "huge.json"
                              << "Process JSON file error: Exception: The file is too large (at most 32 MB)";
        QTest::newRow("png") << "huge.png"
                             << "Process PNG file error: Exception: The file is too large (at most 32 MB)";
    }
    void oversizedCardFilesAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, toast);
        test::FreshPreferences prefs;
        ImportProbe probe;
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        const QString path = writeFixture(name, QByteArray());
        // One byte past the limit. Resizing fills the file with zeros, which are neither JSON nor
        // PNG, so a flow that read the content first would show a different toast.
        QVERIFY(QFile::resize(path, CardLinkImport::kMaxBodyBytes + 1));
        auto flow = probe.flow();
        test::wait(flow.importFile(path));
        QCOMPARE(toastTexts(toasts), QStringList{toast});
        QVERIFY(probe.opened.isEmpty());
    }

    void pngNamedLikeAStoredRoleAsks_data()
    {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("cancel") << false;
        QTest::newRow("overwrite") << true;
    }
    void pngNamedLikeAStoredRoleAsks()
    {
        QFETCH(bool, overwrite);
        test::FreshPreferences prefs;
        ImportProbe probe;
        probe.roles = {test::cards::parsed("{\"id\":\"r1\",\"name\":\"Ann\"}")};
        probe.overwriteAnswer = overwrite;
        const QString path = writeFixture("ann.png", test::cards::fixture("v2_chara.png"));
        auto flow = probe.flow();
        test::wait(flow.importFile(path));
        // The question comes in both rows; only the answer decides whether the editor opens.
        QCOMPARE(probe.asked, QStringList{"overwrite:Ann"});
        QCOMPARE(probe.opened.size(), overwrite ? 1 : 0);
        if (overwrite) {
            // A picture picked from disk is referred to by its own path, unlike one from a link,
            // which is stored as a copy first.
            QCOMPARE(json::getString(probe.opened[0], "imported_image"), path);
            // The yes is handed on to the editor as confirmed.
            QCOMPARE(probe.openedConfirmed, QList<bool>{true});
        }
    }

    // A V3 card's name counts as empty for the question: none is asked.
    void v3PngNeverAsks()
    {
        test::FreshPreferences prefs;
        ImportProbe probe;
        // The stored name equals the one in the card, as the last check shows, so a missing
        // question cannot come from names that differ.
        probe.roles = {test::cards::parsed("{\"id\":\"r1\",\"name\":\"Vera\"}")};
        auto flow = probe.flow();
        test::wait(flow.importFile(writeFixture("v.png", test::cards::fixture("v3_ccv3_and_chara.png"))));
        QCOMPARE(probe.asked, QStringList{});
        QCOMPARE(probe.opened.size(), 1);
        QCOMPARE(json::getString(probe.opened[0], "name"), QStringLiteral("Vera"));
    }

    void pngLinkLeavesItsImportedCopy()
    {
        test::FreshPreferences prefs;
        // Copies left by earlier tests or runs would spoil the count of one below.
        for (const QString &name : importedCopies())
            QFile::remove(AppPaths::documentsDir() + QLatin1Char('/') + name);
        LoopbackServer server;
        // The link has no extension, so the type comes from the header, and the parameter after
        // the semicolon must not get in the way.
        server.route("GET", "/card",
                     ScriptedReply::text(test::cards::fixture("v2_chara.png"), 200,
                                         "image/png; charset=x"));
        ImportProbe probe;
        auto flow = probe.flow();
        test::wait(flow.processUrlResource(server.url("/card")));
        QCOMPARE(importedCopies().size(), 1);
        QCOMPARE(probe.opened.size(), 1);
        QCOMPARE(json::getString(probe.opened[0], "imported_image"),
                 AppPaths::documentsDir() + QLatin1Char('/') + importedCopies().first());
    }

    // The link road throws to its caller; the hub's caller is the uncaught-error handler.
    void htmlLinkThrowsUnsupportedType()
    {
        test::FreshPreferences prefs;
        LoopbackServer server;
        server.route("GET", "/page", ScriptedReply::text("<html/>", 200, "text/html"));
        ImportProbe probe;
        auto flow = probe.flow();
        // Stays empty if nothing is thrown, and the comparison below then fails.
        QString error;
        try {
            test::wait(flow.processUrlResource(server.url("/page")));
        } catch (const std::exception &e) {
            error = exceptionText(e);
        }
        QCOMPARE(error, QStringLiteral("Exception: Unsupported file type: text/html"));
        QVERIFY(probe.opened.isEmpty());
    }

    void jsonLinkAsksTheSameNameQuestion()
    {
        test::FreshPreferences prefs;
        LoopbackServer server;
        server.route("GET", "/card.json",
                     ScriptedReply::json("{\"spec\":\"chara_card_v2\",\"data\":{\"name\":\"Ann\"}}"));
        ImportProbe probe;
        probe.roles = {test::cards::parsed("{\"id\":\"r1\",\"name\":\"Ann\"}")};
        auto flow = probe.flow();
        test::wait(flow.processUrlResource(server.url("/card.json")));
        // Unlike a JSON file, a JSON link does ask. The probe's answer is still the refusal it
        // starts with, so the editor stays closed.
        QCOMPARE(probe.asked, QStringList{"overwrite:Ann"});
        QVERIFY(probe.opened.isEmpty());
    }

    void scanResultFailureIsAToast()
    {
        test::FreshPreferences prefs;
        ImportProbe probe;
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        auto flow = probe.flow();
        // The text is no address, so the fetch fails. The "please wait" toast has come by then,
        // and the error becomes a second toast instead of leaving the call.
        test::wait(flow.processScanResult(QStringLiteral("not a link")));
        const QStringList texts = toastTexts(toasts);
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts[0], QStringLiteral("Processing scan result, please wait..."));
        // Only the start is compared, because the reason after it comes from the failed fetch.
        QVERIFY2(texts[1].startsWith(QStringLiteral(
                     "Processing scan result failed: Exception: Cannot get data from URL: ")),
                 qPrintable(texts[1]));
    }

    void worldBookBecomesAKnowledgeBook_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("import") << true;
        QTest::newRow("cancel") << false;
    }
    void worldBookBecomesAKnowledgeBook()
    {
        QFETCH(bool, accept);
        test::FreshPreferences prefs;
        // The time becomes part of the book's file name, so it is fixed before the import.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000000));
        ImportProbe probe;
        probe.worldBookAnswer = accept;
        const QStringList before = test::libraryFiles();
        auto flow = probe.flow();
        test::wait(flow.importFile(writeFixture("lia.json", kBookCard)));
        QCOMPARE(probe.asked, QStringList{"worldbook"});
        // The editor opens either way.
        QCOMPARE(probe.opened.size(), 1);
        // Taking away the books that were there before leaves just the ones this import added,
        // whatever the library held.
        QStringList added = test::libraryFiles();
        for (const QString &book : before)
            added.removeOne(book);
        if (!accept) {
            QCOMPARE(added, QStringList{});
            return;
        }
        // Card name, book name and time, joined by hyphens.
        QCOMPARE(added, QStringList{"Lia-Lore-1700000000000.txt"});
        // The guard lives only inside this lambda, so the leave to read from disk ends with the
        // read and does not cover the checks after it.
        const QString text = [&] {
            const DiskGuard::Allowed preparing("a test's own preparation");
            return probe.storage->readKnowledgeBookContent(added.first());
        }();
        // One separator for each enabled entry: three entries less the disabled one make two.
        QCOMPARE(text.count(QStringLiteral("===[Vanti]===")), 2);
        QVERIFY(!text.contains(QStringLiteral("two")));
        QCOMPARE(probe.successShown, 1);
    }

    void emptyWorldBookWarns()
    {
        test::FreshPreferences prefs;
        ImportProbe probe;
        // The answer is yes, so an unchanged library cannot be put down to a refusal.
        probe.worldBookAnswer = true;
        const QStringList before = test::libraryFiles();
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        auto flow = probe.flow();
        // Called directly with parsed fields, without a card file or the editor in between.
        test::wait(flow.handleCharacterBook(
            test::cards::parsed("{\"name\":\"L\",\"character_book\":{\"entries\":[]}}")));
        // Looks for the warning among the toasts instead of comparing the whole list, so other
        // toasts do not matter here.
        QVERIFY(toastTexts(toasts).contains(QStringLiteral("World book has no entries")));
        QCOMPARE(probe.successShown, 0);
        QCOMPARE(test::libraryFiles(), before);
    }
};

VANTI_REGISTER_TEST(TestCardImportFlow)
#include "tst_cardimportflow.moc"
