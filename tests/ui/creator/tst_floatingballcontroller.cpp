// The floating ball's shared state: notifications only on change and in subscription order,
// the Creator Mode switch reaching it, and every temporary closer of the panel leaving a closed
// panel closed.
#include "tests/ui/creator/CreatorTestSupport.h"

#include "core/platform/PreferenceStore.h"
#include "ui/common/FullScreenTextEditor.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/creator/CommonTextsPage.h"
#include "ui/settings/CreatorSettingsPage.h"

#include <QCheckBox>
#include <QSignalSpy>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::creator;

// Exercises the one shared FloatingBallController, first through its own setters and then through
// the settings switch and the widgets that close the panel for a while. Signal spies and listeners
// record what it reports, so the tests see the sequence of changes as well as the final state.
// Every test starts from a fresh fixture and relies on the controller being off and closed at that
// point, which cleanup restores by resetting the globals.
class TestFloatingBallController : public QObject
{
    Q_OBJECT

    std::unique_ptr<CreatorFixture> m_fixture;

    static FloatingBallController &controller() { return FloatingBallController::instance(); }

private Q_SLOTS:
    void init() { m_fixture = std::make_unique<CreatorFixture>(); }
    void cleanup()
    {
        // The fixture goes first, so its destructor still runs against the globals as the test
        // left them.
        m_fixture.reset();
        test::resetGlobals();
    }

    void notifiesOnlyOnChangeInSubscriptionOrder()
    {
        QStringList heard;
        // Context object of both connections. It is declared after the list, so it is destroyed
        // before it, and no lambda can write to a list that is gone.
        QObject listeners;
        connect(&controller(), &FloatingBallController::panelOpenChanged, &listeners,
                [&](bool open) { heard << QStringLiteral("first %1").arg(open); });
        connect(&controller(), &FloatingBallController::panelOpenChanged, &listeners,
                [&](bool open) { heard << QStringLiteral("second %1").arg(open); });
        QSignalSpy enabled(&controller(), &FloatingBallController::enabledChanged);

        // Both values are false already, so neither call may be reported.
        controller().setPanelOpen(false);
        controller().setEnabled(false);
        QVERIFY(heard.isEmpty());
        QCOMPARE(enabled.size(), 0);

        controller().setPanelOpen(true);
        controller().setPanelOpen(true);
        controller().setEnabled(true);
        controller().setEnabled(true);
        // Two calls with true give one notification per listener, in the order they connected.
        // arg() prints a bool as 1 or 0, hence "first 1".
        QCOMPARE(heard, (QStringList{"first 1", "second 1"}));
        QCOMPARE(enabled.size(), 1);
        QCOMPARE(enabled.at(0).at(0).toBool(), true);
        QVERIFY(controller().panelOpen());
        QVERIFY(controller().enabled());

        controller().setPanelOpen(false);
        QCOMPARE(heard.size(), 4);
        QCOMPARE(heard.last(), QStringLiteral("second 0"));
    }

    void installReadsTheStoredSwitchAndTheSettingsSwitchReachesIt()
    {
        // Has to be stored before install(), which is when the controller takes the value up.
        m_fixture->prefs().setBoolLater(QStringLiteral("floating_ball_enabled"), true);
        FloatingBallController::install();
        QVERIFY(controller().enabled());
        QCOMPARE(FloatingPanelControl::instance(), &controller());

        CreatorSettingsPage page;
        auto *box = page.findChild<QCheckBox *>(QStringLiteral("floatingBallSwitch"));
        QVERIFY(box);
        QVERIFY(box->isChecked());
        QSignalSpy spy(&controller(), &FloatingBallController::enabledChanged);
        box->setChecked(false);
        QCOMPARE(spy.size(), 1);
        QVERIFY(!controller().enabled());
        // The controller follows the switch at once, while the store is polled. The fallback is
        // true, so only a stored false can pass.
        QTRY_VERIFY(!m_fixture->prefs().boolean(QStringLiteral("floating_ball_enabled"), true));
        box->setChecked(true);
        QVERIFY(controller().enabled());
    }

    // Each closer, finding the panel open, closes it for a while and opens it again; finding it
    // closed, it leaves it closed.
    void temporaryClosers_data()
    {
        QTest::addColumn<QString>("closer");
        QTest::addColumn<bool>("panelOpen");
        for (const char *closer : {"editor", "observer", "clearAll", "deleteOne"}) {
            QTest::addRow("%s, panel open", closer) << closer << true;
            QTest::addRow("%s, panel closed", closer) << closer << false;
        }
    }

    // Runs each closer up to the middle of its work, leaves the rest in close, and then compares
    // the recorded changes.
    void temporaryClosers()
    {
        QFETCH(QString, closer);
        QFETCH(bool, panelOpen);
        // One entry, so that _confirmDelete(0) has something at index 0.
        m_fixture->prefs().setStringLater(QStringLiteral("common_texts"),
                                          QStringLiteral("[{\"name\":\"a\",\"text\":\"b\"}]"));
        FloatingBallController::install();
        // Set before the listener connects, so this opening is not among the changes.
        controller().setPanelOpen(panelOpen);
        QList<bool> changes;
        QObject listener;
        connect(&controller(), &FloatingBallController::panelOpenChanged, &listener,
                [&](bool open) { changes << open; });

        // While the closer is in the middle of its work, the panel is hidden.
        std::function<void()> close;
        // These outlive the branches below because close refers to them by reference.
        TextareaWithFullScreen area;
        FloatingLayerObserver observer;
        CommonTextsPage page;
        if (closer == "editor") {
            area._showFullscreenDialog();
            QVERIFY(!controller().panelOpen());
            close = [&] { area.fullscreenEditor()->accept(); };
        } else if (closer == "observer") {
            // Two pushes need two pops: after the first pop one is still outstanding and the panel
            // stays closed. Only the second, run by close, may bring it back.
            observer.didPush(true);
            observer.didPush(true);
            QVERIFY(!controller().panelOpen());
            observer.didPop(true);
            QVERIFY(!controller().panelOpen());
            close = [&] { observer.didPop(true); };
        } else {
            QTRY_VERIFY(page.isLoaded());
            QDialog *dialog =
                closer == "clearAll" ? page._clearAllDialog() : page._confirmDelete(0);
            QVERIFY(dialog);
            QVERIFY(!controller().panelOpen());
            QPointer<QDialog> guard(dialog);
            close = [guard] {
                guard->reject();
                // Both delete themselves once closed.
                QTRY_VERIFY(!guard);
            };
        }
        close();
        QCOMPARE(controller().panelOpen(), panelOpen);
        // The whole sequence is compared, because a closed panel that opened and shut again would
        // still end up closed.
        const QList<bool> expected = panelOpen ? QList<bool>{false, true} : QList<bool>{};
        QCOMPARE(changes, expected);
    }
};

VANTI_REGISTER_TEST(TestFloatingBallController)
#include "tst_floatingballcontroller.moc"
