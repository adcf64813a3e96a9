/*
 * Checks a dialog that is accepted only when the typed text equals the required word exactly.
 * Return in the field and a click on the confirm button lead to the same check. A wrong word
 * leaves the dialog open and raises a warning toast with the caller's text. The toast is shared
 * state outside the dialog, so it has to be cleared before each run.
 */
#include "core/shell/ToastUtils.h"
#include "tests/support/TestMain.h"
#include "ui/common/TypedConfirmDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace vanti;
using namespace vanti::ui;

class TestTypedConfirm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every data row as well, so a warning left by a refused row cannot spoil the
    // no-toast check of an accepted one.
    void init()
    {
        test::resetGlobals();
        ToastUtils::clearSnackBars();
    }

    void typedWord_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("delete") << "delete"
                                << "delete" << true;
        QTest::newRow("capital") << "delete"
                                 << "Delete" << false;
        // Case counts: the word is not folded before the comparison, and the next row shows that
        // it is not trimmed either.
        QTest::newRow("upper case") << "delete"
                                    << "DELETE" << false;
        QTest::newRow("leading space") << "delete"
                                       << " delete" << false;
        QTest::newRow("empty") << "delete"
                               << "" << false;
        QTest::newRow("reset") << "reset"
                               << "reset" << true;
        // A word that is valid for another dialog does not pass; only the one given in the texts
        // does.
        QTest::newRow("delete for reset") << "reset"
                                          << "delete" << false;
        QTest::newRow("clean") << "clean"
                               << "clean" << true;
    }
    void typedWord()
    {
        QFETCH(QString, word);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        TypedConfirmDialog::Texts texts;
        texts.title = "Confirm";
        texts.instruction = "Please enter \"" + word + "\"";
        texts.mismatchWarning = "Wrong word for " + word;
        texts.word = word;
        // An empty label makes the button fall back to "Delete", while the word "reset" gives "Go
        // reset".
        texts.confirmLabel = word == "delete" ? QString() : "Go " + word;
        TypedConfirmDialog dialog(texts);
        QCOMPARE(dialog.confirmButton()->text(),
                 word == "delete" ? QString("Delete") : "Go " + word);
        dialog.show();
        // QDialog sends finished for a rejection as well as for an acceptance, so an empty spy
        // proves that the dialog was not closed either way.
        QSignalSpy done(&dialog, &QDialog::finished);
        dialog.field()->setText(typed);
        // Enter in the field checks the word, like the button.
        QTest::keyClick(dialog.field(), Qt::Key_Return);
        if (accepted) {
            QCOMPARE(done.size(), 1);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(!ToastUtils::currentToast());
        } else {
            QVERIFY(done.isEmpty());
            QVERIFY(dialog.isVisible());
            QCOMPARE(ToastUtils::currentToast()->text, texts.mismatchWarning);
            QCOMPARE(ToastUtils::currentToast()->kind, Toast::Warning);
            // Tries the same wrong word through the button, which must refuse it just as Return
            // did.
            dialog.confirmButton()->click();
            QVERIFY(done.isEmpty());
        }
    }

    void namesAreShownAsTyped()
    {
        TypedConfirmDialog::Texts texts;
        texts.message = "Delete <b>server</b>?";
        TypedConfirmDialog dialog(texts);
        const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
        // QLabel's default format guesses rich text from tags and would show "server" in bold.
        // Plain text keeps the tags readable, so a name containing markup appears exactly as it
        // was entered.
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel *l) {
            return l->text() == "Delete <b>server</b>?" && l->textFormat() == Qt::PlainText;
        }));
    }
};

VANTI_REGISTER_TEST(TestTypedConfirm)
#include "tst_typedconfirm.moc"
