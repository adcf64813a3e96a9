// main() of the widget test executables.
#include "core/shell/ToastUtils.h"
#include "tests/support/TestMain.h"
#include "ui/common/MediaBackend.h"
#include "ui/media/MediaModule.h"
#include "ui/shell/VantiApplication.h"

#include <QApplication>
#include <QDir>
#include <QFile>

namespace {

// Widgets render offscreen on one screen of a common small laptop, 1366 × 768, so that what
// fits there in the tests fits there for the user.
void useLaptopScreen()
{
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
        return;
    const QString path =
        QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QStringLiteral("offscreen.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,)"
               R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
}

} // namespace

int main(int argc, char **argv)
{
    return vanti::test::runRegisteredTests(argc, argv, [](int &qtArgc, char **qtArgv) {
        useLaptopScreen();
        auto app = std::make_unique<QApplication>(qtArgc, qtArgv);
        app->setAttribute(Qt::AA_Use96Dpi, true);
        // The windows behave as in the app: they fit the screen, and fields take the wheel
        // only when focused.
        vanti::ui::VantiApplication::installWindowRules();
        // What services ask the Notifier for is a toast, as under the app's frame.
        vanti::ToastUtils::showNotifierRequests();
        // The microphone, background videos and the camera, as the app loads them at first use.
        vanti::ui::MediaBackend::installLoader(&vanti_media_install);
        return app;
    });
}
