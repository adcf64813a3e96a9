// The cache settings page offscreen: what it shows of stored values, when it stores, the
// independent clear groups, and its look in English and Chinese.
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/storage/ImageCacheService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/VideoCacheService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/voice/SpeechCacheSettingsPage.h"

#include <QDir>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QScopeGuard>
#include <QSlider>
#include <QTemporaryFile>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {

// Returns a visible page whose loaded() has already been waited for, so callers can read its
// labels at once. The caller owns the page, and resetting the pointer destroys it in the middle of
// a test.
std::unique_ptr<SpeechCacheSettingsPage> openPage()
{
    auto page = std::make_unique<SpeechCacheSettingsPage>();
    page->resize(900, 760);
    page->show();
    test::wait(page->loaded());
    return page;
}

// Searches all descendants by object name and type. The label must exist, because the result is
// used without a null check. Passing a part of the page, such as "videoStats", limits the search
// to that group.
QString lineText(QWidget *page, const char *name)
{
    return page->findChild<QLabel *>(QLatin1String(name))->text();
}

EnhancedSlider *slider(QWidget *page, const char *name)
{
    return page->findChild<EnhancedSlider *>(QLatin1String(name));
}

QToolButton *button(QWidget *page, const char *name)
{
    return page->findChild<QToolButton *>(QLatin1String(name));
}

// Which watched controls were disabled, and a button's text at the moment it was enabled again.
class EnabledLog : public QObject
{
public:
    // Object names in the order the controls were disabled. A control disabled twice appears
    // twice.
    QStringList disabled;
    QHash<QString, QString> textWhenEnabled;

protected:
    // Qt sends EnabledChange after the state has changed and from inside the call that changes it,
    // so isEnabled() is the new state and text() is what the button shows at that very moment.
    // Install it on widgets only, because of the static_cast. A slider has no text to record, so
    // only its disabling is noted.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange) {
            auto *widget = static_cast<QWidget *>(watched);
            if (!widget->isEnabled())
                disabled << watched->objectName();
            else if (auto *tool = qobject_cast<QToolButton *>(widget))
                textWhenEnabled.insert(watched->objectName(), tool->text());
        }
        // The event must still reach the control, otherwise it would not react to its own change
        // of state.
        return false;
    }
};

} // namespace

// Each test writes preferences or cache files first, then opens a real page, moves its sliders or
// clicks its buttons, and compares labels, stored values and toasts. Speech settings are expected
// in the store at once, while image settings arrive after a delay, so the latter are awaited with
// QTRY macros. init() empties the store and starts counting image size stores, and cleanup() ends
// the counting.
class TestSpeechCacheSettingsPage : public QObject
{
    Q_OBJECT

    PreferenceStore &prefs() { return PreferenceStore::instance(); }

    // Change signals seen for image_cache_max_size since init(), which is how the tests tell one
    // store from several.
    int m_imageStores = 0;
    // Kept so that cleanup() can disconnect it. The store and this object both outlive a single
    // test, so a connection left behind would make the next test count each store twice.
    QMetaObject::Connection m_counting;

private Q_SLOTS:
    void initTestCase() { PathUtils::init(); }

    void init()
    {
        test::resetGlobals();
        {
            // The permission lasts only for this block and is gone before any page code runs.
            const DiskGuard::Allowed preparing("a test's own preparation");
            prefs().clear();
        }
        m_imageStores = 0;
        // Connected after the clear above, so emptying the store cannot be counted.
        m_counting = connect(&prefs(), &PreferenceStore::changed, this, [this](const QString &key) {
            if (key == QLatin1String("image_cache_max_size"))
                ++m_imageStores;
        });
    }
    void cleanup() { disconnect(m_counting); }

    // Every figure carries its unit: a bare "10" or "30days" was what users saw.
    void storedValuesShown_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<double>("probability");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("expiry");
        QTest::addColumn<QString>("probabilityLine");
        QTest::addColumn<QString>("sizeLine");
        QTest::addColumn<QString>("expiryLine");
        QTest::addColumn<int>("expiryPosition");
        // The label shows limits and rounding, not the raw value: 0.8 is cut to 50%, 300000000 /
        // 1048576 = 286.1 becomes 286 MB, and 100 days becomes 91, the end of the slider.
        QTest::newRow("out of range, between steps")
            << false << 0.8 << qint64(300000000) << 100 << "Clear probability: 50%"
            << "Max cache size: 286 MB"
            << "Cache expiry time: 91 days" << 91;
        // 3650 days stands for never and sits at the same position 91 as the row above, so only
        // the label tells the two apart. 209715200 is exactly 200 * 1048576.
        QTest::newRow("never expire")
            << false << 0.1 << qint64(209715200) << 3650 << "Clear probability: 10%"
            << "Max cache size: 200 MB"
            << "Cache expiry time: Never expire" << 91;
        // The lower limits: 1000 bytes is shown as 50 MB and 0 days as 1 day, with the singular
        // word.
        QTest::newRow("small") << false << 0.0 << qint64(1000) << 0 << "Clear probability: 0%"
                               << "Max cache size: 50 MB"
                               << "Cache expiry time: 1 day" << 1;
        QTest::newRow("zh") << true << 0.1 << qint64(209715200) << 30 << "清理概率: 10%"
                            << "最大缓存大小: 200 MB"
                            << "缓存过期时间: 30天" << 30;
    }
    void storedValuesShown()
    {
        QFETCH(bool, chinese);
        QFETCH(double, probability);
        QFETCH(qint64, maxBytes);
        QFETCH(int, expiry);
        QFETCH(QString, probabilityLine);
        QFETCH(QString, sizeLine);
        QFETCH(QString, expiryLine);
        QFETCH(int, expiryPosition);
        test::useLanguage(chinese);
        // A failing QCOMPARE returns from the function early, and the guard puts English back even
        // then.
        auto english = qScopeGuard([] { test::useLanguage(false); });
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            prefs().setDouble(QStringLiteral("speech_cache_clear_probability"), probability);
            prefs().setInt(QStringLiteral("image_cache_max_size"), maxBytes);
            prefs().setInt(QStringLiteral("image_cache_expiry_days"), expiry);
        }
        m_imageStores = 0;
        auto page = openPage();
        QCOMPARE(lineText(page.get(), "probabilityLine"), probabilityLine);
        QCOMPARE(lineText(page.get(), "imageSizeLine"), sizeLine);
        QCOMPARE(lineText(page.get(), "imageExpiryLine"), expiryLine);
        QCOMPARE(qRound(slider(page.get(), "imageExpirySlider")->value()), expiryPosition);
        // Showing stores nothing.
        QCOMPARE(prefs().number(QStringLiteral("speech_cache_clear_probability")), probability);
        // In the first row the page shows 91 days while the store must still hold 100. A page that
        // wrote its limited value back on opening would fail here.
        QCOMPARE(prefs().integer(QStringLiteral("image_cache_expiry_days")), expiry);
    }

    // The step is added to the value shown and is not snapped to a multiple of 50: 300000000 bytes
    // shows as 286 MB, and one step of 50 gives 336. What gets stored is then whole megabytes, 336
    // * 1048576 = 352321536 bytes.
    void plusFromBetweenTheSteps()
    {
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            prefs().setInt(QStringLiteral("image_cache_max_size"), 300000000);
        }
        auto page = openPage();
        slider(page.get(), "imageSizeSlider")->_increment();
        QCOMPARE(page->imageMaxSizeMb(), 336);
        QCOMPARE(lineText(page.get(), "imageSizeLine"), QStringLiteral("Max cache size: 336 MB"));
        QTRY_COMPARE(prefs().integer(QStringLiteral("image_cache_max_size")), 336LL * 1048576);
    }

    // The step starts from the limited value, not the stored one: 0.8 is shown as 50%, and one
    // step of 5% down gives 0.45.
    void speechSlidersStoreEachStep()
    {
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            prefs().setDouble(QStringLiteral("speech_cache_clear_probability"), 0.8);
        }
        auto page = openPage();
        EnhancedSlider *probability = slider(page.get(), "probabilitySlider");
        probability->_decrement();
        // Read without waiting, so the store has to happen inside the step itself. QCOMPARE
        // compares doubles with a small tolerance, which absorbs the rounding of 0.45.
        QCOMPARE(prefs().number(QStringLiteral("speech_cache_clear_probability")), 0.45);
        // No test code sets the days, so 7 is the program's own value, and the step below makes it
        // 8.
        QCOMPARE(prefs().integer(QStringLiteral("speech_cache_clear_days")), 7);
        QCOMPARE(lineText(page.get(), "probabilityLine"), QStringLiteral("Clear probability: 45%"));
        QTRY_COMPARE(test::toastText(), QStringLiteral("Settings saved"));
        slider(page.get(), "daysSlider")->_increment();
        QCOMPARE(prefs().integer(QStringLiteral("speech_cache_clear_days")), 8);
        QCOMPARE(lineText(page.get(), "daysLine"), QStringLiteral("Cache expiry time: 8 days"));
    }

    // Three steps of 50 take the size from 200 to 350 MB, and they must end in a single store of
    // the last value.
    void imageSettingsStoreOnceAfterTheLastMove()
    {
        auto page = openPage();
        EnhancedSlider *size = slider(page.get(), "imageSizeSlider");
        size->_increment();
        size->_increment();
        size->_increment();
        QCOMPARE(page->imageMaxSizeMb(), 350);
        // No events are processed between the steps and this check, so a delayed store cannot have
        // run yet. A nonzero count means that a step stored directly.
        QCOMPARE(m_imageStores, 0);
        QTRY_COMPARE(m_imageStores, 1);
        QCOMPARE(prefs().integer(QStringLiteral("image_cache_max_size")), 350LL * 1048576);
        QCOMPARE(prefs().integer(QStringLiteral("image_cache_expiry_days")), 30);
        QTRY_COMPARE(test::toastText(), QStringLiteral("Settings saved"));
        // Nothing more follows: the point here is that no second store comes in this period.
        QTest::qWait(700);
        QCOMPARE(m_imageStores, 1);
    }

    void closingWithinTheDelayStoresNothing()
    {
        auto page = openPage();
        slider(page.get(), "imageSizeSlider")->_increment();
        page.reset();
        // The point here is that no store happens in this period.
        QTest::qWait(700);
        QCOMPARE(m_imageStores, 0);
        // init() emptied the store, so the key can exist only if the closed page wrote it after
        // all.
        QVERIFY(!prefs().contains(QStringLiteral("image_cache_max_size")));
    }

    // Position 91 means never once the user moves there, although a stored 100 is first shown as
    // 91 days. One step down gives 90, and one step up gives 3650 rather than 91.
    void expiryBackToTheEndMeansNever()
    {
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            prefs().setInt(QStringLiteral("image_cache_expiry_days"), 100);
        }
        auto page = openPage();
        EnhancedSlider *expiry = slider(page.get(), "imageExpirySlider");
        expiry->_decrement();
        QCOMPARE(page->imageExpiryDays(), 90);
        expiry->_increment();
        QCOMPARE(page->imageExpiryDays(), 3650);
        QCOMPARE(lineText(page.get(), "imageExpiryLine"), QStringLiteral("Cache expiry time: Never expire"));
        QTRY_COMPARE(prefs().integer(QStringLiteral("image_cache_expiry_days")), 3650);
    }

    void clearingOneGroupDisablesOnlyItsButtons()
    {
        QDir().mkpath(VideoCacheService::cacheDir());
        // Five bytes, which the size line below rounds to 0.00 MB.
        test::writeFile(VideoCacheService::cacheDir() + QStringLiteral("/a.mp4"), "video");
        auto page = openPage();
        QCOMPARE(lineText(page->findChild<QWidget *>(QStringLiteral("videoStats")), "statLine0"),
                 QStringLiteral("Video cache file count: 1"));
        QCOMPARE(lineText(page->findChild<QWidget *>(QStringLiteral("videoStats")), "statLine1"),
                 QStringLiteral("Video cache total size: 0.00 MB"));
        QCOMPARE(lineText(page->findChild<QWidget *>(QStringLiteral("videoStats")), "statLine3"),
                 QStringLiteral("Video cache max cache size: 500 MB"));
        // A fast worker may finish the clear before the click returns, so what each control went
        // through is recorded as it happens rather than looked at after the click.
        EnabledLog log;
        // The speech and image buttons are watched too, as is the image slider, to prove that they
        // are left alone. The filters must be in place before the click.
        for (const char *name : {"clearSpeechButton", "clearExpiredVideosButton", "clearAllVideosButton",
                                 "clearExpiredImagesButton", "clearAllImagesButton"})
            button(page.get(), name)->installEventFilter(&log);
        slider(page.get(), "imageSizeSlider")->installEventFilter(&log);
        button(page.get(), "clearAllVideosButton")->click();
        QTRY_VERIFY(button(page.get(), "clearAllVideosButton")->isEnabled());
        // The whole list is compared, so any other watched control, a second disabling or a
        // different order fails.
        QCOMPARE(log.disabled, QStringList({"clearExpiredVideosButton", "clearAllVideosButton"}));
        // Re-enabled before its text is put back: the text it showed while it was disabled.
        for (const char *name : {"clearExpiredVideosButton", "clearAllVideosButton"})
            QCOMPARE(log.textWhenEnabled.value(QString::fromLatin1(name)), QStringLiteral("Clearing..."));
        // By now the event loop has run and the normal text must be back in place of
        // "Clearing...".
        QCOMPARE(button(page.get(), "clearExpiredVideosButton")->text(), QStringLiteral("Clear Expired"));
        QCOMPARE(test::toastText(), QStringLiteral("Cleared 1 video cache files"));
        // The count must be read again after the clear, going from 1 to 0 without reopening the
        // page.
        QCOMPARE(lineText(page->findChild<QWidget *>(QStringLiteral("videoStats")), "statLine0"),
                 QStringLiteral("Video cache file count: 0"));
    }

    void clearingTheSpeechCacheCountsItsFiles()
    {
        const QString dir = PathUtils::speechCachePath();
        test::writeFile(dir + QStringLiteral("/a.mp3"), "a");
        test::writeFile(dir + QStringLiteral("/b.mp3"), "b");
        auto page = openPage();
        button(page.get(), "clearSpeechButton")->click();
        // Waiting lets the event loop run until the page enables the button again, after which the
        // toast and the folder are checked.
        QTRY_VERIFY(button(page.get(), "clearSpeechButton")->isEnabled());
        QCOMPARE(test::toastText(), QStringLiteral("Cleared 2 speech cache files"));
        QVERIFY(QDir(dir).entryList(QDir::Files).isEmpty());
    }

    void screenshots_data() { test::addLanguageRows(); }
    // The language is set before the page is built. The page is made here rather than by
    // openPage() because the picture uses a different size, and an empty result from
    // saveScreenshot() counts as a failure.
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        QDir().mkpath(ImageCacheService::cacheDir());
        auto page = std::make_unique<SpeechCacheSettingsPage>();
        page->resize(1000, 720);
        page->show();
        test::wait(page->loaded());
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("imageStats"))->isVisible());
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("cache-settings-") +
                                                      (chinese ? QStringLiteral("zh") : QStringLiteral("en")))
                     .isEmpty());
    }
};

VANTI_REGISTER_TEST(TestSpeechCacheSettingsPage)
#include "tst_speechcachesettingspage.moc"
