// Embeddings over HTTP against the loopback server, cosine similarity and the search over a
// decoded vector file, the decoder of vector files and the cache of decoded files.
#include "core/memory/EmbeddingProgress.h"
#include "core/memory/VectorBook.h"
#include "core/memory/VectorBookCache.h"
#include "core/memory/VectorizationService.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QCoroFuture>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>

using namespace vanti;
using test::LoopbackServer;
using test::RecordedRequest;
using test::ScriptedReply;

namespace {

// Answers each text of a request with the vector [index in the whole call, length of text].
ScriptedReply embeddingReply(const RecordedRequest &request, int *sent)
{
    const Record body =
        Record::parse(request.body.constData(), request.body.constData() + request.body.size());
    Record data = Record::array();
    for (const Record &text : body["input"])
        data.push_back(Record{
            {"embedding", Record::array({(*sent)++, double(text.get<std::string>().size())})}});
    return ScriptedReply::json(json::dumpUtf8(Record{{"data", data}}));
}

// The failure text of a call that must fail.
QString failureOf(const VectorizationService &service, const QStringList &texts)
{
    try {
        const QList<Embedding> vectors = test::wait(service.getEmbeddings(texts));
        return QStringLiteral("no failure, %1 vectors").arg(vectors.size());
    } catch (const VantiError &e) {
        return e.message();
    }
}

QStringList textsNumbered(int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts << QStringLiteral("text %1").arg(i);
    return texts;
}

Record chunk(const char *content, std::initializer_list<double> vector)
{
    Record values = Record::array();
    for (double v : vector)
        values.push_back(v);
    return Record{{"content", content}, {"embeddings", values}};
}

// A book of `vectors` as a vector file holds them (each value a JSON number).
VectorBook bookOf(const std::vector<std::vector<float>> &vectors)
{
    Record chunks = Record::array();
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        Record values = Record::array();
        for (float x : vectors[i])
            values.push_back(double(x));
        chunks.push_back(
            Record{{"content", "chunk " + std::to_string(i)}, {"embeddings", std::move(values)}});
    }
    return VectorBook::fromChunks(chunks);
}

// A value whose upper half is that of `x`, with other lower bits.
float withLowerHalf(float x, std::uint16_t lower)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits = (bits & 0xffff0000u) | lower;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The books of the search test (see there).
enum class BookKind
{
    Repeats,
    NearTies,
    Extremes,
    ExtremeQuery,
    Aligned
};

const std::pair<VectorBook, Embedding> &bookAndQuery(BookKind kind)
{
    static std::map<BookKind, std::pair<VectorBook, Embedding>> made;
    if (const auto it = made.find(kind); it != made.end())
        return it->second;
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    std::vector<std::vector<float>> vectors;
    std::size_t dims = 0;
    switch (kind) {
    case BookKind::Repeats: {
        constexpr int kChunks = 70001;
        constexpr int kDistinct = 997;
        dims = 37;
        std::vector<std::vector<float>> distinct(kDistinct, std::vector<float>(dims));
        for (int d = 1; d < kDistinct; ++d) // the first stays all zeros
            for (float &x : distinct[std::size_t(d)])
                x = normal(random);
        for (int i = 0; i < kChunks; ++i)
            vectors.push_back(distinct[std::size_t(i * 7919 % kDistinct)]);
        break;
    }
    case BookKind::NearTies: {
        dims = 300;
        std::vector<float> base(dims);
        for (float &x : base)
            x = normal(random);
        std::uniform_int_distribution<int> lower(0, 0xffff);
        for (int i = 0; i < 3000; ++i) {
            std::vector<float> v(dims);
            if (i % 3 == 0)
                for (std::size_t d = 0; d < dims; ++d)
                    v[d] = withLowerHalf(base[d], std::uint16_t(lower(random)));
            else
                for (float &x : v)
                    x = normal(random);
            vectors.push_back(std::move(v));
        }
        break;
    }
    case BookKind::Aligned: {
        // One vector with its lower halves all zero, and the same upper halves with the lower
        // halves all ones: what they leave out lies along the query (below), the case where
        // the bound of the first pass is reached.
        dims = 300;
        std::vector<float> cut(dims), full(dims);
        for (std::size_t d = 0; d < dims; ++d) {
            cut[d] = withLowerHalf(normal(random), 0);
            full[d] = withLowerHalf(cut[d], 0xffff);
        }
        vectors = {cut, full};
        for (int i = 0; i < 30; ++i) {
            std::vector<float> v(dims);
            for (float &x : v)
                x = normal(random);
            vectors.push_back(std::move(v));
        }
        break;
    }
    case BookKind::Extremes:
    case BookKind::ExtremeQuery: {
        dims = 19;
        const float huge = std::numeric_limits<float>::infinity(); // 1e39 once decoded
        const float tiny = std::numeric_limits<float>::denorm_min() * 3;
        for (int i = 0; i < 400; ++i) {
            std::vector<float> v(dims);
            for (float &x : v)
                x = normal(random);
            if (i % 7 == 0)
                v[std::size_t(i) % dims] = huge;
            if (i % 5 == 0)
                std::fill(v.begin(), v.end(), i % 2 ? tiny : -tiny);
            if (i % 11 == 0)
                std::fill(v.begin(), v.end(), 0.0f);
            vectors.push_back(std::move(v));
        }
        break;
    }
    }
    Embedding query(dims);
    std::mt19937 queryRandom(9);
    std::normal_distribution<double> queryNormal(0.0, 0.5);
    for (double &v : query)
        v = queryNormal(queryRandom);
    if (kind == BookKind::NearTies) // close to the near ties' shared upper halves
        for (std::size_t d = 0; d < dims; ++d)
            query[d] = 0.2 * query[d] + double(vectors[0][d]);
    if (kind == BookKind::ExtremeQuery)
        query[3] = 1e39;
    if (kind == BookKind::Aligned) // each value's sign times the step of its upper half
        for (std::size_t d = 0; d < dims; ++d)
            query[d] = std::copysign(std::ldexp(1.0, std::ilogb(vectors[0][d]) - 7), vectors[0][d]);
    return made.emplace(kind, std::pair{bookOf(vectors), std::move(query)}).first->second;
}

// Every chunk of `book` scored in turn, four running sums with the tail in the first, then
// sorted stably: the best `topK` at or above `threshold`, with their similarities.
std::vector<std::pair<std::string, double>>
scoredInTurn(const VectorBook &book, const Embedding &query, int topK, double threshold)
{
    const std::size_t dims = query.size();
    double queryNorm = 0;
    for (double v : query)
        queryNorm += v * v;
    queryNorm = std::sqrt(queryNorm);
    std::vector<std::pair<std::string, double>> expected;
    std::vector<float> row(dims);
    for (qsizetype i = 0; i < book.keptChunks(); ++i) {
        book.copyVector(i, row.data());
        double s[4] = {0, 0, 0, 0};
        std::size_t d = 0;
        for (; d + 4 <= dims; d += 4)
            for (std::size_t lane = 0; lane < 4; ++lane)
                s[lane] += query[d + lane] * double(row[d + lane]);
        for (; d < dims; ++d)
            s[0] += query[d] * double(row[d]);
        const double dot = (s[0] + s[1]) + (s[2] + s[3]);
        const double norm = book.norms[std::size_t(i)];
        const double similarity = norm == 0 ? 0 : dot / (queryNorm * norm);
        if (similarity >= threshold)
            expected.emplace_back(book.contents[std::size_t(i)], similarity);
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    expected.resize(std::min(expected.size(), std::size_t(topK)));
    return expected;
}

std::vector<std::pair<std::string, double>> searched(const VectorBook &book, const Embedding &query,
                                                     int topK, double threshold)
{
    std::vector<std::pair<std::string, double>> found;
    for (const SimilarChunk &hit : VectorizationService::searchBook(book, query, topK, threshold))
        found.emplace_back(toStd(hit.content), hit.similarity);
    return found;
}

QStringList contentsOf(const QList<SimilarChunk> &chunks)
{
    QStringList out;
    for (const SimilarChunk &c : chunks)
        out << c.content;
    return out;
}

} // namespace

class TestVectorization : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { T::setChinese(false); }

    // 25 texts go out as 10, 10 and 5, each request in the embeddings wire format, and come
    // back as one vector per text in input order; the running count goes to every listener of
    // the process-wide progress and to the call's own callback.
    void embeddingsInBatchesOfTen()
    {
        LoopbackServer server;
        int sent = 0;
        server.route("POST", "/v1/embeddings",
                     [&](const RecordedRequest &r) { return embeddingReply(r, &sent); });
        const VectorizationService service(QStringLiteral("sk-test"),
                                           server.url(QStringLiteral("/v1")),
                                           QStringLiteral("embed-small"));
        QSignalSpy everyCall(VectorizationService::progressStream(),
                             &EmbeddingProgress::progressed);
        QList<int> ownCall;
        const QList<Embedding> vectors = test::wait(
            service.getEmbeddings(textsNumbered(25), [&](int received) { ownCall << received; }));
        QCOMPARE(server.requests().size(), 3);
        QList<int> batchSizes;
        for (const RecordedRequest &r : server.requests()) {
            const Record body =
                Record::parse(r.body.constData(), r.body.constData() + r.body.size());
            batchSizes << int(body["input"].size());
            QCOMPARE(body["model"], Record("embed-small"));
            QCOMPARE(body["encoding_format"], Record("float"));
            QCOMPARE(r.header("authorization"), QByteArray("Bearer sk-test"));
            QCOMPARE(r.header("accept"), QByteArray("application/json"));
            QVERIFY(r.header("content-type").startsWith("application/json"));
            QCOMPARE(r.header("openai-beta"), QByteArray("assistants=v2"));
        }
        QCOMPARE(batchSizes, (QList<int>{10, 10, 5}));
        QCOMPARE(vectors.size(), 25);
        for (int i = 0; i < 25; ++i)
            QCOMPARE(vectors[i].front(), double(i));
        QCOMPARE(vectors[24].back(), double(QStringLiteral("text 24").size()));
        QCOMPARE(ownCall, (QList<int>{10, 20, 25}));
        QList<int> posted;
        for (const QList<QVariant> &args : std::as_const(everyCall))
            posted << args.at(0).toInt();
        QCOMPARE(posted, (QList<int>{10, 20, 25}));
    }

    // The elements' "index" places the vectors when it numbers the texts exactly; otherwise
    // the reply's order counts.
    void vectorsArePlacedByTheirIndex_data()
    {
        QTest::addColumn<QList<int>>("indexes"); // per reply element; -1: no "index"
        QTest::addColumn<QList<int>>("expected"); // the first number of each returned vector
        QTest::newRow("shuffled") << QList<int>{2, 0, 3, 1} << QList<int>{1, 3, 0, 2};
        QTest::newRow("in order") << QList<int>{0, 1, 2, 3} << QList<int>{0, 1, 2, 3};
        QTest::newRow("one missing") << QList<int>{2, 0, -1, 1} << QList<int>{0, 1, 2, 3};
        QTest::newRow("repeated") << QList<int>{1, 1, 0, 2} << QList<int>{0, 1, 2, 3};
        QTest::newRow("out of range") << QList<int>{3, 2, 1, 4} << QList<int>{0, 1, 2, 3};
    }
    void vectorsArePlacedByTheirIndex()
    {
        QFETCH(QList<int>, indexes);
        QFETCH(QList<int>, expected);
        // The reply's element i carries the vector [i]; its "index" says which text it is for.
        Record data = Record::array();
        for (int i = 0; i < indexes.size(); ++i) {
            Record item{{"object", "embedding"}, {"embedding", Record::array({i})}};
            if (indexes[i] >= 0)
                item["index"] = indexes[i];
            data.push_back(std::move(item));
        }
        LoopbackServer server;
        server.route("POST", "/embeddings",
                     ScriptedReply::json(json::dumpUtf8(Record{{"data", data}})));
        const VectorizationService service(QString(), server.baseUrl().toString(),
                                           QStringLiteral("m"));
        QList<int> firsts;
        for (const Embedding &v : test::wait(service.getEmbeddings(textsNumbered(4))))
            firsts << int(v.front());
        QCOMPARE(firsts, expected);
    }

    // A reply that does not give one vector per text fails the call: a caller would otherwise
    // store texts beside the wrong vectors.
    void repliesWithTheWrongCountFail_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        QByteArray nine("{\"data\":[");
        for (int i = 0; i < 9; ++i)
            nine += QByteArray(i ? "," : "") + "{\"embedding\":[1]}";
        nine += "]}";
        QTest::newRow("nine for ten")
            << nine << QStringLiteral("Embedding request failed: 9 vectors for 10 texts");
        QTest::newRow("no data") << QByteArray("{\"object\":\"list\"}")
                                 << QStringLiteral("Embedding request failed: the reply holds no "
                                                   "\"data\" list: {\"object\":\"list\"}");
        QTest::newRow("data not a list")
            << QByteArray("{\"data\":{}}")
            << QStringLiteral("Embedding request failed: the reply holds no \"data\" list: "
                              "{\"data\":{}}");
    }
    void repliesWithTheWrongCountFail()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        LoopbackServer server;
        server.route("POST", "/embeddings", ScriptedReply::json(reply));
        const VectorizationService service(QString(), server.baseUrl().toString(),
                                           QStringLiteral("m"));
        QCOMPARE(failureOf(service, textsNumbered(10)), message);
    }

    // The client's own limits: a reply that stalls or grows past the cap ends the call with
    // the cause named.
    void stalledAndOversizedRepliesFail_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("cause");
        ScriptedReply stalled = ScriptedReply::json("{\"data\":[{\"embedding\":[1]}]}");
        stalled.firstByteDelayMs = 60'000; // far past the shortened idle time
        QTest::newRow("stalled") << stalled << QStringLiteral("No data received for 300 ms");
        QTest::newRow("over the cap")
            << ScriptedReply::json("{\"data\":[{\"embedding\":[" + QByteArray(3000, '1') +
                                   "]}]}")
            << QStringLiteral("The reply is longer than 2048 bytes");
    }
    void stalledAndOversizedRepliesFail()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, cause);
        QCOMPARE(VectorizationService::httpOptions().connectTimeoutMs, 30'000);
        QCOMPARE(VectorizationService::httpOptions().idleTimeoutMs, 120'000);
        QCOMPARE(VectorizationService::httpOptions().maxBodyBytes, qint64(64) * 1024 * 1024);
        LoopbackServer server;
        server.route("POST", "/embeddings", reply);
        HttpClientOptions options = VectorizationService::httpOptions();
        // Only a stall needs the short idle time-out: beside the large body it would race it
        // on a busy machine, and the cap needs no clock.
        if (reply.firstByteDelayMs > 0)
            options.idleTimeoutMs = 300;
        options.maxBodyBytes = 2048;
        const VectorizationService service(QString(), server.baseUrl().toString(),
                                           QStringLiteral("m"), options);
        QCOMPARE(failureOf(service, {QStringLiteral("a")}),
                 QStringLiteral("Embedding request failed: ") + cause);
    }

    // The base URL is taken as entered: one ending in "/" asks for "//embeddings".
    void theBaseUrlIsJoinedAsEntered()
    {
        LoopbackServer server;
        server.enqueue(ScriptedReply::json("{\"data\":[{\"embedding\":[1]}]}"));
        const VectorizationService service(QString(), server.url(QStringLiteral("/v1/")),
                                           QStringLiteral("m"));
        QCOMPARE(test::wait(service.getEmbeddings({QStringLiteral("a")})).size(), 1);
        QCOMPARE(server.lastRequest().path, QByteArray("/v1//embeddings"));
    }

    // Neither the key nor the address's user info or query reach a log line or the failure,
    // even when the server repeats them; the line names the address and the model.
    void failuresNeverShowTheKeyOrTheUserInfo_data()
    {
        QTest::addColumn<bool>("serverAnswers");
        QTest::newRow("an error reply") << true;
        QTest::newRow("no connection") << false;
    }
    void failuresNeverShowTheKeyOrTheUserInfo()
    {
        QFETCH(bool, serverAnswers);
        const QString key = QStringLiteral("sk-very-secret-key-123");
        LoopbackServer server;
        quint16 port = server.port();
        if (serverAnswers) {
            // The address's query comes before "/embeddings": the path asked for is "/v1".
            server.route("POST", "/v1",
                         ScriptedReply::json("{\"error\":\"bad key " + key.toUtf8() +
                                                 " for http://alice:pa55word@127.0.0.1\"}",
                                             401));
        } else {
            QTcpServer probe; // a port that nothing listens on once the probe is gone
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        const QString base = QStringLiteral("http://alice:pa55word@127.0.0.1:%1/v1?token=t0k3n")
                                 .arg(port);
        const VectorizationService service(key, base, QStringLiteral("embed-model"));
        test::LogCapture log;
        const QString failure = failureOf(service, {QStringLiteral("a")});
        QVERIFY2(failure.startsWith(QStringLiteral("Embedding request failed: ")),
                 qPrintable(failure));
        const QStringList lines = log.lines();
        const QString failed = lines.filter(QStringLiteral("embeddings failed")).join(u'\n');
        QVERIFY2(failed.contains(QStringLiteral("http://127.0.0.1:%1/v1").arg(port)),
                 qPrintable(failed));
        QVERIFY(failed.contains(QStringLiteral("embed-model")));
        for (const QString &text : lines + QStringList{failure}) {
            for (const char *secret : {"very-secret", "pa55word", "alice", "t0k3n"})
                QVERIFY2(!text.contains(QLatin1String(secret)), qPrintable(text));
        }
    }

    void fromApiConfig_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("baseUrl"); // "<absent>" for none
        QTest::addColumn<QString>("model");
        QTest::newRow("embedding fields")
            << QByteArray("{\"apiKey\":\"k\",\"apiBaseUrl\":\"http://a\",\"embeddingApiKey\":\"ek\","
                          "\"embeddingApiUrl\":\"http://e\",\"embeddingModel\":\"em\"}")
            << true << "ek" << "http://e" << "em";
        QTest::newRow("empty embedding fields fall back")
            << QByteArray("{\"apiKey\":\"k\",\"apiBaseUrl\":\"http://a\",\"embeddingApiKey\":\"\","
                          "\"embeddingApiUrl\":\"\",\"embeddingModel\":\"em\"}")
            << true << "k" << "http://a" << "em";
        QTest::newRow("absent embedding fields fall back")
            << QByteArray("{\"apiKey\":\"k\",\"apiBaseUrl\":\"http://a\",\"embeddingModel\":\"em\"}")
            << true << "k" << "http://a" << "em";
        QTest::newRow("no address at all: the default")
            << QByteArray("{\"apiKey\":\"k\",\"embeddingModel\":\"em\"}") << true << "k"
            << "<absent>" << "em";
        QTest::newRow("an empty address stays empty")
            << QByteArray("{\"apiBaseUrl\":\"\",\"embeddingModel\":\"em\"}") << true << ""
            << "" << "em";
        QTest::newRow("no model") << QByteArray("{\"apiKey\":\"k\",\"embeddingApiUrl\":\"http://e\"}")
                                  << false << "" << "" << "";
        QTest::newRow("empty model")
            << QByteArray("{\"apiKey\":\"k\",\"embeddingModel\":\"\"}") << false << "" << "" << "";
        QTest::newRow("not a map") << QByteArray("[]") << false << "" << "" << "";
    }
    void fromApiConfig()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, made);
        QFETCH(QString, key);
        QFETCH(QString, baseUrl);
        QFETCH(QString, model);
        const auto service = VectorizationService::fromApiConfig(json::parse(config));
        QCOMPARE(service.has_value(), made);
        if (!made)
            return;
        QCOMPARE(service->apiKey(), key);
        QCOMPARE(service->baseUrl().value_or(QStringLiteral("<absent>")), baseUrl);
        QCOMPARE(service->model(), model);
        QCOMPARE(service->httpClientOptions().idleTimeoutMs,
                 VectorizationService::httpOptions().idleTimeoutMs);
    }

    void chunking_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("chunks");
        const QString marker = VectorizationService::chunkMarker();
        const QString a1200(1200, u'a');
        QTest::newRow("no sentence end: 500, 500, 200")
            << a1200 << QStringList{a1200.mid(0, 500), a1200.mid(500, 500), a1200.mid(1000)};

        QString twoEnds(800, u'b');
        twoEnds[300] = u'。';
        twoEnds[450] = u'。';
        QTest::newRow("the last end inside the window closes it")
            << twoEnds << QStringList{twoEnds.left(451), twoEnds.mid(451)};

        QString atZero(800, u'c');
        atZero[0] = u'.';
        QTest::newRow("an end at the window's start does not close it")
            << atZero << QStringList{atZero.left(500), atZero.mid(500)};

        QString at500(800, u'd');
        at500[500] = u'!';
        QTest::newRow("an end just past the window does not close it")
            << at500 << QStringList{at500.left(500), at500.mid(500)};

        QString short400(400, u'e');
        short400[100] = u'?';
        short400[200] = u'\n';
        QTest::newRow("400 characters are one chunk") << short400 << QStringList{short400};

        QString trimmed = QStringLiteral("  one. ") + QString(600, u'f');
        QTest::newRow("chunks are trimmed")
            << trimmed
            << QStringList{QStringLiteral("one."), trimmed.mid(6, 500).trimmed(),
                           trimmed.mid(506)};

        QString blanks = QString(499, u'g') + QStringLiteral(".") + QString(500, u' ') +
                         QStringLiteral("h");
        QTest::newRow("a window of blanks is dropped")
            << blanks << QStringList{blanks.left(500), QStringLiteral("h")};

        // 499 letters, then an emoji whose halves sit at 499 and 500.
        QString pair = QString(499, u'i') + QString::fromUtf8("\U0001F600") + QString(10, u'j');
        QTest::newRow("a surrogate pair is not cut")
            << pair << QStringList{pair.left(499), pair.mid(499)};

        QTest::newRow("marker: A, blank, B")
            << QStringLiteral("A") + marker + QStringLiteral("  ") + marker + QStringLiteral("B")
            << QStringList{QStringLiteral("A"), QStringLiteral("B")};
        const QString long3500 = QStringLiteral(" ") + QString(3499, u'k');
        QTest::newRow("marker: a long part keeps its first 3000 characters")
            << QStringLiteral("x") + marker + long3500
            << QStringList{QStringLiteral("x"), long3500.left(3000).trimmed()};
        QTest::newRow("marker once: before and after")
            << QStringLiteral(" before. ") + marker + QStringLiteral("\nafter\n")
            << QStringList{QStringLiteral("before."), QStringLiteral("after")};
        QTest::newRow("marker only") << marker << QStringList{};
        QTest::newRow("empty") << QString() << QStringList{};
    }
    void chunking()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, chunks);
        QCOMPARE(VectorizationService::splitTextIntoChunks(text), chunks);
    }

    void noKeyNoAuthorizationAndNoTextsNoRequest()
    {
        LoopbackServer server;
        int sent = 0;
        server.route("POST", "/embeddings",
                     [&](const RecordedRequest &r) { return embeddingReply(r, &sent); });
        const VectorizationService service(QString(), server.baseUrl().toString(),
                                           QStringLiteral("m"));
        QVERIFY(test::wait(service.getEmbeddings({})).isEmpty());
        QCOMPARE(server.requests().size(), 0);
        QCOMPARE(test::wait(service.getEmbeddings({QStringLiteral("a")})).size(), 1);
        QVERIFY(!server.lastRequest().headers.contains("authorization"));
    }

    // A failed batch fails the whole call, naming the status and the reply; the key is not in
    // the message.
    void aFailedBatchFailsTheCall()
    {
        LoopbackServer server;
        int sent = 0;
        int calls = 0;
        server.route("POST", "/embeddings", [&](const RecordedRequest &r) {
            return ++calls == 2 ? ScriptedReply::json("{\"error\":\"quota\"}", 429)
                                : embeddingReply(r, &sent);
        });
        const VectorizationService service(QStringLiteral("sk-secret"), server.baseUrl().toString(),
                                           QStringLiteral("m"));
        try {
            test::wait(service.getEmbeddings(textsNumbered(15)));
            QFAIL("no failure");
        } catch (const VantiError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("429")), qPrintable(e.message()));
            QVERIFY(e.message().contains(QStringLiteral("quota")));
            QVERIFY(!e.message().contains(QStringLiteral("sk-secret")));
        }
    }

    void badAddressesFailWithoutARequest_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::newRow("empty") << QString();
        QTest::newRow("no scheme") << QStringLiteral("localhost:1");
    }
    void badAddressesFailWithoutARequest()
    {
        QFETCH(QString, baseUrl);
        const VectorizationService service(QStringLiteral("k"), baseUrl, QStringLiteral("m"));
        QVERIFY_THROWS_EXCEPTION(VantiError,
                                 test::wait(service.getEmbeddings({QStringLiteral("a")})));
    }

    void cosine_data()
    {
        QTest::addColumn<QList<double>>("a");
        QTest::addColumn<QList<double>>("b");
        QTest::addColumn<double>("expected");
        QTest::newRow("same direction") << QList<double>{1, 0} << QList<double>{2, 0} << 1.0;
        QTest::newRow("orthogonal") << QList<double>{1, 0} << QList<double>{0, 1} << 0.0;
        QTest::newRow("zero vector") << QList<double>{0, 0} << QList<double>{1, 1} << 0.0;
    }
    void cosine()
    {
        QFETCH(QList<double>, a);
        QFETCH(QList<double>, b);
        QFETCH(double, expected);
        QCOMPARE(VectorizationService::cosineSimilarity(Embedding(a.cbegin(), a.cend()),
                                                        Embedding(b.cbegin(), b.cend())),
                 expected);
    }

    void lengthMismatch()
    {
        try {
            VectorizationService::cosineSimilarity({1, 2, 3}, {1, 2, 3, 4});
            QFAIL("no failure");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("Vector length mismatch: 3 vs 4"));
        }
        T::setChinese(true);
        QCOMPARE(VectorizationService::lengthMismatchText(3, 4),
                 QStringLiteral("向量长度不匹配: 3 vs 4"));
    }

    // At or above the threshold, most similar first, at most top-K; integers count as numbers.
    void search()
    {
        const Record chunks =
            Record::array({chunk("half", {1, 1.7320508075688772}), chunk("same", {2, 0}),
                           chunk("below", {0, 1}), chunk("near", {4, 3}), chunk("close", {3, 4}),
                           Record{{"content", "ints"}, {"embeddings", {1, 0}}}});
        const QList<Record> top3 =
            VectorizationService::searchSimilarContent(chunks, {1, 0}, 3, 0.5);
        QCOMPARE(top3.size(), 3);
        QCOMPARE(top3[0], Record::parse("{\"content\":\"same\",\"similarity\":1.0}"));
        QCOMPARE(top3[1], Record::parse("{\"content\":\"ints\",\"similarity\":1.0}"));
        QCOMPARE(top3[2], Record::parse("{\"content\":\"near\",\"similarity\":0.8}"));
        const QList<Record> all =
            VectorizationService::searchSimilarContent(chunks, {1, 0}, 10, 0.5);
        QCOMPARE(all.size(), 5);
        QCOMPARE(json::getString(all.back(), "content"), QStringLiteral("half"));
        QVERIFY(std::abs(json::getDouble(all.back(), "similarity") - 0.5) < 1e-6);
    }

    // The search keeps the same chunks in the same order, with the same similarities to the
    // last bit, as scoring every chunk in turn and sorting them stably, whichever vector units
    // of the processor score them, on books that test its shortcuts:
    // - "repeats": large enough to be scored in several pieces, rows repeated so that equal
    //   similarities fall in different pieces, rows of zeros, and a length that leaves a tail
    //   after the groups of four (and of eight and sixteen);
    // - "near ties": rows that differ only in the lower halves of their values, which the first
    //   pass does not read, among others that do not come close;
    // - "extremes": values beyond single precision, tiny (subnormal) ones, zeros and signs, with
    //   an ordinary query and with one of a value beyond single precision;
    // - "aligned": two vectors with the same upper halves, where what the lower halves add lies
    //   along the query: the most the first pass may be wrong by.
    void searchAgreesWithAStableSortOfEveryChunk_data()
    {
        QTest::addColumn<VectorizationService::VectorUnits>("units");
        QTest::addColumn<BookKind>("kind");
        QTest::addColumn<int>("topK");
        QTest::addColumn<double>("threshold");
        using Units = VectorizationService::VectorUnits;
        const std::pair<const char *, Units> unitSets[] = {
            {"SSE2", Units::Sse2}, {"AVX", Units::Avx}, {"AVX-512", Units::Avx512}};
        for (const auto &[name, units] : unitSets) {
            auto row = [&](const char *what, BookKind kind) -> QTestData & {
                return QTest::addRow("%s, %s", name, what) << units << kind;
            };
            row("top 1", BookKind::Repeats) << 1 << -1.0;
            row("top 5", BookKind::Repeats) << 5 << 0.0;
            row("top 5, a high threshold", BookKind::Repeats) << 5 << 0.45;
            row("top 300 among ties", BookKind::Repeats) << 300 << 0.0;
            row("more than there are", BookKind::Repeats) << 100000 << 0.2;
            row("none reach it", BookKind::Repeats) << 5 << 1.5;
            row("none asked for", BookKind::Repeats) << 0 << -1.0;
            row("near ties, top 5", BookKind::NearTies) << 5 << -1.0;
            row("near ties, top 40", BookKind::NearTies) << 40 << 0.0;
            row("extremes, top 10", BookKind::Extremes) << 10 << -1.0;
            row("extremes, all", BookKind::Extremes) << 1000 << -2.0;
            row("a query beyond single precision", BookKind::ExtremeQuery) << 10 << -1.0;
            row("what the upper halves leave out along the query", BookKind::Aligned) << 1 << -1.0;
        }
    }
    void searchAgreesWithAStableSortOfEveryChunk()
    {
        QFETCH(VectorizationService::VectorUnits, units);
        QFETCH(BookKind, kind);
        QFETCH(int, topK);
        QFETCH(double, threshold);
        if (!VectorizationService::setVectorUnitsForTests(units))
            QSKIP("the processor lacks these vector units");
        const auto widest = qScopeGuard([] { VectorizationService::setVectorUnitsForTests({}); });
        const auto &[book, query] = bookAndQuery(kind);
        const std::vector<std::pair<std::string, double>> expected =
            scoredInTurn(book, query, topK, threshold);
        if (kind == BookKind::NearTies && topK == 40)
            QVERIFY(expected.size() == 40 &&
                    expected.front().second - expected.back().second < 1e-3);
        if (kind == BookKind::Aligned) // the lower halves decide
            QCOMPARE(QString::fromStdString(expected.at(0).first), QStringLiteral("chunk 1"));

        const std::vector<std::pair<std::string, double>> found =
            searched(book, query, topK, threshold);
        QCOMPARE(found.size(), expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            QCOMPARE(QString::fromStdString(found[i].first),
                     QString::fromStdString(expected[i].first));
            QVERIFY2(found[i].second == expected[i].second,
                     qPrintable(QStringLiteral("similarity %1 at %2").arg(found[i].second).arg(i)));
        }
    }

    // Values so small that the first pass's products and sums fall below single precision's
    // normal range (some 1e-38), where they keep fewer digits than its bound assumed, or none:
    // the search still gives what scoring every chunk exactly gives, query after query.
    void searchKeepsExactResultsForTinyValues_data()
    {
        QTest::addColumn<VectorizationService::VectorUnits>("units");
        QTest::addColumn<double>("rowScale");
        QTest::addColumn<double>("queryScale");
        using Units = VectorizationService::VectorUnits;
        const std::pair<const char *, Units> unitSets[] = {
            {"SSE2", Units::Sse2}, {"AVX", Units::Avx}, {"AVX-512", Units::Avx512}};
        for (const auto &[name, units] : unitSets) {
            // Products near 1e-44 (a few digits left) and 1e-46 (mostly none); the tiny values
            // in the query, in the rows, or in both.
            QTest::addRow("%s, rows near 1e-14, queries near 1e-30", name)
                << units << 1e-14 << 1e-30;
            QTest::addRow("%s, rows near 1e-30, queries near 1e-14", name)
                << units << 1e-30 << 1e-14;
            QTest::addRow("%s, rows and queries near 1e-22", name) << units << 1e-22 << 1e-22;
            QTest::addRow("%s, rows and queries near 1e-23", name) << units << 1e-23 << 1e-23;
        }
    }
    void searchKeepsExactResultsForTinyValues()
    {
        QFETCH(VectorizationService::VectorUnits, units);
        QFETCH(double, rowScale);
        QFETCH(double, queryScale);
        if (!VectorizationService::setVectorUnitsForTests(units))
            QSKIP("the processor lacks these vector units");
        const auto widest = qScopeGuard([] { VectorizationService::setVectorUnitsForTests({}); });
        std::mt19937 random(3);
        std::normal_distribution<double> normal(0.0, 0.5);
        constexpr std::size_t dims = 48;
        std::vector<std::vector<float>> vectors(5000, std::vector<float>(dims));
        for (auto &vector : vectors)
            for (float &x : vector)
                x = float(normal(random) * rowScale);
        const VectorBook book = bookOf(vectors);
        for (int q = 0; q < 100; ++q) {
            Embedding query(dims);
            for (double &v : query)
                v = normal(random) * (q % 2 ? queryScale : 1.0);
            const auto expected = scoredInTurn(book, query, 5, -1.0);
            const auto found = searched(book, query, 5, -1.0);
            QCOMPARE(found.size(), expected.size());
            for (std::size_t i = 0; i < found.size(); ++i) {
                QVERIFY2(found[i] == expected[i],
                         qPrintable(QStringLiteral("query %1, rank %2: %3 for %4")
                                        .arg(q)
                                        .arg(i)
                                        .arg(QString::fromStdString(found[i].first),
                                             QString::fromStdString(expected[i].first))));
            }
        }
    }

    void searchFailures_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("no content")
            << QByteArray("[{\"content\":\"a\",\"embeddings\":[1,0]},{\"embeddings\":[1,0]}]")
            << QStringLiteral("Invalid vectorized content: a chunk lacks its text or its vector");
        QTest::newRow("a text in the vector")
            << QByteArray("[{\"content\":\"a\",\"embeddings\":[1,\"0\"]}]")
            << QStringLiteral("Invalid vectorized content: a chunk lacks its text or its vector");
        QTest::newRow("not an object")
            << QByteArray("[{\"content\":\"a\",\"embeddings\":[1,0]},3]")
            << QStringLiteral("Invalid vectorized content: a chunk lacks its text or its vector");
        QTest::newRow("length before a bad chunk")
            << QByteArray("[{\"content\":\"a\",\"embeddings\":[1,0,0]},{\"content\":1}]")
            << QStringLiteral("Vector length mismatch: 2 vs 3");
    }
    void searchFailures()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        for (const VectorBook &book :
             {VectorBook::decode(file), VectorBook::fromChunks(Record::parse(file.constData()))}) {
            try {
                VectorizationService::searchBook(book, {1, 0}, 5, 0.0);
                QFAIL("no failure");
            } catch (const VantiError &e) {
                QCOMPARE(e.message(), message);
            }
        }
    }

    // The decoder reads what a whole-document parse reads, through its quick reading of the
    // common shape (texts, numbers, lists of numbers) and through the general one: escapes,
    // exponents, integers, negative zeros, repeated keys (the last one counts), members of other
    // kinds, bad chunks, and other keys with nested values.
    void decoderAgreesWithTheDocumentForm_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<int>("firstMalformed");
        QTest::newRow("nested values under other keys")
            << QByteArray("[ {\"meta\": {\"embeddings\": [9, 9], \"content\": \"no\"}, "
                          "\"content\": \"caf\\u00e9 \\\"x\\\"\","
                          " \"embeddings\": [1e0, 2.5E-1, -0.0]},\n"
                          "  {\"embeddings\": [7, 7, 7], \"content\": \"second\", "
                          "\"embeddings\": [0.5, 0.5, 0], \"extra\": [[1], {\"a\": null}]},"
                          "  {\"content\": \"third\", \"embeddings\": [3, 4, 0]} ]")
            << 3 << -1;
        QTest::newRow("the common shape")
            << QByteArray("[{\"content\":\"caf\\u00e9 \\\"x\\\" \\ud83d\\ude00\\n\",\"embeddings\":"
                          "[1e0,2.5E-1,-0.0,-0,0,12345678901234567890,1E+2,-3.25e-7]},\r\n\t"
                          "{\"embeddings\":[7],\"content\":\"second\",\"embeddings\":[0.5,0.5,0,"
                          "0,0,0,0,0.1],\"id\":12,\"ok\":true,\"tag\":null,\"note\":\"n\"} ]")
            << 2 << -1;
        QTest::newRow("bad chunks")
            << QByteArray("[{\"content\":\"a\",\"embeddings\":[1,2]},{\"content\":3,"
                          "\"embeddings\":[1,2]},{\"content\":\"c\",\"embeddings\":\"no\"},{}]")
            << 4 << 1;
        QTest::newRow("a vector of another kind")
            << QByteArray("[{\"content\":\"a\",\"embeddings\":null},{\"content\":\"b\","
                          "\"embeddings\":[1]}]")
            << 2 << 0;
        QTest::newRow("a value in the vector that is not a number")
            << QByteArray("[{\"content\":\"a\",\"embeddings\":[1,true]},{\"content\":\"b\","
                          "\"embeddings\":[1, 2]}]")
            << 2 << 0;
        QTest::newRow("an element that is not an object")
            << QByteArray("[{\"content\":\"a\",\"embeddings\":[1]},[1],{\"content\":\"b\","
                          "\"embeddings\":[2]}]")
            << 3 << 1;
        QTest::newRow("empty") << QByteArray(" [ ] ") << 0 << -1;
    }
    void decoderAgreesWithTheDocumentForm()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, chunks);
        QFETCH(int, firstMalformed);
        const VectorBook streamed = VectorBook::decode(file);
        const VectorBook whole = VectorBook::fromChunks(Record::parse(file.constData()));
        QCOMPARE(streamed.chunkCount, chunks);
        QCOMPARE(streamed.firstMalformed, firstMalformed);
        QCOMPARE(whole.chunkCount, chunks);
        QCOMPARE(whole.firstMalformed, firstMalformed);
        QCOMPARE(streamed.contents, whole.contents);
        QCOMPARE(streamed.high, whole.high);
        QCOMPARE(streamed.low, whole.low);
        QCOMPARE(streamed.offsets, whole.offsets);
        QCOMPARE(streamed.dims, whole.dims);
        QCOMPARE(streamed.norms, whole.norms);
        QCOMPARE(streamed.cutNorms, whole.cutNorms);
    }

    void decoderReadsEscapedTexts()
    {
        const QByteArray file("[ {\"meta\": {\"embeddings\": [9, 9], \"content\": \"no\"}, "
                              "\"content\": \"caf\\u00e9 \\\"x\\\"\","
                              " \"embeddings\": [1e0, 2.5E-1, -0.0]},\n"
                              "  {\"embeddings\": [7, 7, 7], \"content\": \"second\", "
                              "\"embeddings\": [0.5, 0.5, 0], \"extra\": [[1], {\"a\": null}]},"
                              "  {\"content\": \"third\", \"embeddings\": [3, 4, 0]} ]");
        for (const QByteArray &form : {file, QByteArray(file).replace("\"meta\": {\"embeddings\": "
                                                                     "[9, 9], \"content\": \"no\"}, ",
                                                                     "")
                                                .replace(", \"extra\": [[1], {\"a\": null}]", "")}) {
            const VectorBook streamed = VectorBook::decode(form);
            QCOMPARE(QString::fromStdString(streamed.contents[0]), QStringLiteral("café \"x\""));
            QCOMPARE(contentsOf(VectorizationService::searchBook(streamed, {1, 0.25, 0}, 3, -1)),
                     (QStringList{QStringLiteral("café \"x\""), QStringLiteral("second"),
                                  QStringLiteral("third")}));
        }
    }

    void decoderRefusals_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("an object")
            << QByteArray("{\"content\":\"a\"}") << QStringLiteral("not a list");
        QTest::newRow("a number") << QByteArray("3") << QStringLiteral("not a list");
        QTest::newRow("cut short") << QByteArray("[{\"content\":\"a\",\"embeddings\":[1,")
                                   << QStringLiteral("invalid JSON");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("invalid JSON");
        QTest::newRow("a number past double range")
            << QByteArray("[{\"content\":\"a\",\"embeddings\":[1e400]}]")
            << QStringLiteral("invalid JSON");
        QTest::newRow("a list, then NUL and text that is no JSON")
            << QByteArray("[{\"content\":\"a\",\"embeddings\":[1]}]\0{x", 37)
            << QStringLiteral("invalid JSON");
        // A NUL byte anywhere else in a file of the common shape.
        QTest::newRow("NUL first") << QByteArray("\0[]", 3) << QStringLiteral("invalid JSON");
        QTest::newRow("NUL between members")
            << QByteArray("[{\"content\":\"a\",\0\"embeddings\":[1]}]", 35)
            << QStringLiteral("invalid JSON");
        QTest::newRow("NUL in a text")
            << QByteArray("[{\"content\":\"a\0b\",\"embeddings\":[1]}]", 36)
            << QStringLiteral("invalid JSON");
        QTest::newRow("NUL after a backslash")
            << QByteArray("[{\"content\":\"a\\\0\",\"embeddings\":[1]}]", 36)
            << QStringLiteral("invalid JSON");
        QTest::newRow("NUL after a number")
            << QByteArray("[{\"content\":\"a\",\"embeddings\":[1\0]}]", 35)
            << QStringLiteral("invalid JSON");
    }
    void decoderRefusals()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        try {
            VectorBook::decode(file);
            QFAIL("no failure");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    // A decoded file is answered again while it is unchanged, and read again once rewritten.
    void theCacheFollowsTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("book.txt.vector.json"));
        test::writeFile(path, "[{\"content\":\"old\",\"embeddings\":[1,0]}]");
        VectorBookCache cache;
        QFuture<VectorBookRead> first = cache.read(path);
        const VectorBookRead read =
            test::wait([](QFuture<VectorBookRead> f) -> QCoro::Task<VectorBookRead> {
                co_return co_await f;
            }(first));
        QVERIFY(read.book);
        cache.store(path, read);
        QVERIFY(cache.bytes() > 0);

        QFuture<VectorBookRead> again = cache.read(path);
        QVERIFY(again.isFinished());
        QCOMPARE(again.result().book.get(), read.book.get());

        // Rewritten the way the app writes it (a new file moved into place).
        const QString next = dir.filePath(QStringLiteral("next.json"));
        test::writeFile(next, "[{\"content\":\"new\",\"embeddings\":[0,1]}]");
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(next, path));
        QFuture<VectorBookRead> changed = cache.read(path);
        changed.waitForFinished();
        QVERIFY(changed.result().book);
        QCOMPARE(changed.result().book->contents.front(), std::string("new"));

        cache.setByteLimit(0);
        QCOMPARE(cache.bytes(), std::size_t(0));
    }

    void anUnreadableFileIsNotCached()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("broken.vector.json"));
        test::writeFile(path, "[{\"content\":");
        VectorBookCache cache;
        QFuture<VectorBookRead> reading = cache.read(path);
        reading.waitForFinished();
        QVERIFY(!reading.result().book);
        QCOMPARE(reading.result().error, QStringLiteral("invalid JSON"));
        cache.store(path, reading.result());
        QCOMPARE(cache.bytes(), std::size_t(0));
    }
};

VANTI_REGISTER_TEST(TestVectorization)
#include "tst_vectorization.moc"
