/*
 * Builds AI requests from role data and turns the replies into records, text or picture files. The
 * coroutines take their arguments by value, so a suspended request does not depend on the caller's
 * objects. For a card, visionRequestConfig puts the vision settings where requestCard looks first,
 * and preparedRole maps the decoded answer to role fields. generateAvatar runs the longest chain:
 * image request, downloadPicture, then writeTemporaryPicture.
 */
#include "core/roles/RoleAIRequests.h"

#include "core/ai/AIError.h"
#include "core/ai/AIServiceFactory.h"
#include "core/ai/ChatService.h"
#include "core/ai/filters/MarkdownUtils.h"
#include "core/ai/openai/OpenAIClientFactory.h"
#include "core/ai/templates/CustomPrompts.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/WorkerTask.h"
#include "core/roles/CardLinkImport.h"
#include "core/storage/ApiConfigList.h"
#include "core/storage/StorageService.h"

#include <QTemporaryFile>
#include <memory>

namespace vanti {

namespace {

bool hasText(const Record &config, std::string_view key)
{
    return !json::getString(config, key).isEmpty();
}

// Decodes a whole answer that must be a JSON object; `prefix` heads the decoder's message.
Record decodeObject(const QString &text, const QString &prefix)
{
    Record value;
    try {
        value = json::parse(text);
    } catch (const std::exception &e) {
        throw VantiError(prefix + json::parseErrorText(e));
    }
    // Valid JSON such as [1] or "text" gets past the parser but has no fields to look up, so it is
    // refused here.
    if (!value.is_object())
        throw VantiError(prefix + T::pick("不是JSON对象", "not a JSON object"));
    return value;
}

// A status failure is reported by its code alone, such as "HTTP 404"; other kinds use the card
// import's wording, which is given the size cap.
QString whyNoPicture(const HttpError &error, qint64 cap)
{
    if (error.kind == HttpError::Kind::Status)
        return QStringLiteral("HTTP %1").arg(error.status);
    return CardLinkImport::whyNoReply(error, cap);
}

// One whole completion on a service built for this call, disposed of afterwards.
QCoro::Task<QString> completeOnce(std::unique_ptr<AIService> service, AIChatRequest request)
{
    QString answer;
    try {
        QCoro::Task<AIChatResponse> asking = service->createChatCompletion(std::move(request));
        answer = (co_await asking).content;
    } catch (...) {
        // The service is disposed of on failure too, before the exception travels on to the
        // caller.
        service->dispose();
        throw;
    }
    service->dispose();
    co_return answer;
}

} // namespace

Record RoleAIRequests::chooseApiConfig(const QList<Record> &configs)
{
    for (const Record &config : configs)
        if (ApiConfigList::isActive(config))
            return config;
    return configs.isEmpty() ? Record::object() : configs.first();
}

Record RoleAIRequests::chooseApiConfig(const StorageService &storage)
{
    return chooseApiConfig(storage.getApiConfigs());
}

// ---- AI role update ----

QString RoleAIRequests::roleUpdateSystemPrompt(const Record &customPrompts, const Record &roleData)
{
    // The custom text is expanded first, so a "{{role_data}}" in the built-in text that
    // "{{original}}" brings in is filled by the eval below as well.
    const QString templateText =
        CustomPrompts::expanded(customPrompts, QStringLiteral("roleUpdateAISystemPrompt"));
    return PromptTemplates::eval(templateText, {{QStringLiteral("role_data"), json::dumpQ(roleData)}});
}

Record RoleAIRequests::parseRoleUpdateReply(const QString &reply)
{
    // Models often wrap JSON in a Markdown code fence, which the JSON parser would reject, so the
    // fence comes off before decoding.
    return decodeObject(MarkdownUtils::cleanCodeBlocks(reply),
                        T::pick("AI返回的数据格式不正确: ", "AI return data format incorrect: "));
}

QCoro::Task<Record> RoleAIRequests::requestRoleUpdate(QList<Record> configs, Record customPrompts,
                                                      Record roleData, QString description)
{
    // Must come before chooseApiConfig, which answers an empty object for an empty list instead of
    // failing.
    if (configs.isEmpty())
        throw VantiError(T::pick("未找到可用的API配置", "No available API config"));
    const Record config = chooseApiConfig(configs);
    Record messages = Record::array();
    messages.push_back({{"role", "system"}, {"content", toStd(roleUpdateSystemPrompt(customPrompts, roleData))}});
    messages.push_back({{"role", "user"}, {"content", toStd(description.trimmed())}});
    // chat, config and messages live in this coroutine's frame, so they stay valid while the
    // request is suspended.
    ChatService chat;
    QCoro::Task<QString> sending = chat.sendMessage(config, messages);
    const QString reply = co_await sending;
    co_return parseRoleUpdateReply(reply);
}

// ---- Image to card ----

bool RoleAIRequests::hasVisionModel(const Record &config)
{
    // chooseApiConfig may answer an empty object, which counts as having no vision model.
    return config.is_object() && !config.empty() && hasText(config, "visionModel");
}

Record RoleAIRequests::visionRequestConfig(const Record &config)
{
    Record out = config;
    const std::pair<const char *, const char *> moves[] = {
        {"chatModel", "visionModel"}, {"apiBaseUrl", "visionApiUrl"}, {"apiKey", "visionApiKey"}};
    // The three settings fall back separately. With "visionModel" set but the vision address and
    // key empty, the copy asks the vision model at the chat address with the chat key.
    for (const auto &[target, source] : moves)
        if (hasText(config, source))
            out[target] = config[source];
    return out;
}

QString RoleAIRequests::imageToCardPrompt(const Record &customPrompts, const QString &description)
{
    Record values = Record::object();
    // A blank description such as "   " leaves the key out of values altogether, and the
    // template's condition then drops its section.
    const QString trimmed = description.trimmed();
    if (!trimmed.isEmpty())
        values["user_description"] = toStd(trimmed);
    return PromptTemplates::evalWithConditions(
        CustomPrompts::expanded(customPrompts, QStringLiteral("imageToCharacterPrompt")), values);
}

Record RoleAIRequests::preparedRole(const Record &answer, const QString &imagePath)
{
    // The fallback serves an absent key; a value that is present goes through toText, even if it
    // is a number or a list. The answer must be a JSON object, as decodeObject guarantees for
    // requestCard.
    const auto text = [&answer](const char *key, const QString &fallback) {
        const auto it = answer.find(key);
        return it == answer.end() ? fallback : json::toText(*it);
    };
    Record role = Record::object();
    role["name"] = toStd(text("name", T::pick("未命名角色", "Unnamed Role")));
    // Two keys change their names between card and role: "description" becomes "desp" and
    // "first_mes" becomes "first_message".
    role["desp"] = toStd(text("description", {}));
    role["personality"] = toStd(text("personality", {}));
    role["scenario"] = toStd(text("scenario", {}));
    role["first_message"] = toStd(text("first_mes", {}));
    role["mes_example"] = toStd(text("mes_example", {}));
    role["imported_image"] = toStd(imagePath);
    return role;
}

QCoro::Task<Record> RoleAIRequests::requestCard(Record config, QByteArray picture, QString prompt)
{
    std::unique_ptr<AIService> service = AIServiceFactory::createChatService(config);
    AIChatRequest request;
    // After visionRequestConfig this key holds the vision model. The steps below cover a config
    // without a chat model, and the last one a "visionModel" that still comes back empty.
    request.model = json::getString(config, "chatModel");
    if (request.model.isEmpty())
        request.model = json::getString(config, "visionModel", QStringLiteral("gpt-4o"));
    if (request.model.isEmpty())
        request.model = QStringLiteral("gpt-4o");
    AIMessage message;
    message.role = AIMessageRole::user;
    message.content = prompt;
    // Labelled JPEG whatever the picture is: the providers read the bytes, not the label.
    message.imageUrls = QStringList{QStringLiteral("data:image/jpeg;base64,") +
                                    QString::fromLatin1(picture.toBase64())};
    request.messages = {message};
    // The limit bounds the answer's length. An object cut off before its closing brace does not
    // parse, so requestCard then throws.
    request.options = Record{{"max_tokens", 1000}};
    QCoro::Task<QString> asking = completeOnce(std::move(service), std::move(request));
    const QString answer = co_await asking;
    // With an empty prefix the error text is the decoder's message alone.
    co_return decodeObject(MarkdownUtils::cleanCodeBlocks(answer.trimmed()), {});
}

QCoro::Task<QString> RoleAIRequests::summarizeImageContext(Record config, Record customPrompts,
                                                           QString imageContext)
{
    std::unique_ptr<AIService> service = AIServiceFactory::createSummaryService(config);
    AIChatRequest request;
    // The summary model is preferred, then the chat model, then a fixed name, so the request goes
    // out with a model even when the config names none.
    request.model = json::getString(config, "summaryModel");
    if (request.model.isEmpty())
        request.model = json::getString(config, "chatModel");
    if (request.model.isEmpty())
        request.model = QStringLiteral("gpt-3.5-turbo");
    AIMessage message;
    message.role = AIMessageRole::user;
    message.content = PromptTemplates::evalWithConditions(
        CustomPrompts::expanded(customPrompts, QStringLiteral("imageContextSummaryPrompt")),
        Record{{"image_context", toStd(imageContext)}});
    request.messages = {message};
    request.options = Record{{"max_tokens", 300}, {"temperature", 0.7}};
    QCoro::Task<QString> asking = completeOnce(std::move(service), std::move(request));
    const QString answer = co_await asking;
    co_return answer.trimmed();
}

// ---- Pictures from the network ----

HttpClientOptions RoleAIRequests::pictureFetchOptions()
{
    return CardLinkImport::defaultOptions();
}

QString RoleAIRequests::refererFor(const QString &sourceUrl)
{
    // The path and query are left out, and so is a port, which host() does not include. A text
    // such as "page.html" has no scheme and comes back unchanged.
    const QUrl url(sourceUrl);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return sourceUrl;
    return url.scheme() + QStringLiteral("://") + url.host();
}

QCoro::Task<QByteArray> RoleAIRequests::downloadPicture(QString url,
                                                        QList<QPair<QByteArray, QByteArray>> headers,
                                                        HttpClientOptions options)
{
    // The address comes from a provider's answer or a web page: only the web's own schemes.
    const QUrl target(url.trimmed());
    const QString scheme = target.scheme().toLower();
    // A relative address has an empty scheme and is refused here too, before a client is built.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw VantiError(T::pick("只支持 http 和 https 地址", "only http and https addresses are supported"));
    // Copied now because options is moved into the client on the next line, while the error text
    // below still needs the limit.
    const qint64 cap = options.maxBodyBytes;
    auto client = std::make_shared<HttpClient>(std::move(options));
    HttpRequest request = HttpRequest::get(target);
    for (const auto &[name, value] : headers)
        request.header(name, value);
    QCoro::Task<HttpResponse> fetching = client->fetch(std::move(request));
    const HttpResponse response = co_await fetching;
    if (!response.ok())
        throw VantiError(whyNoPicture(response.error, cap));
    co_return response.body;
}

QCoro::Task<QString> RoleAIRequests::writeTemporaryPicture(QByteArray bytes, QString prefix)
{
    // The folder is looked up before the work is handed over, and the lambda captures copies, so
    // the worker shares no variables with this coroutine.
    const QString folder = AppPaths::temporaryDir();
    QCoro::Task<QString> writing = runOnWorker([bytes, prefix, folder] {
        QTemporaryFile file(folder + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX.jpg"));
        // Keeps the file when the QTemporaryFile object goes out of scope. Deleting it is then up
        // to whoever receives the path, and the failure branch below has to remove it by hand.
        file.setAutoRemove(false);
        // Writes are buffered, so a full disk may show up as late as the flush. The error text is
        // read before remove(), which can replace it.
        if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
            const QString why = file.errorString();
            file.remove();
            throw VantiError(T::pick("临时文件创建失败: ", "Temporary file creation failed: ") + why);
        }
        file.close();
        return file.fileName();
    });
    co_return co_await writing;
}

// ---- Avatar drawing ----

QCoro::Task<QString> RoleAIRequests::generateAvatar(Record config, QString prompt, QString size,
                                                    HttpClientOptions downloadOptions,
                                                    AIRequestLimits limits)
{
    if (!config.is_object() || config.empty() || !hasText(config, "imageModel"))
        throw VantiError(T::pick("未找到有效的图像模型配置", "No valid image model config"));
    // A key meant for images wins over the general one. The chosen key is stored under "apiKey" in
    // a copy of the config for the image client.
    QString key = json::getString(config, "imageApiKey");
    if (key.isEmpty())
        key = json::getString(config, "apiKey");
    if (key.isEmpty())
        throw VantiError(T::pick("请先到「设置」→「API设置」处左滑设置卡片填写API密钥",
                                 "Please set API key before using"));
    Record clientConfig = config;
    clientConfig["apiKey"] = toStd(key);
    const auto client = OpenAIClientFactory::createImageClient(clientConfig, limits);
    const Record body{{"prompt", toStd(prompt)}, {"model", config["imageModel"]}, {"size", toStd(size)}};
    QCoro::Task<HttpResponse> posting = client->http()->fetch(client->post(QStringLiteral("/images/generations"), body));
    const HttpResponse response = co_await posting;
    // Tested before the general failure branch, so an oversized reply gets its own message with
    // the limit in it.
    if (response.error.kind == HttpError::Kind::TooLarge)
        throw VantiError(AIError::replyTooLong(response.error.limit).message);
    if (!response.ok()) {
        // The provider's own words decide the message (an invalid key, a refused prompt).
        QString why = response.error.message;
        // At most 2000 bytes of the body are quoted. If the cut splits a multi-byte character,
        // fromUtf8 puts a replacement character there.
        if (!response.error.body.isEmpty())
            why += QStringLiteral(": ") + QString::fromUtf8(response.error.body.left(2000));
        throw VantiError(why);
    }
    // A reply that is not an object, an empty "data" list and a first entry without "url" all
    // leave address empty and end in the same error below.
    const auto answer = json::tryParse(response.body);
    QString address;
    if (answer && answer->is_object()) {
        const Record data = json::valueOrNull(*answer, "data");
        if (data.is_array() && !data.empty() && data[0].is_object())
            address = json::getString(data[0], "url");
    }
    if (address.isEmpty())
        throw VantiError(T::pick("生成头像失败：未返回有效的图像URL",
                                 "Generate image failed by no valid image url"));
    // The address comes from the provider's reply, so it passes the scheme check in
    // downloadPicture like other picture addresses.
    QCoro::Task<QByteArray> downloading = downloadPicture(address, {}, std::move(downloadOptions));
    const QByteArray picture = co_await downloading;
    QCoro::Task<QString> writing = writeTemporaryPicture(picture, QStringLiteral("generated_avatar_"));
    co_return co_await writing;
}

// ---- Translation ----

QString RoleAIRequests::translationSystemPrompt(const Record &customPrompts, const QString &targetLanguage)
{
    // Uses replaced, not the expanded of the other prompts, so "{{original}}" in a custom
    // translation prompt does not bring in the built-in text.
    return PromptTemplates::evalWithTime(
        CustomPrompts::replaced(customPrompts, QStringLiteral("translatePrompt")),
        {{QStringLiteral("target_language"), targetLanguage}});
}

} // namespace vanti
