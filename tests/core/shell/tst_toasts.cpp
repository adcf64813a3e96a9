// One toast at a time, the marker filter of errors, persistent toasts and the error hooks.
#include "core/shell/ErrorHooks.h"
#include "core/shell/ToastUtils.h"
#include "tests/support/TestMain.h"

using namespace vanti;

namespace {
// Records what the toast layer is asked to do.
class RecordingMessenger : public ToastMessenger
{
public:
    // Calls are kept in order as short strings, so a test can check the sequence as well as the
    // final state.
    QStringList log;
    // Empty means no toast is on screen; both hiding and clearing empty it.
    std::optional<Toast> visible;
    void showToast(const Toast &toast) override
    {
        log << QStringLiteral("show:") + toast.text;
        visible = toast;
    }
    void hideCurrentToast() override
    {
        log << QStringLiteral("hide");
        visible.reset();
    }
    void clearToasts() override
    {
        log << QStringLiteral("clear");
        visible.reset();
    }
};

// Contains both texts the filter looks for, "LateInitializationError" and "_server". Either one
// alone is not enough to filter a message.
const QString kMarked = QStringLiteral("LateInitializationError: Field '_server' has not been "
                                       "initialized.");
} // namespace

// ToastUtils and ErrorHooks are static, so every test shares their state. The recorder stands in
// for the visible toast layer, and each test judges the outcome by its log or by the toast it
// holds.
class TestToasts : public QObject
{
    Q_OBJECT
private:
    RecordingMessenger m_messenger;

private Q_SLOTS:
    void init()
    {
        m_messenger = RecordingMessenger();
        ToastUtils::setMessenger(&m_messenger);
        // Drops any toast ToastUtils still remembers from an earlier test. The recorder must
        // already be installed, and since this call is itself logged, the log is emptied
        // afterwards.
        ToastUtils::clearSnackBars();
        m_messenger.log.clear();
    }
    void cleanup()
    {
        // The recorder belongs to this object, so the static pointer is taken back after each
        // test.
        ToastUtils::setMessenger(nullptr);
        ErrorHooks::resetForTests();
    }

    void newToastReplacesTheShownOne()
    {
        ToastUtils::showInfo(QStringLiteral("first"));
        ToastUtils::showInfo(QStringLiteral("second"));
        // No "hide" comes before the first toast: hiding happens just when another one is being
        // replaced.
        QCOMPARE(m_messenger.log, QStringList({"show:first", "hide", "show:second"}));
        QCOMPARE(ToastUtils::currentToast()->text, QStringLiteral("second"));
        QCOMPARE(ToastUtils::currentToast()->durationMs, 2000);
    }

    void durations()
    {
        ToastUtils::showWarning(QStringLiteral("w"));
        QCOMPARE(m_messenger.visible->durationMs, 3000);
        QCOMPARE(m_messenger.visible->kind, Toast::Warning);
        ToastUtils::showError(QStringLiteral("e"));
        QCOMPARE(m_messenger.visible->durationMs, 3000);
        // A duration passed by the caller replaces the 2000 ms default of showInfo.
        ToastUtils::showInfo(QStringLiteral("i"), 5000);
        QCOMPARE(m_messenger.visible->durationMs, 5000);
    }

    void markerFilter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("filtered");
        QTest::newRow("both markers") << kMarked << true;
        QTest::newRow("only _server") << "Field '_server' failed" << false;
        QTest::newRow("only LateInitializationError") << "LateInitializationError: x" << false;
        QTest::newRow("neither") << "Network down" << false;
    }
    void markerFilter()
    {
        QFETCH(QString, text);
        QFETCH(bool, filtered);
        QCOMPARE(ErrorHooks::isFilteredInitError(text), filtered);
        ToastUtils::showError(text);
        // init leaves nothing visible, so an empty value here means that showError did not pass
        // the text on.
        QCOMPARE(m_messenger.visible.has_value(), !filtered);
        // Warnings never filter.
        ToastUtils::showWarning(text);
        QVERIFY(m_messenger.visible.has_value());
        QCOMPARE(m_messenger.visible->text, text);
    }

    void persistentActionHidesBeforeCallback()
    {
        bool hiddenFirst = false;
        ToastUtils::showPersistent(QStringLiteral("keep"), QStringLiteral("OK"), [&] {
            // Checks from inside the callback that the toast is already gone. If hiding came after
            // the callback, it would remove the "after" toast that the callback shows.
            hiddenFirst = !ToastUtils::currentToast().has_value();
            ToastUtils::showInfo(QStringLiteral("after"));
        });
        // A duration of -1 marks a toast that does not time out.
        QCOMPARE(m_messenger.visible->durationMs, -1);
        QCOMPARE(m_messenger.visible->background, QColor(Qt::black));
        QCOMPARE(m_messenger.visible->foreground, QColor(Qt::white));
        // The action is copied out first. Running it hides the toast, which resets the optional
        // that holds the original function, and a function must not be destroyed while it runs.
        const auto action = m_messenger.visible->action;
        action();
        QVERIFY(hiddenFirst);
        // The toast shown by the callback stays.
        QCOMPARE(m_messenger.visible->text, QStringLiteral("after"));
    }

    void withoutMessengerNothingIsShown()
    {
        // With no messenger all three calls must return quietly; the recorder's log staying empty
        // shows that they do not reach the old one.
        ToastUtils::setMessenger(nullptr);
        ToastUtils::showInfo(QStringLiteral("lost"));
        ToastUtils::hideCurrentSnackBar();
        ToastUtils::clearSnackBars();
        QVERIFY(m_messenger.log.isEmpty());
    }

    void zoneHandlerShowsApplicationErrorUnlessFiltered()
    {
        ErrorHooks::handleUncaught(QStringLiteral("disk full"), QStringLiteral("#0 main"));
        QCOMPARE(m_messenger.visible->text, QStringLiteral("Application error: disk full"));
        QCOMPARE(m_messenger.visible->kind, Toast::Error);
        // Emptied by hand so that the check after the filtered error cannot be satisfied or
        // spoiled by the "disk full" toast.
        m_messenger.visible.reset();
        ErrorHooks::handleUncaught(kMarked);
        QVERIFY(!m_messenger.visible);
    }

    void zoneHandlerWithoutMessengerOnlyLogs()
    {
        ToastUtils::setMessenger(nullptr);
        // An expected message must be announced before the call that logs it. The test also fails
        // if the message does not arrive.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("boom")));
        ErrorHooks::handleUncaught(QStringLiteral("boom"));
        QVERIFY(!m_messenger.visible);
    }

    void everyHookLogsAndNoneThrows()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^已过滤平台")));
        // handlePlatformError returns true for a filtered error and for an ordinary one alike; the
        // difference lies in the log, a warning against a critical message.
        QVERIFY(ErrorHooks::handlePlatformError(kMarked));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^平台错误: oops")));
        QVERIFY(ErrorHooks::handlePlatformError(QStringLiteral("oops")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^已过滤 MCP")));
        ErrorHooks::handleFrameworkError(kMarked);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^已过滤未捕获")));
        ErrorHooks::handleUncaught(kMarked);
        // Covers "oops" too: the platform hook logs an unfiltered error but shows no toast for it,
        // unlike handleUncaught.
        QVERIFY(!m_messenger.visible);
    }

    void guardCatchesEverything()
    {
        ErrorHooks::guard([] { throw std::runtime_error("thrown in work"); });
        QCOMPARE(m_messenger.visible->text, QStringLiteral("Application error: thrown in work"));
        // An int has no what() text, so it exercises the catch-all branch, which reports "unknown
        // error".
        ErrorHooks::guard([] { throw 42; });
        QCOMPARE(m_messenger.visible->text, QStringLiteral("Application error: unknown error"));
    }
};

VANTI_REGISTER_TEST(TestToasts)
#include "tst_toasts.moc"
