/*
 * Drives LivePageEditorState through saving, exporting, previewing, reading AI answers and
 * generating, with a real database and a loopback HTTP server in place of the AI service. init()
 * gives each test a new server and a stored API config pointing at it; cleanup() removes both
 * again along with the database files. A typical case fills a Form, passes it in with setForm(),
 * runs an operation, through test::wait() where it is asynchronous, and compares the returned
 * Notice. It then looks at the form, the stored row or the request the server recorded. A scripted
 * reply has to be queued before generate() runs.
 */
#include "core/ai/templates/PromptTemplates.h"
#include "core/livepages/LivePageEditorState.h"
#include "core/livepages/LivePageManager.h"
#include "core/platform/Regex.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/PieceTexts.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

using namespace vanti;
using Notice = LivePageEditorState::Notice;

// Has to stand at global scope with the full type name, since the macro specializes a Qt template.
Q_DECLARE_METATYPE(vanti::LivePageEditorState::Notice)

namespace editortest {

// A form that passes the checks of save(), so a test that spoils one field knows which one caused
// the warning. Fields not set here keep the defaults of Form.
LivePageEditorState::Form validForm(const char *slug = "dice")
{
    LivePageEditorState::Form form;
    form.name = QStringLiteral("Dice");
    form.slug = QString::fromLatin1(slug);
    form.htmlCode = QStringLiteral("<p>dice</p>");
    return form;
}

// Counts straight from the table, independently of the editor state, so a test can tell a refused
// save from one that wrote and then reported an error.
int rowCount()
{
    DbService db;
    return test::countRowsOf(*test::wait(db.database()), "live_pages");
}

QString answer(const QString &name, const QString &slug, const QString &extra = {})
{
    // The three values go through one arg() call, which replaces them in a single pass; a percent
    // sign inside a name would not be read as a placeholder. `extra` follows the closed tags, so
    // it can add a further tag.
    return QStringLiteral("<VantiLivePageName>%1</VantiLivePageName>"
                          "<VantiLivePageSlug>%2</VantiLivePageSlug>"
                          "<VantiLivePageHtmlCode><p>x</p></VantiLivePageHtmlCode>%3")
        .arg(name, slug, extra);
}

} // namespace editortest

using namespace editortest;

class TestLivePageEditor : public QObject
{
    Q_OBJECT

    QString m_dbPath;
    // Replaced for each test. storeApiConfig() asks it for its addresses, so it must exist before
    // that call.
    std::unique_ptr<test::LoopbackServer> m_server;
    // Lives as long as the test object, so pictures from different tests share this folder and
    // need distinct names.
    QTemporaryDir m_files;

    // The LivePage API config points at the loopback server; `vision` adds a vision model
    // there under "/vision".
    void storeApiConfig(bool vision)
    {
        Record config{{"id", "lp-api"},
                      {"name", "Pages"},
                      {"isActive", "true"},
                      {"apiKey", toStd(test::openAiTestKey())},
                      {"apiBaseUrl", toStd(m_server->url(QStringLiteral("/v1")))},
                      {"chatModel", "chat-model"}};
        // Without vision the three keys are absent altogether, not empty. The separate path and
        // key let a test see from the recorded request which model's settings were used.
        if (vision) {
            config["visionModel"] = "vision-model";
            config["visionApiUrl"] = toStd(m_server->url(QStringLiteral("/vision")));
            config["visionApiKey"] = "vision-key-0123456789";
        }
        StorageService storage;
        storage.saveApiConfigs({config});
    }

    // Writes a one-coloured picture and returns its path. QImage picks the file format from the
    // suffix, so the name needs one it knows, such as ".png".
    QString picture(const char *name, QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = m_files.filePath(QString::fromLatin1(name));
        image.save(path);
        return path;
    }

    // Waits for start() before handing the state out, so tests never work on a half-loaded one.
    // With an id the state edits that record; without one, save() creates a new record.
    static std::unique_ptr<LivePageEditorState> started(std::optional<QString> id = {})
    {
        auto state = std::make_unique<LivePageEditorState>(std::move(id));
        test::wait(state->start());
        return state;
    }

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
        // Kept for cleanup(), which needs the path to close the shared connection and delete the
        // files.
        m_dbPath = DbService::getDatabasePath();
    }

    void init()
    {
        // The server comes first because the config stored next contains its address. Tests that
        // need the vision model store the config again themselves.
        m_server = std::make_unique<test::LoopbackServer>();
        storeApiConfig(false);
    }

    void cleanup()
    {
        m_server.reset();
        // The connection is closed before its files are deleted; otherwise a later test could go
        // on using the removed database through it.
        test::closeSharedDatabase(m_dbPath);
        test::removeDatabaseFiles(m_dbPath);
        test::resetGlobals();
    }

    // ---- Saving ----

    void checksStoreNothing_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("warning");
        const QString slugRule = QStringLiteral("Slug 只能包含小写字母、数字、下划线、连字符");
        QTest::newRow("blank name") << "name" << "  " << "请输入名称";
        // A blank slug also breaks the character rule, but gets the message for a missing one:
        // emptiness is checked first.
        QTest::newRow("blank slug") << "slug" << " " << "请输入 slug";
        QTest::newRow("capital") << "slug" << "Status" << slugRule;
        QTest::newRow("blank inside") << "slug" << "a b" << slugRule;
        QTest::newRow("dot") << "slug" << "a.b" << slugRule;
        QTest::newRow("blank HTML") << "html" << "\n" << "请输入 HTML 代码";
    }
    void checksStoreNothing()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, warning);
        auto state = started();
        // The conditional expression below yields an lvalue, so the assignment overwrites exactly
        // one field of the valid form. Any field text other than "name" or "slug" ends up in the
        // HTML code.
        LivePageEditorState::Form form = validForm();
        (field == QLatin1String("name") ? form.name : field == QLatin1String("slug") ? form.slug : form.htmlCode) = value;
        state->setForm(form);
        QCOMPARE(test::wait(state->save()), (Notice{Notice::Warning, warning}));
        // No row may exist: the checks have to run before anything is written.
        QCOMPARE(rowCount(), 0);
    }

    void createThenTrimmedRecord()
    {
        auto state = started();
        LivePageEditorState::Form form = validForm();
        form.name = QStringLiteral(" Dice ");
        form.slug = QStringLiteral(" dice ");
        form.icon = QStringLiteral("  ");
        form.note = QStringLiteral(" roll ");
        state->setForm(form);
        QCOMPARE(test::wait(state->save()), (Notice{Notice::Info, QStringLiteral("创建成功")}));
        StorageService storage;
        LivePageManager manager(storage);
        // Finding the page under "dice" already proves that the slug " dice " was trimmed before
        // it was stored.
        const auto page = test::wait(manager.getLivePageBySlug(QStringLiteral("dice")));
        QVERIFY(page);
        QCOMPARE(page->name, QStringLiteral("Dice"));
        // An icon of blanks is stored as no value, not as an empty text.
        QCOMPARE(page->icon, std::nullopt);
        QCOMPARE(page->note, QStringLiteral("roll"));
    }

    void editOfAVanishedRecordFails()
    {
        // Starting with an unknown id does not fail. The state stays in edit mode with an empty
        // form, and the missing record is reported only by save(), which must not create a new one
        // instead.
        auto state = started(QStringLiteral("no-such-id"));
        QVERIFY(state->isEditMode());
        QCOMPARE(state->form().name, QString());
        state->setForm(validForm());
        const Notice notice = test::wait(state->save());
        QCOMPARE(notice.kind, Notice::Error);
        QVERIFY(notice.text.startsWith(QStringLiteral("保存失败: ")));
        QVERIFY(notice.text.contains(QStringLiteral("LivePage 不存在")));
        // The flag has to be cleared on the failure path too, not just after a successful save.
        QVERIFY(!state->isSaving());
        QCOMPARE(rowCount(), 0);
    }

    void slugOfAnotherRecordIsNamed()
    {
        StorageService storage;
        LivePageManager manager(storage);
        LivePageManager::NewPage other;
        other.name = QStringLiteral("Other");
        other.slug = QStringLiteral("taken");
        other.htmlCode = QStringLiteral("<p/>");
        // Stored through the manager, so the slug is already taken when the editor tries to save
        // its own page.
        QVERIFY(test::wait(manager.createLivePage(other)));
        auto state = started();
        state->setForm(validForm("taken"));
        QCOMPARE(test::wait(state->save()),
                 (Notice{Notice::Error, QStringLiteral("Slug \"taken\" 已被使用，请使用其他名称")}));
        // The form is kept after the refusal, so the user can change the slug and save again.
        QCOMPARE(state->form().name, QStringLiteral("Dice"));
        QCOMPARE(rowCount(), 1);
    }

    void emptiedNoteIsRemoved()
    {
        StorageService storage;
        LivePageManager manager(storage);
        LivePageManager::NewPage page;
        page.name = QStringLiteral("Dice");
        page.slug = QStringLiteral("dice");
        page.htmlCode = QStringLiteral("<p/>");
        page.note = QStringLiteral("old note");
        page.icon = QStringLiteral("🎲");
        QVERIFY(test::wait(manager.createLivePage(page)));
        const QString id = test::wait(manager.getLivePageBySlug(QStringLiteral("dice")))->id;

        auto state = started(id);
        QCOMPARE(state->form().note, QStringLiteral("old note"));
        LivePageEditorState::Form form = state->form();
        // The update has to tell a field that was emptied from one that was left alone: the blank
        // note becomes no value, while the icon stays as stored.
        form.note = QStringLiteral("   ");
        state->setForm(form);
        QCOMPARE(test::wait(state->save()), (Notice{Notice::Info, QStringLiteral("更新成功")}));
        const auto stored = test::wait(manager.getLivePageById(id));
        QCOMPARE(stored->note, std::nullopt);
        QCOMPARE(stored->icon, QStringLiteral("🎲"));
    }

    // ---- Export, preview, tag ----

    void exportObject()
    {
        auto state = started();
        LivePageEditorState::Form form;
        form.name = QStringLiteral(" N ");
        form.slug = QStringLiteral("s-1");
        form.icon = QString();
        form.showIcon = false;
        form.htmlCode = QStringLiteral(" <p>x</p> ");
        form.dataDefine = QString();
        form.dataDemo = QStringLiteral(R"({"a":1})");
        form.note = QStringLiteral("n");
        state->setForm(form);
        // A default Notice means there is nothing to object to.
        QCOMPARE(state->exportCheck(), Notice{});
        const QString path = test::wait(state->writeExportFile(m_files.path()));
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("vanti_livepage_s-1.json"));
        // The bytes are compared, so key order and compact layout count as well. Name and HTML are
        // trimmed. An empty icon stays an empty text while an empty dataDefine becomes null, and
        // dataDemo holding valid JSON is embedded as an object instead of a quoted string.
        QCOMPARE(test::readFile(path),
                 QByteArray(R"({"name":"N","slug":"s-1","icon":"","showIcon":false,"htmlCode":"<p>x</p>",)"
                            R"("dataDefine":null,"dataDemo":{"a":1},"note":"n"})"));
        // Text that does not parse as JSON is exported as a string with its outer blanks removed,
        // here "x y".
        form.dataDemo = QStringLiteral(" x y ");
        state->setForm(form);
        QCOMPARE(state->exportObject()["dataDemo"], Record("x y"));
    }

    void exportRefusesAPathSlug()
    {
        auto state = started();
        state->setForm(validForm("../x"));
        QCOMPARE(state->exportCheck(),
                 (Notice{Notice::Warning, QStringLiteral("Slug 只能包含小写字母、数字、下划线、连字符")}));
        QTemporaryDir parent;
        // The export folder is a child of a private directory, so the level above it can be listed
        // too without meeting other files.
        const QString folder = parent.filePath(QStringLiteral("exports"));
        QVERIFY(QDir().mkpath(folder));
        // writeExportFile() refuses the slug by itself and does not rely on the caller having
        // asked exportCheck() first.
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(state->writeExportFile(folder)));
        // Nothing in the folder, nor beside it where "../x" points.
        QCOMPARE(QDir(parent.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    }

    void previewData_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("warned");
        const QString fallback = QStringLiteral(R"({"preview":true,"message":"This is a preview"})");
        QTest::newRow("object") << R"( {"hp": 3} )" << R"({"hp":3})" << false;
        // Valid JSON is not enough: the preview data must be an object, so an array is replaced by
        // the fallback with a warning. A blank sample gets the same fallback silently.
        QTest::newRow("array") << "[1]" << fallback << true;
        QTest::newRow("not JSON") << "hp=3" << fallback << true;
        QTest::newRow("blank") << "  " << fallback << false;
    }
    void previewData()
    {
        QFETCH(QString, sample);
        QFETCH(QString, data);
        QFETCH(bool, warned);
        auto state = started();
        LivePageEditorState::Form form;
        form.htmlCode = QStringLiteral(" <p/> ");
        form.dataDemo = sample;
        state->setForm(form);
        // Stays a default Notice unless preview() has something to report, which is how the rows
        // without a warning are told apart.
        Notice warning;
        const LivePageEditorState::Preview preview = state->preview(&warning);
        QCOMPARE(json::dumpQ(preview.data), data);
        QCOMPARE(warning.kind == Notice::Warning, warned);
        QCOMPARE(preview.slug, QStringLiteral("preview"));
        QCOMPARE(preview.htmlCode, QStringLiteral("<p/>"));
        QCOMPARE(json::getString(preview.apiConfig, "id"), QStringLiteral("lp-api"));
    }

    void copyTag()
    {
        auto state = started();
        LivePageEditorState::Form form;
        form.dataDemo = QStringLiteral(" {\"a\":1} ");
        state->setForm(form);
        // The sample is trimmed and placed on a line of its own. An empty slug still yields the
        // attribute, with an empty value.
        QCOMPARE(state->copyTagText(), QStringLiteral("<LivePage slug=\"\">\n{\"a\":1}\n</LivePage>"));
    }

    void clearKeepsDescriptionAndPictures()
    {
        auto state = started();
        LivePageEditorState::Form form = validForm();
        form.showIcon = false;
        state->setForm(form);
        state->setDescription(QStringLiteral("a panel"));
        // The test creates no such file; addImages() takes the path without needing the picture.
        state->addImages({QStringLiteral("/tmp/a.png")});
        state->clearForm();
        QCOMPARE(state->form().name, QString());
        // Clearing restores the default, which is on, rather than leaving the false set above.
        QVERIFY(state->form().showIcon);
        QCOMPARE(state->description(), QStringLiteral("a panel"));
        QCOMPARE(state->images().size(), 1);
    }

    // ---- The AI's answer ----

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("showIcon");
        // When a tag is repeated, the later one wins, and its text is trimmed: " Second " becomes
        // "Second".
        QTest::newRow("name twice: the last")
            << answer("First", "a") + "<VantiLivePageName> Second </VantiLivePageName>" << "Second" << true;
        QTest::newRow("no ShowIcon: on") << answer("N", "a") << "N" << true;
        QTest::newRow("TRUE: on")
            << answer("N", "a", "<VantiLivePageShowIcon>TRUE</VantiLivePageShowIcon>") << "N" << true;
        // The word is trimmed and compared without regard to case, so " False " switches the icon
        // off.
        QTest::newRow("False: off")
            << answer("N", "a", "<VantiLivePageShowIcon> False </VantiLivePageShowIcon>") << "N" << false;
        QTest::newRow("inside a code fence")
            << "Here:\n```xml\n" + answer("Fenced", "f") + "\n```\nDone." << "Fenced" << true;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(bool, showIcon);
        auto state = started();
        LivePageEditorState::Form form = validForm();
        form.note = QStringLiteral("old");
        // Starts from the opposite of the expected value, so an answer that left the flag
        // untouched would fail.
        form.showIcon = !showIcon;
        state->setForm(form);
        state->addImages({QStringLiteral("/tmp/a.png")});
        QCOMPARE(state->applyAiResponse(text), (Notice{Notice::Info, QStringLiteral("AI 生成成功！")}));
        QCOMPARE(state->form().name, name);
        QCOMPARE(state->form().showIcon, showIcon);
        QCOMPARE(state->form().htmlCode, QStringLiteral("<p>x</p>"));
        // Every field is replaced, a missing one by the empty text; the pictures are used up.
        QCOMPARE(state->form().note, QString());
        QVERIFY(state->images().isEmpty());
    }

    // Answers of whole, cut and unclosed tags: the scan reads the tags that
    // <(VantiLivePage\w+)>([\s\S]*?)</\1> matched, in their order.
    void answerTagScanAgreesWithThePattern()
    {
        // The back-reference demands a closing tag of the same name, and the lazy middle part
        // stops at the first one.
        static const Regex tags(QStringLiteral("<(VantiLivePage\\w+)>([\\s\\S]*?)</\\1>"));
        // The pieces include near misses: "Na" is a prefix of "Name", "<VantiLivePage>" lacks the
        // further word character that the pattern requires, and "<VantiLivePageName" joins with
        // "Name>" into a longer tag name.
        const QStringList pieces = {"<VantiLivePageName>",
                                    "</VantiLivePageName>",
                                    "<VantiLivePageNa>",
                                    "</VantiLivePageNa>",
                                    "<VantiLivePage>",
                                    "</VantiLivePage>",
                                    "<VantiLivePageName",
                                    "Name>",
                                    "<",
                                    ">",
                                    "</",
                                    "x",
                                    " ",
                                    "\n",
                                    "_1",
                                    "名"};
        for (const QString &text : test::pieceTexts(pieces, 4000)) {
            QList<std::pair<QString, QString>> expected;
            tags.forEachMatch(text, [&](const RegexMatch &m) {
                // "VantiLivePage" has 13 characters, so mid(13) leaves the field name:
                // "VantiLivePageName" gives "Name". The content is trimmed, as answerTags() must
                // do as well.
                expected.append({m.captured(1).mid(13), m.capturedView(2).trimmed().toString()});
                return true;
            });
            QCOMPARE(LivePageEditorState::answerTags(text), expected);
        }
    }

    void answerWithoutTagsLeavesTheForm()
    {
        auto state = started();
        state->setForm(validForm());
        // An opening tag without its closing one does not count as a tag, so the answer is refused
        // and the form keeps its name.
        QCOMPARE(state->applyAiResponse(QStringLiteral("<VantiLivePageName>open only")),
                 (Notice{Notice::Error, QStringLiteral("未检测到 LivePage 标签输出")}));
        QCOMPARE(state->form().name, QStringLiteral("Dice"));
    }

    // ---- Generation ----

    void picturesGoInOrder()
    {
        m_server->enqueue(test::openAiWhole(answer("Gen", "gen")));
        auto state = started();
        // The two sizes differ so that the order can be read from the decoded pictures, which
        // otherwise have the same single colour.
        const QString big = picture("big.png", QSize(3000, 1500));
        const QString small = picture("small.png", QSize(100, 80));
        state->setDescription(QStringLiteral("a panel"));
        state->addImages({big, small});
        QCOMPARE(test::wait(state->generate()).kind, Notice::Info);
        const Record body = *json::tryParse(m_server->lastRequest().body);
        // Without a vision model the pictures go to the chat model's address.
        QCOMPARE(m_server->lastRequest().path, QByteArray("/v1/chat/completions"));
        // Message 0 is the system prompt and message 1 the user's. With pictures, the user content
        // is an array of parts instead of a plain string.
        const Record content = body["messages"][1]["content"];
        QVERIFY(content.is_array());
        QStringList urls;
        // Parts of other types, such as text, are skipped; the pictures are collected in the order
        // they were sent.
        for (const Record &part : content)
            if (part.value("type", "") == "image_url")
                urls << toQ(part["image_url"]["url"].get<std::string>());
        QCOMPARE(urls.size(), 2);
        // The files are PNG, but they are sent converted to JPEG.
        for (const QString &url : urls)
            QVERIFY(url.startsWith(QStringLiteral("data:image/jpeg;base64,")));
        QImage first;
        // The Base64 data starts after the first comma of the data URL.
        QVERIFY(first.loadFromData(QByteArray::fromBase64(urls[0].mid(urls[0].indexOf(',') + 1).toLatin1())));
        // The longer side is reduced to 1024 and the ratio kept: 3000 x 1500 becomes 1024 x 512.
        // The 100 x 80 picture below is already small enough and is not enlarged.
        QCOMPARE(first.size(), QSize(1024, 512));
        QImage second;
        QVERIFY(second.loadFromData(QByteArray::fromBase64(urls[1].mid(urls[1].indexOf(',') + 1).toLatin1())));
        QCOMPARE(second.size(), QSize(100, 80));
        QCOMPARE(state->form().name, QStringLiteral("Gen"));
        QVERIFY(!state->isGenerating());
    }

    void deletedPictureSendsTextOnly()
    {
        // Replaces the config from init() and has to come before started(), so that the state
        // knows about the vision model.
        storeApiConfig(true);
        m_server->enqueue(test::openAiWhole(answer("Gen", "gen")));
        auto state = started();
        QVERIFY(state->hasVisionModel());
        const QString gone = picture("gone.png", QSize(10, 10));
        state->addImages({gone});
        // Removed after it was added but before generate(), so the path is still listed although
        // the file can no longer be read.
        QFile::remove(gone);
        QCOMPARE(test::wait(state->generate()).kind, Notice::Info);
        // No picture left: the chat model at its own address, a plain text message.
        QCOMPARE(m_server->lastRequest().path, QByteArray("/v1/chat/completions"));
        const Record body = *json::tryParse(m_server->lastRequest().body);
        QCOMPARE(body["model"], Record("chat-model"));
        QVERIFY(body["messages"][1]["content"].is_string());
        // The description was never set. The listed picture was enough to let generate() go ahead,
        // so the message that remains is an empty text.
        QCOMPARE(body["messages"][1]["content"], Record(""));
    }

    void visionModelTakesThePictures()
    {
        storeApiConfig(true);
        m_server->enqueue(test::openAiWhole(answer("Gen", "gen")));
        auto state = started();
        state->setDescription(QStringLiteral("like this"));
        state->addImages({picture("p.png", QSize(20, 20))});
        QCOMPARE(test::wait(state->generate()).kind, Notice::Info);
        const test::RecordedRequest request = m_server->lastRequest();
        // Address, key and model must all come from the vision settings; mixing one of them with
        // the chat settings would fail one of these three checks.
        QCOMPARE(request.path, QByteArray("/vision/chat/completions"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer vision-key-0123456789"));
        QCOMPARE((*json::tryParse(request.body))["model"], Record("vision-model"));
        // The stored config keeps its chat model.
        StorageService storage;
        // Switching to the vision model applies to the request alone and must not be written back
        // to storage.
        QCOMPARE(json::getString(storage.getApiConfigs().first(), "chatModel"), QStringLiteral("chat-model"));
    }

    void filledFormAsksForAModification()
    {
        m_server->enqueue(test::openAiWhole(answer("Gen", "gen")));
        auto state = started();
        LivePageEditorState::Form form;
        // A form with content switches generate() from creating a page to modifying this one.
        form.name = QStringLiteral("Panel");
        form.dataDemo = QStringLiteral("not json");
        state->setForm(form);
        state->setDescription(QStringLiteral("make it red"));
        QCOMPARE(test::wait(state->generate()).kind, Notice::Info);
        const Record body = *json::tryParse(m_server->lastRequest().body);
        const QString system = toQ(body["messages"][0]["content"].get<std::string>());
        // The current page goes into the prompt in the same shape as the export: fixed key order,
        // an empty dataDefine as null, and a sample that is not JSON as a string.
        const QString page = QStringLiteral(R"({"name":"Panel","slug":"","icon":"","showIcon":true,)"
                                            R"("htmlCode":"","dataDefine":null,"dataDemo":"not json","note":""})");
        QString expected = PromptTemplates::livePageModifierPrompt();
        // The expected prompt is built from the template itself, so rewording the template does
        // not break the test as long as the placeholder stays.
        expected.replace(QStringLiteral("{{current_config}}"), page);
        QCOMPARE(system, expected);
        QCOMPARE(body["messages"][1]["content"], Record("make it red"));
    }

    void generationNeedsADescriptionOrAPicture()
    {
        auto state = started();
        QCOMPARE(test::wait(state->generate()),
                 (Notice{Notice::Warning, QStringLiteral("Please enter a description")}));
        QString text;
        QCOMPARE(state->copyPrompt(&text), (Notice{Notice::Warning, QStringLiteral("请输入描述")}));
        // Both calls must stop before the network: the server has recorded no request.
        QVERIFY(m_server->requests().isEmpty());
    }

    void failedRequestKeepsTheForm()
    {
        // The reply carries HTTP status 429 with an error body, so the call fails after a real
        // exchange and not while connecting.
        m_server->enqueue(test::ScriptedReply::json(R"({"error":{"message":"quota"}})", 429));
        auto state = started();
        state->setForm(validForm());
        state->setDescription(QStringLiteral("x"));
        const Notice notice = test::wait(state->generate());
        QCOMPARE(notice.kind, Notice::Error);
        // Only the fixed beginning is compared; the rest depends on how the failure is described.
        QVERIFY(notice.text.startsWith(QStringLiteral("AI generation failed: ")));
        // The busy flag must fall on failure as well, or the state would go on reporting a
        // generation that has ended.
        QVERIFY(!state->isGenerating());
        QCOMPARE(state->form().name, QStringLiteral("Dice"));
    }
};

// As this class with Q_OBJECT lives in a .cpp file, its generated .moc has to be included after
// it.
VANTI_REGISTER_TEST(TestLivePageEditor)
#include "tst_livepageeditor.moc"
