/*
 * Tests a text area that can open its text in a full-screen editor, and what passes between the
 * two. Opening copies text, title and hint to the editor and closes the floating panel if it was
 * open; closing in any tested way writes the text back, signals a change if there was one and
 * reopens the panel. The panel is a fake registered as the global instance for each test.
 * _showFullscreenDialog() does not wait for the editor to close, so the tests go on to drive it.
 */
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"

#include "core/platform/Bilingual.h"
#include "ui/common/FloatingPanelControl.h"
#include "ui/common/FullScreenTextEditor.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QPlainTextEdit>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {
// Stands in for the real panel and records each request in order, so a test can tell "never asked"
// from "closed and opened again".
class FakePanel : public FloatingPanelControl
{
public:
    // Tests set this directly to choose the starting state; that leaves no entry in calls.
    bool open = false;
    QList<bool> calls;
    bool isPanelOpen() const override { return open; }
    void setPanelOpen(bool value) override
    {
        open = value;
        calls.append(value);
    }
};
} // namespace

class TestTextareaFullScreen : public QObject
{
    Q_OBJECT

    FakePanel panel;

private Q_SLOTS:
    void init()
    {
        // A fresh value clears the state and calls of the test before. The address stays the same,
        // and that is what gets registered.
        panel = FakePanel();
        FloatingPanelControl::setInstance(&panel);
    }
    void cleanup()
    {
        // The global pointer must not outlive the panel, which is a member of this test object.
        FloatingPanelControl::setInstance(nullptr);
        test::resetGlobals();
    }

    // The link shows only while the field has focus and can be edited.
    void linkFollowsFocusAndReadOnly()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *area = new TextareaWithFullScreen(&window);
        auto *other = new QLineEdit(&window);
        layout->addWidget(area);
        layout->addWidget(other);
        window.show();
        // Focus changes reach a widget only in an active window, so the window must be up before
        // focus is moved.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        other->setFocus();
        QVERIFY(area->fullscreenLink()->isHidden());
        area->field()->setFocus();
        QTRY_VERIFY(area->fullscreenLink()->isVisible());
        QCOMPARE(area->fullscreenLink()->text(), QStringLiteral("Fullscreen"));
        VANTI_VERIFY_PICTURE(&window, QStringLiteral("textarea"), {"Fullscreen"});
        // The field still has focus here, so the link has to hide because of the read-only state
        // alone.
        area->setReadOnly(true);
        QVERIFY(area->fullscreenLink()->isHidden());
        // Called directly, past the hidden link: the method itself must refuse to open an editor
        // for a read-only field.
        area->_showFullscreenDialog();
        QVERIFY(!area->fullscreenEditor());
        other->setFocus();
        QTRY_VERIFY(area->fullscreenLink()->isHidden());
    }

    void linkKeepsItsPlaceWhetherShownOrNot()
    {
        // The field below must not move when the link shows: the user's next click and what
        // they type would land in another field.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *area = new TextareaWithFullScreen(&window);
        auto *below = new QLineEdit(&window);
        layout->addWidget(area);
        layout->addWidget(below);
        // The stretch takes the spare height, so the fields sit at their own heights and a link
        // that took extra room would push the lower field down.
        layout->addStretch(1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        below->setFocus();
        // Layouts are redone by posted events. Without delivering them, here and after the link
        // shows, the geometry could be out of date and the comparison would prove nothing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QRect before = below->geometry();
        area->field()->setFocus();
        QTRY_VERIFY(area->fullscreenLink()->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(below->geometry(), before);
    }

    // Heights are compared with each other, not with pixel numbers, because they depend on the
    // font.
    void defaultsToFiveLines()
    {
        TextareaWithFullScreen area;
        QCOMPARE(area.visibleLines(), 5);
        const int five = area.field()->height();
        area.setMaxLines(10);
        QVERIFY(area.field()->height() > five);
    }

    // A decoration changes only what the small field shows. The editor still takes its title and
    // hint from setLabel() and setHint(), even though the decoration was set after them.
    void decorationKeepsEditorTitleAndHint()
    {
        TextareaWithFullScreen area;
        area.setLabel(QStringLiteral("Prompt"));
        area.setHint(QStringLiteral("Write here"));
        area.setDecoration(QStringLiteral("Custom"), QStringLiteral("custom hint"));
        QCOMPARE(area.field()->placeholderText(), QStringLiteral("custom hint"));
        QCOMPARE(area.findChild<QLabel *>()->text(), QStringLiteral("Custom"));
        area._showFullscreenDialog();
        FullScreenTextEditor *editor = area.fullscreenEditor();
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Prompt"));
        QCOMPARE(editor->editor()->placeholderText(), QStringLiteral("Write here"));
        editor->reject();
    }

    // The text is "abc". The caret must end behind the token: at 1, the 8 characters of {{user}}
    // put it at 9; at 0, the 12 of {{original}} put it at 12. A selection from 1 to 3 is replaced,
    // which leaves only the "a" before the token.
    void quickInsert_data()
    {
        QTest::addColumn<int>("selectionStart");
        QTest::addColumn<int>("selectionEnd");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("caret");
        QTest::newRow("at caret") << 1 << 1 << "{{user}}" << "a{{user}}bc" << 9;
        QTest::newRow("over selection") << 1 << 3 << "{{char}}" << "a{{char}}" << 9;
        QTest::newRow("at start") << 0 << 0 << "{{original}}" << "{{original}}abc" << 12;
    }
    void quickInsert()
    {
        QFETCH(int, selectionStart);
        QFETCH(int, selectionEnd);
        QFETCH(QString, token);
        QFETCH(QString, result);
        QFETCH(int, caret);
        TextareaWithFullScreen area;
        area.setText(QStringLiteral("abc"));
        area._showFullscreenDialog();
        FullScreenTextEditor *editor = area.fullscreenEditor();
        QTextCursor cursor = editor->editor()->textCursor();
        cursor.setPosition(selectionStart);
        // KeepAnchor leaves the anchor at the start and moves only the caret, which makes the
        // selection; with equal positions it is empty.
        cursor.setPosition(selectionEnd, QTextCursor::KeepAnchor);
        // textCursor() returns a copy, so the change takes effect only when it is set back.
        editor->editor()->setTextCursor(cursor);
        editor->quickInsertButton(token)->click();
        QCOMPARE(editor->editor()->toPlainText(), result);
        QCOMPARE(editor->editor()->textCursor().position(), caret);
        QVERIFY(!editor->editor()->textCursor().hasSelection());
        // The inserted token must also reach the small field, not just the editor.
        editor->completeButton()->click();
        QCOMPARE(area.text(), result);
    }

    void closingWritesBackAndReportsOnlyChanges_data()
    {
        QTest::addColumn<int>("how"); // 0 Complete, 1 back arrow, 2 Esc
        QTest::addColumn<bool>("change");
        QTest::newRow("complete, changed") << 0 << true;
        QTest::newRow("back arrow, changed") << 1 << true;
        QTest::newRow("escape, changed") << 2 << true;
        QTest::newRow("complete, unchanged") << 0 << false;
    }
    // All three ways of closing keep the text: Esc and the back arrow do not discard it.
    void closingWritesBackAndReportsOnlyChanges()
    {
        QFETCH(int, how);
        QFETCH(bool, change);
        // Set before the editor opens, because the state at that moment decides whether the panel
        // is closed now and reopened later.
        panel.open = true;
        TextareaWithFullScreen area;
        area.setText(QStringLiteral("start"));
        // Starts after setText(), so only signals from the editing itself can be counted.
        QSignalSpy edited(&area, &TextareaWithFullScreen::textEdited);
        area._showFullscreenDialog();
        QCOMPARE(panel.calls, QList<bool>({false}));
        FullScreenTextEditor *editor = area.fullscreenEditor();
        if (change)
            editor->editor()->setPlainText(QStringLiteral("start and more"));
        if (how == 0)
            editor->completeButton()->click();
        else if (how == 1)
            editor->backButton()->click();
        else
            QTest::keyClick(editor, Qt::Key_Escape);
        const QString expected = change ? QStringLiteral("start and more") : QStringLiteral("start");
        QCOMPARE(area.text(), expected);
        // The caret goes to the end of the text, changed or not: 5 for "start", 14 for "start and
        // more".
        QCOMPARE(area.field()->textCursor().position(), int(expected.size()));
        // One signal for the whole session in the editor, and none if the text came back the same.
        QCOMPARE(edited.size(), change ? 1 : 0);
        if (change)
            QCOMPARE(edited.at(0).at(0).toString(), expected);
        QCOMPARE(panel.calls, QList<bool>({false, true}));
    }

    // A panel that was closed is not touched at all, so closing the editor cannot open one the
    // user never had open.
    void closedPanelStaysClosed()
    {
        TextareaWithFullScreen area;
        area._showFullscreenDialog();
        area.fullscreenEditor()->accept();
        QVERIFY(panel.calls.isEmpty());
        QVERIFY(!panel.open);
    }

    // In the field itself each key gives its own signal, while text set by code gives none; an
    // owner can therefore call setText() from its own handler without a loop.
    void typingReportsEveryKeystroke()
    {
        TextareaWithFullScreen area;
        QSignalSpy edited(&area, &TextareaWithFullScreen::textEdited);
        QTest::keyClicks(area.field(), QStringLiteral("ab"));
        QCOMPARE(edited.size(), 2);
        area.setText(QStringLiteral("x"));
        QCOMPARE(edited.size(), 2);
    }
};

VANTI_REGISTER_TEST(TestTextareaFullScreen)
#include "tst_textareafullscreen.moc"
