/*
 * Drives CloudSettingsState, the state behind the cloud settings page, and the address, scan and
 * password rules next to it, against a fake service and key store. Fixture puts the loopback
 * address on the allow-list, fills the store, loads the state and then enters an address and a
 * CloudKey; tests change one of these and run load, login, save, reset or the sync switch. Results
 * are read from the returned notices, the store's entries, StorageService and the requests the
 * server saw. The allow-list and the loopback permission are process-wide, so cleanup() restores
 * them after each test.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include "core/backup/CloudCipher.h"
#include "core/backup/CloudSettingsRules.h"
#include "core/backup/CloudSettingsState.h"
#include "core/backup/CloudSyncService.h"
#include "core/platform/PreferenceStore.h"
#include "core/storage/StorageService.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSet>

using namespace vanti;
using namespace vanti::cloudsettings;

// Lets UrlVerdict be used as a test data column. It has to stand at global scope, outside any
// namespace, and before the first addColumn() or QFETCH of the type.
Q_DECLARE_METATYPE(vanti::cloudsettings::UrlVerdict)

namespace {

using Notice = CloudSettingsState::Notice;

// The fake service on the allow-list, and a page state pointed at it.
struct Fixture
{
    // Declared before state, hence destroyed after it: the state works on cloud.store, which must
    // outlive it.
    test::FakeCloudService cloud;
    std::unique_ptr<CloudSettingsState> state;

    Fixture()
    {
        // The list has to be in place before an address is checked, and configure() has to fill
        // the store before load() reads it. The fields are set last, so that the load cannot
        // replace them.
        CloudDomains domains;
        domains.allowed << QStringLiteral("127.0.0.1");
        CloudDomains::set(domains);
        cloud.configure();
        state = std::make_unique<CloudSettingsState>(cloud.store);
        test::wait(state->load());
        // The blanks around the address and the CloudKey are deliberate: a save has to trim them.
        // The slash stays; saveWithoutPassword() expects it in the stored address.
        state->baseUrl = QStringLiteral(" %1/ ").arg(cloud.server.baseUrl().toString());
        state->cloudKey = QStringLiteral(" %1 ").arg(QLatin1String(test::FakeCloudService::kCloudKey));
    }
};

// Starts one of the page's operations on the state; the result is dropped (the page is gone).
QCoro::Task<void> startOperation(CloudSettingsState &state, QString operation)
{
    // The operation name is taken by value, so the coroutine keeps its own copy. The state is a
    // reference that closedMidWait() leaves dangling while a call is suspended, so nothing here
    // may use it after a co_await. Both names that begin with "save" lead to save(); the test sets
    // the password beforehand.
    if (operation == QLatin1String("load"))
        co_await state.load();
    else if (operation == QLatin1String("login"))
        co_await state.login();
    else if (operation.startsWith(QLatin1String("save")))
        co_await state.save();
    else if (operation == QLatin1String("reset"))
        co_await state.resetKeys();
    else if (operation == QLatin1String("sync on"))
        co_await state.setSyncEnabled(true);
    else
        qFatal("unknown operation");
}

} // namespace

class TestCloudSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // Qt Test calls this after each data row. A loopback permission left on would give
        // loopbackServiceOnTheList() an Accepted where it first expects NotHttps.
        CloudDomains::reset();
        CloudSyncService::admitLoopbackHttpForTests(false);
        test::resetGlobals();
    }

    void allowList_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("admitLoopback");
        QTest::addColumn<UrlVerdict>("verdict");
        const auto ok = UrlVerdict::Accepted;
        const auto no = UrlVerdict::NotAllowed;
        const auto http = UrlVerdict::NotHttps;
        QTest::newRow("exact domain") << "https://vanti.app" << false << ok;
        QTest::newRow("subdomain") << "https://sync.vanti.app/api" << false << ok;
        QTest::newRow("deeper subdomain") << "https://a.b.vanti.cloud" << false << ok;
        QTest::newRow("capitals") << "https://SYNC.Vanti.APP" << false << ok;
        QTest::newRow("port") << "https://sync.vanti.app:8443" << false << ok;
        QTest::newRow("third domain") << "https://vanti.io" << false << ok;
        // Ends in vanti.app but has no dot before it, so a bare suffix comparison would let it
        // through.
        QTest::newRow("letters without the dot") << "https://evilvanti.app" << false << no;
        QTest::newRow("user info") << "https://vanti.app@evil.test" << false << no;
        QTest::newRow("user info with dots") << "https://a.b@evil.test" << false << no;
        QTest::newRow("domain as a prefix") << "https://sync.vanti.app.evil.test" << false << no;
        QTest::newRow("other host") << "https://example.com" << false << no;
        QTest::newRow("empty") << "" << false << no;
        QTest::newRow("http") << "http://sync.vanti.app" << false << http;
        // The permission covers loopback addresses, not plain http in general.
        QTest::newRow("http, loopback admitted") << "http://sync.vanti.app" << true << http;
        // With no scheme, a listed name fails for lacking https, while the unlisted name in the
        // next row gets NotAllowed: the host verdict wins when both are wrong.
        QTest::newRow("bare domain") << "vanti.app" << false << http;
        QTest::newRow("bare other name") << "example.com" << false << no;
    }
    void allowList()
    {
        QFETCH(QString, url);
        QFETCH(bool, admitLoopback);
        QFETCH(UrlVerdict, verdict);
        CloudSyncService::admitLoopbackHttpForTests(admitLoopback);
        QCOMPARE(checkBaseUrl(url), verdict);
    }

    void builtInAddressPasses()
    {
        // Runs with the default list and without the loopback permission, so the built-in address
        // has to be https on a listed domain by itself.
        QCOMPARE(checkBaseUrl(StorageService::builtInCloudApiBaseUrl()), UrlVerdict::Accepted);
    }

    void loopbackServiceOnTheList()
    {
        CloudDomains domains;
        domains.allowed << QStringLiteral("127.0.0.1");
        CloudDomains::set(domains);
        // Being on the list settles the host but not the scheme: the same address goes from
        // NotHttps to Accepted once loopback http is admitted.
        QCOMPARE(checkBaseUrl(QStringLiteral("http://127.0.0.1:8080")), UrlVerdict::NotHttps);
        CloudSyncService::admitLoopbackHttpForTests(true);
        QCOMPARE(checkBaseUrl(QStringLiteral("http://127.0.0.1:8080")), UrlVerdict::Accepted);
    }

    void scannedText_data()
    {
        QTest::addColumn<QString>("scanned");
        QTest::addColumn<QString>("key");
        // The value is percent-decoded first and trimmed after, so the blanks written as %20 on
        // both sides of ck-1 go as well.
        QTest::newRow("address with cloud_key") << "https://x.test/setup?a=1&cloud_key=%20ck-1%20" << "ck-1";
        // Here token comes first in the text, yet cloudKey is taken: the rank of the names
        // decides, not their position.
        QTest::newRow("address, preferred name first") << "vanti://import?token=t&cloudKey=ck" << "ck";
        // cloudKey decodes to a single blank, which counts as no value, so the search goes on to
        // pwd.
        QTest::newRow("address, blank value skipped") << "https://x.test/?cloudKey=%20&pwd=p" << "p";
        QTest::newRow("query string") << "key=abc&other=1" << "abc";
        // With no accepted name the whole trimmed text is the key, so a key that contains =
        // survives.
        QTest::newRow("query string, no accepted name") << "a=b" << "a=b";
        QTest::newRow("JSON token only") << "{\"token\":\" tk \",\"x\":1}" << "tk";
        QTest::newRow("JSON number value") << "{\"key\":12345}" << "12345";
        QTest::newRow("JSON, none accepted") << " {\"x\":1} " << "{\"x\":1}";
        QTest::newRow("plain text") << "  plain-key \n" << "plain-key";
        QTest::newRow("address without query") << "https://x.test/abc" << "https://x.test/abc";
    }
    void scannedText()
    {
        QFETCH(QString, scanned);
        QFETCH(QString, key);
        QCOMPARE(cloudKeyFromScan(scanned), key);
    }

    void login_data()
    {
        QTest::addColumn<test::FakeCloudService::Misbehaviour>("misbehave");
        QTest::addColumn<QString>("acceptedKey");
        QTest::addColumn<bool>("loggedIn");
        using M = test::FakeCloudService::Misbehaviour;
        const QString key = QString::fromLatin1(test::FakeCloudService::kCloudKey);
        // M{} leaves the service behaving normally. The members are status, body, content type and
        // stall, in that order; status 0 keeps the usual status.
        QTest::newRow("success") << M{} << key << true;
        // The service is told to accept another key, so it refuses the one the state sends.
        QTest::newRow("401") << M{} << QStringLiteral("another") << false;
        QTest::newRow("a list body") << M{0, "[{\"id\":1}]", {}, false} << key << false;
        QTest::newRow("no id") << M{0, "{\"email\":\"x\"}", {}, false} << key << false;
        QTest::newRow("stall") << M{0, {}, {}, true} << key << false;
    }
    void login()
    {
        QFETCH(test::FakeCloudService::Misbehaviour, misbehave);
        QFETCH(QString, acceptedKey);
        QFETCH(bool, loggedIn);
        Fixture f;
        f.cloud.misbehave = misbehave;
        f.cloud.cloudKey = acceptedKey;
        // Only a stall needs a short time-out: on a busy machine an answer may take longer.
        if (misbehave.stall)
            f.state->receiveTimeoutMs = 200;
        bool done = false;
        Notice notice;
        // The closure must outlive the task, because a lambda's coroutine goes on using it after a
        // suspension. The flag is set last, so the notice is complete once done is seen.
        auto run = [&]() -> QCoro::Task<> {
            notice = co_await f.state->login();
            done = true;
        };
        auto task = run();
        // Far below the default time-outs: a stalled service ends the login by itself.
        QTRY_VERIFY(done);
        QCOMPARE(f.state->userId().has_value(), loggedIn);
        if (loggedIn) {
            QCOMPARE(*f.state->userId(), QStringLiteral("42"));
            QCOMPARE(notice, (Notice{Notice::Info, QStringLiteral("Logged in to cloud server")}));
            QCOMPARE(f.cloud.server.lastRequest().header("Authorization"), QByteArray("Bearer test-cloud-key"));
        } else {
            QCOMPARE(notice, (Notice{Notice::Error, QStringLiteral("Failed to login to cloud server")}));
        }
        // A login stores nothing.
        QVERIFY(!f.cloud.store.calls.filter(QStringLiteral("write")).size());
    }

    void saveWithoutPassword()
    {
        Fixture f;
        // An empty password skips the key set-up, which is why a single notice is expected and no
        // password comes back to be shown.
        const auto outcome = test::wait(f.state->save());
        QCOMPARE(outcome.notices, (QList<Notice>{{Notice::Info, QStringLiteral("Settings saved")}}));
        QVERIFY(!outcome.shownPassword);
        QCOMPARE(StorageService().getCloudApiBaseUrl(), f.cloud.server.baseUrl().toString() + "/");
        QCOMPARE(f.cloud.store.entries.value(QStringLiteral("cloud_key")), QStringLiteral("test-cloud-key"));
    }

    void saveWithPasswordNeedsLogin()
    {
        Fixture f;
        // configure() has stored parameters and a key. They are removed so that finding them
        // absent at the end proves that save() wrote none.
        f.cloud.store.entries.remove(QStringLiteral("e2ee_params"));
        f.cloud.store.entries.remove(QStringLiteral("e2ee_key"));
        f.state->password = QStringLiteral("pw");
        const auto outcome = test::wait(f.state->save());
        QCOMPARE(outcome.notices.value(0), (Notice{Notice::Warning, QStringLiteral("Please login cloud server first")}));
        QVERIFY(!f.cloud.store.entries.contains(QStringLiteral("e2ee_params")));
        QVERIFY(!f.cloud.store.entries.contains(QStringLiteral("e2ee_key")));
        QVERIFY(!outcome.shownPassword);
    }

    void saveWithPasswordAfterLogin()
    {
        Fixture f;
        f.cloud.store.entries.remove(QStringLiteral("e2ee_params"));
        f.cloud.store.entries.remove(QStringLiteral("e2ee_key"));
        // The user id goes into the key derivation, so the login has to come before a save with a
        // password.
        test::wait(f.state->login());
        // The trailing blank matters: unlike the address and the CloudKey, the password is used
        // and shown exactly as typed.
        const QString password = QStringLiteral("pässwörd 密 ");
        f.state->password = password;
        const auto outcome = test::wait(f.state->save());
        QCOMPARE(outcome.notices, (QList<Notice>{{Notice::Info, QStringLiteral("Encryption parameters saved")},
                                                 {Notice::Info, QStringLiteral("Settings saved")}}));
        QCOMPARE(outcome.shownPassword, std::optional<QString>(password));
        // The state drops the password once it is saved; the copy in the outcome is what remains
        // to be shown.
        QVERIFY(f.state->password.isEmpty());
        QVERIFY(f.state->paramsStored());
        // The same key as the derivation made with the openssl command line for user 42.
        QFile fixture(test::fixturePath(QStringLiteral("cloud/pbkdf2_200000.txt")));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        // Trimming first removes a final newline, which would otherwise leave an empty last piece
        // after the split. The last line holds the key in hex.
        const QByteArray expected = fixture.readAll().trimmed().split('\n').last();
        QCOMPARE(CloudCipher::decodeBase64(f.cloud.store.entries.value(QStringLiteral("e2ee_key"))).toHex(), expected);
    }

    void urlRefusedStoresNothing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << " " << "Please enter cloud server base URL first";
        QTest::newRow("not allowed") << "https://example.com" << "Cloud URL domain must be under security domain list";
        QTest::newRow("http") << "http://sync.vanti.app" << "Cloud URL must use https";
    }
    void urlRefusedStoresNothing()
    {
        QFETCH(QString, url);
        QFETCH(QString, message);
        Fixture f;
        f.state->baseUrl = url;
        f.state->cloudKey = QStringLiteral("new-key");
        const auto outcome = test::wait(f.state->save());
        QCOMPARE(outcome.notices, (QList<Notice>{{Notice::Error, message}}));
        QCOMPARE(f.cloud.store.entries.value(QStringLiteral("cloud_key")), QStringLiteral("test-cloud-key"));
    }

    // The address and the CloudKey go together: a refused key leaves the old address, so that
    // the sync client never sends the old key to the new one.
    void refusedKeyKeepsAddress()
    {
        Fixture f;
        const QString address = StorageService().getCloudApiBaseUrl();
        // Set after the fixture's load, so the refusal meets save() alone. Both halves are
        // compared afterwards: an address stored ahead of the refused key would be caught as well.
        f.cloud.store.refused << QStringLiteral("cloud_key");
        f.state->baseUrl = address + QStringLiteral("/other");
        f.state->cloudKey = QStringLiteral("new-key");
        const auto outcome = test::wait(f.state->save());
        QCOMPARE(outcome.notices,
                 (QList<Notice>{{Notice::Error, QStringLiteral("Secure storage is unavailable; cloud settings cannot be saved")}}));
        QCOMPARE(StorageService().getCloudApiBaseUrl(), address);
        QCOMPARE(f.cloud.store.entries.value(QStringLiteral("cloud_key")), QStringLiteral("test-cloud-key"));
    }

    // The page (and its state) goes while an operation waits on the key store (its unlock
    // prompt) or on the server: the operation ends without touching the freed state, which
    // the sanitizer build reports. What was already under way in the store still ends.
    void closedMidWait_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("heldEntry"); // empty: closed as soon as the request is sent
        QTest::newRow("load, CloudKey") << "load" << "cloud_key";
        QTest::newRow("load, parameters") << "load" << "e2ee_params";
        QTest::newRow("login") << "login" << "";
        QTest::newRow("save, CloudKey") << "save" << "cloud_key";
        QTest::newRow("save, key set-up") << "save with password" << "e2ee_params";
        QTest::newRow("reset") << "reset" << "e2ee_params";
        QTest::newRow("sync switch") << "sync on" << "e2ee_params";
    }
    void closedMidWait()
    {
        QFETCH(QString, operation);
        QFETCH(QString, heldEntry);
        Fixture f;
        const QString address = StorageService().getCloudApiBaseUrl() + QStringLiteral("/other");
        if (operation == QLatin1String("save")) {
            f.state->baseUrl = address;
            f.state->cloudKey = QStringLiteral("new-key");
        } else if (operation == QLatin1String("save with password")) {
            f.cloud.store.entries.remove(QStringLiteral("e2ee_params"));
            f.cloud.store.entries.remove(QStringLiteral("e2ee_key"));
            // The login runs here, before the store starts holding entries and before the requests
            // are counted, so it disturbs neither.
            test::wait(f.state->login());
            QVERIFY(f.state->userId());
            f.state->password = QStringLiteral("a-long-password-1");
        }
        const int requests = f.cloud.server.requests().size();
        f.cloud.store.held << heldEntry;
        // The task runs up to its first wait at once and is then left suspended. It has to be
        // kept, as its end is awaited after the state is gone.
        auto task = startOperation(*f.state, operation);
        if (!heldEntry.isEmpty())
            QTRY_COMPARE(f.cloud.store.waiting(), 1);
        // The order is the point: freeing the state first and releasing the store second makes the
        // operation resume with its state gone. The other way round it could finish on a live
        // object.
        f.state.reset();
        f.cloud.store.release();
        test::wait(std::move(task));
        // Exactly one more request: the login's was sent before the page closed, and nothing
        // follows it.
        if (heldEntry.isEmpty())
            QCOMPARE(f.cloud.server.requests().size(), requests + 1);

        if (operation == QLatin1String("save")) {
            // The key write the store accepted keeps its address.
            QCOMPARE(f.cloud.store.entries.value(QStringLiteral("cloud_key")), QStringLiteral("new-key"));
            QCOMPARE(StorageService().getCloudApiBaseUrl(), address);
        } else if (operation == QLatin1String("sync on")) {
            // Never confirmed to the user: sync stays off.
            QVERIFY(!StorageService().getCloudChatSyncEnabled());
        }
    }

    void resetAndClear()
    {
        Fixture f;
        QVERIFY(f.state->paramsStored());
        // No notice comes back when the reset succeeds. It removes the parameters and the key but
        // leaves the CloudKey in the store.
        QCOMPARE(test::wait(f.state->resetKeys()), std::nullopt);
        QVERIFY(!f.state->paramsStored());
        QVERIFY(!f.cloud.store.entries.contains(QStringLiteral("e2ee_params")));
        QVERIFY(!f.cloud.store.entries.contains(QStringLiteral("e2ee_key")));
        QVERIFY(f.cloud.store.entries.contains(QStringLiteral("cloud_key")));
        QVERIFY(f.state->offersCloudClear());
        QCOMPARE(test::wait(f.state->clearCloudData()), (Notice{Notice::Info, QStringLiteral("Cloud data cleared")}));
        QCOMPARE(f.cloud.clearAllCalls, 1);
        const auto request = f.cloud.server.lastRequest();
        // Unlike the login, this request carries the key in X-Cloud-Key and has no bearer header.
        QCOMPARE(request.method, QByteArray("DELETE"));
        QCOMPARE(request.header("X-Cloud-Key"), QByteArray("test-cloud-key"));
        QVERIFY(request.header("Authorization").isEmpty());

        f.cloud.misbehave.status = 500;
        QCOMPARE(test::wait(f.state->clearCloudData()).tone, Notice::Warning);
        f.state->baseUrl.clear();
        QVERIFY(!f.state->offersCloudClear());
    }

    void syncSwitch()
    {
        Fixture f;
        // Removed after the fixture's load: setSyncEnabled() has to ask the store again instead of
        // relying on what was loaded. The later configure() puts the entry back, again without a
        // load.
        f.cloud.store.entries.remove(QStringLiteral("e2ee_params"));
        QCOMPARE(test::wait(f.state->setSyncEnabled(true)),
                 (Notice{Notice::Error, QStringLiteral("Please complete each item in Account Settings first")}));
        QVERIFY(!StorageService().getCloudChatSyncEnabled());
        f.cloud.configure();
        QCOMPARE(test::wait(f.state->setSyncEnabled(true)).tone, Notice::Info);
        QVERIFY(StorageService().getCloudChatSyncEnabled());
        // Off needs nothing.
        f.state->baseUrl.clear();
        f.state->cloudKey.clear();
        // Turning sync off has to work with the address and the CloudKey blank; otherwise a user
        // with incomplete settings could not stop it.
        QCOMPARE(test::wait(f.state->setSyncEnabled(false)), (Notice{Notice::Info, QStringLiteral("Settings saved")}));
        QVERIFY(!StorageService().getCloudChatSyncEnabled());
    }

    void tools()
    {
        Fixture f;
        const auto sealed = test::wait(f.state->encrypt(QStringLiteral("hello 世界")));
        QVERIFY(sealed.result);
        const auto again = test::wait(f.state->encrypt(QStringLiteral("hello 世界")));
        QVERIFY(again.nonce != sealed.nonce);
        // No nonce is passed: the sealed text is JSON that carries its own.
        const auto opened = test::wait(f.state->decrypt(*sealed.result, QString()));
        QCOMPARE(opened.result, std::optional<QString>(QStringLiteral("hello 世界")));
        // Just the alg member of a good value is changed, so the answer has to name the algorithm
        // instead of giving the general failure text.
        Record other = *json::tryParse(*sealed.result);
        other["alg"] = "AES-128-GCM";
        QCOMPARE(test::wait(f.state->decrypt(json::dumpQ(other), QString())).notice.text,
                 QStringLiteral("Unsupported algorithm: AES-128-GCM"));
        QCOMPARE(test::wait(f.state->decrypt(QStringLiteral("garbage"), sealed.nonce)).notice.text,
                 QStringLiteral("Decryption failed. Please check the encrypted content and your E2EE password."));
        QCOMPARE(test::wait(f.state->encrypt(QString())).notice.tone, Notice::Warning);
        // encrypt() looks the key up again, so removing the entry after successful calls takes
        // effect at once.
        f.cloud.store.entries.remove(QStringLiteral("e2ee_key"));
        QCOMPARE(test::wait(f.state->encrypt(QStringLiteral("x"))).notice.text,
                 QStringLiteral("E2EE password not configured. Please set it in Account Settings first."));
    }

    void obsoleteParamsAtLoad()
    {
        // Built by hand because Fixture would already have loaded the state before the old
        // parameters were in place.
        test::FakeCloudService cloud;
        cloud.configure();
        cloud.store.entries.insert(QStringLiteral("e2ee_params"),
                                   QStringLiteral("{\"saltDerivedFrom\":\"cloud_key#lumex-r8qa-z5\"}"));
        CloudSettingsState state(cloud.store);
        const auto notices = test::wait(state.load());
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0].tone, Notice::Warning);
        QVERIFY(!state.paramsStored());
        QVERIFY(!cloud.store.entries.contains(QStringLiteral("e2ee_key")));
    }

    void failingStore()
    {
        test::FakeCloudService cloud;
        cloud.store.failing = true;
        CloudSettingsState state(cloud.store);
        const auto notices = test::wait(state.load());
        QVERIFY(state.storeUnavailable());
        QCOMPARE(notices, (QList<Notice>{{Notice::Error, QStringLiteral("Secure storage is unavailable; cloud settings cannot be saved")}}));
        QCOMPARE(test::wait(state.save()).notices.value(0).tone, Notice::Error);
        QCOMPARE(test::wait(state.setSyncEnabled(true)).tone, Notice::Error);
    }

    // Every line that a login, a save with a key set-up and an upload log, at every level.
    void logsHoldNoSecret()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("vanti.*=true"));
        test::LogCapture capture;
        Fixture f;
        f.cloud.store.entries.remove(QStringLiteral("e2ee_params"));
        f.cloud.store.entries.remove(QStringLiteral("e2ee_key"));
        test::wait(f.state->login());
        f.state->password = QStringLiteral("a-long-password-1");
        // A password to show proves that the set-up ran; otherwise the search below would look for
        // a password that was not used.
        QVERIFY(test::wait(f.state->save()).shownPassword);
        CloudSyncService client(f.cloud.store);
        test::wait(client.init());
        const Record message{{"id", "1"}, {"role", "user"}, {"content", "x"},
                             {"timestamp", "2024-05-01T10:00:00.000"}};
        QCOMPARE(test::wait(client.syncMessages(QStringLiteral("c1"), {message})), 1);
        f.cloud.cloudKey = QStringLiteral("refused");
        test::wait(f.state->login());
        QLoggingCategory::setFilterRules(QString());

        // The key was made during save(), so it is read back here. It is looked for in both base64
        // and hex, two forms in which it might be printed.
        const QString key = f.cloud.store.entries.value(QStringLiteral("e2ee_key"));
        QVERIFY(!key.isEmpty());
        const QStringList secrets{QString::fromLatin1(test::FakeCloudService::kCloudKey), key,
                                  QString::fromLatin1(CloudCipher::decodeBase64(key).toHex()),
                                  QStringLiteral("a-long-password-1")};
        const QStringList lines = capture.lines();
        // With no lines captured, the loops would pass without comparing anything.
        QVERIFY(!lines.isEmpty());
        for (const QString &line : lines)
            for (const QString &secret : secrets)
                QVERIFY2(!line.contains(secret), qPrintable(QStringLiteral("logged: ") + line));
    }

    void generatedPasswords()
    {
        const QString &alphabet = passwordAlphabet();
        QCOMPARE(alphabet.size(), 76);
        QSet<QChar> seen;
        QSet<QString> passwords;
        for (int i = 0; i < 10'000; ++i) {
            const QString password = generatePassword();
            QCOMPARE(password.size(), 24);
            for (const QChar c : password) {
                QVERIFY2(alphabet.contains(c), qPrintable(password));
                seen.insert(c);
            }
            passwords.insert(password);
        }
        // 10,000 passwords of 24 characters make 240,000 draws, about 3,158 for each of the 76
        // characters if drawn evenly, so one that does not turn up can hardly be put down to
        // chance.
        QCOMPARE(seen.size(), 76);
        // 76 to the power 24 is about 10^45, so even one repeat among 10,000 points to a broken
        // generator and not to chance.
        QCOMPARE(passwords.size(), 10'000);
    }
};

VANTI_REGISTER_TEST(TestCloudSettings)
#include "tst_cloudsettings.moc"
