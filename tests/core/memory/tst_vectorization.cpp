// Embeddings over HTTP against the loopback server, cosine similarity and the search over a
// decoded vector file, the decoder of vector files and the cache of decoded files.
#include "core/memory/VectorBook.h"
#include "core/memory/VectorBookCache.h"
#include "core/memory/VectorizationService.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QCoroFuture>
#include <QTemporaryDir>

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
    // back as one vector per text in input order.
    void embeddingsInBatchesOfTen()
    {
        LoopbackServer server;
        int sent = 0;
        server.route("POST", "/v1/embeddings",
                     [&](const RecordedRequest &r) { return embeddingReply(r, &sent); });
        const VectorizationService service(QStringLiteral("sk-test"),
                                           server.url(QStringLiteral("/v1")),
                                           QStringLiteral("embed-small"));
        const QList<Embedding> vectors = test::wait(service.getEmbeddings(textsNumbered(25)));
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

    void aReplyWithoutDataGivesNoVectors()
    {
        LoopbackServer server;
        server.route("POST", "/embeddings", ScriptedReply::json("{\"object\":\"list\"}"));
        const VectorizationService service(QString(), server.baseUrl().toString(),
                                           QStringLiteral("m"));
        QVERIFY(test::wait(service.getEmbeddings({QStringLiteral("a")})).isEmpty());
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

    // The streamed decoder reads what a whole-document parse reads: escapes, exponents,
    // other keys with nested values, a repeated key (the last one counts).
    void decoderAgreesWithTheDocumentForm()
    {
        const QByteArray file("[ {\"meta\": {\"embeddings\": [9, 9], \"content\": \"no\"}, "
                              "\"content\": \"caf\\u00e9 \\\"x\\\"\","
                              " \"embeddings\": [1e0, 2.5E-1, -0.0]},\n"
                              "  {\"embeddings\": [7, 7, 7], \"content\": \"second\", "
                              "\"embeddings\": [0.5, 0.5, 0], \"extra\": [[1], {\"a\": null}]},"
                              "  {\"content\": \"third\", \"embeddings\": [3, 4, 0]} ]");
        const VectorBook streamed = VectorBook::decode(file);
        const VectorBook whole = VectorBook::fromChunks(Record::parse(file.constData()));
        QCOMPARE(streamed.chunkCount, 3);
        QCOMPARE(streamed.firstMalformed, -1);
        QCOMPARE(streamed.contents, whole.contents);
        QCOMPARE(streamed.values, whole.values);
        QCOMPARE(streamed.dims, whole.dims);
        QCOMPARE(streamed.norms, whole.norms);
        QCOMPARE(QString::fromStdString(streamed.contents[0]), QStringLiteral("café \"x\""));
        QCOMPARE(contentsOf(VectorizationService::searchBook(streamed, {1, 0.25, 0}, 3, -1)),
                 (QStringList{QStringLiteral("café \"x\""), QStringLiteral("second"),
                              QStringLiteral("third")}));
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
