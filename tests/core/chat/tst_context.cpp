// The context messages of a chat request, as golden cases: each fixture under
// tests/fixtures/chat/context/ holds a chat's stored state and the role/content list (and the
// reasoning log) that the request must carry, written by hand. Every case is assembled twice,
// from the whole history and from the tail a send reads, with the same expected result.
#include "core/ai/ChatContextDebug.h"
#include "core/chat/ActiveEventSource.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ContextHistoryTail.h"
#include "core/chat/MessageManager.h"
#include "core/moments/MomentsManager.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "tests/core/chat/ContextFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"

using namespace vanti;

namespace {

QList<Record> listOf(const Record &array)
{
    QList<Record> out;
    for (const Record &item : array)
        out.append(item);
    return out;
}

Record logOf(const QStringList &lines)
{
    Record out = Record::array();
    for (const QString &line : lines)
        out.push_back(toStd(line));
    return out;
}

} // namespace

class TestContext : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::LoopbackServer> m_server;

private Q_SLOTS:
    void init()
    {
        test::clearContextState();
        Clock::setFixed(QDateTime(QDate(2024, 5, 1), QTime(13, 5, 9)));
        m_server = std::make_unique<test::LoopbackServer>();
    }
    void cleanup()
    {
        m_server.reset();
        Clock::reset();
    }

    void goldenCases_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("index");
        QStringList names;
        const auto cases = test::contextCases(&names);
        QVERIFY(!cases.isEmpty());
        for (qsizetype i = 0; i < cases.size(); ++i)
            QTest::newRow(qPrintable(names[i])) << cases[i].first << cases[i].second;
    }
    void goldenCases()
    {
        QFETCH(QString, file);
        QFETCH(int, index);
        const Record c = test::contextCase(file, index);
        const Record record = c["record"];
        const QList<Record> messages = listOf(c["history"]);
        const QString expected = json::dumpPretty(c["expected"]);
        const ChatContextSources sources = test::prepareContextCase(c, *m_server);

        QList<Record> history = messages;
        const Record current = history.takeLast();
        QList<Record> tail = ContextHistoryTail::tailOf(
            history, sources.historyCount, int(json::getInt(record, "recent_history_count", 0)));
        tail.append(current);

        const QList<std::pair<const char *, QList<Record>>> inputs{{"whole history", messages},
                                                                   {"tail", tail}};
        for (const auto &[label, input] : inputs) {
            ThinkingLog::clear();
            ChatContextSources run = sources;
            // A cache not warmed by the case starts empty for each run: a load queued by the
            // first run must not decide the second.
            if (!json::getBool(c, "warmEvent"))
                run.activeEvent = std::make_shared<ActiveEventSource>(sources.storage);
            const QList<Record> context =
                test::wait(ChatContextBuilder::getContextMessages(run, record, input));
            const QString got = json::dumpPretty(test::rolesAndContents(context));
            if (got != expected)
                qWarning().noquote() << label << "gave" << got;
            QCOMPARE(got, expected);
            if (c.contains("log"))
                QCOMPARE(json::dumpPretty(logOf(ThinkingLog::logs())), json::dumpPretty(c["log"]));
            QCOMPARE(ChatContextDebug::lastContextMessages().size(), context.size());
        }
        MessageManager::releaseInstance(json::getString(record, "id"));
    }
};

VANTI_REGISTER_TEST(TestContext)
#include "tst_context.moc"
