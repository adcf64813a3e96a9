// The mask list page driven as a user would (indicator, "…" menu, context menu, keys, the
// typed delete confirmation, the mask form) and checked on what is stored.
#include "core/platform/Bilingual.h"
#include "core/platform/Json.h"
#include "core/platform/PreferenceStore.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/prompts/MaskTestSupport.h"
#include "ui/common/AvatarImages.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/prompts/MaskConfigDialog.h"
#include "ui/prompts/MaskListView.h"
#include "ui/prompts/MaskSettingsPage.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::masks;

// Works the mask list page with mouse and key events or direct handler calls, then reads back the
// JSON kept under mask_configs. A test seeds that key with store() and only then builds the page,
// which loads the list while it is constructed. After each action storedNames() reduces the stored
// list to names and active marks, so order, deletion and activation show in one string. Menus and
// dialogs open without blocking; the helpers find them among the top-level widgets or the page's
// children, and flush() removes closed ones before the next search.
class TestMaskSettingsPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<MaskFixture> m_fixture;

    // The fixture's own store, valid only between init and cleanup. failedWriteKeepsTheStoredList
    // puts another store in place, so store() and stored() do not reach the one tested there.
    PreferenceStore &prefs() { return *m_fixture->shell.prefs; }

    // The new text can be read back through stored() at once; writing the file comes later.
    void store(const QString &json) { prefs().setStringLater(QStringLiteral("mask_configs"), json); }
    QString stored() { return prefs().string(QStringLiteral("mask_configs")); }

    // The stored masks as "name+" (active) / "name" in order.
    QString storedNames()
    {
        QStringList out;
        // Missing or unparsable text counts as an empty list, so the result is then an empty
        // string.
        const auto list = json::tryParse(stored()).value_or(Record::array());
        // The active flag is the text "true" or "false", not a JSON boolean, and is compared as
        // text.
        for (const Record &m : list)
            out << json::getString(m, "name") +
                       (json::getString(m, "isActive") == "true" ? "+" : "");
        return out.join(' ');
    }

    // The three differ on purpose. Bob is the active one and has an empty avatar; Carol has no
    // avatar key at all and carries the key "note", which the page does not know. Tests rely on
    // this order: 0 is Alice, 1 is Bob, 2 is Carol.
    static const char *threeMasks()
    {
        return "[{\"id\":\"a\",\"name\":\"Alice\",\"avatar\":\"rel://"
               "a.jpg\",\"desp\":\"one\",\"isActive\":\"false\"},"
               "{\"id\":\"b\",\"name\":\"Bob\",\"avatar\":\"\",\"desp\":\"two\",\"isActive\":"
               "\"true\"},"
               "{\"id\":\"c\",\"name\":\"Carol\",\"desp\":\"three\",\"isActive\":\"false\","
               "\"note\":\"x\"}]";
    }

    // processEvents() by itself does not carry out deleteLater() when no event loop is running, so
    // the deferred deletions are sent explicitly first. Otherwise a closed dialog would remain a
    // child of the page and findChild could return it.
    static void flush()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // A popup menu is a window of its own, so it is looked for among the top-level widgets. Hidden
    // menus still waiting for deletion are passed over; null means that none is open.
    static QMenu *openMenu()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible())
                return menu;
        return nullptr;
    }

    // Looks up by object name, which does not depend on the language of the text. Null if the menu
    // has no such action.
    static QAction *menuAction(QMenu *menu, const char *name)
    {
        for (QAction *a : menu->actions())
            if (a->objectName() == QLatin1String(name))
                return a;
        return nullptr;
    }

    // The page over the three stored masks, on screen.
    std::unique_ptr<MaskSettingsPage> shownPage()
    {
        // Has to precede the constructor, which reads the list.
        store(threeMasks());
        auto page = std::make_unique<MaskSettingsPage>();
        page->resize(600, 500);
        page->show();
        // Only a warning, because QVERIFY returns without a value and cannot be used in a function
        // that returns the page.
        if (!QTest::qWaitForWindowExposed(page.get()))
            qWarning("the mask page was not exposed");
        return page;
    }

    // A rejected dialog can stay a child of the page until its deletion is handled, so only a
    // visible one counts as open.
    static TypedConfirmDialog *openConfirm(QWidget *page)
    {
        for (auto *d : page->findChildren<TypedConfirmDialog *>())
            if (d->isVisible())
                return d;
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        test::resetGlobals();
        m_fixture = std::make_unique<MaskFixture>();
    }
    void cleanup()
    {
        // Pending deletions run while the fixture and its store still exist; only then are those
        // taken down.
        flush();
        m_fixture.reset();
        test::resetGlobals();
    }

    // A missing key gives the fallback text, while a key with an empty text stays empty.
    // Descriptions are cut after 20 UTF-16 units: 20 letters stay whole, 21 become 20 and "...".
    // In the last row 19 letters, the emoji's 2 units and the x make 22; a cut at 20 would fall
    // inside the emoji, so it moves back to 19.
    void cardTexts_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("plain") << "{\"name\":\"Alice\",\"desp\":\"Short\"}"
                               << "Alice"
                               << "Short";
        QTest::newRow("no keys: fallbacks") << "{}"
                                            << "Unnamed Mask"
                                            << "No description";
        QTest::newRow("empty texts stay empty") << "{\"name\":\"\",\"desp\":\"\"}"
                                                << ""
                                                << "";
        QTest::newRow("20 characters whole") << "{\"desp\":\"abcdefghijklmnopqrst\"}"
                                             << "Unnamed Mask"
                                             << "abcdefghijklmnopqrst";
        QTest::newRow("21 characters cut") << "{\"desp\":\"abcdefghijklmnopqrstu\"}"
                                           << "Unnamed Mask"
                                           << "abcdefghijklmnopqrst...";
        QTest::newRow("Chinese cut") << "{\"desp\":\"一二三四五六七八九十一二三四五六七八九十多\"}"
                                     << "Unnamed Mask"
                                     << "一二三四五六七八九十一二三四五六七八九十...";
        // 19 letters and an emoji (two UTF-16 units): the emoji is not split.
        QTest::newRow("no half character") << "{\"desp\":\"abcdefghijklmnopqrs\\ud83d\\ude00x\"}"
                                           << "Unnamed Mask"
                                           << "abcdefghijklmnopqrs...";
    }
    void cardTexts()
    {
        QFETCH(QString, mask);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        // Every row is valid JSON, which the dereference depends on: an optional without a value
        // must not be dereferenced.
        const Record record = *json::tryParse(mask);
        QCOMPARE(MaskListModel::displayName(record), title);
        QCOMPARE(MaskListModel::subtitle(record), subtitle);
    }

    // The fallbacks follow the language in force at the time of the call; no model or page has to
    // be rebuilt for them.
    void chineseFallbacks()
    {
        T::setChinese(true);
        QCOMPARE(MaskListModel::displayName(Record::object()), QStringLiteral("未命名面具"));
        QCOMPARE(MaskListModel::subtitle(Record::object()), QStringLiteral("暂无描述"));
    }

    void emptyListShowsTheHint()
    {
        // Nothing is stored, which is an ordinary empty list and not a read error, so the page
        // stays editable.
        MaskSettingsPage page;
        QVERIFY(!page.isReadOnly());
        // The page is never shown, so isVisible() would be false for every child. isVisibleTo()
        // tells whether the child would appear along with the page.
        QVERIFY(page.emptyText()->isVisibleTo(&page));
        QCOMPARE(
            page.emptyText()->text(),
            QStringLiteral(
                "Mask is the user's setting in chat, you can click the top right corner to add"));
        QVERIFY(!page.listView()->isVisibleTo(&page));
        QCOMPARE(page.titleBar()->title(), QStringLiteral("Mask List"));
    }

    // At most one mask is active. The list starts with Bob active, so each step shows both the new
    // mark and the loss of the old one.
    void indicatorActivatesOneAtATime()
    {
        const auto page = shownPage();
        MaskListView *list = page->listView();
        QCOMPARE(list->model()->rowCount(), 3);

        // A click on Carol's indicator: she becomes the only active one.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->indicatorRect(2).center());
        // Bob's mark is gone as well: activating one mask writes "false" to the others.
        QCOMPARE(storedNames(), QStringLiteral("Alice Bob Carol+"));
        QCOMPARE(list->model()->index(2, 0).data(MaskListModel::ActiveRole).toBool(), true);
        // Again: none is active.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->indicatorRect(2).center());
        QCOMPARE(storedNames(), QStringLiteral("Alice Bob Carol"));
        // Space on the current card does the same.
        list->setFocus();
        // The Space key acts on the current card, so both the focus and the current index have to
        // be set first.
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(storedNames(), QStringLiteral("Alice+ Bob Carol"));
        // A click on the card's text is no toggle.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(1, 0)).center());
        // Had the click toggled Bob, this would read "Alice Bob+ Carol".
        QCOMPARE(storedNames(), QStringLiteral("Alice+ Bob Carol"));
        // Keys the page does not know stay in the stored masks.
        QVERIFY(stored().contains(QStringLiteral("\"note\":\"x\"")));
    }

    // Two ways lead to the same menu, and the Delete key leads straight to the confirmation. Each
    // dialog is rejected and flushed before the next step, so that later searches find only the
    // new one.
    void moreButtonAndContextMenuOfferEditAndDelete()
    {
        const auto holder = shownPage();
        MaskSettingsPage &page = *holder;
        MaskListView *list = page.listView();

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->moreRect(1).center());
        // The click returns while the menu is still open, so it can be searched for and used from
        // here.
        QMenu *menu = openMenu();
        QVERIFY(menu);
        QCOMPARE(menuAction(menu, "editAction")->text(), QStringLiteral("Edit"));
        QCOMPARE(menuAction(menu, "deleteAction")->text(), QStringLiteral("Delete"));
        // trigger() runs the action but does not close the popup as a user's click would, hence
        // the close() after it.
        menuAction(menu, "deleteAction")->trigger();
        menu->close();
        TypedConfirmDialog *confirm = openConfirm(&page);
        QVERIFY(confirm);
        confirm->reject();
        flush();

        // Right click on Alice's card: her menu; Edit opens the form with her mask.
        const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
        // Carries the same point twice: in viewport coordinates, which identify the card, and in
        // global ones, which give the place on the screen.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        menu = openMenu();
        QVERIFY(menu);
        menuAction(menu, "editAction")->trigger();
        menu->close();
        auto *form = page.findChild<MaskConfigDialog *>();
        // The form opens without blocking, so trigger() has already returned and the form can be
        // examined here.
        QVERIFY(form && form->isVisible());
        QCOMPARE(form->nameField()->text(), QStringLiteral("Alice"));
        form->reject();
        flush();

        // The Delete key asks too.
        list->setFocus();
        list->setCurrentIndex(list->model()->index(2, 0));
        QTest::keyClick(list, Qt::Key_Delete);
        // Alone proves that the key opened a confirmation, since the one rejected earlier is no
        // longer visible.
        QVERIFY(openConfirm(&page));
    }

    // The comparison is exact: neither case nor a leading blank is forgiven.
    void deleteNeedsTheExactWord_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("delete") << "delete" << true;
        QTest::newRow("Delete") << "Delete" << false;
        QTest::newRow("DELETE") << "DELETE" << false;
        QTest::newRow("leading blank") << " delete" << false;
        QTest::newRow("empty") << "" << false;
    }
    void deleteNeedsTheExactWord()
    {
        QFETCH(QString, typed);
        QFETCH(bool, deleted);
        store(threeMasks());
        MaskSettingsPage page;
        // Returns the open dialog without waiting for an answer, so the test can type into it. It
        // is a window of its own and is visible although the page is never shown.
        TypedConfirmDialog *dialog = page.confirmDelete(1); // Bob, the active one
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Confirm Delete"));
        QCOMPARE(dialog->field()->placeholderText(), QStringLiteral("Please enter delete"));
        QVERIFY(dialog->findChild<QLabel *>()->text() ==
                QStringLiteral("Please enter \"delete\" to confirm deletion:"));
        QTest::keyClicks(dialog->field(), typed);
        dialog->confirmButton()->click();
        if (deleted) {
            // The active mask was deleted, and the remaining two both stay inactive.
            QVERIFY(!dialog->isVisible());
            // No other mask is promoted.
            QCOMPARE(storedNames(), QStringLiteral("Alice Carol"));
            // The page's list and the view's model have to shrink together with the stored list.
            QCOMPARE(page.masks().size(), 2);
            QCOMPARE(page.listView()->model()->rowCount(), 2);
        } else {
            // A wrong word leaves the dialog open for another try and the list untouched; closing
            // it afterwards deletes nothing either.
            QVERIFY(dialog->isVisible());
            QCOMPARE(toastText(), QStringLiteral("Input mismatch"));
            QCOMPARE(ToastUtils::currentToast()->kind, Toast::Warning);
            QCOMPARE(storedNames(), QStringLiteral("Alice Bob+ Carol"));
            dialog->reject();
            QCOMPARE(storedNames(), QStringLiteral("Alice Bob+ Carol"));
        }
    }

    void addPutsTheNewMaskFirstAndInactive()
    {
        store(threeMasks());
        MaskSettingsPage page;
        // The answers are put in place before the form asks for a picture.
        MaskFixture::answerPicks(m_fixture->picture(QStringLiteral("me.jpg")));
        page.addButton()->click();
        auto *form = page.findChild<MaskConfigDialog *>();
        QVERIFY(form);
        QCOMPARE(form->windowTitle(), QStringLiteral("Add Mask"));
        test::wait(form->_pickImage(MaskConfigDialog::ImageSource::Gallery));
        form->nameField()->setText(QStringLiteral("Dana"));
        form->saveButton()->click();
        // The new mask goes to index 0 and moves the others down by one; Bob keeps his mark.
        QCOMPARE(storedNames(), QStringLiteral("Dana Alice Bob+ Carol"));
        const Record first = json::tryParse(stored())->at(0);
        // The form hands over only id, name, avatar and desp, so the flag must be added by the
        // page, again as text.
        QCOMPARE(json::getString(first, "isActive"), QStringLiteral("false"));
        QVERIFY(json::getString(first, "avatar").startsWith(QStringLiteral("rel://avatar_")));
        // data() without a role asks for the display role, which holds the name.
        QCOMPARE(page.listView()->model()->index(0, 0).data().toString(), QStringLiteral("Dana"));
    }

    // The form's result has no active flag, so the page has to carry over the old one and put the
    // result back at the same index.
    void editKeepsPlaceAndFlag()
    {
        store(threeMasks());
        MaskSettingsPage page;
        MaskConfigDialog *form = page._handleEditMask(1); // Bob, active, with an empty avatar
        QVERIFY(form);
        QCOMPARE(form->windowTitle(), QStringLiteral("Edit Mask"));
        MaskFixture::answerPicks(m_fixture->picture(QStringLiteral("bob.png")));
        // Bob's stored avatar is empty, so Save would refuse the form without this pick.
        test::wait(form->_pickImage(MaskConfigDialog::ImageSource::Gallery));
        form->nameField()->setText(QStringLiteral("Robert"));
        form->_handleSubmit();
        // Bob was active at index 1, so Robert must be too.
        QCOMPARE(storedNames(), QStringLiteral("Alice Robert+ Carol"));
        QCOMPARE(json::getString(json::tryParse(stored())->at(1), "id"), QStringLiteral("b"));

        // Carol's unknown key goes with an edit: the form's result replaces her whole.
        form = page._handleEditMask(2);
        QVERIFY(form);
        // The refusal leaves the form open, which is why the same pointer can be used for the
        // second attempt below.
        form->_handleSubmit(); // no stored picture: refused
        QCOMPARE(toastText(), QStringLiteral("Please select avatar image"));
        MaskFixture::answerPicks(m_fixture->picture(QStringLiteral("carol.jpg")));
        test::wait(form->_pickImage(MaskConfigDialog::ImageSource::Gallery));
        form->_handleSubmit();
        QVERIFY(!stored().contains(QStringLiteral("\"note\"")));
        QCOMPARE(storedNames(), QStringLiteral("Alice Robert+ Carol"));
    }

    // A list that cannot be read must not be taken for an empty one: the next save would then
    // overwrite the user's masks. The page therefore shows an error and turns every change away.
    void unreadableListKeepsThePageReadOnly()
    {
        // This is valid JSON, but the name is a number where a text is expected, and one such mask
        // makes the whole list unreadable.
        store(QStringLiteral("[{\"id\":\"a\",\"name\":5}]"));
        const QString before = stored();
        MaskSettingsPage page;
        QVERIFY(page.isReadOnly());
        QVERIFY2(toastText().startsWith(QStringLiteral("Failed to read the mask list: ")),
                 qPrintable(toastText()));
        QCOMPARE(ToastUtils::currentToast()->kind, Toast::Error);
        QVERIFY(!page.addButton()->isEnabled());
        QVERIFY(page.emptyText()->isVisibleTo(&page));
        QVERIFY(page.emptyText()->text().contains(QStringLiteral("read-only")));

        // An add attempt stores nothing, by any way in.
        page.addButton()->click();
        // The handlers are called directly because the disabled button proves nothing about them;
        // each has to refuse by itself and return null where it would return a dialog.
        QVERIFY(!page._handleAddMask());
        QVERIFY(!page.findChild<MaskConfigDialog *>());
        page._toggleActive(0);
        QVERIFY(!page.confirmDelete(0));
        QVERIFY(!page._handleEditMask(0));
        // Compares the raw text, so even a rewrite with the same meaning would be noticed.
        QCOMPARE(stored(), before);
    }

    void failedWriteKeepsTheStoredList()
    {
        // A store whose folder turns into a plain file after loading: every write fails.
        const QString folder = m_fixture->root() + QStringLiteral("/prefs");
        QDir().mkpath(folder);
        // This local variable hides the store() helper for the rest of the test.
        auto store = std::make_unique<PreferenceStore>(folder + QStringLiteral("/prefs.json"));
        // Set while the folder still exists, and held in memory from then on, so the page can load
        // the list after the folder is gone.
        store->setStringLater(QStringLiteral("mask_configs"), QString::fromUtf8(threeMasks()));
        PreferenceStore::setInstance(store.get());
        // Declared after the store, so it runs before the store is destroyed and the global
        // instance never points to a dead object. The page, declared later still, is destroyed
        // before both.
        const auto restore =
            qScopeGuard([&] { PreferenceStore::setInstance(m_fixture->shell.prefs.get()); });
        QDir(folder).removeRecursively();
        QFile(folder).open(QIODevice::WriteOnly);

        MaskSettingsPage page;
        // A copy taken before the change, against which the restored list is compared.
        const QList<Record> shown = page.masks();
        page._toggleActive(0);
        // Shown at once; told and put back when the write, off this thread, fails.
        QTRY_VERIFY2(toastText() == QStringLiteral("Saving the mask list failed"),
                     qPrintable(toastText()));
        // Waited for as well, since the failure is reported back asynchronously.
        QTRY_COMPARE(page.masks(), shown);
        QCOMPARE(page.listView()->model()->index(0, 0).data(MaskListModel::ActiveRole).toBool(),
                 false);
        // The store's memory holds the list as stored, not the refused one.
        QCOMPARE(StorageService().getMaskConfigs(), shown);

        // A deletion must be undone in the same way as a toggle, bringing Alice back to index 0.
        TypedConfirmDialog *dialog = page.confirmDelete(0);
        QTest::keyClicks(dialog->field(), QStringLiteral("delete"));
        dialog->confirmButton()->click();
        // Gone from the page at once, back when the write fails.
        QTRY_COMPARE(page.masks(), shown);
        QCOMPARE(StorageService().getMaskConfigs(), shown);
        QFile::remove(folder);
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        // Avatars as stored pictures in the documents folder.
        const QList<QColor> colours{QColor(70, 120, 200), QColor(180, 90, 120),
                                    QColor(60, 150, 110)};
        QStringList avatars;
        for (int i = 0; i < colours.size(); ++i) {
            const QString name = QStringLiteral("avatar_%1.jpg").arg(i);
            QFile::copy(m_fixture->picture(QStringLiteral("src%1.jpg").arg(i), colours[i]),
                        m_fixture->documents() + QLatin1Char('/') + name);
            avatars << QStringLiteral("rel://") + name;
        }
        // The rows cover the card's variants: a full mask with a long description, a short one,
        // one without name and description that shows the fallbacks, and one with an empty
        // description and no avatar.
        QList<Record> masks{
            Record{{"id", "1"},
                   {"name", chinese ? "小雪" : "Snow"},
                   {"avatar", avatars[0].toStdString()},
                   {"desp", chinese ? "一名喜欢在雨天读书的研究生，说话温柔"
                                    : "A graduate student who reads on rainy days"},
                   {"isActive", "true"}},
            Record{{"id", "2"},
                   {"name", chinese ? "船长" : "The Captain"},
                   {"avatar", avatars[1].toStdString()},
                   {"desp", chinese ? "老练的水手" : "Old sailor"},
                   {"isActive", "false"}},
            Record{{"id", "3"}, {"avatar", avatars[2].toStdString()}, {"isActive", "false"}},
            Record{{"id", "4"},
                   {"name", chinese ? "旅人" : "Traveller"},
                   {"desp", ""},
                   {"isActive", "false"}},
        };
        StorageService().saveMaskConfigs(masks);
        MaskSettingsPage page;
        page.resize(720, 520);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Avatars are loaded in the background, so the page is not captured until the third one is
        // ready.
        QTRY_VERIFY(AvatarImages::instance().picture(avatars[2]).state ==
                    AvatarPicture::State::Ready);
        VANTI_VERIFY_PICTURE(&page, QStringLiteral("mask-list-") + lang,
                             {chinese ? QStringLiteral("旅人") : QStringLiteral("Traveller")});

        // Removes the key before a second page is built, since a page reads the list during
        // construction.
        prefs().removeLater(QStringLiteral("mask_configs"));
        MaskSettingsPage empty;
        empty.resize(720, 400);
        VANTI_VERIFY_PICTURE(&empty, QStringLiteral("mask-list-empty-") + lang, {});
    }
};

VANTI_REGISTER_TEST(TestMaskSettingsPage)
#include "tst_masksettingspage.moc"
