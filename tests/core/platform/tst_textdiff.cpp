#include "tests/support/TestMain.h"

#include "core/platform/TextDiff.h"

#include <QRandomGenerator>

using namespace vanti;

namespace {

using Kind = TextDiff::Kind;
using Runs = QList<TextDiff::Run>;

// A compact form of runs for comparing and printing: "=same", "-deleted", "+inserted".
QStringList describeRuns(const Runs &runs)
{
    QStringList out;
    for (const auto &run : runs) {
        const QChar sign = run.kind == Kind::Equal ? u'=' : run.kind == Kind::Delete ? u'-' : u'+';
        out << sign + run.text;
    }
    return out;
}

// Equal and deleted runs rebuild the old text, equal and inserted runs the new one, no run
// is empty, no two neighbours are of one kind, and no run begins or ends inside a pair of
// surrogates.
QString invariantFault(const QString &oldText, const QString &newText, const Runs &runs)
{
    if (TextDiff::oldText(runs) != oldText)
        return QStringLiteral("old text not rebuilt");
    if (TextDiff::newText(runs) != newText)
        return QStringLiteral("new text not rebuilt");
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (runs[i].text.isEmpty())
            return QStringLiteral("empty run at %1").arg(i);
        if (i > 0 && runs[i - 1].kind == runs[i].kind)
            return QStringLiteral("neighbouring runs of one kind at %1").arg(i);
        if (runs[i].text.front().isLowSurrogate() || runs[i].text.back().isHighSurrogate())
            return QStringLiteral("surrogate pair split at %1").arg(i);
    }
    return {};
}

QString randomText(QRandomGenerator &random, int maxLength)
{
    // A small alphabet gives many partial matches; the pair and the Chinese character test
    // code point handling.
    static const QStringList pieces = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                       QStringLiteral(" "), QStringLiteral("\n"), QStringLiteral("猫"),
                                       QStringLiteral("😀"), QStringLiteral("😁"), QStringLiteral("the ")};
    QString text;
    const int length = random.bounded(maxLength + 1);
    for (int i = 0; i < length; ++i)
        text += pieces[random.bounded(int(pieces.size()))];
    return text;
}

QString unrelatedText(quint32 seed, int units)
{
    QRandomGenerator random(seed);
    QString text;
    text.reserve(units);
    while (text.size() < units) {
        const int word = 2 + random.bounded(8);
        for (int i = 0; i < word; ++i)
            text += QChar(u'a' + random.bounded(26));
        text += random.bounded(12) == 0 ? u'\n' : u' ';
    }
    return text;
}

} // namespace

class TestTextDiff : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void knownDifferences_data()
    {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QStringList>("runs");
        QTest::newRow("identical") << "same text" << "same text" << QStringList{"=same text"};
        QTest::newRow("both empty") << "" << "" << QStringList{};
        QTest::newRow("insert only") << "" << "new" << QStringList{"+new"};
        QTest::newRow("delete only") << "old" << "" << QStringList{"-old"};
        QTest::newRow("one character inserted") << "abc" << "abxc" << QStringList{"=ab", "+x", "=c"};
        QTest::newRow("whole word replaced")
            << "The cat sat" << "The dog sat" << QStringList{"=The ", "-cat", "+dog", "= sat"};
        QTest::newRow("chinese") << "我喜欢猫。" << "我喜欢狗。" << QStringList{"=我喜欢", "-猫", "+狗", "=。"};
        // The two faces share their first UTF-16 unit; a unit-level diff would split it off.
        QTest::newRow("surrogate pair kept whole")
            << "a😀b" << "a😁b" << QStringList{"=a", "-😀", "+😁", "=b"};
        QTest::newRow("reordered json key")
            << "{\n  \"name\": \"Ann\",\n  \"age\": \"30\"\n}"
            << "{\n  \"age\": \"30\",\n  \"name\": \"Ann\"\n}"
            << QStringList{"={\n  \"", "-nam", "+ag", "=e\": \"", "-Ann", "+30", "=\",\n  \"",
                           "-ag", "+nam", "=e\": \"", "-30", "+Ann", "=\"\n}"};
    }
    void knownDifferences()
    {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(QStringList, runs);
        const Runs result = TextDiff::compute(oldText, newText);
        QCOMPARE(describeRuns(result), runs);
        QCOMPARE(invariantFault(oldText, newText, result), QString());
    }

    void invariantsHoldForRandomPairs()
    {
        QRandomGenerator random(4242);
        for (int i = 0; i < 500; ++i) {
            const QString oldText = randomText(random, 40);
            // Half the pairs are edits of the old text, half unrelated texts.
            QString newText = oldText;
            if (i % 2 == 0) {
                for (int e = 0; e < 3 && !newText.isEmpty(); ++e) {
                    int at = random.bounded(int(newText.size()));
                    if (newText.at(at).isLowSurrogate())
                        --at; // inserts go between characters, never inside one
                    newText.insert(at, randomText(random, 3));
                }
            } else {
                newText = randomText(random, 40);
            }
            const Runs runs = TextDiff::compute(oldText, newText);
            const QString fault = invariantFault(oldText, newText, runs);
            if (!fault.isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1 for %2 -> %3").arg(fault, oldText, newText)));
        }
    }

    // Two large unrelated texts cannot be resolved in time; what is left unresolved comes back
    // as deletion and insertion, still a valid difference.
    void timeLimitGivesValidDifference()
    {
        const QString oldText = unrelatedText(1, 200 * 1024);
        const QString newText = unrelatedText(2, 200 * 1024);
        const Runs runs = TextDiff::compute(oldText, newText, std::chrono::milliseconds(200));
        QCOMPARE(invariantFault(oldText, newText, runs), QString());
        QVERIFY(!runs.isEmpty());
    }

    void lonePairHalvesSurvive()
    {
        const QString oldText = QStringLiteral("x") + QChar(0xD83D) + QStringLiteral("y");
        const QString newText = QStringLiteral("x") + QChar(0xDE00) + QStringLiteral("y");
        const Runs runs = TextDiff::compute(oldText, newText);
        QCOMPARE(TextDiff::oldText(runs), oldText);
        QCOMPARE(TextDiff::newText(runs), newText);
    }
};

VANTI_REGISTER_TEST(TestTextDiff)
#include "tst_textdiff.moc"
