/*
 * Runs ImageSearchState against a loopback HTTP server and checks the requests it sends, the
 * results and paging it keeps, and the toasts and error texts it produces. A test scripts the
 * /search/photos route where it expects traffic, builds the object through state(), then waits for
 * the search or paging coroutine before checking. The server and toast log are fresh for each test
 * and data row, so request counts start at zero. Route handlers that capture locals by reference
 * let a test change the answers midway or record what was asked.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"

#include "core/moments/ImageSearchState.h"
#include "core/platform/Bilingual.h"

#include <QUrlQuery>

using namespace vanti;
using namespace vanti::test;

namespace imagesearchtest {

const QString kSearchKey = QStringLiteral("sEcReT-key");

// Builds one reply body. `count` is the number of entries really in the page, while `total` and
// `totalPages` are merely reported, so the two can disagree on purpose: resultPage(0, 100, 5) is
// an empty page of a search claiming 100 hits. The tag and index end up in each entry's URLs, alt
// text and author, so a check can tell which reply a result came from.
QByteArray resultPage(int count, int total, int totalPages, const QString &tag = QStringLiteral("p"))
{
    Record results = Record::array();
    for (int i = 0; i < count; ++i) {
        const std::string name = QString(tag + QString::number(i)).toStdString();
        results.push_back({{"urls", {{"small", "https://img.test/s/" + name}, {"regular", "https://img.test/r/" + name}}},
                           {"description", nullptr},
                           {"alt_description", "alt " + name},
                           {"user", {{"name", "author " + name}}}});
    }
    const Record body = {{"total", total}, {"total_pages", totalPages}, {"results", results}};
    return QByteArray::fromStdString(body.dump());
}

// The value of one key of a request's query, decoded.
QString queryValue(const RecordedRequest &request, const QString &key)
{
    // The target parses as a relative URL, which is enough to reach its query.
    const QUrl url(QString::fromLatin1(request.target));
    return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

} // namespace imagesearchtest

using namespace imagesearchtest;

class TestImageSearch : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<ToastLog> m_toasts;
    std::unique_ptr<ImageSearchState> m_state;

    // Needs the server from init() for its base URL. A second call destroys the earlier object, so
    // a reference obtained before it must no longer be used.
    ImageSearchState &state(bool allowed = true, const QString &key = kSearchKey)
    {
        m_state = std::make_unique<ImageSearchState>(allowed, key, m_server->baseUrl());
        return *m_state;
    }
    QString lastToast() const
    {
        return m_toasts->shown.isEmpty() ? QString() : m_toasts->shown.last().text;
    }

private Q_SLOTS:
    // The expected toast and error texts below are the English variants, so the language is set
    // once before the first test.
    void initTestCase() { T::setChinese(false); }
    // Qt Test calls this before each test function and again for each data row.
    void init()
    {
        m_server = std::make_unique<LoopbackServer>();
        m_toasts = std::make_unique<ToastLog>();
    }
    void cleanup()
    {
        // The state goes first, while the server its requests are sent to still exists.
        m_state.reset();
        m_toasts.reset();
        m_server.reset();
    }

    void requestCarriesTheParametersInOrder()
    {
        // Two entries, 42 hits and 3 pages are all different numbers, so a mix-up between the list
        // size and the reported totals would fail the checks.
        m_server->route("GET", "/search/photos", ScriptedReply::json(resultPage(2, 42, 3)));
        ImageSearchState &search = state();
        wait(search.search(QStringLiteral(" a b "), 1));
        QCOMPARE(m_server->requests().size(), 1);
        const RecordedRequest request = m_server->requests().first();
        const QList<QPair<QString, QString>> items =
            QUrlQuery(QUrl(QString::fromLatin1(request.target))).queryItems(QUrl::FullyDecoded);
        // queryItems() keeps the order of the URL, so comparing the key list checks the sequence
        // as well as the set.
        QStringList keys;
        for (const auto &item : items)
            keys << item.first;
        QCOMPARE(keys, QStringList({"page", "per_page", "lang", "query", "client_id"}));
        QCOMPARE(queryValue(request, "page"), QStringLiteral("1"));
        QCOMPARE(queryValue(request, "per_page"), QStringLiteral("20"));
        QCOMPARE(queryValue(request, "lang"), QStringLiteral("zh-Hans"));
        QCOMPARE(queryValue(request, "query"), QStringLiteral(" a b ")); // blanks kept
        QCOMPARE(queryValue(request, "client_id"), kSearchKey);
        // This looks at the raw target, because the decoded values above would show blanks either
        // way.
        QVERIFY(!request.target.contains(' ')); // encoded
        QCOMPARE(search.lastQuery(), QStringLiteral(" a b "));

        QCOMPARE(search.results().size(), 2);
        QCOMPARE(search.results().first().regular, QStringLiteral("https://img.test/r/p0"));
        QCOMPARE(search.results().first().description, QStringLiteral("alt p0"));
        QCOMPARE(search.results().first().user, QStringLiteral("author p0"));
        QCOMPARE(search.totalResults(), 42);
        QCOMPARE(search.totalPages(), 3);
        QVERIFY(!search.isLoading());
        QVERIFY(search.errorText().isEmpty());
    }

    // Each row breaks a single condition and leaves the other two valid, so its warning can be
    // tied to that condition.
    void refusedSearches_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("warning");
        QTest::newRow("blank query") << true << kSearchKey << QStringLiteral("   ")
                                     << QStringLiteral("Please enter search keywords");
        QTest::newRow("not allowed") << false << kSearchKey << QStringLiteral("cat")
                                     << QStringLiteral("Search function not enabled or Unsplash key not configured");
        QTest::newRow("empty key") << true << QString() << QStringLiteral("cat")
                                   << QStringLiteral("Search function not enabled or Unsplash key not configured");
    }
    void refusedSearches()
    {
        QFETCH(bool, allowed);
        QFETCH(QString, key);
        QFETCH(QString, query);
        QFETCH(QString, warning);
        ImageSearchState &search = state(allowed, key);
        wait(search.search(query, 1));
        QCOMPARE(m_toasts->texts(Toast::Warning), QStringList{warning});
        // A refusal happens before any network traffic, and the refused text is not remembered as
        // the last query.
        QCOMPARE(m_server->requests().size(), 0);
        QVERIFY(search.lastQuery().isEmpty());
    }

    void statusIsReported()
    {
        // The reply body has an error list of its own, yet the expected text is built from the
        // status code alone.
        m_server->route("GET", "/search/photos", ScriptedReply::json("{\"errors\":[\"no\"]}", 401));
        ImageSearchState &search = state();
        wait(search.search(QStringLiteral("cat"), 1));
        QCOMPARE(search.errorText(), QStringLiteral("API request failed: 401"));
        QVERIFY(!search.isLoading());
    }

    // The request URL contains the key as client_id, so an error text quoting that URL would
    // expose it on screen or in the log. The connection is dropped before any reply to provoke a
    // network error rather than an HTTP status.
    void failureHidesKeyAndAddress()
    {
        ScriptedReply dropped;
        dropped.dropBeforeReply = true;
        m_server->route("GET", "/search/photos", dropped);
        ImageSearchState &search = state();
        // Capturing starts before the search so that the line logged on failure is among those
        // checked.
        const LogCapture log;
        wait(search.search(QStringLiteral("cat"), 1));
        QVERIFY2(search.errorText().startsWith(QStringLiteral("Search failed: ")), qPrintable(search.errorText()));
        QVERIFY(!search.errorText().contains(kSearchKey));
        QVERIFY(!search.errorText().contains(QStringLiteral("127.0.0.1")));
        QVERIFY(!search.errorText().contains(QStringLiteral("/search/photos")));
        QVERIFY(!search.isLoading());
        // Without this flag the key check would also pass on an empty log.
        bool logged = false;
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(kSearchKey), qPrintable(line));
            // The log prefix is Chinese although the interface texts were switched to English, so
            // it does not depend on that setting.
            logged = logged || line.startsWith(QStringLiteral("搜索Unsplash图片失败: "));
        }
        QVERIFY(logged);
    }

    // Only an empty first page counts as "nothing found"; an empty later page leaves the error
    // text blank.
    void emptyPages_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("error");
        QTest::newRow("first page") << 1 << QStringLiteral("No related images found, please try other keywords");
        QTest::newRow("third page") << 3 << QString();
    }
    // Both rows first load 20 results, so the final empty list proves that the old ones were
    // removed and not just never filled.
    void emptyPages()
    {
        QFETCH(int, page);
        QFETCH(QString, error);
        bool nothing = false; // the server's routes stay; what they answer follows this
        // `nothing` is captured by reference and read when a request arrives, so setting it later
        // changes the answer of the route already registered.
        m_server->route("GET", "/search/photos", [&nothing](const RecordedRequest &request) {
            const bool first = queryValue(request, "page") == QStringLiteral("1");
            if (nothing)
                return ScriptedReply::json(resultPage(0, 0, 0));
            return ScriptedReply::json(first ? resultPage(20, 100, 5) : resultPage(0, 100, 5));
        });
        ImageSearchState &search = state();
        wait(search.search(QStringLiteral("cat"), 1));
        QCOMPARE(search.results().size(), 20);
        if (page != 1) {
            // Page 3 is within the 5 pages reported by the first reply, so the jump is sent, and
            // the handler answers it with no entries.
            wait(search.jumpToPage(QString::number(page)));
        } else {
            nothing = true;
            wait(search.search(QStringLiteral("dog"), 1));
        }
        QCOMPARE(search.errorText(), error);
        QVERIFY(search.results().isEmpty()); // the page's initial prompt shows
        QCOMPARE(search.currentPage(), page);
    }

    // Follows one session through paging, a failed page, a retry with another query and a reset.
    // `asked` records each request as "query@page", which shows both which text paging reuses and
    // that no extra request is made.
    void pagingUsesTheLastFirstPageQuery()
    {
        QStringList asked;
        int status = 200; // what the server answers next
        m_server->route("GET", "/search/photos", [&asked, &status](const RecordedRequest &request) {
            const QString query = queryValue(request, "query");
            asked << query + QLatin1Char('@') + queryValue(request, "page");
            if (status != 200)
                return ScriptedReply::json("{}", status);
            return ScriptedReply::json(query == QStringLiteral("dog") ? resultPage(3, 3, 1)
                                                                      : resultPage(20, 100, 5));
        });
        ImageSearchState &search = state();
        wait(search.search(QStringLiteral("cat"), 1));
        // Page 1 of 5 has a next page but no previous one.
        QVERIFY(!search.canGoPrevious());
        QVERIFY(search.canGoNext());
        wait(search.nextPage());
        wait(search.nextPage());
        wait(search.previousPage());
        // Starting at page 1, two steps forward and one back ask for 2, 3 and 2, each with the
        // query of the first search.
        QCOMPARE(asked, QStringList({"cat@1", "cat@2", "cat@3", "cat@2"}));
        QCOMPARE(search.currentPage(), 2);

        // A failure on page 4, then Retry: the field's text at page 1.
        wait(search.jumpToPage(QStringLiteral("3")));
        status = 503;
        wait(search.nextPage());
        QCOMPARE(search.errorText(), QStringLiteral("API request failed: 503"));
        // The current page moves to 4 even though loading it failed.
        QCOMPARE(search.currentPage(), 4);
        status = 200;
        wait(search.search(QStringLiteral("dog"), 1)); // Retry with the field's text
        // The first four entries were compared above, so mid(4) leaves the jump to 3, the failed
        // step to 4 and the new search.
        QCOMPARE(asked.mid(4), QStringList({"cat@3", "cat@4", "dog@1"}));
        QCOMPARE(search.lastQuery(), QStringLiteral("dog"));
        QVERIFY(search.errorText().isEmpty());
        // The reply for "dog" reports a single page, so there is nothing to go forward to.
        QVERIFY(!search.canGoNext());

        search.clear();
        QVERIFY(search.results().isEmpty());
        QVERIFY(search.lastQuery().isEmpty());
        QCOMPARE(search.currentPage(), 1);
        QCOMPARE(search.totalPages(), 0);
        QCOMPARE(search.totalResults(), 0);
    }

    // Two searches overlap and the older reply is the later one. Tagging results with their query
    // makes the winner visible: "fast0" must be in the list both before and after the slow task
    // ends.
    void newerSearchSupersedesASlowOne()
    {
        m_server->route("GET", "/search/photos", [](const RecordedRequest &request) {
            const QString query = queryValue(request, "query");
            ScriptedReply reply = ScriptedReply::json(resultPage(1, 1, 1, query));
            if (query == QStringLiteral("slow"))
                reply.firstByteDelayMs = 300; // answers after the fast search has
            return reply;
        });
        ImageSearchState &search = state();
        QCoro::Task<void> slow = search.search(QStringLiteral("slow"), 1);
        // The slow request has to reach the server before the second search starts; otherwise the
        // two might not overlap in the intended order.
        QVERIFY(m_server->waitForRequests(1));
        wait(search.search(QStringLiteral("fast"), 1));
        QCOMPARE(search.results().first().regular, QStringLiteral("https://img.test/r/fast0"));
        // The older task is also run to its end, so that any late overwrite of results, query or
        // loading flag would show in the checks below.
        wait(std::move(slow));
        QCOMPARE(search.results().size(), 1);
        QCOMPARE(search.results().first().regular, QStringLiteral("https://img.test/r/fast0"));
        QCOMPARE(search.lastQuery(), QStringLiteral("fast"));
        QVERIFY(!search.isLoading());
    }

    void replyAfterCloseIsDropped()
    {
        m_server->route("GET", "/search/photos", [](const RecordedRequest &) {
            ScriptedReply reply = ScriptedReply::json(resultPage(4, 4, 1));
            // The delay leaves time to call close() while the request is still pending.
            reply.firstByteDelayMs = 100;
            return reply;
        });
        ImageSearchState &search = state();
        QCoro::Task<void> running = search.search(QStringLiteral("cat"), 1);
        QVERIFY(m_server->waitForRequests(1));
        search.close();
        // The spy is created after close(), so a signal sent by close() itself is not counted,
        // only one caused by the late reply.
        QSignalSpy changed(&search, &ImageSearchState::changed);
        wait(std::move(running));
        QVERIFY(search.results().isEmpty());
        QCOMPARE(changed.size(), 0);
    }

    // The rows assume page 2 of 5 is showing, as pageJump() sets up: 0 and 6 lie just outside the
    // range, and 2 is the page already shown. Blank text is ignored without a toast, while blanks
    // around a valid number are accepted.
    void pageJump_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind"); // -1 none, Toast::Kind otherwise
        QTest::addColumn<QString>("toast");
        QTest::addColumn<int>("requests");
        QTest::newRow("zero") << QStringLiteral("0") << int(Toast::Warning) << QStringLiteral("Page: 1-5") << 0;
        QTest::newRow("above total") << QStringLiteral("6") << int(Toast::Warning) << QStringLiteral("Page: 1-5") << 0;
        QTest::newRow("current") << QStringLiteral("2") << int(Toast::Info) << QStringLiteral("Current page: 2") << 0;
        QTest::newRow("letters") << QStringLiteral("abc") << int(Toast::Warning) << QStringLiteral("Please enter valid page number") << 0;
        QTest::newRow("empty") << QStringLiteral("  ") << -1 << QString() << 0;
        QTest::newRow("valid, blanks around") << QStringLiteral(" 4 ") << -1 << QString() << 1;
    }
    void pageJump()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, toast);
        QFETCH(int, requests);
        m_server->route("GET", "/search/photos", ScriptedReply::json(resultPage(20, 100, 5)));
        ImageSearchState &search = state();
        wait(search.search(QStringLiteral("cat"), 1));
        // The second search moves to page 2, which the "current" row relies on.
        wait(search.search(QStringLiteral("cat"), 2));
        // Toasts from the setup are discarded so that only those of the jump are compared.
        m_toasts->shown.clear();
        // The setup has already sent requests, so the jump is measured as a difference: the valid
        // row goes from 2 to 3, giving 1.
        const qsizetype before = m_server->requests().size();
        wait(search.jumpToPage(text));
        QCOMPARE(m_server->requests().size() - before, requests);
        if (kind < 0) {
            QVERIFY(m_toasts->shown.isEmpty());
        } else {
            // Comparing with a one-element list also rules out a repeated toast of that kind.
            QCOMPARE(m_toasts->texts(Toast::Kind(kind)), QStringList{toast});
        }
        // Only the row for page 4 expects a request, which is why the number can be fixed here.
        if (requests)
            QCOMPARE(search.currentPage(), 4);
    }
};

VANTI_REGISTER_TEST(TestImageSearch)
#include "tst_imagesearch.moc"
