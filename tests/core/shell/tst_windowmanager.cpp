// Window bounds: restore rules, saving, always on top, the popup-aware floating layer.
#include "core/platform/PreferenceStore.h"
#include "core/shell/DesktopWindow.h"
#include "core/shell/FloatingLayerObserver.h"
#include "core/shell/WindowManagerService.h"
#include "tests/support/TestMain.h"

using namespace vanti;

namespace {
// A window that records what the service does to it.
class RecordingWindow : public DesktopWindow
{
public:
    // Differs from the 400 x 800 default, so a test can tell an applied size from an untouched
    // one.
    QSize currentSize{100, 100};
    QPoint currentPos{0, 0};
    bool onTop = false;
    bool shown = false;
    QStringList calls;

    QSize size() const override { return currentSize; }
    QPoint position() const override { return currentPos; }
    void setSize(const QSize &s) override
    {
        currentSize = s;
        calls << QStringLiteral("size");
    }
    void setPosition(const QPoint &p) override
    {
        currentPos = p;
        calls << QStringLiteral("move");
    }
    // Records the call without changing currentPos, so tests detect centring through the call
    // list.
    void centre() override { calls << QStringLiteral("centre"); }
    void bringToNormalState() override { calls << QStringLiteral("normal"); }
    void setAlwaysOnTop(bool v) override
    {
        onTop = v;
        calls << QStringLiteral("top");
    }
    bool isAlwaysOnTop() const override { return onTop; }
    void showAndFocus() override
    {
        shown = true;
        calls << QStringLiteral("show");
    }
};
} // namespace

// WindowManagerService is static and acts on whichever window was last set. The fixture hands it a
// recording window and a new preference store for each test; a test then prepares stored values,
// calls the service and reads the result from the window or the store.
class TestWindowManager : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<PreferenceStore> m_prefs;
    RecordingWindow m_window;

private Q_SLOTS:
    void init()
    {
        const QString path = QDir::temp().filePath(QStringLiteral("prefs-window.json"));
        // The path is shared by all tests here, so bounds saved by an earlier one must be deleted
        // before the store loads.
        QFile::remove(path);
        m_prefs = std::make_unique<PreferenceStore>(path);
        PreferenceStore::setInstance(m_prefs.get());
        m_window = RecordingWindow();
        WindowManagerService::setWindow(&m_window);
    }
    void cleanup()
    {
        // The window is detached first, so the service no longer points at it while the globals
        // and the store are taken down.
        WindowManagerService::setWindow(nullptr);
        test::resetGlobals();
        m_prefs.reset();
    }

    void firstStartIsDefaultSizeCentred()
    {
        WindowManagerService::initialize();
        QCOMPARE(m_window.currentSize, QSize(400, 800));
        // The order matters: the window leaves any maximised state before it is sized, it is
        // centred at its final size, and it is shown last so that the user does not see it jump.
        // "top" is applied even when the value is false.
        QCOMPARE(m_window.calls, QStringList({"normal", "size", "centre", "top", "show"}));
        QVERIFY(!m_window.onTop);
    }

    void storedPosition_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<bool>("restored");
        // A position is accepted up to and including 5000 on each axis, and down to and including
        // minus the window's own size. With a width of 400, x = -400 is kept and -401 is refused;
        // with a height of 800, y = -801 is refused.
        QTest::newRow("5000,5000") << 5000.0 << 5000.0 << true;
        QTest::newRow("5001,0") << 5001.0 << 0.0 << false;
        QTest::newRow("0,5001") << 0.0 << 5001.0 << false;
        QTest::newRow("-390,0 with width 400") << -390.0 << 0.0 << true;
        QTest::newRow("-400,0 edge") << -400.0 << 0.0 << true;
        QTest::newRow("-401,0") << -401.0 << 0.0 << false;
        QTest::newRow("0,-801 with height 800") << 0.0 << -801.0 << false;
    }
    void storedPosition()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(bool, restored);
        // Only the width is stored. The height falls back to 800, which is what the -801 row
        // relies on.
        m_prefs->setDoubleLater(QStringLiteral("window_width"), 400);
        m_prefs->setDoubleLater(QStringLiteral("window_x"), x);
        m_prefs->setDoubleLater(QStringLiteral("window_y"), y);
        WindowManagerService::initialize();
        // No centring up front when both coordinates are stored.
        QCOMPARE(m_window.calls.first(2), QStringList({"normal", "size"}));
        // The two outcomes exclude each other: an accepted position is moved to and a refused one
        // is replaced by centring.
        QCOMPARE(m_window.calls.contains(QStringLiteral("move")), restored);
        QCOMPARE(m_window.calls.contains(QStringLiteral("centre")), !restored);
        if (restored)
            QCOMPARE(m_window.currentPos, QPoint(int(x), int(y)));
        QVERIFY(m_window.shown);
    }

    void onlyXStoredCentresWithoutMoving()
    {
        // One coordinate alone is not a usable position, so the window is treated as if none had
        // been stored.
        m_prefs->setDoubleLater(QStringLiteral("window_x"), 10);
        WindowManagerService::initialize();
        QVERIFY(m_window.calls.contains(QStringLiteral("centre")));
        QVERIFY(!m_window.calls.contains(QStringLiteral("move")));
    }

    void continuationRunsWhenScheduled()
    {
        std::function<void()> later;
        // The caller may supply a scheduler that receives the remaining work as a function.
        // Showing the window is part of that work, so it stays hidden until later() runs. Without
        // a scheduler, the window is already shown when initialize returns.
        WindowManagerService::initialize([&](std::function<void()> c) { later = std::move(c); });
        QVERIFY(!m_window.shown);
        QVERIFY(later);
        later();
        QVERIFY(m_window.shown);
    }

    void damagedSizeFallsBackToDefault()
    {
        // Neither a negative nor a zero extent is usable, and each is replaced by its default.
        m_prefs->setDoubleLater(QStringLiteral("window_width"), -5);
        m_prefs->setDoubleLater(QStringLiteral("window_height"), 0);
        WindowManagerService::initialize();
        QCOMPARE(m_window.currentSize, QSize(400, 800));
    }

    void storedSizeAndOnTopAreApplied()
    {
        // Sizes are stored as doubles, while the window takes whole pixels: 1024.4 becomes 1024.
        m_prefs->setDoubleLater(QStringLiteral("window_width"), 1024.4);
        m_prefs->setDoubleLater(QStringLiteral("window_height"), 700);
        m_prefs->setBoolLater(QStringLiteral("window_always_on_top"), true);
        WindowManagerService::initialize();
        QCOMPARE(m_window.currentSize, QSize(1024, 700));
        QVERIFY(m_window.onTop);
    }

    void saveWritesAllFourKeys()
    {
        m_window.currentSize = QSize(900, 640);
        m_window.currentPos = QPoint(-20, 35);
        AppWindowListener listener;
        // Writes are compared with this baseline and not with zero, so the check does not depend
        // on what the store has written before.
        const qint64 writesBefore = m_prefs->fileWrites();
        listener.onWindowResized();
        listener.onWindowResized();
        // Every move and resize saves the bounds: in memory at once, on disk in one batch.
        QCOMPARE(m_prefs->fileWrites(), writesBefore);
        QVERIFY(m_prefs->hasPendingWrites());
        QCOMPARE(m_prefs->number(QStringLiteral("window_width")), 900.0);
        QCOMPARE(m_prefs->number(QStringLiteral("window_height")), 640.0);
        QCOMPARE(m_prefs->number(QStringLiteral("window_x")), -20.0);
        QCOMPARE(m_prefs->number(QStringLiteral("window_y")), 35.0);
        // The values survive a reopen of the store once the batch was written.
        QTRY_VERIFY(!m_prefs->hasPendingWrites());
        QCOMPARE(m_prefs->fileWrites(), writesBefore + 1);
        // A second store on the same path has to read the file, so the value cannot come from the
        // first store's memory.
        PreferenceStore reopened(m_prefs->filePath());
        QCOMPARE(reopened.number(QStringLiteral("window_width")), 900.0);
    }

    void toggleTwiceReturnsToStart()
    {
        QVERIFY(!WindowManagerService::isAlwaysOnTop());
        WindowManagerService::toggleAlwaysOnTop();
        QVERIFY(WindowManagerService::isAlwaysOnTop());
        QVERIFY(m_window.onTop);
        WindowManagerService::toggleAlwaysOnTop();
        QVERIFY(!WindowManagerService::isAlwaysOnTop());
        QVERIFY(!m_window.onTop);
        // The second toggle also reaches the preferences, so the next start does not bring back
        // the "on top" state.
        QCOMPARE(m_prefs->getBool(QStringLiteral("window_always_on_top")), false);
    }

    void popupsCloseAndReopenThePanel()
    {
        bool open = true;
        QList<bool> calls;
        // The control is a pair of functions, one that reads whether the panel is open and one
        // that opens or closes it. The setter logs each request, which lets the test count them.
        FloatingLayerObserver::setPanelControl({[&] { return open; },
                                                [&](bool v) {
                                                    open = v;
                                                    calls << v;
                                                }});
        FloatingLayerObserver observer;
        // The popup count goes 1, 2, 1, 0. The panel closes at the first push and reopens at the
        // last pop, so the nested dialog causes no extra request and the log is just false, true.
        observer.didPush(true);
        QVERIFY(!open);
        observer.didPush(true); // a nested dialog
        observer.didPop(true);
        QVERIFY(!open);
        observer.didPop(true);
        QVERIFY(open);
        QCOMPARE(calls, QList<bool>({false, true}));
        // A dialog opened while the panel is closed leaves it closed.
        open = false;
        observer.didPush(true);
        observer.didPop(true);
        QVERIFY(!open);
        // Pages that are not popups do not count; the count never goes below zero.
        observer.didPush(false);
        observer.didPop(true);
        QCOMPARE(observer.popupCount(), 0);
        // The installed functions refer to locals of this test, so they are removed before those
        // locals go out of scope.
        FloatingLayerObserver::setPanelControl({});
    }
};

VANTI_REGISTER_TEST(TestWindowManager)
#include "tst_windowmanager.moc"
