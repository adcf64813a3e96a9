// The common texts page driven as a user would, checked on what is stored in "common_texts":
// titles, copy to the top, the create and edit form, delete with its question, clear all with
// the typed word, multi-select, and the floating panel hidden around the page's dialogs.
#include "tests/ui/creator/CreatorTestSupport.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Json.h"
#include "core/platform/PreferenceStore.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/creator/CommonTextEditPage.h"
#include "ui/creator/CommonTextsModel.h"
#include "ui/creator/CommonTextsPage.h"
#include "ui/creator/CommonTextsView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::creator;
using vanti::test::toastText;

// Every test starts on a fresh fixture, seeds the stored list and only then calls openPage(), so
// the page loads what the test wrote. What the user sees is read from the page's model, what was
// saved from the preference, and the two are compared separately. A page pointer is good only
// until the next openPage() or cleanup(), as both drop the navigator it was pushed on.
class TestCommonTexts : public QObject
{
    Q_OBJECT

    std::unique_ptr<CreatorFixture> m_fixture;
    // Declared after the fixture, so it is destroyed first even without cleanup().
    std::unique_ptr<AppNavigator> m_navigator;

    // Dereferences the fixture, so it is usable only between init() and cleanup().
    PreferenceStore &prefs() { return m_fixture->prefs(); }

    void store(const QString &json)
    {
        prefs().setStringLater(QStringLiteral("common_texts"), json);
    }
    // Gives each text an empty name, so rows are titled by their text: {"a"} is stored as
    // [{"name":"","text":"a"}]. Tests that need a name or a missing key call store() with their
    // own JSON.
    void storeTexts(const QStringList &texts)
    {
        // Starting from an array keeps an empty input a list, stored as [] and not as null.
        Record list = Record::array();
        for (const QString &text : texts)
            list.push_back(Record{{"name", ""}, {"text", text.toStdString()}});
        store(json::dumpQ(list));
    }
    // The stored texts in order.
    QStringList storedTexts()
    {
        QStringList out;
        // A preference that is unset or does not parse counts as an empty list, so a comparison
        // fails normally instead of the helper breaking off.
        const auto list =
            json::tryParse(prefs().string(QStringLiteral("common_texts"))).value_or(Record::array());
        for (const Record &r : list)
            out << json::getString(r, "text");
        return out;
    }
    // The raw string, for tests where the presence and order of the keys matter. storedTexts()
    // would not show a record that lacks its "name".
    QString storedJson() { return prefs().string(QStringLiteral("common_texts")); }

    // The page on a navigator, as the panel shows it, once loaded.
    CommonTextsPage *openPage()
    {
        // The new navigator is built before the assignment destroys the previous one, so a test
        // may call this again to load a changed list.
        m_navigator = std::make_unique<AppNavigator>();
        m_navigator->resize(480, 720);
        // With this page at the bottom the common texts page sits at depth 2 and an open form at
        // depth 3, which the depth checks below count on.
        m_navigator->push(new QWidget); // the page below
        auto *page = new CommonTextsPage;
        m_navigator->push(page);
        m_navigator->show();
        // Clicks and visibility checks need a window that is really on screen. A timeout here or
        // in the wait below gives nullptr, which callers check with QVERIFY.
        if (!QTest::qWaitForWindowExposed(m_navigator.get()))
            return nullptr;
        if (!QTest::qWaitFor([page] { return page->isLoaded(); }, vanti::test::kWaitMs))
            return nullptr;
        return page;
    }

    // Reads the rows in the order of the model, whether or not they have been saved yet. A record
    // without a "text" key comes out as an empty string.
    QStringList shownTexts(CommonTextsPage *page)
    {
        QStringList out;
        for (int row = 0; row < page->model()->rowCount(); ++row)
            out << json::getString(page->model()->record(row), "text");
        return out;
    }

    // Sends a real mouse click to the middle of the button's rectangle, in viewport coordinates.
    // Button::Row stands for the row itself and is what the tests click to tick it in multi-select
    // mode.
    static void clickButton(CommonTextsPage *page, int row, CommonTextsView::Button button)
    {
        CommonTextsView *view = page->listView();
        const QRect area = view->buttonRect(row, button);
        // In a helper QVERIFY returns from the helper only: the failure is recorded, but the
        // calling test runs on.
        QVERIFY(area.isValid());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, area.center());
    }

    // Fills the open form and saves it.
    void saveForm(const QString &name, const QString &text)
    {
        auto *form = qobject_cast<CommonTextEditPage *>(m_navigator->top());
        QVERIFY(form);
        form->nameField()->setText(name);
        form->textField()->setText(text);
        form->saveButton()->click();
    }

private Q_SLOTS:
    void init() { m_fixture = std::make_unique<CreatorFixture>(); }
    // Runs after each data row, also after a failed one. The widgets go first, then the fixture
    // with the preferences, and the global state that tests change, such as the language, is reset
    // last.
    void cleanup()
    {
        m_navigator.reset();
        m_fixture.reset();
        test::resetGlobals();
    }

    // The dots are added whenever the title comes from the text, even if nothing was cut, so "ab"
    // gives "ab..." and an empty text gives "..." alone.
    void titles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::newRow("blank name, two characters") << "  " << "ab" << "ab...";
        QTest::newRow("blank name, ten characters") << "  " << "0123456789" << "0123456789...";
        // The text is trimmed before it is cut to ten characters. Cutting first would keep the
        // leading blank and lose the 9.
        QTest::newRow("blank name, twelve characters") << "  " << " 0123456789AB" << "0123456789...";
        QTest::newRow("empty both") << "" << "" << "...";
        QTest::newRow("name trimmed") << " Greeting " << "Hello there" << "Greeting";
    }
    void titles()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, title);
        const Record record{{"name", name.toStdString()}, {"text", text.toStdString()}};
        QCOMPARE(CommonTextsModel::_displayName(record), title);
    }

    void emptyListShowsItsTextAndAnEmptyMenu()
    {
        CommonTextsPage *page = openPage();
        QVERIFY(page);
        QCOMPARE(page->body(), CommonTextsPage::Body::Empty);
        // Owned by the page.
        QPointer<QMenu> menu = page->makeMenu();
        // Nothing has been stored in this fixture yet, so there is nothing to select or clear.
        QVERIFY(menu->actions().isEmpty());

        storeTexts({"x"});
        page = openPage();
        QCOMPARE(page->body(), CommonTextsPage::Body::List);
        menu = page->makeMenu();
        QCOMPARE(menu->actions().size(), 2);
        // The order matters beyond this test: clearAll() triggers the second action by its index.
        QCOMPARE(menu->actions().at(0)->data().toString(), QStringLiteral("multi_select"));
        QCOMPARE(menu->actions().at(1)->data().toString(), QStringLiteral("clear_all"));
    }

    void copyingAnEmptyTextChangesNothing()
    {
        store(QStringLiteral("[{\"name\":\"a\",\"text\":\"one\"},{\"name\":\"b\"}]"));
        const QString before = storedJson();
        // A known clipboard content makes an unwanted copy visible, even a copy of an empty
        // string.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        CommonTextsPage *page = openPage();
        QVERIFY(page);
        // The second record has no "text" key. Had it been promoted, the rows would read "",
        // "one".
        clickButton(page, 1, CommonTextsView::Button::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(toastText(), QString());
        QCOMPARE(shownTexts(page), (QStringList{"one", ""}));
        // Comparing the raw JSON also shows that no save ran, since a save would have filled in
        // the missing key.
        QCOMPARE(storedJson(), before);
    }

    void copyMovesToTheTopAndSaves()
    {
        // The top one lacks its name key: a save writes both keys.
        store(QStringLiteral("[{\"text\":\"one\"},{\"name\":\"\",\"text\":\"two\"},"
                             "{\"name\":\"\",\"text\":\"three\"}]"));
        CommonTextsPage *page = openPage();
        QVERIFY(page);
        // Copying the top row leaves the order as it is, so the added "name" key is the only sign
        // that the list was saved.
        clickButton(page, 0, CommonTextsView::Button::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("one"));
        QCOMPARE(toastText(), QStringLiteral("Copy to clipboard success"));
        // The save may land after the click has returned, so the stored value is polled.
        QTRY_COMPARE(storedJson(), QStringLiteral("[{\"name\":\"\",\"text\":\"one\"},{\"name\":"
                                                  "\"\",\"text\":\"two\"},{\"name\":\"\","
                                                  "\"text\":\"three\"}]"));
        // Row 2 moves to the front and the others slide down: one, two, three becomes three, one,
        // two.
        clickButton(page, 2, CommonTextsView::Button::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("three"));
        QTRY_COMPARE(storedTexts(), (QStringList{"three", "one", "two"}));
    }

    void createAndEdit()
    {
        storeTexts({"old"});
        CommonTextsPage *page = openPage();
        QVERIFY(page);
        page->addButton()->click();
        QCOMPARE(m_navigator->depth(), 3);
        // A blank text is refused and the form stays.
        saveForm(QStringLiteral("n"), QStringLiteral("   \n "));
        // Blanks and line breaks alone count as no text.
        QCOMPARE(toastText(), QStringLiteral("Please enter text content"));
        QCOMPARE(m_navigator->depth(), 3);
        saveForm(QStringLiteral("  Hi "), QStringLiteral("  hello\n"));
        QTRY_COMPARE(m_navigator->depth(), 2);
        // Name and text are saved trimmed, and the new phrase goes in front of "old".
        QTRY_COMPARE(storedJson(), QStringLiteral("[{\"name\":\"Hi\",\"text\":\"hello\"},"
                                                  "{\"name\":\"\",\"text\":\"old\"}]"));
        // Editing keeps the position; a cleared name titles it by its text.
        clickButton(page, 0, CommonTextsView::Button::Edit);
        auto *form = qobject_cast<CommonTextEditPage *>(m_navigator->top());
        QVERIFY(form);
        QCOMPARE(form->nameField()->text(), QStringLiteral("Hi"));
        QCOMPARE(form->textField()->text(), QStringLiteral("hello"));
        saveForm(QString(), QStringLiteral("hello again"));
        // "hello again" has eleven characters, so its title below keeps ten of them, "hello agai",
        // and adds the dots.
        QTRY_COMPARE(storedTexts(), (QStringList{"hello again", "old"}));
        QCOMPARE(page->model()->data(page->model()->index(0), CommonTextsModel::NameRole).toString(),
                 QStringLiteral("hello agai..."));
        // The cross leaves without a change.
        page->addButton()->click();
        qobject_cast<CommonTextEditPage *>(m_navigator->top())
            ->findChild<QToolButton *>(QStringLiteral("closeButton"))
            ->click();
        QTRY_COMPARE(m_navigator->depth(), 2);
        // Still two rows: leaving by the cross added no blank phrase.
        QCOMPARE(page->model()->rowCount(), 2);
    }

    void deleteOneAsksFirstWithThePanelHidden_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }
    void deleteOneAsksFirstWithThePanelHidden()
    {
        QFETCH(bool, confirm);
        storeTexts({"a", "b", "c"});
        // Opened beforehand, so that the hidden panel during the question and its return
        // afterwards can both be told from the starting state.
        FloatingBallController::instance().setPanelOpen(true);
        CommonTextsPage *page = openPage();
        QVERIFY(page);
        clickButton(page, 1, CommonTextsView::Button::Delete);
        // The click has returned while the question is still open, so the test can look the box up
        // by its object name and answer it.
        auto *box = openDialog<QMessageBox>(QStringLiteral("deleteConfirm"));
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Are you sure you want to delete this common text?"));
        QVERIFY(!FloatingBallController::instance().panelOpen());
        // Turns null when the box is destroyed, which is how the test knows that the dialog is
        // finished.
        QPointer<QMessageBox> guard(box);
        box->findChild<QPushButton *>(confirm ? QStringLiteral("confirmButton")
                                              : QStringLiteral("cancelButton"))
            ->click();
        QTRY_VERIFY(!guard);
        // The panel comes back after either answer, not only after a deletion.
        QVERIFY(FloatingBallController::instance().panelOpen());
        if (confirm)
            QTRY_COMPARE(storedTexts(), (QStringList{"a", "c"}));
        const QStringList expected =
            confirm ? QStringList{"a", "c"} : QStringList{"a", "b", "c"};
        QCOMPARE(shownTexts(page), expected);
    }

    void clearAll_data()
    {
        QTest::addColumn<QString>("typed"); // empty: cancelled
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<QString>("warning");
        // The rows fix how the word is compared: blanks around it are ignored, but capitals count,
        // so "Delete" is refused with a warning.
        QTest::newRow("the word") << "delete" << true << "";
        QTest::newRow("between blanks") << " delete " << true << "";
        QTest::newRow("capital letter") << "Delete" << false << "确认词不正确";
        QTest::newRow("cancelled") << "" << false << "";
    }
    void clearAll()
    {
        QFETCH(QString, typed);
        QFETCH(bool, cleared);
        QFETCH(QString, warning);
        // Set before the page and the dialog are built, because the placeholder and the warning
        // are compared in Chinese. The word to type stays "delete" in this language too.
        T::setChinese(true);
        storeTexts({"a", "b"});
        CommonTextsPage *page = openPage();
        QVERIFY(page);
        // Owned by the page.
        QPointer<QMenu> menu = page->makeMenu();
        menu->actions().at(1)->trigger();
        auto *dialog = openDialog<TypedConfirmDialog>(QStringLiteral("clearAllDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->field()->placeholderText(), QStringLiteral("请输入delete"));
        QPointer<TypedConfirmDialog> guard(dialog);
        if (typed.isEmpty()) {
            dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        } else {
            QTest::keyClicks(dialog->field(), typed);
            dialog->confirmButton()->click();
        }
        // For the accepted and the cancelled rows the expected warning is empty, meaning that no
        // toast appears.
        QCOMPARE(toastText(), warning);
        if (cleared) {
            QTRY_VERIFY(!guard);
            QTRY_COMPARE(storedJson(), QStringLiteral("[]"));
            QCOMPARE(page->body(), CommonTextsPage::Body::Empty);
        } else {
            // A wrong word leaves the dialog open, so the test closes it itself. After a cancel it
            // may be gone already, hence the check.
            if (guard)
                guard->reject();
            QTRY_VERIFY(!guard);
            QCOMPARE(storedTexts(), (QStringList{"a", "b"}));
            QCOMPARE(page->model()->rowCount(), 2);
        }
    }

    // The ticks follow their phrases when others are added or moved while the mode is on.
    void multiSelectDeletesExactlyTheTickedPhrases()
    {
        storeTexts({"one", "two", "three", "four", "five"});
        CommonTextsPage *page = openPage();
        QVERIFY(page);
        page->_toggleMultiSelectMode();
        QVERIFY(page->bottomBar()->isVisible());
        // Ticks "two" and "four".
        clickButton(page, 1, CommonTextsView::Button::Row);
        clickButton(page, 3, CommonTextsView::Button::Row);
        QCOMPARE(page->selectedCountLabel()->text(), QStringLiteral("2"));
        page->_openCreateDialog();
        saveForm(QString(), QStringLiteral("new"));
        QTRY_COMPARE(m_navigator->depth(), 2);
        // Creating put "new" on top and pushed "five" from row 4 to row 5.
        page->_copyAndPromote(5); // "five" to the top
        QCOMPARE(shownTexts(page), (QStringList{"five", "new", "one", "two", "three", "four"}));
        QCOMPARE(page->selectedCountLabel()->text(), QStringLiteral("2"));
        // The ticked phrases now sit in rows 3 and 5. Ticks kept by row number would still point
        // at rows 1 and 3 and delete "new" and "two" instead.
        page->deleteSelectedButton()->click();
        QTRY_COMPARE(storedTexts(), (QStringList{"five", "new", "one", "three"}));
        // Deleting also ends the mode and hides the bar, with no further click.
        QVERIFY(!page->model()->multiSelect());
        QVERIFY(page->bottomBar()->isHidden());
    }

    void multiSelectDeleteWithNothingTickedOnlyLeavesTheMode()
    {
        storeTexts({"one", "two"});
        CommonTextsPage *page = openPage();
        QVERIFY(page);
        page->_toggleMultiSelectMode();
        clickButton(page, 0, CommonTextsView::Button::Row);
        clickButton(page, 0, CommonTextsView::Button::Row); // ticked and unticked
        page->deleteSelectedButton()->click();
        QVERIFY(!page->model()->multiSelect());
        QCOMPARE(shownTexts(page), (QStringList{"one", "two"}));
    }

    void expandShowsTheWholeText()
    {
        storeTexts({"short", "line\nline\nline\nline\nline\nline\nline\nline"});
        CommonTextsPage *page = openPage();
        QVERIFY(page);
        CommonTextsView *view = page->listView();
        // Measured before the click, as the expected height is worked out from it.
        const int collapsed = view->visualRect(page->model()->index(1)).height();
        clickButton(page, 1, CommonTextsView::Button::Expand);
        // The flag is looked up by the phrase's key, not by its row, which is what lets it survive
        // the moves below.
        QVERIFY(page->model()->isExpanded(page->model()->keyAt(1)));
        QTRY_COMPARE(view->visualRect(page->model()->index(1)).height(),
                     collapsed + CommonTextsDelegate::kBoxHeight + 12);
        // Copying another phrase keeps it expanded: the flag belongs to the phrase.
        page->_copyAndPromote(0);
        page->_copyAndPromote(1);
        QVERIFY(page->model()->isExpanded(page->model()->keyAt(0)));
        QVERIFY(!page->model()->isExpanded(page->model()->keyAt(1)));
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        // Must come before openPage(), so that the page is built in the row's language.
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        Record list = Record::array();
        list.push_back(Record{{"name", chinese ? "问候" : "Greeting"},
                              {"text", chinese ? "你好，很高兴认识你！" : "Hello, nice to meet you!"}});
        // The empty name puts a title made from the text into the picture.
        list.push_back(Record{{"name", ""},
                              {"text", chinese ? "请用简洁的语言回答下面的问题，并给出理由。"
                                               : "Please answer the question below briefly and "
                                                 "give your reasons."}});
        // Several lines long, so that expanding this row, index 2, shows a difference.
        list.push_back(Record{
            {"name", chinese ? "长段落" : "Long paragraph"},
            {"text", chinese ? "第一行：角色设定\n第二行：说话风格\n第三行：背景故事\n第四行："
                               "注意事项\n第五行：结束语"
                             : "Line one: the role\nLine two: the way of speaking\nLine three: "
                               "the back story\nLine four: things to keep in mind\nLine five: "
                               "the closing words"}});
        list.push_back(Record{{"name", chinese ? "签名" : "Signature"},
                              {"text", chinese ? "—— 来自我的桌面" : "— sent from my desktop"}});
        store(json::dumpQ(list));
        CommonTextsPage *page = openPage();
        QVERIFY(page);
        clickButton(page, 2, CommonTextsView::Button::Expand);
        // An empty result from saveScreenshot() counts as a failure.
        QVERIFY(!test::saveScreenshot(m_navigator.get(), QStringLiteral("common_texts_%1").arg(lang))
                     .isEmpty());
        // Row 2 is still expanded here, so the second picture shows ticks on a collapsed and on an
        // expanded row.
        page->_toggleMultiSelectMode();
        clickButton(page, 0, CommonTextsView::Button::Row);
        clickButton(page, 2, CommonTextsView::Button::Row);
        QVERIFY(!test::saveScreenshot(m_navigator.get(),
                                      QStringLiteral("common_texts_multi_%1").arg(lang))
                     .isEmpty());
        page->_toggleMultiSelectMode();
        store(QStringLiteral("[]"));
        // The page is opened anew to load the emptied list.
        page = openPage();
        QVERIFY(!test::saveScreenshot(m_navigator.get(),
                                      QStringLiteral("common_texts_empty_%1").arg(lang))
                     .isEmpty());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its generated meta-object code has to be included
// below, after the class is defined.
VANTI_REGISTER_TEST(TestCommonTexts)
#include "tst_commontexts.moc"
