#include "core/net/PageRequestGuard.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"

#include <QMap>
#include <QScopeGuard>
#include <QSemaphore>
#include <atomic>
#include <memory>

using namespace vanti;

Q_DECLARE_METATYPE(vanti::PageRequestGuard::Verdict)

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

// Every name under example.com stands for a public address; the look-up waits until the test
// lets it answer (shared: a failed test leaves the look-ups to end on their own).
struct HeldResolver
{
    std::shared_ptr<QSemaphore> answer = std::make_shared<QSemaphore>();
    std::shared_ptr<std::atomic<int>> lookups = std::make_shared<std::atomic<int>>(0);

    CheckedRequest::Network network() const
    {
        CheckedRequest::Network held = namedNetwork({});
        held.resolve = [answer = answer, lookups = lookups](const QString &) {
            ++*lookups;
            answer->acquire();
            answer->release(); // once open, every later look-up answers at once
            return QList<QHostAddress>{QHostAddress(QStringLiteral("93.184.216.34"))};
        };
        return held;
    }
    void open() const { answer->release(); }
};

QUrl hostUrl(int i)
{
    return QUrl(QStringLiteral("https://h%1.example.com/x.png").arg(i));
}

// Saves a chat's conversation as the app does (its file written on the shared worker pool),
// and notes when it is on disk.
QCoro::Task<void> saveChat(StorageService *storage, std::shared_ptr<bool> saved)
{
    const Record said{{"role", "user"}, {"content", "hello"}};
    auto saving = storage->saveChatHistory(QStringLiteral("chat-1"), {said}, QStringLiteral("t"));
    co_await std::move(saving);
    *saved = true;
}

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

    void thisMachinesOwnAddressIsRefused()
    {
        const std::optional<QHostAddress> own = test::LoopbackServer::machineAddress();
        if (!own)
            QSKIP("this machine has no address outside loopback");
        QVERIFY(CheckedRequest::isOwnAddress(*own));
        QVERIFY(CheckedRequest::isLocalAddress(*own));
        QVERIFY(!CheckedRequest::isOwnAddress(QHostAddress(QStringLiteral("93.184.216.34"))));
        // A server on this machine, on that address.
        test::LoopbackServer server(*own);
        server.route("GET", "/", test::ScriptedReply::text("inside"));
        const QUrl direct = server.baseUrl().resolved(QUrl(QStringLiteral("/")));
        const QUrl named(QStringLiteral("http://own.example.com:%1/").arg(server.port()));

        // A page's requests, by the address and by a name of it.
        PageRequestGuard guard(
            namedNetwork({{QStringLiteral("own.example.com"), own->toString()}}));
        test::wait(guard.prepare({named}));
        QVERIFY(!guard.allows(direct));
        QVERIFY(!guard.allows(named));
        QCOMPARE(guard.verdictOf(named), PageRequestGuard::Verdict::Refused);

        // A fetch for a page (or a model's tool) by the system's own rule and resolver.
        CheckedRequest request;
        CheckedRequest::Request get;
        get.url = direct;
        const CheckedRequest::Result result = test::wait(request.send(get));
        QCOMPARE(result.kind, CheckedRequest::Result::Kind::Refused);
        QVERIFY(server.requests().isEmpty());
    }

    void manyNamesDoNotHoldBackAChatWrite()
    {
        const HeldResolver resolver;
        const auto openAtEnd = qScopeGuard([&resolver] { resolver.open(); });
        PageRequestGuard guard(resolver.network());
        // A page names ten thousand hosts while the resolver does not answer.
        constexpr int kHosts = 10'000;
        for (int i = 0; i < kHosts; ++i)
            QVERIFY(!guard.allows(hostUrl(i)));

        // The app's file work goes on meanwhile.
        StorageService storage;
        const auto saved = std::make_shared<bool>(false);
        saveChat(&storage, saved);
        QTRY_VERIFY(*saved);

        // Only as many checks as a page may have under way were taken on; the rest were refused
        // unchecked.
        resolver.open();
        QTRY_VERIFY(guard.allows(hostUrl(0)));
        QTRY_COMPARE(resolver.lookups->load(), PageRequestGuard::maxPendingChecks);
        QTRY_VERIFY(guard.allows(hostUrl(PageRequestGuard::maxPendingChecks - 1)));
        // A name refused unchecked is checked when the page asks again.
        const QUrl later = hostUrl(kHosts - 1);
        QVERIFY(!guard.allows(later));
        QTRY_VERIFY(guard.allows(later));
        QCOMPARE(resolver.lookups->load(), PageRequestGuard::maxPendingChecks + 1);
    }

    void keepsABoundedNumberOfVerdicts()
    {
        const HeldResolver resolver;
        resolver.open();
        PageRequestGuard guard(resolver.network());
        // One more host than verdicts are kept. The first is checked alone, so that it is
        // surely the oldest verdict (the look-up threads finish a turn in any order); the rest
        // in turns of the pending bound.
        constexpr int kHosts = PageRequestGuard::maxVerdicts + 1;
        test::wait(guard.prepare({hostUrl(0)}, 60'000));
        for (int first = 1; first < kHosts; first += PageRequestGuard::maxPendingChecks) {
            QList<QUrl> urls;
            for (int i = first; i < std::min(kHosts, first + PageRequestGuard::maxPendingChecks); ++i)
                urls << hostUrl(i);
            test::wait(guard.prepare(urls, 60'000));
        }
        QCOMPARE(resolver.lookups->load(), kHosts);
        QCOMPARE(guard.verdictOf(hostUrl(kHosts - 1)), PageRequestGuard::Verdict::Allowed);
        // The oldest went: its host is checked again when the page asks for it.
        QCOMPARE(guard.verdictOf(hostUrl(0)), PageRequestGuard::Verdict::Unchecked);
        QVERIFY(!guard.allows(hostUrl(0)));
        QTRY_VERIFY(guard.allows(hostUrl(0)));
        QCOMPARE(resolver.lookups->load(), kHosts + 1);
    }

    void verdictTellsUncheckedFromRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<PageRequestGuard::Verdict>("verdict");
        using V = PageRequestGuard::Verdict;
        QTest::newRow("public name") << "https://cdn.example.com/" << V::Allowed;
        QTest::newRow("public address") << "http://93.184.216.34/" << V::Allowed;
        QTest::newRow("name of a local address") << "http://printer.local/" << V::Refused;
        QTest::newRow("loopback") << "http://127.0.0.1/" << V::Refused;
        QTest::newRow("localhost") << "http://localhost/" << V::Refused;
        QTest::newRow("name that does not resolve") << "https://nowhere.example.com/" << V::Unchecked;
        QTest::newRow("not a web address") << "file:///etc/hostname" << V::Refused;
    }
    void verdictTellsUncheckedFromRefused()
    {
        QFETCH(QString, url);
        QFETCH(PageRequestGuard::Verdict, verdict);
        PageRequestGuard guard(namedNetwork(kNames));
        test::wait(guard.prepare({QUrl(url)}));
        QCOMPARE(guard.verdictOf(QUrl(url)), verdict);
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
