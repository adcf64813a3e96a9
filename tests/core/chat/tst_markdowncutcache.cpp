// Long message texts split and cut on a worker ahead of need: what a text finds there is what
// splitting and cutting it then and there gives; what a page holds is kept until it lets go, and
// what no page holds stays within its bound.
#include "tests/support/TestMain.h"

#include "core/chat/MarkdownCutCache.h"

#include <QSignalSpy>
#include <memory>

using namespace vanti;

namespace markdowncutcachetest {

QString codeReply(int blocks, const QString &tag)
{
    QString text = QStringLiteral("Intro %1.\n\n").arg(tag);
    for (int i = 0; i < blocks; ++i)
        text += QStringLiteral("Step %1 of %2:\n\n```\nblock %1\n```\n\n").arg(i).arg(tag);
    return text;
}

} // namespace markdowncutcachetest

using namespace markdowncutcachetest;

class TestMarkdownCutCache : public QObject
{
    Q_OBJECT

private slots:
    void init() { MarkdownCutCache::clear(); }
    void cleanup() { MarkdownCutCache::setMaxLooseLength(MarkdownCutCache::MaxLooseLength); }

    // Prepared on a worker (from UTF-8, as records hold it): the pieces and parts are those
    // split() and cut() give, and the notifier tells once they are held.
    void preparedTextsGiveWhatACutGives()
    {
        const QString reply = codeReply(3000, QStringLiteral("a")) +
                              QStringLiteral("<details><summary>More</summary>\n\nHidden.\n</details>\n\nAfter.");
        QVERIFY(reply.size() > MarkdownCutCache::MinLength);
        QVERIFY(!MarkdownCutCache::isPrepared(reply));
        QSignalSpy told(MarkdownCutCache::notifier(), &MarkdownCutNotifier::prepared);
        MarkdownCutCache::prepare(std::vector<std::string>{reply.toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 60000);
        QVERIFY(MarkdownCutCache::isPrepared(reply));
        QVERIFY(!MarkdownCutCache::isBusy());

        const QList<MarkupPiece> pieces = MarkdownCutCache::split(reply);
        QCOMPARE(pieces.size(), MessageMarkup::split(reply).size());
        QCOMPARE(pieces.first().kind, MarkupPiece::Kind::Markdown);
        QCOMPARE(MarkdownCutCache::cut(pieces.first().text), MarkdownBlocks::cut(pieces.first().text));
    }

    // Short texts are not kept (a cut costs less than keeping it); long ones that no page
    // holds stay within their bound, the one used least recently going first, and one that
    // alone is over the bound is not kept.
    void looseTextsKeepWithinTheirBound()
    {
        const QString shortText = QStringLiteral("A short reply.");
        MarkdownCutCache::cut(shortText);
        MarkdownCutCache::split(shortText);
        QVERIFY(!MarkdownCutCache::isPrepared(shortText));

        const qsizetype bound = 8 * MarkdownCutCache::MinLength;
        MarkdownCutCache::setMaxLooseLength(bound);
        const QString huge(bound / 2 + 1, u'w');
        MarkdownCutCache::split(huge);
        MarkdownCutCache::cut(huge);
        QVERIFY(!MarkdownCutCache::isPrepared(huge));
        QVERIFY(MarkdownCutCache::looseLength() <= bound);

        // Texts of about a quarter of the bound, each held with its cut (twice its length):
        // two fit.
        const qsizetype each = bound / 4 - 64;
        QStringList texts;
        for (int i = 0; i < 3; ++i) {
            texts << QString(each, QChar(u'a' + i));
            MarkdownCutCache::split(texts.last());
            MarkdownCutCache::cut(texts.last());
            QVERIFY(MarkdownCutCache::isPrepared(texts.last()));
        }
        // The first and the second held 4 x each; the third pushed the first out.
        QVERIFY(!MarkdownCutCache::isPrepared(texts[0]));
        QVERIFY(MarkdownCutCache::isPrepared(texts[2]));
        // Using the second keeps it in when the next one comes.
        MarkdownCutCache::split(texts[1]);
        MarkdownCutCache::cut(texts[1]);
        const QString next(each, u'z');
        MarkdownCutCache::split(next);
        MarkdownCutCache::cut(next);
        QVERIFY(MarkdownCutCache::isPrepared(texts[1]));
        QVERIFY(!MarkdownCutCache::isPrepared(texts[2]));
        QVERIFY(MarkdownCutCache::looseLength() <= bound);
    }

    // What a page prepared is kept, beyond the bound of loose texts, for as long as its hold
    // lives (or another hold keeps it too), and given back when the last of them lets go: a
    // chat that is left takes nothing with it into the next one.
    void holdsKeepWhatTheyPreparedUntilTheyLetGo()
    {
        MarkdownCutCache::setMaxLooseLength(0);
        const QString first = codeReply(2500, QStringLiteral("first")) +
                              QStringLiteral("<details><summary>More</summary>\n\n") +
                              codeReply(2500, QStringLiteral("inside")) +
                              QStringLiteral("\n</details>\n\nAfter.");
        const QString second = codeReply(2500, QStringLiteral("second"));
        QVERIFY(first.size() > 2 * MarkdownCutCache::MinLength);
        const auto preparedBy = [](MarkdownCutHold &hold, const QString &content) {
            hold.prepare(std::vector<std::string>{content.toStdString()});
            MarkdownCutCache::waitForPrepared();
            return MarkdownCutCache::isPrepared(content);
        };
        auto chat = std::make_unique<MarkdownCutHold>();
        auto other = std::make_unique<MarkdownCutHold>();
        QVERIFY(preparedBy(*chat, first));
        QVERIFY(preparedBy(*chat, second));
        QVERIFY(preparedBy(*other, second));
        // The body of a details block is prepared with the text, for when it is opened.
        const QString body = MessageMarkup::split(first).at(1).text;
        QVERIFY(body.size() > MarkdownCutCache::MinLength);
        QVERIFY(MarkdownCutCache::isPrepared(body));
        QCOMPARE(MarkdownCutCache::looseLength(), 0);

        chat.reset();
        QVERIFY(!MarkdownCutCache::isPrepared(first));
        QVERIFY(!MarkdownCutCache::isPrepared(body));
        QVERIFY(MarkdownCutCache::isPrepared(second));
        other->release();
        QVERIFY(!MarkdownCutCache::isPrepared(second));
        QCOMPARE(MarkdownCutCache::heldLength(), 0);
    }

    // A content whose split is kept while the cut of its text was let go is prepared again
    // (a text waiting for it would otherwise never be told).
    void aSplitWithoutItsCutIsPreparedAgain()
    {
        const QString reply = codeReply(3000, QStringLiteral("again"));
        MarkdownCutCache::split(reply);
        QVERIFY(!MarkdownCutCache::isPrepared(reply));
        QSignalSpy told(MarkdownCutCache::notifier(), &MarkdownCutNotifier::prepared);
        MarkdownCutHold hold;
        hold.prepare(QStringList{reply});
        QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 60000);
        QVERIFY(MarkdownCutCache::isPrepared(reply));
    }

    // Prepared from the rows of a list of messages, read where the list holds them: the
    // rows asked for whose content is a long text are held for the hold; a row not asked for,
    // a short one and one without a text are not; the page changing its own list meanwhile
    // (a reply that streams on) leaves what the worker reads as it was delivered.
    void preparesRowsOfAMessageList()
    {
        const QString first = codeReply(2000, QStringLiteral("first"));
        const QString second = codeReply(2000, QStringLiteral("second"));
        const QString notAsked = codeReply(2000, QStringLiteral("not asked"));
        QList<Record> messages{Record{{"content", first.toStdString()}},
                               Record{{"content", "A short reply."}},
                               Record{{"content", notAsked.toStdString()}},
                               Record{{"role", "assistant"}},
                               Record{{"content", 42}},
                               Record{{"content", second.toStdString()}}};
        MarkdownCutCache::setMaxLooseLength(0);
        MarkdownCutHold hold;
        QSignalSpy told(MarkdownCutCache::notifier(), &MarkdownCutNotifier::prepared);
        hold.prepare(messages, {0, 1, 3, 4, 5});
        messages[0]["content"] = "Changed by the page.";
        messages[5]["content"] = QString(second + QStringLiteral(" and on")).toStdString();
        MarkdownCutCache::waitForPrepared();
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), 2, 60000);
        QVERIFY(MarkdownCutCache::isPrepared(first));
        QVERIFY(MarkdownCutCache::isPrepared(second));
        QVERIFY(!MarkdownCutCache::isPrepared(notAsked));
        QVERIFY(!MarkdownCutCache::isBusy());
        hold.release();
        QVERIFY(!MarkdownCutCache::isPrepared(first));
    }

    // Asked for many long texts at once, each is prepared once and all of them are held.
    void preparesEachTextOnce()
    {
        QStringList replies;
        for (int i = 0; i < 6; ++i)
            replies << codeReply(1500, QString::number(i));
        QSignalSpy told(MarkdownCutCache::notifier(), &MarkdownCutNotifier::prepared);
        MarkdownCutCache::prepare(replies + replies);
        MarkdownCutCache::prepare(replies);
        MarkdownCutCache::waitForPrepared();
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), replies.size(), 60000);
        for (const QString &reply : std::as_const(replies))
            QVERIFY(MarkdownCutCache::isPrepared(reply));
    }
};

VANTI_REGISTER_TEST(TestMarkdownCutCache)

#include "tst_markdowncutcache.moc"
