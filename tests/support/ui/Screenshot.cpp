/*
 * Prepares a widget for a picture and writes it as a PNG, and sets up the language a page is
 * pictured in. addLanguageRows supplies the "chinese" value that a test fetches and hands to
 * useLanguage.
 */
#include "tests/support/ui/Screenshot.h"

#include "core/platform/Bilingual.h"
#include "ui/common/ShellTheme.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

namespace vanti::test {

QString saveScreenshot(QWidget *widget, const QString &name)
{
    if (!widget)
        return {};
    // A hidden widget is shown and stays shown afterwards.
    widget->ensurePolished();
    if (!widget->isVisible())
        widget->show();
    // Layouts settle over a few rounds (a rebuilt part asks its parents in turn).
    for (int round = 0; round < 3; ++round) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    QString dir = qEnvironmentVariable("VANTI_SCREENSHOT_DIR");
    // An unset variable and an empty one both lead to the cache folder.
    if (dir.isEmpty())
        dir = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    // A failed save, for instance into a folder that could not be made, gives the empty text.
    return widget->grab().save(path, "PNG") ? path : QString();
}

void addLanguageRows()
{
    QTest::addColumn<bool>("chinese");
    QTest::newRow("en") << false;
    QTest::newRow("zh") << true;
}

void useLanguage(bool chinese)
{
    T::setChinese(chinese);
    ui::ShellTheme::apply(ui::ShellTheme::seed());
}

} // namespace vanti::test
