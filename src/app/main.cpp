#include "app/SmokeCheck.h"
#include "core/backup/BackupService.h"
#include "core/backup/CloudSyncChatSource.h"
#include "core/backup/CloudSyncDownloader.h"
#include "core/backup/CloudSyncUploader.h"
#include "core/backup/RecycleBinService.h"
#include "core/backup/SecureStore.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/platform/AppLayout.h"
#include "core/platform/AppPaths.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/ShareFacility.h"
#include "core/shell/DownloadFolder.h"
#include "core/shell/ErrorHooks.h"
#include "core/shell/FontManagerService.h"
#include "core/shell/WindowManagerService.h"
#include "core/voice/MpvPlayer.h"
#include "core/voice/VoiceActivityDetector.h"
#include "ui/apiconfig/ApiConfigDialog.h"
#include "ui/backup/BackupSettingsPage.h"
#include "ui/backup/CloudServiceSettingsPage.h"
#include "ui/backup/RecycleBinPage.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chatlist/ChatConfigDialog.h"
#include "ui/chatlist/ChatListPage.h"
#include "ui/chatlist/ChatSearchPage.h"
#include "ui/chatsettings/ChatManagementPages.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ChatPages.h"
#include "ui/common/DesktopMomentsNotifier.h"
#include "ui/common/DesktopShareFacility.h"
#include "ui/common/MediaBackend.h"
#include "ui/common/ShellTheme.h"
#include "ui/creator/CreatorPages.h"
#include "ui/creator/FloatingBallController.h"
#include "ui/discovery/DiscoveryPage.h"
#include "ui/events/EventPages.h"
#include "ui/groupchat/ChatRoomPage.h"
#include "ui/knowledge/KnowledgePages.h"
#include "ui/livepages/LivePageListPage.h"
#include "ui/mcp/McpServerPage.h"
#include "ui/memory/MemoryPages.h"
#include "ui/moments/CharacterMomentsPage.h"
#include "ui/prompts/PromptPages.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/roles/RoleListPage.h"
#include "ui/roles/RoleUpdateAIPage.h"
#include "ui/settings/AboutPage.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/settings/PrivacyPolicyPage.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/share/ScreenshotPreviewPage.h"
#include "ui/shell/AppInstance.h"
#include "ui/shell/AppShutdown.h"
#include "ui/shell/AppStartup.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MyApp.h"
#include "ui/shell/VantiApplication.h"
#include "ui/shell/WebEngineLoader.h"
#include "ui/stories/StoryPage.h"
#include "ui/voice/SpeechCacheSettingsPage.h"
#include "ui/voice/VoiceCallPage.h"
#include "ui/media/MediaModule.h"
#include "ui/webview/WebViewModule.h"

#include <QCommandLineParser>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <optional>

using namespace vanti;
using namespace vanti::ui;

namespace {

// The resident memory of this process in kilobytes (0 when unknown).
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines)
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The libraries that load at their first use only, never at start: the web engine, the audio
// player, the voice detector's runtime, the software OpenGL an early context brings in, and
// Qt Multimedia with PulseAudio (the microphone, background videos, the camera).
QStringList heavyLibrariesMapped()
{
    static const char *const heavy[] = {"libQt6WebEngineCore", "libmpv",     "libonnxruntime",
                                        "libLLVM",             "libGLX_mesa", "_dri.so",
                                        "libQt6Multimedia",    "libpulse"};
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = maps.readAll();
    QStringList mapped;
    for (const char *name : heavy)
        if (text.contains(name))
            mapped << QString::fromLatin1(name);
    return mapped;
}

// The picture the installed desktop entry names (share/icons/.../vanti.svg) goes on the window
// too, for the task bars and window switchers that look at the window. It is drawn from SVG
// in several sizes, some milliseconds: after the first frame, not before it.
class WindowIconAfterFirstFrame : public QObject
{
public:
    explicit WindowIconAfterFirstFrame(QWidget *window) : QObject(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                QApplication::setWindowIcon(QIcon(ShellTheme::appIconPath()));
                deleteLater();
            });
        }
        return false;
    }
};

QCoro::Task<void> finishSmokeStart()
{
    auto checking = app::checkParts();
    const app::PartsCheck check = co_await std::move(checking);
    for (const QString &part : check.parts)
        std::printf("smoke test: part %s\n", qPrintable(part));
    std::fflush(stdout);
    for (const QString &fault : check.faults)
        std::fprintf(stderr, "smoke test: %s\n", qPrintable(fault));
    std::fflush(stderr);
    QCoreApplication::exit(check.faults.isEmpty() ? 0 : 1);
}

// Reports the time to the first painted frame, the idle memory after it and the heavy
// libraries mapped then, and quits. Used by the start-up benchmark and its test.
class StartupProbe : public QObject
{
public:
    StartupProbe(QWidget *window, const QElapsedTimer &clock) : m_clock(clock)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_reported && (event->type() == QEvent::Paint || event->type() == QEvent::Expose)) {
            m_reported = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, [clock = m_clock] {
                std::printf("first-frame-ms=%lld\n", static_cast<long long>(clock.elapsed()));
                std::fflush(stdout);
                QTimer::singleShot(1500, [] {
                    const QStringList heavy = heavyLibrariesMapped();
                    std::printf("heavy-libraries=%s\n",
                                heavy.isEmpty() ? "none" : qPrintable(heavy.join(u',')));
                    std::printf("idle-rss-kb=%ld\n", residentKb());
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                });
            });
        }
        return false;
    }

private:
    QElapsedTimer m_clock;
    bool m_reported = false;
};

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer clock;
    clock.start();
    // Start-up may wait for the disk (the preferences are read whole, fonts registered) until
    // the first window shows; from then on the UI thread never does.
    std::optional<DiskGuard::Allowed> startingUp(std::in_place, "start-up before the first window");

    // 1. The toolkit.
    VantiApplication app(argc, argv);
    // The application object set the user's locale; the audio player refuses to start unless
    // numbers are formatted the C way.
    MpvPlayer::useCNumericLocale();
    QApplication::setApplicationName(QStringLiteral("vanti"));
    QApplication::setApplicationDisplayName(MyApp::title());
    QApplication::setApplicationVersion(QStringLiteral(VANTI_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("vanti"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption smoke(
        QStringLiteral("smoke-test"),
        QStringLiteral("Start, show the window, check that the app's parts are in place and quit "
                       "(for CI and installed copies)."));
    const QCommandLineOption probe(QStringLiteral("startup-probe"),
                                   QStringLiteral("Print the time to the first frame and the idle "
                                                  "memory, then quit (for benchmarks)."));
    parser.addOption(smoke);
    parser.addOption(probe);
    parser.process(app);
    // One copy runs on the user's data: a later start brings it forward and ends here.
    AppInstance instance;
    if (const std::optional<int> handedOver = instance.claim())
        return *handedOver;

    // The guarded zone: nothing that escapes a start-up step ends the process or leaves the
    // window without frame or message.
    MainWindow window;
    new WindowIconAfterFirstFrame(&window);
    AppWindowListener listener;
    AppStartup::Result startup;
    ErrorHooks::guard([&] {
        // 2. The audio back end: the player is made on first use (its locale is set above).

        // 3. The window: stored size and always-on-top now; position, show and focus once the
        //    event loop runs, that is after the frame is in place.
        WindowManagerService::setWindow(&window);
        WindowManagerService::initialize([&window](std::function<void()> continuation) {
            QTimer::singleShot(0, &window, std::move(continuation));
        });

        // 4. Resizing, moving and closing the window store its bounds; closing it ends the app.
        window.setListener(&listener);
        instance.attach(&window);

        // 5. The preference store; what is still batched is written when the app quits.
        AppStartup::openPreferences(startup);
        PreferenceStore::flushOnQuit();
        // 6. The theme seed colour, announced once.
        AppStartup::loadThemeColor(startup);
        // 7. The roots of stored file references. Data left readable by others (older
        //    versions made folders 0755 and files 0644) is made private, on a worker.
        AppStartup::initPathRoots(startup);
        QThreadPool::globalInstance()->start([] { AppPaths::tightenPermissions(); });
        //    What a backup left behind when the last run ended in the middle of it (an archive
        //    not yet removed, an unfinished copy in the download folder) goes, on the backup
        //    thread, before any backup of this run.
        runDetached(BackupService::removeLeftovers(AppPaths::temporaryDir(),
                                                   AppPaths::documentsDir(),
                                                   DownloadFolder::location()),
                    lcStorage, QStringLiteral("Removing what backups left behind failed:"));
        // 8. The language, then 9. the catalogue that follows it.
        AppStartup::initLocale(startup);
        AppStartup::initLocalization(startup);
        // 10. Custom fonts, registered before any page draws text in them.
        QCoro::waitFor(FontManagerService::instance().initialize());

        // 11. Without waiting: the database check (which opens, and upgrades, the database on
        //     its worker) and the persistent memory index.
        QTimer::singleShot(0, &app, [] {
            auto check = PersistentMemoryService::preInitialize();
            Q_UNUSED(check);
        });
        // 12. The daily moments scheduler.
        AppStartup::initializeMomentAutoScheduler();
    });

    // 13. The framework and platform error hooks.
    ErrorHooks::install();

    // Deleted chats and roles are copied to the recycle bin first.
    RecycleBinService::install();
    // Chats with automatic sync upload their new messages and download remote changes when
    // their page opens, and the chat list imports cloud chats, all through the cloud sync client.
    CloudSyncUploader::install(SecureStore::instance());
    CloudSyncDownloader::install(SecureStore::instance());
    CloudSyncChatSource::install(SecureStore::instance());
    // Shares and exports: the desktop saves files where the user chooses and hands texts to
    // the clipboard and the mail composer.
    ShareFacility::install(std::make_shared<DesktopShareFacility>());
    // The moments scheduler's notifications: the desktop's notification service, reached on
    // the first one (a machine without a bus or a server only logs it).
    MomentsNotifier::install(std::make_shared<DesktopMomentsNotifier>());

    // The tab pages of the home page, and the privacy policy behind the consent dialog's link.
    ApiSettingsPage::installTab();
    ChatListPage::installTab();
    DiscoveryPage::installTab();
    RoleListPage::installTab();
    StoryPage::installTab();
    ChatConfigDialog::install();
    ChatSearchPage::installRoute();
    PrivacyPolicyPage::installConsentLink();
    AboutPage::setBuildNumber(QStringLiteral(VANTI_BUILD_ID));
    // The pages other subsystems open.
    SettingsHooks::setApiConfigEditor(
        [](QWidget *parent, const std::optional<Record> &config,
           std::function<void(const Record &)> onSave, std::function<void()> onClosed) {
            ApiConfigDialog::show(parent, config, std::move(onSave), std::move(onClosed));
        });
    // The role editor, which the role list and the chat settings open for role add and edit,
    // and the AI role update page the role list opens.
    RoleConfigDialog::install();
    RoleUpdateAIPage::installRoute();
    AppNavigator::registerRoute(QStringLiteral("/creator/mcp"),
                                [](const QVariantMap &) { return new McpServerPage; });
    installPromptPages();
    installKnowledgePages();
    installEventPages();
    // The creator tools' pages, and the floating ball's state, which the full-screen editors,
    // the popup observer and the Creator Mode switch reach.
    installCreatorPages();
    FloatingBallController::install();
    // The long-term memory page the chat screen and the chat settings open.
    installMemoryPages();
    // The media caches' settings behind the settings tab's "Cache Settings" tile.
    SpeechCacheSettingsPage::install();
    // The voice call the chat screen opens from its app bar and more menu.
    VoiceCallPage::install();
    // The recycle bin's page behind the settings tab's "Recycle Bin" tile.
    RecycleBinPage::install();
    BackupSettingsPage::install();
    CloudServiceSettingsPage::install();
    // The LivePage list, editor and settings behind "/creator/livepage" and the chat screen's
    // LivePage picker.
    LivePageListPage::install();
    // The microphone, background videos and the camera are Qt Multimedia's, in the media
    // library, one of the app's private libraries, loaded at the first of them. The voice
    // activity detector listens to the microphone.
#ifdef VANTI_MEDIA_LINKED
    MediaBackend::installLoader(&vanti_media_install);
#else
    MediaBackend::installLoader(AppLayout::privateLibrary(QLatin1String(MediaModule::fileName)),
                                MediaModule::entryPoint, MediaModule::preloadPoint);
#endif
    VoiceActivityDetector::setDefaultSourceFactory([] { return MediaBackend::createMicrophone(); });
    // The single chat screen: its route, and the opener through which the chat list and the
    // role list open a chat.
    ChatDetailPage::install();
    ChatPages::setChatOpener([](const Record &record) { ChatDetailPage::open(record); });
    // The group room, which the chat list opens by the "/group_chat" route.
    ChatRoomPage::install();
    // A role's moments feed, which the role list's moments button opens.
    CharacterMomentsPage::install();
    // The per-chat settings page and its route.
    installChatManagementPage();
    // The share preview the chat screen opens ("/chat/share_preview" with "chatId").
    ScreenshotPreviewPage::installRoute();
    // Live pages are shown in the web engine's views (a notice where it cannot start), and the
    // image browser's pages likewise, in their own persistent profile. The engine's library, a
    // private library of the app, is loaded when the first of them opens.
#ifdef VANTI_WEBVIEW_LINKED
    WebEngineLoader::install(&vanti_webview_install);
#else
    WebEngineLoader::install(AppLayout::privateLibrary(QLatin1String(WebViewModule::fileName)),
                             WebViewModule::entryPoint);
#endif

    // 14. The frame: the home page, or the error view when start-up could not complete.
    ErrorHooks::guard(
        [&] { window.setCentralWidget(new MyApp(startup.seedColor, startup.error)); });
    if (!window.centralWidget()) {
        window.setCentralWidget(new ErrorViewWidget(
            ErrorDetails{QStringLiteral("The application frame could not be built."), {}}));
    }
    QTimer::singleShot(0, &window, [&window, &startingUp, recovery = startup.preferences] {
        if (!window.isVisible())
            window.showAndFocus();
        startingUp.reset();
        AppStartup::tellPreferencesRecovery(&window, recovery);
    });

    std::unique_ptr<StartupProbe> startupProbe;
    if (parser.isSet(probe))
        startupProbe = std::make_unique<StartupProbe>(&window, clock);
    // The smoke start quits once its window is up and the parts the app uses later have been
    // checked: its exit status says whether all were in place.
    if (parser.isSet(smoke))
        QTimer::singleShot(500, &app, [] { finishSmokeStart(); });
    const int code = QApplication::exec();
    const DiskGuard::Allowed quitting("quitting");
    // The pages close (a reply being received is cut and what arrived is stored), the MCP
    // sessions end on their servers, and the stores land; no peer holds the quit for long.
    AppShutdown::run(window);
    WindowManagerService::setWindow(nullptr);
    return code;
}
