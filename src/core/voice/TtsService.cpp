/*
 * Filters a sentence down to what is spoken, hashes it with the voice parameters into a key, and
 * answers the path of an audio file that is either found under that key or fetched from the speech
 * endpoint. generateAudio() drives this path and hands file work to a worker, so that disk access
 * does not hold up the calling thread. Requests in flight share one State with the service, and
 * its fallback flag, once set, stays set and decides how later sentences are handled. Errors
 * travel as exceptions and are worded for the user in generateAudio().
 */
#include "core/voice/TtsService.h"

#include "core/ai/ContextRows.h"
#include "core/ai/filters/LivePageExtractor.h"
#include "core/ai/filters/StatusBarExtractor.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/storage/PathUtils.h"
#include "core/voice/SpeechParams.h"
#include "core/voice/SpeechRequest.h"
#include "core/voice/SpeechService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <optional>

namespace vanti {

// Each generateAudio() call holds its own reference to this, so the client and the flag outlive a
// service that is destroyed during a request. Code after a wait must use this and not the
// service's members.
struct TtsService::State
{
    std::shared_ptr<HttpClient> http;
    bool fallback = false;
};

namespace {

// The span of the MP3 check's frame-sync search.
constexpr int kSyncSearchBytes = 1024;

// Takes whole code points, not UTF-16 units. The blocks between the ranges stay in the text:
// U+1F600 falls in the last range and goes, while U+1F030 lies in a gap and is kept.
bool inRemovedEmojiRange(char32_t c)
{
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
           (c >= 0x1F000 && c <= 0x1F02F) || (c >= 0x1F0A0 && c <= 0x1F0FF) ||
           (c >= 0x1F100 && c <= 0x1FAFF);
}

// Every span from an opening character to the first closing one after it, both included.
// Spans do not nest; an opening character without a closing one after it stays.
QString removeSpans(const QString &text, QChar open, QChar close)
{
    // Traced on "a(b(c)d)e" with round brackets: the span opens at 1 and closes at 5, the first
    // closing bracket, and the search goes on at 6, which gives "ad)e".
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype start = text.indexOf(open, i);
        if (start < 0)
            break;
        const qsizetype end = text.indexOf(close, start + 1);
        if (end < 0)
            break;
        out += QStringView(text).mid(i, start - i);
        i = end + 1;
    }
    out += QStringView(text).mid(i);
    return out;
}

// Tests for eleven set bits in a row: FF FB matches because FB & E0 is E0, FF D8 does not because
// D8 & E0 is C0. The caller must make sure that i + 1 is still inside the bytes.
bool isSync(const QByteArray &bytes, qsizetype i)
{
    return quint8(bytes[i]) == 0xFF && (quint8(bytes[i + 1]) & 0xE0) == 0xE0;
}

// A file of the cache, when it exists: its path, and its bytes unless it is empty.
struct CachedFile
{
    QString path;
    bool usable = false;
};

// Looks the standard file up: a usable file's path, else nothing (an empty, unreadable or
// damaged file is deleted so that it is made again).
CachedFile lookUpCacheFile(const QString &path)
{
    CachedFile out;
    out.path = path;
    const QFileInfo info(path);
    if (!info.exists())
        return out;
    if (info.size() > 0) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // The check looks at no more than the first bytes.
            const QByteArray head = file.read(kSyncSearchBytes + 4);
            if (file.error() == QFileDevice::NoError && TtsService::isValidMp3(head)) {
                out.usable = true;
                return out;
            }
        }
    }
    // The QFile above is out of scope by now, so its handle is closed. Windows would refuse to
    // delete a file that is still open.
    QFile::remove(path);
    return out;
}

// The raw copy of a reply, while debug output of the voice category is on. Never fails.
void writeRawCopy(const QByteArray &body, qint64 nowMs)
{
    const QString dir = TtsService::debugDir();
    if (!QDir().mkpath(dir))
        return;
    const QString path = dir + QStringLiteral("/raw_audio_") + QString::number(nowMs) +
                         QStringLiteral(".mp3");
    if (!AtomicFile::write(path, body))
        qCDebug(lcVoice) << "The raw copy of a speech reply could not be written:" << path;
}

// Writes the reply (and its raw copy) on a worker; answers the file's path.
QCoro::Task<QString> keepReply(QByteArray body, QString fileName)
{
    // Both values are read before the job is handed over, so the raw copy carries the time at
    // which the reply was handled, however late the worker gets to it.
    const bool rawCopy = lcVoice().isDebugEnabled();
    const qint64 nowMs = Clock::nowMs();
    auto writing = worker::run([body, fileName, rawCopy, nowMs]() {
        if (rawCopy)
            writeRawCopy(body, nowMs);
        const QString dir = TtsService::cacheDir();
        // The result is not checked here: a folder that cannot be made shows up as a failed write
        // below, which throws with the reason.
        QDir().mkpath(dir);
        const QString path = PathUtils::childPath(dir, fileName);
        QString error;
        if (!AtomicFile::write(path, body, std::nullopt, &error))
            throw VantiError(T::pick("音频文件写入失败: ", "Writing the audio file failed: ") + error);
        return path;
    });
    co_return co_await std::move(writing);
}

QCoro::Task<HttpResponse> sendSpeechRequest(std::shared_ptr<HttpClient> http, HttpRequest request)
{
    auto fetching = http->fetch(std::move(request));
    HttpResponse response = co_await std::move(fetching);
    // A status outside 200-299 is a failure of the transport, like a refused connection.
    if (response.error)
        throw VantiError(response.error.message);
    co_return response;
}

QCoro::Task<QString> generateStandard(std::shared_ptr<TtsService::State> state,
                                      HttpRequest request, QString key)
{
    auto sending = sendSpeechRequest(state->http, std::move(request));
    const HttpResponse response = co_await std::move(sending);
    if (response.status == 200 && !response.body.isEmpty()) {
        if (!TtsService::isValidMp3(response.body)) {
            // This branch never reaches keepReply(), which otherwise writes the raw copy. A
            // rejected reply is the one most worth looking at, so it is written here before the
            // exception ends the call.
            if (lcVoice().isDebugEnabled()) {
                auto keeping = worker::run([body = response.body, nowMs = Clock::nowMs()] {
                    writeRawCopy(body, nowMs);
                });
                co_await std::move(keeping);
            }
            state->fallback = true;
            throw VantiError(QStringLiteral("API返回的音频数据不是有效的MP3格式"));
        }
        auto keeping = keepReply(response.body, key + QStringLiteral(".mp3"));
        co_return co_await std::move(keeping);
    }
    if (response.status == 200)
        throw VantiError(T::pick("API返回的音频数据为空", "API return empty audio data"));
    throw VantiError(SpeechRequest::failurePrefix() + QString::number(response.status));
}

QCoro::Task<QString> generateFallback(std::shared_ptr<TtsService::State> state,
                                      HttpRequest request, QString key)
{
    auto sending = sendSpeechRequest(state->http, std::move(request));
    const HttpResponse response = co_await std::move(sending);
    if (response.status == 200 && !response.body.isEmpty()) {
        // The prefix keeps a reply that was not checked from taking the place of a checked
        // "<key>.mp3" of the same sentence.
        auto keeping = keepReply(response.body, QStringLiteral("fallback_") + key + QStringLiteral(".mp3"));
        co_return co_await std::move(keeping);
    }
    if (response.status == 200)
        throw VantiError(T::pick("备用API返回的音频数据为空", "API return empty audio data by fallback"));
    throw VantiError(T::pick("备用语音合成失败: ", "Speech synthesis fallback failed: ") +
                     QString::number(response.status));
}

} // namespace

TtsService::TtsService(HttpClientOptions http) : m_state(std::make_shared<State>())
{
    m_state->http = std::make_shared<HttpClient>(std::move(http));
}

TtsService::~TtsService()
{
    dispose();
}

HttpClientOptions TtsService::defaultHttpOptions()
{
    return SpeechRequest::httpOptions();
}

bool TtsService::usesFallback() const
{
    return m_state->fallback;
}

void TtsService::dispose()
{
    // The destructor calls this as well, so the client's close() runs a second time when the owner
    // has already disposed of the service.
    m_state->http->close();
}

QString TtsService::cacheDir()
{
    return PathUtils::documentsPath() + QStringLiteral("/audio_cache");
}

QString TtsService::debugDir()
{
    return PathUtils::documentsPath() + QStringLiteral("/audio_debug");
}

QString TtsService::preprocess(const QString &text)
{
    // Both tag filters must run before the bracket pairs. The '<' and '>' pair removes only the
    // marks themselves, so "<x>hidden</x>" would become "hidden" and the tag filters would find
    // nothing left to remove.
    QString out = StatusBarExtractor::removeStatusBarTags(text).trimmed();
    out = LivePageExtractor::removeLivePageTags(out).trimmed();
    static const std::pair<char16_t, char16_t> pairs[] = {
        {u'(', u')'}, {u'（', u'）'}, {u'[', u']'}, {u'【', u'】'},
        {u'<', u'>'}, {u'{', u'}'},   {u'｛', u'｝'}};
    for (const auto &[open, close] : pairs)
        out = removeSpans(out, QChar(open), QChar(close));
    QString kept;
    kept.reserve(out.size());
    // Goes by code points because everything above U+FFFF takes two QChars in a QString. A loop
    // over QChars would see U+1F600 as D83D and DE00, neither of which is in a removed range.
    for (const char32_t c : out.toUcs4())
        if (!inRemovedEmojiRange(c))
            kept += QString::fromUcs4(&c, 1);
    return kept;
}

QByteArray TtsService::cacheKeyText(const Record &apiConfig, const Record &roleConfig,
                                    const QString &preprocessedText)
{
    // Everything put in here decides which sentences share a file. Adding, dropping or reordering
    // a member changes the hash, so files made earlier are no longer found and stay until they are
    // swept. The key is built before generateAudio() checks the configuration, so it has to work
    // without a "speechModel" too.
    Record key = Record::object();
    key["text"] = toStd(preprocessedText);
    key["model"] = json::valueOrNull(apiConfig, "speechModel");
    key["languageParams"] = SpeechParams::parse(json::getString(roleConfig, "language_params"));
    key["speechModelParams"] = SpeechParams::parse(json::getString(apiConfig, "speechModelParams"));
    return SpeechParams::compactJson(key, false);
}

QString TtsService::cacheKey(const Record &apiConfig, const Record &roleConfig,
                             const QString &preprocessedText)
{
    // Hashing makes a file name of fixed length out of any sentence, including a very long one or
    // one with characters that a path cannot hold.
    const QByteArray digest = QCryptographicHash::hash(
        cacheKeyText(apiConfig, roleConfig, preprocessedText), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toHex());
}

bool TtsService::isValidMp3(const QByteArray &bytes)
{
    if (bytes.size() < 4)
        return false;
    if (bytes.startsWith("ID3"))
        return true;
    // The bound keeps i + 1 inside the bytes. With the 1028 bytes that lookUpCacheFile() reads,
    // end is min(1024, 1024) = 1024, so a stored file's head gets the same answer as its whole
    // body.
    const qsizetype end = std::min<qsizetype>(kSyncSearchBytes, bytes.size() - 4);
    // Needed for input of exactly 4 bytes: end is then 0 and the loop below does not run.
    if (isSync(bytes, 0))
        return true;
    for (qsizetype i = 0; i < end; ++i)
        if (isSync(bytes, i))
            return true;
    return false;
}

QCoro::Task<QString> TtsService::generateAudio(QString text, Record apiConfig, Record roleConfig,
                                               bool enableSpeechFilter)
{
    // Only the shared state is touched after a wait: the service may be gone by then.
    const std::shared_ptr<State> state = m_state;
    if (text.trimmed().isEmpty())
        throw VantiError(QStringLiteral("文本为空，无法生成语音"));
    const QString spoken = enableSpeechFilter ? preprocess(text) : text;
    if (spoken.trimmed().isEmpty())
        throw VantiError(QStringLiteral("预处理后文本为空，无法生成语音"));
    // The key comes from the filtered text, so with the filter on "(smiles)Hello" and "Hello"
    // share one file.
    const QString key = cacheKey(apiConfig, roleConfig, spoken);

    // The cache is looked up before the configuration is checked: a sentence made before still
    // plays when the role has since lost its voice parameters.
    if (!state->fallback) {
        auto looking = worker::run([key] {
            return lookUpCacheFile(PathUtils::childPath(cacheDir(), key + QStringLiteral(".mp3")));
        });
        const CachedFile cached = co_await std::move(looking);
        if (cached.usable)
            co_return cached.path;
    }

    if (context_rows::textAt(apiConfig, "speechModel").isEmpty() ||
        !context_rows::hasMember(roleConfig, "language_params"))
        throw VantiError(T::pick("语音模型配置不完整", "Speech model config incomplete"));

    // Stays unmoved and is copied into each attempt, because the same request may be sent a second
    // time by the fallback way.
    const HttpRequest request = SpeechRequest::build(apiConfig, roleConfig, spoken,
                                                     {.acceptMpeg = true, .mp3ResponseFormat = true});
    // Carries the reason out of the catch blocks. C++ does not allow co_await inside a handler, so
    // the second attempt has to start after the handler has ended.
    QString failure;
    if (state->fallback) {
        try {
            auto generating = generateFallback(state, request, key);
            co_return co_await std::move(generating);
        } catch (const std::exception &e) {
            failure = exceptionText(e);
        }
        throw VantiError(SpeechRequest::failurePrefix() + failure);
    }
    try {
        auto generating = generateStandard(state, request, key);
        co_return co_await std::move(generating);
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    }
    // The standard way sets the flag itself when the reply is not MP3: then that failure is
    // the sentence's, and the following sentences take the fallback way.
    if (state->fallback)
        throw VantiError(SpeechRequest::failurePrefix() + failure);
    // Whatever else generateStandard() throws leads here, a file that could not be written as well
    // as a failed request. The sentence is then requested once more in the same call.
    state->fallback = true;
    qCInfo(lcVoice).noquote() << "Speech synthesis switches to the fallback way:" << failure;
    try {
        auto generating = generateFallback(state, request, key);
        co_return co_await std::move(generating);
    } catch (const std::exception &e) {
        // This second reason goes to the log only; the user gets the general message below.
        qCInfo(lcVoice).noquote() << "The fallback way failed too:" << exceptionText(e);
    }
    throw VantiError(T::pick("语音合成失败，标准方法和备用方法均失败",
                             "Speech synthesis failed, both methods failed"));
}

QCoro::Task<int> TtsService::sweepCache()
{
    // generateDouble() is at least 0 and below 1, so a probability of 0 never sweeps and a
    // probability of 1 sweeps on every call.
    if (QRandomGenerator::global()->generateDouble() >= SpeechService::getCacheClearProbability())
        co_return 0;
    auto sweeping = SpeechService::clearExpiredFiles(cacheDir());
    co_return co_await std::move(sweeping);
}

} // namespace vanti
