#include "platform/Log.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vanti"));
    QApplication::setApplicationVersion(QStringLiteral(VANTI_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("vanti"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption smoke(QStringLiteral("smoke-test"),
                                   QStringLiteral("Start, show the window and quit (for CI)."));
    parser.addOption(smoke);
    parser.process(app);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("vanti"));
    window.resize(1100, 760);
    window.show();

    if (parser.isSet(smoke))
        QTimer::singleShot(500, &app, [] { QApplication::exit(0); });
    return QApplication::exec();
}
