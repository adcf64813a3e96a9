/*
 * Pins down how a stored chat is prepared for sharing: the plain text export, the names shown
 * beside the turns, the removal of continue turns, avatar references, paging and the colours of
 * the preview. Chats are built as lists of small JSON-like records, passed to the functions under
 * test and compared with literal results. Most checks come in pairs, where a _data slot fills a
 * table and the slot of the same name runs once for each row. The interface language is shared
 * state that some rows switch, so the globals are reset before every run.
 */
#include "tests/support/TestMain.h"

#include "core/platform/Bilingual.h"
#include "core/share/SharePreviewStyle.h"
#include "core/share/SharedConversation.h"

using namespace vanti;
namespace sc = vanti::SharedConversation;

namespace sharedconversationtest {

// Builds the smallest turn the tests need. The "sender" key is absent rather than empty, and the
// tests below treat those as two separate cases.
Record msg(const char *role, const char *content)
{
    return Record{{"role", role}, {"content", content}};
}

// Takes the message by value, so the caller's record stays without a sender. The sender is a
// Record and not a string, which lets a test store a wrong type such as the number 7.
Record withSender(Record message, const Record &sender)
{
    message["sender"] = sender;
    return message;
}

} // namespace sharedconversationtest

using namespace sharedconversationtest;

class TestSharedConversation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each data row as well as before each plain test, so a row that
    // switched to Chinese can't affect the next one.
    void init() { test::resetGlobals(); }

    void textGolden_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("subject");
        QTest::newRow("en")
            << false
            << QStringLiteral("In Vanti and X conversation\n\n【Y】: Hello **there**\n\n【X】: "
                              "<think>hm</think>Hi!\n\n\n\n—— Share from Vanti(https://vanti.app), "
                              "Characters that stay with you")
            << QStringLiteral("Vanti conversation content");
        QTest::newRow("zh") << true
                            << QStringLiteral("在 Vanti 和 X 的对话\n\n【Y】: Hello **there**\n\n【X】: "
                                              "<think>hm</think>Hi!\n\n\n\n—— 分享自 "
                                              "Vanti(https://vanti.app)，一直陪伴你的角色")
                            << QStringLiteral("Vanti 对话内容");
    }
    void textGolden()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, expected);
        QFETCH(QString, subject);
        // The language must be set before the text is built, because heading, footer and subject
        // all depend on it.
        T::setChinese(chinese);
        // A user turn, then an assistant turn without sender: content goes out as stored.
        const QList<Record> messages{msg("user", "Hello **there**"),
                                     msg("assistant", "<think>hm</think>Hi!")};
        // The first name is the chat partner and the second the user: the user turn is labelled Y,
        // and the assistant turn, having no sender of its own, falls back to X. Markdown and the
        // think block must come through untouched.
        QCOMPARE(sc::buildText(QStringLiteral("X"), QStringLiteral("Y"), messages), expected);
        QCOMPARE(sc::textSubject(), subject);
    }

    void senderNames_data()
    {
        QTest::addColumn<Record>("message");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("name");
        // A user turn takes the name passed in for the user, even though this record carries the
        // sender "Ann".
        QTest::newRow("user") << withSender(msg("user", "a"), "Ann") << false << "Me";
        QTest::newRow("assistant without sender") << msg("assistant", "a") << false << "Role";
        // "AI" counts as a placeholder and not as a name, so the role name replaces it just as it
        // does for a missing or empty sender.
        QTest::newRow("assistant named AI") << withSender(msg("assistant", "a"), "AI") << false
                                            << "Role";
        QTest::newRow("assistant with empty sender") << withSender(msg("assistant", "a"), "")
                                                     << false << "Role";
        QTest::newRow("assistant with own sender") << withSender(msg("assistant", "a"), "Bob")
                                                   << false << "Bob";
        // A sender that isn't a string is handled like a missing one; the 7 must not show up as a
        // name.
        QTest::newRow("assistant with a number as sender")
            << withSender(msg("assistant", "a"), 7) << false << "Role";
        QTest::newRow("system en") << msg("system", "a") << false << "System";
        QTest::newRow("system zh") << msg("system", "a") << true << "系统";
        // For system turns a stored sender wins over the translated word, which is just the
        // fallback.
        QTest::newRow("system with sender") << withSender(msg("system", "a"), "Narrator") << false
                                            << "Narrator";
        // An unknown role is named like an assistant turn.
        QTest::newRow("tool role") << msg("tool", "a") << false << "Role";
    }
    void senderNames()
    {
        QFETCH(Record, message);
        QFETCH(bool, chinese);
        QFETCH(QString, name);
        T::setChinese(chinese);
        QCOMPARE(sc::senderName(message, QStringLiteral("Me"), QStringLiteral("Role")), name);
    }

    void continueTurns_data()
    {
        QTest::addColumn<Record>("message");
        QTest::addColumn<bool>("isContinue");
        QTest::newRow("exact") << msg("user", "<Continue the Chat/>") << true;
        // White space at both ends is ignored, and the role doesn't matter: this row is an
        // assistant turn, the one before a user turn.
        QTest::newRow("white space around") << msg("assistant", " \n<Continue the Chat/>\t") << true;
        // The marker has to be the whole content. Text that merely starts with it is a real
        // message and must stay in the share.
        QTest::newRow("other text") << msg("user", "<Continue the Chat/> please") << false;
        QTest::newRow("empty content") << msg("user", "") << false;
        QTest::newRow("no content") << Record{{"role", "user"}} << false;
    }
    void continueTurns()
    {
        QFETCH(Record, message);
        QFETCH(bool, isContinue);
        QCOMPARE(sc::isContinueTurn(message), isContinue);
    }

    // Seven turns go in and six come out. The continue turn disappears, while the last turn stays
    // although its content is empty: emptiness alone is no reason to drop a turn.
    void processingDropsContinueTurnsAndNamesTheRole()
    {
        const QList<Record> messages{
            msg("user", "1"), msg("user", "<Continue the Chat/>"), msg("assistant", "2"),
            withSender(msg("assistant", "3"), "AI"), withSender(msg("assistant", "4"), "Bob"),
            msg("system", "5"), msg("assistant", "")};
        const QList<Record> processed = sc::processMessages(messages, QStringLiteral("Aria"));
        QStringList contents;
        QStringList senders;
        for (const Record &m : processed) {
            contents << json::getString(m, "content");
            // The "-" stands for a missing sender key, so the comparison can tell "no sender was
            // added" from "an empty sender was stored".
            senders << json::getString(m, "sender", QStringLiteral("-"));
        }
        QCOMPARE(contents, QStringList({"1", "2", "3", "4", "5", ""}));
        // Assistant turns without a usable sender get "Aria", "Bob" keeps his own name, and the
        // user and system turns are left without a sender.
        QCOMPARE(senders, QStringList({"-", "Aria", "Aria", "Bob", "-", "Aria"}));
        // The input is left as it was.
        QVERIFY(!messages[2].contains("sender"));
    }

    void roleNameExtraction_data()
    {
        QTest::addColumn<QList<Record>>("messages");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("name");
        // The three ways an assistant turn can lack a name: no key, the placeholder "AI" and an
        // empty string. None of them may be picked as the role's name.
        const QList<Record> anonymous{msg("assistant", "a"), withSender(msg("assistant", "b"), "AI"),
                                      withSender(msg("assistant", "c"), "")};
        // "Usr" comes first in the list but belongs to a user turn, so it is passed over. Of the
        // two named assistant turns the earlier one wins, giving "Bea" and not "Cy".
        QTest::newRow("first usable sender")
            << QList<Record>{withSender(msg("user", "u"), "Usr"), msg("assistant", "a"),
                             withSender(msg("assistant", "b"), "Bea"),
                             withSender(msg("assistant", "c"), "Cy")}
            << "AI" << "Bea";
        // With no name in the messages the current name decides: "AI" and the empty string both
        // give way to the generic word, while a real name is kept.
        QTest::newRow("nobody named, placeholder") << anonymous << "AI" << "助手";
        QTest::newRow("nobody named, empty") << anonymous << "" << "助手";
        QTest::newRow("nobody named, a real name stays") << anonymous << "Aria" << "Aria";
    }
    void roleNameExtraction()
    {
        QFETCH(QList<Record>, messages);
        QFETCH(QString, current);
        QFETCH(QString, name);
        QCOMPARE(sc::extractRoleName(messages, current), name);
    }

    void avatarReferences_data()
    {
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("reference");
        QTest::newRow("bare path") << "avatars/a.png" << "rel://avatars/a.png";
        QTest::newRow("stored relative") << "rel://a.png" << "rel://a.png";
        QTest::newRow("absolute file") << "file:///tmp/a.png" << "file:///tmp/a.png";
        QTest::newRow("web") << "https://x.org/a.png" << "https://x.org/a.png";
        QTest::newRow("plain web") << "http://x.org/a.png" << "http://x.org/a.png";
        QTest::newRow("inline") << "data:image/png;base64,AAAA" << "data:image/png;base64,AAAA";
        QTest::newRow("empty") << "" << "";
    }
    void avatarReferences()
    {
        QFETCH(QString, avatar);
        QFETCH(QString, reference);
        QCOMPARE(sc::avatarReference(avatar), reference);
    }

    // Pages count back from the newest message, and end is exclusive. For 250 loaded messages and
    // page 1 of size 100, end is 250 - 100 = 150 and first is 150 - 100 = 50. On page 2 end is 50
    // and first stops at 0, so the oldest page is the short one.
    void pages_data()
    {
        QTest::addColumn<int>("loaded");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("end");
        QTest::newRow("newest") << 250 << 0 << 100 << 150 << 250;
        QTest::newRow("middle") << 250 << 1 << 100 << 50 << 150;
        QTest::newRow("oldest, short") << 250 << 2 << 100 << 0 << 50;
        // Page 1 starts where the 100 loaded messages run out, which gives the empty slice 0 to 0
        // and no negative index.
        QTest::newRow("beyond what is loaded") << 100 << 1 << 100 << 0 << 0;
        QTest::newRow("fewer than a page") << 7 << 0 << 100 << 0 << 7;
        QTest::newRow("nothing") << 0 << 0 << 100 << 0 << 0;
    }
    void pages()
    {
        QFETCH(int, loaded);
        QFETCH(int, page);
        QFETCH(int, pageSize);
        QFETCH(int, first);
        QFETCH(int, end);
        const auto slice = sc::pageSlice(loaded, page, pageSize);
        QCOMPARE(slice.first, first);
        QCOMPARE(slice.end, end);
    }

    void pageCounts()
    {
        // The count rounds up: 250 messages in pages of 100 need two full pages and one of 50. An
        // empty chat still has one page.
        QCOMPARE(sc::pageCount(250, 100), 3);
        QCOMPARE(sc::pageCount(200, 100), 2);
        QCOMPARE(sc::pageCount(0, 100), 1);
        QCOMPARE(sc::pageCount(1, 1), 1);
        QCOMPARE(sc::pageCount(5, 0), 5); // a page size below 1 counts as 1
    }

    void openerStyle()
    {
        // The record mixes the cases on purpose: switches without a colour, switches with one, and
        // user_text_color stored without its switch. Colours are ARGB numbers with the alpha in
        // the top byte; 0xff112233 doesn't fit a signed 32-bit integer, hence the qint64.
        Record chat{{"font_size", 18.5},
                    {"use_custom_user_bubble_color", true},
                    {"use_custom_role_bubble_color", true},
                    {"role_bubble_color", qint64(0xff112233)},
                    {"use_custom_role_text_color", true},
                    {"user_text_color", qint64(0xff445566)},
                    {"use_custom_user_blockquote_background_color", true}};
        const SharePreviewStyle style = SharePreviewStyle::fromChatRecord(chat);
        QCOMPARE(style.fontSize, 18.5);
        // Switch on without a stored colour: the opener's defaults.
        QCOMPARE(style.userBubbleColor, std::optional<QColor>(QColor(Qt::black)));
        // The default depends on the kind of colour: text falls back to white, bubble and quote
        // backgrounds to black.
        QCOMPARE(style.roleTextColor, std::optional<QColor>(QColor(Qt::white)));
        QCOMPARE(style.userBlockquoteBackgroundColor, std::optional<QColor>(QColor(Qt::black)));
        QCOMPARE(style.roleBubbleColor, std::optional<QColor>(QColor::fromRgba(0xff112233)));
        // Switch off: no colour, although one is stored.
        QVERIFY(!style.useCustomUserTextColor);
        QVERIFY(!style.userTextColor);

        // Works on a copy so that the style from the opener is still there to compare with
        // afterwards.
        SharePreviewStyle completed = style;
        completed.completeFromRecord(chat);
        // Completing fills in a stored colour that was left out because its switch is off. The
        // switch itself stays off, so having a colour doesn't mean it is in use.
        QCOMPARE(completed.userTextColor, std::optional<QColor>(QColor::fromRgba(0xff445566)));
        QVERIFY(!completed.useCustomUserTextColor);
        // What the opener passed is kept.
        QCOMPARE(completed.roleBubbleColor, style.roleBubbleColor);
        // An empty record is valid input and yields the default font size.
        QCOMPARE(SharePreviewStyle::fromChatRecord(Record::object()).fontSize, 16.0);
    }
};

// The moc include after this is needed because the Q_OBJECT class is defined in a source file and
// not in a header.
VANTI_REGISTER_TEST(TestSharedConversation)
#include "tst_sharedconversation.moc"
