/*
 * Checks a chat bubble from its inputs to its clicks: the colours its settings resolve to, the
 * text its layout keeps, the form and buttons it takes, and how links, think blocks, details and
 * live pages answer the mouse. Inputs come from roleMessage() or userMessage(), shown() makes a
 * laid-out bubble of them, and clicks are aimed at rectangles read back from the layout. After a
 * change of height, refit() has to run before new points are read. Toasts, open block states, the
 * live page cache and the theme are global, so init() resets them before a test runs.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"

#include "core/livepages/LivePageConfigCache.h"
#include "core/livepages/LivePageManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "ui/bubbles/ChatBubbleLayout.h"
#include "ui/bubbles/MarkupBlockStates.h"
#include "ui/chat/ChatBubble.h"
#include "ui/common/ShellTheme.h"
#include "ui/livepages/LivePageOverlayDialog.h"
#include "ui/settings/SettingsHooks.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace vanti;
using namespace vanti::ui;
using Part = ChatBubbleLayout::Part;

namespace bubbletest {

// A toast layer that remembers what it was asked to show.
class RecordingMessenger : public ToastMessenger
{
public:
    // Texts in the order they were shown. Hiding and clearing leave the list alone, so a test can
    // still ask for a toast that would be gone by now; init() empties it.
    QStringList shown;
    void showToast(const Toast &toast) override { shown << toast.text; }
    void hideCurrentToast() override {}
    void clearToasts() override {}
};

// The id is a JSON value rather than a string, so a test can pass a number, as actionRow() does
// with 42. Bubbles made with the default share the id "m-1", which the think block test uses to
// show one message in two bubbles.
ChatBubbleInputs roleMessage(const QString &content, const Record &id = "m-1")
{
    ChatBubbleInputs in;
    in.message = Record{{"id", id}, {"role", "assistant"}, {"content", toStd(content)},
                        {"timestamp", "2024-05-01T10:00:00.000"}};
    in.role = Record{{"name", "Aria"}, {"avatar", ""}};
    return in;
}

// A user's message differs from a role's in two places that have to agree: the role stored in the
// record and the isUser flag.
ChatBubbleInputs userMessage(const QString &content)
{
    ChatBubbleInputs in = roleMessage(content, "u-1");
    in.message["role"] = "user";
    in.isUser = true;
    return in;
}

// Takes the alpha as a fraction, as the opacity settings do: 0.6 becomes 153 of 255, 0.5 becomes
// 128.
QColor rgba(int r, int g, int b, qreal alpha)
{
    QColor c(r, g, b);
    c.setAlphaF(float(alpha));
    return c;
}

// A bubble shown at a fixed width, laid out.
std::unique_ptr<ChatBubble> shown(ChatBubbleInputs in, ChatBubbleCallbacks callbacks = {},
                                  int width = 520)
{
    // The height is asked for before the bubble is shown, and the layout is run once more at the
    // same width afterwards, so a test can read rectangles at once without waiting for a paint.
    auto bubble = std::make_unique<ChatBubble>(std::move(in), std::move(callbacks));
    bubble->resize(width, bubble->heightForWidth(width));
    bubble->show();
    bubble->layout().layout(width);
    return bubble;
}

// The point is in the bubble's own coordinates; a rectangle inside the text has to be moved by the
// text's top left corner first, as headerPoint() does.
void click(QWidget *widget, const QPointF &at)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.toPoint());
}

// A stored live page with the slug "score".
void saveScoreboard()
{
    // Waits until the page is stored, so it has to be called before a bubble naming the slug is
    // shown: a slug that was not found is remembered as missing.
    StorageService storage;
    LivePageConfig page;
    page.id = QStringLiteral("p1");
    page.name = QStringLiteral("Scoreboard");
    page.slug = QStringLiteral("score");
    page.icon = QStringLiteral("🏆");
    page.htmlCode = QStringLiteral("<html></html>");
    test::wait(storage.saveLivePage(page.toJson()));
}

// New inputs, an opened block or an opened action row change the height the bubble needs. This
// gives it that height at its present width and lays it out again; without it the rectangles read
// next would be those from before the change.
void refit(ChatBubble &bubble)
{
    bubble.resize(bubble.width(), bubble.heightForWidth(bubble.width()));
    bubble.layout().layout(bubble.width());
}

// Header rectangles are measured from the text's corner, clicks from the bubble's, so the two are
// added.
QPointF headerPoint(ChatBubble &bubble, int piece)
{
    return bubble.layout().textRect().topLeft() + bubble.layout().text().headerRect(piece).center();
}

} // namespace bubbletest

using namespace bubbletest;

// init() and cleanup() run around each data row as well as each plain test, so a row does not
// start with the toasts, cached pages or opened blocks of the one before.
class TestBubble : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::ShellFixture> m_fixture;
    // Outlives the single tests. ToastUtils is given its address in init() and lets go of it in
    // cleanup().
    RecordingMessenger m_toasts;

private Q_SLOTS:
    void initTestCase() { PathUtils::init(); }

    void init()
    {
        m_fixture = std::make_unique<test::ShellFixture>();
        m_fixture->startLanguage();
        ShellTheme::apply(ShellTheme::seed());
        ToastUtils::setMessenger(&m_toasts);
        m_toasts.shown.clear();
        MarkupBlockStates::shared().clear();
        LivePageConfigCache::instance().clear();
        // unknownSlugIsReadOnce() installs a loader that refers to a counter on its own stack; an
        // empty loader here keeps lookups of a later test from calling it.
        LivePageConfigCache::instance().setLoader({});
    }

    void cleanup()
    {
        // The messenger goes first, so a toast raised while the fixture is taken down is not
        // recorded. Resetting the hooks drops the link opener of links(), which refers to a local
        // list.
        ToastUtils::setMessenger(nullptr);
        SettingsHooks::reset();
        m_fixture.reset();
        test::resetGlobals();
    }

    // ---- Colour rules ----

    void bubbleColour_data()
    {
        // With the switch off the chosen colour is ignored: a user's bubble is black, a role's the
        // theme's container colour. The opacity defaults to 0.6 for a user and 0.8 for a role, and
        // applies to an opaque colour; a colour with an alpha of its own keeps it.
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QColor>("colour"); // invalid: none
        QTest::addColumn<double>("opacity"); // < 0: none
        QTest::addColumn<QColor>("expected");
        // Read from the theme in use, so the expected colour follows the seed that init() applied.
        const QColor container = ShellTheme::scheme().primaryContainer;
        const QColor none;
        QTest::newRow("user, switch off") << true << false << QColor(Qt::red) << -1.0 << rgba(0, 0, 0, 0.6);
        QTest::newRow("user, switch off, opacity") << true << false << none << 0.3 << rgba(0, 0, 0, 0.3);
        QTest::newRow("user, opaque colour takes the opacity")
            << true << true << QColor(255, 0, 0) << 0.5 << rgba(255, 0, 0, 0.5);
        // No opacity is given, so the user's 0.6 is taken: opaque red comes out with alpha 153.
        QTest::newRow("user, opaque colour, default opacity")
            << true << true << QColor(255, 0, 0) << -1.0 << rgba(255, 0, 0, 0.6);
        QTest::newRow("user, translucent colour ignores the opacity")
            << true << true << QColor(0, 0, 255, 128) << 0.5 << QColor(0, 0, 255, 128);
        QTest::newRow("user, switch on without colour")
            << true << true << none << -1.0 << rgba(0, 0, 0, 0.6);
        QTest::newRow("role, switch off")
            << false << false << QColor(Qt::red) << -1.0
            << rgba(container.red(), container.green(), container.blue(), 0.8);
        QTest::newRow("role, opaque colour, default opacity")
            << false << true << QColor(0, 128, 0) << -1.0 << rgba(0, 128, 0, 0.8);
        // An opacity of 0.2 would give alpha 51; the expected 64 shows that the colour's own alpha
        // won.
        QTest::newRow("role, translucent colour")
            << false << true << QColor(0, 128, 0, 64) << 0.2 << QColor(0, 128, 0, 64);
    }

    void bubbleColour()
    {
        QFETCH(bool, user);
        QFETCH(bool, custom);
        QFETCH(QColor, colour);
        QFETCH(double, opacity);
        QFETCH(QColor, expected);
        ChatBubbleInputs in = user ? userMessage("x") : roleMessage("x");
        // The table has no way to leave a cell out, so an invalid colour and a negative opacity
        // stand for settings that are not set.
        const std::optional<QColor> c = colour.isValid() ? std::optional(colour) : std::nullopt;
        const std::optional<double> o = opacity >= 0 ? std::optional(opacity) : std::nullopt;
        (user ? in.userBubbleColor : in.roleBubbleColor) = c;
        (user ? in.userBubbleOpacity : in.roleBubbleOpacity) = o;
        (user ? in.useCustomUserBubbleColor : in.useCustomRoleBubbleColor) = custom;
        const QColor actual = ChatBubbleColors(in, ShellTheme::scheme()).bubbleColor();
        // rgb() leaves the alpha out, so the alpha needs a comparison of its own.
        QCOMPARE(actual.rgb(), expected.rgb());
        QCOMPARE(actual.alpha(), expected.alpha());
    }

    // Text follows another rule than the bubble behind it: the opacity replaces the colour's alpha
    // instead of giving way to it, and defaults to 1.0. So alpha 128 without an opacity turns
    // opaque, and alpha 10 with 0.5 becomes 128. Without a usable colour the text is plain white
    // and the opacity is not applied.
    void textColours_data()
    {
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("switch off: white") << false << QColor(255, 0, 0) << 0.5 << QColor(Qt::white);
        QTest::newRow("half transparent colour, opacity default 1.0")
            << true << QColor(255, 0, 0, 128) << -1.0 << QColor(255, 0, 0);
        QTest::newRow("opacity replaces the alpha")
            << true << QColor(0, 255, 0, 10) << 0.5 << rgba(0, 255, 0, 0.5);
        QTest::newRow("switch on without colour: white") << true << QColor() << 0.5 << QColor(Qt::white);
    }

    void textColours()
    {
        QFETCH(bool, custom);
        QFETCH(QColor, colour);
        QFETCH(double, opacity);
        QFETCH(QColor, expected);
        // User and role text obey the same rule through separate settings, so each row is checked
        // on both.
        for (bool user : {true, false}) {
            ChatBubbleInputs in = user ? userMessage("x") : roleMessage("x");
            (user ? in.useCustomUserTextColor : in.useCustomRoleTextColor) = custom;
            (user ? in.userTextColor : in.roleTextColor) =
                colour.isValid() ? std::optional(colour) : std::nullopt;
            (user ? in.userTextOpacity : in.roleTextOpacity) =
                opacity >= 0 ? std::optional(opacity) : std::nullopt;
            const QColor actual = ChatBubbleColors(in, ShellTheme::scheme())._getTextColor();
            QCOMPARE(actual.rgba(), expected.rgba());
        }
    }

    // Italic text is drawn at 65 % of an opaque colour; the switches decide which colour.
    void emphasisColour_data()
    {
        QTest::addColumn<bool>("italicSwitch");
        QTest::addColumn<QColor>("italic");
        QTest::addColumn<QColor>("expected");
        // White at 0.65 has alpha 166; the blue given in this row must not show, since its switch
        // is off.
        QTest::newRow("switch off: the text colour at 65 %")
            << false << QColor(0, 0, 255) << rgba(255, 255, 255, 0.65);
        QTest::newRow("opaque italic colour at 65 %") << true << QColor(0, 0, 255) << rgba(0, 0, 255, 0.65);
        QTest::newRow("translucent italic colour unchanged")
            << true << QColor(0, 0, 255, 100) << QColor(0, 0, 255, 100);
    }

    void emphasisColour()
    {
        QFETCH(bool, italicSwitch);
        QFETCH(QColor, italic);
        QFETCH(QColor, expected);
        ChatBubbleInputs in = roleMessage("*x*");
        in.useCustomRoleItalicTextColor = italicSwitch;
        // Set in each row, whatever the switch says, so the first row proves that the switch
        // decides and not the presence of a colour.
        in.roleItalicTextColor = italic;
        const MarkdownTextStyle style = ChatBubbleColors(in, ShellTheme::scheme()).textStyle();
        // The check is made after the style is resolved against the theme, on the colour that
        // emphasised text ends up with.
        const MarkdownStyle resolved = MarkdownStyle::resolve(style, ShellTheme::scheme(), 14, "Sans");
        QCOMPARE(resolved.emphasis.rgba(), expected.rgba());
        // No bold colour was set, and none is made up: the answer is empty rather than a default.
        QCOMPARE(ChatBubbleColors(in, ShellTheme::scheme())._getBoldTextColor(), std::nullopt);
    }

    // A user's label is black at 0.8 by default. An opaque chosen colour takes the same 0.8, while
    // one with an alpha, here 40, stays as it is. A role's label takes a theme colour instead.
    void nameLabelColour()
    {
        ChatBubbleInputs in = userMessage("x");
        QCOMPARE(ChatBubbleColors(in, ShellTheme::scheme()).nameLabelColor().rgba(), rgba(0, 0, 0, 0.8).rgba());
        in.useCustomUserNicknameBackgroundColor = true;
        in.userNicknameBackgroundColor = QColor(10, 20, 30);
        QCOMPARE(ChatBubbleColors(in, ShellTheme::scheme()).nameLabelColor().rgba(),
                 rgba(10, 20, 30, 0.8).rgba());
        in.userNicknameBackgroundColor = QColor(10, 20, 30, 40);
        QCOMPARE(ChatBubbleColors(in, ShellTheme::scheme()).nameLabelColor(), QColor(10, 20, 30, 40));
        QCOMPARE(ChatBubbleColors(roleMessage("x"), ShellTheme::scheme()).nameLabelColor(),
                 ShellTheme::scheme().onPrimary);
    }

    void chatRecordSettings()
    {
        ChatBubbleInputs in = userMessage("x");
        // Colours are stored as one number, alpha first: 0xFF112233 is opaque with red 0x11, green
        // 0x22 and blue 0x33. It does not fit a signed 32-bit integer, hence the qint64.
        in.applyChatRecord(Record{{"user_bubble_color", qint64(0xFF112233)},
                                  {"use_custom_user_bubble_color", true},
                                  {"user_bubble_opacity", 0.25},
                                  {"show_role_name", true},
                                  {"user_normal_text_font", "Serif"}});
        QCOMPARE(in.userBubbleColor, std::optional(QColor(0x11, 0x22, 0x33)));
        // A setting that the record does not mention, here the mask avatar, keeps its default.
        QVERIFY(in.useCustomUserBubbleColor && in.showRoleName && !in.showMaskAvatar);
        // The stored colour is opaque, so the stored opacity of 0.25 applies to it, giving alpha
        // 64.
        QCOMPARE(ChatBubbleColors(in, ShellTheme::scheme()).bubbleColor().rgba(),
                 rgba(0x11, 0x22, 0x33, 0.25).rgba());
        QCOMPARE(ChatBubbleColors(in, ShellTheme::scheme())._getNormalTextFont(), QStringLiteral("Serif"));
    }

    // New inputs read the message's text whole again only when it changed: new settings, or a
    // row that changed elsewhere, keep the text the bubble has (not a new copy of a long reply);
    // a changed text, however small the change, is shown.
    void newInputsKeepAnUnchangedText_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // About a million characters, the size at which a needless copy of the text would count.
        const QString longReply = QString(1 << 20, u'x');
        QTest::newRow("the same text") << QStringLiteral("Hello **there**") << QStringLiteral("Hello **there**");
        QTest::newRow("the same long reply") << longReply << longReply;
        QTest::newRow("the same wide text") << QStringLiteral("你好，世界 😀") << QStringLiteral("你好，世界 😀");
        QTest::newRow("a long reply grown") << longReply << longReply + u'y';
        // The length stays the same, so comparing lengths would miss this change.
        QTest::newRow("one character changed") << longReply << QString(longReply).replace(1000, 1, u'z');
        // The two faces share their first UTF-16 unit and differ in the second, so the texts are
        // equally long and differ in their very last unit.
        QTest::newRow("a wide character changed") << QStringLiteral("你好，世界 😀") << QStringLiteral("你好，世界 😁");
        QTest::newRow("emptied") << QStringLiteral("Hello") << QString();
    }
    void newInputsKeepAnUnchangedText()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        ChatBubbleLayout layout(roleMessage(before), {}, false);
        layout.layout(520);
        // This copy shares its buffer with the layout's text. It also keeps that buffer alive, so
        // a text read anew cannot land at the same address and pass for the old one below.
        const QString kept = layout.text().inputs().content;
        QCOMPARE(kept, before);
        ChatBubbleInputs next = roleMessage(after);
        // The colour settings differ from the first inputs, so the layout has something new to
        // take in even where the text is equal.
        next.useCustomRoleTextColor = true;
        next.roleTextColor = QColor(10, 20, 30);
        layout.setInputs(next);
        QCOMPARE(layout.text().inputs().content, after);
        // Equal addresses mean the old buffer was kept, different ones that the text was read
        // again. The row decides which is expected: kept if the text is the same, replaced if it
        // is not.
        QCOMPARE(layout.text().inputs().content.constData() == kept.constData(), before == after);
        layout.layout(520);
        QVERIFY(layout.height() > 0);
    }

    // A text the host read ahead (on a worker) is taken as it is when it is the message's
    // text, not read again; one that the message no longer holds is not shown.
    void aTextReadAheadIsTakenWhenItIsTheContent_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("readAhead");
        QTest::addColumn<bool>("taken");
        const QString longReply = QString(1 << 20, u'x');
        QTest::newRow("a long reply") << longReply << longReply << true;
        QTest::newRow("wide characters") << QStringLiteral("你好，世界 😀") << QStringLiteral("你好，世界 😀") << true;
        // As long as the text read ahead, but different at character 5000: the contents have to be
        // compared, not just the lengths.
        QTest::newRow("edited since it was read")
            << QString(longReply).replace(5000, 1, u'z') << longReply << false;
        QTest::newRow("grown since it was read") << longReply + u'y' << longReply << false;
        QTest::newRow("none read") << longReply << QString() << false;
    }
    void aTextReadAheadIsTakenWhenItIsTheContent()
    {
        QFETCH(QString, content);
        QFETCH(QString, readAhead);
        QFETCH(bool, taken);
        ChatBubbleInputs in = roleMessage(content);
        in.contentText = readAhead;
        ChatBubbleLayout layout(in, {}, false);
        QCOMPARE(layout.text().inputs().content, content);
        // The content went into the record as a std::string, so text read from there has a buffer
        // of its own. The same address as readAhead therefore proves that the text read ahead was
        // used.
        QCOMPARE(layout.text().inputs().content.constData() == readAhead.constData(), taken);
        layout.layout(520);
        QVERIFY(layout.height() > 0);
    }

    // ---- The synced mark ----

    void synced_data()
    {
        // Values are written as JSON so that the number 1 and the string "1" stay different cases.
        // Both count as synced, as does true; 1.5 does not, so a number is not cut down to a whole
        // one first.
        QTest::addColumn<QString>("value"); // JSON; empty: absent
        QTest::addColumn<bool>("upperCase");
        QTest::addColumn<bool>("expected");
        QTest::newRow("0") << "0" << false << false;
        QTest::newRow("\"0\"") << "\"0\"" << false << false;
        QTest::newRow("\"\"") << "\"\"" << false << false;
        QTest::newRow("1") << "1" << false << true;
        QTest::newRow("\"1\"") << "\"1\"" << false << true;
        QTest::newRow("true") << "true" << false << true;
        QTest::newRow("1.5") << "1.5" << false << false;
        QTest::newRow("absent") << "" << false << false;
        // The key is also understood with a capital letter.
        QTest::newRow("Is_synced 1") << "1" << true << true;
    }

    void synced()
    {
        QFETCH(QString, value);
        QFETCH(bool, upperCase);
        QFETCH(bool, expected);
        Record message{{"content", "x"}};
        // An absent value leaves the key out of the message altogether, which is a different case
        // from an empty string stored under it.
        if (!value.isEmpty())
            message[upperCase ? "Is_synced" : "is_synced"] = *json::tryParse(value);
        QCOMPARE(ChatBubbleLayout::_isMessageSynced(message), expected);
    }

    // The mark needs the cloud sync preference as it was when the bubble was made.
    void syncedMarkFollowsThePreference()
    {
        ChatBubbleInputs in = userMessage("x");
        in.message["is_synced"] = 1;
        QVERIFY(!shown(in)->layout().showsSyncedMark());
        StorageService().setCloudChatSyncEnabled(true);
        auto bubble = shown(in);
        QVERIFY(bubble->layout().showsSyncedMark());
        // A role bubble without a label shows no mark; speech available gives it a label.
        ChatBubbleInputs role = roleMessage("x");
        role.message["is_synced"] = "1";
        QVERIFY(!shown(role)->layout().showsNameLabel());
        role.apiConfig = Record{{"speechModel", "tts-1"}};
        role.role = Record{{"name", "Aria"}, {"language_params", "en"}};
        auto speaking = shown(role);
        QVERIFY(speaking->layout().showsNameLabel());
        // The label is there for speech alone: showRoleName is off, so it carries no name although
        // the role has one.
        QCOMPARE(speaking->layout().nameLabelText(), QString());
    }

    // Three sources in order: the mask name stored with the message, then the name of the mask in
    // the inputs, then "ME". An empty name in the message counts as none, which is why clearing it
    // brings up "Masked".
    void userLabel()
    {
        ChatBubbleInputs in = userMessage("x");
        in.showRoleName = true;
        in.mask = Record{{"name", "Masked"}};
        in.message["user_mask"] = "Traveller";
        QCOMPARE(shown(in)->layout().nameLabelText(), QStringLiteral("Traveller"));
        in.message["user_mask"] = "";
        QCOMPARE(shown(in)->layout().nameLabelText(), QStringLiteral("Masked"));
        in.mask = std::nullopt;
        QCOMPARE(shown(in)->layout().nameLabelText(), QStringLiteral("ME"));
    }

    // ---- Forms ----

    void forms_data()
    {
        // A system or loading bubble is simple even when callbacks are given: no name label, no
        // menu entries and no action row. Without callbacks a bubble is still a full one, with
        // label and row, but it offers nothing that changes the chat.
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("withCallbacks");
        QTest::addColumn<bool>("simple");
        QTest::addColumn<bool>("editable");
        QTest::newRow("system, callbacks given") << true << false << true << true << false;
        QTest::newRow("loading") << false << true << true << true << false;
        QTest::newRow("no callbacks (search results)") << false << false << false << false << false;
        QTest::newRow("full, with callbacks") << false << false << true << false << true;
    }

    void forms()
    {
        QFETCH(bool, system);
        QFETCH(bool, loading);
        QFETCH(bool, withCallbacks);
        QFETCH(bool, simple);
        QFETCH(bool, editable);
        ChatBubbleInputs in = roleMessage(loading ? QString() : QStringLiteral("Hello"));
        in.isSystem = system;
        in.isLoading = loading;
        in.showRoleAvatar = true;
        in.showRoleName = true;
        ChatBubbleCallbacks callbacks;
        if (withCallbacks) {
            callbacks.onEdit = [](const Record &) {};
            callbacks.onDelete = [](const Record &) {};
            callbacks.onBacktrack = [](const QString &) {};
            callbacks.onContinue = [] {};
        }
        auto bubble = shown(in, callbacks);
        ChatBubbleLayout &layout = bubble->layout();
        QCOMPARE(layout.isSimple(), simple);
        QCOMPARE(layout.hasEditActions(), editable);
        QCOMPARE(layout.showsNameLabel(), !simple);
        // Declared after the bubble, so the menu is destroyed before the bubble it was built on.
        std::unique_ptr<QMenu> menu(ChatBubble::buildMenu(layout, bubble.get()));
        QCOMPARE(menu->actions().size(), editable ? 2 : 0);
        // A click on the box opens the row, except on the simple form.
        click(bubble.get(), layout.boxRect().bottomRight() - QPointF(3, 3));
        QCOMPARE(layout.showBottomIcons(), !simple);
        // The order of the buttons is checked too. Copy needs no callback, so it is what remains
        // in search results.
        if (!simple)
            QCOMPARE(layout.actionButtons(),
                     withCallbacks ? QList<Part>({Part::Copy, Part::Backtrack, Part::Continue})
                                   : QList<Part>({Part::Copy}));
    }

    // Continue depends on more than its own callback. Without onBacktrack a role's message offers
    // just Copy, and a user's message offers just Copy even with both callbacks set.
    void continueNeedsBacktrack()
    {
        ChatBubbleCallbacks callbacks;
        callbacks.onContinue = [] {};
        QCOMPARE(shown(roleMessage("x"), callbacks)->layout().actionButtons(), QList<Part>({Part::Copy}));
        callbacks.onBacktrack = [](const QString &) {};
        QCOMPARE(shown(userMessage("x"), callbacks)->layout().actionButtons(), QList<Part>({Part::Copy}));
    }

    void actionRow()
    {
        QString backtracked;
        int continued = 0;
        ChatBubbleCallbacks callbacks;
        callbacks.onBacktrack = [&](const QString &id) { backtracked = id; };
        callbacks.onContinue = [&] { ++continued; };
        auto bubble = shown(roleMessage("Copy me", 42), callbacks);
        ChatBubbleLayout &layout = bubble->layout();
        click(bubble.get(), layout.textRect().center());
        // The row slides open. Its buttons reach their final places when the progress is 1, so the
        // bubble is refitted and the buttons are aimed at after that.
        QTRY_COMPARE(layout.rowProgress(), 1.0);
        refit(*bubble);
        click(bubble.get(), layout.partRect(Part::Copy).center());
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Copy me"));
        // value(0) gives an empty string if no toast came, so a missing toast fails the comparison
        // instead of stopping the program.
        QCOMPARE(m_toasts.shown.value(0), QStringLiteral("Copy to clipboard success"));
        click(bubble.get(), layout.partRect(Part::Backtrack).center());
        // The message's id is the number 42; the callback receives it as text.
        QCOMPARE(backtracked, QStringLiteral("42"));
        // Backtrack leaves the row open, so Continue can be clicked in the same row; Continue then
        // closes it.
        QVERIFY(layout.showBottomIcons());
        click(bubble.get(), layout.partRect(Part::Continue).center());
        QCOMPARE(continued, 1);
        QVERIFY(!layout.showBottomIcons());

        // Without an id Backtrack does nothing.
        backtracked.clear();
        ChatBubbleInputs anonymous = roleMessage("x");
        anonymous.message.erase("id");
        auto other = shown(anonymous, callbacks);
        // Called directly rather than through a click, so the result depends on the missing id and
        // not on where a button lies.
        ChatBubble::backtrack(other->layout());
        QVERIFY(backtracked.isEmpty());
    }

    void speakFromTheLabel()
    {
        int spoken = 0;
        ChatBubbleCallbacks callbacks;
        // Counts a call only if it carries the right message, so a count of 1 proves both the call
        // and its argument.
        callbacks.onSpeak = [&](const Record &m) { spoken += m["id"] == "m-1"; };
        ChatBubbleInputs in = roleMessage("x");
        in.showRoleName = true;
        auto bubble = shown(in, callbacks);
        click(bubble.get(), bubble->layout().nameLabelRect().center());
        QCOMPARE(spoken, 1);
        // The label takes the click for itself; the same click on the box would have opened the
        // action row.
        QVERIFY(!bubble->layout().showBottomIcons());
    }

    void deleteIsConfirmed_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirm") << true;
        QTest::newRow("cancel") << false;
    }

    void deleteIsConfirmed()
    {
        QFETCH(bool, confirm);
        int deleted = 0;
        int edited = 0;
        ChatBubbleCallbacks callbacks;
        callbacks.onDelete = [&](const Record &) { ++deleted; };
        callbacks.onEdit = [&](const Record &) { ++edited; };
        auto bubble = shown(roleMessage("x"), callbacks);
        QMenu *menu = ChatBubble::buildMenu(bubble->layout(), bubble.get());
        QCOMPARE(menu->actions().size(), 2);
        // The first entry edits at once, the second asks before it deletes. Both are addressed by
        // position, so a new entry ahead of them would break this test.
        menu->actions()[0]->trigger();
        QCOMPARE(edited, 1);
        menu->actions()[1]->trigger();
        // The box is found as a child of the bubble by its object name. It has to be shown without
        // blocking: a box that waited for its answer inside trigger() would keep the test from
        // getting here.
        auto *box = bubble->findChild<QMessageBox *>(QStringLiteral("confirmDeleteMessage"));
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Confirm Delete"));
        QCOMPARE(deleted, 0);
        // Found by their text, which relies on the English language that the window title above is
        // checked in.
        for (QAbstractButton *button : box->buttons())
            if (button->text() == (confirm ? QStringLiteral("Confirm") : QStringLiteral("Cancel")))
                button->click();
        QCOMPARE(deleted, confirm ? 1 : 0);
        delete menu;
    }

    // ---- Links ----

    void links_data()
    {
        // Web and mail links are handed to the opener. Other schemes, and a target without a
        // scheme, are dropped without a call.
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.com/a?b=1" << true;
        QTest::newRow("http") << "http://example.com" << true;
        QTest::newRow("mailto") << "mailto:someone@example.com" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("data") << "data:text/html,hi" << false;
        QTest::newRow("no scheme") << "relative/page" << false;
    }

    void links()
    {
        QFETCH(QString, target);
        QFETCH(bool, opened);
        QStringList calls;
        // Stands in for the system's browser: it notes the address and reports success, so no test
        // opens a real page.
        SettingsHooks::setUrlOpener([&](const QString &url) {
            calls << url;
            return true;
        });
        auto bubble = shown(roleMessage(QStringLiteral("[Open this link](") + target + ")"));
        // The link's words begin the message, so a point a little inside the text's top left
        // corner falls on them.
        const QPointF at = bubble->layout().textRect().topLeft() + QPointF(6, 8);
        click(bubble.get(), at);
        QCOMPARE(calls.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(QUrl(calls[0]), QUrl(target));
        // A link click is not a click on the box.
        QVERIFY(!bubble->layout().showBottomIcons());
    }

    // ---- Think and details blocks ----

    void thinkBlockKeepsItsStateUntilItCloses()
    {
        auto bubble = shown(roleMessage(QStringLiteral("<think>Let me see")));
        ChatBubbleLayout &layout = bubble->layout();
        // A think tag that is still open already makes a block of its own, and the block starts
        // collapsed.
        QCOMPARE(layout.text().pieces().size(), 1);
        QVERIFY(!layout.text().isExpanded(0));
        click(bubble.get(), headerPoint(*bubble, 0));
        QVERIFY(layout.text().isExpanded(0));
        QString content = QStringLiteral("<think>Let me see");
        for (int i = 0; i < 3; ++i) {
            content += QStringLiteral(" more");
            // The content grows as a streamed reply does. The block's text differs from round to
            // round, so the open state cannot depend on that text staying the same.
            bubble->setInputs(roleMessage(content));
            refit(*bubble);
            QVERIFY(layout.text().isExpanded(0));
        }
        // A list that makes the row anew keeps the state too.
        auto again = shown(roleMessage(content));
        // The second bubble was not clicked. It learns the state from outside itself, where the
        // first bubble's click left it.
        QVERIFY(again->layout().text().isExpanded(0));
        bubble->setInputs(roleMessage(content + QStringLiteral("</think>The answer")));
        refit(*bubble);
        // The closing tag ends the running block: the finished one starts collapsed again although
        // the running one was open. The answer after the tag is now a second piece.
        QVERIFY(!layout.text().isExpanded(0));
        QCOMPARE(layout.text().pieces().size(), 2);
        // A finished block opened by the user stays open while more text arrives.
        click(bubble.get(), headerPoint(*bubble, 0));
        bubble->setInputs(roleMessage(content + QStringLiteral("</think>The answer is long")));
        refit(*bubble);
        QVERIFY(bubble->layout().text().isExpanded(0));
    }

    void thinkTextSelectableButNotTheMessage()
    {
        auto bubble = shown(roleMessage(QStringLiteral("<think>reasoning words here</think>Plain answer text")));
        ChatBubbleLayout &layout = bubble->layout();
        // Piece 0 is the think block and piece 1 the answer. Piece rectangles are relative to the
        // text, so they are moved into the bubble's coordinates before the mouse is aimed.
        const QRectF answer = layout.text().pieceRect(1).translated(layout.textRect().topLeft());
        QTest::mousePress(bubble.get(), Qt::LeftButton, {}, answer.topLeft().toPoint() + QPoint(2, 6));
        QTest::mouseMove(bubble.get(), answer.topLeft().toPoint() + QPoint(60, 6));
        QTest::mouseRelease(bubble.get(), Qt::LeftButton, {}, answer.topLeft().toPoint() + QPoint(60, 6));
        QVERIFY(!layout.text().hasSelection());
        click(bubble.get(), headerPoint(*bubble, 0));
        // Opening the block makes piece 0 taller, so its rectangle is read after the refit.
        refit(*bubble);
        QVERIFY(layout.text().isExpanded(0));
        const QRectF think = layout.text().pieceRect(0).translated(layout.textRect().topLeft());
        // A few pixels above the bottom of the opened block, which puts the drag on its last line
        // of text and not on the header.
        const QPoint from(int(think.left() + 22), int(think.bottom() - 6));
        QTest::mousePress(bubble.get(), Qt::LeftButton, {}, from);
        QTest::mouseMove(bubble.get(), from + QPoint(80, 0));
        QTest::mouseRelease(bubble.get(), Qt::LeftButton, {}, from + QPoint(80, 0));
        QVERIFY(layout.text().hasSelection());
        // How many letters 80 pixels cover depends on the font, so the selection is merely
        // required to be part of the reasoning.
        QVERIFY(QStringLiteral("reasoning words here").contains(layout.text().selectedText()));
    }

    void detailsBodyScrollsAtHalfTheWindow()
    {
        QString body;
        for (int i = 0; i < 60; ++i)
            body += QStringLiteral("Line %1\n\n").arg(i);
        auto bubble = shown(roleMessage(QStringLiteral("<details><summary>More</summary>") + body +
                                        QStringLiteral("</details>")));
        MarkdownTheme theme = MarkdownTheme::current(bubble.get());
        // A fixed limit in place of one taken from the window makes the expected height a plain
        // number.
        theme.maxDetailsBodyHeight = 200;
        bubble->layout().setTheme(theme);
        MarkdownBubbleText &text = bubble->layout().text();
        text.setExpanded(0, true);
        text.setTheme(theme);
        // Laid out directly at 400, apart from the bubble's own width, so the rectangles and wheel
        // points below are in the text's coordinates.
        text.layout(400);
        QVERIFY(text.detailsBody(0));
        QVERIFY(text.detailsBody(0)->size().height() > 200);
        // The body is taller than 200 but shown at the limit: the piece is the header, a gap of 4
        // and 200 of body.
        QCOMPARE(text.pieceRect(0).height(), text.headerRect(0).height() + 4 + 200);
        const QPointF inBody = text.headerRect(0).bottomLeft() + QPointF(40, 50);
        // wheel() answers whether it scrolled. One turn down moves the body, twice as much up
        // brings it back to the top, and the same turn again is declined.
        QVERIFY(text.wheel(inBody, -120));
        QVERIFY(text.wheel(inBody, +240));
        QVERIFY(!text.wheel(inBody, +240)); // back at the top: nothing left to scroll
    }

    void nestedDetailsShownClosedInsideTheOpenedOne()
    {
        MarkdownBubbleText text(MarkdownBubbleText::Inputs{
            QStringLiteral("<details><summary>Outer</summary>intro<details><summary>Inner</summary>deep</details></details>")});
        text.setExpanded(0, true);
        text.layout(400);
        // The body of an opened details block is a bubble text of its own, with its own pieces and
        // open states.
        MarkdownBubbleText *body = text.detailsBody(0);
        QVERIFY(body);
        // The intro text and the inner block. The inner one does not take over the open state of
        // the outer.
        QCOMPARE(body->pieces().size(), 2);
        QCOMPARE(body->pieces()[1].kind, MarkupPiece::Kind::Details);
        QVERIFY(!body->isExpanded(1));
    }

    // ---- Live pages ----

    void unknownSlugIsReadOnce()
    {
        int reads = 0;
        // The slug is taken by value: a coroutine can be suspended past the life of a string it
        // only refers to. The storage and the manager live in the coroutine too, so they last
        // until the lookup has ended.
        LivePageConfigCache::instance().setLoader([&reads](QString slug) -> QCoro::Task<std::optional<LivePageConfig>> {
            ++reads;
            StorageService storage;
            LivePageManager manager(storage);
            co_return co_await manager.getLivePageBySlug(slug);
        });
        const QString tag = QStringLiteral("<LivePage slug=\"nowhere\">{\"a\": 1}</LivePage>");
        auto bubble = shown(roleMessage(tag + QStringLiteral("\nbetween\n") + tag));
        MarkdownBubbleText &text = bubble->layout().text();
        // Two tags with a line of text between them, so the live pages are pieces 0 and 2.
        QCOMPARE(text.pieces().size(), 3);
        QCOMPARE(text.livePageState(0), LivePageConfigCache::State::Pending);
        QTRY_COMPARE(LivePageConfigCache::instance().lookup(QStringLiteral("nowhere")).state,
                     LivePageConfigCache::State::Missing);
        // The lookup ends after the bubble was laid out, so the bubble is fitted again before its
        // own state is compared with the cache's.
        refit(*bubble);
        QCOMPARE(text.livePageState(0), LivePageConfigCache::State::Missing);
        QCOMPARE(text.livePageState(2), LivePageConfigCache::State::Missing);
        // Both tags name the same slug, and the remembered miss answers for both.
        QCOMPARE(reads, 1);
        // After the cache is cleared the slug is looked up again.
        MarkdownBubbleText::clearLivePageCache();
        // The text has to be laid out anew to ask the emptied cache again, and the second read
        // shows that it did.
        text.invalidate();
        refit(*bubble);
        QTRY_COMPARE(reads, 2);
    }

    void foundLivePageShowsItsCard()
    {
        // Stored before the bubble is shown, because showing it starts the lookup. init() left no
        // loader of its own in the cache, so the stored page is what gets found.
        saveScoreboard();
        auto bubble = shown(roleMessage(QStringLiteral("<LivePage slug=\"score\">{\"home\": 2}</LivePage>")));
        QTRY_COMPARE(LivePageConfigCache::instance().lookup(QStringLiteral("score")).state,
                     LivePageConfigCache::State::Found);
        refit(*bubble);
        QCOMPARE(bubble->layout().text().livePageState(0), LivePageConfigCache::State::Found);
        // A press opens the page over the bubble.
        click(bubble.get(), bubble->layout().textRect().center());
        // The dialog is opened as a child of the bubble, which is how it is found here, and it
        // carries the slug of the tag.
        QTRY_VERIFY(bubble->findChild<LivePageOverlayDialog *>());
        QCOMPARE(bubble->findChild<LivePageOverlayDialog *>()->inputs().slug, QStringLiteral("score"));
        bubble->findChild<LivePageOverlayDialog *>()->close();
        QVERIFY(m_toasts.shown.isEmpty());
        // The card takes the press for itself, so the action row stays closed.
        QVERIFY(!bubble->layout().showBottomIcons());
    }

    // ---- Screenshots ----

    void screenshots_data() { test::addLanguageRows(); }

    void screenshots()
    {
        QFETCH(bool, chinese);
        // Chosen before anything is built, so the bubbles take their labels in the right language.
        test::useLanguage(chinese);
        // Bubbles read this preference when they are made, so it has to be on before the first one
        // is added, or the picture would lack the synced marks.
        StorageService().setCloudChatSyncEnabled(true);
        saveScoreboard();

        QWidget page1;
        page1.setObjectName(QStringLiteral("chatPage"));
        // The selector names the page itself, so the background is not handed down to the bubbles
        // and their children.
        page1.setStyleSheet(QStringLiteral("#chatPage { background: %1; }")
                                .arg(ShellTheme::scheme().surface.name()));
        auto *column = new QVBoxLayout(&page1);
        column->setSpacing(0);
        ChatBubbleCallbacks all;
        all.onEdit = [](const Record &) {};
        all.onDelete = [](const Record &) {};
        all.onBacktrack = [](const QString &) {};
        all.onContinue = [] {};
        all.onSpeak = [](const Record &) {};
        const auto add = [&](ChatBubbleInputs in, ChatBubbleCallbacks callbacks = {}) {
            // The page owns the bubbles. The pointers returned here stay good as long as the page,
            // to the end of the test.
            auto *bubble = new ChatBubble(std::move(in), std::move(callbacks), &page1);
            column->addWidget(bubble);
            return bubble;
        };
        ChatBubbleInputs system = roleMessage(chinese ? QStringLiteral("已开始新话题") : QStringLiteral("A new topic has started"), "s");
        system.isSystem = true;
        add(system);
        ChatBubbleInputs user = userMessage(chinese ? QStringLiteral("给我讲讲**星星**的故事吧") : QStringLiteral("Tell me about the **stars**, please"));
        user.showRoleName = true;
        user.message["is_synced"] = 1;
        add(user, all);
        // One message with many kinds of markup: a closed think block, emphasis, a quote, a table,
        // code, task items, struck text and a link.
        ChatBubbleInputs think = roleMessage(
            (chinese ? QStringLiteral("<think>用户想听星星的故事……</think>当然！*夜空*里有许多故事。\n\n> 星星是远方的太阳。\n\n| 星名 | 距离 |\n|---|--:|\n| 天狼星 | 8.6 光年 |\n| 织女星 | 25 光年 |\n\n```python\nprint(\"你好，星星\")\n```\n\n- [x] 看星星\n- [ ] 数星星 ~~全部~~\n\n见 [星图](https://example.com) ^^recall slice 2^^")
                     : QStringLiteral("<think>The user wants a story about stars...</think>Of course! The *night sky* holds many stories.\n\n> Stars are distant suns.\n\n| Star | Distance |\n|---|--:|\n| Sirius | 8.6 ly |\n| Vega | 25 ly |\n\n```python\nprint(\"hello, stars\")\n```\n\n- [x] look up\n- [ ] count them ~~all~~\n\nSee the [star map](https://example.com) ^^recall slice 2^^")),
            "t1");
        think.showRoleAvatar = true;
        think.showRoleName = true;
        think.apiConfig = Record{{"speechModel", "tts-1"}};
        think.role = Record{{"name", chinese ? "艾莉亚" : "Aria"}, {"language_params", "en"}, {"avatar", ""}};
        think.message["is_synced"] = true;
        ChatBubble *thinking = add(think, all);
        // The tag is left open, so this bubble shows a block that is still being written.
        ChatBubbleInputs open = roleMessage(
            (chinese ? QStringLiteral("<think>正在思考第二步")
                     : QStringLiteral("<think>Working on the second step")),
            "t2");
        open.showRoleAvatar = true;
        ChatBubble *openThink = add(open, all);
        // Covers the outcomes a reader can meet: a nested block, a picture whose file is missing,
        // a live page that is stored and one that is not.
        ChatBubbleInputs details = roleMessage(
            (chinese ? QStringLiteral("<details><summary>角色状态</summary>心情：**愉快**\n\n<details><summary>内部</summary>更多</details></details>![图](rel://image_cache/missing.png)\n\n<LivePage slug=\"score\">{\"home\": 2}</LivePage>\n<LivePage slug=\"gone\">{}</LivePage>")
                     : QStringLiteral("<details><summary>Character status</summary>Mood: **cheerful**\n\n<details><summary>Inner</summary>more</details></details>![pic](rel://image_cache/missing.png)\n\n<LivePage slug=\"score\">{\"home\": 2}</LivePage>\n<LivePage slug=\"gone\">{}</LivePage>")),
            "d1");
        details.showRoleAvatar = true;
        ChatBubble *detailsBubble = add(details, all);
        ChatBubbleInputs loading = roleMessage(QString(), "l");
        loading.isLoading = true;
        add(loading);
        // Four separate colours for bubble, text, italics and bold show in the picture whether one
        // is used in another's place.
        ChatBubbleInputs custom = userMessage(chinese ? QStringLiteral("自定义颜色的*斜体*和**粗体**") : QStringLiteral("Custom colours with *italic* and **bold**"));
        custom.useCustomUserBubbleColor = true;
        custom.userBubbleColor = QColor(0x1B, 0x5E, 0x20);
        custom.useCustomUserTextColor = true;
        custom.userTextColor = QColor(0xFF, 0xF5, 0x9D);
        custom.useCustomUserItalicTextColor = true;
        custom.userItalicTextColor = QColor(0x80, 0xDE, 0xEA);
        custom.useCustomUserBoldTextColor = true;
        custom.userBoldTextColor = QColor(0xFF, 0x8A, 0x65);
        custom.message["is_synced"] = 1;
        add(custom, all);
        column->addStretch(1);
        // A first size with plenty of room; the final height is set once the bubbles have their
        // open states.
        page1.resize(560, 1700);
        page1.show();
        // Both lookups have to end before the picture is taken, or it would show cards that are
        // still waiting.
        QTRY_VERIFY(LivePageConfigCache::instance().lookup(QStringLiteral("gone")).state ==
                    LivePageConfigCache::State::Missing);
        QTRY_VERIFY(LivePageConfigCache::instance().lookup(QStringLiteral("score")).state ==
                    LivePageConfigCache::State::Found);
        // The open states a user would have clicked.
        thinking->layout().setShowBottomIcons(true);
        // Puts the row at its final place without the animation, so the picture does not depend on
        // timing.
        thinking->layout().setRowProgress(1);
        thinking->layout().setHovered(true);
        openThink->layout().text().setExpanded(0, true);
        detailsBubble->layout().text().setExpanded(0, true);
        // The blocks were opened directly on the layouts, so the column is told that the height
        // hints changed; it takes them in while the events are processed.
        for (ChatBubble *b : {thinking, openThink, detailsBubble})
            b->updateGeometry();
        QApplication::processEvents();
        // heightForWidth() is negative for a widget whose height does not depend on its width; the
        // size hint is used then.
        page1.resize(560, page1.heightForWidth(560) > 0 ? page1.heightForWidth(560)
                                                        : page1.sizeHint().height());
        // The language is part of the picture's name, so the two rows do not share one.
        VANTI_VERIFY_PICTURE(&page1, QStringLiteral("chat_bubbles_") + (chinese ? "zh" : "en"), {});
    }
};

VANTI_REGISTER_TEST(TestBubble)
#include "tst_bubble.moc"
