#include "tests/support/TestMain.h"

#include "core/net/SseParser.h"

using namespace vanti;

namespace {

struct Collected
{
    QList<SseEvent> events;
};

QList<SseEvent> parseInPieces(const QByteArray &bytes, const QList<qsizetype> &cuts)
{
    QList<SseEvent> events;
    SseParser parser([&](const SseEvent &e) {
        events << e;
        return true;
    });
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        parser.feed(QByteArrayView(bytes).sliced(from, cut - from));
        from = cut;
    }
    parser.feed(QByteArrayView(bytes).sliced(from));
    parser.finish();
    return events;
}

QString describe(const QList<SseEvent> &events)
{
    QStringList out;
    for (const SseEvent &e : events)
        out << QString::fromUtf8("[" + e.event + "|" + e.data + "|" + e.id + "]");
    return out.join(u',');
}

} // namespace

class TestSseParser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parsesFields_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lf") << QByteArray("data: a\n\ndata: b\n\n") << "[|a|],[|b|]";
        QTest::newRow("crlf") << QByteArray("data: a\r\n\r\ndata: b\r\n\r\n") << "[|a|],[|b|]";
        QTest::newRow("cr") << QByteArray("data: a\r\rdata: b\r\r") << "[|a|],[|b|]";
        QTest::newRow("comments and keep-alive")
            << QByteArray(": ping\n\n:\ndata: x\n: mid\n\n") << "[|x|]";
        QTest::newRow("multi-line data") << QByteArray("data: one\ndata: two\ndata:\n\n") << "[|one\ntwo\n|]";
        QTest::newRow("event names and ids")
            << QByteArray("event: message_start\nid: 7\ndata: {}\n\ndata: next\n\n")
            << "[message_start|{}|7],[|next|7]";
        QTest::newRow("one space stripped only") << QByteArray("data:  two spaces\ndata:none\n\n")
                                                 << "[| two spaces\nnone|]";
        QTest::newRow("event without data is dropped")
            << QByteArray("event: ping\n\ndata: z\n\n") << "[|z|]";
        QTest::newRow("unknown fields and retry ignored")
            << QByteArray("retry: 100\nfoo: bar\ndata: y\n\n") << "[|y|]";
        QTest::newRow("last event without blank line") << QByteArray("data: a\n\ndata: [DONE]") << "[|a|],[|[DONE]|]";
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF" "data: a\n\n") << "[|a|]";
        QTest::newRow("utf-8 text") << QByteArray("data: 你好。\n\n") << QString::fromUtf8("[|你好。|]");
        // Shapes next to the common one (one data line, then a blank line): each must give what
        // the general reading gives.
        QTest::newRow("no space after the colon")
            << QByteArray("data:x\n\ndata:\n\ndata: \n\n") << "[|x|],[||],[||]";
        QTest::newRow("a field that only starts like data")
            << QByteArray("datum: x\n\ndata\n\ndata: y\n\n") << "[||],[|y|]";
        QTest::newRow("named event, then plain ones")
            << QByteArray("event: delta\nid: 4\ndata: a\n\ndata: b\n\n") << "[delta|a|4],[|b|4]";
        QTest::newRow("second data line after a plain event")
            << QByteArray("data: a\n\ndata: b\ndata: c\n\n") << "[|a|],[|b\nc|]";
        QTest::newRow("blank line ending in CRLF")
            << QByteArray("data: a\n\r\ndata: b\r\n\n") << "[|a|],[|b|]";
    }

    void parsesFields()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, expected);
        QCOMPARE(describe(parseInPieces(stream, {})), expected);
    }

    // The same events whatever the chunking: every single cut, every pair of cuts, and bytes
    // delivered one at a time.
    void independentOfChunking_data() { parsesFields_data(); }
    void independentOfChunking()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, expected);
        for (qsizetype i = 0; i <= stream.size(); ++i) {
            for (qsizetype j = i; j <= stream.size(); ++j)
                QCOMPARE(describe(parseInPieces(stream, {i, j})), expected);
        }
        QList<qsizetype> everyByte;
        for (qsizetype i = 1; i < stream.size(); ++i)
            everyByte << i;
        QCOMPARE(describe(parseInPieces(stream, everyByte)), expected);
    }

    void handlerCanStopTheParse()
    {
        int seen = 0;
        SseParser parser([&](const SseEvent &e) {
            ++seen;
            return e.data != "[DONE]";
        });
        QVERIFY(!parser.feed("data: a\n\ndata: [DONE]\n\ndata: after\n\n"));
        QVERIFY(parser.stopped());
        QVERIFY(!parser.feed("data: more\n\n"));
        parser.finish();
        QCOMPARE(seen, 2);
    }
};

VANTI_REGISTER_TEST(TestSseParser)
#include "tst_sseparser.moc"
