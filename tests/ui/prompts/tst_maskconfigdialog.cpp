// The mask form: the avatar picked, cropped and copied into the documents folder, Save's
// checks, and the four keys handed to the opener.
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Json.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/prompts/MaskTestSupport.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/FilePicker.h"
#include "ui/common/FullScreenTextEditor.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/media/CameraCaptureDialog.h"
#include "ui/prompts/MaskConfigDialog.h"

#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::masks;

// Drives the mask form through its widgets and handlers and checks what it shows, which files it
// leaves on disk and which record it hands over. Each dialog comes from dialogFor, whose callback
// appends to m_saved, so an entry there means that Save went through. A pick runs file choice or
// camera, crop and copy in turn. Its answers must be set with answerPicks or a hook before
// _pickImage is waited on, since no user is there to give them. The fixture supplies the source
// pictures and the documents folder, and is made anew for each test and data row.
class TestMaskConfigDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<MaskFixture> m_fixture;
    // Every record handed over by a dialog of the current test, in order. Cleared in init, so a
    // size of 1 means exactly one hand-over.
    QList<Record> m_saved;

    // No mask opens the form for adding, a record opens it for editing. The callback captures
    // this, so a dialog must not outlive the test object; the unique_ptr in each test sees to
    // that.
    std::unique_ptr<MaskConfigDialog> dialogFor(const std::optional<Record> &mask)
    {
        auto dialog = std::make_unique<MaskConfigDialog>(
            mask, [this](const Record &saved) { m_saved << saved; });
        // The tests ask isVisible() of the dialog and of its error label, and a child widget
        // counts as visible only while its window is shown.
        dialog->show();
        return dialog;
    }

private Q_SLOTS:
    // Runs before every test and every data row. The globals are reset before the fixture is
    // built; cleanup goes the other way round.
    void init()
    {
        test::resetGlobals();
        m_fixture = std::make_unique<MaskFixture>();
        m_saved.clear();
    }
    void cleanup()
    {
        // The fixture goes first, while the globals it was used with are still in place.
        m_fixture.reset();
        test::resetGlobals();
    }

    // The copy is always named .jpg here, whatever the source was: the bytes stay PNG and only the
    // name changes. Anything reading such a file must therefore go by its content.
    void pickedPngKeepsItsBytesUnderJpgName()
    {
        // The file name is built from the clock in milliseconds, so a fixed time of 1767225600123
        // gives avatar_1767225600123.jpg.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1767225600123));
        MaskFixture::answerPicks(m_fixture->picture(QStringLiteral("photo.PNG")));
        auto dialog = dialogFor(std::nullopt);
        test::wait(dialog->_pickImage(MaskConfigDialog::ImageSource::Gallery));

        QCOMPARE(m_fixture->avatarFiles(), QStringList{QStringLiteral("avatar_1767225600123.jpg")});
        const QString file = m_fixture->documents() + QStringLiteral("/avatar_1767225600123.jpg");
        QCOMPARE(dialog->selectedAvatarFile(), file);
        QImageReader reader(file);
        // Makes the reader ignore the .jpg suffix, so that the format reported below speaks for
        // the bytes alone.
        reader.setDecideFormatFromContent(true);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.read().size(), QSize(512, 512));
        // The crop was only a step: it is gone once copied.
        QVERIFY(MaskFixture::cropFiles().isEmpty());
        QVERIFY(!ToastUtils::currentToast());
        QCOMPARE(dialog->preview()->avatar(), QStringLiteral("file://") + file);

        dialog->nameField()->setText(QStringLiteral("Alice"));
        dialog->_handleSubmit();
        QCOMPARE(m_saved.size(), 1);
        QCOMPARE(json::getString(m_saved[0], "avatar"),
                 QStringLiteral("rel://avatar_1767225600123.jpg"));
        QVERIFY(!dialog->isVisible());
    }

    // The name's number is raised until it is free: with the clock standing at ...500 the first
    // copy takes 500 and the second 501. The first file stays on disk although the form now
    // selects the second.
    void jpegStaysJpegAndSecondPickAddsAFile()
    {
        // Both picks within one millisecond: the second copy must not replace the first.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1767225600500));
        auto dialog = dialogFor(std::nullopt);
        MaskFixture::answerPicks(m_fixture->picture(QStringLiteral("one.jpg")));
        test::wait(dialog->_pickImage(MaskConfigDialog::ImageSource::Gallery));
        // A .jpeg source also ends up with a .jpg name; the other colour makes it a different
        // picture from the first.
        MaskFixture::answerPicks(m_fixture->picture(QStringLiteral("two.jpeg"), Qt::darkGreen));
        test::wait(dialog->_pickImage(MaskConfigDialog::ImageSource::Gallery));

        QCOMPARE(m_fixture->avatarFiles(),
                 QStringList({QStringLiteral("avatar_1767225600500.jpg"),
                              QStringLiteral("avatar_1767225600501.jpg")}));
        QImageReader first(m_fixture->documents() + QStringLiteral("/avatar_1767225600500.jpg"));
        QCOMPARE(first.format(), QByteArray("jpeg"));
        QCOMPARE(dialog->selectedAvatarFile(),
                 m_fixture->documents() + QStringLiteral("/avatar_1767225600501.jpg"));
        dialog->nameField()->setText(QStringLiteral("Bob"));
        dialog->_handleSubmit();
        // value(0) yields a default record if nothing was saved, where m_saved[0] would read out
        // of range.
        QCOMPARE(json::getString(m_saved.value(0), "avatar"),
                 QStringLiteral("rel://avatar_1767225600501.jpg"));
    }

    // Each row stops the pick at one step only. In the first row the crop would save, so the
    // cancelled file dialog alone has to end the flow.
    void cancelledStepsChangeNothing_data()
    {
        QTest::addColumn<bool>("pickerAnswers");
        QTest::addColumn<bool>("cropSaves");
        QTest::newRow("file dialog cancelled") << false << true;
        QTest::newRow("crop cancelled") << true << false;
    }
    void cancelledStepsChangeNothing()
    {
        QFETCH(bool, pickerAnswers);
        QFETCH(bool, cropSaves);
        // Opens with an avatar already selected, so that "unchanged" can be told apart from
        // "cleared".
        auto dialog = dialogFor(Record{{"id", "m"}, {"name", "A"}, {"avatar", "rel://old.jpg"}});
        // An empty path plays the part of a cancelled file dialog; cropSaves set to false cancels
        // the crop after a picture was chosen.
        MaskFixture::answerPicks(
            pickerAnswers ? m_fixture->picture(QStringLiteral("p.png")) : QString(), cropSaves);
        test::wait(dialog->_pickImage(MaskConfigDialog::ImageSource::Gallery));
        // No old.jpg is ever created here: the form turns the stored address into a path without
        // asking whether the file exists.
        QCOMPARE(dialog->selectedAvatarFile(), m_fixture->documents() + QStringLiteral("/old.jpg"));
        QVERIFY(m_fixture->avatarFiles().isEmpty());
        QVERIFY(MaskFixture::cropFiles().isEmpty());
        QVERIFY(!ToastUtils::currentToast());
    }

    // An error in the last step must be told to the user, leave the earlier avatar selected and
    // still clear away the crop.
    void failedCopyKeepsTheSelection()
    {
        // Built before the roots are moved, so the form opens as usual and the failure falls on
        // the copy alone.
        auto dialog = dialogFor(Record{{"id", "m"}, {"name", "A"}, {"avatar", "rel://old.jpg"}});
        // The documents folder cannot be made: a plain file stands where it should be.
        const QString blocked = m_fixture->root() + QStringLiteral("/blocked");
        // Opening for writing creates the file, and the temporary QFile closes it again at the end
        // of the statement. A folder below a plain file cannot be made.
        QFile(blocked).open(QIODevice::WriteOnly);
        PathUtils::setRootsForTests(blocked + QStringLiteral("/documents"), m_fixture->root());
        MaskFixture::answerPicks(m_fixture->picture(QStringLiteral("p.jpg")));
        test::wait(dialog->_pickImage(MaskConfigDialog::ImageSource::Gallery));
        // Only the beginning is compared, because the error's own text follows the colon.
        QVERIFY2(toastText().startsWith(QStringLiteral("Failed to select image: ")),
                 qPrintable(toastText()));
        QCOMPARE(ToastUtils::currentToast()->kind, Toast::Error);
        QCOMPARE(dialog->selectedAvatarFile(), m_fixture->documents() + QStringLiteral("/old.jpg"));
        QVERIFY(MaskFixture::cropFiles().isEmpty());
    }

    // "Take Photo" behaves as the role editor's: without a camera it is disabled and says why,
    // and the file dialog is never asked; with one, the photo is cropped into the avatar and
    // then removed.
    void takePhotoFollowsTheCamera()
    {
        // Both settings are static and would leak into later tests. A failed check returns from
        // the function at once, so they are undone by a guard and not by lines at the end.
        const auto restore = qScopeGuard([] {
            CameraCaptureDialog::setCameraAvailableForTests(std::nullopt);
            CameraCaptureDialog::setHookForTests({});
        });
        // Set before the dialog is built, as the button's state and tooltip are checked right
        // after construction. The second half builds a new dialog for the same reason.
        CameraCaptureDialog::setCameraAvailableForTests(false);
        {
            auto dialog = dialogFor(std::nullopt);
            QVERIFY(!dialog->cameraButton()->isEnabled());
            QCOMPARE(dialog->cameraButton()->toolTip(), QStringLiteral("No camera found"));
            QVERIFY(dialog->galleryButton()->isEnabled());
        }

        CameraCaptureDialog::setCameraAvailableForTests(true);
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1767225600456));
        MaskFixture::answerPicks(m_fixture->picture(QStringLiteral("unused.png")));
        bool fileDialogAsked = false;
        // Set after answerPicks, which is still needed for the crop's answer, so that this hook is
        // the one that notices any request for a file dialog.
        FilePicker::setHookForTests([&fileDialogAsked](const FilePicker::Request &) {
            fileDialogAsked = true;
            return QStringList();
        });
        const QString photo = m_fixture->picture(QStringLiteral("camera_1.jpg"));
        // The path is captured by value, so the hook does not depend on the local variable.
        CameraCaptureDialog::setHookForTests([photo] { return photo; });
        auto dialog = dialogFor(std::nullopt);
        QVERIFY(dialog->cameraButton()->isEnabled());
        QVERIFY(dialog->cameraButton()->toolTip().isEmpty());
        test::wait(dialog->_pickImage(MaskConfigDialog::ImageSource::Camera));
        QVERIFY(!fileDialogAsked);
        QCOMPARE(dialog->selectedAvatarFile(),
                 m_fixture->documents() + QStringLiteral("/avatar_1767225600456.jpg"));
        QVERIFY(!ToastUtils::currentToast());
        // The photo is only a source for the crop. Once the avatar has been copied, the form
        // deletes it.
        QVERIFY(!QFile::exists(photo));
        QVERIFY(MaskFixture::cropFiles().isEmpty());
    }

    void openingTakesOnlyStoredFiles_data()
    {
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("selected"); // "" = none; "docs/" = in the documents folder
        QTest::newRow("rel") << "rel://avatar_1.jpg"
                             << "docs/avatar_1.jpg";
        QTest::newRow("file outside the documents") << "file:///srv/pictures/me.png"
                                                    << "/srv/pictures/me.png";
        QTest::newRow("network address") << "https://example.com/a.png"
                                         << "";
        QTest::newRow("inline data") << "data:image/png;base64,iVBORw0KGgo="
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("rel leaving the documents") << "rel://../x.jpg"
                                                   << "";
    }
    void openingTakesOnlyStoredFiles()
    {
        QFETCH(QString, avatar);
        QFETCH(QString, selected);
        // The rows cannot name the real folder: Qt Test calls the _data function before init, when
        // no fixture exists yet. So "docs/avatar_1.jpg" becomes the full path only here.
        selected.replace(QStringLiteral("docs/"), m_fixture->documents() + QLatin1Char('/'));
        auto dialog =
            dialogFor(Record{{"id", "m"}, {"name", "A"}, {"avatar", avatar.toStdString()}});
        QCOMPARE(dialog->selectedAvatarFile(), selected);
        // Checked only for rows without a selection; the files named in the other rows are never
        // created.
        if (selected.isEmpty())
            QCOMPARE(dialog->preview()->picture().state, AvatarPicture::State::Fallback);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit Mask"));
        QCOMPARE(dialog->nameField()->text(), QStringLiteral("A"));
    }

    // Opening turns the stored address into an absolute path and saving turns it back, so an
    // untouched avatar must come out as it went in. The sub-folder row makes sure that "pictures/"
    // is kept and not just the file name.
    void savedAvatarKeepsItsStoredForm_data()
    {
        QTest::addColumn<QString>("avatar");
        QTest::newRow("rel") << "rel://avatar_1767225600000.jpg";
        QTest::newRow("rel in a sub-folder") << "rel://pictures/me.jpg";
        QTest::newRow("file outside the documents") << "file:///srv/pictures/me.png";
    }
    void savedAvatarKeepsItsStoredForm()
    {
        QFETCH(QString, avatar);
        auto dialog = dialogFor(Record{{"id", "m1"},
                                       {"name", "A"},
                                       {"avatar", avatar.toStdString()},
                                       {"desp", "about me"},
                                       {"isActive", "true"},
                                       {"extra", "x"}});
        dialog->_handleSubmit();
        QCOMPARE(m_saved.size(), 1);
        // Exactly the four keys, in this order; the flag and unknown keys are the opener's.
        QCOMPARE(
            json::dumpQ(m_saved[0]),
            QStringLiteral("{\"id\":\"m1\",\"name\":\"A\",\"avatar\":\"%1\",\"desp\":\"about me\"}")
                .arg(avatar));
    }

    // The record does have an avatar, but not one the form can select, so Save treats it as
    // missing. The name is valid, hence the toast appears without the field message.
    void networkAvatarMustBePickedAnew()
    {
        auto dialog =
            dialogFor(Record{{"id", "m1"}, {"name", "A"}, {"avatar", "https://example.com/a.png"}});
        dialog->_handleSubmit();
        QCOMPARE(toastText(), QStringLiteral("Please select avatar image"));
        QCOMPARE(ToastUtils::currentToast()->kind, Toast::Warning);
        QVERIFY(m_saved.isEmpty());
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->nameError()->isHidden());
    }

    // An id is made when the record brings none. The pattern asks for a random (version 4) UUID:
    // the third group starts with 4, the fourth with 8, 9, a or b, in lower case and without the
    // braces QUuid writes by default.
    void editWithoutIdGetsUuid()
    {
        auto dialog = dialogFor(Record{{"name", "A"}, {"avatar", "rel://a.jpg"}});
        dialog->_handleSubmit();
        const QString id = json::getString(m_saved.value(0), "id");
        QVERIFY2(QRegularExpression(
                     QStringLiteral(
                         "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                     .match(id)
                     .hasMatch(),
                 qPrintable(id));
    }

    // The two checks are independent: a missing name shows the message at the field, a missing
    // avatar shows the toast, and one Save can bring up both. The name is not trimmed, so three
    // blanks pass.
    void nameChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("avatar");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("fieldMessage");
        QTest::addColumn<QString>("toast");
        QTest::newRow("empty name, no avatar: both messages")
            << "" << false << false << true << "Please select avatar image";
        QTest::newRow("empty name with avatar: field message") << "" << true << false << true << "";
        QTest::newRow("three blanks are a name") << "   " << true << true << false << "";
        QTest::newRow("name without avatar: warning")
            << "A" << false << false << false << "Please select avatar image";
    }
    void nameChecks()
    {
        QFETCH(QString, name);
        QFETCH(bool, avatar);
        QFETCH(bool, saved);
        QFETCH(bool, fieldMessage);
        QFETCH(QString, toast);
        auto dialog = dialogFor(std::nullopt);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Add Mask"));
        if (avatar) {
            MaskFixture::answerPicks(m_fixture->picture(QStringLiteral("p.jpg")));
            test::wait(dialog->_pickImage(MaskConfigDialog::ImageSource::Gallery));
        }
        // Nothing is checked while typing.
        QTest::keyClicks(dialog->nameField(), name);
        // Holds for the empty name too: the message may appear only after Save.
        QVERIFY(dialog->nameError()->isHidden());
        // The outer blanks and the line break must reach the saved record unchanged.
        dialog->descriptionField()->setText(QStringLiteral("  line one\nline two  "));
        dialog->saveButton()->click();
        QCOMPARE(!m_saved.isEmpty(), saved);
        // The form closes only when it has handed the mask over; a refused Save leaves it open for
        // correction.
        QCOMPARE(dialog->isVisible(), !saved);
        // In a saved row the window is closed, which alone makes the label invisible; this check
        // matters for the refused rows.
        QCOMPARE(dialog->nameError()->isVisible(), fieldMessage);
        if (fieldMessage)
            QCOMPARE(dialog->nameError()->text(), QStringLiteral("Please enter name"));
        QCOMPARE(toastText(), toast);
        if (saved) {
            QCOMPARE(json::getString(m_saved[0], "name"), name);
            QCOMPARE(json::getString(m_saved[0], "desp"), QStringLiteral("  line one\nline two  "));
        }
    }

    // Leaving by the back button drops the edited name without calling the callback.
    void closeHandsNothingOver()
    {
        auto dialog = dialogFor(Record{{"id", "m1"}, {"name", "A"}, {"avatar", "rel://a.jpg"}});
        dialog->nameField()->setText(QStringLiteral("changed"));
        dialog->titleBar()->backButton()->click();
        QVERIFY(!dialog->isVisible());
        QVERIFY(m_saved.isEmpty());
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        // Must come before the dialog is built, so that its texts are made in the chosen language.
        test::useLanguage(chinese);
        MaskFixture::answerPicks(m_fixture->picture(QStringLiteral("p.jpg")));
        auto dialog =
            dialogFor(Record{{"id", "m1"},
                             {"name", chinese ? "小雪" : "Snow"},
                             {"desp", chinese ? "一名喜欢在雨天读书的研究生。"
                                              : "A graduate student who reads on rainy days."}});
        test::wait(dialog->_pickImage(MaskConfigDialog::ImageSource::Gallery));
        // The preview loads its picture asynchronously; without the wait the screenshot could
        // catch it before it is ready.
        QTRY_COMPARE(dialog->preview()->picture().state, AvatarPicture::State::Ready);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        VANTI_VERIFY_PICTURE(dialog.get(), QStringLiteral("mask-dialog-") + lang,
                             {chinese ? QStringLiteral("小雪") : QStringLiteral("Snow")});
        // Save without a name: the field's message.
        dialog->nameField()->clear();
        // The avatar is already picked, so only the name check can refuse this Save.
        dialog->saveButton()->click();
        QVERIFY(dialog->nameError()->isVisible());
        VANTI_VERIFY_PICTURE(dialog.get(), QStringLiteral("mask-dialog-no-name-") + lang,
                             {dialog->nameError()->text()});
    }
};

VANTI_REGISTER_TEST(TestMaskConfigDialog)
#include "tst_maskconfigdialog.moc"
