#pragma once

#include "core/platform/Json.h"
#include "ui/shell/PrivacyConsentDialog.h"

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;

namespace vanti {
class StorageService;
}

namespace vanti::ui {

class BottomNavigationBar;

// The page of the route "/": a splash with the privacy consent until the user has accepted it,
// then the five tabs (Discovery, Roles, Chat, Story, Settings) with the bottom bar. Entering
// Roles, Chat, Story or Settings from another tab refreshes it; Discovery never refreshes.
// Only the selected tab's page is built with the first frame: the others follow one at a time
// once it is painted, or at once where one is asked for first, so that the window shows sooner.
class MyHomePage : public QWidget
{
    Q_OBJECT
public:
    enum Tab { Discovery = 0, Roles = 1, Chat = 2, Story = 3, Settings = 4, TabCount = 5 };
    using TabFactory = std::function<QWidget *()>;

    explicit MyHomePage(QWidget *parent = nullptr);
    ~MyHomePage() override;

    // The home page while it exists (the page key).
    static MyHomePage *pageKey();
    // Later subsystems install their tab pages here before the frame is built.
    static void setTabFactory(int index, TabFactory factory);
    // How the application is closed when the user declines (tests replace it).
    static void setQuitHandler(std::function<void()> quit);

    bool privacyAccepted() const { return m_privacyAccepted; }
    bool privacyDialogShown() const { return m_privacyDialogShown; }
    bool showsTabs() const;
    int selectedTab() const { return m_selectedTab; }
    // The page of a tab, built now if it was not yet; null until the tabs are shown.
    QWidget *tabPage(int index);
    // Whether the page of a tab exists (the others are built after the first frame).
    bool tabBuilt(int index) const;
    BottomNavigationBar *navigationBar() const { return m_bar; }
    PrivacyConsentDialog *privacyDialog() const { return m_dialog; }
    StorageService *storageService() const { return m_storage.get(); }

    // An import request of the Discovery tab: {"type": "role"|"stories", "data": ...}.
    void handleImport(const Record &request);
    // A tab switch as the user makes it (with the refresh rule).
    void onItemTapped(int index);

Q_SIGNALS:
    // A tab's refresh ran (after the switch that asked for it).
    void tabRefreshed(int index);
    void tabsShown();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void checkPrivacySettings();
    void showPrivacyDialogIfNeeded();
    void showPrivacyDialog();
    void onPrivacyAnswer(bool agreed);
    void showTabs();
    void initStorageService();
    void selectTab(int index);
    void refreshTab(int index);
    QWidget *ensureTab(int index);
    void buildNextTab();

    bool m_privacyAccepted = false;
    bool m_privacyDialogShown = false;
    int m_selectedTab = 0;
    std::unique_ptr<StorageService> m_storage;
    QStackedWidget *m_modes = nullptr; // splash | tabs
    QWidget *m_splash = nullptr;
    QLabel *m_splashLogo = nullptr;
    QWidget *m_tabsPage = nullptr;
    QStackedWidget *m_tabs = nullptr;
    std::array<QWidget *, TabCount> m_pages{};
    bool m_tabsReady = false; // consent given: tab pages may be built
    bool m_buildScheduled = false;
    BottomNavigationBar *m_bar = nullptr;
    QPointer<PrivacyConsentDialog> m_dialog;
};

} // namespace vanti::ui
