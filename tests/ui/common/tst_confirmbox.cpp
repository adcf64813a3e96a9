// The question boxes every page asks through: the way back ("Cancel") first and the way on
// second, in that order whatever order the desktop gives cancelling and accepting buttons;
// Escape takes the way back, Enter the way on.
#include "core/platform/Bilingual.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/Waits.h"
#include "ui/chatsettings/SubPage.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/ShellTheme.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

using namespace vanti;
using namespace vanti::ui;

namespace {

// Opens a question over `parent`.
using Opener = std::function<void(QWidget *parent)>;

// Waits up to `test::kWaitMs` for the message box named "question", the name every opener here
// passes. Returns null if it never shows, so callers check the result before using it.
QMessageBox *openedBox(QWidget *parent)
{
    QMessageBox *box = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            // Looked up again on each round, since the box may not exist yet when the wait begins.
            box = parent->findChild<QMessageBox *>(QStringLiteral("question"));
            return box && box->isVisible();
        },
        test::kWaitMs);
    // Visibility is tested once more because a timeout can leave `box` pointing at one that exists
    // but never appeared.
    return box && box->isVisible() ? box : nullptr;
}

} // namespace

// Lets `Opener` be stored in a test data column and fetched again. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Opener)

class TestConfirmBox : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // The questions being awaited.
    std::vector<QCoro::Task<bool>> m_running;

private Q_SLOTS:
    void initTestCase()
    {
        // The app's look, whose style orders the buttons, as start-up applies it.
        ShellTheme::apply(ShellTheme::seed());
    }
    void init()
    {
        test::resetGlobals();
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_window->show();
    }
    void cleanup()
    {
        // The window goes first and takes any box still open beneath it along, while the tasks
        // asking those questions are still held; only then are they dropped. The language is put
        // back last, so the next test starts in English.
        m_window.reset();
        m_running.clear();
        T::setChinese(false);
    }

    void order_data()
    {
        QTest::addColumn<Opener>("open");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("confirm");
        // This form reports through a callback and returns nothing to hold on to. The openers that
        // return a task move it into `m_running`, which keeps it until `cleanup()`.
        const Opener confirmBox = [](QWidget *parent) {
            openConfirmBox(parent, QStringLiteral("question"), QStringLiteral("Restore"),
                           QStringLiteral("Go on?"), [] {});
        };
        const Opener asked = [this](QWidget *parent) {
            QCoro::Task<bool> asking =
                askConfirm(parent, QStringLiteral("question"), QStringLiteral("Restore"),
                           QStringLiteral("Go on?"));
            m_running.push_back(std::move(asking));
        };
        // `T::pick()` runs when the opener is called, not when the row is made, so the label
        // follows the language that `order()` has set by then.
        const Opener destructive = [this](QWidget *parent) {
            QCoro::Task<bool> asking =
                askConfirm(parent, QStringLiteral("question"), QStringLiteral("Delete"),
                           QStringLiteral("Delete it?"), T::pick("删除", "Delete"), true);
            m_running.push_back(std::move(asking));
        };
        // The way back need not be a refusal: here it is "Save" and the way on is "Share". The
        // buttons keep the object names `cancelButton` and `confirmButton` all the same.
        const Opener choice = [this](QWidget *parent) {
            QCoro::Task<bool> asking =
                askChoice(parent, QStringLiteral("question"), QStringLiteral("Done"),
                          QStringLiteral("Share or save?"), T::pick("保存", "Save"),
                          T::pick("分享", "Share"));
            m_running.push_back(std::move(asking));
        };
        const Opener subPage = [](QWidget *parent) {
            askConfirmation(parent, QStringLiteral("question"), QStringLiteral("Clear"),
                            QStringLiteral("Clear the log?"), T::pick("确定", "Confirm"), [] {});
        };
        // Five ways of asking in two languages give ten rows, named like "choice, zh".
        for (const bool chinese : {false, true}) {
            const char *lang = chinese ? ", zh" : ", en";
            const QString cancel = chinese ? QStringLiteral("取消") : QStringLiteral("Cancel");
            const QString ok = chinese ? QStringLiteral("确定") : QStringLiteral("Confirm");
            QTest::addRow("confirm box%s", lang) << confirmBox << chinese << cancel << ok;
            QTest::addRow("asked%s", lang) << asked << chinese << cancel << ok;
            QTest::addRow("destructive%s", lang)
                << destructive << chinese << cancel
                << (chinese ? QStringLiteral("删除") : QStringLiteral("Delete"));
            QTest::addRow("choice%s", lang)
                << choice << chinese << (chinese ? QStringLiteral("保存") : QStringLiteral("Save"))
                << (chinese ? QStringLiteral("分享") : QStringLiteral("Share"));
            QTest::addRow("sub-page confirmation%s", lang) << subPage << chinese << cancel << ok;
        }
    }
    void order()
    {
        QFETCH(Opener, open);
        QFETCH(bool, chinese);
        QFETCH(QString, cancel);
        QFETCH(QString, confirm);
        // Must come before `open()`, because the labels are chosen while the box is being built.
        T::setChinese(chinese);
        open(m_window.get());
        QMessageBox *box = openedBox(m_window.get());
        QVERIFY(box);
        // Found by object name, since the text is what is being checked and changes with the
        // language.
        auto *back = box->findChild<QPushButton *>(QStringLiteral("cancelButton"));
        auto *on = box->findChild<QPushButton *>(QStringLiteral("confirmButton"));
        QVERIFY(back && on);
        QCOMPARE(back->text(), cancel);
        QCOMPARE(on->text(), confirm);
        QTRY_VERIFY(back->isVisible() && on->isVisible());
        // Side by side, the way back on the left.
        const QRect backRect(back->mapTo(box, QPoint(0, 0)), back->size());
        // Both rectangles are mapped into the box, so they can be compared whatever widget holds
        // the buttons. `QRect::right()` is the last pixel inside: a back button at x 100 and 80
        // wide ends at 179, so the other may start at 180 at the earliest. Any overlap or swapped
        // order fails.
        const QRect onRect(on->mapTo(box, QPoint(0, 0)), on->size());
        QVERIFY2(backRect.right() < onRect.left(), qPrintable(QStringLiteral("%1 at %2, %3 at %4")
                                                                  .arg(back->text())
                                                                  .arg(backRect.x())
                                                                  .arg(on->text())
                                                                  .arg(onRect.x())));
        QCOMPARE(box->escapeButton(), back);
        QCOMPARE(box->defaultButton(), on);
        // Answers the question, so that the box is not left open for `cleanup()`.
        back->click();
    }

    // The keys answer as before: Escape is the way back, Enter the way on.
    void keys_data()
    {
        // Stored as a plain int and turned back into a `Qt::Key` when it is sent.
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
        QTest::newRow("Enter") << int(Qt::Key_Return) << true;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(bool, confirmed);
        // The task is kept in a local while the box is open and is awaited only after the key has
        // been sent. Waiting first would block, with nobody to answer.
        QCoro::Task<bool> asking = askConfirm(m_window.get(), QStringLiteral("question"),
                                              QStringLiteral("Restore"), QStringLiteral("Go on?"));
        QMessageBox *box = openedBox(m_window.get());
        QVERIFY(box);
        // Sent to the box and not to one of its buttons, so it is the box's own choice of escape
        // and default button that decides the answer.
        QTest::keyClick(box, Qt::Key(key));
        const bool answer = test::wait(std::move(asking));
        QCOMPARE(answer, confirmed);
    }
};

VANTI_REGISTER_TEST(TestConfirmBox)
#include "tst_confirmbox.moc"
