/*
 * Shares text and files through ShareUtils with a DesktopShareFacility installed as the backend,
 * then checks the clipboard, the link handed to the mail opener and the saved copies. A shell
 * script named xdg-open, put first on PATH, writes down what it was called with, and the tests
 * read that record back. The script, PATH and the facility stay for the whole run, while init()
 * clears the record, the file picker's hook and the clipboard before each test. Save dialogs are
 * answered by the hook, so nothing waits for a user.
 */
#include "core/platform/ShareUtils.h"
#include "core/platform/VantiError.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "ui/common/DesktopShareFacility.h"
#include "ui/common/FilePicker.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStandardPaths>

using namespace vanti;
using namespace vanti::ui;

class TestDesktopShare : public QObject
{
    Q_OBJECT
    QTemporaryDir m_bin;
    // Not emptied between tests, so each test uses file names of its own, and gone.json must not
    // be created by any of them.
    QTemporaryDir m_files;
    QByteArray m_path;
    QString m_opened;
    std::shared_ptr<DesktopShareFacility> m_facility = std::make_shared<DesktopShareFacility>();

    // What the fake opener received: its argument count and first argument.
    QString openedArgs() const
    {
        // A record that can't be opened reads as an empty string, which fails the comparisons in
        // the callers.
        QFile f(m_opened);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A fake xdg-open first on PATH records its arguments; no real mail client starts.
        m_opened = m_bin.filePath("opened.txt");
        QFile script(m_bin.filePath("xdg-open"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The record is written under a .part name and then renamed, so m_opened exists only once
        // it is complete and can be read at once. It holds the argument count, a newline and the
        // first argument, without a newline at the end.
        script.write("#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > '" + m_opened.toUtf8() +
                     ".part'\nmv '" + m_opened.toUtf8() + ".part' '" + m_opened.toUtf8() + "'\n");
        script.close();
        // findExecutable() passes over files that can't be executed, so without ExeOwner the
        // search would go on along the old PATH.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_path = qgetenv("PATH");
        qputenv("PATH", m_bin.path().toUtf8() + ':' + m_path);
        // Stops here if the lookup finds another program, since the sharing tests would then start
        // it.
        QCOMPARE(QStandardPaths::findExecutable("xdg-open"), m_bin.filePath("xdg-open"));
        ShareFacility::install(m_facility);
    }
    void cleanupTestCase()
    {
        qputenv("PATH", m_path);
        ShareFacility::install(nullptr);
    }
    void init()
    {
        test::resetGlobals();
        // The tests wait for this file to exist, so one left by an earlier test would end their
        // wait too early.
        QFile::remove(m_opened);
        FilePicker::setHookForTests({});
        QGuiApplication::clipboard()->clear();
    }

    void mailto_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("subject");
        QTest::addColumn<QString>("url");
        QTest::newRow("subject and body")
            << "Hello world & more\n你好=1?" << std::optional<QString>("Hi: there")
            << "mailto:?subject=Hi%3A%20there&body=Hello%20world%20%26%20more%0A%E4%BD%A0%E5%A5%BD%"
               "3D1%3F";
        // Without a subject the link begins with body, with no "&" before it. The plus sign must
        // become %2B and the slash %2F.
        QTest::newRow("no subject") << "a+b/c" << std::optional<QString>()
                                    << "mailto:?body=a%2Bb%2Fc";
        // An optional that holds an empty string must give the same link as one that holds
        // nothing.
        QTest::newRow("empty subject") << "x" << std::optional<QString>(QString())
                                       << "mailto:?body=x";
    }
    void mailto()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, subject);
        QFETCH(QString, url);
        QCOMPARE(DesktopShareFacility::mailtoUrl(text, subject), url);
    }

    void textGoesToClipboardAndMail()
    {
        // Newline, quotes and shell characters must reach the opener percent-encoded within one
        // argument, which the leading 1 in the record confirms.
        const QString text = "Chat with Alice\n\"quoted\" & 'single' $(rm -rf ~) `x`";
        const auto result = test::wait(ShareUtils::shareText(QString("Alice"), text));
        QCOMPARE(result.status, ShareResultStatus::success);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QTRY_VERIFY(QFile::exists(m_opened));
        QCOMPARE(openedArgs(), "1\n" + DesktopShareFacility::mailtoUrl(text, QString("Alice")));
    }

    void longTextStaysOnTheClipboard()
    {
        const QString text(200 * 1024, QChar('a'));
        const auto result = test::wait(ShareUtils::shareText(std::nullopt, text));
        QCOMPARE(result.status, ShareResultStatus::success);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        // The cap is on the encoded link: just under it still opens the mail.
        const QString fits(DesktopShareFacility::kMaxMailtoBytes - 13, QChar('b'));
        // "mailto:?body=" is 13 characters and 'b' needs no escaping, so this link has exactly
        // kMaxMailtoBytes characters.
        QCOMPARE(DesktopShareFacility::mailtoUrl(fits, std::nullopt).size(),
                 DesktopShareFacility::kMaxMailtoBytes);
        test::wait(ShareUtils::shareText(std::nullopt, fits));
        QTRY_VERIFY(QFile::exists(m_opened));
        // Only the short text reached the opener.
        QCOMPARE(openedArgs(), "1\n" + DesktopShareFacility::mailtoUrl(fits, std::nullopt));
    }

    void fileIsSavedWhereTheUserChooses()
    {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QVERIFY(QDir().mkpath(pictures));
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(QColor(10, 200, 30));
        const QString shot = m_files.filePath("screenshot_1.png");
        QVERIFY(image.save(shot));
        const QString json = m_files.filePath("rules.json");
        QFile f(json);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3 << 20, 'j')); // more than one copy block
        f.close();

        QList<FilePicker::Request> asked;
        const QString out = m_files.filePath("out");
        QDir().mkpath(out);
        // The hook holds asked by reference, so it must not be called once this test has returned;
        // init() removes it before the next one.
        FilePicker::setHookForTests([&asked, out](const FilePicker::Request &r) {
            asked.append(r);
            return QStringList{out + '/' + r.suggestedName};
        });
        const auto result = test::wait(ShareUtils::shareFiles(
            {ShareFile::fromFile(shot), ShareFile{json, QString("Other name.json"), std::nullopt}},
            {QString("Subject"), QString("Text")}));
        QCOMPARE(result.status, ShareResultStatus::success);
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked[0].mode, FilePicker::Mode::SaveFile);
        QCOMPARE(asked[0].suggestedName, QString("screenshot_1.png"));
        QCOMPARE(asked[0].directory, pictures);
        // The suggestion comes from the path: rules.json is offered although the share names the
        // file "Other name.json".
        QCOMPARE(asked[1].suggestedName, QString("rules.json"));
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QCOMPARE(asked[1].directory, QFileInfo(documents).isDir() ? documents : QDir::homePath());
        for (const QString &name : {QString("screenshot_1.png"), QString("rules.json")}) {
            QFile a(m_files.filePath(name));
            QFile b(out + '/' + name);
            QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            QCOMPARE(b.readAll(), a.readAll());
        }
        QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
                 image);
        // No mail for a file share that succeeded: no mail program may leave its file within
        // this period (a longer one only makes the test slower).
        QTest::qWait(50);
        QVERIFY(!QFile::exists(m_opened));
    }

    void cancelledSaveIsDismissed()
    {
        const QString json = m_files.filePath("cancel.json");
        QFile f(json);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{}");
        f.close();
        // An empty list is how the picker reports that the user cancelled.
        FilePicker::setHookForTests([](const FilePicker::Request &) { return QStringList{}; });
        const auto result = test::wait(ShareUtils::shareFiles({ShareFile::fromFile(json)}));
        QCOMPARE(result.status, ShareResultStatus::dismissed);
    }

    void failedFileShareFallsBackToText()
    {
        const QString missing = m_files.filePath("gone.json");
        // Must come before the call. It swallows one message only, hence the second one below, and
        // the test fails if the warning never arrives.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("分享文件失败: File not found: " + missing));
        const auto result = test::wait(ShareUtils::shareFiles(
            {ShareFile::fromFile(missing)}, {QString("Export"), QString("The rules")}));
        QCOMPARE(result.status, ShareResultStatus::success);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("The rules"));
        QTRY_VERIFY(QFile::exists(m_opened));

        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("分享文件失败: File not found: " + missing));
        // Stays empty if nothing is thrown, so the comparison below also catches a missing
        // exception. With no text to fall back on, the file error has to reach the caller.
        QString error;
        try {
            test::wait(ShareUtils::shareFiles({ShareFile::fromFile(missing)}));
        } catch (const VantiError &e) {
            error = e.message();
        }
        QCOMPARE(error, "File not found: " + missing);
    }
};

VANTI_REGISTER_TEST(TestDesktopShare)
#include "tst_desktopshare.moc"
