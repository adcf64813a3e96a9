// The element-hiding rules of the image browser: which rule applies to which page address,
// malformed rules, the switch, and rules added again by every start of the browser page.
#include "tests/support/TestMain.h"

#include "core/creator/AdBlockerService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/ShellFixture.h"

using namespace vanti;

// Drives the single AdBlockerService instance: rules go in with addTestRule(), initialize() reads
// the switch from the preferences, and getCssRulesForUrl() gives the selectors for a page. A rule
// is one text, a domain and a selector parted by "##", and _isDomainMatch() decides whether a
// domain fits a page address. Since the instance outlives a test, it is reset before and after
// each one.
class TestAdBlocker : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::ShellFixture> m_shell;
    AdBlockerService &service() { return AdBlockerService::instance(); }

private Q_SLOTS:
    void init()
    {
        // The fixture comes first because it holds the preferences for the switch; cleanup()
        // undoes both steps in reverse.
        m_shell = std::make_unique<test::ShellFixture>();
        service().resetForTests();
    }
    void cleanup()
    {
        service().resetForTests();
        m_shell.reset();
    }

    void domainMatch_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("matches");
        QTest::newRow("empty domain") << "https://anything.org/x" << "" << true;
        QTest::newRow("equal host") << "https://example.com/" << "example.com" << true;
        QTest::newRow("subdomain") << "https://img.www.example.com/a" << "example.com" << true;
        // "badexample.com" ends in "example.com" but not in ".example.com", so a bare suffix test
        // would match here.
        QTest::newRow("same letters without the dot")
            << "https://badexample.com/" << "example.com" << false;
        QTest::newRow("parent of the domain") << "https://example.com/" << "www.example.com"
                                              << false;
        QTest::newRow("capitals in the host") << "https://WWW.Example.COM/" << "example.com"
                                              << true;
        QTest::newRow("capitals in the domain") << "https://www.example.com/" << "EXAMPLE.com"
                                                << true;
        QTest::newRow("port, path and query")
            << "http://www.example.com:8080/p/example.org?q=example.org#f" << "example.com"
            << true;
        QTest::newRow("domain only in the path")
            << "https://other.net/example.com?x=example.com" << "example.com" << false;
        // Without a scheme the whole text is parsed as a path, which leaves the host empty.
        QTest::newRow("no host") << "example.com/path" << "example.com" << false;
        // "%zz" is no valid percent code. The expected result follows from whether the domain
        // occurs in the text, whatever its case: true here, false in the next row.
        QTest::newRow("unparsable, holds the domain")
            << "https://ads.EXAMPLE.com/%zz" << "example.com" << true;
        QTest::newRow("unparsable, lacks the domain") << "https://ads.other.net/%zz"
                                                      << "example.com" << false;
    }
    void domainMatch()
    {
        QFETCH(QString, url);
        QFETCH(QString, domain);
        QFETCH(bool, matches);
        QCOMPARE(AdBlockerService::_isDomainMatch(url, domain), matches);
    }

    void malformedRules_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<bool>("held");
        QTest::addColumn<QStringList>("selectors"); // for https://www.example.com/
        QTest::newRow("no separator") << "example.com#.ad" << false << QStringList{};
        // Splitting at "##" gives three parts instead of two: the rule is held, yet the page gets
        // no selector from it.
        QTest::newRow("two separators") << "example.com##.ad##.b" << true << QStringList{};
        // The empty selector is still handed out, so the result is one empty string and not an
        // empty list.
        QTest::newRow("empty selector") << "example.com##" << true << QStringList{""};
        QTest::newRow("empty domain") << "##.banner" << true << QStringList{".banner"};
        // The leading space stays part of the domain, so the host does not match it.
        QTest::newRow("kept untrimmed") << " example.com##.ad" << true << QStringList{};
    }
    void malformedRules()
    {
        QFETCH(QString, rule);
        QFETCH(bool, held);
        QFETCH(QStringList, selectors);
        service().addTestRule(rule);
        QCOMPARE(service().getAllCssRules(), held ? QStringList{rule} : QStringList{});
        QCOMPARE(service().getCssRulesForUrl(QStringLiteral("https://www.example.com/")),
                 selectors);
        // An empty address gets nothing, not even from "##.banner", whose empty domain matched the
        // page above.
        QCOMPARE(service().getCssRulesForUrl(QString()), QStringList{});
    }

    void domainAndFullHostGiveTheSelectorTwice()
    {
        service().addTestRule(QStringLiteral("example.com##.ad-frame-container"));
        service().addTestRule(QStringLiteral("www.example.com##.ad-frame-container"));
        service().addTestRule(QStringLiteral("example.com##div.x"));
        service().addTestRule(QStringLiteral("www.example.com##iframe"));
        // Selectors come in the order the rules were added. Both ".ad-frame-container" rules fit
        // this host and neither is dropped, so four rules give four entries.
        QCOMPARE(service().getCssRulesForUrl(QStringLiteral("https://www.example.com/a")),
                 (QStringList{".ad-frame-container", ".ad-frame-container", "div.x", "iframe"}));
        QCOMPARE(service().getCssRulesForUrl(QStringLiteral("https://img.example.com/a")),
                 (QStringList{".ad-frame-container", "div.x"}));
    }

    void disabledServiceKeepsItsRules()
    {
        m_shell->prefs->setBoolLater(QStringLiteral("ad_blocker_enabled"), false);
        service().addTestRule(QStringLiteral("##.ad"));
        test::wait(service().initialize());
        QVERIFY(!service().enabled());
        QCOMPARE(service().getCssRulesForUrl(QStringLiteral("https://example.com/")),
                 QStringList{});
        QCOMPARE(service().getAllCssRules(), QStringList{"##.ad"});

        // Every initialize reads the switch again.
        m_shell->prefs->removeLater(QStringLiteral("ad_blocker_enabled"));
        // With the key gone the switch is on again, and the rule held all along takes effect
        // without being added anew.
        test::wait(service().initialize());
        QVERIFY(service().enabled());
        QCOMPARE(service().getCssRulesForUrl(QStringLiteral("https://example.com/")),
                 QStringList{".ad"});
    }

    void unreadableSwitchKeepsItsValue()
    {
        // A text where a bool belongs is not taken as off, even "no"; the service stays on, as it
        // was after the reset.
        m_shell->prefs->setStringLater(QStringLiteral("ad_blocker_enabled"), QStringLiteral("no"));
        test::wait(service().initialize());
        QVERIFY(service().enabled());
    }

    void startingAgainAddsNothing()
    {
        const QStringList rules{"example.com##.ad-frame-container",
                                "www.example.com##.ad-frame-container",
                                "example.com##div[style=\"font-size: 0px;\"] a",
                                "www.example.com##iframe"};
        // Two starts make eight additions and four rules must remain: a rule whose whole text is
        // already held is not added again.
        for (int start = 0; start < 2; ++start) {
            test::wait(service().initialize());
            for (const QString &rule : rules)
                service().addTestRule(rule);
        }
        QCOMPARE(service().getAllCssRules(), rules);
        QCOMPARE(service().getCssRulesForUrl(QStringLiteral("https://www.example.com/")).size(), 4);
    }
};

VANTI_REGISTER_TEST(TestAdBlocker)
#include "tst_adblocker.moc"
