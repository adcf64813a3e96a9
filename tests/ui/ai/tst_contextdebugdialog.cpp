/*
 * Checks the context debug dialog from the messages and log function it is given to its headings,
 * totals, cards, clipboard text and toasts. Most tests build the dialog directly and read it
 * through its accessors or the page currently stacked; one opens it modally through show().
 * Language, clipboard, token counter, notifier and the last-context holder are shared by the whole
 * process, so init() resets before each test and some tests restore what they changed.
 */
#include "core/ai/ChatContextDebug.h"
#include "core/ai/tokens/TokenCounter.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Notifier.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/ai/ContextDebugDialog.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>

using namespace vanti;
using vanti::ui::ContextDebugDialog;

namespace {

// The second message is the one with a known cost, 6 tokens, which several tests below rely on.
QList<Record> twoMessages()
{
    return {Record{{"role", "system"}, {"content", "You are a helpful cat."}},
            Record{{"role", "user"}, {"content", "hello world"}}};
}

// The page's type tells the state: a QLabel when there is nothing to list, a QListView when there
// are entries. Callers cast it and so check which one is shown.
QWidget *currentPage(const ContextDebugDialog &dialog)
{
    return dialog.findChild<QStackedWidget *>()->currentWidget();
}

} // namespace

class TestContextDebugDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        test::resetGlobals();
        // A known text on the clipboard lets a test prove that a refused copy left it alone.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }

    void emptyContext()
    {
        ContextDebugDialog dialog({}, {});
        QCOMPARE(dialog.selectedTab(), int(ContextDebugDialog::ContextTab));
        QCOMPARE(dialog.headingText(), QStringLiteral("Last context"));
        // The total starts at 3 even without messages; cardsAndTotals finds the same 3 on top of
        // the sum of the cards.
        QCOMPARE(dialog.summaryText(), QStringLiteral("~ Total tokens: 3 (cl100k_base)"));
        auto *empty = qobject_cast<QLabel *>(currentPage(dialog));
        QVERIFY(empty);
        QCOMPARE(empty->text(), QStringLiteral("No context messages, please send message first"));

        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        dialog.copyCurrentTab();
        QCOMPARE(toasts.size(), 1);
        // The signal's first argument is the toast's level, the second its text.
        QCOMPARE(toasts.at(0).at(0).toInt(), int(Notifier::Warning));
        QCOMPARE(toasts.at(0).at(1).toString(), QStringLiteral("No context messages to copy"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    void cardsAndTotals()
    {
        const QList<Record> messages = twoMessages();
        ContextDebugDialog dialog(messages, {});
        const TokenCounter &counter = TokenCounter::instance();
        QCOMPARE(dialog.messageTokens(),
                 (QList<qsizetype>{counter.countMessageTokens("system", "You are a helpful cat."),
                                   counter.countMessageTokens("user", "hello world")}));
        // One token for the role, two for "hello world" and three added for each message.
        QCOMPARE(dialog.messageTokens().at(1), 1 + 2 + 3);
        qsizetype sum = 0;
        for (qsizetype n : dialog.messageTokens())
            sum += n;
        QCOMPARE(sum, dialog.totalTokens() - 3);
        QCOMPARE(dialog.summaryText(),
                 QStringLiteral("~ Total tokens: %1 (cl100k_base)").arg(sum + 3));

        // The card's parts come from separate roles of one index: the content as display text, the
        // role line at UserRole + 1 and the token line at UserRole + 2.
        auto *list = qobject_cast<QListView *>(currentPage(dialog));
        QVERIFY(list);
        QCOMPARE(list->model()->index(1, 0).data().toString(),
                 QStringLiteral("Content: hello world"));
        QCOMPARE(list->model()->index(1, 0).data(Qt::UserRole + 1).toString(),
                 QStringLiteral("Role: user"));
        QCOMPARE(list->model()->index(1, 0).data(Qt::UserRole + 2).toString(),
                 QStringLiteral("tokens: 6"));
    }

    void copyContext()
    {
        ContextDebugDialog dialog(twoMessages(), {});
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        dialog.findChild<QAbstractButton *>(QStringLiteral("copyButton"))->click();
        const QString copied = QGuiApplication::clipboard()->text();
        const QStringList lines = copied.split(QLatin1Char('\n'));
        // Each message gives three lines and a blank one, so two messages take 8 lines and the
        // total is the ninth.
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines.mid(0, 7),
                 (QStringList{"Role: system", "Content: You are a helpful cat.",
                              QStringLiteral("tokens: %1").arg(dialog.messageTokens().at(0)), "",
                              "Role: user", "Content: hello world", "tokens: 6"}));
        QCOMPARE(lines.at(7), QString());
        // The copied total has no leading "~ ", unlike the summary on screen.
        QCOMPARE(lines.at(8),
                 QStringLiteral("Total tokens: %1 (cl100k_base)").arg(dialog.totalTokens()));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toInt(), int(Notifier::Info));
        QCOMPARE(toasts.at(0).at(1).toString(), QStringLiteral("All context messages copied"));
    }

    void estimatedCountsSaySo_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("English") << false << "(estimated, cl100k_base unavailable)";
        QTest::newRow("Chinese") << true << QStringLiteral("(估算值，cl100k_base不可用)");
    }
    void estimatedCountsSaySo()
    {
        // Without the vocabulary every count is bytes / 4: the dialog must not claim cl100k_base.
        QFETCH(bool, chinese);
        QFETCH(QString, suffix);
        // The language is set before the dialog is built, so its texts are made in that language.
        T::setChinese(chinese);
        TokenCounter &counter = TokenCounter::instance();
        counter.setEstimateForTests(true);
        // The counter is shared, and a failing QCOMPARE returns from the test at once; the guard
        // ends estimating on that path too, so later tests count with the vocabulary again.
        const auto restore = qScopeGuard([&] { counter.setEstimateForTests(false); });
        ContextDebugDialog dialog({Record{{"role", "user"}, {"content", "hello world, hello"}}}, {});
        QCOMPARE(dialog.messageTokens().at(0), 1 + 5 + 3); // (4+3)/4 and (18+3)/4, plus 3
        QVERIFY2(dialog.summaryText().endsWith(suffix), qPrintable(dialog.summaryText()));
        QVERIFY(dialog.contextCopyText().endsWith(suffix));
        dialog.resize(720, 560);
        // The suffix is passed as a key text: the picture fails if no visible widget shows it
        // whole at this size.
        VANTI_VERIFY_PICTURE(&dialog,
                             chinese ? QStringLiteral("context-debug-estimate-zh")
                                     : QStringLiteral("context-debug-estimate-en"),
                             {suffix});
    }

    void chineseLabels()
    {
        T::setChinese(true);
        ContextDebugDialog dialog({Record{{"role", "user"}, {"content", "你好"}}}, {});
        QCOMPARE(dialog.headingText(), QStringLiteral("最后消息上下文"));
        QVERIFY(dialog.summaryText().startsWith(QStringLiteral("~ 总tokens约为: ")));
        QVERIFY(dialog.summaryText().endsWith(QStringLiteral(" (按cl100k_base计算)")));
        auto *list = qobject_cast<QListView *>(currentPage(dialog));
        QVERIFY(list);
        QCOMPARE(list->model()->index(0, 0).data(Qt::UserRole + 1).toString(),
                 QStringLiteral("角色： user"));
        // The cards use the full-width colon followed by a space, the copied text below a plain
        // one; the two formats are checked apart.
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("内容： 你好"));
        QVERIFY(dialog.contextCopyText().startsWith(
            QStringLiteral("角色: user\n内容: 你好\ntokens: ")));
        dialog.setSelectedTab(ContextDebugDialog::LogTab);
        // The dialog was given an empty log function, which counts as a log without lines.
        QCOMPARE(dialog.summaryText(), QStringLiteral("0条日志"));
        QCOMPARE(qobject_cast<QLabel *>(currentPage(dialog))->text(),
                 QStringLiteral("没有推理日志记录，\n请发送消息后再查看"));
    }

    void logTab()
    {
        QStringList log = {QStringLiteral("Built service openai")};
        // The lambda captures the list by reference, so lines added later in the test reach the
        // dialog the next time it asks.
        ContextDebugDialog dialog({}, [&log] { return log; });
        dialog.findChild<QAbstractButton *>(QStringLiteral("logTabButton"))->click();
        QCOMPARE(dialog.selectedTab(), int(ContextDebugDialog::LogTab));
        QCOMPARE(dialog.headingText(), QStringLiteral("Thinking log proceed"));
        QCOMPARE(dialog.summaryText(), QStringLiteral("1 logs"));

        // Lines written later appear when the tab is built again.
        log << QStringLiteral("Memories: 2");
        // The summary still counts what was read when the tab was built. Leaving the tab and
        // coming back makes the dialog read the log again.
        QCOMPARE(dialog.summaryText(), QStringLiteral("1 logs"));
        dialog.setSelectedTab(ContextDebugDialog::ContextTab);
        dialog.setSelectedTab(ContextDebugDialog::LogTab);
        QCOMPARE(dialog.summaryText(), QStringLiteral("2 logs"));
        auto *list = qobject_cast<QListView *>(currentPage(dialog));
        QVERIFY(list);
        QCOMPARE(list->model()->index(1, 0).data().toString(), QStringLiteral("Memories: 2"));

        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        dialog.copyCurrentTab();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Built service openai\nMemories: 2"));
        QCOMPARE(toasts.at(0).at(1).toString(), QStringLiteral("All thinking logs copied"));

        // The tab is not rebuilt after clearing, yet the copy warns: copying asks the log function
        // afresh and does not use the list on screen. The clipboard keeps the earlier copy.
        log.clear();
        dialog.copyCurrentTab();
        QCOMPARE(toasts.at(1).at(0).toInt(), int(Notifier::Warning));
        QCOMPARE(toasts.at(1).at(1).toString(), QStringLiteral("No thinking logs to copy"));
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Built service openai\nMemories: 2"));
    }

    void lastContextHolder()
    {
        // Needs a holder nobody has filled before; the last line empties it again for the tests
        // that follow.
        QVERIFY(ChatContextDebug::lastContextMessages().isEmpty());
        const QList<Record> first = twoMessages();
        ChatContextDebug::setLastContextMessages(first);
        const QList<Record> held = ChatContextDebug::lastContextMessages();
        QCOMPARE(held.size(), 2);
        // A later assembly replaces the list; one handed out earlier stays as it was.
        ChatContextDebug::setLastContextMessages({Record{{"role", "user"}, {"content", "x"}}});
        QCOMPARE(held.size(), 2);
        QCOMPARE(ChatContextDebug::lastContextMessages().size(), 1);
        ChatContextDebug::setLastContextMessages({});
    }

    void showReturnsWhenClosed()
    {
        QWidget window;
        window.resize(800, 600);
        window.show();
        bool sawDialog = false;
        // Queued before show(), which returns only once the dialog is closed: the timer fires
        // inside the dialog's own event loop and presses the close button there. Started after
        // show(), it would come too late.
        QTimer::singleShot(0, [&sawDialog] {
            auto *dialog = qobject_cast<ContextDebugDialog *>(QApplication::activeModalWidget());
            sawDialog = dialog != nullptr;
            if (dialog) {
                // The dialog takes the size of the window it is opened over.
                QCOMPARE(dialog->size(), QSize(800, 600));
                dialog->findChild<QAbstractButton *>(QStringLiteral("closeButton"))->click();
            }
        });
        ContextDebugDialog::show(&window, twoMessages(), {});
        // Tells a dialog that opened and closed from a show() that returned without opening one.
        QVERIFY(sawDialog);
    }

    void screenshot()
    {
        QList<Record> messages = twoMessages();
        // A run of 600 letters without a space cannot wrap between words, and the special token's
        // spelling has to pass as ordinary content.
        messages.append(
            Record{{"role", "assistant"},
                   {"content", std::string(600, 'x') +
                                   " and a long reply that wraps "
                                   "over several lines of the card, <|endoftext|> included."}});
        ContextDebugDialog dialog(messages, [] { return QStringList{"line one", "line two"}; });
        dialog.resize(720, 560);
        // With no key texts, only the checks on bounds, cut texts and icons apply.
        VANTI_VERIFY_PICTURE(&dialog, QStringLiteral("context-debug-dialog"), {});
        dialog.setSelectedTab(ContextDebugDialog::LogTab);
        VANTI_VERIFY_PICTURE(&dialog, QStringLiteral("context-debug-dialog-log"), {});
    }
};

VANTI_REGISTER_TEST(TestContextDebugDialog)
#include "tst_contextdebugdialog.moc"
