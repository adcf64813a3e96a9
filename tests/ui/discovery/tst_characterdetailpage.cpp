// The character detail page: selections, the role and resource imports with their busy
// buttons, the replace question, and its screenshots.
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/storage/StorageService.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedIntervals.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/discovery/DiscoveryTestSupport.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/discovery/CharacterDetailPage.h"
#include "ui/discovery/HubPictures.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using test::LoopbackServer;
using test::ScriptedReply;
using Section = vanti::ui::CharacterDetailPage::Section;

namespace {

// Builds a character whose import addresses all lead to the given server, so no test reaches the
// network. The server must live as long as the page that uses the record; the tests declare it
// first, so it is destroyed last.
Record detailCharacter(const LoopbackServer &server, bool chinese = false)
{
    auto entry = [&server](const char *name, const char *path) {
        return Record{{"name", name}, {"path", toStd(server.url(QLatin1String(path)))}};
    };
    Record map = Record::object();
    map["name"] = chinese ? "爱丽丝" : "Alice";
    map["gender"] = "female";
    map["intro"] = chinese ? "在图书馆长大的女孩，熟悉每一本旧书的气味，也知道哪一层书架藏着秘密。"
                           : "Grew up in a library and knows the smell of every old book, and which shelf hides a secret.";
    map["description"] = "";
    map["personality"] = "";
    map["coverUrl"] = "";
    map["imageUrl"] = toStd(server.url("/hub/cards/alice.png"));
    map["filePath"] = "cards/alice.png";
    map["stories"] = Record::array({entry(chinese ? "第一章：雨夜" : "Chapter 1: A rainy night", "/s/1.json")});
    // Two addresses share one name on purpose. The page shows two switches for these three
    // entries, and importing with both on fetches three books.
    map["eventBooks"] = Record::array({entry(chinese ? "图书馆之谜" : "Library mysteries", "/e/1.json"),
                                       entry(chinese ? "图书馆之谜" : "Library mysteries", "/e/2.json"),
                                       entry(chinese ? "夏日祭" : "Summer festival", "/e/3.json")});
    // A null list, to show that such a section gets no button at all.
    map["knowledgeBases"] = nullptr;
    map["promptInjections"] = Record::array({entry(chinese ? "文风：古典" : "Style: classic", "/p/1.json")});
    return map;
}

} // namespace

// The tests drive the page through its switches and buttons and look at what leaves it: the
// emitted request, files in the documents folder, stored prompts or the toast. Most never show the
// page, because click() works on a hidden widget too.
class TestCharacterDetailPage : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::ShellFixture> m_fixture;

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<test::ShellFixture>();
        m_fixture->startLanguage();
    }
    void cleanup()
    {
        m_fixture.reset();
        test::resetGlobals();
    }

    // Every switch starts on; entries of one name share one switch; absent lists show nothing.
    void selections()
    {
        LoopbackServer server;
        CharacterDetailPage page(detailCharacter(server));
        // Three entries become two rows, in the order in which their names first appear.
        QCOMPARE(page.selection(Section::EventBooks),
                 (QList<QPair<QString, bool>>{{"Library mysteries", true}, {"Summer festival", true}}));
        QVERIFY(page.sectionSwitch(Section::EventBooks, QStringLiteral("Library mysteries"))->isChecked());
        QVERIFY(!page.sectionButton(Section::KnowledgeBases));
        QCOMPARE(page.sectionButton(Section::Stories)->text(), QStringLiteral("Import selected Role story"));
    }

    void nothingSelectedWarns()
    {
        LoopbackServer server;
        CharacterDetailPage page(detailCharacter(server));
        // Switches start on, so one click turns each off. Both must be off, or the import would go
        // ahead with what is left.
        page.sectionSwitch(Section::EventBooks, QStringLiteral("Library mysteries"))->click();
        page.sectionSwitch(Section::EventBooks, QStringLiteral("Summer festival"))->click();
        QCOMPARE(page.selection(Section::EventBooks)[0].second, false);
        page.sectionButton(Section::EventBooks)->click();
        QCOMPARE(test::toastText(), QStringLiteral("Please select at least one Event book"));
        // The warning comes before any download is started.
        QVERIFY(server.requests().isEmpty());
    }

    // The role import closes after a pause with the card address; presses meanwhile do nothing.
    void roleImport()
    {
        // Declared first so that it stays in force until the page is gone. The wait at the end of
        // the test takes its length from the same intervals.
        test::ScopedIntervals quick;
        LoopbackServer server;
        CharacterDetailPage page(detailCharacter(server));
        QList<Record> requests;
        connect(&page, &CharacterDetailPage::importRequested, this,
                [&requests](const Record &request) { requests << request; });
        page.importButton()->click();
        QCOMPARE(test::toastText(), QStringLiteral("Importing role, please wait..."));
        QVERIFY(!page.importButton()->isEnabled());
        // The import has a second trigger besides the disabled button. Pressing it while the first
        // import is pending must not lead to a second request.
        page.findChild<QToolButton *>(QStringLiteral("importAction"))->click();
        QTRY_COMPARE(requests.size(), 1);
        QCOMPARE(json::getString(requests[0], "type"), QStringLiteral("role"));
        // The request carries the card's full picture address, not the relative "filePath".
        QCOMPARE(json::getString(requests[0], "data"), server.url("/hub/cards/alice.png"));
        // A second close started by the press would have ended well within this period: nothing
        // may come; a longer wait only makes the test slower.
        QTest::qWait(20 * Intervals::current().importCloseMs);
        QCOMPARE(requests.size(), 1);
    }

    // A book that would replace one of the user's asks first; the answer covers the batch.
    void replaceQuestion()
    {
        LoopbackServer server;
        // Books 1 and 3 carry ids that are already on disk, while "lib2" is new. Two of the three
        // would therefore replace something, which is what lets the test see whether one answer is
        // enough.
        server.route("GET", "/e/1.json", ScriptedReply::json(R"({"id":"lib","events":[]})"));
        server.route("GET", "/e/2.json", ScriptedReply::json(R"({"id":"lib2","events":[]})"));
        server.route("GET", "/e/3.json", ScriptedReply::json(R"({"id":"fest","events":[]})"));
        const QString folder = AppPaths::documentsSubdir(QStringLiteral("eventbooks"));
        // The user's books match by id and not by name: both are called "Mine", unlike anything on
        // the page. After the import this name must be gone.
        test::writeFile(folder + QStringLiteral("/lib.json"), R"({"id":"lib","meta":{"name":"Mine"},"events":[]})");
        test::writeFile(folder + QStringLiteral("/fest.json"), R"({"id":"fest","meta":{"name":"Mine"},"events":[]})");
        CharacterDetailPage page(detailCharacter(server));
        page.resize(480, 800);
        page.show();
        page.sectionButton(Section::EventBooks)->click();
        QVERIFY(!page.sectionButton(Section::EventBooks)->isEnabled());
        QMessageBox *box = nullptr;
        // The assignment sits inside the condition, so the search is repeated until the box exists
        // and the pointer is then ready for use. The extra parentheses mark it as intended.
        QTRY_VERIFY((box = page.findChild<QMessageBox *>(QStringLiteral("replaceBox"))));
        box->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        // The button comes back when the batch has ended, so the files are read only after this
        // point.
        QTRY_VERIFY(page.sectionButton(Section::EventBooks)->isEnabled());
        // No second box for "fest": the one click above answered for both books.
        QVERIFY(!page.findChild<QMessageBox *>(QStringLiteral("replaceBox")));
        const Record lib = json::tryParse(test::readFile(folder + QStringLiteral("/lib.json"))).value();
        const Record fest = json::tryParse(test::readFile(folder + QStringLiteral("/fest.json"))).value();
        // The served books have no "meta", so the stored name can only come from the entry on the
        // page.
        QCOMPARE(json::getString(lib["meta"], "name"), QStringLiteral("Library mysteries"));
        QCOMPARE(json::getString(fest["meta"], "name"), QStringLiteral("Summer festival"));
    }

    // Going back while an import runs does not lose it: the batch finishes and is stored.
    void importOutlivesThePage()
    {
        LoopbackServer server;
        ScriptedReply slow = ScriptedReply::json(R"({"content":"Write in a classic style."})");
        // The held-back answer leaves time to destroy the page while the import is still running.
        slow.firstByteDelayMs = 300;
        server.route("GET", "/p/1.json", slow);
        // Starts from an empty list, so a size of 1 below can only mean the imported prompt.
        StorageService().saveInjectedPrompts({});
        auto page = std::make_unique<CharacterDetailPage>(detailCharacter(server));
        page->sectionButton(Section::PromptInjections)->click();
        // The page may go only once the request has arrived. Destroyed earlier, it might never
        // have started the download, and the test would check something else.
        QVERIFY(server.waitForRequests(1));
        page.reset();
        QTRY_COMPARE(StorageService().getInjectedPrompts().size(), 1);
        QCOMPARE(json::getString(StorageService().getInjectedPrompts()[0], "name"), QStringLiteral("Style: classic"));
        // The toast is expected although its page is gone, so the message cannot depend on the
        // page either.
        QTRY_COMPARE(test::toastText(), QStringLiteral("Successfully imported prompt injection: Style: classic"));
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        LoopbackServer server;
        // The route has to exist before the page is built, since the page may ask for the picture
        // at once.
        server.route("GET", "/hub/cards/alice.png",
                     ScriptedReply::text(test::discovery::pngOf(test::scenery(QSize(600, 800))), 200, "image/png"));
        CharacterDetailPage page(detailCharacter(server, chinese));
        page.resize(520, 1400);
        page.show();
        // Without this wait the screenshot could be taken before the character's picture has
        // loaded.
        QTRY_COMPARE(HubPictures::instance().state(server.url("/hub/cards/alice.png")), HubPictures::State::Ready);
        // One switch is turned off so that both states are in the picture. The name has to be in
        // the language of the row, as the switch is found by its shown text.
        page.sectionSwitch(Section::EventBooks, chinese ? QStringLiteral("夏日祭") : QStringLiteral("Summer festival"))
            ->setChecked(false);
        const QString lang = QString::fromLatin1(chinese ? "zh" : "en");
        VANTI_VERIFY_PICTURE(&page, QStringLiteral("discovery_detail_") + lang,
                             {chinese ? "爱丽丝" : "Alice", chinese ? "第一章：雨夜" : "Chapter 1: A rainy night"});
    }
};

VANTI_REGISTER_TEST(TestCharacterDetailPage)
#include "tst_characterdetailpage.moc"
