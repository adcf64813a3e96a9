// The global chat settings dialog: what it opens with, the validation of its counts on Save,
// what it hands over, and its installation as the settings tab's editor; screenshots in both
// languages.
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/chatlist/ChatListTestSupport.h"

#include "core/chat/MessageManager.h"
#include "core/platform/Bilingual.h"
#include "ui/chatlist/ChatConfigDialog.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/settings/SettingsHooks.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>

using namespace vanti;
using namespace vanti::ui;

// Drives the settings dialog in two ways. Most tests build it through dialogWith(), whose callback
// collects what Save hands over in m_saved. The tests of the installed editor open it from an
// ApiSettingsPage instead, find it with openedEditor() and read the outcome back from the
// fixture's storage. Each test gets a new fixture in init() and gives it up in cleanup().
class TestChatConfigDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::chatlist::ChatListFixture> m_fixture;
    // One entry for each time a dialog hands over its values: a size of 1 proves a single save, an
    // empty list that nothing was handed over.
    QList<ChatSettingsValues> m_saved;

    // The caller owns the dialog, and its callback writes to this object's list. It is shown at
    // once because a child's isVisible() stays false while its window is hidden.
    std::unique_ptr<ChatConfigDialog> dialogWith(const ChatSettingsValues &values)
    {
        auto dialog = std::make_unique<ChatConfigDialog>(
            values, [this](const ChatSettingsValues &v) { m_saved.append(v); });
        dialog->show();
        return dialog;
    }

    // The dialog the settings tab opened, or null.
    static ChatConfigDialog *openedEditor()
    {
        // The settings page does not hand out the dialog it opens, so it is looked up among the
        // top-level widgets; one that is closed but not yet deleted is skipped.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<ChatConfigDialog *>(w); d && d->isVisible())
                return d;
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        // The reset comes first, so that it cannot undo the language and the fixture set up after
        // it.
        test::resetGlobals();
        T::setChinese(false);
        m_fixture = std::make_unique<test::chatlist::ChatListFixture>();
        m_saved.clear();
    }
    void cleanup()
    {
        // The fixture goes before the reset: its destructor closes dialogs left open and removes
        // the chat hooks and the toast layer.
        m_fixture.reset();
        test::resetGlobals();
    }

    // 9223372036854775807 is the largest signed 64-bit number and is accepted; the twenty nines no
    // longer fit and count as invalid. An empty field has a message of its own, apart from that
    // for 0 or letters.
    void validation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << ""
                               << "Please enter the number of history chat records (default 15)";
        QTest::newRow("zero") << "0" << "Please enter a valid number";
        QTest::newRow("letters") << "abc" << "Please enter a valid number";
        QTest::newRow("largest") << "9223372036854775807" << "";
        QTest::newRow("too long") << "99999999999999999999" << "Please enter a valid number";
    }
    void validation()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        auto dialog = dialogWith(ChatSettingsValues{});
        // Set directly: the digit filter would refuse "abc" when typed.
        dialog->countFields()[0]->setText(text);
        dialog->saveButton()->click();
        QCOMPARE(dialog->countErrors()[0]->text(), error);
        QCOMPARE(dialog->countErrors()[0]->isVisible(), !error.isEmpty());
        // An accepted value is handed over once and closes the dialog. A refused one hands over
        // nothing and leaves the dialog open with its message.
        if (error.isEmpty()) {
            QCOMPARE(m_saved.size(), 1);
            QCOMPARE(m_saved[0].historyCount, text.toLongLong());
            QVERIFY(!dialog->isVisible());
        } else {
            QVERIFY(m_saved.isEmpty());
            QVERIFY(dialog->isVisible());
        }
    }

    void opensWithStoredValues()
    {
        // Nothing saved yet: the stored default 10, though the hint speaks of 15.
        ChatSettingsValues shown;
        // This editor opens nothing and only notes the values the settings page passes on. They
        // then go into a dialog built by the test, so what is checked is what the page read from
        // the store.
        SettingsHooks::setChatSettingsEditor([&](QWidget *, const ChatSettingsValues &values,
                                                 std::function<void(const ChatSettingsValues &)>) {
            shown = values;
        });
        ApiSettingsPage page;
        page.openChatSettings();
        auto dialog = dialogWith(shown);
        QCOMPARE(dialog->countFields()[0]->text(), QStringLiteral("10"));
        QVERIFY(dialog->countFields()[0]->placeholderText().contains(QStringLiteral("15")));
        // The text has a value even though the temperature is switched off and its slider hidden.
        QCOMPARE(dialog->temperatureText()->text(), QStringLiteral("0.0"));
        QVERIFY(!dialog->temperatureSlider()->isVisible());
        QCOMPARE(dialog->pageSizeText()->text(), QStringLiteral("100"));
        // Saved without touching a field: the numbers must come through the text fields and back
        // unchanged.
        dialog->saveButton()->click();
        QCOMPARE(m_saved.size(), 1);
        QCOMPARE(m_saved[0].historyCount, 10);
        QCOMPARE(m_saved[0].maxTokens, 10000);
        QCOMPARE(m_saved[0].groupHistoryCount, 20);
        QCOMPARE(m_saved[0].groupMaxTokens, 20000);
        QCOMPARE(m_saved[0].messagePageSize, 100);
    }

    void switchOffKeepsTemperature()
    {
        ChatSettingsValues values;
        values.enableTemperature = true;
        values.temperature = 0.7;
        values.systemPrompt = QStringLiteral("   ");
        auto dialog = dialogWith(values);
        QVERIFY(dialog->temperatureSlider()->isVisible());
        QCOMPARE(dialog->temperatureText()->text(), QStringLiteral("0.7"));
        // One step is 0.1, so 0.7 becomes 0.8.
        dialog->temperatureSlider()->_increment();
        QCOMPARE(dialog->temperatureText()->text(), QStringLiteral("0.8"));
        dialog->temperatureSwitch()->click();
        QVERIFY(!dialog->temperatureSlider()->isVisible());
        dialog->saveButton()->click();
        QCOMPARE(m_saved.size(), 1);
        QCOMPARE(m_saved[0].enableTemperature, false);
        // QCOMPARE compares floating-point numbers approximately, so a sum such as 0.7 + 0.1,
        // which is not exactly 0.8 in binary, still passes.
        QCOMPARE(m_saved[0].temperature, 0.8);
        QCOMPARE(m_saved[0].systemPrompt, QStringLiteral("   ")); // as typed
    }

    void typedPageSizeIsCut()
    {
        auto dialog = dialogWith(ChatSettingsValues{});
        // The signal is sent directly, as if the slider had reported 35. That lies between two of
        // its steps of 10 and must be kept, not moved to 30 or 40.
        Q_EMIT dialog->pageSizeSlider()->valueChanged(35.0);
        QCOMPARE(dialog->pageSizeText()->text(), QStringLiteral("35"));
        dialog->saveButton()->click();
        // value(0) answers default values if nothing was saved, so the comparison is made without
        // reading past the end of the list.
        QCOMPARE(m_saved.value(0).messagePageSize, 35);
    }

    void closeStoresNothing()
    {
        auto dialog = dialogWith(ChatSettingsValues{});
        // A valid number, so it is closing without Save, not a refusal, that keeps it from being
        // handed over.
        dialog->countFields()[0]->setText(QStringLiteral("42"));
        dialog->reject();
        QVERIFY(m_saved.isEmpty());
    }

    // Installed as the settings tab's editor: a page size of 30 reaches every message list
    // at once, and the values are stored.
    void installedEditorAppliesPageSize()
    {
        // The page size is shared by the whole process. The guard puts 100 back even when a check
        // below returns early.
        const auto restore = qScopeGuard([] { MessageManager::setGlobalPageSize(100); });
        ChatConfigDialog::install();
        ApiSettingsPage page;
        page.openChatSettings();
        ChatConfigDialog *dialog = openedEditor();
        QVERIFY(dialog);
        // Seven steps of 10 take the size from the default 100 to 30.
        for (int i = 0; i < 7; ++i)
            dialog->pageSizeSlider()->_decrement();
        QCOMPARE(dialog->pageSize(), 30);
        dialog->saveButton()->click();
        // Applied once the values are written, off this thread.
        QTRY_COMPARE(MessageManager::globalPageSize(), 30);
        QCOMPARE(m_fixture->storage->getChatMessagePageSize(), 30);
    }

    // The largest count the dialog accepts is stored as the largest the store holds, not
    // wrapped into a negative number.
    void largestCountIsStoredWithoutWrapping()
    {
        ChatConfigDialog::install();
        ApiSettingsPage page;
        page.openChatSettings();
        ChatConfigDialog *dialog = openedEditor();
        QVERIFY(dialog);
        dialog->countFields()[0]->setText(QStringLiteral("9223372036854775807"));
        // This is 2^32 + 1. Cut to 32 bits it would become 1, a wrong value that looks valid,
        // while the number in the first field would become -1. Both must be stored as 2147483647
        // instead.
        dialog->countFields()[1]->setText(QStringLiteral("4294967297"));
        dialog->saveButton()->click();
        QCOMPARE(m_fixture->storage->getHistoryCount(), std::numeric_limits<int>::max());
        QCOMPARE(m_fixture->storage->getMaxTokens(), std::numeric_limits<int>::max());
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        ChatSettingsValues values;
        values.enableTemperature = true;
        values.temperature = 0.7;
        values.systemPrompt = QStringLiteral("Be brief.");
        auto dialog = dialogWith(values);
        dialog->resize(640, 900);
        // Puts the dialog into its refused state for the picture: as validation() shows for the
        // first count, saving with an empty field brings up the message and leaves the dialog
        // open.
        dialog->countFields()[1]->clear();
        dialog->saveButton()->click();
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        VANTI_VERIFY_PICTURE(dialog.get(), QStringLiteral("chatconfig_") + lang,
                             {"Be brief.", "0.7", dialog->saveButton()->text()});
    }
};

VANTI_REGISTER_TEST(TestChatConfigDialog)
#include "tst_chatconfigdialog.moc"
