// The API config editor driven as a user would, checked on what reaches the save callback,
// the files it writes and the stored list; network parts against the loopback server.
#include "core/ai/AIServiceFactory.h"
#include "core/apiconfig/ApiConfigTransfer.h"
#include "core/apiconfig/QrCodeImage.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/prompts/RegexRuleCodec.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ApiConfigList.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Reach.h"
#include "tests/support/ui/RegexRulesDriver.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/support/ui/ToastFrame.h"
#include "ui/apiconfig/ApiConfigDialog.h"
#include "ui/apiconfig/ApiTestReportDialog.h"
#include "ui/apiconfig/DuplicateConfigDialog.h"
#include "ui/apiconfig/ModelPickerDialog.h"
#include "ui/apiconfig/ProviderPickerDialog.h"
#include "ui/common/BusyButton.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/ParameterEditorDialog.h"
#include "ui/common/QueryParameterEditor.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/prompts/RegexRuleDialog.h"
#include "ui/prompts/RegexRulesWidget.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using vanti::test::LoopbackServer;
using vanti::test::ScriptedReply;

namespace {

// Collects what the editor hands to its save callback. The callback keeps a pointer to this
// object, so it must be declared before the dialog and stay in place; locals are destroyed in
// reverse order, and the dialog then goes first.
struct Saves
{
    // In order of saving, so the index tells which save a map came from and the size tells how
    // many there were.
    QList<Record> maps;
    ApiConfigDialog::SaveCallback callback()
    {
        return [this](const Record &map) { maps << map; };
    }
};

// Replaces the text through key events, which emit textEdited as real typing does; setText() would
// not. An empty text leaves the field cleared, and spaces are typed as given.
void type(QLineEdit *field, const QString &text)
{
    field->selectAll();
    field->del();
    QTest::keyClicks(field, text);
}

// Returns the visible child of that type and name, or null. Visibility is what separates a dialog
// just opened from a closed one of the same name that is still waiting for deletion.
template <typename T>
T *openChild(QWidget *parent, const char *name)
{
    for (T *child : parent->findChildren<T *>(QLatin1String(name))) {
        if (child->isVisible())
            return child;
    }
    return nullptr;
}

// Reads the ids kept in the actions' data, which do not depend on the language as the captions do.
// A separator would appear in the result as an empty string.
QStringList menuIds(QMenu *menu)
{
    QStringList ids;
    for (QAction *action : menu->actions())
        ids << action->data().toString();
    return ids;
}

// A saved config as the editor receives it, returned by value so that a test can change its own
// copy. It carries isActive, which the editor must not hand back, and leaves out the regex,
// temperature and embedding keys, so tests add those they need.
Record storedConfig()
{
    return Record{{"id", "stored-1"},     {"name", "Main"},         {"apiSpec", "openai"},
                  {"apiKey", "sk-old"},   {"apiBaseUrl", "https://a.example/v1"}, {"chatModel", "gpt"},
                  {"isActive", "true"},   {"chatModelParams", "max_tokens=4096&top_p=0.9"}};
}

} // namespace

// A test usually builds a dialog on a config or on nothing, shows it, works its widgets, and then
// checks the widgets, the dialog's state() and the saved maps. Widgets and state are two views
// that must agree, so many tests read both. The qualified QDialog::show() picks the member
// function, as the class also has a static show() that takes callbacks.
class TestApiConfigDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Also run before the first test. A snack bar left over from an earlier test is hidden, or
        // toastText() could read that one.
        vanti::test::resetGlobals();
        ToastUtils::hideCurrentSnackBar();
    }

    // Without a config to edit, the editor offers neither duplication nor export. One press on
    // Save must hand over a complete map, in which fields the user never touched carry the form's
    // defaults.
    void newConfigSavesThe36KeysOnSave()
    {
        Saves saves;
        ApiConfigDialog dialog(std::nullopt, saves.callback());
        dialog.QDialog::show();
        QVERIFY(!dialog.duplicateButton());
        QCOMPARE(menuIds(dialog.moreMenu()), QStringList({"import", "scan_qr"}));
        // The spaces are typed on purpose: the saved name must come back trimmed, as "Mine".
        type(dialog.lineEdit("name"), "  Mine  ");
        type(dialog.lineEdit("apiKey"), "sk-1");
        QCOMPARE(dialog.lineEdit("apiKey")->echoMode(), QLineEdit::Password);
        QTest::mouseClick(dialog.findChild<QPushButton *>("saveButton"), Qt::LeftButton);
        QCOMPARE(saves.maps.size(), 1);
        const Record &map = saves.maps.first();
        QCOMPARE(map.size(), std::size_t(36));
        QStringList keys;
        for (auto it = map.begin(); it != map.end(); ++it)
            keys << toQ(it.key());
        // Comparing lists checks the order of the keys as well as their names.
        QCOMPARE(keys, ApiConfigList::keys());
        QCOMPARE(json::getString(map, "name"), QStringLiteral("Mine"));
        QCOMPARE(json::getString(map, "apiSpec"), QStringLiteral("openai"));
        QCOMPARE(json::getString(map, "chatModel"), QStringLiteral("deepseek-ai/DeepSeek-V3"));
        QCOMPARE(json::getString(map, "apiBaseUrl"), QStringLiteral("https://api.siliconflow.cn/v1"));
        // Empty because the vision section was never opened; opening it is what fills this key in.
        QCOMPARE(json::getString(map, "visionApiSpec"), QString());
        // No rules are stored as an empty JSON list, not as an empty text.
        QCOMPARE(json::getString(map, "regexSettings"), QStringLiteral("[]"));
        QVERIFY(!dialog.isVisible());
    }

    // Opening a section can write to the state. For vision the empty API spec becomes "openai" and
    // its box follows, while the summary section keeps "default" when it is opened.
    void openingVisionDetailsSetsItsApiSpec()
    {
        Saves saves;
        ApiConfigDialog dialog(std::nullopt, saves.callback());
        dialog.QDialog::show();
        dialog.advancedHeader()->setChecked(true);
        QTest::mouseClick(test::reach(dialog.sectionToggle("summary")), Qt::LeftButton);
        QCOMPARE(dialog.state().text("summaryApiSpec"), QStringLiteral("default"));
        QTest::mouseClick(test::reach(dialog.sectionToggle("vision")), Qt::LeftButton);
        QVERIFY(dialog.sectionDetails("vision")->isVisible());
        QCOMPARE(dialog.state().text("visionApiSpec"), QStringLiteral("openai"));
        QCOMPARE(dialog.specBox("visionApiSpec")->currentData().toString(), QStringLiteral("openai"));
    }

    // Three saves reach the callback: adding rule "x", deleting the first rule, and the Save
    // button. A new config has no id until it is saved, so the one made for the first save must be
    // kept, or every save would count as another config.
    void autoSavesShareOneId()
    {
        Saves saves;
        ApiConfigDialog dialog(std::nullopt, saves.callback());
        dialog.QDialog::show();
        // Without name and key an automatic save does nothing.
        QVERIFY(!test::addRegexRule(dialog.regexRules(), "a", "a", "b"));
        // The rule dialog closed and rule "a" is in the list, but nothing was handed over. It is
        // first stored along with rule "x".
        QCOMPARE(saves.maps.size(), 0);
        type(dialog.lineEdit("name"), "n");
        type(dialog.lineEdit("apiKey"), "k");
        QVERIFY(!test::addRegexRule(dialog.regexRules(), "x", "x", "y"));
        QCOMPARE(test::toastText(), QStringLiteral("Configuration saved successfully"));
        // Removes "a", the rule at index 0, and this too saves by itself. "x" is the one left in
        // the second and third maps.
        dialog.regexRules()->_deleteRegexScript(0);
        QTest::mouseClick(dialog.findChild<QPushButton *>("saveButton"), Qt::LeftButton);
        QCOMPARE(saves.maps.size(), 3);
        const QString id = json::getString(saves.maps[0], "id");
        QVERIFY(!id.isEmpty());
        for (const Record &map : saves.maps)
            QCOMPARE(json::getString(map, "id"), id);
        // Each save carries the list as it stood after that change, as compact JSON.
        QCOMPARE(ApiConfigEditorState::readRegexSettings(saves.maps[0]).size(), 2);
        const QString stored = json::getString(saves.maps[0], "regexSettings");
        QVERIFY(stored.startsWith(QStringLiteral("[{\"id\":\"")));
        // Checks the exact spelling and order of neighbouring members; the spaces a formatted JSON
        // text would have make it fail.
        QVERIFY(stored.contains(QStringLiteral("\"placement\":\"to_api\",\"enabled\":true,")));
        // Decoding the stored text and encoding it again must give the same text, so the editor
        // and the codec write rules in one form.
        QCOMPARE(stored, RegexRuleCodec::encodeRules(ApiConfigEditorState::readRegexSettings(saves.maps[0])));
        QCOMPARE(ApiConfigEditorState::readRegexSettings(saves.maps[1]).size(), 1);
        QCOMPARE(ApiConfigEditorState::readRegexSettings(saves.maps[1]).first().findRegex, QStringLiteral("x"));
        QCOMPARE(ApiConfigEditorState::readRegexSettings(saves.maps[2]).size(), 1);
        // The rule added first is the one the editor made: its dialog's fields, a new UUID.
        const RegexScript first = ApiConfigEditorState::readRegexSettings(saves.maps[0]).first();
        QCOMPARE(first.scriptName, QStringLiteral("a"));
        // A UUID written with its four hyphens and without braces has 32 + 4 = 36 characters.
        QCOMPARE(first.id.size(), 36);
    }

    // Two switches behave differently: the one for the whole list waits for the next save, while
    // the one on a single rule's tile saves at once.
    void ruleSwitchedOffInTheListIsAutoSaved()
    {
        Saves saves;
        ApiConfigDialog dialog(storedConfig(), saves.callback());
        dialog.QDialog::show();
        // The switch of the whole list only sets the flag; it does not save.
        dialog.regexRules()->enabledSwitch()->click();
        QVERIFY(dialog.state().regexEnabled);
        QCOMPARE(saves.maps.size(), 0);
        QVERIFY(!test::addRegexRule(dialog.regexRules(), "a", "a", "b"));
        QCOMPARE(saves.maps.size(), 1);
        // The save caused by adding a rule carries the flag set before it, so a change that did
        // not save by itself is not lost.
        QCOMPARE(json::getString(saves.maps[0], "regexEnabled"), QStringLiteral("true"));
        test::clickRegexTile(dialog.regexRules(), 0, RegexRuleTileList::Part::Switch);
        QCOMPARE(saves.maps.size(), 2);
        QVERIFY(!ApiConfigEditorState::readRegexSettings(saves.maps[1]).first().enabled);
    }

    void unreadableRulesAreKeptUntilReplaced()
    {
        Saves saves;
        Record config = storedConfig();
        config["regexEnabled"] = "true";
        // Cut off in the middle, so no rules can be read from it, yet the text itself must survive
        // until the user agrees to replace it.
        config["regexSettings"] = "[{\"id\": broken";
        ApiConfigDialog dialog(config, saves.callback());
        dialog.QDialog::show();
        QVERIFY(dialog.regexRules()->unreadableWarning()->isVisible());
        // The first change asks before the stored text is replaced; Cancel saves nothing.
        RegexRuleDialog *ruleDialog = test::addRegexRule(dialog.regexRules(), "a", "a", "b");
        // A rule dialog is returned when it is still open. Here it waits behind the question,
        // whereas the same call gives null once the dialog has closed.
        QVERIFY(ruleDialog);
        QVERIFY(test::pressDialogButton("replaceUnreadableDialog", "cancelButton"));
        QCOMPARE(saves.maps.size(), 0);
        // After Cancel the rule dialog still holds what was typed, so the same rule can be saved
        // again and the question comes a second time.
        QTest::mouseClick(ruleDialog->saveButton(), Qt::LeftButton);
        QVERIFY(test::pressDialogButton("replaceUnreadableDialog", "confirmButton"));
        QCOMPARE(saves.maps.size(), 1);
        // The new rule is the whole list now; nothing is salvaged from the unreadable text.
        QCOMPARE(ApiConfigEditorState::readRegexSettings(saves.maps[0]).size(), 1);
        QVERIFY(!dialog.regexRules()->unreadableWarning()->isVisible());
        // Without a change the unreadable text is saved back as it was.
        Saves untouched;
        // The first dialog worked on its own data, so the config still holds the broken text here.
        ApiConfigDialog other(config, untouched.callback());
        other.QDialog::show();
        QTest::mouseClick(other.findChild<QPushButton *>("saveButton"), Qt::LeftButton);
        QCOMPARE(untouched.maps.size(), 1);
        QCOMPARE(json::getString(untouched.maps[0], "regexSettings"), QStringLiteral("[{\"id\": broken"));
    }

    // Save checks the whole form and stays open on a problem, with the reason beside the field.
    // The automatic save is less strict: with a name and a key present it goes through.
    void saveChecksTheForm()
    {
        Saves saves;
        ApiConfigDialog dialog(std::nullopt, saves.callback());
        dialog.QDialog::show();
        type(dialog.lineEdit("name"), "n");
        type(dialog.lineEdit("apiKey"), "k");
        type(dialog.lineEdit("chatModel"), "");
        QTest::mouseClick(dialog.findChild<QPushButton *>("saveButton"), Qt::LeftButton);
        // Refused before the callback, so the caller never sees the incomplete map from the
        // button.
        QCOMPARE(saves.maps.size(), 0);
        QVERIFY(dialog.errorLabel("chatModel")->isVisible());
        QCOMPARE(dialog.errorLabel("chatModel")->text(), QStringLiteral("Please enter chat model"));
        QVERIFY(dialog.isVisible());
        // The automatic save still stores the empty chat model.
        QVERIFY(!test::addRegexRule(dialog.regexRules(), "a", "a", "b"));
        QCOMPARE(saves.maps.size(), 1);
        QCOMPARE(json::getString(saves.maps[0], "chatModel"), QString());
    }

    // Editing keeps the identity of the config: the id passed in comes back with the save, and the
    // duplicate and export entries are offered.
    void editingAConfig()
    {
        Saves saves;
        ApiConfigDialog dialog(storedConfig(), saves.callback());
        dialog.QDialog::show();
        QVERIFY(dialog.duplicateButton());
        QCOMPARE(menuIds(dialog.moreMenu()), QStringList({"import", "export_json", "scan_qr", "generate_qr"}));
        QCOMPARE(dialog.lineEdit("chatModel")->text(), QStringLiteral("gpt"));
        // fieldWidget() returns a general widget, so the parameter field has to be cast to its
        // editor to read its text.
        QCOMPARE(qobject_cast<QueryParameterEditor *>(dialog.fieldWidget("chatModelParams"))->text(),
                 QStringLiteral("max_tokens=4096&top_p=0.9"));
        type(dialog.lineEdit("chatModel"), "  gpt-4o  ");
        QTest::mouseClick(dialog.findChild<QPushButton *>("saveButton"), Qt::LeftButton);
        QCOMPARE(saves.maps.size(), 1);
        QCOMPARE(json::getString(saves.maps[0], "id"), QStringLiteral("stored-1"));
        QCOMPARE(json::getString(saves.maps[0], "chatModel"), QStringLiteral("gpt-4o"));
        // The flag was "true" in the config passed in, but the saved map leaves it out. Whoever
        // receives the map must not expect to learn from it which config is active.
        QVERIFY(!saves.maps[0].contains("isActive"));
    }

    // A new form already has a base URL, so the API key is the one thing missing here. The button
    // appears with the key and goes again when the key is cleared.
    void modelListButtonFollowsTheFields()
    {
        ApiConfigDialog dialog(std::nullopt, {});
        dialog.QDialog::show();
        QVERIFY(!dialog.modelListButton()->isVisible());
        type(dialog.lineEdit("apiKey"), "k");
        QVERIFY(dialog.modelListButton()->isVisible());
        type(dialog.lineEdit("apiKey"), "");
        QVERIFY(!dialog.modelListButton()->isVisible());
    }

    void fetchesAndPicksModelsFromTheServer()
    {
        LoopbackServer server;
        QByteArray models = "{\"data\":[";
        // Builds twelve entries: m0 to m11, with the eighth, at index 7, given a mixed-case name
        // for the search below. The comma goes before each entry but the first.
        for (int i = 0; i < 12; ++i)
            models += QByteArray(i ? "," : "") + "{\"id\":\"" + (i == 7 ? QByteArray("Qwen-Max") : QByteArray("m").append(QByteArray::number(i))) + "\"}";
        models += "]}";
        server.route("GET", "/v1/models", ScriptedReply::json(models));

        ApiConfigDialog dialog(std::nullopt, {});
        dialog.QDialog::show();
        QVERIFY(!dialog.modelPickerButton()->isVisible());
        type(dialog.lineEdit("apiBaseUrl"), server.url("/v1"));
        type(dialog.lineEdit("apiKey"), "sk-x");
        // Connected before the click, so the signal cannot be missed however soon the fetch ends.
        QSignalSpy finished(&dialog, &ApiConfigDialog::modelFetchFinished);
        QTest::mouseClick(dialog.modelListButton(), Qt::LeftButton);
        // Read before the event loop runs again, so this is still the notice shown at the start
        // and not the result.
        QCOMPARE(test::toastText(), QStringLiteral("Getting model list..."));
        QVERIFY(finished.wait(vanti::test::kWaitMs));
        // The key typed in the form must reach the server as a bearer token.
        QCOMPARE(server.lastRequest().header("authorization"), QByteArray("Bearer sk-x"));
        QCOMPARE(dialog.fetchedModels().size(), 12);
        QCOMPARE(test::toastText(), QStringLiteral("Successfully retrieved 12 models, you can also manually enter model name"));
        QVERIFY(dialog.modelPickerButton()->isVisible());

        QTest::mouseClick(dialog.modelPickerButton(), Qt::LeftButton);
        auto *picker = openChild<ModelPickerDialog>(&dialog, "modelPickerDialog");
        QVERIFY(picker);
        QCOMPARE(picker->windowTitle(), QStringLiteral("Select model (12 models)"));
        QVERIFY(picker->searchField());
        // Typed in capitals to show that the search ignores case.
        QTest::keyClicks(picker->searchField(), "QWEN");
        QCOMPARE(picker->visibleModels(), QStringList({"Qwen-Max"}));
        // Added to the text already there, which makes the search "QWENzz", and no model matches
        // that.
        QTest::keyClicks(picker->searchField(), "zz");
        QVERIFY(picker->visibleModels().isEmpty());
        QVERIFY(picker->emptyLabel()->isVisible());
        // Clearing the search brings all models back, so "m3" can be chosen.
        picker->searchField()->clear();
        picker->choose("m3");
        QCOMPARE(dialog.lineEdit("chatModel")->text(), QStringLiteral("m3"));
        QCOMPARE(dialog.state().text("chatModel"), QStringLiteral("m3"));
    }

    void failedFetchKeepsTheListAndSaysWhy()
    {
        LoopbackServer server; // 404 for everything
        ApiConfigDialog dialog(std::nullopt, {});
        dialog.QDialog::show();
        type(dialog.lineEdit("apiBaseUrl"), server.url("/v1"));
        type(dialog.lineEdit("apiKey"), "k");
        QSignalSpy finished(&dialog, &ApiConfigDialog::modelFetchFinished);
        QTest::mouseClick(dialog.modelListButton(), Qt::LeftButton);
        QVERIFY(finished.wait(vanti::test::kWaitMs));
        // Only the start is compared, because the rest is the reason given for this particular
        // failure.
        QVERIFY(test::toastText().startsWith(QStringLiteral("Failed to get model list: ")));
        QVERIFY(dialog.fetchedModels().isEmpty());
    }

    // A base URL that ends in "/api" and fails gets an offer to append "/v1". The press on that
    // offer must change the field and the state alike.
    void connectionTestOnApiPathOffersAddV1()
    {
        LoopbackServer server; // fails both requests on .../api
        ApiConfigDialog dialog(std::nullopt, {});
        dialog.QDialog::show();
        // The spaces around the URL must be trimmed both for the requests and for the address the
        // offer puts together.
        type(dialog.lineEdit("apiBaseUrl"), QStringLiteral("  ") + server.url("/api") + QStringLiteral(" "));
        type(dialog.lineEdit("apiKey"), "k");
        QSignalSpy finished(&dialog, &ApiConfigDialog::apiTestFinished);
        QPushButton *testButton = dialog.testButton();
        QTest::mouseClick(testButton, Qt::LeftButton);
        QCOMPARE(test::toastText(), QStringLiteral("API configuration testing, please wait..."));
        // The button says the test runs, and takes no second press meanwhile.
        QVERIFY(BusyButton::isBusy(testButton));
        QVERIFY(!testButton->isEnabled());
        QCOMPARE(testButton->text(), QStringLiteral("Testing..."));
        QVERIFY(testButton->findChild<BusySpinner *>()->isVisible());
        QVERIFY(finished.wait(vanti::test::kWaitMs));
        // The notice that the test runs has no purpose once the report is there, so it must be
        // gone by the time the signal arrives.
        QVERIFY(!ToastUtils::currentToast());
        QVERIFY(!BusyButton::isBusy(testButton));
        QVERIFY(testButton->isEnabled());
        QCOMPARE(testButton->text(), QStringLiteral("Test API"));
        QVERIFY(!testButton->icon().isNull());
        // One test sends two requests, a plain one and a streamed one; both go out although the
        // first fails.
        QCOMPARE(server.requests().size(), 2);
        // The completions path is put directly after the base URL, with nothing inserted. That is
        // why a missing "/v1" makes the address wrong.
        QCOMPARE(server.requests().first().path, QByteArray("/api/chat/completions"));
        auto *report = openChild<ApiTestReportDialog>(&dialog, "apiTestReport");
        QVERIFY(report);
        QVERIFY(report->lines().contains(QStringLiteral("Status: Failed")));
        QVERIFY(report->addVersionButton());
        QTest::mouseClick(report->addVersionButton(), Qt::LeftButton);
        QCOMPARE(dialog.lineEdit("apiBaseUrl")->text(), server.url("/api/v1"));
        QCOMPARE(dialog.state().text("apiBaseUrl"), server.url("/api/v1"));
    }

    void connectionTestReportsFigures()
    {
        LoopbackServer server;
        // Both requests go to the same path, so the answer is chosen by the stream flag in the
        // body: an event stream when it is set, one JSON message otherwise.
        server.route("POST", "/v1/chat/completions", [](const vanti::test::RecordedRequest &request) {
            if (request.body.contains("\"stream\":true"))
                return ScriptedReply::sse({"{\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hi.\"}}]}",
                                           "{\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}", "[DONE]"});
            return ScriptedReply::json(
                "{\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":\"Hello\"},\"finish_reason\":\"stop\"}]}");
        });
        ApiConfigDialog dialog(std::nullopt, {});
        dialog.QDialog::show();
        type(dialog.lineEdit("apiBaseUrl"), server.url("/v1"));
        type(dialog.lineEdit("apiKey"), "k");
        QSignalSpy finished(&dialog, &ApiConfigDialog::apiTestFinished);
        QTest::mouseClick(dialog.findChild<QPushButton *>("testButton"), Qt::LeftButton);
        QVERIFY(finished.wait(vanti::test::kWaitMs));
        auto *report = openChild<ApiTestReportDialog>(&dialog, "apiTestReport");
        QVERIFY(report);
        QVERIFY(!report->addVersionButton());
        const QStringList lines = report->lines();
        QCOMPARE(lines.count(QStringLiteral("Status: Success")), 2);
        // "Hello" from the plain answer has 5 characters and "Hi." from the streamed one has 3, so
        // each length identifies its request.
        QVERIFY(lines.contains(QStringLiteral("Content Length: 5 chars")));
        QVERIFY(lines.contains(QStringLiteral("Content Length: 3 chars")));
        // The time to the first character is given once, since it has a meaning for the streamed
        // answer and not for one that arrives whole.
        QCOMPARE(lines.filter(QStringLiteral("First Character Time: ")).size(), 1);
    }

    // Starts from a stored temperature that is not a number. The slider falls back to 0 while the
    // label keeps the stored word, and the text is not replaced until the user moves the slider.
    void temperatureSlider()
    {
        ApiConfigDialog dialog(Record{{"id", "c"}, {"name", "n"}, {"apiKey", "k"}, {"enableTemperature", "true"},
                                      {"temperature", "warm"}},
                               {});
        dialog.QDialog::show();
        dialog.advancedHeader()->setChecked(true);
        QCOMPARE(dialog.temperatureSlider()->value(), 0.0);
        QCOMPARE(dialog.findChild<QLabel *>("temperatureText")->text(), QStringLiteral("warm"));
        QTest::mouseClick(dialog.temperatureSlider()->plusButton(), Qt::LeftButton);
        // One step up from 0.0 is 0.1, which now takes the place of the unreadable text.
        QCOMPARE(dialog.state().text("temperature"), QStringLiteral("0.1"));
        // Emitted directly to test how a value is written: 2 has to become "2.0" with its decimal,
        // not "2".
        Q_EMIT dialog.temperatureSlider()->valueChanged(2.0);
        QCOMPARE(dialog.state().text("temperature"), QStringLiteral("2.0"));
        dialog.temperatureSwitch()->setChecked(false);
        QVERIFY(!dialog.state().enableTemperature);
    }

    // The second press must leave the same text as the first, so the template takes the place of
    // the prompt and is not appended to it.
    void deepSeekFixReplacesThePrompt()
    {
        ApiConfigDialog dialog(std::nullopt, {});
        dialog.QDialog::show();
        dialog.advancedHeader()->setChecked(true);
        auto *button = dialog.findChild<QPushButton *>("template_DeepSeekFix");
        QVERIFY(button);
        QTest::mouseClick(test::reach(button), Qt::LeftButton);
        const QString once = dialog.state().text("apiSystemPrompt");
        QVERIFY(!once.isEmpty());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(dialog.state().text("apiSystemPrompt"), once);
    }

    void providerPicker()
    {
        // Two sets of presets exist: the floating button opens the short list of six and the
        // providers button the long one of ten. Adding a preset changes these numbers and the list
        // counts below.
        QCOMPARE(ProviderPickerDialog::presetsFor(false).size(), 6);
        QCOMPARE(ProviderPickerDialog::presetsFor(true).size(), 10);

        ApiConfigDialog dialog(std::nullopt, {});
        dialog.QDialog::show();
        // The preset chosen later brings no embedding model, so this value must still be there
        // afterwards; a preset overwrites just what it defines.
        dialog.setFieldText("embeddingModel", "keep-me");
        QVERIFY(!dialog.keyLink()->isVisible());
        QTest::mouseClick(dialog.findChild<QToolButton *>("providerFab"), Qt::LeftButton);
        auto *picker = openChild<ProviderPickerDialog>(&dialog, "providerPicker");
        QVERIFY(picker);
        QCOMPARE(picker->list()->count(), 6);
        // The family and its caption follow each other without a space, which is how the row's
        // text ends.
        QVERIFY(picker->list()->item(0)->text().endsWith(QStringLiteral("openaiAPI Specification")));
        // The row is looked up by the name in its first line, so the test does not depend on the
        // order of the presets.
        int coze = -1;
        for (int i = 0; i < picker->list()->count(); ++i) {
            if (picker->list()->item(i)->text().startsWith(QStringLiteral("Coze\n")))
                coze = i;
        }
        picker->choose(coze);
        QCOMPARE(dialog.state().text("apiSpec"), QStringLiteral("coze"));
        QCOMPARE(dialog.state().text("chatModel"), QStringLiteral("botid"));
        QCOMPARE(dialog.state().text("embeddingModel"), QStringLiteral("keep-me"));
        QCOMPARE(dialog.specBox("apiSpec")->currentData().toString(), QStringLiteral("coze"));
        QVERIFY(dialog.keyLink()->isVisible());
        QCOMPARE(dialog.keyLink()->text(), QStringLiteral("Create"));
        // No fetch yet: the model button lists the preset's models.
        QCOMPARE(dialog.modelSource(), QStringList({"bot"}));
        QVERIFY(dialog.modelPickerButton()->isVisible());

        QTest::mouseClick(dialog.findChild<QPushButton *>("providersButton"), Qt::LeftButton);
        picker = openChild<ProviderPickerDialog>(&dialog, "providerPicker");
        QVERIFY(picker);
        QCOMPARE(picker->list()->count(), 10);
        picker->reject();
    }

    // Gives the typed text, the rows the dialog shows for it, and the text written back on
    // confirmation. The second and third can differ from the first, as parsing drops or merges
    // some pieces.
    void queryParameterDialog_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("confirmed");
        QTest::newRow("two pairs") << "max_tokens=4096&top_p=0.9" << 2 << "max_tokens=4096&top_p=0.9";
        // "a=1" gives a row, "b" has no equals sign and "c=2=3" has two, so both are dropped, and
        // "=4" gives a row with an empty name. That makes two rows, of which the nameless one is
        // left out on confirmation.
        QTest::newRow("dropped pieces and empty name") << "a=1&b&c=2=3&=4" << 2 << "a=1";
        // A repeated name makes one row that keeps the first position and takes the last value:
        // a=2, then b=3.
        QTest::newRow("repeated name") << "a=1&a=2&b=3" << 2 << "a=2&b=3";
        // The plus sign is read as itself and not as a space, so it has to be written back as %2B.
        QTest::newRow("plus") << "v=a+b" << 1 << "v=a%2Bb";
    }
    void queryParameterDialog()
    {
        QFETCH(QString, text);
        QFETCH(int, rows);
        QFETCH(QString, confirmed);
        ApiConfigDialog dialog(std::nullopt, {});
        dialog.QDialog::show();
        dialog.advancedHeader()->setChecked(true);
        auto *editor = qobject_cast<QueryParameterEditor *>(dialog.fieldWidget("chatModelParams"));
        QVERIFY(editor);
        type(editor->field(), text);
        // Typing stores the text as it is, even when the dialog would parse it differently.
        QCOMPARE(dialog.state().text("chatModelParams"), text);

        // Cancel leaves the text exactly as it was. (click(): the button may lie below the
        // scrolled view, where a synthetic mouse event would reach another widget.)
        editor->editButton()->click();
        QVERIFY(editor->dialog());
        QCOMPARE(editor->dialog()->rowCount(), rows);
        editor->dialog()->reject();
        QCOMPARE(editor->text(), text);

        // Opened again without an edit in between. Confirming is what rewrites the text in its
        // normal form, so the result can differ although the user changed nothing.
        editor->editButton()->click();
        QTRY_VERIFY(editor->dialog());
        editor->dialog()->_handleSave();
        QCOMPARE(editor->text(), confirmed);
        QCOMPARE(dialog.state().text("chatModelParams"), confirmed);
    }

    // Names and values are trimmed, then encoded as UTF-8 percent escapes, and a row whose name is
    // blank is dropped with its value.
    void queryParameterRowsAreTrimmedAndEncoded()
    {
        QueryParameterEditor editor;
        QSignalSpy edited(&editor, &QueryParameterEditor::textEdited);
        editor._showParameterEditor();
        ParameterEditorDialog *dialog = editor.dialog();
        dialog->_addParameter();
        dialog->nameField(0)->setText("  voice ");
        dialog->valueField(0)->setText(QString::fromUtf8(" 晓晓 & co "));
        dialog->_addParameter();
        dialog->nameField(1)->setText("   ");
        dialog->valueField(1)->setText("dropped");
        dialog->_handleSave();
        // The character 晓 is the three bytes E6 99 93, written twice. The inner spaces become %20
        // and the ampersand %26, so it cannot be taken for a separator, while the outer spaces are
        // gone.
        QCOMPARE(editor.text(), QStringLiteral("voice=%E6%99%93%E6%99%93%20%26%20co"));
        // One confirmation is one edit, however many rows it holds.
        QCOMPARE(edited.size(), 1);
    }

    void exportThenImportRoundTrip()
    {
        Record config = storedConfig();
        // Quotes, a line break and non-ASCII text are what JSON has to escape or encode, so a
        // mistake on either side shows in the comparison below.
        config["apiSystemPrompt"] = toStd(QString::fromUtf8("系统 \"提示\"\n第二行"));
        config["temperature"] = "0.7";
        ApiConfigDialog source(config, {});
        source.QDialog::show();
        // Starts after the point where the user has agreed to the warning; the question itself has
        // its own test.
        test::wait(source.exportJsonConfirmed());
        QVERIFY2(test::toastText().startsWith(QStringLiteral("Export Success: ")), qPrintable(test::toastText()));
        // The message is the one place where the test learns the file's name, so the path is cut
        // from behind the prefix.
        const QString path = test::toastText().mid(QStringLiteral("Export Success: ").size());
        QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("Main_")));
        QCOMPARE(QFileInfo(path).absolutePath(),
                 QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).absolutePath());
        // The file contains the API key, so neither the group nor other users may read it.
        QCOMPARE(QFile(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

        Saves saves;
        ApiConfigDialog target(std::nullopt, saves.callback());
        target.QDialog::show();
        test::wait(target.importFile(path));
        QCOMPARE(test::toastText(), QStringLiteral("Import Success"));
        // Goes through the exporter's own list of keys, so a key added there is compared here
        // without a change to this test.
        for (const QString &key : ApiConfigTransfer::transferKeys())
            QCOMPARE(target.state().text(key), source.state().text(key));
        QCOMPARE(target.lineEdit("apiBaseUrl")->text(), QStringLiteral("https://a.example/v1"));
        QCOMPARE(qobject_cast<QueryParameterEditor *>(target.fieldWidget("chatModelParams"))->text(),
                 QStringLiteral("max_tokens=4096&top_p=0.9"));
        // The id is not carried over: an imported config stays a new one and cannot take the place
        // of the exported one when saved.
        QVERIFY(target.state().id().isEmpty());
    }

    void exportWarnsThatTheFileHoldsTheKey_data()
    {
        QTest::addColumn<bool>("proceed");
        QTest::newRow("cancel") << false;
        QTest::newRow("continue") << true;
    }
    void exportWarnsThatTheFileHoldsTheKey()
    {
        QFETCH(bool, proceed);
        const QDir downloads(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        // Files from earlier runs may lie in the folder, so the count is compared with the one
        // before. The special name in the config makes this test's files recognisable.
        const QStringList before = downloads.entryList({"Warned_*.json"}, QDir::Files);
        Record config = storedConfig();
        config["name"] = "Warned";
        ApiConfigDialog dialog(config, {});
        dialog.QDialog::show();
        QString warning;
        // _exportAsJson() does not return until its question is answered, so the answer has to be
        // queued beforehand. The timer fires inside the event loop of that message box.
        QTimer::singleShot(0, &dialog, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // A failure here leaves the lambda and not the test, with the box still open.
            QVERIFY(box);
            warning = box->text();
            for (QAbstractButton *button : box->buttons()) {
                // The button is picked by its role, so neither its caption nor its position
                // matters.
                if (box->buttonRole(button) == (proceed ? QMessageBox::AcceptRole : QMessageBox::RejectRole))
                    button->click();
            }
        });
        dialog._exportAsJson();
        QVERIFY(warning.contains(QStringLiteral("API keys")));
        // Written on a worker after the answer.
        QTRY_COMPARE(downloads.entryList({"Warned_*.json"}, QDir::Files).size(),
                     before.size() + (proceed ? 1 : 0));
    }

    // The stored key belongs to a.example. The import names another host and brings no key, and
    // keeping the old one would send it to other.example with the next request.
    void importToAnotherHostDropsTheKey()
    {
        ApiConfigDialog dialog(storedConfig(), {});
        dialog.QDialog::show();
        dialog._processImportData("{\"data\":{\"apiBaseUrl\":\"https://other.example/v1\"}}");
        QCOMPARE(dialog.lineEdit("apiKey")->text(), QString());
        // A warning and not a plain success message, because the user now has to enter a key.
        QCOMPARE(ToastUtils::currentToast()->kind, Toast::Warning);
        // Valid JSON, but a list; the import needs an object at the top.
        dialog._processImportData("[1]");
        QCOMPARE(test::toastText(), QStringLiteral("Import Failed: JSON format error"));
    }

    // An import from the editor's Import dialog is whole or refused: a refused one leaves every
    // field as it was (a config saved afterwards is the one the user had), and its reason
    // shows on the editor, the window the user is in, although the dialog it was chosen in has
    // just closed.
    void refusedImportChangesNoField_data()
    {
        QTest::addColumn<QString>("member"); // the last member of the imported "data"
        QTest::addColumn<bool>("chinese");
        // 20000 names joined by dots, and every dot opens another nested map, which is far past
        // the depth the parameters may have. The value is written as a ready piece of JSON, with
        // its own name and quotes.
        const QString deep =
            QStringLiteral("\"chatModelParams\":\"") + QStringList(20000, QStringLiteral("a")).join(u'.') + "=1\"";
        QTest::newRow("parameters nested too deeply") << deep << false;
        QTest::newRow("parameters nested too deeply, Chinese") << deep << true;
        // A number where text is expected. The JSON itself is valid, so this is refused for the
        // type of the value.
        QTest::newRow("a value that is not text") << "\"visionModel\":5" << false;
    }
    void refusedImportChangesNoField()
    {
        QFETCH(QString, member);
        QFETCH(bool, chinese);
        T::setChinese(chinese);
        test::ToastFrame frame;
        Saves saves;
        // Given a parent window, so that the reason could also appear there by mistake; the test
        // checks that it does not.
        ApiConfigDialog dialog(storedConfig(), saves.callback(), frame.window());
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Taken from the state before the import and compared as a whole afterwards, in the same
        // order of keys.
        QStringList before;
        for (const QString &key : ApiConfigTransfer::transferKeys())
            before << dialog.state().text(key);

        // The good members come first and the bad one last. An import that applied values while
        // still checking them would have changed the name, the address and the model before it
        // stopped.
        QGuiApplication::clipboard()->setText(
            "{\"data\":{\"name\":\"Imported\",\"apiBaseUrl\":\"https://b.example/v1\","
            "\"chatModel\":\"other\",\"temperature\":\"1.2\"," + member + "}}");
        // Returns with the dialog open, which lets the test find it and press its button.
        dialog._buildImportDialog();
        auto *importDialog = openChild<QDialog>(&dialog, "importDialog");
        QVERIFY(importDialog);
        QVERIFY(QTest::qWaitForWindowActive(importDialog));
        // As a window system does it: once the dialog closes no window is active until the
        // editor is activated again, later.
        connect(importDialog, &QDialog::accepted, this, [] { QApplication::setActiveWindow(nullptr); });
        QTest::mouseClick(importDialog->findChild<QPushButton *>("importFromClipboard"), Qt::LeftButton);

        // The expected reason depends on the bad member: too much nesting has a message of its
        // own, while a value of the wrong type counts as a format error. Both are in the language
        // set above.
        const QString reason = member.startsWith(QStringLiteral("\"chatModelParams"))
            ? AIServiceFactory::paramsTooDeepText()
            : T::pick("JSON格式错误", "JSON format error");
        QCOMPARE(test::toastText(), T::pick("导入失败: ", "Import Failed: ") + reason);
        ToastOverlay *shown = frame.shownLayer();
        QVERIFY(shown);
        // Neither the parent frame nor the import dialog, which has closed by now, may carry the
        // message.
        QCOMPARE(shown->window(), &dialog);
        QVERIFY(dialog.rect().contains(shown->geometry()));
        QStringList after;
        for (const QString &key : ApiConfigTransfer::transferKeys())
            after << dialog.state().text(key);
        QCOMPARE(after, before);
        // The state was compared above; the widgets could have changed without it, so a few of
        // them are read too.
        QCOMPARE(dialog.lineEdit("name")->text(), QStringLiteral("Main"));
        QCOMPARE(dialog.lineEdit("apiKey")->text(), QStringLiteral("sk-old"));
        QCOMPARE(qobject_cast<QueryParameterEditor *>(dialog.fieldWidget("chatModelParams"))->text(),
                 QStringLiteral("max_tokens=4096&top_p=0.9"));
        // Saved afterwards, the config is the one the user had.
        QTest::mouseClick(dialog.findChild<QPushButton *>("saveButton"), Qt::LeftButton);
        QCOMPARE(saves.maps.size(), 1);
        QCOMPARE(json::getString(saves.maps[0], "name"), QStringLiteral("Main"));
        QCOMPARE(json::getString(saves.maps[0], "chatModelParams"),
                 QStringLiteral("max_tokens=4096&top_p=0.9"));
    }

    // A parameter text that would nest maps past the limit is refused with the reason where
    // it enters: on save nothing is stored, on import the field keeps its text.
    void tooDeepParametersAreRefused()
    {
        // The same depth as in the import test, but as a plain text without JSON around it.
        const QString deep =
            QStringList(20000, QStringLiteral("a")).join(u'.') + QStringLiteral("=1");
        Saves saves;
        ApiConfigDialog dialog(storedConfig(), saves.callback());
        dialog.QDialog::show();
        Record import = Record::object();
        import["data"] = Record{{ "chatModelParams", toStd(deep) }};
        dialog._processImportData(json::dumpQ(import));
        QCOMPARE(test::toastText(),
                 QStringLiteral("Import Failed: ") + AIServiceFactory::paramsTooDeepText());
        QCOMPARE(dialog.state().text("chatModelParams"),
                 QStringLiteral("max_tokens=4096&top_p=0.9"));

        // Set in the state directly, past the check made on import, so that Save has to find it by
        // itself.
        dialog.state().setText("chatModelParams", deep);
        QTest::mouseClick(dialog.findChild<QPushButton *>("saveButton"), Qt::LeftButton);
        QVERIFY(saves.maps.isEmpty());
        QCOMPARE(test::toastText(), AIServiceFactory::paramsTooDeepText());
        // The editor stays open after the refusal, so the user can still shorten the text.
        QVERIFY(dialog.isVisible());
    }

    void qrCodeAndScanRoundTrip()
    {
        Record config = storedConfig();
        // The ampersand, the equals sign, the plus sign and the space all have a meaning in a
        // query text, and the Chinese characters need encoding. A part left unescaped would split
        // or change the name.
        config["name"] = toStd(QString::fromUtf8("主 &=+ 力"));
        ApiConfigDialog source(config, {});
        source.QDialog::show();
        test::wait(source.generateQrConfirmed());
        const QString prefix = QStringLiteral("QR code generated and saved to gallery: ");
        QVERIFY2(test::toastText().startsWith(prefix), qPrintable(test::toastText()));
        const QString path = test::toastText().mid(prefix.size());
        QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("api_config_qr_")));
        // The image is checked for its size alone; the text it stands for is passed on directly
        // below.
        QCOMPARE(QImage(path).size(), QSize(512, 512));

        ApiConfigDialog target(std::nullopt, {});
        target.QDialog::show();
        target.importScannedText(ApiConfigTransfer::buildQrText(source.state()));
        QCOMPARE(test::toastText(), QStringLiteral("Import Success"));
        QCOMPARE(target.state().text("name"), QString::fromUtf8("主 &=+ 力"));
        QCOMPARE(target.state().text("apiKey"), QStringLiteral("sk-old"));
        // ZZ is not a pair of hexadecimal digits, so the text is refused as a whole.
        target.importScannedText("name=%ZZ");
        QVERIFY(test::toastText().startsWith(QStringLiteral("Scan Failed: ")));
    }

    // The copy goes straight into the stored list and not through the save callback, which is
    // empty here. The edited config stays in its place and the copy follows it.
    void duplicateIsStoredBesideTheEditedConfig()
    {
        StorageService storage;
        storage.saveApiConfigs({storedConfig()});
        ApiConfigDialog dialog(storedConfig(), {});
        dialog.QDialog::show();
        // Changed in the open editor and never saved. It must still reach the copy, so the copy is
        // made from the editor's state and not from the stored record.
        dialog.state().agentMode = true;
        QTest::mouseClick(dialog.duplicateButton(), Qt::LeftButton);
        auto *ask = openChild<DuplicateConfigDialog>(&dialog, "duplicateDialog");
        QVERIFY(ask);
        QCOMPARE(ask->field()->text(), QStringLiteral("Main (Copy)"));
        // Blank after trimming, so it is refused, and the dialog stays open for another try.
        ask->field()->setText("   ");
        ask->confirm();
        QCOMPARE(test::toastText(), QStringLiteral("Please enter a valid name"));
        QVERIFY(ask->isVisible());
        ask->field()->setText("  Second ");
        ask->confirm();
        QCOMPARE(test::toastText(), QStringLiteral("API configuration duplicate created: Second"));
        const QList<Record> configs = storage.getApiConfigs();
        QCOMPARE(configs.size(), 2);
        QCOMPARE(json::getString(configs[1], "name"), QStringLiteral("Second"));
        // The original is active, but its copy must not be, or two configs in the list would claim
        // to be the active one.
        QCOMPARE(json::getString(configs[1], "isActive"), QStringLiteral("false"));
        QCOMPARE(json::getString(configs[1], "agentMode"), QStringLiteral("true"));
        // The copy has no regexSettings key at all, which is not the same as the "[]" that an
        // ordinary save writes.
        QVERIFY(!configs[1].contains("regexSettings"));
    }

    void looksLikeTheApp_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("en") << false;
        QTest::newRow("zh") << true;
    }
    // Takes pictures of the editor and its pickers in both languages, and checks some things that
    // a look alone could miss: the colour of the main button, icons that are missing, the kind of
    // the switches and the captions.
    void looksLikeTheApp()
    {
        QFETCH(bool, chinese);
        T::setChinese(chinese);
        // A fixed colour to start from, so the theme does not depend on what an earlier test
        // applied.
        ShellTheme::apply(QColor::fromRgba(0xFFD4AF37));
        Record config = storedConfig();
        config["embeddingModel"] = "BAAI/bge-m3";
        config["enableTemperature"] = "true";
        config["temperature"] = "0.7";
        // Two rules in the regex card at the end.
        RegexScript digits;
        digits.id = "r1";
        digits.scriptName = chinese ? QStringLiteral("数字加括号") : QStringLiteral("Bracket numbers");
        digits.findRegex = "\\d+";
        digits.replaceString = "[$0]";
        digits.group = QStringLiteral("Format");
        // Starts as a copy of the first rule, so whatever is not set again below is shared with
        // it.
        RegexScript think = digits;
        think.id = "r2";
        think.scriptName = chinese ? QStringLiteral("去掉思考") : QStringLiteral("Strip thinking");
        think.findRegex = "<think>.*?</think>";
        think.replaceString.clear();
        think.placement = RegexPlacement::beforeToDatabase;
        // Removes the copied group, so the picture shows one rule inside a group and one without.
        think.group.reset();
        config["regexEnabled"] = "true";
        config["regexSettings"] = toStd(RegexRuleCodec::encodeRules({digits, think}));
        ApiConfigDialog dialog(config, {});
        dialog.resize(760, 1000);
        dialog.QDialog::show();
        QTest::mouseClick(dialog.sectionToggle("summary"), Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString name = chinese ? QStringLiteral("apiconfig-editor-zh") : QStringLiteral("apiconfig-editor-en");
        // Grabbed before the form is scrolled. The colour check further down reads this image.
        const QImage image = dialog.grab().toImage();
        VANTI_VERIFY_PICTURE(&dialog, name,
                             {chinese ? QStringLiteral("API规范") : QStringLiteral("API Specification")});
        // And the end of the form: advanced settings, agent mode and the rules.
        QScrollBar *scroll = dialog.findChild<QScrollArea *>()->verticalScrollBar();
        scroll->setValue(scroll->maximum());
        VANTI_VERIFY_PICTURE(&dialog, name + QStringLiteral("-end"),
                             {chinese ? QStringLiteral("数字加括号") : QStringLiteral("Bracket numbers")});
        // The Save button is the app's primary button, not a grey platform one.
        auto *save = dialog.findChild<QPushButton *>("saveButton");
        // Near the left edge at half height, where the point hits the button's background and not
        // its caption. It is mapped to the dialog because the image shows the whole dialog.
        const QPoint inSave = save->mapTo(&dialog, QPoint(6, save->height() / 2));
        // The position is in logical units and the image in physical pixels: at a ratio of 2 the
        // point (100, 50) is the pixel (200, 100).
        const QColor saveColour = image.pixelColor(inSave * image.devicePixelRatio());
        // The hue may differ a little from the theme's primary colour. The saturation limit
        // rejects grey, which has a saturation of 0 and no hue of its own.
        QVERIFY2(qAbs(saveColour.hue() - ShellTheme::scheme().primary.hue()) < 12 &&
                     saveColour.saturation() > 40,
                 qPrintable(saveColour.name()));
        // The provider button draws its icon, not an empty box for a missing glyph.
        QVERIFY(!dialog.findChild<QToolButton *>("providerFab")->icon().isNull());
        QCOMPARE(dialog.findChild<QToolButton *>("providerFab")->text(), QString());
        // Switches are the app's switch, not bare check boxes.
        QVERIFY(dynamic_cast<ToggleSwitch *>(dialog.agentSwitch()));
        QVERIFY(dynamic_cast<ToggleSwitch *>(dialog.temperatureSwitch()));
        // The system's own words for the API family.
        const QString formatCaption = chinese ? QStringLiteral("API规范") : QStringLiteral("API Specification");
        QStringList captions;
        for (QLabel *label : dialog.findChildren<QLabel *>())
            captions << label->text();
        QVERIFY(captions.contains(formatCaption));
        QVERIFY(captions.contains(chinese ? QStringLiteral("总结API规范") : QStringLiteral("Summary API Specification")));

        // The pickers share the look: the provider list (with the family and its word) and the
        // model list with its copy buttons drawn as icons.
        QTest::mouseClick(dialog.findChild<QToolButton *>("providerFab"), Qt::LeftButton);
        auto *providers = openChild<ProviderPickerDialog>(&dialog, "providerPicker");
        QVERIFY(providers);
        QVERIFY(providers->list()->item(0)->text().endsWith(QStringLiteral("openai") + formatCaption));
        VANTI_VERIFY_PICTURE(providers, name + QStringLiteral("-providers"), {"SiliconFlow"});
        // A chosen preset brings models of its own, so the model picker can be opened next without
        // a server.
        providers->choose(0);
        QTest::mouseClick(dialog.modelPickerButton(), Qt::LeftButton);
        auto *models = openChild<ModelPickerDialog>(&dialog, "modelPickerDialog");
        QVERIFY(models);
        VANTI_VERIFY_PICTURE(models, name + QStringLiteral("-models"), {});
        for (auto *copy : models->findChildren<QToolButton *>())
            QVERIFY(!copy->icon().isNull());
        models->reject();
        // Back to English, so the language does not stay changed after the Chinese row.
        T::setChinese(false);
    }

    // The static function makes a dialog that the test does not own. Closing it must run the
    // closing callback once and then delete the dialog, without a save.
    void staticShowRunsOnClosedOnce()
    {
        // The callbacks refer to these locals, so they are declared before the parent: the parent
        // and its dialog are destroyed first.
        int closed = 0;
        QList<Record> saves;
        QWidget parent;
        parent.QWidget::show();
        ApiConfigDialog::show(&parent, std::nullopt, [&](const Record &map) { saves << map; }, [&] { ++closed; });
        auto *dialog = openChild<ApiConfigDialog>(&parent, "ApiConfigDialog");
        QVERIFY(dialog);
        // Turns null when the dialog is deleted, which a plain pointer would not show.
        QPointer<ApiConfigDialog> guard(dialog);
        QTest::mouseClick(dialog->findChild<QToolButton *>("closeButton"), Qt::LeftButton);
        QCOMPARE(closed, 1);
        QVERIFY(saves.isEmpty());
        // The deletion follows after the click has returned, so it is waited for.
        QTRY_VERIFY(!guard);
        // Counted again after the deletion, because a callback tied to both closing and
        // destruction would have run twice by now.
        QCOMPARE(closed, 1);
    }
};

// The class is declared in a .cpp file, so its generated .moc is included after it, at the end.
VANTI_REGISTER_TEST(TestApiConfigDialog)
#include "tst_apiconfigdialog.moc"
