#include "core/net/PageRequestGuard.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include <QMap>
#include <QScopeGuard>
#include <QSemaphore>
#include <atomic>
#include <memory>

using namespace vanti;

namespace {

// Names resolve as the table says (a name may stand for several addresses, comma-separated);
// addresses are refused by the app's own rule.
CheckedRequest::Network namedNetwork(const QMap<QString, QString> &names)
{
    CheckedRequest::Network network;
    network.resolve = [names](const QString &host) {
        QList<QHostAddress> addresses;
        for (const QString &address : names.value(host.toLower()).split(u',', Qt::SkipEmptyParts))
            addresses << QHostAddress(address);
        return addresses;
    };
    network.isRefused = [](const QHostAddress &address, int) {
        return CheckedRequest::isLocalAddress(address);
    };
    return network;
}

const QMap<QString, QString> kNames = {
    {QStringLiteral("cdn.example.com"), QStringLiteral("93.184.216.34")},
    {QStringLiteral("localhost."), QStringLiteral("127.0.0.1")},
    {QStringLiteral("intranet.example.com"), QStringLiteral("127.0.0.1")},
    {QStringLiteral("printer.local"), QStringLiteral("192.168.1.20")},
    {QStringLiteral("mixed.example.com"), QStringLiteral("93.184.216.34,10.0.0.7")},
    {QStringLiteral("mapped.example.com"), QStringLiteral("::ffff:127.0.0.1")},
    // A resolver that wrongly answers for a local name changes nothing: such names are never
    // asked about.
    {QStringLiteral("app.localhost"), QStringLiteral("93.184.216.34")},
};

} // namespace

class TestPageRequestGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decidesOnWhatTheHostIs_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("public name") << "https://cdn.example.com/x.js" << true;
        QTest::newRow("public name, other port") << "http://cdn.example.com:8080/x.png" << true;
        QTest::newRow("public address") << "http://93.184.216.34/" << true;
        QTest::newRow("data") << "data:image/png;base64,AA==" << true;
        QTest::newRow("blob") << "blob:null/1234" << true;
        QTest::newRow("file") << "file:///etc/hostname" << false;
        QTest::newRow("ftp") << "ftp://cdn.example.com/x" << false;
        QTest::newRow("web socket") << "wss://cdn.example.com/" << false;
        QTest::newRow("localhost") << "http://localhost:8080/" << false;
        QTest::newRow("localhost, trailing dot") << "http://localhost.:8765/cats.html" << false;
        QTest::newRow("below localhost") << "http://app.localhost/" << false;
        QTest::newRow("name of a loopback address") << "http://intranet.example.com/" << false;
        QTest::newRow("name of a local network address") << "http://printer.local/" << false;
        QTest::newRow("one of its addresses private") << "https://mixed.example.com/" << false;
        QTest::newRow("name of a mapped loopback address") << "http://mapped.example.com/" << false;
        QTest::newRow("name that does not resolve") << "https://nowhere.example.com/" << false;
        QTest::newRow("loopback") << "http://127.0.0.1:9/x" << false;
        QTest::newRow("loopback, trailing dot") << "http://127.0.0.1./x" << false;
        QTest::newRow("loopback, short form") << "http://127.1/" << false;
        QTest::newRow("loopback, one number") << "http://2130706433/" << false;
        QTest::newRow("loopback, hexadecimal") << "http://0x7f.0.0.1/" << false;
        QTest::newRow("loopback, octal") << "http://0177.0.0.1/" << false;
        QTest::newRow("private, short form") << "http://10.1/" << false;
        QTest::newRow("IPv6 loopback") << "http://[::1]/" << false;
        QTest::newRow("IPv4-mapped loopback") << "http://[::ffff:127.0.0.1]/" << false;
        QTest::newRow("IPv4-mapped private") << "http://[::ffff:10.0.0.5]/" << false;
        QTest::newRow("link-local") << "http://169.254.169.254/latest" << false;
        QTest::newRow("multicast") << "http://224.0.0.1/" << false;
    }
    void decidesOnWhatTheHostIs()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        PageRequestGuard guard(namedNetwork(kNames));
        test::wait(guard.prepare({QUrl(url)}));
        QCOMPARE(guard.allows(QUrl(url)), allowed);
        // The page's next request gets the same answer.
        QCOMPARE(guard.allows(QUrl(url)), allowed);
    }

    void nameIsRefusedUntilItsCheckAnswers()
    {
        // The lookup waits until the test lets it answer (shared: a failed test leaves the
        // lookups to end on their own).
        const auto answer = std::make_shared<QSemaphore>();
        const auto lookups = std::make_shared<std::atomic<int>>(0);
        const auto releaseAll = qScopeGuard([answer] { answer->release(16); });
        CheckedRequest::Network network = namedNetwork(kNames);
        const auto resolve = network.resolve;
        network.resolve = [answer, lookups, resolve](const QString &host) {
            ++*lookups;
            answer->acquire();
            return resolve(host);
        };
        PageRequestGuard guard(network);
        const QUrl script(QStringLiteral("https://cdn.example.com/app.js"));
        const QUrl local(QStringLiteral("http://intranet.example.com/admin"));
        // Not known yet: refused at once, without waiting for the lookup.
        QVERIFY(!guard.allows(script));
        QVERIFY(!guard.allows(local));
        QTRY_COMPARE(lookups->load(), 2);
        QVERIFY(!guard.allows(script));
        answer->release(2);
        QTRY_VERIFY(guard.allows(script));
        QVERIFY(!guard.allows(local));
        // One lookup per host.
        QCOMPARE(lookups->load(), 2);
    }

    void addressesInADocument()
    {
        const QString html = QStringLiteral(
            "<script src=\"https://cdn.example.com/lib.js\"></script>"
            "<img src='http://img.example.com:8080/a.png'><img src='https://cdn.example.com/b.png'>"
            "<style>@import url(https://fonts.example.com/css?family=A);</style>"
            "<script>fetch(`https://api.example.com/v1`); var s = 'mailto:x@y';</script>"
            "<a href=\"/relative\">r</a>");
        QStringList hosts;
        for (const QUrl &url : PageRequestGuard::addressesIn(html))
            hosts << url.host() + u':' + QString::number(url.port());
        QCOMPARE(hosts, (QStringList{QStringLiteral("cdn.example.com:-1"),
                                     QStringLiteral("img.example.com:8080"),
                                     QStringLiteral("fonts.example.com:-1"),
                                     QStringLiteral("api.example.com:-1")}));
    }
};

VANTI_REGISTER_TEST(TestPageRequestGuard)
#include "tst_pagerequestguard.moc"
