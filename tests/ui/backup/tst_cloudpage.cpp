// The cloud service settings page offscreen against the fake cloud service: the three states
// of the account tab, the one-time password dialog and its file, the way in from the settings
// tile and the route, and the page's look in English and Chinese.
#include "core/backup/CloudSettingsRules.h"
#include "core/backup/SecureStore.h"
#include "core/platform/AppPaths.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/RecordingShareFacility.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/backup/CloudServiceSettingsPage.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/settings/SettingsHooks.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <sys/stat.h>

using namespace vanti;
using namespace vanti::ui;

namespace {

// Keeps the toasts the page shows.
class ToastLog : public ToastMessenger
{
public:
    // Texts in the order they came. The log belongs to the test object and init() does not empty
    // it, so a test that expects silence must clear it first.
    QStringList shown;
    void showToast(const Toast &toast) override { shown << toast.text; }
    void hideCurrentToast() override {}
    void clearToasts() override {}
};

// Gives bare file names, not paths, so a caller that touches a file joins the name with the
// temporary folder again. A folder that does not exist gives an empty list.
QStringList passwordFiles()
{
    return QDir(AppPaths::temporaryDir()).entryList({QStringLiteral("vanti_e2ee_password_*.txt")}, QDir::Files);
}

} // namespace

// The page under test gets its store, share facility and toast messenger from globals, so init()
// plants the fakes there before a page is opened and cleanup() takes them out again. Tests click a
// button and wait for actionFinished before they look at the outcome.
class TestCloudPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::ShellFixture> m_shell;
    // Owns both the fake server and the fake key store. SecureStore is given the store's bare
    // address, so this object must outlive that registration.
    std::unique_ptr<test::FakeCloudService> m_cloud;
    // Shared with ShareFacility; the test keeps its own handle to set the outcome of a share and
    // to read the paths that were shared.
    std::shared_ptr<test::RecordingShareFacility> m_facility;
    ToastLog m_toasts;

    // Waits for the page to finish loading before it returns. A timeout gives only a warning,
    // because the QVERIFY family returns without a value and cannot be used in a function that
    // returns one.
    std::unique_ptr<CloudServiceSettingsPage> openPage()
    {
        auto page = std::make_unique<CloudServiceSettingsPage>();
        page->resize(1000, 700);
        page->show();
        if (!QTest::qWaitFor([&] { return !page->isLoading(); }, vanti::test::kWaitMs))
            qWarning("the cloud page did not load");
        // Typed after the load, so that nothing the load puts in the field can replace the fake
        // server's address. It is not saved here.
        page->baseUrlField()->setText(m_cloud->server.baseUrl().toString());
        return page;
    }

    // The account state afterwards depends on the key store: 1 when init() has removed the
    // end-to-end entries, 2 when a test has called configure() again. The spy is made before the
    // click, so a signal sent during the click counts too.
    void logIn(CloudServiceSettingsPage *page)
    {
        QSignalSpy finished(page, &CloudServiceSettingsPage::actionFinished);
        page->loginButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
    }

private Q_SLOTS:
    void init()
    {
        test::resetGlobals();
        m_shell = std::make_unique<test::ShellFixture>();
        m_cloud = std::make_unique<test::FakeCloudService>();
        m_cloud->configure();
        // configure() puts the end-to-end entries in the store. Without them a login stops at
        // state 1, where the password is asked for, which is where most of the flows here begin.
        m_cloud->store.entries.remove(QStringLiteral("e2ee_params"));
        m_cloud->store.entries.remove(QStringLiteral("e2ee_key"));
        SecureStore::setInstance(&m_cloud->store);
        cloudsettings::CloudDomains domains;
        domains.allowed << QStringLiteral("127.0.0.1");
        cloudsettings::CloudDomains::set(domains);
        m_facility = std::make_shared<test::RecordingShareFacility>();
        ShareFacility::install(m_facility);
        ToastUtils::setMessenger(&m_toasts);
        // Files left by a run that broke off would make the later check for an empty list fail.
        for (const QString &name : passwordFiles())
            QFile::remove(QDir(AppPaths::temporaryDir()).filePath(name));
    }
    void cleanup()
    {
        // The globals let go of the fakes before the fakes are destroyed. Qt Test runs this after
        // a failed test as well, so a check that returns early leaves nothing registered.
        ToastUtils::setMessenger(nullptr);
        ShareFacility::install(nullptr);
        SecureStore::setInstance(nullptr);
        cloudsettings::CloudDomains::reset();
        m_cloud.reset();
        m_shell.reset();
        test::resetGlobals();
    }

    // Walks the account tab through its states in order: 0 before login, 1 after login without a
    // stored password, 2 once a password is saved and its key is in the store.
    void accountStates()
    {
        auto page = openPage();
        QCOMPARE(page->accountState(), 0);
        QVERIFY(page->loginButton()->isVisible());
        logIn(page.get());
        QCOMPARE(page->accountState(), 1);
        QVERIFY(page->passwordField()->isVisible());
        page->passwordField()->setText(QStringLiteral("a-long-password-1"));
        // Made after the login, whose own signal would otherwise be counted, so size 1 means the
        // save alone.
        QSignalSpy finished(page.get(), &CloudServiceSettingsPage::actionFinished);
        page->saveButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
        QCOMPARE(page->accountState(), 2);
        QVERIFY(page->resetButton()->isVisible());
        QVERIFY(m_cloud->store.entries.contains(QStringLiteral("e2ee_key")));
        QDialog *dialog = nullptr;
        // The assignment sits inside the retried condition, so the pointer is set for the lines
        // below as soon as the dialog exists.
        QTRY_VERIFY((dialog = page->findChild<QDialog *>(QStringLiteral("e2eePasswordDialog"))));
        dialog->close();
    }

    void resetAsksTwiceAndClearsOnYes_data()
    {
        // Only whether the url is empty matters; the real address comes from openPage(). All rows
        // end with the local entries gone and state 1, and differ in the calls to clear the cloud:
        // 1, 0 and 0.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("clearButton"); // empty: no second question
        QTest::addColumn<int>("cleared");
        QTest::newRow("yes") << "loopback" << "confirmButton" << 1;
        QTest::newRow("no") << "loopback" << "cancelButton" << 0;
        QTest::newRow("empty address") << "" << "" << 0;
    }
    void resetAsksTwiceAndClearsOnYes()
    {
        QFETCH(QString, url);
        QFETCH(QString, clearButton);
        QFETCH(int, cleared);
        // Puts back the end-to-end entries that init() removed, so the login goes straight to
        // state 2, where the reset button is.
        m_cloud->configure();
        auto page = openPage();
        logIn(page.get());
        QCOMPARE(page->accountState(), 2);
        // Cleared only now, because the login before it needs the address.
        if (url.isEmpty())
            page->baseUrlField()->clear();
        QSignalSpy finished(page.get(), &CloudServiceSettingsPage::actionFinished);
        page->resetButton()->click();
        // Each question is looked up by object name under the page. It may exist before it is
        // shown, so the wait asks for both.
        const auto press = [&](const QString &box, const QString &button) {
            QMessageBox *found = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((found = page->findChild<QMessageBox *>(box)) &&
                                         found->isVisible(),
                                     vanti::test::kWaitMs);
            found->findChild<QAbstractButton *>(button)->click();
        };
        press(QStringLiteral("confirmReset"), QStringLiteral("confirmButton"));
        if (!clearButton.isEmpty())
            press(QStringLiteral("confirmClearCloud"), clearButton);
        // One signal stands for the whole reset, whether it asked one question or two.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
        QCOMPARE(page->accountState(), 1);
        QVERIFY(!m_cloud->store.entries.contains(QStringLiteral("e2ee_params")));
        QVERIFY(!m_cloud->store.entries.contains(QStringLiteral("e2ee_key")));
        QCOMPARE(m_cloud->clearAllCalls, cleared);
    }

    // The user leaves the page while the key store shows its unlock prompt for the save: the
    // save ends by itself, with the address stored beside the key, and touches no freed page.
    void closedWhileStoreWaits()
    {
        auto page = openPage();
        // Differs from the address openPage() typed, so the comparison at the end can only hold if
        // this save stored it.
        const QString address = m_cloud->server.baseUrl().toString() + QStringLiteral("/other");
        page->baseUrlField()->setText(address);
        page->cloudKeyField()->setText(QStringLiteral("new-key"));
        // A write of this key now hangs until release() is called.
        m_cloud->store.held << QStringLiteral("cloud_key");
        m_toasts.shown.clear();
        page->saveButton()->click();
        // The page may go only once the save is really held in the store; earlier, the test would
        // not cover the wait.
        QTRY_COMPARE(m_cloud->store.waiting(), 1);
        page.reset();
        m_cloud->store.release();
        // The page and its signal are gone, so the store itself is watched. The address is then
        // read without a retry: it has to be in place by the time the key is.
        QTRY_COMPARE(m_cloud->store.entries.value(QStringLiteral("cloud_key")), QStringLiteral("new-key"));
        QCOMPARE(StorageService().getCloudApiBaseUrl(), address);
        QVERIFY(m_toasts.shown.isEmpty());
    }

    void unavailableStoreDisablesSaving()
    {
        // Set before the page opens, so that the page already meets the failing store while it
        // loads.
        m_cloud->store.failing = true;
        auto page = openPage();
        QVERIFY(page->findChild<QLabel *>(QStringLiteral("storeUnavailable"))->isVisible());
        QVERIFY(!page->saveButton()->isEnabled());
        QVERIFY(!page->titleSaveButton()->isEnabled());
        QVERIFY(!page->syncSwitch()->isEnabled());
        QVERIFY(m_toasts.shown.contains(QStringLiteral("Secure storage is unavailable; cloud settings cannot be saved")));
    }

    // The file that carries the password lives only while the share runs.
    void passwordFileGoesAfterTheShare_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("button");
        QTest::newRow("shared") << "completed" << "shareButton";
        QTest::newRow("dismissed") << "dismissed" << "shareButton";
        QTest::newRow("share throws") << "throws" << "shareButton";
        QTest::newRow("download") << "completed" << "downloadButton";
    }
    void passwordFileGoesAfterTheShare()
    {
        QFETCH(QString, outcome);
        QFETCH(QString, button);
        // The "throws" row also gets the status completed, but there failFiles decides the
        // outcome.
        m_facility->fileStatus = outcome == QLatin1String("dismissed") ? ShareFacility::Status::dismissed
                                                                        : ShareFacility::Status::completed;
        m_facility->failFiles = outcome == QLatin1String("throws");
        auto page = openPage();
        logIn(page.get());
        page->passwordField()->setText(QStringLiteral("a-long-password-1"));
        QSignalSpy finished(page.get(), &CloudServiceSettingsPage::actionFinished);
        page->saveButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = page->findChild<QDialog *>(QStringLiteral("e2eePasswordDialog"))));
        dialog->findChild<QPushButton *>(button)->click();
        // The same spy has already counted the save, so the share or download is the second
        // signal.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, vanti::test::kWaitMs);
        QCOMPARE(m_facility->paths.size(), 1);
        const QString path = m_facility->paths[0];
        QVERIFY(QFileInfo(path).fileName().startsWith(QLatin1String("vanti_e2ee_password_")));
        // Checks the very path that was handed over, then the whole folder, so a second copy under
        // another name would be found too.
        QVERIFY(!QFile::exists(path));
        QVERIFY(passwordFiles().isEmpty());
        dialog->close();
    }

    void tileAndRouteOpenThePage()
    {
        // Comes first, since the lookups of the factory and the route below depend on what it
        // registers.
        CloudServiceSettingsPage::install();
        ApiSettingsPage settings;
        // The cards share one object name; the tileTitle property tells them apart.
        for (auto *w : settings.findChildren<QWidget *>(QStringLiteral("settingsCard")))
            if (w->property("tileTitle").toString() == QLatin1String("Cloud Service"))
                QVERIFY(w->isEnabled());
        // The factory returns a bare pointer, and the unique_ptr takes over its deletion.
        std::unique_ptr<QWidget> made(SettingsHooks::pageFactory(QStringLiteral("CloudServiceSettingsPage"))());
        QVERIFY(qobject_cast<CloudServiceSettingsPage *>(made.get()));
        QVERIFY(AppNavigator::hasRoute(QStringLiteral("/creator/cloud")));
        AppNavigator navigator;
        navigator.resize(900, 700);
        navigator.show();
        QVERIFY(qobject_cast<CloudServiceSettingsPage *>(navigator.pushNamed(QStringLiteral("/creator/cloud"))));
    }

    void looks_data()
    {
        test::addLanguageRows();
    }
    void looks()
    {
        QFETCH(bool, chinese);
        // Chosen before the page is built, so its texts are made in the right language.
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        auto page = openPage();
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("cloud-account-") + lang).isEmpty());
        logIn(page.get());
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("cloud-account-password-") + lang).isEmpty());
        page->tabBar()->setCurrentIndex(1);
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("cloud-service-") + lang).isEmpty());
        page->tabBar()->setCurrentIndex(2);
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("cloud-tools-") + lang).isEmpty());
        // The password field is on the account tab, so the test goes back there before it saves.
        page->tabBar()->setCurrentIndex(0);
        page->passwordField()->setText(QStringLiteral("a-long-password-1"));
        QSignalSpy finished(page.get(), &CloudServiceSettingsPage::actionFinished);
        page->saveButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = page->findChild<QDialog *>(QStringLiteral("e2eePasswordDialog"))));
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(!test::saveScreenshot(dialog, QStringLiteral("cloud-password-dialog-") + lang).isEmpty());
        dialog->close();
    }
};

VANTI_REGISTER_TEST(TestCloudPage)
#include "tst_cloudpage.moc"
