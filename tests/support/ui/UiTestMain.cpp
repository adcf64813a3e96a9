// main() of the widget test executables.
#include "tests/support/TestMain.h"

#include <QApplication>

int main(int argc, char **argv)
{
    return vanti::test::runRegisteredTests(argc, argv, [](int &qtArgc, char **qtArgv) {
        auto app = std::make_unique<QApplication>(qtArgc, qtArgv);
        app->setAttribute(Qt::AA_Use96Dpi, true);
        return app;
    });
}
