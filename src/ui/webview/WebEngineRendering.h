#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace vanti::ui {

// How the engine's views draw. They draw through Qt Quick, by default with OpenGL; on a
// machine without a GPU that OpenGL is a software one, with which the first page took many
// seconds to show and was then covered by a dark layer. There, unless the user chose how Qt
// Quick draws, the views use Qt Quick's own software renderer (as the web engine tests do):
// the engine then composes its pages without OpenGL, and a page shows at once.
class WebEngineRendering
{
public:
    // The environment variables by which a user chooses how Qt Quick draws: with any of them
    // set, the app leaves the choice to them.
    static const QStringList &userSettings();
    // Whether the views draw in software: no GPU found and none of the user's settings given.
    static bool drawsInSoftware(const QProcessEnvironment &environment, bool gpuFound);
    // Whether this user can draw with a GPU: a render node under `devices`/dri (or the NVIDIA
    // driver's control device) that they may open for reading and writing.
    static bool gpuFound(const QString &devices = QStringLiteral("/dev"));
    // Makes the choice for this process, once, before the first view (on the views' thread).
    static void choose();
};

} // namespace vanti::ui
