// The image-to-card page against a loopback vision model: the vision check, what is sent, the
// role handed to the editor, the save that appends to the stored list, and the address variant.
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/support/ui/TestPictures.h"
#include "tests/ui/roles/RoleAITestSupport.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/RolePages.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/roles/ImageToCardPage.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>

using namespace vanti;
using namespace vanti::ui;
using vanti::test::LoopbackServer;
using vanti::test::RecordedRequest;
using vanti::test::ScriptedReply;

namespace imagetocardtest {

// The editor as the page sees it: what it was opened with and its callbacks.
struct FakeEditor
{
    // Empty until the page opens the editor, so check `opened` or the optional itself before
    // dereferencing it.
    std::optional<Record> config;
    // The tests act as the user through these: `onSave` stores a role and `onClosed` lets the
    // page's pending creation finish.
    RolePages::EditorCallbacks callbacks;
    // A count rather than a flag, so a second opening would show up. Tests poll it with
    // QTRY_COMPARE to learn that the model's answer has been handled.
    int opened = 0;
};

// Writes a 48x48 PNG into the temporary directory and returns its path; a second call with the
// same name overwrites the file. A failed write ends the run with qFatal, because QVERIFY returns
// without a value and cannot be used in a function that returns one.
QString writePng(const QString &name)
{
    const QString path = QDir(AppPaths::temporaryDir()).filePath(name);
    if (!test::scenery(QSize(48, 48)).save(path, "PNG"))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A body that is not JSON gives an empty Record instead of dereferencing an empty optional. Checks
// that a key is absent pass on such a Record, so pair them with a check on a key that must be
// present.
Record sentBody(const RecordedRequest &request)
{
    const auto body = json::tryParse(request.body);
    return body ? *body : Record();
}

} // namespace imagetocardtest

using namespace imagetocardtest;

// Most creation tests follow one pattern. They start `_createCharacter()` and keep the returned
// task, poll until the fake editor has opened, call its `onClosed`, and then wait for the task.
// The page stays in its creating state while the editor is open, so waiting for the task before
// closing would not finish.
class TestImageToCardPage : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::ShellFixture> m_shell;
    // Must exist before `apiConfig()` is called, which takes the server's address from it.
    std::unique_ptr<LoopbackServer> m_server;
    FakeEditor m_editor;

    // Three layers, the later one winning: the loopback config, then a vision model, then `extra`.
    // For example, `extra` with "visionModel" set to "" gives a config whose vision model is
    // empty, not "vision-test".
    Record apiConfig(const Record &extra = Record::object())
    {
        Record overlay{{"visionModel", "vision-test"}};
        overlay.update(extra);
        return test::roleai::loopbackApiConfig(*m_server, overlay);
    }

    // Save the API config before calling this, as the tests do, so the page starts with it. The
    // page is shown because isVisible() on a child is false while its window is hidden.
    std::unique_ptr<ImageToCardPage> localPage(const QString &path)
    {
        ImageToCardPage::Inputs inputs;
        inputs.localImagePath = path;
        auto page = std::make_unique<ImageToCardPage>(std::move(inputs));
        page->resize(640, 720);
        page->show();
        return page;
    }

private Q_SLOTS:
    void init()
    {
        // The order matters from here on: globals are cleared first, and the server is created
        // before the config that holds its address is saved.
        test::resetGlobals();
        T::setChinese(false);
        m_shell = std::make_unique<test::ShellFixture>();
        m_server = std::make_unique<LoopbackServer>();
        ShellTheme::apply(QColor(0x67, 0x50, 0xa4));
        ToastUtils::clearSnackBars();
        StorageService().saveApiConfigs({apiConfig()});
        // QtTest runs all functions and rows on one object, so without this the count and
        // callbacks of the previous test would carry over.
        m_editor = FakeEditor();
        // Replaces the real editor with a recorder that returns at once. It captures `this`, which
        // is why `cleanup` takes it out again.
        RolePages::setEditor([this](QWidget *, const std::optional<Record> &config,
                                    RolePages::EditorCallbacks callbacks) {
            m_editor.config = config;
            m_editor.callbacks = std::move(callbacks);
            ++m_editor.opened;
        });
    }
    void cleanup()
    {
        // Removed before the server and the shell go, so nothing can reach the recorder while they
        // are torn down.
        RolePages::setEditor({});
        m_server.reset();
        m_shell.reset();
        test::resetGlobals();
    }

    // An empty `configs` text is a marker for "remove the stored key", not a JSON value to parse.
    void withoutVisionModelTheButtonIsOff_data()
    {
        QTest::addColumn<QString>("configs");
        QTest::newRow("empty vision model") << "[{\"isActive\": \"true\", \"chatModel\": \"c\", \"visionModel\": \"\"}]";
        QTest::newRow("no vision model") << R"([{"isActive": "true", "chatModel": "c"}])";
        QTest::newRow("nothing stored (seed config)") << "";
    }
    void withoutVisionModelTheButtonIsOff()
    {
        QFETCH(QString, configs);
        if (configs.isEmpty()) {
            // `init` has already saved a config with a vision model, so the key has to be removed
            // to reach the state where nothing is stored.
            PreferenceStore::instance().removeLater(QStringLiteral("api_configs"));
        } else {
            QList<Record> list;
            // Dereferenced unchecked, so a new row must hold valid JSON. The named value also
            // keeps the array alive during the loop; iterating straight over the dereferenced
            // temporary could leave the loop with a dangling reference.
            const Record parsed = *json::tryParse(configs);
            for (const Record &c : parsed)
                list.append(c);
            StorageService().saveApiConfigs(list);
        }
        auto page = localPage(writePng(QStringLiteral("card-off.png")));
        QVERIFY(!page->hasVisionModel());
        QVERIFY(!page->createButton()->isEnabled());
        QCOMPARE(page->createButton()->text(), QStringLiteral("Please configure vision model"));
        QVERIFY(page->visionNote()->isVisible());
    }

    void pictureIsSentAsJpegAndTheRoleOpens()
    {
        // The vision key and address differ from the general ones, so the path and header checks
        // below show which pair was used: "/vision" here against "/v1" in the base config.
        StorageService().saveApiConfigs({apiConfig(Record{{"visionApiKey", "vision-key-0123456789"},
                                                          {"visionApiUrl", toStd(m_server->url(QStringLiteral("/vision")))}})});
        const QString path = writePng(QStringLiteral("card-png.png"));
        // The answer is awkward on purpose: it sits in a Markdown code fence, has a number and a
        // boolean where text is expected, lacks several fields and carries "tags", which the
        // editor's config does not contain.
        m_server->enqueue(test::openAiWhole(QStringLiteral(
            "```json\n{\"name\": 7, \"description\": \"Tall\", \"first_mes\": true, \"tags\": [\"a\"]}\n```")));
        auto page = localPage(path);
        QVERIFY(page->createButton()->isEnabled());
        page->descriptionField()->setText(QStringLiteral("   "));
        auto creating = page->_createCharacter();
        // Runs the event loop until the page has sent the request, read the answer and opened the
        // editor. The creation is still pending after this.
        QTRY_COMPARE(m_editor.opened, 1);

        const RecordedRequest request = m_server->lastRequest();
        QCOMPARE(request.path, QByteArray("/vision/chat/completions"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer vision-key-0123456789"));
        const Record body = sentBody(request);
        QCOMPARE(json::getString(body, "model"), QStringLiteral("vision-test"));
        // Means something because the model check above has already shown that the body was
        // parsed.
        QVERIFY(!body.contains("temperature"));
        const QByteArray sent = request.body;
        // 60 base64 characters encode exactly the first 45 bytes of the file, with no padding.
        // Finding them shows that the PNG's own bytes are sent under the image/jpeg label, not a
        // re-encoded picture.
        const QByteArray dataUrl = QByteArray("data:image/jpeg;base64,") + fileBytes(path).toBase64().left(60);
        QVERIFY(sent.contains(dataUrl));
        // A blank description leaves the description section out.
        QVERIFY(!sent.contains("{{#user_description}}"));

        QCOMPARE(m_editor.opened, 1);
        QVERIFY(m_editor.config);
        // Compared as text, so key order counts as well as content. 7 becomes "7", true becomes
        // "true", "description" arrives as "desp", absent fields become empty texts, and the
        // picture's path is added as "imported_image".
        QCOMPARE(json::dump(*m_editor.config),
                 toStd(QStringLiteral("{\"name\":\"7\",\"desp\":\"Tall\",\"personality\":\"\",\"scenario\":\"\","
                                      "\"first_message\":\"true\",\"mes_example\":\"\",\"imported_image\":\"%1\"}")
                           .arg(path)));
        // Closing the editor unsaved brings the button back.
        QVERIFY(!page->createButton()->isEnabled());
        m_editor.callbacks.onClosed();
        test::wait(std::move(creating));
        QVERIFY(page->createButton()->isEnabled());
        QVERIFY(!page->isCreating());
    }

    // An empty `toast` marks a row in which the editor is expected to open; otherwise it is the
    // exact failure message.
    void unnamedAnswerAndFailures_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no name") << "{\"description\": \"d\"}" << QString();
        QTest::newRow("array") << "[1, 2]" << "Create role failed: not a JSON object";
    }
    void unnamedAnswerAndFailures()
    {
        QFETCH(QString, answer);
        QFETCH(QString, toast);
        m_server->enqueue(test::openAiWhole(answer));
        auto page = localPage(writePng(QStringLiteral("card-fail.png")));
        auto creating = page->_createCharacter();
        if (toast.isEmpty()) {
            // A missing name is no failure: the editor opens with a default name, and the creation
            // then needs `onClosed` to end.
            QTRY_COMPARE(m_editor.opened, 1);
            QCOMPARE(json::getString(*m_editor.config, "name"), QStringLiteral("Unnamed Role"));
            m_editor.callbacks.onClosed();
            test::wait(std::move(creating));
        } else {
            // A JSON array is refused before the editor opens, so the task ends by itself and can
            // be waited for directly.
            test::wait(std::move(creating));
            QCOMPARE(test::toastText(), toast);
            QCOMPARE(m_editor.opened, 0);
            QVERIFY(page->createButton()->isEnabled());
        }
    }

    void unreadablePictureFails()
    {
        // This file is not written by any test, so both the preview and the creation meet a
        // missing path.
        auto page = localPage(QDir(AppPaths::temporaryDir()).filePath(QStringLiteral("missing-card.png")));
        QVERIFY(!page->previewShowsPicture());
        test::wait(page->_createCharacter());
        QVERIFY2(test::toastText().startsWith(QStringLiteral("Create role failed: ")), qPrintable(test::toastText()));
        QVERIFY(!test::toastText().contains(QStringLiteral("Exception: ")));
        // The picture is read before the model is asked, so a read failure costs no request.
        QVERIFY(m_server->requests().isEmpty());
    }

    void saveAppendsAndCloses()
    {
        StorageService().saveRoleConfigs({Record{{"id", "old"}, {"name", "Old"}}});
        AppNavigator navigator;
        // A page underneath gives the navigator something to return to; the final depth of 1 is
        // this widget.
        navigator.push(new QWidget);
        ImageToCardPage::Inputs inputs;
        inputs.localImagePath = writePng(QStringLiteral("card-save.png"));
        auto *page = new ImageToCardPage(std::move(inputs));
        int refreshed = 0;
        page->setOnRoleSaved([&refreshed] { ++refreshed; });
        navigator.push(page);
        // Turns null when the page is destroyed, which lets the test check the deletion without
        // touching a dead pointer.
        QPointer<ImageToCardPage> guard(page);
        m_server->enqueue(test::openAiWhole(QStringLiteral("{\"name\": \"New\"}")));
        auto creating = page->_createCharacter();
        QTRY_COMPARE(m_editor.opened, 1);

        // An automatic save (a regex rule change) stores the role once, under its id.
        const Record saved{{"id", "new-id"}, {"name", "New"}};
        // Two saves with the same id must leave one new entry: the stored list goes from 1 to 2,
        // not to 3.
        m_editor.callbacks.onSave(saved, RoleSaveKind::AutoSave);
        m_editor.callbacks.onSave(saved, RoleSaveKind::Save);
        m_editor.callbacks.onClosed();
        test::wait(std::move(creating));

        const QList<Record> stored = StorageService().getRoleConfigs();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(json::getString(stored[1], "id"), QStringLiteral("new-id"));
        QCOMPARE(test::toastText(), QStringLiteral("Create role success"));
        QVERIFY(refreshed >= 1);
        // Polled, since the page may be deleted in a later turn of the event loop than the one
        // that closes it.
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(navigator.depth(), 1);
    }

    void pictureByAddressIsDownloadedWithTheRefererAndRemoved()
    {
        ScriptedReply picture;
        picture.headers = {{"Content-Type", "image/png"}};
        picture.body = fileBytes(writePng(QStringLiteral("card-remote.png")));
        // The picture has its own route, so fetching it does not use up the model reply enqueued
        // below.
        m_server->route("GET", "/pic.png", picture);
        m_server->enqueue(test::openAiWhole(QStringLiteral("{\"name\": \"Remote\"}")));
        ImageToCardPage::Inputs inputs;
        inputs.imageUrl = m_server->url(QStringLiteral("/pic.png"));
        inputs.sourceUrl = QStringLiteral("https://example.org:8443/gallery/page.html");
        ImageToCardPage page(std::move(inputs));
        page.show();
        QTRY_VERIFY(page.previewShowsPicture());
        auto creating = page._createCharacter();
        QTRY_COMPARE(m_editor.opened, 1);
        // The downloaded copy has to last as long as the editor is open, since the config points
        // at it. It is checked once before `onClosed` and once after the task has ended, when it
        // must be gone.
        const QString copy = json::getString(*m_editor.config, "imported_image");
        QVERIFY(QFileInfo(copy).fileName().startsWith(QStringLiteral("temp_character_")));
        QVERIFY(QFile::exists(copy));
        m_editor.callbacks.onClosed();
        test::wait(std::move(creating));
        QVERIFY(!QFile::exists(copy));
        for (const RecordedRequest &r : m_server->requests())
            if (r.path == "/pic.png")
                QCOMPARE(r.header("Referer"), QByteArray("https://example.org"));
        QVERIFY(m_server->requests().last().header("User-Agent").startsWith("Mozilla/5.0"));
    }

    void badAddressFailsTheDownload()
    {
        ImageToCardPage::Inputs inputs;
        // A local file address must not be read as a picture. The failure carries the download
        // prefix inside the general one, and the server sees no request.
        inputs.imageUrl = QStringLiteral("file:///etc/passwd");
        ImageToCardPage page(std::move(inputs));
        test::wait(page._createCharacter());
        QVERIFY2(test::toastText().startsWith(QStringLiteral("Create role failed: Download image failed: ")),
                 qPrintable(test::toastText()));
        QVERIFY(m_server->requests().isEmpty());
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        // Set before the page is built, so its texts are created in the chosen language.
        test::useLanguage(chinese);
        auto page = localPage(writePng(QStringLiteral("card-shot.png")));
        page->resize(640, 640);
        VANTI_VERIFY_PICTURE(page.get(), QStringLiteral("image_to_card_%1").arg(chinese ? "zh" : "en"), {});
        // An empty model laid over the default gives the unconfigured look. It is saved before the
        // second page is built; the first picture has already been taken.
        StorageService().saveApiConfigs({apiConfig(Record{{"visionModel", ""}})});
        auto off = localPage(writePng(QStringLiteral("card-shot.png")));
        off->resize(640, 640);
        VANTI_VERIFY_PICTURE(off.get(), QStringLiteral("image_to_card_unconfigured_%1").arg(chinese ? "zh" : "en"), {});
    }
};

// The Q_OBJECT class is defined in this .cpp, so the moc output has to be included below it.
VANTI_REGISTER_TEST(TestImageToCardPage)
#include "tst_imagetocardpage.moc"
