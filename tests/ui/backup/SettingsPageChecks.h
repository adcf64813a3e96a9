#pragma once

// Checks that the pages reached from the settings tiles share.
#include "ui/settings/ApiSettingsPage.h"
#include "ui/settings/SettingsHooks.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <memory>

namespace vanti::test {

// Clicks the button `button` of the message box `box` of `page` once the box shows.
inline void answerBox(QWidget *page, const QString &box, const char *button)
{
    QMessageBox *found = nullptr;
    // A box can come after files were read and the database asked: on a busy machine under
    // the sanitizers that can take a while.
    QTRY_VERIFY_WITH_TIMEOUT((found = page->findChild<QMessageBox *>(box)) && found->isVisible(),
                             vanti::test::kWaitMs);
    auto *target = found->findChild<QAbstractButton *>(QLatin1String(button));
    QVERIFY2(target, button);
    target->click();
}

// Whether the settings page shows a tile titled `title`, and whether that tile can be used.
struct SettingsTile
{
    bool found = false;
    bool enabled = false;
};
inline SettingsTile settingsTile(const QString &title)
{
    ui::ApiSettingsPage settings;
    SettingsTile tile;
    for (auto *w : settings.findChildren<QWidget *>(QStringLiteral("settingsCard")))
        if (w->property("tileTitle").toString() == title) {
            tile.found = true;
            tile.enabled = w->isEnabled();
        }
    return tile;
}

// The tile `title` is there but unusable until `Page::install()` ran; then it is usable and
// the page registered as `pageName` is made as a `Page`. Leaves no page registered.
template <class Page> void checkSettingsTileOpens(const QString &title, const QString &pageName)
{
    const SettingsTile before = settingsTile(title);
    QVERIFY2(before.found, qPrintable(title));
    QVERIFY(!before.enabled);
    Page::install();
    const SettingsTile after = settingsTile(title);
    QVERIFY2(after.found, qPrintable(title));
    QVERIFY(after.enabled);
    std::unique_ptr<QWidget> made(ui::SettingsHooks::pageFactory(pageName)());
    QVERIFY(qobject_cast<Page *>(made.get()));
    ui::SettingsHooks::reset();
}

} // namespace vanti::test
