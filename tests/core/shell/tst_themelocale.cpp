// Theme colour and its history, the language choice and the catalogue that follows it.
#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/VantiError.h"
#include "core/shell/GlobalLocalizationService.h"
#include "core/shell/LocaleService.h"
#include "core/shell/ThemeService.h"
#include "tests/support/TestMain.h"

using namespace vanti;

// The services publish raw pointers through setInstance, while this fixture owns the objects. Each
// test gets a new store, then the locale service, then the catalogue service, and cleanup takes
// the latter two down in reverse.
class TestThemeLocale : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<LocaleService> m_locale;
    std::unique_ptr<GlobalLocalizationService> m_l10n;

    static QColor rgba(QRgb v) { return QColor::fromRgba(v); }

private Q_SLOTS:
    void init()
    {
        // The file name is the same for every test, so the file left by the previous one has to go
        // before the store opens it.
        QFile::remove(QDir::temp().filePath(QStringLiteral("prefs-theme.json")));
        m_prefs = std::make_unique<PreferenceStore>(
            QDir::temp().filePath(QStringLiteral("prefs-theme.json")));
        PreferenceStore::setInstance(m_prefs.get());
        m_locale = std::make_unique<LocaleService>();
        LocaleService::setInstance(m_locale.get());
        m_l10n = std::make_unique<GlobalLocalizationService>();
        GlobalLocalizationService::setInstance(m_l10n.get());
    }
    void cleanup()
    {
        // The global pointers are cleared before the objects behind them are destroyed, so nothing
        // can reach a dead service in between.
        GlobalLocalizationService::setInstance(nullptr);
        LocaleService::setInstance(nullptr);
        // The override is static and would otherwise carry over into the next test.
        LocaleService::setSystemLanguageOverride({});
        m_l10n.reset();
        m_locale.reset();
        test::resetGlobals();
        m_prefs.reset();
    }

    void themeColorDefaultsAndRoundTrips()
    {
        ThemeService theme(*m_prefs);
        QCOMPARE(theme.getThemeColor().rgba(), QRgb(0xFFD4AF37));
        theme.saveThemeColor(rgba(0x80123456));
        // The colour is stored as its unsigned ARGB value: 0x80123456 is 2148676694, which is
        // above the largest signed 32-bit number and must not turn negative. The alpha of 0x80 has
        // to survive as well.
        QCOMPARE(m_prefs->getInt(QStringLiteral("theme_color")).value(), qint64(0x80123456));
        // A second ThemeService on the same store shows that the colour comes from the preferences
        // and not from a field of the first object.
        QCOMPARE(ThemeService(*m_prefs).getThemeColor().rgba(), QRgb(0x80123456));
    }

    void themeColorIsAnnounced()
    {
        // The stream and the notify call are both static, so the announcement needs no
        // ThemeService object and writes nothing here.
        QSignalSpy spy(&ThemeService::themeColorStream(), &ThemeColorStream::themeColorChanged);
        ThemeService::notifyThemeColorChanged(rgba(0xFF0EA5E9));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<QColor>().rgba(), QRgb(0xFF0EA5E9));
    }

    void presetColoursStayOutOfHistory()
    {
        ThemeService theme(*m_prefs);
        theme.addHistoryColor(rgba(0xFF6750A4));
        // Adding a preset does not even create the key, so an untouched history remains
        // distinguishable from a stored one.
        QVERIFY(!m_prefs->contains(QStringLiteral("history_colors")));
        QVERIFY(theme.getHistoryColors().isEmpty());
    }

    void historyKeepsThreeNewestFirstWithoutDuplicates()
    {
        ThemeService theme(*m_prefs);
        for (QRgb c : {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u})
            theme.addHistoryColor(rgba(c));
        // After four additions the list is 4, 3, 2: the newest is at index 0 and the oldest, 1,
        // has dropped off the end.
        QList<QColor> history = theme.getHistoryColors();
        QCOMPARE(history.size(), 3);
        QCOMPARE(history[0].rgba(), QRgb(0xFF000004));
        QCOMPARE(history[2].rgba(), QRgb(0xFF000002));
        // Entries are stored as decimal text of the unsigned ARGB value, here "4278190084", in the
        // same newest-first order.
        QCOMPARE(m_prefs->getStringList(QStringLiteral("history_colors"))->first(),
                 QString::number(0xFF000004u));
        // Adding a colour that is already present moves it to the front. 4, 3, 2 becomes 2, 4, 3,
        // so the length stays at three and nothing is pushed out.
        theme.addHistoryColor(rgba(0xFF000002));
        history = theme.getHistoryColors();
        QCOMPARE(history.size(), 3);
        QCOMPARE(history[0].rgba(), QRgb(0xFF000002));
        QCOMPARE(history[1].rgba(), QRgb(0xFF000004));
        QCOMPARE(history[2].rgba(), QRgb(0xFF000003));
    }

    void damagedHistoryEntryIsAFormatError()
    {
        // "red" is not a decimal number. Reading the list throws instead of skipping the entry.
        m_prefs->setStringListLater(QStringLiteral("history_colors"), {QStringLiteral("red")});
        QVERIFY_THROWS_EXCEPTION(VantiError, ThemeService(*m_prefs).getHistoryColors());
    }

    void storedChoiceDecidesLanguage_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("system");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<bool>("followsSystem");
        // A null QString marks the rows where the key must be absent, which differs from storing
        // an empty string.
        QTest::newRow("absent, English system") << QString() << "en" << false << true;
        QTest::newRow("absent, Chinese system") << QString() << "zh" << true << true;
        QTest::newRow("system, German system") << "system"
                                               << "de" << false << true;
        QTest::newRow("zh on English system") << "zh"
                                              << "en" << true << false;
        QTest::newRow("en on Chinese system") << "en"
                                              << "zh" << false << false;
        // A stored code that is not "system" counts as an explicit choice, so the Chinese system
        // language has no say and "fr" ends up as English.
        QTest::newRow("unknown code is English") << "fr"
                                                 << "zh" << false << false;
    }
    void storedChoiceDecidesLanguage()
    {
        QFETCH(QString, stored);
        QFETCH(QString, system);
        QFETCH(bool, chinese);
        QFETCH(bool, followsSystem);
        if (!stored.isNull())
            m_prefs->setStringLater(QStringLiteral("selected_locale"), stored);
        // The override has to be in place before initialize, which resolves the system language.
        LocaleService::setSystemLanguageOverride(system);
        QSignalSpy spy(m_locale.get(), &LocaleService::localeChanged);
        m_locale->initialize();
        m_l10n->initialize();
        // Initialising announces the locale exactly once, also when nothing was stored. The second
        // signal argument says whether the system is being followed.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toBool(), followsSystem);
        // currentLocale is empty while the system is followed and holds a value for an explicit
        // choice, including an unknown code.
        QCOMPARE(m_locale->currentLocale().has_value(), !followsSystem);
        QCOMPARE(T::isChinese(), chinese);
        QCOMPARE(m_l10n->current()->isChinese(), chinese);
    }

    void setLocaleStoresAnnouncesAndSwitchesCatalogue()
    {
        LocaleService::setSystemLanguageOverride(QStringLiteral("en"));
        m_locale->initialize();
        m_l10n->initialize();
        QCOMPARE(m_l10n->current()->messageRoleDefaultUserLabel(), QStringLiteral("User"));
        // The spy is attached after initialisation, so its count covers just the setLocale call
        // below.
        QSignalSpy invalidated(m_locale.get(), &LocaleService::promptTemplatesInvalidated);
        m_locale->setLocale(QStringLiteral("zh"));
        QCOMPARE(m_prefs->string(QStringLiteral("selected_locale")), QStringLiteral("zh"));
        QCOMPARE(m_l10n->current()->messageRoleDefaultUserLabel(), QStringLiteral("用户"));
        QCOMPARE(T::pick("中", "en"), QStringLiteral("中"));
        QCOMPARE(invalidated.count(), 1);
        // The word "system" itself is stored, not the language it resolves to. With the override
        // still at "en", the catalogue returns to "User" and currentLocale becomes empty.
        m_locale->setLocale(QStringLiteral("system"));
        QCOMPARE(m_prefs->string(QStringLiteral("selected_locale")), QStringLiteral("system"));
        QVERIFY(!m_locale->currentLocale());
        QCOMPARE(m_l10n->current()->messageRoleDefaultUserLabel(), QStringLiteral("User"));
    }

    void catalogueIsEnglishBeforeInitialisation()
    {
        // init constructs the services without calling initialize, so this reads the catalogue
        // that exists right after construction.
        QCOMPARE(m_l10n->current()->localeName(), QStringLiteral("en"));
    }
};

VANTI_REGISTER_TEST(TestThemeLocale)
#include "tst_themelocale.moc"
