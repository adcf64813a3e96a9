#include "tests/support/ui/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStandardPaths>
#include <QWidget>

namespace vanti::test {

QString saveScreenshot(QWidget *widget, const QString &name)
{
    if (!widget)
        return {};
    widget->ensurePolished();
    if (!widget->isVisible())
        widget->show();
    // Layouts settle over a few rounds (a rebuilt part asks its parents in turn).
    for (int round = 0; round < 3; ++round) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    QString dir = qEnvironmentVariable("VANTI_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path, "PNG") ? path : QString();
}

} // namespace vanti::test
