/*
 * Checks how custom fonts are stored, loaded, listed, drawn and deleted, and how a scan names the
 * installed ones. The font service is a singleton that works on the custom_fonts folder below the
 * documents directory, so each test starts by resetting the service and removing that folder. Real
 * font files are copied there under invented names, since a family is listed by its file name
 * while Qt registers it under the name inside the file. A test that puts files there directly must
 * call initialize before the service lists them.
 */
#include "tests/support/TestMain.h"

#include "core/platform/AppPaths.h"
#include "core/shell/FontManagerService.h"
#include "core/shell/InstalledFonts.h"

#include <QCoroTask>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

using namespace vanti;

namespace {

// Fonts from Debian's fonts-dejavu-core, stored under other file names in the tests.
const QString kSerif = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
const QString kSerifBold = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf");

// An unreadable file gives empty bytes, the same as an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, so tests can write into the removed font folder or a subfolder
// directly. A failed open marks the test as failed but returns just from this helper.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QImage renderText(const QFont &font)
{
    // Size, background and text are fixed, so two results differ only if the fonts draw
    // differently.
    QImage image(400, 60, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 400, 60), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Handgloves 0123 Quick"));
    painter.end();
    return image;
}

QFont fontOf(const QString &family)
{
    QFont font = QGuiApplication::font();
    // Replaces the whole family list, so the family under test isn't mixed with the application's
    // own. The pixel size avoids any dependence on the screen's resolution.
    font.setFamilies({family});
    font.setPixelSize(28);
    return font;
}

template<typename T>
T wait(QCoro::Task<T> &&task)
{
    // Runs an event loop until the task is done and hands back its result, so a slot can check
    // asynchronous calls in sequence.
    return QCoro::waitFor(std::move(task));
}

} // namespace

class TestFontManager : public QObject
{
    Q_OBJECT

    FontManagerService &service = FontManagerService::instance();
    QString folder;

    QStringList folderEntries() const
    {
        // Hidden files are included, so a leftover dot file would be noticed. Subfolders are not
        // listed, and sorting by name makes the result comparable.
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        return names;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class, so the others needn't check for
        // the font files.
        if (!QFile::exists(kSerif) || !QFile::exists(kSerifBold))
            QSKIP("fonts-dejavu-core is not installed");
    }

    void init()
    {
        // The service is reset before its folder is removed, so it doesn't start a test listing
        // fonts from the previous one.
        service.resetForTests();
        QDir(AppPaths::documentsDir() + QStringLiteral("/custom_fonts")).removeRecursively();
        folder = AppPaths::documentsDir() + QStringLiteral("/custom_fonts");
    }

    void cleanup() { test::resetGlobals(); }

    void familyAndDisplayNames_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("display");
        // The family is the file name up to its first dot, without the directory. The display name
        // splits the family at "_" and "-" and gives each part a capital followed by lower case.
        QTest::newRow("dots") << "My.Font.ttf" << "My" << "My";
        QTest::newRow("separators") << "my_font-bold.ttf" << "my_font-bold" << "My Font Bold";
        QTest::newRow("upper run") << "noto_sans-CJK.otf" << "noto_sans-CJK" << "Noto Sans Cjk";
        QTest::newRow("camel") << "SourceHanSans.otf" << "SourceHanSans" << "Sourcehansans";
        // The empty part between two separators is kept, so two spaces appear in the display name.
        QTest::newRow("double separator") << "a__b.ttf" << "a__b" << "A  B";
        // Nothing stands before the first dot, so the family is empty. Such files can't be listed,
        // as the tests for loading and adding confirm.
        QTest::newRow("hidden") << ".hidden.ttf" << "" << "";
        // The dot in the folder "y.z" must not count, so the directory has to be removed before
        // looking for the first dot.
        QTest::newRow("path") << "/x/y.z/Foo.Bold.otf" << "Foo" << "Foo";
    }
    void familyAndDisplayNames()
    {
        QFETCH(QString, file);
        QFETCH(QString, family);
        QFETCH(QString, display);
        QCOMPARE(FontManagerService::extractFontName(file), family);
        QCOMPARE(FontManagerService::generateDisplayName(family), display);
    }

    void initializeCreatesMissingFolder()
    {
        QVERIFY(!QFileInfo::exists(folder));
        wait(service.initialize());
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(service.getCustomFonts().isEmpty());
    }

    void startupLoadsOnlyUsableFontFiles()
    {
        const QByteArray serif = readAll(kSerif);
        // This file and the next both reduce to "Foo", so two files make one entry. The extension
        // test ignores case, as Upper.TTF shows.
        writeFile(folder + "/Foo.Regular.ttf", serif);
        writeFile(folder + "/Foo.Bold.otf", readAll(kSerifBold));
        writeFile(folder + "/Upper.TTF", serif);
        writeFile(folder + "/My.Font.ttf", serif);
        // From here on, except for nothing that is listed later, each file fails for one reason:
        // no bytes, a hidden name, an unsupported extension, content that isn't a font, or lying
        // in a subfolder.
        writeFile(folder + "/Empty.ttf", QByteArray());
        writeFile(folder + "/.hidden.ttf", serif);
        writeFile(folder + "/Web.woff", serif);
        writeFile(folder + "/Coll.ttc", serif);
        writeFile(folder + "/Broken.ttf", QByteArray("not a font at all"));
        writeFile(folder + "/sub/Nested.ttf", serif);

        wait(service.initialize());

        QStringList fonts = service.getCustomFonts();
        QCOMPARE(fonts.count(QStringLiteral("Foo")), 1);
        fonts.sort();
        QCOMPARE(fonts, QStringList({"Foo", "My", "Upper"}));
        QCOMPARE(service.getFontDisplayName(QStringLiteral("My")), QStringLiteral("My"));
        // The regular and the bold file carry the same internal family name, so it is reported
        // once.
        QCOMPARE(service.realFamilies(QStringLiteral("Foo")), QStringList({"DejaVu Serif"}));
    }

    // The file-derived family must reach the font Qt registered under its internal name.
    void addedFontRendersUnderItsFileName()
    {
        // Drawn before the font is added, to show that "Zq" means nothing to Qt yet. Without this
        // a font already known by that name could make the test pass.
        const QImage before = renderText(fontOf(QStringLiteral("Zq")));
        const QImage fallback = renderText(fontOf(QStringLiteral("NoSuchFamilyAnywhere")));
        QCOMPARE(before, fallback); // an unknown family draws in the default font

        QVERIFY(wait(service.addFontFromBytes(readAll(kSerif), QStringLiteral("Zq"),
                                              QStringLiteral("Zq.ttf"))));
        const QImage after = renderText(fontOf(QStringLiteral("Zq")));
        QVERIFY(after != fallback);
        // The invented name has to draw exactly like the internal one; differing from the fallback
        // wouldn't prove that the right font was reached.
        QCOMPARE(after, renderText(fontOf(QStringLiteral("DejaVu Serif"))));
    }

    void addStoresFileAndListsFamily()
    {
        const QByteArray serif = readAll(kSerif);
        // Set up before the add, so the count covers exactly the signals it sends.
        QSignalSpy changed(&service, &FontManagerService::customFontsChanged);
        QVERIFY(wait(service.addFontFromBytes(serif, QStringLiteral("my_font-bold"),
                                              QStringLiteral("my_font-bold.ttf"))));
        QCOMPARE(readAll(folder + "/my_font-bold.ttf"), serif);
        QCOMPARE(service.getCustomFonts(), QStringList({"my_font-bold"}));
        QCOMPARE(service.getFontDisplayName(QStringLiteral("my_font-bold")),
                 QStringLiteral("My Font Bold"));
        QCOMPARE(changed.size(), 1);

        // A family already listed: true, and the stored file stays as it was.
        QVERIFY(wait(service.addFontFromBytes(readAll(kSerifBold), QStringLiteral("my_font-bold"),
                                              QStringLiteral("my_font-bold.ttf"))));
        // The second call offered the bold font, so finding the regular bytes here proves that
        // nothing was overwritten.
        QCOMPARE(readAll(folder + "/my_font-bold.ttf"), serif);
        QCOMPARE(service.getCustomFonts(), QStringList({"my_font-bold"}));
    }

    void addFromPickedFileKeepsItsName()
    {
        QTemporaryDir elsewhere;
        const QString picked = elsewhere.path() + "/Picked.Italic.ttf";
        writeFile(picked, readAll(kSerif));
        QVERIFY(wait(service.addFontFromFile(picked)));
        // The list shows the family cut at the first dot, while the stored file keeps its full
        // name with ".Italic".
        QCOMPARE(service.getCustomFonts(), QStringList({"Picked"}));
        QCOMPARE(folderEntries(), QStringList({"Picked.Italic.ttf"}));
        QVERIFY(!wait(service.addFontFromFile(picked + ".missing")));
    }

    void addRefusesWhatCannotBeUsed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("fileName");
        const QByteArray serif = readAll(kSerif);
        QTest::newRow("no font") << QByteArray("garbage") << "Bad" << "Bad.ttf";
        QTest::newRow("zero bytes") << QByteArray() << "Empty" << "Empty.ttf";
        // This row and the two after it use a valid font, so the refusal must come from the name
        // and not from the content.
        QTest::newRow("hidden name") << serif << "" << ".hidden.ttf";
        QTest::newRow("outside the folder") << serif << ".." << "../Escape.ttf";
        QTest::newRow("not a font name") << serif << "Note" << "Note.txt";
    }
    void addRefusesWhatCannotBeUsed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, family);
        QFETCH(QString, fileName);
        QVERIFY(!wait(service.addFontFromBytes(bytes, family, fileName)));
        QVERIFY(service.getCustomFonts().isEmpty());
        QVERIFY(folderEntries().isEmpty());
        // "../Escape.ttf" would land one level above custom_fonts, which is the documents
        // directory itself.
        QVERIFY(!QFileInfo::exists(AppPaths::documentsDir() + "/Escape.ttf"));
    }

    void deleteRemovesOnlyThatFamilysFontFiles()
    {
        const QByteArray serif = readAll(kSerif);
        // Files belong to a family by their extracted name and not by a shared prefix. Foo.ttf and
        // Foo.Bold.otf both give "Foo" and go; FooBar and Foo_Light are families of their own and
        // stay.
        for (const char *name : {"Foo.ttf", "Foo.Bold.otf", "FooBar.ttf", "Foo_Light.ttf"})
            writeFile(folder + "/" + name, serif);
        writeFile(folder + "/Foo.txt", "notes");
        wait(service.initialize());
        // Created after loading, so that a signal from initialize isn't counted and the deletion
        // alone has to account for the one signal.
        QSignalSpy changed(&service, &FontManagerService::customFontsChanged);

        QVERIFY(wait(service.deleteCustomFont(QStringLiteral("Foo"))));
        QCOMPARE(folderEntries(), QStringList({"Foo.txt", "FooBar.ttf", "Foo_Light.ttf"}));
        QStringList fonts = service.getCustomFonts();
        fonts.sort();
        QCOMPARE(fonts, QStringList({"FooBar", "Foo_Light"}));
        // Asking for the display name still works after the family has left the list.
        QCOMPARE(service.getFontDisplayName(QStringLiteral("Foo")), QStringLiteral("Foo"));
        QCOMPARE(changed.size(), 1);
    }

    void deleteOfUnlistedFamilyTouchesNothing()
    {
        // The file is put there without calling initialize, so the service doesn't list the
        // family. Deletion goes by the list and not by what lies in the folder.
        writeFile(folder + "/Ghost.ttf", readAll(kSerif));
        QVERIFY(!wait(service.deleteCustomFont(QStringLiteral("Ghost"))));
        QCOMPARE(folderEntries(), QStringList({"Ghost.ttf"}));
    }

    void installedFontsScan()
    {
        QTemporaryDir root;
        const QString a = root.path() + "/a/";
        const QString b = root.path() + "/b/";
        for (const QString &p : QStringList{a + "Zeta.ttf", a + "Alpha.otf", a + "Upper.TTF", a + "x.woff",
                                 a + "sub/Deep.ttf", b + "Alpha.ttf", b + "Two.Dots.ttf"})
            writeFile(p, "x");
        // A folder with a font's extension must not be taken for a font.
        QDir().mkpath(a + "Folder.ttf");
        QStringList names =
            InstalledFonts::scanFolders({a, root.path() + "/missing/", b});
        // Folder order holds; within a folder the listing order is the file system's.
        QCOMPARE(names.mid(names.size() - 1), QStringList({"Two.Dots"}));
        names.removeLast();
        names.sort();
        // Upper.TTF is absent, so this scan does respect the case of the extension, unlike the
        // custom font loading. The nested file, the .woff and the missing folder add nothing
        // either.
        QCOMPARE(names, QStringList({"Alpha", "Zeta"}));
    }
};

VANTI_REGISTER_TEST(TestFontManager)
#include "tst_fontmanager.moc"
