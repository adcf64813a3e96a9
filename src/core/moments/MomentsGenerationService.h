#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

class AIService;
class StorageService;

// Writes new moments for a role: from the role card and some of its recent chat messages it
// builds one prompt, asks the AI service for a JSON list of posts, optionally looks up one photo
// per post, and gives each post a display time between the role's newest moment (or 24 hours
// ago) and now. The moments come back unstored (MomentsManager::addMoment stores them).
// Stateless; the page and the scheduler call it.
class MomentsGenerationService
{
public:
    MomentsGenerationService() = delete;

    // One post of the model's answer.
    struct Post
    {
        QString content;
        QString searchKeywords;
    };

    // The moment maps, newest display time first, with the keys role_name, char, role_avatar,
    // content, images, likes, comments, timestamp, created_at, updated_at and
    // related_chat_records. An empty list when the model found nothing to post ("[]"); throws
    // when the run failed (the request, a reply that is not a list of posts), so that a caller
    // that keeps a schedule can tell the two apart.
    static QCoro::Task<QList<Record>>
    generateMomentsOrThrow(Record apiConfig, QList<Record> chatMessages, bool enableImages,
                           Record roleConfig, std::shared_ptr<StorageService> storage,
                           std::shared_ptr<AIService> aiService, QString accessKey);
    // The same, but never throws: a failure is logged and gives an empty list.
    static QCoro::Task<QList<Record>> generateMoments(Record apiConfig, QList<Record> chatMessages,
                                                      bool enableImages, Record roleConfig,
                                                      std::shared_ptr<StorageService> storage,
                                                      std::shared_ptr<AIService> aiService,
                                                      QString accessKey);

    // One photo address for the keywords (a random one of the first result page), or none.
    static QCoro::Task<std::optional<QString>> _getUnsplashImage(QString keywords,
                                                                 QString accessKey);
    // `count` display times, newest first.
    static QCoro::Task<QList<QDateTime>> _generateMomentTimes(
        std::shared_ptr<StorageService> storage, QString roleKey, int count);
    // summaryModel, else chatModel, else the default of the provider family.
    static QString _getModelName(const Record &apiConfig);
    // "speaker: text" per message, think blocks and fake reasoning removed.
    static QString _buildChatHistory(const QList<Record> &chatMessages, const Record &roleConfig);
    // The posts of a reply (code fences removed); none when it is not a list of objects that
    // each have a text "content" and a text "search_keywords".
    static std::optional<QList<Post>> parsePosts(const QString &reply);
};

} // namespace vanti
