#pragma once

// The long replies that users met drawn wrong or slowly, as the benchmarks store them. The same
// texts as bench/peers/long_replies_server.py streams in the recipe under a virtual display.

#include <QString>
#include <QStringList>

namespace vanti::bench {

inline const QStringList &natoWords()
{
    static const QStringList words = {
        QStringLiteral("alpha"),   QStringLiteral("bravo"),  QStringLiteral("charlie"),
        QStringLiteral("delta"),   QStringLiteral("echo"),   QStringLiteral("foxtrot"),
        QStringLiteral("golf"),    QStringLiteral("hotel"),  QStringLiteral("india"),
        QStringLiteral("juliett"), QStringLiteral("kilo"),   QStringLiteral("lima"),
        QStringLiteral("mike"),    QStringLiteral("november"), QStringLiteral("oscar"),
        QStringLiteral("papa"),    QStringLiteral("quebec"), QStringLiteral("romeo"),
        QStringLiteral("sierra"),  QStringLiteral("tango"),  QStringLiteral("uniform"),
        QStringLiteral("victor"),  QStringLiteral("whiskey"), QStringLiteral("xray"),
        QStringLiteral("yankee"),  QStringLiteral("zulu")};
    return words;
}

// "Before the code." and a fenced code block of 600 lines (about 30,000 characters) like
// `int value_0457 = compute(457, "papa"); // row 0457`, then "After the code.".
inline QString codeReply()
{
    QString text = QStringLiteral("Before the code.\n\n```cpp\n");
    for (int i = 0; i < 600; ++i)
        text += QStringLiteral("int value_%1 = compute(%2, \"%3\"); // row %1\n")
                    .arg(i, 4, 10, QLatin1Char('0'))
                    .arg(i)
                    .arg(natoWords()[i % 26]);
    return text + QStringLiteral("```\n\nAfter the code.");
}

// "A table:", a Markdown table of 20,124 characters (a header, its rule and 399 rows of 4
// columns), then "After the table.".
inline QString tableReply()
{
    const QString head = QStringLiteral("| row | name | value | note |\n|-----|------|-------|------|\n");
    QStringList rows;
    qsizetype fixed = head.size();
    for (int i = 0; i < 399; ++i) {
        rows << QStringLiteral("| r%1 | %2 | %3 | ")
                    .arg(i, 3, 10, QLatin1Char('0'))
                    .arg(natoWords()[i % 26])
                    .arg(i * 37 % 1000, 4, 10, QLatin1Char('0'));
        fixed += rows.last().size() + 2;
    }
    const qsizetype pad = 20124 - fixed;
    QString table = head;
    for (int i = 0; i < rows.size(); ++i) {
        const qsizetype n = pad / 399 + (i < pad % 399 ? 1 : 0);
        table += rows[i] + QString(QStringLiteral("note") + QString(n, QLatin1Char('x'))).left(n) +
                 QStringLiteral("|\n");
    }
    table.chop(1);
    return QStringLiteral("A table:\n\n") + table + QStringLiteral("\n\nAfter the table.");
}

// One line of `length` characters: words like "november871".
inline QString oneLine(qsizetype length)
{
    QString text;
    for (int i = 0; text.size() < length; ++i)
        text += natoWords()[i % 26] + QString::number(i) + QLatin1Char(' ');
    return text.left(length);
}

// Prose in paragraphs of four sentences, `length` characters, each paragraph tagged.
inline QString prose(qsizetype length, const QString &tag = QStringLiteral("p"))
{
    static const QString sentences[] = {
        QStringLiteral("The night sky over the valley was clear, and every star seemed close "
                       "enough to touch."),
        QStringLiteral("She pointed at the brightest one and said its name twice, as her "
                       "mother had taught her."),
        QStringLiteral("Down by the mill the river ran on, slow and dark, carrying leaves from "
                       "the far hills."),
        QStringLiteral("Nobody on the road that evening noticed the lantern burning in the "
                       "upper window."),
    };
    QString text;
    for (int n = 0; text.size() < length; ++n) {
        if (n > 0)
            text += QStringLiteral("\n\n");
        text += QStringLiteral("[%1 %2]").arg(tag).arg(n, 4, 10, QLatin1Char('0'));
        for (int k = 0; k < 4; ++k)
            text += QLatin1Char(' ') + sentences[(n + k) % 4];
    }
    return text.left(length);
}

// A 1 MB reply: "Intro.", a details block of prose, "After details.".
inline QString detailsReply()
{
    return QStringLiteral("Intro.\n\n<details><summary>The long part</summary>\n\n") +
           prose(1024 * 1024, QStringLiteral("d")) +
           QStringLiteral("\n\n</details>\n\nAfter details.");
}

// A 1 MB reply: a think block of prose, then the answer.
inline QString thinkReply()
{
    return QStringLiteral("<think>\n") + prose(1024 * 1024, QStringLiteral("t")) +
           QStringLiteral("\n</think>\n\nAfter thinking: the answer is forty-two.");
}

} // namespace vanti::bench
