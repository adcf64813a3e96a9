// main() of the core test executables: no widgets, a GUI application for images and fonts.
#include "tests/support/TestMain.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    return vanti::test::runRegisteredTests(argc, argv, [](int &qtArgc, char **qtArgv) {
        auto app = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
        app->setAttribute(Qt::AA_Use96Dpi, true);
        return app;
    });
}
