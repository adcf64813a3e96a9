#include "tests/support/ChildProcesses.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/Waits.h"

#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/tools/HtmlToMarkdown.h"
#include "core/tools/ToolService.h"
#include "core/tools/ToolSettings.h"

#include <QFile>
#include <QScopeGuard>
#include <QThread>
#include <atomic>

using namespace vanti;
using test::LoopbackServer;

// The app's side of the page converter: the program it starts per page may crash, end its reply
// short, reply in another format, write past its bound or never end (a broken or mismatched
// installation, a fault in the parser). Stand-in programs do each; every time the web page tool
// says why in the user's language, and no program is left behind.
class TestPageConverter : public QObject
{
    Q_OBJECT

    std::unique_ptr<PreferenceStore> m_prefs;
    QTemporaryDir m_dir;

    // A shell script as the converter: it gets the page on its standard input and an empty
    // environment, as the converter does (and leaves no core file where it crashes).
    QString standIn(const QByteArray &name, const QByteArray &body)
    {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write("#!/bin/sh\nulimit -c 0\n" + body + "\n") < 0)
            qFatal("cannot write %s", qPrintable(path));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // A reply's header as the stand-in's printf writes it: magic, outcome, three figures, the
    // Markdown's length (little-endian bytes as octal escapes).
    static QByteArray header(const char *magic, int outcome, quint32 length)
    {
        QByteArray out = magic;
        out += "\\" + QByteArray::number(outcome, 8);
        out += QByteArray("\\0").repeated(24);
        for (int i = 0; i < 4; ++i)
            out += "\\" + QByteArray::number((length >> (8 * i)) & 0xFF, 8);
        return out;
    }

    Record scrape(const QString &url, int timeoutSeconds = 15)
    {
        auto tool = ToolService::instance().createWebScrapingTool();
        const QString text =
            test::wait(tool.handler(Record{{"url", toStd(url)}, {"timeout", timeoutSeconds}}));
        auto reply = json::tryParse(text);
        if (!reply)
            qFatal("not JSON: %s", qPrintable(text));
        return *reply;
    }

private Q_SLOTS:
    void init()
    {
        m_prefs = std::make_unique<PreferenceStore>(m_dir.filePath(QStringLiteral("prefs.json")));
        PreferenceStore::setInstance(m_prefs.get());
        m_prefs->setBoolLater(toolsettings::allowLocalAddressesKey, true); // the test server
    }
    void cleanup()
    {
        HtmlToMarkdown::setProgram(qEnvironmentVariable("VANTI_TEST_PAGE_CONVERT"));
        HtmlToMarkdown::setDefaultLimits(HtmlToMarkdown::Limits{});
        test::resetGlobals();
        m_prefs.reset();
        QCOMPARE(test::childProcessIds(), QStringList());
    }

    // The stand-in is what the app takes for its converter: a whole reply from it is the page.
    void aWholeReplyIsThePage()
    {
        HtmlToMarkdown::setProgram(
            standIn("whole", "cat > /dev/null; printf '" + header("VPC1", 0, 5) + "hello'"));
        QCOMPARE(HtmlToMarkdown::convert(QStringLiteral("<p>x</p>"),
                                         HtmlToMarkdown::mainContentStyle()),
                 QStringLiteral("hello"));
    }

    void aFaultyConverterIsReportedAndEnded_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<qint64>("maxOutputChars");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        const qint64 defaults = HtmlToMarkdown::Limits{}.maxOutputChars;
        const QString unparsed = QStringLiteral("The page could not be parsed");
        const QString unparsedZh = QStringLiteral("无法解析网页");
        QTest::newRow("crashes") << QByteArray("kill -SEGV $$") << defaults << unparsed
                                 << unparsedZh;
        QTest::newRow("crashes after a whole reply")
            << "printf '" + header("VPC1", 0, 2) + "ok'; kill -ABRT $$" << defaults << unparsed
            << unparsedZh;
        QTest::newRow("ends with a failure after a whole reply")
            << "printf '" + header("VPC1", 0, 2) + "ok'; exit 3" << defaults << unparsed
            << unparsedZh;
        QTest::newRow("ends its reply short")
            << "printf '" + header("VPC1", 0, 100) + "only ten.'" << defaults << unparsed
            << unparsedZh;
        QTest::newRow("ends inside the header") << QByteArray("printf 'VPC1'") << defaults
                                                << unparsed << unparsedZh;
        QTest::newRow("says nothing") << QByteArray("exit 0") << defaults << unparsed
                                      << unparsedZh;
        QTest::newRow("another format's header")
            << "printf '" + header("VPC2", 0, 2) + "ok'" << defaults << unparsed << unparsedZh;
        QTest::newRow("HTML instead of a reply")
            << QByteArray("printf '<html><body>error</body></html>'") << defaults << unparsed
            << unparsedZh;
        QTest::newRow("an outcome it does not know")
            << "printf '" + header("VPC1", 9, 0) + "'" << defaults << unparsed << unparsedZh;
        // It writes until the app stops reading: three bytes per character it may write, and
        // the header, are all the app reads.
        QTest::newRow("writes past the bound")
            << "printf '" + header("VPC1", 0, 100000) +
                   "'; while :; do printf 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'; done"
            << qint64(1000) << unparsed << unparsedZh;
        QTest::newRow("a reply past the bound")
            << "printf '" + header("VPC1", 0, 4000) + "'; i=0; while [ $i -lt 100 ]; do printf "
                                                      "'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx';"
                                                      " i=$((i+1)); done"
            << qint64(1000) << unparsed << unparsedZh;
        // The kernel ends the converter so when it has used its processor time.
        QTest::newRow("ended by its time bound")
            << QByteArray("kill -XCPU $$") << defaults
            << "The page is too complex: converting it takes more than 3 s of processor time"
            << "网页结构过于复杂，转换所需处理器时间超过 3 秒";
        QTest::newRow("refused by its parse memory")
            << "printf '" + header("VPC1", 1, 0) + "'" << defaults
            << "The page is too complex: parsing it needs more than 160 MB of memory"
            << "网页结构过于复杂，解析所需内存超过 160 MB";
    }
    void aFaultyConverterIsReportedAndEnded()
    {
        QFETCH(QByteArray, script);
        QFETCH(qint64, maxOutputChars);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        HtmlToMarkdown::setProgram(standIn("converter", script));
        HtmlToMarkdown::Limits limits;
        limits.maxOutputChars = maxOutputChars;
        HtmlToMarkdown::setDefaultLimits(limits);
        LoopbackServer server;
        server.route("GET", "/", test::ScriptedReply::text("<p>text</p>", 200,
                                                           "text/html; charset=utf-8"));
        for (const bool inChinese : {false, true}) {
            T::setChinese(inChinese);
            const Record reply = scrape(server.url(QStringLiteral("/")));
            QCOMPARE(reply["success"], Record(false));
            QCOMPARE(json::getString(reply, "error"),
                     inChinese ? QStringLiteral("网页抓取失败: ") + chinese
                               : QStringLiteral("Web scraping failed: ") + english);
            // The converter is reaped before the tool replies.
            QCOMPARE(test::childProcessIds(), QStringList());
        }
    }

    // A converter that never ends holds up nothing: the tool replies at its time-out, and the
    // conversion it gave up ends the program.
    void aConverterThatNeverEndsIsEndedAtTheTimeOut_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("sleeps") << QByteArray("exec /bin/sleep 3600");
        QTest::newRow("replies and stays")
            << "printf '" + header("VPC1", 0, 2) + "ok'; exec /bin/sleep 3600";
        QTest::newRow("closes its output and stays")
            << QByteArray("exec 1>&-; exec /bin/sleep 3600");
    }
    void aConverterThatNeverEndsIsEndedAtTheTimeOut()
    {
        QFETCH(QByteArray, script);
        HtmlToMarkdown::setProgram(standIn("converter", script));
        LoopbackServer server;
        server.route("GET", "/", test::ScriptedReply::text("<p>text</p>", 200,
                                                           "text/html; charset=utf-8"));
        for (const bool inChinese : {false, true}) {
            T::setChinese(inChinese);
            // The shortest time-out the tool takes: only a converter that never ends meets it.
            const Record reply = scrape(server.url(QStringLiteral("/")), 5);
            QCOMPARE(json::getString(reply, "error"),
                     inChinese ? QStringLiteral("网页抓取失败: 网页过于复杂，未能在时限内转换")
                               : QStringLiteral("Web scraping failed: The page is too complex to "
                                                "convert within the time-out"));
            QTRY_COMPARE(test::childProcessIds(), QStringList());
        }
    }

    // A conversion's caller may give up at any time: the program is ended and reaped when the
    // call returns, whatever it was doing.
    void cancelEndsAConverterThatNeverEnds()
    {
        HtmlToMarkdown::setProgram(standIn("converter", "exec /bin/sleep 3600"));
        std::atomic<bool> cancel{false};
        std::atomic<int> outcome{-1}; // 0 converted, 1 cancelled, 2 refused
        QThread *worker = QThread::create([&] {
            try {
                HtmlToMarkdown::convert(QStringLiteral("<p>x</p>"),
                                        HtmlToMarkdown::mainContentStyle(), &cancel);
                outcome = 0;
            } catch (const HtmlToMarkdown::Cancelled &) {
                outcome = 1;
            } catch (const HtmlToMarkdown::Refused &) {
                outcome = 2;
            }
        });
        const auto stop = qScopeGuard([&] {
            cancel = true;
            worker->wait();
            delete worker;
        });
        worker->start();
        // The stand-in once it runs (the shell has become the sleep).
        QTRY_VERIFY([] {
            const QStringList ids = test::childProcessIds();
            return ids.size() == 1 &&
                   QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(ids.front()))
                       .endsWith(QLatin1String("sleep"));
        }());
        QCOMPARE(outcome.load(), -1);
        cancel = true;
        QTRY_COMPARE(outcome.load(), 1);
        QCOMPARE(test::childProcessIds(), QStringList());
    }
};

VANTI_REGISTER_TEST(TestPageConverter)
#include "tst_pageconverter.moc"
