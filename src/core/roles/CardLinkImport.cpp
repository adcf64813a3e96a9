/*
 * Fetches a card link over HTTP and turns the reply into a CardLinkResource. download checks the
 * scheme, awaits the reply, and lets the content type choose between two ends: a PNG body is
 * stored on a worker by storeDownloadedPng and answered as a path, a JSON body is parsed in place
 * and answered as an object. Failures leave as VantiError, with cannotGet and whyNoReply wording
 * those that concern the transfer itself.
 */
#include "core/roles/CardLinkImport.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/platform/WorkerTask.h"

#include <QFile>
#include <QTemporaryFile>
#include <memory>

namespace vanti {

namespace {

QString cannotGet(const QString &what)
{
    return T::pick("无法从URL获取数据: ", "Cannot get data from URL: ") + what;
}

// Header names are compared without regard to case, as HTTP requires, and the first match wins. A
// missing header gives an empty value, which download then refuses as an unsupported type.
QByteArray headerValue(const HttpResponse &response, const QByteArray &name)
{
    for (const auto &h : response.headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

// Writes the body to a temporary file of its own, copies it to "imported_<ms>.png" in the
// documents folder (the next free number when two downloads end in the same millisecond),
// and removes the temporary file. Runs on a worker.
QString storeDownloadedPng(const QByteArray &body, qint64 ms)
{
    QTemporaryFile temporary(AppPaths::temporaryDir() + QStringLiteral("/card-download-XXXXXX.png"));
    // write only fills a buffer, so flush is needed to learn of a full disk here, before a short
    // file is copied.
    if (!temporary.open() || temporary.write(body) != body.size() || !temporary.flush()) {
        qCWarning(lcRoles) << "cannot write the downloaded card:" << temporary.errorString();
        throw VantiError(T::pick("临时文件创建失败", "Temporary file creation failed"));
    }
    // Closing keeps the file on disk. It is removed when temporary goes out of scope, on the
    // throwing paths too.
    temporary.close();
    const QString folder = AppPaths::documentsDir();
    // With ms = 5000 and "imported_5000.png" present, the next try is "imported_5001.png". After
    // 1000 taken names the loop gives up and the copy error is thrown.
    for (int attempt = 0; attempt < 1000; ++attempt, ++ms) {
        const QString target = folder + QStringLiteral("/imported_%1.png").arg(ms);
        if (QFile::exists(target))
            continue;
        // QFile::copy never replaces a file, also one that appeared since the check.
        if (QFile::copy(temporary.fileName(), target))
            return target;
        // A failed copy is tried again only if the name was taken in the meantime. With no file at
        // the target the cause lies elsewhere, and another number would not help.
        if (!QFile::exists(target))
            break;
    }
    throw VantiError(T::pick("复制下载的图片失败", "Copying the downloaded picture failed"));
}

} // namespace

QString CardLinkImport::whyNoReply(const HttpError &error, qint64 cap)
{
    switch (error.kind) {
    case HttpError::Kind::Timeout:
        return T::pick("请求超时", "the request timed out");
    case HttpError::Kind::TooLarge:
        // The cap is in bytes and the division drops any remainder: 33554432 gives 32 MiB.
        return T::pick("文件大于 %1 MiB", "the file is larger than %1 MiB").arg(cap / (1024 * 1024));
    case HttpError::Kind::Incomplete:
        return T::pick("下载在完成前中断", "the download ended before it was complete");
    default:
        return error.message;
    }
}

HttpClientOptions CardLinkImport::defaultOptions()
{
    HttpClientOptions options;
    options.connectTimeoutMs = 30'000;
    options.idleTimeoutMs = 30'000;
    options.maxBodyBytes = kMaxBodyBytes;
    return options;
}

QCoro::Task<CardLinkResource> CardLinkImport::download(QString url, HttpClientOptions options)
{
    const QUrl target(url.trimmed());
    const QString scheme = target.scheme().toLower();
    // The scheme is empty for text that is not a full link, so any scanned text without http or
    // https stops here before a request is made.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw VantiError(cannotGet(T::pick("只支持 http 和 https 链接",
                                           "only http and https links are supported")));

    // Read before options is moved into the client, since whyNoReply needs the number later.
    const qint64 cap = options.maxBodyBytes;
    auto client = std::make_shared<HttpClient>(std::move(options));
    HttpRequest request = HttpRequest::get(target);
    auto fetching = client->fetch(std::move(request));
    const HttpResponse response = co_await fetching;
    // A status of 0 stands for no reply and passes this check, so that the error below can explain
    // the cause. A 404 ends here with "404" as its reason.
    if (response.status != 0 && response.status != 200)
        throw VantiError(cannotGet(QString::number(response.status)));
    if (!response.ok())
        throw VantiError(cannotGet(whyNoReply(response.error, cap)));

    const QString contentType = QString::fromLatin1(headerValue(response, "content-type"));
    const QString lowered = contentType.toLower();
    CardLinkResource resource;
    // Matched as a part of the header, so parameters after the type do no harm: "application/json;
    // charset=utf-8" still counts as JSON.
    if (lowered.contains(QLatin1String("image/png"))) {
        resource.kind = CardLinkResource::Kind::Png;
        const QByteArray body = response.body;
        const qint64 ms = Clock::nowMs();
        // The lambda holds its own QByteArray, which shares the data without copying it and keeps
        // it alive while the worker writes.
        auto storing = runOnWorker([body, ms] { return storeDownloadedPng(body, ms); });
        resource.pngPath = co_await storing;
        co_return resource;
    }
    if (lowered.contains(QLatin1String("application/json"))) {
        auto value = json::tryParse(response.body);
        if (!value)
            throw VantiError(T::pick("无效的JSON数据", "Invalid JSON data"));
        if (!value->is_object())
            throw VantiError(T::pick("角色卡数据不是JSON对象", "The role card data is not a JSON object"));
        resource.kind = CardLinkResource::Kind::Json;
        resource.card = std::move(*value);
        co_return resource;
    }
    throw VantiError(T::pick("不支持的文件类型: ", "Unsupported file type: ") + contentType);
}

} // namespace vanti
