#pragma once

#include "core/ai/AIServiceFactory.h"
#include "core/net/HttpClient.h"
#include "core/platform/Json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace vanti {

class StorageService;

// The requests of the AI actions on a role outside a chat: rewriting it from a description,
// drafting one from a picture, drawing its avatar and translating its texts. Each chooses its
// API config afresh; failures are thrown as VantiError with the text the user reads.
class RoleAIRequests
{
public:
    // The first config whose "isActive" is "true", else the first, else an empty object.
    static Record chooseApiConfig(const QList<Record> &configs);
    static Record chooseApiConfig(const StorageService &storage);

    // ---- AI role update ----
    // The system prompt: the custom "roleUpdateAISystemPrompt" (every "{{original}}" standing
    // for the built-in text) or the built-in text, with "{{role_data}}" filled by the role as
    // compact JSON.
    static QString roleUpdateSystemPrompt(const Record &customPrompts, const Record &roleData);
    // The reply's fenced blocks unwrapped, then decoded: it must be a JSON object.
    static Record parseRoleUpdateReply(const QString &reply);
    // One rewrite of the role: no API config stored throws "No available API config".
    static QCoro::Task<Record> requestRoleUpdate(QList<Record> configs, Record customPrompts,
                                                 Record roleData, QString description);

    // ---- Image to card ----
    // The chosen config names a vision model (present and not empty).
    static bool hasVisionModel(const Record &config);
    // A copy with "chatModel", "apiBaseUrl" and "apiKey" taken from "visionModel",
    // "visionApiUrl" and "visionApiKey" where those are not empty.
    static Record visionRequestConfig(const Record &config);
    // The prompt; the user-description section only with a description that is not blank.
    static QString imageToCardPrompt(const Record &customPrompts, const QString &description);
    // The role handed to the editor: six card texts and "imported_image", every value text.
    static Record preparedRole(const Record &answer, const QString &imagePath);
    // One vision request with the picture (always labelled JPEG); the answer as an object.
    static QCoro::Task<Record> requestCard(Record config, QByteArray picture, QString prompt);
    // The page text summarised into a role description (trimmed).
    static QCoro::Task<QString> summarizeImageContext(Record config, Record customPrompts,
                                                      QString imageContext);

    // ---- Pictures from the network ----
    // The limits of a downloaded card (CardLinkImport::defaultOptions): 30 s to connect, at
    // most 30 s without data, bodies up to 32 MiB.
    static HttpClientOptions pictureFetchOptions();
    // "Referer" for a picture found on a page: scheme and host of the page address, or the
    // whole text when it has neither.
    static QString refererFor(const QString &sourceUrl);
    // GET of a picture address (http and https only). Throws VantiError with why it failed.
    static QCoro::Task<QByteArray> downloadPicture(QString url,
                                                   QList<QPair<QByteArray, QByteArray>> headers,
                                                   HttpClientOptions options = pictureFetchOptions());
    // Writes the bytes to a new file of its own in the temporary folder (prefix + a unique part
    // + ".jpg"), on a worker. Answers the path; throws VantiError.
    static QCoro::Task<QString> writeTemporaryPicture(QByteArray bytes, QString prefix);

    // ---- Avatar drawing ----
    // POST "/images/generations" on the image client (its reply bounded by `limits`); the
    // first entry's "url" is downloaded into a temporary file whose path is answered.
    static QCoro::Task<QString>
    generateAvatar(Record config, QString prompt, QString size,
                   HttpClientOptions downloadOptions = pictureFetchOptions(),
                   AIRequestLimits limits = {});

    // ---- Translation ----
    // The custom "translatePrompt" unchanged, else the built-in one, rendered with the time
    // variables and "target_language".
    static QString translationSystemPrompt(const Record &customPrompts, const QString &targetLanguage);
};

} // namespace vanti
