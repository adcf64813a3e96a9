/*
 * Feeds one hostile text into many widgets that show text from outside and checks that each
 * displays it literally, not as markup. A static table holds a name and a factory per widget; the
 * data function turns its indexes into test rows, and the test builds the widget, checks it, takes
 * a screenshot and closes open questions. A separate test covers the PlainText helpers by
 * themselves. A new place that shows outside text is covered by adding a table entry.
 */
#include "core/apiconfig/ApiConnectionTest.h"
#include "core/shell/ToastUtils.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/OutsideText.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/apiconfig/ApiTestReportDialog.h"
#include "ui/chat/ChatInputBox.h"
#include "ui/chatsettings/SubPage.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/FontPickerDialog.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/common/TextStyleFontSelector.h"
#include "ui/common/UrlImagePreview.h"
#include "ui/common/VideoSelector.h"
#include "ui/knowledge/KnowledgeBookDialogs.h"
#include "ui/shell/ToastOverlay.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTextDocument>
#include <functional>

using namespace vanti;
using namespace vanti::ui;

namespace plaintexttest {

// One row of the table: the name becomes the name of the test row, and the factory is called once
// per run of that row.
struct WidgetCase
{
    const char *name;
    // Builds the widget that shows `text` somewhere in it.
    std::function<QWidget *(const QString &text, QWidget *parent)> make;
};

// Built once and returned by reference, so an index stored by the data function still points to
// the same case when the test runs.
const QList<WidgetCase> &widgetCases()
{
    static const QList<WidgetCase> list = {
        {"page title bar",
         [](const QString &text, QWidget *parent) { return new PageTitleBar(text, parent); }},
        {"video file name",
         [](const QString &text, QWidget *parent) {
             // The text is put at the end of a path, since the selector is given a file path and
             // not a bare name.
             return new VideoSelector(QStringLiteral("Video"), QStringLiteral("/videos/") + text,
                                      QString(), parent);
         }},
        {"picture address",
         [](const QString &text, QWidget *parent) {
             return new UrlImagePreview(QStringLiteral("/pictures/") + text, 48,
                                        QStringLiteral("Picture"), parent);
         }},
        {"confirm box",
         [](const QString &text, QWidget *parent) -> QWidget * {
             // The text sits in the middle of a sentence, as a name does in real questions. The
             // box itself is returned, and its callback is empty because the question is never
             // accepted.
             return openConfirmBox(parent, QStringLiteral("deleteRole"), QStringLiteral("Delete"),
                                   QStringLiteral("Delete ") + text + u'?', [] {});
         }},
        {"toast",
         [](const QString &text, QWidget *parent) {
             // The overlay is returned rather than the toast, so the check looks through the
             // overlay for whatever shows the text.
             auto *overlay = new ToastOverlay(parent);
             Toast toast;
             toast.text = QStringLiteral("Imported ") + text;
             overlay->showToast(toast);
             return overlay;
         }},
        {"API test error",
         [](const QString &text, QWidget *parent) -> QWidget * {
             ApiTestReport report;
             // The text is tried both after a prefix and as the whole error, so markup at the very
             // beginning of a text is covered as well.
             report.whole.error = QStringLiteral("HTTP 502: ") + text;
             report.streamed.error = text;
             return new ApiTestReportDialog(report, parent);
         }},
        {"confirmation naming a role",
         [](const QString &text, QWidget *parent) -> QWidget * {
             return askConfirmation(parent, QStringLiteral("removeRoleConfirm"),
                                    QStringLiteral("Confirm Delete"),
                                    QStringLiteral("Remove role \"") + text +
                                        QStringLiteral("\" from the story?"),
                                    QStringLiteral("Delete"), [] {});
         }},
        {"knowledge file preview",
         [](const QString &text, QWidget *parent) -> QWidget * {
             return new KnowledgeTextDialog(QStringLiteral("File content preview - ") + text,
                                            QStringLiteral("Chapter one"), parent);
         }},
        {"reply suggestion",
         [](const QString &text, QWidget *parent) -> QWidget * {
             // The suggestion is set together with the role play and suggestion flags and handed
             // over in one setState() call.
             auto *box = new ChatInputBox(parent);
             ChatInputBox::State state;
             state.inputs.rolePlayEnabled = true;
             state.showSuggestedReplies = true;
             state.suggestedReplies = {text};
             box->setState(state);
             return box;
         }},
        {"font delete question",
         [](const QString &text, QWidget *parent) -> QWidget * {
             // The text is both the name of a listed custom font and the subject of the delete
             // question. The picker is returned, so list and question are checked together; the
             // question is open when the factory returns and must be answered by the test.
             auto *picker = new FontPickerDialog(QStringLiteral("Font"), QString(), {}, {text},
                                                 false, parent);
             picker->_deleteCustomFont(text);
             return picker;
         }},
        {"font chip",
         [](const QString &text, QWidget *parent) -> QWidget * {
             auto *selector = new TextStyleFontSelector(QStringLiteral("Font"), parent);
             selector->setNormalFont(text);
             return selector;
         }},
    };
    return list;
}

} // namespace plaintexttest

class TestPlainText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only the index goes into the row, as a plain int; the test looks the factory up again by it.
    void outsideTextShowsAsItStands_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < plaintexttest::widgetCases().size(); ++i)
            QTest::newRow(plaintexttest::widgetCases()[i].name) << i;
    }
    void outsideTextShowsAsItStands()
    {
        QFETCH(int, row);
        // Declared before the window so that it outlives the window and the widgets in it.
        test::ShellFixture shell;
        QWidget window;
        window.resize(600, 400);
        window.show();
        // The window is the parent, so a widget that is still there at the end is deleted with it.
        QWidget *widget = plaintexttest::widgetCases()[row].make(test::kHostileText, &window);
        QVERIFY(widget);
        VANTI_VERIFY_OUTSIDE_TEXT_PLAIN(widget);
        QVERIFY(!test::saveScreenshot(widget, QStringLiteral("plaintext_%1").arg(row)).isEmpty());
        // Answered and gone, so that no question waits on after the test.
        const QPointer<QWidget> shown(widget);
        // findChildren() looks below the widget only. It finds the font picker's question, but not
        // a widget that is a message box itself; that case is handled next.
        for (QMessageBox *box : widget->findChildren<QMessageBox *>())
            box->reject();
        if (auto *box = qobject_cast<QMessageBox *>(widget))
            box->reject();
        // Closed boxes may be deleted only once the event loop runs, hence the wait. The widget
        // can be among them: the pointer then turns null and is tested before it is used.
        QTRY_VERIFY(!shown || shown->findChildren<QMessageBox *>().isEmpty());
    }

    void helpers()
    {
        QLabel label;
        // A QLabel guesses the format from the text by default and would render tags. set() has to
        // fix the format as well as the text.
        PlainText::set(&label, test::kHostileText);
        QCOMPARE(label.textFormat(), Qt::PlainText);
        QCOMPARE(label.text(), test::kHostileText);
        // Line breaks stay in a tool tip.
        const QString lines = QStringLiteral("a <b>title</b>\nsecond line");
        QTextDocument document;
        // Tool tips have no format switch, so the text must be escaped. Reading the result as HTML
        // and back shows that the tags survive as characters and the line break is not folded into
        // a space, as HTML would do with a bare one.
        document.setHtml(PlainText::toolTip(lines));
        QCOMPARE(document.toPlainText(), lines);
        // Text that cannot be taken for rich text stays as it is.
        QCOMPARE(PlainText::toolTip(QStringLiteral("clip.mp4")), QStringLiteral("clip.mp4"));
    }
};

VANTI_REGISTER_TEST(TestPlainText)
#include "tst_plaintext.moc"
