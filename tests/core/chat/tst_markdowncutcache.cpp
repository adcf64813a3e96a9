// Long message texts split and cut on a worker ahead of need: what a text finds there is what
// splitting and cutting it then and there gives, and what is kept stays within its bound.
#include "tests/support/TestMain.h"

#include "core/chat/MarkdownCutCache.h"

#include <QSignalSpy>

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
    void cleanup() { MarkdownCutCache::setMaxHeldLength(MarkdownCutCache::MaxHeldLength); }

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

    // Short texts are not kept (a cut costs less than keeping it), nor one so long that it
    // would push out everything else; the rest stays within the bound, the oldest going first.
    void keepsWithinItsBound()
    {
        const QString shortText = QStringLiteral("A short reply.");
        MarkdownCutCache::cut(shortText);
        MarkdownCutCache::split(shortText);
        QVERIFY(!MarkdownCutCache::isPrepared(shortText));

        const qsizetype bound = 8 * MarkdownCutCache::MinLength;
        MarkdownCutCache::setMaxHeldLength(bound);
        const QString huge(bound / 4 + 1, u'w');
        QVERIFY(!MarkdownCutCache::isHeldLength(huge.size()));
        MarkdownCutCache::split(huge);
        MarkdownCutCache::cut(huge);
        QVERIFY(!MarkdownCutCache::isPrepared(huge));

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
