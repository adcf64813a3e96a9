/*
 * Opens the settings page on data put into storage beforehand, changes it through its widgets and
 * its own methods, saves, and compares what storage then holds. Two settings are at stake: the id
 * of the chosen API config and the set of variables. Storage is filled before the page opens,
 * because the cases read the page's rows right after it is shown. Both settings outlive a page, so
 * they are removed before every case and the globals are reset after it.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/OutsideText.h"
#include "tests/support/ui/Screenshot.h"

#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "ui/livepages/LivePageSettingsPage.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace settingstest {

// Every value is text, the active flag too: it is "true" or "false", not a JSON boolean. For id
// "a" the name becomes "Config a".
Record config(const char *id, bool active)
{
    return Record{{"id", id}, {"name", std::string("Config ") + id}, {"isActive", active ? "true" : "false"},
                  {"apiSpec", "openai"}, {"chatModel", "m"}};
}

} // namespace settingstest

using namespace settingstest;

class TestLivePageSettings : public QObject
{
    Q_OBJECT

    static std::unique_ptr<LivePageSettingsPage> openPage()
    {
        // The caller stores its configs and variables first: the cases look at the rows as soon as
        // this returns, without waiting for a load.
        auto page = std::make_unique<LivePageSettingsPage>();
        page->resize(900, 700);
        page->show();
        return page;
    }

    // Returns a list and not a single id, so that no checked radio and two checked ones both
    // differ from the one expected.
    static QStringList checkedRadios(LivePageSettingsPage &page)
    {
        QStringList out;
        for (QRadioButton *radio : page.findChildren<QRadioButton *>())
            if (radio->isChecked())
                out << radio->property("configId").toString();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
    }

    void init()
    {
        // Each case starts without the two settings of the page.
        QVERIFY(test::written(PreferenceStore::instance().removeLater(QStringLiteral("livepage_api_config_id"))));
        // A failed check in init() makes Qt Test skip the case, so none runs on a setting left by
        // the one before.
        QVERIFY(test::written(PreferenceStore::instance().removeLater(QStringLiteral("livepage_env_variables"))));
    }

    void cleanup()
    {
        test::resetGlobals();
    }

    void selection_data()
    {
        QTest::addColumn<QString>("storedId");
        QTest::addColumn<bool>("oneActive");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QString>("savedId"); // empty: Save only warns
        // Nothing is stored, so the active config b is checked, and a save without any click
        // stores "b".
        QTest::newRow("active preselected") << "" << true << QStringList{"b"} << "b";
        QTest::newRow("none active: warning only") << "" << false << QStringList{} << "";
        // The stored id matches no row, so no radio is checked. It still counts as the choice: the
        // active b does not take its place, and saving keeps "gone" without a warning.
        QTest::newRow("stored id of a deleted config") << "gone" << true << QStringList{} << "gone";
        // A stored id goes before the active flag: a is checked although b is the active one.
        QTest::newRow("stored id") << "a" << true << QStringList{"a"} << "a";
    }
    void selection()
    {
        QFETCH(QString, storedId);
        QFETCH(bool, oneActive);
        QFETCH(QStringList, checked);
        QFETCH(QString, savedId);
        test::ToastLog toasts;
        StorageService storage;
        storage.saveApiConfigs({config("a", false), config("b", oneActive)});
        // An empty column means that the setting stays absent, which is not the same as storing an
        // empty id.
        if (!storedId.isEmpty())
            test::wait(storage.setLivePageApiConfigId(storedId));
        auto page = openPage();
        QCOMPARE(checkedRadios(*page), checked);
        // Changed rows are stored only with a chosen config.
        page->addVariableRow(QStringLiteral("k"), QStringLiteral("v"));
        QSignalSpy saved(page.get(), &LivePageSettingsPage::saved);
        test::wait(page->save());
        if (savedId.isEmpty()) {
            QCOMPARE(toasts.texts(Toast::Warning),
                     QStringList{QStringLiteral("Please select an API configuration first")});
            QCOMPARE(saved.size(), 0);
            // The refused save must leave both settings alone: the id is still absent and the row
            // k=v added above has not reached storage.
            QCOMPARE(storage.getLivePageApiConfigId(), std::nullopt);
            QCOMPARE(storage.getLivePageEnvVariables(), Record::object());
            return;
        }
        QCOMPARE(saved.size(), 1);
        QCOMPARE(toasts.texts(Toast::Info), QStringList{QStringLiteral("Settings saved")});
        QCOMPARE(storage.getLivePageApiConfigId().value_or(QString()), savedId);
        QCOMPARE(json::dumpQ(storage.getLivePageEnvVariables()), QStringLiteral(R"({"k":"v"})"));
    }

    void clickingARowChoosesIt()
    {
        StorageService storage;
        storage.saveApiConfigs({config("a", true), config("b", false)});
        auto page = openPage();
        QCOMPARE(checkedRadios(*page), QStringList{QStringLiteral("a")});
        // Rows stand in the order in which the configs were saved, so index 1 is b.
        page->configRows().at(1)->findChild<QRadioButton *>()->click();
        QCOMPARE(checkedRadios(*page), QStringList{QStringLiteral("b")});
        QCOMPARE(page->selectedId().value_or(QString()), QStringLiteral("b"));
        // The "selected" property of the rows has to follow the radio on both sides: set on the
        // new row and taken back from the old one.
        QCOMPARE(page->configRows().at(1)->property("selected").toBool(), true);
        QCOMPARE(page->configRows().at(0)->property("selected").toBool(), false);
    }

    void rowsToVariables_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("stored");
        // " a " is trimmed to "a" and gets 1, the row without a name is dropped with its x, and
        // the third row sets "a" again, so only 2 remains.
        QTest::newRow("trimmed, unnamed dropped, later wins")
            << QStringList{" a ", "", "a"} << QStringList{"1", "x", "2"} << R"({"a":"2"})";
        QTest::newRow("values trimmed") << QStringList{"b"} << QStringList{"  7 "} << R"({"b":"7"})";
        // Saving an empty table stores an empty object, so the two variables stored earlier are
        // gone.
        QTest::newRow("no rows") << QStringList{} << QStringList{} << "{}";
    }
    void rowsToVariables()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, values);
        QFETCH(QString, stored);
        StorageService storage;
        storage.saveApiConfigs({config("a", true)});
        // These two must not show up in the result: a save replaces the stored set and does not
        // merge into it.
        test::wait(storage.saveLivePageEnvVariables(Record{{"old", "1"}, {"older", "2"}}));
        auto page = openPage();
        QCOMPARE(page->variableRows().size(), 2);
        // Every stored row deleted, then the table's rows added.
        page->removeVariableRow(1);
        // Removed from the end, since taking row 0 first would move the other row to index 0 and
        // leave nothing at index 1.
        page->removeVariableRow(0);
        for (int i = 0; i < names.size(); ++i)
            page->addVariableRow(names[i], values[i]);
        test::wait(page->save());
        QCOMPARE(json::dumpQ(storage.getLivePageEnvVariables()), stored);
    }

    // A config's name and model came from the user or the provider's model list: they show
    // as they stand.
    void configTextsShowAsTyped()
    {
        StorageService storage;
        Record odd = config("a", true);
        // The same text goes into both fields, so that the check on the row covers the name as
        // well as the model.
        odd["name"] = toStd(test::kHostileText);
        odd["chatModel"] = toStd(test::kHostileText);
        storage.saveApiConfigs({odd});
        auto page = openPage();
        VANTI_VERIFY_OUTSIDE_TEXT_PLAIN(page->configRows().first());
    }

    void configWithoutNameOrModels()
    {
        StorageService storage;
        // Only the id and the flag are given. The title then falls back to "Unknown", and the
        // subtitle is left with its bare separator.
        storage.saveApiConfigs({Record{{"id", "bare"}, {"isActive", "true"}}});
        auto page = openPage();
        QWidget *row = page->configRows().first();
        QCOMPARE(row->findChild<QLabel *>(QStringLiteral("configTitle"))->text(), QStringLiteral("Unknown"));
        QCOMPARE(row->findChild<QLabel *>(QStringLiteral("configSubtitle"))->text(), QStringLiteral(" - "));
    }

    void screenshots_data()
    {
        test::addLanguageRows();
    }
    void screenshots()
    {
        QFETCH(bool, chinese);
        // Set before the page is built, so that its texts are made in this language.
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        StorageService storage;
        // The third config has neither name nor model, so the picture shows the fallback texts
        // next to two complete rows.
        storage.saveApiConfigs({Record{{"id", "a"}, {"name", "Main"}, {"isActive", "true"},
                                       {"apiSpec", "openai"}, {"chatModel", "gpt-like"}},
                                Record{{"id", "b"}, {"name", "Pages"}, {"isActive", "false"},
                                       {"apiSpec", "gemini"}, {"chatModel", "flash"}},
                                Record{{"id", "c"}, {"isActive", "false"}}});
        test::wait(storage.saveLivePageEnvVariables(Record{{"city", "Paris"}, {"level", "3"}}));
        auto page = openPage();
        page->resize(1366, 768);
        // An empty return means that no picture was saved, which fails the case.
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("livepage-settings-api-") + lang).isEmpty());
        page->setCurrentTab(LivePageSettingsPage::VariablesTab);
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("livepage-settings-variables-") + lang).isEmpty());
    }
};

// The class has Q_OBJECT and is defined in a .cpp, so the moc output has to be included below it.
VANTI_REGISTER_TEST(TestLivePageSettings)
#include "tst_livepagesettings.moc"
