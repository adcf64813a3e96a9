// Query parameter texts: the editor's reading and writing of "name=value&..." texts.
#include "tests/support/TestMain.h"

#include "core/apiconfig/QueryParameters.h"

using namespace vanti;

// Lets QtTest keep the list in a data column and fetch it again. The macro has to stand at global
// scope, outside any namespace.
Q_DECLARE_METATYPE(vanti::QueryParameters::List)

namespace {
// Gives the rows a typed list, since a bare brace list cannot be an operand of <<.
QueryParameters::List rows(std::initializer_list<QueryParameters::Entry> entries)
{
    return QueryParameters::List(entries);
}
} // namespace

class TestQueryParameters : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QueryParameters::List>("expected");
        // Holds what build makes of the parsed list, which differs from the input where pieces
        // were dropped, merged or encoded anew.
        QTest::addColumn<QString>("rebuilt");
        QTest::newRow("two pairs") << "max_tokens=4096&top_p=0.9"
                                   << rows({{"max_tokens", "4096"}, {"top_p", "0.9"}}) << "max_tokens=4096&top_p=0.9";
        // "b" has no equals sign and "c=2=3" has two, so both go. "=4" has exactly one and stays,
        // with an empty name.
        QTest::newRow("pieces without one '=' are dropped")
            << "a=1&b&c=2=3&=4" << rows({{"a", "1"}, {"", "4"}}) << "a=1&=4";
        // The later value wins but takes the place of the first: a becomes 2 and still comes
        // before b.
        QTest::newRow("a repeated name keeps its first place")
            << "a=1&a=2&b=3" << rows({{"a", "2"}, {"b", "3"}}) << "a=2&b=3";
        // Written back as %2B, so that a reader which takes plus for a blank also gets a plus.
        QTest::newRow("plus stays a plus") << "v=a+b" << rows({{"v", "a+b"}}) << "v=a%2Bb";
        QTest::newRow("percent-encoded utf-8")
            << "name=%E4%BD%A0%E5%A5%BD%20x" << rows({{"name", QString::fromUtf8("你好 x")}})
            << "name=%E4%BD%A0%E5%A5%BD%20x";
        QTest::newRow("empty text") << "" << rows({}) << "";
        // A percent sign without two hex digits does not fail the parse. The value stays 100%, and
        // build then encodes the sign as %25.
        QTest::newRow("stray percent kept as typed") << "a=100%&b=2" << rows({{"a", "100%"}, {"b", "2"}})
                                                     << "a=100%25&b=2";
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QueryParameters::List, expected);
        QFETCH(QString, rebuilt);
        QCOMPARE(QueryParameters::parse(text), expected);
        QCOMPARE(QueryParameters::build(expected), rebuilt);
    }

    void encode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("blank, ampersand, equals") << "a b&c=d" << "a%20b%26c%3Dd";
        QTest::newRow("unreserved marks stay") << "-_.!~*'()" << "-_.!~*'()";
        QTest::newRow("plus") << "+" << "%2B";
        // Encoding works on the UTF-8 bytes, so this one character becomes three escapes.
        QTest::newRow("cjk upper-case hex") << QString::fromUtf8("中") << "%E4%B8%AD";
        QTest::newRow("emoji (4 bytes)") << QString::fromUtf8("😀") << "%F0%9F%98%80";
    }
    void encode()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(QueryParameters::encode(text), encoded);
        // Starts as false, so decode has to report success itself.
        bool ok = false;
        QCOMPARE(QueryParameters::decode(encoded, false, &ok), text);
        QVERIFY(ok);
    }

    void buildRoundTrip()
    {
        // Values with blanks, ampersands, equals signs and CJK read back unchanged.
        const QueryParameters::List list = rows({{"voice", QString::fromUtf8("晓晓 & co=1")},
                                                 {"role.name", "a+b"},
                                                 {QString::fromUtf8("名"), ""}});
        // The last entry also shows that a name with an empty value survives, as it is written
        // with its equals sign.
        QCOMPARE(QueryParameters::parse(QueryParameters::build(list)), list);
    }

    void decodeRejectsBadPercent_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("end") << "abc%";
        QTest::newRow("one digit") << "%4";
        QTest::newRow("not hex") << "%zz";
    }
    void decodeRejectsBadPercent()
    {
        QFETCH(QString, text);
        // Starts as true, so the check below proves that decode reports the failure.
        bool ok = true;
        // On failure the input comes back unchanged, not decoded in part.
        QCOMPARE(QueryParameters::decode(text, true, &ok), text);
        QVERIFY(!ok);
    }

    void decodePlusAsBlank()
    {
        // The flag alone decides about the plus: true reads it as a blank, false leaves it.
        QCOMPARE(QueryParameters::decode("a+b", true), QStringLiteral("a b"));
        QCOMPARE(QueryParameters::decode("a+b", false), QStringLiteral("a+b"));
    }
};

VANTI_REGISTER_TEST(TestQueryParameters)
#include "tst_queryparameters.moc"
