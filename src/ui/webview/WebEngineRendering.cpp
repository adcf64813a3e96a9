/*
 * Decides once per process whether Qt Quick draws in software. The probe of the device nodes and
 * the environment both feed one decision, and the graphics API is changed just when that says yes.
 * Qt takes the API up with the first Quick window, so the choice has to come before it.
 */
#include "ui/webview/WebEngineRendering.h"

#include "core/platform/Log.h"

#include <QDir>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <unistd.h>

namespace vanti::ui {

namespace {

bool mayUse(const QString &device)
{
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0;
}

} // namespace

const QStringList &WebEngineRendering::userSettings()
{
    static const QStringList settings{
        QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("QMLSCENE_DEVICE"),
        QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("QT_OPENGL")};
    return settings;
}

bool WebEngineRendering::drawsInSoftware(const QProcessEnvironment &environment, bool gpuFound)
{
    if (gpuFound)
        return false;
    // A variable set to an empty string counts as not set, so QT_OPENGL="" does not hold back the
    // software renderer.
    for (const QString &name : userSettings()) {
        if (!environment.value(name).isEmpty())
            return false;
    }
    return true;
}

bool WebEngineRendering::gpuFound(const QString &devices)
{
    const QDir dri(devices + QStringLiteral("/dri"));
    // Render nodes are character devices, which QDir leaves out of a listing unless QDir::System
    // is given.
    const QStringList nodes =
        dri.entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &node : nodes) {
        if (mayUse(dri.filePath(node)))
            return true;
    }
    return mayUse(devices + QStringLiteral("/nvidiactl"));
}

void WebEngineRendering::choose()
{
    static bool chosen = false;
    if (std::exchange(chosen, true))
        return;
    if (!drawsInSoftware(QProcessEnvironment::systemEnvironment(), gpuFound()))
        return;
    qCInfo(lcUi) << "[WebView] no GPU found: pages are drawn in software (QT_QUICK_BACKEND "
                    "chooses otherwise)";
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace vanti::ui
