/*
 * Runs the web scraping tool end to end against a scripted HTTP server on the loopback interface
 * and compares the JSON it replies with. A test scripts a route, passes arguments through the
 * scrape helpers to the handler that ToolService hands out, and inspects the parsed reply and, in
 * places, the request the server received. The per-test setup installs a preference store that
 * permits local addresses, without which the server could not be reached. The pure parts, namely
 * address classification, title extraction, Markdown conversion and cleanup, are called directly
 * with no server.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"

#include "core/ai/tools/HtmlToMarkdown.h"
#include "core/ai/tools/ToolService.h"
#include "core/ai/tools/ToolSettings.h"
#include "core/ai/tools/WebPageFetcher.h"
#include "core/ai/tools/WebScrapeTool.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"

#include <QHostAddress>

using namespace vanti;
using test::LoopbackServer;
using test::ScriptedReply;

namespace {

// Computes the CRC-32 that gzip puts in its trailer, one bit at a time. The term 0u - (crc & 1u)
// is all ones when the low bit is set and zero otherwise, so the polynomial is mixed in only for a
// set bit, without a branch.
quint32 crc32(const QByteArray &data)
{
    // Starting from all ones and inverting at the end are both part of this checksum; leaving out
    // either gives a value a gzip reader rejects.
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A gzip member around the raw deflate stream that qCompress wraps in zlib framing.
QByteArray gzip(const QByteArray &data)
{
    const QByteArray zlib = qCompress(data).mid(4); // drop Qt's length prefix
    // zlib framing is a 2-byte header before the deflate data and a 4-byte checksum after it, so 6
    // bytes go in all.
    const QByteArray deflate = zlib.mid(2, zlib.size() - 6);
    // The explicit length is needed because the header holds zero bytes, at which a plain C string
    // would end. The third byte, 8, selects deflate, and the zero flags byte says that no optional
    // fields follow.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflate;
    // Appends the low byte first, as gzip stores its numbers: 0x01020304 goes out as 04 03 02 01.
    auto le32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    };
    // The trailer is the checksum followed by the length, both taken over the uncompressed data.
    // Swapping the two calls would make the member invalid.
    le32(crc32(data));
    le32(quint32(data.size()));
    return out;
}

ScriptedReply html(const QByteArray &body, int status = 200)
{
    return ScriptedReply::text(body, status, "text/html; charset=utf-8");
}

} // namespace

class TestWebScrape : public QObject
{
    Q_OBJECT

    std::unique_ptr<PreferenceStore> m_prefs;
    // Lives as long as the test object, so the tests share one prefs.json path while the store on
    // top of it is rebuilt for each test.
    QTemporaryDir m_dir;

    // Waits for the tool's asynchronous handler and parses its text. A reply that is not JSON
    // aborts the whole run through qFatal, since the function would have no Record to return;
    // failures reported by the tool itself come back as ordinary records.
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
        m_prefs = std::make_unique<PreferenceStore>(m_dir.filePath(QStringLiteral("prefs.json")));
        // The instance is installed as a raw pointer while m_prefs keeps ownership, so the store
        // has to outlive its use as the global one. Setting the key again for each test also
        // undoes the removal in localAddressRefusedByDefault.
        PreferenceStore::setInstance(m_prefs.get());
        // The test server is on 127.0.0.1.
        m_prefs->setBool(toolsettings::allowLocalAddressesKey, true);
    }
    void cleanup()
    {
        // Globals are reset while the store still exists; destroying the store first would leave
        // the installed raw pointer dangling in between.
        test::resetGlobals();
        m_prefs.reset();
    }

    void convertsPageWithTitle()
    {
        LoopbackServer server;
        // The page packs several traps together: markup inside the title, a style and a script
        // whose text must not leak out, a run of line breaks, and preformatted text whose double
        // space must survive.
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
        // Runs of spaces and newlines collapse in the paragraph but stay as they are inside the
        // code fence. The five line breaks leave just one blank line, and the link keeps its
        // relative target rather than being resolved against the page address.
        QCOMPARE(content, QStringLiteral("# Heading\n\nFirst paragraph with **bold** and *soft* words.\n\n"
                                         "- one\n- two [link](/x)\n\n```\nint  main()\n{\n}\n```"));
        QVERIFY(!content.contains(QLatin1String("\n\n\n")));
        QCOMPARE(reply["content_length"], Record(content.size()));
        QVERIFY(reply["original_html_length"].get<int>() > content.size());
        QCOMPARE(json::getString(reply, "url"), server.url(QStringLiteral("/page")));
        QVERIFY(!json::getString(reply, "timestamp").isEmpty());
        // Checks the order of keys, not only their presence. In an alphabetically sorted object
        // the last key would be "url", so this fails if Record stops keeping insertion order.
        QCOMPARE((--reply.end()).key(), std::string("success"));

        const auto request = server.lastRequest();
        QVERIFY(request.header("User-Agent").startsWith("Mozilla/5.0 (Windows NT 10.0"));
        QCOMPARE(request.header("Accept-Language"), QByteArray("zh-CN,zh;q=0.9,en;q=0.8"));
        QVERIFY(request.header("Accept-Encoding").contains("gzip"));
    }

    void pageWithoutTitle()
    {
        LoopbackServer server;
        server.route("GET", "/", html("<p>just text</p>"));
        const Record reply = scrapeUrl(server.url(QStringLiteral("/")));
        QCOMPARE(json::getString(reply, "title"), QString());
        QCOMPARE(json::getString(reply, "content"), QStringLiteral("just text"));
    }

    void defaultStyleWhenNotExtracting()
    {
        LoopbackServer server;
        server.route("GET", "/", html("<ul><li><em>a</em></li></ul>"));
        // With extract_main_content off the converter uses another style: "*" for bullets and
        // underscores for emphasis, where the main content style writes "-" and single asterisks.
        const Record reply = scrape(Record{{"url", toStd(server.url(QStringLiteral("/")))},
                                           {"extract_main_content", false}});
        QCOMPARE(json::getString(reply, "content"), QStringLiteral("* _a_"));
    }

    void gzipBody()
    {
        LoopbackServer server;
        ScriptedReply reply = html(gzip("<html><head><title>Zipped</title></head><body><p>inside</p></body></html>"));
        // The header tells the client to unpack the body. The title and content can match only if
        // decompression happens before the HTML is read.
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
        // A 204 is a success by HTTP rules, yet it is reported as a failure with its own message
        // and a status_code field, which the 404 reply below does not have. Comparing the whole
        // dump pins the fields and their order.
        QCOMPARE(json::dump(reply),
                 std::string("{\"error\":\"HTTP request failed, status code: 204\",\"status_code\":204,\"success\":false}"));
    }

    void status404()
    {
        LoopbackServer server;
        server.route("GET", "/", html("<p>missing</p>", 404));
        const Record reply = scrapeUrl(server.url(QStringLiteral("/")));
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
        // Only the prefix is compared, so the test does not depend on how the network layer words
        // the lost connection.
        QVERIFY(json::getString(reply, "error").startsWith(QLatin1String("Web scraping failed: ")));
    }

    void refusedUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("ftp") << "ftp://example.com/file";
        QTest::newRow("bare host") << "example.com/page";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("no host") << "http://";
        // Guards against a check that merely looks for "http" at the start of the text: this
        // scheme begins the same way but is a different one.
        QTest::newRow("httpx") << "httpx://example.com/";
    }
    void refusedUrls()
    {
        QFETCH(QString, url);
        const Record reply = scrapeUrl(url);
        // This message carries no "Web scraping failed: " prefix, unlike the failures met while
        // fetching.
        QCOMPARE(json::dump(reply),
                 std::string("{\"error\":\"Invalid URL format, please provide a valid HTTP/HTTPS URL\",\"success\":false}"));
    }

    void localAddressRefusedByDefault_data()
    {
        QTest::addColumn<QString>("path");
        // An empty path stands for the test's own server, whose URL is available only once the
        // server exists inside the test function.
        QTest::newRow("loopback server") << QString();
        QTest::newRow("private") << "http://10.1.2.3/";
        QTest::newRow("link local") << "http://169.254.169.254/latest/meta-data/";
        QTest::newRow("ipv6 loopback") << "http://[::1]/";
        QTest::newRow("mapped") << "http://[::ffff:192.168.1.1]/";
        QTest::newRow("localhost") << "http://localhost/";
    }
    void localAddressRefusedByDefault()
    {
        QFETCH(QString, path);
        // Takes back what init() set, so the tool falls back to its default, which is to refuse
        // local addresses.
        m_prefs->remove(toolsettings::allowLocalAddressesKey);
        LoopbackServer server;
        server.route("GET", "/", html("<p>secret</p>"));
        const QString url = path.isEmpty() ? server.url(QStringLiteral("/")) : path;
        const Record reply = scrapeUrl(url);
        QCOMPARE(reply["success"], Record(false));
        QVERIFY2(json::getString(reply, "error").startsWith(
                     QLatin1String("Web scraping failed: Access to local or private network addresses is not allowed")),
                 json::dump(reply).c_str());
        // Shows that the refusal comes before any request goes out. It tells the most in the
        // "loopback server" row, where the URL really leads to this server and a late check would
        // leave one request behind.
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
        QTest::newRow("172.16/12") << "172.31.255.255" << true;
        QTest::newRow("172.32 public") << "172.32.0.1" << false;
        QTest::newRow("192.168") << "192.168.0.10" << true;
        QTest::newRow("link local") << "169.254.1.1" << true;
        QTest::newRow("multicast") << "224.0.0.251" << true;
        QTest::newRow("unspecified") << "0.0.0.0" << true;
        QTest::newRow("cgnat") << "100.64.0.1" << true;
        QTest::newRow("v6 loopback") << "::1" << true;
        QTest::newRow("v6 unique local") << "fd00::1" << true;
        QTest::newRow("v6 link local") << "fe80::1" << true;
        QTest::newRow("v6 multicast") << "ff02::1" << true;
        // The IPv6 form wraps a private IPv4 address. It must be judged by the address inside, or
        // the wrapping would be a way around the IPv4 ranges.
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
        // A relative Location, which has to be resolved against the address of the first request
        // before it can be followed.
        moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/final")));
        server.route("GET", "/start", moved);
        server.route("GET", "/final", html("<title>Final</title><p>arrived</p>"));
        Record reply = scrapeUrl(server.url(QStringLiteral("/start")));
        QCOMPARE(json::getString(reply, "title"), QStringLiteral("Final"));

        ScriptedReply away = html("", 301);
        // The first URL passes the scheme check and only the redirect target breaks it, so the
        // rule has to be applied again to the target.
        away.headers.append(qMakePair(QByteArray("Location"), QByteArray("ftp://example.com/x")));
        server.route("GET", "/away", away);
        reply = scrapeUrl(server.url(QStringLiteral("/away")));
        QCOMPARE(reply["success"], Record(false));
        QVERIFY2(json::getString(reply, "error").contains(QLatin1String("HTTP/HTTPS")), json::dump(reply).c_str());
    }

    void bodyOverTheCapIsRefused()
    {
        LoopbackServer server;
        // The body is 1024 bytes over the limit. It is refused outright, whereas Markdown that is
        // too long, as in the next test, is shortened and still counts as a success.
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
        // The newline right after the run of x pins the cut exactly: one character more or fewer
        // kept from the 60,000 would fail the comparison.
        QVERIFY(content.startsWith(QString(WebScrapeTool::maxContentLength, QLatin1Char('x')) + QLatin1Char('\n')));
        QVERIFY(content.endsWith(QLatin1String("[Content truncated to the first 50000 characters]")));
        QCOMPARE(reply["truncated"], Record(true));
        // The reported length covers the returned text including the truncation notice, so it is
        // greater than maxContentLength here.
        QCOMPARE(reply["content_length"], Record(content.size()));
    }

    void wrongArgumentTypes_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::newRow("url number") << QByteArray("{\"url\":5}");
        QTest::newRow("no url") << QByteArray("{}");
        QTest::newRow("timeout text") << QByteArray("{\"url\":\"http://example.com\",\"timeout\":\"9\"}");
    }
    void wrongArgumentTypes()
    {
        QFETCH(QByteArray, arguments);
        // The parse result is dereferenced unchecked, so the rows must hold valid JSON; it is the
        // types inside that are wrong.
        const Record reply = scrape(*json::tryParse(arguments));
        QCOMPARE(reply["success"], Record(false));
        QVERIFY(json::getString(reply, "error").startsWith(QLatin1String("Web scraping failed: ")));
    }

    void cleanMarkdownRules()
    {
        // Three or more newlines shrink to two, so the runs of five and three both become one
        // blank line, while the existing pair before "d" stays. Whitespace at both ends is
        // trimmed.
        QCOMPARE(WebScrapeTool::cleanMarkdown(QStringLiteral("  a\n\n\n\n\nb\n\n\nc\n\nd  \n")),
                 QStringLiteral("a\n\nb\n\nc\n\nd"));
        // The tag is matched in any letter case and with attributes, inner tags are dropped,
        // whitespace is trimmed, and the first of two titles wins.
        QCOMPARE(WebScrapeTool::extractTitle(QStringLiteral("<TITLE lang=en>\n A <i>b</i> </title><title>2</title>")),
                 QStringLiteral("A b"));
    }

    void converterKeepsStructure()
    {
        const QString md = HtmlToMarkdown::convert(
            QStringLiteral("<h2>T</h2><blockquote><p>q</p></blockquote><ol><li>a<ul><li>b</li></ul></li></ol>"
                           "<img src=\"i.png\" alt=\"pic\"><table><tr><th>x</th><th>y</th></tr></table>"),
            HtmlToMarkdown::mainContentStyle());
        const QString cleaned = WebScrapeTool::cleanMarkdown(md);
        QVERIFY2(cleaned.startsWith(QLatin1String("## T\n\n> q")), qPrintable(cleaned));
        QVERIFY2(cleaned.contains(QLatin1String("1. a")), qPrintable(cleaned));
        // The nested bullet is indented by three spaces, the width of the "1. " marker above it,
        // which is what makes Markdown treat it as a child of that item.
        QVERIFY2(cleaned.contains(QLatin1String("   - b")), qPrintable(cleaned));
        QVERIFY2(cleaned.contains(QLatin1String("![pic](i.png)")), qPrintable(cleaned));
        QVERIFY2(cleaned.contains(QLatin1String("| x | y |")), qPrintable(cleaned));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the generated .moc has to be included
// after it, or its meta-object code would not be linked.
VANTI_REGISTER_TEST(TestWebScrape)
#include "tst_webscrape.moc"
