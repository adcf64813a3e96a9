/*
 * Converts small HTML pages with HtmlToMarkdown and checks the Markdown mainly by reading it back:
 * test::readMarkdownBlocks() turns it into a list of blocks, which must equal the blocks of the
 * page. Judging by what a reader sees leaves the converter free in how it writes and escapes.
 * shapes() feeds two tests, one that converts each shape alone and one that joins them all into a
 * single page. A smaller table covers the default style, and only textReadsCleanly() compares the
 * Markdown character by character.
 */
#include "tests/support/MarkdownReading.h"
#include "tests/support/TestMain.h"

#include "core/tools/HtmlToMarkdown.h"

using namespace vanti;

namespace {

// The bytes are read as UTF-8, which the CJK shapes need. Without a second argument the main
// content style is used; false selects the converter's default style.
QString convert(const QByteArray &html, bool mainContent = true)
{
    return HtmlToMarkdown::convert(QString::fromUtf8(html),
                                   mainContent ? HtmlToMarkdown::mainContentStyle()
                                               : HtmlToMarkdown::defaultStyle());
}

// One page fragment and what a reader should find in it. A block is written as its path and its
// text: "ol>li>code: make" is a code block in an item of a numbered list, and "ol3" is a list that
// starts at 3. A table row is one block, with its cells joined by " | ", so a short row ends in an
// empty cell, as in "table>td: 1 | ".
struct Shape
{
    // Becomes the label of the data row, so it should differ from the other names for a failure to
    // be traced to its shape.
    const char *name;
    QByteArray html;
    // In page order. One shape may give several blocks: two line breaks in a row split a paragraph
    // into two.
    QStringList blocks;
};

// Pages and the blocks a reader sees in them: their kinds (inside their quotes, lists and
// tables) and texts, spans as tags (tests/support/MarkdownReading.h).
const QList<Shape> &shapes()
{
    // Built at the first call and kept, so the returned reference stays valid. Some expectations
    // differ from the HTML on purpose, where Markdown cannot say the same thing. In
    // foo<em>(bar)</em>baz the marks would not be read as emphasis, so plain text is expected. Two
    // code spans side by side come back as one, a and `b as a`b. In a table cell a pipe ends a
    // code span: a|b in code is expected as code a, a plain pipe and code b.
    static const QList<Shape> all = {
        // Code blocks: the page's text byte for byte, whatever it holds.
        {"fence inside code", "<pre>a\n```\nb</pre>", {"code: a\n```\nb"}},
        {"long fences inside code", "<pre>````\n``````x\n```</pre>",
         {"code: ````\n``````x\n```"}},
        {"tildes inside code", "<pre>~~~\nx\n~~~</pre>", {"code: ~~~\nx\n~~~"}},
        {"markup inside code",
         "<pre>$ <b>make   install</b>\n<a href=\"x\">link</a> [y](z) *not* <i>_em_</i></pre>",
         {"code: $ make   install\nlink [y](z) *not* _em_"}},
        {"blanks kept in code", "<pre>def f():  \n    return 1   \n  \n\n  x\ty\t</pre>",
         {"code: def f():  \n    return 1   \n  \n\n  x\ty\t"}},
        {"entities inside code", "<pre>&lt;b&gt; &amp;amp;</pre>", {"code: <b> &amp;"}},
        {"line breaks inside code", "<pre>a<br>b</pre>", {"code: a\nb"}},
        {"code in a list item",
         "<ol><li>run:<pre>make\n```\n  x  </pre></li><li>done</li></ol>",
         {"ol>li>p: run:", "ol>li>code: make\n```\n  x  ", "ol>li>p: done"}},
        {"code in a quote", "<blockquote><pre>a\n\n  b</pre></blockquote>",
         {"quote>code: a\n\n  b"}},
        // Inline code.
        {"backtick inside code", "<p><code>a`b</code></p>", {"p: <code>a`b</code>"}},
        {"code starting with a backtick", "<p>x <code>`a</code> y</p>",
         {"p: x <code>`a</code> y"}},
        {"backticks only", "<p><code>``</code> and <code>`</code></p>",
         {"p: <code>``</code> and <code>`</code>"}},
        {"markup inside inline code", "<p><code>f(<b>x</b>,  <i>*y</i>)</code></p>",
         {"p: <code>f(x, *y)</code>"}},
        {"code right after code",
         "<p><code>'&lt;!-</code><code>-'</code> and <code>a</code><code>`b</code></p>"
         "<table><tr><th><code>x|</code><code>y</code></th></tr></table>",
         {"p: <code>'<!--'</code> and <code>a`b</code>", "table>th: <code>x</code>|<code>y</code>"}},
        {"brackets after a less-than sign",
         "<p>project &lt;<a href=\"https://x.example\">https://x.example</a>&gt; and &lt;[a]</p>",
         {"p: project <<a href=\"https://x.example\">https://x.example</a>> and <[a]"}},
        {"code spanning spaces", "<p>a<code> b </code>c</p>", {"p: a <code>b</code> c"}},
        // Tables.
        {"table", "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>",
         {"table>th: a | b", "table>td: 1 | 2"}},
        {"header-less table",
         "<table><tr><td>1</td><td>2</td></tr><tr><td>3</td><td>4</td></tr></table>",
         {"table>td: 1 | 2", "table>td: 3 | 4"}},
        {"head of cells, pipes and short rows",
         "<table><thead><tr><td>x|y</td><td><code>a|b</code></td></tr></thead>"
         "<tbody><tr><td>1</td></tr></tbody></table>",
         {"table>th: x|y | <code>a</code>|<code>b</code>", "table>td: 1 | "}},
        {"spanned columns",
         "<table><tr><th colspan=2>wide</th></tr><tr><td>a</td><td>b</td></tr></table>",
         {"table>th: wide | ", "table>td: a | b"}},
        {"caption and blocks in cells",
         "<table><caption>Cap</caption><tr><th>a</th></tr>"
         "<tr><td><p>x</p><p>y</p></td></tr></table>",
         {"p: Cap", "table>th: a", "table>td: x y"}},
        {"code block in a cell",
         "<table><tr><th>c</th></tr><tr><td><pre>a|b\nc</pre></td></tr></table>",
         {"table>th: c", "table>td: <code>a</code>|<code>b c</code>"}},
        {"link with a pipe in a cell",
         "<table><tr><th><a href=\"/a|b\">x|y</a></th></tr></table>",
         {"table>th: <a href=\"/a|b\">x|y</a>"}},
        {"table in a list item",
         "<ul><li><table><tr><th>h</th></tr><tr><td>v</td></tr></table></li></ul>",
         {"ul>li>table>th: h", "ul>li>table>td: v"}},
        {"text after a table", "<table><tr><td>1</td></tr></table>more",
         {"table>td: 1", "p: more"}},
        // Characters that would start markup where they stand.
        {"emphasis characters",
         "<p>2*3*4 and _snake_case_ and snake_case and a * b and foo_ and *</p>",
         {"p: 2*3*4 and _snake_case_ and snake_case and a * b and foo_ and *"}},
        {"brackets", "<p>[x] and a [link](not) here and [a]: /url and ![img](x)</p>",
         {"p: [x] and a [link](not) here and [a]: /url and ![img](x)"}},
        {"starts of blocks",
         "<p># not a heading</p><p>- not an item</p><p>+ plus</p><p>* star</p>"
         "<p>1. one</p><p>2) two</p><p>2024.</p><p>&gt; not a quote</p><p>~~~ tildes</p>"
         "<p>```</p>",
         {"p: # not a heading", "p: - not an item", "p: + plus", "p: * star", "p: 1. one",
          "p: 2) two", "p: 2024.", "p: > not a quote", "p: ~~~ tildes", "p: ```"}},
        {"starts of lines", "<p>a<br># b<br>- c<br>1. d<br>===<br>---<br>&gt; e</p>",
         {"p: a\n# b\n- c\n1. d\n===\n---\n> e"}},
        {"rules", "<p>***</p><p>___</p><p>- - -</p><p>===</p>",
         {"p: ***", "p: ___", "p: - - -", "p: ==="}},
        {"entities", "<p>&amp;amp; &amp;#123; &amp;#x41; &copy; AT&amp;T</p>",
         {"p: &amp; &#123; &#x41; \u00a9 AT&T"}},
        {"tags as text", "<p>&lt;b&gt;not bold&lt;/b&gt; a &lt; b &lt;!-- c --&gt;</p>",
         {"p: <b>not bold</b> a < b <!-- c -->"}},
        {"backslashes", "<p>C:\\path\\*x and a\\ b and \\\\ and end\\</p>",
         {"p: C:\\path\\*x and a\\ b and \\\\ and end\\"}},
        {"tildes", "<p>~x~ and ~~y~~ and ~/home</p>", {"p: ~x~ and ~~y~~ and ~/home"}},
        {"pipes outside tables", "<p>a | b</p>", {"p: a | b"}},
        {"exclamation before a link", "<p>Wow!<a href=\"u\">link</a></p>",
         {"p: Wow!<a href=\"u\">link</a>"}},
        {"bracket before parentheses apart", "<p>[a]<span>(b)</span></p>", {"p: [a](b)"}},
        {"task boxes", "<ul><li>[x] done</li><li>[ ] open</li></ul>",
         {"ul>li>p: [x] done", "ul>li>p: [ ] open"}},
        {"CJK", "<p>中文*强调*文字\u3000全角空格，标点。</p><p>中文<em>强调</em>文字</p><h2>标题</h2>",
         {"p: 中文*强调*文字\u3000全角空格，标点。", "p: 中文<em>强调</em>文字", "h2: 标题"}},
        // Emphasis: where a reader would not read the marks as emphasis, the text stays.
        {"emphasis", "<p>a <em>b</em> <strong>c</strong> <b><i>d</i> e</b></p>",
         {"p: a <em>b</em> <strong>c</strong> <strong><em>d</em> e</strong>"}},
        {"spaces at emphasis' ends", "<p>word<b> bold </b>word a<em> b</em>c</p>",
         {"p: word <strong>bold</strong> word a <em>b</em>c"}},
        {"emphasis a reader would not open or close",
         "<p>foo<em>(bar)</em>baz <b>Note:</b>Text <em>a</em><em>b</em></p>",
         {"p: foo(bar)baz Note:Text a<em>b</em>"}},
        {"emphasis inside itself", "<p><em><em>x</em></em> <b><b>y</b></b></p>",
         {"p: <em>x</em> <strong>y</strong>"}},
        {"stars inside emphasis", "<p><em>*a*</em> <b>2*3</b></p>",
         {"p: <em>*a*</em> <strong>2*3</strong>"}},
        // Headings.
        {"headings holding code",
         "<h2><code>x</code> and <code>y`z</code></h2><h3>C #</h3><h4>C#</h4><h5>#</h5>",
         {"h2: <code>x</code> and <code>y`z</code>", "h3: C #", "h4: C#", "h5: #"}},
        {"links without an address",
         "<ul><li><a href=\"\">6. Expressions</a></li></ul><p><a href=\"javascript:f()\"># not</a></p>",
         {"ul>li>p: 6. Expressions", "p: # not"}},
        {"heading in a link", "<a href=\"/t\"><h3>Title</h3></a>",
         {"p: <a href=\"/t\">Title</a>"}},
        // Links and images.
        {"links with brackets and parentheses",
         "<p><a href=\"https://en.example/wiki/Foo_(bar)\">Foo [bar] (baz)</a> "
         "<a href=\"/a b\">space</a> <a href=\"/x)(y\">odd</a> <a href=\"/p\\*q\">slash</a></p>",
         {"p: <a href=\"https://en.example/wiki/Foo_(bar)\">Foo [bar] (baz)</a> "
          "<a href=\"/a b\">space</a> <a href=\"/x)(y\">odd</a> <a href=\"/p\\*q\">slash</a>"}},
        {"link holding code", "<p>see <a href=\"u\"><code>os.path</code> module</a>.</p>",
         {"p: see <a href=\"u\"><code>os.path</code> module</a>."}},
        {"images", "<p><img src=\"a b.png\" alt=\"x [y]\"> <img src=\"p.png\"></p>",
         {"p: <img src=\"a b.png\" alt=\"x [y]\"> <img src=\"p.png\" alt=\"\">"}},
        // Lists and quotes.
        {"paragraphs in list items", "<ul><li><p>one</p></li><li><p>two</p></li></ul>",
         {"ul>li>p: one", "ul>li>p: two"}},
        {"nested lists",
         "<ul><li>a<ul><li>b<ol><li>c</li><li>d</li></ol></li></ul></li><li>e</li></ul>",
         {"ul>li>p: a", "ul>li>ul>li>p: b", "ul>li>ul>li>ol>li>p: c", "ul>li>ul>li>ol>li>p: d",
          "ul>li>p: e"}},
        {"list inside a list", "<ul><li>a</li><ul><li>b</li></ul></ul>",
         {"ul>li>p: a", "ul>li>ul>li>p: b"}},
        {"numbers from the page",
         "<ol start=\"3\"><li>x</li><li>y<ol start=\"7\"><li>z</li></ol></li></ol>",
         {"ol3>li>p: x", "ol3>li>p: y", "ol3>li>ol7>li>p: z"}},
        {"blocks in a list item", "<ul><li><p>a</p><p>b</p></li><li><h3>T</h3>c</li></ul>",
         {"ul>li>p: a", "ul>li>p: b", "ul>li>h3: T", "ul>li>p: c"}},
        {"item text that starts a block", "<ul><li>1. not nested</li><li>- not either</li></ul>",
         {"ul>li>p: 1. not nested", "ul>li>p: - not either"}},
        {"rule in a list item", "<ul><li><hr></li></ul>", {"ul>li>hr"}},
        {"quotes", "<blockquote><p>a</p><p>b</p><ul><li>c</li></ul></blockquote><p>after</p>",
         {"quote>p: a", "quote>p: b", "quote>ul>li>p: c", "p: after"}},
        {"quote in a list item", "<ul><li>x<blockquote>q</blockquote></li><li>y</li></ul>",
         {"ul>li>p: x", "ul>li>quote>p: q", "ul>li>p: y"}},
        {"nested quotes", "<blockquote>a<blockquote>b</blockquote>c</blockquote>",
         {"quote>p: a", "quote>quote>p: b", "quote>p: c"}},
        // Line breaks.
        {"line break", "<p>line one<br>line two</p>", {"p: line one\nline two"}},
        {"two line breaks", "<p>a<br><br>b</p>", {"p: a", "p: b"}},
    };
    // A shape added above is converted three times: alone in the main content style by
    // readsAsThePage(), then as part of the joined page in both styles. Its text must therefore
    // hold up next to its neighbours and under the default style too.
    return all;
}

} // namespace

// The web page tool hands the model Markdown: read back as CommonMark with GFM tables, it is
// the page, block by block.
class TestPageMarkdown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The program is static state of HtmlToMarkdown, so it is set before each row and not taken
    // for granted. The path comes from the environment; qEnvironmentVariable() gives an empty
    // string where the variable is not set.
    void init() { HtmlToMarkdown::setProgram(qEnvironmentVariable("VANTI_TEST_PAGE_CONVERT")); }
    void cleanup() { test::resetGlobals(); }

    void readsAsThePage_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QStringList>("blocks");
        for (const Shape &shape : shapes())
            QTest::newRow(shape.name) << shape.html << shape.blocks;
    }
    // Whole lists are compared, so an extra block, a missing one or a changed order fails as
    // surely as a wrong text does.
    void readsAsThePage()
    {
        QFETCH(QByteArray, html);
        QFETCH(QStringList, blocks);
        const QString markdown = convert(html);
        QCOMPARE(test::readMarkdownBlocks(markdown), blocks);
    }

    // All the shapes on one page: each beside the others, the text a reader sees is the page's.
    void aPageOfAllShapesReadsAsItsText()
    {
        QByteArray page = "<!doctype html><html><head><title>t</title></head><body>";
        // The fragments are joined with nothing between them, so lists, code blocks and tables
        // follow each other directly. That is where one block could run into the next, which a
        // shape on its own cannot show.
        for (const Shape &shape : shapes())
            page += shape.html;
        page += "</body></html>";
        // Both styles must pass, since they write code, emphasis and bullets differently and so
        // meet different clashes between neighbours.
        for (const bool mainContent : {true, false}) {
            const QString markdown = convert(page, mainContent);
            // The expected text is taken from the HTML itself and not from the shapes' blocks.
            // Whitespace is removed on both sides, so this compares the characters and their order
            // only; spacing and kinds of blocks are checked by readsAsThePage().
            QCOMPARE(test::withoutWhitespace(test::readMarkdownText(markdown)),
                     test::withoutWhitespace(test::pageText(page)));
        }
    }

    // The converter's default style (indented code, "_" emphasis, "*" bullets): code that
    // indentation cannot hold as it is, or that would join the block above, is fenced.
    void defaultStyleReadsAsThePage_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QStringList>("blocks");
        // The plain case: a blank line inside the code, and the deeper indentation of its last
        // line, must both come through.
        QTest::newRow("code") << QByteArray("<p>t</p><pre>a\n\n  b</pre>")
                              << QStringList{"p: t", "code: a\n\n  b"};
        // In CommonMark, indented text that follows a list is read as part of the last item, so
        // this code would lose its own block if it were only indented.
        QTest::newRow("code after a list")
            << QByteArray("<ul><li>a</li></ul><pre>code</pre>")
            << QStringList{"ul>li>p: a", "code: code"};
        // Two indented code blocks with only blank lines between them are a single block in
        // CommonMark; the page has two.
        QTest::newRow("code after code") << QByteArray("<pre>one</pre><pre>two</pre>")
                                         << QStringList{"code: one", "code: two"};
        // CommonMark drops blank lines at the start and end of indented code, so the first and
        // last lines here, which hold only spaces, would be lost.
        QTest::newRow("code starting and ending with blank lines")
            << QByteArray("<pre>  \nx\n   </pre>") << QStringList{"code:   \nx\n   "};
        // The code has to stay inside the item: the path is ul>li>code and not a code block after
        // the list.
        QTest::newRow("code in a list item") << QByteArray("<ul><li>a<pre>b</pre></li></ul>")
                                             << QStringList{"ul>li>p: a", "ul>li>code: b"};
        // "_" does not open or close emphasis between letters, so un_like_ly would show its
        // underscores to the reader. The emphasis is given up there and the text kept, while
        // emphasis around a whole word stays, even when the word holds underscores itself.
        QTest::newRow("emphasis inside words")
            << QByteArray("<p>un<em>like</em>ly <em>snake_case</em> <i>a</i></p>")
            << QStringList{"p: unlikely <em>snake_case</em> <em>a</em>"};
        // "*" is the bullet here, so item text starting with "* " would open a nested list if
        // written as it is. A rule made of the same character would merge with the bullet, since
        // "* * * *" is one rule across the line.
        QTest::newRow("bullets") << QByteArray("<ul><li>* a</li><li><hr></li></ul>")
                                 << QStringList{"ul>li>p: * a", "ul>li>hr"};
    }
    void defaultStyleReadsAsThePage()
    {
        QFETCH(QByteArray, html);
        QFETCH(QStringList, blocks);
        // The argument false selects the default style; otherwise this is the check of
        // readsAsThePage().
        QCOMPARE(test::readMarkdownBlocks(convert(html, false)), blocks);
    }

    // Escapes only where a character would start markup: the text reads as the page's.
    void textReadsCleanly_data()
    {
        // These rows fix the exact output. In the C++ strings each "\\" is one backslash in the
        // Markdown.
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QString>("markdown");
        // Without the backslashes the 3 would be read as emphasis, since "*" works inside words.
        QTest::newRow("products") << QByteArray("<p>2*3*4</p>") << "2\\*3\\*4";
        // Only the outer underscores are escaped. Those between letters cannot open or close
        // emphasis, so snake_case stays as it is.
        QTest::newRow("names") << QByteArray("<p>_snake_case_ and snake_case</p>")
                               << "\\_snake_case\\_ and snake_case";
        // With no address after them and no definition for them, the brackets make no link and
        // need no escape.
        QTest::newRow("brackets") << QByteArray("<p>[x] and x[0]</p>") << "[x] and x[0]";
        // "*" between spaces opens nothing, and "#", "1." and "2)" start a block only at the start
        // of a line. Only the tilde standing directly before a character is escaped.
        QTest::newRow("plain punctuation")
            << QByteArray("<p>a * b, C++, 50% (see #3), a - b, e.g. 1. or 2) ~5</p>")
            << "a * b, C++, 50% (see #3), a - b, e.g. 1. or 2) \\~5";
        // The paragraph inside the item adds no blank line; the item is written like one of bare
        // text.
        QTest::newRow("item of a paragraph") << QByteArray("<ul><li><p>text</p></li></ul>")
                                             << "- text";
        // An item holding a paragraph and one holding bare text still give one list without a
        // blank line between the items.
        QTest::newRow("items") << QByteArray("<ul><li><p>a</p></li><li>b</li></ul>")
                               << "- a\n- b";
        // At the start of a line "# " would make a heading; compare "#3" in the punctuation row,
        // which stays bare.
        QTest::newRow("heading start") << QByteArray("<p># x</p>") << "\\# x";
        // The dot is escaped and not the digit, because a backslash in Markdown works only before
        // punctuation.
        QTest::newRow("number start") << QByteArray("<p>1. x</p>") << "1\\. x";
        QTest::newRow("table")
            << QByteArray("<table><tr><th>a</th><th>b</th></tr>"
                          "<tr><td>1</td><td>2</td></tr></table>")
            << "| a | b |\n| --- | --- |\n| 1 | 2 |";
        // A GFM table must have a header row, so an empty one is written above the page's first
        // row. The first row is not made the header, which would change what the page says.
        QTest::newRow("header-less table")
            << QByteArray("<table><tr><td>1</td><td>2</td></tr></table>")
            << "|  |  |\n| --- | --- |\n| 1 | 2 |";
        // The fence must be longer than any run of backticks in the code, or that run would close
        // it: three inside, so four outside.
        QTest::newRow("fence") << QByteArray("<pre>a\n```</pre>") << "````\na\n```\n````";
        // (md4c reads a tab that starts a code line as spaces; the Markdown keeps it.)
        QTest::newRow("tabs in code") << QByteArray("<pre>\tx\t\n \ty</pre>")
                                      << "```\n\tx\t\n \ty\n```";
        // Outside a list "[x]" is ordinary text and gets no escape.
        QTest::newRow("task box outside a list") << QByteArray("<p>[x] done</p>") << "[x] done";
        // At the start of a list item GFM reads "[x] " as a task box. Escaping the opening bracket
        // is enough to prevent that, so the closing one stays bare.
        QTest::newRow("task box in a list")
            << QByteArray("<ul><li>[x] done</li></ul>") << "- \\[x] done";
    }
    void textReadsCleanly()
    {
        QFETCH(QByteArray, html);
        QFETCH(QString, markdown);
        QCOMPARE(convert(html), markdown);
    }
};

// As the Q_OBJECT class is defined in this .cpp file, its generated .moc file has to be included
// after it.
VANTI_REGISTER_TEST(TestPageMarkdown)
#include "tst_pagemarkdown.moc"
