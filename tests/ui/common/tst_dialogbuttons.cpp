// Every dialog of the app stands its buttons in one order: the way back ("Cancel") left of the
// way on, whatever order the desktop gives rejecting and accepting buttons. Escape takes the way
// back, and so does Enter on the focused Cancel; Enter takes the way on (Ctrl+Enter where the
// focus is in a multi-line field, whose Enter is a new line). The way on looks the same in each.
#include "core/platform/Bilingual.h"
#include "tests/support/TestMain.h"
#include "tests/support/Waits.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/ai/PromptResetAllDialog.h"
#include "ui/apiconfig/DuplicateConfigDialog.h"
#include "ui/backup/BackupSettingsPage.h"
#include "ui/chat/ChatFeedbackDialog.h"
#include "ui/chat/ChatTopicDialogs.h"
#include "ui/chat/RegenerateDialog.h"
#include "ui/chatlist/CloudImportDialog.h"
#include "ui/chatsettings/SubPage.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/ParameterEditorDialog.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/SliderInputDialog.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/common/VideoSelector.h"
#include "ui/mcp/McpJsonImportDialog.h"
#include "ui/memory/MemoryEditDialog.h"
#include "ui/prompts/PromptImportDialog.h"
#include "ui/prompts/RegexQuestionDialog.h"
#include "ui/share/TextShareDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

using namespace vanti;
using namespace vanti::ui;

namespace {

// One dialog as a page opens it.
struct DialogCase
{
    // Opens the dialog over `parent`, without waiting for it to close.
    std::function<void(QWidget *parent)> open;
    // The label of the button that goes ahead, English and Chinese.
    QString confirmEn;
    // Both labels are compared with the button's whole text once "&" is removed, so they must
    // match it exactly.
    QString confirmZh;
    // What makes the dialog's input acceptable, so that going ahead closes it; may be empty.
    std::function<void(QDialog *dialog)> prepare;
    // Enter in a multi-line field is a new line; Ctrl+Enter goes ahead from there.
    Qt::KeyboardModifiers enterModifiers = Qt::NoModifier;
};

// The dialog on top: the modal one the opener put over the window.
QDialog *dialogOnTop(const QDialog *other = nullptr)
{
    // Polls until the active modal widget is a visible dialog, because some openers show theirs
    // only after returning to the event loop. The result is null when kWaitMs runs out.
    QDialog *found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            found = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            return found && found != other && found->isVisible();
        },
        test::kWaitMs);
    // The result of the wait is dropped, so the conditions are tested again: after a timeout,
    // found may still point to a hidden dialog or to the excluded one.
    return found && found != other && found->isVisible() ? found : nullptr;
}

// The parameter is a copy, so the button keeps its text. "&Cancel" becomes "Cancel", which lets
// one label match with or without a shortcut.
QString withoutMnemonic(QString text)
{
    return text.remove(QLatin1Char('&'));
}

QAbstractButton *buttonLabelled(QDialog *dialog, const QString &label)
{
    // Searches all levels below the dialog, since buttons often sit inside a button box. Hidden
    // buttons are skipped, and null means that no visible button has the label.
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
        if (button->isVisible() && withoutMnemonic(button->text()) == label)
            return button;
    return nullptr;
}

// What a key did to the dialog: whether it went ahead, and whether it closed.
struct KeyOutcome
{
    // The two are kept apart because one doesn't imply the other: Escape should close without
    // going ahead, and a dialog that refuses its input may be told to go ahead and still stay
    // open.
    bool wentAhead = false;
    bool closed = false;
};

} // namespace

// QTest::addColumn() and QFETCH pass the case through QVariant, which needs this declaration. The
// macro specialises a Qt template, so it has to stand at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(DialogCase)

class TestDialogButtons : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // The questions being awaited.
    std::vector<QCoro::Task<bool>> m_asked;
    // The results are never read, as the outcome is judged from the dialog's signals. The tasks
    // are only held while their questions are open, and cleanup() drops them last.
    std::vector<QCoro::Task<std::optional<QString>>> m_typed;

    // Opens the case's dialog and answers it with `key`, from where the dialog has its focus,
    // or on the button labelled `focusOn`.
    KeyOutcome pressOn(const DialogCase &c, Qt::Key key, Qt::KeyboardModifiers modifiers,
                       const QString &confirmLabel, const QString &focusOn = {})
    {
        // Each call opens a dialog of its own and answers it with one key, so open must work
        // repeatedly within a row, and no earlier dialog may still be up.
        c.open(m_window.get());
        // Many cases delete their dialog when it closes, so the pointer has to turn null by itself
        // while the wait below runs.
        QPointer<QDialog> dialog = dialogOnTop();
        if (!dialog) {
            // QVERIFY can't be used here because it returns without a value. The failure is
            // recorded instead, and the caller has to ask currentTestFailed() before it trusts the
            // empty outcome.
            QTest::qFail("the dialog did not open", __FILE__, __LINE__);
            return {};
        }
        // Runs for Escape and Cancel as well, so those keys meet a dialog that would accept its
        // input, where a wrong step ahead would show. It must run before the focus is read, since
        // it may move it.
        if (c.prepare)
            c.prepare(dialog);
        QAbstractButton *confirm = buttonLabelled(dialog, confirmLabel);
        if (!confirm) {
            QTest::qFail("no button to go ahead", __FILE__, __LINE__);
            return {};
        }
        // Two spies, as a key may press the button or accept the dialog directly. They are
        // attached before the key is sent and keep their counts after the dialog is deleted.
        QSignalSpy clicked(confirm, &QAbstractButton::clicked);
        QSignalSpy accepted(dialog.data(), &QDialog::accepted);
        // Where the dialog has its focus, as it opened or as prepared.
        QWidget *target = dialog->focusWidget();
        if (!focusOn.isEmpty()) {
            target = buttonLabelled(dialog, focusOn);
            if (!target) {
                QTest::qFail("no button to focus", __FILE__, __LINE__);
                return {};
            }
            // Return clicks a focused push button only if it is the default or has autoDefault
            // set. Otherwise the key passes to the dialog, which clicks its default button, and
            // that could be the way on.
            target->setFocus();
        }
        // focusWidget() is null when no child has taken the focus. The key then goes to the dialog
        // itself, which handles Escape and Enter.
        if (!target)
            target = dialog;
        // Neither target nor confirm may be used after this line, because the dialog that owns
        // them can be deleted while the wait processes events.
        QTest::keyClick(target, key, modifiers);
        KeyOutcome outcome;
        // Covers both ways to go: deleted, when the pointer is null, and merely hidden. It is
        // false if the dialog is still visible after kWaitMs.
        outcome.closed = QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); },
                                         test::kWaitMs);
        outcome.wentAhead = clicked.count() > 0 || accepted.count() > 0;
        return outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The app's look, as start-up applies it.
        ShellTheme::apply(ShellTheme::seed());
    }
    // Every row gets a fresh window. It has to be on screen first, because the dialogs open over
    // it and are found by being visible and modal.
    void init()
    {
        test::resetGlobals();
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup()
    {
        // A row that failed may leave its modal dialog up, and the next row would take it for its
        // own. Rejecting comes first, so that questions still being awaited get an answer before
        // the window and the tasks are destroyed.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
                dialog->reject();
        m_window.reset();
        m_asked.clear();
        m_typed.clear();
        // The language is global, so a Chinese row would otherwise carry over into whatever runs
        // next.
        T::setChinese(false);
    }

    void everyDialog_data()
    {
        QTest::addColumn<DialogCase>("dialog");
        QTest::addColumn<bool>("chinese");

        // Builds a prepare step for a single-line field found by its object name. The returned
        // function owns copies of name and text, since it runs long after this table is built. Its
        // QVERIFY2 leaves only that inner function, so pressOn() still continues after a failure
        // there.
        const auto typeInto = [](const char *name, const QString &text) {
            return [name = QString::fromLatin1(name), text](QDialog *dialog) {
                auto *field = dialog->findChild<QLineEdit *>(name);
                QVERIFY2(field, qPrintable(name));
                field->setText(text);
                // Gives the field the focus, so that pressOn() sends its key from where a user
                // would have been typing.
                field->setFocus();
            };
        };

        // The values in each entry follow the order of DialogCase: open, English label, Chinese
        // label, prepare, modifiers. Left out at the end, they mean no preparation and a plain
        // Enter; a bare {} skips prepare where only the modifiers are needed.
        std::vector<std::pair<const char *, DialogCase>> cases;
        cases.push_back({"regenerate",
                         {[](QWidget *p) { (new RegenerateDialog(false, p))->open(); },
                          QStringLiteral("Confirm"), QStringLiteral("确定"), {},
                          Qt::ControlModifier}});
        cases.push_back({"edit message",
                         {[](QWidget *p) {
                              auto *d = new EditMessageDialog(QStringLiteral("Hello"), p);
                              // QDialog deletes itself on accept or reject when this is set. A row
                              // opens its dialog four times, and the closed ones would otherwise
                              // stay with the window until cleanup().
                              d->setAttribute(Qt::WA_DeleteOnClose);
                              d->open();
                          },
                          QStringLiteral("Save"), QStringLiteral("保存"), {},
                          Qt::ControlModifier}});
        cases.push_back({"new topic",
                         {[](QWidget *p) {
                              auto *d = new NewTopicDialog(true, p);
                              d->setAttribute(Qt::WA_DeleteOnClose);
                              d->open();
                          },
                          QStringLiteral("Continue"), QStringLiteral("继续")}});
        // Deleting a chat, a role or an API URL: the word typed first.
        cases.push_back({"typed delete",
                         {[](QWidget *p) {
                              // These texts stay English in both languages; only the button's
                              // label is expected to follow the language.
                              TypedConfirmDialog::Texts texts;
                              texts.title = QStringLiteral("Delete");
                              texts.hint = QStringLiteral("delete");
                              texts.mismatchWarning = QStringLiteral("Type delete");
                              auto *d = new TypedConfirmDialog(texts, p);
                              d->setAttribute(Qt::WA_DeleteOnClose);
                              d->open();
                          },
                          QStringLiteral("Delete"), QStringLiteral("删除"),
                          typeInto("confirmEdit", QStringLiteral("delete"))}});
        // The same word is typed in both languages, so the dialog has to accept "reset" in Chinese
        // too.
        cases.push_back({"prompt reset",
                         {[](QWidget *p) {
                              auto *d = new PromptResetAllDialog(p);
                              d->setAttribute(Qt::WA_DeleteOnClose);
                              d->open();
                          },
                          QStringLiteral("Confirm"), QStringLiteral("确定"),
                          typeInto("confirmWord", QStringLiteral("reset"))}});
        cases.push_back({"text share",
                         {[](QWidget *p) {
                              auto *d = new TextShareDialog(p);
                              d->setAttribute(Qt::WA_DeleteOnClose);
                              d->open();
                          },
                          QStringLiteral("Confirm"), QStringLiteral("确定")}});
        cases.push_back({"parameter editor",
                         {[](QWidget *p) {
                              auto *d = new ParameterEditorDialog(
                                  {{QStringLiteral("q"), QStringLiteral("1")}}, p);
                              d->setAttribute(Qt::WA_DeleteOnClose);
                              d->open();
                          },
                          QStringLiteral("Confirm"), QStringLiteral("确定")}});
        cases.push_back({"duplicate API config",
                         {[](QWidget *p) {
                              auto *d = new DuplicateConfigDialog(QStringLiteral("Copy"), p);
                              d->setAttribute(Qt::WA_DeleteOnClose);
                              d->open();
                          },
                          QStringLiteral("Confirm"), QStringLiteral("确定")}});
        cases.push_back({"regex question",
                         {[](QWidget *p) {
                              RegexQuestionDialog::Texts texts;
                              texts.title = QStringLiteral("Delete rule");
                              texts.lines = {QStringLiteral("Delete it?")};
                              // Evaluated when the dialog opens, after everyDialog() has set the
                              // language. Taken outside the lambda, it would be fixed while the
                              // table is built and the label would be the same in every row.
                              texts.confirmLabel = T::pick("删除", "Delete");
                              texts.destructive = true;
                              RegexQuestionDialog::create(texts, "regexQuestion", p)->open();
                          },
                          QStringLiteral("Delete"), QStringLiteral("删除")}});
        cases.push_back({"MCP JSON import",
                         {[](QWidget *p) {
                              auto *d = new McpJsonImportDialog(p);
                              d->setAttribute(Qt::WA_DeleteOnClose);
                              d->open();
                          },
                          QStringLiteral("Import"), QStringLiteral("导入"),
                          [](QDialog *d) {
                              // The cast relies on the opener above creating exactly this type.
                              // The focus isn't moved, so Ctrl+Enter is sent from wherever the
                              // dialog put it on opening.
                              static_cast<McpJsonImportDialog *>(d)->setText(
                                  QStringLiteral("{\"a\": {\"command\": \"run\"}}"));
                          },
                          Qt::ControlModifier}});
        cases.push_back({"prompt import",
                         {[](QWidget *p) {
                              auto *d = new PromptImportDialog(3, p);
                              d->setAttribute(Qt::WA_DeleteOnClose);
                              d->open();
                          },
                          QStringLiteral("Import"), QStringLiteral("导入")}});
        cases.push_back({"slider value",
                         {[](QWidget *p) {
                              // The starting value 5 lies within 0 to 10, so Enter can accept it
                              // without a prepare step.
                              auto *d = new SliderInputDialog(0, 10, QStringLiteral("5"),
                                                              QStringLiteral("0-10"), p);
                              d->setAttribute(Qt::WA_DeleteOnClose);
                              d->open();
                          },
                          QStringLiteral("Confirm"), QStringLiteral("确定")}});
        cases.push_back({"memory edit",
                         {[](QWidget *p) {
                              auto *d = new MemoryEditDialog(QStringLiteral("Edit"),
                                                             QStringLiteral("A memory"), p);
                              d->setAttribute(Qt::WA_DeleteOnClose);
                              d->open();
                          },
                          QStringLiteral("Save"), QStringLiteral("保存"), {},
                          Qt::ControlModifier}});
        cases.push_back({"chat feedback",
                         {[](QWidget *p) {
                              // The callback does nothing, so submitting in the test has no effect
                              // beyond closing the dialog.
                              auto *d = new ChatFeedbackDialog(
                                  QStringLiteral("Ann"), [](const QString &, const QString &) {},
                                  p);
                              d->setAttribute(Qt::WA_DeleteOnClose);
                              d->open();
                          },
                          QStringLiteral("Submit feedback"), QStringLiteral("提交反馈"),
                          [](QDialog *d) {
                              auto *field = d->findChild<QPlainTextEdit *>();
                              QVERIFY(field);
                              field->setPlainText(QStringLiteral("Too short."));
                              field->setFocus();
                          },
                          Qt::ControlModifier}});
        cases.push_back({"cloud import",
                         {[](QWidget *p) {
                              Record entry;
                              // The id is part of the check box's object name: "c1" is looked up
                              // as tick_c1 below, so the two must change together.
                              entry["id"] = "c1";
                              entry["title"] = "A chat";
                              auto *d = new CloudImportDialog({entry}, p);
                              d->setAttribute(Qt::WA_DeleteOnClose);
                              d->open();
                          },
                          QStringLiteral("Import"), QStringLiteral("导入"),
                          [](QDialog *d) {
                              auto *tick = d->findChild<QCheckBox *>(QStringLiteral("tick_c1"));
                              QVERIFY(tick);
                              // The box is ticked but not focused, so Enter still comes from the
                              // widget that had the focus when the dialog opened.
                              tick->setChecked(true);
                          }}});
        cases.push_back({"video URL",
                         {[](QWidget *p) {
                              // The selector serves only to open its dialog and is never shown
                              // itself. It belongs to the window, so each opening adds one that
                              // stays until cleanup().
                              auto *selector = new VideoSelector(QStringLiteral("Video"), {},
                                                               QStringLiteral("https://"), p);
                              selector->showUrlInputDialog();
                          },
                          QStringLiteral("Confirm"), QStringLiteral("确定"),
                          [](QDialog *d) {
                              auto *field = d->findChild<QPlainTextEdit *>();
                              QVERIFY(field);
                              field->setPlainText(QStringLiteral("https://example.com/a.mp4"));
                              field->setFocus();
                          },
                          Qt::ControlModifier}});
        cases.push_back({"backup password",
                         {[this](QWidget *p) {
                              // The call returns while the question is still open, and its task
                              // goes into m_typed. That is why this case captures this, unlike
                              // those that open a dialog directly.
                              m_typed.push_back(BackupSettingsPage::askPassword(
                                  p, BackupPageState::PasswordUse::Create));
                          },
                          QStringLiteral("Continue"), QStringLiteral("继续"),
                          typeInto("passwordField", QStringLiteral("secret12"))}});
        // The shared questions: deleting a message, importing a world book, restoring.
        cases.push_back({"confirm box",
                         {[](QWidget *p) {
                              openConfirmBox(p, QStringLiteral("question"),
                                             QStringLiteral("Delete"),
                                             QStringLiteral("Delete this message?"), [] {});
                          },
                          QStringLiteral("Confirm"), QStringLiteral("确定")}});
        cases.push_back({"asked",
                         {[this](QWidget *p) {
                              // Awaited like the password above, but answered with a bool, so its
                              // task goes into m_asked.
                              m_asked.push_back(askConfirm(p, QStringLiteral("question"),
                                                           QStringLiteral("Restore"),
                                                           QStringLiteral("Restore the backup?"),
                                                           T::pick("恢复", "Restore"), true));
                          },
                          QStringLiteral("Restore"), QStringLiteral("恢复")}});
        cases.push_back({"sub-page confirmation",
                         {[](QWidget *p) {
                              askConfirmation(p, QStringLiteral("question"),
                                              QStringLiteral("Clear"),
                                              QStringLiteral("Clear the log?"),
                                              T::pick("确定", "Confirm"), [] {});
                          },
                          QStringLiteral("Confirm"), QStringLiteral("确定")}});

        // The 20 cases run first in English, then in Chinese, which makes 40 rows with names such
        // as "confirm box, zh". Case names must stay distinct, as they also name the screenshots.
        for (const bool chinese : {false, true})
            for (const auto &[name, c] : cases)
                QTest::addRow("%s, %s", name, chinese ? "zh" : "en") << c << chinese;
    }

    void everyDialog()
    {
        QFETCH(DialogCase, dialog);
        QFETCH(bool, chinese);
        // Must come before the dialog is opened, because its labels are chosen while it is being
        // built.
        T::setChinese(chinese);
        const QString cancelLabel = chinese ? QStringLiteral("取消") : QStringLiteral("Cancel");
        const QString confirmLabel = chinese ? dialog.confirmZh : dialog.confirmEn;

        // Cancel stands left of the button that goes ahead.
        dialog.open(m_window.get());
        // A QPointer, since rejecting the dialog below may delete it while the test waits for it
        // to go.
        QPointer<QDialog> shown = dialogOnTop();
        QVERIFY(shown);
        // As the user sees it, whatever the checks find.
        const QString shot = QString::fromLatin1(QTest::currentDataTag())
                                 .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")),
                                          QStringLiteral("-"));
        (void)test::saveScreenshot(shown, QStringLiteral("dialog-buttons-") + shot);
        QAbstractButton *cancel = buttonLabelled(shown, cancelLabel);
        QAbstractButton *confirm = buttonLabelled(shown, confirmLabel);
        QVERIFY2(cancel, qPrintable(cancelLabel));
        QVERIFY2(confirm, qPrintable(confirmLabel));
        // The buttons may have different parents, so both positions are converted to the dialog's
        // coordinates before they are compared.
        const int cancelX = cancel->mapTo(shown, QPoint(0, 0)).x();
        const int confirmX = confirm->mapTo(shown, QPoint(0, 0)).x();
        // Compares Cancel's right edge with the other button's left edge. With Cancel at 200 and
        // 80 wide, the other must start at 280 or further right, so buttons that overlap or stand
        // one above the other fail too.
        QVERIFY2(cancelX + cancel->width() <= confirmX,
                 qPrintable(QStringLiteral("%1 at %2, %3 at %4")
                                .arg(cancelLabel)
                                .arg(cancelX)
                                .arg(confirmLabel)
                                .arg(confirmX)));
        // The way on wears the app's look for it, as in every dialog (filled, or red where it
        // destroys something); the way back keeps the plain one.
        QVERIFY2(confirm->property("primary").toBool() || confirm->property("destructive").toBool(),
                 qPrintable(confirmLabel));
        QVERIFY(!cancel->property("primary").toBool() && !cancel->property("destructive").toBool());
        // ... and shows it: a mark set after the button was polished is not drawn.
        const QImage onImage = confirm->grab().toImage();
        const QImage backImage = cancel->grab().toImage();
        // Compares one pixel from each button, halfway across and 4 image pixels below the top,
        // near the edge and away from the middle where the label is. The property alone isn't
        // enough: if the style never picked it up, both buttons show the same colour here.
        QVERIFY2(onImage.pixelColor(onImage.width() / 2, 4) !=
                     backImage.pixelColor(backImage.width() / 2, 4),
                 qPrintable(confirmLabel + QStringLiteral(" is drawn as ") + cancelLabel));
        // The first dialog has to be gone before pressOn() opens the next, or dialogOnTop() could
        // return this one again.
        shown->reject();
        QTRY_VERIFY(!shown || !shown->isVisible());

        // Escape is the way back.
        const KeyOutcome escaped = pressOn(dialog, Qt::Key_Escape, Qt::NoModifier, confirmLabel);
        // If pressOn() found no dialog or button, its outcome is all false, and the checks below
        // would report a key that was never pressed.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(escaped.closed, "Escape left the dialog open");
        QVERIFY2(!escaped.wentAhead, "Escape went ahead");

        // Enter on the focused Cancel goes back too, never ahead.
        const KeyOutcome onCancel =
            pressOn(dialog, Qt::Key_Return, Qt::NoModifier, confirmLabel, cancelLabel);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(onCancel.closed, "Enter on Cancel left the dialog open");
        // Both signals count here, so this fails if Return clicks the way on and also if it
        // accepts the dialog without a click.
        QVERIFY2(!onCancel.wentAhead, "Enter on Cancel went ahead");

        // Enter (Ctrl+Enter in a multi-line field) is the way on.
        const KeyOutcome entered =
            pressOn(dialog, Qt::Key_Return, dialog.enterModifiers, confirmLabel);
        if (QTest::currentTestFailed())
            return;
        // Checked before closed, so a key that did nothing is reported as such. If only the next
        // check fails, the dialog was told to go ahead but stayed open, for instance because
        // prepare left its input unacceptable.
        QVERIFY2(entered.wentAhead, "Enter did not go ahead");
        QVERIFY2(entered.closed, "Enter left the dialog open");
    }
};

// The class is declared in a .cpp file, so the code moc generates for its Q_OBJECT has to be
// included below it, where the class is fully known.
VANTI_REGISTER_TEST(TestDialogButtons)
#include "tst_dialogbuttons.moc"
