// The discovery sources page: default entry, validation, reorder, delete, damaged values.
#include "core/platform/Clock.h"
#include "core/platform/PreferenceStore.h"
#include "core/roles/hub/HomeApiUrls.h"
#include "core/shell/ErrorHooks.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/settings/HomeSettingsPage.h"

#include <QApplication>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {

// The buttons of the list's rows, each as tall as its label and padding want.
QStringList squeezedButtons(const HomeSettingsPage &page)
{
    QStringList squeezed;
    for (const char *name : {"editUrlButton", "deleteUrlButton"}) {
        const QList<QToolButton *> buttons = page.findChildren<QToolButton *>(QLatin1String(name));
        // A name that finds no button is reported as well; otherwise a page without rows would
        // give an empty list and pass as a page whose buttons all fit.
        if (buttons.isEmpty())
            squeezed << QStringLiteral("no %1").arg(QLatin1String(name));
        for (const QToolButton *button : buttons) {
            if (button->height() < button->sizeHint().height())
                squeezed << QStringLiteral("%1: %2 of %3 px")
                                .arg(button->text())
                                .arg(button->height())
                                .arg(button->sizeHint().height());
        }
    }
    return squeezed;
}

// Layout requests are posted events, and handling one can post the next for a parent or child.
// Three rounds let a nested change work its way through, and the fixed count ends the loop even if
// requests keep coming.
void settle()
{
    for (int round = 0; round < 3; ++round) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

// Keeps the order of the entries, so one comparison checks both the addresses and their places.
QStringList urls(const QList<Record> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << json::getString(e, "url");
    return out;
}

} // namespace

// A test that needs stored text writes it before it builds the page, because it reads entries()
// right after construction without asking for a reload.
class TestHomeSettings : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<test::ShellFixture> m_fixture;

    // The raw text, not a parsed form, so that a test can tell an untouched value from one that
    // was parsed and written back.
    QString stored() const { return m_fixture->prefs->string(QStringLiteral("home_api_urls")); }
    void storeText(const QString &text)
    {
        m_fixture->prefs->setStringLater(QStringLiteral("home_api_urls"), text);
    }
    // Text that does not parse gives a default Record, so a bad save shows up as a failed
    // comparison in the test.
    Record storedJson() const { return json::tryParse(stored()).value_or(Record()); }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<test::ShellFixture>();
        m_fixture->startLanguage();
    }
    void cleanup()
    {
        m_fixture.reset();
        test::resetGlobals();
    }

    void absentPreferenceShowsUnsavedDefault()
    {
        HomeSettingsPage page;
        QCOMPARE(page.entries().size(), 1);
        QCOMPARE(json::getString(page.entries()[0], "url"), hub::HomeApiUrls::defaultUrl());
        // The default entry is shown but not written: building the page must leave the key absent.
        QVERIFY(!m_fixture->prefs->contains(QStringLiteral("home_api_urls")));
        // An empty return means the address was accepted. The first add also stores the default
        // entry shown so far, so one add gives two records, and the new one, with its spaces
        // trimmed, is at index 1.
        QCOMPARE(page.addUrl(QStringLiteral("  https://hub.example.org  ")), QString());
        const Record saved = storedJson();
        QCOMPARE(saved.size(), size_t(2));
        QCOMPARE(saved[1]["url"].get<std::string>(), std::string("https://hub.example.org"));
        // Keys in the order id, url, order.
        auto it = saved[1].begin();
        QCOMPARE(QString::fromStdString(it.key()), QStringLiteral("id"));
        QCOMPARE(QString::fromStdString((++it).key()), QStringLiteral("url"));
        QCOMPARE(QString::fromStdString((++it).key()), QStringLiteral("order"));
    }

    void addsWithinOneMillisecondGetDistinctIds()
    {
        // With the clock held still both adds see the same time, so ids made from the milliseconds
        // alone would collide. The first id is the plain number 1700000000000; the second has to
        // differ from it.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1700000000000));
        // An empty stored list, unlike an absent key, brings no default entry, so the two adds are
        // records 0 and 1.
        storeText(QStringLiteral("[]"));
        HomeSettingsPage page;
        QCOMPARE(page.addUrl(QStringLiteral("https://a")), QString());
        QCOMPARE(page.addUrl(QStringLiteral("https://b")), QString());
        // Released before the stored records are compared, since a failed comparison leaves the
        // function at once.
        Clock::reset();
        const Record saved = storedJson();
        QCOMPARE(saved.size(), size_t(2));
        QVERIFY(saved[0]["id"] != saved[1]["id"]);
        QCOMPARE(saved[0]["id"].get<std::string>(), std::string("1700000000000"));
    }

    void validation_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("warning");
        const QString prefix = QStringLiteral("API address must start with http:// or https://");
        // Blank input has a message of its own and must not fall through to the one about the
        // prefix.
        QTest::newRow("blank") << "   " << "Please enter the API address";
        QTest::newRow("ftp") << "ftp://hub.example.org" << prefix;
        QTest::newRow("capital scheme") << "HTTPS://hub.example.org" << prefix;
        QTest::newRow("no scheme") << "hub.example.org" << prefix;
        QTest::newRow("http ok") << "http://hub.example.org" << "";
    }
    void validation()
    {
        QFETCH(QString, typed);
        QFETCH(QString, warning);
        QCOMPARE(hub::HomeApiUrls::validate(typed).warning, warning);
    }

    void reorderStoresZeroOneTwo()
    {
        // The orders 5, 2 and 9 have gaps and do not follow the text, so the page must sort by
        // them: b (2), a (5), c (9).
        storeText(QStringLiteral("[{\"id\":\"1\",\"url\":\"https://a\",\"order\":5,\"extra\":\"kept\"},"
                                 "{\"id\":\"2\",\"url\":\"https://b\",\"order\":2},"
                                 "{\"id\":\"3\",\"url\":\"https://c\",\"order\":9}]"));
        HomeSettingsPage page;
        QCOMPARE(urls(page.entries()), QStringList({"https://b", "https://a", "https://c"}));
        // The target is a gap counted before the entry is taken out: with three entries, 3 is the
        // gap after the last one. Moving b from 0 to 3 gives a, c, b.
        page.moveEntry(0, 3); // the first to the end
        QCOMPARE(urls(page.entries()), QStringList({"https://a", "https://c", "https://b"}));
        const Record saved = storedJson();
        QCOMPARE(saved.size(), size_t(3));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(saved[size_t(i)]["order"].get<int>(), i);
        // A key the page does not know survives the rewrite; entry a is now first and still
        // carries it.
        QCOMPARE(saved[0]["extra"].get<std::string>(), std::string("kept"));
    }

    void deletingEverythingStoresEmptyList()
    {
        storeText(QStringLiteral("[{\"id\":\"1\",\"url\":\"https://a\",\"order\":0}]"));
        {
            // The inner scope destroys this page before the next one opens, so the second page has
            // to take its state from the store.
            HomeSettingsPage page;
            page.removeApiUrl(0);
        }
        QCOMPARE(stored(), QStringLiteral("[]"));
        HomeSettingsPage reopened;
        QVERIFY(reopened.entries().isEmpty());
    }

    void editKeepsPlace()
    {
        storeText(QStringLiteral("[{\"id\":\"1\",\"url\":\"https://a\",\"order\":0},"
                                 "{\"id\":\"2\",\"url\":\"https://b\",\"order\":1}]"));
        HomeSettingsPage page;
        // A refused edit returns the warning; the accepted edit after it then replaces the address
        // at index 0 and leaves b where it was.
        QCOMPARE(page.editUrl(0, QStringLiteral("ftp://x")), 
                 QStringLiteral("API address must start with http:// or https://"));
        QCOMPARE(page.editUrl(0, QStringLiteral(" https://z ")), QString());
        QCOMPARE(urls(page.entries()), QStringList({"https://z", "https://b"}));
    }

    // The rows' Edit and Delete labels are whole at the app's size, in the app's theme: the
    // rows are measured with the style sheet's padding, and follow a later change of font.
    void rowButtonsShowTheirWholeLabels_data() { test::addLanguageRows(); }
    void rowButtonsShowTheirWholeLabels()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        storeText(QStringLiteral("[{\"id\":\"1\",\"url\":\"https://a.example.org\",\"order\":0},"
                                 "{\"id\":\"2\",\"url\":\"https://b.example.org\",\"order\":1}]"));
        HomeSettingsPage page;
        page.resize(1366, 850);
        page.show();
        settle();
        QVERIFY2(squeezedButtons(page).isEmpty(), qPrintable(squeezedButtons(page).join(", ")));
        // An empty result means that no picture was saved.
        const QString shot = test::saveScreenshot(
            &page, QStringLiteral("discovery-page-settings-") + (chinese ? "zh" : "en"));
        QVERIFY(!shot.isEmpty());

        QFont larger = page.font();
        // The labels now want more height, for example 16 points instead of 10. Rows that kept the
        // height measured for the first font would squeeze their buttons.
        larger.setPointSizeF(larger.pointSizeF() * 1.6);
        page.setFont(larger);
        settle();
        QTRY_COMPARE(squeezedButtons(page), QStringList());
    }

    // Three depths of damage: text that does not parse, JSON that is not a list, and a list in
    // which one field has the wrong type.
    void damagedValueIsNeverOverwritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not json") << "{oops";
        QTest::newRow("object") << "{\"url\":\"https://a\"}";
        QTest::newRow("text order") << "[{\"id\":\"1\",\"url\":\"https://a\",\"order\":\"0\"}]";
    }
    void damagedValueIsNeverOverwritten()
    {
        QFETCH(QString, text);
        storeText(text);
        HomeSettingsPage page;
        // One bad field is enough to refuse the whole value: the page shows no entries rather than
        // the readable part, because saving a part would lose the rest.
        QVERIFY(page.isReadOnly());
        QVERIFY(page.entries().isEmpty());
        page.addUrl(QStringLiteral("https://new"));
        QCOMPARE(stored(), text);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the moc output is included below, where
// the class is already complete.
VANTI_REGISTER_TEST(TestHomeSettings)
#include "tst_homesettings.moc"
