/*
 * Feeds byte streams to SseParser and compares the events it hands out, written as text, with the
 * expected text. parseInPieces() cuts a stream, feeds the pieces to a fresh parser, calls finish()
 * and describes the outcome, so a table row must read the same for whatever cuts. The parsesFields
 * rows serve twice: with the stream whole, and cut at every place. The last test drives a parser
 * directly, since its handler has to answer false.
 */
#include "tests/support/TestMain.h"

#include "core/net/SseParser.h"

using namespace vanti;

namespace {

// An event becomes [event|data|id], joined to the next by a comma: data "a" without name or id
// reads [|a|]. Nothing is escaped, so line feeds in the data stay.
QString describe(const QList<SseEvent> &events)
{
    QStringList out;
    for (const SseEvent &e : events)
        out << QString::fromUtf8("[" + e.event + "|" + e.data + "|" + e.id + "]");
    return out.join(u',');
}

// The events of a stream fed in pieces ending at `cuts`, described; " (too long)" follows when
// the parser refused a line or an event past `limit`.
QString parseInPieces(const QByteArray &bytes, const QList<qsizetype> &cuts,
                      qsizetype limit = SseParser::kMaxEventBytes)
{
    QList<SseEvent> events;
    SseParser parser(
        [&](const SseEvent &e) {
            events << e;
            return true;
        },
        limit);
    // `cuts` must rise and stay between 0 and the size, as sliced() requires. Equal neighbours are
    // allowed and feed an empty piece.
    qsizetype from = 0;
    bool goOn = true;
    for (qsizetype cut : cuts) {
        // feed() stands left of && so that it still runs after an earlier false: a parser that has
        // refused must deliver nothing from later pieces.
        goOn = parser.feed(QByteArrayView(bytes).sliced(from, cut - from)) && goOn;
        from = cut;
    }
    goOn = parser.feed(QByteArrayView(bytes).sliced(from)) && goOn;
    goOn = parser.finish() && goOn;
    // The handler answers true each time, which leaves a refusal as the only reason for false.
    // goOn and tooLong() must therefore differ; when they agree, the sentence returned matches no
    // expected text and the row fails.
    if (goOn == parser.tooLong())
        return QStringLiteral("feed() or finish() answered true after a refusal, or false without one");
    return describe(events) + (parser.tooLong() ? QStringLiteral(" (too long)") : QString());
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
        // The id 7 carries over to the next event, while the name does not.
        QTest::newRow("event names and ids")
            << QByteArray("event: message_start\nid: 7\ndata: {}\n\ndata: next\n\n")
            << "[message_start|{}|7],[|next|7]";
        QTest::newRow("one space stripped only") << QByteArray("data:  two spaces\ndata:none\n\n")
                                                 << "[| two spaces\nnone|]";
        QTest::newRow("event without data is dropped")
            << QByteArray("event: ping\n\ndata: z\n\n") << "[|z|]";
        QTest::newRow("unknown fields and retry ignored")
            << QByteArray("retry: 100\nfoo: bar\ndata: y\n\n") << "[|y|]";
        // No blank line follows "[DONE]", so finish() has to deliver this event.
        QTest::newRow("last event without blank line") << QByteArray("data: a\n\ndata: [DONE]") << "[|a|],[|[DONE]|]";
        // The literal is split because a hex escape takes in every hex digit that follows: joined,
        // the "da" of "data" would become part of \xBF.
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF" "data: a\n\n") << "[|a|]";
        QTest::newRow("utf-8 text") << QByteArray("data: 你好。\n\n") << QString::fromUtf8("[|你好。|]");
        // Shapes next to the common one (one data line, then a blank line): each must give what
        // the general reading gives.
        QTest::newRow("no space after the colon")
            << QByteArray("data:x\n\ndata:\n\ndata: \n\n") << "[|x|],[||],[||]";
        // A line "data" without a colon counts as the field with an empty value and gives an
        // event; "datum" gives none.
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
        QCOMPARE(parseInPieces(stream, {}), expected);
    }

    // A line longer than the limit, or an event whose data grows past it, ends the parse;
    // what came before it is delivered. The limit here is 10 bytes.
    void refusesLinesPastTheLimit_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("expected");
        // "data: abcd" is exactly 10 bytes and passes, the next row's line has 11. The field name
        // counts towards the limit, the line end does not.
        QTest::newRow("a line at the limit") << QByteArray("data: abcd\n\n") << "[|abcd|]";
        QTest::newRow("a line one past it") << QByteArray("data: abcde\n\ndata: x\n\n")
                                            << " (too long)";
        QTest::newRow("no line end at all") << QByteArray("data: ") + QByteArray(40, 'a')
                                            << " (too long)";
        QTest::newRow("last line at the limit, without its end")
            << QByteArray("data: x\n\ndata: abcd") << "[|x|],[|abcd|]";
        QTest::newRow("events before the long line")
            << QByteArray("data: a\n\nevent: e\ndata: b\n\ndata: ") + QByteArray(20, 'x') + "\n\n"
            << "[|a|],[e|b|] (too long)";
        QTest::newRow("a comment past the limit") << QByteArray(": keep-alive!\ndata: a\n\n")
                                                  << " (too long)";
        QTest::newRow("CR line ends") << QByteArray("data: a\r\rdata: bcdefg\r\r") << "[|a|] (too long)";
        // The joining line feeds count: 4 + 1 + 5 = 10 here, but 4 + 1 + 4 + 1 + 2 = 12 in the
        // next row, though each line alone is within the limit.
        QTest::newRow("data lines joined up to the limit")
            << QByteArray("data: abcd\ndata:efghi\n\n") << "[|abcd\nefghi|]";
        QTest::newRow("data lines joined past it")
            << QByteArray("data: abcd\ndata: efgh\ndata: ij\n\ndata: z\n\n") << " (too long)";
        QTest::newRow("endless short data lines")
            << QByteArray("data: a\n\n") + QByteArray("data: x\n").repeated(50) << "[|a|] (too long)";
        QTest::newRow("a byte order mark is not counted")
            << QByteArray("\xEF\xBB\xBF" "data: abcd\n\n") << "[|abcd|]";
    }
    void refusesLinesPastTheLimit()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, expected);
        QCOMPARE(parseInPieces(stream, {}, 10), expected);
        // The same wherever the stream is cut.
        for (qsizetype i = 0; i <= stream.size(); ++i) {
            // j starts at i, so the pairs with i == j cover the single cuts; their middle piece is
            // empty.
            for (qsizetype j = i; j <= stream.size(); ++j)
                QCOMPARE(parseInPieces(stream, {i, j}, 10), expected);
        }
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
                QCOMPARE(parseInPieces(stream, {i, j}), expected);
        }
        // Starting at 1 and stopping before the size makes each piece, the last included, exactly
        // one byte.
        QList<qsizetype> everyByte;
        for (qsizetype i = 1; i < stream.size(); ++i)
            everyByte << i;
        QCOMPARE(parseInPieces(stream, everyByte), expected);
    }

    // Lines and events of every length around the 16 bytes the line scan takes at a time, in
    // pieces of every length: the events are those of the whole stream.
    void linesOfEveryLengthInPiecesOfEveryLength()
    {
        QByteArray stream;
        QStringList expected;
        // Values of 0 to 39 bytes make data lines of 6 to 45, on both sides of 16 and 32. The
        // three kinds of line end take turns, and the letter changes with n so that bytes from a
        // neighbouring event would show.
        for (int n = 0; n < 40; ++n) {
            const QByteArray value(n, char('a' + n % 26));
            stream += "data: " + value + (n % 3 == 0 ? "\r\n\r\n" : n % 3 == 1 ? "\n\n" : "\r\r");
            expected << QString::fromUtf8("[|" + value + "|]");
        }
        // Pieces of one byte split each \r\n between two feeds, where the \n must not count as
        // another line end.
        for (qsizetype piece = 1; piece <= 40; ++piece) {
            QList<qsizetype> cuts;
            for (qsizetype at = piece; at < stream.size(); at += piece)
                cuts << at;
            QCOMPARE(parseInPieces(stream, cuts), expected.join(u','));
        }
    }

    void handlerCanStopTheParse()
    {
        int seen = 0;
        SseParser parser([&](const SseEvent &e) {
            ++seen;
            return e.data != "[DONE]";
        });
        // The handler's false for "[DONE]" ends the parse within this call, so "after" is not
        // delivered. The next feed() answers false as well and finish() adds no event, which
        // leaves `seen` at 2.
        QVERIFY(!parser.feed("data: a\n\ndata: [DONE]\n\ndata: after\n\n"));
        QVERIFY(parser.stopped());
        QVERIFY(!parser.feed("data: more\n\n"));
        parser.finish();
        QCOMPARE(seen, 2);
    }
};

VANTI_REGISTER_TEST(TestSseParser)
#include "tst_sseparser.moc"
