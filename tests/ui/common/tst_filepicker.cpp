/*
 * Checks the asynchronous file picker along two routes: a test hook that answers in place of the
 * dialog, and the real QFileDialog operated by a polling timer. Each call returns a task, and the
 * wait helper runs it to its result. For the dialog route, whenOpen must be set up before the wait
 * begins, since nothing else would close the dialog. Cancelling, or losing the page, has to end in
 * an empty answer.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "ui/common/FilePicker.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

using namespace vanti;
using namespace vanti::ui;

namespace filepickertest {
// Runs `step` on the file dialog once it is open.
void whenOpen(QWidget *parent, std::function<void(QFileDialog *)> step)
{
    // The timer belongs to the parent and the parent is also the connection's context, so
    // destroying the page ends the polling. The dialog is looked up among the parent's children,
    // so the picker must parent it to the page.
    auto *poll = new QTimer(parent);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, parent, [parent, poll, step] {
        const auto dialogs = parent->findChildren<QFileDialog *>();
        if (dialogs.isEmpty() || !dialogs.constFirst()->isVisible())
            return;
        // Stopped before the step runs, so a step that closes the dialog or deletes the page
        // cannot be run a second time by a later tick.
        poll->stop();
        poll->deleteLater();
        step(dialogs.constFirst());
    });
    poll->start();
}
} // namespace filepickertest

using namespace filepickertest;

class TestFilePicker : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    // Clearing the hook before each test matters: the hook set below captures a local list by
    // reference and must not be called once that test has returned.
    void init()
    {
        test::resetGlobals();
        FilePicker::setHookForTests({});
    }

    void hookAnswersInsteadOfTheDialog()
    {
        QList<FilePicker::Request> asked;
        FilePicker::setHookForTests([&asked](const FilePicker::Request &r) {
            asked.append(r);
            return r.mode == FilePicker::Mode::OpenFiles ? QStringList{"/a", "/b"}
                                                         : QStringList{"/only"};
        });
        // The mode is left unset here. Each of the three functions has to fill in its own before
        // the hook sees the request.
        FilePicker::Request request;
        request.title = "Pick";
        request.nameFilters = {"JSON (*.json)"};
        QCOMPARE(test::wait(FilePicker::openFiles(nullptr, request)), (QStringList{"/a", "/b"}));
        QCOMPARE(test::wait(FilePicker::openFile(nullptr, request)), QString("/only"));
        request.suggestedName = "x.json";
        QCOMPARE(test::wait(FilePicker::saveFile(nullptr, request)), QString("/only"));
        QCOMPARE(asked.size(), 3);
        QCOMPARE(asked[0].mode, FilePicker::Mode::OpenFiles);
        QCOMPARE(asked[1].mode, FilePicker::Mode::OpenFile);
        QCOMPARE(asked[2].mode, FilePicker::Mode::SaveFile);
        QCOMPARE(asked[2].suggestedName, QString("x.json"));
        QCOMPARE(asked[2].nameFilters, QStringList{"JSON (*.json)"});
    }

    void openDialogAnswersTheChosenFile()
    {
        // ExistingFile mode accepts only a file that is really there, so an empty one is created
        // first.
        QFile f(m_dir.filePath("card.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QWidget page;
        page.show();
        FilePicker::Request request;
        request.title = "Import";
        request.nameFilters = {"JSON (*.json)"};
        request.directory = m_dir.path();
        whenOpen(&page, [this](QFileDialog *dialog) {
            QCOMPARE(dialog->windowTitle(), QString("Import"));
            // Only Qt's own dialog can be inspected and operated as a widget; a native one could
            // not.
            QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
            QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
            QCOMPARE(dialog->nameFilters().first(), QString("JSON (*.json)"));
            dialog->selectFile(m_dir.filePath("card.json"));
            // accept is protected in QFileDialog, so it is invoked by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        QCOMPARE(test::wait(FilePicker::openFile(&page, request)), m_dir.filePath("card.json"));
    }

    void saveDialogOffersTheNameAndWritesNothing()
    {
        QWidget page;
        page.show();
        FilePicker::Request request;
        request.title = "Save";
        request.directory = m_dir.path();
        request.suggestedName = "export.json";
        whenOpen(&page, [](QFileDialog *dialog) {
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
            // The request has no name filters, so "json" can come only from the suggested name.
            QCOMPARE(dialog->defaultSuffix(), QString("json"));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        QCOMPARE(test::wait(FilePicker::saveFile(&page, request)),
                 m_dir.filePath("export.json"));
        // The picker just answers a path; creating the file is left to the caller.
        QVERIFY(!QFile::exists(m_dir.filePath("export.json")));
    }

    void cancelOrAClosedPageAnswersNothing()
    {
        QWidget page;
        page.show();
        whenOpen(&page, [](QFileDialog *dialog) { dialog->reject(); });
        QVERIFY(test::wait(FilePicker::openFile(&page, {})).isEmpty());

        // Allocated on the heap because the step deletes it while the picker is still waiting. The
        // pending task must then finish with an empty list and not hang or touch the dead page.
        auto *closing = new QWidget;
        closing->show();
        whenOpen(closing, [closing](QFileDialog *) { closing->deleteLater(); });
        QVERIFY(test::wait(FilePicker::openFiles(closing, {})).isEmpty());
    }
};

VANTI_REGISTER_TEST(TestFilePicker)
#include "tst_filepicker.moc"
