/*
 * Sends the same short message through ChatService twice, first for the whole reply and then as a
 * stream, and fills one ApiTestResult for each. The second request starts only when the first has
 * ended, so the two timings do not overlap. Standard exceptions and stream failures end as text in
 * the results. Both helper coroutines write through a pointer into the report in run's own frame,
 * which stays valid because run awaits each of them.
 */
#include "core/apiconfig/ApiConnectionTest.h"

#include "core/ai/ChatService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

#include <QPointer>
#include <QRegularExpression>
#include <qcoro/qcorosignal.h>

namespace vanti {

namespace {

qint64 elapsedMs(qint64 startMicros)
{
    return (Clock::nowMicros() - startMicros) / 1000;
}

// Must run right after the reply is complete, since the total is measured here. With 1234 ms and
// 56 characters, timePerChar becomes "22.04" (22.0357 rounded).
void fillFigures(ApiTestResult &result, qint64 startMicros, const QString &content)
{
    result.status = true;
    result.totalMs = elapsedMs(startMicros);
    result.contentLength = content.size();
    result.timePerChar = ApiConnectionTest::timePerChar(result.totalMs, result.contentLength);
}

QCoro::Task<void> runWhole(Record config, Record messages, ApiTestResult *result)
{
    const qint64 start = Clock::nowMicros();
    try {
        ChatService service;
        auto task = service.sendMessage(config, messages);
        const QString content = co_await task;
        fillFigures(*result, start, content);
    } catch (const std::exception &e) {
        result->status = false;
        result->error = describeError(e);
    }
}

QCoro::Task<void> runStreamed(Record config, Record messages, ApiTestResult *result)
{
    const qint64 start = Clock::nowMicros();
    qint64 firstMicros = 0;
    QString content;
    QString failure;
    bool failed = false;
    // Declared outside the try block so that the release below reaches the stream after an
    // exception too.
    SentenceStream *stream = nullptr;
    try {
        ChatService service;
        stream = service.sendMessageStream(config, messages);
        // The handlers hold references to locals of this coroutine, so they must be disconnected
        // before it ends. The emptiness test has to come before the append: it is what marks the
        // first piece that carries text.
        QObject::connect(stream, &SentenceStream::sentence, stream, [&](const QString &piece) {
            if (!piece.isEmpty() && content.isEmpty())
                firstMicros = Clock::nowMicros();
            content += piece;
        });
        QObject::connect(stream, &SentenceStream::failed, stream, [&](const QString &message) {
            failed = true;
            failure = message;
        });
        // Awaiting closed() on a stream that has already closed would wait for a signal that has
        // been and gone.
        if (!stream->isClosed()) {
            auto closed = qCoro(stream, &SentenceStream::closed);
            co_await closed;
        }
    } catch (const std::exception &e) {
        failed = true;
        failure = describeError(e);
    }
    // The stream may still be inside its own closed() signal: release it from the event loop.
    if (stream) {
        stream->disconnect();
        stream->deleteLater();
    }
    if (failed) {
        result->status = false;
        result->error = failure;
        co_return;
    }
    fillFigures(*result, start, content);
    // firstMicros is still 0 when no piece carried text; subtracting start would then give a large
    // negative time.
    result->firstCharMs = firstMicros ? (firstMicros - start) / 1000 : 0;
}

} // namespace

Record ApiConnectionTest::testConfig(const QString &apiBaseUrl, const QString &apiKey, const QString &chatModel,
                                     const QString &apiSpec)
{
    return Record{{"apiBaseUrl", toStd(apiBaseUrl.trimmed())},
                  {"apiKey", toStd(apiKey.trimmed())},
                  {"chatModel", toStd(chatModel.trimmed())},
                  {"apiSpec", toStd(apiSpec.trimmed())}};
}

QString ApiConnectionTest::testInstruction()
{
    return T::pick("请输出「Vanti，与角色畅聊」，不要输出任何其他内容：",
                   "Please output \"Vanti, chat with your characters\" and nothing else:");
}

Record ApiConnectionTest::testMessages(qint64 nowMs)
{
    // The leading time makes the prompt differ from one run to the next, while both requests of a
    // run share it.
    const QString content = QString::number(nowMs) + QLatin1Char(' ') + testInstruction();
    return Record::array({Record{{"role", "user"}, {"content", toStd(content)}}});
}

bool ApiConnectionTest::hasVersion(const QString &baseUrl)
{
    static const QRegularExpression version(QStringLiteral("/v[0-9]+$"));
    return version.match(baseUrl).hasMatch();
}

QString ApiConnectionTest::timePerChar(qint64 totalMs, qint64 length)
{
    // An empty reply has no time per character, and the division below needs a length above zero.
    if (length <= 0)
        return QString();
    return QString::number(static_cast<double>(totalMs) / static_cast<double>(length), 'f', 2);
}

QString ApiConnectionTest::seconds(qint64 ms)
{
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 4);
}

QString ApiConnectionTest::perCharSeconds(const QString &timePerChar)
{
    return QString::number(timePerChar.toDouble() / 1000.0, 'f', 4);
}

QCoro::Task<ApiTestReport> ApiConnectionTest::run(Record config, std::function<QString()> baseUrlSnapshot)
{
    ApiTestReport report;
    const Record messages = testMessages(Clock::nowMs());
    auto whole = runWhole(config, messages, &report.whole);
    co_await whole;
    auto streamed = runStreamed(config, messages, &report.streamed);
    co_await streamed;
    // Without a callback the tested URL stands in. The hint below is judged on this snapshot,
    // which may differ from the URL the requests used.
    report.baseUrlSnapshot = baseUrlSnapshot ? baseUrlSnapshot().trimmed() : json::getString(config, "apiBaseUrl");
    report.versionHint = !report.whole.status && !report.streamed.status && !hasVersion(report.baseUrlSnapshot);
    co_return report;
}

} // namespace vanti
