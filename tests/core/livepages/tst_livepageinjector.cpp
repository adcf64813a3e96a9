/*
 * Checks how a page's data and environment values are written into HTML as script elements. The
 * placement cases build the expected block with the injector's own scriptBlock(), so they test
 * only its position, while scripts() pins its exact text. A further case reads the values back out
 * of a finished page through assigned(), and the last one makes the JSON writer throw.
 */
#include "tests/support/TestMain.h"

#include "core/livepages/LivePageInjector.h"
#include "core/platform/Text.h"

#include <QRegularExpression>
#include <stdexcept>

using namespace vanti;

namespace {

const QString kBridge = QStringLiteral("<script>/*bridge*/</script>");

QString block(const Record &data, const Record &env)
{
    return LivePageInjector::scriptBlock(data, env, kBridge);
}

// The JSON value a script of the document assigns to `target` ("window.vantiLivePageData = "
// or "window.vanti.env = "), read back as the page's JavaScript would.
std::optional<Record> assigned(const QString &html, const QString &target)
{
    // The target has to include the equals sign and the space after it, because parsing starts
    // right behind the match.
    const qsizetype start = html.indexOf(target);
    if (start < 0)
        return std::nullopt;
    const qsizetype from = start + target.size();
    // Cutting at the first script end works only while values cannot contain one themselves. For
    // an env script ending in {"n":4}; the text handed to the parser is {"n":4}, without the
    // semicolon.
    const qsizetype end = html.indexOf(QStringLiteral(";</script>"), from);
    return json::tryParse(html.mid(from, end - from));
}

} // namespace

class TestLivePageInjector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placement_data()
    {
        // The rows trace a chain of fallbacks: before the first closing head tag, else right after
        // the first plain body tag, else at the very front. A body tag with attributes does not
        // match the second step, so that row ends at the front, and an upper-case head does not
        // match the first.
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected"); // "@" stands for the block
        QTest::newRow("two heads: before the first")
            << "<html><head></head><head></head><body></body></html>"
            << "<html><head>@</head><head></head><body></body></html>";
        QTest::newRow("exact body")
            << "<html><body><p>x</p><body></html>" << "<html><body>@<p>x</p><body></html>";
        QTest::newRow("body with attributes, no head")
            << "<body class=\"x\"><p>x</p></body>" << "@<body class=\"x\"><p>x</p></body>";
        QTest::newRow("upper-case head is not a head")
            << "<HEAD></HEAD><body></body>" << "<HEAD></HEAD><body>@</body>";
        QTest::newRow("fragment") << "<p>x</p>" << "@<p>x</p>";
        QTest::newRow("empty") << "" << "@";
    }
    void placement()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        const Record data{{"a", 1}};
        const Record env{{"k", 2}};
        expected.replace(QLatin1Char('@'), block(data, env));
        QCOMPARE(LivePageInjector::inject(html, data, env, kBridge), expected);
    }

    void scripts()
    {
        // The env script assigns only the env member of window.vanti, so an object already there
        // keeps its other members.
        QCOMPARE(block(Record{{"a", 1}}, Record::object()),
                 QStringLiteral("<script>window.vantiLivePageData = {\"a\":1};</script>"
                                "<script>window.vanti = window.vanti || {}; window.vanti.env = {};</script>") +
                     kBridge);
        QCOMPARE(block(Record::object(), Record{{"n", 4}}),
                 QStringLiteral("<script>window.vantiLivePageData = {};</script>"
                                "<script>window.vanti = window.vanti || {}; window.vanti.env = {\"n\":4};</script>") +
                     kBridge);
    }

    void valuesCannotEndTheScript()
    {
        // A key carries angle brackets too, since keys reach the script text just as values do.
        const Record data{{"text", "</script><script>alert(1)</script><!-- x"},
                          {"<key>", "<"}};
        // HTML matches end tags without regard to case, so the upper-case form would close the
        // script as well.
        const Record env{{"role", {{"name", "</SCRIPT>"}}}};
        // The page has no scripts of its own, so the three ends counted below are those of the
        // data, env and bridge scripts.
        const QString html = LivePageInjector::inject(QStringLiteral("<head></head>"), data, env, kBridge);
        // The only script ends are the injected ones, and no comment opens.
        QCOMPARE(html.count(QStringLiteral("</script>")), 3);
        QVERIFY(!html.contains(QStringLiteral("<!--")));
        QVERIFY(!html.contains(QStringLiteral("</SCRIPT>")));
        const std::optional<Record> dataRead = assigned(html, QStringLiteral("window.vantiLivePageData = "));
        const std::optional<Record> envRead = assigned(html, QStringLiteral("window.vanti.env = "));
        QVERIFY(dataRead && envRead);
        // Escaping must be undone by JSON parsing: dropping or replacing the characters would pass
        // the checks above but fail here.
        QCOMPARE(*dataRead, data);
        QCOMPARE(*envRead, env);
    }

    void failingWriterLeavesTheHtml()
    {
        const QString html = QStringLiteral("<html><head></head><body>x</body></html>");
        // This has to be set before the call. QtTest also fails the test if the expected warning
        // never arrives.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[LivePage\\] Failed to inject data: cannot encode")));
        const auto failing = [](const Record &) -> std::string {
            throw std::runtime_error("cannot encode");
        };
        // The result must equal the input exactly, so not even the bridge, which needs no
        // encoding, may be inserted.
        QCOMPARE(LivePageInjector::inject(html, Record{{"a", 1}}, Record{{"b", 2}}, kBridge, failing), html);
    }
};

VANTI_REGISTER_TEST(TestLivePageInjector)
#include "tst_livepageinjector.moc"
