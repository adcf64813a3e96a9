// The group room as a user sees it: a room of three roles with a background, its settings
// page and its context dialog, in English and Chinese; and the background's blur.
#include "tests/support/CoroWait.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/ScopedIntervals.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/Motion.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/support/ui/TestPictures.h"

#include "core/groupchat/GroupChatSession.h"
#include "core/platform/Text.h"
#include "ui/common/BackgroundImage.h"
#include "ui/groupchat/ChatRoomPage.h"
#include "ui/groupchat/GroupChatInputBox.h"
#include "ui/groupchat/GroupChatSettingsPage.h"
#include "ui/groupchat/GroupContextDialog.h"

#include <QDir>
#include <QTemporaryDir>

using namespace vanti;
using namespace vanti::test;
using namespace vanti::ui;

// Builds a room with a background picture, brings it to a resting state and takes pictures of the
// room, its settings and its context dialog in both languages. The pictures are taken only after
// messages, background, motions and token counts have arrived, since an earlier one would show a
// half-finished screen. Two further cases check the background alone: how often its blur is
// rendered, and that it stays hidden without an opacity.
class TestRoomScreens : public RoomCase
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The test room with every role's background set to one picture, at 60 % opacity.
    Record roomWithBackground()
    {
        // The directory belongs to the test object, so the picture is painted once and used again
        // by later cases.
        const QString picture = m_dir.filePath(QStringLiteral("room.png"));
        if (!QFileInfo::exists(picture))
            scenery(QSize(720, 1280)).save(picture);
        Record patch{{"background_opacity", 0.6}, {"background_blur", 0.0}};
        Record record = storeRoom(m_room->server, patch);
        // The pictures are set on the returned record after storeRoom() has run, so a page must be
        // built from this record to show them.
        for (Record &role : record["roles"])
            role["background"] = toStd(picture);
        return record;
    }

private Q_SLOTS:
    void init() { startCase(); }
    void cleanup() { endCase(); }

    void screens_data() { addLanguageRows(); }

    void screens()
    {
        QFETCH(bool, chinese);
        useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        ScopedIntervals quick;
        ChatRoomPage page(roomWithBackground());
        page.resize(480, 820);
        page.show();
        QTRY_VERIFY(page.session().messageManager() != nullptr);
        // This message also gives the session the context that the dialog further down displays.
        wait(page.session().sendMessage(QStringLiteral("Hello everyone, what shall we do tonight?")));
        page.inputBox()->setText(QStringLiteral("@B "), 3);
        page.inputBox()->setRoleStripOpen(true);
        QTRY_COMPARE(page.background()->state(), BackgroundImage::State::Shown);
        QTRY_VERIFY(motionsEnded(page)); // the role strip is open, the background faded in
        VANTI_VERIFY_PICTURE(&page, QStringLiteral("group-room-") + lang, {"@B "});

        GroupChatSettingsPage settings(page.session());
        settings.resize(480, 900);
        settings.show();
        VANTI_VERIFY_PICTURE(&settings, QStringLiteral("group-settings-") + lang, {});

        GroupContextDialog dialog(page.session().lastContextMessages());
        dialog.show();
        QTRY_VERIFY(dialog.isCounted());
        VANTI_VERIFY_PICTURE(&dialog, QStringLiteral("group-context-") + lang, {});
    }

    void blurIsRenderedOncePerSize()
    {
        Record record = roomWithBackground();
        // Replaces the 0.0 that roomWithBackground() sets, so that there is a blur to render.
        record["background_blur"] = 8.0;
        ChatRoomPage page(record);
        page.resize(400, 600);
        page.show();
        BackgroundImage *background = page.background();
        QCOMPARE(background->blur(), 8.0);
        QTRY_COMPARE(background->state(), BackgroundImage::State::Shown);
        QTRY_COMPARE(background->blurRenders(), 1);
        // repaint() paints before it returns, so the count can be compared at once. It stays at 1:
        // the blurred picture is kept and painted again.
        background->repaint();
        background->repaint();
        QCOMPARE(background->blurRenders(), 1);
        // A new width alone, 400 to 420, is enough to need a second rendering.
        page.resize(420, 600);
        QTRY_COMPARE(background->blurRenders(), 2);
    }

    void noOpacityShowsNoPicture()
    {
        Record record = roomWithBackground();
        // The key is removed, not set to zero: a record without an opacity counts as one without a
        // background, although its roles still name a picture.
        record.erase("background_opacity");
        ChatRoomPage page(record);
        page.show();
        QVERIFY(!page.background()->isVisible());
    }
};

VANTI_REGISTER_TEST(TestRoomScreens)
#include "tst_roomscreens.moc"
