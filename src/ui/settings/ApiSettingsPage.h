#pragma once

#include "ui/settings/SettingsStore.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QVBoxLayout;

namespace vanti::ui {

class ApiConfigSection;
class ThemeColorRow;

// The Settings tab: language, theme colour, API configs, window and the tiles of the other
// settings pages. A tile whose page is not installed yet is shown disabled.
class ApiSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit ApiSettingsPage(bool isTabInstance = false, QWidget *parent = nullptr);
    ~ApiSettingsPage() override;

    // Installs the tab's instance as the home page's Settings tab.
    static void installTab();
    // The tab's instance while it exists.
    static ApiSettingsPage *pageKey();
    // Reloads the API configs of the tab's instance (the home page calls it on the instance
    // it holds whenever the Settings tab is entered from another tab).
    static void refreshTabInstance();
    Q_INVOKABLE void refreshTab();

    ApiConfigSection *apiSection() const { return m_api; }
    ThemeColorRow *themeRow() const { return m_theme; }
    // Rebuilds what every build re-reads: language, history colours, mask, lab flag, texts.
    void rebuild();

    void chooseLanguage(const QString &code);
    void toggleAlwaysOnTop(bool on);
    void openChatSettings();
    // Applies what the chat settings dialog returns.
    void saveChatSettings(const ChatSettingsValues &values);
    // The mask chip's delete mark.
    // The chip's cross: no mask stays active.
    void deactivateMask();
    void setAdvancedOpen(bool open);
    void openUserGuide();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildUi();
    QWidget *makeTile(const QString &title, const QString &pageName, bool enabled = true);
    void openPage(const QString &pageName);

    bool m_isTab = false;
    std::unique_ptr<SettingsStore> m_store;
    bool m_advancedOpen = false;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_content = nullptr;
    QComboBox *m_language = nullptr;
    QCheckBox *m_alwaysOnTop = nullptr;
    ThemeColorRow *m_theme = nullptr;
    ApiConfigSection *m_api = nullptr;
    QWidget *m_advancedGroup = nullptr;
};

} // namespace vanti::ui
