// The text rules of suggested replies: the quoted conversation and the two slots of a reply.
#include "core/chat/ChatSuggestionRules.h"
#include "tests/support/TestMain.h"

#include <QTest>

using namespace vanti;

class TestSuggestionRules : public QObject
{
    Q_OBJECT
private slots:
    // A row's reply is split into lines and the first two lines that aren't blank become the
    // slots; a missing one stays an empty string, so the result always has two entries.
    void slotsFromReply_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("slots");
        // The line of three spaces counts as blank, and "C" is dropped because "A" and "B" have
        // taken both slots.
        QTest::newRow("blank lines skipped") << "\nA\n   \nB\nC" << QStringList{"A", "B"};
        QTest::newRow("one line") << "Only this" << QStringList{"Only this", ""};
        // Blanks only decide whether a line is skipped; a line that is kept keeps its own spaces.
        QTest::newRow("kept untrimmed") << "  left \nright" << QStringList{"  left ", "right"};
        QTest::newRow("spaces only") << "   \n  " << QStringList{"", ""};
        // The block has to go before the lines are split, or "pondering" would land in the first
        // slot.
        QTest::newRow("think only") << "<think>pondering\nmore</think>" << QStringList{"", ""};
        QTest::newRow("think then lines") << "<think>x</think>\nYes\nNo" << QStringList{"Yes", "No"};
        QTest::newRow("partial second line") << "Hello there\nWai" << QStringList{"Hello there", "Wai"};
    }
    void slotsFromReply()
    {
        QFETCH(QString, reply);
        QTEST(ChatSuggestionRules::slotsFromReply(reply), "slots");
    }

    // Ten messages: the last six are quoted, oldest first, each named after its speaker.
    void historyHoldsTheLastSix()
    {
        QList<Record> messages;
        // Even numbers are the user and odd ones the assistant, so the quote starts at m4, spoken
        // by "Ann".
        for (int i = 0; i < 10; ++i)
            messages << Record{{"role", i % 2 ? "assistant" : "user"},
                               {"content", QStringLiteral("m%1").arg(i).toStdString()}};
        // The expected text ends in plain "m9": the think block is taken out of quoted messages
        // too.
        messages[9]["content"] = "<think>hidden</think>m9";
        const QString history = ChatSuggestionRules::chatHistory(messages, QStringLiteral("Ann"),
                                                                 QStringLiteral("Bot"));
        QCOMPARE(history, QStringLiteral("Ann: m4\nBot: m5\nAnn: m6\nBot: m7\nAnn: m8\nBot: m9\n"));
        // With fewer than six messages the quote is simply shorter: one message gives one line.
        QCOMPARE(ChatSuggestionRules::chatHistory(messages.mid(0, 1), QStringLiteral("Ann"),
                                                  QStringLiteral("Bot")),
                 QStringLiteral("Ann: m0\n"));
    }
};

VANTI_REGISTER_TEST(TestSuggestionRules)
#include "tst_suggestionrules.moc"
