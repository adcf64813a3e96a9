// The voice call page over a real call (detector on a WAV file, loopback server, "null" audio
// output): the buttons of each state, leaving while the call thinks, and how it looks.
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/voice/AudioService.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TestMain.h"
#include "tests/support/VoiceCallFixture.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/PageTitleBar.h"
#include "ui/voice/VoiceCallPage.h"

#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

using namespace vanti;
using namespace vanti::test;
using namespace vanti::ui;
using namespace Qt::StringLiterals;

// Drives the page through a call served by a VoiceCallFixture, which init() builds anew for each
// test and cleanup() drops. A test adjusts the fixture, makes the page, waits until the detector
// is ready, and only then clicks the answer button. Progress is followed through the page's
// session, while the buttons and the left signal show what the user would get.
class TestVoiceCallPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<VoiceCallFixture> m_call;

    // Each test holds the page in a local variable, so it is destroyed before cleanup() drops the
    // fixture whose api() and options() it was built with. Change the fixture before calling this,
    // as the thinking test does with its delay.
    std::unique_ptr<VoiceCallPage> makePage(const Record &record)
    {
        auto page = std::make_unique<VoiceCallPage>(record, m_call->api(), m_call->options());
        page->resize(480, 760);
        page->show();
        return page;
    }

    static Record record()
    {
        return Record{{"id", "page-chat"}, {"role", {{"name", "Ann"}, {"language_params", ""}}}};
    }

private Q_SLOTS:
    void initTestCase() { PathUtils::init(); }

    void init()
    {
        resetGlobals();
        // A failure here makes QTest skip the test body, so no call starts on storage that was not
        // reset.
        QVERIFY(VoiceCallFixture::resetStorage());
        m_call = std::make_unique<VoiceCallFixture>();
        // The first sentence, then a long pause: the call answers with its subtitle meanwhile.
        m_call->stream = {VoiceCallFixture::chunk(u"你好，我在这里。"_s),
                          VoiceCallFixture::chunk(u"再见。"_s, true), "[DONE]"};
        m_call->streamPauseMs = 1500;
        m_call->speechBody = [] { return longTone(8); };
    }

    void cleanup() { m_call.reset(); }

    // Follows one call from ringing to its end. Answer and hang up are offered at first, interrupt
    // replaces answer once the call speaks, and hanging up ends the session.
    void buttonsByState()
    {
        auto page = makePage(record());
        VoiceCallSession &session = page->session();
        QTRY_VERIFY_WITH_TIMEOUT(session.detectorReady(), vanti::test::kWaitMs);
        QCOMPARE(page->findChild<QLabel *>(u"roleName"_s)->text(), u"Ann"_s);
        QVERIFY(page->answerButton()->isVisible());
        QVERIFY(!page->interruptButton()->isVisible());
        QVERIFY(page->hangUpButton()->isVisible());

        page->answerButton()->click();
        // Connecting: every button disabled.
        QVERIFY(!page->hangUpButton()->isEnabled());
        // All three conditions must hold at the same moment, since the checks below expect both an
        // enabled interrupt button and a visible subtitle.
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == CallState::Answering &&
                                     !session.isProcessing() && !session.subtitle().isEmpty(),
                                 vanti::test::kWaitMs);
        QVERIFY(!page->answerButton()->isVisible());
        QVERIFY(page->interruptButton()->isVisible());
        QVERIFY(page->interruptButton()->isEnabled());
        QVERIFY(page->findChild<QLabel *>(u"callSubtitle"_s)->isVisible());

        QSignalSpy left(page.get(), &VoiceCallPage::left);
        page->hangUpButton()->click();
        QCOMPARE(session.state(), CallState::Ended);
        // wait() counts only signals that arrive after it is called. The session is therefore
        // Ended at once, while the page reports leaving later, from the event loop.
        QVERIFY(left.wait(vanti::test::kWaitMs));
        QVERIFY(!session.isActive());
    }

    void backButtonLeavesWhileThinking()
    {
        // The slow recognition holds the call in Thinking long enough for the checks below.
        m_call->recognitionDelayMs = 20'000;
        auto page = makePage(record());
        VoiceCallSession &session = page->session();
        QTRY_VERIFY_WITH_TIMEOUT(session.detectorReady(), vanti::test::kWaitMs);
        page->answerButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), CallState::Thinking, vanti::test::kWaitMs);
        // Hanging up is not possible in this state, which is why the back button has to work.
        QVERIFY(!page->hangUpButton()->isEnabled());
        QSignalSpy left(page.get(), &VoiceCallPage::left);
        page->titleBar()->backButton()->click();
        // Unlike after hanging up, the signal must already have come when click() returns, and
        // exactly once.
        QCOMPARE(left.count(), 1);
        QVERIFY(!session.isActive());
        QVERIFY(!m_call->audio().isPlaying());
    }

    // The record has no role at all, so the name must come from the page, in the language chosen
    // before it was built.
    void noRoleShowsTheDefaultName()
    {
        test::useLanguage(true);
        auto page = makePage(Record{{"id", "no-role"}});
        QCOMPARE(page->findChild<QLabel *>(u"roleName"_s)->text(), u"助手"_s);
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? u"zh"_s : u"en"_s;
        auto page = makePage(record());
        VoiceCallSession &session = page->session();
        QTRY_VERIFY_WITH_TIMEOUT(session.detectorReady(), vanti::test::kWaitMs);
        QVERIFY(!saveScreenshot(page.get(), u"voice-call-ringing-"_s + lang).isEmpty());
        page->answerButton()->click();
        // Waits for the subtitle as well as the state, so that the second picture contains text.
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == CallState::Answering &&
                                     !session.subtitle().isEmpty(),
                                 vanti::test::kWaitMs);
        QVERIFY(!saveScreenshot(page.get(), u"voice-call-answering-"_s + lang).isEmpty());
    }
};

VANTI_REGISTER_TEST(TestVoiceCallPage)
#include "tst_voicecallpage.moc"
