#pragma once

#include <QString>

namespace vanti {

// Where the app's own parts are: the libraries it loads at first use, the programs it starts and
// its read-only data. An installed copy keeps them apart from the executable, in the places a
// Linux desktop app uses (relative to <prefix>/bin):
//   libraries  <prefix>/lib/vanti        (the library folder of the build's install layout)
//   programs   <prefix>/libexec/vanti
//   data       <prefix>/share/vanti
// so that the copy works wherever its prefix is. In the build folder every part sits beside
// the executable, and that is where a part is looked for when the installed place lacks it.
// All paths are absolute.
class AppLayout
{
public:
    static QString privateLibrary(const QString &fileName);
    static QString helperProgram(const QString &fileName);
    // `relativePath` below the data folder, e.g. "assets/model.onnx".
    static QString dataFile(const QString &relativePath);
};

} // namespace vanti
