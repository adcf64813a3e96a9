/*
 * Checks how a chat message's markup is cut into typed pieces: Markdown, thoughts, collapsible
 * details blocks and live pages. Table rows pair a text with the pieces expected of it, built by
 * small helper functions and compared as printed text. Further tables pin the two steps that
 * details blocks rest on, the repair of unclosed tags and the search for a matching closing tag.
 * The last tests cover a growing text: a continued split starts from the earlier pieces, the
 * earlier text and a Growth state, and must either decline or agree with a split of the whole
 * text.
 */
#include "core/chat/MessageMarkup.h"
#include "core/platform/Text.h"
#include "tests/support/PieceTexts.h"
#include "tests/support/TestMain.h"

#include <random>

using namespace vanti;

namespace markuptest {

using Kind = MarkupPiece::Kind;

// Leaves the kind at its default, so the rows rely on a fresh MarkupPiece being Markdown.
MarkupPiece markdown(const QString &text)
{
    MarkupPiece piece;
    piece.text = text;
    return piece;
}

MarkupPiece think(const QString &text, bool thinking)
{
    MarkupPiece piece;
    piece.kind = Kind::Think;
    piece.text = text;
    piece.thinking = thinking;
    return piece;
}

MarkupPiece details(const QString &summary, const QString &body)
{
    MarkupPiece piece;
    piece.kind = Kind::Details;
    piece.summary = summary;
    piece.text = body;
    return piece;
}

MarkupPiece livePage(const QString &tag, const QString &slug, const Record &data)
{
    MarkupPiece piece;
    piece.kind = Kind::LivePage;
    piece.text = tag;
    piece.slug = slug;
    piece.data = data;
    return piece;
}

// Prints one line per piece, so a failing comparison shows both lists in readable form. A
// difference counts only if it is printed here: a field added to MarkupPiece has to be added to
// this format too, or the table rows will pass without looking at it.
QString describe(const QList<MarkupPiece> &pieces)
{
    // Indexed by the numeric value of Kind, so the order must follow the enumerators, and a new
    // kind needs its own entry or the lookup runs past the end.
    static const char *kinds[] = {"markdown", "think", "details", "livepage"};
    QStringList lines;
    for (const MarkupPiece &p : pieces)
        lines << QStringLiteral("%1(text=%2 summary=%3 thinking=%4 slug=%5 data=%6)")
                     .arg(QLatin1String(kinds[int(p.kind)]), p.text, p.summary)
                     .arg(p.thinking)
                     .arg(p.slug, json::dumpQ(p.data));
    return lines.join(QLatin1Char('\n'));
}

} // namespace markuptest

// Lets a list of pieces be a column of a test table, which stores its cells by meta type. The
// macro has to stand at global scope, hence the full type name.
Q_DECLARE_METATYPE(QList<vanti::MarkupPiece>)

using namespace markuptest;

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once for each row.
class TestMarkup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<MarkupPiece>>("expected");
        // Asked of the code under test, so the rows hold whatever wording the default summary has.
        const QString fallback = MessageMarkup::defaultDetailsSummary();
        const QString tag = QStringLiteral("<LivePage slug=\"score\">{\"a\": 1}</LivePage>");

        // Even an empty text gives one blank Markdown piece, so the list isn't empty here.
        QTest::newRow("empty") << QString() << QList<MarkupPiece>{markdown(QString())};
        QTest::newRow("plain") << "  Hello **world**  "
                               << QList<MarkupPiece>{markdown("Hello **world**")};
        // An open thought runs to the end of the text and is marked as still thinking. Its inner
        // line break stays, while the space between "Hi" and the tag is trimmed.
        QTest::newRow("unclosed think")
            << "Hi <think>still going\nmore" << QList<MarkupPiece>{markdown("Hi"), think("still going\nmore", true)};
        // A closed thought is kept though it is empty, and no blank Markdown pieces appear around
        // it.
        QTest::newRow("empty think") << "<think></think>"
                                     << QList<MarkupPiece>{think(QString(), false)};
        // Only the first pair of think tags makes a piece. Thought text keeps its outer spaces,
        // unlike Markdown.
        QTest::newRow("second think stays text")
            << "A<think> t1 </think>B<think>t2</think>C"
            << QList<MarkupPiece>{markdown("A"), think(" t1 ", false), markdown("B<think>t2</think>C")};
        // The repair turns this into "<details>body", a line break and the closing tag, so that
        // added line break ends up in the body.
        QTest::newRow("details unclosed: repaired, default summary")
            << "<details>body" << QList<MarkupPiece>{details(fallback, "body\n")};
        QTest::newRow("summary and body, text after")
            << "before\n<details><summary>S </summary>B</details>\nafter"
            << QList<MarkupPiece>{markdown("before"), details("S ", "B"), markdown("after")};
        // The outer block ends at its own closing tag, not at the first one found, and the inner
        // block stays in the body as raw markup.
        QTest::newRow("nested block stays in its outer one")
            << "<details><summary>O</summary>x<details><summary>I</summary>y</details>z</details>"
            << QList<MarkupPiece>{
                   details("O", "x<details><summary>I</summary>y</details>z")};
        QTest::newRow("two blocks")
            << "<details>a</details>mid<details>b</details>"
            << QList<MarkupPiece>{details(fallback, "a"), markdown("mid"), details(fallback, "b")};
        // Only the bare tag opens a block; one with an attribute leaves the whole text as
        // Markdown.
        QTest::newRow("details with attributes not recognised")
            << "<details open><summary>S</summary>B</details>"
            << QList<MarkupPiece>{markdown("<details open><summary>S</summary>B</details>")};
        // The first summary within the outer block becomes its header, even one that belongs to an
        // inner block. What stands before it, "x<details>", is dropped, and the body runs from
        // there to the outer closing tag, so the inner closing tag stays in it.
        QTest::newRow("nested summary taken as header")
            << "<details>x<details><summary>I</summary>y</details>z</details>"
            << QList<MarkupPiece>{details("I", "y</details>z")};
        // Details blocks are cut out before thoughts are looked for. The part before the block,
        // "<think>a", then holds an unclosed thought, and the part after it has a closing tag with
        // no opening one, which stays text.
        QTest::newRow("details inside think")
            << "<think>a<details><summary>S</summary>b</details>c</think>d"
            << QList<MarkupPiece>{think("a", true), details("S", "b"), markdown("c</think>d")};
        // A live page piece keeps the whole tag as its text, with the slug and the parsed JSON
        // body beside it. The line break before the details block makes no piece here.
        QTest::newRow("live page tag and details")
            << tag + "\n<details><summary>S</summary>B</details>"
            << QList<MarkupPiece>{livePage(tag, "score", Record{{"a", 1}}), details("S", "B")};
        // The line break before "<think>" is a (blank) Markdown piece of its own.
        QTest::newRow("live page between text and think")
            << "Look:\n" + tag + "\n<think>t</think>done"
            << QList<MarkupPiece>{markdown("Look:"), livePage(tag, "score", Record{{"a", 1}}),
                                  markdown(QString()), think("t", false), markdown("done")};
        QTest::newRow("live page with a blank body alone: text")
            << "<LivePage slug=\"x\"> </LivePage>"
            << QList<MarkupPiece>{markdown("<LivePage slug=\"x\"> </LivePage>")};
        // The marker becomes a superscript digit for 3, but plain digits for 10 and for 0 in the
        // next two rows.
        QTest::newRow("recall 3") << "fact^^recall slice 3^^" << QList<MarkupPiece>{markdown("fact³")};
        QTest::newRow("recall 10") << "fact^^recall slice 10^^" << QList<MarkupPiece>{markdown("fact10")};
        QTest::newRow("recall 0") << "^^recall slice 0^^" << QList<MarkupPiece>{markdown("0")};
        QTest::newRow("recall capital R unchanged")
            << "fact^^Recall slice 3^^" << QList<MarkupPiece>{markdown("fact^^Recall slice 3^^")};
        // The trimming has to come after the status block is removed: the space before the block
        // is at the end of the text only once the block is gone.
        QTest::newRow("status block stripped and trimmed")
            << "  Hello <statusBar><hp>3</hp></statusBar>\n\n"
            << QList<MarkupPiece>{markdown("Hello")};
        QTest::newRow("status block inside think stays in the think text")
            << "<think><statusBar>x</statusBar></think>"
            << QList<MarkupPiece>{think("<statusBar>x</statusBar>", false)};
        // Contradicting tag positions: shown as the text it is.
        QTest::newRow("closing think before opening")
            << "a</think>b<think>c" << QList<MarkupPiece>{markdown("a</think>b<think>c")};
        // The block's outer tags match, so the text is cut around it, but its summary tags are in
        // the wrong order. It therefore stays raw Markdown, as a piece of its own that isn't
        // joined with its neighbours.
        QTest::newRow("closing summary before opening")
            << "x<details>p</summary>S<summary>q</details>y"
            << QList<MarkupPiece>{markdown("x"),
                                  markdown("<details>p</summary>S<summary>q</details>"),
                                  markdown("y")};
    }

    void split()
    {
        QFETCH(QString, text);
        QFETCH(QList<MarkupPiece>, expected);
        const QList<MarkupPiece> pieces = MessageMarkup::split(text);
        QCOMPARE(describe(pieces), describe(expected));
    }

    // The repair appends a line break and a closing tag for each opening tag left unclosed, and
    // leaves a balanced text as it is.
    void repair_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("balanced") << "<details>a</details>" << "<details>a</details>";
        QTest::newRow("two missing")
            << "<details><details>a" << "<details><details>a\n</details>\n</details>";
        // One opening and one closing tag, yet a repair is needed: a closing tag can't close a
        // block that opens after it. Comparing the two counts would miss this.
        QTest::newRow("closing tag before the opening one")
            << "</details><details>x" << "</details><details>x\n</details>";
        QTest::newRow("no tags") << "plain" << "plain";
        QTest::newRow("enough closing tags, all before the last opening one")
            << "</details></details><details>x" << "</details></details><details>x\n</details>";
        QTest::newRow("one missing after a closed block")
            << "<details>a</details><details>b" << "<details>a</details><details>b\n</details>";
        // The only whole opening tag is the last one. The closing tag stands before it, so exactly
        // one is added.
        QTest::newRow("tags apart from lookalikes")
            << "<detail><details </details><details>" << "<detail><details </details><details>\n</details>";
    }

    void repair()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(MessageMarkup::fixIncompleteDetailsTags(text), expected);
    }

    // Both offsets point at the "<" of a tag, and -1 means no match. An opening tag is 9
    // characters and a closing one 10, so in the "nested" row the inner block closes at 9 + 9 = 18
    // and the outer one at 18 + 10 = 28.
    void matchingEnd_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("open");
        QTest::addColumn<int>("expected");
        QTest::newRow("simple") << "<details>a</details>" << 0 << 10;
        QTest::newRow("nested") << "<details><details></details></details>" << 0 << 28;
        QTest::newRow("inner") << "<details><details></details></details>" << 9 << 18;
        QTest::newRow("unmatched") << "<details><details></details>" << 0 << -1;
        QTest::newRow("after a stray closing tag") << "</details><details>a</details>" << 10 << 20;
        // The opening tag reaches the end of the text, so the search has nothing left to read and
        // must still return -1.
        QTest::newRow("opening tag at the end") << "a<details>" << 1 << -1;
    }

    void matchingEnd()
    {
        QFETCH(QString, text);
        QFETCH(int, open);
        QFETCH(int, expected);
        QCOMPARE(MessageMarkup::findMatchingDetailsEnd(text, open), qsizetype(expected));
    }

    // 400 KB of opening tags with no closing one, as a streamed reply may end: one block that
    // holds all the others, each closed by the repair.
    void manyUnclosedDetails()
    {
        // 409600 / 9 gives 45511 tags. The outermost becomes the piece itself, so its body holds
        // the other 45510 with their added closing tags.
        const int n = 400 * 1024 / 9;
        const QString text = QStringLiteral("<details>").repeated(n);
        const QList<MarkupPiece> pieces = MessageMarkup::split(text);
        // A failed comparison leaves the test at once, which keeps the index below within the
        // list.
        QCOMPARE(pieces.size(), 1);
        QCOMPARE(pieces[0].kind, Kind::Details);
        QCOMPARE(pieces[0].text.count(QStringLiteral("<details>")), n - 1);
        QCOMPARE(pieces[0].text.count(QStringLiteral("</details>")), n - 1);
    }

    // Splitting a long streaming reply stays linear: a big text with many tags splits at once.
    void longTextSplits()
    {
        // The thought is left open, so the first details block cuts it off and it stays marked as
        // thinking. The 200 blocks after it bring the count to 201.
        QString text = QStringLiteral("<think>") + QString(20000, QLatin1Char('t'));
        for (int i = 0; i < 200; ++i)
            text += QStringLiteral("<details><summary>s</summary>body</details>");
        const QList<MarkupPiece> pieces = MessageMarkup::split(text);
        QCOMPARE(pieces.size(), 201);
        QCOMPARE(pieces.first().kind, Kind::Think);
        QVERIFY(pieces.first().thinking);
    }

    // A text that grows at its end, split again from what was added: whenever that serves, it
    // gives what splitting the whole gives. Texts of every kind of markup, cut anywhere.
    void continuedSplitAgreesWithTheWhole()
    {
        // Whole tags are mixed with fragments such as "^" and "<", so that a marker may also arise
        // where two pieces meet.
        const QStringList pieces = {"Plain words ",
                                    "\n\n",
                                    "\n",
                                    "- item\n",
                                    "```\n",
                                    "<think>",
                                    "</think>",
                                    "<details>",
                                    "</details>",
                                    "<summary>s</summary>",
                                    "<statusBar>",
                                    "</statusBar>",
                                    "^^recall slice 3^^",
                                    "^",
                                    "<LivePage slug=\"a\">",
                                    "{\"k\":1}",
                                    "</LivePage>",
                                    "   ",
                                    "x",
                                    "<"};
        // A fixed seed draws the same cuts on each run, so a failure can be repeated.
        std::mt19937 random(7);
        int served = 0;
        for (QString text : test::pieceTexts(pieces, 3000)) {
            // Half of the texts end in plain text and are cut in it, as a reply mostly streams.
            const bool plainEnd = random() % 2;
            if (plainEnd)
                text += QStringLiteral(" and the plain words after it");
            // The plain ending is 29 characters long and the cut lies 1 to 20 characters before
            // the end, so it falls inside that ending. The other branch may cut anywhere, even at
            // 0 or inside a tag. Both leave at least one character to add, and the remainder needs
            // a text that isn't empty.
            const qsizetype cut = plainEnd ? text.size() - 1 - qsizetype(random() % 20)
                                           : qsizetype(random() % quint32(text.size()));
            const QString previous = text.left(cut);
            const QList<MarkupPiece> before = MessageMarkup::split(previous);
            MessageMarkup::Growth growth = MessageMarkup::growthOf(previous, before);
            const std::optional<QList<MarkupPiece>> continued =
                MessageMarkup::splitContinued(before, previous, text, growth);
            // No value means the earlier pieces can't be continued and the caller has to split the
            // whole text. That is an allowed answer, so it isn't counted as a failure.
            if (!continued)
                continue;
            ++served;
            QVERIFY2(*continued == MessageMarkup::split(text),
                     qPrintable(previous + "|" + text.mid(cut)));
        }
        // Plain text after markup is the common case: it must be served.
        QVERIFY(served > 300);
        const QString thought = QStringLiteral("<think>plan</think>Hello");
        MessageMarkup::Growth growth =
            MessageMarkup::growthOf(thought, MessageMarkup::split(thought));
        QVERIFY(MessageMarkup::splitContinued(MessageMarkup::split(thought), thought,
                                              thought + QStringLiteral(" world"), growth));
    }

    // A text streamed in pieces, split again at each piece from what was added with what the
    // last split kept of it, gives at every step what splitting the whole gives.
    void streamedSplitAgreesWithTheWhole()
    {
        const QStringList pieces = {"Plain words ",
                                    "\n\n",
                                    "```\n",
                                    "<think>",
                                    "</think>",
                                    "<details>",
                                    "</details>",
                                    "<statusBar>",
                                    "</statusBar>",
                                    "<mood>calm</mood>",
                                    "^^recall slice 3^^",
                                    "^^",
                                    "^",
                                    "<LivePage slug=\"a\">",
                                    "{\"k\":1}",
                                    "</LivePage>",
                                    "   ",
                                    "x",
                                    "<"};
        std::mt19937 random(23);
        for (const QString &text : test::pieceTexts(pieces, 400, 29, 24)) {
            // Starts as a stream does, from nothing: the first step already continues the single
            // blank piece of the empty text.
            QList<MarkupPiece> split = MessageMarkup::split(QString());
            MessageMarkup::Growth growth = MessageMarkup::growthOf(QString(), split);
            QString previous;
            for (qsizetype at = 0; at < text.size();) {
                // Takes 1 to 9 characters more, capped at the end of the text, so tags often
                // arrive in parts and the loop surely ends.
                at = std::min(text.size(), at + 1 + qsizetype(random() % 9));
                const QString now = text.left(at);
                std::optional<QList<MarkupPiece>> continued =
                    MessageMarkup::splitContinued(split, previous, now, growth);
                // The growth state is rebuilt only after a full split. After a served step the
                // same object goes into the next call, so splitContinued has to leave it fitting
                // the longer text.
                if (!continued) {
                    continued = MessageMarkup::split(now);
                    growth = MessageMarkup::growthOf(now, *continued);
                }
                QVERIFY2(*continued == MessageMarkup::split(now),
                         qPrintable(previous + QLatin1Char('|') + now.mid(previous.size())));
                // The pieces and the text they came from move on together; the next call needs
                // them to match.
                split = std::move(*continued);
                previous = now;
            }
        }
    }

    // Markup that changes nothing before it is taken in with what was added: a reply of
    // opening tags that nothing closes, of closing tags that close nothing, or of code fences is
    // split again from each piece alone, however long it grows.
    void harmlessMarkupIsTakenIn_data()
    {
        QTest::addColumn<QString>("repeated");
        QTest::newRow("live page tags left open") << "<LivePage slug=\"a\">";
        QTest::newRow("status bar tags left open") << "<statusBar><mood>calm";
        QTest::newRow("closing tags alone") << "</statusBar></LivePage></think> and ";
        QTest::newRow("code fences") << "Next:\n\n```py\nx = 1\n```\n\n";
        QTest::newRow("thoughts") << "<think>a thought<think> and more ";
    }
    void harmlessMarkupIsTakenIn()
    {
        QFETCH(QString, repeated);
        // The first of them is split with the whole text.
        const QString text =
            QStringLiteral("Start. ") + repeated + QStringLiteral("go ") + repeated.repeated(400);
        // "Start. " is 7 characters and "go " is 3, so the first split covers exactly one copy of
        // the repeated markup.
        QString previous = text.left(7 + repeated.size() + 3);
        QList<MarkupPiece> split = MessageMarkup::split(previous);
        MessageMarkup::Growth growth = MessageMarkup::growthOf(previous, split);
        // Steps of 13 share no factor with the 19 characters of the live page tag, so over the
        // many copies the cuts fall at every place within it.
        for (qsizetype at = previous.size() + 13; at <= text.size(); at += 13) {
            const QString now = text.left(at);
            std::optional<QList<MarkupPiece>> continued =
                MessageMarkup::splitContinued(split, previous, now, growth);
            // There is no fall back to a full split here: a single declined step fails the test,
            // and the message shows the last 40 characters.
            QVERIFY2(continued, qPrintable(now.right(40)));
            split = std::move(*continued);
            previous = now;
        }
        // Compared with the split of the text last reached, not of the full one, as the steps may
        // stop up to 12 characters before its end.
        QCOMPARE(split, MessageMarkup::split(previous));
    }
};

VANTI_REGISTER_TEST(TestMarkup)
#include "tst_markup.moc"
