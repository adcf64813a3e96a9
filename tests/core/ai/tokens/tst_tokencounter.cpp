/*
 * Checks the cl100k token encoding against fixed reference results, then the message and context
 * totals built on it. Table rows carry a text, its token count and usually the exact ids; each
 * text goes through a directly loaded encoding and through the shared TokenCounter, and both must
 * agree with the row. A long generated text checks the count on a larger scale, and a set of
 * damaged vocabularies checks that loading fails with an error message.
 */
#include "core/ai/tokens/Cl100kEncoding.h"
#include "core/ai/tokens/TokenCounter.h"
#include "tests/support/TestMain.h"

#include <random>

using namespace vanti;
// Both numbers belong to the exact output of mixedText(3000). Changing the parts, their order, the
// seed or the loop means that the two must be determined anew.
constexpr int MIXED_LENGTH = 76056; // characters of mixedText(3000)
constexpr int MIXED_TOKENS = 35557; // its count by the reference implementation

namespace {

using Ids = QList<uint32_t>;

// A deterministic text mixing scripts, numbers, code, emoji and white space runs.
QString mixedText(int paragraphs)
{
    const QStringList parts = {
        QStringLiteral("The quick brown fox jumps over the lazy dog. "),
        QStringLiteral("你好，世界！今天天气很好。"),
        QStringLiteral("Zahl 1234567 und 3.14159;"),
        QStringLiteral("    indented code(x) { return x*2; }\n"),
        QStringLiteral("🎉👍🏽 emoji ❤️ "),
        QStringLiteral("\n\n\t  \n"),
        QStringLiteral("Привет, мир! "),
        QStringLiteral("it's THEY'LL we'd "),
        QStringLiteral("<|endoftext|>"),
    };
    QString text;
    // The C++ standard fixes the output of mt19937 for a given seed, so the text is the same on
    // each platform. A standard distribution in place of the plain remainder could differ between
    // libraries.
    std::mt19937 random(7);
    for (int i = 0; i < paragraphs; ++i) {
        text += parts.at(int(random() % uint32_t(parts.size())));
        text += QString::number(i);
        // Adds 0 to 39 blanks after paragraphs 0, 17, 34 and so on. This takes an extra number
        // from the generator, so it also shifts which parts are picked afterwards.
        if (i % 17 == 0)
            text += QString(int(random() % 40), QLatin1Char(' '));
    }
    return text;
}

} // namespace

class TestTokenCounter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QTest runs this first and does not go on to the test functions if it fails, so a counter
    // without its encoding shows up as one clear failure.
    void initTestCase() { QVERIFY(TokenCounter::instance().hasEncoding()); }

    void vocabulary()
    {
        QString error;
        const auto encoding = Cl100kEncoding::loadEmbedded(&error);
        QVERIFY2(encoding, qPrintable(error));
        QCOMPARE(encoding->vocabularySize(), size_t(100256));
        QCOMPARE(encoding->rankOf("!"), 0);
        // The leading blank is part of the token; the same id ends the "hello world" row below. An
        // unknown token gives -1, which no valid rank can be.
        QCOMPARE(encoding->rankOf(" world"), 1917);
        QCOMPARE(encoding->rankOf("no such token at all"), -1);
    }

    void unusableVocabulary_data()
    {
        QTest::addColumn<QByteArray>("data");
        // After C++ and JSON unescaping the pattern is \w+, which compiles, so the rows using it
        // fail for what is wrong with their ranks.
        const QByteArray word = "\"pat_str\":\"\\\\w+\"";
        QTest::newRow("not JSON") << QByteArray("{\"pat_str\":");
        QTest::newRow("no ranks") << "{" + word + "}";
        QTest::newRow("pattern does not compile")
            << QByteArray("{\"pat_str\":\"(\",\"bpe_ranks\":\"! 0 IQ==\"}");
        QTest::newRow("not base64") << "{" + word + ",\"bpe_ranks\":\"! 0 I*Q==\"}";
        QTest::newRow("no first rank") << "{" + word + ",\"bpe_ranks\":\"! x IQ==\"}";
        // The entry is well formed here; what gets it refused is that the vocabulary is too small.
        QTest::newRow("too few tokens") << "{" + word + ",\"bpe_ranks\":\"! 0 IQ== Ig==\"}";
    }
    void unusableVocabulary()
    {
        QFETCH(QByteArray, data);
        QString error;
        // A refusal has two signs, an empty result and a filled error text, and callers may rely
        // on either.
        QVERIFY(!Cl100kEncoding::fromJson(data, &error));
        QVERIFY(!error.isEmpty());
    }

    // Expected values come from the reference implementation of the encoding.
    void matchesReference_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<Ids>("ids");
        QTest::newRow("hello world") << "hello world" << 2 << Ids{15339, 1917};
        QTest::newRow("tiktoken") << "tiktoken is great!" << 6 << Ids{83, 1609, 5963, 374, 2294, 0};
        QTest::newRow("chinese") << QStringLiteral("你好，世界！今天天气很好，我们去公园散步吧。")
                                 << 27
                                 << Ids{57668, 53901, 3922, 3574,  244, 98220, 6447, 37271, 36827,
                                        36827, 30320, 242,  17599, 230, 53901, 3922, 98739, 86436,
                                        35417, 9921,  255,  8067,  96,  65782, 7305, 100,   1811};
        QTest::newRow("emoji") << QStringLiteral(
                                      "I love 🍕 and 🎉🎉! 👨‍👩‍👧‍👦 ❤️")
                               << 32 << Ids{40,  3021, 11410, 235,  243, 323,   11410, 236,
                                            231, 9468, 236,   231,  0,   62904, 101,   378,
                                            235, 9468, 239,   102,  378, 235,   9468,  239,
                                            100, 378,  235,   9468, 239, 99,    71570, 31643};
        // The final id is 293, not the 65 that a bare b has in the "unicode spaces" row: the run
        // of blanks gives up its last one to the letter that follows.
        QTest::newRow("1000 blanks")
            << "a" + QString(1000, QLatin1Char(' ')) + "b" << 11
            << Ids{64, 58040, 58040, 58040, 58040, 58040, 58040, 58040, 5351, 2623, 293};
        QTest::newRow("white space mix") << "\n\n\n   \t\t  x  \r\n\r\n  y   " << 8
                                         << Ids{1432, 262, 8004, 865, 73845, 220, 379, 262};
        QTest::newRow("trailing blanks")
            << "end with spaces     " << 4 << Ids{408, 449, 12908, 415};
        // The marker is encoded as seven ordinary tokens, never as one special id, so text that
        // happens to contain it is counted like any other.
        QTest::newRow("endoftext as text")
            << "<|endoftext|>" << 7 << Ids{27, 91, 8862, 728, 428, 91, 29};
        // After a blank the marker's first characters merge with it into 83739, where the row
        // above has 27 and 91; the rest of the ids are the same.
        QTest::newRow("special markers inline")
            << "hello <|endoftext|> world <|endofprompt|>" << 14
            << Ids{15339, 83739, 8862, 728, 428, 91, 29, 1917, 83739, 408, 1073, 41681, 91, 29};
        QTest::newRow("code") << "def f(x):\n    return x**2  # square\n\nprint(f(12345))\n"
                              << 19 << Ids{755, 282,  2120, 997,  262, 471, 865,  334,  17,  220,
                                           674, 9518, 271,  1374, 968, 7,   4513, 1774, 1192};
        QTest::newRow("numbers") << "1234567890 3.14159 -42 1e10" << 15
                                 << Ids{4513, 10961, 16474, 15,  220, 18, 13, 9335,
                                        2946, 482,   2983,  220, 16,  68, 605};
        // Six words give twelve tokens: each splits into the word and its ending, in upper case as
        // well.
        QTest::newRow("contractions")
            << "I'm they'll WE'RE you'd it's SHE'S" << 12
            << Ids{40, 2846, 814, 3358, 20255, 95253, 499, 4265, 433, 596, 54695, 13575};
        QTest::newRow("scripts") << QStringLiteral(
                                        "Привет мир, こんにちは世界, مرحبا بالعالم, नमस्ते")
                                 << 30
                                 << Ids{54745, 28089, 8341,  11562, 78746, 11,    220,   90115,
                                        3574,  244,   98220, 11,    24252, 11318, 30925, 22071,
                                        5821,  28946, 32482, 24102, 32482, 10386, 11,    15272,
                                        101,   88344, 79468, 31584, 97,    35470};
        QTest::newRow("unicode spaces")
            << QString::fromUtf16(u"a\u00a0b\u3000c\u0085d\u2028e") << 11
            << Ids{64, 4194, 65, 23249, 66, 126, 227, 67, 378, 101, 68};
        // Both halves come out as the same id, 5809, as each is replaced by the Unicode
        // replacement character. The literal is split because a hex escape takes in all hex digits
        // after it, and the c, d and e of the next letters would count as such.
        QTest::newRow("lone surrogates") << QString::fromUtf16(u"ab\xd83d"
                                                               u"cd\xde00"
                                                               u"ef")
                                         << 5 << Ids{370, 5809, 4484, 5809, 830};
        QTest::newRow("json") << R"({"role": "assistant", "content": "Hi!\n"})" << 14
                              << Ids{5018, 5898, 794, 330,   78191, 498, 330,
                                     1834, 794,  330, 13347, 15114, 77,  9388};
        // One 400-letter piece: merged through the heap, not the pair rescan.
        QTest::newRow("long word")
            << "tjsJuufQvywkxfrhgxQzdovkilXQmmyfejlpJowgnQyjqzvdrculuhlmmZmahduaiimgyoqzsuaqnptioZg"
               "pX"
               "sattlyuixJofruzrucZchnyjzhymmajvyxJrzjahptuuotXudrgunjuklhjdqJvpyyjooeQkaslcdddxvvk"
               "goXjcQkJghrJhvjyipvpuuiexadonkusrknnrjXXsmQibmlZJamlfQiZvJxouQjxrsqcXwatiyvZpQgdgXx"
               "ijzxuvfyywgechkoobjsXfbhxotrdyntsjdrqxmbJxxhfuXmoJuouppvvihbezojadJyrJxvyJtuexkuoXn"
               "a"
               "udeJmnbXnsJxxlgvbazmzthecrrtcihcfdizdoXbvumaefuytgogxaijlmmcbQcpZ"
            << 234 << Ids{};
        // Here the empty id list is the real result; the count of 0 is what checks it.
        QTest::newRow("empty") << "" << 0 << Ids{};
    }
    void matchesReference()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(Ids, ids);
        // Static, so that the large vocabulary is loaded once for all rows.
        static const auto encoding = Cl100kEncoding::loadEmbedded();
        const std::vector<uint32_t> encoded = encoding->encode(text);
        // An empty id list means that the row gives just a count, as the long word does.
        if (!ids.isEmpty())
            QCOMPARE(Ids(encoded.begin(), encoded.end()), ids);
        QCOMPARE(qsizetype(encoded.size()), qsizetype(count));
        QCOMPARE(TokenCounter::instance().countTokens(text), qsizetype(count));
    }

    void mixedTextMatchesReference()
    {
        const QString text = mixedText(3000);
        // The length is checked first, so a change in the generator is not mistaken for an
        // encoding error.
        QCOMPARE(text.size(), qsizetype(MIXED_LENGTH));
        QCOMPARE(TokenCounter::instance().countTokens(text), qsizetype(MIXED_TOKENS));
    }

    // A message costs the tokens of its role and of its content plus 3, and a context costs the
    // sum of its messages plus 3 more. Even an empty context therefore counts 3.
    void messageAndContextFormulas()
    {
        const TokenCounter &counter = TokenCounter::instance();
        QCOMPARE(counter.countMessageTokens(QString(), QString()), 3);
        QCOMPARE(counter.countMessageTokens("user", "hello world"), 1 + 2 + 3);
        QCOMPARE(counter.countContextTokens({}), 3);

        const QList<Record> one = {Record{{"role", "user"}, {"content", "hello world"}}};
        QCOMPARE(counter.countContextTokens(one),
                 counter.countMessageTokens("user", "hello world") + 3);

        const QList<Record> two = {Record{{"role", "system"}, {"content", "tiktoken is great!"}},
                                   Record{{"role", "assistant"}, {"content", "<|endoftext|>"}}};
        // The first message gives 10 tokens. In the second, the content is the marker text that
        // counts 7 in the table above.
        QCOMPARE(counter.countContextTokens(two),
                 (1 + 6 + 3) + (counter.countTokens("assistant") + 7 + 3) + 3);
        // Entries without texts count as empty texts.
        const QList<Record> odd = {Record::object(), Record{{"role", 5}}};
        // The number 5 is not a text, so the role counts as empty: 3 for each of the two entries
        // and 3 for the context.
        QCOMPARE(counter.countContextTokens(odd), 3 + 3 + 3);
    }
};

VANTI_REGISTER_TEST(TestTokenCounter)
#include "tst_tokencounter.moc"
