/*
 * Drives the web scraping tool from JSON arguments to JSON reply, and tests the fetcher and the
 * HTML to Markdown converter beneath it on their own. Many tests route a page on a LoopbackServer,
 * call scrapeUrl() and compare the reply; those on hostile pages call HtmlToMarkdown::convert()
 * with chosen Limits and look at the reason for a refusal. The conversion runs in a child process,
 * so childProcesses() being 0 afterwards shows that it has ended. init() has to name the converter
 * program and allow local addresses before a page is scraped, and cleanup() puts the default
 * limits back.
 */
#include "tests/support/ChildProcesses.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/Waits.h"
#include "tests/support/WorkerGate.h"

#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/Bilingual.h"
#include "core/tools/HtmlToMarkdown.h"
#include "core/tools/ToolService.h"
#include "core/tools/ToolSettings.h"
#include "core/tools/WebPageFetcher.h"
#include "core/tools/WebScrapeTool.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <sys/socket.h>
#include <unistd.h>
#include <QTimer>
#include <atomic>

using namespace vanti;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {

// Works out the checksum for the end of a gzip member bit by bit, lowest bit first. The one in
// zlib's framing cannot be reused, as it is an Adler-32.
quint32 crc32(const QByteArray &data)
{
    // Starting from all ones makes leading zero bytes count, and the inversion at the end belongs
    // to the same definition. Empty data gives ~0xFFFFFFFF, which is 0.
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= quint8(ch);
        // The mask replaces a branch: with a low bit of 1, 0u - 1u is 0xFFFFFFFF and lets the
        // polynomial through; with a low bit of 0 the mask is 0 and only the shift remains.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A gzip member around the raw deflate stream that qCompress wraps in zlib framing.
QByteArray gzip(const QByteArray &data)
{
    const QByteArray zlib = qCompress(data).mid(4); // drop Qt's length prefix
    // zlib puts 2 bytes before the deflate stream and a 4-byte checksum after it, hence the 6. A
    // zlib block of 20 bytes leaves 14, taken from offset 2.
    const QByteArray deflate = zlib.mid(2, zlib.size() - 6);
    // The length is given because the header holds zero bytes: read as a plain C string it would
    // end after three bytes.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflate;
    // Appends a number with its lowest byte first, as gzip wants it: 0x01020304 becomes 04 03 02
    // 01.
    auto le32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    };
    // The order is fixed by the format: first the checksum, then the length, both of the data
    // before compression.
    le32(crc32(data));
    le32(quint32(data.size()));
    return out;
}

ScriptedReply html(const QByteArray &body, int status = 200)
{
    return ScriptedReply::text(body, status, "text/html; charset=utf-8");
}

// "site.example" resolves to the loopback test server, and that server's port counts as a
// public site; every other local address and port is refused as usual.
WebPageFetcher::Network publicTestSite(quint16 sitePort)
{
    WebPageFetcher::Network network;
    // Names other than the test site get an empty list, which the fetcher treats as a failed
    // look-up. No real name service is asked.
    network.resolve = [](const QString &host) {
        return host == QLatin1String("site.example")
                   ? QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)}
                   : QList<QHostAddress>();
    };
    network.isRefused = [sitePort](const QHostAddress &address, int port) {
        return WebPageFetcher::isLocalAddress(address) && port != sitePort;
    };
    return network;
}

// A page of formatting elements waiting to be opened again (200 distinct ones), then
// paragraphs: the parser clones every waiting element, attributes too, into each paragraph.
QByteArray clonedFormatting(qsizetype bytes)
{
    // The bold elements are never closed, so the end of the div leaves them waiting. Each needs
    // its own id, because an HTML parser keeps at most three identical formatting elements
    // waiting.
    QByteArray page = "<div>";
    for (int i = 0; i < 200; ++i)
        page += "<b id=" + QByteArray::number(i) + ">";
    page += "</div>";
    // The opening part takes 1,901 bytes and a paragraph 4. For 10 KiB that gives (10240 - 1901) /
    // 4 = 2,084 paragraphs, and with 200 clones in each some 416,800 elements. A size below the
    // opening part gives no paragraphs, and the page is then longer than asked.
    const qsizetype rounds = std::max<qsizetype>(0, (bytes - page.size()) / 4);
    return page + QByteArray("<p>x").repeated(rounds);
}

// A self-closed svg or math element, raw text holding start tags, then nested divs: the
// parser builds every div, a tree as deep as the page is long.
QByteArray afterSelfClosedForeign(const QByteArray &head, qsizetype bytes)
{
    // A div tag takes 5 bytes. With the 28-byte svg head, 20,000 bytes give 3,994 nested divs and
    // 1 MiB gives 209,709. The division rounds down, so the page can end up to 4 bytes short of
    // the size asked for.
    return head + QByteArray("<div>").repeated(std::max<qsizetype>(0, (bytes - head.size()) / 5));
}

int childProcesses()
{
    return int(test::childProcessIds().size());
}

// The one child process, if there is one.
QString childProcess()
{
    // The result is empty for no child and also for two or more, so a caller that polls goes on
    // until exactly one is there.
    const QStringList found = test::childProcessIds();
    return found.size() == 1 ? found.front() : QString();
}

} // namespace

class TestWebScrape : public QObject
{
    Q_OBJECT

    std::unique_ptr<PreferenceStore> m_prefs;
    QTemporaryDir m_dir;

    // Goes through the tool's handler, so argument checks, fetch, conversion and the building of
    // the reply are all covered. A reply that is not JSON aborts the run, since QVERIFY cannot be
    // used in a function that returns a value.
    Record scrape(const Record &arguments)
    {
        auto tool = ToolService::instance().createWebScrapingTool();
        const QString text = test::wait(tool.handler(arguments));
        auto reply = json::tryParse(text);
        if (!reply)
            qFatal("not JSON: %s", qPrintable(text));
        return *reply;
    }
    Record scrapeUrl(const QString &url) { return scrape(Record{{"url", toStd(url)}}); }

private Q_SLOTS:
    void init()
    {
        // Set before each test, so a test may leave a program behind that does not exist.
        HtmlToMarkdown::setProgram(qEnvironmentVariable("VANTI_TEST_PAGE_CONVERT"));
        m_prefs = std::make_unique<PreferenceStore>(m_dir.filePath(QStringLiteral("prefs.json")));
        PreferenceStore::setInstance(m_prefs.get());
        // The test server is on 127.0.0.1.
        m_prefs->setBoolLater(toolsettings::allowLocalAddressesKey, true);
    }
    void cleanup()
    {
        // The default limits are shared by the whole process. Without this, limits set by one test
        // would apply to the scrapes of the next ones.
        HtmlToMarkdown::setDefaultLimits(HtmlToMarkdown::Limits{});
        test::resetGlobals();
        m_prefs.reset();
    }

    void convertsPageWithTitle()
    {
        LoopbackServer server;
        // The page packs in what must be dropped or folded: tags and line breaks in the title,
        // style and script text, runs of spaces and a div of nothing but line breaks. The spaces
        // inside the code block must survive.
        server.route("GET", "/page", html(
            "<!doctype html><html><head>\n"
            "            <title> Hello <b>World</b>\n"
            "            </title><style>p{color:red}</style><script>var x = \"<p>no</p>\";</script></head>\n"
            "            <body><h1>Heading</h1><p>First   paragraph\n"
            "            with <strong>bold</strong> and <em>soft</em> words.</p>\n"
            "            <div><br><br><br><br><br></div>\n"
            "            <ul><li>one</li><li>two <a href=\"/x\">link</a></li></ul>\n"
            "            <pre><code>int  main()\n"
            "{\n"
            "}</code></pre></body></html>"));
        const Record reply = scrapeUrl(server.url(QStringLiteral("/page")));
        QVERIFY2(reply.value("success", false), json::dump(reply).c_str());
        QCOMPARE(json::getString(reply, "title"), QStringLiteral("Hello World"));
        const QString content = json::getString(reply, "content");
        // The spaces of "First   paragraph" shrink to one while "int  main()" keeps its two. The
        // link stays relative: "/x" is not resolved against the page's address.
        QCOMPARE(content, QStringLiteral("# Heading\n\nFirst paragraph with **bold** and *soft* words.\n\n"
                                         "- one\n- two [link](/x)\n\n```\nint  main()\n{\n}\n```"));
        QVERIFY(!content.contains(QLatin1String("\n\n\n")));
        // The length is that of the returned Markdown, after cleaning, and not of the HTML.
        QCOMPARE(reply["content_length"], Record(content.size()));
        QVERIFY(reply["original_html_length"].get<int>() > content.size());
        QCOMPARE(json::getString(reply, "url"), server.url(QStringLiteral("/page")));
        QVERIFY(!json::getString(reply, "timestamp").isEmpty());
        // Sorted by name, "url" would be the last key. Finding "success" there shows that the
        // reply keeps the order in which the tool wrote it.
        QCOMPARE((--reply.end()).key(), std::string("success"));

        const auto request = server.lastRequest();
        // Checked on the request as the server received it, so a header lost on the way would
        // show.
        QVERIFY(request.header("User-Agent").startsWith("Mozilla/5.0 (Windows NT 10.0"));
        QCOMPARE(request.header("Accept-Language"), QByteArray("zh-CN,zh;q=0.9,en;q=0.8"));
        QVERIFY(request.header("Accept-Encoding").contains("gzip"));
    }

    void pageWithoutTitle()
    {
        LoopbackServer server;
        server.route("GET", "/", html("<p>just text</p>"));
        const Record reply = scrapeUrl(server.url(QStringLiteral("/")));
        // A page without a title is still a success, and its title reads as empty rather than
        // being taken from the text or the address.
        QCOMPARE(json::getString(reply, "title"), QString());
        QCOMPARE(json::getString(reply, "content"), QStringLiteral("just text"));
    }

    void defaultStyleWhenNotExtracting()
    {
        LoopbackServer server;
        server.route("GET", "/", html("<ul><li><em>a</em></li></ul>"));
        const Record reply = scrape(Record{{"url", toStd(server.url(QStringLiteral("/")))},
                                           {"extract_main_content", false}});
        // This flag selects another Markdown style: "*" for bullets and "_" for emphasis, where
        // the default style writes "-" and "*".
        QCOMPARE(json::getString(reply, "content"), QStringLiteral("* _a_"));
    }

    void gzipBody()
    {
        LoopbackServer server;
        ScriptedReply reply = html(gzip("<html><head><title>Zipped</title></head><body><p>inside</p></body></html>"));
        // The header is what tells the receiver to unpack the body. Title and content can only be
        // found in the unpacked text, so both checks fail if the bytes are passed on as they came.
        reply.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        server.route("GET", "/z", reply);
        const Record result = scrapeUrl(server.url(QStringLiteral("/z")));
        QVERIFY2(result.value("success", false), json::dump(result).c_str());
        QCOMPARE(json::getString(result, "title"), QStringLiteral("Zipped"));
        QCOMPARE(json::getString(result, "content"), QStringLiteral("inside"));
    }

    void status204IsNotAPage()
    {
        LoopbackServer server;
        server.route("GET", "/", html("", 204));
        const Record reply = scrapeUrl(server.url(QStringLiteral("/")));
        // 204 counts as success in HTTP but brings no page. Its reply differs from that for a 404:
        // it has a status_code and lacks the "Web scraping failed" prefix.
        QCOMPARE(json::dump(reply),
                 std::string("{\"error\":\"HTTP request failed, status code: 204\",\"status_code\":204,\"success\":false}"));
    }

    void status404()
    {
        LoopbackServer server;
        server.route("GET", "/", html("<p>missing</p>", 404));
        const Record reply = scrapeUrl(server.url(QStringLiteral("/")));
        // An error status puts the number into the text only, and the "missing" page sent with it
        // is not converted.
        QCOMPARE(json::dump(reply), std::string("{\"error\":\"Web scraping failed: HTTP error 404\",\"success\":false}"));
    }

    void connectionError()
    {
        LoopbackServer server;
        const QString url = server.url(QStringLiteral("/"));
        ScriptedReply drop;
        drop.dropBeforeReply = true;
        server.route("GET", "/", drop);
        const Record reply = scrapeUrl(url);
        QCOMPARE(reply["success"], Record(false));
        // Only the fixed prefix is compared, as the rest of the text depends on how the network
        // error is reported.
        QVERIFY(json::getString(reply, "error").startsWith(QLatin1String("Web scraping failed: ")));
    }

    void refusedUrls_data()
    {
        QTest::addColumn<QString>("url");
        // The rows cover a wrong scheme, no scheme and no host. "httpx" shows that the scheme is
        // compared as a whole and not by its first letters.
        QTest::newRow("ftp") << "ftp://example.com/file";
        QTest::newRow("bare host") << "example.com/page";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("no host") << "http://";
        QTest::newRow("httpx") << "httpx://example.com/";
    }
    void refusedUrls()
    {
        QFETCH(QString, url);
        const Record reply = scrapeUrl(url);
        QCOMPARE(json::dump(reply),
                 std::string("{\"error\":\"Invalid URL format, please provide a valid HTTP/HTTPS URL\",\"success\":false}"));
    }

    void localAddressRefusedByDefault_data()
    {
        QTest::addColumn<QString>("path");
        // The null path stands for the test server, whose port is known only once it runs.
        QTest::newRow("loopback server") << QString();
        QTest::newRow("private") << "http://10.1.2.3/";
        QTest::newRow("link local") << "http://169.254.169.254/latest/meta-data/";
        QTest::newRow("ipv6 loopback") << "http://[::1]/";
        // A private IPv4 address written in IPv6 form has to be judged by the address inside it.
        QTest::newRow("mapped") << "http://[::ffff:192.168.1.1]/";
        QTest::newRow("localhost") << "http://localhost/";
    }
    void localAddressRefusedByDefault()
    {
        QFETCH(QString, path);
        // Undoes what init() allowed, so the tool runs with the preference unset.
        m_prefs->removeLater(toolsettings::allowLocalAddressesKey);
        LoopbackServer server;
        server.route("GET", "/", html("<p>secret</p>"));
        const QString url = path.isEmpty() ? server.url(QStringLiteral("/")) : path;
        const Record reply = scrapeUrl(url);
        QCOMPARE(reply["success"], Record(false));
        QVERIFY2(json::getString(reply, "error").startsWith(
                     QLatin1String("Web scraping failed: Access to local or private network addresses is not allowed")),
                 json::dump(reply).c_str());
        // The error alone could also come after a connection. No request at the server shows that
        // the address was refused before anything was sent, which matters for the row that points
        // to this server.
        QCOMPARE(server.requests().size(), 0);
    }

    void localAddressTable_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("local");
        QTest::newRow("public v4") << "93.184.216.34" << false;
        QTest::newRow("public v6") << "2606:2800:220:1:248:1893:25c8:1946" << false;
        QTest::newRow("loopback") << "127.0.0.2" << true;
        QTest::newRow("10/8") << "10.0.0.1" << true;
        // The range 172.16/12 ends at 172.31.255.255. This row and the next lie on either side of
        // that edge, so a mask one bit too wide or too narrow is likely to show.
        QTest::newRow("172.16/12") << "172.31.255.255" << true;
        QTest::newRow("172.32 public") << "172.32.0.1" << false;
        QTest::newRow("192.168") << "192.168.0.10" << true;
        QTest::newRow("link local") << "169.254.1.1" << true;
        QTest::newRow("multicast") << "224.0.0.251" << true;
        QTest::newRow("unspecified") << "0.0.0.0" << true;
        // Shared addresses of carrier networks, 100.64/10, are not in the classic private ranges
        // but count as local here.
        QTest::newRow("cgnat") << "100.64.0.1" << true;
        QTest::newRow("v6 loopback") << "::1" << true;
        QTest::newRow("v6 unique local") << "fd00::1" << true;
        QTest::newRow("v6 link local") << "fe80::1" << true;
        QTest::newRow("v6 multicast") << "ff02::1" << true;
        QTest::newRow("v4 mapped private") << "::ffff:10.0.0.1" << true;
    }
    void localAddressTable()
    {
        QFETCH(QString, address);
        QFETCH(bool, local);
        QCOMPARE(WebPageFetcher::isLocalAddress(QHostAddress(address)), local);
    }

    void redirectsAreFollowedAndChecked()
    {
        LoopbackServer server;
        ScriptedReply moved = html("", 302);
        // The target is relative, so the fetcher has to resolve it against the address it has just
        // asked.
        moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/final")));
        server.route("GET", "/start", moved);
        server.route("GET", "/final", html("<title>Final</title><p>arrived</p>"));
        Record reply = scrapeUrl(server.url(QStringLiteral("/start")));
        QCOMPARE(json::getString(reply, "title"), QStringLiteral("Final"));

        ScriptedReply away = html("", 301);
        away.headers.append(qMakePair(QByteArray("Location"), QByteArray("ftp://example.com/x")));
        server.route("GET", "/away", away);
        reply = scrapeUrl(server.url(QStringLiteral("/away")));
        QCOMPARE(reply["success"], Record(false));
        // The target of a redirect is held to the same rule on schemes as the first address. A
        // check of the first address alone would let "ftp" through here.
        QVERIFY2(json::getString(reply, "error").contains(QLatin1String("HTTP/HTTPS")), json::dump(reply).c_str());
    }

    void bodyOverTheCapIsRefused()
    {
        LoopbackServer server;
        // The body is 1,024 bytes past the cap. The whole page is refused, and no shortened page
        // is converted.
        server.route("GET", "/big", html(QByteArray(int(WebPageFetcher::maxBodyBytes) + 1024, 'a')));
        const Record reply = scrapeUrl(server.url(QStringLiteral("/big")));
        QCOMPARE(json::dump(reply),
                 std::string("{\"error\":\"Web scraping failed: The page is larger than 5 MB\",\"success\":false}"));
    }

    void longContentIsCutAndSaysSo()
    {
        LoopbackServer server;
        server.route("GET", "/long", html("<p>" + QByteArray(60'000, 'x') + "</p>"));
        const Record reply = scrapeUrl(server.url(QStringLiteral("/long")));
        QVERIFY2(reply.value("success", false), json::dump(reply).c_str());
        const QString content = json::getString(reply, "content");
        // The line feed directly after the run proves where the cut falls: had more been kept,
        // another "x" would stand there.
        QVERIFY(content.startsWith(QString(WebScrapeTool::maxContentLength, QLatin1Char('x')) + QLatin1Char('\n')));
        QVERIFY(content.endsWith(QLatin1String("[Content truncated to the first 50000 characters]")));
        QCOMPARE(reply["truncated"], Record(true));
        // The length includes the note about the cut, so it is greater than maxContentLength.
        QCOMPARE(reply["content_length"], Record(content.size()));
    }

    void wrongArgumentTypes_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::newRow("url number") << QByteArray("{\"url\":5}");
        QTest::newRow("no url") << QByteArray("{}");
        // A number written as text is not converted: "9" is a wrong type and fails the call before
        // the page matters.
        QTest::newRow("timeout text") << QByteArray("{\"url\":\"http://example.com\",\"timeout\":\"9\"}");
    }
    void wrongArgumentTypes()
    {
        QFETCH(QByteArray, arguments);
        // The rows have to be valid JSON, as the result of the parse is used without a check. The
        // errors under test are about types and not syntax.
        const Record reply = scrape(*json::tryParse(arguments));
        QCOMPARE(reply["success"], Record(false));
        QVERIFY(json::getString(reply, "error").startsWith(QLatin1String("Web scraping failed: ")));
    }

    void cleanMarkdownRules_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("cleaned");
        // Five and three line feeds both become two and a pair stays a pair, while the spaces and
        // line feeds at both ends go.
        QTest::newRow("runs of line feeds") << QStringLiteral("  a\n\n\n\n\nb\n\n\nc\n\nd  \n")
                                            << QStringLiteral("a\n\nb\n\nc\n\nd");
        // The blank lines of code are the page's: a fence keeps them, whatever its length or
        // indentation (in a list item), up to the fence that closes it.
        QTest::newRow("code keeps its blank lines")
            << QStringLiteral("a\n\n\n\n```py\nx = 1\n\n\n\ny = 2\n```\n\n\n\nb")
            << QStringLiteral("a\n\n```py\nx = 1\n\n\n\ny = 2\n```\n\nb");
        // Three backticks cannot close a fence of four, so they are code here and the blank lines
        // between them stay. After the four at the end, folding starts again: the four line feeds
        // before "c" become two.
        QTest::newRow("a longer fence holds a shorter one")
            << QStringLiteral("````\n```\n\n\n\n```\n````\n\n\n\nc")
            << QStringLiteral("````\n```\n\n\n\n```\n````\n\nc");
        // The fence uses another character and stands three spaces in. Both the opening and the
        // closing must be recognised there, or the blank lines between "p" and "q" would be
        // folded.
        QTest::newRow("tildes, indented in a list item")
            << QStringLiteral("- item\n\n   ~~~\n   p\n\n\n\n   q\n   ~~~\n\n\n\nd")
            << QStringLiteral("- item\n\n   ~~~\n   p\n\n\n\n   q\n   ~~~\n\nd");
        // Backticks with another backtick after them on the line are a code span, no fence.
        QTest::newRow("a code span is no fence")
            << QStringLiteral("```a``` b\n\n\n\nc") << QStringLiteral("```a``` b\n\nc");
    }
    void cleanMarkdownRules()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, cleaned);
        QCOMPARE(WebScrapeTool::cleanMarkdown(markdown), cleaned);
    }

    void titleRules()
    {
        // The tag may be in capitals and carry attributes. Inner tags are removed, the space
        // around the text is trimmed, and the first title wins over the second.
        QCOMPARE(WebScrapeTool::extractTitle(QStringLiteral("<TITLE lang=en>\n A <i>b</i> </title><title>2</title>")),
                 QStringLiteral("A b"));
    }

    void hostilePagesFinishWithinTheTimeout_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("expectText");
        // A million tags of 5 bytes are 5 million bytes of nesting, with the text at the very
        // bottom: a walk that calls itself for each level would need a million frames.
        QTest::newRow("a million nested divs")
            << QByteArray("<html><body>") + QByteArray("<div>").repeated(1'000'000) + "deep text"
            << "deep text";
        QTest::newRow("5 MB on one line")
            << QByteArray("<p>") + QByteArray(5'000'000, 'w') + "</p>" << "wwww";
        QTest::newRow("a million titles") << QByteArray("<title>").repeated(700'000) << "";
        QTest::newRow("nested bold") << QByteArray("<b>").repeated(1'000'000) + "bold end"
                                     << "bold end";
    }
    void hostilePagesFinishWithinTheTimeout()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, expectText);
        LoopbackServer server;
        server.route("GET", "/hostile", html(page));
        // The UI thread keeps running while the page is converted.
        int ticks = 0;
        // The timer runs on the thread that waits for the reply. If the conversion were done on
        // that thread without a break, it would hold the timer up.
        QTimer ui;
        connect(&ui, &QTimer::timeout, this, [&] { ++ticks; });
        ui.start(1);
        const Record reply =
            scrape(Record{{"url", toStd(server.url(QStringLiteral("/hostile")))}, {"timeout", 15}});
        ui.stop();
        QVERIFY(ticks > 0);
        // Both outcomes pass, because a fast machine may finish a page that a slow one has to give
        // up. A failure must carry the tool's own prefix, and a success must hold the page's text.
        if (reply.value("success", false)) {
            // The message is cut to 300 characters, since the content alone may have tens of
            // thousands.
            QVERIFY2(json::getString(reply, "content").contains(expectText), json::dump(reply).substr(0, 300).c_str());
        } else {
            // Or a clear error within its time.
            QVERIFY2(json::getString(reply, "error").startsWith(QLatin1String("Web scraping failed: ")),
                     json::dump(reply).c_str());
        }
    }

    void deepNestingConvertsAndIsCancellable()
    {
        // The text after the closed divs checks that a walk 5,000 levels down also comes back up:
        // "after" stands outside the nesting and must not be lost with it.
        const QString deep = QStringLiteral("<div>").repeated(5'000) + QStringLiteral("core") +
                             QStringLiteral("</div>").repeated(5'000) + QStringLiteral("<p>after</p>");
        const QString md = HtmlToMarkdown::convert(deep, HtmlToMarkdown::mainContentStyle());
        QVERIFY2(md.contains(QLatin1String("core")), qPrintable(md.left(200)));
        QVERIFY2(md.contains(QLatin1String("after")), qPrintable(md.right(200)));
        // The flag is already set when the conversion starts. It must end with Cancelled, neither
        // with a result nor with a refusal, so that callers can tell the cases apart.
        std::atomic<bool> cancel{true};
        QVERIFY_THROWS_EXCEPTION(HtmlToMarkdown::Cancelled,
                                 HtmlToMarkdown::convert(deep, HtmlToMarkdown::mainContentStyle(), &cancel));
    }

    // Each shape below once passed a scan that predicted the parser's tree, and took the parser
    // minutes or gigabytes. Now the parse itself is bounded: each converts or is refused, within
    // the parse's memory and nodes, and the writer walks the tree (thousands deep) on a thread
    // whose stack would not hold a recursive walk.
    void hostileShapesStayWithinTheBounds_data()
    {
        QTest::addColumn<QByteArray>("page");
        // With one div per round this gives a tree about 4,000 levels deep.
        const int n = 4000;
        QTest::newRow("nested divs") << QByteArray("<div>").repeated(n);
        // No "x" is open, so the parser ignores the end tag and the divs go on nesting. Counting
        // end tags as closings would see no depth at all.
        QTest::newRow("ignored end tags between") << QByteArray("<div></x>").repeated(n);
        // The search for the open "x" stops at the div, so the end tag closes nothing and both
        // elements stay open.
        QTest::newRow("end tag the parser stops at") << QByteArray("<x><div></x>").repeated(n);
        // In HTML the slash has no effect on a div, so each one stays open.
        QTest::newRow("self-closing syntax") << QByteArray("<div/>").repeated(n);
        // Inside svg a style element holds markup and not raw text, so these divs are real tags.
        QTest::newRow("raw text in svg") << "<svg><style>" + QByteArray("<div>").repeated(n);
        // Inside a script the end tags are plain text. Each round leaves one div open, although it
        // seems to close two.
        QTest::newRow("end tags inside a script")
            << QByteArray("<div><script></div></div></script>").repeated(n);
        // "<!-->" is already a whole comment, so the div after it is a real tag and not part of
        // the comment.
        QTest::newRow("abrupt comments") << QByteArray("<!--><div>").repeated(n);
        QTest::newRow("comment closed with --!>") << QByteArray("<!-- x --!><div>").repeated(n);
        // The ">" in quotes belongs to the title and does not end the tag.
        QTest::newRow("quoted >") << QByteArray("<div title='>'>").repeated(n);
        QTest::newRow("formatting") << QByteArray("<b><i><a>").repeated(n);
        QTest::newRow("lists") << QByteArray("<li><ul>").repeated(n);
        QTest::newRow("tables") << QByteArray("<table><tr><td>").repeated(n);
        QTest::newRow("breakout from svg") << QByteArray("<svg><font color=red><span>").repeated(n);
        QTest::newRow("mathml text") << QByteArray("<math><mi><div>").repeated(n);
        QTest::newRow("unclosed paragraphs and buttons") << QByteArray("<p><button>").repeated(n);
        QTest::newRow("rows") << "<table>" + QByteArray("<tr><td><table>").repeated(n);
        QTest::newRow("rows without a table") << QByteArray("<tr><td>").repeated(n);
        QTest::newRow("ruby text without ruby") << QByteArray("<rt>").repeated(n);
        QTest::newRow("ruby") << QByteArray("<ruby><rb>").repeated(n);
        QTest::newRow("options") << "<select>" + QByteArray("<optgroup><option>").repeated(n);
        QTest::newRow("headings") << QByteArray("<h1><h2><div>").repeated(n);
        QTest::newRow("definition lists") << QByteArray("<dl><dt><dd>").repeated(n);
        QTest::newRow("list items in divs") << QByteArray("<li><div>").repeated(n);
        QTest::newRow("paragraph in button") << QByteArray("<button><p><div>").repeated(n);
        // Only the paragraph ends are repeated, 40 times. The 200 bold elements are opened once,
        // with differing ids so that none is dropped as a duplicate.
        QTest::newRow("reopened formatting")
            << QByteArray("<p>") + [] {
                   QByteArray b;
                   for (int i = 0; i < 200; ++i)
                       b += "<b id=" + QByteArray::number(i) + ">";
                   return b;
               }() + QByteArray("</p>x<p>").repeated(40);
        // The parser keeps formatting elements that an end tag of another closed, and opens
        // them again at the next text, each round a level deeper.
        const auto rounds = [](const char *round, int count) -> QByteArray {
            QByteArray page;
            for (int i = 0; i < count; ++i)
                page += QByteArray(round).replace("$", QByteArray::number(i));
            return page + "x";
        };
        QTest::newRow("formatting opened again after the block that closed it") << [] {
            QByteArray round = "<div>";
            for (int i = 0; i < 63; ++i)
                round += "<b id=" + QByteArray::number(i) + ">";
            // Here the whole round is repeated, start tags included, because the sum is wrapped
            // before repeated() is called. That is 63 * 40 = 2,520 bold start tags.
            return QByteArray(round + "</div>x").repeated(40);
        }();
        QTest::newRow("formatting waiting through blocks without text")
            << rounds("<div><b id=$></div>", 1000);
        QTest::newRow("formatting closed by the paragraph a block ends")
            << rounds("<p><i id=$><div>x</div>", 1000);
        QTest::newRow("end tag of formatting while one of its name waits")
            << rounds("<b id=a$><span><p><b id=b$>x</p></b>", n);
        // Shapes where the parser keeps elements that the count let go before.
        QTest::newRow("font without colour inside svg") << rounds("<svg><font id=$>x<title>", n);
        QTest::newRow("html and void names inside math") << rounds("<math><html><input>", n);
        QTest::newRow("title inside math") << rounds("<math><td><title><form><th>", n);
        QTest::newRow("void tag leaving math") << rounds("<dd><math><img><marquee>", n);
        QTest::newRow("rows outside a table") << rounds("<x><tr>", n);
        QTest::newRow("option groups outside a select") << rounds("<optgroup>", n);
        QTest::newRow("headings of another level") << rounds("</h1><ruby></h2><h2>", n);
        QTest::newRow("end tag stopped by a special element")
            << rounds("<noscript><div></noscript>", n);
        QTest::newRow("math names outside math") << rounds("<mi><dd><li></mi>", n);
        QTest::newRow("rule closing a paragraph") << rounds("<hr><noscript><p>", n);
        QTest::newRow("form ended around open elements") << rounds("<form><div></form>", n);
        QTest::newRow("framesets") << rounds("<frameset><textarea>x", n);
        QTest::newRow("frameset ignoring end tags") << rounds("<address><frameset></address>", n);
        QTest::newRow("style ignored in a select") << rounds("<select><style></select><div>", n);
        QTest::newRow("columns in a template") << rounds("<template><col><plaintext>", 1000);
        QTest::newRow("list items closing a paragraph") << rounds("<p><dd><li>", n);
        QTest::newRow("names the parser does not know") << rounds("<search></x><x>", n);
        QTest::newRow("cells in a template's body") << rounds("<template><div><td><svg>", n);
        QTest::newRow("void tag where svg holds html")
            << rounds("<summary><desc><area><mtext><svg>", n);
        QTest::newRow("cell end tag inside svg") << rounds("</td><svg><td><desc><mglyph>", n);
        QTest::newRow("ruby text closing a list item") << rounds("<ruby><dd><rt>", n);
        QTest::newRow("svg element named as an html boundary")
            << rounds("<b></ul><ul><svg><marquee></ul>", n);
        QTest::newRow("links around math text")
            << rounds("<main><a><dialog><mtext></param><a><html><math><param>", n);
        QTest::newRow("list items through main") << rounds("<rp><ruby></dd><dd><main><dt>", n);
        QTest::newRow("formatting adopted around a block")
            << rounds("<area></font><svg><mtext><em><font color=red><tt><div><math>", n);
        QTest::newRow("cell in a template's body in a table")
            << rounds("<table><template><option><td><menu><dd><search><noscript>", n);
        // An end tag may carry attributes, which the parser ignores, so this one still closes the
        // element before it.
        QTest::newRow("end tag with attributes in math")
            << rounds("<font color=red><math><dialog><annotation-xml encoding=text/html>"
                      "</annotation-xml encoding=text/html><marquee>",
                      n);
        // A page of 4 KiB holds 548 paragraphs, and with 200 clones in each about 109,600 elements
        // grow out of it.
        QTest::newRow("cloned formatting") << clonedFormatting(4 * 1024);
        QTest::newRow("self-closed svg") << afterSelfClosedForeign("<svg/><xmp><b><iframe></xmp>", 20'000);
        QTest::newRow("self-closed math")
            << afterSelfClosedForeign("<math/><noframes><ruby><iframe></noframes>", 20'000);
        QTest::newRow("mixed nesting")
            << QByteArray("<div><b><blockquote><ul><li><i><a href=x><table><tr><td><h2><pre>y").repeated(600);
    }
    void hostileShapesStayWithinTheBounds()
    {
        QFETCH(QByteArray, page);
        // These are the limits as they are built in, unchanged, so the shapes are measured against
        // what a plain conversion gets.
        const HtmlToMarkdown::Limits limits;
        QString markdown;
        // Being converted and being refused both pass. No cancel flag is given, so these are the
        // two outcomes to expect.
        try {
            markdown = HtmlToMarkdown::convert(QString::fromUtf8(page),
                                               HtmlToMarkdown::mainContentStyle(), nullptr, limits);
        } catch (const HtmlToMarkdown::Refused &refused) {
            // Refused by a bound, never by a fault of the converter.
            QVERIFY2(refused.reason() != HtmlToMarkdown::Reason::Failed &&
                         refused.reason() != HtmlToMarkdown::Reason::NoProgram,
                     qPrintable(refused.message()));
            QVERIFY(refused.message().startsWith(QLatin1String("The page is too complex: ")));
        }
        // This matters after a conversion. After a refusal the Markdown is still empty and the
        // check passes by itself.
        QVERIFY2(markdown.size() <= limits.maxOutputChars, qPrintable(QString::number(markdown.size())));
        // There is no waiting here: the converter must be gone by the time convert() returns or
        // throws.
        QCOMPARE(childProcesses(), 0);
    }

    // A page past a bound is refused by that bound, measured by its own measure, and the refusal
    // says which. Each row's page can meet one bound only: the others are out of its reach.
    // (Before, these pages were parsed in a copy of the app bounded by an absolute 1.2 s: on a
    // busy machine the clones met the time before the memory.)
    void pagesPastABoundAreRefused_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<qint64>("maxParseBytes");
        QTest::addColumn<qint64>("maxNodes");
        QTest::addColumn<qint64>("cpuSeconds");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("message");
        const HtmlToMarkdown::Limits defaults;
        const qint64 hour = 3600; // a time no row meets
        // The reasons travel as int, so the test table needs no meta type for the enum.
        const int overParseMemory = int(HtmlToMarkdown::Reason::OverParseMemory);
        // The bound is given in bytes and reported in MB: 16 * 1024 * 1024 must read as "16 MB".
        // The node bound stays at its default, and an hour of processor time keeps the clock out
        // of it.
        QTest::newRow("cloned formatting, memory")
            << clonedFormatting(10 * 1024) << qint64(16 * 1024 * 1024) << defaults.maxNodes << hour
            << overParseMemory << "parsing it needs more than 16 MB of memory";
        // The same page with the roles swapped: its 416,800 or so elements pass 20,000 long before
        // it is fully parsed, while the memory bound stays at its default.
        QTest::newRow("cloned formatting, nodes")
            << clonedFormatting(10 * 1024) << defaults.maxParseBytes << qint64(20'000) << hour
            << int(HtmlToMarkdown::Reason::OverNodes) << "it has more than 20000 elements and texts";
        // The largest page the fetcher lets through, against the default memory bound, which the
        // message has to state as 160 MB.
        QTest::newRow("cloned formatting at the fetch limit")
            << clonedFormatting(WebPageFetcher::maxBodyBytes) << defaults.maxParseBytes
            << defaults.maxNodes << hour << overParseMemory
            << "parsing it needs more than 160 MB of memory";
        // Hours of parsing in a tree that never nears the memory or node bounds: the CPU time
        // runs out on any machine.
        const int overTime = int(HtmlToMarkdown::Reason::OverTime);
        // 1 MiB makes 209,709 nested divs after the head. The bound is one second, so the test
        // itself stays short.
        QTest::newRow("self-closed svg")
            << afterSelfClosedForeign("<svg/><xmp><b><iframe></xmp>", 1024 * 1024)
            << defaults.maxParseBytes << defaults.maxNodes << qint64(1) << overTime
            << "converting it takes more than 1 s of processor time";
        QTest::newRow("self-closed math")
            << afterSelfClosedForeign("<math/><noframes><ruby><iframe></noframes>", 1024 * 1024)
            << defaults.maxParseBytes << defaults.maxNodes << qint64(1) << overTime
            << "converting it takes more than 1 s of processor time";
    }
    void pagesPastABoundAreRefused()
    {
        QFETCH(QByteArray, page);
        QFETCH(qint64, maxParseBytes);
        QFETCH(qint64, maxNodes);
        QFETCH(qint64, cpuSeconds);
        QFETCH(int, reason);
        QFETCH(QString, message);
        HtmlToMarkdown::Limits limits;
        limits.maxParseBytes = maxParseBytes;
        limits.maxNodes = maxNodes;
        limits.cpuBaseSeconds = cpuSeconds;
        // Without the share that grows with the page, the bound is exactly the row's seconds.
        // Otherwise the "1 s" in the messages would not hold for pages of 1 MiB.
        limits.cpuSecondsPerMb = 0;
        try {
            HtmlToMarkdown::convert(QString::fromUtf8(page), HtmlToMarkdown::mainContentStyle(),
                                    nullptr, limits);
            QFAIL("converted");
        } catch (const HtmlToMarkdown::Refused &refused) {
            // The reason is checked on its own and not just through the text, since callers can
            // branch on it while the text is for the user.
            QCOMPARE(int(refused.reason()), reason);
            QCOMPARE(refused.message(), QLatin1String("The page is too complex: ") + message);
        }
        QCOMPARE(childProcesses(), 0);
    }

    // The converter's CPU time grows with the page: honest pages take about linear time, and
    // the largest (5 MB) met an absolute bound of 1.2 s on a busy machine. Each page here would
    // take hours; the kernel stops the program at its bound, after at least that much CPU time,
    // whatever the machine's speed.
    void timeBoundGrowsWithThePage_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("1 MB: 1 s + 1 s") << qint64(1024 * 1024) << qint64(2);
        QTest::newRow("2 MB: 1 s + 2 s") << qint64(2 * 1024 * 1024) << qint64(3);
    }
    void timeBoundGrowsWithThePage()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, seconds);
        HtmlToMarkdown::Limits limits;
        // The bound is the base plus the rate times the size: for the page of 2 MiB that is 1 + 1
        // * 2 = 3 seconds.
        limits.cpuBaseSeconds = 1;
        limits.cpuSecondsPerMb = 1;
        // Rounding leaves the first page at 1,048,573 bytes, 3 short of 1 MiB, yet 2 seconds are
        // expected. The part for the size must therefore not be rounded down to whole megabytes.
        const QByteArray page = afterSelfClosedForeign("<svg/><xmp><b><iframe></xmp>", bytes);
        // Passed as a pointer because a refused conversion throws and returns nothing, and the
        // figures are needed in that very case. For a bound of 2 s, cpuMs has to be above 1500.
        HtmlToMarkdown::Figures figures;
        try {
            HtmlToMarkdown::convert(QString::fromUtf8(page), HtmlToMarkdown::mainContentStyle(),
                                    nullptr, limits, &figures);
            QFAIL("converted");
        } catch (const HtmlToMarkdown::Refused &refused) {
            QCOMPARE(int(refused.reason()), int(HtmlToMarkdown::Reason::OverTime));
            QVERIFY2(refused.message().contains(QStringLiteral("more than %1 s").arg(seconds)),
                     qPrintable(refused.message()));
        }
        // (Past the second before it: the CPU time a process is told it took is the kernel's
        // estimate of its own, a few milliseconds off.)
        QVERIFY2(figures.cpuMs > seconds * 1000 - 500, qPrintable(QString::number(figures.cpuMs)));
    }

    // The writer stops at its bound of characters: what it wrote until then is the result.
    void outputStopsAtItsBound()
    {
        const QString page =
            QStringLiteral("<h2>heading</h2><p>text <b>bold</b> and more</p>").repeated(2000);
        const QString whole = HtmlToMarkdown::convert(page, HtmlToMarkdown::mainContentStyle());
        // Makes sure that the bound of 1,000 characters really cuts something. If the whole text
        // were shorter, the checks below would prove little.
        QVERIFY(whole.size() > 20'000);
        HtmlToMarkdown::Limits limits;
        limits.maxOutputChars = 1000;
        const QString cut =
            HtmlToMarkdown::convert(page, HtmlToMarkdown::mainContentStyle(), nullptr, limits);
        // Text moved into an element's Markdown counts again: the cut comes before the bound.
        QVERIFY2(cut.size() <= 1000 && cut.size() >= 500, qPrintable(QString::number(cut.size())));
        // The cut text has to be the start of the full one, so stopping early must not change what
        // was already written. The lower limit of 500 above catches a writer that stops far too
        // soon.
        QVERIFY(whole.startsWith(cut));
    }

    // A template's content, scripts, styles and the like are left out at any depth. Below the
    // writer's depth a subtree's text is taken whole, and a template's text leaked there.
    void leftOutElementsAtAnyDepth_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<QByteArray>("hidden");
        // One depth lies within the writer's own depth and the other below it, so both ways of
        // taking text are covered. Six elements at two depths make 12 rows.
        for (const int depth : {3, 600}) {
            for (const char *hidden :
                 {"<template>SECRET</template>", "<template><p>SECRET</p></template>",
                  "<script>SECRET</script>", "<style>SECRET</style>", "<noscript>SECRET</noscript>",
                  "<title>SECRET</title>"}) {
                QTest::addRow("%s at depth %d", hidden, depth) << depth << QByteArray(hidden);
            }
        }
    }
    void leftOutElementsAtAnyDepth()
    {
        QFETCH(int, depth);
        QFETCH(QByteArray, hidden);
        // Nothing is closed, so the hidden element and "visible" share the innermost div. Leaving
        // out too much would lose the word, and leaving out too little would add SECRET.
        const QByteArray page = "<body>" + QByteArray("<div>").repeated(depth) + hidden + "visible";
        const QString md =
            HtmlToMarkdown::convert(QString::fromUtf8(page), HtmlToMarkdown::mainContentStyle());
        QCOMPARE(md.trimmed(), QStringLiteral("visible"));
    }

    // The conversion is the program's, parse and writer: without it nothing is converted here,
    // and the user is told.
    void withoutTheConverterNothingIsConverted_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("error");
        QTest::newRow("en") << false << "Web scraping failed: The page converter could not be started";
        QTest::newRow("zh") << true << "网页抓取失败: 无法启动网页转换程序";
    }
    void withoutTheConverterNothingIsConverted()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, error);
        T::setChinese(chinese);
        // A guard, because a failing check returns from the test at once and would otherwise leave
        // the language switched.
        const auto english = qScopeGuard([] { T::setChinese(false); });
        // The path lies in the test's own directory, where no such file is made. The page is still
        // fetched, so the error comes from the step after it.
        HtmlToMarkdown::setProgram(m_dir.filePath(QStringLiteral("no-such-program")));
        LoopbackServer server;
        server.route("GET", "/", html("<p>text</p>"));
        const Record reply = scrapeUrl(server.url(QStringLiteral("/")));
        QCOMPARE(reply["success"], Record(false));
        QCOMPARE(json::getString(reply, "error"), error);
    }

    // The converter is a program of its own, not a copy of the app: it holds none of the app's
    // descriptors (files, sockets) or its environment, whether or not they were opened to be
    // closed on exec.
    void converterHoldsNothingOfTheApp()
    {
        QFile kept(m_dir.filePath(QStringLiteral("kept-open")));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        // A duplicate made by dup() lacks the close-on-exec flag even if the original has it. It
        // would reach the converter unless whoever starts that program closes it.
        const int inheritable = ::dup(kept.handle()); // no close-on-exec
        int sockets[2] = {-1, -1};
        // The pair is made without close-on-exec as well, so both ends could be inherited.
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        // Set before the worker starts, since a process gets its environment when it is started.
        qputenv("VANTI_TEST_SECRET", "sk-not-for-the-converter");
        const auto release = qScopeGuard([&] {
            ::close(inheritable);
            ::close(sockets[0]);
            ::close(sockets[1]);
            qunsetenv("VANTI_TEST_SECRET");
        });
        const QString page = QString::fromLatin1(
            afterSelfClosedForeign("<svg/><xmp><b><iframe></xmp>", 1024 * 1024));
        HtmlToMarkdown::Limits limits;
        limits.cpuBaseSeconds = 24 * 3600; // only the cancel ends it
        std::atomic<bool> cancel{false};
        std::atomic<int> outcome{-1};
        // convert() blocks until the conversion ends, so it runs on a thread of its own while the
        // test looks at the child. The outcome stays -1 as long as it runs.
        QThread *worker = QThread::create([&] {
            try {
                HtmlToMarkdown::convert(page, HtmlToMarkdown::mainContentStyle(), &cancel, limits);
                outcome = 0;
            } catch (const HtmlToMarkdown::Cancelled &) {
                outcome = 1;
            } catch (const HtmlToMarkdown::Refused &) {
                outcome = 2;
            }
        });
        // The worker uses the page, the limits and both atomics by reference. This guard is
        // declared after them and so runs before they go, and before the descriptors are closed.
        // Setting the flag first keeps wait() from lasting a day when a check fails.
        const auto stop = qScopeGuard([&] {
            cancel = true;
            worker->wait();
            delete worker;
        });
        worker->start();
        // The link in /proc gives the resolved path, so the expected one is resolved too before
        // they are compared.
        const QString program = QFileInfo(qEnvironmentVariable("VANTI_TEST_PAGE_CONVERT")).canonicalFilePath();
        QString child;
        // The converter once it runs its own executable (not the app's, as a copy would).
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Between its start and its exec a child still shows the executable of the app.
                // The poll goes on through that moment, and also while there is no child yet.
                child = childProcess();
                return !child.isEmpty() &&
                       QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).canonicalFilePath() ==
                           program;
            }(),
            vanti::test::kWaitMs);
        // This directory holds one link for each open descriptor, named by its number. It exists
        // only while the process does, so the looking is done before the cancel.
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(child));
        // The System filter is needed because links to pipes and sockets lead to no file, and QDir
        // would leave them out otherwise.
        const QStringList open = fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        for (const QString &fd : open) {
            const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
            QVERIFY2(!target.startsWith(QLatin1String("socket:")), qPrintable(fd + u' ' + target));
            QVERIFY2(target != QFileInfo(kept.fileName()).canonicalFilePath(), qPrintable(target));
        }
        // The duplicate and the two socket ends could survive an exec. Added to just a standard
        // input and output they would make 5 and break this limit.
        QVERIFY2(open.size() <= 4, qPrintable(open.join(u' ')));
        QFile environment(QStringLiteral("/proc/%1/environ").arg(child));
        QVERIFY(environment.open(QIODevice::ReadOnly));
        QVERIFY(!environment.readAll().contains("VANTI_TEST_SECRET"));
        // The conversion must still be under way here. Had the child ended earlier, the lists read
        // above could have been empty and proved nothing.
        QCOMPARE(outcome.load(), -1);
        cancel = true;
        QTRY_COMPARE_WITH_TIMEOUT(outcome.load(), 1, vanti::test::kWaitMs);
        QCOMPARE(childProcesses(), 0);
    }

    void tooComplexPageIsRefusedWithAClearError_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("error");
        QTest::newRow("en") << false
                            << "Web scraping failed: The page is too complex: parsing it needs more "
                               "than 160 MB of memory";
        QTest::newRow("zh") << true << "网页抓取失败: 网页结构过于复杂，解析所需内存超过 160 MB";
    }
    void tooComplexPageIsRefusedWithAClearError()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, error);
        T::setChinese(chinese);
        const auto english = qScopeGuard([] { T::setChinese(false); });
        // Only the parse's memory is within the page's reach.
        HtmlToMarkdown::Limits memoryOnly;
        memoryOnly.cpuBaseSeconds = 3600;
        // The tool offers no argument for limits, so the test changes the process-wide defaults.
        // cleanup() puts them back.
        HtmlToMarkdown::setDefaultLimits(memoryOnly);
        LoopbackServer server;
        // 40 KiB hold 9,764 paragraphs, which with 200 clones each means nearly two million
        // elements from a small download.
        server.route("GET", "/clones", html(clonedFormatting(40 * 1024)));
        // The page is refused by its memory bound, which a busy machine reaches later: the
        // tool's longest time-out only bounds a hang (its default one raced the parse).
        const Record reply =
            scrape(Record{{"url", toStd(server.url(QStringLiteral("/clones")))},
                          {"timeout", WebScrapeTool::maxTimeoutSeconds}});
        QCOMPARE(reply["success"], Record(false));
        QCOMPARE(json::getString(reply, "error"), error);
    }

    // A cancelled conversion ends its parse: the parser's process is gone when the conversion
    // returns, though the page would have kept it busy for hours.
    void cancelEndsTheParse()
    {
        const QString page = QString::fromLatin1(
            afterSelfClosedForeign("<svg/><xmp><b><iframe></xmp>", 1024 * 1024));
        HtmlToMarkdown::Limits limits;
        limits.cpuBaseSeconds = 24 * 3600; // only the cancel ends it
        std::atomic<bool> cancel{false};
        std::atomic<int> outcome{-1}; // 0 converted, 1 cancelled, 2 refused
        QThread *worker = QThread::create([&] {
            try {
                HtmlToMarkdown::convert(page, HtmlToMarkdown::mainContentStyle(), &cancel, limits);
                outcome = 0;
            } catch (const HtmlToMarkdown::Cancelled &) {
                outcome = 1;
            } catch (const HtmlToMarkdown::Refused &) {
                outcome = 2;
            }
        });
        // Ends the worker on every way out of the test, a failed check included. Deleting a thread
        // that still runs would crash, so the flag is set and the end awaited first.
        const auto stop = qScopeGuard([&] {
            cancel = true;
            worker->wait();
            delete worker;
        });
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(childProcesses() > 0, 20'000); // the parse is under way
        // Shows that the cancel is what ends the conversion: until then it has neither finished
        // nor been refused.
        QCOMPARE(outcome.load(), -1);
        cancel = true;
        QTRY_COMPARE_WITH_TIMEOUT(outcome.load(), 1, 20'000);
        // Checked once and without a retry, so convert() must have waited for the process to end
        // before it threw Cancelled.
        QCOMPARE(childProcesses(), 0);
    }

    // Formatting that the parser opens again, as ordinary pages have it (unclosed in cells,
    // across paragraphs, links and emphasis in list items), and rows in templates: hundreds of
    // rounds convert, every round's text kept.
    void looseMarkupConvertsWhole_data()
    {
        QTest::addColumn<QByteArray>("round");
        QTest::newRow("unclosed in cells")
            << QByteArray("<table><tr><td><font color=red>a</td><td><b>b</td></tr></table>");
        QTest::newRow("bold across a paragraph's end") << QByteArray("<p><b>bold</p>text</b>");
        QTest::newRow("links closed by paragraphs") << QByteArray("<p><a href=$>link</p>");
        QTest::newRow("paragraphs inside bold") << QByteArray("<p><b>x<p>y</b>");
        QTest::newRow("italic across blocks") << QByteArray("<div><i>x</div><div>y</i></div>");
        QTest::newRow("list items") << QByteArray("<ul><li><a href=$>x<li><em>y</ul>");
        QTest::newRow("font across paragraphs") << QByteArray("<p><font face=x>a<p>b");
        QTest::newRow("misnested") << QByteArray("<b><i>x</b>y</i>");
        QTest::newRow("bold around a block") << QByteArray("<b><div>x</b>y</div>");
        // What stands in the template is not part of the page's text, so "x" is the only word
        // expected from each round.
        QTest::newRow("rows in a template")
            << QByteArray("<template><tr><td>a</td></tr></template><p>x</p>");
    }
    void looseMarkupConvertsWhole()
    {
        QFETCH(QByteArray, round);
        QByteArray page;
        // "$" gives the links of each round their own address, so they are not identical to the
        // parser and go on waiting side by side.
        for (int i = 0; i < 300; ++i)
            page += QByteArray(round).replace("$", QByteArray::number(i));
        const QString md = HtmlToMarkdown::convert(QString::fromUtf8(page), HtmlToMarkdown::mainContentStyle());
        // The words of a round's text, each written once per round (or more).
        QString words = QString::fromUtf8(round);
        static const QRegularExpression templates(QStringLiteral("<template>.*</template>"));
        static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
        // The order counts: with the tags removed first, the template could no longer be found and
        // its "a" would be expected in the result. From "<p><b>x<p>y</b>" the words "x" and "y"
        // remain.
        words.replace(templates, QStringLiteral(" ")).replace(tags, QStringLiteral(" "));
        // At least 300, because count() finds the word inside other text as well, and a short one
        // such as "a" may turn up more often.
        for (const QString &word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            QVERIFY2(md.count(word) >= 300, qPrintable(word + QLatin1String(": ") + md.left(300)));
    }

    void redirectToALocalAddressIsRefused()
    {
        // "site.example" stands for a public site: it resolves to the test server, whose port
        // counts as public here. Its redirect to a service on this machine is refused.
        LoopbackServer site;
        LoopbackServer secret;
        secret.route("GET", "/admin", html("<p>internal</p>"));
        ScriptedReply moved = html("", 302);
        // The target is a full address on the second server. It is loopback with another port,
        // which publicTestSite() refuses.
        moved.headers.append(qMakePair(QByteArray("Location"),
                                       secret.url(QStringLiteral("/admin")).toUtf8()));
        site.route("GET", "/start", moved);
        WebPageFetcher fetcher(publicTestSite(site.port()));
        const QUrl start(QStringLiteral("http://site.example:%1/start").arg(site.port()));
        const WebPageFetcher::Result result = test::wait(fetcher.fetch(start, 5, false));
        QCOMPARE(int(result.kind), int(WebPageFetcher::Result::Kind::Refused));
        QVERIFY2(result.message.contains(QLatin1String("not allowed")), qPrintable(result.message));
        // The site was asked once, for the redirect itself, and the other server never: the target
        // is checked before a connection is made.
        QCOMPARE(site.requests().size(), 1);
        QCOMPARE(secret.requests().size(), 0);
    }

    void connectionGoesToTheCheckedAddress()
    {
        // The name resolves once, for the check; the request goes to that address with the
        // name as Host. ("site.example" resolves nowhere else: a second lookup would fail.)
        LoopbackServer site;
        site.route("GET", "/page", html("<title>Pinned</title><p>ok</p>"));
        int lookups = 0;
        WebPageFetcher::Network network = publicTestSite(site.port());
        // The original is copied first, because the wrapper takes its place. Calling
        // network.resolve from within the wrapper would have it call itself.
        const auto resolve = network.resolve;
        network.resolve = [&lookups, resolve](const QString &host) {
            ++lookups;
            return resolve(host);
        };
        WebPageFetcher fetcher(network);
        const QUrl page(QStringLiteral("http://site.example:%1/page").arg(site.port()));
        const WebPageFetcher::Result result = test::wait(fetcher.fetch(page, 5, false));
        QCOMPARE(int(result.kind), int(WebPageFetcher::Result::Kind::Ok));
        // A second look-up could give another address than the one that was checked, so exactly
        // one is allowed.
        QCOMPARE(lookups, 1);
        // The port belongs in the header, as it is not the default one for HTTP. The server sees
        // the name although the connection went to a bare address.
        QCOMPARE(site.lastRequest().header("Host"),
                 QByteArray("site.example:") + QByteArray::number(site.port()));
    }

    void failedLookupIsRefused()
    {
        // With the preference gone the check of addresses is active, so the name must be looked up
        // first. Names under "invalid" are reserved and do not resolve.
        m_prefs->removeLater(toolsettings::allowLocalAddressesKey);
        const Record reply = scrapeUrl(QStringLiteral("http://nowhere.invalid/"));
        QCOMPARE(reply["success"], Record(false));
        QVERIFY2(json::getString(reply, "error").contains(QLatin1String("cannot be resolved")),
                 json::dump(reply).c_str());

        WebPageFetcher::Network none;
        none.resolve = [](const QString &) { return QList<QHostAddress>(); };
        // Nothing is refused by address here, so the refusal can only come from the empty look-up.
        // An empty list must not pass as a list without a forbidden address.
        none.isRefused = [](const QHostAddress &, int) { return false; };
        WebPageFetcher fetcher(none);
        const auto result = test::wait(fetcher.fetch(QUrl(QStringLiteral("http://rebind.example/")), 5, false));
        QCOMPARE(int(result.kind), int(WebPageFetcher::Result::Kind::Refused));
    }

    void timeOutCoversTheWaitForALookUp()
    {
        // The look-up threads are busy (with pages' name checks, say) until the test lets
        // them go: the fetch ends at its own time-out all the same, and its look-up, whose
        // turn comes later, asks nothing.
        LoopbackServer site;
        site.route("GET", "/page", html("<title>Late</title><p>late</p>"));
        // Shared and atomic: the look-up runs on a thread of the pool and may do so after the
        // fetch has ended, so it must not depend on this function's variables.
        auto lookups = std::make_shared<std::atomic_int>(0);
        WebPageFetcher::Network network = publicTestSite(site.port());
        const auto resolve = network.resolve;
        network.resolve = [lookups, resolve](const QString &host) {
            ++*lookups;
            return resolve(host);
        };
        WebPageFetcher fetcher(network);
        std::optional<WebPageFetcher::Result> result;
        {
            test::WorkerGate busy(CheckedRequest::lookupPool());
            // The fetcher, address and result come as parameters and not as captures. A coroutine
            // keeps its parameters in its own frame, whereas captures live in the lambda object.
            auto fetching = [](WebPageFetcher &f, QUrl url,
                               std::optional<WebPageFetcher::Result> &out) -> QCoro::Task<void> {
                out = co_await f.fetch(std::move(url), 1, false);
            };
            const QUrl page(QStringLiteral("http://site.example:%1/page").arg(site.port()));
            auto running = fetching(fetcher, page, result);
            // Waits inside the block, while the gate still holds the pool. A result here can
            // therefore only come from the time-out.
            QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), vanti::test::kWaitMs);
        }
        QCOMPARE(int(result->kind), int(WebPageFetcher::Result::Kind::ConnectTimeout));
        QVERIFY(site.requests().isEmpty());
        // Leaving the block freed the threads. The queued look-up must have had its turn before
        // the count means anything: 0 then shows that it saw the fetch was over and asked nothing.
        CheckedRequest::lookupPool().waitForDone(20000);
        QCOMPARE(lookups->load(), 0);
    }

    void converterKeepsStructure()
    {
        // One small page with a heading, a quotation, a list within a list, an image and a table,
        // so that the order of blocks and their nesting are checked together.
        const QString md = HtmlToMarkdown::convert(
            QStringLiteral("<h2>T</h2><blockquote><p>q</p></blockquote><ol><li>a<ul><li>b</li></ul></li></ol>"
                           "<img src=\"i.png\" alt=\"pic\"><table><tr><th>x</th><th>y</th></tr></table>"),
            HtmlToMarkdown::mainContentStyle());
        const QString cleaned = WebScrapeTool::cleanMarkdown(md);
        QVERIFY2(cleaned.startsWith(QLatin1String("## T\n\n> q")), qPrintable(cleaned));
        QVERIFY2(cleaned.contains(QLatin1String("1. a")), qPrintable(cleaned));
        // The inner list is indented by three spaces, the width of "1. ", which is what makes
        // Markdown read it as part of the first item.
        QVERIFY2(cleaned.contains(QLatin1String("   - b")), qPrintable(cleaned));
        QVERIFY2(cleaned.contains(QLatin1String("![pic](i.png)")), qPrintable(cleaned));
        QVERIFY2(cleaned.contains(QLatin1String("| x | y |")), qPrintable(cleaned));
    }
};

VANTI_REGISTER_TEST(TestWebScrape)
#include "tst_webscrape.moc"
