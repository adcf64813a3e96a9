// The MCP server form and list pages and the tool test page, driven as a user would and checked
// on what is stored.
#include "core/mcp/McpServerService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/FakeMcpServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/mcp/McpJsonImportDialog.h"
#include "ui/mcp/McpServerFormPage.h"
#include "ui/mcp/McpServerPage.h"
#include "ui/mcp/ToolTestPage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {

// Reads through a StorageService of its own, so the cases compare what was stored and not what a
// page holds in memory.
QList<Record> storedRows()
{
    StorageService storage;
    return test::wait(storage.getAllMcpServers());
}

// Inserts a server with a fixed address and one header, and returns it so that the case knows its
// id. createdAt also sets the place in the list, where the newest comes first. The update time
// starts equal to it, so a later write can be told by the difference.
McpServerConfig storeServer(const QString &name, bool active, qint64 createdAt)
{
    McpServerConfig c;
    c.id = newUuid();
    c.name = name;
    c.url = QStringLiteral("http://127.0.0.1:9/mcp");
    c.headers = McpServerConfig::Headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer abc")}};
    c.isActive = active;
    c.createdAtMicros = createdAt;
    c.updatedAtMicros = createdAt;
    StorageService storage;
    test::wait(storage.insertMcpServer(c.toRow()));
    return c;
}

// Gives null when no line edit has that object name. The callers use the result unchecked, so the
// names must match those set by the form.
QLineEdit *edit(QWidget *page, const char *name)
{
    return page->findChild<QLineEdit *>(QLatin1String(name));
}

// Objects given to deleteLater() are really deleted here. processEvents() alone does not deliver
// their DeferredDelete events when no event loop has been entered since, so these are sent by type
// first, and then the other pending events run.
void flush()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

// The pages write through storage and report by toast and signal, so most cases follow one path:
// put rows in, act on the page, wait for its signal, then compare toast, stored rows and the
// page's own list. Saving, switching and deleting finish later than the call that starts them,
// which is why the signal spy is created before the action and QTRY macros do the waiting. Cases
// that need a network peer start one of their own.
class TestMcpPages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The cases compare English texts, and one run before may have switched the language.
        T::setChinese(false);
        // A toast still up from an earlier case could otherwise be taken for the answer of this
        // one.
        ToastUtils::clearSnackBars();
        StorageService storage;
        // The tables have to exist before the loop below lists and deletes rows.
        test::wait(storage.ensureDatabaseInitialized());
        // storedRows() returns a list of its own, so deleting from storage while walking it is
        // harmless to the loop.
        for (const Record &row : storedRows())
            test::wait(storage.deleteMcpServer(toQ(row["id"].get<std::string>())));
    }
    void cleanup()
    {
        // Widgets waiting for deletion go first, while the globals they were built with are still
        // in place.
        flush();
        test::resetGlobals();
    }

    void importFillsTheForm_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("rows"); // "key=value;..."
        // Compared as a beginning only, so a row may leave the end of the message open.
        QTest::addColumn<QString>("toast");
        // Only "wiki" is taken and "other" is ignored, as are type, command and args. Header
        // values that are not text are turned into it: 8080 becomes "8080" and true becomes
        // "true".
        QTest::newRow("mcpServers, first entry only")
            << "{\"mcpServers\":{\"wiki\":{\"type\":\"http\",\"url\":\"https://w.example/mcp\",\"command\":\"npx\",\"args\":[\"x\"],"
               "\"headers\":{\"Authorization\":\"Bearer t\",\"X-Port\":8080,\"X-On\":true}},\"other\":{\"url\":\"https://o\"}}}"
            << "wiki" << "https://w.example/mcp" << "Authorization=Bearer t;X-Port=8080;X-On=true" << "The configuration is filled into the form; please check it and save";
        // Without an "mcpServers" key the top object itself is the map of servers, and again the
        // first entry, a, is used.
        QTest::newRow("servers at the top level") << "{\"a\":{\"url\":\"http://a\"},\"b\":{\"url\":\"http://b\"}}"
                                                  << "a" << "http://a" << "" << "The configuration is filled into the form; please check it and save";
        // Null counts as no headers. The import succeeds, so the K=V row set beforehand is
        // replaced by nothing.
        QTest::newRow("null headers") << "{\"a\":{\"url\":\"http://a\",\"headers\":null}}" << "a" << "http://a" << ""
                                      << "The configuration is filled into the form; please check it and save";
        // From here on the import fails, and a failed import changes nothing: name and address
        // stay empty and the K=V row stays.
        QTest::newRow("no servers") << "{\"mcpServers\":{}}" << "" << "" << "K=V" << "No server configuration found in the JSON";
        // An entry with only a command is understood as a server but cannot be used here, so the
        // message names it.
        QTest::newRow("no url") << "{\"a\":{\"command\":\"npx\"}}" << "" << "" << "K=V" << "Server \"a\" has no \"url\" field";
        // What is wrong is said in the user's words, never in the parser's.
        QTest::newRow("not JSON") << "{nope" << "" << "" << "K=V"
                                  << "JSON parse failed: the text is not valid JSON";
        QTest::newRow("a list") << "[1]" << "" << "" << "K=V"
                                << "JSON parse failed: the JSON is not an object";
        // The text after the colon is left open in this row and the two below.
        QTest::newRow("mcpServers not an object") << "{\"mcpServers\":[]}" << "" << "" << "K=V" << "JSON parse failed: ";
        // An address of the wrong type is a parse failure, not a missing "url" as in the row for a
        // server without one.
        QTest::newRow("url not text") << "{\"a\":{\"url\":5}}" << "" << "" << "K=V" << "JSON parse failed: ";
        // The address is good, yet the wrong headers stop the whole import: nothing is filled in
        // by half.
        QTest::newRow("headers a list") << "{\"a\":{\"url\":\"http://a\",\"headers\":[]}}" << "" << "" << "K=V" << "JSON parse failed: ";
    }
    void importFillsTheForm()
    {
        QFETCH(QString, json);
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, rows);
        QFETCH(QString, toast);
        McpServerFormPage form(std::make_shared<StorageService>());
        // A header row and a switched-on server are set first, so that it shows whether the import
        // replaced them or left them alone.
        form.setHeaderRows({{QStringLiteral("K"), QStringLiteral("V")}});
        form.findChild<QCheckBox *>(QStringLiteral("activeSwitch"))->setChecked(true);

        McpJsonImportDialog *dialog = form.openImportDialog();
        QVERIFY(dialog);
        // Blanks and a line break around the pasted text must not disturb the parsing.
        dialog->setText(QStringLiteral("  ") + json + QStringLiteral("\n"));
        dialog->tryImport();
        // The dialog closes for bad JSON as well; what went wrong is told by the toast. Only an
        // empty field keeps it open.
        QVERIFY(!dialog->isVisible());
        flush();

        QVERIFY2(test::toastText().startsWith(toast), qPrintable(test::toastText()));
        QCOMPARE(edit(&form, "nameEdit")->text(), name);
        QCOMPARE(edit(&form, "urlEdit")->text(), url);
        // The rows are compared in their order, which is that of the JSON: X-Port comes before
        // X-On, while sorting by key would swap them.
        QStringList got;
        for (const auto &[k, v] : form.headerRows())
            got << k + u'=' + v;
        QCOMPARE(got.join(u';'), rows);
        // A successful import always leaves the server switched off.
        QCOMPARE(form.isActiveChecked(), name.isEmpty());
        // An import only fills the form. Nothing is stored until the user saves.
        QVERIFY(storedRows().isEmpty());
    }

    void importDialogRefusesAnEmptyField()
    {
        McpServerFormPage form(std::make_shared<StorageService>());
        McpJsonImportDialog *dialog = form.openImportDialog();
        // Blanks alone count as empty. The dialog stays open, so the user can go on typing.
        dialog->setText(QStringLiteral("   "));
        dialog->tryImport();
        QVERIFY(dialog->isVisible());
        QCOMPARE(test::toastText(), QStringLiteral("Please enter JSON content"));
        dialog->reject();
        // Editing has no import.
        McpServerFormPage editing(std::make_shared<StorageService>(), storeServer(QStringLiteral("S"), true, 1));
        // A form opened on a stored server has no import button, and asking for the dialog
        // directly gives null.
        QVERIFY(!editing.findChild<QWidget *>(QStringLiteral("jsonImportButton")));
        QVERIFY(!editing.openImportDialog());
    }

    void savingANewServer()
    {
        McpServerFormPage form(std::make_shared<StorageService>());
        QSignalSpy finished(&form, &McpServerFormPage::finished);
        edit(&form, "nameEdit")->setText(QStringLiteral("  Wiki  "));
        // Host, port and path without a scheme are refused. The error is there as soon as save()
        // returns, so it is read without waiting.
        edit(&form, "urlEdit")->setText(QStringLiteral("127.0.0.1:8080/mcp"));
        form.save();
        QCOMPARE(form.findChild<QLabel *>(QStringLiteral("urlError"))->text(), QStringLiteral("Please enter valid URL"));
        QVERIFY(storedRows().isEmpty());

        // The blanks around name and address are cut off before storing, as the stored row shows
        // further down.
        edit(&form, "urlEdit")->setText(QStringLiteral(" https://wiki.example/mcp "));
        // Five rows become two headers. The second A overwrites the first, the row without a key
        // and the one without a value are dropped, and a single blank counts as a value and is
        // kept as it is.
        form.setHeaderRows({{QStringLiteral("A"), QStringLiteral("1")},
                            {QStringLiteral(""), QStringLiteral("no key")},
                            {QStringLiteral("No-Value"), QStringLiteral("")},
                            {QStringLiteral("A"), QStringLiteral("2")},
                            {QStringLiteral("Space"), QStringLiteral(" ")}});
        form.save();
        // A valid save finishes later than the call, so the row may be read only after the signal.
        // Its argument is true when something was saved.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toBool(), true);
        QCOMPARE(test::toastText(), QStringLiteral("Server added"));
        const QList<Record> rows = storedRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(toQ(rows[0]["name"].get<std::string>()), QStringLiteral("Wiki"));
        QCOMPARE(toQ(rows[0]["url"].get<std::string>()), QStringLiteral("https://wiki.example/mcp"));
        // The switch was not touched, and a new server starts inactive.
        QCOMPARE(rows[0]["is_active"].get<int>(), 0);
        QCOMPARE(toQ(rows[0]["headers"].get<std::string>()), QStringLiteral("{\"A\":\"2\",\"Space\":\" \"}"));
    }

    void editingWithoutHeadersStoresNone()
    {
        // Stored with one Authorization header and active, which the form must show before the
        // edit.
        const McpServerConfig server = storeServer(QStringLiteral("Old"), true, 1'000'000);
        McpServerFormPage form(std::make_shared<StorageService>(), server);
        QCOMPARE(form.headerRows().size(), 1);
        QVERIFY(form.isActiveChecked());
        QSignalSpy finished(&form, &McpServerFormPage::finished);
        form.setHeaderRows({});
        form.save();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(test::toastText(), QStringLiteral("Server updated"));
        const QList<Record> rows = storedRows();
        // With no rows left the column becomes null, not an empty JSON object.
        QVERIFY(rows[0]["headers"].is_null());
        // Editing keeps the time of creation. It is stored as text, so the microseconds are
        // formatted the same way for the comparison.
        QCOMPARE(toQ(rows[0]["created_at"].get<std::string>()), isotime::formatMicros(1'000'000));
    }

    void connectionTestFailure()
    {
        test::LoopbackServer server;
        server.route("POST", "/mcp", test::ScriptedReply::text("nope", 500));
        McpServerFormPage form(std::make_shared<StorageService>());
        // The address is still empty, so the form answers at once and never enters the testing
        // state.
        form.testConnection();
        QCOMPARE(test::toastText(), QStringLiteral("Please enter MCP server URL"));
        QVERIFY(!form.isTesting());
        edit(&form, "urlEdit")->setText(server.url(QStringLiteral("/mcp")));
        form.testConnection();
        // The state is set before testConnection() returns, so the wait below cannot end before
        // the test has begun.
        QVERIFY(form.isTesting());
        QTRY_VERIFY(!form.isTesting());
        // The result is checked for presence before it is used: there is none until a test has
        // run.
        QVERIFY(form.testResult());
        QVERIFY(!form.testResult()->success);
        QVERIFY2(form.testResult()->message.startsWith(QStringLiteral("Connection test failed: HTTP 500")),
                 qPrintable(form.testResult()->message));
        QCOMPARE(test::toastText(), form.testResult()->message);
        // Testing a connection works on the form's values and stores no server.
        QVERIFY(storedRows().isEmpty());
    }

    // A successful test leaves no session open on the server: its goodbye is sent although
    // the test's client goes as soon as the test ends.
    void connectionTestEndsItsSession()
    {
        test::FakeMcpServer mcp;
        McpServerFormPage form(std::make_shared<StorageService>());
        edit(&form, "urlEdit")->setText(mcp.url());
        // The fake server asks for this header, so the success below also shows that the test
        // sends header rows that were never saved.
        form.setHeaderRows(
            {{QString::fromLatin1(mcp.requiredHeader), QString::fromLatin1(mcp.requiredValue)}});
        form.testConnection();
        QTRY_VERIFY(!form.isTesting());
        QVERIFY(form.testResult());
        QVERIFY2(form.testResult()->success, qPrintable(form.testResult()->message));
        // The goodbye may arrive after the form has left its testing state, hence the wait.
        // Exactly one session is expected, and it must be the one that the server handed out.
        QTRY_COMPARE(mcp.closedSessions(), QByteArrayList{"session-42"});
    }

    void listShowsTheEmptyState_data() { test::addLanguageRows(); }
    void listShowsTheEmptyState()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        McpServerPage page;
        test::wait(page.waitUntilLoaded());
        QVERIFY(page.servers().isEmpty());
        // isHidden() and not isVisible(), because the page is not shown yet and a child of a
        // hidden window is never visible.
        QVERIFY(!page.findChild<QWidget *>(QStringLiteral("emptyState"))->isHidden());
        QVERIFY(page.findChild<QPushButton *>(QStringLiteral("emptyAddButton")));
        // As narrow as the floating panel over the main window: the texts wrap, none is cut.
        page.resize(300, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // A layout that needs more room would push the window beyond 300, and the message then
        // tells the width it took.
        QVERIFY2(page.width() == 300, qPrintable(QStringLiteral("%1 wide at least").arg(page.width())));
        for (auto *label : page.findChild<QWidget *>(QStringLiteral("emptyState"))->findChildren<QLabel *>()) {
            // A label without text has nothing that could be cut off.
            if (label->text().isEmpty())
                continue;
            // The label's place is mapped to the page, as it may sit in nested widgets.
            // QRect::right() is the last pixel inside, so on a page 300 wide it may be 299 at
            // most.
            const QRect shown(label->mapTo(&page, QPoint(0, 0)), label->size());
            QVERIFY2(shown.left() >= 0 && shown.right() < page.width(), qPrintable(label->text()));
            // A label squeezed below its smallest size would cut its text even though it lies
            // inside the page.
            QVERIFY2(label->width() >= label->minimumSizeHint().width(), qPrintable(label->text()));
        }
    }

    void switchStoresTheWholeRow()
    {
        const McpServerConfig a = storeServer(QStringLiteral("Alpha"), false, 1'000'000);
        storeServer(QStringLiteral("Beta"), true, 2'000'000);
        McpServerPage page;
        test::wait(page.waitUntilLoaded());
        QCOMPARE(page.servers().size(), 2);
        // Beta was created at 2'000'000 and Alpha at 1'000'000, so Beta stands first.
        QCOMPARE(page.servers()[0].name, QStringLiteral("Beta"));
        QCOMPARE(page.findChildren<QWidget *>(QStringLiteral("serverCard")).size(), 2);

        QSignalSpy changed(&page, &McpServerPage::changed);
        page.toggleServer(a.id);
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(test::toastText(), QStringLiteral("Alpha status updated to MCP server active"));
        // The row is picked by its id, so the case does not depend on the order in which storage
        // lists the servers.
        Record row;
        for (const Record &r : storedRows()) {
            if (toQ(r["id"].get<std::string>()) == a.id)
                row = r;
        }
        QCOMPARE(row["is_active"].get<int>(), 1);
        // Headers and creation time must come through the switch unchanged: the whole row is
        // written back, and a field left out on the way would be lost.
        QCOMPARE(toQ(row["headers"].get<std::string>()), QStringLiteral("{\"Authorization\":\"Bearer abc\"}"));
        QCOMPARE(toQ(row["created_at"].get<std::string>()), isotime::formatMicros(1'000'000));
        // The row was stored with both times equal, so any other value shows that the switch
        // renewed the update time.
        QVERIFY(toQ(row["updated_at"].get<std::string>()) != isotime::formatMicros(1'000'000));
        // Alpha is still second, since the list goes by creation and not by the last update.
        QVERIFY(page.servers()[1].isActive);
    }

    // The switch of a card stores the change and rebuilds the cards, its own card among them;
    // clicked with the mouse, twice, under the sanitizer.
    void switchClickedWithTheMouse()
    {
        const McpServerConfig a = storeServer(QStringLiteral("Alpha"), false, 1'000'000);
        McpServerPage page;
        page.resize(420, 600);
        page.show();
        test::wait(page.waitUntilLoaded());
        QSignalSpy changed(&page, &McpServerPage::changed);
        // Looks the switch up anew on each call. Every change rebuilds the cards, so a pointer
        // kept from before the click could point to a deleted widget.
        const auto switchOf = [&page] {
            auto *card = page.findChild<QWidget *>(QStringLiteral("serverCard"));
            return card ? card->findChild<QCheckBox *>(QStringLiteral("activeSwitch")) : nullptr;
        };
        QVERIFY(switchOf() && !switchOf()->isChecked());
        QTest::mouseClick(switchOf(), Qt::LeftButton);
        QTRY_COMPARE(changed.size(), 1);
        // The lookup is repeated until the card it finds shows the new state, as the rebuilt card
        // need not be there at the moment of the signal.
        QTRY_VERIFY(switchOf() && switchOf()->isChecked());
        QVERIFY(page.servers()[0].isActive);
        QTest::mouseClick(switchOf(), Qt::LeftButton);
        QTRY_COMPARE(changed.size(), 2);
        QTRY_VERIFY(switchOf() && !switchOf()->isChecked());
        QCOMPARE(storedRows().first()["is_active"].get<int>(), 0);
        // An old card still hanging under the page after two rebuilds would be counted here.
        QCOMPARE(page.findChildren<QWidget *>(QStringLiteral("serverCard")).size(), 1);
        flush();
    }

    // As narrow as the floating panel over the main window: a card with a long name and
    // address is no wider than the list, its buttons and switch in view, and the list does
    // not scroll sideways.
    void cardsFitANarrowList()
    {
        const McpServerConfig server =
            storeServer(QStringLiteral("A server with a long name that goes on"), true, 1'000'000);
        // The helper stores a fixed short address, so the long one is written over it with an
        // update of the whole row.
        McpServerConfig longAddress = storeServer(QStringLiteral("Files"), false, 2'000'000);
        longAddress.url =
            QStringLiteral("https://mcp.files.example.com/v1/servers/streamable-http/endpoint/mcp");
        StorageService storage;
        test::wait(storage.updateMcpServer(longAddress.id, longAddress.toRow()));
        McpServerPage page;
        page.resize(300, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        test::wait(page.waitUntilLoaded());
        auto *scroll = page.findChild<QScrollArea *>(QStringLiteral("cardScroll"));
        QTRY_VERIFY(scroll->isVisible());
        const auto cards = page.findChildren<QWidget *>(QStringLiteral("serverCard"));
        QCOMPARE(cards.size(), 2);
        // The bar may show for a moment until the cards are laid out at this width, so the check
        // waits for it to go.
        QTRY_VERIFY(!scroll->horizontalScrollBar()->isVisible());
        const QRect view = scroll->viewport()->rect();
        for (QWidget *card : cards) {
            for (const char *name : {"editButton", "deleteButton", "activeSwitch"}) {
                auto *part = card->findChild<QWidget *>(QLatin1String(name));
                // Card and viewport are compared in the viewport's coordinates, so a part pushed
                // out to either side is noticed even when the card itself would clip it.
                const QRect at(part->mapTo(scroll->viewport(), QPoint(0, 0)), part->size());
                QVERIFY2(view.left() <= at.left() && at.right() <= view.right(),
                         qPrintable(QStringLiteral("%1 at %2..%3 of %4")
                                        .arg(name)
                                        .arg(at.left())
                                        .arg(at.right())
                                        .arg(view.width())));
            }
            auto *label = card->findChild<QLabel *>(QStringLiteral("serverUrl"));
            QCOMPARE(label->toolTip(), label->text());
        }
        // The server with the long name is the older one, so its card is the second.
        QCOMPARE(cards[1]->findChild<QLabel *>(QStringLiteral("serverName"))->text(), server.name);
    }

    // Lines that wrap, added while the log is shown: it ends at its last line, also when the
    // list lays the lines out again later (a narrower log wraps them anew, after a pause of
    // the list's own), as long as nobody scrolled it.
    void logEndsAtItsLastLine_data() { test::addLanguageRows(); }
    void logEndsAtItsLastLine()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        test::LoopbackServer model;
        // 56 characters six times make a reply of 336, which takes several lines at this width. It
        // holds no quotes or backslashes, so it can be put into the JSON below without escaping.
        const QByteArray words =
            QByteArray("a reply that wraps over several lines of the narrow log ").repeated(6);
        model.route("POST", "/v1/chat/completions",
                    test::ScriptedReply::json("{\"id\":\"c\",\"object\":\"chat.completion\","
                                              "\"model\":\"m\",\"choices\":[{\"index\":0,"
                                              "\"message\":{\"role\":\"assistant\",\"content\":\"" +
                                              words + "\"},\"finish_reason\":\"stop\"}]}"));
        ToolTestPage page(QStringLiteral("chat-3"),
                          Record{{"apiSpec", "openai"},
                                 {"apiKey", "k"},
                                 {"apiBaseUrl", toStd(model.url(QStringLiteral("/v1")))},
                                 {"chatModel", "m"}});
        // Set up before show(), because showing the page starts its initialization; this case
        // never calls initialize().
        QSignalSpy done(&page, &ToolTestPage::initializationFinished);
        page.resize(360, 640);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTRY_COMPARE(done.size(), 1);
        auto *log = page.findChild<QPlainTextEdit *>(QStringLiteral("logList"));
        for (int i = 0; i < 3; ++i) {
            // The prompt is set anew in every round, as a successful run empties it.
            page.setPrompt(
                QStringLiteral("question %1, long enough to wrap in the log as well").arg(i));
            test::wait(page.runNormalTest());
        }
        // The log at its end, and the end of its last line in view.
        const auto lastLineShown = [log] {
            // A cursor of its own on the document is moved, not the one of the log. Moving the
            // log's cursor could scroll it and make the check true by itself.
            QTextCursor end(log->document());
            end.movePosition(QTextCursor::End);
            const QRect at = log->cursorRect(end);
            const QScrollBar *scroll = log->verticalScrollBar();
            // maximum() > 0 demands that the log is longer than its view; otherwise a short log
            // would pass without having scrolled at all. The cursor's rectangle is in viewport
            // coordinates, so 0 and the viewport's height are the limits.
            return scroll->maximum() > 0 && scroll->value() == scroll->maximum() && at.top() >= 0 &&
                   at.bottom() <= log->viewport()->height();
        };
        QTRY_VERIFY(lastLineShown());
        const int before = log->viewport()->width();
        page.resize(280, 640);
        // Waits for the narrower layout first, since the next check could otherwise succeed on the
        // old one.
        QTRY_VERIFY(log->viewport()->width() < before);
        QTRY_VERIFY(lastLineShown());
        QVERIFY(!test::saveScreenshot(&page, QStringLiteral("tool-test-log-end-") +
                                                 (chinese ? "zh" : "en"))
                     .isEmpty());
    }

    void pagesLookLikeTheApp_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("en") << false;
        QTest::newRow("zh") << true;
    }
    void pagesLookLikeTheApp()
    {
        QFETCH(bool, chinese);
        T::setChinese(chinese);
        // Applied before the pages are built, so that they draw with the scheme whose primary
        // colour is compared below.
        ShellTheme::apply(QColor::fromRgba(0xFFD4AF37));
        storeServer(QStringLiteral("Wikipedia"), true, 1'000'000);
        storeServer(QStringLiteral("Files"), false, 2'000'000);
        McpServerPage page;
        page.resize(420, 720);
        page.show();
        test::wait(page.waitUntilLoaded());
        const QString suffix = chinese ? QStringLiteral("-zh") : QStringLiteral("-en");
        VANTI_VERIFY_PICTURE(&page, QStringLiteral("mcp-list") + suffix, {"Wikipedia", "Files"});
        // The lookup by QCheckBox would also accept a plain one; the cast gives null for anything
        // but the app's own switch.
        for (auto *card : page.findChildren<QWidget *>(QStringLiteral("serverCard")))
            QVERIFY(dynamic_cast<ToggleSwitch *>(card->findChild<QCheckBox *>(QStringLiteral("activeSwitch"))));

        // The form opens inside the list page, so the pictures are taken of the page.
        McpServerFormPage *form = page.openForm();
        form->setHeaderRows({{QStringLiteral("Authorization"), QStringLiteral("Bearer abc")}});
        VANTI_VERIFY_PICTURE(&page, QStringLiteral("mcp-form") + suffix, {"Authorization", "Bearer abc"});
        const QImage image = page.grab().toImage();
        // Save is the app's primary button; the active switch is the app's switch.
        auto *save = form->findChild<QPushButton *>(QStringLiteral("saveButton"));
        // Takes one pixel 6 from the left edge at half height, which is the button's fill and not
        // its caption. mapTo() counts in logical pixels and the grabbed image in device pixels: at
        // a ratio of 2 the point (10, 20) is read at (20, 40).
        const QColor drawn = image.pixelColor(save->mapTo(&page, QPoint(6, save->height() / 2)) * image.devicePixelRatio());
        // The hue may differ a little from the primary colour. The demand on saturation keeps out
        // greys and near whites, whose hue says nothing.
        QVERIFY2(qAbs(drawn.hue() - ShellTheme::scheme().primary.hue()) < 12 && drawn.saturation() > 40,
                 qPrintable(drawn.name()));
        QVERIFY(dynamic_cast<ToggleSwitch *>(form->findChild<QCheckBox *>(QStringLiteral("activeSwitch"))));
        QVERIFY(form->titleBar()->backButton()->isVisible());
        QCOMPARE(form->titleBar()->title(), chinese ? QStringLiteral("添加服务器") : QStringLiteral("Add MCP Server"));
        // Every icon of the form is drawn: no empty box for a symbol the font lacks.
        for (auto *button : form->findChildren<QToolButton *>())
            if (button->isVisible())
                QVERIFY2(!button->icon().isNull() || !button->text().isEmpty(), qPrintable(button->objectName()));
        T::setChinese(false);
    }

    void deleteNeedsTheExactWord_data()
    {
        QTest::addColumn<QString>("typed");
        // The word is "delete": case counts, and the two rows below show that blanks around it are
        // not trimmed away.
        QTest::newRow("capital") << "Delete";
        QTest::newRow("leading space") << " delete";
        QTest::newRow("trailing space") << "delete ";
    }
    void deleteNeedsTheExactWord()
    {
        QFETCH(QString, typed);
        const McpServerConfig a = storeServer(QStringLiteral("Alpha"), true, 1'000'000);
        McpServerPage page;
        test::wait(page.waitUntilLoaded());
        // The dialog is returned while it is open, without waiting for an answer, so the case can
        // type into it.
        TypedConfirmDialog *dialog = page.confirmDelete(a.id);
        dialog->field()->setText(typed);
        dialog->tryConfirm();
        QVERIFY(dialog->isVisible());
        QCOMPARE(test::toastText(), QStringLiteral("The input confirmation word is incorrect"));
        dialog->reject();
        flush();
        // Neither storage nor the page's own list may have changed after the wrong word.
        QCOMPARE(storedRows().size(), 1);
        QCOMPARE(page.servers().size(), 1);
    }

    void deleteWithTheWord()
    {
        const McpServerConfig a = storeServer(QStringLiteral("Alpha"), true, 1'000'000);
        storeServer(QStringLiteral("Beta"), true, 2'000'000);
        McpServerPage page;
        test::wait(page.waitUntilLoaded());
        QSignalSpy changed(&page, &McpServerPage::changed);
        TypedConfirmDialog *dialog = page.confirmDelete(a.id);
        dialog->field()->setText(QStringLiteral("delete"));
        dialog->tryConfirm();
        // The deletion ends after tryConfirm() returns; storage and list are compared once the
        // page has reported the change.
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(test::toastText(), QStringLiteral("Server Alpha deleted"));
        QCOMPARE(storedRows().size(), 1);
        QCOMPARE(page.servers().size(), 1);
        // The replaced cards may still be waiting for their deletion and would be counted as
        // children of the page.
        flush();
        QCOMPARE(page.findChildren<QWidget *>(QStringLiteral("serverCard")).size(), 1);
    }

    void formReloadsTheListOnlyWhenSaved()
    {
        McpServerPage page;
        test::wait(page.waitUntilLoaded());
        // Created after the first load, so the count starts at 0 and shows only reloads caused by
        // the form.
        QSignalSpy loaded(&page, &McpServerPage::loaded);
        McpServerFormPage *form = page.openForm();
        QVERIFY(form);
        page.resize(420, 700);
        // The page has to be shown for the mouse click to reach the button and for isVisible()
        // below to be true.
        page.show();
        QTest::mouseClick(form->titleBar()->backButton(), Qt::LeftButton);
        flush();
        QCOMPARE(loaded.size(), 0);
        // After flush() the form must be gone from the page, not just hidden.
        QVERIFY(!page.findChild<McpServerFormPage *>());
        QVERIFY(page.findChild<QWidget *>(QStringLiteral("emptyState"))->isVisible());

        form = page.openForm();
        edit(form, "nameEdit")->setText(QStringLiteral("New"));
        // The scheme in capitals is accepted: the check of the address does not depend on case.
        edit(form, "urlEdit")->setText(QStringLiteral("HTTPS://new.example/mcp"));
        form->save();
        // A save that succeeds reloads the list exactly once, and the new server is then in it.
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(page.servers().size(), 1);
        QCOMPARE(page.servers()[0].name, QStringLiteral("New"));
    }

    void toolTestPageWithoutMcpServers()
    {
        ToolTestPage page(QStringLiteral("chat-1"), Record{{"apiSpec", "openai"}, {"apiKey", "k"}, {"apiBaseUrl", "http://127.0.0.1:9/v1"}});
        QSignalSpy done(&page, &ToolTestPage::initializationFinished);
        page.initialize();
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, vanti::test::kWaitMs);
        const QStringList log = page.logMessages();
        QVERIFY(log.contains(QStringLiteral("🎯 Built-in tool AgentService created successfully!")));
        QVERIFY(log.contains(QStringLiteral("📡 Found 0 active MCP servers")));
        QVERIFY(log.contains(QStringLiteral("⚠️ No available MCP tools, skipping MCP AgentService creation")));
        // The built-in agent needs only the API config, so it exists without any server, while the
        // MCP agent is not made when there are no tools.
        QVERIFY(page.hasBuiltinAgent());
        QVERIFY(!page.hasMcpAgent());
        page.resize(420, 720);
        VANTI_VERIFY_PICTURE(&page, QStringLiteral("tool-test-page"), {});
        QVERIFY(page.findChild<PageTitleBar *>());

        page.clearLogs();
        page.setPrompt(QStringLiteral("   "));
        test::wait(page.runNormalTest());
        // Blanks alone are no prompt. The run stops with this one line, and the field keeps what
        // was typed, unlike after a successful run.
        QCOMPARE(page.logMessages(), QStringList{QStringLiteral("⚠️ Please input test prompt")});
        QCOMPARE(page.prompt(), QStringLiteral("   "));

        page.clearLogs();
        // The second tab tests the MCP agent, which does not exist here, so the run ends with the
        // error although the prompt is good.
        page.selectTab(1);
        page.setPrompt(QStringLiteral("hi"));
        test::wait(page.runStreamTest());
        QCOMPARE(page.logMessages(), QStringList{QStringLiteral("❌ AgentService not initialized")});
    }
    void toolTestPageListsMcpTools()
    {
        // The slow server answers long after the listing's time limit (the app's), which gives
        // it up; for the good one the limit only bounds a hang. A short limit would have the
        // good server race it, its connection and handshake included, on a busy machine.
        McpServerService::setListingTimeoutMs(10'000);
        test::FakeMcpServer good;
        test::FakeMcpServer slow;
        // Six times the limit of 10'000 ms set above, so this server cannot answer in time.
        slow.listDelayMs = 60'000;
        // Stores a server and then overwrites address and headers, which storeServer() fixes.
        // created decides the order in the list.
        const auto add = [](const QString &name, const QString &url, qint64 created) {
            McpServerConfig c = storeServer(name, true, created);
            c.url = url;
            c.headers = McpServerConfig::Headers{{QStringLiteral("X-Api-Key"), QStringLiteral("secret-token-123")}};
            StorageService storage;
            test::wait(storage.updateMcpServer(c.id, c.toRow()));
        };
        add(QStringLiteral("Files"), good.url(), 3'000'000);
        add(QStringLiteral("Bad"), QStringLiteral("ftp://files.example/mcp"), 2'000'000);
        add(QStringLiteral("Slow"), slow.url(), 1'000'000);
        // Inactive, so it must not be counted: the log speaks of 3 servers while 4 are stored.
        storeServer(QStringLiteral("Off"), false, 4'000'000);

        test::LoopbackServer model;
        model.route("POST", "/v1/chat/completions",
                    test::ScriptedReply::json("{\"id\":\"c\",\"object\":\"chat.completion\",\"model\":\"m\",\"choices\":[{\"index\":0,"
                                              "\"message\":{\"role\":\"assistant\",\"content\":\"Hi there\"},\"finish_reason\":\"stop\"}]}"));
        ToolTestPage page(QStringLiteral("chat-2"), Record{{"apiSpec", "openai"}, {"apiKey", "k"},
                                                           {"apiBaseUrl", toStd(model.url(QStringLiteral("/v1")))}, {"chatModel", "m"}});
        QSignalSpy done(&page, &ToolTestPage::initializationFinished);
        page.initialize();
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, vanti::test::kWaitMs);
        const QStringList log = page.logMessages();
        // Each line only has to occur somewhere, as the order is not at issue. Bad fails on its
        // scheme and Slow on the time limit, which gives it two lines, the timeout and the missing
        // tools. Neither keeps the two tools of Files from being used, so the total is 2 and the
        // agent is created.
        for (const char *line : {"📡 Found 3 active MCP servers", "✅ Got 2 MCP tools from Files", "  • read_file: Files: Reads a file",
                                 "❌ Connect server Bad failed: Invalid URL: ftp://files.example/mcp", "⏰ Server Slow timeout",
                                 "⚠️ Server Slow has no tools", "📋 Total MCP tools: 2", "🎯 MCP AgentService created successfully!"}) {
            QVERIFY2(log.contains(QString::fromUtf8(line)), line);
        }
        QVERIFY(page.hasMcpAgent());
        QCOMPARE(page.mcpTools().size(), 2);
        // The listing connection is closed; a call opens a new one and answers {"result": text}.
        QCOMPARE(test::wait(page.mcpTools()[0].handler(Record{{"path", "/a"}})), (Record{{"result", "Hello world"}}));
        // One session for listing the tools and one for the call just made.
        QCOMPARE(good.sessionsOpened, 2);

        page.clearLogs();
        page.selectTab(1);
        page.setPrompt(QStringLiteral(" hello "));
        test::wait(page.runNormalTest());
        // The whole log is compared here, so the order counts and no further line may appear. The
        // blanks around the prompt are gone: " hello " is logged as "hello".
        QCOMPARE(page.logMessages(), (QStringList{QStringLiteral("🚀 Start testing, user input: hello"),
                                                  QStringLiteral("📡 Send request to Agent..."),
                                                  QStringLiteral("✅ Received response: Hi there"),
                                                  QStringLiteral("📄 AI response: Hi there")}));
        // A run that got its answer empties the prompt field.
        QVERIFY(page.prompt().isEmpty());
    }
};

VANTI_REGISTER_TEST(TestMcpPages)
#include "tst_mcppages.moc"
