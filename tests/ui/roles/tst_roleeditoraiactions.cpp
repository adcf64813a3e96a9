// The role editor's AI actions against a loopback server: drawing the avatar, translating the
// card texts entry by entry (with cancel and failures) and merging an AI update back.
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/TestPictures.h"
#include "tests/ui/roles/RoleAITestSupport.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/CropDialog.h"
#include "ui/common/CropHelper.h"
#include "ui/common/ShellTheme.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/roles/RoleEditorAIActions.h"
#include "ui/roles/RoleUpdateAIPage.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace vanti;
using namespace vanti::ui;
using vanti::test::LoopbackServer;
using vanti::test::RecordedRequest;
using vanti::test::ScriptedReply;

namespace editoraitest {

// Every toast shown, in order (ToastUtils keeps only the current one).
class RecordingToasts : public ToastMessenger
{
public:
    // Grows by one text per toast and is emptied in init(). A test that needs an earlier toast has
    // to read it from here, since a later toast takes the place of the current one.
    QStringList shown;
    void showToast(const Toast &toast) override { shown.append(toast.text); }
    void hideCurrentToast() override {}
    void clearToasts() override {}
};

// Encodes a 64x64 picture as PNG in memory. The buffer writes straight into `bytes`, so the array
// is declared first and outlives it.
QByteArray pngBytes()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    test::scenery(QSize(64, 64)).save(&buffer, "PNG");
    return bytes;
}

// Returns the first visible top-level dialog with this object name, or null. The visibility test
// matters when a test opens the same dialog twice: a closed one that still exists must not be
// taken for the new one.
QDialog *openDialog(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->objectName() == name && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Waits for the named dialog; `fill` sets it up, then the named button is clicked.
bool answerDialog(const QString &name, const QString &button, const std::function<void(QDialog *)> &fill = {})
{
    // Polling keeps the event loop running, so an action started just before can get as far as
    // showing its dialog. A timeout gives false, which the caller turns into a test failure.
    if (!QTest::qWaitFor([&] { return openDialog(name) != nullptr; }, vanti::test::kWaitMs))
        return false;
    QDialog *dialog = openDialog(name);
    // A failing QVERIFY or QCOMPARE inside `fill` returns from that lambda alone. The failure is
    // recorded, but the button is still clicked and the action can finish.
    if (fill)
        fill(dialog);
    auto *press = dialog->findChild<QPushButton *>(button);
    if (!press)
        return false;
    press->click();
    return true;
}

// A role with a value in each text field the tests look at. The greetings are stored as one string
// split by "|||", so "Hi|||Good day" reads back as the two greetings Hi and Good day.
Record roleWithTexts()
{
    return Record{{"id", "r1"},
                  {"name", "Aria"},
                  {"desp", "A quiet knight"},
                  {"first_message", "Hello there"},
                  {"personality", "Calm"},
                  {"scenario", "A tavern"},
                  {"mes_example", "<START>"},
                  {"system_prompt", "Stay in role"},
                  {"post_history_instructions", "Be brief"},
                  {"creator_notes", "notes"},
                  {"alternate_greetings", "Hi|||Good day"},
                  {"avatar", "rel://a.jpg"}};
}

// Counts requests by the end of their path, so the "/v1" in front makes no difference and image
// traffic is left out.
int chatRequests(const LoopbackServer &server)
{
    int n = 0;
    for (const RecordedRequest &r : server.requests())
        n += r.path.endsWith("/chat/completions") ? 1 : 0;
    return n;
}

// Picks the text to translate out of a recorded chat request. It relies on exactly two messages,
// the system prompt at index 0 and the text at index 1. A body that does not parse or has another
// shape gives an empty string, so the scripted answer shrinks to a bare "T:" and the comparisons
// fail.
QString userText(const RecordedRequest &request)
{
    const auto body = json::tryParse(request.body);
    const Record messages = body ? json::valueOrNull(*body, "messages") : Record();
    return messages.is_array() && messages.size() == 2 ? json::getString(messages[1], "content") : QString();
}

} // namespace editoraitest

using namespace editoraitest;

// Most tests follow one pattern: start an action and keep its task, answer the dialog it opens,
// wait for the task, then compare the editor's state with the requests the server recorded. The
// dialog has to be answered before the wait, because the action cannot finish while its dialog is
// open.
class TestRoleEditorAIActions : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::ShellFixture> m_shell;
    // Made anew in init() for each test function and data row, so request counts start at zero and
    // `requests().first()` belongs to the running test.
    std::unique_ptr<LoopbackServer> m_server;
    // ToastUtils is handed the address of this member, which is why cleanup() takes the messenger
    // away again.
    RecordingToasts m_toasts;

    // Builds a config that points at the loopback server, so m_server must exist first. Values in
    // `extra` win over the default: {"imageModel": ""} replaces "img-test" and leaves the config
    // without an image model.
    Record apiConfig(const Record &extra = Record::object())
    {
        Record overlay{{"imageModel", "img-test"}};
        overlay.update(extra);
        return test::roleai::loopbackApiConfig(*m_server, overlay);
    }

    // The image endpoint answers with an address on the same server, which serves a PNG.
    void serveImages(const Record &answer = Record())
    {
        // A null answer selects the good case. A full run then makes two requests, the POST for
        // the address and the GET for the picture, and the tests count on that number.
        const Record reply = answer.is_null()
                                 ? Record{{"data", Record::array({{{"url", toStd(m_server->url(QStringLiteral("/pic.png")))}}})}}
                                 : answer;
        m_server->route("POST", "/v1/images/generations", ScriptedReply::json(json::dumpUtf8(reply)));
        ScriptedReply picture;
        picture.headers = {{"Content-Type", "image/png"}};
        picture.body = pngBytes();
        m_server->route("GET", "/pic.png", picture);
    }

    // The save callback does nothing, so these tests judge the editor's own state and not a stored
    // role.
    std::unique_ptr<RoleConfigDialog> openEditor(const Record &role = roleWithTexts())
    {
        auto editor = std::make_unique<RoleConfigDialog>(role, [](const Record &, RoleSaveKind) {});
        editor->show();
        return editor;
    }

    // Lists what an avatar run left in the temporary folder; an empty list after a finished run
    // means that it removed its working files.
    QStringList generatedFiles() const
    {
        return QDir(AppPaths::temporaryDir()).entryList({QStringLiteral("generated_avatar_*")}, QDir::Files);
    }

private Q_SLOTS:
    // Sets up the global state the actions depend on. The order counts in places: globals are
    // reset before the fixtures are built, and the server exists before apiConfig() asks for its
    // address.
    void init()
    {
        test::resetGlobals();
        T::setChinese(false);
        m_shell = std::make_unique<test::ShellFixture>();
        m_server = std::make_unique<LoopbackServer>();
        PathUtils::setRootsForTests(AppPaths::documentsDir(), AppPaths::temporaryDir());
        ShellTheme::apply(QColor(0x67, 0x50, 0xa4));
        m_toasts.shown.clear();
        ToastUtils::setMessenger(&m_toasts);
        ToastUtils::clearSnackBars();
        // Cleared before install() registers the AI actions, so that entries from an earlier test
        // do not pile up.
        RoleConfigDialog::clearMenuEntriesForTests();
        RoleEditorAIActions::install();
        RoleUpdateAIPage::installRoute();
        // Saves each crop dialog as soon as it appears. No test answers that dialog by hand, so
        // without the hook the avatar run would stay waiting for a user.
        CropHelper::setDialogHookForTests([](CropDialog &dialog) { dialog.save(); });
        // The default config for all tests here. A test that needs another one stores it before it
        // opens the editor.
        StorageService().saveApiConfigs({apiConfig()});
    }
    // The hook, menu entries, messenger and path roots are global and would carry over into the
    // next test, so each is put back here, before the server and the shell go.
    void cleanup()
    {
        CropHelper::setDialogHookForTests({});
        RoleConfigDialog::clearMenuEntriesForTests();
        ToastUtils::setMessenger(nullptr);
        PathUtils::resetForTests();
        m_server.reset();
        m_shell.reset();
        test::resetGlobals();
    }

    // ---- Avatar ----

    void generateButtonNeedsAnImageModel()
    {
        // Empties just the image model and keeps the rest of the config, so the missing button can
        // be put down to the model alone.
        StorageService().saveApiConfigs({apiConfig(Record{{"imageModel", ""}})});
        auto editor = openEditor();
        QVERIFY(!RoleEditorAIActions::of(editor.get())->hasImageModel());
        QVERIFY(!RoleEditorAIActions::of(editor.get())->generateButton());
    }

    void portraitSizeIsSentAndRemembered()
    {
        serveImages();
        auto editor = openEditor();
        auto *actions = RoleEditorAIActions::of(editor.get());
        QVERIFY(actions->generateButton());
        const QString avatarBefore = editor->state().avatar;

        // The call returns a task while the action goes on to its dialog. The task is kept in a
        // variable because the dialog is answered before anything waits for it.
        auto generating = actions->_generateAIAvatar();
        QVERIFY(answerDialog(QStringLiteral("imagePromptDialog"), QStringLiteral("confirmButton"), [](QDialog *d) {
            // The prompt starts out as the role's description, and square is the size until the
            // user picks another.
            QCOMPARE(d->findChild<QPlainTextEdit *>(QStringLiteral("promptField"))->toPlainText(),
                     QStringLiteral("A quiet knight"));
            QVERIFY(d->findChild<QRadioButton *>(QStringLiteral("squareSize"))->isChecked());
            d->findChild<QRadioButton *>(QStringLiteral("portraitSize"))->setChecked(true);
        }));
        test::wait(std::move(generating));

        // The first recorded request is the POST; the download of the picture comes second.
        const auto body = json::tryParse(m_server->requests().first().body);
        QVERIFY(body);
        // The whole body is compared as text, so an added, missing or reordered key fails as well.
        // Portrait is sent as 1024x1792.
        QCOMPARE(json::dump(*body), std::string(R"({"prompt":"A quiet knight","model":"img-test","size":"1024x1792"})"));
        // This config names no image key of its own, and the chat key goes out instead.
        // imageKeyComesBeforeTheChatKey() covers a config with both.
        QCOMPARE(m_server->requests().first().header("Authorization"),
                 QByteArray("Bearer ") + test::openAiTestKey().toUtf8());
        QVERIFY(editor->state().avatar != avatarBefore);
        QVERIFY(!actions->isGenerating());
        QVERIFY(generatedFiles().isEmpty());

        // The next dialog starts at the kept size; Cancel keeps it whatever was picked.
        auto again = actions->_generateAIAvatar();
        QVERIFY(answerDialog(QStringLiteral("imagePromptDialog"), QStringLiteral("cancelButton"), [](QDialog *d) {
            QVERIFY(d->findChild<QRadioButton *>(QStringLiteral("portraitSize"))->isChecked());
            d->findChild<QRadioButton *>(QStringLiteral("squareSize"))->setChecked(true);
        }));
        test::wait(std::move(again));
        // Square was picked before Cancel, so Portrait here shows that the choice is kept on
        // confirm and not on each click.
        QCOMPARE(actions->imageSize(), RoleEditorAIActions::ImageSize::Portrait);
        // Still the POST and the GET of the first run: the cancelled dialog sent nothing.
        QCOMPARE(m_server->requests().size(), 2);
    }

    void emptyPromptDoesNothing()
    {
        serveImages();
        auto editor = openEditor();
        auto generating = RoleEditorAIActions::of(editor.get())->_generateAIAvatar();
        QVERIFY(answerDialog(QStringLiteral("imagePromptDialog"), QStringLiteral("confirmButton"), [](QDialog *d) {
            // The field is prefilled from the role, so it has to be cleared; confirming it
            // untouched would send "A quiet knight".
            d->findChild<QPlainTextEdit *>(QStringLiteral("promptField"))->clear();
        }));
        test::wait(std::move(generating));
        QVERIFY(m_server->requests().isEmpty());
    }

    // The `requests` column tells how far a run gets: 0 means it stopped before the network, 1
    // means the POST was answered but no picture was fetched.
    void avatarFailuresAreTold_data()
    {
        QTest::addColumn<QString>("configExtra");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<int>("requests");
        // Shared by two rows, because an answer with base64 data but no url is treated just like
        // an empty one.
        const QString noUrl = QStringLiteral(
            "Generate image failed: Exception: Generate image failed by no valid image url");
        // Both keys have to be emptied, as either one is enough to send a request.
        QTest::newRow("no keys") << "{\"apiKey\": \"\", \"imageApiKey\": \"\"}" << "" << 200
                                 << "Generate image failed: Exception: Please set API key before using" << 0;
        QTest::newRow("empty data") << "{}" << R"({"data": []})" << 200 << noUrl << 1;
        QTest::newRow("base64 only") << "{}" << R"({"data": [{"b64_json": "AAAA"}]})" << 200 << noUrl << 1;
        // A refused key gets a message of its own, without the "Generate image failed" prefix of
        // the other rows.
        QTest::newRow("invalid token")
            << "{}" << R"({"error": {"message": "Invalid token"}})" << 401
            << "API key invalid, please check if the API key is correct and matches the supplier" << 1;
    }
    void avatarFailuresAreTold()
    {
        QFETCH(QString, configExtra);
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(QString, toast);
        QFETCH(int, requests);
        // The parse result is dereferenced unchecked, so the `configExtra` of each row must be
        // valid JSON.
        StorageService().saveApiConfigs({apiConfig(*json::tryParse(configExtra))});
        // Just the POST is routed. No row is meant to reach the picture download.
        m_server->route("POST", "/v1/images/generations", ScriptedReply::json(answer.toUtf8(), status));
        auto editor = openEditor();
        auto generating = RoleEditorAIActions::of(editor.get())->_generateAIAvatar();
        QVERIFY(answerDialog(QStringLiteral("imagePromptDialog"), QStringLiteral("confirmButton")));
        test::wait(std::move(generating));
        QCOMPARE(test::toastText(), toast);
        QCOMPARE(m_server->requests().size(), requests);
        // A failed run has to give the button back, or the user could not try again.
        QVERIFY(RoleEditorAIActions::of(editor.get())->generateButton()->isEnabled());
    }

    void imageKeyComesBeforeTheChatKey()
    {
        // The config now holds both keys, so the header shows which one is preferred.
        StorageService().saveApiConfigs({apiConfig(Record{{"imageApiKey", "image-key-0123456789"}})});
        serveImages();
        auto editor = openEditor();
        auto generating = RoleEditorAIActions::of(editor.get())->_generateAIAvatar();
        QVERIFY(answerDialog(QStringLiteral("imagePromptDialog"), QStringLiteral("confirmButton")));
        test::wait(std::move(generating));
        QCOMPARE(m_server->requests().first().header("Authorization"), QByteArray("Bearer image-key-0123456789"));
    }

    // ---- Translation ----

    void cancelDuringTheThirdEntryKeepsTheRest()
    {
        int count = 0;
        // Answers each text with "T:" in front, which makes a translated entry easy to tell from
        // an untouched one: "Aria" becomes "T:Aria".
        m_server->route("POST", "/v1/chat/completions", [&count](const RecordedRequest &request) {
            ScriptedReply reply = test::openAiWhole(QStringLiteral("T:") + userText(request));
            if (++count == 3)
                reply.held = true; // answered once the cancel was clicked
            return reply;
        });
        auto editor = openEditor();
        auto *actions = RoleEditorAIActions::of(editor.get());
        auto translating = actions->_handleTranslate();
        QVERIFY(answerDialog(QStringLiteral("translateLanguageDialog"), QStringLiteral("confirmButton"), [](QDialog *d) {
            QCOMPARE(d->findChild<QLineEdit *>(QStringLiteral("languageField"))->text(), QStringLiteral("English"));
        }));
        // Waits until the third request has arrived, so the cancel falls in the middle of an entry
        // and not between two.
        QVERIFY(m_server->waitForRequests(3));
        QVERIFY(actions->cancelTranslationButton());
        actions->cancelTranslationButton()->click();
        // The answer is still held after the click, which proves that the cancel came first.
        QCOMPARE(m_server->heldPieces(), 1);
        // The third answer now arrives late. It carries "T:Hello there", and the run has to drop
        // it.
        m_server->releaseHeld();
        test::wait(std::move(translating));

        QCOMPARE(editor->state().text(QStringLiteral("name")), QStringLiteral("T:Aria"));
        QCOMPARE(editor->state().text(QStringLiteral("desp")), QStringLiteral("T:A quiet knight"));
        // Entries one and two keep their translations. The third stays as it was although its
        // answer came in, and the later ones were not asked for, as the count of 3 below confirms.
        QCOMPARE(editor->state().text(QStringLiteral("first_message")), QStringLiteral("Hello there"));
        QCOMPARE(editor->state().text(QStringLiteral("post_history_instructions")), QStringLiteral("Be brief"));
        QCOMPARE(editor->state().alternateGreetingsAsList(), (QStringList{"Hi", "Good day"}));
        QCOMPARE(chatRequests(*m_server), 3);
        QCOMPARE(test::toastText(), QStringLiteral("Translate canceled"));
        QVERIFY(!actions->isTranslating());
    }

    void failedEntriesDoNotStopTheRun()
    {
        int count = 0;
        m_server->route("POST", "/v1/chat/completions", [&count](const RecordedRequest &request) {
            ++count;
            // The second request carries the description. It keeps its old text at the end, so a
            // failed entry is not sent again within the run.
            if (count == 2 || count == 4)
                return ScriptedReply::json(R"({"error": {"message": "busy"}})", 500);
            // The prefix goes once in front of the whole text. The greetings are sent as "Hi" and
            // "Good day" on two lines, so the answer splits into "T:Hi" and a plain "Good day".
            return test::openAiWhole(QStringLiteral("T:") + userText(request));
        });
        Record role = roleWithTexts();
        role["scenario"] = ""; // skipped
        auto editor = openEditor(role);
        auto translating = RoleEditorAIActions::of(editor.get())->_handleTranslate();
        QVERIFY(answerDialog(QStringLiteral("translateLanguageDialog"), QStringLiteral("confirmButton")));
        test::wait(std::move(translating));

        // The count includes the two failed requests; the emptied scenario adds none.
        QCOMPARE(chatRequests(*m_server), 8);
        // Gathered from the recorder because test::toastText() gives a single text, and by now
        // that is the closing message.
        QStringList failures;
        for (const QString &text : m_toasts.shown)
            if (text.startsWith(QStringLiteral("Translate failed: ")))
                failures.append(text);
        QCOMPARE(failures.size(), 2);
        // The message names the entry by its label in the editor, here the one for `desp`, so the
        // user can tell which text was left alone.
        QVERIFY(failures[0].startsWith(QStringLiteral("Translate failed: Role settings - ")));
        QCOMPARE(editor->state().text(QStringLiteral("desp")), QStringLiteral("A quiet knight"));
        QCOMPARE(editor->state().text(QStringLiteral("scenario")), QString());
        // The greetings come back as one text, one greeting a line.
        QCOMPARE(editor->state().alternateGreetingsAsList(), (QStringList{"T:Hi", "Good day"}));
        // The run closes with the success message even though two entries failed; those were
        // reported one by one on the way.
        QCOMPARE(test::toastText(), QStringLiteral("Translate success"));
        // The system prompt names the language.
        const auto body = json::tryParse(m_server->requests().first().body);
        QVERIFY(json::getString((*body)["messages"][0], "content").contains(QStringLiteral("English")));
    }

    // ---- AI update ----

    void aiUpdateMergesTheAnswerBack()
    {
        AppNavigator navigator;
        // A plain widget forms the bottom of the stack, so the update page lies above it and there
        // is something to return to when it closes.
        navigator.push(new QWidget);
        auto editor = openEditor();
        auto updating = RoleEditorAIActions::of(editor.get())->_navigateToAIUpdate();
        auto *page = qobject_cast<RoleUpdateAIPage *>(navigator.top());
        QVERIFY(page);
        // The update page gets the character card's key names: `desp` becomes `description` and
        // `first_message` becomes `first_mes`. The greetings go as an array, and the id and the
        // avatar are not passed.
        QCOMPARE(json::dump(page->initialMap()),
                 std::string(R"({"name":"Aria","description":"A quiet knight","personality":"Calm",)"
                             R"("scenario":"A tavern","first_mes":"Hello there","mes_example":"<START>",)"
                             R"("creator_notes":"notes","system_prompt":"Stay in role",)"
                             R"("post_history_instructions":"Be brief","alternate_greetings":["Hi","Good day"]})"));
        // Mixes the kinds of value a model may return: strings, a number, an object and greetings
        // as lines of one string. Several keys are left out on purpose for the checks below.
        const Record answer{{"name", "Aria II"},
                            {"description", "Loud"},
                            {"personality", 42},
                            {"scenario", {{"place", "tavern"}}},
                            {"alternate_greetings", "one\ntwo\nthree"}};
        // Closing the page with a result lets the waiting action go on. The page is not touched
        // after this.
        QVERIFY(AppNavigator::popWithResult(page, QVariant::fromValue(answer)));
        test::wait(std::move(updating));

        QCOMPARE(editor->state().text(QStringLiteral("name")), QStringLiteral("Aria II"));
        // The state and the visible field are checked separately, since a merge could change one
        // and leave the other stale.
        QCOMPARE(editor->nameField()->text(), QStringLiteral("Aria II"));
        // Values that are not strings are turned into text: 42 becomes "42" and the object becomes
        // its compact JSON.
        QCOMPARE(editor->state().text(QStringLiteral("personality")), QStringLiteral("42"));
        QCOMPARE(editor->state().text(QStringLiteral("scenario")), QStringLiteral(R"({"place":"tavern"})"));
        // A key missing from the answer empties its field: "notes" and "Hello there" are gone. The
        // answer replaces the texts as a whole and does not fill gaps from the old role.
        QCOMPARE(editor->state().text(QStringLiteral("creator_notes")), QString());
        QCOMPARE(editor->state().text(QStringLiteral("first_message")), QString());
        QCOMPARE(editor->state().alternateGreetingsAsList(), (QStringList{"one", "two", "three"}));
        QVERIFY(editor->isVisible());
    }

    void aiUpdateClosedLeavesTheEditorAlone()
    {
        AppNavigator navigator;
        navigator.push(new QWidget);
        auto editor = openEditor();
        auto updating = RoleEditorAIActions::of(editor.get())->_navigateToAIUpdate();
        QVERIFY(qobject_cast<RoleUpdateAIPage *>(navigator.top()));
        // Leaves the page without a result, which must not count as an empty answer. An empty
        // answer would clear `creator_notes`, so that field is the one checked.
        navigator.goBack();
        test::wait(std::move(updating));
        QCOMPARE(editor->state().text(QStringLiteral("creator_notes")), QStringLiteral("notes"));
        QVERIFY(editor->isVisible());
    }
};

VANTI_REGISTER_TEST(TestRoleEditorAIActions)
#include "tst_roleeditoraiactions.moc"
