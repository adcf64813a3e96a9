// Where the machine has no GPU, the engine's views draw with Qt Quick's software renderer unless
// the user chose how Qt Quick draws; a GPU the user may open keeps the default.
#include "tests/support/TestMain.h"
#include "ui/webview/WebEngineRendering.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vanti;
using namespace vanti::ui;

class TestWebEngineRendering : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void drawsInSoftware_data()
    {
        QTest::addColumn<bool>("gpu");
        QTest::addColumn<QString>("setting"); // NAME=value, or empty
        QTest::addColumn<bool>("software");
        QTest::newRow("no GPU, nothing set") << false << QString() << true;
        QTest::newRow("no GPU, the engine's flags of the old advice")
            << false << "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu" << true;
        QTest::newRow("no GPU, set empty") << false << "QT_QUICK_BACKEND=" << true;
        QTest::newRow("no GPU, Qt Quick's back end chosen") << false << "QT_QUICK_BACKEND=rhi" << false;
        QTest::newRow("no GPU, its older name") << false << "QMLSCENE_DEVICE=softwarecontext" << false;
        QTest::newRow("no GPU, the graphics API chosen") << false << "QSG_RHI_BACKEND=opengl" << false;
        QTest::newRow("no GPU, Qt's OpenGL chosen") << false << "QT_OPENGL=desktop" << false;
        QTest::newRow("GPU") << true << QString() << false;
    }
    void drawsInSoftware()
    {
        QFETCH(bool, gpu);
        QFETCH(QString, setting);
        QFETCH(bool, software);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/someone"));
        if (!setting.isEmpty())
            environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
        QCOMPARE(WebEngineRendering::drawsInSoftware(environment, gpu), software);
    }

    void gpuFound_data()
    {
        QTest::addColumn<QStringList>("devices"); // made under the folder
        QTest::addColumn<bool>("found");
        QTest::newRow("none") << QStringList() << false;
        QTest::newRow("a display only") << QStringList{"dri/card0"} << false;
        QTest::newRow("a render node") << QStringList{"dri/card0", "dri/renderD128"} << true;
        QTest::newRow("the NVIDIA driver") << QStringList{"nvidiactl"} << true;
    }
    void gpuFound()
    {
        QFETCH(QStringList, devices);
        QFETCH(bool, found);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        for (const QString &device : devices) {
            QVERIFY(QDir(folder.path()).mkpath(QFileInfo(device).path()));
            QFile file(folder.filePath(device));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(WebEngineRendering::gpuFound(folder.path()), found);
    }
};

VANTI_REGISTER_TEST(TestWebEngineRendering)
#include "tst_webenginerendering.moc"
