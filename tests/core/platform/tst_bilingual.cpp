// A text picked from a pair is recognised later, and only that text: a language switch can
// relabel what a page picked without touching an equal text from anywhere else.
#include "core/platform/Bilingual.h"
#include "core/platform/PickedText.h"
#include "tests/support/TestMain.h"

#include <QFuture>
#include <QtConcurrent>

using namespace vanti;

namespace {
// Two places that write the same English with a different Chinese.
QString openingLine()
{
    return T::pick("开场白", "First message");
}
QString earliestMessage()
{
    return T::pick("第一条消息", "First message");
}
} // namespace

class TestBilingual : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    void aPickedTextFollowsTheLanguage()
    {
        T::setChinese(false);
        const QString shown = T::pick("保存", "Save");
        QCOMPARE(shown, QStringLiteral("Save"));
        QCOMPARE(repickText(shown), std::optional<QString>(QStringLiteral("Save")));
        T::setChinese(true);
        const std::optional<QString> chinese = repickText(shown);
        QCOMPARE(chinese, std::optional<QString>(QStringLiteral("保存")));
        // The relabelled text is recognised in turn: the way back works too.
        T::setChinese(false);
        QCOMPARE(repickText(*chinese), std::optional<QString>(QStringLiteral("Save")));
    }

    // Equal content is not enough: a name the user typed that reads like a label stays.
    void otherTextsAreNeverRepicked_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("equal text typed") << QString::fromUtf8("Save");
        QTest::newRow("equal text built") << QStringLiteral("Sa") + QStringLiteral("ve");
        QTest::newRow("empty") << QString();
    }
    void otherTextsAreNeverRepicked()
    {
        QFETCH(QString, text);
        T::setChinese(false);
        const QString picked = T::pick("保存", "Save");
        QCOMPARE(picked, QStringLiteral("Save"));
        T::setChinese(true);
        QCOMPARE(repickText(text), std::nullopt);
    }

    void aChangedPickIsNotRepicked()
    {
        T::setChinese(false);
        QString count = T::pick("事件数量", "Event Count");
        count += QStringLiteral(": 3");
        QString cut = T::pick("事件数量", "Event Count");
        cut.chop(1);
        T::setChinese(true);
        QCOMPARE(repickText(count), std::nullopt);
        QCOMPARE(repickText(cut), std::nullopt);
        QCOMPARE(repickText(count.left(11)), std::nullopt);
    }

    void eachPairKeepsItsOwnTranslation()
    {
        T::setChinese(false);
        const QString opening = openingLine();
        const QString earliest = earliestMessage();
        QCOMPARE(opening, earliest);
        T::setChinese(true);
        QCOMPARE(repickText(opening), std::optional<QString>(QStringLiteral("开场白")));
        QCOMPARE(repickText(earliest), std::optional<QString>(QStringLiteral("第一条消息")));
    }

    // Services pick texts on workers while the window picks its own.
    void picksFromManyThreadsAgree()
    {
        T::setChinese(false);
        QList<QFuture<bool>> runs;
        for (int i = 0; i < 8; ++i)
            runs << QtConcurrent::run([] {
                for (int n = 0; n < 2000; ++n) {
                    const QString a = T::pick("保存", "Save");
                    const QString b = T::pick("取消", "Cancel");
                    if (a != QLatin1String("Save") || b != QLatin1String("Cancel") ||
                        repickText(a) != std::optional<QString>(a))
                        return false;
                }
                return true;
            });
        for (QFuture<bool> &run : runs)
            QVERIFY(run.result());
    }
};

VANTI_REGISTER_TEST(TestBilingual)
#include "tst_bilingual.moc"
